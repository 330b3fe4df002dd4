// SPDX-License-Identifier: Apache-2.0
// The platform conformance kit: what the handlers rely on from the configuration service, the
// AAA services, the output channel and the small platform services, checked through the C calls
// of <ldapcmd/platform.h> alone. Any platform passes it with an adapter (adapter.hpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "adapter.hpp"
#include "ldapcmd/platform.h"

namespace {

using conformance::platform_under_test;

// Each test starts from the empty platform that SetUp asks the adapter for, then goes through the
// fixture's wrappers, which hand typed records to the C calls with the handle taken in SetUp. The
// usual path is a SET, a GET or GETNEXT into a separate record holding just the key, and a check
// of the return code and of fields or all bytes. Records are compared as raw memory, so the
// helpers fill them whole before use. Table limits, seeded counters and the sent text come from
// the adapter, because the C calls used here do not offer them.
template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
  // The whole field is cleared first because same() also compares the bytes behind the text. A
  // text of N bytes or more is cut to N and leaves no terminating NUL.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}
template <std::size_t N>
std::string text(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte reads as N characters instead of
  // running into the next member.
  return std::string(field, strnlen(field, N));
}
template <class R>
bool same(const R& a, const R& b) {
  // The comparison covers padding and whatever follows a NUL. Both records must therefore start
  // from known bytes, through {} or filled(), or equal fields could still compare as different.
  return std::memcmp(&a, &b, sizeof a) == 0;
}
template <class R>
R filled(unsigned char byte) {
  // A non-zero pattern makes bytes that a call fails to write visible; a zeroed record would hide
  // them wherever zero is the expected value.
  R r;
  std::memset(&r, byte, sizeof r);
  return r;
}

class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the handle is read, so h_ belongs to the fresh state. No entry, limit
    // or id of an earlier test may be relied on.
    platform_under_test().fresh();
    h_ = platform_under_test().handle();
  }
  std::uint32_t server(std::uint32_t op, ServerEntry& e) {
    // The record carries the key in and the answer out, so a GET overwrites what the caller
    // passed. Tests use a new record for a lookup when they still need the old one.
    return cmi_ldap_server_config(h_, op, &e, CMI_MODE_ALL, buf_a_, buf_b_);
  }
  std::uint32_t group(std::uint32_t op, GroupEntry& g) {
    return cmi_ldap_group_config(h_, op, &g, CMI_MODE_ALL, buf_a_, buf_b_);
  }
  std::uint32_t map_set(std::uint32_t op, SearchMapConfig& c) {
    return cmi_ldap_search_map_config(h_, op, &c, CMI_MODE_ALL, buf_a_, buf_b_);
  }
  std::uint32_t map_get(std::uint32_t op, SearchMapView& v) {
    // Maps are written and read through different calls and records: a SearchMapConfig holds one
    // block, a SearchMapView holds the blocks of all kinds.
    return cmi_ldap_search_map_get(h_, op, &v, CMI_MODE_ALL, buf_a_, buf_b_);
  }
  std::uint32_t monitor(std::uint32_t op, MonitorSettings& m) {
    return cmi_aaa_ldap_server_monitor_config(h_, AAA_CLASS_LDAP_MONITOR, op, &m, CMI_MODE_ONE,
                                              buf_a_, buf_b_);
  }
  std::uint32_t stats(std::uint32_t op, ServerStats& s, std::uint32_t mode = CMI_MODE_ONE) {
    // GET and CLEAR name one server and use the default mode; the GETNEXT walk has to pass
    // CMI_MODE_ALL itself.
    return cmi_aaa_server_stats(h_, AAA_CLASS_LDAP_STATS, op, &s, mode, buf_a_, buf_b_);
  }

  // A server as the server handler writes it: every field it owns set.
  ServerEntry make_server(const std::string& host, std::uint32_t port) {
    // server_id stays 0 here, as the service assigns it. The timeout of 7 differs from the 5
    // expected of a new device, so a default put in its place would show.
    ServerEntry e{};
    put(e.host, host);
    e.addr_kind = ADDR_NAME;
    e.port = port;
    e.timeout = 7;
    put(e.rootdn, "cn=admin,dc=" + host);
    e.enable_ssl = 1;
    return e;
  }
  std::uint32_t add_server(const std::string& host, std::uint32_t port = 389) {
    ServerEntry e = make_server(host, port);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(server(CMI_OP_SET, e), 0u) << host;
    // The id is read back by host through a second record, so the tests do not depend on SET
    // writing the new id into the record it was given.
    ServerEntry key{};
    put(key.host, host);
    EXPECT_EQ(server(CMI_OP_GET, key), 0u) << host;
    return key.server_id;
  }
  GroupEntry make_group(const std::string& name) {
    GroupEntry g{};
    put(g.group_name, name);
    g.deadtime = 4;
    g.bind_first = 1;
    put(g.password_attribute, "userPassword");
    // The map name is derived from the group name, \"map-east\" for \"east\", so a GET that
    // answers with another group's record fails the comparison.
    put(g.search_map_name, "map-" + name);
    return g;
  }
  // Every entry a walk from the zero record visits, by key, until the answer that ends it.
  template <class R, class Step, class Key>
  std::vector<std::string> walk(Step step, Key key, std::uint32_t& end) {
    std::vector<std::string> keys;
    // The record filled by one step is the position from which the next one continues, so it must
    // not be cleared in between. Three entries take four steps: three answer 0 and the fourth
    // gives the end code.
    R r{};
    // A GETNEXT that keeps returning the same entry would loop forever. The bound turns that into
    // a failure, with end still 0.
    for (int guard = 0; guard < 1000; ++guard) {
      end = step(r);
      if (end != 0) return keys;
      keys.push_back(key(r));
    }
    ADD_FAILURE() << "the walk does not end";
    return keys;
  }

  std::uint32_t h_ = 0;
  unsigned char buf_a_[64] = {}, buf_b_[64] = {};
};

