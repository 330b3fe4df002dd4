// SPDX-License-Identifier: Apache-2.0
// A user name put into a filter (RFC 4515) and into a DN (RFC 4514): nothing of it can change
// what the filter or the DN says.
#include "device/client/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// One row: a raw name and what each of the two escapers must make of it. The fields are
// std::string, not const char*, so that the row with a NUL, written with the s suffix, keeps the
// bytes after it.
struct EscapeCase {
  std::string in;
  std::string filter;
  std::string dn;
};

// The same byte can matter in one syntax and not in the other: a star becomes \2A in the filter
// and stays in the DN, a comma the other way round. In the DN, # and space are escaped by
// position, at the ends but not inside.
TEST(EscapeTest, FilterAndDnValues) {
  const EscapeCase cases[] = {
      {"alice", "alice", "alice"},
      {"*", "\\2A", "*"},
      {"alice)(uid=*", "alice\\29\\28uid=\\2A", "alice)(uid\\=*"},
      {"a*b(c)d\\e", "a\\2Ab\\28c\\29d\\5Ce", "a*b(c)d\\\\e"},
      {"nul\0inside"s, "nul\\00inside", "nul\\00inside"},
      {"j\xC3\xBCrgen", "j\\C3\\BCrgen", "j\\C3\\BCrgen"},
      {"a,b+c", "a,b+c", "a\\,b\\+c"},
      {"\"q\";<x>", "\"q\";<x>", "\\\"q\\\"\\;\\<x\\>"},
      {"#lead", "#lead", "\\#lead"},
      {"in#side", "in#side", "in#side"},
      {" both ", " both ", "\\ both\\ "},
      {"tab\there", "tab\\09here", "tab\\09here"},
      {"del\x7f", "del\\7F", "del\\7F"},
      {"", "", ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ldapclient::filter_value(c.in), c.filter);
    EXPECT_EQ(ldapclient::dn_value(c.in), c.dn);
  }
}

// The value "$userid" must come out as it went in, since text already put in is not scanned again.
TEST(EscapeTest, UseridIsReplacedInOnePass) {
  struct Case {
    const char* text;
    const char* value;
    const char* out;
  };
  const Case cases[] = {
      {"(uid=$userid)", "alice", "(uid=alice)"},
      {"(|(uid=$userid)(mail=$userid@example.com))", "bob", "(|(uid=bob)(mail=bob@example.com))"},
      {"(uid=$userid)", "$userid", "(uid=$userid)"},
      {"(uid=$useri)", "x", "(uid=$useri)"},
      {"$userid$userid", "ab", "abab"},
      {"(cn=fixed)", "x", "(cn=fixed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ldapclient::substitute_userid(c.text, c.value), c.out);
  }
}

}  // namespace
