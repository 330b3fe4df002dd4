// SPDX-License-Identifier: Apache-2.0

#include "device/monitor/monitor.hpp"

#include <algorithm>
#include <exception>

#include "device/client/dead_until.hpp"
#include "device/client/record.hpp"
#include "device/client/report.hpp"
#include "platform/codes.hpp"

namespace ldapmond {

using namespace ldapcmd;
using ldapclient::Contact;

namespace {

// Tells a server that is gone from a store that failed: only the not-found code gives false, and
// any other non-zero code throws, so that record() does not mistake a read error for a removal.
bool server_exists(device::Platform& platform, u32 server_id) {
  ServerEntry e{};
  e.server_id.set(server_id);
  const u32 rc = platform.server_config(CMI_OP_GET, &e, MODE_ONE);
  if (rc == ERR_ENTRY_NOT_FOUND) return false;
  if (rc != 0) throw device::StoreError("cannot read server " + std::to_string(server_id));
  return true;
}

std::string server_name(const std::string& host) { return "server " + ldapclient::printable(host); }

}  // namespace

Monitor::Monitor(device::Platform& platform, const ldapclient::Clock& clock, Log& log)
    : platform_(platform), clock_(clock), log_(log) {}

// A server without a last probe is due at once. Otherwise its idle time must have passed in full:
// with 5 minutes and a last probe at 1000, it is due from 1300 on.
bool Monitor::due(const Schedule& s, u64 now) const {
  if (!s.last_probe) return true;
  // A device clock set back would otherwise hold the probes off by as much.
  if (now < *s.last_probe) return true;
  // The test above has ruled out a `now` before the last probe, so this unsigned subtraction
  // cannot wrap. The idle time is widened before the multiplication to keep the product in 64
  // bits.
  return now - *s.last_probe >= u64{s.idle_min} * kSecondsPerMinute;
}

// Before the first round `feature_on_` is empty, which also differs from true, so the full rescan
// time is returned. With 5 idle minutes and a last probe at 1000, the wait at 1270 is 30 s, and at
// 1100 the 200 s left are cut to 60.
u64 Monitor::seconds_to_next_round() const {
  if (feature_on_ != true) return kRescanSeconds;
  const u64 now = clock_.now();
  u64 wait = kRescanSeconds;
  for (const auto& [id, s] : schedule_) {
    if (due(s, now)) return 0;
    // due() returned false, so `last_probe` holds a value and `next` lies after `now`.
    const u64 next = *s.last_probe + u64{s.idle_min} * kSecondsPerMinute;
    wait = std::min(wait, next - now);
  }
  return wait;
}

RoundReport Monitor::round(bool every_server, const std::function<bool()>& stop_requested) {
  RoundReport report;
  Configuration c;
  try {
    c = read_configuration(platform_);
    store_trouble("");
  } catch (const std::exception& e) {
    store_trouble(std::string("cannot read the configuration: ") + e.what());
    return report;
  }
  report.configuration_read = true;
  report.feature_on = c.feature_on;
  note_feature(c.feature_on);
  if (!c.feature_on) {
    // Forgetting the last probes makes every server due in the first round after the feature comes
    // back.
    schedule_.clear();
    return report;
  }
  unmonitor(c.no_longer_monitored);
  // Servers no longer monitored leave the schedule; a changed idle time is taken now.
  std::map<u32, Schedule> next;
  // A known server keeps its last probe. For a new one the lookup makes an empty entry, which
  // due() takes as due now.
  for (const Account& a : c.accounts) {
    Schedule s = schedule_[a.target.server_id];
    s.idle_min = a.idle_min;
    next[a.target.server_id] = s;
  }
  schedule_ = std::move(next);
  // A server that left the schedule loses its remembered trouble, so the same text is logged again
  // should it return.
  for (auto it = trouble_.begin(); it != trouble_.end();)
    it = schedule_.count(it->first) ? std::next(it) : trouble_.erase(it);

  for (const Account& a : c.accounts) {
    if (stop_requested && stop_requested()) {
      report.stopped = true;
      break;
    }
    // The clock is read anew for each server, since the probes before it in this round take time.
    if (!every_server && !due(schedule_[a.target.server_id], clock_.now())) continue;
    probe_one(a, c, report);
  }
  return report;
}

void Monitor::probe_one(const Account& a, const Configuration& c, RoundReport& report) {
  const u32 id = a.target.server_id;
  // Set before anything can fail: a server that cannot be probed also waits out its idle time,
  // where otherwise seconds_to_next_round() would keep returning 0 for it.
  schedule_[id].last_probe = clock_.now();
  const std::string name = server_name(a.target.host);
  if (!a.target.unusable.empty()) {
    trouble(id, name + " not probed: " + a.target.unusable);
    ++report.not_probed;
    return;
  }
  const ProbeResult r = probe(a, c.ca_file, clock_);
  // Only a probe that sent nothing is dropped here. One that failed on this side after sending
  // goes on to record().
  if (r.effect.contact == Contact::None && r.effect.traffic.sent == 0) {
    trouble(id, name + " not probed: " + r.text);
    ++report.not_probed;
    return;
  }
  // record() has already logged why, so nothing is said here.
  if (!record(a, r, c.global_deadtime_min)) {
    ++report.not_probed;
    return;
  }
  if (r.effect.contact == Contact::None)
    trouble(id, name + " probe failed on this side: " + r.text);
  else
    trouble_.erase(id);
  ++report.probed;
}

bool Monitor::record(const Account& a, const ProbeResult& r, u32 deadtime_min) {
  const u32 id = a.target.server_id;
  device::Store& store = platform_.store();
  ServerStats before{};
  ServerStats after{};
  try {
    // Statistics and deadtime are committed together. An exception leaves before the commit and
    // becomes the server's trouble line.
    device::Transaction tx(store);
    const bool found = platform_.update_stats(id, [&](ServerStats& st) {
      before = st;
      st.monitored.set(1);
      ldapclient::apply_effect(st, r.effect);
      after = st;
    });
    if (!found) {
      if (!server_exists(platform_, id)) return true;  // removed since the round began
      throw device::StoreError("cannot write the statistics of server " + std::to_string(id));
    }
    if (r.effect.contact == Contact::Answered) {
      // Found alive: a deadtime it was serving ends now.
      ldapclient::clear_dead_until(store, id);
    } else if (r.effect.contact == Contact::NoAnswer && deadtime_min != 0) {
      // Found dead: logins pass it over for the global deadtime, or longer when a login's
      // group already set a later moment.
      const u64 until = r.effect.at + u64{deadtime_min} * kSecondsPerMinute;
      // A later moment is kept. For a probe at 1000 with a deadtime of 5 minutes, `until` is 1300:
      // a stored 1200 is replaced, a stored 1500 stays.
      const auto set = ldapclient::dead_until(store, id);
      if (!set || *set < until) ldapclient::set_dead_until(store, id, until);
    }
    tx.commit();
  } catch (const std::exception& e) {
    trouble(id,
            server_name(a.target.host) + ": the probe's statistics were not recorded: " + e.what());
    return false;
  }
  // Compared only after the commit, so that no state is logged which the store did not take. A
  // server not marked as monitored before gets its line even when its state is unchanged.
  const bool changed = before.server_state.get() != after.server_state.get();
  if (!changed && before.monitored.get() != 0) return true;
  const std::string name = server_name(a.target.host);
  if (r.effect.contact == Contact::Answered) log_.line(LOG_NOTICE, name + " alive: " + r.text);
  if (r.effect.contact == Contact::NoAnswer) log_.line(LOG_WARNING, name + " dead: " + r.text);
  return true;
}

// All servers are marked in one transaction, and their lines follow only once it is committed.
void Monitor::unmonitor(const std::vector<Unmonitored>& servers) {
  if (servers.empty()) return;
  try {
    device::Transaction tx(platform_.store());
    for (const Unmonitored& u : servers)
      platform_.update_stats(u.server_id, [](ServerStats& st) { st.monitored.set(0); });
    tx.commit();
  } catch (const std::exception& e) {
    store_trouble(std::string("cannot mark servers as no longer monitored: ") + e.what());
    return;
  }
  for (const Unmonitored& u : servers)
    log_.line(LOG_INFO, server_name(u.host) + " no longer monitored: its idle time is 0");
}

// An empty `feature_on_` equals neither value, so the first round always gets past this test: it
// logs a feature that is off, but stays silent about one that is on.
void Monitor::note_feature(bool on) {
  if (feature_on_ == on) return;
  if (!on)
    log_.line(LOG_NOTICE, "the LDAP feature is off: no server is probed until it is on");
  else if (feature_on_.has_value())
    log_.line(LOG_NOTICE, "the LDAP feature is on: monitoring the servers");
  feature_on_ = on;
}

void Monitor::trouble(u32 server_id, const std::string& text) {
  auto& said = trouble_[server_id];
  if (said == text) return;
  said = text;
  log_.line(LOG_WARNING, text);
}

// An empty text means the store was read. As the remembered text starts empty, the recovery line
// appears only after a trouble was logged.
void Monitor::store_trouble(const std::string& text) {
  if (store_trouble_ == text) return;
  if (!text.empty())
    log_.line(LOG_ERR, ldapclient::printable(text));
  else
    log_.line(LOG_NOTICE, "the store can be read again");
  store_trouble_ = text;
}

}  // namespace ldapmond
