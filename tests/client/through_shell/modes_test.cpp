// SPDX-License-Identifier: Apache-2.0
// `test aaa group` against a real slapd in every mode (search and bind, bind first, compare)
// over every transport (plain, StartTLS, ldaps): what the engineer sees, the exit status, the
// verbose steps, and `show ldap-server statistics` counting the traffic afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "network.hpp"
#include "shell_device.hpp"

namespace ldapclient_test {
namespace {

enum class Transport { Plain, StartTls, Ldaps };

struct TransportCase {
  const char* name;
  Transport transport;
};

void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

struct LoginCase {
  const char* group;
  std::string user;
  std::string password;
  std::string outcome;  // the lines after "... by server <host>"; empty: accepted
  unsigned sent;        // requests this login sent, StartTLS apart
  unsigned with_errors;
};

const std::string kProfile = "profile description: network-admin\n";

// Every mode against one server; each login's requests as the client counts them.
std::vector<LoginCase> cases() {
  return {
      // Search and bind: the device's bind, the search, the user's bind.
      {"search", "alice", kAlice.password, "", 3, 0},
      {"search", "alice", "not-alice-pw", ": wrong password\n", 3, 1},
      {"search", "mallory", "x", ": no such user\n", 2, 0},
      // Filter specials in a name find nobody rather than everybody.
      {"search", "*", kAlice.password, ": no such user\n", 2, 0},
      {"search", "alice)(uid=*", kAlice.password, ": no such user\n", 2, 0},
      // Bind first: the user's bind, then the search as the user.
      {"first", "alice", kAlice.password, "", 2, 0},
      {"first", "alice", "not-alice-pw", ": no such user or wrong password\n", 1, 1},
      {"first", "mallory", "x", ": no such user or wrong password\n", 1, 1},
      // Compare: the device's bind, the search, the compare (compareFalse is an answer).
      {"compare", "alice", kAlice.password, "", 3, 0},
      {"compare", "alice", "not-alice-pw", ": wrong password\n", 3, 0},
      {"compare", "mallory", "x", ": no such user\n", 2, 0},
  };
}

class ModesThroughShellTest : public ThroughShellTest,
                              public ::testing::WithParamInterface<TransportCase> {};

TEST_P(ModesThroughShellTest, EveryModeAcceptsAndRejectsRealUsers) {
  const Transport transport = GetParam().transport;
  if (transport == Transport::Ldaps && !can_bind_privileged_ports())
    GTEST_SKIP() << "ldaps on port 636 needs root or CAP_NET_BIND_SERVICE";
  DirectoryOptions o;
  o.tls = transport == Transport::StartTls;
  o.ldaps = transport == Transport::Ldaps;
  const Slapd slapd(o);
  const std::string host = slapd.address();
  const unsigned port = transport == Transport::Ldaps ? 636 : slapd.port();
  std::string setup = "feature ldap\n";
  if (transport != Transport::Plain)
    setup += "ldap tls ca-file " + TlsAuthority::shared().ca_file() + "\n";
  setup += ShellServer{host, port, 0, transport != Transport::Plain}.line() + "\n";
  setup += people_map_lines() + group_lines("search", {host}) +
           group_lines("first", {host},
                       {"authentication bind-first append-with-baseDN "
                        "\"(uid=$userid)\""}) +
           group_lines("compare", {host}, {"authentication compare"});
  dev.configure(setup);

  const unsigned per_login = transport == Transport::StartTls ? 1 : 0;  // the StartTLS request
  Stats want;
  for (const LoginCase& c : cases()) {
    SCOPED_TRACE(std::string(c.group) + " " + c.user + " " + c.password);
    const Outcome r = dev.login(c.group, c.user, c.password);
    const bool accepted = c.outcome.empty();
    EXPECT_EQ(r.out, accepted ? "accepted by server " + host + "\n" + kProfile
                              : "rejected by server " + host + c.outcome);
    EXPECT_EQ(r.status, accepted ? 0 : 1) << r.err;
    want.sent += c.sent + per_login;
    want.with_errors += c.with_errors;
    ++want.successful;
    EXPECT_EQ(dev.counters(host), want);
  }

  // Each step of an accepted login.
  const std::string scheme = transport == Transport::Ldaps ? "ldaps://" : "ldap://";
  const std::string name = transport == Transport::Plain      ? "plain"
                           : transport == Transport::StartTls ? "StartTLS"
                                                              : "ldaps";
  const std::string at = "server " + host + ": ";
  std::vector<std::string> steps = {at + "trying " + scheme + host + ":" + std::to_string(port) +
                                    " (" + name + ", timeout 5 s)"};
  if (transport == Transport::StartTls) steps.push_back(at + "StartTLS: success (T ms)");
  const std::vector<std::string> rest = {
      at + "bind as " + kRootDn + ": success (T ms)",
      at + "search " + kPeople + " for (uid=alice): 1 entry: " + kAlice.dn + " (T ms)",
      at + "bind as " + kAlice.dn + ": success (T ms)",
      "accepted by server " + host,
      "profile description: network-admin",
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  const Outcome verbose = dev.login("search", "alice", kAlice.password, true);
  EXPECT_EQ(lines_without_times(verbose.out), steps);
  EXPECT_EQ(verbose.status, 0);
}

const TransportCase kTransports[] = {
    {"Plain", Transport::Plain},
    {"StartTls", Transport::StartTls},
    {"Ldaps", Transport::Ldaps},
};

INSTANTIATE_TEST_SUITE_P(Transports, ModesThroughShellTest, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ldapclient_test
