// SPDX-License-Identifier: Apache-2.0
// The client's device settings, kept in the store's settings table beside the others.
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

// Why a path cannot serve as the CA file ("" when it can): it must be absolute and name a
// readable regular file. Whether the file holds certificates is the client's check
// (Api::check_ca_file), which needs the TLS library.
std::string ca_file_problem(std::string_view path);

}  // namespace ldapclient
