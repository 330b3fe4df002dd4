// SPDX-License-Identifier: Apache-2.0
// The configuration store under the services: failures answered with result codes, savepoints
// that keep a failed call from writing anything, statements prepared once per store.
#include "device/platform/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "device/platform/errors.hpp"
#include "device/platform/services.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace ldapcmd;

// A store file in a directory of its own, removed at the end.
class StoreFile {
 public:
  std::string path() const { return folder_ / "store.db"; }

 private:
  testing_support::TempFolder folder_;
};

// Another session holding the store's write lock.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot lock the store");
  }
  ~WriteLock() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

int prepared_statements(sqlite3* db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) ++n;
  return n;
}

ServerEntry server(const char* host) {
  ServerEntry e{};
  e.host.assign(host);
  e.addr_kind.set(ADDR_NAME);
  return e;
}

TEST(Store, ALockedStoreAnswersBusyAndAFailedCallWritesNothing) {
  const StoreFile file;
  device::Platform p(file.path());
  sqlite3_busy_timeout(p.store().db(), 0);  // answer at once instead of waiting for the lock
  const std::string before = p.store().snapshot();
  {
    const WriteLock lock(file.path());
    GlobalSettings g{};
    g.timeout.set(9);
    EXPECT_EQ(p.global_config(CMI_OP_SET, &g, MODE_ALL), device::DEVERR_STORE_BUSY);
    ServerEntry e = server("ldap.example.com");  // a savepoint around a read and two writes
    EXPECT_EQ(p.server_config(CMI_OP_SET, &e, MODE_ALL), device::DEVERR_STORE_BUSY);
    EXPECT_EQ(p.set_feature_enabled("ldap", true), device::DEVERR_STORE_BUSY);
    EXPECT_FALSE(p.store().in_transaction());  // the failed call's savepoint is gone
    // Reads go on while another session writes.
    GlobalSettings read{};
    EXPECT_EQ(p.global_config(CMI_OP_GET, &read, MODE_ALL), 0u);
    EXPECT_EQ(read.timeout.get(), 5u);
  }
  EXPECT_EQ(p.store().snapshot(), before);
  ServerEntry e = server("ldap.example.com");
  EXPECT_EQ(p.server_config(CMI_OP_SET, &e, MODE_ALL), 0u);
  EXPECT_EQ(e.server_id.get(), 1u);
}

