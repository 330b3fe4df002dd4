// SPDX-License-Identifier: Apache-2.0
// One probe of one server with its monitoring account: bind as the test DN with the test
// password, then search under the test DN for the test user. Every exchange answered means
// alive, whatever the answers say (a wrong test password included); the first one without an
// answer within the server's timeout means dead. Touches no store.
#pragma once

#include <string>
#include <string_view>

#include "device/client/clock.hpp"
#include "device/client/engine.hpp"
#include "device/monitor/account.hpp"

namespace ldapmond {

// The search a probe makes for the test user, its name escaped into the filter.
inline constexpr std::string_view kProbeFilter = "(cn=$userid)";

struct ProbeResult {
  // What the probe did to the server's record; Contact::None when it could not run.
  ldapclient::ServerEffect effect;
  // Printable, never a secret: for alive what the last answer was ("bind as DN: success"),
  // for dead why ("no answer in 5 s"), else why the probe could not run.
  std::string text;
};

ProbeResult probe(const Account& account, std::string_view ca_file, const ldapclient::Clock& clock);

}  // namespace ldapmond
