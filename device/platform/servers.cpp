// SPDX-License-Identifier: Apache-2.0
// The server services: server entries keyed by their host, each server's monitoring account
// (its test password sealed at rest) and its statistics. A row whose record disagrees with its
// key (another server's id or host, a host without its end, an id past 32 bits, a record of the
// wrong size) is damaged: a walk passes over it, a lookup by its key answers it as damaged, and
// either way the platform notes it for the host to tell.
#include <cstring>
#include <ctime>
#include <utility>

#include "device/platform/service_calls.hpp"
#include "device/platform/services.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"

namespace device {

using namespace ldapcmd;
using namespace detail;

namespace {

// The row of the server the key names, by its host or else by its id, in `q` (its id, host key
// and record in that order); false when there is none.
bool find_server(Store& s, const ServerEntry& key, std::optional<Statement>& q) {
  const std::string_view host = key.host.view();
  if (!host.empty()) {
    q.emplace(s, Sql("SELECT server_id, host_key, body FROM servers WHERE host_key = ?"));
    q->bind(1, host_key(host));
  } else if (key.server_id.get() != 0) {
    q.emplace(s, Sql("SELECT server_id, host_key, body FROM servers WHERE server_id = ?"));
    q->bind(1, static_cast<std::int64_t>(key.server_id.get()));
  } else {
    return false;
  }
  return step(*q) == SQLITE_ROW;
}

std::string server_entry(std::int64_t id) { return "LDAP server in row " + std::to_string(id); }

// Why a server row is damaged; nullopt when its record, now in `e`, is of its own id and host.
std::optional<std::string> server_damage(std::int64_t id, std::string_view key,
                                         const ServerEntry& e) {
  if (id < 1 || id > kLargestRecordId) return "its row id does not fit the record's 32 bits";
  if (e.server_id.get() != id)
    return "its record is of server " + std::to_string(e.server_id.get());
  if (unterminated(e.host)) return "its record's host has no end within its field";
  // The key is the host as the record gives it, but for an IPv6 address in another form.
  if (e.host.view() != key && host_key(e.host.view()) != key)
    return "its record is of the host " + std::string(e.host.view());
  return std::nullopt;
}

std::string stats_entry(std::int64_t id) {
  return "LDAP server statistics in row " + std::to_string(id);
}

std::optional<std::string> stats_damage(std::int64_t id, const ServerStats& st) {
  if (id < 1 || id > kLargestRecordId) return "its row id does not fit the record's 32 bits";
  if (st.server_id.get() != id)
    return "its record is of server " + std::to_string(st.server_id.get());
  return std::nullopt;
}

bool server_exists(Store& s, u32 id) {
  Statement q(s, "SELECT 1 FROM servers WHERE server_id = ?");
  q.bind(1, static_cast<std::int64_t>(id));
  return step(q) == SQLITE_ROW;
}

void put_stats(Store& s, const ServerStats& st) {
  Statement q(s, "INSERT OR REPLACE INTO stats(server_id, body) VALUES(?, ?)");
  q.bind(1, static_cast<std::int64_t>(st.server_id.get())).bind_blob(2, &st, sizeof st);
  step(q);
}

}  // namespace

u32 Platform::server_config(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    ServerEntry e = load<ServerEntry>(record);
    switch (op) {
      case CMI_OP_GET: {
        std::optional<Statement> row;
        if (!find_server(store_, e, row)) return ERR_ENTRY_NOT_FOUND;
        ServerEntry found{};
        std::optional<std::string> why = sized_record(*row, 2, found);
        if (!why) why = server_damage(row->integer(0), row->view(1), found);
        if (why) {
          note_damaged({server_entry(row->integer(0)), *why});
          return DEVERR_STORE_DAMAGED;
        }
        store_into(record, found);
        return 0;
      }
      case CMI_OP_GETNEXT: {
        // From the row of the record handed out last, whatever the record says of itself.
        Handout& last = handout(Walk::Servers);
        std::int64_t after = e.server_id.get();
        if (handed_out(last, field_bytes(e.server_id))) after = last.id;
        Statement q(store_,
                    "SELECT server_id, host_key, body FROM servers WHERE server_id > ? "
                    "ORDER BY server_id");
        q.bind(1, after);
        const bool found = step_to_whole<ServerEntry>(
            *this, q, 2, record, last,
            [](const Statement& row, const ServerEntry& r, Handout& h) {
              h.id = row.integer(0);
              return server_damage(h.id, row.view(1), r);
            },
            [](const Statement& row) { return server_entry(row.integer(0)); },
            [](const ServerEntry& r) { return field_bytes(r.server_id); });
        return found ? 0 : ERR_NO_MORE_ENTRIES;
      }
      case CMI_OP_SET: {
        if (e.host.empty()) return DEVERR_BAD_RECORD;
        Savepoint sp(store_, kServiceCall);
        ServerEntry key{};
        key.host = e.host;
        std::optional<Statement> row;
        if (find_server(store_, key, row)) {  // its record is replaced whole, a damaged one too
          const std::int64_t id = row->integer(0);
          row.reset();
          e.server_id.set(static_cast<u32>(id));
          Statement q(store_, "UPDATE servers SET body = ? WHERE server_id = ?");
          q.bind_blob(1, &e, sizeof e).bind(2, id);
          step(q);
        } else {
          row.reset();
          if (full(kServerTable)) return ERR_SERVER_TABLE_FULL;
          Statement ins(store_, "INSERT INTO servers(host_key, body) VALUES(?, x'')");
          ins.bind(1, host_key(e.host.view()));
          step(ins);
          const auto id = sqlite3_last_insert_rowid(store_.db());
          e.server_id.set(static_cast<u32>(id));
          Statement upd(store_, "UPDATE servers SET body = ? WHERE server_id = ?");
          upd.bind_blob(1, &e, sizeof e).bind(2, id);
          step(upd);
          ServerStats st{};  // a new server: not monitored yet, no requests
          st.server_id.set(static_cast<u32>(id));
          st.since_time.set(static_cast<u64>(std::time(nullptr)));
          put_stats(store_, st);
        }
        sp.release();
        store_into(record, e);
        return 0;
      }
      case CMI_OP_DELETE: {
        std::optional<Statement> row;
        if (!find_server(store_, e, row)) return ERR_ENTRY_NOT_FOUND;
        const std::int64_t id = row->integer(0);
        row.reset();
        Savepoint sp(store_, kServiceCall);
        static constexpr Sql kDeletes[] = {
            "DELETE FROM servers WHERE server_id = ?", "DELETE FROM monitors WHERE server_id = ?",
            "DELETE FROM stats WHERE server_id = ?", "DELETE FROM dead_until WHERE server_id = ?"};
        for (const Sql sql : kDeletes) {
          Statement q(store_, sql);
          q.bind(1, id);
          step(q);
        }
        sp.release();
        return 0;
      }
      default:
        return DEVERR_BAD_OPERATION;
    }
  });
}

