// SPDX-License-Identifier: Apache-2.0
// Dead members: passed over, without a connection attempt, until their deadtime has run on the
// device clock; tried again after it; tried in order anyway when nobody else answers. The clock
// is the test's own: nothing here sleeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client_test.hpp"
#include "network.hpp"

namespace ldapclient_test {
namespace {

class DeadtimeTest : public ClientTest {
 protected:
  // A member on a closed port (refused at once) and a member that answers.
  void SetUp() override {
    ClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    live_ = std::make_unique<Slapd>();
    closed_ = std::make_unique<ClosedPort>();
    closed_host_ = closed_->address();
    closed_port_ = closed_->port();
    dev.add_server(ServerSpec(closed_host_, closed_port_).binding_as(kRootDn, kRootPassword));
    dev.add_server(ServerSpec(live_->address(), live_->port()).binding_as(kRootDn, kRootPassword));
    dev.add_map(people_map());
  }

  std::unique_ptr<Slapd> live_;
  std::unique_ptr<ClosedPort> closed_;
  std::string closed_host_;
  std::uint16_t closed_port_ = 0;
};

TEST_F(DeadtimeTest, ADeadMemberIsPassedOverForTheDeadtimeAndTriedAfterIt) {
  dev.add_group(GroupSpec("corp", {closed_host_, live_->address()}, "people").with_deadtime(2));
  EXPECT_EQ(ldapclient::outcome_line(dev.login("corp", "alice", kAlice.password)),
            "accepted by server " + live_->address());
  EXPECT_EQ(dev.dead_until(closed_host_), kT0 + 120);
  const Stats dead = dev.stats(closed_host_);
  EXPECT_EQ(dead.state, 1u);
  EXPECT_EQ(dead.failed, 1u);

  // A second before the end of the deadtime: not even a connection attempt.
  closed_->release();
  SilentServer listener(closed_host_, closed_port_);
  dev.clock().set(kT0 + 119);
  const auto passed = dev.login("corp", "alice", kAlice.password);
  EXPECT_EQ(ldapclient::outcome_line(passed), "accepted by server " + live_->address());
  EXPECT_EQ(steps_without_times(passed).front(),
            "server " + closed_host_ + ": passed over: dead until 2027-01-15 08:02:00 UTC");
  EXPECT_FALSE(listener.connection_waiting());
  EXPECT_EQ(dev.stats(closed_host_), dead);

  // At its end it is tried again: it answers nothing, and is dead for another deadtime.
  dev.clock().set(kT0 + 120);
  const auto tried = dev.login("corp", "alice", kAlice.password);
  EXPECT_EQ(ldapclient::outcome_line(tried), "accepted by server " + live_->address());
  EXPECT_TRUE(listener.connection_waiting());
  Stats want = dead;
  want.sent = 1;
  want.timed_out = 1;
  want.failed = 2;
  EXPECT_EQ(dev.stats(closed_host_), want);
  EXPECT_EQ(dev.dead_until(closed_host_), kT0 + 120 + 120);
}

TEST_F(DeadtimeTest, TheGroupsDeadtimeElseTheGlobalOne) {
  struct Case {
    const char* name;
    u32 group_minutes;
    u32 global_minutes;
    std::optional<u64> dead_for;  // seconds after the login
  };
  const Case cases[] = {
      {"the group's", 2, 7, 2 * 60},
      {"the global one when the group has none", 0, 7, 7 * 60},
      {"none at all: never passed over", 0, 0, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string group = "g" + std::to_string(++n);
    dev.set_global(1, 389, c.global_minutes);
    dev.add_group(GroupSpec(group, {closed_host_, live_->address()}, "people")
                      .with_deadtime(c.group_minutes));
    const u64 at = dev.clock().now();
    dev.login(group, "alice", kAlice.password);
    EXPECT_EQ(dev.dead_until(closed_host_),
              c.dead_for ? std::optional<u64>(at + *c.dead_for) : std::nullopt);
    // The next login a second later passes it over only while it is dead.
    dev.clock().advance(1);
    const auto next = dev.login(group, "alice", kAlice.password);
    const bool passed_over =
        steps_without_times(next).front().find("passed over") != std::string::npos;
    EXPECT_EQ(passed_over, c.dead_for.has_value());
    dev.clock().advance(3600);
  }
}

TEST_F(DeadtimeTest, WhenEveryMemberIsDeadTheyAreTriedInOrderAnyway) {
  dev.add_group(GroupSpec("corp", {closed_host_, live_->address()}, "people").with_deadtime(5));
  live_->stop();
  EXPECT_EQ(ldapclient::outcome_line(dev.login("corp", "alice", kAlice.password)),
            "no server answered");
  EXPECT_EQ(dev.dead_until(closed_host_), kT0 + 300);
  EXPECT_EQ(dev.dead_until(live_->address()), kT0 + 300);
  const Stats live_dead = dev.stats(live_->address());
  EXPECT_EQ(live_dead.state, 1u);
  EXPECT_EQ(live_dead.times_dead, 1u);

  // Back after 10 s, while both are still dead: tried anyway, in slot order.
  live_->start();
  dev.clock().set(kT0 + 10);
  const auto r = dev.login("corp", "alice", kAlice.password);
  EXPECT_EQ(ldapclient::outcome_line(r), "accepted by server " + live_->address());
  const auto steps = steps_without_times(r);
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[0],
            "server " + closed_host_ + ": passed over: dead until 2027-01-15 08:05:00 UTC");
  EXPECT_EQ(steps[1],
            "server " + live_->address() + ": passed over: dead until 2027-01-15 08:05:00 UTC");
  EXPECT_EQ(steps[2], "every server is dead: trying them in order");
  EXPECT_EQ(steps[3], "server " + closed_host_ + ": trying ldap://" + closed_host_ + ":" +
                          std::to_string(closed_port_) + " (plain, timeout 1 s)");

  // Alive again: the time it was dead, once, and its deadtime over.
  Stats want = live_dead;
  want.state = 2;
  want.since = kT0 + 10;
  want.previous = 10;
  want.dead_total = 10;
  want.sent = 3;
  want.successful = 1;
  EXPECT_EQ(dev.stats(live_->address()), want);
  EXPECT_EQ(dev.dead_until(live_->address()), std::nullopt);
  EXPECT_EQ(dev.dead_until(closed_host_), kT0 + 10 + 300);
}

TEST_F(DeadtimeTest, AStoppedServerContinuedAnswersAgainAfterItsDeadtime) {
  dev.add_group(GroupSpec("corp", {live_->address()}, "people").with_deadtime(1));
  live_->pause();
  EXPECT_EQ(ldapclient::outcome_line(dev.login("corp", "alice", kAlice.password)),
            "no server answered");
  live_->resume();
  // Within its deadtime it is still tried, as every member is dead; after it, tried as any.
  dev.clock().set(kT0 + 30);
  EXPECT_EQ(ldapclient::outcome_line(dev.login("corp", "alice", kAlice.password)),
            "accepted by server " + live_->address());
  Stats want;
  want.state = 2;
  want.since = kT0 + 30;
  want.previous = 30;
  want.dead_total = 30;
  want.times_dead = 1;
  want.sent = 1 + 3;  // the bind that timed out, then bind, search, bind
  want.timed_out = 1;
  want.successful = 1;
  want.failed = 1;
  EXPECT_EQ(dev.stats(live_->address()), want);
  dev.clock().set(kT0 + 100);
  EXPECT_EQ(ldapclient::outcome_line(dev.login("corp", "alice", kAlice.password)),
            "accepted by server " + live_->address());
  EXPECT_EQ(dev.dead_until(live_->address()), std::nullopt);
}

TEST_F(DeadtimeTest, ADeadMemberIsTriedLastWhenTheOthersDoNotAnswer) {
  // The live one first: it goes dead and comes back; the member after it never answers.
  dev.add_group(GroupSpec("alone", {live_->address()}, "people").with_deadtime(5));
  dev.add_group(GroupSpec("corp", {live_->address(), closed_host_}, "people").with_deadtime(5));
  live_->stop();
  dev.login("alone", "alice", kAlice.password);
  live_->start();
  dev.clock().set(kT0 + 60);
  const auto r = dev.login("corp", "alice", kAlice.password);
  EXPECT_EQ(ldapclient::outcome_line(r), "accepted by server " + live_->address());
  const auto steps = steps_without_times(r);
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(steps[0],
            "server " + live_->address() + ": passed over: dead until 2027-01-15 08:05:00 UTC");
  EXPECT_EQ(steps[2],
            "server " + closed_host_ + ": bind as " + kRootDn + ": cannot connect (T ms)");
  EXPECT_EQ(steps[3], "no other server answered: trying the dead ones in order");
  EXPECT_EQ(steps[4],
            "server " + live_->address() + ": trying " + live_->url() + " (plain, timeout 1 s)");
}

}  // namespace
}  // namespace ldapclient_test
