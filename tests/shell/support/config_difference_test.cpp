// SPDX-License-Identifier: Apache-2.0
// The commands that make one running configuration (written with every default) equal to
// another, and the lines a person reads: only what differs, in an order the commands take.
#include "device/shell/support/config_difference.hpp"

#include <gtest/gtest.h>

#include <string>

#include "device/shell/support/support.hpp"

namespace {

using ldapsh::config_shape;
using ldapsh::replace_commands;

// Feeds pairs of configuration texts to the comparison functions and checks the exact result. One
// function yields commands that turn the first text into the second, others tell whether and in
// which blocks the two differ, and another gives marked lines for reading. They work on text
// alone, with config_shape() passed to each, so no device or store is set up here.
TEST(ConfigDifference, OnlyTheLinesThatDifferInAnOrderTheCommandsTake) {
  const struct {
    const char* name;
    const char* current;
    const char* wanted;
    // The whole text is compared, so a wrong order or an extra command fails as surely as a
    // missing one.
    const char* commands;
  } cases[] = {
      {"equal", "feature ldap\nldap-server deadtime 0\n", "feature ldap\nldap-server deadtime 0\n",
       ""},
      {"a setting", "feature ldap\nldap-server deadtime 0\nldap-server timeout 5\n",
       "feature ldap\nldap-server deadtime 3\nldap-server timeout 5\n", "ldap-server deadtime 3\n"},
      {"a setting wanted lacks is reset", "feature ldap\nldap tls ca-file \"/a b/ca.pem\"\n",
       "feature ldap\n", "no ldap tls ca-file\n"},
      {"a server's reset goes with its changed line",
       "feature ldap\nldap-server host h rootDN \"\" enable-ssl\nno ldap-server host h timeout\n",
       "feature ldap\nldap-server host h rootDN \"\"\nno ldap-server host h timeout enable-ssl\n",
       "ldap-server host h rootDN \"\"\nno ldap-server host h timeout enable-ssl\n"},
      {"removed before made: a member before its server, a group before its map",
       "feature ldap\nldap-server host a\nldap-server host b\nldap search-map m\n"
       "  no user-profile\nexit\naaa group server ldap g\n  no deadtime\n  server a\n"
       "  server b\nexit\naaa group server ldap h\n  no deadtime\nexit\n",
       "feature ldap\nldap-server host a\nldap-server host c\naaa group server ldap g\n"
       "  no deadtime\n  server a\n  server c\nexit\n",
       "no aaa group server ldap h\nno ldap search-map m\naaa group server ldap g\n"
       "  no server b\nexit\nno ldap-server host b\nldap-server host c\n"
       "aaa group server ldap g\n  server c\nexit\n"},
      {"a member present is not added again",
       "feature ldap\naaa group server ldap g\n  no mode\n  server a\nexit\n",
       "feature ldap\naaa group server ldap g\n  mode\n  server a\nexit\n",
       "aaa group server ldap g\n  mode\nexit\n"},
      {"a switch turned off after its text goes with it",
       "feature ldap\naaa group server ldap g\n  no authentication bind-first append-with-baseDN\n"
       "  no authentication compare\nexit\n",
       "feature ldap\naaa group server ldap g\n  authentication bind-first append-with-baseDN x\n"
       "  no authentication bind-first\n  no authentication compare\nexit\n",
       "aaa group server ldap g\n  authentication bind-first append-with-baseDN x\n"
       "  no authentication bind-first\nexit\n"},
      {"the feature on for the commands, off again as wanted",
       "feature ldap\nldap-server deadtime 0\nno feature ldap\n",
       "feature ldap\nldap-server deadtime 2\nno feature ldap\n",
       "feature ldap\nldap-server deadtime 2\nno feature ldap\n"},
      {"only the feature", "feature ldap\nldap-server deadtime 0\n",
       "feature ldap\nldap-server deadtime 0\nno feature ldap\n", "no feature ldap\n"},
  };
  // In the case with servers a, b and c, group g is entered twice. Its member b must go before
  // host b is removed, and member c can be added only after host c is made, so one visit could not
  // do both. Group h goes before map m, though the current text has the map first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // When both texts end in "no feature ldap", the feature is off now and must be off afterwards.
    // A deadtime going from 0 to 2 then needs three commands: feature on, the setting, feature
    // off. With the feature on in both, the setting alone is enough.
    EXPECT_EQ(replace_commands(c.current, c.wanted, config_shape()), c.commands);
  }
}

