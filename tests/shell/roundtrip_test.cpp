// SPDX-License-Identifier: Apache-2.0
// The running configuration replayed into a new store under the same cipher key (another store of
// the same folder) recreates the same records, byte for byte.
#include <cstring>
#include <string>

#include "device/platform/services.hpp"
#include "harness.hpp"
#include "platform/codes.hpp"
#include "records/records.hpp"

namespace shell_test {
namespace {

// Every keyword the configuration commands take, values that need quoting included.
const char kEveryKeyword[] = R"script(feature ldap
ldap-server deadtime 7
ldap-server timeout 11
ldap-server port 1389
ldap-server host 192.0.2.1 port 636 timeout 9 rootDN "cn=a \"q\" ?|x,dc=example" password pw-1 enable-ssl
ldap-server host 2001:DB8::2 rootDN cn=b encrypted-password Zq9!x
ldap-server host ldap.example.com timeout 3
ldap-server host 192.0.2.1 test username probe password tp-1 dn "cn=probe,dc=example" idle-time 30
ldap-server host ldap.example.com test username m dn cn=m
ldap search-map all-blocks
  user-profile attribute-name a1 search-filter "(uid=$userid)" base-DN "ou=p 1,dc=example"
  trustedCert attribute-name a2 search-filter (cn=x) base-DN ou=t
  CRLLookup attribute-name a3 search-filter "(cn=$contextid)" base-DN ou=c
  user-switch-bind attribute-name a4 search-filter (s=1) base-DN ou=s
  user-certdn-match attribute-name a5 search-filter (d=1) base-DN ou=d
  user-pubkey-match attribute-name a6 search-filter (k=1) base-DN ou=k
exit
ldap search-map empty
exit
aaa group server ldap first
  server 192.0.2.1
  server 2001:db8::2
  use-vrf "mgmt vrf"
  deadtime 12
  mode
  authentication bind-first append-with-baseDN "cn=$userid"
  authentication compare password-attribute pwAttr
  authentication mechanism gssapi-md5-digest
  enable user-server-group
  enable Cert-DN-match
  ldap-search-map all-blocks
exit
aaa group server ldap second
  server ldap.example.com
  authentication mechanism gssapi-kerb5
  ldap-search-map empty
  no-search-map
exit
)script";

std::string monitor_of(device::Platform& p, ldapcmd::u32 server_id) {
  ldapcmd::MonitorSettings m{};
  m.server_id.set(server_id);
  if (p.monitor_config(ldapcmd::AAA_CLASS_LDAP_MONITOR, ldapcmd::CMI_OP_GET, &m,
                       ldapcmd::MODE_ONE) != 0)
    return "none";
  return std::string(reinterpret_cast<const char*>(&m), sizeof m);
}

// The store's configuration rows. A monitoring secret is sealed with a fresh nonce each time,
// so its row is compared by the record the service answers with instead; statistics are the
// servers' state since they were configured, not configuration.
std::string records(const std::string& path) {
  device::Platform p(path);
  std::string snap = p.store().snapshot();
  const auto at = snap.find("SELECT server_id, hex(body) || ' ' || hex(secret) FROM monitors");
  const auto end = snap.find("SELECT hex(name)", at);
  snap.erase(at, end - at);
  snap.erase(snap.find("SELECT server_id, hex(body) FROM stats"));
  for (ldapcmd::u32 id = 1; id <= 3; ++id) snap += monitor_of(p, id);
  return snap;
}

class RoundTripTest : public ShellTest {};

TEST_F(RoundTripTest, ReplayingRunningConfigRecreatesEveryRecord) {
  write_file(dir() + "/every.ldapsh", kEveryKeyword);
  // A stored form typed as such, for the device's own key.
  const Outcome setup = sh({"--trust-stored-passwords", "-f", dir() + "/every.ldapsh"});
  ASSERT_EQ(setup.status, 0) << setup.err;
  const Outcome running = lines({"show running-config ldap"});
  ASSERT_EQ(running.status, 0);
  EXPECT_EQ(running.out.find("pw-1"), std::string::npos);
  EXPECT_EQ(running.out.find("tp-1"), std::string::npos);

  // A new store of the same folder: under the same key.
  const std::string second = dir() + "/second.db";
  write_file(dir() + "/running.ldapsh", running.out);
  const Outcome replay = run_shell({"--store", second, "-f", dir() + "/running.ldapsh"}, "", dir());
  ASSERT_EQ(replay.status, 0) << replay.err;

  EXPECT_EQ(records(second), records(store()));
  EXPECT_EQ(run_shell({"--store", second, "-c", "show running-config ldap"}, "", dir()).out,
            running.out);
  // `all` adds the defaults and still replays to the same records.
  const Outcome all = lines({"show running-config ldap all"});
  const std::string third = dir() + "/third.db";
  write_file(dir() + "/all.ldapsh", all.out);
  ASSERT_EQ(run_shell({"--store", third, "-f", dir() + "/all.ldapsh"}, "", dir()).status, 0);
  EXPECT_EQ(records(third), records(store()));
  EXPECT_EQ(all.err, "") << "the defaults replay without a message";

  // Kept while the feature is off, the lines replay and leave the feature off.
  ASSERT_EQ(lines({"no feature ldap"}).status, 0);
  const Outcome off = lines({"show running-config"});
  const std::string fourth = dir() + "/fourth.db";
  write_file(dir() + "/off.ldapsh", off.out);
  const Outcome replay_off = run_shell({"--store", fourth, "-f", dir() + "/off.ldapsh"}, "", dir());
  ASSERT_EQ(replay_off.status, 0) << replay_off.err;
  EXPECT_EQ(records(fourth), records(store()));
  EXPECT_EQ(run_shell({"--store", fourth, "-c", "show running-config"}, "", dir()).out, off.out);
}

}  // namespace
}  // namespace shell_test
