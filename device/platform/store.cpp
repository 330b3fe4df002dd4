// SPDX-License-Identifier: Apache-2.0

#include "device/platform/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/platform/store_schema.hpp"

namespace device {

struct Store::StatementCache {
  // One slot per statement text (and savepoint step), found by address: a pointer's hash is
  // the pointer. A slot holds more than one statement only while the same text runs nested.
  struct Key {
    const char* text;
    std::uint8_t step;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<const void*>()(k.text) ^ k.step;
    }
  };
  std::unordered_map<Key, std::vector<sqlite3_stmt*>, KeyHash> idle;

  sqlite3_stmt* take(const char* text, std::uint8_t step) {
    const auto it = idle.find(Key{text, step});
    if (it == idle.end() || it->second.empty()) return nullptr;
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    return stmt;
  }
};

void Statement::prepare(std::string_view text) {
  const int rc = sqlite3_prepare_v3(store_.db(), text.data(), static_cast<int>(text.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    store_.fail(std::string("store: cannot prepare: ") + sqlite3_errmsg(store_.db()), rc);
  }
}

Statement::Statement(Store& store, Sql sql) : store_(store), key_(sql.text()), step_(Step::Text) {
  stmt_ = store_.cache_->take(key_, static_cast<std::uint8_t>(step_));
  if (stmt_ == nullptr) prepare(key_);
}

Statement::Statement(Store& store, const char* name, Step step)
    : store_(store), key_(name), step_(step) {
  stmt_ = store_.cache_->take(key_, static_cast<std::uint8_t>(step_));
  if (stmt_ != nullptr) return;
  prepare((step == Step::Begin ? std::string("SAVEPOINT ") : std::string("RELEASE ")) + name);
}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  store_.cache_->idle[{key_, static_cast<std::uint8_t>(step_)}].push_back(stmt_);
}

Statement& Statement::bind(int i, std::int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Statement& Statement::bind(int i, std::string_view text) {
  sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind_blob(int i, const void* data, std::size_t size) {
  sqlite3_bind_blob(stmt_, i, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT);
  return *this;
}
int Statement::step() { return sqlite3_step(stmt_); }
int Statement::step_or_throw() {
  const int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    store_.fail(std::string("store: ") + sqlite3_errmsg(store_.db()), rc);
  return rc;
}
std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }
std::string Statement::blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}
bool Statement::blob_into(int col, void* out, std::size_t size) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  if (p == nullptr || static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)) != size)
    return false;
  std::memcpy(out, p, size);
  return true;
}
std::string_view Statement::view(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n))
           : std::string_view();
}
std::size_t Statement::size(int col) const {
  return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
}
std::string Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

namespace {

// Creates the file with owner-only permissions before SQLite opens it; its -wal and -shm files
// take the same permissions.
void precreate(const std::string& path) {
  if (path.empty() || path == ":memory:") return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    throw StoreError("store: cannot open " + path + ": " + std::strerror(errno), SQLITE_CANTOPEN,
                     errno);
  ::close(fd);
}

}  // namespace

