// SPDX-License-Identifier: Apache-2.0
// Crash consistency of the store: ldapsh replaying a long script is killed with SIGKILL at
// random moments; reopened, the store passes SQLite's integrity check and holds exactly the
// configuration, and the very records, of a whole number of commands. Applied one commit per
// command, that is after some whole number of commands, no fewer than the shell had reported;
// applied as one transaction (a script's default, and a replace of the running configuration by
// the startup checkpoint), the store before the script or after all of it, nothing in between.
//
// Per command, the shell reports each command by the output of a marker command after it: a
// show command that prints one fixed line. k markers read before the kill mean the k commands
// before them had committed; the one after the last marker may have committed too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device/platform/services.hpp"
#include "device/shell/support/support.hpp"
#include "secrets/shell_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs go on until this many were killed before their end (a run that ends first is checked
// too), within a bound of runs.
constexpr int kKills = 105;
constexpr int kMaxRuns = 250;
constexpr unsigned kSeed = 20261223;  // fixed: a failure is replayed by the same kill points
constexpr int kWholeKills = 60;       // of a script applied in one transaction
constexpr int kWholeRounds = 4;       // of them at most, each reaching twice as far
// A line every configuration snapshot begins with, and the marker's only output: the saved
// startup copy of the first store, read from one row.
constexpr char kMarkLine[] = "feature ldap";
constexpr char kMarker[] = "show startup-config ldap";
constexpr char kSnapshot[] = "show running-config ldap";

std::string host(int i) {
  return "10.0." + std::to_string(i / 50) + "." + std::to_string(i % 50 + 1);
}

// A long script of changes, each its own command: servers with every option, monitoring
// accounts, removals, search maps and groups through their sub-modes, global settings.
std::vector<std::string> changes() {
  std::vector<std::string> out;
  for (int i = 0; i < 40; ++i) {
    const std::string h = host(i);
    out.push_back("ldap-server host " + h + " port " + std::to_string(1000 + i) + " timeout " +
                  std::to_string(i % 60 + 1) + " rootDN cn=u" + std::to_string(i) +
                  ",dc=example password Pw" + std::to_string(i) + "-secret enable-ssl");
    if (i % 4 == 1)
      out.push_back("ldap-server host " + h + " test username mon" + std::to_string(i) +
                    " password Tp" + std::to_string(i) + " dn cn=mon idle-time " +
                    std::to_string(i % 100));
    if (i % 6 == 5 && (i - 3) % 7 != 3) out.push_back("no ldap-server host " + host(i - 3));
    if (i % 5 == 2) {
      out.push_back("ldap search-map map" + std::to_string(i));
      out.push_back("  user-profile attribute-name a" + std::to_string(i) +
                    " search-filter \"(uid=$userid)\" base-DN \"dc=x" + std::to_string(i) + "\"");
      out.push_back("  CRLLookup attribute-name crl" + std::to_string(i));
      out.push_back("exit");
    }
    if (i % 7 == 3) {
      out.push_back("aaa group server ldap grp" + std::to_string(i));
      out.push_back("  server " + h);
      out.push_back("  deadtime 5");
      out.push_back("  authentication compare password-attribute pw" + std::to_string(i));
      out.push_back("exit");
    }
    if (i % 10 == 9) out.push_back("ldap-server timeout " + std::to_string(i % 60 + 1));
  }
  return out;
}

std::string interleave(const std::vector<std::string>& cmds, const char* after) {
  std::string s;
  for (const std::string& c : cmds) s += c + "\n" + after + "\n";
  return s;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void copy_file(const std::string& from, const std::string& to) { write_file(to, read_file(from)); }

// The text without the lines that name the cipher key: every run enciphers under the one key of
// the test's folder, and the line is no configuration.
std::string without_key_lines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    nl = nl == std::string::npos ? text.size() : nl + 1;
    if (text.compare(start, 18, "! key fingerprint ") != 0) out.append(text, start, nl - start);
    start = nl;
  }
  return out;
}

