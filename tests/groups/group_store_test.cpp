// SPDX-License-Identifier: Apache-2.0
// The device's group store: the contract the group handlers rely on.
#include "device/platform/errors.hpp"
#include "groups/group_support.hpp"

namespace groups_test {
namespace {

// Checks the group service by sending whole GroupEntry records through serve() and comparing
// return codes, names and raw bytes. Records are seeded with named_group(), whose non-zero
// reserved bytes make a cleared or dropped field show up in a byte comparison. After a change,
// names_in_order() walks the store to show which groups are held and in what order.
class GroupStoreTest : public GroupFixture {
 protected:
  u32 serve(u32 op, GroupEntry& g) { return platform().group_config(op, &g, MODE_ALL); }

  std::vector<std::string> names_in_order() {
    std::vector<std::string> names;
    // The empty name starts the walk before the first group. The record lives outside the loop
    // because the name each call returns is the key for the next one.
    GroupEntry g{};
    u32 rc;
    while ((rc = serve(CMI_OP_GETNEXT, g)) == 0) names.emplace_back(g.group_name.view());
    // Any non-zero code ends the loop, so this tells a finished walk from one cut short by a
    // failure.
    EXPECT_EQ(rc, ERR_NO_MORE_GROUPS);
    return names;
  }
};

TEST_F(GroupStoreTest, AMissingGroupLeavesTheRecordAsPassed) {
  GroupEntry key = named_group("absent");
  key.deadtime.set(77);  // whatever the caller left there stays
  const GroupEntry passed = key;
  EXPECT_EQ(serve(CMI_OP_GET, key), ERR_GROUP_NOT_FOUND);
  EXPECT_EQ(bytes_of(key), bytes_of(passed));
}

TEST_F(GroupStoreTest, SetCreatesAndReplacesAndGetFillsTheWholeRecord) {
  GroupEntry g = named_group("ops");
  set_members(g, {4, 9});
  // Fills the field to its last byte with no terminator, so it must come back as raw bytes and not
  // as a C string.
  g.vrf_name.raw.fill('v');
  ASSERT_EQ(serve(CMI_OP_SET, g), 0u);
  GroupEntry key{};
  key.group_name.assign("ops");
  ASSERT_EQ(serve(CMI_OP_GET, key), 0u);
  EXPECT_EQ(bytes_of(key), bytes_of(g));

  // This record has no members and no VRF name, so a SET that merged into the old row would leave
  // {4, 9} behind and fail the comparison.
  GroupEntry changed = named_group("ops");
  changed.compare_flag.set(1);
  ASSERT_EQ(serve(CMI_OP_SET, changed), 0u);
  EXPECT_EQ(bytes_of(*stored_group("ops")), bytes_of(changed));
  EXPECT_EQ(names_in_order(), std::vector<std::string>{"ops"});
}

TEST_F(GroupStoreTest, GetNextWalksTheNamesInByteOrder) {
  // Stored out of order on purpose. By unsigned bytes "B" (0x42) precedes "a" (0x61), "a" precedes
  // its extension "ab", and 0xC3 comes last.
  for (const char* name : {"b", "\xC3\xA9t\xC3\xA9", "B", "ab", "a"})
    store_group(named_group(name));
  const std::vector<std::string> expected = {"B", "a", "ab", "b", "\xC3\xA9t\xC3\xA9"};
  EXPECT_EQ(names_in_order(), expected);
  EXPECT_EQ(names_in_order(), expected);  // the same order on a second pass
}

TEST_F(GroupStoreTest, GetNextOnAnEmptyStoreEndsAtOnce) {
  GroupEntry g{};
  EXPECT_EQ(serve(CMI_OP_GETNEXT, g), ERR_NO_MORE_GROUPS);
}

TEST_F(GroupStoreTest, AGroupWithoutANameIsRefused) {
  GroupEntry g{};
  g.mode_flag.set(1);
  EXPECT_EQ(serve(CMI_OP_SET, g), device::DEVERR_BAD_RECORD);
  EXPECT_TRUE(names_in_order().empty());
}

TEST_F(GroupStoreTest, DeleteRemovesOnlyThatGroup) {
  store_group(named_group("one"));
  store_group(named_group("two"));
  GroupEntry key{};
  key.group_name.assign("one");
  EXPECT_EQ(serve(CMI_OP_DELETE, key), 0u);
  EXPECT_EQ(serve(CMI_OP_DELETE, key), ERR_GROUP_NOT_FOUND);
  EXPECT_EQ(names_in_order(), std::vector<std::string>{"two"});
}

TEST_F(GroupStoreTest, TheGroupTableLimitIsADeviceSetting) {
  GroupEntry g = named_group("x");
  for (u32 i = 0; i < device::kDefaultGroupLimit; ++i) {
    g.group_name.assign(std::string("g").append(std::to_string(i)));
    ASSERT_EQ(serve(CMI_OP_SET, g), 0u) << i;
  }
  g.group_name.assign("one-more");
  EXPECT_EQ(serve(CMI_OP_SET, g), ERR_GROUP_TABLE_FULL);
  g.group_name.assign("g0");
  EXPECT_EQ(serve(CMI_OP_SET, g), 0u);  // replacing is no new group

  // The store already holds the default number of groups. With the limit at 65 exactly one more
  // fits and the next is refused, which also pins the default at 64.
  platform().set_limit(device::kGroupLimit, 65);
  g.group_name.assign("one-more");
  EXPECT_EQ(serve(CMI_OP_SET, g), 0u);
  g.group_name.assign("yet-another");
  EXPECT_EQ(serve(CMI_OP_SET, g), ERR_GROUP_TABLE_FULL);
  EXPECT_FALSE(stored_group("yet-another").has_value());
}

// Taken as missing, a damaged group would be overwritten; the walk shows the others.
TEST_F(GroupStoreTest, ADamagedRowIsDamagedNotMissingAndTheWalkPassesOverIt) {
  for (const char* name : {"a", "ops", "z"}) store_group(named_group(name));
  // Plain SQL goes round group_config to leave a two-byte body. "ops" sorts between "a" and "z",
  // so the walk must step over the bad row to reach "z".
  platform().store().exec("UPDATE groups SET body = x'0102' WHERE name = CAST('ops' AS BLOB)");
  GroupEntry key{};
  key.group_name.assign("ops");
  EXPECT_EQ(serve(CMI_OP_GET, key), device::DEVERR_STORE_DAMAGED);
  EXPECT_EQ(names_in_order(), (std::vector<std::string>{"a", "z"}));
  // Both the GET and the walk met the bad row. Taking the list also empties it, as the last check
  // shows.
  const auto damaged = platform().take_damaged();
  ASSERT_EQ(damaged.size(), 1u);  // named once, however often it was met
  EXPECT_EQ(damaged[0].entry, "LDAP server group \"ops\"");
  EXPECT_EQ(damaged[0].why, "its record is 2 bytes, not " + std::to_string(sizeof(GroupEntry)));
  EXPECT_TRUE(platform().take_damaged().empty());
}

TEST_F(GroupStoreTest, AnUnservedOperationIsRefused) {
  GroupEntry g = named_group("ops");
  EXPECT_EQ(serve(9, g), device::DEVERR_BAD_OPERATION);
}

}  // namespace
}  // namespace groups_test
