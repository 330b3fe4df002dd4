// SPDX-License-Identifier: Apache-2.0
// The installed program as an operator and systemd run it: --once and its exit status, the
// listing afterwards, SIGTERM during a probe of a silent server and between rounds, the daemon
// leaving its starter, and a store that comes after the service.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "device/platform/diag_services.hpp"
#include "monitor_fixture.hpp"
#include "network.hpp"

namespace ldapmond_test {
namespace {

using namespace std::chrono_literals;

// Runs the installed program as a process of its own and judges it from outside: by its exit
// status, the text in one log file and the statistics in the store. A test configures a device,
// starts the program, then polls the log or the process against a deadline. pid_ holds a
// foreground service while it runs, so that TearDown can stop it when a test ends early; a daemon
// that has left its starter is looked up in /proc instead.
class ProgramTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    log_ = dir_.file("ldapmond.log");
    write_file(log_, "");
  }
  void TearDown() override {
    // Only a service still running gets here, as after a failed ASSERT: wait_end sets pid_ to -1
    // once the process has ended.
    if (pid_ > 0) stop_child(pid_);
  }
  int once(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {LDAPMOND, "--store", dev.store_path(), "--once"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run(argv, log_);
  }
  void start_service() {
    pid_ = spawn({LDAPMOND, "--store", dev.store_path(), "--foreground"}, log_);
  }
  // Waits for the service to end; its exit status, or -1 when it did not end within `within`.
  int wait_end(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ended(pid_, status)) {
        // The system may give the number to another process from now on, so TearDown must not
        // signal it.
        pid_ = -1;
        // A death by signal is told as a shell tells it: SIGTERM (15) gives 143, SIGKILL (9) gives
        // 137, so neither passes for an exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(5ms);
    }
    // pid_ stays set here, which leaves the process for TearDown to stop.
    return -1;
  }
  bool wait_for_log(const std::string& text, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      // The whole file is read at every turn, so text written before the call counts too.
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::string output() { return read_file(log_); }

  TempDir dir_{"ldapmond-program"};
  std::string log_;
  pid_t pid_ = -1;
};

// The program under test runs on the system's clock, not on the fixture's, so its times can only
// be held between two readings of this one.
u64 real_now() { return static_cast<u64>(std::time(nullptr)); }

TEST_F(ProgramTest, OnceMarksAliveAndDeadServersAndTheListingShowsTheirTimes) {
  Slapd slapd;
  ClosedPort closed;
  dev.add_server(ServerSpec(slapd.address(), slapd.port()));
  dev.add_server(ServerSpec(closed.address(), closed.port()));
  set_account(dev, alice_account(slapd.address()));
  set_account(dev, alice_account(closed.address()));
  const u64 before = real_now();
  EXPECT_EQ(once(), 0) << output();
  const u64 after = real_now();
  // The whole output is compared, so one line more, or the servers in another order, fails.
  EXPECT_EQ(output(), "ldapmond: server " + slapd.address() + " alive: search " + kAlice.dn +
                          " for (cn=alice): success\nldapmond: server " + closed.address() +
                          " dead: cannot connect\n");
  const Stats alive = dev.stats(slapd.address());
  const Stats dead = dev.stats(closed.address());
  // State 2 is alive and 1 is dead; a server not yet probed has 0, as the silent server's test
  // checks.
  EXPECT_EQ(alive.state, 2u);
  EXPECT_EQ(dead.state, 1u);
  for (const u64 since : {alive.since, dead.since}) {
    EXPECT_GE(since, before);
    EXPECT_LE(since, after);
  }
  const std::string listing = statistics_listing(dev.store_path());
  static const std::regex kAlive(
      "Server is alive since [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n\nMonitoring Statistics\n");
  static const std::regex kDead(
      "Server is dead since [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n\nMonitoring Statistics\n"
      "\tTime in previous state: [^\n]+\n\tNumber of times dead: 1\n");
  EXPECT_TRUE(std::regex_search(listing, kAlive)) << listing;
  EXPECT_TRUE(std::regex_search(listing, kDead)) << listing;
}

TEST_F(ProgramTest, OnceSaysWhatKeptAProbeFromRunning) {
  struct Case {
    const char* name;
    std::function<void(TestDevice&)> setup;
    std::vector<std::string> argv;  // empty: --once on the device's store
    int status;
    std::string output;  // a part of it
  };
  // The status tells the cause: 1 when the feature or a server's settings keep a probe from
  // running, 2 for a bad command line, 3 for a store that cannot be opened. Having no server to
  // monitor is no failure and gives 0.
  const std::vector<Case> cases = {
      {"the feature off",
       [](TestDevice& d) { d.platform().set_feature_enabled(device::kFeatureLdap, false); },
       {},
       1,
       "ldapmond: the LDAP feature is off: no server is probed until it is on\n"},
      {"an SSL server without a CA file",
       [](TestDevice& d) {
         d.add_server(ServerSpec("127.0.0.1", 1).with_ssl());
         set_account(d, alice_account("127.0.0.1"));
       },
       {},
       1,
       "ldapmond: server 127.0.0.1 not probed: SSL is enabled and no CA file is configured"},
      {"no monitored server", [](TestDevice&) {}, {}, 0, ""},
      {"a missing store",
       [](TestDevice&) {},
       {LDAPMOND, "--once", "--store", "/nonexistent/store.db"},
       3,
       "ldapmond: cannot open the store: store: cannot open /nonexistent/store.db"},
      {"an unknown option",
       [](TestDevice&) {},
       {LDAPMOND, "--idle", "1"},
       2,
       "ldapmond: unknown or incomplete option --idle\nusage: ldapmond"},
      {"an argument",
       [](TestDevice&) {},
       {LDAPMOND, "once"},
       2,
       "ldapmond: unexpected argument once\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a device of its own, so the feature switched off in the first does not reach
    // the next.
    TestDevice d;
    c.setup(d);
    write_file(log_, "");
    const std::vector<std::string> argv =
        c.argv.empty() ? std::vector<std::string>{LDAPMOND, "--store", d.store_path(), "--once"}
                       : c.argv;
    EXPECT_EQ(run(argv, log_), c.status);
    // A search for an empty string succeeds at position 0 of any text, so the case that expects
    // silence needs an exact comparison.
    if (c.output.empty())
      EXPECT_EQ(output(), "");
    else
      EXPECT_NE(output().find(c.output), std::string::npos) << output();
  }
}

TEST_F(ProgramTest, SigtermDuringAProbeOfASilentServerEndsWithinItsTimeout) {
  // Two silent servers: the second is never probed once the signal came.
  SilentServer silent;
  SilentServer next;
  // The expected line "no answer in 3 s" below is written out with this number; the two change
  // together.
  constexpr u32 kTimeout = 3;
  for (const SilentServer* s : {&silent, &next}) {
    dev.add_server(ServerSpec(s->address(), s->port()).with_timeout(kTimeout));
    set_account(dev, alice_account(s->address()));
  }
  // The servers are probed in the order they were configured.
  ASSERT_LT(dev.server_id(silent.address()), dev.server_id(next.address()));
  start_service();
  // Once the server has a connection the probe is under way. A signal sent earlier would test the
  // stop before a probe instead.
  ASSERT_TRUE(silent.wait_for_connection(10s)) << output();
  const auto t0 = std::chrono::steady_clock::now();
  kill(pid_, SIGTERM);
  // The wait allows 13 s, more than the 6 s checked next, so a slow stop still shows its measured
  // time.
  EXPECT_EQ(wait_end(std::chrono::seconds(kTimeout + 10)), 0) << output();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, kTimeout + 3.0) << "the probe is cut at its timeout, and nothing more is done";
  EXPECT_NE(output().find("dead: no answer in 3 s\nldapmond: stopping on TERM\n"),
            std::string::npos)
      << output();
  EXPECT_EQ(dev.stats(silent.address()).state, 1u) << "the probe that ran to its end counts";
  // The time alone would not prove this, since two timeouts of 3 s come close to the limit of 6 s.
  // The untouched state 0 and the missing connection do.
  EXPECT_FALSE(next.connection_waiting());
  EXPECT_EQ(dev.stats(next.address()).state, 0u);
}

TEST_F(ProgramTest, SigtermBetweenRoundsEndsAtOnce) {
  start_service();
  // The line shows that the start is over. A SIGTERM arriving before any handler is set would end
  // the process by signal, and wait_end would give 143.
  ASSERT_TRUE(wait_for_log("ldapmond: monitoring the servers of the store", 10s)) << output();
  const double took = seconds_of([&] {
    kill(pid_, SIGTERM);
    EXPECT_EQ(wait_end(10s), 0);
  });
  // With no server configured the service is only waiting for its next round, so the short limit
  // shows that the signal cuts that wait.
  EXPECT_LT(took, 2.0);
  EXPECT_NE(output().find("ldapmond: stopping on TERM\n"), std::string::npos) << output();
}

TEST_F(ProgramTest, AStoreThatComesLaterIsTakenAndSighupReadsItAtOnce) {
  const std::string later = dir_.file("later.db");
  // start_service always names the device's store, so the service is started by hand on a path
  // where nothing exists yet.
  pid_ = spawn({LDAPMOND, "--store", later, "--foreground"}, log_);
  ASSERT_TRUE(wait_for_log("the store does not exist yet", 10s)) << output();
  Slapd slapd;
  dev.add_server(ServerSpec(slapd.address(), slapd.port()));
  set_account(dev, alice_account(slapd.address()));
  // A copy made beside it, then put in place whole, with the key its passwords are under.
  std::filesystem::copy_file(dev.platform().key_path(), dir_.file("ldapcmd.key"),
                             std::filesystem::copy_options::overwrite_existing);
  // VACUUM INTO writes a consistent copy through the open connection, with committed changes that
  // a plain copy of the main file could miss while they sit in a journal.
  const std::string copy = "VACUUM INTO '" + dir_.file("copy.db") + "'";
  ASSERT_EQ(sqlite3_exec(dev.platform().store().db(), copy.c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  // A rename within one folder is atomic: the service finds either no store or a complete one. The
  // key is already in place by then.
  ASSERT_EQ(rename(dir_.file("copy.db").c_str(), later.c_str()), 0);
  kill(pid_, SIGHUP);
  EXPECT_TRUE(wait_for_log("server " + slapd.address() + " alive", 10s)) << output();
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_end(10s), 0);
}

// The processes whose command line holds `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = readdir(proc)) {
    // atoi gives 0 for names such as "self" or "..", which leaves the numbered process folders.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string cmdline = read_file("/proc/" + std::string(e->d_name) + "/cmdline");
    const std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
    // The state follows the program's name, which stands in parentheses and may itself hold a ')'.
    // In "12 (a) b) Z 1" the last one is the right one, and the state is two characters after it.
    const std::size_t close = stat.rfind(')');
    const bool zombie =
        close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
    if (!zombie && cmdline.find(marker) != std::string::npos) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

TEST_F(ProgramTest, WithoutForegroundItLeavesItsStarterAndItsSession) {
  const double took = seconds_of([&] {
    EXPECT_EQ(run({LDAPMOND, "--store", dev.store_path()}, log_), 0);
  });
  EXPECT_LT(took, 5.0);
  // Exactly one process may be left: the starter and any step between it and the daemon must be
  // gone.
  const auto found = processes_with(dev.store_path());
  ASSERT_EQ(found.size(), 1u) << output();
  const pid_t daemon = found[0];
  EXPECT_NE(getsid(daemon), getsid(0));
  EXPECT_NE(getsid(daemon), daemon) << "no session leader: it never gets a terminal back";
  kill(daemon, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The daemon is no child of this process and cannot be waited for, so its end is seen by its
  // leaving /proc.
  while (!processes_with(dev.store_path()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(processes_with(dev.store_path()).empty());
  EXPECT_NE(output().find("ldapmond: stopping on TERM\n"), std::string::npos) << output();
}

TEST_F(ProgramTest, ADaemonThatCannotStartTellsItsStarter) {
  // A folder in the store's place is no store: the starter exits 3 with the reason.
  EXPECT_EQ(run({LDAPMOND, "--store", dir_.path()}, log_), 3);
  EXPECT_NE(output().find("ldapmond: cannot open the store: "), std::string::npos) << output();
  // Arguments in cmdline end with a NUL, so the marker matches only where the folder's path ends
  // an argument. The bare path would also match a process given a file inside the folder.
  EXPECT_TRUE(processes_with(dir_.path() + std::string(1, '\0')).empty());
}

}  // namespace
}  // namespace ldapmond_test
