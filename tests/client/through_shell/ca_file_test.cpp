// SPDX-License-Identifier: Apache-2.0
// The CA file through the shell: `ldap tls ca-file` checks the file as a login will read it and
// refuses one that cannot serve, with the reason, keeping the one it had; its running-config line
// reads back; `no` removes it. TLS logins verify the server against it: the right CA logs in, a
// wrong one is a failed handshake (no fall-back to plain), none at all a configuration error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shell_device.hpp"

namespace ldapclient_test {
namespace {

TEST_F(ThroughShellTest, TheCaFileIsCheckedWhenSetAndReadsBackFromTheRunningConfig) {
  TempDir files;
  // A path with a blank: running-config must quote it.
  const std::string certs = files.file("my certs");
  ASSERT_EQ(mkdir(certs.c_str(), 0755), 0);
  const std::string good = certs + "/ca.pem";
  write_file(good, read_file(TlsAuthority::shared().ca_file()));
  write_file(files.file("junk.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n");
  write_file(files.file("notes.txt"), "no certificate here\n");

  dev.configure("feature ldap\nldap tls ca-file \"" + good + "\"\n");
  const std::string running = "feature ldap\nldap tls ca-file \"" + good + "\"\n";
  EXPECT_EQ(dev.run({"show running-config ldap"}).out, running);

  struct Bad {
    std::string path;
    std::string why;
  };
  const std::vector<Bad> bad = {
      {"ca.pem", "the CA file must be given by its absolute path"},
      {files.file("missing.pem"),
       "cannot open " + files.file("missing.pem") + ": No such file or directory"},
      {certs, certs + " is not a regular file"},
      {files.file("notes.txt"), files.file("notes.txt") + " holds no PEM certificate"},
      {files.file("junk.pem"),
       "the TLS library does not take the certificates of " + files.file("junk.pem")},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.path);
    const Outcome r = dev.run({"ldap tls ca-file \"" + b.path + "\""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "% The CA file cannot be used: " + b.why +
                         "\n% -c:1: The command failed; the lines after it were not "
                         "run\n");
    EXPECT_EQ(dev.run({"show running-config ldap"}).out, running);
  }

  // The running configuration sets the same file on another device.
  const ShellDevice other;
  other.configure(running);
  EXPECT_EQ(other.run({"show running-config ldap"}).out, running);

  // `no` with another path removes nothing; without one it removes the file.
  const Outcome wrong = dev.run({"no ldap tls ca-file /etc/other.pem"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err.substr(0, wrong.err.find('\n') + 1),
            "% The CA file configured is " + good + ", not /etc/other.pem; nothing was changed\n");
  EXPECT_EQ(dev.run({"show running-config ldap"}).out, running);
  EXPECT_EQ(dev.run({"no ldap tls ca-file"}).status, 0);
  EXPECT_EQ(dev.run({"show running-config ldap"}).out, "feature ldap\n");
  EXPECT_EQ(dev.run({"no ldap tls ca-file"}).status, 0) << "removing none is no error";
}

TEST_F(ThroughShellTest, TlsLoginsVerifyTheServerAgainstTheCaFile) {
  DirectoryOptions o;
  o.tls = true;
  const Slapd slapd(o);
  const std::string host = slapd.address();
  dev.configure("feature ldap\n" + ShellServer{host, slapd.port(), 0, true}.line() + "\n" +
                people_map_lines() + group_lines("tls", {host}));

  Outcome r = dev.login("tls", "alice", kAlice.password);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "configuration error: no server of group tls can be used: " + host +
                       ": SSL is enabled and no CA file is configured (ldap tls ca-file)\n");
  EXPECT_EQ(dev.counters(host), Stats{}) << "a fault of this side sends nothing";

  dev.configure("ldap tls ca-file " + TlsAuthority::shared().wrong_ca_file() + "\n");
  r = dev.login("tls", "alice", kAlice.password, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines_without_times(r.out),
            (std::vector<std::string>{
                "server " + host + ": trying ldap://" + host + ":" + std::to_string(slapd.port()) +
                    " (StartTLS, timeout 5 s)",
                "server " + host + ": StartTLS: TLS handshake failed (T ms)",
                "no server answered",
            }));
  EXPECT_EQ(dev.counters(host), (Stats{.sent = 1, .failed = 1}));

  dev.configure("ldap tls ca-file " + TlsAuthority::shared().ca_file() + "\n");
  r = dev.login("tls", "alice", kAlice.password);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "accepted by server " + host + "\nprofile description: network-admin\n");
  EXPECT_EQ(dev.counters(host), (Stats{.sent = 5, .successful = 1, .failed = 1}));
}

}  // namespace
}  // namespace ldapclient_test
