// SPDX-License-Identifier: Apache-2.0
// The grammar as a person meets it where a golden transcript cannot say it (scripts parsed whole,
// `?` help, prefixes, quoting and filters refused by the library are pinned by
// tests/shell/transcripts/): refused -c lines and their messages, standard input with
// --keep-going, running-config lines negated as printed, exit statuses of the invocation, and
// the loading of the handler library.
#include <cstring>
#include <string>
#include <vector>

#include "harness.hpp"

namespace shell_test {
namespace {

// Adds nothing to the fixture, but lines() and sh() both pass the fixture's store, so within one
// test a later shell process sees what an earlier one saved. The tests below lean on that to prove
// that something was, or was not, applied.
class GrammarTest : public ShellTest {};

// One row of the table below: a command line as typed and what the shell must answer. The expected
// text is built by refused(), so it carries the position "-c:1:" until the loop over the table
// renumbers it.
struct Refusal {
  std::string line;
  std::string err;  // the whole of standard error
};

// Builds the whole standard error of a refused -c line: the message, the line echoed with an
// indent of two, and a caret under the same indent. marker_column counts from zero in the echoed
// text, not in the typed one, and the two differ where the echo is masked, escaped or cut. For
// "ldap-server hots 1" it is 12, the length of "ldap-server " with its space, which puts the caret
// under the "h".
std::string refused(const std::string& message, const std::string& shown,
                    std::size_t marker_column) {
  return "% -c:1: " + message + "\n  " + shown + "\n  " + std::string(marker_column, ' ') +
         "^\n% Nothing was run\n";
}

// Expected for passwords holding a byte outside 0x20 to 0x7e. The rows that use it cover a tab, an
// accented letter as two UTF-8 bytes (c3 a9) and the same letter as the single byte e9. The tab
// gets this message and not the one for control characters that a rootDN value gets.
constexpr char kCipherOnly[] =
    "Invalid password: the device's cipher takes printable ASCII characters only (space to '~'), "
    "or the running-config could not write it back";
// Expected where a text looks numeric but is no dotted quad: a part above 255, too few parts, a
// hexadecimal part, leading zeros or a trailing dot. Such a text must not fall through and be
// taken as a host name, though its letters, digits and dots would be allowed in one. A text like
// "bad!name" gets the general host message instead.
constexpr char kNoDottedQuad[] =
    "Invalid IPv4 address: expected four decimal numbers from 0 to 255 without leading zeros, as "
    "in 192.0.2.1";

// The rows run one after another against the same store, each in a shell process of its own. The
// single look at the running configuration after the loop therefore covers the whole table: a row
// that let even its first command through would leave "feature ldap" there.
TEST_F(GrammarTest, RefusedLinesPointAtTheWordAndRunNothing) {
  // Columns follow the echo. A secret becomes eight asterisks whatever its length: with "hunter2"
  // (seven letters) the word encrypted-password starts at column 53 as typed but at 54 as shown,
  // so 54 is expected. For a cut line the leading "..." counts too: "bogus" is typed at column
  // 135, the window opens 60 earlier at 75, and 3 dots, 59 letters and a space put the caret at
  // 63. After the marker, "bogus " and 54 letters make up the other 60.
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
      // A long line is echoed in a window of 60 characters on each side of the marker.
      {"ldap-server host 192.0.2.1 rootDN " + std::string(128, 'd'),
       refused("Value too long: at most 127 characters",
               "ldap-server host 192.0.2.1 rootDN " + std::string(60, 'd') + "...", 34)},
      {"ldap-server host 192.0.2.1 rootDN " + std::string(100, 'd') + " bogus " +
           std::string(100, 'e'),
       refused("Unknown word \"bogus\"",
               "..." + std::string(59, 'd') + " bogus " + std::string(54, 'e') + "...", 63)},
      {"ldap-server host 192.0.2.1 rootDN x " + std::string(200, 'w'),
       refused("Unknown word \"" + std::string(120, 'w') + "...\"",
               "ldap-server host 192.0.2.1 rootDN x " + std::string(60, 'w') + "...", 36)},
      // The mask is no password: a line recalled from the history is not run with it.
      {"ldap-server host 192.0.2.1 rootDN x password ********",
       refused("Invalid password: \"********\" is how a password is masked (in the history, for "
               "one); type the password itself",
               "ldap-server host 192.0.2.1 rootDN x password ********", 45)},
      {"ldap-server host 192.0.2.1 test encrypted-password \"********\"",
       refused("Invalid password: \"********\" is how a password is masked (in the history, for "
               "one); type the password itself",
               "ldap-server host 192.0.2.1 test encrypted-password ********", 51)},
      // A test password the cipher cannot carry, which the running-config could not write back.
      {"ldap-server host 192.0.2.1 test password \"tab\there\"",
       refused(kCipherOnly, "ldap-server host 192.0.2.1 test password ********", 41)},
      {"ldap-server host 192.0.2.1 test password caf\xc3\xa9",
       refused(kCipherOnly, "ldap-server host 192.0.2.1 test password ********", 41)},
      {"ldap-server host 192.0.2.1 test encrypted-password caf\xe9",
       refused(kCipherOnly, "ldap-server host 192.0.2.1 test encrypted-password ********", 51)},
      // Control characters: C0, DEL and C1 (raw or in UTF-8) are refused in a value; typed as
      // \xNN in quotes (how a stored one is shown) they are refused as well.
      {"ldap-server host 192.0.2.1 rootDN \"cn=\x1b[2J\"",
       refused("Invalid value: a control character (\\x1b) is not taken in a value",
               "ldap-server host 192.0.2.1 rootDN \"cn=\\x1b[2J\"", 34)},
      {"ldap-server host 192.0.2.1 rootDN cn=a\x7f",
       refused("Invalid value: a control character (\\x7f) is not taken in a value",
               "ldap-server host 192.0.2.1 rootDN cn=a\\x7f", 34)},
      {"ldap-server host 192.0.2.1 rootDN cn=\x9b"
       "2J",
       refused("Invalid value: a control character (\\x9b) is not taken in a value",
               "ldap-server host 192.0.2.1 rootDN cn=\\x9b"
               "2J",
               34)},
      {"ldap-server host 192.0.2.1 rootDN cn=\xc2\x9b"
       "2J",
       refused("Invalid value: a control character (\\xc2\\x9b) is not taken in a value",
               "ldap-server host 192.0.2.1 rootDN cn=\\xc2\\x9b"
               "2J",
               34)},
      {"ldap-server host 192.0.2.1 rootDN \"cn=\\x1b[2J\"",
       refused("A control character (written \\xNN) in quotes: control characters are not taken "
               "in values",
               "ldap-server host 192.0.2.1 rootDN \"cn=\\x1b[2J\"", 34)},
      // Texts that read as IPv4 addresses but are none.
      {"ldap-server host 999.1.1.1", refused(kNoDottedQuad, "ldap-server host 999.1.1.1", 17)},
      {"ldap-server host 127.1", refused(kNoDottedQuad, "ldap-server host 127.1", 17)},
      {"ldap-server host 0x7f.1", refused(kNoDottedQuad, "ldap-server host 0x7f.1", 17)},
      {"ldap-server host 192.168.001.001",
       refused(kNoDottedQuad, "ldap-server host 192.168.001.001", 17)},
      {"ldap-server host 192.0.2.1.", refused(kNoDottedQuad, "ldap-server host 192.0.2.1.", 17)},
      {"show ldap-server statistics 127.1",
       refused(kNoDottedQuad, "show ldap-server statistics 127.1", 28)},
      {"clear ldap-server statistics 10.1",
       refused(kNoDottedQuad, "clear ldap-server statistics 10.1", 29)},
      {"feature ldap | json",
       refused("This command takes no output filter", "feature ldap | json", 13)},
      {"show running-config ldap | json",
       refused("This command has no structured output", "show running-config ldap | json", 27)},
      {"show ldap-server | include (",
       refused("Invalid regular expression \"(\"", "show ldap-server | include (", 27)},
      {"show ldap-server | include a | exclude b | begin [",
       refused("Invalid regular expression \"[\"",
               "show ldap-server | include a | exclude b | begin [", 49)},
      {"show ldap-server | json | include a",
       refused("A structured filter comes last: nothing may follow it",
               "show ldap-server | json | include a", 24)},
      {"show ldap-server | count | xml",
       refused("Filter xml renders the whole output: it cannot follow a line filter",
               "show ldap-server | count | xml", 27)},
      {"show ldap-server | include a||",
       refused("Incomplete filter: expected include, exclude, begin, section, count, no-more, "
               "json, xml; an expression that holds \"|\" is quoted (\"a|\")",
               "show ldap-server | include a||", 29)},
      {"show ldap-server | no-more x",
       refused("Unknown word after the filter", "show ldap-server | no-more x", 27)},
      {"aaa group server ldap g extra",
       refused("Unknown word \"extra\"", "aaa group server ldap g extra", 24)},
      {"server 192.0.2.1", refused("Unknown word \"server\"", "server 192.0.2.1", 0)},
  };
  for (const Refusal& r : kRefusals) {
    // Names the row in a failure message, since the expectations below are the same source lines
    // for the whole table.
    SCOPED_TRACE(r.line);
    // A valid command goes first so that the row also shows the lines are checked together before
    // the first one runs.
    const Outcome o = lines({"feature ldap", r.line});
    // Status 2 means refused before running; a command that ran and failed gives 1, as the
    // keep-going test below shows.
    EXPECT_EQ(o.status, 2);
    // Refusals go to standard error alone. Output here would mean that a command had run.
    EXPECT_EQ(o.out, "");
    // The refused line is the second: renumber the expectation.
    std::string err = r.err;
    // Both labels are five characters long and the label stands at the front of the text, so the
    // echoed line and its caret keep their columns. An expectation without "-c:1:" would make
    // replace throw.
    err.replace(err.find("-c:1:"), 5, "-c:2:");
    EXPECT_EQ(o.err, err);
  }
  // Nothing ran: not even the line before the refused one.
  EXPECT_EQ(lines({"show running-config ldap"}).out, "");
}

TEST_F(GrammarTest, StandardInputIsAScriptAndKeepGoingReportsAtTheEnd) {
  const Outcome o = sh({"--keep-going"},
                       "feature ldap\nclear ldap-server statistics 192.0.2.7\n"
                       "ldap-server deadtime 2\nno aaa group server ldap none\n"
                       "show running-config ldap\n");
  // One failed command is enough for status 1, even though the last command succeeded.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "Error: LDAP server not found\n"
            "Error: configuration for LDAP group none does not exist\n"
            "feature ldap\nldap-server deadtime 2\n");
  // Standard error holds only the closing count, with positions given as source and line number:
  // commands 2 and 4 of 5.
  EXPECT_EQ(o.err, "% 2 of 5 commands failed: (standard input):2, (standard input):4\n");
  // Without it the script stops at the first failure.
  const Outcome stop = sh({}, "clear ldap-server statistics 192.0.2.7\nfeature ldap\n");
  // A failure that stops the script gives the same status as one that was passed over.
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(lines({"show running-config ldap"}).out, "feature ldap\nldap-server deadtime 2\n");
}

