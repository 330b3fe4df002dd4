// SPDX-License-Identifier: Apache-2.0
// Structured output of the real listings: one valid document per command, values under their
// fixed keys, rows grouped per server, map, block, group, member and statistics send.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <nlohmann/json.hpp>
#include <set>

#include "device/platform/time_text.hpp"
#include "device/shell/support/support.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using Json = nlohmann::ordered_json;
using device::Document;
using device::Print;
using device::TypedValue;

// Parses with a real XML parser: the text content without the indentation, or nullopt when the
// text is no well-formed document.
std::optional<std::string> xml_content(const std::string& xml) {
  xmlDocPtr doc =
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "out.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  xmlChar* text = xmlNodeGetContent(xmlDocGetRootElement(doc));
  std::string out = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  xmlFreeDoc(doc);
  return out;
}

// The JSON a command renders, parsed back by a real parser (in key order).
Json json_of(const std::vector<Document>& sends, const ldapsh::DeviceFacts* facts = nullptr) {
  const std::string text = ldapsh::render_json(sends, facts);
  EXPECT_EQ(text.back(), '\n');
  return Json::parse(text);
}

TypedValue num(u32 tag, u32 v) {
  return {tag, std::string(reinterpret_cast<const char*>(&v), sizeof v)};
}
TypedValue text(u32 tag, std::string s) { return {tag, std::move(s)}; }

class StructuredTest : public DeviceTest {
 protected:
  void configure(Handler h, const Ctx& c) {
    const Outcome r = run(h, c);
    ASSERT_EQ(r.result, RESULT_OK) << r.console;
  }
  std::vector<Document> show(Handler h, const Ctx& c) {
    const Outcome r = run(h, c);
    EXPECT_EQ(r.result, RESULT_OK) << r.console;
    return r.sent;
  }
  void two_servers() {
    configure(config_ldap_server, ctx().host("10.0.0.1", HOST_IPV4));
    configure(config_ldap_server, ctx()
                                      .host("ldap.example.com", HOST_NAME)
                                      .u32v(KW_PORT, 636)
                                      .str(KW_ROOTDN, "cn=admin,dc=example,dc=com")
                                      .str(KW_PASSWORD, "bind secret")
                                      .flag(KW_ENABLE_SSL));
    configure(config_aaa_server_monitor_params,
              ctx().host("10.0.0.1", HOST_IPV4).str(KW_TEST_USER, "probe").u32v(KW_IDLE_TIME, 30));
  }
};

TEST_F(StructuredTest, ServerListingAsJsonAndXml) {
  two_servers();
  const auto sends = show(security_show_ldap, ctx());
  EXPECT_EQ(ldapsh::render_json(sends), R"j({
  "timeout": 5,
  "port": 389,
  "deadtime": 0,
  "server_count": 2,
  "servers": [
    {
      "host": "10.0.0.1",
      "idle_time": 30,
      "test_user": "probe",
      "test_password": "********",
      "test_dn": "dc=test,dc=com",
      "timeout": 5,
      "port": 389,
      "rootdn": "",
      "enable_ssl": "disabled"
    },
    {
      "host": "ldap.example.com",
      "idle_time": 0,
      "test_user": "test",
      "test_password": "********",
      "test_dn": "dc=test,dc=com",
      "timeout": 5,
      "port": 636,
      "rootdn": "cn=admin,dc=example,dc=com",
      "enable_ssl": "enabled"
    }
  ]
}
)j");
  const std::string xml = ldapsh::render_xml(sends);
  EXPECT_EQ(xml, R"j(<?xml version="1.0" encoding="UTF-8"?>
<ldap>
  <timeout>5</timeout>
  <port>389</port>
  <deadtime>0</deadtime>
  <server_count>2</server_count>
  <servers>
    <server>
      <host>10.0.0.1</host>
      <idle_time>30</idle_time>
      <test_user>probe</test_user>
      <test_password>********</test_password>
      <test_dn>dc=test,dc=com</test_dn>
      <timeout>5</timeout>
      <port>389</port>
      <rootdn></rootdn>
      <enable_ssl>disabled</enable_ssl>
    </server>
    <server>
      <host>ldap.example.com</host>
      <idle_time>0</idle_time>
      <test_user>test</test_user>
      <test_password>********</test_password>
      <test_dn>dc=test,dc=com</test_dn>
      <timeout>5</timeout>
      <port>636</port>
      <rootdn>cn=admin,dc=example,dc=com</rootdn>
      <enable_ssl>enabled</enable_ssl>
    </server>
  </servers>
</ldap>
)j");
  EXPECT_TRUE(xml_content(xml));
}

