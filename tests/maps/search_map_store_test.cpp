// SPDX-License-Identifier: Apache-2.0
// The device's search-map store as the library relies on it: SET creates a map and applies at
// most one block, DELETE removes it, GET finds by name, GETNEXT walks in the names' byte order.
#include <vector>

#include "device/platform/errors.hpp"
#include "support/fixture.hpp"
#include "support/records.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Platform;

// Drives the search-map store directly with whole records, without the command handlers, and
// checks return codes and stored bytes. Records are compared byte for byte against a view built
// from zero, so a stray text or flag in a block that should be empty fails as surely as a wrong
// value. The view doubles as the cursor of a walk: GETNEXT looks for the next name after the one
// it holds and overwrites it with what it finds. block() builds the expected content of a block
// that is switched on.
SearchMapBlock block(const std::string& base_dn, const std::string& attribute,
                     const std::string& filter) {
  SearchMapBlock b{};
  b.present.set(1);
  b.base_dn.assign(base_dn);
  b.attribute_name.assign(attribute);
  b.search_filter.assign(filter);
  return b;
}

// The helpers hand back the service's code instead of asserting on it, so the same calls serve the
// tests that expect a refusal.
class SearchMapStoreTest : public DeviceTest {
 protected:
  // Taking the record by value gives the service a copy to work on, which also lets the constant
  // table rows below be passed.
  u32 set(SearchMapConfig c) { return service(&Platform::search_map_config, CMI_OP_SET, c); }
  // A removal needs just the name; the block fields stay at their defaults.
  u32 remove(const std::string& name) {
    SearchMapConfig c = map_config(name);
    return service(&Platform::search_map_config, CMI_OP_DELETE, c);
  }
  // The name in the view is the search key. The view is zeroed first, so blocks from an earlier
  // lookup cannot be mistaken for the result.
  u32 get(const std::string& name, SearchMapView& v) {
    v = SearchMapView{};
    v.map_name.assign(name);
    return service(&Platform::search_map_get, CMI_OP_GET, v);
  }
  // On failure this records the error and still returns a view, holding the name and no blocks, so
  // a comparison that follows can look right. The recorded error is what fails the test then.
  SearchMapView view_of(const std::string& name) {
    SearchMapView v;
    EXPECT_EQ(get(name, v), 0u) << name;
    return v;
  }
  // Every name GETNEXT walks through from a zeroed view, and the code that ended the walk.
  std::vector<std::string> walk(u32* end = nullptr) {
    std::vector<std::string> names;
    // An empty name sorts before the stored ones, so a zeroed view starts at the first map.
    SearchMapView v{};
    u32 rc;
    // The loop stops at any code other than 0, so a failure ends it just as the end of the table
    // does. Callers that must tell them apart pass `end`.
    while ((rc = service(&Platform::search_map_get, CMI_OP_GETNEXT, v)) == 0)
      names.emplace_back(v.map_name.view());
    if (end) *end = rc;
    return names;
  }
};

TEST_F(SearchMapStoreTest, SetCreatesTheMapWithNoBlockPresent) {
  ASSERT_EQ(set(map_config("m", MAP_BLOCK_NONE, 0, "dc=ignored")), 0u);
  SearchMapView expected{};
  expected.map_name.assign("m");
  EXPECT_EQ(bytes_of(view_of("m")), bytes_of(expected));  // texts without a block are ignored
}

