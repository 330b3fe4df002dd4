// SPDX-License-Identifier: Apache-2.0
// The client as a host reaches it through its shared object (libldapcmd-client.so): one entry
// point that hands out a table of the client's calls. Host and client are built by one compiler
// in one build, so the table carries C++ types.
#pragma once

#include <cstdint>
#include <string>

#include "device/client/clock.hpp"
#include "device/client/report.hpp"
#include "device/platform/services.hpp"

namespace ldapclient {

// A host asks for the version it was built against; the client answers only that one.
inline constexpr std::uint32_t kApiVersion = 1;
inline constexpr char kEntryPoint[] = "ldapcmd_client_api";

struct Api {
  std::uint32_t version;
  // One login (device/client/login.hpp); the caller holds no transaction of the store.
  LoginReport (*login)(device::Platform& platform, const LoginRequest& request,
                       const Clock& clock) noexcept;
  // "" when `path` can serve as the CA file: an absolute path to a readable file of PEM
  // certificates that the TLS library takes; else why not.
  std::string (*check_ca_file)(const std::string& path) noexcept;
};

using EntryPoint = const Api* (*)(std::uint32_t version) noexcept;

}  // namespace ldapclient

// nullptr for a version other than kApiVersion.
extern "C" const ldapclient::Api* ldapcmd_client_api(std::uint32_t version) noexcept;
