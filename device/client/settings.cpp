// SPDX-License-Identifier: Apache-2.0

#include "device/client/settings.hpp"

namespace ldapclient {

// Reads, writes and removes the CA file setting in the store; an empty stored path reads as none
// configured.
std::optional<std::string> ca_file(device::Store& store) {
  auto v = store.setting(kCaFileSetting);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

void set_ca_file(device::Store& store, std::string_view path) {
  store.set_setting(kCaFileSetting, path);
}

bool clear_ca_file(device::Store& store) {
  device::Statement q(store, "DELETE FROM settings WHERE name = ?");
  q.bind(1, std::string_view(kCaFileSetting));
  if (q.step() != SQLITE_DONE)
    throw device::StoreError(std::string("store: ") + sqlite3_errmsg(store.db()));
  // Counts the rows the DELETE removed, so a setting that was absent gives false and no error.
  return sqlite3_changes(store.db()) > 0;
}

}  // namespace ldapclient
