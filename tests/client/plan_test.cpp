// SPDX-License-Identifier: Apache-2.0
// The plan of a login, read from the device's configuration: effective port, timeout and
// deadtime, the transport, the members in slot order, and every configuration that cannot log
// anybody in, said as such (never as "no server answered"), before any request.
#include "device/client/plan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "frame/constants.hpp"
#include "platform/codes.hpp"
#include "slapd.hpp"
#include "test_device.hpp"

namespace ldapclient_test {
namespace {

using ldapclient::Outcome;
using ldapclient::Transport;

// Gives each test a fresh TestDevice, fills it with servers, search maps and groups, then checks
// what a login would make of that configuration. The first tests call read_plan and look at its
// fields; the later ones go through dev.login and compare the text of outcome_line, so they also
// show that the login stops there. Trouble is kept at two levels: a refusal ends the whole plan,
// while a text in a member's unusable field rules out that server alone. The last test joins the
// two, since a group whose only member is unusable ends as a configuration error.
TEST(PlanTest, EffectiveValuesComeFromTheServerElseTheGlobalSettings) {
  TestDevice dev;
  // The arguments are the timeout, the port and the deadtime, in that order. A server takes a
  // global value only where it has none of its own: port 0 becomes 1389, and the timeout of 7 goes
  // to the servers without with_timeout.
  dev.set_global(7, 1389, 4);
  dev.set_ca_file("/nonexistent/ca.pem");
  dev.add_server(ServerSpec("192.0.2.1", 0));
  dev.add_server(ServerSpec("192.0.2.2", 2389).with_timeout(2).binding_as("cn=dev", "s3cret"));
  dev.add_server(ServerSpec("192.0.2.3", 636).with_ssl());
  dev.add_server(ServerSpec("2001:db8::1", 3269).with_ssl());
  dev.add_map(people_map());
  // The group lists the servers in another order than they were added in, so a plan that followed
  // the order of configuration would fail the comparison by index below.
  dev.add_group(GroupSpec("g", {"192.0.2.3", "192.0.2.1", "2001:db8::1", "192.0.2.2"}, "people"));
  const auto plan = ldapclient::read_plan(dev.platform(), "g");
  ASSERT_FALSE(plan.refusal) << plan.refusal_detail;
  EXPECT_EQ(plan.deadtime_min, 4u);
  struct Want {
    std::string host;
    std::string uri;
    u32 timeout;
    Transport transport;
    std::string root_dn;
    std::string password;
  };
  // SSL alone does not decide the transport: with it, port 636 gives Ldaps and an ldaps URL, while
  // port 3269 gives StartTls and an ldap URL. The IPv6 host is bracketed in the URL only, where
  // its colons would otherwise run into the one before the port; m.host stays bare.
  const Want want[] = {
      {"192.0.2.3", "ldaps://192.0.2.3:636", 7, Transport::Ldaps, "", ""},
      {"192.0.2.1", "ldap://192.0.2.1:1389", 7, Transport::Plain, "", ""},
      {"2001:db8::1", "ldap://[2001:db8::1]:3269", 7, Transport::StartTls, "", ""},
      {"192.0.2.2", "ldap://192.0.2.2:2389", 2, Transport::Plain, "cn=dev", "s3cret"},
  };
  // This has to be an ASSERT, because the loop indexes plan.members by the size of want and would
  // read past the end of a shorter list.
  ASSERT_EQ(plan.members.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].host);
    const auto& m = plan.members[i];
    EXPECT_EQ(m.host, want[i].host);
    EXPECT_EQ(m.uri(), want[i].uri);
    EXPECT_EQ(m.timeout_s, want[i].timeout);
    EXPECT_EQ(m.transport, want[i].transport);
    EXPECT_EQ(m.root_dn, want[i].root_dn);
    EXPECT_EQ(m.bind_password.view(), want[i].password);
    EXPECT_EQ(m.unusable, "");
    EXPECT_EQ(m.dead_until, std::nullopt);
  }
  EXPECT_EQ(plan.base_dn, kPeople);
  // The filter stays a template with $userid in it, since read_plan is given a group but no user
  // name.
  EXPECT_EQ(plan.filter, "(uid=$userid)");
  EXPECT_EQ(plan.profile_attribute, "description");
  EXPECT_EQ(plan.ca_file, "/nonexistent/ca.pem");
}