TEST_F(StructuredTest, OneRowIsStillAnArrayAndNoRowsAnEmptyOne) {
  struct Case {
    const char* name;
    Handler listing;
    const char* json;
  } cases[] = {
      {"no servers", security_show_ldap,
       R"j({"timeout":5,"port":389,"deadtime":0,"server_count":0,"servers":[]})j"},
      {"no maps", security_show_ldap_searchmap, R"j({"map_count":0,"search_maps":[]})j"},
      {"no groups", show_ldap_servergroup, R"j({"group_count":0,"groups":[]})j"},
  };
  for (const auto& c : cases) {
    const auto sends = show(c.listing, ctx());
    EXPECT_EQ(json_of(sends), Json::parse(c.json)) << c.name;
    EXPECT_TRUE(xml_content(ldapsh::render_xml(sends))) << c.name;
  }
  configure(config_ldap_server, ctx().host("10.0.0.9", HOST_IPV4));
  const Json one = json_of(show(security_show_ldap, ctx()));
  ASSERT_TRUE(one["servers"].is_array());
  ASSERT_EQ(one["servers"].size(), 1u);
  EXPECT_EQ(one["servers"][0]["host"], "10.0.0.9");
}

TEST_F(StructuredTest, SearchMapsGroupTheirBlocksUnderTheLabelsKind) {
  configure(config_ldap_search_map, ctx()
                                        .str(KW_MAP_NAME, "corp")
                                        .flag(KW_MAP_PUBKEY_MATCH)
                                        .str(KW_MAP_FILTER, "(sshPublicKey=$userid)"));
  configure(config_ldap_search_map, ctx()
                                        .str(KW_MAP_NAME, "corp")
                                        .flag(KW_MAP_USER_PROFILE)
                                        .str(KW_MAP_BASEDN, "ou=people,dc=example,dc=com")
                                        .str(KW_MAP_ATTRIBUTE, "memberOf")
                                        .str(KW_MAP_FILTER, "(uid=$userid)"));
  configure(config_ldap_search_map, ctx().str(KW_MAP_NAME, "corp").flag(KW_MAP_CRL));
  configure(config_ldap_search_map, ctx().str(KW_MAP_NAME, "empty"));
  const auto sends = show(security_show_ldap_searchmap, ctx());
  EXPECT_EQ(json_of(sends), Json::parse(R"j({"map_count": 2, "search_maps": [
    {"name": "corp", "blocks": [
      {"kind": "User Profile", "base_dn": "ou=people,dc=example,dc=com",
       "attribute_name": "memberOf", "search_filter": "(uid=$userid)"},
      {"kind": "CRL", "base_dn": "", "attribute_name": "", "search_filter": ""},
      {"kind": "Public key Match", "base_dn": "", "attribute_name": "",
       "search_filter": "(sshPublicKey=$userid)"}]},
    {"name": "empty", "blocks": []}]})j"));
  const auto xml = xml_content(ldapsh::render_xml(sends));
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("Public key Match"), std::string::npos);
}

