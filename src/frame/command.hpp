// SPDX-License-Identifier: Apache-2.0
// Views of the command context and its parameter records, read by offset with memcpy: neither
// the context nor a record is assumed aligned, and address words are 32 bits on every target.
#pragma once

#include <cstdio>
#include <cstring>

#include "frame/constants.hpp"
#include "frame/library_only.hpp"
#include "platform/imports.hpp"

namespace ldapcmd {

namespace detail {
template <class T>
T load(const std::byte* base, std::size_t at) {
  T v;
  std::memcpy(&v, base + at, sizeof v);
  return v;
}
// A 32-bit address word widened by zero extension.
inline std::byte* widen(u32 address) {
  return reinterpret_cast<std::byte*>(static_cast<std::uintptr_t>(address));
}
}  // namespace detail

class Param {
 public:
  explicit Param(const std::byte* raw) : base_{raw} {}
  u32 keyword() const { return detail::load<u32>(base_, param::keyword_id); }
  u32 kind() const { return detail::load<u32>(base_, param::value_kind); }
  u32 host_kind() const { return detail::load<u32>(base_, param::host_kind); }
  const void* value() const { return detail::widen(detail::load<u32>(base_, param::value)); }
  // A keyword given without a value reads as the empty text or 0: a malformed context never
  // makes a handler follow a null address.
  const char* text() const {
    const void* v = value();
    return v != nullptr ? static_cast<const char*>(v) : "";
  }
  u32 number() const {
    u32 n = 0;
    if (const void* v = value()) std::memcpy(&n, v, sizeof n);
    return n;
  }

 private:
  const std::byte* base_;
};

class Command {
 public:
  explicit Command(void* raw) : base_{static_cast<std::byte*>(raw)} {}

  // The context has room for 64 parameter slots: a larger count is read as 64, so that no walk
  // takes the words after the slots (the supervisor state first) for parameter addresses.
  unsigned param_count() const {
    const unsigned count = detail::load<u8>(base_, ctx::param_count);
    return count < ctx::max_params ? count : static_cast<unsigned>(ctx::max_params);
  }
  bool negated() const { return detail::load<u32>(base_, ctx::negated) != 0; }
  void clear_negated() const {
    const u32 zero = 0;
    std::memcpy(base_ + ctx::negated, &zero, sizeof zero);
  }
  u32 exec_token() const { return detail::load<u32>(base_, ctx::exec_token); }
  bool skip_flag() const { return detail::load<u32>(base_, ctx::skip_flag) != 0; }
  bool skip_byte() const { return detail::load<u8>(base_, ctx::skip_byte) != 0; }
  u32 handle() const { return detail::load<u32>(base_, ctx::service_handle); }
  void* buf_a() const { return base_ + ctx::service_buf_a; }
  void* buf_b() const { return base_ + ctx::service_buf_b; }
  bool on_active_supervisor() const {
    return detail::load<u32>(base_, ctx::supervisor_state) == ctx::active_supervisor;
  }
  void* raw() const { return base_; }

  // Parameter i, 1-based, 1 <= i <= param_count().
  Param param(unsigned i) const {
    return Param{detail::widen(detail::load<u32>(base_, ctx::params + 4 * (i - 1)))};
  }

  class Iterator {
   public:
    Iterator(const Command* c, unsigned i) : cmd_{c}, i_{i} {}
    Param operator*() const { return cmd_->param(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const Command* cmd_;
    unsigned i_;
  };
  struct Params {
    const Command* cmd;
    Iterator begin() const { return {cmd, 1}; }
    Iterator end() const { return {cmd, cmd->param_count() + 1}; }
  };
  Params params() const { return Params{this}; }

  // A configuration-service call with this command's handle and buffers.
  template <class R>
  u32 call(ConfigCall fn, u32 op, R& record, u32 mode = MODE_ALL) const {
    return fn(handle(), op, &record, mode, buf_a(), buf_b());
  }
  template <class R>
  u32 call(AaaCall fn, u32 object_class, u32 op, R& record, u32 mode) const {
    return fn(handle(), object_class, op, &record, mode, buf_a(), buf_b());
  }

 private:
  std::byte* base_;
};

// The value pointer of parameter i; null for i = 0, without reading the context.
inline const void* param_value(void* context, unsigned i) {
  return i == 0 ? nullptr : Command{context}.param(i).value();
}

// Console output: fixed lines are written whole with the newline added.
inline void console_line(const char* line) { std::puts(line); }
inline void console_text(const char* text) { std::fputs(text, stdout); }

// The service's text for a code, then one line; always a failure.
u32 fail_with(u32 code, const char* line);

inline constexpr char kActiveSupOnly[] = "Error: this command is supported on active sup only";
inline constexpr char kXmlHandlerNull[] = "XML handler is NULL";

// The listings' start: the receive handle first, then the active-supervisor guard. Null when
// either fails, its line printed.
inline void* listing_channel(const Command& cmd) {
  void* rx = cmd_paraminfo_to_rxhandle(cmd.raw());
  if (rx == nullptr) {
    console_line(kXmlHandlerNull);
    return nullptr;
  }
  if (!cmd.on_active_supervisor()) {
    console_line(kActiveSupOnly);
    return nullptr;
  }
  return rx;
}
inline constexpr char kInvalidIpv6[] = "Error: invalid ipv6 address";

}  // namespace ldapcmd
