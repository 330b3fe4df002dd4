// SPDX-License-Identifier: Apache-2.0

#include "device/pam/results.hpp"

#include <security/_pam_types.h>
#include <syslog.h>

namespace pam_ldapcmd {

namespace {

using ldapclient::Outcome;
using ldapclient::Reason;

struct Rule {
  Outcome outcome;
  // An empty reason fits every report of its outcome, so such a rule must stand after those naming
  // a reason.
  std::optional<Reason> reason;  // any reason when empty
  PamResult result;
};

// The first rule that fits decides.
constexpr Rule kRules[] = {
    {Outcome::Accepted, {}, {PAM_SUCCESS, LOG_INFO}},
    {Outcome::Rejected, Reason::NoSuchUser, {PAM_USER_UNKNOWN, LOG_NOTICE}},
    {Outcome::Rejected, Reason::EmptyUser, {PAM_USER_UNKNOWN, LOG_NOTICE}},
    {Outcome::Rejected, {}, {PAM_AUTH_ERR, LOG_NOTICE}},
    {Outcome::NoServer, {}, {PAM_AUTHINFO_UNAVAIL, LOG_ERR}},
    {Outcome::ConfigError, {}, {PAM_AUTHINFO_UNAVAIL, LOG_ERR}},
    {Outcome::Error, {}, {PAM_AUTHINFO_UNAVAIL, LOG_ERR}},
    {Outcome::FeatureOff, {}, {PAM_IGNORE, LOG_INFO}},
};

}  // namespace

// A rejection for NoSuchUser stops at its own rule, while one for a reason without a rule falls
// through to the general rejection, PAM_AUTH_ERR.
PamResult pam_result(const ldapclient::LoginReport& report) {
  for (const Rule& r : kRules)
    if (r.outcome == report.outcome && (!r.reason || *r.reason == report.reason)) return r.result;
  // An outcome without a rule never lets anybody in: it counts as the directory being unavailable.
  return {PAM_AUTHINFO_UNAVAIL, LOG_ERR};
}

}  // namespace pam_ldapcmd