// The lock of a session on its store's -lock file: exclusive while a session that found no other
// one open checks the store, shared for as long as the store is open. An open file description's
// lock: no other descriptor's close releases it (a close of any descriptor of a file drops the
// process's POSIX locks on it, which is why the lock is not on the store file SQLite locks), and
// it changes from exclusive to shared at once, so no other session starts in between.
class Store::SessionLock {
 public:
  SessionLock(const std::string& store_path, OpenMode mode, int busy_ms) {
    const std::string path = store_path + kSessionLockSuffix;
    // An existing store is opened writing nothing: its -lock file is made by its creator.
    const int create = mode == OpenMode::Create ? O_CREAT : 0;
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | create, 0600);
    if (fd_ < 0) return;  // no lock to take: one session among others, as far as it knows
    if (set(F_WRLCK)) {
      alone_ = true;
      return;
    }
    // Another session has the store open, or is checking it: it has the shared lock as soon as
    // that one's check is done, within the time a statement waits for the store's own lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_ms);
    while (!set(F_RDLCK) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~SessionLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  bool alone() const { return alone_; }
  void share() {
    if (alone_) set(F_RDLCK);
  }

 private:
  bool set(short type) const {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    return fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  int fd_ = -1;
  bool alone_ = false;
};

namespace {

// SQLite removes a store's -wal file when its last connection closes, and a -journal file holds
// content only while a transaction is open or was cut short.
bool left_unclean(const std::string& path) {
  for (const char* suffix : {"-wal", "-journal"}) {
    struct stat st {};
    if (::stat((path + suffix).c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

}  // namespace

Store::Store(const std::string& path, OpenMode mode, int busy_ms, StoreCheck check) : path_(path) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
  const bool file = !path.empty() && path != ":memory:";
  if (mode == OpenMode::Create) {
    precreate(path);
    flags |= SQLITE_OPEN_CREATE;
  } else if (!file) {
    throw StoreError("store: only a store file can be opened as an existing store");
  }
  bool full_check = check == StoreCheck::Full;
  if (file) {
    session_ = std::make_unique<SessionLock>(path, mode, busy_ms);
    full_check = full_check || (session_->alone() && left_unclean(path));
  }
  if (const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) {
    const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
    const int system_errno = db_ ? sqlite3_system_errno(db_) : 0;
    sqlite3_close(db_);
    db_ = nullptr;
    session_.reset();
    throw StoreError("store: cannot open " + path + ": " + why, rc, system_errno);
  }
  cache_ = std::make_unique<StatementCache>();
  try {
    configure(mode, busy_ms, full_check);
  } catch (...) {
    close();
    throw;
  }
  if (session_) session_->share();
}

void Store::close() {
  if (!db_) return;
  if (cache_) {
    for (auto& [key, stmts] : cache_->idle)
      for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
    cache_.reset();
  }
  sqlite3_close(db_);
  db_ = nullptr;
  session_.reset();  // after SQLite's own descriptors are closed
}

Store::~Store() { close(); }

void Store::fail(const std::string& what, int code) const {
  throw StoreError(what, code, db_ ? sqlite3_system_errno(db_) : errno);
}

void Store::exec(const char* sql) {
  char* err = nullptr;
  if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err); rc != SQLITE_OK) {
    const std::string why = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    fail("store: " + why, rc);
  }
}

void Store::run(Sql sql) { Statement(*this, sql).step_or_throw(); }

void Store::configure(OpenMode mode, int busy_ms, bool full_check) {
  // A store file may come from anywhere: open it defensively and check it before use.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_busy_timeout(db_, busy_ms);
  // What happened is said as it is: a locked store, a full disk or a read-only one is not
  // called damaged (an operator might delete a healthy store on that advice).
  const auto refused = [this](const StoreError& e, StoreFault otherwise) {
    const StoreFault f = e.fault() == StoreFault::Other ? otherwise : e.fault();
    if (f == StoreFault::Other) throw;  // the error being handled, as it is
    throw StoreError("store: " + path_ + " " + fault_at_open(f), e.code(),
                     sqlite3_system_errno(db_));
  };
  try {
    // A new store gets 8 KiB pages (an existing one keeps its own): a search map's 2,204-byte
    // row left half of each 4 KiB page empty, and a listing of a store of 10,000 entries of each
    // kind read its tables with 2.6 times as many system calls (35,269 preads for the server
    // listing against 13,555). Larger pages cut those further but every commit writes whole
    // pages: with 16 KiB ones a 10,000-command replay took 36% longer, with 8 KiB ones 9%. The
    // page cache keeps SQLite's bound (2,000 KiB) and nothing is mapped: the store's pages in
    // memory are what a device's memory budget sees.
    // The journal of a savepoint (every service call has one) is kept in memory: in a file it
    // cost two system calls per page each call changed, 45,000 of them for a script of 10,000
    // commands applied in one transaction; it holds the pages a savepoint changed, only until
    // the savepoint ends.
    exec(
        "PRAGMA page_size = 8192; PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0; "
        "PRAGMA secure_delete = ON; PRAGMA temp_store = MEMORY;");
    // Every page and index read and checked: as long as reading the whole store takes (42 ms for
    // one of 10,000 servers), so only after a session was cut short, or when asked for.
    if (full_check) {
      Statement check(*this, "PRAGMA integrity_check(1)");
      if (check.step_or_throw() != SQLITE_ROW || check.text(0) != "ok")
        throw StoreError("damaged", SQLITE_CORRUPT);
      checked_in_full_ = true;
    }
  } catch (const StoreError& e) {
    refused(e, StoreFault::Damaged);
  }
  // The schema check is the first read: SQLite checks the file's header there (its magic, page
  // size and page count against the file's size) and reads the schema's pages, so a file that is
  // no database, or is damaged there, is refused as damaged; a foreign schema by what it holds.
  try {
    check_schema();
  } catch (const StoreError& e) {
    if (e.fault() == StoreFault::Other) throw;
    refused(e, StoreFault::Damaged);
  }
  if (mode == OpenMode::Existing) {
    // Its creator made it a WAL store and wrote its schema; durability is the connection's own.
    exec("PRAGMA synchronous = FULL;");
    return;
  }
  try {
    if (path_ != ":memory:") {
      exec("PRAGMA journal_mode = WAL;");
      exec("PRAGMA synchronous = FULL;");
    }
    exec("BEGIN IMMEDIATE;");
    try {
      exec(kStoreSchema);
      // A store of a newer schema keeps its version.
      if (schema_version() < kSchemaVersion)
        exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";").c_str());
      exec("COMMIT;");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (const StoreError& e) {
    refused(e, StoreFault::Other);
  }
}

namespace {

// name -> "type sql" of every object in a database's schema, in the order SQLite keeps them. Its
// statement is prepared for this once, before the store's statement cache serves.
std::vector<std::pair<std::string, std::string>> schema_of(sqlite3* db) {
  constexpr char kSql[] = "SELECT type, name, ifnull(sql, '') FROM sqlite_schema ORDER BY rowid";
  sqlite3_stmt* raw = nullptr;
  if (const int rc = sqlite3_prepare_v2(db, kSql, -1, &raw, nullptr); rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    throw StoreError(std::string("store: ") + sqlite3_errmsg(db), rc, sqlite3_system_errno(db));
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> q(raw, sqlite3_finalize);
  const auto text = [&](int col) {
    const unsigned char* p = sqlite3_column_text(raw, col);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  };
  std::vector<std::pair<std::string, std::string>> out;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) out.emplace_back(text(1), text(0) + ' ' + text(2));
  if (rc != SQLITE_DONE)
    throw StoreError(std::string("store: ") + sqlite3_errmsg(db), rc, sqlite3_system_errno(db));
  return out;
}

}  // namespace

// A store holds the device's tables and nothing else, each as the device defines it. Another
// program's database, or a store with views or triggers added, is refused before anything is
// written to it: its triggers would run with the device's writes.
void Store::check_schema() {
  // The rows of the schema executed into a scratch database at build time, sorted by name.
  static constexpr std::pair<std::string_view, std::string_view> kExpected[] = {
#include "store_schema_rows.inc"
  };
  static_assert(std::is_sorted(std::begin(kExpected), std::end(kExpected)));
  const auto expected = [](std::string_view name) -> const std::string_view* {
    const auto* it = std::lower_bound(std::begin(kExpected), std::end(kExpected),
                                      std::pair<std::string_view, std::string_view>(name, {}));
    return it != std::end(kExpected) && it->first == name ? &it->second : nullptr;
  };
  for (const auto& [name, definition] : schema_of(db_)) {
    if (name.rfind("sqlite_stat", 0) == 0) continue;  // the query planner's own statistics
    const std::string_view* it = expected(name);
    const std::string type = definition.substr(0, definition.find(' '));
    if (it == nullptr)
      throw StoreError("store: " + path_ + " is not a configuration store: it holds " + type + ' ' +
                       name);
    if (*it != definition)
      throw StoreError("store: " + path_ + " is not a configuration store: it holds " + type + ' ' +
                       name + " of another definition");
  }
}

int Store::schema_version() {
  Statement q(*this, "PRAGMA user_version");
  return q.step_or_throw() == SQLITE_ROW ? static_cast<int>(q.integer(0)) : 0;
}

std::optional<std::string> Store::setting(std::string_view name) {
  Statement q(*this, "SELECT value FROM settings WHERE name = ?");
  q.bind(1, name);
  if (q.step() == SQLITE_ROW) return q.blob(0);
  return std::nullopt;
}

void Store::set_setting(std::string_view name, std::string_view value) {
  Statement q(*this,
              "INSERT INTO settings(name, value) VALUES(?, ?) "
              "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  q.bind(1, name).bind_blob(2, value.data(), value.size());
  q.step_or_throw();
}

u32 Store::limit(std::string_view name, u32 fallback) {
  const auto v = setting(name);
  if (!v || v->empty()) return fallback;
  try {
    return static_cast<u32>(std::stoul(*v));
  } catch (const std::exception&) {
    return fallback;
  }
}

std::string Store::snapshot() {
  static constexpr Sql kTables[] = {
      "SELECT name, hex(value) FROM settings ORDER BY name",
      "SELECT id, hex(body) FROM global ORDER BY id",
      "SELECT server_id, host_key || ' ' || hex(body) FROM servers ORDER BY server_id",
      "SELECT server_id, hex(body) || ' ' || hex(secret) FROM monitors ORDER BY server_id",
      "SELECT hex(name), hex(body) FROM search_maps ORDER BY name",
      "SELECT hex(name), hex(body) FROM groups ORDER BY name",
      "SELECT server_id, hex(body) FROM stats ORDER BY server_id",
  };
  std::string out;
  for (const Sql sql : kTables) {
    Statement q(*this, sql);
    out += sql.text();
    out += '\n';
    while (q.step() == SQLITE_ROW) out += q.text(0) + ' ' + q.text(1) + '\n';
  }
  return out;
}

Savepoint::Savepoint(Store& store, Sql name) : store_(store), name_(name.text()) {
  Statement(store_, name_, Statement::Step::Begin).step_or_throw();
  open_ = true;
}

Savepoint::~Savepoint() {
  if (!open_) return;
  // Only after a failure: not worth a slot of the cache.
  for (const char* verb : {"ROLLBACK TO ", "RELEASE "}) {
    const std::string sql = verb + std::string(name_);
    sqlite3_exec(store_.db(), sql.c_str(), nullptr, nullptr, nullptr);
  }
}

void Savepoint::release() {
  Statement(store_, name_, Statement::Step::Release).step_or_throw();
  open_ = false;
}

Transaction::Transaction(Store& store) : store_(store) {
  store_.run("BEGIN IMMEDIATE");
  open_ = true;
}
Transaction::~Transaction() {
  if (open_) sqlite3_exec(store_.db(), "ROLLBACK;", nullptr, nullptr, nullptr);
}
void Transaction::commit() {
  store_.run("COMMIT");
  open_ = false;
}

}  // namespace device