// ---- global settings --------------------------------------------------------------------------

TEST_F(Conformance, GlobalSettingsReadWholeAndWrittenWhole) {
  // The pattern proves that GET wrote the defaults: in a zeroed record the deadtime of 0 would
  // pass even if nothing had been filled in.
  GlobalSettings g = filled<GlobalSettings>(0xEE);
  ASSERT_EQ(cmi_ldap_global_config(h_, CMI_OP_GET, &g, CMI_MODE_ALL, buf_a_, buf_b_), 0u);
  EXPECT_EQ(g.port, 389u) << "a new device's port";
  EXPECT_EQ(g.timeout, 5u) << "a new device's timeout";
  EXPECT_EQ(g.deadtime, 0u) << "a new device's deadtime";
  // Starting from the record just read keeps the bytes this test does not name as the platform
  // gave them.
  GlobalSettings w = g;
  w.port = 636;
  w.timeout = 9;
  w.deadtime = 2;
  // Each array gets a running pattern, 0, 1, 2 and so on here and 0xFF, 0xFE, 0xFD in the next, so
  // shifted, swapped or truncated copies do not compare equal.
  for (std::size_t i = 0; i < sizeof w.kept_4; ++i) w.kept_4[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < sizeof w.kept_80; ++i) w.kept_80[i] = static_cast<std::uint8_t>(~i);
  ASSERT_EQ(cmi_ldap_global_config(h_, CMI_OP_SET, &w, CMI_MODE_ALL, buf_a_, buf_b_), 0u);
  GlobalSettings r = filled<GlobalSettings>(0x11);
  ASSERT_EQ(cmi_ldap_global_config(h_, CMI_OP_GET, &r, CMI_MODE_ALL, buf_a_, buf_b_), 0u);
  EXPECT_TRUE(same(r, w)) << "every byte written comes back, those the handlers keep included";
}

// ---- server entries ---------------------------------------------------------------------------

