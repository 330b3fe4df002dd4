// SPDX-License-Identifier: Apache-2.0
// Store files the device did not write, or wrote and then lost: each is refused with a clear
// error naming the file, the file is left as it was, and nothing crashes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "device/platform/services.hpp"
#include "device/platform/store.hpp"
#include "platform/codes.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The stream closes on return, so the bytes are in the file before a
// caller opens it as a store.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs SQL on a file with SQLite's ordinary settings, as any other program would.
void foreign_sql(const fs::path& p, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  // The message is copied before SQLite frees it, and the connection is closed before the
  // assertion, so a failing statement leaves no open handle on the file.
  const std::string why = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << why;
}

class StoreHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/ldapcmd-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "device.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A store the device wrote, with a few servers and groups in it, closed cleanly.
  void make_device_store() {
    // The Platform lives only inside this function, so the store is closed before a test reads,
    // damages or reopens the file.
    device::Platform p(path_.string());
    // Enough rows to spread the store over several pages; DamagedDeviceStore asserts that it
    // exceeds 12288 bytes.
    for (int i = 0; i < 40; ++i) {
      ldapcmd::ServerEntry e{};
      e.host.assign("server-" + std::to_string(i) + ".example.net");
      e.port.set(389);
      ASSERT_EQ(p.server_config(ldapcmd::CMI_OP_SET, &e, ldapcmd::MODE_ALL), 0u);
    }
  }

  // Opening the file fails with the message expected; the file keeps its bytes.
  void expect_refused(const std::string& message) {
    const std::string before = read_file(path_);
    try {
      device::Platform p(path_.string());
      ADD_FAILURE() << "the store was opened";
    } catch (const device::StoreError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
    EXPECT_TRUE(read_file(path_) == before) << "the refused file was changed";
    // SQLite keeps its write-ahead log beside the database under this suffix; a refused open must
    // not leave one.
    EXPECT_FALSE(fs::exists(path_.string() + "-wal"));
  }

  std::string damaged() const {
    return "store: " + path_.string() + " is damaged or is not a configuration store";
  }
  // `what` is the kind and name of the offending object, for example "table customers".
  std::string foreign(const std::string& what) const {
    return "store: " + path_.string() + " is not a configuration store: it holds " + what;
  }

  fs::path dir_, path_;
};

TEST_F(StoreHostile, NotADatabase) {
  // The last case passes the length 16 explicitly: the 15 characters and the NUL that ends
  // SQLite's header string, which a plain C string conversion would drop.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"text", "ldap-server host 192.0.2.1\n"},
      {"a page of zeros and ones", std::string(4096, '\x01')},
      {"a database header and nothing after it", std::string("SQLite format 3\0", 16)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write_file(path_, k.bytes);
    expect_refused(damaged());
  }
}

TEST_F(StoreHostile, DamagedDeviceStore) {
  // Each function edits the bytes in place. In the last case, SQLite reads the page size
  // big-endian at offset 16, so 3 and 0 give 768, which is not a power of two and so not valid.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"truncated to half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"truncated inside a page", [](std::string& b) { b.resize(4096 + 1000); }},
      {"pages overwritten",
       [](std::string& b) {
         // Starts at 4104, so the first 4096 bytes, with the database header, stay intact and only
         // later content is hit: 4104, 4201, 4298 and so on.
         for (std::size_t i = 4096 + 8; i < b.size(); i += 97) b[i] = static_cast<char>(0xA5);
       }},
      {"header's page size broken", [](std::string& b) { b[16] = 3, b[17] = 0; }},
  };
  make_device_store();
  const std::string good = read_file(path_);
  // Guarantees that both truncations really shorten the file: half is more than 6144 bytes, and
  // the cut at 5096 lies below the full size.
  ASSERT_GT(good.size(), 3 * 4096u);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh copy for each case, so damage does not add up.
    std::string bytes = good;
    k.damage(bytes);
    write_file(path_, bytes);
    expect_refused(damaged());
  }
}

TEST_F(StoreHostile, ForeignDatabases) {
  const struct {
    const char* name;
    const char* sql;
    std::string message;
  } cases[] = {
      {"another program's tables", "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);",
       "table customers"},
      {"a store table with other columns", "CREATE TABLE servers(server_id, body);",
       "table servers of another definition"},
      {"a store table without its constraints",
       "CREATE TABLE settings(name TEXT, value BLOB NOT NULL);",
       "table settings of another definition"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // With the old file gone, sqlite3_open creates a new database that holds only this case's
    // table.
    fs::remove(path_);
    foreign_sql(path_, k.sql);
    expect_refused(foreign(k.message));
  }
}

// Objects added to a store the device wrote: SQL that would run with the device's own reads
// and writes.
TEST_F(StoreHostile, HostileAdditions) {
  // The case with a table and a trigger expects only the table in the message: one object is
  // named, not a list.
  const struct {
    const char* name;
    const char* sql;
    std::string message;
  } cases[] = {
      {"a trigger", "CREATE TRIGGER wipe AFTER INSERT ON servers BEGIN DELETE FROM settings; END;",
       "trigger wipe"},
      {"a view", "CREATE VIEW everything AS SELECT * FROM settings;", "view everything"},
      {"a table and a trigger feeding it",
       "CREATE TABLE loot(value BLOB);"
       "CREATE TRIGGER steal AFTER UPDATE ON settings BEGIN INSERT INTO loot VALUES(new.value); "
       "END;",
       "table loot"},
      {"an index", "CREATE INDEX by_body ON servers(body);", "index by_body"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove(path_);
    // Has to follow the removal, since a store still holding the last case's object would be
    // refused here. It also has to precede the SQL, which refers to the tables servers and
    // settings.
    make_device_store();
    foreign_sql(path_, k.sql);
    expect_refused(foreign(k.message));
  }
}

// What the device can open: its own store, an empty file and no file at all.
TEST_F(StoreHostile, OwnStoresOpen) {
  make_device_store();
  {
    // The inner scope closes the store before the file is emptied below.
    device::Platform p(path_.string());
    ldapcmd::ServerEntry e{};
    // Only the host is set for the lookup; the port 389 checked below has to come from the stored
    // row.
    e.host.assign("server-7.example.net");
    EXPECT_EQ(p.server_config(ldapcmd::CMI_OP_GET, &e, ldapcmd::MODE_ALL), 0u);
    EXPECT_EQ(e.port.get(), 389u);
  }
  write_file(path_, "");
  EXPECT_NO_THROW(device::Platform p(path_.string()));
  fs::remove(path_);
  EXPECT_NO_THROW(device::Platform p(path_.string()));
  // The file just created must have mode 0600 exactly. The mask leaves out the set-id and sticky
  // bits.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
