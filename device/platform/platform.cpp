// SPDX-License-Identifier: Apache-2.0

#include "device/platform/services.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "device/platform/errors.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"

namespace device {

using namespace ldapcmd;

namespace {

// Carries a SQLite result code from step() or Savepoint::run() out of a service body to served(),
// which turns it into the code the caller sees.
struct SqlError {
  int rc;
};

// Returns SQLITE_ROW or SQLITE_DONE and throws on any other code. Callers can therefore read "not
// SQLITE_ROW" as "no such row": a busy or failing store never passes for a missing entry.
int step(Statement& q) {
  const int rc = q.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SqlError{rc};
  return rc;
}

// Runs a service body; store failures become result codes, never exceptions across the C calls.
template <class F>
u32 served(F&& body) {
  try {
    return body();
  } catch (const SqlError& e) {
    // SQLite's extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is
    // 517, and 517 & 0xFF is 5, SQLITE_BUSY. Without the mask such a code would be reported as a
    // failed store instead of one worth trying again.
    const int primary = e.rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? DEVERR_STORE_BUSY
                                                              : DEVERR_STORE_FAILED;
  } catch (...) {
    return DEVERR_STORE_FAILED;
  }
}

// One service call's statements all or nothing, inside the host's transaction or on their own.
class Savepoint {
 public:
  // SAVEPOINT nests inside an open transaction and starts one when there is none, where BEGIN
  // would fail inside a transaction. If it fails, the constructor throws and the destructor does
  // not run, so nothing is rolled back that was never begun.
  explicit Savepoint(Store& s) : db_(s.db()) { run("SAVEPOINT service_call"); }
  ~Savepoint() {
    // Reached without release() on an early return (a full table, a damaged body) as well as on an
    // exception. ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to
    // follow. Results are ignored because a destructor running during unwinding must not throw.
    if (!done_) {
      sqlite3_exec(db_, "ROLLBACK TO service_call", nullptr, nullptr, nullptr);
      sqlite3_exec(db_, "RELEASE service_call", nullptr, nullptr, nullptr);
    }
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release() {
    run("RELEASE service_call");
    // Set only after RELEASE has worked: on its own the savepoint commits there, and a commit can
    // fail. run() then throws with done_ still false, and the destructor rolls back.
    done_ = true;
  }

 private:
  void run(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqlError{rc};
  }
  sqlite3* db_;
  bool done_ = false;
};

// Copies the record out of the caller's memory, with no demand on the pointer's alignment.
// Services work on this copy, so the caller's record changes only where a service writes to it
// explicitly. R must be trivially copyable and the record at least sizeof(R) bytes.
template <class R>
R load(const void* p) {
  R r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

template <class R>
void store_into(void* p, const R& r) {
  std::memcpy(p, &r, sizeof r);
}

// Accepts a stored body only when it is exactly as long as R. With any other length it returns
// false before touching the target, so a short body is never read past its end and a partial
// record is never handed out.
template <class R>
bool fill_from(void* p, const std::string& body) {
  if (body.size() != sizeof(R)) return false;
  std::memcpy(p, body.data(), sizeof(R));
  return true;
}

// The same, straight from a row's column: no copy of the body on the way.
template <class R>
bool fill_from(void* p, const Statement& row, int col) {
  return row.blob_into(col, p, sizeof(R));
}

// The table name is joined into the SQL because SQLite cannot bind identifiers, so pass only fixed
// names from the code. A count(*) query gives one row even for an empty table, hence no test for
// SQLITE_ROW before reading the column.
std::int64_t count_rows(Store& s, const char* table) {
  Statement q(s.db(), std::string("SELECT count(*) FROM ") + table);
  step(q);
  return q.integer(0);
}

// Starts from a zeroed record, so fields not set here read as zero. 389 is the standard LDAP port.
GlobalSettings default_global() {
  GlobalSettings g{};
  g.deadtime.set(0);
  g.timeout.set(5);
  g.port.set(389);
  return g;
}

}  // namespace

// ---- platform and registry -------------------------------------------------------------------

Platform::Platform(const std::string& store_path)
    : store_(store_path), cipher_([this] {
        // Reads store_ while the members are being built, so store_ must stay declared before
        // cipher_ in the class: members are initialized in declaration order, whatever the order
        // written here. A missing key or one of the wrong length throws, and no Platform comes to
        // exist.
        CipherKey key{};
        const auto v = store_.setting("cipher_key");
        if (!v || v->size() != key.size()) throw StoreError("store: the cipher key is damaged");
        std::memcpy(key.data(), v->data(), key.size());
        return key;
      }()) {}

Platform::~Platform() = default;

void Platform::set_limit(std::string_view name, u32 value) {
  // Limits are kept as decimal text. The services consult them only before adding a new row, so
  // lowering a limit below the present count removes nothing and still lets existing entries be
  // changed.
  store_.set_setting(name, std::to_string(value));
}

namespace {
std::mutex g_registry_mutex;
// Shared by all threads and guarded by g_registry_mutex. The pointers are not owned.
std::map<u32, Platform*> g_registry;
// One per thread, so it needs no lock, and a platform made active on one thread is not seen by
// another.
thread_local Platform* g_current = nullptr;
}  // namespace

// A handle already registered is pointed at the new platform without notice. Unregister a platform
// before destroying it, since the map would keep handing out its pointer.
void register_platform(u32 handle, Platform* platform) {
  std::lock_guard lock(g_registry_mutex);
  g_registry[handle] = platform;
}

void unregister_platform(u32 handle) {
  std::lock_guard lock(g_registry_mutex);
  g_registry.erase(handle);
}

// The lock covers the lookup alone, not the use of the result: the caller must make sure the
// platform outlives that use.
Platform* platform_for(u32 handle) {
  std::lock_guard lock(g_registry_mutex);
  const auto it = g_registry.find(handle);
  return it == g_registry.end() ? nullptr : it->second;
}

// The platform made active on this thread comes first. Otherwise the registry decides only when it
// holds exactly one platform; with none, or with two or more, the result is null rather than an
// arbitrary pick.
Platform* current_platform() {
  if (g_current) return g_current;
  std::lock_guard lock(g_registry_mutex);
  return g_registry.size() == 1 ? g_registry.begin()->second : nullptr;
}

// Saves the previous value and puts it back on destruction, so these objects nest. Each must be
// destroyed on the thread that made it, in reverse order of making; a null pointer brings back the
// registry fallback for its lifetime.
ActivePlatform::ActivePlatform(Platform* p) : previous_(g_current) { g_current = p; }
ActivePlatform::~ActivePlatform() { g_current = previous_; }

// Parses the text and prints it again, so different spellings of one IPv6 address (letter case,
// zero groups written out or shortened) give the same string. Anything that does not parse, host
// names and IPv4 addresses included, gives nullopt.
std::optional<std::string> normalize_ipv6(std::string_view text) {
  char in[INET6_ADDRSTRLEN + 1] = {};
  // inet_pton needs a terminated string and a string_view has no terminator. INET6_ADDRSTRLEN is
  // 46, so the zeroed buffer has 47 bytes: 46 characters still leave a final NUL, and 47 are
  // refused.
  if (text.size() >= sizeof in) return std::nullopt;
  std::memcpy(in, text.data(), text.size());
  in6_addr addr{};
  if (inet_pton(AF_INET6, in, &addr) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET6, &addr, out, sizeof out)) return std::nullopt;
  return std::string(out);
}

// Used both when a server row is inserted and when it is looked up by host; the two must agree, or
// a stored server could not be found again. Text that is not IPv6 is returned unchanged, letter
// case included.
std::string host_key(std::string_view host) {
  if (auto v6 = normalize_ipv6(host)) return *v6;
  return std::string(host);
}

// ---- global settings -------------------------------------------------------------------------

u32 Platform::global_config(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    if (op == CMI_OP_GET) {
      Statement q(store_.db(), "SELECT body FROM global WHERE id = 1");
      if (step(q) == SQLITE_ROW && fill_from<GlobalSettings>(record, q, 0)) return 0;
      store_into(record, default_global());  // a new device's settings
      return 0;
    }
    if (op == CMI_OP_SET) {
      // The fixed id 1 keeps the table at a single row: each SET replaces the whole record.
      Statement q(store_.db(), "INSERT OR REPLACE INTO global(id, body) VALUES(1, ?)");
      q.bind_blob(1, record, sizeof(GlobalSettings));
      step(q);
      return 0;
    }
    return DEVERR_BAD_OPERATION;
  });
}

