// SPDX-License-Identifier: Apache-2.0
// TLS: ldaps on port 636 and required StartTLS elsewhere, verified against the device's CA file;
// the CA file's own checks; and a host whose ldap.conf and ~/.ldaprc say otherwise changes
// nothing of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client_test.hpp"
#include "device/client/ca_check.hpp"
#include "network.hpp"

namespace ldapclient_test {
namespace {

class TlsTest : public ClientTest {};

TEST_F(TlsTest, LdapsAndStartTlsWithTheRightCaLogIn) {
  const bool ldaps = can_bind_privileged_ports();
  DirectoryOptions o;
  o.tls = true;
  o.ldaps = ldaps;
  Slapd slapd(o);
  dev.set_ca_file(TlsAuthority::shared().ca_file());
  dev.add_map(people_map());
  struct Case {
    const char* name;
    u32 port;
    const char* transport;
    u32 sent;  // StartTLS is a request of its own
  };
  std::vector<Case> cases = {{"StartTLS on the plain port", slapd.port(), "StartTLS", 4}};
  if (ldaps) cases.push_back({"ldaps on 636", 636, "ldaps", 3});
  u32 sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev.add_server(
        ServerSpec(slapd.address(), c.port).with_ssl().binding_as(kRootDn, kRootPassword));
    dev.add_group(GroupSpec("tls", {slapd.address()}, "people"));
    const auto r = dev.login("tls", "alice", kAlice.password);
    EXPECT_EQ(ldapclient::outcome_line(r), "accepted by server " + slapd.address());
    EXPECT_EQ(r.profile, std::vector<std::string>{"network-admin"});
    const auto steps = steps_without_times(r);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0], "server " + slapd.address() + ": trying " +
                            (c.port == 636 ? "ldaps://" : "ldap://") + slapd.address() + ":" +
                            std::to_string(c.port) + " (" + c.transport + ", timeout 1 s)");
    sent += c.sent;
    const Stats s = dev.stats(slapd.address());
    EXPECT_EQ(s.sent, sent);
    EXPECT_EQ(s.with_errors, 0u);
    EXPECT_EQ(s.state, 2u);
  }
  if (!ldaps) GTEST_SKIP() << "ldaps on port 636 needs root or CAP_NET_BIND_SERVICE";
}

TEST_F(TlsTest, WithoutAUsableCaFileNoTlsServerIsUsed) {
  DirectoryOptions o;
  o.tls = true;
  Slapd slapd(o);
  TempDir dir;
  dev.add_server(
      ServerSpec(slapd.address(), slapd.port()).with_ssl().binding_as(kRootDn, kRootPassword));
  dev.add_map(people_map());
  dev.add_group(GroupSpec("tls", {slapd.address()}, "people"));
  const Stats before = dev.stats(slapd.address());

  EXPECT_EQ(ldapclient::outcome_line(dev.login("tls", "alice", kAlice.password)),
            "configuration error: no server of group tls can be used: " + slapd.address() +
                ": SSL is enabled and no CA file is configured (ldap tls ca-file)");
  write_file(dir.file("junk.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n");
  dev.set_ca_file(dir.file("junk.pem"));
  EXPECT_EQ(ldapclient::outcome_line(dev.login("tls", "alice", kAlice.password)),
            "configuration error: no server of group tls can be used: " + slapd.address() +
                ": the CA file " + dir.file("junk.pem") +
                " cannot be used: the TLS library does not take the certificates of " +
                dir.file("junk.pem"));
  // A fault of this side: nothing sent, nobody marked dead.
  EXPECT_EQ(dev.stats(slapd.address()), before);
  EXPECT_EQ(dev.dead_until(slapd.address()), std::nullopt);
}

TEST(CaFileTest, TheCheckReadsTheFileAsALoginWould) {
  TempDir dir;
  write_file(dir.file("text.pem"), "no certificate in here\n");
  write_file(dir.file("junk.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n");
  const std::string ca = TlsAuthority::shared().ca_file();
  struct Case {
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {ca, ""},
      {"relative/ca.pem", "the CA file must be given by its absolute path"},
      {dir.file("missing.pem"),
       "cannot open " + dir.file("missing.pem") + ": No such file or directory"},
      {dir.path(), dir.path() + " is not a regular file"},
      {dir.file("text.pem"), dir.file("text.pem") + " holds no PEM certificate"},
      {dir.file("junk.pem"),
       "the TLS library does not take the certificates of " + dir.file("junk.pem")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ldapclient::check_ca_file(c.path), c.problem);
  }
}

TEST_F(TlsTest, AHostsLdapConfAndLdaprcChangeNothing) {
  // The login runs in a process of its own that reads the machine's configuration files as a
  // PAM host would: no LDAPNOINIT, and files that ask for no certificate check, the CA the
  // server's certificate is signed by, long timeouts, referrals and a size limit of 1.
  DirectoryOptions o;
  o.tls = true;
  Slapd tls(o);
  SilentServer silent;
  TempDir home;
  const std::string conf = "TLS_REQCERT never\nTLS_CACERT " + TlsAuthority::shared().ca_file() +
                           "\nTLS_CACERTDIR /etc/ssl/certs\nNETWORK_TIMEOUT 30\nTIMEOUT 30\n"
                           "REFERRALS on\nSIZELIMIT 1\nDEREF always\n";
  write_file(home.file("ldap.conf"), conf);
  write_file(home.file(".ldaprc"), conf);
  dev.set_ca_file(TlsAuthority::shared().wrong_ca_file());
  dev.add_server(
      ServerSpec(tls.address(), tls.port()).with_ssl().binding_as(kRootDn, kRootPassword));
  dev.add_server(ServerSpec(silent.address(), silent.port()).binding_as(kRootDn, kRootPassword));
  dev.add_map(MapSpec("all", kSuffix, "(uid=$userid)", ""));
  dev.add_group(GroupSpec("tls", {tls.address()}, "all"));
  dev.add_group(GroupSpec("silent", {silent.address()}, "all"));
  Slapd plain;
  dev.add_server(ServerSpec(plain.address(), plain.port()).binding_as(kRootDn, kRootPassword));
  dev.add_group(GroupSpec("plain", {plain.address()}, "all"));
  const std::vector<std::string> env = {"LDAPNOINIT", "HOME=" + home.path(),
                                        "LDAPCONF=" + home.file("ldap.conf"), "LDAPRC=.ldaprc"};
  auto helper = [&](const std::string& group, const std::string& user, const std::string& pw) {
    const std::string log = home.file("helper.log");
    write_file(log, "");
    const int rc =
        run({LOGIN_HELPER, dev.store_path(), group, user, pw, std::to_string(kT0)}, log, env);
    const std::string out = read_file(log);
    return std::make_pair(rc, out.substr(out.rfind('\n', out.size() - 2) + 1));
  };
  // The certificate is still checked against the device's CA file, which did not sign it.
  EXPECT_EQ(helper("tls", "alice", kAlice.password),
            std::make_pair(1, std::string("no server answered\n")));
  // The device's timeout of 1 s holds, not the 30 s of the files.
  std::pair<int, std::string> silent_result;
  const double took =
      seconds_of([&] { silent_result = helper("silent", "alice", kAlice.password); });
  EXPECT_EQ(silent_result, std::make_pair(1, std::string("no server answered\n")));
  EXPECT_LT(took, 3.0);
  // A size limit of 1 does not hide the second entry.
  EXPECT_EQ(helper("plain", "twin", kTwin.password),
            std::make_pair(1, "rejected by server " + plain.address() + ": more than one entry\n"));
}

}  // namespace
}  // namespace ldapclient_test
