// SPDX-License-Identifier: Apache-2.0
// An observer on the platform's C calls: the device's call trace, which tests use to see every
// call a handler makes and to make a chosen call fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace device {

// The imported calls by their short names (ldapcmd/imports.def): Fn::ServerConfig, ...
enum class Fn {
#define LDAPCMD_IMPORT(id, ret, name, params) id,
#include "ldapcmd/imports.def"
};

// The call's C name: "cmi_ldap_server_config", ...
const char* fn_name(Fn fn);

struct PlatformCall {
  Fn fn;
  std::uint32_t handle = 0;
  std::uint32_t object_class = 0;
  std::uint32_t op = 0;
  std::uint32_t mode = 0;
  void* record = nullptr;       // the record or first pointer argument
  std::size_t record_size = 0;  // its size where the call fixes it
  void* buf_a = nullptr;
  void* buf_b = nullptr;
  std::array<void*, 4> args{};  // further arguments, as the call has them (out-pointers)
};

class CallObserver {
 public:
  virtual ~CallObserver() = default;
  // Seen before the platform serves the call; a value answers the call instead of the platform
  // (out-arguments then stay as the observer left them).
  virtual std::optional<long> before(const PlatformCall& call) = 0;
  virtual void after(const PlatformCall& /*call*/, long /*result*/) {}
};

// One observer at a time; nullptr removes it.
void set_call_observer(CallObserver* observer);

}  // namespace device
