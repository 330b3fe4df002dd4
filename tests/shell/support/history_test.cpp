// SPDX-License-Identifier: Apache-2.0
// Masking of secrets and the event history.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "device/shell/support/support.hpp"
#include "support/fixture.hpp"

namespace {

using namespace testing_support;
using ldapsh::mask_secrets;
using ldapsh::Mode;

TEST(MaskSecrets, EveryPasswordValueIsMaskedTheRestKept) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ldap-server host 10.0.0.1 rootDN cn=admin password s3cret enable-ssl",
       "ldap-server host 10.0.0.1 rootDN cn=admin password ******** enable-ssl"},
      {"ldap-server host h rootDN x encrypted-password \"ab c\\\"d\" port 5",
       "ldap-server host h rootDN x encrypted-password ******** port 5"},
      {"ldap-server host h test username u password clear dn cn=x",
       "ldap-server host h test username u password ******** dn cn=x"},
      {"ldap-server host h test encrypted-password Zq9 idle-time 3",
       "ldap-server host h test encrypted-password ******** idle-time 3"},
      // unique prefixes and any case, as the shell accepts them
      {"ldap-server host h rootDN x PASS s3cret", "ldap-server host h rootDN x PASS ********"},
      {"ldap-server host h rootDN x enc s3cret", "ldap-server host h rootDN x enc ********"},
      {"ldap-server host h te p s3cret e st0red", "ldap-server host h te p ******** e ********"},
      {"no ldap-server host h rootDN x password s3cret",
       "no ldap-server host h rootDN x password ********"},
      // a value that reads like the keyword does not leave the real secret bare
      {"ldap-server host h rootDN password password s3cret",
       "ldap-server host h rootDN password ******** ********"},
      {"ldap-server host h rootDN x password \"unterminated secret",
       "ldap-server host h rootDN x password ********"},
      {"ldap-server host h rootDN x password s3cret | json",
       "ldap-server host h rootDN x password ******** | json"},
      {"  ldap-server  host h\trootDN x password\ts3cret  ",
       "  ldap-server  host h\trootDN x password\t********  "},
      // nothing to mask
      {"ldap-server host h rootDN x password", "ldap-server host h rootDN x password"},
      {"ldap-server host h port 636", "ldap-server host h port 636"},
      {"show running-config ldap | include encrypted-password",
       "show running-config ldap | include encrypted-password"},
      {"authentication compare password-attribute userPassword",
       "authentication compare password-attribute userPassword"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.in), c.out) << c.in;
  // Masking twice changes nothing more.
  for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.out), c.out) << c.in;
  // A line the grammar takes is masked from its parse (as the event history masks a command
  // that ran) as masking it in its mode does.
  int parsed = 0;
  for (const auto& c : cases) {
    const auto r = ldapsh::Grammar().parse(c.in, Mode::Top);
    if (!r.parsed || r.parsed->def == nullptr) continue;
    ++parsed;
    EXPECT_EQ(ldapsh::mask_parsed(c.in, *r.parsed), mask_secrets(c.in, Mode::Top)) << c.in;
  }
  EXPECT_GE(parsed, 10);
}

