// SPDX-License-Identifier: Apache-2.0
// Command contexts laid out as the library reads them: the context, every parameter record and
// every value at addresses that fit the context's 32-bit address words. The shell, the tests and
// the benchmarks all lay out their contexts here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "frame/constants.hpp"

namespace device {

using ldapcmd::u32;

// A bump allocator over memory below 4 GiB; marks nest, so a command run from inside another
// (the tech-support script) leaves the outer command's context intact.
class Arena {
 public:
  // `gap` bytes are left before every allocation: a gap of 3 puts records and values at odd
  // addresses, for callers that show nothing assumes them aligned.
  explicit Arena(std::size_t size = std::size_t{1} << 20, std::size_t gap = 0);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Zeroed bytes, or nullptr when the arena is full.
  void* allocate(std::size_t size);
  std::size_t mark() const { return used_; }
  // What was laid out after the mark is wiped as it is given back: a command's values (its
  // passwords among them) do not outlive it.
  void release(std::size_t mark);
  void reset() { release(0); }

 private:
  std::byte* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t gap_ = 0;
  std::size_t used_ = 0;
};

// One parameter record: its keyword, the kind words it carries and its value. Any combination
// may be written, a mismatched one too: the handlers must refuse it.
struct ParamFields {
  enum class Value : std::uint8_t { None, Number, Text };
  u32 keyword = 0;
  u32 value_kind = 0;  // VALUE_*; 0 for a keyword given without a value
  u32 host_kind = 0;   // HOST_* for a host
  Value value = Value::None;
  u32 number = 0;
  std::string_view text;  // laid out with a NUL after it
};

// The words of the context besides its parameters.
struct ContextFields {
  bool negated = false;
  u32 exec_token = 0;
  u32 skip_flag = 0;
  std::uint8_t skip_byte = 0;
  u32 service_handle = 1;
  u32 rx_id = 0;  // the output channel, at kContextRxId
  u32 supervisor_state = ldapcmd::ctx::active_supervisor;
};

// The context and its parameter records, in that order, each record followed by its value.
// nullptr when there are more than 64 parameters or the arena is full (what was laid out stays
// until the caller releases its mark).
void* write_context(Arena& arena, const ContextFields& fields, std::span<const ParamFields> params);

}  // namespace device
