// SPDX-License-Identifier: Apache-2.0
// Rows of a device store whose records disagree with their keys, as a damaged disk or a hostile
// hand leaves them: another server's id, an id past 32 bits, a host or a name without its end,
// a name that sorts below its row's, a record of the wrong size. The built shell lists the rest,
// names each damaged entry on standard error and fails the command: no listing loops or grows,
// a running configuration that cannot be written whole fails, and every command ends in time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "secrets/shell_process.hpp"
#include "support/temp_folder.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(20);  // a looping listing never ends

struct ShellRun {
  int status = -1;
  bool ended = false;
  std::string out, err;
};

ShellRun shell(const std::vector<std::string>& args) {
  std::vector<std::string> all{shell_process::ldapsh()};
  all.insert(all.end(), args.begin(), args.end());
  shell_process::Process p(all);
  ShellRun r;
  if (!p.started()) return r;
  p.close_input();
  const auto end = Clock::now() + kDeadline;
  // Output beyond a megabyte is a listing that grows without bound.
  while (Clock::now() < end && p.out.size() < (1u << 20) && p.pump(100)) {
  }
  r.ended = !p.pump(0);
  if (!r.ended) kill(p.pid(), SIGKILL);
  r.status = p.wait();
  r.out = std::move(p.out);
  r.err = std::move(p.err);
  return r;
}

// A 256-byte text of one letter, as SQL: no NUL within a field of that size.
std::string full_field(char letter) {
  return "CAST(replace(hex(zeroblob(256)), '00', '" + std::string(1, letter) + "') AS BLOB)";
}

// The body with the 256-byte field at offset 4 (a server's host, a group's name) replaced.
std::string with_field_at_4(char letter) {
  return "substr(body, 1, 4) || " + full_field(letter) + " || substr(body, 261)";
}

// A store the shell made: three servers (one with a monitoring account), three search maps and
// three groups, in a folder of its own that goes with it.
class DeviceStore {
 public:
  DeviceStore() {
    std::vector<std::string> args{"--store", path()};
    for (const char* line :
         {"feature ldap", "ldap-server host 10.0.0.1", "ldap-server host 10.0.0.2",
          "ldap-server host 10.0.0.3", "ldap-server host 10.0.0.2 test username probe",
          "ldap search-map m1", "exit", "ldap search-map m2", "exit", "ldap search-map m3", "exit",
          "aaa group server ldap g1", "exit", "aaa group server ldap g2", "exit",
          "aaa group server ldap g3", "exit"})
      args.insert(args.end(), {"-c", line});
    made_ = shell(args);
  }
  std::string path() const { return folder_ / "store.db"; }
  const ShellRun& made() const { return made_; }

  // SQL as any other program would run it on the file.
  void damage(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    const std::string why = err != nullptr ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
  }

 private:
  testing_support::TempFolder folder_;
  ShellRun made_;
};

