// SPDX-License-Identifier: Apache-2.0
// running-config: the stored configuration as the commands that recreate it.
#include "device/platform/diag_services.hpp"
#include "device/shell/grammar/config_line.hpp"
#include "device/shell/support/support.hpp"
#include "support/fixture.hpp"
#include "support/records.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using ldapsh::quote_value;
using ldapsh::running_config;

// Seeds the device through its store services instead of through shell commands, so these tests
// exercise only the way from stored records to text. The helpers that write a record expect status
// 0, so a rejected record is reported where it is seeded and not only as a difference in the final
// text.
class RunningConfigTest : public DeviceTest {
 protected:
  // Starts from a value-initialized entry, so a test sets by hand only the fields whose keywords
  // it wants to see in the output.
  ServerEntry server(const std::string& host, u32 addr_kind) {
    ServerEntry e{};
    e.host.assign(host);
    e.addr_kind.set(addr_kind);
    e.new_flag.set(1);
    return e;
  }
  // Takes the entry by value: the store writes the new id into this local copy, and the caller's
  // entry keeps its old id. The returned id is what monitor() and a group's member slots need, so
  // servers must be added before either of them.
  u32 add(ServerEntry e) {
    EXPECT_EQ(platform().server_config(CMI_OP_SET, &e, MODE_ALL), 0u);
    return e.server_id.get();
  }
  // The password goes in as clear text here, unlike a server's bind password, which the tests
  // encipher first. The id must be one that add() returned.
  void monitor(u32 id, u32 idle, const std::string& user, const std::string& password,
               const std::string& dn) {
    MonitorSettings m = account(id, idle, user, password, dn);
    EXPECT_EQ(platform().monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_SET, &m, MODE_ALL), 0u);
  }
  // MAP_BLOCK_NONE passes 0 instead of 1 after the kind, which stores the map by name with no
  // block in it; that is how "empty map" is made.
  void block(const std::string& map, u32 kind, const std::string& base, const std::string& attr,
             const std::string& filter) {
    SearchMapConfig c = map_config(map, kind, kind == MAP_BLOCK_NONE ? 0 : 1, base, attr, filter);
    EXPECT_EQ(platform().search_map_config(CMI_OP_SET, &c, MODE_ALL), 0u);
  }
  void group(GroupEntry g) { EXPECT_EQ(platform().group_config(CMI_OP_SET, &g, MODE_ALL), 0u); }
  // Dereferences the result unchecked, so the text must be one the cipher can carry. The tests
  // call this again to build expected lines, which relies on the same clear text giving the same
  // stored form each time.
  std::string stored(const std::string& clear) { return *platform().cipher().encipher(clear); }
};

// Lines kept while the feature is off: they take it on first, and leave it off again.
std::string feature_off(const std::string& lines) {
  return "feature ldap\n" + lines + "no feature ldap\n";
}

TEST_F(RunningConfigTest, ANewDeviceHasNothingAndAllShowsTheGlobalDefaults) {
  // Without `all`, an untouched device gives no text whatever, not even the pair of feature lines.
  EXPECT_EQ(running_config(platform(), false), "");
  EXPECT_EQ(running_config(platform(), true), feature_off("system ldap table-limit servers 64\n"
                                                          "system ldap table-limit search-maps 64\n"
                                                          "system ldap table-limit groups 64\n"
                                                          "ldap-server deadtime 0\n"
                                                          "ldap-server timeout 5\n"
                                                          "ldap-server port 389\n"));
}

