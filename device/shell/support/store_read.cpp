// SPDX-License-Identifier: Apache-2.0

#include "device/shell/support/store_read.hpp"

#include <algorithm>

#include "device/platform/errors.hpp"
#include "device/platform/store.hpp"
#include "platform/codes.hpp"

namespace ldapsh::detail {

using namespace ldapcmd;

namespace {

// Turns a service's return code into the exception the readers here share; `what` completes the
// sentence "could not read the LDAP ...".
[[noreturn]] void fail(const char* what, u32 code) {
  throw device::StoreError(std::string("could not read the LDAP ") + what + ": " +
                           device::error_text(code));
}

// Steps through one service with GETNEXT from a zeroed key until its end code.
template <class R, class Call>
std::vector<R> walk(Call call, u32 end_code, const char* what) {
  std::vector<R> rows;
  // The one record is both the key and the result: each call finds in it the entry read last and
  // goes on from there. Clearing it between calls would start the walk again.
  R r{};
  for (;;) {
    const u32 rc = call(r);
    // The end code is tested before the general failure, so running out of entries returns the
    // rows. Any other nonzero code throws, and the rows read so far are dropped: a caller never
    // gets a partial list.
    if (rc == end_code) return rows;
    if (rc != 0) fail(what, rc);
    rows.push_back(r);
  }
}

}  // namespace

// No code stands for "not set" here: anything but zero throws.
GlobalSettings read_global(device::Platform& p) {
  GlobalSettings g{};
  if (const u32 rc = p.global_config(CMI_OP_GET, &g, MODE_ALL); rc != 0)
    fail("global configuration", rc);
  return g;
}

std::vector<ServerEntry> read_servers(device::Platform& p) {
  return walk<ServerEntry>(
      [&](ServerEntry& e) { return p.server_config(CMI_OP_GETNEXT, &e, MODE_ALL); },
      ERR_NO_MORE_ENTRIES, "server configuration");
}

// A server without a monitoring account is an ordinary answer, nullopt; other failures throw.
std::optional<MonitorSettings> read_monitor(device::Platform& p, u32 server_id) {
  MonitorSettings m{};
  m.server_id.set(server_id);
  const u32 rc = p.monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_GET, &m, MODE_ONE);
  if (rc == ERR_MONITOR_NOT_SET) return std::nullopt;
  if (rc != 0) fail("server-monitor configuration", rc);
  return m;
}

std::vector<SearchMapView> read_maps(device::Platform& p) {
  return walk<SearchMapView>(
      [&](SearchMapView& v) { return p.search_map_get(CMI_OP_GETNEXT, &v, MODE_ALL); },
      ERR_NO_MORE_ENTRIES, "search map configuration");
}

// Groups end with a code of their own. Given the one the servers and maps end with, the walk would
// throw after the last group.
std::vector<GroupEntry> read_groups(device::Platform& p) {
  return walk<GroupEntry>(
      [&](GroupEntry& g) { return p.group_config(CMI_OP_GETNEXT, &g, MODE_ALL); },
      ERR_NO_MORE_GROUPS, "server group configuration");
}

// Tells only whether the name is taken, so the record read into the key is not used.
bool map_configured(device::Platform& p, std::string_view name) {
  SearchMapView key{};
  key.map_name.assign(name);
  const u32 rc = p.search_map_get(CMI_OP_GET, &key, MODE_ALL);
  if (rc == ERR_ENTRY_NOT_FOUND) return false;
  // A damaged record still counts as configured: the answer is about its presence, not its
  // contents. Other failures throw rather than pass for "no".
  if (rc != 0 && rc != device::DEVERR_STORE_DAMAGED) fail("search map configuration", rc);
  return true;
}

bool group_configured(device::Platform& p, std::string_view name) {
  GroupEntry key{};
  key.group_name.assign(name);
  const u32 rc = p.group_config(CMI_OP_GET, &key, MODE_ALL);
  if (rc == ERR_GROUP_NOT_FOUND) return false;
  // As for search maps, a damaged group is there, while a failure that leaves the question open
  // throws.
  if (rc != 0 && rc != device::DEVERR_STORE_DAMAGED) fail("server group configuration", rc);
  return true;
}

// Finds the host by server id. Unlike the two checks above, it throws on a damaged record, since
// the host is needed from it.
std::optional<std::string> server_host(device::Platform& p, u32 server_id) {
  ServerEntry key{};
  key.server_id.set(server_id);
  const u32 rc = p.server_config(CMI_OP_GET, &key, MODE_ALL);
  if (rc == ERR_ENTRY_NOT_FOUND) return std::nullopt;
  if (rc != 0) fail("server configuration", rc);
  // Copied into a string because the view looks into `key`, which ends with this call.
  return std::string(key.host.view());
}

std::vector<std::string> member_hosts(device::Platform& p, const GroupEntry& g) {
  std::vector<std::string> hosts;
  // The count comes from the record, so it is capped at kGroupMaxServers to keep the index within
  // the ids a group can hold.
  const u32 count = std::min<u32>(g.server_count.get(), kGroupMaxServers);
  // An id whose server is no longer found is skipped, so the list may be shorter than the count;
  // the rest keep the group's order.
  for (u32 i = 0; i < count; ++i)
    if (auto h = server_host(p, g.server_ids[i].get())) hosts.push_back(std::move(*h));
  return hosts;
}

}  // namespace ldapsh::detail
