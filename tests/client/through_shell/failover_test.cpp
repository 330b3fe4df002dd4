// SPDX-License-Identifier: Apache-2.0
// Fail-over through the shell: a first member that gives no answer is passed by for the next,
// which decides; it is dead for the group's deadtime, passed over without a connection while it
// runs and tried again after it; when every member is dead they are tried in order anyway. The
// statistics listing counts what each server saw. A network timeout runs on the real clock: its
// bound is asserted with a generous margin.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client_test.hpp"
#include "network.hpp"
#include "shell_device.hpp"

namespace ldapclient_test {
namespace {

// The moment a step names, which the real clock sets, written as <moment>.
std::vector<std::string> without_moments(std::vector<std::string> lines) {
  static const std::regex kMoment(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)");
  for (std::string& l : lines) l = std::regex_replace(l, kMoment, "<moment>");
  return lines;
}

// The deadtime runs on the device's clock, the real one in the shell: its end is brought forward
// in the store, where every process of the device reads it.
void end_deadtimes(const std::string& store) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  const std::string past = std::to_string(std::time(nullptr) - 1);
  EXPECT_EQ(sqlite3_exec(db, ("UPDATE dead_until SET until = " + past).c_str(), nullptr, nullptr,
                         nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  EXPECT_GT(sqlite3_changes(db), 0);
  sqlite3_close(db);
}

std::string bind_as(const std::string& dn) { return "bind as " + dn; }

enum class First { StoppedSlapd, SilentListener, ClosedPort };

struct FirstCase {
  const char* name;
  First first;
  bool waits;           // for its timeout, else it fails over at once
  const char* failing;  // the end of its bind's step
  unsigned sent, timed_out;
};

void PrintTo(const FirstCase& c, std::ostream* os) { *os << c.name; }

constexpr unsigned kTimeout = 1;      // the first member's own, where it waits
constexpr unsigned kLongTimeout = 3;  // where it must not wait
constexpr double kMargin = 3.0;       // seconds: a shell's start and a loaded machine

class FailoverThroughShellTest : public ThroughShellTest,
                                 public ::testing::WithParamInterface<FirstCase> {};

TEST_P(FailoverThroughShellTest, TheNextMemberDecidesAndTheFirstIsDeadForTheDeadtime) {
  const FirstCase& c = GetParam();
  std::unique_ptr<Slapd> stopped;
  std::unique_ptr<SilentServer> silent;
  std::unique_ptr<ClosedPort> closed;
  std::string first;
  unsigned first_port = 0;
  switch (c.first) {
    case First::StoppedSlapd:
      stopped = std::make_unique<Slapd>();
      stopped->pause();
      first = stopped->address();
      first_port = stopped->port();
      break;
    case First::SilentListener:
      silent = std::make_unique<SilentServer>();
      first = silent->address();
      first_port = silent->port();
      break;
    case First::ClosedPort:
      closed = std::make_unique<ClosedPort>();
      first = closed->address();
      first_port = closed->port();
      break;
  }
  const Slapd live;
  const std::string second = live.address();
  const unsigned timeout = c.waits ? kTimeout : kLongTimeout;
  dev.configure("feature ldap\n" + ShellServer{first, first_port, timeout, false}.line() + "\n" +
                ShellServer{second, live.port(), 0, false}.line() + "\n" + people_map_lines() +
                group_lines("corp", {first, second}, {"deadtime 1"}));

  const std::string at_first = "server " + first + ": ";
  const std::string at_second = "server " + second + ": ";
  const std::vector<std::string> second_decides = {
      at_second + "trying ldap://" + second + ":" + std::to_string(live.port()) +
          " (plain, timeout 5 s)",
      at_second + bind_as(kRootDn) + ": success (T ms)",
      at_second + "search " + kPeople + " for (uid=alice): 1 entry: " + kAlice.dn + " (T ms)",
      at_second + bind_as(kAlice.dn) + ": success (T ms)",
      "accepted by server " + second,
      "profile description: network-admin",
  };
  const std::vector<std::string> first_fails = {
      at_first + "trying ldap://" + first + ":" + std::to_string(first_port) + " (plain, timeout " +
          std::to_string(timeout) + " s)",
      at_first + bind_as(kRootDn) + ": " + c.failing + " (T ms)",
  };
  const auto then = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  Outcome r;
  const double took = seconds_of([&] { r = dev.login("corp", "alice", kAlice.password, true); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_without_times(r.out), then(first_fails, second_decides));
  if (c.waits) {
    EXPECT_GE(took, 0.9 * timeout);
    EXPECT_LE(took, timeout + kMargin);
  } else {
    EXPECT_LT(took, timeout - 1.0);
  }
  Stats first_seen{.sent = c.sent, .timed_out = c.timed_out, .failed = 1};
  Stats second_seen{.sent = 3, .successful = 1};
  EXPECT_EQ(dev.counters(first), first_seen);
  EXPECT_EQ(dev.counters(second), second_seen);

  // While its deadtime runs the first member is passed over: no connection, no wait.
  if (silent) silent->take_connections();
  const double passing = seconds_of([&] { r = dev.login("corp", "alice", kAlice.password, true); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_moments(lines_without_times(r.out)),
            then({at_first + "passed over: dead until <moment>"}, second_decides));
  if (silent) {
    EXPECT_FALSE(silent->connection_waiting()) << "a dead member was connected to";
  }
  EXPECT_LT(passing, timeout + kMargin - 0.5);
  second_seen.successful += 1;
  second_seen.sent += 3;
  EXPECT_EQ(dev.counters(first), first_seen);
  EXPECT_EQ(dev.counters(second), second_seen);

  // After it, the first member is tried again.
  end_deadtimes(dev.store());
  r = dev.login("corp", "alice", kAlice.password, true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_without_times(r.out), then(first_fails, second_decides));
  first_seen.failed += 1;
  first_seen.sent += c.sent;
  first_seen.timed_out += c.timed_out;
  second_seen.successful += 1;
  second_seen.sent += 3;
  EXPECT_EQ(dev.counters(first), first_seen);
  EXPECT_EQ(dev.counters(second), second_seen);
}

const FirstCase kFirsts[] = {
    {"StoppedSlapd", First::StoppedSlapd, true, "no answer within 1 s", 1, 1},
    {"SilentListener", First::SilentListener, true, "no answer within 1 s", 1, 1},
    {"ClosedPort", First::ClosedPort, false, "cannot connect", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(FirstMembers, FailoverThroughShellTest, ::testing::ValuesIn(kFirsts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThroughShellTest, WhenEveryMemberIsDeadTheyAreTriedInOrderAnyway) {
  const ClosedPort closed;
  Slapd stopped;
  stopped.pause();
  const std::string c = closed.address(), s = stopped.address();
  dev.configure("feature ldap\n" + ShellServer{c, closed.port(), kTimeout, false}.line() + "\n" +
                ShellServer{s, stopped.port(), kTimeout, false}.line() + "\n" + people_map_lines() +
                group_lines("corp", {c, s}, {"deadtime 1"}));
  Outcome r = dev.login("corp", "alice", kAlice.password);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "no server answered\n");
  Stats closed_seen{.failed = 1};
  Stats stopped_seen{.sent = 1, .timed_out = 1, .failed = 1};
  EXPECT_EQ(dev.counters(c), closed_seen);
  EXPECT_EQ(dev.counters(s), stopped_seen);

  // Both are dead now: an outage longer than the deadtime must not lock everybody out.
  const std::vector<std::string> both_tried = {
      "server " + c + ": passed over: dead until <moment>",
      "server " + s + ": passed over: dead until <moment>",
      "every server is dead: trying them in order",
      "server " + c + ": trying ldap://" + c + ":" + std::to_string(closed.port()) +
          " (plain, timeout 1 s)",
      "server " + c + ": " + bind_as(kRootDn) + ": cannot connect (T ms)",
      "server " + s + ": trying ldap://" + s + ":" + std::to_string(stopped.port()) +
          " (plain, timeout 1 s)",
  };
  r = dev.login("corp", "alice", kAlice.password, true);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> want = both_tried;
  want.push_back("server " + s + ": " + bind_as(kRootDn) + ": no answer within 1 s (T ms)");
  want.push_back("no server answered");
  EXPECT_EQ(without_moments(lines_without_times(r.out)), want);
  closed_seen.failed += 1;
  stopped_seen.failed += 1;
  stopped_seen.sent += 1;
  stopped_seen.timed_out += 1;
  EXPECT_EQ(dev.counters(c), closed_seen);
  EXPECT_EQ(dev.counters(s), stopped_seen);

  // The directory answers again: the dead members are still tried, and it decides.
  stopped.resume();
  r = dev.login("corp", "alice", kAlice.password, true);
  EXPECT_EQ(r.status, 0) << r.err;
  want = both_tried;
  want.insert(want.end(), {"server " + s + ": " + bind_as(kRootDn) + ": success (T ms)",
                           "server " + s + ": search " + kPeople +
                               " for (uid=alice): 1 entry: " + kAlice.dn + " (T ms)",
                           "server " + s + ": " + bind_as(kAlice.dn) + ": success (T ms)",
                           "accepted by server " + s, "profile description: network-admin"});
  EXPECT_EQ(without_moments(lines_without_times(r.out)), want);
  closed_seen.failed += 1;
  stopped_seen.successful += 1;
  stopped_seen.sent += 3;
  EXPECT_EQ(dev.counters(c), closed_seen);
  EXPECT_EQ(dev.counters(s), stopped_seen);
}

}  // namespace
}  // namespace ldapclient_test
