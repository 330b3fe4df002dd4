// SPDX-License-Identifier: Apache-2.0
// A group whose members are a replicated pair: a provider and its syncrepl consumer, both the
// fixture's. A user added on the provider logs in through the consumer once the provider is down.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client_test.hpp"

namespace ldapclient_test {
namespace {

using namespace std::chrono_literals;

// Runs two real slapd servers, the second copying the first, and logs one user in before and after
// the first is stopped. The test waits for replication before it relies on it, then moves the
// device's clock by hand so that the provider's change of state has a known time.
class ReplicationTest : public ClientTest {};

TEST_F(ReplicationTest, AUserAddedOnTheProviderLogsInThroughTheConsumer) {
  DirectoryOptions p;
  p.provider = true;
  Slapd provider(p);
  DirectoryOptions c;
  c.replicate_from = provider.url();
  Slapd consumer(c);
  // An entry of the initial content shows that the consumer has caught up once, so the wait for
  // dora below tests the later change alone.
  ASSERT_TRUE(consumer.wait_for_entry(kAlice.dn, 10s)) << "the consumer did not replicate";

  provider.add(
      "dn: uid=dora,ou=people,dc=example,dc=com\nobjectClass: inetOrgPerson\nuid: dora\ncn: dora\n"
      "sn: D\ndescription: late-joiner\nuserPassword: dora-pw\n");
  ASSERT_TRUE(consumer.wait_for_entry("uid=dora,ou=people,dc=example,dc=com", 10s));

  dev.add_server(
      ServerSpec(provider.address(), provider.port()).binding_as(kRootDn, kRootPassword));
  dev.add_server(
      ServerSpec(consumer.address(), consumer.port()).binding_as(kRootDn, kRootPassword));
  dev.add_map(people_map());
  dev.add_group(GroupSpec("pair", {provider.address(), consumer.address()}, "people"));
  EXPECT_EQ(ldapclient::outcome_line(dev.login("pair", "dora", "dora-pw")),
            "accepted by server " + provider.address());

  provider.stop();
  // The first login marked the provider alive at kT0; the step of 60 s gives the change to dead
  // its own time and a previous state of 60 s.
  dev.clock().advance(60);
  const auto r = dev.login("pair", "dora", "dora-pw");
  EXPECT_EQ(ldapclient::outcome_line(r), "accepted by server " + consumer.address());
  EXPECT_EQ(r.profile, std::vector<std::string>{"late-joiner"});
  EXPECT_EQ(ldapclient::outcome_line(dev.login("pair", "dora", "wrong")),
            "rejected by server " + consumer.address() + ": wrong password");
  const Stats down = dev.stats(provider.address());
  EXPECT_EQ(down.state, 1u);
  EXPECT_EQ(down.since, kT0 + 60);
  EXPECT_EQ(down.previous, 60u);
  EXPECT_EQ(down.times_dead, 1u);
  EXPECT_EQ(down.successful, 1u);
  // Both logins after the stop tried the provider and failed there, but it went dead only once.
  EXPECT_EQ(down.failed, 2u);
}

}  // namespace
}  // namespace ldapclient_test
