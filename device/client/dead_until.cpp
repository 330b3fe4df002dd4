// SPDX-License-Identifier: Apache-2.0

#include "device/client/dead_until.hpp"

#include <string>

namespace ldapclient {

namespace {

// For statements that return no rows: anything but completion, a busy or full database included,
// becomes a StoreError.
void done(device::Store& store, device::Statement& q) {
  if (q.step() != SQLITE_DONE)
    throw device::StoreError(std::string("store: ") + sqlite3_errmsg(store.db()));
}

}  // namespace

std::optional<std::uint64_t> dead_until(device::Store& store, std::uint32_t server_id) {
  device::Statement q(store, "SELECT until FROM dead_until WHERE server_id = ?");
  q.bind(1, static_cast<std::int64_t>(server_id));
  // Keeps a missing row apart from a failed read: only SQLITE_DONE means not marked, so an error
  // is never taken for a live server.
  const int rc = q.step();
  if (rc == SQLITE_ROW) return static_cast<std::uint64_t>(q.integer(0));
  if (rc != SQLITE_DONE)
    throw device::StoreError(std::string("store: ") + sqlite3_errmsg(store.db()));
  return std::nullopt;
}

void set_dead_until(device::Store& store, std::uint32_t server_id, std::uint64_t until) {
  // One statement inserts or replaces: marking a server until 1000 and then until 1300 leaves one
  // row with 1300. The newest call wins, even with an earlier moment.
  device::Statement q(store,
                      "INSERT INTO dead_until(server_id, until) VALUES(?, ?) "
                      "ON CONFLICT(server_id) DO UPDATE SET until = excluded.until");
  q.bind(1, static_cast<std::int64_t>(server_id)).bind(2, static_cast<std::int64_t>(until));
  done(store, q);
}

// Clearing a server that has no row also ends in SQLITE_DONE, so callers need not look first.
void clear_dead_until(device::Store& store, std::uint32_t server_id) {
  device::Statement q(store, "DELETE FROM dead_until WHERE server_id = ?");
  q.bind(1, static_cast<std::int64_t>(server_id));
  done(store, q);
}

}  // namespace ldapclient
