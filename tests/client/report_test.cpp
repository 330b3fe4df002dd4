// SPDX-License-Identifier: Apache-2.0
// The lines a host prints for a login: the outcome, the steps of verbose, the profile, the
// warning of statistics not recorded; every byte printable whatever the user name held.
#include "device/client/report.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "device/client/sigpipe.hpp"

namespace {

using ldapclient::LoginReport;
using ldapclient::Outcome;
using ldapclient::Reason;

// Checks the text and exit status a host gets from a LoginReport, and that the login's SIGPIPE
// guard leaves the host's signals alone. The report tests build their input by hand, with the
// helper below and direct changes to fields, so no server or store is involved. The guard tests
// raise SIGPIPE in their own thread and compare the mask and the pending set before and after the
// guard's scope.
LoginReport report(Outcome o, Reason r = Reason::None, std::string server = "",
                   std::string detail = "") {
  LoginReport out;
  out.outcome = o;
  out.reason = r;
  out.server = std::move(server);
  out.detail = std::move(detail);
  return out;
}

TEST(ReportTest, OutcomeLines) {
  struct Case {
    LoginReport r;
    const char* line;
    int status;
  };
  // Only Accepted gives exit status 0. When no server took part, as with an empty password, the
  // line leaves out "by server". The detail is printed after the reason when a server refused, and
  // after the prefix for configuration and other errors.
  const Case cases[] = {
      {report(Outcome::Accepted, Reason::None, "192.0.2.10"), "accepted by server 192.0.2.10", 0},
      {report(Outcome::Rejected, Reason::WrongPassword, "192.0.2.10"),
       "rejected by server 192.0.2.10: wrong password", 1},
      {report(Outcome::Rejected, Reason::NoSuchUser, "192.0.2.10"),
       "rejected by server 192.0.2.10: no such user", 1},
      {report(Outcome::Rejected, Reason::MoreThanOneEntry, "192.0.2.10"),
       "rejected by server 192.0.2.10: more than one entry", 1},
      {report(Outcome::Rejected, Reason::NoSuchUserOrWrongPassword, "192.0.2.10"),
       "rejected by server 192.0.2.10: no such user or wrong password", 1},
      {report(Outcome::Rejected, Reason::ServerRefused, "192.0.2.10", "bind: Busy (51)"),
       "rejected by server 192.0.2.10: the server refused: bind: Busy (51)", 1},
      {report(Outcome::Rejected, Reason::EmptyPassword), "rejected: empty password", 1},
      {report(Outcome::Rejected, Reason::EmptyUser), "rejected: empty user name", 1},
      {report(Outcome::NoServer), "no server answered", 1},
      {report(Outcome::ConfigError, Reason::None, "", "group g has no servers"),
       "configuration error: group g has no servers", 1},
      {report(Outcome::FeatureOff), "the LDAP feature is off", 1},
      {report(Outcome::Error, Reason::None, "", "store: disk I/O error"),
       "error: store: disk I/O error", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ldapclient::outcome_line(c.r), c.line);
    EXPECT_EQ(ldapclient::exit_status(c.r), c.status);
  }
}

TEST(ReportTest, VerboseLinesProfileAndWarning) {
  LoginReport r = report(Outcome::Accepted, Reason::None, "192.0.2.10");
  // A step without a server gets no "server" prefix, and one without a duration no parentheses.
  // Durations are in milliseconds, rounded to one decimal: 0.4321 prints as 0.4 and 12.06 as 12.1.
  // The escape byte in the filter must come out as the text \x1B, or a user name could drive the
  // terminal.
  r.steps = {{"", "every server is dead: trying them in order", std::nullopt},
             {"192.0.2.10", "bind as cn=admin,dc=example,dc=com: success", 0.4321},
             {"192.0.2.10", "search for (uid=\x1b[2Jroot): no entry", 12.06}};
  r.profile_attribute = "memberOf";
  r.profile = {"cn=ops", "cn=net\nadmins"};
  r.recorded = false;
  r.record_error = "store: database is locked";
  EXPECT_EQ(ldapclient::report_lines(r, false),
            (std::vector<std::string>{
                "accepted by server 192.0.2.10", "profile memberOf: cn=ops; cn=net\\x0Aadmins",
                "warning: the statistics were not recorded: store: database is locked"}));
  EXPECT_EQ(ldapclient::report_lines(r, true),
            (std::vector<std::string>{
                "every server is dead: trying them in order",
                "server 192.0.2.10: bind as cn=admin,dc=example,dc=com: success (0.4 ms)",
                "server 192.0.2.10: search for (uid=\\x1B[2Jroot): no entry (12.1 ms)",
                "accepted by server 192.0.2.10", "profile memberOf: cn=ops; cn=net\\x0Aadmins",
                "warning: the statistics were not recorded: store: database is locked"}));
  // An accepted login with no values still prints its profile line, so a missing attribute can be
  // seen.
  r.profile.clear();
  r.recorded = true;
  EXPECT_EQ(
      ldapclient::report_lines(r, false),
      (std::vector<std::string>{"accepted by server 192.0.2.10", "profile memberOf: (no values)"}));
  // The attribute name is still set here, but a rejected login prints no profile line at all.
  r.outcome = Outcome::Rejected;
  r.reason = Reason::WrongPassword;
  EXPECT_EQ(ldapclient::report_lines(r, false),
            std::vector<std::string>{"rejected by server 192.0.2.10: wrong password"});
}

bool sigpipe_blocked() {
  sigset_t now;
  // With a null set the first argument is ignored and the call only reads the mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, SIGPIPE) == 1;
}

bool sigpipe_pending() {
  sigset_t p;
  sigpending(&p);
  return sigismember(&p, SIGPIPE) == 1;
}

TEST(SigpipeGuardTest, ASigpipeOfTheLoginNeverReachesTheHost) {
  // If SIGPIPE were already blocked, the test could not tell the guard's own block from the
  // inherited one.
  ASSERT_FALSE(sigpipe_blocked());
  {
    const ldapclient::SigpipeGuard guard;
    EXPECT_TRUE(sigpipe_blocked());
    pthread_kill(pthread_self(), SIGPIPE);  // as a write to a closed socket raises it
    EXPECT_TRUE(sigpipe_pending());
  }
  // Still alive, nothing pending, the mask as it was.
  EXPECT_FALSE(sigpipe_pending());
  // By default SIGPIPE ends the process, so merely getting here shows that the guard took the
  // signal away before it unblocked it.
  EXPECT_FALSE(sigpipe_blocked());
}

TEST(SigpipeGuardTest, OneTheHostHadPendingStaysForIt) {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  // Raised while blocked, the signal stays pending before the guard exists. A second one would
  // merge with it, so the guard must leave alone what it found pending.
  pthread_kill(pthread_self(), SIGPIPE);
  { const ldapclient::SigpipeGuard guard; }
  EXPECT_TRUE(sigpipe_pending());
  EXPECT_TRUE(sigpipe_blocked());
  const timespec zero{0, 0};
  // The pending signal has to be consumed before the unblocking below, which would otherwise
  // deliver it and end the test program. The zero timeout makes this a poll: with nothing pending
  // it fails at once instead of hanging.
  EXPECT_EQ(sigtimedwait(&s, nullptr, &zero), SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

}  // namespace
