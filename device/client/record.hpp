// SPDX-License-Identifier: Apache-2.0
// What logins did to the servers, committed after the network part in one short write
// transaction through the device's statistics service: the counters, the state changes with
// their times, and the dead-until moments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/client/effects.hpp"
#include "device/platform/services.hpp"
#include "records/records.hpp"

namespace ldapclient {

// The statistics service's server_state values.
inline constexpr ldapcmd::u8 kStateDead = 1;
inline constexpr ldapcmd::u8 kStateAlive = 2;

struct RecordResult {
  bool ok = true;
  std::string error;  // why nothing was committed
};

// One server's record after one attempt, at the attempt's moment: counters added, and on a
// change of state the time in the previous state, the total dead time, the times dead and the
// since time. Contact::None leaves the state as it is.
void apply_effect(ldapcmd::ServerStats& stats, const ServerEffect& effect);

// Commits every effect in one write transaction: a server that answered is no longer dead; one
// that did not is dead until `deadtime_min` minutes after its attempt (not passed over at all
// when the deadtime is 0). Servers removed meanwhile are passed over. All or nothing.
RecordResult record(device::Platform& platform, const std::vector<ServerEffect>& effects,
                    std::uint32_t deadtime_min);

}  // namespace ldapclient
