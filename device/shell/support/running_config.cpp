// SPDX-License-Identifier: Apache-2.0
// The stored LDAP configuration as the commands that recreate it, and the saved startup copy.
#include <string>

#include "device/platform/store.hpp"
#include "device/shell/commands/families.hpp"
#include "device/shell/grammar/config_line.hpp"
#include "device/shell/support/config_difference.hpp"
#include "device/shell/support/key_check.hpp"
#include "device/shell/support/store_read.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

using namespace ldapcmd;

// In the order the commands depend on each other: the feature first (and, when it is off, last
// again), the table limits before the entries they must take, the global settings and the CA
// file, each server with its monitoring account, then the search maps the groups name, then the
// groups. Stored passwords read as theirs only under the key they were made with: a
// configuration that holds any names that key on its first line.
std::string running_config(device::Platform& p, bool all, std::string* warnings) {
  std::string out;
  family::write_table_limits(p, all, out);
  family::write_global(detail::read_global(p), all, out);
  family::write_tls(p, out);
  std::vector<std::string> hosts;
  bool stored_forms = false;
  for (const ServerEntry& e : detail::read_servers(p)) {
    family::write_server(e, all, out);
    stored_forms = !e.password.empty() || stored_forms;
    stored_forms = family::write_monitor(p, e, all, out) || stored_forms;
    hosts.emplace_back(e.host.view());
  }
  if (warnings)
    for (const auto& alike : hosts_differing_in_case(hosts))
      *warnings += hosts_differing_message(alike);
  for (const SearchMapView& v : detail::read_maps(p)) family::write_search_map(v, all, out);
  for (const GroupEntry& g : detail::read_groups(p)) family::write_group(p, g, all, out);
  family::write_feature(p, out);
  if (stored_forms) out.insert(0, fingerprint_line(p.key_fingerprint()));
  return out;
}

ConfigShape config_shape() {
  const CommandDef& feature = family::feature_rows()[0];
  return {
      .feature_on = ConfigLine(feature).text(),
      .feature_off = ConfigLine(feature, true).text(),
      .server = ConfigLine(family::server_rows()[0]).text() + " ",
      .member = ConfigLine(family::group_rows()[0]).text() + " ",
      .leave = ConfigLine(leaving(Mode::Group)).text(),
      .negation = std::string(kNoWord) + " ",
  };
}

// The saved copy lives in the store's startup_config table (device/platform/store.cpp defines
// it), beside the records.
void save_startup(device::Platform& p, std::string_view text) {
  device::Store& s = p.store();
  device::Statement q(s, "INSERT OR REPLACE INTO startup_config(id, text) VALUES(1, ?)");
  q.bind_blob(1, text.data(), text.size());
  q.step_or_throw();
}

std::optional<std::string> startup_config(device::Platform& p) {
  device::Store& s = p.store();
  device::Statement q(s, "SELECT text FROM startup_config WHERE id = 1");
  if (q.step_or_throw() == SQLITE_DONE) return std::nullopt;
  return q.blob(0);
}

}  // namespace ldapsh
