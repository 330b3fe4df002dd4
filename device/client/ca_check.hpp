// SPDX-License-Identifier: Apache-2.0
// The CA file checked as a login will use it.
#pragma once

#include <string>
#include <string_view>

namespace ldapclient {

// "" when `path` can serve as the CA file; else why not (device/client/api.hpp).
std::string check_ca_file(const std::string& path) noexcept;

// The part of that check that needs no TLS library: the path is absolute and names a readable
// regular file; "" when it does.
std::string ca_file_problem(std::string_view path);

// What is said of a CA file the TLS library does not take.
std::string ca_file_refused(const std::string& path);

}  // namespace ldapclient