// Every group has the same keys: the flags a group's listing leaves out are there as
// "disabled", and its deadtime, which the listing never shows, comes from the store.
TEST_F(StructuredTest, GroupsCarryTheirMembersFlagsAndDeadtime) {
  two_servers();
  configure(config_ldap_server, ctx().host("192.0.2.7", HOST_IPV4));
  configure(config_ldap_server_group, ctx().str(KW_GROUP_NAME, "lab"));
  for (const char* member : {"10.0.0.1", "192.0.2.7", "ldap.example.com"})
    configure(config_ldap_server_group,
              ctx().str(KW_GROUP_NAME, "staff").str(KW_GROUP_SERVER, member));
  configure(config_ldap_server_group, ctx()
                                          .str(KW_GROUP_NAME, "staff")
                                          .flag(KW_GROUP_MODE)
                                          .flag(KW_CERTDN_MATCH)
                                          .flag(KW_GROUP_VALIDATION)
                                          .flag(KW_MECH_GSSAPI_KERB5)
                                          .u32v(KW_DEADTIME, 7)
                                          .str(KW_USE_VRF, "management"));
  // No command sets the public-key flag; the listing shows it as a line of its own.
  GroupEntry g{};
  g.group_name.assign("staff");
  ASSERT_EQ(platform().group_config(CMI_OP_GET, &g, MODE_ALL), 0u);
  g.pubkey_ssh.set(1);
  ASSERT_EQ(platform().group_config(CMI_OP_SET, &g, MODE_ALL), 0u);
  // A member whose server is gone is left out, as the listing leaves it out.
  configure(config_ldap_server, ctx().no().host("192.0.2.7", HOST_IPV4));

  const auto sends = show(show_ldap_servergroup, ctx());
  const ldapsh::DeviceFacts facts = ldapsh::stored_facts(platform());
  const Json lab = Json::parse(R"j({"name": "lab", "use_vrf": "default", "mode": "disabled",
     "authentication": "Search and Bind", "append_with_basedn": "(cn=$userid)",
     "compare": "Do bind instead of compare", "password_attribute": "userPassword",
     "auth_mech": "Default(PLAIN)", "search_map": "", "members": [],
     "group_validation": "disabled", "certdn_match": "disabled", "pubkey_ssh": "disabled",
     "deadtime": 0})j");
  const Json staff = Json::parse(R"j({"name": "staff", "use_vrf": "management", "mode": "enabled",
     "authentication": "Search and Bind", "append_with_basedn": "(cn=$userid)",
     "compare": "Do bind instead of compare", "password_attribute": "userPassword",
     "certdn_match": "enabled", "group_validation": "enabled", "pubkey_ssh": "enabled",
     "auth_mech": "GSSAPI-KERB5",
     "members": [{"host": "10.0.0.1", "port": 389, "timeout": 5},
                 {"host": "ldap.example.com", "port": 636, "timeout": 5}],
     "search_map": "", "deadtime": 7})j");
  const Json with_facts = json_of(sends, &facts);
  EXPECT_EQ(with_facts, (Json{{"group_count", 2}, {"groups", Json::array({lab, staff})}}));
  // Every group with the same keys, whatever its listing printed.
  std::set<std::string> first, second;
  for (const auto& [k, v] : with_facts["groups"][0].items()) first.insert(k);
  for (const auto& [k, v] : with_facts["groups"][1].items()) second.insert(k);
  EXPECT_EQ(first, second);
  // Without the device's records there is no deadtime to add.
  EXPECT_FALSE(json_of(sends)["groups"][1].contains("deadtime"));
  const auto xml = xml_content(ldapsh::render_xml(sends, &facts));
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("GSSAPI-KERB5"), std::string::npos);
}

