// SPDX-License-Identifier: Apache-2.0
// The shared object's one export.
#include "device/client/api.hpp"
#include "device/client/ca_check.hpp"
#include "device/client/engine.hpp"

namespace {

constexpr ldapclient::Api kApi = {
    ldapclient::kApiVersion,
    &ldapclient::run_login,
    &ldapclient::check_ca_file,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ldapclient::Api* ldapcmd_client_api(
    std::uint32_t version) noexcept {
  // The table has static storage, so a host never frees it; one built for version 1 gets nullptr
  // instead of a table it could misread.
  return version == ldapclient::kApiVersion ? &kApi : nullptr;
}
