// SPDX-License-Identifier: Apache-2.0
// Host names in a store made before the shell folded them (tests/shell/transcripts/
// host-names-in-one-spelling.ldapsh shows the folding): a server stored in another case is the
// one its name in any case names, never a second server beside it; servers whose hosts differ
// only in case are named whenever a command meets them, and never merged silently.
#include <string>

#include "harness.hpp"

namespace shell_test {
namespace {

class HostNameTest : public ShellTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(lines({"feature ldap"}).status, 0);
    for (const char* host : {"LDAP.Example.COM", "ldap.example.com.", "Old.Example.NET"})
      store_server(store(), host, [](ldapcmd::ServerEntry&) {});
  }
};

constexpr char kTwoAlike[] = "\"LDAP.Example.COM\" and \"ldap.example.com.\"";

TEST_F(HostNameTest, AServerStoredInAnotherCaseIsTheOneItsNameNames) {
  const Outcome r = lines({"ldap-server host old.example.net timeout 9",
                           "ldap-server host OLD.EXAMPLE.NET. test username probe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const Outcome config = lines({"show running-config ldap"});
  EXPECT_NE(config.out.find("ldap-server host Old.Example.NET timeout 9\n"
                            "ldap-server host Old.Example.NET test username probe\n"),
            std::string::npos)
      << config.out;
  EXPECT_EQ(config.out.find("old.example.net"), std::string::npos) << config.out;
}

TEST_F(HostNameTest, ServersThatDifferOnlyInCaseAreNamedNeverMerged) {
  // Neither is the name folded: the command cannot choose, and says which it could.
  Outcome r = lines({"ldap-server host ldap.example.com port 7"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("% The servers ") + kTwoAlike +
                       " differ from \"ldap.example.com\" only in case or a trailing dot: give "
                       "the host as one of them is stored\n"
                       "% -c:1: The command failed; the lines after it were not "
                       "run\n");
  // Given as one is stored, the command is for that one, and names the other.
  r = lines({"ldap-server host LDAP.Example.COM port 7",
             "show ldap-server statistics LDAP.Example.COM",
             "clear ldap-server statistics ldap.example.com."});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning = std::string("% Warning: the servers ") + kTwoAlike +
                              " differ only in case or a trailing dot; this command is for ";
  EXPECT_NE(r.err.find(warning + "\"LDAP.Example.COM\" alone\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("% Warning: the servers \"ldap.example.com.\" and \"LDAP.Example.COM\""),
            std::string::npos)
      << r.err;
  // The running-config writes both, and warns that read back they would be one server.
  const Outcome config = lines({"show running-config ldap"});
  EXPECT_EQ(config.status, 0);
  EXPECT_NE(config.out.find("ldap-server host LDAP.Example.COM port 7\n"
                            "ldap-server host ldap.example.com.\n"),
            std::string::npos)
      << config.out;
  EXPECT_EQ(config.err, std::string("% Warning: the servers ") + kTwoAlike +
                            " differ only in case or a trailing dot: read back, their lines "
                            "configure one server\n");
  // A group's member is named the same way.
  r = lines({"aaa group server ldap g", "server LDAP.EXAMPLE.COM"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("% The servers " + std::string(kTwoAlike)), std::string::npos) << r.err;
}

}  // namespace
}  // namespace shell_test
