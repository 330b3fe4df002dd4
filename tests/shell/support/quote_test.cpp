// SPDX-License-Identifier: Apache-2.0

#include <gtest/gtest.h>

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
      {"tab\there", "\"tab\there\""},
      {"(cn=$userid)", "(cn=$userid)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ldapsh::quote_value(c.in), c.out) << c.in;
}

}  // namespace