// Every keyword the configuration commands take, seeded through the store services.
TEST_F(RunningConfigTest, EveryKeywordInItsFixedOrder) {
  // With the feature left on, the expected text opens with "feature ldap" and has no closing "no
  // feature ldap", so feature_off() is not used in this test.
  ASSERT_EQ(platform().set_feature_enabled(device::kFeatureLdap, true), 0u);
  GlobalSettings g{};
  g.deadtime.set(7);
  g.timeout.set(5);  // at its default: left out without `all`
  g.port.set(3268);
  store_global(g);
  // Only this limit is moved away from 64, so without `all` the other two table limits must stay
  // out of the text.
  platform().set_limit(device::kMapLimit, 500);

  const u32 v4 = add(server("10.0.0.1", ADDR_IPV4));
  monitor(v4, 30, "probe", "probe pass", "cn=probe,dc=example,dc=com");
  ServerEntry v6 = server("2001:db8::7", ADDR_IPV6);
  v6.port.set(636);
  v6.timeout.set(20);
  v6.rootdn.assign("cn=admin,dc=example,dc=com");
  // This password is enciphered before it is stored, and the form value 2 marks it so. The output
  // must carry it unchanged apart from quoting; enciphering it a second time would break the
  // expected line.
  const std::string bind_stored = stored("bind secret");
  v6.password.assign(bind_stored);
  v6.password_form.set(2);
  v6.enable_ssl.set(1);
  add(v6);
  ServerEntry name = server("ldap.example.com", ADDR_NAME);
  name.rootdn.assign("cn=Directory Manager");
  const u32 name_id = add(name);
  monitor(name_id, 0, "", "", "");  // an account at its defaults still has its line
  ServerEntry emptied = server("192.0.2.9", ADDR_IPV4);
  emptied.password_form.set(2);  // a stored-form password that was emptied again
  add(emptied);

  // The blocks are stored in a different order from the one expected: the public-key block goes in
  // first and comes out last. This shows that the order of the lines does not follow the order of
  // storing.
  block("corp", MAP_BLOCK_PUBKEY_MATCH, "", "sshPublicKey", "(uid=$userid)");
  block("corp", MAP_BLOCK_USER_PROFILE, "ou=people,dc=example,dc=com", "memberOf",
        "(&(uid=$userid)(objectClass=person))");
  block("corp", MAP_BLOCK_TRUSTED_CERT, "", "", "(cn=ca)");
  block("corp", MAP_BLOCK_CRL, "", "", "");
  block("corp", MAP_BLOCK_USER_SWITCH_BIND, "ou=switch", "", "");
  block("corp", MAP_BLOCK_CERTDN_MATCH, "", "userCertificate", "");
  // The space in the name makes quoting necessary in the map's heading line.
  block("empty map", MAP_BLOCK_NONE, "", "", "");

  GroupEntry staff{};
  staff.group_name.assign("staff");
  for (const u32 id : {name_id, v4}) {
    staff.server_ids[staff.server_count.get()].set(id);
    staff.server_count.set(staff.server_count.get() + 1);
  }
  staff.deadtime.set(15);
  staff.mode_flag.set(1);
  staff.bind_first.set(1);
  staff.append_filter.assign("(|(uid=$userid)(mail=$userid))");
  staff.compare_flag.set(1);
  staff.password_attribute.assign("userPassword");
  staff.certdn_match.set(1);
  staff.group_validation.set(1);
  staff.vrf_name.assign("management");
  staff.search_map_name.assign("corp");
  staff.auth_mech.set(MECH_GSSAPI_MD5_DIGEST);
  group(staff);
  // Stored after staff but expected before it: the groups come out as lab, ops, staff. For its two
  // switched-off settings the text line comes first and the negated line second, so the kept text
  // is restored before the switch is turned off again.
  GroupEntry lab{};
  lab.group_name.assign("lab");
  lab.append_filter.assign("(cn=$userid)");  // kept while bind-first is off
  lab.password_attribute.assign("pw attr");  // kept while compare is off
  lab.auth_mech.set(MECH_PLAIN);
  group(lab);
  GroupEntry ops{};
  ops.group_name.assign("ops");
  ops.auth_mech.set(MECH_GSSAPI_KERB5);
  group(ops);

  // Stored passwords follow: the first line names the key they are under.
  const std::string expected =
      "! key fingerprint " + platform().key_fingerprint() +
      "\n"
      "feature ldap\n"
      "system ldap table-limit search-maps 500\n"
      "ldap-server deadtime 7\n"
      "ldap-server port 3268\n"
      "ldap-server host 10.0.0.1\n"
      "ldap-server host 10.0.0.1 test username probe encrypted-password " +
      quote_value(stored("probe pass")) +
      " dn cn=probe,dc=example,dc=com idle-time 30\n"
      "ldap-server host 2001:db8::7 port 636 timeout 20 rootDN cn=admin,dc=example,dc=com "
      "encrypted-password " +
      quote_value(bind_stored) +
      " enable-ssl\n"
      "ldap-server host ldap.example.com rootDN \"cn=Directory Manager\"\n"
      "ldap-server host ldap.example.com test\n"
      "ldap-server host 192.0.2.9 rootDN \"\" encrypted-password \"\"\n"
      "ldap search-map corp\n"
      "  user-profile attribute-name memberOf search-filter (&(uid=$userid)(objectClass=person)) "
      "base-DN ou=people,dc=example,dc=com\n"
      "  trustedCert search-filter (cn=ca)\n"
      "  CRLLookup\n"
      "  user-switch-bind base-DN ou=switch\n"
      "  user-certdn-match attribute-name userCertificate\n"
      "  user-pubkey-match attribute-name sshPublicKey search-filter (uid=$userid)\n"
      "exit\n"
      "ldap search-map \"empty map\"\n"
      "exit\n"
      "aaa group server ldap lab\n"
      "  authentication bind-first append-with-baseDN (cn=$userid)\n"
      "  no authentication bind-first\n"
      "  authentication compare password-attribute \"pw attr\"\n"
      "  no authentication compare\n"
      "  authentication mechanism plain\n"
      "exit\n"
      "aaa group server ldap ops\n"
      "  authentication mechanism gssapi-kerb5\n"
      "exit\n"
      "aaa group server ldap staff\n"
      "  deadtime 15\n"
      "  mode\n"
      "  authentication bind-first append-with-baseDN \"(|(uid=$userid)(mail=$userid))\"\n"
      "  authentication compare password-attribute userPassword\n"
      "  authentication mechanism gssapi-md5-digest\n"
      "  enable user-server-group\n"
      "  enable Cert-DN-match\n"
      "  use-vrf management\n"
      "  ldap-search-map corp\n"
      "  server ldap.example.com\n"
      "  server 10.0.0.1\n"
      "exit\n";
  // Compares the whole text at once, so a line that is extra, missing or out of place fails as
  // surely as a wrong value.
  EXPECT_EQ(running_config(platform(), false), expected);

  // `all` adds what a command can write at its default: the global timeout in its place, empty
  // account texts, a zero idle time, a block's empty texts, an empty bind DN; and in the negated
  // form that restores it a server's timeout and SSL switch, a block that is off and a group's
  // settings.
  std::string all = expected;
  // Shared by lab and ops, which leave these four settings alone. The staff group sets all of
  // them, along with its deadtime, mode and both authentication switches, so it needs no entry in
  // the table below.
  constexpr char kGroupDefaults[] =
      "  no enable user-server-group\n  no enable Cert-DN-match\n  no use-vrf\n"
      "  no-search-map\n";
  const std::pair<std::string, std::string> defaults[] = {
      {"ldap-server host 10.0.0.1\n",
       "ldap-server host 10.0.0.1 rootDN \"\"\nno ldap-server host 10.0.0.1 timeout enable-ssl\n"},
      {"ldap-server host ldap.example.com rootDN \"cn=Directory Manager\"\n",
       "ldap-server host ldap.example.com rootDN \"cn=Directory Manager\"\n"
       "no ldap-server host ldap.example.com timeout enable-ssl\n"},
      {"ldap-server host 192.0.2.9 rootDN \"\" encrypted-password \"\"\n",
       "ldap-server host 192.0.2.9 rootDN \"\" encrypted-password \"\"\n"
       "no ldap-server host 192.0.2.9 timeout enable-ssl\n"},
      {"ldap search-map \"empty map\"\nexit\n",
       "ldap search-map \"empty map\"\n  no user-profile\n  no trustedCert\n  no CRLLookup\n"
       "  no user-switch-bind\n  no user-certdn-match\n  no user-pubkey-match\nexit\n"},
      {"aaa group server ldap lab\n", "aaa group server ldap lab\n  no deadtime\n  no mode\n"},
      {"  authentication mechanism plain\nexit\n",
       "  authentication mechanism plain\n" + std::string(kGroupDefaults) + "exit\n"},
      {"aaa group server ldap ops\n  authentication mechanism gssapi-kerb5\nexit\n",
       "aaa group server ldap ops\n  no deadtime\n  no mode\n"
       "  no authentication bind-first append-with-baseDN\n"
       "  no authentication compare\n  authentication mechanism gssapi-kerb5\n" +
           std::string(kGroupDefaults) + "exit\n"},
      {"system ldap table-limit search-maps 500\n",
       "system ldap table-limit servers 64\nsystem ldap table-limit search-maps 500\n"
       "system ldap table-limit groups 64\n"},
      {"ldap-server port 3268\n", "ldap-server timeout 5\nldap-server port 3268\n"},
      {"ldap.example.com test\n", "ldap.example.com test username \"\" dn \"\" idle-time 0\n"},
      {"  trustedCert search-filter (cn=ca)\n",
       "  trustedCert attribute-name \"\" search-filter (cn=ca) base-DN \"\"\n"},
      {"  CRLLookup\n", "  CRLLookup attribute-name \"\" search-filter \"\" base-DN \"\"\n"},
      {"  user-switch-bind base-DN ou=switch\n",
       "  user-switch-bind attribute-name \"\" search-filter \"\" base-DN ou=switch\n"},
      {"  user-certdn-match attribute-name userCertificate\n",
       "  user-certdn-match attribute-name userCertificate search-filter \"\" base-DN \"\"\n"},
      {"  user-pubkey-match attribute-name sshPublicKey search-filter (uid=$userid)\n",
       "  user-pubkey-match attribute-name sshPublicKey search-filter (uid=$userid) base-DN "
       "\"\"\n"},
  };
  for (const auto& [from, to] : defaults) {
    // Searches from the start on every round and takes the first match, so a pair may also match
    // text that an earlier pair inserted. Keep this in mind when adding or reordering pairs.
    const auto at = all.find(from);
    // Stops the test when a pair no longer matches the expected text; otherwise replace() would
    // throw for a position past the end.
    ASSERT_NE(at, std::string::npos) << from;
    all.replace(at, from.size(), to);
  }
  EXPECT_EQ(running_config(platform(), true), all);
}

