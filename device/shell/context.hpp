// SPDX-License-Identifier: Apache-2.0
// Command contexts laid out as the library reads them: the context, every parameter record and
// every value at addresses that fit the context's 32-bit address words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/shell/grammar.hpp"

namespace ldapsh {

// A bump allocator over memory below 4 GiB; marks nest, so a command run from inside another
// (the tech-support script) leaves the outer command's context intact.
class Arena {
 public:
  explicit Arena(std::size_t size = std::size_t{1} << 20);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Zeroed bytes, or nullptr when the arena is full.
  void* allocate(std::size_t size);
  std::size_t mark() const { return used_; }
  void release(std::size_t mark) { used_ = mark; }

 private:
  std::byte* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

struct ContextSettings {
  u32 service_handle = 1;
  u32 rx_id = 0;  // the output channel, kept at the device's offset
};

// The context for one parsed command in the arena, with `prefix` parameters first (the name a
// sub-mode carries); nullptr when the arena is full or there are more than 64 parameters.
void* build_context(Arena& arena, const Parsed& command, const std::vector<Bound>& prefix,
                    const ContextSettings& settings);

}  // namespace ldapsh
