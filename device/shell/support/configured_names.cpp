// SPDX-License-Identifier: Apache-2.0
// The names `?` and TAB offer where a command asks for a configured server, search map or server
// group: read straight from the store's keys in one statement, in the order the listings show
// them, without the records behind them.
#include "device/platform/host_text.hpp"
#include "device/platform/store.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

// The keys of a table that begin with ?1 (?2 bytes long), in listing order, ?3 at the most.
constexpr device::Sql kServerHosts =
    "SELECT host_key FROM servers WHERE substr(CAST(host_key AS BLOB), 1, ?2) = ?1 "
    "ORDER BY server_id LIMIT ?3";
constexpr device::Sql kMapNames =
    "SELECT name FROM search_maps WHERE substr(name, 1, ?2) = ?1 ORDER BY name LIMIT ?3";
constexpr device::Sql kGroupNames =
    "SELECT name FROM groups WHERE substr(name, 1, ?2) = ?1 ORDER BY name LIMIT ?3";

Offered read_names(device::Store& store, device::Sql sql, std::string_view prefix) {
  device::Statement q(store, sql);
  q.bind_blob(1, prefix.data(), prefix.size())
      .bind(2, static_cast<std::int64_t>(prefix.size()))
      .bind(3, static_cast<std::int64_t>(kNamesOffered + 1));  // one more tells there are more
  Offered out;
  while (q.step_or_throw() == SQLITE_ROW) out.names.push_back(q.blob(0));
  if (out.names.size() > kNamesOffered) {
    out.names.resize(kNamesOffered);
    out.more = true;
  }
  return out;
}

}  // namespace

Offered configured_names(device::Platform& platform, Names kind, std::string_view prefix) {
  // A statement on its own is a read transaction of its own: another session's write lock does
  // not hold it up, nor does it take one.
  try {
    switch (kind) {
      case Names::Servers:
        // Host keys are in the device's spelling: a host typed in another case is one of them.
        return read_names(platform.store(), kServerHosts, device::fold_host_name(prefix));
      case Names::SearchMaps:
        return read_names(platform.store(), kMapNames, prefix);
      case Names::Groups:
        return read_names(platform.store(), kGroupNames, prefix);
      case Names::None:
        break;
    }
  } catch (const device::StoreError&) {
    // Completion goes on without names: the command itself will say what the store has.
  }
  return {};
}

}  // namespace ldapsh
