// SPDX-License-Identifier: Apache-2.0
// A login through the shell holds no lock of the store while it waits on a server: another
// shell commits meanwhile, at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "client_test.hpp"
#include "network.hpp"
#include "shell_device.hpp"

namespace ldapclient_test {
namespace {

using namespace std::chrono_literals;

TEST_F(ThroughShellTest, AnotherShellCommitsWhileALoginWaitsOnASilentServer) {
  SilentServer silent;
  const Slapd slapd;
  constexpr unsigned kWait = 3;  // seconds the login waits on the silent server
  dev.configure("feature ldap\n" +
                ShellServer{silent.address(), silent.port(), kWait, false}.line() + "\n" +
                ShellServer{slapd.address(), slapd.port(), 0, false}.line() + "\n" +
                people_map_lines() + group_lines("corp", {silent.address(), slapd.address()}));

  std::atomic<bool> done{false};
  Outcome login;
  std::thread waiting([&] {
    login = dev.login("corp", "alice", kAlice.password);
    done = true;
  });
  // Connected to the silent server: the login read its plan and now waits for an answer.
  // (Not an ASSERT: the thread must be joined whatever happens.)
  EXPECT_TRUE(silent.wait_for_connection(10s));
  Outcome other;
  // A write lock held by the login would keep this shell out for the store's 5 s busy timeout.
  const double took = seconds_of([&] { other = dev.run({"ldap-server host 192.0.2.99"}); });
  const bool ended_first = done;
  waiting.join();
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_LT(took, 2.0);
  EXPECT_FALSE(ended_first) << "the login ended before the commit could be tested";

  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_EQ(login.out,
            "accepted by server " + slapd.address() + "\nprofile description: network-admin\n");
  EXPECT_NE(dev.run({"show running-config ldap"}).out.find("ldap-server host 192.0.2.99\n"),
            std::string::npos);
  EXPECT_EQ(dev.counters(silent.address()), (Stats{.sent = 1, .timed_out = 1, .failed = 1}));
}

}  // namespace
}  // namespace ldapclient_test
