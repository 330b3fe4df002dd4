// SPDX-License-Identifier: Apache-2.0
// Every command family through the shell in script mode, against a temporary store: the whole
// text of each listing, what the console shows, and the exit status.
#include <string>
#include <vector>

#include "harness.hpp"

namespace shell_test {
namespace {

struct FamilyCase {
  const char* name;
  std::vector<std::string> commands;
  std::string out;
  std::string err;
  int status;
};

const std::string kPortWarning =
    "\nWarning: Ldap global port configuration cli will be deprecated.\n\n";

const FamilyCase kFamilies[] = {
    {"global settings are set, listed, and restored by their negated forms",
     {"feature ldap", "ldap-server timeout 10", "ldap-server deadtime 3", "ldap-server port 1636",
      "show ldap-server", "no ldap-server port", "no ldap-server deadtime 30", "show ldap-server"},
     kPortWarning +
         "timeout      : 10\nport         : 1636\ndeadtime     : 3\ntotal number of servers : 0\n" +
         kPortWarning +
         "timeout      : 10\nport         : 389\ndeadtime     : 0\ntotal number of servers : 0\n",
     "",
     0},
    {"servers and monitoring accounts: IPv6 normalised, options reset, a server removed",
     {"feature ldap",
      "ldap-server host 192.0.2.1 port 636 timeout 7 rootDN \"cn=a b\" password pw1 enable-ssl",
      "ldap-server host 2001:DB8:0::5",
      "ldap-server host 192.0.2.1 test username probe password pp dn cn=p idle-time 9",
      "no ldap-server host 192.0.2.1 port 1 timeout", "ldap-server host ldap.example.com",
      "no ldap-server host ldap.example.com", "show ldap-server"},
     "timeout      : 5\nport         : 389\ndeadtime     : 0\ntotal number of servers : 2\n\n"
     "following LDAP servers are configured:\n"
     "    192.0.2.1:\n\t\tidle time:9\n\t\ttest user:probe\n\t\ttest password:********\n"
     "\t\ttest DN:cn=p\n"
     "        timeout: 5    port: 389    rootDN: cn=a b\n        enable-ssl: enabled\n"
     "    2001:db8::5:\n\t\tidle time:0\n\t\ttest user:test\n\t\ttest password:********\n"
     "\t\ttest DN:dc=test,dc=com\n"
     "        timeout: 5    port: 389    rootDN: \n        enable-ssl: disabled\n",
     "",
     0},
    {"search maps: blocks switched on and off in the sub-mode, a map removed",
     {"feature ldap", "ldap search-map m1",
      "user-profile attribute-name a1 search-filter \"(uid=$userid)\" base-DN dc=x",
      "trustedCert base-DN dc=t", "no trustedCert", "user-switch-bind attribute-name s", "exit",
      "ldap search-map m2", "exit", "ldap search-map gone", "exit", "no ldap search-map gone",
      "show ldap-search-map"},
     "total number of search maps : 2\n\nfollowing LDAP search maps are configured:\n"
     "    SEARCH MAP  m1:\n"
     "      User Profile:\n        BaseDN: dc=x\n        Attribute Name: a1\n"
     "        Search Filter: (uid=$userid)\n"
     "      User Switch Bind:\n        BaseDN: \n        Attribute Name: s\n"
     "        Search Filter: \n"
     "    SEARCH MAP  m2:\n",
     "",
     0},
    {"groups: members added and removed in order, settings, a group removed",
     {"feature ldap",
      "ldap-server host 192.0.2.1",
      "ldap-server host 192.0.2.2 port 1389 timeout 9",
      "aaa group server ldap g1",
      "server 192.0.2.1",
      "server 192.0.2.2",
      "no server 192.0.2.1",
      "use-vrf mgmt",
      "deadtime 7",
      "mode",
      "authentication compare password-attribute pwAttr",
      "authentication mechanism gssapi-kerb5",
      "enable Cert-DN-match",
      "ldap-search-map nomap",
      "exit",
      "aaa group server ldap g2",
      "exit",
      "aaa group server ldap g3",
      "exit",
      "no aaa group server ldap g3",
      "show ldap-server groups"},
     "specified LDAP search map nomap not found, configure it using ldap search-map <name>\n"
     "total number of groups: 2\n\nfollowing LDAP server groups are configured:\n"
     "    group g1:\n        Use-vrf: mgmt\n        Mode: enabled\n"
     "        Authentication: Search and Bind\n"
     "        Bind and Search : append with basedn (cn=$userid)\n"
     "        Authentication: Do compare instead of bind\n"
     "        Bind and Search : compare passwd attribute pwAttr\n"
     "        CERT-DN match enabled\n        Authentication Mech: GSSAPI-KERB5\n"
     "        server: 192.0.2.2 port: 1389 timeout: 9\n        Search map: nomap\n"
     "    group g2:\n        Use-vrf: default\n        Mode: disabled\n"
     "        Authentication: Search and Bind\n"
     "        Bind and Search : append with basedn (cn=$userid)\n"
     "        Authentication: Do bind instead of compare\n"
     "        Bind and Search : compare passwd attribute userPassword\n"
     "        Authentication Mech: Default(PLAIN)\n        Search map: \n",
     "",
     0},
    {"statistics of every server and of one, a reset, and an unknown server",
     {"feature ldap", "ldap-server host 192.0.2.1", "show ldap-server statistics",
      "clear ldap-server statistics 192.0.2.1", "show ldap-server statistics 192.0.2.1",
      "show ldap-server statistics 192.0.2.9"},
     std::string("Server is not monitored\n\nAuthentication Statistics\n"
                 "\tfailed transactions: 0\n\tsuccessful transactions: 0\n\trequests sent: 0\n"
                 "\trequests timed out: 0\n\tresponses with no matching requests: 0\n"
                 "\tresponses not processed: 0\n\tresponses containing errors: 0\n") +
         "Server is not monitored\n\nAuthentication Statistics\n"
         "\tfailed transactions: 0\n\tsuccessful transactions: 0\n\trequests sent: 0\n"
         "\trequests timed out: 0\n\tresponses with no matching requests: 0\n"
         "\tresponses not processed: 0\n\tresponses containing errors: 0\n"
         "Error: LDAP server not found\n",
     "ldapsh: -c command 6: the command failed; the lines after it were not run\n",
     1},
    {"with the feature off, LDAP commands are refused and the shell's own answer",
     {"show aaa authentication", "show running-config ldap", "ldap-server timeout 9"},
     "LDAP authentication: feature ldap disabled, no server groups configured\n",
     "% The ldap feature is not enabled: enter \"feature ldap\" first\n"
     "ldapsh: -c command 3: the command failed; the lines after it were not run\n",
     1},
    {"the feature switched off again refuses the listings",
     {"feature ldap", "no feature ldap", "show ldap-search-map"},
     "",
     "% The ldap feature is not enabled: enter \"feature ldap\" first\n"
     "ldapsh: -c command 3: the command failed; the lines after it were not run\n",
     1},
    {"startup-config holds what copy saved, not later changes",
     {"feature ldap", "ldap-server deadtime 4", "copy running-config startup-config",
      "ldap-server deadtime 6", "show startup-config ldap", "show running-config ldap"},
     "Copy complete.\nfeature ldap\nldap-server deadtime 4\n"
     "feature ldap\nldap-server deadtime 6\n",
     "",
     0},
    {"the AAA answers name the groups configured",
     {"feature ldap", "aaa group server ldap g1", "exit", "show aaa authentication",
      "show aaa authorization"},
     "LDAP authentication: feature ldap enabled, 1 server group configured\n"
     "    group g1: no servers; vrf default; Search and Bind; mechanism Default(PLAIN)\n"
     "LDAP authorization: feature ldap enabled, 1 server group configured\n"
     "    group g1: no search map; user-server-group validation disabled; Cert-DN match "
     "disabled; public-key authentication for ssh disabled\n",
     "",
     0},
};

class FamilyTest : public ShellTest {};

TEST_F(FamilyTest, ScriptTranscripts) {
  for (const FamilyCase& c : kFamilies) {
    SCOPED_TRACE(c.name);
    TempDir fresh;
    std::vector<std::string> args = {"--store", fresh.path() + "/store.db"};
    for (const auto& l : c.commands) args.insert(args.end(), {"-c", l});
    const Outcome r = run_shell(args, "", fresh.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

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
  EXPECT_EQ(filtered.out, "ldap-server host 192.0.2.1\nldap-server host 192.0.2.1\n");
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
