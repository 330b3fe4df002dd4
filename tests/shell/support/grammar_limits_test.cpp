// SPDX-License-Identifier: Apache-2.0
// The longest value each command takes, as a person meets it: a value of that length is taken,
// one byte more is refused with the limit named, and `?` tells the limit where the help does.
// The limits come from the records' fields; this table states them once more, by hand.
#include <gtest/gtest.h>

#include <string>

#include "device/shell/grammar.hpp"

namespace {

using ldapsh::Candidate;
using ldapsh::Grammar;
using ldapsh::Mode;

struct Limit {
  const char* field;
  Mode mode;
  std::string before;  // the line up to the value
  std::size_t longest;
  bool help_tells;  // `?` before the value says "at most <longest> characters"
};

const Limit kLimits[] = {
    {"host", Mode::Top, "ldap-server host ", 255, false},
    {"root DN", Mode::Top, "ldap-server host h rootDN ", 127, true},
    {"bind password", Mode::Top, "ldap-server host h rootDN x password ", 63, true},
    {"stored bind password", Mode::Top, "ldap-server host h rootDN x encrypted-password ", 63,
     false},
    {"test user", Mode::Top, "ldap-server host h test username ", 31, true},
    {"test password", Mode::Top, "ldap-server host h test password ", 31, true},
    // The handler takes a stored form no longer than the clear password's field.
    {"stored test password", Mode::Top, "ldap-server host h test encrypted-password ", 31, false},
    {"test DN", Mode::Top, "ldap-server host h test dn ", 127, true},
    {"map name", Mode::Top, "ldap search-map ", 255, false},
    {"group name", Mode::Top, "aaa group server ldap ", 255, false},
    {"statistics host", Mode::Top, "show ldap-server statistics ", 255, false},
    {"attribute name", Mode::SearchMap, "user-profile attribute-name ", 63, true},
    {"search filter", Mode::SearchMap, "CRLLookup search-filter ", 127, true},
    {"base DN", Mode::SearchMap, "trustedCert base-DN ", 127, true},
    {"member host", Mode::Group, "server ", 255, false},
    // A VRF name may fill its field: the record has no byte left for a NUL.
    {"VRF name", Mode::Group, "use-vrf ", 33, true},
    {"append filter", Mode::Group, "authentication bind-first append-with-baseDN ", 63, true},
    {"password attribute", Mode::Group, "authentication compare password-attribute ", 63, true},
    {"group's search map", Mode::Group, "ldap-search-map ", 255, false},
};

std::string refusal(const Grammar::Result& r) { return r.error ? r.error->message : "(taken)"; }

TEST(GrammarLimits, EachValueIsTakenUpToItsFieldAndRefusedBeyond) {
  const Grammar grammar;
  for (const Limit& l : kLimits) {
    SCOPED_TRACE(l.field);
    const std::string longest(l.longest, 'a');
    const Grammar::Result fits = grammar.parse(l.before + longest, l.mode);
    EXPECT_TRUE(fits.parsed) << refusal(fits);
    const Grammar::Result over = grammar.parse(l.before + longest + "a", l.mode);
    ASSERT_TRUE(over.error);
    const std::string limit = "at most " + std::to_string(l.longest) + " characters";
    EXPECT_NE(over.error->message.find(limit), std::string::npos) << over.error->message;
    EXPECT_EQ(over.error->at, l.before.size());

    bool told = false;
    for (const Candidate& c : grammar.candidates(l.before + "?", l.mode))
      told = told || c.help.find(limit) != std::string::npos;
    EXPECT_EQ(told, l.help_tells);
  }
}

// A text a handler stores goes into a record's field, which bounds it: every such value of a
// handler's command is refused past its limit by the parser, not by the handler.
TEST(GrammarLimits, EveryTextAHandlerTakesIsBounded) {
  for (const ldapsh::CommandDef& d : ldapsh::commands()) {
    if (d.handler.empty()) continue;
    for (const ldapsh::Elem& e : d.elems) {
      if (e.kind == ldapsh::ElemKind::Word || e.value == ldapsh::Val::None ||
          e.value == ldapsh::Val::Uint)
        continue;
      EXPECT_NE(e.hi, 0u) << d.handler << ": " << e.word;
    }
  }
}

// Numbers: the placeholder is the range, and the ends of the range are taken.
TEST(GrammarLimits, NumbersTakeTheEndsOfTheirRange) {
  struct Range {
    Mode mode;
    std::string before;
    unsigned lo, hi;
  };
  const Range kRanges[] = {
      {Mode::Top, "ldap-server deadtime ", 0, 60},
      {Mode::Top, "ldap-server timeout ", 1, 60},
      {Mode::Top, "ldap-server port ", 1, 65535},
      {Mode::Top, "ldap-server host h port ", 1, 65535},
      {Mode::Top, "ldap-server host h timeout ", 1, 60},
      {Mode::Top, "ldap-server host h test idle-time ", 0, 1440},
      {Mode::Group, "deadtime ", 1, 60},
  };
  const Grammar grammar;
  for (const Range& r : kRanges) {
    SCOPED_TRACE(r.before);
    const std::string range = "<" + std::to_string(r.lo) + "-" + std::to_string(r.hi) + ">";
    const auto cs = grammar.candidates(r.before + "?", r.mode);
    ASSERT_FALSE(cs.empty());
    EXPECT_EQ(cs[0].word, range);
    EXPECT_TRUE(grammar.parse(r.before + std::to_string(r.lo), r.mode).parsed);
    EXPECT_TRUE(grammar.parse(r.before + std::to_string(r.hi), r.mode).parsed);
    const auto over = grammar.parse(r.before + std::to_string(r.hi + 1), r.mode);
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->message, "Value " + std::to_string(r.hi + 1) +
                                       " out of range: expected a number from " +
                                       std::to_string(r.lo) + " to " + std::to_string(r.hi));
    if (r.lo > 0) {
      EXPECT_TRUE(grammar.parse(r.before + std::to_string(r.lo - 1), r.mode).error);
    }
  }
}

}  // namespace
