// SPDX-License-Identifier: Apache-2.0
// A person at a terminal: the prompt and sub-mode prompts, `?` help, TAB completion, Ctrl-C,
// Ctrl-D, errors pointed at under the line, secrets kept out of the history, and a store that
// another session holds locked.
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace shell_test {
namespace {

class InteractiveTest : public ShellTest {
 protected:
  std::string history() const { return dir() + "/history"; }
  Terminal open() const { return Terminal({"--store", store(), "--history", history()}, dir()); }
};

constexpr char kPrompt[] = "ldapsh# ";

TEST_F(InteractiveTest, HelpListsTheNextWordsAndKeepsTheLine) {
  Terminal t = open();
  t.read_until(kPrompt);
  t.send("ldap-server ?");
  const std::string screen = t.read_until("ldapsh# ldap-server ");
  EXPECT_NE(screen.find("ldap-server ?\n"
                        "  deadtime  Time a server that does not answer is left out\n"
                        "  timeout   Default time to wait for a server\n"
                        "  port      Default TCP port of the servers\n"
                        "  host      Configure one LDAP server\n"),
            std::string::npos)
      << screen;
  // The line is still there to go on with.
  t.send("timeout ?");
  EXPECT_NE(t.read_until("Seconds\n").find("timeout ?\n  <1-60>  Seconds\n"), std::string::npos);
  t.send("\x04");
  t.send("\x15\x04");
  EXPECT_EQ(t.wait(), 0);
}

TEST_F(InteractiveTest, TabCompletesAUniqueWordAndListsTheChoices) {
  Terminal t = open();
  t.read_until(kPrompt);
  t.send("fea\t");
  EXPECT_NE(t.read_until("feature ").find("feature "), std::string::npos);
  t.send("l\t\r");
  t.read_until(kPrompt);
  t.send("show ldap-se\t");
  const std::string choices = t.read_until("ldapsh# show ldap-se");
  EXPECT_NE(choices.find("  ldap-server      The LDAP servers and global settings\n"
                         "  ldap-search-map  The LDAP search maps\n"),
            std::string::npos)
      << choices;
  t.send("r\t\r");
  const std::string listing = t.read_until("total number of servers : 0");
  EXPECT_NE(listing.find("timeout      : 5\n"), std::string::npos) << listing;
  t.read_until(kPrompt);
  t.send("exit\r");
  EXPECT_EQ(t.wait(), 0);
}

// TAB completes a configured name where one is asked for: as it is stored (a host typed in
// another case) and quoted where it needs it; with several, the part they share.
TEST_F(InteractiveTest, TabCompletesAConfiguredName) {
  ASSERT_EQ(lines({"feature ldap", "ldap-server host LDAP.Example.COM",
                   "ldap-server host 192.0.2.1", "aaa group server ldap \"core admins\"", "exit",
                   "ldap search-map corp-a", "exit", "ldap search-map corp-b", "exit"})
                .status,
            0);
  Terminal t = open();
  t.read_until(kPrompt);
  // The line is run each time: what it enters or shows is the line as completed.
  t.send("aaa group server ldap co\t\r");
  t.read_until("ldapsh(config-ldap-group-\"core admins\")# ");
  t.send("end\r");
  t.read_until(kPrompt);
  t.send("show ldap-server statistics LDAP\t\r");
  const std::string stats = t.read_until(kPrompt);
  EXPECT_NE(stats.find("ldap.example.com"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("192.0.2.1"), std::string::npos) << stats;
  t.send("ldap search-map c\t");
  EXPECT_NE(t.read_until("search-map corp-").find("corp-"), std::string::npos);
  t.send("\t");  // two left: listed
  const std::string listed = t.read_until("ldapsh# ldap search-map corp-");
  EXPECT_NE(listed.find("  corp-a  A configured search map\n  corp-b  A configured search map\n"),
            std::string::npos)
      << listed;
  t.send("b\t\r");
  t.read_until("ldapsh(config-ldap-search-map-corp-b)# ");
  // The names are read without the write lock: another session holding it does not keep them.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  t.send("do test aaa group ?");
  const std::string held = t.read_until("A configured server group\n");
  EXPECT_NE(held.find("  \"core admins\"  A configured server group\n"), std::string::npos) << held;
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  t.send("\x15\x04");
  EXPECT_EQ(t.wait(), 0);
}

TEST_F(InteractiveTest, CtrlCAbandonsTheLineAndSubModesShowInThePrompt) {
  Terminal t = open();
  t.read_until(kPrompt);
  t.send("feature ldap\x03");
  EXPECT_NE(t.read_until("^C\nldapsh# ").find("^C\nldapsh# "), std::string::npos);
  t.send("aaa group server ldap g\r");
  EXPECT_NE(t.read_until(kPrompt).find("% The ldap feature is not enabled"),
            std::string::npos);  // the abandoned line did not run
  t.send("feature ldap\r");
  t.read_until(kPrompt);
  t.send("aaa group server ldap g\r");
  t.read_until("ldapsh(config-ldap-group-g)# ");
  t.send("ldap search-map m\r");
  t.read_until("ldapsh(config-ldap-search-map-m)# ");
  t.send("exit\r");
  t.read_until(kPrompt);
  t.send("\x04");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_EQ(lines({"show running-config ldap"}).out,
            "feature ldap\nldap search-map m\nexit\naaa group server ldap g\nexit\n");
}

// A sub-mode's prompt names its entry as it would be typed, quoted and cut; `end` leaves any
// sub-mode and does nothing at the top; `do` runs a top-level command without leaving; a comment
// line does nothing, and a `?` in it is its text.
TEST_F(InteractiveTest, PromptsNameTheEntryAndEndDoAndCommentsMoveAsTyped) {
  ASSERT_EQ(lines({"feature ldap"}).status, 0);
  // A person in a UTF-8 locale (the shell inherits it).
  setenv("LC_ALL", "C.UTF-8", 1);
  Terminal t = open();
  unsetenv("LC_ALL");
  t.read_until(kPrompt);
  t.send("ldap search-map corp-users\r");
  EXPECT_NE(t.read_until("ldapsh(config-ldap-search-map-corp-users)# ").find("corp-users)# "),
            std::string::npos);
  t.send("do show running-config ldap\r");
  const std::string shown = t.read_until("ldapsh(config-ldap-search-map-corp-users)# ");
  EXPECT_NE(shown.find("ldap search-map corp-users\nexit\n"), std::string::npos) << shown;
  t.send("end\r");
  t.read_until(kPrompt);
  t.send("end\r");  // at the top: nothing, and the shell goes on
  t.read_until(kPrompt);
  t.send("aaa group server ldap \"core admins\"\r");
  t.read_until("ldapsh(config-ldap-group-\"core admins\")# ");
  t.send("end\r");
  t.read_until(kPrompt);
  t.send("aaa group server ldap abcdefghijklmnopqrstuvwxyz\r");
  t.read_until("ldapsh(config-ldap-group-abcdefghijklmnopqrst...)# ");
  t.send("exit\r");
  t.read_until(kPrompt);
  // The marker counts the prompt's characters, not its bytes.
  t.send("aaa group server ldap gr\xc3\xbcppe\r");
  t.read_until("ldapsh(config-ldap-group-gr\xc3\xbcppe)# ");
  t.send("servr 192.0.2.1\r");
  const std::string refused = t.read_until("marker.\n");
  EXPECT_NE(refused.find("servr 192.0.2.1\n" + std::string(34, ' ') + "^\n"), std::string::npos)
      << refused;
  t.read_until(")# ");
  t.send("end\r");
  t.read_until(kPrompt);
  t.send("! a note? with a tab\there\r");
  const std::string note = t.read_until(kPrompt);
  EXPECT_NE(note.find("! a note? with a tab"), std::string::npos) << note;
  EXPECT_EQ(note.find("% "), std::string::npos) << note;
  t.send("\x04");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_EQ(lines({"show running-config ldap"}).out,
            "feature ldap\nldap search-map corp-users\nexit\naaa group server ldap "
            "abcdefghijklmnopqrstuvwxyz\nexit\naaa group server ldap \"core admins\"\nexit\n"
            "aaa group server ldap gr\xc3\xbcppe\nexit\n");
}

// A group removed inside its own sub-mode: the prompt stays until exit or end, and the
// sub-mode's commands are refused rather than making the group again.
TEST_F(InteractiveTest, AnEntryRemovedInItsSubModeIsNotMadeAgain) {
  ASSERT_EQ(lines({"feature ldap", "ldap-server host 192.0.2.1"}).status, 0);
  Terminal t = open();
  t.read_until(kPrompt);
  t.send("aaa group server ldap admins\r");
  t.read_until("ldapsh(config-ldap-group-admins)# ");
  t.send("no aaa group server ldap admins\r");
  t.read_until("ldapsh(config-ldap-group-admins)# ");
  t.send("server 192.0.2.1\r");
  const std::string refused = t.read_until("ldapsh(config-ldap-group-admins)# ");
  EXPECT_NE(refused.find("% The server group \"admins\" no longer exists: exit or end leaves "
                         "its sub-mode; aaa group server ldap admins makes it again\n"),
            std::string::npos)
      << refused;
  t.send("exit\r");
  t.read_until(kPrompt);
  t.send("\x04");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_EQ(lines({"show running-config ldap"}).out, "feature ldap\nldap-server host 192.0.2.1\n");
}

// Long output on the terminal waits for a key after each page: a page of `terminal length` rows
// (the terminal's height by default), its last row the prompt; space shows a page more, Enter a
// line, q quits quietly. `| no-more` and `terminal length 0` show it whole.
TEST_F(InteractiveTest, LongOutputIsPagedOnTheTerminal) {
  std::vector<std::string> setup{"feature ldap"};
  for (int i = 1; i <= 60; ++i) setup.push_back("ldap-server host 192.0.2." + std::to_string(i));
  ASSERT_EQ(lines(setup).status, 0);
  const auto host = [](int i) { return "ldap-server host 192.0.2." + std::to_string(i) + "\n"; };
  Terminal t = open();
  t.read_until(kPrompt);
  t.send("terminal length 5\r");
  t.read_until(kPrompt);
  t.send("show running-config ldap\r");
  std::string page = t.read_until(" --More-- ");
  EXPECT_NE(page.find("feature ldap\n" + host(1) + host(2) + host(3) + " --More-- "),
            std::string::npos)
      << page;
  t.send(" ");  // a page more: four rows
  page = t.read_until(" --More-- ");
  EXPECT_NE(page.find(host(4) + host(5) + host(6) + host(7) + " --More-- "), std::string::npos)
      << page;
  EXPECT_EQ(page.find(host(8)), std::string::npos) << page;
  t.send("\r");  // a line more
  page = t.read_until(" --More-- ");
  EXPECT_NE(page.find(host(8) + " --More-- "), std::string::npos) << page;
  t.send("x");  // no key of the pager: it waits on
  t.send("q");
  page = t.read_until(kPrompt);
  EXPECT_EQ(page.find(host(9)), std::string::npos) << page;
  EXPECT_EQ(page.find("% "), std::string::npos) << page;  // quit quietly
  // Whole, with the filter that passes the pager by, and with no length.
  t.send("show running-config ldap | no-more\r");
  page = t.read_until(host(60));
  EXPECT_EQ(page.find("--More--"), std::string::npos) << page;
  t.read_until(kPrompt);
  t.send("terminal length 0\r");
  t.read_until(kPrompt);
  t.send("show running-config ldap\r");
  page = t.read_until(host(60));
  EXPECT_EQ(page.find("--More--"), std::string::npos) << page;
  t.read_until(kPrompt);
  // Back to the terminal's height (the harness's is 50 rows): 49 rows, then the prompt.
  t.send("no terminal length\r");
  t.read_until(kPrompt);
  t.send("show running-config ldap\r");
  page = t.read_until(" --More-- ");
  EXPECT_NE(page.find(host(48) + " --More-- "), std::string::npos) << page;
  t.send("q");
  t.read_until(kPrompt);
  t.send("\x04");
  EXPECT_EQ(t.wait(), 0);
}

// The editor takes the terminal before it shows the prompt, so a key typed as soon as the prompt
// shows is the editor's: Ctrl-D on the empty line ends the session at once. The terminal's mode
// changes are slowed, so that a prompt shown before them would be seen with the terminal untaken.
TEST_F(InteractiveTest, AKeyTypedAsThePromptShowsIsTheEditors) {
  Terminal t({"--store", store(), "--history", history()}, dir(), LDAPSH_SLOW_TERMINAL_PATH);
  t.read_until(kPrompt);
  EXPECT_TRUE(t.editing());
  t.send("feature ldap\r");
  t.read_until(kPrompt);
  EXPECT_TRUE(t.editing());
  t.send("\x04");
  EXPECT_EQ(t.wait(), 0);
}

TEST_F(InteractiveTest, ARefusedLineIsPointedAtUnderTheWord) {
  Terminal t = open();
  t.read_until(kPrompt);
  t.send("ldap-server hots 1\r");
  const std::string screen = t.read_until("marker.\n");
  // The marker stands under the word, past the prompt's eight columns.
  EXPECT_NE(screen.find("ldap-server hots 1\n"
                        "                    ^\n"
                        "% Unknown word \"hots\" at '^' marker.\n"),
            std::string::npos)
      << screen;
  t.send("exit\r");
  EXPECT_EQ(t.wait(), 0);
}

TEST_F(InteractiveTest, PasswordsNeverReachTheHistoryOrTheEventHistory) {
  {
    Terminal t = open();
    t.read_until(kPrompt);
    t.send("feature ldap\r");
    t.read_until(kPrompt);
    t.send("ldap-server host 192.0.2.1 rootDN cn=x password Sekr1t-A\r");
    t.read_until(kPrompt);
    t.send("ldap-server host 192.0.2.1 test username u pass Sekr1t-B\r");
    t.read_until(kPrompt);
    t.send("ldap-server host 192.0.2.1 password Sekr1t-C\r");  // refused: needs rootDN
    t.read_until(kPrompt);
    // The session's lines, the refused one too, as the history keeps them.
    t.send("show history\r");
    const std::string shown = t.read_until(kPrompt);
    EXPECT_EQ(shown.find("Sekr1t"), std::string::npos) << shown;
    EXPECT_NE(shown.find("    1  feature ldap\n"
                         "    2  ldap-server host 192.0.2.1 rootDN cn=x password ********\n"
                         "    3  ldap-server host 192.0.2.1 test username u pass ********\n"
                         "    4  ldap-server host 192.0.2.1 ********\n"
                         "    5  show history\n"),
              std::string::npos)
        << shown;
    t.send("\x04");
    EXPECT_EQ(t.wait(), 0);
  }
  const std::string kept = read_file(history());
  EXPECT_EQ(kept.find("Sekr1t"), std::string::npos) << kept;
  EXPECT_NE(kept.find("password\\040********"), std::string::npos) << kept;
  EXPECT_NE(kept.find("pass\\040********"), std::string::npos) << kept;

  const Outcome msgs = lines({"show system internal ldap event-history msgs"});
  EXPECT_EQ(msgs.out.find("Sekr1t"), std::string::npos) << msgs.out;
  EXPECT_NE(msgs.out.find("result 0: ldap-server host 192.0.2.1 rootDN cn=x password ********\n"),
            std::string::npos)
      << msgs.out;
  // A sub-mode's command is kept with the command that entered its sub-mode.
  ASSERT_EQ(lines({"aaa group server ldap \"g 1\"", "server 192.0.2.1"}).status, 0);
  const Outcome after = lines({"show system internal ldap event-history msgs"});
  EXPECT_NE(after.out.find("result 0: aaa group server ldap \"g 1\" ; server 192.0.2.1\n"),
            std::string::npos)
      << after.out;
  const Outcome errors = lines({"show system internal ldap event-history errors"});
  EXPECT_EQ(errors.out.find("Sekr1t"), std::string::npos) << errors.out;
  EXPECT_NE(errors.out.find(" Option allowed only after rootDN: password\n"), std::string::npos)
      << errors.out;
  // And a script's refusal shows the line masked on standard error.
  const Outcome script = lines({"ldap-server host 192.0.2.1 password Sekr1t-D"});
  EXPECT_EQ(script.err.find("Sekr1t"), std::string::npos) << script.err;
}

// The history keeps a password's line masked, so a recalled line carries the mask: it is
// refused, and the password stays what it was. A refusal does not show a password the grammar
// could not place either, and the history keeps such a line masked from the word refused on.
TEST_F(InteractiveTest, ARecalledLineCarriesTheMaskWhichIsNoPassword) {
  ASSERT_EQ(lines({"feature ldap"}).status, 0);
  Terminal t = open();
  t.read_until(kPrompt);
  t.send("ldap-server host 192.0.2.1 rootDN cn=x password Sekr1t-E\r");
  t.read_until(kPrompt);
  const std::string before = lines({"show running-config ldap"}).out;
  t.send("\x10");  // the line before, from the history
  EXPECT_NE(t.read_until("password ********").find("password ********"), std::string::npos);
  t.send("\r");
  const std::string refusal = t.read_until(kPrompt);
  EXPECT_NE(refusal.find("% Invalid password: \"********\" is how a password is masked (in the "
                         "history, for one); type the password itself at '^' marker.\n"),
            std::string::npos)
      << refusal;
  t.send("ldap-server host pasword Sekr1t-F\r");
  const std::string quoted = t.read_until(kPrompt);
  EXPECT_NE(quoted.find("% Unknown word \"********\" at '^' marker.\n"), std::string::npos)
      << quoted;
  t.send("\x04");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_EQ(lines({"show running-config ldap"}).out, before);
  const std::string kept = read_file(history());
  EXPECT_EQ(kept.find("Sekr1t"), std::string::npos) << kept;
  EXPECT_NE(kept.find("ldap-server\\040host\\040pasword\\040********\n"), std::string::npos)
      << kept;
  const Outcome errors = lines({"show system internal ldap event-history errors"});
  EXPECT_NE(errors.out.find(" Unknown word \"********\"\n"), std::string::npos) << errors.out;
}

TEST_F(InteractiveTest, AStoreLockedByAnotherSessionIsAClearErrorAndLosesNothing) {
  ASSERT_EQ(lines({"feature ldap"}).status, 0);
  Terminal t = open();
  t.read_until(kPrompt);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(store().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Meanwhile a script shell cannot even open the store.
  Outcome script;
  std::thread starting([&] { script = lines({"ldap-server timeout 8"}); });
  t.send("ldap-server timeout 9\r");
  const std::string screen = t.read_until(kPrompt, std::chrono::seconds(20));
  starting.join();
  EXPECT_EQ(script.status, 3);
  EXPECT_EQ(script.err, "ldapsh: the configuration store " + store() +
                            " is locked by another session; nothing was run\n");
  EXPECT_NE(screen.find("% The configuration store is locked by another session; nothing was "
                        "changed\n"),
            std::string::npos)
      << screen;
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  t.send("ldap-server timeout 9\r");
  t.read_until(kPrompt);
  t.send("\x04");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_EQ(lines({"show running-config ldap"}).out, "feature ldap\nldap-server timeout 9\n");
}

}  // namespace
}  // namespace shell_test
