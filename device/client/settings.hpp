// SPDX-License-Identifier: Apache-2.0
// The client's device settings, kept in the store's settings table beside the others. Whether a
// file can serve as the CA file is the client's check (ca_check.hpp), which needs the TLS library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device/platform/store.hpp"

namespace ldapclient {

// The file of CA certificates that servers' certificates are verified against (PEM).
inline constexpr char kCaFileSetting[] = "ldap.tls.ca_file";

// The configured CA file; nullopt when none is.
std::optional<std::string> ca_file(device::Store& store);
void set_ca_file(device::Store& store, std::string_view path);
// Whether there was one to remove.
bool clear_ca_file(device::Store& store);

}  // namespace ldapclient
