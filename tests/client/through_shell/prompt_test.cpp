// SPDX-License-Identifier: Apache-2.0
// A person at a terminal leaves the password out: the shell asks for it without echo, the login
// runs with what was typed, and neither the screen nor the history file shows it.
#include <gtest/gtest.h>

#include <string>

#include "shell_device.hpp"

namespace ldapclient_test {
namespace {

constexpr char kPrompt[] = "ldapsh# ";

TEST_F(ThroughShellTest, APasswordLeftOutIsAskedForWithoutEcho) {
  const Slapd slapd;
  const std::string host = slapd.address();
  dev.configure("feature ldap\n" + ShellServer{host, slapd.port(), 0, false}.line() + "\n" +
                people_map_lines() + group_lines("corp", {host}));
  const std::string history = dev.dir() + "/history";
  {
    shell_test::Terminal t({"--store", dev.store(), "--history", history}, dev.dir());
    t.read_until(kPrompt);
    struct Typed {
      std::string password;
      std::string outcome;
    };
    for (const Typed& typed :
         {Typed{kAlice.password, "accepted by server " + host +
                                     "\nprofile description: "
                                     "network-admin\n"},
          Typed{"Typed-Wrong-Pw", "rejected by server " + host + ": wrong password\n"}}) {
      SCOPED_TRACE(typed.password);
      t.send("test aaa group corp alice\r");
      const std::string asked = t.read_until("Password: ");
      EXPECT_NE(asked.find("test aaa group corp alice\nPassword: "), std::string::npos) << asked;
      t.send(typed.password + "\r");
      const std::string screen = t.read_until(kPrompt);
      EXPECT_EQ(screen, "\n" + typed.outcome + kPrompt);
    }
    t.send("\x04");
    EXPECT_EQ(t.wait(), 0);
  }
  const std::string kept = read_file(history);
  EXPECT_EQ(kept.find(kAlice.password), std::string::npos) << kept;
  EXPECT_EQ(kept.find("Typed-Wrong-Pw"), std::string::npos) << kept;
  EXPECT_NE(kept.find("test\\040aaa\\040group\\040corp\\040alice\n"), std::string::npos) << kept;
  EXPECT_EQ(dev.counters(host), (Stats{.sent = 6, .with_errors = 1, .successful = 2}));
}

}  // namespace
}  // namespace ldapclient_test