TEST_F(Conformance, ServerSetCreatesAndGetFillsTheWholeRecord) {
  ServerEntry w = make_server("ldap1.example.net", 3268);
  ASSERT_EQ(server(CMI_OP_SET, w), 0u) << "SET of a key not stored creates the entry";
  ServerEntry key = filled<ServerEntry>(0);
  put(key.host, "ldap1.example.net");  // addr_kind 0: the host text alone finds it
  ASSERT_EQ(server(CMI_OP_GET, key), 0u);
  EXPECT_NE(key.server_id, 0u) << "the service assigns an id";
  ServerEntry expected = w;
  // The id is the one field allowed to differ: it went in as 0 and comes back assigned.
  expected.server_id = key.server_id;
  EXPECT_TRUE(same(key, expected)) << "GET fills the whole record as it was written";

  ServerEntry by_id{};
  by_id.server_id = key.server_id;
  ASSERT_EQ(server(CMI_OP_GET, by_id), 0u) << "a record holding only the id finds the server";
  EXPECT_EQ(text(by_id.host), "ldap1.example.net");

  // Copying the answer means that this SET carries the assigned id along with the host.
  w = key;
  w.port = 389;
  ASSERT_EQ(server(CMI_OP_SET, w), 0u) << "SET of a stored key replaces it";
  ServerEntry again{};
  put(again.host, "ldap1.example.net");
  ASSERT_EQ(server(CMI_OP_GET, again), 0u);
  EXPECT_EQ(again.port, 389u);
  // Groups refer to their servers by id, so a new id on every change would cut a server out of its
  // groups.
  EXPECT_EQ(again.server_id, key.server_id) << "a replaced entry keeps its id";
}

TEST_F(Conformance, ServerLookupsOfAbsentEntries) {
  // One stored server makes the lookups fail on the key and not merely because the table is empty.
  add_server("present.example.net");
  const struct {
    const char* name;
    std::string host;
    std::uint32_t id;
  } cases[] = {
      {"unknown host text", "absent.example.net", 0},
      {"unknown id", "", 0x7FFF0000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ServerEntry e{};
    put(e.host, k.host);
    e.server_id = k.id;
    EXPECT_EQ(server(CMI_OP_GET, e), static_cast<std::uint32_t>(ERR_ENTRY_NOT_FOUND));
    // GET must give exactly ERR_ENTRY_NOT_FOUND, while for DELETE any non-zero code will do.
    EXPECT_NE(server(CMI_OP_DELETE, e), 0u) << "nothing to remove is no success";
  }
}

TEST_F(Conformance, ServerWalkVisitsEachOnceInAStableOrderAndEnds) {
  const std::set<std::string> hosts = {"c.example.net", "a.example.net", "2001:db8::5",
                                       "b.example.net"};
  // The IPv6 text is stored with ADDR_NAME like the host names, and the walk must return it
  // unchanged. No particular order is required, just the same one twice.
  for (const auto& h : hosts) add_server(h);
  auto step = [&](ServerEntry& e) { return server(CMI_OP_GETNEXT, e); };
  auto key = [](const ServerEntry& e) { return text(e.host); };
  std::uint32_t end1 = 0, end2 = 0;
  const auto first = walk<ServerEntry>(step, key, end1);
  const auto second = walk<ServerEntry>(step, key, end2);
  EXPECT_EQ(end1, static_cast<std::uint32_t>(ERR_NO_MORE_ENTRIES));
  EXPECT_EQ(end2, static_cast<std::uint32_t>(ERR_NO_MORE_ENTRIES));
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()), hosts);
  // The set comparison above hides repeats. A walk that gave one of the four hosts twice would
  // still match as a set but have a size of 5.
  EXPECT_EQ(first.size(), hosts.size()) << "each server once";
  EXPECT_EQ(first, second) << "the order is the same on the second pass";
}