// ---- server entries --------------------------------------------------------------------------

namespace {

struct ServerRow {
  std::int64_t id;
  std::string body;
};

// The host decides when there is one, and the id is looked at only when the host is empty: a
// record with a host and id 7 is searched by host alone. With neither, nothing matches. The row's
// own id is returned because the key may have carried none.
std::optional<ServerRow> find_server(Store& s, const ServerEntry& key) {
  const std::string_view host = key.host.view();
  std::optional<Statement> q;
  if (!host.empty()) {
    q.emplace(s.db(), "SELECT server_id, body FROM servers WHERE host_key = ?");
    q->bind(1, host_key(host));
  } else if (key.server_id.get() != 0) {
    q.emplace(s.db(), "SELECT server_id, body FROM servers WHERE server_id = ?");
    q->bind(1, static_cast<std::int64_t>(key.server_id.get()));
  } else {
    return std::nullopt;
  }
  if (step(*q) != SQLITE_ROW) return std::nullopt;
  return ServerRow{q->integer(0), q->blob(1)};
}

bool server_exists(Store& s, u32 id) {
  Statement q(s.db(), "SELECT 1 FROM servers WHERE server_id = ?");
  q.bind(1, static_cast<std::int64_t>(id));
  return step(q) == SQLITE_ROW;
}

// Replaces the whole record of the server named inside it, so st.server_id must be set before the
// call.
void put_stats(Store& s, const ServerStats& st) {
  Statement q(s.db(), "INSERT OR REPLACE INTO stats(server_id, body) VALUES(?, ?)");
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
      // The id in the record need not exist. With servers 1 and 3 stored, id 0 gives 1, id 1 gives
      // 3, and id 3 ends the walk, so deleting an entry during a listing does not break it.
      case CMI_OP_GETNEXT: {
        Statement q(store_.db(),
                    "SELECT body FROM servers WHERE server_id > ? ORDER BY server_id LIMIT 1");
        q.bind(1, static_cast<std::int64_t>(e.server_id.get()));
        if (step(q) != SQLITE_ROW || !fill_from<ServerEntry>(record, q, 0))
          return ERR_NO_MORE_ENTRIES;
        return 0;
      }
      case CMI_OP_SET: {
        if (e.host.empty()) return DEVERR_BAD_RECORD;
        Savepoint sp(store_);
        // Only the host is copied into the key. An id the caller left in the record selects
        // nothing and is overwritten below by the row's.
        ServerEntry key{};
        key.host = e.host;
        if (const auto row = find_server(store_, key)) {
          // GET hands out the stored body as it is, so the body itself must carry the row's id.
          e.server_id.set(static_cast<u32>(row->id));
          Statement q(store_.db(), "UPDATE servers SET body = ? WHERE server_id = ?");
          q.bind_blob(1, &e, sizeof e).bind(2, row->id);
          step(q);
        } else {
          // Tested only for a new host: at the limit, an existing server can still be changed.
          if (count_rows(store_, "servers") >= store_.limit(kServerLimit, kDefaultServerLimit))
            return ERR_SERVER_TABLE_FULL;
          // The body contains the id, and the id is known only once the row exists. The row
          // therefore starts with an empty body and is completed by the UPDATE below; the
          // savepoint removes it if a later step fails.
          Statement ins(store_.db(), "INSERT INTO servers(host_key, body) VALUES(?, x'')");
          ins.bind(1, host_key(e.host.view()));
          step(ins);
          // Read before put_stats(), whose own insert on this connection could change the value.
          const auto id = sqlite3_last_insert_rowid(store_.db());
          e.server_id.set(static_cast<u32>(id));
          Statement upd(store_.db(), "UPDATE servers SET body = ? WHERE server_id = ?");
          upd.bind_blob(1, &e, sizeof e).bind(2, id);
          step(upd);
          ServerStats st{};  // a new server: not monitored yet, no requests
          st.server_id.set(static_cast<u32>(id));
          st.since_time.set(static_cast<u64>(std::time(nullptr)));
          put_stats(store_, st);
        }
        sp.release();
        // Written after the release, so the caller learns the new id only when the entry is really
        // stored.
        store_into(record, e);
        return 0;
      }
      case CMI_OP_DELETE: {
        const auto row = find_server(store_, e);
        if (!row) return ERR_ENTRY_NOT_FOUND;
        // The server, its monitoring account and its statistics go together or not at all;
        // otherwise a statistics listing could still show a server that is gone.
        Savepoint sp(store_);
        for (const char* sql :
             {"DELETE FROM servers WHERE server_id = ?", "DELETE FROM monitors WHERE server_id = ?",
              "DELETE FROM stats WHERE server_id = ?"}) {
          Statement q(store_.db(), sql);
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
    // Checked ahead of every operation, so an account cannot be stored for an unknown server.
    if (!server_exists(store_, id)) return ERR_ENTRY_NOT_FOUND;
    switch (op) {
      case CMI_OP_GET: {
        Statement q(store_.db(), "SELECT body, secret FROM monitors WHERE server_id = ?");
        q.bind(1, static_cast<std::int64_t>(id));
        if (step(q) != SQLITE_ROW) {
          // With no account the caller gets an error code and also a zeroed record that names the
          // server, not the contents it passed in.
          MonitorSettings empty{};
          empty.server_id.set(id);
          store_into(record, empty);
          return ERR_MONITOR_NOT_SET;
        }
        const std::string body = q.blob(0);
        const auto secret = cipher_.unseal(q.blob(1));
        // Both lengths are checked before the copies below, which write fixed sizes into m. A
        // secret that cannot be unsealed is a store failure, not an account without a password.
        if (body.size() != sizeof m || !secret || secret->size() != m.test_password.size)
          return DEVERR_STORE_FAILED;
        // The stored body has its password field cleared, so the body is copied first and the
        // password laid over it. In the other order the body would wipe the password.
        std::memcpy(&m, body.data(), sizeof m);
        std::memcpy(m.test_password.data(), secret->data(), m.test_password.size);
        store_into(record, m);
        return 0;
      }
      case CMI_OP_SET: {
        // The test password is kept sealed at rest; the record carries it in clear.
        const std::string secret =
            cipher_.seal(std::string_view(m.test_password.data(), m.test_password.size));
        // Must come after seal() and before the bind: the password is sealed from this field, and
        // the body stored next to it must not hold it. The field was sealed at its full width,
        // which the length check in GET relies on.
        m.test_password.clear();
        Statement q(store_.db(),
                    "INSERT OR REPLACE INTO monitors(server_id, body, secret) VALUES(?, ?, ?)");
        q.bind(1, static_cast<std::int64_t>(id))
            .bind_blob(2, &m, sizeof m)
            .bind_blob(3, secret.data(), secret.size());
        step(q);
        return 0;
      }
      case CMI_OP_DELETE: {
        Statement q(store_.db(), "DELETE FROM monitors WHERE server_id = ?");
        q.bind(1, static_cast<std::int64_t>(id));
        step(q);
        // sqlite3_changes reports on the latest completed write of the connection, so no other
        // write may come between it and the DELETE.
        return sqlite3_changes(store_.db()) ? 0 : ERR_MONITOR_NOT_SET;
      }
      default:
        return DEVERR_BAD_OPERATION;
    }
  });
}

// ---- search maps -----------------------------------------------------------------------------

namespace {

// Texts sent with a block kind replace the stored ones; switching a block off clears it.
void apply_block(SearchMapView& view, const SearchMapConfig& c) {
  // Kinds count from 1 and the array from 0, so kind 2 is blocks[1]. search_map_config() rules out
  // MAP_BLOCK_NONE and kinds above kMapBlocks before calling; without that the index could leave
  // the array.
  SearchMapBlock& b = view.blocks[c.block_kind.get() - 1];
  // Emptied before anything is copied, so nothing of the former block survives. When the block is
  // switched off, this empty state is what gets stored.
  b = SearchMapBlock{};
  if (c.enabled.get() == 0) return;
  b.present.set(1);
  b.base_dn = c.base_dn;
  b.attribute_name = c.attribute_name;
  b.search_filter = c.search_filter;
}

// Finds the first name greater than `after`, which need not exist itself: with "a" and "c" stored,
// "b" gives "c". The caller passes the code that marks the end of its own kind of listing.
template <class R>
u32 get_next_by_name(Store& s, const char* table, std::string_view after, void* record,
                     u32 end_code) {
  Statement q(s.db(),
              std::string("SELECT body FROM ") + table + " WHERE name > ? ORDER BY name LIMIT 1");
  // Names are bound as blobs here and in the other by-name helpers. SQLite orders blobs byte by
  // byte, so "B" comes before "a", and a blob never equals a text: binding a name as text in one
  // helper would make it miss the rows of the others.
  q.bind_blob(1, after.data(), after.size());
  if (step(q) != SQLITE_ROW) return end_code;
  // A damaged row is a store failure, not the end: the listing must not come out short.
  return fill_from<R>(record, q, 0) ? 0 : DEVERR_STORE_FAILED;
}

std::optional<std::string> body_by_name(Store& s, const char* table, std::string_view name) {
  Statement q(s.db(), std::string("SELECT body FROM ") + table + " WHERE name = ?");
  q.bind_blob(1, name.data(), name.size());
  if (step(q) != SQLITE_ROW) return std::nullopt;
  return q.blob(0);
}

void put_by_name(Store& s, const char* table, std::string_view name, const void* body,
                 std::size_t size) {
  // An upsert keeps the row where it is: a change of a map or group moves nothing else.
  Statement q(s.db(), std::string("INSERT INTO ") + table +
                          "(name, body) VALUES(?, ?) "
                          "ON CONFLICT(name) DO UPDATE SET body = excluded.body");
  q.bind_blob(1, name.data(), name.size()).bind_blob(2, body, size);
  step(q);
}

bool delete_by_name(Store& s, const char* table, std::string_view name) {
  Statement q(s.db(), std::string("DELETE FROM ") + table + " WHERE name = ?");
  q.bind_blob(1, name.data(), name.size());
  step(q);
  // True when a row was really removed, which lets callers tell a deletion from a name that was
  // not there.
  return sqlite3_changes(s.db()) > 0;
}

}  // namespace

// A SET changes at most one block: the stored view is read, that block replaced, and the whole
// view written back, so a map is built up over several calls. DELETE is handled first and needs
// nothing but the name.
u32 Platform::search_map_config(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    const auto c = load<SearchMapConfig>(record);
    const std::string_view name = c.map_name.view();
    if (name.empty()) return DEVERR_BAD_RECORD;
    if (op == CMI_OP_DELETE)
      return delete_by_name(store_, "search_maps", name) ? 0 : ERR_ENTRY_NOT_FOUND;
    if (op != CMI_OP_SET) return DEVERR_BAD_OPERATION;
    if (c.block_kind.get() > kMapBlocks) return DEVERR_BAD_RECORD;
    Savepoint sp(store_);  // the limit test and the write as one step
    SearchMapView view{};
    if (const auto body = body_by_name(store_, "search_maps", name)) {
      // Returning here leaves the damaged row as it is; going on would overwrite the map's other
      // blocks with empty ones.
      if (!fill_from<SearchMapView>(&view, *body)) return DEVERR_STORE_FAILED;
    } else {
      if (count_rows(store_, "search_maps") >= store_.limit(kMapLimit, kDefaultMapLimit))
        return DEVERR_MAP_TABLE_FULL;
      view.map_name = c.map_name;
    }
    // Without a block kind the call just makes sure the map exists: a new one is stored with empty
    // blocks, an existing one is written back unchanged.
    if (c.block_kind.get() != MAP_BLOCK_NONE) apply_block(view, c);
    put_by_name(store_, "search_maps", name, &view, sizeof view);
    sp.release();
    return 0;
  });
}

