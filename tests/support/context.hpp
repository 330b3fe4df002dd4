// SPDX-License-Identifier: Apache-2.0
// Builds command contexts as the shell lays them out: the context and every parameter record
// and value in memory below 4 GiB, at the byte offsets of the frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/constants.hpp"

namespace testing_support {

using ldapcmd::u32;

// A bump allocator over memory whose addresses fit 32 bits.
class Arena {
 public:
  static Arena& instance();
  void* allocate(std::size_t size);
  void reset() { used_ = 0; }

 private:
  Arena();
  std::byte* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

// Address as the 32-bit word a context carries.
u32 address_word(const void* p);

class Ctx {
 public:
  Ctx& no(bool on = true);
  Ctx& u32v(u32 keyword, u32 value, u32 kind = ldapcmd::VALUE_UINT32);
  Ctx& str(u32 keyword, const std::string& text, u32 kind = ldapcmd::VALUE_STRING);
  Ctx& host(const std::string& text, u32 host_kind, u32 kind = ldapcmd::VALUE_HOST,
            u32 keyword = ldapcmd::KW_HOST);
  Ctx& flag(u32 keyword);  // a keyword without a value
  Ctx& skip_flag(u32 v = 1);
  Ctx& skip_byte(std::uint8_t v = 1);
  Ctx& supervisor(u32 state);
  Ctx& token(u32 v);
  Ctx& handle(u32 v);
  Ctx& rx(u32 channel_id);

  // Lays the context out in the arena; valid until the arena is reset.
  void* build() const;
  std::size_t param_count() const { return params_.size(); }

 private:
  struct P {
    u32 keyword = 0;
    u32 kind = 0;
    u32 host_kind = 0;
    bool has_value = false;
    bool numeric = false;
    u32 number = 0;
    std::string text;
  };
  std::vector<P> params_;
  u32 negated_ = 0, skip_flag_ = 0, supervisor_ = 1, token_ = 0, handle_ = 1, rx_ = 0;
  std::uint8_t skip_byte_ = 0;
};

}  // namespace testing_support
