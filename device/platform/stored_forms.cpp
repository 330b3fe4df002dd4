// SPDX-License-Identifier: Apache-2.0

#include "device/platform/stored_forms.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "records/records.hpp"

namespace device {

namespace {

using ldapcmd::ServerEntry;

// The server's record when its row holds a whole one with a stored password.
std::optional<ServerEntry> with_password(const Statement& row, int col) {
  ServerEntry e{};
  // A body of any other length than the record fails blob_into, so such a row counts as one
  // without a password: both callers pass over it, with no notice.
  if (!row.blob_into(col, &e, sizeof e) || e.password.empty()) return std::nullopt;
  return e;
}

}  // namespace

bool has_stored_forms(Store& store) {
  {
    // One monitoring row settles it, whatever its secret holds; a server row does not, since its
    // password may be empty, so those are read until one has it.
    Statement q(store, "SELECT 1 FROM monitors LIMIT 1");
    if (q.step_or_throw() == SQLITE_ROW) return true;
  }
  Statement q(store, "SELECT body FROM servers");
  while (q.step_or_throw() == SQLITE_ROW)
    if (with_password(q, 0)) return true;
  return false;
}

std::size_t rekey_stored_forms(Store& store, const Cipher& from, const Cipher& to,
                               std::vector<std::string>& notices) {
  std::size_t done = 0;
  // Read whole first, written after: no row is changed under a running statement.
  std::vector<std::pair<std::int64_t, ServerEntry>> servers;
  {
    Statement q(store, "SELECT server_id, body FROM servers");
    while (q.step_or_throw() == SQLITE_ROW)
      if (auto e = with_password(q, 1)) servers.emplace_back(q.integer(0), *e);
  }
  for (auto& [id, e] : servers) {
    // The clear text is wiped before either failure is looked at, so the early continue below
    // leaves none behind.
    std::optional<std::string> clear = from.decipher(e.password.view());
    std::optional<std::string> stored = clear ? to.encipher(*clear) : std::nullopt;
    if (clear) wipe(*clear);
    // Only the copy in memory has been touched here, so skipping the UPDATE keeps the row under
    // the old key.
    if (!stored || !e.password.assign(*stored)) {
      notices.push_back("the stored password of the LDAP server in row " + std::to_string(id) +
                        " is no stored form of the device's: left as it was");
      continue;
    }
    Statement u(store, "UPDATE servers SET body = ? WHERE server_id = ?");
    u.bind_blob(1, &e, sizeof e).bind(2, id);
    // A throw here leaves earlier rows already under the new key; the caller's rollback is what
    // brings the store back to one key.
    u.step_or_throw();
    ++done;
  }
  std::vector<std::pair<std::int64_t, std::string>> sealed;
  {
    Statement q(store, "SELECT server_id, secret FROM monitors");
    while (q.step_or_throw() == SQLITE_ROW) sealed.emplace_back(q.integer(0), q.blob(1));
  }
  for (auto& [id, secret] : sealed) {
    std::optional<std::string> clear = from.unseal(secret);
    if (!clear) {
      notices.push_back("the sealed test password of the LDAP server in row " + std::to_string(id) +
                        " is damaged: left as it was");
      continue;
    }
    const std::string resealed = to.seal(*clear);
    wipe(*clear);
    Statement u(store, "UPDATE monitors SET secret = ? WHERE server_id = ?");
    u.bind_blob(1, resealed.data(), resealed.size()).bind(2, id);
    u.step_or_throw();
    ++done;
  }
  // Servers and monitoring accounts count together: three server passwords, one undecipherable,
  // and two good accounts give 4 and one notice.
  return done;
}

}  // namespace device