TEST_F(Conformance, ServerDeleteRemovesTheEntryAndItsAccounts) {
  // The id has to be taken before the delete, since statistics are looked up by id and the host no
  // longer leads to it afterwards.
  const std::uint32_t id = add_server("gone.example.net");
  add_server("stays.example.net");
  ServerEntry e{};
  put(e.host, "gone.example.net");
  ASSERT_EQ(server(CMI_OP_DELETE, e), 0u);
  ServerEntry probe{};
  put(probe.host, "gone.example.net");
  EXPECT_EQ(server(CMI_OP_GET, probe), static_cast<std::uint32_t>(ERR_ENTRY_NOT_FOUND));
  ServerStats s{};
  s.server_id = id;
  EXPECT_NE(stats(CMI_OP_GET, s), 0u) << "a removed server has no statistics";
  std::uint32_t end = 0;
  const auto left = walk<ServerEntry>([&](ServerEntry& r) { return server(CMI_OP_GETNEXT, r); },
                                      [](const ServerEntry& r) { return text(r.host); }, end);
  EXPECT_EQ(left, std::vector<std::string>{"stays.example.net"});
}

TEST_F(Conformance, ServerTableLimit) {
  // The limit is set on the empty table, so the two servers that follow fill it exactly.
  platform_under_test().set_limits(2, 2);
  add_server("one.example.net");
  add_server("two.example.net");
  ServerEntry third = make_server("three.example.net", 389);
  EXPECT_EQ(server(CMI_OP_SET, third), static_cast<std::uint32_t>(ERR_SERVER_TABLE_FULL));
  ServerEntry probe{};
  put(probe.host, "three.example.net");
  EXPECT_EQ(server(CMI_OP_GET, probe), static_cast<std::uint32_t>(ERR_ENTRY_NOT_FOUND))
      << "a refused SET created nothing";
  // The host is the key, so this record, although built anew with server_id 0, replaces the second
  // entry and adds no third.
  ServerEntry change = make_server("two.example.net", 1389);
  EXPECT_EQ(server(CMI_OP_SET, change), 0u) << "a full table still takes a change of an entry";
}

// ---- monitoring accounts ----------------------------------------------------------------------

TEST_F(Conformance, MonitorNotSetLeavesIdAndEmptyFields) {
  const std::uint32_t id = add_server("watched.example.net");
  MonitorSettings m = filled<MonitorSettings>(0x5A);  // whatever the caller had in it
  m.server_id = id;
  ASSERT_EQ(monitor(CMI_OP_GET, m), static_cast<std::uint32_t>(ERR_MONITOR_NOT_SET));
  // Because all bytes are compared, GET has to clear the record even though it answers with an
  // error code; returning the code alone would leave the 0x5A bytes.
  MonitorSettings expected{};
  expected.server_id = id;
  EXPECT_TRUE(same(m, expected)) << "server_id kept, idle_time 0, every text empty";
}

TEST_F(Conformance, MonitorSetGetDelete) {
  const std::uint32_t id = add_server("watched.example.net");
  MonitorSettings w{};
  w.server_id = id;
  w.idle_time = 30;
  put(w.test_user, "probe");
  put(w.test_password, "probe-secret");
  put(w.test_dn, "cn=probe,dc=example,dc=net");
  // SET works on a copy, so w stays the reference even if the service writes into the record it is
  // given.
  MonitorSettings copy = w;
  ASSERT_EQ(monitor(CMI_OP_SET, copy), 0u);
  MonitorSettings r{};
  r.server_id = id;
  ASSERT_EQ(monitor(CMI_OP_GET, r), 0u);
  EXPECT_TRUE(same(r, w)) << "GET returns the account as set, password in clear";
  MonitorSettings del{};
  del.server_id = id;
  ASSERT_EQ(monitor(CMI_OP_DELETE, del), 0u);
  MonitorSettings after{};
  after.server_id = id;
  EXPECT_EQ(monitor(CMI_OP_GET, after), static_cast<std::uint32_t>(ERR_MONITOR_NOT_SET));
}

// ---- server statistics ------------------------------------------------------------------------

