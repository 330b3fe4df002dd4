// SPDX-License-Identifier: Apache-2.0
// Command contexts for the tests, laid out by the device's context writer in memory below 4 GiB:
// any keyword, value kind and host kind, a text, a number or no value, and every other word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/platform/context.hpp"
#include "frame/constants.hpp"

namespace testing_support {

using ldapcmd::u32;

// The arena every test context is laid out in. The context, its records and values lie three
// bytes apart on purpose, most of them unaligned: nothing may assume one is aligned.
device::Arena& arena();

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
    device::ParamFields fields;
    std::string text;  // what fields.text shows once laid out
  };
  Ctx& add(P p);
  std::vector<P> params_;
  device::ContextFields spec_;
};

}  // namespace testing_support