TEST(ConfigDifference, ABlockMadeAnewIsRemovedFirstAndWrittenWhole) {
  const char current[] = "feature ldap\naaa group server ldap g\n  no mode\n  server a\nexit\n";
  const char wanted[] = "feature ldap\naaa group server ldap g\n  mode\n  server a\nexit\n";
  // The last argument names blocks by their header line. Without it this pair would need only
  // "mode" inside the group, as an earlier case shows. Here "server a" is written again although
  // it is equal in both texts, because removing the group took it away.
  EXPECT_EQ(replace_commands(current, wanted, config_shape(), {"aaa group server ldap g"}),
            "no aaa group server ldap g\naaa group server ldap g\n  mode\n  server a\nexit\n");
  // The result holds header lines in the same form that replace_commands takes for the blocks to
  // make anew.
  EXPECT_EQ(ldapsh::differing_blocks(current, wanted, config_shape()),
            std::set<std::string>{"aaa group server ldap g"});
  // The order of members within a group does not count as a difference, so swapping a and b still
  // compares equal.
  EXPECT_TRUE(ldapsh::same_configuration("aaa group server ldap g\n  server a\n  server b\nexit\n",
                                         "aaa group server ldap g\n  server b\n  server a\nexit\n",
                                         config_shape()));
  // A changed setting inside a block does count: "no mode" against "mode".
  EXPECT_FALSE(ldapsh::same_configuration(current, wanted, config_shape()));
  // A server made anew stands last: the same configuration.
  EXPECT_TRUE(ldapsh::same_configuration("ldap-server host a\nldap-server host b\n",
                                         "ldap-server host b\nldap-server host a\n",
                                         config_shape()));
  // Ignoring the order of hosts does not loosen the comparison of each line: one more option on
  // the same host makes the configurations differ.
  EXPECT_FALSE(ldapsh::same_configuration("ldap-server host a\n", "ldap-server host a enable-ssl\n",
                                          config_shape()));
}

TEST(ConfigDifference, TheLinesAPersonReadsNameTheBlockOfAChangedLine) {
  // "-" marks a line found only in the first text and "+" one found only in the second. The
  // group's header is in both, so it appears unmarked, just to place the lines under it. The
  // unchanged "server a" and "exit" are left out, and a block's own indentation is kept after the
  // mark.
  EXPECT_EQ(ldapsh::difference_lines("feature ldap\nldap-server deadtime 4\n"
                                     "aaa group server ldap g\n  deadtime 7\n  server a\nexit\n",
                                     "feature ldap\naaa group server ldap g\n  server a\n"
                                     "  server b\nexit\n",
                                     config_shape()),
            "- ldap-server deadtime 4\n  aaa group server ldap g\n-   deadtime 7\n+   server b\n");
  EXPECT_EQ(ldapsh::difference_lines("feature ldap\n", "feature ldap\n", config_shape()), "");
  // The feature's first and last lines of a configuration kept while it is off.
  const char off[] = "feature ldap\nldap-server host a\nno feature ldap\n";
  // The closing "no feature ldap" does not cancel the opening "feature ldap": from an empty text,
  // both are shown as added.
  EXPECT_EQ(ldapsh::difference_lines("", off, config_shape()),
            "+ feature ldap\n+ ldap-server host a\n+ no feature ldap\n");
  // Turning the feature on shows as the loss of the closing line alone, since "feature ldap"
  // stands in both texts.
  EXPECT_EQ(ldapsh::difference_lines(off, "feature ldap\nldap-server host a\n", config_shape()),
            "- no feature ldap\n");
}

}  // namespace