TEST(DamagedRows, TheRestIsListedAndEachDamagedEntryIsNamed) {
  const std::string server_size = std::to_string(sizeof(ldapcmd::ServerEntry));
  const struct {
    const char* name;
    std::string sql;
    const char* listing;
    std::string named;                 // the entry and why, as standard error names it
    std::vector<std::string> listed;   // what the listing still shows
    std::vector<std::string> running;  // and the running configuration
  } cases[] = {
      {"a server row whose record carries another server's id",
       "UPDATE servers SET body = (SELECT body FROM servers WHERE server_id = 1) "
       "WHERE server_id = 2",
       "show ldap-server",
       "LDAP server in row 2: its record is of server 1",
       {"total number of servers : 2\n", "    10.0.0.1:\n", "    10.0.0.3:\n"},
       {"ldap-server host 10.0.0.1\n", "ldap-server host 10.0.0.3\n"}},
      {"a server id past 32 bits",
       "UPDATE servers SET server_id = 4294967298 WHERE server_id = 2;"
       "UPDATE stats SET server_id = 4294967298 WHERE server_id = 2",
       "show ldap-server",
       "LDAP server in row 4294967298: its row id does not fit the record's 32 bits",
       {"total number of servers : 2\n", "    10.0.0.1:\n", "    10.0.0.3:\n"},
       {"ldap-server host 10.0.0.1\n", "ldap-server host 10.0.0.3\n"}},
      {"a 256-byte host with no end",
       "UPDATE servers SET body = " + with_field_at_4('h') + " WHERE server_id = 2",
       "show ldap-server",
       "LDAP server in row 2: its record's host has no end within its field",
       {"total number of servers : 2\n", "    10.0.0.3:\n"},
       {"ldap-server host 10.0.0.1\n", "ldap-server host 10.0.0.3\n"}},
      {"a server record of the wrong size",
       "UPDATE servers SET body = x'010203' WHERE server_id = 1",
       "show ldap-server",
       "LDAP server in row 1: its record is 3 bytes, not " + server_size,
       {"total number of servers : 2\n", "    10.0.0.2:\n", "    10.0.0.3:\n"},
       {"ldap-server host 10.0.0.2\n", "ldap-server host 10.0.0.3\n"}},
      {"a search map whose name sorts below its row's",
       "UPDATE search_maps SET name = CAST('zz' AS BLOB) WHERE name = CAST('m1' AS BLOB)",
       "show ldap-search-map",
       "LDAP search map \"zz\": its record names \"m1\"",
       {"total number of search maps : 2\n", "SEARCH MAP  m2:", "SEARCH MAP  m3:"},
       {"ldap search-map m2\n", "ldap search-map m3\n"}},
      {"a group whose 256-byte name is not its row's",
       "UPDATE groups SET body = " + with_field_at_4('g') + " WHERE name = CAST('g2' AS BLOB)",
       "show ldap-server groups",
       "LDAP server group \"g2\": its record names \"" + std::string(256, 'g') + "\"",
       {"total number of groups: 2\n", "group g1:", "group g3:"},
       {"aaa group server ldap g1\n", "aaa group server ldap g3\n"}},
      {"statistics of another server",
       "UPDATE stats SET body = (SELECT body FROM stats WHERE server_id = 1) WHERE server_id = 3",
       "show ldap-server statistics",
       "LDAP server statistics in row 3: its record is of server 1",
       {"Server is not monitored"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceStore store;
    ASSERT_EQ(store.made().status, 0) << store.made().err;
    store.damage(c.sql);
    const std::string named =
        "% Damaged entry in the configuration store, passed over: " + c.named + "\n";
    const ShellRun listing = shell({"--store", store.path(), "-c", c.listing});
    ASSERT_TRUE(listing.ended) << "the listing did not end: " << listing.out.size() << " bytes";
    EXPECT_EQ(listing.status, 1);
    EXPECT_NE(listing.err.find(named), std::string::npos) << listing.err;
    for (const std::string& text : c.listed)
      EXPECT_NE(listing.out.find(text), std::string::npos) << text << "\n" << listing.out;
    const ShellRun running = shell({"--store", store.path(), "-c", "show running-config ldap"});
    ASSERT_TRUE(running.ended) << "the running configuration did not end";
    if (c.running.empty()) {  // the statistics are no configuration
      EXPECT_EQ(running.status, 0) << running.err;
    } else {
      EXPECT_EQ(running.status, 1);  // no backup that is short
      EXPECT_NE(running.err.find(named), std::string::npos) << running.err;
    }
    for (const std::string& text : c.running)
      EXPECT_NE(running.out.find(text), std::string::npos) << text << "\n" << running.out;
    // The store was not locked meanwhile, and is not now: a change goes through.
    EXPECT_EQ(shell({"--store", store.path(), "-c", "ldap-server timeout 9"}).status, 0);
  }
}

}  // namespace
