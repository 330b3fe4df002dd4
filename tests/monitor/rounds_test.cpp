// SPDX-License-Identifier: Apache-2.0
// The monitoring service's rounds against real slapd servers, on the fixture's device clock: a
// probe's verdict and the statistics it leaves, the schedule that follows the idle times, and
// the configuration read anew at every round.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "device/client/dead_until.hpp"
#include "device/platform/diag_services.hpp"
#include "monitor_fixture.hpp"
#include "network.hpp"
#include "platform/codes.hpp"

namespace ldapmond_test {
namespace {

using namespace std::chrono_literals;
using ldapmond::kSecondsPerMinute;

// Drives the monitor inside the test's process, one round at a time. A test puts servers and
// accounts in the store, moves the device clock, calls round and compares the report, the
// statistics and the log lines. Idle times pass by moving that clock, while a silent server's
// timeout takes real time. One monitor lives through the whole test, so what it carries from round
// to round, such as the last probe's time or what it has already said, is tested as well.
class RoundsTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so without this
    // check a server would be started for a test that is not going to run.
    if (IsSkipped() || HasFatalFailure()) return;
    slapd_ = std::make_unique<Slapd>();
    host_ = slapd_->address();
    dev.add_server(ServerSpec(host_, slapd_->port()));
    monitor_ = std::make_unique<ldapmond::Monitor>(dev.platform(), dev.clock(), log_);
  }
  ldapmond::RoundReport round(bool every = false) { return monitor_->round(every); }

  std::unique_ptr<Slapd> slapd_;
  std::string host_;
  CapturingLog log_;
  // Declared after log_, so it is destroyed before the log it was given.
  std::unique_ptr<ldapmond::Monitor> monitor_;
};

TEST_F(RoundsTest, ALiveServerIsMarkedAliveAndItsRequestsAreCounted) {
  set_account(dev, alice_account(host_));
  const auto r = round();
  EXPECT_EQ(r.probed, 1u);
  EXPECT_EQ(r.not_probed, 0u);
  const Stats s = dev.stats(host_);
  EXPECT_EQ(s.state, 2u);
  // The time comes from the device clock given to the monitor, so it can be compared exactly.
  EXPECT_EQ(s.since, kT0);
  EXPECT_EQ(s.sent, 2u) << "a bind and a search";
  EXPECT_EQ(s.with_errors, 0u);
  // A probe is no login: the transaction counters stay.
  EXPECT_EQ(s.successful, 0u);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(log_.take(), std::vector<std::string>{"server " + host_ + " alive: search " +
                                                  kAlice.dn + " for (cn=alice): success"});
  // The listing now shows the monitored state with its time.
  EXPECT_NE(statistics_listing(dev.store_path())
                .find("Server is alive since 2027-01-15 08:00:00 UTC\n\nMonitoring Statistics\n"),
            std::string::npos);
}

TEST_F(RoundsTest, AStoppedServerIsDeadAndAliveAgainAfterItResumes) {
  set_account(dev, alice_account(host_));
  round();
  log_.take();
  slapd_->stop();
  // The account's idle time is one minute, so 60 s makes the next probe due.
  dev.clock().advance(60);
  round();
  Stats s = dev.stats(host_);
  EXPECT_EQ(s.state, 1u);
  EXPECT_EQ(s.since, kT0 + 60);
  EXPECT_EQ(s.previous, 60u) << "alive for the minute before";
  EXPECT_EQ(s.times_dead, 1u);
  EXPECT_EQ(s.sent, 2u) << "a refused connection sends nothing";
  EXPECT_EQ(log_.take(), std::vector<std::string>{"server " + host_ + " dead: cannot connect"});

  slapd_->start();
  dev.clock().advance(120);
  round();
  // On the clock the server was alive from 0 to 60, dead from 60 to 180, and alive from there on.
  s = dev.stats(host_);
  EXPECT_EQ(s.state, 2u);
  EXPECT_EQ(s.since, kT0 + 180);
  EXPECT_EQ(s.previous, 120u);
  // This is the only dead spell so far, so the total equals the 120 s of the previous state.
  EXPECT_EQ(s.dead_total, 120u);
  // The count goes up on entering the dead state, so coming back leaves it at 1.
  EXPECT_EQ(s.times_dead, 1u);
  // Two requests in the first round, none to the stopped server, two in this one.
  EXPECT_EQ(s.sent, 4u);
  EXPECT_EQ(log_.take().size(), 1u);
  // No change of state, no line.
  dev.clock().advance(60);
  round();
  EXPECT_TRUE(log_.take().empty());
  EXPECT_EQ(dev.stats(host_).sent, 6u);
}

