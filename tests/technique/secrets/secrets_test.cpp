// SPDX-License-Identifier: Apache-2.0
// Passwords at rest and in view: bind and test passwords set, changed and removed through the
// shell on a file store never appear in the clear (as typed, in hex or in base64) in the store,
// its -wal and -shm files, the history file, the event history, a listing or a message; and a
// stored form that was replaced or removed is gone from the store file too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "secrets/shell_process.hpp"

namespace {

using shell_process::Result;

// Long enough that no stored form or other text holds one of them by chance.
const std::string kRefusedBind = "RefusedBindPw0a1b2c3d4e5";  // the feature is off: fails
const std::string kBind1 = "FirstBindPassword7Qx2Wm9Zk";
const std::string kBind2 = "SecondBindPassword4Rt8Yp3Nv";
const std::string kTest1 = "FirstTestPw5Hs6Jd7Kf";
const std::string kTest2 = "SecondTestPw8Lz9Xc0V";
const std::string kRejected = "RejectedLinePw3Bn4Mq5Wr";  // on a line the grammar refuses
const std::string kTyped = "TypedAtTheTerminal2Gh6Tu";    // interactive
const std::string kTypedTest = "TypedTestPw1Op2As3D";
// After a password word mistyped, shortened to an ambiguous prefix or joined by `=`: the grammar
// cannot place them, and a refusal may quote them.
const std::string kMistyped = "MistypedWordPw7Ee1Rr2";
const std::string kAmbiguous = "AmbiguousWordPw4Tt5Yy";
const std::string kJoined = "JoinedWordPw6Uu7Ii8";
const std::string kQuoted = "QuotedInTheRefusal9Oo0Pp";
const std::vector<std::string> kAll = {kRefusedBind, kBind1,     kBind2,  kTest1,
                                       kTest2,       kRejected,  kTyped,  kTypedTest,
                                       kMistyped,    kAmbiguous, kJoined, kQuoted};

// Lines with a password the grammar cannot place, and the secret of each.
std::vector<std::string> misplaced_password_lines() {
  return {"ldap-server host 10.9.8.7 rootDN cn=x pasword " + kMistyped + " port 7",
          "ldap-server host 10.9.8.7 rootDN cn=x p " + kAmbiguous,
          "ldap-server host 10.9.8.7 rootDN cn=x password=" + kJoined,
          // The mistyped word is taken as the host: the refusal quotes the password itself.
          "ldap-server host pasword " + kQuoted};
}

std::string hex(const std::string& s, const char* digits) {
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64(const std::string& s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(s[i]) << 16) |
                       (static_cast<unsigned char>(s[i + 1]) << 8) |
                       static_cast<unsigned char>(s[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
  }
  return out;  // whole groups only: the rest depends on what follows
}

// The forms a clear password could take in a file or a text: as typed, hex in either case,
// and base64 at each of the three alignments it may start at (only the characters that depend
// on the password alone).
std::vector<std::pair<std::string, std::string>> forms(const std::string& secret) {
  std::vector<std::pair<std::string, std::string>> f = {
      {"raw", secret},
      {"hex", hex(secret, "0123456789abcdef")},
      {"HEX", hex(secret, "0123456789ABCDEF")},
  };
  const std::size_t skip[] = {0, 2, 3};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string b = base64(std::string(k, '\0') + secret);
    f.emplace_back("base64+" + std::to_string(k), b.substr(skip[k]));
  }
  return f;
}

// Read in a child process: closing a descriptor of the store file here would drop the locks
// that the held read transaction has on it.
std::string slurp(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
      if (write(fds[1], buf, static_cast<std::size_t>(n)) != n) break;
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The stored form running-config shows for a password word on the line that holds `key`.
std::string stored_form(const std::string& config, const std::string& key, bool test) {
  std::istringstream in(config);
  for (std::string line; std::getline(in, line);) {
    if (line.find(key) == std::string::npos) continue;
    if ((line.find(" test ") != std::string::npos) != test) continue;
    const std::string word = "encrypted-password ";
    const auto at = line.find(word);
    if (at == std::string::npos) continue;
    std::size_t i = at + word.size();
    std::string v;
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        v += line[i];
      }
    } else {
      while (i < line.size() && line[i] != ' ') v += line[i++];
    }
    return v;
  }
  return {};
}