// Feeds the shell its own printed lines with "no " in front, so a change in how the running
// configuration is written must keep the result parseable as a negation, options and stored
// password included.
TEST_F(GrammarTest, EveryRunningConfigLineTakesANoInFront) {
  // Sets port, timeout, rootDN and password away from their defaults, so that the reset checked
  // further down is visible in the listing.
  const std::string server = "ldap-server host 192.0.2.1 port 636 timeout 7 rootDN cn=x password p";
  ASSERT_EQ(lines({"feature ldap", "ldap-server deadtime 4", "ldap-server timeout 9",
                   server + " enable-ssl",
                   "ldap-server host 192.0.2.1 test username u password p dn cn=u idle-time 5"})
                .status,
            0);
  // Read back from the store instead of written out here, because the password is printed in its
  // stored form, which depends on the device's key.
  const Outcome run = lines({"show running-config ldap"});
  std::vector<std::string> negated;
  // All but the key's fingerprint and "feature ldap".
  std::size_t start = run.out.find("feature ldap\n") + std::strlen("feature ldap\n");
  // Walks the text line by line: nl is the next newline, the piece before it is taken without it,
  // and start moves just past it. The walk ends when no newline is left, so an empty remainder
  // adds no entry.
  for (std::size_t nl; (nl = run.out.find('\n', start)) != std::string::npos; start = nl + 1)
    negated.push_back("no " + run.out.substr(start, nl - start));
  // Must stop the test here, because the indexes 0 to 3 are used next and a shorter vector would
  // be read past its end. The four lines are the deadtime, the timeout, the server and its test
  // settings.
  ASSERT_EQ(negated.size(), 4u) << run.out;
  // Accepted as they stand: each resets what it names, the server keeps its entry.
  const Outcome o = lines({negated[3], negated[2], negated[1], negated[0]});
  EXPECT_EQ(o.status, 0) << o.err;
  // Port 636 is back to 389, the timeout of 7 and SSL are gone, and rootDN and password are empty,
  // yet the server is still listed. The listing starts with "feature ldap" and has no fingerprint
  // line, as no stored password is left that would need one.
  EXPECT_EQ(
      lines({"show running-config ldap"}).out,
      "feature ldap\nldap-server host 192.0.2.1 port 389 rootDN \"\" encrypted-password \"\"\n"
      "ldap-server host 192.0.2.1 test\n");
  // The host alone removes it.
  EXPECT_EQ(lines({"no ldap-server host 192.0.2.1"}).status, 0);
  // The "test" line goes together with its host; it needs no removal of its own.
  EXPECT_EQ(lines({"show running-config ldap"}).out, "feature ldap\n");
}

