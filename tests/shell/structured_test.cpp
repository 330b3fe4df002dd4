// SPDX-License-Identifier: Apache-2.0
// `| json` and `| xml`: one valid document per command on standard output, parsed back with
// real parsers; rows are arrays even when there is one.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <nlohmann/json.hpp>
#include <string>

#include "harness.hpp"

namespace shell_test {
namespace {

using nlohmann::ordered_json;

class StructuredTest : public ShellTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(lines({"feature ldap",
                     "ldap-server host 192.0.2.1 port 636 rootDN \"cn=caf\xe9\x01\" password p",
                     "ldap-server host 192.0.2.2", "ldap search-map m",
                     "user-profile attribute-name a search-filter (uid=$userid)", "exit",
                     "aaa group server ldap g", "server 192.0.2.2", "exit"})
                  .status,
              0);
  }
};

// The text of the first element named `name` below `node`, depth first.
const xmlNode* find(const xmlNode* node, const char* name) {
  for (const xmlNode* n = node; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(n->name)) == name)
      return n;
    if (const xmlNode* below = find(n->children, name)) return below;
  }
  return nullptr;
}
std::string text_of(const xmlNode* n) {
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}
int count(const xmlNode* parent, const char* name) {
  int k = 0;
  for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(n->name)) == name)
      ++k;
  return k;
}

TEST_F(StructuredTest, JsonParsesBackWithTheTypedValues) {
  const Outcome servers = lines({"show ldap-server | json"});
  ASSERT_EQ(servers.status, 0) << servers.err;
  // Invalid UTF-8 in a value is replaced: the strict parser takes the document.
  const ordered_json doc = ordered_json::parse(servers.out);
  EXPECT_EQ(doc["port"], 389);
  EXPECT_EQ(doc["server_count"], 2);
  ASSERT_EQ(doc["servers"].size(), 2u);
  EXPECT_EQ(doc["servers"][0]["host"], "192.0.2.1");
  EXPECT_EQ(doc["servers"][0]["port"], 636);
  EXPECT_EQ(doc["servers"][0]["enable_ssl"], "disabled");
  EXPECT_EQ(doc["servers"][0]["rootdn"], "cn=caf\xef\xbf\xbd\x01");

  const ordered_json groups = ordered_json::parse(lines({"show ldap-server groups | json"}).out);
  ASSERT_TRUE(groups["groups"].is_array());
  ASSERT_EQ(groups["groups"].size(), 1u);  // one row, still an array
  ASSERT_TRUE(groups["groups"][0]["members"].is_array());
  EXPECT_EQ(groups["groups"][0]["members"][0]["host"], "192.0.2.2");

  const ordered_json maps = ordered_json::parse(lines({"show ldap-search-map | json"}).out);
  ASSERT_EQ(maps["search_maps"].size(), 1u);
  EXPECT_EQ(maps["search_maps"][0]["blocks"][0]["search_filter"], "(uid=$userid)");

  // The statistics send one block per server: still one document, with a row for each.
  const Outcome stats = lines({"show ldap-server statistics | json"});
  const ordered_json s = ordered_json::parse(stats.out);
  EXPECT_EQ(s["statistics"].size(), 2u);
}

TEST_F(StructuredTest, XmlParsesBackWithTheTypedValues) {
  const Outcome o = lines({"show ldap-server | xml"});
  ASSERT_EQ(o.status, 0) << o.err;
  xmlDoc* doc = xmlReadMemory(o.out.data(), static_cast<int>(o.out.size()), "out.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr) << o.out;  // strict: no recovery, control bytes were replaced
  const xmlNode* root = xmlDocGetRootElement(doc);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->name)), "ldap");
  EXPECT_EQ(text_of(find(root, "server_count")), "2");
  EXPECT_EQ(count(find(root, "servers"), "server"), 2);
  EXPECT_EQ(text_of(find(root, "host")), "192.0.2.1");
  xmlFreeDoc(doc);
}

TEST_F(StructuredTest, AFailedListingKeepsItsMessageOffTheDocument) {
  const Outcome o = lines({"show ldap-server statistics 192.0.2.9 | json"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "Error: LDAP server not found");
  EXPECT_TRUE(ordered_json::accept(o.out)) << o.out;
}

}  // namespace
}  // namespace shell_test
