// SPDX-License-Identifier: Apache-2.0
// ldap_validate_search_filter: the result and the one console line of each text.
#include "frame/exports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace testing_support;

constexpr char kLength[] = "Error: LDAP filter variable name length error\n";
constexpr char kName[] = "Error: LDAP filter variable name can be userid or contextid only\n";

class SearchFilterTest : public DeviceTest {};

TEST_F(SearchFilterTest, EachTextGetsItsResultAndAtMostOneMessage) {
  struct Case {
    const char* text;
    int result;
    const char* console;
  } const cases[] = {
      {"", 1, ""},
      {"(objectClass=person)", 1, ""},
      {"(cn=$userid)", 1, ""},
      {"$userid", 1, ""},
      {"$contextid", 1, ""},
      {"(&(uid=$userid)(ou=$contextid))", 1, ""},
      {"(cn=$useridsuffix)", 1, ""},  // the byte after a name is plain text
      {"(cn=$contextidentity)", 1, ""},
      {"$userid$contextid", 1, ""},
      {"$", 0, kLength},
      {"(cn=$", 0, kLength},
      {"$useri", 0, kLength},  // five bytes follow
      {"$userie", 0, kName},   // six bytes follow: long enough, wrong name
      {"$abcde", 0, kLength},  // five bytes follow
      {"x$abcde", 0, kLength},
      {"(cn=$username)", 0, kName},
      {"(cn=$USERID)", 0, kName},
      {"(cn=$ContextId)", 0, kName},
      {"$$userid", 0, kName},  // the second "$" is the name's first byte
      {"$contex", 0, kName},   // six bytes, neither name
      {"$context)", 0, kName},
      {"(cn=$userid)(o=$ctx)", 0, kLength},  // a correct first variable, then a short tail
      {"$userid$", 0, kLength},
      {"(cn=$userid)(o=$other-name)", 0, kName},
      {"$bad$$x", 0, kName},  // the first error ends the check
      {"$nope12$", 0, kName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Outcome r =
        run_raw([&] { return static_cast<u32>(ldap_validate_search_filter(c.text)); });
    EXPECT_EQ(static_cast<int>(r.result), c.result);
    EXPECT_EQ(r.console, c.console);
  }
}

TEST_F(SearchFilterTest, TheCheckStopsAtTheTerminator) {
  // What follows the terminator is not part of the text.
  const char text[] = "(cn=$userid)\0$x";
  const Outcome r = run_raw([&] { return static_cast<u32>(ldap_validate_search_filter(text)); });
  EXPECT_EQ(r.result, 1u);
  EXPECT_EQ(r.console, "");
}

}  // namespace