// SQLite's own page limit stands in for a full disk, wherever the tests run: what happened is
// named by the same four faults and texts as at start.
TEST(Store, AFullStoreIsSaidToBeFullAndTheOtherFaultsByTheirNames) {
  device::Platform p;
  p.store().exec("PRAGMA max_page_count = 1");  // already more than that: no page may be added
  ServerEntry e = server("ldap.example.com");
  u32 rc = 0;
  for (int i = 0; i < 50 && rc == 0; ++i) {  // the first writes may still fit a page
    e.host.assign("server-" + std::to_string(i) + ".example.com");
    rc = p.server_config(CMI_OP_SET, &e, MODE_ALL);
  }
  EXPECT_EQ(rc, device::DEVERR_STORE_FULL);
  EXPECT_STREQ(device::error_text(rc), "the configuration store is on a full disk");
  try {
    p.store().exec(
        "INSERT INTO event_history(kind, at_us, result, text) "
        "SELECT 1, 0, 0, zeroblob(100000)");
    ADD_FAILURE() << "written past the last page";
  } catch (const device::StoreError& e) {
    EXPECT_EQ(e.fault(), device::StoreFault::Full);
  }
  const struct {
    int code, system_errno;
    device::StoreFault fault;
    const char* text;
  } cases[] = {
      {SQLITE_FULL, 0, device::StoreFault::Full, "the configuration store is on a full disk"},
      {SQLITE_IOERR_WRITE, ENOSPC, device::StoreFault::Full,
       "the configuration store is on a full disk"},
      {SQLITE_IOERR_SHMSIZE, EFBIG, device::StoreFault::Full,
       "the configuration store is on a full disk"},
      {SQLITE_READONLY, 0, device::StoreFault::ReadOnly, "the configuration store is read-only"},
      {SQLITE_CANTOPEN, EROFS, device::StoreFault::ReadOnly,
       "the configuration store is read-only"},
      {SQLITE_BUSY, 0, device::StoreFault::Locked,
       "the configuration store is locked by another session"},
      {SQLITE_CORRUPT, 0, device::StoreFault::Damaged, "the configuration store is damaged"},
      {SQLITE_NOTADB, 0, device::StoreFault::Damaged, "the configuration store is damaged"},
      {SQLITE_IOERR_READ, EIO, device::StoreFault::Other, "the configuration store failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const device::StoreError e("store: x", c.code, c.system_errno);
    EXPECT_EQ(e.fault(), c.fault);
    EXPECT_STREQ(device::fault_text(c.fault), c.text);
    EXPECT_STREQ(device::error_text(device::fault_code(c.fault)), c.text);
  }
}

TEST(Store, ErrorsCarryTheirResultCode) {
  device::Store s(":memory:");
  try {
    s.exec("SELECT * FROM no_such_table");
    FAIL() << "no error";
  } catch (const device::StoreError& e) {
    EXPECT_EQ(e.code(), SQLITE_ERROR);
    EXPECT_FALSE(e.busy());
  }
  EXPECT_TRUE(device::StoreError("locked", SQLITE_LOCKED).busy());
  EXPECT_TRUE(device::StoreError("busy", SQLITE_BUSY_SNAPSHOT).busy());
}

TEST(Store, StatementsArePreparedOncePerStore) {
  device::Platform p;
  device::Platform other;
  GlobalSettings g{};
  ASSERT_EQ(p.global_config(CMI_OP_GET, &g, MODE_ALL), 0u);
  const int kept = prepared_statements(p.store().db());
  EXPECT_GT(kept, 0) << "the statement was not kept for the next call";
  ASSERT_EQ(p.global_config(CMI_OP_GET, &g, MODE_ALL), 0u);
  EXPECT_EQ(prepared_statements(p.store().db()), kept) << "the statement was prepared again";
  // Another store keeps its own: its calls prepare nothing on this connection.
  ASSERT_EQ(other.global_config(CMI_OP_GET, &g, MODE_ALL), 0u);
  EXPECT_EQ(prepared_statements(p.store().db()), kept);
}

// A text run again while it is still running gets a statement of its own; both go back to the
// cache, and savepoints and listings prepare nothing after their first call.
TEST(Store, ATextRunNestedGetsItsOwnStatementAndNothingIsPreparedTwice) {
  device::Store s(":memory:");
  s.set_setting("a", "1");
  s.set_setting("b", "2");
  constexpr device::Sql kNames = "SELECT name FROM settings WHERE name IN ('a', 'b') ORDER BY name";
  const int before = prepared_statements(s.db());
  {
    device::Statement outer(s, kNames);
    ASSERT_EQ(outer.step(), SQLITE_ROW);
    EXPECT_EQ(outer.text(0), "a");
    {
      device::Statement inner(s, kNames);  // from the start, whatever the outer cursor does
      ASSERT_EQ(inner.step(), SQLITE_ROW);
      EXPECT_EQ(inner.text(0), "a");
    }
    ASSERT_EQ(outer.step(), SQLITE_ROW);
    EXPECT_EQ(outer.text(0), "b");
  }
  EXPECT_EQ(prepared_statements(s.db()), before + 2);
  for (int i = 0; i < 3; ++i) {
    device::Savepoint sp(s, "attempt");
    device::Statement q(s, kNames);
    q.step();
    sp.release();
  }
  const int kept = prepared_statements(s.db());
  for (int i = 0; i < 10; ++i) {
    device::Savepoint sp(s, "attempt");
    device::Statement q(s, kNames);
    q.step();
    sp.release();
  }
  EXPECT_EQ(prepared_statements(s.db()), kept);
}

std::int64_t page_size(sqlite3* db) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &q, nullptr);
  const std::int64_t n = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int64(q, 0) : 0;
  sqlite3_finalize(q);
  return n;
}

