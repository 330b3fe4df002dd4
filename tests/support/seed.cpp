// SPDX-License-Identifier: Apache-2.0

#include "support/seed.hpp"

#include <stdexcept>

#include "frame/constants.hpp"
#include "platform/codes.hpp"
#include "support/records.hpp"

namespace testing_support {

using namespace ldapcmd;

// Fills a platform's store through its own set calls: servers with their monitors and statistics,
// then search maps, then groups, which refer to both. The same index always gives the same host
// text, so the group loop can look up what the server loop wrote. A set call that returns nonzero
// ends the seeding with an exception naming the step.
std::string seeded_host(unsigned i) {
  if (i == 0) return "10.0.0.1";
  if (i == 1) return "2001:db8::1";
  return "ldap" + std::to_string(i) + ".example.com";
}

std::string stored_form(device::Platform& p, const std::string& clear) {
  const auto s = p.cipher().encipher(clear);
  if (!s) throw std::runtime_error("seed: password not printable");
  return *s;
}

void seed_device(device::Platform& p, const SeedCounts& counts) {
  auto check = [](u32 rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string("seed: ") + what);
  };
  for (unsigned i = 0; i < counts.servers; ++i) {
    ServerEntry e{};
    e.host.assign(seeded_host(i));
    e.addr_kind.set(i == 0 ? 1 : i == 1 ? 2 : 16);
    e.port.set(i == 0 ? 0 : 636);
    e.timeout.set(i == 0 ? 0 : 10);
    e.rootdn.assign("cn=admin,dc=example,dc=com");
    e.password.assign(stored_form(p, "secret" + std::to_string(i)));
    e.password_form.set(2);
    e.enable_ssl.set(i % 2);
    e.new_flag.set(1);
    check(p.server_config(CMI_OP_SET, &e, MODE_ALL), "server");
    if (i % 2 == 0) {
      // Nothing here assigns server_id; it is read back from the record, so the monitor and the
      // statistics must follow the server's set call.
      MonitorSettings m = account(e.server_id.get(), 30, "probe" + std::to_string(i), "probe-pass",
                                  "cn=probe,dc=example,dc=com");
      check(p.monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_SET, &m, MODE_ALL), "monitor");
    }
    const u32 id = e.server_id.get();
    p.update_stats(id, [&](ServerStats& st) {
      st.monitored.set(i % 2 == 0 ? 1 : 0);
      st.server_state.set(i == 0 ? 2 : 1);
      st.since_time.set(1700000000 + i);
      st.previous_state_time.set(i == 0 ? 0 : 90);
      st.total_dead_time.set(i * 15);
      st.times_dead.set(i);
      // Requests equal successes plus failures: server 2 gets 102 = 92 + 10, with 2 deaths
      // totalling 30.
      st.requests_sent.set(100 + i);
      st.successful_transactions.set(90 + i);
      st.failed_transactions.set(10);
    });
  }
  for (unsigned i = 0; i < counts.maps; ++i) {
    SearchMapConfig c = map_config("map" + std::to_string(i), MAP_BLOCK_USER_PROFILE, 1,
                                   "ou=people,dc=example,dc=com", "memberOf", "(uid=$userid)");
    check(p.search_map_config(CMI_OP_SET, &c, MODE_ALL), "map");
    // The same record is set again with only its block kind changed, so both kinds carry the same
    // base DN, attribute and filter.
    c.block_kind.set(MAP_BLOCK_CRL);
    check(p.search_map_config(CMI_OP_SET, &c, MODE_ALL), "map block");
  }
  for (unsigned i = 0; i < counts.groups; ++i) {
    GroupEntry g{};
    g.group_name.assign("group" + std::to_string(i));
    unsigned n = 0;
    // n advances only when a lookup succeeds, so the ids stay packed from index 0, and the
    // kGroupMaxServers bound keeps writes inside server_ids.
    for (unsigned s = 0; s < counts.servers && n < kGroupMaxServers; ++s) {
      ServerEntry key{};
      key.host.assign(seeded_host(s));
      if (p.server_config(CMI_OP_GET, &key, MODE_ALL) == 0) g.server_ids[n++] = key.server_id;
    }
    g.server_count.set(n);
    g.bind_first.set(i % 2);
    g.certdn_match.set(1);
    g.group_validation.set(i % 2);
    g.auth_mech.set(i % 4);
    g.vrf_name.assign("management");
    // Without maps the name stays zeroed, since there would be no map0 to refer to.
    if (counts.maps) g.search_map_name.assign("map0");
    check(p.group_config(CMI_OP_SET, &g, MODE_ALL), "group");
  }
}

}  // namespace testing_support
