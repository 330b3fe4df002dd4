// SPDX-License-Identifier: Apache-2.0
// The LDAP client's commands in the shell where no directory server is needed: the feature
// gate, a script's test login without its password, the client's shared object loaded by the
// first command that needs it and by no other, the password kept out of every history and echo,
// and the no-echo prompt abandoned. Logins against a real slapd are tests/client/through_shell/.
#include <string>
#include <vector>

#include "harness.hpp"

namespace shell_test {
namespace {

class ClientCommandsTest : public ShellTest {
 protected:
  // Every file the dynamic loader opened while the shell ran the commands, its messages apart.
  Outcome traced(const std::vector<std::string>& commands) const {
    std::vector<std::string> args = {"--store", store()};
    for (const std::string& c : commands) args.insert(args.end(), {"-c", c});
    return run_shell(args, "", dir(), "", {"LD_DEBUG=files"});
  }
  std::string history() const { return dir() + "/history"; }
};

constexpr char kFeatureOff[] = "% The ldap feature is not enabled: enter \"feature ldap\" first\n";
constexpr char kPrompt[] = "ldapsh# ";

bool loaded(const Outcome& r, const std::string& library) {
  return r.err.find("file=" + library) != std::string::npos;
}

TEST_F(ClientCommandsTest, TheFeatureGateComesFirst) {
  for (const std::string line :
       {"test aaa group corp alice Gate-Pw-1", "test aaa verbose group corp alice Gate-Pw-2",
        "test aaa group corp alice", "ldap tls ca-file /nonexistent/ca.pem",
        "no ldap tls ca-file"}) {
    SCOPED_TRACE(line);
    const Outcome r = lines({line});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(kFeatureOff) +
                         "% -c:1: The command failed; the lines after it were not "
                         "run\n");
  }
}

TEST_F(ClientCommandsTest, AScriptGivesThePasswordOrTheLoginFails) {
  const Outcome r = lines({"feature ldap", "test aaa group corp alice", "show ldap-server"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "% No password given: a script gives it after the user name (at a terminal the shell "
            "asks for it)\n"
            "% -c:2: The command failed; the lines after it were not run\n");
  // Given, the login runs: here it says what the configuration lacks.
  const Outcome given = lines({"test aaa group corp alice Script-Pw-1"});
  EXPECT_EQ(given.status, 1);
  EXPECT_EQ(given.out, "configuration error: no server group corp is configured\n");
}

TEST_F(ClientCommandsTest, OnlyACommandThatNeedsTheClientLoadsLibldap) {
  ASSERT_EQ(lines({"feature ldap", "ldap-server host 192.0.2.1"}).status, 0);
  const Outcome others =
      traced({"show ldap-server", "show running-config ldap", "ldap-server host 192.0.2.2",
              "show ldap-server statistics", "no ldap tls ca-file"});
  EXPECT_EQ(others.status, 0) << others.err;
  EXPECT_TRUE(loaded(others, "/")) << "LD_DEBUG traced nothing: " << others.err;
  EXPECT_FALSE(loaded(others, "libldap-")) << others.err;
  EXPECT_FALSE(loaded(others, "libgnutls")) << others.err;
  EXPECT_FALSE(loaded(others, "libldapcmd-client")) << others.err;

  for (const std::string line :
       {"test aaa group corp alice Load-Pw-1", "ldap tls ca-file rel.pem"}) {
    SCOPED_TRACE(line);
    const Outcome login = traced({line});
    EXPECT_EQ(login.status, 1);
    EXPECT_TRUE(loaded(login, "libldap-")) << login.err;
    EXPECT_TRUE(loaded(login, "libgnutls")) << login.err;
  }
}

TEST_F(ClientCommandsTest, ThePasswordIsMaskedInTheEventHistoryAndInARefusedLine) {
  ASSERT_EQ(lines({"feature ldap", "test aaa group corp alice Masked-Pw-1"}).status, 1);
  EXPECT_EQ(lines({"test aaa verbose group corp alice Masked-Pw-2"}).status, 1);
  // A refused line is echoed masked, wherever the grammar stopped: after the password, or at a
  // word mistyped, added or left out before it.
  struct Refused {
    std::string line;
    std::string echo;
  };
  for (const Refused& r : {
           Refused{"test aaa group corp alice Masked-Pw-3 extra",
                   "  test aaa group corp ******** ******** ********\n"},
           Refused{"test aaa grup corp alice Masked-Pw-4",
                   "  test aaa grup corp ******** ********\n"},
           Refused{"test aaa corp alice Masked-Pw-5", "  test aaa corp alice ********\n"},
           Refused{"test aaa verbose group corp extra alice \"Masked Pw 6\"",
                   "  test aaa verbose group ******** ******** ******** ********\n"},
       }) {
    SCOPED_TRACE(r.line);
    const Outcome refused = lines({r.line});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.find("Masked"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(r.echo), std::string::npos) << refused.err;
  }

  const Outcome msgs = lines({"show system internal ldap event-history msgs"});
  EXPECT_EQ(msgs.out.find("Masked"), std::string::npos) << msgs.out;
  EXPECT_NE(msgs.out.find("result 1: test aaa group corp alice ********\n"), std::string::npos)
      << msgs.out;
  EXPECT_NE(msgs.out.find("result 1: test aaa verbose group corp alice ********\n"),
            std::string::npos)
      << msgs.out;
  const Outcome errors = lines({"show system internal ldap event-history errors"});
  EXPECT_EQ(errors.out.find("Masked"), std::string::npos) << errors.out;
  EXPECT_NE(errors.out.find(" Unknown word \"********\"\n"), std::string::npos) << errors.out;
}

TEST_F(ClientCommandsTest, AtATerminalThePasswordTypedOnTheLineIsKeptMasked) {
  ASSERT_EQ(lines({"feature ldap"}).status, 0);
  {
    Terminal t({"--store", store(), "--history", history()}, dir());
    t.read_until(kPrompt);
    t.send("test aaa group corp alice Typed-Pw-1\r");
    const std::string screen = t.read_until(kPrompt);
    EXPECT_NE(screen.find("configuration error: no server group corp is configured\n"),
              std::string::npos)
        << screen;
    t.send("test aaa grop corp alice Typed-Pw-2\r");  // refused, and kept
    t.read_until(kPrompt);
    t.send("\x04");
    EXPECT_EQ(t.wait(), 0);
  }
  const std::string kept = read_file(history());
  EXPECT_EQ(kept.find("Typed-Pw"), std::string::npos) << kept;
  EXPECT_NE(kept.find("test\\040aaa\\040group\\040corp\\040alice\\040********\n"),
            std::string::npos)
      << kept;
  // Kept, a refused line is masked from the word refused on.
  EXPECT_NE(kept.find("test\\040aaa\\040********\n"), std::string::npos) << kept;
}

// The prompt itself is shown working against a real directory in tests/client/through_shell/;
// here, what abandoning it does: the login is not run, and the shell goes on.
TEST_F(ClientCommandsTest, APasswordPromptAbandonedRunsNoLogin) {
  ASSERT_EQ(lines({"feature ldap"}).status, 0);
  Terminal t({"--store", store(), "--history", history()}, dir());
  for (const char* abandon : {"\x03", "\x04"}) {
    SCOPED_TRACE(abandon[0] == '\x03' ? "Ctrl-C" : "Ctrl-D");
    t.read_until(kPrompt);
    t.send("test aaa group corp alice\r");
    EXPECT_NE(t.read_until("Password: ").find("Password: "), std::string::npos);
    t.send(abandon);
    const std::string screen = t.read_until(kPrompt);
    EXPECT_NE(screen.find("% No password was read (nothing was typed); no server was asked\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("configuration error"), std::string::npos) << screen;
    t.send("show ldap-server statistics\r");
  }
  t.read_until(kPrompt);
  t.send("\x04");
  EXPECT_EQ(t.wait(), 0);
  const Outcome msgs = lines({"show system internal ldap event-history msgs"});
  EXPECT_NE(msgs.out.find("result 1: test aaa group corp alice\n"), std::string::npos) << msgs.out;
}

}  // namespace
}  // namespace shell_test
