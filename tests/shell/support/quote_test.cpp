// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

#include <string>

#include "device/shell/grammar/config_line.hpp"
#include "device/shell/support/support.hpp"

namespace {

TEST(QuoteValue, QuotesOnlyWhatTheGrammarWouldSplitOrRead) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"cn=admin,dc=example,dc=com", "cn=admin,dc=example,dc=com"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"what?", "\"what?\""},
      {"a|b", "\"a|b\""},
      // A stored control character is written \xNN, its backslash alone not doubled.
      {"tab\there", "\"tab\\x09here\""},
      {"cn=\x1b[2J", "\"cn=\\x1b[2J\""},
      {"cn=\xc2\x9b", "\"cn=\\xc2\\x9b\""},
      {"cn=\\x1b", "\"cn=\\\\x1b\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"(cn=$userid)", "(cn=$userid)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ldapsh::quote_value(c.in), c.out) << c.in;
}

// What the running-config writes reads back as the same value; one with a control character is
// refused rather than read as other text.
TEST(QuoteValue, ReadsBackAsTheSameValueOrIsRefused) {
  for (const std::string v : {"plain", "", "a b", "say \"hi\"", "back\\slash", "\\", "end\\",
                              "cn=Doe\\, Jane", "\\x41", "\\x1b", "a?b|c", "caf\xc3\xa9"}) {
    const ldapsh::Lexed lx = ldapsh::lex(ldapsh::quote_value(v));
    ASSERT_TRUE(lx.error.empty()) << v;
    ASSERT_EQ(lx.tokens.size(), 1u) << v;
    EXPECT_EQ(lx.tokens[0].text.view(), v);
  }
  for (const std::string v : {"tab\there", "cn=\x1b[2J", "\x7f", "a\x9b", "cn=\xc2\x9b"}) {
    const ldapsh::Lexed lx = ldapsh::lex(ldapsh::quote_value(v));
    EXPECT_NE(lx.error.find("A control character"), std::string::npos) << v;
  }
}

}  // namespace