TEST(PlanTest, TheGroupsDeadtimeAndModesOverTheDefaults) {
  TestDevice dev;
  dev.set_global(1, 389, 4);
  dev.add_server(ServerSpec("192.0.2.1", 0));
  dev.add_map(people_map());
  dev.add_group(GroupSpec("first", {"192.0.2.1"}, "people").with_deadtime(9).binding_first());
  // The append filter is configured in parentheses and the template drops them:
  // "(cn=$userid,ou=x)" becomes "cn=$userid,ou=x".
  dev.add_group(GroupSpec("own", {"192.0.2.1"}, "people").binding_first("(cn=$userid,ou=x)"));
  dev.add_group(GroupSpec("cmp", {"192.0.2.1"}, "people").comparing());
  dev.add_group(GroupSpec("cmp2", {"192.0.2.1"}, "people").comparing("carLicense"));
  struct Case {
    const char* group;
    u32 deadtime;
    ldapclient::Mode mode;
    const char* bind_dn_template;
    const char* password_attribute;
  };
  // Only the group "first" has a deadtime of its own, 9; the others fall back to the global 4. The
  // field that belongs to the other mode must be empty. Without an argument, binding_first gives
  // the template "cn=$userid" and comparing gives the attribute userPassword.
  const Case cases[] = {
      {"first", 9, ldapclient::Mode::BindFirst, "cn=$userid", ""},
      {"own", 4, ldapclient::Mode::BindFirst, "cn=$userid,ou=x", ""},
      {"cmp", 4, ldapclient::Mode::Compare, "", "userPassword"},
      {"cmp2", 4, ldapclient::Mode::Compare, "", "carLicense"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const auto plan = ldapclient::read_plan(dev.platform(), c.group);
    ASSERT_FALSE(plan.refusal) << plan.refusal_detail;
    EXPECT_EQ(plan.deadtime_min, c.deadtime);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.bind_dn_template, c.bind_dn_template);
    EXPECT_EQ(plan.password_attribute, c.password_attribute);
  }
}

TEST(PlanTest, ServersThatCannotBeUsedAreSaidSoAndAMemberRemovedIsPassedOver) {
  TestDevice dev;
  dev.add_server(ServerSpec("192.0.2.1", 0).binding_as("cn=dev", ""));
  dev.add_server(ServerSpec("192.0.2.2", 0).with_ssl());
  dev.add_server(ServerSpec("192.0.2.3", 0));
  dev.add_server(ServerSpec("gone.example", 0));
  dev.add_server(ServerSpec("bad/host", 0));
  dev.add_map(people_map());
  dev.add_group(GroupSpec("g", {"gone.example", "192.0.2.1", "192.0.2.2", "192.0.2.3", "bad/host"},
                          "people"));
  dev.remove_server("gone.example");
  const auto plan = ldapclient::read_plan(dev.platform(), "g");
  ASSERT_FALSE(plan.refusal);
  ASSERT_EQ(plan.members.size(), 4u);
  EXPECT_EQ(plan.members[0].unusable, "it has a root DN but no bind password");
  EXPECT_EQ(plan.members[1].unusable,
            "SSL is enabled and no CA file is configured (ldap tls ca-file)");
  EXPECT_EQ(plan.members[2].unusable, "");
  // A slash would end the host part of a URL, so this name cannot stand in one.
  EXPECT_EQ(plan.members[3].unusable, "its host cannot be put into an LDAP URL");
}

TEST(PlanTest, ConfigurationsThatCannotLogAnybodyIn) {
  TestDevice dev;
  dev.add_server(ServerSpec("192.0.2.1", 0));
  dev.add_map(people_map());
  dev.add_map(MapSpec("blockless", kPeople, "(uid=$userid)", "").without_user_profile());
  dev.add_map(MapSpec("nobase", "", "(uid=$userid)", ""));
  dev.add_map(MapSpec("nofilter", kPeople, "", ""));
  dev.add_map(MapSpec("constant", kPeople, "(uid=alice)", ""));
  // This filter names $userid too, so it passes the check that "constant" fails and is refused for
  // $contextid alone.
  dev.add_map(MapSpec("context", kPeople, "(&(uid=$userid)(o=$contextid))", ""));
  dev.add_group(GroupSpec("nomap", {"192.0.2.1"}, ""));
  dev.add_group(GroupSpec("missingmap", {"192.0.2.1"}, "absent"));
  dev.add_group(GroupSpec("blockless", {"192.0.2.1"}, "blockless"));
  dev.add_group(GroupSpec("nobase", {"192.0.2.1"}, "nobase"));
  dev.add_group(GroupSpec("nofilter", {"192.0.2.1"}, "nofilter"));
  dev.add_group(GroupSpec("constant", {"192.0.2.1"}, "constant"));
  dev.add_group(GroupSpec("context", {"192.0.2.1"}, "context"));
  dev.add_group(GroupSpec("empty", {}, "people"));
  dev.add_group(
      GroupSpec("kerb", {"192.0.2.1"}, "people").with_mechanism(ldapcmd::MECH_GSSAPI_KERB5));
  dev.add_group(
      GroupSpec("md5", {"192.0.2.1"}, "people").with_mechanism(ldapcmd::MECH_GSSAPI_MD5_DIGEST));
  dev.add_group(GroupSpec("mech9", {"192.0.2.1"}, "people").with_mechanism(9));
  // Neither mode wins over the other when both are set; the login is refused instead of one being
  // picked.
  dev.add_group(GroupSpec("both", {"192.0.2.1"}, "people").binding_first().comparing());
  // With a fixed append filter, every user would bind under the same DN, whatever name was typed.
  dev.add_group(GroupSpec("nouser", {"192.0.2.1"}, "people").binding_first("(cn=fixed)"));
  struct Case {
    const char* group;
    std::string line;
  };
  const std::string e = "configuration error: ";
  // The group "absent" is never added. The case "missingmap" is different: that group exists, and
  // it is its map, also called absent, that does not.
  const Case cases[] = {
      {"absent", e + "no server group absent is configured"},
      {"nomap", e + "group nomap has no search map"},
      {"missingmap", e + "the search map absent of group missingmap is not configured"},
      {"blockless", e + "the search map blockless has no user-profile block"},
      {"nobase", e + "the user-profile block of search map nobase has no base DN"},
      {"nofilter", e + "the user-profile block of search map nofilter has no search filter"},
      {"constant",
       e + "the search filter of the user-profile block of search map constant does not name "
           "$userid"},
      {"context",
       e + "the search filter of the user-profile block of search map context names $contextid, "
           "which a login cannot fill"},
      {"empty", e + "group empty has no servers"},
      {"kerb", e + "group kerb: the mechanism gssapi-kerb5 is not supported on this device"},
      {"md5", e + "group md5: the mechanism gssapi-md5-digest is not supported on this device"},
      {"mech9", e + "group mech9 names an unknown mechanism (9)"},
      {"both",
       e + "group both has both bind-first and compare set: a login can do only one of them"},
      {"nouser", e + "the append filter of group nouser does not name $userid"},
  };
  // These cases go through login to show that the refusal comes before any contact: the steps stay
  // empty, where a server passed over as unusable would have left a line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const auto r = dev.login(c.group, "alice", "pw");
    EXPECT_EQ(r.outcome, Outcome::ConfigError);
    EXPECT_EQ(ldapclient::outcome_line(r), c.line);
    EXPECT_TRUE(r.steps.empty());
  }
  // Nothing was sent: the server's record is as the server command left it.
  EXPECT_EQ(dev.stats("192.0.2.1").sent, 0u);
  // State 0 is neither dead (1) nor alive (2): no login has learnt anything about this server yet.
  EXPECT_EQ(dev.stats("192.0.2.1").state, 0u);
}