// Each statistics send is one row, named by its server's host (the device's, from the record
// the statistics service handed out for that send); values shown only for a monitored server
// are null for the others.
TEST_F(StructuredTest, EachStatisticsSendIsOneRowNamedByItsServer) {
  two_servers();
  const u32 first = 1, second = 2;  // ids in the order the servers were made
  ASSERT_TRUE(platform().update_stats(first, [](ServerStats& st) {
    st.monitored.set(1);
    st.server_state.set(2);
    st.since_time.set(1700000000);
    st.total_dead_time.set(75);
    st.times_dead.set(3);
    st.requests_sent.set(120);
    st.successful_transactions.set(110);
    st.failed_transactions.set(4);
    st.requests_timed_out.set(5);
    st.responses_unmatched.set(1);
    st.responses_not_processed.set(2);
    st.responses_with_errors.set(6);
  }));
  ASSERT_TRUE(platform().update_stats(second, [](ServerStats& st) { st.monitored.set(0); }));
  const std::string since = device::time_text(1700000000);
  const std::string dead = device::time_text(75);

  const auto all = show(show_ldap_statistics, ctx());
  ASSERT_EQ(all.size(), 2u);
  const ldapsh::DeviceFacts facts = ldapsh::stored_facts(platform());
  Json expected = Json::parse(R"j({"statistics": [
    {"host": "10.0.0.1", "state": 1, "state_name": "alive", "since": "",
     "time_in_previous_state": "N/A", "times_dead": 3, "total_dead_time": "",
     "failed_transactions": 4, "successful_transactions": 110, "requests_sent": 120,
     "requests_timed_out": 5, "responses_unmatched": 1, "responses_not_processed": 2,
     "responses_with_errors": 6},
    {"host": "ldap.example.com", "state": 3, "state_name": "not monitored",
     "failed_transactions": 0, "successful_transactions": 0, "requests_sent": 0,
     "requests_timed_out": 0, "responses_unmatched": 0, "responses_not_processed": 0,
     "responses_with_errors": 0, "since": null, "time_in_previous_state": null,
     "times_dead": null, "total_dead_time": null}]})j");
  expected["statistics"][0]["since"] = since;
  expected["statistics"][0]["total_dead_time"] = dead;
  EXPECT_EQ(json_of(all, &facts), expected);
  const auto xml = xml_content(ldapsh::render_xml(all, &facts));
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("ldap.example.com"), std::string::npos);
  // As text, the device's heading line comes before each of the library's blocks.
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::string text;
    device::OutBuffer out([&](std::string_view piece) { text.append(piece); });
    ldapsh::render_send_heading(all[i], out);
    device::render_text(all[i], out);
    out.flush();
    const std::string host = expected["statistics"][i]["host"];
    EXPECT_EQ(text, "LDAP server " + host + ":\n" + device::render_text(all[i]));
  }

  const auto one = show(show_ldap_statistics, ctx().host("ldap.example.com", HOST_NAME));
  Json single = Json::object();
  single["statistics"] = Json::array({expected["statistics"][1]});
  EXPECT_EQ(json_of(one, &facts), single);
}

// A send that is no statistics send gets no heading, even after a statistics record was read.
TEST_F(StructuredTest, OnlyAStatisticsSendHasAHeading) {
  two_servers();
  ServerStats st{};
  st.server_id.set(1);
  ASSERT_EQ(platform().server_stats(AAA_CLASS_LDAP_STATS, CMI_OP_GET, &st, MODE_ONE), 0u);
  const auto sends = show(security_show_ldap, ctx());
  ASSERT_EQ(sends.size(), 1u);
  std::string text;
  device::OutBuffer out([&](std::string_view piece) { text.append(piece); });
  ldapsh::render_send_heading(sends[0], out);
  out.flush();
  EXPECT_EQ(text, "");
}

TEST(StructuredOutput, NothingSentIsStillOneDocument) {
  EXPECT_EQ(ldapsh::render_json({}), "{}\n");
  EXPECT_EQ(ldapsh::render_xml({}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ldap/>\n");
}

// Texts that are not valid UTF-8 or hold bytes XML cannot carry still give valid documents.
TEST(StructuredOutput, BadBytesAreReplacedNotThrown) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string host;
    std::string json_host;  // as the JSON parser reads it back
    std::string xml_host;   // as the XML parser reads it back
  } cases[] = {
      {"lone continuation byte", "a\x80z", "a" + replacement + "z", "a" + replacement + "z"},
      {"cut sequence", "ab\xC3", "ab" + replacement, "ab" + replacement},
      {"overlong form", "\xC0\xAF", replacement + replacement, replacement + replacement},
      {"control byte", "a\x01z", "a\x01z", "a" + replacement + "z"},
      {"escape and delete", "\x1b[0m\x7f", "\x1b[0m\x7f", replacement + "[0m\x7f"},
      {"valid UTF-8 kept", "h\xC3\xB6st-\xE2\x82\xAC", "h\xC3\xB6st-\xE2\x82\xAC",
       "h\xC3\xB6st-\xE2\x82\xAC"},
      {"markup characters", "<a&b>\"'", "<a&b>\"'", "<a&b>\"'"},
      {"NUL ends the text", std::string("ab\0cd", 5), "ab", "ab"},
  };
  for (const auto& c : cases) {
    const std::vector<Document> sends = {{Print{"    %s:\n", {text(TAG_SERVER_HOST, c.host)}}}};
    const Json j = json_of(sends);
    EXPECT_EQ(j["servers"][0]["host"], c.json_host) << c.name;
    EXPECT_EQ(xml_content(ldapsh::render_xml(sends)), c.xml_host) << c.name;
  }
}

