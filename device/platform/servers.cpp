// The server services: server entries keyed by their host, each server's monitoring account
// (its test password sealed at rest) and its statistics.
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

struct ServerRow {
  std::int64_t id;
  std::string body;
};

std::optional<ServerRow> find_server(Store& s, const ServerEntry& key) {
  const std::string_view host = key.host.view();
  std::optional<Statement> q;
  if (!host.empty()) {
    q.emplace(s, Sql("SELECT server_id, body FROM servers WHERE host_key = ?"));
    q->bind(1, host_key(host));
  } else if (key.server_id.get() != 0) {
    q.emplace(s, Sql("SELECT server_id, body FROM servers WHERE server_id = ?"));
    q->bind(1, static_cast<std::int64_t>(key.server_id.get()));
  } else {
    return std::nullopt;
  }
  if (step(*q) != SQLITE_ROW) return std::nullopt;
  return ServerRow{q->integer(0), q->blob(1)};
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
        const auto row = find_server(store_, e);
        if (!row || !fill_from<ServerEntry>(record, row->body)) return ERR_ENTRY_NOT_FOUND;
        return 0;
      }
      case CMI_OP_GETNEXT: {
        Statement q(store_,
                    "SELECT body FROM servers WHERE server_id > ? ORDER BY server_id LIMIT 1");
        q.bind(1, static_cast<std::int64_t>(e.server_id.get()));
        if (step(q) != SQLITE_ROW || !fill_from<ServerEntry>(record, q, 0))
          return ERR_NO_MORE_ENTRIES;
        return 0;
      }
      case CMI_OP_SET: {
        if (e.host.empty()) return DEVERR_BAD_RECORD;
        Savepoint sp(store_, kServiceCall);
        ServerEntry key{};
        key.host = e.host;
        if (const auto row = find_server(store_, key)) {
          e.server_id.set(static_cast<u32>(row->id));
          Statement q(store_, "UPDATE servers SET body = ? WHERE server_id = ?");
          q.bind_blob(1, &e, sizeof e).bind(2, row->id);
          step(q);
        } else {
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
        const auto row = find_server(store_, e);
        if (!row) return ERR_ENTRY_NOT_FOUND;
        Savepoint sp(store_, kServiceCall);
        static constexpr Sql kDeletes[] = {
            "DELETE FROM servers WHERE server_id = ?", "DELETE FROM monitors WHERE server_id = ?",
            "DELETE FROM stats WHERE server_id = ?", "DELETE FROM dead_until WHERE server_id = ?"};
        for (const Sql sql : kDeletes) {
          Statement q(store_, sql);
          q.bind(1, row->id);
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
        const std::string body = q.blob(0);
        const auto secret = cipher_.unseal(q.blob(1));
        if (body.size() != sizeof m || !secret || secret->size() != m.test_password.size)
          return DEVERR_STORE_FAILED;
        std::memcpy(&m, body.data(), sizeof m);
        std::memcpy(m.test_password.data(), secret->data(), m.test_password.size);
        store_into(record, m);
        return 0;
      }
      case CMI_OP_SET: {
        // The test password is kept sealed at rest; the record carries it in clear.
        const std::string secret =
            cipher_.seal(std::string_view(m.test_password.data(), m.test_password.size));
        m.test_password.clear();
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
      Statement q(store_, "SELECT body FROM stats WHERE server_id > ? ORDER BY server_id LIMIT 1");
      q.bind(1, id);
      if (step(q) != SQLITE_ROW) return ERR_NO_MORE_STATS;
      // A damaged record is a failure, not the end of the servers.
      if (!fill_from<ServerStats>(record, q, 0)) return DEVERR_STORE_FAILED;
      stats_handed_out_ = load<ServerStats>(record).server_id.get();
      return 0;
    }
    Statement q(store_, "SELECT body FROM stats WHERE server_id = ?");
    q.bind(1, id);
    ServerStats st{};
    if (step(q) != SQLITE_ROW) return ERR_ENTRY_NOT_FOUND;
    if (!fill_from<ServerStats>(&st, q, 0)) return DEVERR_STORE_FAILED;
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
    const auto row = find_server(store_, key);
    ServerEntry e{};
    if (!row || !fill_from<ServerEntry>(&e, row->body)) return std::nullopt;
    return std::string(e.host.view());
  } catch (const StoreError&) {
    return std::nullopt;  // the send goes out without its heading rather than not at all
  }
}

}  // namespace device