// Separates mistakes in the invocation (2: an unreadable script, an unknown option) from a shell
// that cannot start its work (3: the handler library does not load).
TEST_F(GrammarTest, ExitStatusesForTheInvocation) {
  const Outcome missing = sh({"-f", dir() + "/none.ldapsh"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "ldapsh: cannot read " + dir() + "/none.ldapsh: No such file or directory\n");
  EXPECT_EQ(sh({"--bogus"}).status, 2);
  const Outcome lib = sh({"--library", dir() + "/nothing.so", "-c", "show running-config ldap"});
  EXPECT_EQ(lib.status, 3);
  // The path stands twice because the loader's own message, which begins with the path, is
  // appended to the shell's.
  EXPECT_EQ(lib.err,
            "ldapsh: cannot load the handler library " + dir() + "/nothing.so: " + dir() +
                "/nothing.so: cannot open shared object file: No such file or directory\n");
  // The command given with -c must not have produced a listing without its library.
  EXPECT_EQ(lib.out, "");
}

// Uses a library that loads but has no ldap_show_memstats. The gap counts as a failure of that one
// command, status 1, and not as a failed load, status 3; with --keep-going the next command still
// gives its listing.
TEST_F(GrammarTest, AMissingHandlerIsOneClearErrorAndTheShellGoesOn) {
  const Outcome o = sh({"--library", LDAPSH_PARTIAL_LIBRARY_PATH, "--keep-going", "-c",
                        "show ldap internal mem-stats", "-c", "show running-config ldap all"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "feature ldap\nsystem ldap table-limit servers 64\n"
            "system ldap table-limit search-maps 64\nsystem ldap table-limit groups 64\n"
            "ldap-server deadtime 0\nldap-server timeout 5\nldap-server port 389\n"
            "no feature ldap\n");
  // The std::string around the first literal is needed: two C strings cannot be joined with +.
  EXPECT_EQ(o.err, std::string("% The handler library ") + LDAPSH_PARTIAL_LIBRARY_PATH +
                       " lacks ldap_show_memstats\n"
                       "% 1 of 2 commands failed: -c:1\n");
}

// Compares the document with the shell's output byte for byte, so a change to the command table
// must come with a regenerated docs/commands.md. Calls run_shell directly, as this needs no
// --store.
TEST_F(GrammarTest, TheCommandReferenceIsTheTable) {
  const Outcome o = run_shell({"--command-reference"}, "", dir());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(read_file(std::string(LDAPSH_SOURCE_DIR) + "/docs/commands.md"), o.out)
      << "docs/commands.md is out of date: regenerate it with ldapsh --command-reference";
}

}  // namespace
}  // namespace shell_test
