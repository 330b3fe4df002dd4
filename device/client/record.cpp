// SPDX-License-Identifier: Apache-2.0

#include "device/client/record.hpp"

#include <exception>
#include <limits>

#include "device/client/dead_until.hpp"
#include "platform/codes.hpp"

namespace ldapclient {

using namespace ldapcmd;

namespace {

// Stores what login attempts showed about each server. The record function takes the effects in
// order inside one transaction: the statistics service hands each server's record to apply_effect,
// then the dead-until moment is set or cleared. A standard exception from the loop or the commit
// becomes a result with ok false and the exception's text.
constexpr u64 kSecondsPerMinute = 60;

// Counters stop at their largest value rather than start again from 0.
void add(Field<u32>& counter, u32 n) {
  const u32 v = counter.get();
  // Compares with the room left, since the sum itself could wrap: at 4294967290 with 10 to add,
  // the room is 5, so the counter becomes 4294967295.
  counter.set(n > std::numeric_limits<u32>::max() - v ? std::numeric_limits<u32>::max() : v + n);
}

void change_state(ServerStats& st, u8 state, u64 at) {
  const u8 previous = st.server_state.get();
  // A repeated state keeps the first since time: unanswered at 100 and 160, then answered at 400,
  // counts one death and 300 of dead time.
  if (previous == state) return;
  const u64 since = st.since_time.get();
  // An attempt dated before the since time counts as 0, because the unsigned difference would wrap
  // to a huge span.
  const u64 span = at > since ? at - since : 0;
  st.previous_state_time.set(span);
  if (previous == kStateDead) st.total_dead_time.set(st.total_dead_time.get() + span);
  if (state == kStateDead) add(st.times_dead, 1);
  st.server_state.set(state);
  st.since_time.set(at);
}

bool server_exists(device::Platform& platform, u32 server_id) {
  ServerEntry e{};
  e.server_id.set(server_id);
  const u32 rc = platform.server_config(CMI_OP_GET, &e, MODE_ONE);
  if (rc == ERR_ENTRY_NOT_FOUND) return false;
  if (rc != 0) throw device::StoreError("store: cannot read server " + std::to_string(server_id));
  return true;
}

}  // namespace

void apply_effect(ServerStats& st, const ServerEffect& e) {
  add(st.requests_sent, e.traffic.sent);
  add(st.requests_timed_out, e.traffic.timed_out);
  add(st.responses_not_processed, e.traffic.not_processed);
  add(st.responses_with_errors, e.traffic.with_errors);
  if (e.decided) add(st.successful_transactions, 1);
  if (e.contact == Contact::NoAnswer && e.transaction) add(st.failed_transactions, 1);
  if (e.contact == Contact::Answered) change_state(st, kStateAlive, e.at);
  if (e.contact == Contact::NoAnswer) change_state(st, kStateDead, e.at);
}

RecordResult record(device::Platform& platform, const std::vector<ServerEffect>& effects,
                    u32 deadtime_min) {
  RecordResult out;
  if (effects.empty()) return out;
  device::Store& store = platform.store();
  try {
    device::Transaction tx(store);
    for (const ServerEffect& e : effects) {
      // False alone does not tell a removed server from a failed write, so the configuration
      // decides between skipping this effect and giving up the whole transaction.
      if (!platform.update_stats(e.server_id, [&](ServerStats& st) { apply_effect(st, e); })) {
        if (!server_exists(platform, e.server_id)) continue;  // removed since the plan was read
        throw device::StoreError("store: cannot write the statistics of server " +
                                 std::to_string(e.server_id));
      }
      // With a deadtime of 5, no answer at 1000 gives dead until 1300; with 0, any older moment is
      // cleared instead.
      if (e.contact == Contact::Answered || (e.contact == Contact::NoAnswer && deadtime_min == 0))
        clear_dead_until(store, e.server_id);
      else if (e.contact == Contact::NoAnswer)
        set_dead_until(store, e.server_id, e.at + u64{deadtime_min} * kSecondsPerMinute);
    }
    tx.commit();
  } catch (const std::exception& ex) {
    out.ok = false;
    out.error = ex.what();
  }
  return out;
}

}  // namespace ldapclient