// The output split into the snapshots it holds, each beginning at its "feature ldap" line.
std::vector<std::string> snapshots(const std::string& text) {
  const std::string out = without_key_lines(text);
  std::vector<std::string> s;
  const std::string head = std::string(kMarkLine) + "\n";
  std::size_t at = out.rfind(head, 0) == 0 ? 0 : out.find("\n" + head);
  if (at != 0 && at != std::string::npos) ++at;
  while (at != std::string::npos && at < out.size()) {
    std::size_t next = out.find("\n" + head, at);
    if (next == std::string::npos) {
      s.push_back(out.substr(at));
      break;
    }
    s.push_back(out.substr(at, next + 1 - at));
    at = next + 1;
  }
  return s;
}

std::size_t count_marks(const std::string& out) {
  std::size_t n = 0;
  const std::string line = std::string(kMarkLine) + "\n";
  for (std::size_t at = 0; (at = out.find(line, at)) != std::string::npos; at += line.size())
    if (at == 0 || out[at - 1] == '\n') ++n;
  return n;
}

std::string integrity(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
      result.clear();
      while (sqlite3_step(st) == SQLITE_ROW)
        result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// Every record of the store but the event history, in key order: what a command may change.
// A sealed test password is random at each sealing, so only its length is compared (its clear
// value shows in the configuration through its stored form); a server's statistics hold the
// time they were started, so only their presence is.
std::string dump(const std::string& path) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                     "name <> 'event_history' ORDER BY name",
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const std::string& t : tables) {
    out += "[" + t + "]\n";
    const std::string sql = "SELECT * FROM \"" + t + "\" ORDER BY 1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, c));
        const int n = sqlite3_column_bytes(st, c);
        const std::string col = sqlite3_column_name(st, c);
        if (t == "monitors" && col == "secret") {
          row += " sealed:" + std::to_string(n);
          continue;
        }
        if (t == "stats" && col == "body") {  // counters and the time they were started
          row += " counters";
          continue;
        }
        row += ' ';
        static const char* digits = "0123456789abcdef";
        for (int i = 0; i < n; ++i) {
          row += digits[p[i] >> 4];
          row += digits[p[i] & 15];
        }
      }
      if (t == "sqlite_sequence" && row.find(" 6576656e745f686973746f7279 ") == 0) continue;
      out += row + "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// The configuration the store holds, as the device reads it when it opens the store again (its
// own checks on open included).
std::string reopened(const std::string& path) {
  try {
    device::Platform platform(path);
    return without_key_lines(ldapsh::running_config(platform, false));
  } catch (const std::exception& e) {
    return std::string("the store does not open: ") + e.what();
  }
}

