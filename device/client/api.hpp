// SPDX-License-Identifier: Apache-2.0
// The client's network part as a host reaches it through its shared object
// (libldapcmd-client.so): one entry point that hands out a table of calls. Everything that reads
// or writes the store (the plan, the record) stays in the host: the shared object needs nothing
// of it, only libldap and the C and C++ runtime. Host and client are built by one compiler in one
// build, so the table carries C++ types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/client/clock.hpp"
#include "device/client/effects.hpp"
#include "device/client/plan.hpp"

namespace ldapclient {

// A host asks for the version it was built against; the client answers only that one.
inline constexpr std::uint32_t kApiVersion = 2;
inline constexpr char kEntryPoint[] = "ldapcmd_client_api";

struct Api {
  std::uint32_t version;
  // The network part of one login over a plan the host read (device/client/engine.hpp); the
  // host records its effects (login.hpp does the three steps).
  EngineResult (*run_login)(const Plan& plan, std::string_view user, std::string_view password,
                            const Clock& clock) noexcept;
  // "" when `path` can serve as the CA file: an absolute path to a readable file of PEM
  // certificates that the TLS library takes; else why not.
  std::string (*check_ca_file)(const std::string& path) noexcept;
};

using EntryPoint = const Api* (*)(std::uint32_t version) noexcept;

}  // namespace ldapclient

// nullptr for a version other than kApiVersion.
extern "C" const ldapclient::Api* ldapcmd_client_api(std::uint32_t version) noexcept;