TEST_F(RunningConfigTest, SecretsAppearOnlyInStoredForm) {
  ServerEntry e = server("10.0.0.1", ADDR_IPV4);
  e.rootdn.assign("cn=admin");
  // Holds a quote, a space, a question mark and a bar, the characters quote_value() has to quote,
  // so a clear password reaching the output would stand out.
  const std::string bind_stored = stored("bind \"secret\" ?|");
  e.password.assign(bind_stored);
  e.password_form.set(2);
  const u32 id = add(e);
  const std::string clear32(32, 'k');  // a deciphered test password may fill its field
  monitor(id, 0, "probe", clear32, "");
  const std::string text = running_config(platform(), false);
  // These two searches come before the full comparison so that a clear password in the text is
  // reported as such, with the whole text printed.
  EXPECT_EQ(text.find("bind \"secret\""), std::string::npos) << text;
  EXPECT_EQ(text.find(clear32), std::string::npos) << text;
  EXPECT_EQ(text, "! key fingerprint " + platform().key_fingerprint() + "\n" +
                      feature_off("ldap-server host 10.0.0.1 rootDN cn=admin encrypted-password " +
                                  quote_value(bind_stored) +
                                  "\n"
                                  "ldap-server host 10.0.0.1 test username probe "
                                  "encrypted-password " +
                                  quote_value(stored(clear32)) + "\n"));
  // The stored form read back by the cipher is the clear password.
  EXPECT_EQ(platform().cipher().decipher(stored(clear32)), clear32);
}