TEST_F(Conformance, StatisticsGetWalkAndClear) {
  const std::uint32_t a = add_server("a.example.net");
  // The second server gets no seeded counters, yet the walk below has to list it too.
  const std::uint32_t b = add_server("b.example.net");
  ServerStats seeded{};
  seeded.server_id = a;
  seeded.server_state = 1;
  seeded.monitored = 1;
  seeded.times_dead = 3;
  seeded.requests_sent = 120;
  seeded.requests_timed_out = 4;
  seeded.successful_transactions = 100;
  seeded.failed_transactions = 20;
  seeded.total_dead_time = 90;
  // Skipping here also leaves out the walk and the clear, as both come after the seeding.
  if (!platform_under_test().set_stats(seeded)) GTEST_SKIP() << "the platform seeds no counters";

  ServerStats r{};
  r.server_id = a;
  ASSERT_EQ(stats(CMI_OP_GET, r), 0u);
  EXPECT_EQ(r.requests_sent, 120u);
  EXPECT_EQ(r.successful_transactions, 100u);

  std::set<std::uint32_t> walked;
  ServerStats w{};
  std::uint32_t end = 0;
  // The mode differs from that of GET, and end is assigned inside the condition. If the guard runs
  // out, end is still 0 and the next check fails.
  for (int guard = 0; guard < 100 && (end = stats(CMI_OP_GETNEXT, w, CMI_MODE_ALL)) == 0; ++guard)
    walked.insert(w.server_id);
  EXPECT_EQ(end, static_cast<std::uint32_t>(ERR_NO_MORE_STATS));
  EXPECT_EQ(walked, (std::set<std::uint32_t>{a, b}));

  ServerStats key{};
  key.server_id = a;
  ASSERT_EQ(stats(CMI_OP_CLEAR, key), 0u);
  ServerStats cleared{};
  cleared.server_id = a;
  ASSERT_EQ(stats(CMI_OP_GET, cleared), 0u);
  // server_state, monitored and total_dead_time are not in the list, so the kit does not require a
  // clear to reset them.
  for (const auto& [name, value] : std::vector<std::pair<const char*, std::uint32_t>>{
           {"times_dead", std::uint32_t{cleared.times_dead}},
           {"requests_sent", std::uint32_t{cleared.requests_sent}},
           {"requests_timed_out", std::uint32_t{cleared.requests_timed_out}},
           {"successful_transactions", std::uint32_t{cleared.successful_transactions}},
           {"failed_transactions", std::uint32_t{cleared.failed_transactions}}})
    EXPECT_EQ(value, 0u) << name << " after a clear";
  EXPECT_EQ(cleared.server_id, a);
}

// ---- server groups ----------------------------------------------------------------------------

TEST_F(Conformance, GroupNotFoundKeepsTheKey) {
  GroupEntry g = filled<GroupEntry>(0);
  put(g.group_name, "nobody");
  EXPECT_EQ(group(CMI_OP_GET, g), static_cast<std::uint32_t>(ERR_GROUP_NOT_FOUND));
  EXPECT_EQ(text(g.group_name), "nobody") << "the record still holds its key";
  // DELETE reuses g and so relies on the failed GET having left the name in place.
  EXPECT_EQ(group(CMI_OP_DELETE, g), static_cast<std::uint32_t>(ERR_GROUP_NOT_FOUND));
}