TEST_F(RoundsTest, ASilentServerIsDeadAfterItsTimeout) {
  set_account(dev, alice_account(host_));
  // Unlike a stopped server, a paused one still lets the connection come about, so the bind goes
  // out and its answer is what the probe waits for: one request sent, one timed out.
  slapd_->pause();
  const double took = seconds_of([&] { round(); });
  slapd_->resume();
  const Stats s = dev.stats(host_);
  EXPECT_EQ(s.state, 1u);
  EXPECT_EQ(s.sent, 1u);
  EXPECT_EQ(s.timed_out, 1u);
  EXPECT_EQ(s.failed, 0u) << "a probe is no login";
  // The limit lies a little under the timeout of 1 s, to leave room for how the two clocks
  // measure.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(log_.take(), std::vector<std::string>{"server " + host_ + " dead: no answer in 1 s"});
}

TEST_F(RoundsTest, AWrongTestPasswordStillMeansAlive) {
  AccountSpec a = alice_account(host_);
  a.password = "not-alices";
  set_account(dev, a);
  round();
  const Stats s = dev.stats(host_);
  // Any answer proves that the server is up, even a refusal. The wrong password shows in
  // with_errors and in the line, not in the state.
  EXPECT_EQ(s.state, 2u);
  EXPECT_EQ(s.sent, 1u) << "a refused bind ends the probe";
  EXPECT_EQ(s.with_errors, 1u);
  EXPECT_EQ(log_.take(), std::vector<std::string>{"server " + host_ + " alive: bind as " +
                                                  kAlice.dn + ": Invalid credentials (49)"});
}

TEST_F(RoundsTest, AnEmptyAccountUsesTheListingsDefaultsAndSearchesAnonymously) {
  // With every text empty the search uses the base dc=test,dc=com and the name test. That base
  // does not exist here, and the answer "No such object" still counts as alive.
  set_account(dev, AccountSpec{host_, 1, "", "", ""});
  round();
  EXPECT_EQ(dev.stats(host_).state, 2u);
  EXPECT_EQ(dev.stats(host_).sent, 1u) << "no bind without a password";
  EXPECT_EQ(log_.take(),
            std::vector<std::string>{"server " + host_ +
                                     " alive: search dc=test,dc=com for (cn=test): No such "
                                     "object (32)"});
}

TEST_F(RoundsTest, TheTestUserIsEscapedIntoTheFilter) {
  AccountSpec a = alice_account(host_);
  // Put in unescaped, this name would give (cn=*)(uid=*). Each '*' has to become \2A, ')' \29 and
  // '(' \28, so that the filter looks for one literal name. Finding no entry is still a successful
  // search.
  a.user = "*)(uid=*";
  set_account(dev, a);
  round();
  EXPECT_EQ(log_.take(),
            std::vector<std::string>{"server " + host_ + " alive: search " + kAlice.dn +
                                     " for (cn=\\2A\\29\\28uid=\\2A): success"});
}

