// SPDX-License-Identifier: Apache-2.0
// What a login's report means to PAM: its result code, and how loudly it is logged.
#pragma once

#include <optional>

#include "device/client/report.hpp"

namespace pam_ldapcmd {

struct PamResult {
  int code;      // PAM_SUCCESS, PAM_AUTH_ERR, ...
  int priority;  // the syslog priority of the outcome's line
};

// Accepted PAM_SUCCESS; rejected PAM_AUTH_ERR, for an unknown user PAM_USER_UNKNOWN; no server
// answering, a configuration that cannot log anybody in and a store that cannot be read
// PAM_AUTHINFO_UNAVAIL (a stack falls back to local accounts); the feature off PAM_IGNORE.
PamResult pam_result(const ldapclient::LoginReport& report);

}  // namespace pam_ldapcmd
