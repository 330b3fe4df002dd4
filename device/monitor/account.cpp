// SPDX-License-Identifier: Apache-2.0

#include "device/monitor/account.hpp"

#include <string.h>

#include "device/client/settings.hpp"
#include "device/platform/diag_services.hpp"
#include "device/platform/errors.hpp"
#include "platform/codes.hpp"
#include "records/defaults.hpp"

namespace ldapmond {

using namespace ldapcmd;

namespace {

// Collects what the probes need from the store into one Configuration. After the global settings
// it walks the servers and reads each one's monitoring account. An idle time other than 0 makes an
// account to probe; with 0 the statistics are looked at, and a server still marked there goes on
// the list of those no longer monitored. Any unexpected code ends the whole read with a
// StoreError, so no partial configuration is returned.
[[noreturn]] void cannot_read(const std::string& what, u32 code) {
  throw device::StoreError("cannot read " + what + ": " + device::error_text(code));
}

// The server's monitoring account; idle time 0 when it has none.
MonitorSettings read_monitor(device::Platform& platform, u32 server_id) {
  MonitorSettings m{};
  m.server_id.set(server_id);
  const u32 rc = platform.monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_GET, &m, MODE_ONE);
  if (rc == ERR_MONITOR_NOT_SET) {
    // Starts from a fresh record, so nothing the failed read may have left behind is returned.
    MonitorSettings none{};
    none.server_id.set(server_id);
    return none;
  }
  if (rc != 0) cannot_read("the monitoring account of server " + std::to_string(server_id), rc);
  return m;
}

bool marked_monitored(device::Platform& platform, u32 server_id) {
  ServerStats st{};
  st.server_id.set(server_id);
  const u32 rc = platform.server_stats(AAA_CLASS_LDAP_STATS, CMI_OP_GET, &st, MODE_ONE);
  // A server without statistics was never marked, so this is an answer and not a fault.
  if (rc == ERR_ENTRY_NOT_FOUND) return false;
  if (rc != 0) cannot_read("the statistics of server " + std::to_string(server_id), rc);
  return st.monitored.get() != 0;
}

std::string or_default(std::string_view value, std::string_view fallback) {
  return std::string(value.empty() ? fallback : value);
}

}  // namespace

Configuration read_configuration(device::Platform& platform) {
  Configuration c;
  // Opened before the first read, so that the settings, servers, accounts and statistics all come
  // from the same state of the store.
  ldapclient::ReadTransaction tx(platform.store());
  c.feature_on = platform.feature_enabled(device::kFeatureLdap);
  GlobalSettings global{};
  if (const u32 rc = platform.global_config(CMI_OP_GET, &global, MODE_ALL))
    cannot_read("the global settings", rc);
  c.global_deadtime_min = global.deadtime.get();
  c.ca_file = ldapclient::ca_file(platform.store()).value_or("");
  // The same entry goes into each call and carries the position in the walk, so it must not be
  // reset inside the loop.
  ServerEntry e{};
  while (true) {
    const u32 rc = platform.server_config(CMI_OP_GETNEXT, &e, MODE_ALL);
    if (rc == ERR_NO_MORE_ENTRIES) break;
    if (rc != 0) cannot_read("the servers", rc);
    e.password.clear();  // the device's bind password: no probe needs it
    const u32 id = e.server_id.get();
    MonitorSettings m = read_monitor(platform, id);
    if (m.idle_time.get() == 0) {
      // For example, an idle time changed from 5 to 0 leaves the mark in the statistics until
      // somebody clears it.
      if (marked_monitored(platform, id))
        c.no_longer_monitored.push_back({id, std::string(e.host.view())});
      continue;
    }
    auto target = ldapclient::read_target(platform, id, global, !c.ca_file.empty(), false);
    if (!target) continue;  // cannot happen inside one read transaction
    Account a;
    a.target = std::move(*target);
    a.user = or_default(m.test_user.view(), defaults::kTestUser);
    a.dn = or_default(m.test_dn.view(), defaults::kTestDn);
    a.password = ldapclient::Secret(std::string(m.test_password.view()));
    a.idle_min = m.idle_time.get();
    // Wipes the record's own copy once the account holds the password; a plain memset here could
    // be optimised away.
    explicit_bzero(m.test_password.data(), m.test_password.size);
    c.accounts.push_back(std::move(a));
  }
  tx.end();
  return c;
}

}  // namespace ldapmond
