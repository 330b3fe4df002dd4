// SPDX-License-Identifier: Apache-2.0
// The device's configuration store: one SQLite database, a file or ":memory:".
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "device/platform/errors.hpp"

namespace device {

using u32 = std::uint32_t;

// A failure of the store, with the SQLite result code and the system error behind it. Raised by
// statements and by the store's own set-up and inspection paths; never across the C calls,
// where the services answer it with a result code.
class StoreError : public std::runtime_error {
 public:
  explicit StoreError(const std::string& what, int code = SQLITE_ERROR, int system_errno = 0)
      : std::runtime_error(what), code_(code), system_errno_(system_errno) {}
  int code() const { return code_; }
  StoreFault fault() const { return fault_of(code_, system_errno_); }
  // Another connection holds the lock: trying again later may succeed.
  bool busy() const { return fault() == StoreFault::Locked; }

 private:
  int code_;
  int system_errno_;
};

class Store;

// How a store is opened. Create makes it when it is missing and writes its schema, which takes
// the write lock for a moment. Existing opens a store that is there already and writes nothing
// to open it, so that a program that reads the configuration (the login module, the monitoring
// service) never waits on another session's lock just to start.
enum class OpenMode : std::uint8_t { Create, Existing };

// The version of the store's schema (its tables and indexes), kept in the store's header (SQLite's
// user_version): written when a store is made or opened to be written, raised with every change
// of the schema.
inline constexpr int kSchemaVersion = 1;

// How long a statement waits for another session's lock before it gives up, by default.
inline constexpr int kBusyTimeoutMs = 5000;

// How much of a store is checked as it opens. Every open sets the defensive settings, has SQLite
// read and check the header and checks the schema; the full integrity check (every page, every
// index) runs when the store was not closed cleanly, or always with Full (`ldapsh --check`).
enum class StoreCheck : std::uint8_t { WhenUnclean, Full };

// Beside a store file, the file whose lock tells which sessions have the store open (see
// Store::Store).
inline constexpr char kSessionLockSuffix[] = "-lock";

// The text of a statement, a literal that lives as long as the program: the statement cache
// keeps its prepared statement under the text's address, so a call finds it without reading,
// let alone hashing, the text. Made at compile time only, so no text of a passing buffer can
// take a slot.
class Sql {
 public:
  consteval Sql(const char* text) : text_(text) {}  // NOLINT(google-explicit-constructor)
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// A prepared statement from its store's cache: prepared once per connection, and given back,
// reset, when it ends, so every service call runs statements it does not prepare again.
class Statement {
 public:
  Statement(Store& store, Sql sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::int64_t v);
  Statement& bind(int i, std::string_view text);
  Statement& bind_blob(int i, const void* data, std::size_t size);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // SQLITE_ROW or SQLITE_DONE; any other result is raised as a StoreError with its code.
  int step_or_throw();
  std::int64_t integer(int col) const;
  std::string blob(int col) const;
  // Copies the column into `out` when it holds exactly `size` bytes; whether it did.
  bool blob_into(int col, void* out, std::size_t size) const;
  std::size_t size(int col) const;  // the column's bytes
  // The column's bytes in place, until the statement steps again or ends.
  std::string_view view(int col) const;
  std::string text(int col) const;
  bool null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

 private:
  friend class Savepoint;
  // The statements of a savepoint: its name's address and the step make the slot; the text is
  // made only when the slot has no statement yet.
  enum class Step : std::uint8_t { Text, Begin, Release };
  Statement(Store& store, const char* name, Step step);
  void prepare(std::string_view text);

  Store& store_;
  sqlite3_stmt* stmt_ = nullptr;
  const char* key_;
  Step step_;
};

class Store {
 public:
  // Opens or creates the store; a file is created readable and writable by its owner only. A
  // store that cannot be opened is refused with what happened: locked, on a full disk, read-only,
  // damaged (StoreError::fault()). Statements wait up to `busy_ms` for another session's lock.
  //
  // A store file was not closed cleanly when the session that opens it finds no other session of
  // the device open on it (each holds a shared lock on its `-lock` file for as long as it is
  // open) and yet a `-wal` or `-journal` file with content lies beside it: SQLite removes both
  // when the last connection closes. Such a store (or any with StoreCheck::Full) gets the full
  // integrity check before it is used; another program's connection (the sqlite3 tool) takes no
  // such lock, so a store it holds open is checked in full too, which costs time but is safe.
  explicit Store(const std::string& path, OpenMode mode = OpenMode::Create,
                 int busy_ms = kBusyTimeoutMs, StoreCheck check = StoreCheck::WhenUnclean);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  sqlite3* db() const { return db_; }
  const std::string& path() const { return path_; }
  void exec(const char* sql);
  // One statement, prepared once and kept: for the statements every command runs.
  void run(Sql sql);

  std::optional<std::string> setting(std::string_view name);
  void set_setting(std::string_view name, std::string_view value);
  u32 limit(std::string_view name, u32 fallback);

  // Every row of every table in a fixed order: two stores with the same content give the same text.
  std::string snapshot();

  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
  // Whether opening it ran the full integrity check.
  bool checked_in_full() const { return checked_in_full_; }

  // The schema version the store carries (0: one made before stores carried it, opened only to
  // be read since).
  int schema_version();

  // A StoreError for the connection's last failure: its message, result code and system error.
  [[noreturn]] void fail(const std::string& what, int code) const;

 private:
  friend class Statement;
  struct StatementCache;  // the idle prepared statements of the connection, by their text's address
  class SessionLock;      // this session's lock on the store's -lock file

  void configure(OpenMode mode, int busy_ms, bool full_check);
  void close();
  void check_schema();
  std::unique_ptr<StatementCache> cache_;
  std::unique_ptr<SessionLock> session_;
  sqlite3* db_ = nullptr;
  std::string path_;
  bool checked_in_full_ = false;
};

// Statements all or nothing, inside the caller's transaction or on their own: a savepoint that is
// rolled back unless it is released. The name is the caller's SQL identifier for it, a literal.
class Savepoint {
 public:
  Savepoint(Store& store, Sql name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release();

 private:
  Store& store_;
  const char* name_;
  bool open_ = false;
};

// An immediate transaction: the write lock is taken at the start, so a command's read and its
// write never interleave with another session's.
class Transaction {
 public:
  explicit Transaction(Store& store);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Store& store_;
  bool open_ = false;
};

}  // namespace device