// A line of a mode: in a line the grammar takes, exactly its password values are masked; in one
// it refuses, what it parsed, the word after every word that is, begins or misspells a password
// word (as typed up to the next blank, or after its `=`), and, in what is kept, everything from
// the word refused on. The screen shows a refused line without that last mask, readable.
TEST(MaskSecrets, ALineOfAModeHasItsPasswordValuesMasked) {
  struct Case {
    Mode mode;
    const char* in;
    const char* out;               // kept
    const char* screen = nullptr;  // shown, when it differs from what is kept
  } cases[] = {
      {Mode::Top, "ldap-server host h rootDN password password s3cret",
       "ldap-server host h rootDN password password ********"},
      {Mode::Top, "ldap-server host h te p s3cret dn cn=x",
       "ldap-server host h te p ******** dn cn=x"},
      {Mode::Top, "no ldap-server host h rootDN x password enable-ssl",
       "no ldap-server host h rootDN x password enable-ssl"},
      {Mode::Group, "authentication compare pa userPassword",
       "authentication compare pa userPassword"},
      {Mode::Group, "ena user-server-group", "ena user-server-group"},
      {Mode::Top, "show running-config ldap | include password x",
       "show running-config ldap | include password x"},
      // A top-level command in a sub-mode, and after `do`.
      {Mode::SearchMap, "ldap-server host h rootDN x password s3cret",
       "ldap-server host h rootDN x password ********"},
      {Mode::Group, "do ldap-server host h rootDN x password s3cret",
       "do ldap-server host h rootDN x password ********"},
      {Mode::Group, "do test aaa group g alice s3cret", "do test aaa group g alice ********"},
      // Refused lines.
      {Mode::Top, "ldap-server host h rootDN x password s3cret bogus",
       "ldap-server host h rootDN x password ******** ********",
       "ldap-server host h rootDN x password ******** bogus"},
      {Mode::Top, "ldap-server host h rootDN x password a|b",
       "ldap-server host h rootDN x password ********"},
      {Mode::Top, "ldap-server host h rootDN x password a?b c",
       "ldap-server host h rootDN x password ******** c"},
      {Mode::Top, "ldap-server host h rootDN x password s3\rcret",
       "ldap-server host h rootDN x password ********"},
      {Mode::Top, "ldap-server host 192.0.2.1 password hunter2",
       "ldap-server host 192.0.2.1 ********", "ldap-server host 192.0.2.1 password ********"},
      {Mode::Top, "ldap-server host h rootDN x password \"open secret",
       "ldap-server host h rootDN x password ********"},
      {Mode::Group, "do test aaa grup corp alice s3cret", "do test aaa ********",
       "do test aaa grup corp ******** ********"},
      {Mode::Group, "authentication compare pa userPassword extra",
       "authentication compare pa ******** ********", "authentication compare pa ******** extra"},
      // A mistyped password word: the grammar cannot place it, and the value after it is hidden
      // on the screen too.
      {Mode::Top, "ldap-server host h rootDN x pasword horse1 port 7",
       "ldap-server host h rootDN x ********",
       "ldap-server host h rootDN x pasword ******** port 7"},
      {Mode::Top, "ldap-server host h rootDN x passwrod horse1",
       "ldap-server host h rootDN x ********", "ldap-server host h rootDN x passwrod ********"},
      {Mode::Top, "ldap-server host h rootDN x encrypted-pasword horse1",
       "ldap-server host h rootDN x ********",
       "ldap-server host h rootDN x encrypted-pasword ********"},
      {Mode::Top, "ldap-server host h test username u pasword horse1",
       "ldap-server host h test username u ********",
       "ldap-server host h test username u pasword ********"},
      // Ambiguous: port or password.
      {Mode::Top, "ldap-server host h rootDN x p horse1", "ldap-server host h rootDN x ********",
       "ldap-server host h rootDN x p ********"},
      // Joined by `=`, and with a lone `=` between.
      {Mode::Top, "ldap-server host h rootDN x password=horse1",
       "ldap-server host h rootDN x ********", "ldap-server host h rootDN x password=********"},
      {Mode::Top, "ldap-server host h rootDN x pass=\"horse 1\" port 7",
       "ldap-server host h rootDN x ********", "ldap-server host h rootDN x pass=******** port 7"},
      {Mode::Top, "ldap-server host h rootDN x password = horse1",
       "ldap-server host h rootDN x password ******** ********"},
      // A password typed where a host goes, after a mistyped word the grammar took as the host.
      {Mode::Top, "ldap-server host pasword horse1", "ldap-server host pasword ********"},
      // A control escape the lexer refuses: what follows is read on.
      {Mode::Top, "ldap-server host h rootDN \"a\\x1b\" password horse1",
       "ldap-server host h rootDN ********",
       "ldap-server host h rootDN \"a\\x1b\" password ********"},
      // Words that only look alike are no password words: nothing to hide on the screen.
      {Mode::Top, "ldap-server host h port 7 timeout x",
       "ldap-server host h port 7 timeout ********", "ldap-server host h port 7 timeout x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secrets(c.in, c.mode), c.out) << c.in;
    EXPECT_EQ(mask_secrets(c.in, c.mode, ldapsh::MaskFor::Screen), c.screen ? c.screen : c.out)
        << c.in;
    const auto r = ldapsh::Grammar().parse(c.in, c.mode);
    if (r.parsed && r.parsed->def) {
      EXPECT_EQ(ldapsh::mask_parsed(c.in, *r.parsed), c.out) << c.in;
    }
  }
}

// A word names a password word when it is one, begins it (one letter in a command's options),
// or misspells it within the edits its length allows.
TEST(MaskSecrets, MistypedPasswordWordsAreKnown) {
  struct Case {
    const char* word;
    bool in_options;
    bool names;
  } cases[] = {
      {"password", false, true},
      {"PASSWORD", false, true},
      {"pa", false, true},
      {"p", false, false},
      {"p", true, true},
      {"pasword", false, true},
      {"passwrod", false, true},
      {"pasword1", false, true},
      {"psswrd", false, false},
      {"encrypted-pasword", false, true},
      {"encrytped-password", false, true},
      {"port", true, false},
      {"host", true, false},
      {"timeout", true, false},
      {"username", true, false},
      {"rootDN", true, false},
      {"enable-ssl", true, false},
      {"", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ldapsh::names_secret_word(c.word, c.in_options), c.names) << c.word;
}

// Where a byte of the line stands in the masked text: a masked byte at its mask's start.
TEST(MaskSecrets, OffsetsFollowTheMasks) {
  const std::string line = "ldap-server host h rootDN x password s3cret enable-ssl";
  const ldapsh::MaskedLine m = ldapsh::mask_line(line, Mode::Top);
  const std::size_t secret = line.find("s3cret");
  const std::size_t ssl = line.find("enable-ssl");
  EXPECT_EQ(m.offset_of(secret - 1), secret - 1);
  EXPECT_EQ(m.offset_of(secret + 2), secret);
  EXPECT_EQ(m.offset_of(ssl), m.text.find("enable-ssl"));
  EXPECT_EQ(m.offset_of(line.size()), m.text.size());
}

class EventHistoryTest : public DeviceTest {};

// Each entry: a UTC time to the microsecond, then what happened.
constexpr char kStamp[] = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )";

std::vector<std::string> entries(const std::string& text) {
  std::vector<std::string> out;
  const std::regex stamp(std::string("^") + kStamp);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "every entry ends its line";
    const std::string line = text.substr(start, end - start);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
    out.push_back(m.empty() ? line : line.substr(m.length(0)));
    start = end + 1;
  }
  return out;
}

