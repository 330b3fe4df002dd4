// SPDX-License-Identifier: Apache-2.0
// Fail-over: a first member that gives no answer (stopped, silent, refusing, TLS that fails,
// garbage) is passed by for the second, which decides; the first is marked dead and its
// statistics say what happened, field by field. A network timeout runs on the real clock: its
// bound is asserted with a generous margin.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "client_test.hpp"
#include "network.hpp"

namespace ldapclient_test {
namespace {

// The ways the first member can fail. The switch in the test builds the server for each one; an
// enumerator without a case there would leave the host empty and the port 0.
enum class First {
  StoppedSlapd,
  StoppedSlapdOverLdaps,
  Silent,
  SilentStartTls,
  SilentLdaps,
  StartTlsThenMute,
  ClosedPort,
  GarbageFrame,
  GarbageText,
  WrongCaLdaps,
  WrongCaStartTls,
  HostNotInCertificate,
  StartTlsRefused,
};

// One way of failing with what it must leave behind. The four counters are the first member's
// totals after a single login, as its server is new in each test.
struct FailoverCase {
  const char* name;
  First first;
  bool waits_for_timeout;  // else it must fail over well before the timeout
  bool needs_port_636;
  // Compared as a prefix of the reported step, so a row may stop before details that vary, such as
  // the error text after "TLS handshake failed".
  const char* failing_step;  // the first member's last step, its server and time left out
  u32 sent, timed_out, not_processed, with_errors;
};

// The two timeouts keep the two kinds of row apart by the clock: a row that waits must take at
// least 0.9 s of its 1 s, a row that must not wait has to finish in under 2 s of its 3 s.
constexpr u32 kTimeout = 1;      // the first member's own timeout where it waits
constexpr u32 kLongTimeout = 3;  // where it must not wait at all
constexpr u32 kDeadtime = 5;     // minutes

// A request counts as sent even if its answer never comes or TLS fails after it; only the closed
// port leaves sent at 0. A failed handshake raises none of the other three counters, garbage
// counts as not processed, and a refused StartTLS is a real answer with an error result.
const FailoverCase kCases[] = {
    {"StoppedSlapd", First::StoppedSlapd, true, false,
     "bind as cn=admin,dc=example,dc=com: "
     "no answer within 1 s",
     1, 1, 0, 0},
    {"StoppedSlapdOverLdaps", First::StoppedSlapdOverLdaps, true, true,
     "bind as cn=admin,dc=example,dc=com: no answer within 1 s: the connection was cut", 1, 1, 0,
     0},
    {"SilentListener", First::Silent, true, false,
     "bind as cn=admin,dc=example,dc=com: no answer within 1 s", 1, 1, 0, 0},
    {"SilentListenerStartTls", First::SilentStartTls, true, false, "StartTLS: no answer within 1 s",
     1, 1, 0, 0},
    {"SilentListenerLdaps", First::SilentLdaps, true, true,
     "bind as cn=admin,dc=example,dc=com: no answer within 1 s: the connection was cut", 1, 1, 0,
     0},
    {"StartTlsAnsweredThenSilent", First::StartTlsThenMute, true, false,
     "StartTLS: no answer within 1 s: the connection was cut", 1, 1, 0, 0},
    {"ClosedPort", First::ClosedPort, false, false,
     "bind as cn=admin,dc=example,dc=com: cannot connect", 0, 0, 0, 0},
    {"GarbageFrame", First::GarbageFrame, false, false,
     "bind as cn=admin,dc=example,dc=com: an answer that is no LDAP message", 1, 0, 1, 0},
    {"GarbageText", First::GarbageText, false, false,
     "bind as cn=admin,dc=example,dc=com: an answer that is no LDAP message", 1, 0, 1, 0},
    {"WrongCaLdaps", First::WrongCaLdaps, false, true,
     "bind as cn=admin,dc=example,dc=com: TLS handshake failed", 1, 0, 0, 0},
    {"WrongCaStartTls", First::WrongCaStartTls, false, false, "StartTLS: TLS handshake failed", 1,
     0, 0, 0},
    {"HostNotInCertificate", First::HostNotInCertificate, false, false,
     "StartTLS: TLS handshake failed", 1, 0, 0, 0},
    {"StartTlsRefusedNoFallBackToPlain", First::StartTlsRefused, false, false,
     "StartTLS refused: Protocol error (2)", 1, 0, 0, 1},
};

// GoogleTest finds this by its name and argument types and prints the row's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const FailoverCase& c, std::ostream* os) { *os << c.name; }

class FailoverTest : public ClientTest, public ::testing::WithParamInterface<FailoverCase> {};

TEST_P(FailoverTest, TheSecondMemberDecidesAndTheFirstIsDead) {
  const FailoverCase& c = GetParam();
  // Checked before anything is started, because the ldaps rows have to bind port 636 itself.
  if (c.needs_port_636 && !can_bind_privileged_ports())
    GTEST_SKIP() << "ldaps on port 636 needs root or CAP_NET_BIND_SERVICE";
  // Declared outside the switch so that the server built in one of its cases is still there during
  // the login. The pointers for the other kinds stay null.
  std::unique_ptr<Slapd> slapd;
  std::unique_ptr<SilentServer> silent;
  std::unique_ptr<ScriptedServer> scripted;
  std::unique_ptr<ClosedPort> closed;
  std::string host;
  u32 port = 0;
  bool ssl = false;
  // The right CA is the default; only the two wrong-CA rows replace it, so that in the other TLS
  // rows the CA is not the cause of the failure.
  std::string ca = TlsAuthority::shared().ca_file();
  switch (c.first) {
    case First::StoppedSlapd:
    case First::StoppedSlapdOverLdaps: {
      DirectoryOptions o;
      o.ldaps = c.first == First::StoppedSlapdOverLdaps;
      slapd = std::make_unique<Slapd>(o);
      slapd->pause();
      host = slapd->address();
      port = o.ldaps ? 636 : slapd->port();
      ssl = o.ldaps;
      break;
    }
    case First::Silent:
    case First::SilentStartTls:
    case First::SilentLdaps:
      silent = std::make_unique<SilentServer>(c.first == First::SilentLdaps ? 636 : 0);
      host = silent->address();
      port = silent->port();
      // The same flag serves both kinds of TLS: on port 636 the expected step is the bind, over
      // ldaps, and on another port it is StartTLS.
      ssl = c.first != First::Silent;
      break;
    case First::StartTlsThenMute:
      scripted = std::make_unique<ScriptedServer>(ScriptedServer::Script::StartTlsThenMute);
      host = scripted->address();
      port = scripted->port();
      ssl = true;
      break;
    case First::ClosedPort:
      closed = std::make_unique<ClosedPort>();
      host = closed->address();
      port = closed->port();
      break;
    case First::GarbageFrame:
    case First::GarbageText:
      // The length 7 is given because the frame ends in a zero byte, which a string built from the
      // bare literal would lose.
      scripted = std::make_unique<ScriptedServer>(
          ScriptedServer::Script::Bytes, c.first == First::GarbageFrame
                                             ? std::string("\x30\x05\x02\x01\x01\x0a\x00", 7)
                                             : std::string("HTTP/1.0 400 Bad Request\r\n\r\n"));
      host = scripted->address();
      port = scripted->port();
      break;
    case First::WrongCaLdaps:
    case First::WrongCaStartTls:
    case First::HostNotInCertificate:
    case First::StartTlsRefused: {
      DirectoryOptions o;
      o.ldaps = c.first == First::WrongCaLdaps;
      // Without TLS on the server, StartTLS is answered with an error. The login must then go to
      // the second member and not send the password to the first in plain text.
      o.tls = c.first != First::StartTlsRefused;
      o.second_address = c.first == First::HostNotInCertificate;
      slapd = std::make_unique<Slapd>(o);
      // For the certificate row the login goes to the server's second address with the right CA,
      // so what fails is the match of the host and not the chain.
      host = o.second_address ? slapd->second_address() : slapd->address();
      port = o.second_address ? slapd->second_port() : o.ldaps ? 636 : slapd->port();
      ssl = true;
      if (c.first == First::WrongCaLdaps || c.first == First::WrongCaStartTls)
        ca = TlsAuthority::shared().wrong_ca_file();
      break;
    }
  }
  Slapd second;
  dev.set_global(5, 389, 0);
  // The CA file is set for the whole device, but the second member is added without TLS, so a
  // wrong CA can only stop the first.
  dev.set_ca_file(ca);
  const u32 timeout = c.waits_for_timeout ? kTimeout : kLongTimeout;
  ServerSpec first_spec(host, port);
  first_spec.with_timeout(timeout).binding_as(kRootDn, kRootPassword);
  if (ssl) first_spec.with_ssl();
  dev.add_server(first_spec);
  dev.add_server(ServerSpec(second.address(), second.port()).binding_as(kRootDn, kRootPassword));
  dev.add_map(people_map());
  // The failing host stands first in the list, so it is tried before the second member.
  dev.add_group(GroupSpec("corp", {host, second.address()}, "people").with_deadtime(kDeadtime));
  // Taken before the login, because the expected records below are these with the changes of one
  // login put in.
  const Stats first_before = dev.stats(host);
  const Stats second_before = dev.stats(second.address());

  ldapclient::LoginReport r;
  const double took = seconds_of([&] { r = dev.login("corp", "alice", kAlice.password); });

  EXPECT_EQ(ldapclient::outcome_line(r), "accepted by server " + second.address());
  if (c.waits_for_timeout) {
    // The lower bound shows that the timeout was really waited for; the upper one, 3 s for a
    // timeout of 1 s, leaves room for the second member's login on a slow machine.
    EXPECT_GE(took, 0.9 * timeout);
    EXPECT_LE(took, timeout + 2.0);
  } else {
    EXPECT_LT(took, timeout - 1.0);
  }
  const auto steps = steps_without_times(r);
  const std::string failing = "server " + host + ": " + c.failing_step;
  EXPECT_NE(std::find_if(steps.begin(), steps.end(),
                         [&](const std::string& s) { return s.rfind(failing, 0) == 0; }),
            steps.end())
      << "no step \"" << failing << "\" in:\n"
      << ::testing::PrintToString(steps);

  // Starting from the earlier record means that a field not set below must be unchanged. State 1
  // is dead, and previous is how long the state before it lasted.
  Stats want = first_before;
  want.state = 1;
  want.since = kT0;
  want.previous = kT0 - first_before.since;
  want.times_dead = 1;
  want.sent = c.sent;
  want.timed_out = c.timed_out;
  want.not_processed = c.not_processed;
  want.with_errors = c.with_errors;
  // One login passing the member by is one failure in every row, whichever of the other counters
  // moved.
  want.failed = 1;
  EXPECT_EQ(dev.stats(host), want);
  // The dead time is set in minutes and kept as a moment in seconds: 5 * 60 is 300 s after kT0.
  EXPECT_EQ(dev.dead_until(host), kT0 + kDeadtime * 60);

  Stats want_second = second_before;
  want_second.state = 2;
  want_second.since = kT0;
  want_second.previous = kT0 - second_before.since;
  // The device's bind, the search and alice's own bind make three requests, but the login counts
  // as one success.
  want_second.sent = 3;
  want_second.successful = 1;
  EXPECT_EQ(dev.stats(second.address()), want_second);
  EXPECT_EQ(dev.dead_until(second.address()), std::nullopt);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Members, FailoverTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ldapclient_test