TEST_F(SearchMapStoreTest, EachSetAppliesAtMostOneBlock) {
  // The steps build on each other: they change the same map in turn, and `blocks` lists what it
  // must hold after the step. The index is the block kind minus one, so the CRL, kind 3, is at 2
  // and the public key match, kind 6, at 5.
  struct Step {
    const char* name;
    SearchMapConfig sent;
    std::vector<std::pair<std::size_t, SearchMapBlock>> blocks;  // the map afterwards
  } const steps[] = {
      {"switch crl on",
       map_config("m", MAP_BLOCK_CRL, 1, "dc=a", "crl", "(cn=a)"),
       {{2, block("dc=a", "crl", "(cn=a)")}}},
      {"switch user profile on",
       map_config("m", MAP_BLOCK_USER_PROFILE, 1, "dc=u", "uid", ""),
       {{0, block("dc=u", "uid", "")}, {2, block("dc=a", "crl", "(cn=a)")}}},
      {"new texts replace the stored ones, empty ones too",
       map_config("m", MAP_BLOCK_CRL, 1, "dc=b"),
       {{0, block("dc=u", "uid", "")}, {2, block("dc=b", "", "")}}},
      {"no block changes nothing",
       map_config("m", MAP_BLOCK_NONE, 1, "dc=x", "x", "x"),
       {{0, block("dc=u", "uid", "")}, {2, block("dc=b", "", "")}}},
      {"switching off clears the block",
       map_config("m", MAP_BLOCK_CRL, 0, "dc=kept?"),
       {{0, block("dc=u", "uid", "")}}},
      {"the last kind",
       map_config("m", MAP_BLOCK_PUBKEY_MATCH, 1, "dc=p", "sshPublicKey", "(f)"),
       {{0, block("dc=u", "uid", "")}, {5, block("dc=p", "sshPublicKey", "(f)")}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(set(s.sent), 0u);
    SearchMapView expected{};
    expected.map_name.assign("m");
    // Blocks not listed stay zero in the expected view. After the CRL is switched off, index 2
    // must be entirely zero, although that SET carried the text "dc=kept?".
    for (const auto& [at, b] : s.blocks) expected.blocks[at] = b;
    EXPECT_EQ(bytes_of(view_of("m")), bytes_of(expected));
  }
}

TEST_F(SearchMapStoreTest, MalformedRecordsChangeNothing) {
  ASSERT_EQ(set(map_config("m", MAP_BLOCK_CRL, 1, "dc=a")), 0u);
  // Taken with one block stored, so that a refused record which still altered or cleared something
  // would show in the comparison at the end.
  const std::string before = snapshot();
  // Kinds run from 1 to 6, with 0 for no block; 7 is the first value beyond them.
  EXPECT_EQ(set(map_config("m", 7, 1, "dc=b")), device::DEVERR_BAD_RECORD);
  EXPECT_EQ(set(map_config("", MAP_BLOCK_CRL, 1)), device::DEVERR_BAD_RECORD);
  EXPECT_EQ(remove(""), device::DEVERR_BAD_RECORD);
  SearchMapConfig c = map_config("m");
  // This service takes SET and DELETE. A read is refused by its operation, with a different code
  // than a bad record.
  EXPECT_EQ(service(&Platform::search_map_config, CMI_OP_GET, c), device::DEVERR_BAD_OPERATION);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SearchMapStoreTest, DeleteRemovesTheMapWithItsBlocks) {
  ASSERT_EQ(set(map_config("m", MAP_BLOCK_CRL, 1, "dc=a")), 0u);
  ASSERT_EQ(set(map_config("n")), 0u);
  EXPECT_EQ(remove("m"), 0u);
  // Removing a missing map is reported, not passed over as done.
  EXPECT_EQ(remove("m"), ERR_ENTRY_NOT_FOUND);
  EXPECT_EQ(walk(), std::vector<std::string>{"n"});
  // A map made again under the same name starts with no block.
  ASSERT_EQ(set(map_config("m")), 0u);
  // The old CRL block with "dc=a" must not come back under the reused name.
  SearchMapView expected{};
  expected.map_name.assign("m");
  EXPECT_EQ(bytes_of(view_of("m")), bytes_of(expected));
}

TEST_F(SearchMapStoreTest, GetOfAMissingMapLeavesTheViewAsItWas) {
  ASSERT_EQ(set(map_config("m")), 0u);
  SearchMapView v{};
  v.map_name.assign("missing");
  // A mark in a block: had the failed lookup cleared or filled the view, the 9 would be gone.
  v.blocks[1].present.set(9);
  const std::string before = bytes_of(v);
  // Called directly because get() would zero the view and wipe out the mark.
  EXPECT_EQ(service(&Platform::search_map_get, CMI_OP_GET, v), ERR_ENTRY_NOT_FOUND);
  EXPECT_EQ(bytes_of(v), before);
}

TEST_F(SearchMapStoreTest, GetNextWalksInTheNamesByteOrder) {
  // This name fills its field without a terminator, so both the store and the walk must take the
  // length from the field.
  const std::string full(256, 'z');
  for (const std::string name : {"b", "ab", "a", "B", "a b", full.c_str()})
    ASSERT_EQ(set(map_config(name)), 0u);
  u32 end = 0;
  // By byte value "B" (0x42) comes before "a" (0x61), and the space (0x20) puts "a b" before "ab".
  // A name that is a prefix of another comes first.
  EXPECT_EQ(walk(&end), (std::vector<std::string>{"B", "a", "a b", "ab", "b", full}));
  EXPECT_EQ(end, ERR_NO_MORE_ENTRIES);
  // The view of a map that is gone still leads on to the next one.
  SearchMapView v{};
  // No map has this name; it falls between "a b" and "ab". GETNEXT therefore has to search for the
  // next greater name and not for the position of an existing one.
  v.map_name.assign("aa");
  EXPECT_EQ(service(&Platform::search_map_get, CMI_OP_GETNEXT, v), 0u);
  EXPECT_EQ(v.map_name.view(), "ab");
}

TEST_F(SearchMapStoreTest, AnEmptyStoreEndsAtOnce) {
  u32 end = 0;
  EXPECT_TRUE(walk(&end).empty());
  // The code is the same as at the end of a full walk, so callers need no special case for an
  // empty store.
  EXPECT_EQ(end, ERR_NO_MORE_ENTRIES);
}

TEST_F(SearchMapStoreTest, TheTableLimitStopsNewMapsOnly) {
  EXPECT_EQ(set(map_config("a")), 0u);  // the default limit is 64
  // Lowered to 2 while one map exists, so "b" takes the last place and "c" is refused. Changing
  // "b" adds no row and still works, and removing "a" frees a place for "c".
  platform().set_limit(device::kMapLimit, 2);
  ASSERT_EQ(set(map_config("b")), 0u);
  EXPECT_EQ(set(map_config("c")), device::DEVERR_MAP_TABLE_FULL);
  EXPECT_EQ(set(map_config("b", MAP_BLOCK_CRL, 1, "dc=b")), 0u);
  EXPECT_EQ(walk(), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(remove("a"), 0u);
  EXPECT_EQ(set(map_config("c")), 0u);
}

// A damaged row hides nothing after it: the walk passes over it, and it is named.
TEST_F(SearchMapStoreTest, ADamagedRowIsPassedOverNotTheEnd) {
  ASSERT_EQ(set(map_config("a")), 0u);
  ASSERT_EQ(set(map_config("b")), 0u);
  ASSERT_EQ(set(map_config("c")), 0u);
  // Replaces the stored content with a single byte, too short to be a map. The cast makes the name
  // compare as bytes instead of as text.
  platform().store().exec("UPDATE search_maps SET body = x'00' WHERE name = CAST('b' AS BLOB)");
  SearchMapView v;
  // Asked for by name, the damaged map gives its own error, whereas the walk below skips it and
  // ends normally.
  EXPECT_EQ(get("b", v), device::DEVERR_STORE_DAMAGED);
  u32 end = 0;
  EXPECT_EQ(walk(&end), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(end, ERR_NO_MORE_ENTRIES);
  // Changing one block of it would lose the others: refused as damaged.
  EXPECT_EQ(set(map_config("b", MAP_BLOCK_CRL, 1)), device::DEVERR_STORE_DAMAGED);
  const auto damaged = platform().take_damaged();
  // The row was met by the lookup, the walk and the refused SET, yet it is reported once.
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].entry, "LDAP search map \"b\"");
}

}  // namespace