class CrashTest : public ::testing::Test {
 protected:
  CrashTest() {
    char tmpl[] = "/tmp/ldapsh_crash.XXXXXX";
    if (const char* d = mkdtemp(tmpl)) dir_ = d;
  }
  ~CrashTest() override {
    for (const char* f :
         {"/template.db", "/template.db-lock", "/store.db", "/store.db-wal", "/store.db-shm",
          "/store.db-lock", "/changes.txt", "/reference.txt", "/whole.txt", "/ldapcmd.key"})
      unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  void remove_store() {
    for (const char* f : {"/store.db", "/store.db-wal", "/store.db-shm"})
      unlink((dir_ + f).c_str());
  }
  void expect_all_or_nothing(const std::string& tmpl, const std::vector<std::string>& args);
  std::string dir_;
};

TEST_F(CrashTest, KilledShellLeavesAWholePrefixOfTheReportedCommands) {
  ASSERT_FALSE(dir_.empty());
  const std::string tmpl = dir_ + "/template.db", store = dir_ + "/store.db";
  // Every run starts from one store, so that every run enciphers under the same key.
  shell_process::Result r = shell_process::run(
      {"--store", tmpl, "-c", "feature ldap", "-c", "copy running-config startup-config"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(integrity(tmpl), "ok");

  // The configuration after each whole number of commands, from one run that is not killed.
  const std::vector<std::string> cmds = changes();
  write_file(dir_ + "/reference.txt", std::string(kSnapshot) + "\n" + interleave(cmds, kSnapshot));
  copy_file(tmpl, store);
  r = shell_process::run({"--store", store, "-f", dir_ + "/reference.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> states = snapshots(r.out);
  ASSERT_EQ(states.size(), cmds.size() + 1);

  // The records after each whole number of commands: each command run by a shell of its own,
  // a line of a sub-mode after the line that enters it again (which changes nothing).
  remove_store();
  copy_file(tmpl, store);
  std::vector<std::string> records{dump(store)};
  std::string enter;
  for (const std::string& c : cmds) {
    const bool inside = c.rfind("  ", 0) == 0;
    if (!inside)
      enter = c.rfind("ldap search-map", 0) == 0 || c.rfind("aaa group", 0) == 0 ? c : "";
    std::vector<std::string> args{"--store", store};
    if (inside) args.insert(args.end(), {"-c", enter});
    args.insert(args.end(), {"-c", c});
    r = shell_process::run(args);
    ASSERT_EQ(r.status, 0) << c << "\n" << r.err;
    records.push_back(dump(store));
  }
  ASSERT_EQ(reopened(store), states.back());

  // The script that is killed: each change followed by its marker. Timed once, whole.
  write_file(dir_ + "/changes.txt", interleave(cmds, kMarker));
  remove_store();
  copy_file(tmpl, store);
  const auto t0 = Clock::now();
  r = shell_process::run({"--store", store, "--per-command", "-f", dir_ + "/changes.txt"});
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(count_marks(r.out), cmds.size());
  ASSERT_EQ(reopened(store), states.back());

  std::mt19937 rng(kSeed);
  // A kill point: once a random number of commands has been reported, a random moment within
  // the next two commands' time; so the points spread over the whole script however fast the
  // machine runs it now.
  std::uniform_int_distribution<std::size_t> after_marks(0, cmds.size() - 1);
  std::uniform_int_distribution<long> within(0, 2 * whole.count() / static_cast<long>(cmds.size()));
  int killed = 0, finished = 0, ahead = 0;  // ahead: the store held one unreported command
  std::size_t fewest = cmds.size(), most = 0;
  int runs = 0;
  for (int k = 0; killed < kKills && k < kMaxRuns; ++k, ++runs) {
    remove_store();
    copy_file(tmpl, store);
    const std::size_t marks = after_marks(rng);
    const long delay_us = within(rng);
    SCOPED_TRACE("kill " + std::to_string(k) + ": " + std::to_string(delay_us) + " us after " +
                 std::to_string(marks) + " commands were reported");
    shell_process::Process p(
        {shell_process::ldapsh(), "--store", store, "--per-command", "-f", dir_ + "/changes.txt"});
    ASSERT_TRUE(p.started());
    p.close_input();
    bool open = true;
    while (open && count_marks(p.out) < marks) open = p.pump(50);
    const auto deadline = Clock::now() + std::chrono::microseconds(delay_us);
    while (open && Clock::now() < deadline) open = p.pump(0);
    kill(p.pid(), SIGKILL);
    const int status = p.finish();  // what it wrote before it died is still in the pipe
    (status == 128 + SIGKILL ? killed : finished) += 1;
    const std::size_t reported = count_marks(p.out);

    EXPECT_EQ(integrity(store), "ok");
    const std::string after = reopened(store);
    // The state is that after `reported` commands, or after the one that followed them.
    bool matched = false;
    for (std::size_t m = reported; m <= std::min(reported + 1, cmds.size()) && !matched; ++m) {
      if (after == states[m] && dump(store) == records[m]) {
        matched = true;
        if (m > reported) ++ahead;
        fewest = std::min(fewest, m);
        most = std::max(most, m);
      }
    }
    EXPECT_TRUE(matched) << reported << " commands reported; the store holds:\n" << after;
  }
  std::printf(
      "%d runs (%d killed mid-run, %d ended first), %zu commands in the script, stores "
      "holding %zu to %zu of them, %d holding one more than reported; the whole run took %ld "
      "us\n",
      runs, killed, finished, cmds.size(), fewest, most, ahead, static_cast<long>(whole.count()));
  EXPECT_GE(killed, kKills);
}

// Killed anywhere while `args` run on a copy of `tmpl` (one transaction), the store holds the
// configuration of before or of after all of it: nothing in between, not even its event history.
void CrashTest::expect_all_or_nothing(const std::string& tmpl,
                                      const std::vector<std::string>& args) {
  const std::string store = dir_ + "/store.db";
  std::vector<std::string> on{"--store", store};
  on.insert(on.end(), args.begin(), args.end());
  remove_store();
  copy_file(tmpl, store);
  const std::string before = reopened(store), before_records = dump(store);
  const auto t0 = Clock::now();
  const shell_process::Result r = shell_process::run(on);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string after = reopened(store), after_records = dump(store);
  ASSERT_NE(before, after);

  // Kill points spread over the whole run and a little past it. A run killed is slower than the
  // one timed when the machine is busier (or under a sanitizer): while no kill has come after
  // the commit, each further round reaches twice as far, so that both ends are seen.
  std::mt19937 rng(kSeed);
  long bound = whole.count() * 6 / 5;
  on.insert(on.begin(), shell_process::ldapsh());
  int none = 0, all = 0, runs = 0;
  for (int k = 0; k < kWholeKills || (all == 0 && k < kWholeRounds * kWholeKills); ++k) {
    if (k > 0 && k % kWholeKills == 0) bound *= 2;
    ++runs;
    remove_store();
    copy_file(tmpl, store);
    const long delay_us = std::uniform_int_distribution<long>(0, bound)(rng);
    SCOPED_TRACE("kill " + std::to_string(k) + ": " + std::to_string(delay_us) + " us in");
    shell_process::Process p(on);
    ASSERT_TRUE(p.started());
    p.close_input();
    const auto deadline = Clock::now() + std::chrono::microseconds(delay_us);
    bool open = true;
    while (open && Clock::now() < deadline) open = p.pump(0);
    kill(p.pid(), SIGKILL);
    p.finish();
    EXPECT_EQ(integrity(store), "ok");
    const std::string state = reopened(store), records = dump(store);
    if (state == before && records == before_records)
      ++none;
    else if (state == after && records == after_records)
      ++all;
    else
      ADD_FAILURE() << "the store holds part of the change:\n" << state;
  }
  std::printf(
      "%d runs killed: %d stores as before, %d with all of the change; the whole run took %ld "
      "us\n",
      runs, none, all, static_cast<long>(whole.count()));
  EXPECT_GT(none, 0);
  EXPECT_GT(all, 0);
}

TEST_F(CrashTest, AKilledScriptAppliedInOneTransactionLeavesAllOrNothing) {
  ASSERT_FALSE(dir_.empty());
  const std::string tmpl = dir_ + "/template.db";
  const shell_process::Result r = shell_process::run(
      {"--store", tmpl, "-c", "feature ldap", "-c", "copy running-config startup-config"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string script;
  for (const std::string& c : changes()) script += c + "\n";
  write_file(dir_ + "/whole.txt", script);
  expect_all_or_nothing(tmpl, {"-f", dir_ + "/whole.txt"});
}

// The same for a replace of the running configuration by the startup checkpoint: from the whole
// script's configuration back to the feature alone.
TEST_F(CrashTest, AKilledReplaceLeavesAllOrNothing) {
  ASSERT_FALSE(dir_.empty());
  const std::string tmpl = dir_ + "/template.db";
  std::string script = "feature ldap\ncopy running-config startup-config\n";
  for (const std::string& c : changes()) script += c + "\n";
  write_file(dir_ + "/whole.txt", script);
  const shell_process::Result r = shell_process::run({"--store", tmpl, "-f", dir_ + "/whole.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  expect_all_or_nothing(tmpl, {"-c", "copy startup-config running-config"});
}

}  // namespace