TEST(PlanTest, TheFeatureOffLogsNobodyIn) {
  TestDevice dev;
  dev.add_server(ServerSpec("192.0.2.1", 0));
  dev.add_map(people_map());
  dev.add_group(GroupSpec("g", {"192.0.2.1"}, "people"));
  // The rest of the configuration is complete, so the switch is the only thing that can stop this
  // login.
  ASSERT_EQ(dev.platform().set_feature_enabled("ldap", false), 0u);
  const auto r = dev.login("g", "alice", "pw");
  EXPECT_EQ(r.outcome, Outcome::FeatureOff);
  EXPECT_EQ(ldapclient::outcome_line(r), "the LDAP feature is off");
}

TEST(PlanTest, ALoginInsideATransactionOfTheStoreIsRefused) {
  // Its network part would hold that transaction's locks for as long as a server keeps silent.
  TestDevice dev;
  dev.add_server(ServerSpec("192.0.2.1", 0));
  dev.add_map(people_map());
  dev.add_group(GroupSpec("g", {"192.0.2.1"}, "people"));
  // The transaction stays open to the end of the test and so spans the login, which uses the same
  // store object. Being declared after dev, it is also destroyed first, while the store still
  // exists.
  device::Transaction tx(dev.platform().store());
  const auto r = dev.login("g", "alice", "pw");
  EXPECT_EQ(ldapclient::outcome_line(r),
            "error: a login cannot run inside a transaction of the store");
}

TEST(PlanTest, AnUnreadableBindPasswordMakesTheServerUnusable) {
  TestDevice dev;
  // A stored form written by another device's key does not decipher with this one's.
  ldapcmd::ServerEntry e{};
  // The entry is set directly because binding_as takes the password in clear, while here the
  // stored form itself must be chosen. The fields not assigned stay zero from the braces above.
  e.host.assign("192.0.2.1");
  e.addr_kind.set(ldapcmd::ADDR_IPV4);
  e.rootdn.assign("cn=dev");
  e.password.assign("\x01\x02 not printable");
  ASSERT_EQ(dev.platform().server_config(ldapcmd::CMI_OP_SET, &e, ldapcmd::MODE_ALL), 0u);
  dev.add_map(people_map());
  dev.add_group(GroupSpec("g", {"192.0.2.1"}, "people"));
  const auto r = dev.login("g", "alice", "pw");
  // The only member is unusable, so nobody was asked, and the line must give the reason instead of
  // "no server answered". The same reason appears once more as a step, so verbose output shows it
  // too.
  EXPECT_EQ(ldapclient::outcome_line(r),
            "configuration error: no server of group g can be used: 192.0.2.1: its bind password "
            "cannot be deciphered");
  EXPECT_EQ(steps_without_times(r),
            std::vector<std::string>{
                "server 192.0.2.1: not used: its bind password cannot be deciphered"});
}

}  // namespace
}  // namespace ldapclient_test