// Hand-built output beyond what the listings print: nothing is lost, nothing breaks the form.
TEST(StructuredOutput, UnknownTagsAndTextsKeepTheirPlace) {
  const std::vector<Document> sends = {{
      Print{"total number of servers : %s\n", {num(TAG_SERVER_COUNT, 1)}},
      Print{"\nfollowing LDAP servers are configured:\n", {}},
      Print{"    %s:\n", {text(TAG_SERVER_HOST, "10.0.0.1")}},
      Print{"        extra: %s\n", {num(out_tag(TagType::Uint32, 0x99), 42)}},
      Print{"a note from the device\n", {}},
      Print{"        enable-ssl: %s\n", {num(TAG_SERVER_ENABLE_SSL, 7)}},
  }};
  EXPECT_EQ(json_of(sends), Json::parse(R"j({"server_count": 1,
    "servers": [{"host": "10.0.0.1", "element_0099": 42, "enable_ssl": 7}],
    "messages": ["a note from the device"]})j"));
  const auto xml = xml_content(ldapsh::render_xml(sends));
  ASSERT_TRUE(xml);
  EXPECT_NE(xml->find("a note from the device"), std::string::npos);
}

// A value of the document itself that comes once its rows have begun is written after them; one
// given twice keeps its first value: the document is written as it comes, never held.
TEST(StructuredOutput, ADocumentValueAfterItsRowsComesAtTheEnd) {
  const std::vector<Document> sends = {{
      Print{"total number of servers : %s\n", {num(TAG_SERVER_COUNT, 1)}},
      Print{"    %s:\n", {text(TAG_SERVER_HOST, "10.0.0.1")}},
      Print{"timeout      : %s\n", {num(TAG_GLOBAL_TIMEOUT, 7)}},
      Print{"total number of servers : %s\n", {num(TAG_SERVER_COUNT, 2)}},
  }};
  EXPECT_EQ(json_of(sends), Json::parse(R"j({"server_count": 1,
    "servers": [{"host": "10.0.0.1"}], "timeout": 7})j"));
  EXPECT_TRUE(xml_content(ldapsh::render_xml(sends)));
}

// A block opens only at its heading as the search-map listing prints it; a text that merely
// reads like one is a message.
TEST(StructuredOutput, BlocksOpenAtTheirExactHeading) {
  const std::vector<Document> sends = {{
      Print{"    SEARCH MAP  %s:\n", {text(TAG_MAP_NAME, "m")}},
      Print{"      CRL:\n", {}},
      Print{"        BaseDN: %s\n", {text(TAG_MAP_BASE_DN, "ou=a")}},
      Print{"CRL:\n", {}},
      Print{"      Certificate Revocation:\n", {}},
  }};
  EXPECT_EQ(json_of(sends), Json::parse(R"j({
    "search_maps": [{"name": "m", "blocks": [{"kind": "CRL", "base_dn": "ou=a"}]}],
    "messages": ["CRL:", "Certificate Revocation:"]})j"));
}

// Values that repeat without their row's opener start a new row rather than overwrite one.
TEST(StructuredOutput, ARepeatedValueStartsANewRow) {
  const std::vector<Document> sends = {{
      Print{"        BaseDN: %s\n", {text(TAG_MAP_BASE_DN, "ou=a")}},
      Print{"        BaseDN: %s\n", {text(TAG_MAP_BASE_DN, "ou=b")}},
  }};
  EXPECT_EQ(json_of(sends), Json::parse(R"j({"search_maps": [{"blocks": [
    {"base_dn": "ou=a"}, {"base_dn": "ou=b"}]}]})j"));
}

}  // namespace
