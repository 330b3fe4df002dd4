// SPDX-License-Identifier: Apache-2.0
// show aaa authentication / authorization: the LDAP server groups the device uses.
#include "device/platform/diag_services.hpp"
#include "device/shell/support/support.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;

// Builds an LDAP setup by running configuration handlers against the fixture's platform, then
// compares the two show aaa texts read from that same platform. Each test sets up its state first
// and reads it back afterwards, so the expected text depends on every handler call before it.
class AaaTest : public DeviceTest {
 protected:
  // An ASSERT in a helper returns only from the helper. After a failed step the test goes on, so
  // the first failure, which prints the handler's console text, is the one to read.
  void configure(Handler h, const Ctx& c) {
    const Outcome r = run(h, c);
    ASSERT_EQ(r.result, RESULT_OK) << r.console;
  }
};

TEST_F(AaaTest, NoGroups) {
  EXPECT_EQ(ldapsh::show_aaa_authentication(platform()),
            "LDAP authentication: feature ldap disabled, no server groups configured\n");
  ASSERT_EQ(platform().set_feature_enabled(device::kFeatureLdap, true), 0u);
  EXPECT_EQ(ldapsh::show_aaa_authorization(platform()),
            "LDAP authorization: feature ldap enabled, no server groups configured\n");
}

TEST_F(AaaTest, TheGroupsWithTheirServersAndMethods) {
  ASSERT_EQ(platform().set_feature_enabled(device::kFeatureLdap, true), 0u);
  for (const char* host : {"10.0.0.1", "10.0.0.2"})
    configure(config_ldap_server, ctx().host(host, HOST_IPV4));
  configure(config_ldap_search_map, ctx().str(KW_MAP_NAME, "corp"));
  // With no member and no option, lab shows what the reports print for defaults, such as
  // "Default(PLAIN)" where staff, given the mechanism explicitly, prints "PLAIN".
  configure(config_ldap_server_group, ctx().str(KW_GROUP_NAME, "lab"));
  for (const char* host : {"10.0.0.2", "10.0.0.1"})
    configure(config_ldap_server_group,
              ctx().str(KW_GROUP_NAME, "staff").str(KW_GROUP_SERVER, host));
  configure(config_ldap_server_group, ctx()
                                          .str(KW_GROUP_NAME, "staff")
                                          .flag(KW_BIND_FIRST)
                                          .flag(KW_COMPARE)
                                          .flag(KW_MECH_PLAIN)
                                          .flag(KW_GROUP_VALIDATION)
                                          .str(KW_USE_VRF, "management")
                                          .str(KW_GROUP_SEARCH_MAP, "corp"));
  configure(config_ldap_server_group,
            ctx().str(KW_GROUP_NAME, "solo").str(KW_GROUP_SERVER, "10.0.0.1"));
  configure(config_ldap_server_group, ctx().str(KW_GROUP_NAME, "solo").flag(KW_CERTDN_MATCH));
  // Groups are listed by name: solo was made last but stands before staff.
  EXPECT_EQ(ldapsh::show_aaa_authentication(platform()),
            "LDAP authentication: feature ldap enabled, 3 server groups configured\n"
            "    group lab: no servers; vrf default; Search and Bind; mechanism Default(PLAIN)\n"
            "    group solo: server 10.0.0.1; vrf default; Search and Bind; mechanism "
            "Default(PLAIN)\n"
            "    group staff: servers 10.0.0.2 10.0.0.1; vrf management; Bind and Search; "
            "compare password attribute userPassword; mechanism PLAIN\n");
  EXPECT_EQ(ldapsh::show_aaa_authorization(platform()),
            "LDAP authorization: feature ldap enabled, 3 server groups configured\n"
            "    group lab: no search map; user-server-group validation disabled; Cert-DN match "
            "disabled; public-key authentication for ssh disabled\n"
            "    group solo: no search map; user-server-group validation disabled; Cert-DN match "
            "enabled; public-key authentication for ssh disabled\n"
            "    group staff: search map corp; user-server-group validation enabled; Cert-DN "
            "match disabled; public-key authentication for ssh disabled\n");
  // A member whose server was removed is no longer used.
  configure(config_ldap_server, ctx().no().host("10.0.0.1", HOST_IPV4));
  const std::string after = ldapsh::show_aaa_authentication(platform());
  EXPECT_NE(after.find("group solo: no servers;"), std::string::npos) << after;
  EXPECT_NE(after.find("group staff: server 10.0.0.2;"), std::string::npos) << after;
}

}  // namespace
