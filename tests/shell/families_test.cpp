// SPDX-License-Identifier: Apache-2.0
// Command families through the shell where a golden transcript cannot say it (each family's
// listings are pinned by tests/shell/transcripts/): the tech-support collection against the
// commands it runs, the memory statistics of the running process, and a store kept across
// invocations.
#include <string>

#include "harness.hpp"

namespace shell_test {
namespace {

class FamilyTest : public ShellTest {};

TEST_F(FamilyTest, TechSupportRunsTheSixCommandsThroughTheShell) {
  ASSERT_EQ(lines({"feature ldap", "ldap-server host 192.0.2.1", "aaa group server ldap g1",
                   "server 192.0.2.1", "exit", "copy running-config startup-config"})
                .status,
            0);
  const Outcome each = lines({"show startup-config ldap", "show running-config ldap all",
                              "show aaa authentication", "show aaa authorization"});
  const Outcome tech = lines({"show tech-support ldap"});
  EXPECT_EQ(tech.status, 0) << tech.err;
  // The first four answers exactly, then the two event histories (which grow as commands run).
  EXPECT_EQ(tech.out.substr(0, each.out.size()), each.out);
  EXPECT_NE(tech.out.find("result 0: copy running-config startup-config"), std::string::npos);
  // `| include` filters the whole collection.
  const Outcome filtered = lines({"show tech-support ldap | include ^ldap-server host"});
  EXPECT_EQ(filtered.out, "ldap-server host 192.0.2.1\nldap-server host 192.0.2.1 rootDN \"\"\n");
}

TEST_F(FamilyTest, MemoryStatisticsAreShownAndFiltered) {
  const Outcome r = lines({"show ldap internal mem-stats detail | include ^Memory statistics"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Memory statistics of process ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_EQ(lines({"no feature ldap", "show ldap internal mem-stats"}).status, 0);
}

TEST_F(FamilyTest, FailedCommandChangesNothingAndTheStoreKeepsWhatSucceeded) {
  EXPECT_EQ(lines({"feature ldap", "ldap-server host 192.0.2.1"}).status, 0);
  // The second member is not configured: the handler fails, and the group stays as it was.
  const Outcome r = lines({"aaa group server ldap g", "server 192.0.2.1", "server 192.0.2.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: LDAP group already contains the server\n");
  const Outcome listing = lines({"show running-config ldap"});
  EXPECT_EQ(listing.out,
            "feature ldap\nldap-server host 192.0.2.1\naaa group server ldap g\n"
            "  server 192.0.2.1\nexit\n");
}

}  // namespace
}  // namespace shell_test