TEST_F(Conformance, GroupSetGetWalkDeleteAndLimit) {
  // Eight servers leave room for the three added below, so the group limit of 3 is the one that is
  // reached.
  platform_under_test().set_limits(8, 3);
  for (const char* name : {"west", "east", "north"}) {
    GroupEntry g = make_group(name);
    g.server_count = 1;
    g.server_ids[0] = add_server(std::string(name) + ".example.net");
    ASSERT_EQ(group(CMI_OP_SET, g), 0u) << name;
  }
  GroupEntry r{};
  put(r.group_name, "east");
  ASSERT_EQ(group(CMI_OP_GET, r), 0u);
  GroupEntry expected = make_group("east");
  expected.server_count = 1;
  // The ids were assigned inside the loop and not kept, so this one is taken from the answer; the
  // comparison covers the remaining bytes.
  expected.server_ids[0] = r.server_ids[0];
  EXPECT_TRUE(same(r, expected)) << "GET fills the whole record as it was written";

  auto step = [&](GroupEntry& e) { return group(CMI_OP_GETNEXT, e); };
  auto key = [](const GroupEntry& e) { return text(e.group_name); };
  std::uint32_t end1 = 0, end2 = 0;
  const auto first = walk<GroupEntry>(step, key, end1);
  EXPECT_EQ(end1, static_cast<std::uint32_t>(ERR_NO_MORE_GROUPS));
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
            (std::set<std::string>{"west", "east", "north"}));
  EXPECT_EQ(first, walk<GroupEntry>(step, key, end2)) << "stable order";

  GroupEntry fourth = make_group("south");
  EXPECT_EQ(group(CMI_OP_SET, fourth), static_cast<std::uint32_t>(ERR_GROUP_TABLE_FULL));
  // This record has no members, so the SET replaces the stored group as a whole.
  GroupEntry change = make_group("west");
  EXPECT_EQ(group(CMI_OP_SET, change), 0u) << "a full table still takes a change";

  GroupEntry del{};
  put(del.group_name, "north");
  ASSERT_EQ(group(CMI_OP_DELETE, del), 0u);
  GroupEntry probe{};
  put(probe.group_name, "north");
  EXPECT_EQ(group(CMI_OP_GET, probe), static_cast<std::uint32_t>(ERR_GROUP_NOT_FOUND));
}

// ---- search maps ------------------------------------------------------------------------------

TEST_F(Conformance, SearchMapsWrittenByBlockReadWhole) {
  SearchMapConfig c{};
  put(c.map_name, "people");
  // With block_kind still 0 this creates the map alone. The same record, its name unchanged, then
  // adds one block.
  ASSERT_EQ(map_set(CMI_OP_SET, c), 0u) << "a map without blocks";
  c.block_kind = MAP_BLOCK_CRL;
  c.enabled = 1;
  put(c.base_dn, "ou=crl,dc=example,dc=net");
  put(c.attribute_name, "certificateRevocationList");
  put(c.search_filter, "(cn=$issuer)");
  ASSERT_EQ(map_set(CMI_OP_SET, c), 0u);

  SearchMapView v = filled<SearchMapView>(0);
  put(v.map_name, "people");
  ASSERT_EQ(map_get(CMI_OP_GET, v), 0u);
  EXPECT_EQ(text(v.map_name), "people");
  // Kinds count from 1 and slots from 0. All six are checked, so writing one block must leave the
  // other five absent.
  for (unsigned k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const SearchMapBlock& b = v.blocks[k - 1];
    EXPECT_EQ(b.present, k == MAP_BLOCK_CRL ? 1u : 0u) << "the block of a kind sits at kind - 1";
  }
  const SearchMapBlock& crl = v.blocks[MAP_BLOCK_CRL - 1];
  EXPECT_EQ(text(crl.base_dn), "ou=crl,dc=example,dc=net");
  EXPECT_EQ(text(crl.attribute_name), "certificateRevocationList");
  EXPECT_EQ(text(crl.search_filter), "(cn=$issuer)");

  // A block is removed by a SET of its kind with enabled 0; DELETE is for the whole map. The texts
  // left in the slot are not checked.
  c.enabled = 0;
  ASSERT_EQ(map_set(CMI_OP_SET, c), 0u) << "switching the block off";
  SearchMapView off{};
  put(off.map_name, "people");
  ASSERT_EQ(map_get(CMI_OP_GET, off), 0u);
  EXPECT_EQ(off.blocks[MAP_BLOCK_CRL - 1].present, 0u);
}