// A new store has 8 KiB pages; a store made with SQLite's 4 KiB pages keeps them and works.
TEST(Store, ANewStoreHasLargePagesAnOldOneKeepsItsOwn) {
  StoreFile fresh;
  {
    device::Store s(fresh.path());
    EXPECT_EQ(page_size(s.db()), 8192);
  }
  StoreFile old;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old.path().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA page_size = 4096; VACUUM;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  device::Platform p(old.path());
  EXPECT_EQ(page_size(p.store().db()), 4096);
  ServerEntry e = server("10.0.0.1");
  EXPECT_EQ(p.server_config(CMI_OP_SET, &e, MODE_ALL), 0u);
  EXPECT_EQ(p.server_config(CMI_OP_GET, &e, MODE_ALL), 0u);
}

TEST(Store, ASavepointIsRolledBackUnlessReleased) {
  device::Store s(":memory:");
  {
    device::Savepoint sp(s, "attempt");
    s.set_setting("dropped", "1");
  }
  EXPECT_FALSE(s.setting("dropped"));
  {
    device::Savepoint sp(s, "attempt");
    s.set_setting("kept", "1");
    sp.release();
  }
  EXPECT_EQ(s.setting("kept"), "1");
  {
    // Inside a transaction: the savepoint's writes go, the transaction's stay.
    device::Transaction t(s);
    s.set_setting("outer", "1");
    {
      device::Savepoint sp(s, "attempt");
      s.set_setting("inner", "1");
    }
    t.commit();
  }
  EXPECT_EQ(s.setting("outer"), "1");
  EXPECT_FALSE(s.setting("inner"));
  EXPECT_FALSE(s.in_transaction());
}

// ---- opening an existing store ---------------------------------------------------------------

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class F>
double seconds_of(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(StoreOpenMode, AnExistingStoreOpensWhileAnotherSessionHoldsTheWriteLock) {
  StoreFile f;
  {
    device::Platform made(f.path());
    ASSERT_EQ(made.set_feature_enabled("ldap", true), 0u);
  }
  const WriteLock lock(f.path());
  // Making the schema waits for the lock, as long as the store lets it.
  EXPECT_THROW(device::Platform(device::Location(f.path(), {}, device::OpenMode::Create, 200)), device::StoreError);
  std::unique_ptr<device::Platform> p;
  const double took = seconds_of(
      [&] { p = std::make_unique<device::Platform>(
        device::Location(f.path(), {}, device::OpenMode::Existing, 1000)); });
  EXPECT_LT(took, 0.8) << "it waited for the lock";
  EXPECT_TRUE(p->feature_enabled("ldap")) << "reads see the committed state";
  // A write waits for the lock no longer than the store was opened to.
  GlobalSettings g{};
  const double write =
      seconds_of([&] { EXPECT_NE(p->global_config(CMI_OP_SET, &g, MODE_ALL), 0u); });
  EXPECT_GE(write, 0.9);
  EXPECT_LT(write, 4.0);
}

TEST(StoreOpenMode, OpeningAnExistingStoreWritesNothing) {
  StoreFile f;
  { device::Platform made(f.path()); }
  const std::string before = file_bytes(f.path());
  {
    device::Platform p(device::Location(f.path(), {}, device::OpenMode::Existing));
    EXPECT_FALSE(p.feature_enabled("ldap"));
  }
  EXPECT_EQ(file_bytes(f.path()), before);
}

TEST(StoreOpenMode, OnlyAStoreThatIsThereCanBeOpenedAsExisting) {
  StoreFile f;
  EXPECT_THROW(device::Store(f.path(), device::OpenMode::Existing), device::StoreError);
  EXPECT_FALSE(std::filesystem::exists(f.path())) << "nothing is made";
  EXPECT_THROW(device::Store(":memory:", device::OpenMode::Existing), device::StoreError);
  {
    std::ofstream other(f.path());
    other << "no database";
  }
  try {
    device::Store s(f.path(), device::OpenMode::Existing);
    ADD_FAILURE() << "a file that is no store was opened";
  } catch (const device::StoreError& e) {
    EXPECT_EQ(std::string(e.what()),
              "store: " + f.path() + " is damaged or is not a configuration store");
  }
}

}  // namespace
