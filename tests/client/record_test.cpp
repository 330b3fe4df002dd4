// SPDX-License-Identifier: Apache-2.0
// The record of what logins did: counters added, state changes with their times, dead-until
// moments, all in one write transaction that a locked store delays but never loses a login to.
#include "device/client/record.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "device/client/dead_until.hpp"
#include "test_device.hpp"

namespace ldapclient_test {
namespace {

using ldapclient::Contact;
using ldapclient::ServerEffect;

// Checks how the effects of logins turn into server statistics and dead-until moments. The first
// tests apply effects to a ServerStats in memory with apply_effect, where times and counters can
// be followed step by step; the later ones pass lists of effects to record, which writes them to
// the store of a TestDevice, and read them back through dev.stats and dead_until. All times are
// offsets from kT0 carried in the effects, so no test depends on the real clock.
ServerEffect effect(u32 id, Contact contact, bool decided, u64 at, u32 sent = 1) {
  ServerEffect e;
  e.server_id = id;
  e.contact = contact;
  e.decided = decided;
  e.at = at;
  e.traffic.sent = sent;
  return e;
}

TEST(RecordTest, StateChangesCarryTheirTimes) {
  ldapcmd::ServerStats st{};
  st.since_time.set(kT0 - 50);  // when the server was configured
  struct Step {
    const char* name;
    ServerEffect e;
    unsigned state;
    u64 since, previous, dead_total;
    u32 times_dead, successful, failed;
  };
  // The steps share one ServerStats, so their order matters and each row holds running totals. On
  // a change of state, previous is the length of the state just left: going dead at kT0 + 100
  // after being alive since kT0 gives 100. A repeated state moves only the counters. Dead time is
  // added when the server comes back: 60 from the first spell (100 to 160) and 40 from the second
  // (260 to 300) make 100. The last answer is undecided, so it revives the server without counting
  // as a success or a failure.
  const Step steps[] = {
      {"first answer: alive", effect(1, Contact::Answered, true, kT0), 2, kT0, 50, 0, 0, 1, 0},
      {"alive again: no change", effect(1, Contact::Answered, true, kT0 + 5), 2, kT0, 50, 0, 0, 2,
       0},
      {"no answer: dead", effect(1, Contact::NoAnswer, false, kT0 + 100), 1, kT0 + 100, 100, 0, 1,
       2, 1},
      {"dead again: no change", effect(1, Contact::NoAnswer, false, kT0 + 130), 1, kT0 + 100, 100,
       0, 1, 2, 2},
      {"back: its dead time counted", effect(1, Contact::Answered, true, kT0 + 160), 2, kT0 + 160,
       60, 60, 1, 3, 2},
      {"nothing learnt: no change", effect(1, Contact::None, false, kT0 + 200), 2, kT0 + 160, 60,
       60, 1, 3, 2},
      {"dead once more", effect(1, Contact::NoAnswer, false, kT0 + 260), 1, kT0 + 260, 100, 60, 2,
       3, 3},
      {"back once more: dead times add up", effect(1, Contact::Answered, false, kT0 + 300), 2,
       kT0 + 300, 40, 100, 2, 3, 3},
  };
  u32 sent = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ldapclient::apply_effect(st, s.e);
    // Requests are counted whatever came of them, even in the step where nothing was learnt about
    // the server.
    sent += s.e.traffic.sent;
    EXPECT_EQ(st.server_state.get(), s.state);
    EXPECT_EQ(st.since_time.get(), s.since);
    EXPECT_EQ(st.previous_state_time.get(), s.previous);
    EXPECT_EQ(st.total_dead_time.get(), s.dead_total);
    EXPECT_EQ(st.times_dead.get(), s.times_dead);
    EXPECT_EQ(st.successful_transactions.get(), s.successful);
    EXPECT_EQ(st.failed_transactions.get(), s.failed);
    EXPECT_EQ(st.requests_sent.get(), sent);
  }
}

TEST(RecordTest, CountersStopAtTheirLargestValue) {
  ldapcmd::ServerStats st{};
  // One below the largest value: adding 5 would wrap round to 3, so the counter must stop at
  // 0xFFFFFFFF instead.
  st.requests_sent.set(0xFFFFFFFEu);
  ServerEffect e = effect(1, Contact::Answered, true, kT0, 5);
  e.traffic.timed_out = 2;
  e.traffic.not_processed = 3;
  e.traffic.with_errors = 4;
  ldapclient::apply_effect(st, e);
  EXPECT_EQ(st.requests_sent.get(), 0xFFFFFFFFu);
  EXPECT_EQ(st.requests_timed_out.get(), 2u);
  EXPECT_EQ(st.responses_not_processed.get(), 3u);
  EXPECT_EQ(st.responses_with_errors.get(), 4u);
  EXPECT_EQ(st.responses_unmatched.get(), 0u);
}

TEST(RecordTest, DeadUntilMomentsFollowTheAnswers) {
  TestDevice dev;
  const u32 a = dev.add_server(ServerSpec("192.0.2.1", 0));
  const u32 b = dev.add_server(ServerSpec("192.0.2.2", 0));
  auto& store = dev.platform().store();
  // The last argument is the deadtime in minutes, and it runs from each effect's own time: 3
  // minutes give kT0 + 180 for the first server and kT0 + 181 for the second, whose effect is a
  // second later.
  ASSERT_TRUE(ldapclient::record(dev.platform(),
                                 {effect(a, Contact::NoAnswer, false, kT0),
                                  effect(b, Contact::NoAnswer, false, kT0 + 1)},
                                 3)
                  .ok);
  EXPECT_EQ(ldapclient::dead_until(store, a), kT0 + 180);
  EXPECT_EQ(ldapclient::dead_until(store, b), kT0 + 181);
  // An answer ends the deadtime at once; no answer with a deadtime of 0 marks nobody dead-until.
  ASSERT_TRUE(ldapclient::record(dev.platform(),
                                 {effect(a, Contact::Answered, true, kT0 + 10),
                                  effect(b, Contact::NoAnswer, false, kT0 + 10)},
                                 0)
                  .ok);
  EXPECT_EQ(ldapclient::dead_until(store, a), std::nullopt);
  // The moment set by the first record, kT0 + 181, is gone as well, not just left unchanged. The
  // server still counts as dead in its statistics: the state and the dead-until moment are kept
  // apart.
  EXPECT_EQ(ldapclient::dead_until(store, b), std::nullopt);
  EXPECT_EQ(dev.stats("192.0.2.2").state, 1u);
}

TEST(RecordTest, AServerRemovedTakesItsDeadUntilWithIt) {
  TestDevice dev;
  // The id is kept because it is the only handle on the server once its address is removed; both
  // later lookups use it.
  const u32 a = dev.add_server(ServerSpec("192.0.2.1", 0));
  ASSERT_TRUE(ldapclient::record(dev.platform(), {effect(a, Contact::NoAnswer, false, kT0)}, 5).ok);
  dev.remove_server("192.0.2.1");
  EXPECT_EQ(ldapclient::dead_until(dev.platform().store(), a), std::nullopt);
  // Removed while a login ran: its effects are passed over, the others' still recorded.
  const u32 b = dev.add_server(ServerSpec("192.0.2.2", 0));
  const auto r = ldapclient::record(
      dev.platform(),
      {effect(a, Contact::NoAnswer, false, kT0), effect(b, Contact::Answered, true, kT0)}, 5);
  EXPECT_TRUE(r.ok) << r.error;
  // Passing over the removed server also means that no dead-until moment is stored anew under its
  // id.
  EXPECT_EQ(ldapclient::dead_until(dev.platform().store(), a), std::nullopt);
  EXPECT_EQ(dev.stats("192.0.2.2").successful, 1u);
}

TEST(RecordTest, AStoreLockedTooLongLosesTheStatisticsNotTheLogin) {
  // Another session holds the write lock past the store's busy timeout (5 s): the record fails
  // as a whole and says why; nothing of it is half written.
  TestDevice dev;
  const u32 a = dev.add_server(ServerSpec("192.0.2.1", 0));
  const Stats before = dev.stats("192.0.2.1");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dev.store_path().c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, without a write. A plain BEGIN would take no lock
  // until its first statement, and the record would go through.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto r = ldapclient::record(dev.platform(), {effect(a, Contact::NoAnswer, false, kT0)}, 5);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("locked"), std::string::npos) << r.error;
  // The whole structure is compared with the copy taken before the lock, so a single counter
  // written by the failed record would show.
  EXPECT_EQ(dev.stats("192.0.2.1"), before);
  EXPECT_EQ(ldapclient::dead_until(dev.platform().store(), a), std::nullopt);
}

}  // namespace
}  // namespace ldapclient_test