TEST_F(Conformance, SearchMapNotFoundWalkAndDelete) {
  for (const char* name : {"zeta", "alpha", "mid"}) {
    SearchMapConfig c{};
    put(c.map_name, name);
    ASSERT_EQ(map_set(CMI_OP_SET, c), 0u) << name;
  }
  SearchMapView absent{};
  put(absent.map_name, "nothing");
  // Maps share the codes for \"not found\" and \"no more\" with servers, while groups have codes
  // of their own.
  EXPECT_EQ(map_get(CMI_OP_GET, absent), static_cast<std::uint32_t>(ERR_ENTRY_NOT_FOUND));
  EXPECT_EQ(text(absent.map_name), "nothing") << "the name stays in place";

  auto step = [&](SearchMapView& v) { return map_get(CMI_OP_GETNEXT, v); };
  auto key = [](const SearchMapView& v) { return text(v.map_name); };
  std::uint32_t end1 = 0, end2 = 0;
  const auto first = walk<SearchMapView>(step, key, end1);
  EXPECT_EQ(end1, static_cast<std::uint32_t>(ERR_NO_MORE_ENTRIES));
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
            (std::set<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(first, walk<SearchMapView>(step, key, end2));

  // The delete goes through the writing call with just the name, and the probe after it through
  // the reading call.
  SearchMapConfig del{};
  put(del.map_name, "mid");
  ASSERT_EQ(map_set(CMI_OP_DELETE, del), 0u);
  SearchMapView gone{};
  put(gone.map_name, "mid");
  EXPECT_EQ(map_get(CMI_OP_GET, gone), static_cast<std::uint32_t>(ERR_ENTRY_NOT_FOUND));
}

// ---- output channel ---------------------------------------------------------------------------

TEST_F(Conformance, OutputIsSentOnlyWhenSentAndWhole) {
  auto& p = platform_under_test();
  void* rx = cmd_paraminfo_to_rxhandle(p.output_context());
  ASSERT_NE(rx, nullptr);
  const char host[] = "ldap1.example.net";
  const std::uint32_t port = 3268;
  alignas(8) unsigned char arg[16] = {};
  // The length is 17, without the terminating NUL, so the platform must go by the length it is
  // given.
  cmd_prt_arg_make(arg, 0x3000CD01u, host, sizeof host - 1);
  EXPECT_GE(cmd_prt(rx, "host: %s\n", arg, nullptr), 0);
  // The same buffer is used again before anything is sent, so cmd_prt must have taken over its
  // argument by the time it returns; otherwise the host line would change. The port is a binary
  // integer although its format is %s.
  cmd_prt_arg_make(arg, 0x1100CD02u, &port, sizeof port);
  // Some calls end the list with nullptr and this one does not, so the number of arguments has to
  // come from the format.
  EXPECT_GE(cmd_prt(rx, "port: %s\n", arg), 0);
  EXPECT_GE(cmd_prt(rx, "--\n"), 0) << "a plain text takes no argument";
  const char name[] = "people";
  EXPECT_GE(cmd_prt(rx, "map: %s\n", cmd_tuple(0x3000CD0Eu, name), nullptr), 0);
  EXPECT_EQ(p.sent_text(), "") << "nothing reaches the user before the send";
  EXPECT_GE(cmd_prt_send(rx), 0);
  EXPECT_EQ(p.sent_text(), "host: ldap1.example.net\nport: 3268\n--\nmap: people\n");
  // A send must empty the channel's pending text, or these lines would appear twice.
  EXPECT_GE(cmd_prt_send(rx), 0);
  EXPECT_EQ(p.sent_text(), "host: ldap1.example.net\nport: 3268\n--\nmap: people\n")
      << "a second send sends nothing again";
}

// ---- other services ---------------------------------------------------------------------------

TEST_F(Conformance, ErrorTextsForEveryCode) {
  for (std::uint32_t code :
       {0u, 1u, 2u, static_cast<std::uint32_t>(ERR_ENTRY_NOT_FOUND),
        static_cast<std::uint32_t>(ERR_GROUP_TABLE_FULL),
        static_cast<std::uint32_t>(ERR_MONITOR_NOT_SET), 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const char* t = syserr2str(code);
    // Fatal, because strlen on a null pointer would crash the kit. A code without a text of its
    // own may give an empty string, but not null.
    ASSERT_NE(t, nullptr) << code;
    EXPECT_LT(std::strlen(t), 4096u) << code;
  }
  EXPECT_STRNE(syserr2str(ERR_ENTRY_NOT_FOUND), "") << "a service code has a text";
}

TEST_F(Conformance, Ipv6NormalisedInPlace) {
  const struct {
    const char* in;
    bool valid;
    const char* out;
  } cases[] = {
      {"2001:DB8:0:0:0:0:0:1", true, "2001:db8::1"},   {"2001:db8::1", true, "2001:db8::1"},
      {"::FFFF:192.0.2.1", true, "::ffff:192.0.2.1"},  {"192.0.2.1", false, "192.0.2.1"},
      {"ldap.example.net", false, "ldap.example.net"}, {"2001:db8:::1", false, "2001:db8:::1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.in);
    char buf[256] = {};
    std::strcpy(buf, k.in);
    // Just the low byte of the result counts: 0x101 would read as valid and 0x100 as not valid.
    // Rejected texts, a plain IPv4 address among them, must stay as they were.
    const bool valid = (aaa_server_normalize_ipv6_addr(buf) & 0xFF) == 1;
    EXPECT_EQ(valid, k.valid);
    EXPECT_STREQ(buf, k.out);
  }
}

TEST_F(Conformance, TimeTextStaysInItsBuffer) {
  for (std::uint32_t size : {1u, 2u, 8u, 64u}) {
    SCOPED_TRACE(size);
    char buf[80];
    // The marker shows which bytes the call left alone. With size 64 there are 16 bytes behind the
    // limit to watch, with size 1 there are 79 and room for nothing but the NUL.
    std::memset(buf, '#', sizeof buf);
    aaa_server_str_time(1700000000u, buf, size);
    EXPECT_NE(std::memchr(buf, 0, size), nullptr) << "NUL-terminated within size";
    for (std::size_t i = size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << "written past size";
  }
}

TEST_F(Conformance, CipherRoundTrip) {
  for (const std::string& clear :
       std::vector<std::string>{"s", "a longer secret with spaces", std::string(63, 'x')}) {
    SCOPED_TRACE(clear);
    char* stored = nullptr;
    std::uint32_t stored_length = 0;
    ASSERT_EQ(vigenere_encrypt_func(clear.c_str(), 0, 0, &stored, &stored_length), 0);
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(stored_length, 0u);
    // The handlers keep the stored form as a text in a 64-byte password field.
    const std::string form(stored, stored_length);
    // The longest clear text has 63 characters, so its stored form may grow by one byte at most in
    // a 64-byte field.
    EXPECT_LE(form.size(), sizeof(ServerEntry{}.password)) << "the stored form fits its field";
    // The form was built from pointer and length, so a NUL inside it is kept and found here
    // instead of silently ending the text.
    EXPECT_EQ(form.find('\0'), std::string::npos) << "the stored form is a text";
    // A format-preserving cipher may map a one-letter text onto itself (1 in 95 keys): only a
    // text long enough for that to be no chance must not show through.
    if (clear.size() >= 8) {
      EXPECT_EQ(form.find(clear), std::string::npos) << "the stored form is not the clear text";
    }
    char* back = nullptr;
    std::uint32_t back_length = 0;
    // The stored text goes back with its length counting the terminating NUL.
    ASSERT_EQ(vigenere_decrypt_func(form.c_str(), static_cast<std::uint32_t>(form.size() + 1), 0, 0,
                                    &back, &back_length),
              0);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back_length, 0u);
    // The returned length may or may not count a NUL. Cutting at the first one handles both, since
    // without one find gives npos and the whole text is kept.
    const std::string out(back, back_length);
    EXPECT_EQ(out.substr(0, out.find('\0')), clear) << "copied over a field, the clear text";
    std::free(stored);  // both buffers are released with free()
    std::free(back);
  }
}

}  // namespace