class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() {
    char tmpl[] = "/tmp/ldapsh_secrets.XXXXXX";
    if (const char* d = mkdtemp(tmpl)) dir_ = d;
    store_ = dir_ + "/store.db";
    history_ = dir_ + "/history";
  }
  ~SecretsTest() override {
    if (reader_) sqlite3_close(reader_);
    for (const char* f :
         {"/store.db", "/store.db-wal", "/store.db-shm", "/history", "/s.txt", "/ldapcmd.key"})
      unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }

  Result script(const std::string& text) {
    {
      std::ofstream f(dir_ + "/s.txt");
      f << text;
    }
    Result r = shell_process::run({"--store", store_, "-f", dir_ + "/s.txt"});
    seen_ += r.out + r.err;
    return r;
  }

  // Keeps a read transaction open on the store while the shell runs: its -wal file then keeps
  // every page the shell wrote, and it and the -shm file outlive the shell, to be read.
  void hold_store() {
    ASSERT_EQ(sqlite3_open_v2(store_.c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader_, "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
  }
  // The test passwords as the store keeps them (sealed, so they cannot be foretold).
  std::vector<std::string> sealed_test_passwords() {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(store_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT secret FROM monitors", -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 0));
      out.emplace_back(p, static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  void release_store() {
    sqlite3_exec(reader_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader_);
    reader_ = nullptr;
  }

  // No clear password in any form in any place the shell has written or shown so far.
  void expect_no_clear(const char* when) {
    SCOPED_TRACE(when);
    if (reader_ != nullptr) {
      EXPECT_TRUE(exists(store_ + "-wal"));
      EXPECT_TRUE(exists(store_ + "-shm"));
    }
    std::map<std::string, std::string> places = {
        {"the store file", slurp(store_)},         {"its -wal file", slurp(store_ + "-wal")},
        {"its -shm file", slurp(store_ + "-shm")}, {"the history file", slurp(history_)},
        {"the listings and messages", seen_},
    };
    for (const auto& [place, bytes] : places) {
      for (const std::string& secret : kAll) {
        for (const auto& [how, needle] : forms(secret)) {
          EXPECT_EQ(bytes.find(needle), std::string::npos)
              << secret << " (" << how << ") in " << place;
        }
      }
    }
  }

  std::string dir_, store_, history_;
  sqlite3* reader_ = nullptr;
  std::string seen_;  // every byte the shell printed
};

TEST_F(SecretsTest, NoClearPasswordAndNoOldStoredFormIsLeftAnywhere) {
  ASSERT_FALSE(dir_.empty());
  // A command that carries a password and fails: the feature is off.
  Result r = script("ldap-server host 10.9.8.7 rootDN cn=admin password " + kRefusedBind + "\n");
  EXPECT_EQ(r.status, 1);
  hold_store();
  expect_no_clear("a failed command");

  const std::string listings =
      "show ldap-server\n"
      "show ldap-server | json\n"
      "show ldap-server | xml\n"
      "show running-config ldap all\n"
      "show running-config ldap | include password\n"
      "show system internal ldap event-history msgs\n"
      "show system internal ldap event-history errors\n";

  r = script(
      "feature ldap\n"
      "ldap-server host 10.9.8.7 rootDN cn=admin password " +
      kBind1 +
      " port 636\n"
      "ldap-server host 10.9.8.7 test username monitor password " +
      kTest1 +
      " idle-time 5\n"
      "ldap-server host ldap.example.net rootDN \"cn=a b\" password \"" +
      kBind1 +
      "\"\n"
      "show running-config ldap\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bind1 = stored_form(r.out, "10.9.8.7", false);
  const std::string test1 = stored_form(r.out, "10.9.8.7", true);
  ASSERT_FALSE(bind1.empty()) << r.out;
  ASSERT_FALSE(test1.empty()) << r.out;
  r = script(listings);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_no_clear("passwords set");
  // The stored forms are what the store holds: the scans read what the shell wrote.
  const std::string set = slurp(store_) + slurp(store_ + "-wal");
  EXPECT_NE(set.find(bind1), std::string::npos);
  const std::vector<std::string> sealed1 = sealed_test_passwords();
  ASSERT_EQ(sealed1.size(), 1u);
  EXPECT_NE(set.find(sealed1[0]), std::string::npos);

  r = script("ldap-server host 10.9.8.7 rootDN cn=admin password " + kBind2 +
             "\n"
             "ldap-server host 10.9.8.7 test password " +
             kTest2 +
             "\n"
             "ldap-server host ldap.example.net rootDN \"cn=a b\" password " +
             kBind2 +
             "\n"
             "show running-config ldap\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bind2 = stored_form(r.out, "10.9.8.7", false);
  const std::string test2 = stored_form(r.out, "10.9.8.7", true);
  EXPECT_NE(bind2, bind1);
  EXPECT_NE(test2, test1);
  r = script(listings);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_no_clear("passwords changed");
  const std::vector<std::string> sealed2 = sealed_test_passwords();
  ASSERT_EQ(sealed2.size(), 1u);
  EXPECT_NE(sealed2[0], sealed1[0]);

  // A line the grammar refuses is echoed in the message: masked.
  r = script("ldap-server host 10.9.8.7 rootDN cn=x password " + kRejected + " unknown-word\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown-word"), std::string::npos) << r.err;
  r = script("ldap-server host 10.9.8.7 test password \"" + kRejected + "\n");
  EXPECT_EQ(r.status, 2);
  r = script("ldap-server host 10.9.8.7 password " + kRejected + "\n");  // needs rootDN first
  EXPECT_EQ(r.status, 2);
  for (const std::string& line : misplaced_password_lines()) {
    r = script(line + "\n");
    EXPECT_EQ(r.status, 2) << line;
  }
  // A help request after a password: the help is shown, the line is not run.
  r = script("ldap-server host 10.9.8.7 rootDN cn=x password " + kRejected + "?\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Password in clear"), std::string::npos) << r.out;
  expect_no_clear("refused lines");

  // Typed at the terminal: the history file keeps the lines masked.
  std::vector<std::string> at_the_terminal = {
      "ldap-server host 10.1.2.3 rootDN cn=t password " + kTyped,
      "ldap-server host 10.1.2.3 test password " + kTypedTest,
      "no ldap-server host 10.1.2.3 test password", "no ldap-server host 10.1.2.3"};
  for (const std::string& line : misplaced_password_lines()) at_the_terminal.push_back(line);
  const Result typed =
      shell_process::run_on_terminal({"--store", store_, "--history", history_}, at_the_terminal);
  EXPECT_EQ(typed.status, 0) << typed.out;
  ASSERT_TRUE(exists(history_)) << typed.out;
  // The file keeps blanks as \040; the line is there, its password masked.
  EXPECT_NE(slurp(history_).find("test\\040password\\040********\n"), std::string::npos)
      << slurp(history_);
  expect_no_clear("typed at the terminal");

  r = script(
      "no ldap-server host 10.9.8.7 rootDN password\n"
      "no ldap-server host 10.9.8.7 test password\n"
      "no ldap-server host ldap.example.net\n"
      "copy running-config startup-config\n"
      "show startup-config ldap\n"
      "show tech-support ldap\n" +
      listings);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored_form(r.out, "10.9.8.7", false), "");
  EXPECT_EQ(stored_form(r.out, "10.9.8.7", true), "");
  expect_no_clear("passwords removed");

  // At rest, once the last connection has closed: the stored forms replaced or removed are not
  // left in the file's free space or old pages either.
  release_store();
  r = script("show running-config ldap\n");
  EXPECT_EQ(r.status, 0) << r.err;
  expect_no_clear("at rest");
  const std::string at_rest = slurp(store_) + slurp(store_ + "-wal");
  for (const std::string& old : {bind1, bind2, sealed1[0], sealed2[0]}) {
    EXPECT_EQ(at_rest.find(old), std::string::npos) << "old stored form " << old;
  }
}

// The shell holds clear passwords while it runs: it is not dumpable, so it leaves no core file and
// no other process of its user reads its memory (the files of such a process in /proc are
// root's). It is caught while it opens its script, a FIFO: by then it runs its own code. As root
// the shell runs as another user, whose files there would be that user's if it were dumpable.
TEST(NonDumpable, TheShellIsNotDumpable) {
  char tmpl[] = "/tmp/ldapsh_dumpable.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, script = dir + "/script";
  const uid_t as = geteuid() == 0 ? 65534 : geteuid();
  ASSERT_EQ(chown(dir.c_str(), as, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(mkfifo(script.c_str(), 0600), 0);
  ASSERT_EQ(chown(script.c_str(), as, static_cast<gid_t>(-1)), 0);
  const std::string ldapsh = shell_process::ldapsh();
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(as) != 0)) _exit(126);
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execl(ldapsh.c_str(), ldapsh.c_str(), "--store", ":memory:", "-f", script.c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const int writer = open(script.c_str(), O_WRONLY);  // returns once the shell opens it
  ASSERT_GE(writer, 0);
  struct stat st {};
  const std::string entry = "/proc/" + std::to_string(pid) + "/environ";
  ASSERT_EQ(stat(entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "the shell is dumpable: its /proc files are its user's";
  const std::string line = "show ldap-server\n";
  EXPECT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  close(writer);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  unlink(script.c_str());
  std::filesystem::remove_all(dir);
}

}  // namespace