std::vector<std::string> Platform::hosts_alike(std::string_view folded) {
  Statement q(store_,
              "SELECT host_key FROM servers WHERE host_key COLLATE NOCASE IN (?1, ?2) "
              "ORDER BY server_id");
  const std::string dotted = std::string(folded) + '.';
  q.bind(1, folded).bind(2, dotted);
  std::vector<std::string> out;
  while (q.step_or_throw() == SQLITE_ROW) out.push_back(q.text(0));
  return out;
}

// ---- monitoring accounts ---------------------------------------------------------------------

u32 Platform::monitor_config(u32 object_class, u32 op, void* record, u32 /*mode*/) {
  if (object_class != AAA_CLASS_LDAP_MONITOR) return DEVERR_BAD_CLASS;
  return served([&]() -> u32 {
    MonitorSettings m = load<MonitorSettings>(record);
    const u32 id = m.server_id.get();
    if (op != CMI_OP_GET && !server_exists(store_, id)) return ERR_ENTRY_NOT_FOUND;
    switch (op) {
      case CMI_OP_GET: {
        // The server and its account in one statement: a listing reads one per server.
        Statement q(store_,
                    "SELECT m.body, m.secret FROM servers AS s LEFT JOIN monitors AS m "
                    "ON m.server_id = s.server_id WHERE s.server_id = ?");
        q.bind(1, static_cast<std::int64_t>(id));
        if (step(q) != SQLITE_ROW) return ERR_ENTRY_NOT_FOUND;
        if (q.null(0)) {
          MonitorSettings empty{};
          empty.server_id.set(id);
          store_into(record, empty);
          return ERR_MONITOR_NOT_SET;
        }
        std::optional<std::string> why = sized_record(q, 0, m);
        auto secret = cipher_.unseal(q.blob(1));
        if (!why && m.server_id.get() != id)
          why = "its record is of server " + std::to_string(m.server_id.get());
        if (!why && (!secret || secret->size() != m.test_password.size))
          why = "its sealed test password is damaged";
        if (why) {
          if (secret) wipe(*secret);
          note_damaged({"LDAP server-monitor of server " + std::to_string(id), *why});
          return DEVERR_STORE_DAMAGED;
        }
        std::memcpy(m.test_password.data(), secret->data(), m.test_password.size);
        wipe(*secret);
        store_into(record, m);
        wipe(&m, sizeof m);  // the clear test password is the caller's now, and only there
        return 0;
      }
      case CMI_OP_SET: {
        // The test password is kept sealed at rest; the record carries it in clear.
        const std::string secret =
            cipher_.seal(std::string_view(m.test_password.data(), m.test_password.size));
        m.test_password.clear();  // this copy of the clear password goes before anything else
        Statement q(store_,
                    "INSERT OR REPLACE INTO monitors(server_id, body, secret) VALUES(?, ?, ?)");
        q.bind(1, static_cast<std::int64_t>(id))
            .bind_blob(2, &m, sizeof m)
            .bind_blob(3, secret.data(), secret.size());
        step(q);
        return 0;
      }
      case CMI_OP_DELETE: {
        Statement q(store_, "DELETE FROM monitors WHERE server_id = ?");
        q.bind(1, static_cast<std::int64_t>(id));
        step(q);
        return sqlite3_changes(store_.db()) ? 0 : ERR_MONITOR_NOT_SET;
      }
      default:
        return DEVERR_BAD_OPERATION;
    }
  });
}

