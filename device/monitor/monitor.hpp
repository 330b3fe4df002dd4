// SPDX-License-Identifier: Apache-2.0
// The monitoring service's rounds: each reads the configuration anew (so a changed server,
// account or idle time takes effect at the next round and a removed server is no longer
// probed), probes every server whose idle time has passed since its last probe with no lock of
// the store held, and commits each probe's statistics in a short write transaction of its own.
// Time comes from the clock given: the program passes the real one, tests their own.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "device/client/clock.hpp"
#include "device/monitor/account.hpp"
#include "device/monitor/log.hpp"
#include "device/monitor/probe.hpp"
#include "device/platform/services.hpp"

namespace ldapmond {

// The configuration is read again at least this often, whatever the idle times: the idle time's
// unit, so that a shorter one is taken in time.
inline constexpr u64 kRescanSeconds = 60;
inline constexpr u64 kSecondsPerMinute = 60;

struct RoundReport {
  bool feature_on = false;
  bool configuration_read = false;
  u32 probed = 0;        // probes run and recorded
  u32 not_probed = 0;    // servers due that could not be probed, or whose result was not recorded
  bool stopped = false;  // the stop request ended the round early
};

class Monitor {
 public:
  Monitor(device::Platform& platform, const ldapclient::Clock& clock, Log& log);

  // One round: every monitored server that is due, or every one with `every_server`.
  // `stop_requested` is asked before each probe: true ends the round there.
  RoundReport round(bool every_server, const std::function<bool()>& stop_requested = {});

  // Seconds until the next probe is due, at most kRescanSeconds; 0 when one is due now.
  u64 seconds_to_next_round() const;

 private:
  struct Schedule {
    std::optional<u64> last_probe;  // device moment the last probe began
    u32 idle_min = 0;
  };
  bool due(const Schedule& s, u64 now) const;
  void probe_one(const Account& a, const Configuration& c, RoundReport& report);
  // Whether the result is committed (or the server went meanwhile).
  bool record(const Account& a, const ProbeResult& r, u32 deadtime_min);
  void unmonitor(const std::vector<Unmonitored>& servers);
  void note_feature(bool on);
  // A server's trouble is said once, until it changes or goes.
  void trouble(u32 server_id, const std::string& text);
  void store_trouble(const std::string& text);

  device::Platform& platform_;
  const ldapclient::Clock& clock_;
  Log& log_;
  std::map<u32, Schedule> schedule_;
  std::map<u32, std::string> trouble_;
  std::optional<bool> feature_on_;
  std::string store_trouble_;
};

}  // namespace ldapmond
