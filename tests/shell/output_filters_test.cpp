// SPDX-License-Identifier: Apache-2.0
// The line filters on their own: what each chain passes of a text, written in pieces that split
// lines anywhere, the last line without its line break included.
#include "device/shell/output_filters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ldapsh::LineFilter;

class Collect : public ldapsh::Sink {
 public:
  void out(std::string_view text) override { got.append(text); }
  void diag(std::string_view) override {}
  std::string got;
};

constexpr char kText[] =
    "aaa group server ldap a\n"
    "  server 1\n"
    "\tdeadtime 5\n"
    "\n"
    "  server 2\n"
    "exit\n"
    "ldap search-map m\n"
    "  user-profile attribute-name uid\n"
    "exit";  // no line break at the end

struct Case {
  const char* name;
  std::vector<LineFilter> filters;
  std::string passed;
};

TEST(OutputFilters, EachChainPassesItsLines) {
  const Case cases[] = {
      {"include",
       {{LineFilter::Include, "server"}},
       "aaa group server ldap a\n  server 1\n  server 2\n"},
      {"exclude, the last line kept without its break",
       {{LineFilter::Exclude, "^ "}},
       "aaa group server ldap a\n\tdeadtime 5\n\nexit\nldap search-map m\nexit"},
      {"begin",
       {{LineFilter::Begin, "search-map"}},
       "ldap search-map m\n  user-profile attribute-name uid\nexit"},
      {"begin that never matches", {{LineFilter::Begin, "nothing"}}, ""},
      // A tab indents more than two blanks; the blank line ends the section.
      {"section",
       {{LineFilter::Section, "^aaa"}},
       "aaa group server ldap a\n  server 1\n\tdeadtime 5\n"},
      {"section of an indented line", {{LineFilter::Section, "server 2"}}, "  server 2\n"},
      {"count", {{LineFilter::Count, ""}}, "9\n"},
      {"count of nothing", {{LineFilter::Include, "nothing"}, {LineFilter::Count, ""}}, "0\n"},
      {"chained in order",
       {{LineFilter::Section, "group"}, {LineFilter::Exclude, "deadtime"}, {LineFilter::Count, ""}},
       "2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Collect terminal;
    ldapsh::FilterChain chain(terminal, c.filters);
    const std::string text = kText;
    for (std::size_t i = 0; i < text.size(); i += 7) chain.out(text.substr(i, 7));
    chain.finish();
    EXPECT_EQ(terminal.got, c.passed);
  }
}

}  // namespace
