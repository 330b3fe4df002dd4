// SPDX-License-Identifier: Apache-2.0
// Seeding for the statistics tests: servers straight into the store and the counters through
// the service's side towards the device's LDAP client, never through another handler.
#pragma once

#include <string>

#include "support/fixture.hpp"

namespace stats_test {

using namespace ldapcmd;
using testing_support::Ctx;

// 2026-12-23 12:00:07 UTC on the device clock.
inline constexpr u64 kSince = 1798027207;
inline constexpr char kSinceText[] = "2026-12-23 12:00:07 UTC";

// What the LDAP client has seen of a server, besides the fixed counters below.
struct Seed {
  u8 monitored;
  u8 server_state;
  u64 previous;  // previous_state_time
  u64 dead;      // total_dead_time
};

// Counters that differ from one another, so the order of the lines shows in the text.
inline void apply(ServerStats& s, const Seed& seed) {
  s.monitored.set(seed.monitored);
  s.server_state.set(seed.server_state);
  s.since_time.set(kSince);
  s.previous_state_time.set(seed.previous);
  s.total_dead_time.set(seed.dead);
  s.times_dead.set(4);
  s.requests_sent.set(1);
  s.requests_timed_out.set(2);
  s.responses_not_processed.set(3);
  s.responses_with_errors.set(4);
  s.reserved_word.set(99);
  s.responses_unmatched.set(5);
  s.successful_transactions.set(6);
  s.failed_transactions.set(7);
}

// The lines of the fixed counters, in the order the display shows them.
inline constexpr char kCounterLines[] =
    "\nAuthentication Statistics\n"
    "\tfailed transactions: 7\n"
    "\tsuccessful transactions: 6\n"
    "\trequests sent: 1\n"
    "\trequests timed out: 2\n"
    "\tresponses with no matching requests: 5\n"
    "\tresponses not processed: 3\n"
    "\tresponses containing errors: 4\n";

class StatsTest : public testing_support::DeviceTest {
 protected:
  // Creates the server as the configuration service does; its id comes back in the record.
  u32 add_server(const std::string& host, u32 addr_kind = ADDR_IPV4) {
    ServerEntry e{};
    e.host.assign(host);
    e.addr_kind.set(addr_kind);
    EXPECT_EQ(platform().server_config(CMI_OP_SET, &e, MODE_ALL), 0u) << host;
    return e.server_id.get();
  }
  u32 add_server(const std::string& host, const Seed& seed, u32 addr_kind = ADDR_IPV4) {
    const u32 id = add_server(host, addr_kind);
    EXPECT_TRUE(platform().update_stats(id, [&](ServerStats& s) { apply(s, seed); })) << host;
    return id;
  }
  ServerStats stored_stats(u32 id) {
    ServerStats st{};
    st.server_id.set(id);
    EXPECT_EQ(platform().server_stats(AAA_CLASS_LDAP_STATS, CMI_OP_GET, &st, MODE_ONE), 0u) << id;
    return st;
  }
  void remove_server(const std::string& host) {
    ServerEntry e{};
    e.host.assign(host);
    EXPECT_EQ(platform().server_config(CMI_OP_DELETE, &e, MODE_ALL), 0u) << host;
  }
};

}  // namespace stats_test