TEST_F(RoundsTest, NoLineHoldsTheTestPassword) {
  AccountSpec a = alice_account(host_);
  set_account(dev, a);
  round();
  slapd_->stop();
  dev.clock().advance(60);
  round();
  // If a line showed this password with its control byte escaped, a search for the whole text
  // would miss it; the part "secret" would still be found.
  a.password = "wrong-\x01-secret";
  set_account(dev, a);
  slapd_->start();
  dev.clock().advance(60);
  round();
  // One line each for alive, dead and alive again with a refused bind. The count makes sure that
  // the loop below has lines to check.
  ASSERT_EQ(log_.lines.size(), 3u);
  for (const std::string& line : log_.lines) {
    EXPECT_EQ(line.find(kAlice.password), std::string::npos) << line;
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST_F(RoundsTest, ProbesFollowTheIdleTimeAndAChangedOneIsTaken) {
  set_account(dev, alice_account(host_, 10));
  EXPECT_EQ(monitor_->seconds_to_next_round(), ldapmond::kRescanSeconds) << "nothing read yet";
  EXPECT_EQ(round().probed, 1u) << "a new server is probed at once";
  EXPECT_EQ(monitor_->seconds_to_next_round(), ldapmond::kRescanSeconds)
      << "ten minutes away: the configuration is read again within one";
  dev.clock().advance(60);
  // Only 60 of the 600 seconds have passed, so the request count stays at the first round's two.
  EXPECT_EQ(round().probed, 0u);
  EXPECT_EQ(dev.stats(host_).sent, 2u);

  set_account(dev, alice_account(host_, 1));
  // The time still runs from the last probe at kT0: the new idle time of 60 s is already over, and
  // the change does not start a fresh wait.
  EXPECT_EQ(round().probed, 1u) << "a minute has passed: due under the new idle time";
  EXPECT_EQ(dev.stats(host_).sent, 4u);
  dev.clock().advance(25);
  // The last probe was 25 s ago, and 60 - 25 leaves 35.
  EXPECT_EQ(monitor_->seconds_to_next_round(), 35u);
  EXPECT_EQ(round().probed, 0u);
  dev.clock().advance(35);
  EXPECT_EQ(monitor_->seconds_to_next_round(), 0u);
  EXPECT_EQ(round().probed, 1u);
  // A device clock set back does not hold the probes off.
  dev.clock().set(kT0);
  // The last probe, at kT0 + 120, now lies ahead of the clock. Counting from it would put the next
  // one at kT0 + 180, three minutes away.
  EXPECT_EQ(round().probed, 1u);
}

TEST_F(RoundsTest, EveryServerRoundProbesThoseNotDueToo) {
  set_account(dev, alice_account(host_, 30));
  round();
  // The clock has not moved since the first probe, so an idle time of 30 minutes holds this one
  // off; only the argument true overrides that.
  EXPECT_EQ(round(false).probed, 0u);
  EXPECT_EQ(round(true).probed, 1u);
}

TEST_F(RoundsTest, ARemovedServerOrAnIdleTimeOfZeroIsNoLongerProbed) {
  ClosedPort closed;
  dev.add_server(ServerSpec(closed.address(), closed.port()));
  set_account(dev, alice_account(host_));
  set_account(dev, alice_account(closed.address()));
  EXPECT_EQ(round().probed, 2u);
  log_.take();

  dev.remove_server(closed.address());
  set_account(dev, alice_account(host_, 0));
  dev.clock().advance(60);
  const auto r = round();
  EXPECT_EQ(r.probed, 0u);
  // not_probed counts monitored servers whose probe could not run; an idle time of 0 means the
  // server is not monitored at all.
  EXPECT_EQ(r.not_probed, 0u);
  EXPECT_EQ(monitor_->seconds_to_next_round(), ldapmond::kRescanSeconds);
  // The listing says so again, and keeps the counters.
  const Stats s = dev.stats(host_);
  EXPECT_EQ(s.sent, 2u);
  EXPECT_NE(statistics_listing(dev.store_path()).find("Server is not monitored\n"),
            std::string::npos);
  // Only the server that is still configured gets a line; the removed one goes without a word.
  EXPECT_EQ(log_.take(), std::vector<std::string>{"server " + host_ +
                                                  " no longer monitored: its idle time is 0"});
  dev.clock().advance(60);
  round();
  EXPECT_TRUE(log_.take().empty());
}

TEST_F(RoundsTest, ServersAddedOrChangedAreTakenAtTheNextRound) {
  set_account(dev, alice_account(host_));
  round();
  // The server moves to another port where nothing answers.
  ClosedPort closed;
  // The same host is given again with a new port. The first slapd still runs on the old one, so
  // the dead state below proves that the round used the new port.
  dev.add_server(ServerSpec(host_, closed.port()));
  auto other = std::make_unique<Slapd>();
  dev.add_server(ServerSpec(other->address(), other->port()));
  set_account(dev, alice_account(other->address()));
  dev.clock().advance(60);
  EXPECT_EQ(round().probed, 2u);
  EXPECT_EQ(dev.stats(host_).state, 1u);
  EXPECT_EQ(dev.stats(other->address()).state, 2u);
}

TEST_F(RoundsTest, WithTheFeatureOffNothingIsProbedAndTheServiceSaysSoOnce) {
  set_account(dev, alice_account(host_));
  ASSERT_EQ(dev.platform().set_feature_enabled(device::kFeatureLdap, false), 0u);
  auto r = round();
  EXPECT_FALSE(r.feature_on);
  EXPECT_EQ(r.probed, 0u);
  // A second round with the feature still off must add no line, which the comparison below checks.
  round();
  EXPECT_EQ(log_.take(), std::vector<std::string>{
                             "the LDAP feature is off: no server is probed until it is on"});
  EXPECT_EQ(dev.stats(host_).state, 0u);

  ASSERT_EQ(dev.platform().set_feature_enabled(device::kFeatureLdap, true), 0u);
  r = round();
  EXPECT_TRUE(r.feature_on);
  // The clock has not moved, yet the server is due: the rounds with the feature off did not count
  // as probes.
  EXPECT_EQ(r.probed, 1u);
  const auto lines = log_.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "the LDAP feature is on: monitoring the servers");
}

TEST_F(RoundsTest, FoundAliveADeadServersDeadtimeEndsEarly) {
  set_account(dev, alice_account(host_));
  const u32 id = dev.server_id(host_);
  // Sets a moment ten minutes ahead, so the clock alone cannot have ended it by the time of the
  // round.
  ldapclient::set_dead_until(dev.platform().store(), id, kT0 + 600);
  round();
  EXPECT_EQ(dev.dead_until(host_), std::nullopt);
}

TEST_F(RoundsTest, FoundDeadAServerIsPassedOverForTheGlobalDeadtime) {
  set_account(dev, alice_account(host_));
  slapd_->stop();
  round();
  EXPECT_EQ(dev.dead_until(host_), std::nullopt) << "the global deadtime is 0";

  dev.set_global(1, 389, 2);
  dev.clock().advance(60);
  round();
  // The global deadtime is in minutes: found dead at kT0 + 60, the server is passed over for 2 *
  // 60 s more, until kT0 + 180.
  EXPECT_EQ(dev.dead_until(host_), kT0 + 60 + 2 * kSecondsPerMinute);
  // A later moment a login's group set is kept.
  const u32 id = dev.server_id(host_);
  ldapclient::set_dead_until(dev.platform().store(), id, kT0 + 3600);
  dev.clock().advance(60);
  round();
  // This round alone would give kT0 + 120 + 120, which is earlier than the stored moment and so
  // must not replace it.
  EXPECT_EQ(dev.dead_until(host_), kT0 + 3600);
}

TEST_F(RoundsTest, AServerThatCannotBeProbedIsSaidOnceAndCounted) {
  dev.add_server(ServerSpec(host_, slapd_->port()).with_ssl());  // no CA file configured
  set_account(dev, alice_account(host_));
  auto r = round();
  EXPECT_EQ(r.probed, 0u);
  EXPECT_EQ(r.not_probed, 1u);
  dev.clock().advance(60);
  r = round();
  // The report counts the server in every round, while the log below holds a single line for both.
  EXPECT_EQ(r.not_probed, 1u);
  EXPECT_EQ(log_.take(),
            std::vector<std::string>{"server " + host_ +
                                     " not probed: SSL is enabled and no CA file is configured "
                                     "(ldap tls ca-file)"});
  EXPECT_EQ(dev.stats(host_).state, 0u);
}

TEST_F(RoundsTest, AServerTheDeviceCannotBindToIsStillProbedWithItsAccount) {
  // A root DN without its password keeps logins off the server, not the probes.
  dev.add_server(ServerSpec(host_, slapd_->port()).binding_as(kRootDn, ""));
  set_account(dev, alice_account(host_));
  EXPECT_EQ(round().probed, 1u);
  EXPECT_EQ(dev.stats(host_).state, 2u);
}

TEST_F(RoundsTest, AStartTlsServerIsProbedOverTls) {
  DirectoryOptions o;
  o.tls = true;
  Slapd tls(o);
  dev.add_server(ServerSpec(tls.address(), tls.port()).with_ssl());
  // A server with SSL is not probed while no CA file is configured, so the authority's file is
  // needed to get as far as a connection.
  dev.set_ca_file(TlsAuthority::shared().ca_file());
  set_account(dev, alice_account(tls.address()));
  // An idle time of 0 keeps the fixture's own server out of the round.
  set_account(dev, alice_account(host_, 0));
  round();
  const Stats s = dev.stats(tls.address());
  EXPECT_EQ(s.state, 2u);
  EXPECT_EQ(s.sent, 3u) << "StartTLS, bind, search";
}

TEST_F(RoundsTest, TheStoreStaysWritableWhileAProbeWaitsOnASilentServer) {
  SilentServer silent;
  dev.add_server(ServerSpec(silent.address(), silent.port()).with_timeout(2));
  set_account(dev, alice_account(silent.address()));
  set_account(dev, alice_account(host_, 0));
  std::atomic<bool> done{false};
  // round returns only when the probe has ended, so it needs a thread of its own while the test
  // writes to the store.
  std::thread service([&] {
    round();
    done = true;
  });
  ASSERT_TRUE(silent.wait_for_connection(5s));
  // Another session of the store commits at once, as the shell does.
  device::Platform shell(dev.store_path());
  const double took = seconds_of([&] {
    ldapcmd::ServerEntry e{};
    e.host.assign("192.0.2.77");
    ASSERT_EQ(shell.server_config(ldapcmd::CMI_OP_SET, &e, ldapcmd::MODE_ALL), 0u);
  });
  // Checked after the commit: with done still false, the whole commit fell within the probe's
  // wait.
  EXPECT_FALSE(done) << "the probe ended before the commit could be tested";
  // A round that kept the store locked while it waits would hold the commit for up to the 2 s
  // timeout, well over this limit.
  EXPECT_LT(took, 0.5);
  // The verdict is read only after the round has ended and recorded it.
  service.join();
  EXPECT_EQ(dev.stats(silent.address()).state, 1u);
}

}  // namespace
}  // namespace ldapmond_test
