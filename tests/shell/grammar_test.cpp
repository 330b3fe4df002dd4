// SPDX-License-Identifier: Apache-2.0
// The grammar as a person meets it: refused lines and their messages, `?` help in scripts,
// prefixes, quoting, the negated forms, scripts parsed whole, exit statuses, and the loading
// of the handler library.
#include <string>
#include <vector>

#include "harness.hpp"

namespace shell_test {
namespace {

class GrammarTest : public ShellTest {};

struct Refusal {
  std::string line;
  std::string err;  // the whole of standard error
};

std::string refused(const std::string& message, const std::string& shown,
                    std::size_t marker_column) {
  return "ldapsh: -c command 1: " + message + "\n  " + shown + "\n  " +
         std::string(marker_column, ' ') + "^\nldapsh: nothing was run\n";
}

TEST_F(GrammarTest, RefusedLinesPointAtTheWordAndRunNothing) {
  const Refusal kRefusals[] = {
      {"ldap-server hots 1", refused("Unknown word \"hots\"", "ldap-server hots 1", 12)},
      {"show ldap-s", refused("Ambiguous word \"ldap-s\": it may be ldap-server, ldap-search-map",
                              "show ldap-s", 5)},
      {"ldap-server host", refused("Incomplete command: expected <host>", "ldap-server host", 17)},
      {"ldap-server timeout 99", refused("Value 99 out of range: expected a number from 1 to 60",
                                         "ldap-server timeout 99", 20)},
      {"ldap-server timeout x",
       refused("Invalid value \"x\": expected a number from 1 to 60", "ldap-server timeout x", 20)},
      {"ldap-server host bad!name",
       refused("Invalid host: expected an IPv4 address, an IPv6 address or a host name of "
               "letters, digits, '-', '.' and '_' (at most 255 characters)",
               "ldap-server host bad!name", 17)},
      {"ldap-server host 192.0.2.1 rootDN \"open",
       refused("Unterminated quote", "ldap-server host 192.0.2.1 rootDN \"open", 34)},
      {"ldap-server host 192.0.2.1 port 1 port 2",
       refused("Option given twice: port", "ldap-server host 192.0.2.1 port 1 port 2", 34)},
      // The secret is masked in the line shown, and the marker still stands under the word.
      {"ldap-server host 192.0.2.1 password hunter2",
       refused("Option allowed only after rootDN: password",
               "ldap-server host 192.0.2.1 password ********", 27)},
      {"ldap-server host 192.0.2.1 rootDN x password hunter2 encrypted-password abc",
       refused("Options that exclude each other: password, encrypted-password",
               "ldap-server host 192.0.2.1 rootDN x password ******** encrypted-password ********",
               54)},
      {"ldap-server host 192.0.2.1 rootDN " + std::string(128, 'd'),
       refused("Value too long: at most 127 characters",
               "ldap-server host 192.0.2.1 rootDN " + std::string(128, 'd'), 34)},
      {"feature ldap | json",
       refused("This command takes no output filter", "feature ldap | json", 13)},
      {"show running-config ldap | json",
       refused("This command has no structured output", "show running-config ldap | json", 27)},
      {"show ldap-server | include (",
       refused("Invalid regular expression \"(\"", "show ldap-server | include (", 17)},
      {"aaa group server ldap g extra",
       refused("Unknown word \"extra\"", "aaa group server ldap g extra", 24)},
      {"server 192.0.2.1", refused("Unknown word \"server\"", "server 192.0.2.1", 0)},
  };
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.line);
    const Outcome o = lines({"feature ldap", r.line});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    // The refused line is the second: renumber the expectation.
    std::string err = r.err;
    err.replace(err.find("command 1"), 9, "command 2");
    EXPECT_EQ(o.err, err);
  }
  // Nothing ran: not even the line before the refused one.
  EXPECT_EQ(lines({"show running-config ldap"}).out, "");
}