// A test password the device cipher cannot carry is left out, never shown in clear.
TEST_F(RunningConfigTest, ATestPasswordTheCipherCannotCarryIsLeftOut) {
  const u32 id = add(server("10.0.0.1", ADDR_IPV4));
  // The two bytes of the accented letter are what the cipher cannot carry. Storing the account
  // still succeeds, so the password is dropped only when the text is written, while the user name
  // and idle time stay. With no stored password left to print, the key fingerprint line is absent
  // too.
  monitor(id, 5, "probe", "p\xC3\xA4ss", "");
  EXPECT_EQ(running_config(platform(), false),
            feature_off("ldap-server host 10.0.0.1\n"
                        "ldap-server host 10.0.0.1 test username probe idle-time 5\n"));
}

// Members whose servers are gone are left out; the others keep their order.
TEST_F(RunningConfigTest, MembersInSlotOrderWithoutRemovedServers) {
  const u32 a = add(server("10.0.0.1", ADDR_IPV4));
  const u32 b = add(server("10.0.0.2", ADDR_IPV4));
  const u32 c = add(server("10.0.0.3", ADDR_IPV4));
  GroupEntry g{};
  g.group_name.assign("grp");
  // Fills the slots in reverse of the order in which the servers were added, so slot order and
  // server order can be told apart: the server lines run .1, .3 while the member lines run .3, .1.
  for (const u32 id : {c, b, a}) {
    g.server_ids[g.server_count.get()].set(id);
    g.server_count.set(g.server_count.get() + 1);
  }
  group(g);
  // The server to delete is named by its host alone. It sits in the middle slot, so the member
  // after the gap must still be listed.
  ServerEntry gone{};
  gone.host.assign("10.0.0.2");
  ASSERT_EQ(platform().server_config(CMI_OP_DELETE, &gone, MODE_ALL), 0u);
  EXPECT_EQ(running_config(platform(), false), feature_off("ldap-server host 10.0.0.1\n"
                                                           "ldap-server host 10.0.0.3\n"
                                                           "aaa group server ldap grp\n"
                                                           "  server 10.0.0.3\n"
                                                           "  server 10.0.0.1\n"
                                                           "exit\n"));
}

TEST_F(RunningConfigTest, StartupConfigIsWhatWasSavedLast) {
  // Before the first save there is no value at all, which differs from an empty saved text.
  EXPECT_EQ(ldapsh::startup_config(platform()), std::nullopt);
  ldapsh::save_startup(platform(), "feature ldap\n");
  // A second save replaces the first one whole; nothing of "feature ldap\n" is kept in front of
  // the new text.
  ldapsh::save_startup(platform(), running_config(platform(), true));
  EXPECT_EQ(ldapsh::startup_config(platform()), running_config(platform(), true));
  // The saved copy is no record of the configuration: it leaves the records' snapshot alone.
  const std::string before = snapshot();
  // The saved text is a setting the device does not have, so any effect on the stored records
  // would show in the snapshot.
  ldapsh::save_startup(platform(), "ldap-server timeout 9\n");
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(ldapsh::startup_config(platform()), "ldap-server timeout 9\n");
  // A new device's empty configuration is a checkpoint too.
  ldapsh::save_startup(platform(), "");
  // An optional without a value never equals "", so this passes only when the empty text was
  // really stored.
  EXPECT_EQ(ldapsh::startup_config(platform()), "");
}

}  // namespace