TEST_F(EventHistoryTest, CommandsAndErrorsNewestLastSecretsMasked) {
  const std::string records = snapshot();
  ldapsh::EventHistory h(platform());
  EXPECT_EQ(h.msgs(), "");
  EXPECT_EQ(h.errors(), "");
  h.record_command("ldap-server host 10.0.0.1 rootDN cn=admin password ********", {}, 0);
  // A line that reaches the history unmasked is masked all the same.
  h.record_command("ldap-server host 10.0.0.1 test password clear-text", {}, 0);
  h.record_command("aaa group server ldap staff", {}, 1);
  // A sub-mode's command after the one that entered it, without its indentation.
  h.record_command("  server 10.0.0.1", {Mode::Group, "staff 2"}, 0);
  h.record_error("Error: \ncould not retrieve LDAP server group configuration\n");
  h.record_error("% Unknown word \"pasword\" in: ldap-server host h rootDN x password s3cret");
  EXPECT_EQ(entries(h.msgs()), (std::vector<std::string>{
                                   "result 0: ldap-server host 10.0.0.1 rootDN cn=admin "
                                   "password ********",
                                   "result 0: ldap-server host 10.0.0.1 test password ********",
                                   "result 1: aaa group server ldap staff",
                                   "result 0: aaa group server ldap \"staff 2\" ; server 10.0.0.1",
                               }));
  EXPECT_EQ(entries(h.errors()),
            (std::vector<std::string>{
                "Error: could not retrieve LDAP server group configuration",
                "% Unknown word \"pasword\" ******** ldap-server host h rootDN x password ********",
            }));
  // Kept in the store: another history on the same store reads the same; the records are
  // untouched.
  EXPECT_EQ(ldapsh::EventHistory(platform()).msgs(), h.msgs());
  EXPECT_EQ(snapshot(), records);
}

TEST_F(EventHistoryTest, BoundedToTheNewestEntriesOfEachKind) {
  ldapsh::EventHistory h(platform());
  h.record_error("the only error");
  const std::size_t n = ldapsh::EventHistory::kLimit + 5;
  for (std::size_t i = 0; i < n; ++i)
    h.record_command("ldap-server port " + std::to_string(i + 1), {}, 0);
  const auto msgs = entries(h.msgs());
  ASSERT_EQ(msgs.size(), ldapsh::EventHistory::kLimit);
  EXPECT_EQ(msgs.front(), "result 0: ldap-server port 6");
  EXPECT_EQ(msgs.back(), "result 0: ldap-server port " + std::to_string(n));
  EXPECT_EQ(entries(h.errors()), (std::vector<std::string>{"the only error"}));
}

TEST_F(EventHistoryTest, AnOverlongEntryIsCut) {
  ldapsh::EventHistory h(platform());
  h.record_error(std::string(10000, 'x'));
  // "é" is two bytes: at the cut the one that would be left half goes with it.
  h.record_error(std::string(4095, 'y') + "\xC3\xA9tail");
  const auto errors = entries(h.errors());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], std::string(4096, 'x'));
  EXPECT_EQ(errors[1], std::string(4095, 'y'));
}

// Two shells on one store file share one history.
TEST(EventHistoryFile, TwoPlatformsOnOneStoreSeeOneHistory) {
  char dir[] = "/tmp/ldapsh-history-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/store.db";
  {
    device::Platform one(path);
    device::Platform two(path);
    ldapsh::EventHistory(one).record_command("feature ldap", {}, 0);
    ldapsh::EventHistory(two).record_error("Error: second shell");
    ldapsh::EventHistory(one).record_command("no feature ldap", {}, 0);
    EXPECT_EQ(entries(ldapsh::EventHistory(two).msgs()),
              (std::vector<std::string>{"result 0: feature ldap", "result 0: no feature ldap"}));
    EXPECT_EQ(entries(ldapsh::EventHistory(one).errors()),
              (std::vector<std::string>{"Error: second shell"}));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
