// SPDX-License-Identifier: Apache-2.0
// The CA file checked as a login will use it.
#pragma once

#include <string>

namespace ldapclient {

// "" when `path` can serve as the CA file; else why not (device/client/api.hpp).
std::string check_ca_file(const std::string& path) noexcept;

// What is said of a CA file the TLS library does not take.
std::string ca_file_refused(const std::string& path);

}  // namespace ldapclient