// ---- server statistics -----------------------------------------------------------------------

u32 Platform::server_stats(u32 object_class, u32 op, void* record, u32 /*mode*/) {
  if (object_class != AAA_CLASS_LDAP_STATS) return DEVERR_BAD_CLASS;
  return served([&]() -> u32 {
    const auto key = load<ServerStats>(record);
    const auto id = static_cast<std::int64_t>(key.server_id.get());
    if (op == CMI_OP_GETNEXT) {
      Handout& last = handout(Walk::Stats);
      std::int64_t after = id;
      if (handed_out(last, field_bytes(key.server_id))) after = last.id;
      Statement q(store_,
                  "SELECT server_id, body FROM stats WHERE server_id > ? ORDER BY server_id");
      q.bind(1, after);
      // A damaged record is passed over, not the end of the servers.
      const bool found = step_to_whole<ServerStats>(
          *this, q, 1, record, last,
          [](const Statement& row, const ServerStats& r, Handout& h) {
            h.id = row.integer(0);
            return stats_damage(h.id, r);
          },
          [](const Statement& row) { return stats_entry(row.integer(0)); },
          [](const ServerStats& r) { return field_bytes(r.server_id); });
      if (!found) return ERR_NO_MORE_STATS;
      stats_handed_out_ = load<ServerStats>(record).server_id.get();
      return 0;
    }
    Statement q(store_, "SELECT body FROM stats WHERE server_id = ?");
    q.bind(1, id);
    ServerStats st{};
    if (step(q) != SQLITE_ROW) return ERR_ENTRY_NOT_FOUND;
    std::optional<std::string> why = sized_record(q, 0, st);
    if (!why) why = stats_damage(id, st);
    if (why) {
      note_damaged({stats_entry(id), *why});
      return DEVERR_STORE_DAMAGED;
    }
    if (op == CMI_OP_GET) {
      store_into(record, st);
      stats_handed_out_ = st.server_id.get();
      return 0;
    }
    if (op == CMI_OP_CLEAR) {
      // The counters and the dead-time figures start again; the state is kept.
      ServerStats cleared = st;
      for (Field<u32> ServerStats::*f :
           {&ServerStats::times_dead, &ServerStats::requests_sent, &ServerStats::requests_timed_out,
            &ServerStats::responses_not_processed, &ServerStats::responses_with_errors,
            &ServerStats::responses_unmatched, &ServerStats::successful_transactions,
            &ServerStats::failed_transactions})
        (cleared.*f).set(0);
      cleared.total_dead_time.set(0);
      put_stats(store_, cleared);
      return 0;
    }
    return DEVERR_BAD_OPERATION;
  });
}

bool Platform::update_stats(u32 server_id,
                            const std::function<void(ldapcmd::ServerStats&)>& change) {
  ServerStats st{};
  st.server_id.set(server_id);
  // The device's own read: not a record handed out to a listing.
  const u32 handed_out = stats_handed_out_;
  const u32 got = server_stats(AAA_CLASS_LDAP_STATS, CMI_OP_GET, &st, MODE_ONE);
  stats_handed_out_ = handed_out;
  if (got != 0) return false;
  change(st);
  st.server_id.set(server_id);
  return served([&]() -> u32 {
           put_stats(store_, st);
           return 0;
         }) == 0;
}

std::optional<std::string> Platform::take_statistics_host() {
  const u32 id = std::exchange(stats_handed_out_, 0);
  if (id == 0) return std::nullopt;
  ServerEntry key{};
  key.server_id.set(id);
  try {
    std::optional<Statement> row;
    ServerEntry e{};
    if (!find_server(store_, key, row) || sized_record(*row, 2, e) ||
        server_damage(row->integer(0), row->view(1), e))
      return std::nullopt;
    return std::string(e.host.view());
  } catch (const StoreError&) {
    return std::nullopt;  // the send goes out without its heading rather than not at all
  }
}

}  // namespace device