TEST_F(GrammarTest, AFileIsParsedWholeBeforeAnythingRuns) {
  write_file(dir() + "/setup.ldapsh",
             "feature ldap\n"
             "! a comment\n"
             "ldap search-map m\n"
             "  user-profile attribute-name a\n"
             "exit\n"
             "ldap-server host 192.0.2.1 prot 389\n");
  const Outcome o = sh({"-f", dir() + "/setup.ldapsh"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "ldapsh: " + dir() +
                       "/setup.ldapsh line 6: Unknown word \"prot\"\n"
                       "  ldap-server host 192.0.2.1 prot 389\n"
                       "                             ^\n"
                       "ldapsh: nothing was run\n");
  EXPECT_EQ(lines({"show running-config ldap"}).out, "");
  // A sub-mode word outside its sub-mode is refused at its line, before anything runs.
  write_file(dir() + "/stray.ldapsh", "feature ldap\nexit\nuser-profile\n");
  EXPECT_EQ(sh({"-f", dir() + "/stray.ldapsh"}).status, 0);  // a top-level exit ends the script
  write_file(dir() + "/stray2.ldapsh", "feature ldap\nuser-profile\n");
  const Outcome stray = sh({"-f", dir() + "/stray2.ldapsh"});
  EXPECT_EQ(stray.status, 2);
  EXPECT_NE(stray.err.find("line 2: Unknown word \"user-profile\""), std::string::npos);
}

TEST_F(GrammarTest, ASearchFilterTheLibraryRefusesStopsTheScriptBeforeItRuns) {
  const Outcome o = lines({"feature ldap", "ldap search-map m",
                           "user-profile search-filter \"(uid=$user)\" base-DN dc=x"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "Error: LDAP filter variable name length error\n");  // the library's reason
  EXPECT_EQ(o.err,
            "ldapsh: -c command 3: Invalid search filter\n"
            "  user-profile search-filter \"(uid=$user)\" base-DN dc=x\n"
            "                             ^\n"
            "ldapsh: nothing was run\n");
  EXPECT_EQ(lines({"show running-config ldap"}).out, "");
  // Negated, the filter is not stored, so it is not checked.
  EXPECT_EQ(lines({"feature ldap", "ldap search-map m", "no user-profile search-filter $"}).status,
            0);
}

TEST_F(GrammarTest, StandardInputIsAScriptAndKeepGoingReportsAtTheEnd) {
  const Outcome o = sh({"--keep-going"},
                       "feature ldap\nclear ldap-server statistics 192.0.2.7\n"
                       "ldap-server deadtime 2\nno aaa group server ldap none\n"
                       "show running-config ldap\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "Error: LDAP server not found\n"
            "Error: configuration for LDAP group none does not exist\n"
            "feature ldap\nldap-server deadtime 2\n");
  EXPECT_EQ(o.err,
            "ldapsh: 2 of 5 commands failed: standard input line 2, standard input line 4\n");
  // Without it the script stops at the first failure.
  const Outcome stop = sh({}, "clear ldap-server statistics 192.0.2.7\nfeature ldap\n");
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(lines({"show running-config ldap"}).out, "feature ldap\nldap-server deadtime 2\n");
}

TEST_F(GrammarTest, HelpAnywhereInALineListsWhatMayComeThere) {
  struct HelpCase {
    std::vector<std::string> commands;
    std::string out;
  };
  const HelpCase kHelp[] = {
      {{"ldap-server host 192.0.2.1 ?"},
       "  port        TCP port of this server\n"
       "  timeout     Time to wait for this server\n"
       "  rootDN      DN to bind with\n"
       "  enable-ssl  Use SSL with this server\n"
       "  test        Account with which the server is monitored\n"
       "  <cr>        Run the command\n"},
      {{"ldap-server host 192.0.2.1 rootDN x ?"},
       "  port                TCP port of this server\n"
       "  timeout             Time to wait for this server\n"
       "  password            Password of the bind DN\n"
       "  encrypted-password  Password of the bind DN in its stored form\n"
       "  enable-ssl          Use SSL with this server\n"
       "  <cr>                Run the command\n"},
      {{"ldap-server t?"}, "  timeout  Default time to wait for a server\n"},
      {{"ldap-server timeout ?"}, "  <1-60>  Seconds\n"},
      {{"show ldap-server | ?"},
       "  include  Show only the lines that match an expression\n"
       "  json     Structured output as JSON\n"
       "  xml      Structured output as XML\n"},
      {{"show running-config ldap | ?"},
       "  include  Show only the lines that match an expression\n"},
      {{"feature ldap", "aaa group server ldap g", "authentication m?"},
       "  mechanism  Authentication mechanism\n"},
      // In quotes a '?' is part of the value.
      {{"feature ldap", "ldap search-map \"what?\"", "exit", "show running-config ldap"},
       "feature ldap\nldap search-map \"what?\"\nexit\n"},
  };
  for (const HelpCase& h : kHelp) {
    SCOPED_TRACE(h.commands.back());
    TempDir fresh;
    std::vector<std::string> args = {"--store", fresh.path() + "/store.db"};
    for (const auto& l : h.commands) args.insert(args.end(), {"-c", l});
    const Outcome o = run_shell(args, "", fresh.path());
    EXPECT_EQ(o.out, h.out);
    EXPECT_EQ(o.status, 0) << o.err;
  }
}

TEST_F(GrammarTest, PrefixesCaseQuotingAndTheNegatedForms) {
  const Outcome o = lines({
      "FEAT LDAP",
      "ldap-s host 192.0.2.1 po 1636 t 9 r \"cn=a \\\"b\\\" c\" pass secret en",
      "ldap-server host 192.0.2.2",
      "no ldap-server host 192.0.2.2 port 1 timeout 2 enable-ssl",
      "no ldap-server host 192.0.2.1 timeout",
      "aaa gr se ld g",
      "  server 192.0.2.1",
      "  authentication compare password-attribute pw",
      "  no authentication compare password-attribute",
      "  sh run ldap",
      "exit",
      "no ldap-server host 192.0.2.2",
  });
  EXPECT_EQ(o.status, 0) << o.err;
  // The running configuration of the group, shown from inside its sub-mode.
  EXPECT_NE(o.out.find("ldap-server host 192.0.2.2 port 389\naaa group server ldap g\n"
                       "  authentication compare password-attribute userPassword\n"
                       "  no authentication compare\n  server 192.0.2.1\nexit\n"),
            std::string::npos)
      << o.out;
  const Outcome run = lines({"show running-config ldap | include ^ldap-server"});
  EXPECT_EQ(run.out.substr(0, run.out.find(" encrypted-password")),
            "ldap-server host 192.0.2.1 port 1636 rootDN \"cn=a \\\"b\\\" c\"");
  EXPECT_EQ(run.out.substr(run.out.rfind(' ')), " enable-ssl\n");
  EXPECT_EQ(run.out.find("secret"), std::string::npos);
}

TEST_F(GrammarTest, EveryRunningConfigLineTakesANoInFront) {
  const std::string server = "ldap-server host 192.0.2.1 port 636 timeout 7 rootDN cn=x password p";
  ASSERT_EQ(lines({"feature ldap", "ldap-server deadtime 4", "ldap-server timeout 9",
                   server + " enable-ssl",
                   "ldap-server host 192.0.2.1 test username u password p dn cn=u idle-time 5"})
                .status,
            0);
  const Outcome run = lines({"show running-config ldap"});
  std::vector<std::string> negated;
  std::size_t start = run.out.find('\n') + 1;  // all but "feature ldap"
  for (std::size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
    negated.push_back("no " + run.out.substr(start, nl - start));
  ASSERT_EQ(negated.size(), 4u) << run.out;
  // Accepted as they stand: each resets what it names, the server keeps its entry.
  const Outcome o = lines({negated[3], negated[2], negated[1], negated[0]});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(
      lines({"show running-config ldap"}).out,
      "feature ldap\nldap-server host 192.0.2.1 port 389 rootDN \"\" encrypted-password \"\"\n"
      "ldap-server host 192.0.2.1 test\n");
  // The host alone removes it.
  EXPECT_EQ(lines({"no ldap-server host 192.0.2.1"}).status, 0);
  EXPECT_EQ(lines({"show running-config ldap"}).out, "feature ldap\n");
}

TEST_F(GrammarTest, ExitStatusesForTheInvocation) {
  const Outcome missing = sh({"-f", dir() + "/none.ldapsh"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "ldapsh: cannot read " + dir() + "/none.ldapsh: No such file or directory\n");
  EXPECT_EQ(sh({"--bogus"}).status, 2);
  const Outcome lib = sh({"--library", dir() + "/nothing.so", "-c", "show running-config ldap"});
  EXPECT_EQ(lib.status, 3);
  EXPECT_EQ(lib.err,
            "ldapsh: cannot load the handler library " + dir() + "/nothing.so: " + dir() +
                "/nothing.so: cannot open shared object file: No such file or directory\n");
  EXPECT_EQ(lib.out, "");
}

TEST_F(GrammarTest, AMissingHandlerIsOneClearErrorAndTheShellGoesOn) {
  const Outcome o = sh({"--library", LDAPSH_PARTIAL_LIBRARY_PATH, "--keep-going", "-c",
                        "show ldap internal mem-stats", "-c", "show running-config ldap all"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "ldap-server deadtime 0\nldap-server timeout 5\nldap-server port 389\n");
  EXPECT_EQ(o.err, std::string("% The handler library ") + LDAPSH_PARTIAL_LIBRARY_PATH +
                       " lacks ldap_show_memstats\n"
                       "ldapsh: 1 of 2 commands failed: -c command 1\n");
}

TEST_F(GrammarTest, TheCommandReferenceIsTheTable) {
  const Outcome o = run_shell({"--command-reference"}, "", dir());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(read_file(std::string(LDAPSH_SOURCE_DIR) + "/docs/commands.md"), o.out)
      << "docs/commands.md is out of date: regenerate it with ldapsh --command-reference";
}

}  // namespace
}  // namespace shell_test
