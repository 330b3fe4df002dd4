// SPDX-License-Identifier: Apache-2.0
// Two shells on one store: each command is one immediate transaction, so a group changed by both
// at once loses no member, and every command either took effect or said it failed.
#include <string>
#include <thread>

#include "harness.hpp"

namespace shell_test {
namespace {

class ConcurrencyTest : public ShellTest {};

std::string host(int i) { return "192.0.2." + std::to_string(i + 1); }

TEST_F(ConcurrencyTest, TwoShellsAddingMembersToOneGroupLoseNone) {
  constexpr int kPerShell = 25;
  std::string setup = "feature ldap\n";
  for (int i = 0; i < 2 * kPerShell; ++i) setup += "ldap-server host " + host(i) + "\n";
  setup += "aaa group server ldap shared\nexit\n";
  ASSERT_EQ(sh({}, setup).status, 0);

  std::string scripts[2];
  for (int s = 0; s < 2; ++s) {
    scripts[s] = "aaa group server ldap shared\n";
    for (int i = 0; i < kPerShell; ++i) scripts[s] += "server " + host(s * kPerShell + i) + "\n";
  }
  Outcome results[2];
  std::thread a([&] { results[0] = sh({}, scripts[0]); });
  std::thread b([&] { results[1] = sh({}, scripts[1]); });
  a.join();
  b.join();
  for (const Outcome& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const Outcome run = lines({"show running-config ldap | include ^  server"});
  int members = 0;
  for (std::size_t at = 0; (at = run.out.find("  server ", at)) != std::string::npos; ++at)
    ++members;
  EXPECT_EQ(members, 2 * kPerShell) << run.out;
}

}  // namespace
}  // namespace shell_test
