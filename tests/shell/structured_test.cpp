// SPDX-License-Identifier: Apache-2.0
// `| json` and `| xml` parsed back with real parsers: one valid document per command on standard
// output, rows are arrays even when there is one, and a reader gets bad bytes replaced. The
// documents' text is pinned by tests/shell/transcripts/structured-output.json and .xml.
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
    ASSERT_EQ(lines({"feature ldap", "ldap-server host 192.0.2.1 port 636 rootDN x password p",
                     "ldap-server host 192.0.2.2", "ldap search-map m",
                     "user-profile attribute-name a search-filter (uid=$userid)", "exit",
                     "aaa group server ldap g", "server 192.0.2.2", "exit"})
                  .status,
              0);
    // The shell takes no control character in a value; a store made elsewhere may hold one.
    store_server(store(), "192.0.2.1",
                 [](ldapcmd::ServerEntry& e) { e.rootdn.assign("cn=caf\xe9\x01"); });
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
  // Every listing is one document that the strict parser takes (parse throws otherwise).
  for (const char* listing : {"show ldap-server", "show ldap-server groups", "show ldap-search-map",
                              "show ldap-server statistics"}) {
    SCOPED_TRACE(listing);
    const Outcome o = lines({std::string(listing) + " | json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(ordered_json::accept(o.out)) << o.out;
  }
  const ordered_json doc = ordered_json::parse(lines({"show ldap-server | json"}).out);
  EXPECT_TRUE(doc["port"].is_number_unsigned());
  ASSERT_TRUE(doc["servers"].is_array());
  // Invalid UTF-8 in a value is replaced, a control byte escaped: the value a reader gets.
  EXPECT_EQ(doc["servers"][0]["rootdn"], "cn=caf\xef\xbf\xbd\x01");

  const ordered_json groups = ordered_json::parse(lines({"show ldap-server groups | json"}).out);
  ASSERT_TRUE(groups["groups"].is_array());
  ASSERT_EQ(groups["groups"].size(), 1u);  // one row, still an array
  EXPECT_TRUE(groups["groups"][0]["members"].is_array());
}

TEST_F(StructuredTest, XmlParsesBackWithTheTypedValues) {
  const Outcome o = lines({"show ldap-server | xml"});
  ASSERT_EQ(o.status, 0) << o.err;
  xmlDoc* doc = xmlReadMemory(o.out.data(), static_cast<int>(o.out.size()), "out.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr) << o.out;  // strict: no recovery, control bytes were replaced
  const xmlNode* root = xmlDocGetRootElement(doc);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->name)), "ldap");
  EXPECT_EQ(count(find(root, "servers"), "server"), 2);
  EXPECT_EQ(text_of(find(root, "rootdn")), "cn=caf\xef\xbf\xbd\xef\xbf\xbd");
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