u32 Platform::search_map_get(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    // Only the name is used from the incoming record: the map wanted for GET, the one to continue
    // after for GETNEXT.
    const auto v = load<SearchMapView>(record);
    const std::string_view name = v.map_name.view();
    if (op == CMI_OP_GET) {
      const auto body = body_by_name(store_, "search_maps", name);
      if (!body) return ERR_ENTRY_NOT_FOUND;
      return fill_from<SearchMapView>(record, *body) ? 0 : DEVERR_STORE_FAILED;
    }
    if (op == CMI_OP_GETNEXT)
      return get_next_by_name<SearchMapView>(store_, "search_maps", name, record,
                                             ERR_NO_MORE_ENTRIES);
    return DEVERR_BAD_OPERATION;
  });
}

// ---- server groups ---------------------------------------------------------------------------

u32 Platform::group_config(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    const auto g = load<GroupEntry>(record);
    const std::string_view name = g.group_name.view();
    switch (op) {
      case CMI_OP_GET: {
        const auto body = body_by_name(store_, "groups", name);
        if (!body) return ERR_GROUP_NOT_FOUND;
        // A damaged row is a store failure: taken as missing, the group would be overwritten.
        return fill_from<GroupEntry>(record, *body) ? 0 : DEVERR_STORE_FAILED;
      }
      case CMI_OP_GETNEXT:
        return get_next_by_name<GroupEntry>(store_, "groups", name, record, ERR_NO_MORE_GROUPS);
      case CMI_OP_SET: {
        if (name.empty()) return DEVERR_BAD_RECORD;
        Savepoint sp(store_);  // the limit test and the write as one step
        // The limit holds for new names only. With a limit of 5 and 5 groups stored, a change to
        // one of them passes and a sixth is refused.
        if (!body_by_name(store_, "groups", name) &&
            count_rows(store_, "groups") >= store_.limit(kGroupLimit, kDefaultGroupLimit))
          return ERR_GROUP_TABLE_FULL;
        // The record replaces the stored group as a whole, unlike a search map, whose blocks are
        // merged. A caller changing one field must first GET the group and send all of it back.
        put_by_name(store_, "groups", name, &g, sizeof g);
        sp.release();
        return 0;
      }
      case CMI_OP_DELETE:
        return delete_by_name(store_, "groups", name) ? 0 : ERR_GROUP_NOT_FOUND;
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
      Statement q(store_.db(),
                  "SELECT body FROM stats WHERE server_id > ? ORDER BY server_id LIMIT 1");
      q.bind(1, id);
      if (step(q) != SQLITE_ROW) return ERR_NO_MORE_STATS;
      // A damaged record is a failure, not the end of the servers.
      return fill_from<ServerStats>(record, q, 0) ? 0 : DEVERR_STORE_FAILED;
    }
    // GET and CLEAR both need the present record, so it is read once for the two. It goes into st,
    // and the caller's record is left alone unless the operation is GET.
    Statement q(store_.db(), "SELECT body FROM stats WHERE server_id = ?");
    q.bind(1, id);
    ServerStats st{};
    if (step(q) != SQLITE_ROW) return ERR_ENTRY_NOT_FOUND;
    if (!fill_from<ServerStats>(&st, q, 0)) return DEVERR_STORE_FAILED;
    if (op == CMI_OP_GET) {
      store_into(record, st);
      return 0;
    }
    if (op == CMI_OP_CLEAR) {
      // The counters and the dead-time figures start again; the state is kept.
      ServerStats cleared = st;
      // Works on a copy of the stored record, so fields not named here, since_time among them,
      // keep their values. A counter added to ServerStats has to be added to this list to be
      // cleared.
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

// Reads the server's record, lets `change` edit it and writes it back whole. Returns false without
// calling `change` when the record is missing or cannot be read, and false after it when the write
// fails.
bool Platform::update_stats(u32 server_id,
                            const std::function<void(ldapcmd::ServerStats&)>& change) {
  ServerStats st{};
  st.server_id.set(server_id);
  if (server_stats(AAA_CLASS_LDAP_STATS, CMI_OP_GET, &st, MODE_ONE) != 0) return false;
  change(st);
  // Set again because `change` may write to any field: with another id in the record, put_stats()
  // would replace the statistics of a different server.
  st.server_id.set(server_id);
  return served([&]() -> u32 {
           put_stats(store_, st);
           return 0;
         }) == 0;
}

}  // namespace device
