// SPDX-License-Identifier: Apache-2.0
// The device's statistics service: what the handlers and the device's LDAP client rely on.
#include <ctime>

#include "device/platform/errors.hpp"
#include "stats_support.hpp"

namespace stats_test {
namespace {

using testing_support::bytes_of;

// Calls the statistics service directly, with no handler between, and checks the contract that the
// handlers build on. One ServerStats carries both directions: its server_id is the key on the way
// in, and the service fills in the record. The first test follows a record from the creation of
// its server to its removal; the second checks that a refused class or operation leaves the store
// as it was.
u32 call(device::Platform& p, u32 op, ServerStats& st, u32 cls = AAA_CLASS_LDAP_STATS) {
  return p.server_stats(cls, op, &st, MODE_ALL);
}

TEST_F(StatsTest, ANewServerHasStatisticsUntilItIsRemoved) {
  const auto t0 = static_cast<u64>(std::time(nullptr));
  const u32 a = add_server("10.0.0.1");
  const u32 b = add_server("10.0.0.2");
  const u32 c = add_server("10.0.0.3");
  const auto t1 = static_cast<u64>(std::time(nullptr));

  const ServerStats fresh = stored_stats(b);
  EXPECT_EQ(fresh.server_id.get(), b);
  EXPECT_EQ(fresh.monitored.get(), 0);
  EXPECT_GE(fresh.since_time.get(), t0);  // a moment of the device clock
  EXPECT_LE(fresh.since_time.get(), t1);
  // With the two fields checked above set back to zero, the rest must equal an empty record, so no
  // counter starts with a stray value.
  ServerStats zero_but_key_and_time = fresh;
  zero_but_key_and_time.server_id.set(0);
  zero_but_key_and_time.since_time.set(0);
  EXPECT_EQ(bytes_of(zero_but_key_and_time), bytes_of(ServerStats{}));

  // Changing a server keeps its statistics.
  ASSERT_TRUE(platform().update_stats(b, [](ServerStats& s) { s.requests_sent.set(9); }));
  // The same host again changes the server in place: b is still its id and the 9 must still be
  // there.
  add_server("10.0.0.2");
  EXPECT_EQ(stored_stats(b).requests_sent.get(), 9u);

  // The servers in ascending id, then the end; a removed server is gone from every operation.
  remove_server("10.0.0.2");
  // This is both cursor and result: it starts at id 0, and each record read is the key for the
  // next step.
  ServerStats st{};
  std::vector<u32> ids;
  u32 rc;
  while ((rc = call(platform(), CMI_OP_GETNEXT, st)) == 0) ids.push_back(st.server_id.get());
  EXPECT_EQ(rc, ERR_NO_MORE_STATS);
  EXPECT_EQ(ids, (std::vector<u32>{a, c}));
  ServerStats gone{};
  gone.server_id.set(b);
  EXPECT_EQ(call(platform(), CMI_OP_GET, gone), ERR_ENTRY_NOT_FOUND);
  EXPECT_EQ(call(platform(), CMI_OP_CLEAR, gone), ERR_ENTRY_NOT_FOUND);
  EXPECT_FALSE(platform().update_stats(b, [](ServerStats&) {}));
}

TEST_F(StatsTest, TheServiceRefusesOtherClassesAndOperations) {
  const u32 id = add_server("10.0.0.1", {1, 2, 1, 1});
  const std::string before = snapshot();
  for (const u32 op : {CMI_OP_GET, CMI_OP_GETNEXT, CMI_OP_CLEAR}) {
    ServerStats st{};
    // The id exists, so only the class can be the reason for the refusal.
    st.server_id.set(id);
    EXPECT_EQ(call(platform(), op, st, AAA_CLASS_LDAP_MONITOR), device::DEVERR_BAD_CLASS) << op;
  }
  ServerStats st{};
  st.server_id.set(id);
  EXPECT_EQ(call(platform(), CMI_OP_DELETE, st), device::DEVERR_BAD_OPERATION);
  EXPECT_EQ(snapshot(), before);
  ServerStats none{};
  none.server_id.set(id + 100);
  EXPECT_EQ(call(platform(), CMI_OP_GET, none), ERR_ENTRY_NOT_FOUND);
}

}  // namespace
}  // namespace stats_test
