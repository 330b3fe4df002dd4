// SPDX-License-Identifier: Apache-2.0
// config_ldap_search_map against the device platform: the record it sends, the operation, the
// console, and the context's negation afterwards.

#include <optional>

#include "device/platform/errors.hpp"
#include "frame/command.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"
#include "support/guarded_text.hpp"
#include "support/records.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;

// Runs config_ldap_search_map on built contexts and compares the record that reaches the service
// byte for byte. The handler reads the keywords in order into one record and makes at most one
// service call after the last of them. A block keyword leads to a SET that switches the block on
// or, when negated, off; a negated command without one becomes a DELETE. Most tests are tables of
// Case rows passed to check(), which also compares the result, the console and the negation left
// in the context.
constexpr char kIncorrectOption[] = "Error: Incorrect option \n";

// The call a case expects. With op 0 the record is not looked at.
struct Sent {
  u32 op;
  SearchMapConfig record;
};

// The code that the first service call with this operation is made to return instead of the
// store's own answer.
struct Fault {
  u32 op = 0;  // 0: none
  u32 code = 0;
};

// The defaults describe a plain success: RESULT_OK, a silent console, no negation left, no
// injected failure. A row therefore spells out the later fields just where it departs from that.
// The rows are filled by position, so a new field belongs at the end.
struct Case {
  const char* name;
  Ctx command;
  Sent sent;  // op 0: nothing sent
  u32 result = RESULT_OK;
  std::string console{};
  bool negated_after = false;
  Fault fault = {};
};

class SearchMapTest : public DeviceTest {
 protected:
  // Runs one row. The context is built here and its address kept, because the handler changes the
  // negation inside it and that has to be read after the call.
  void check(const Case& k) {
    SCOPED_TRACE(k.name);
    // Calls recorded for an earlier row or for seeding must not count towards the single call
    // expected below.
    observer.clear();
    if (k.fault.op) observer.fail(Fn::SearchMapConfig, k.fault.op, 1, k.fault.code);
    void* raw = k.command.build();
    const Outcome r = run_raw([&] { return config_ldap_search_map(raw); });
    EXPECT_EQ(r.result, k.result);
    EXPECT_EQ(r.console, k.console);
    // Switching a block off clears the negation; a removal or a refused keyword leaves it set.
    EXPECT_EQ(Command{raw}.negated(), k.negated_after);
    const auto calls = observer.of(Fn::SearchMapConfig);
    if (k.sent.op == 0) {
      EXPECT_TRUE(calls.empty());
      return;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, k.sent.op);
    // The bytes are those the service was given, before it could change them. The comparison
    // covers whole fields, so leftovers behind a terminator would fail too.
    EXPECT_EQ(calls[0].record_before, bytes_of(k.sent.record));
  }
  // A stored map for the removals to find.
  void seed(const std::string& name) {
    // Goes to the service directly, so preparing a map does not rely on the handler being tested.
    // Seeding a name that exists already is harmless, as a SET without a block changes nothing.
    SearchMapConfig c = map_config(name);
    ASSERT_EQ(service(&device::Platform::search_map_config, CMI_OP_SET, c), 0u);
  }
};

// A negated name with the CRL keyword gives a SET with kind 3 and enabled 0, and the negation is
// cleared; a negated name without a block keyword gives a DELETE. With two block keywords the last
// one counts. The negation has to outlast the first of them, otherwise "no" with user profile and
// CRL would end up switching the CRL on.
TEST_F(SearchMapTest, BlockKindRuleDecidesWhatIsSent) {
  // Each row copies this context before adding to it, so keywords and negation do not carry over
  // from row to row.
  const Ctx c = ctx();
  const Case cases[] = {
      {"name alone creates the map with no block",
       Ctx(c).str(KW_MAP_NAME, "m"),
       {CMI_OP_SET, map_config("m")}},
      {"texts without a block kind travel with no block",
       Ctx(c).str(KW_MAP_NAME, "m").str(KW_MAP_BASEDN, "dc=x").str(KW_MAP_FILTER, "(cn=$userid)"),
       {CMI_OP_SET, map_config("m", MAP_BLOCK_NONE, 0, "dc=x", "", "(cn=$userid)")}},
      {"a block kind with texts switches it on",
       Ctx(c)
           .str(KW_MAP_NAME, "m")
           .flag(KW_MAP_TRUSTED_CERT)
           .str(KW_MAP_BASEDN, "dc=x")
           .str(KW_MAP_ATTRIBUTE, "userCertificate")
           .str(KW_MAP_FILTER, "(uid=$userid)"),
       {CMI_OP_SET,
        map_config("m", MAP_BLOCK_TRUSTED_CERT, 1, "dc=x", "userCertificate", "(uid=$userid)")}},
      {"texts not given are sent empty",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_USER_PROFILE).str(KW_MAP_FILTER, "(cn=*)"),
       {CMI_OP_SET, map_config("m", MAP_BLOCK_USER_PROFILE, 1, "", "", "(cn=*)")}},
      {"user profile is kind 1",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_USER_PROFILE),
       {CMI_OP_SET, map_config("m", 1, 1)}},
      {"crl is kind 3",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_CRL),
       {CMI_OP_SET, map_config("m", 3, 1)}},
      {"user switch bind is kind 4",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_USER_SWITCH_BIND),
       {CMI_OP_SET, map_config("m", 4, 1)}},
      {"certdn match (178) is kind 5",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_CERTDN_MATCH),
       {CMI_OP_SET, map_config("m", 5, 1)}},
      {"pubkey match (179) is kind 6",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_PUBKEY_MATCH),
       {CMI_OP_SET, map_config("m", 6, 1)}},
      {"the block keyword may come before the name",
       Ctx(c).flag(KW_MAP_CRL).str(KW_MAP_NAME, "m"),
       {CMI_OP_SET, map_config("m", 3, 1)}},
      {"negated block kind switches it off and clears the negation",
       Ctx(c).no().str(KW_MAP_NAME, "m").flag(KW_MAP_CRL),
       {CMI_OP_SET, map_config("m", 3, 0)}},
      {"negated block kind still carries its texts",
       Ctx(c).no().str(KW_MAP_NAME, "m").flag(KW_MAP_PUBKEY_MATCH).str(KW_MAP_BASEDN, "dc=y"),
       {CMI_OP_SET, map_config("m", MAP_BLOCK_PUBKEY_MATCH, 0, "dc=y")}},
      {"negated with two block kinds switches the last off, not on",
       Ctx(c).no().str(KW_MAP_NAME, "m").flag(KW_MAP_USER_PROFILE).flag(KW_MAP_CRL),
       {CMI_OP_SET, map_config("m", MAP_BLOCK_CRL, 0)}},
      {"plain with two block kinds switches the last on",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_CRL).flag(KW_MAP_USER_PROFILE),
       {CMI_OP_SET, map_config("m", MAP_BLOCK_USER_PROFILE, 1)}},
      {"negated name alone removes the map",
       Ctx(c).no().str(KW_MAP_NAME, "m"),
       {CMI_OP_DELETE, map_config("m")},
       RESULT_OK,
       "",
       true},
      {"negated name and base DN still removes the map",
       Ctx(c).no().str(KW_MAP_NAME, "m").str(KW_MAP_BASEDN, "dc=x"),
       {CMI_OP_DELETE, map_config("m", MAP_BLOCK_NONE, 0, "dc=x")},
       RESULT_OK,
       "",
       true},
      {"a later text replaces an earlier one",
       Ctx(c)
           .str(KW_MAP_NAME, "old")
           .str(KW_MAP_NAME, "m")
           .str(KW_MAP_FILTER, "a")
           .str(KW_MAP_FILTER, "b"),
       {CMI_OP_SET, map_config("m", MAP_BLOCK_NONE, 0, "", "", "b")}},
      {"the value kind is not examined",
       Ctx(c).str(KW_MAP_NAME, "m", VALUE_HOST),
       {CMI_OP_SET, map_config("m")}},
      {"a text keyword without a value sends an empty text",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_FILTER),
       {CMI_OP_SET, map_config("m")}},
  };
  for (const Case& k : cases) {
    // The rows share one store and some of them remove "m", so it is put back before each row.
    seed("m");  // each removal finds the map
    check(k);
  }
}

// The service call waits until the keywords have been read, so a valid name and block before the
// refused keyword have no effect. Reading stops at the first refusal, which is why two bad
// keywords print one message.
TEST_F(SearchMapTest, TheFirstRefusedKeywordEndsTheCommandWithNothingSent) {
  const Ctx c = ctx();
  // The last row shows when the negation is cleared: not on meeting the block keyword, since a
  // later refusal still finds it set.
  Case cases[] = {
      {"group search map (174) after valid ones",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_CRL).str(KW_GROUP_SEARCH_MAP, "m"),
       {},
       RESULT_FAIL,
       kIncorrectOption},
      {"refused keyword first",
       Ctx(c).flag(KW_GROUP_VALIDATION).str(KW_MAP_NAME, "m"),
       {},
       RESULT_FAIL,
       kIncorrectOption},
      {"two refused keywords print once",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_CERTDN_MATCH).flag(KW_MECH_PLAIN),
       {},
       RESULT_FAIL,
       kIncorrectOption},
      {"a refused keyword after a negated block keeps the negation",
       Ctx(c).no().str(KW_MAP_NAME, "m").flag(KW_MAP_CRL).str(KW_ROOTDN, "x"),
       {},
       RESULT_FAIL,
       kIncorrectOption,
       true},
  };
  for (const Case& k : cases) check(k);
  // Every id the table does not list, next to the map keywords and beyond them.
  for (const u32 id :
       {0u, 150u, 157u, 160u, 161u, 166u, 168u, 174u, 176u, 177u, 180u, 189u, 190u, 0xFFFFFFFFu}) {
    // A valid name comes first and the id carries a value, so the id itself is the sole reason for
    // the refusal. The list includes 0 and 0xFFFFFFFF, the two ends of the u32 range.
    check({"refused id",
           Ctx(c).str(KW_MAP_NAME, "m").str(id, "v"),
           {},
           RESULT_FAIL,
           kIncorrectOption});
  }
}

// The service's text says why the call failed, and the handler's own line says what was not done:
// "updated" after a SET, "removed" after a DELETE.
TEST_F(SearchMapTest, FailedWritesPrintTheServiceTextThenTheirLine) {
  seed("m");
  const Ctx c = ctx();
  // The first row injects its failure, while the other two get real answers from the store. In the
  // last one the handler does not check for a missing name itself: the record is sent with an
  // empty name and the store refuses it. A removal that fails keeps its negation, as a successful
  // one does.
  const Case cases[] = {
      {"set refused by the store",
       Ctx(c).str(KW_MAP_NAME, "m").flag(KW_MAP_CRL),
       {CMI_OP_SET, map_config("m", 3, 1)},
       RESULT_FAIL,
       "Error: the configuration store is locked by another session\n"
       "Error: configuration for LDAP search_map could not be updated\n",
       false,
       {CMI_OP_SET, device::DEVERR_STORE_BUSY}},
      {"removal of a map that is not there",
       Ctx(c).no().str(KW_MAP_NAME, "gone"),
       {CMI_OP_DELETE, map_config("gone")},
       RESULT_FAIL,
       "Error: no such LDAP server or search map\n"
       "Error: configuration for LDAP search_map could not be removed\n",
       true},
      {"a command without a name is a malformed record",
       Ctx(c).flag(KW_MAP_CRL),
       {CMI_OP_SET, map_config("", 3, 1)},
       RESULT_FAIL,
       "Error: malformed record\n"
       "Error: configuration for LDAP search_map could not be updated\n"},
  };
  for (const Case& k : cases) check(k);
}

TEST_F(SearchMapTest, FullMapTableRefusesANewMapButNotAChange) {
  // With a limit of 1, the map seeded next fills the table.
  platform().set_limit(device::kMapLimit, 1);
  seed("a");
  // The handler knows nothing of the limit: the record is still sent, and the refusal comes from
  // the store.
  check({"new map over the limit",
         ctx().str(KW_MAP_NAME, "b"),
         {CMI_OP_SET, map_config("b")},
         RESULT_FAIL,
         "Error: the LDAP search map table is full\n"
         "Error: configuration for LDAP search_map could not be updated\n"});
  check({"change of the stored map",
         ctx().str(KW_MAP_NAME, "a").flag(KW_MAP_CRL),
         {CMI_OP_SET, map_config("a", 3, 1)}});
}

// The name may fill its 256 bytes, leaving no terminator. The other texts stop one byte short of
// their fields, so a base DN of 200 characters is stored as 127 and a zero byte, and an attribute
// of 64 as 63.
TEST_F(SearchMapTest, TextsAreCutAtTheirBounds) {
  // One below the size of the name field, exactly its size, and beyond it.
  const std::string s255(255, 'n'), s256(256, 'n'), s300(300, 'n');
  const std::string b127(127, 'b'), b200(200, 'b'), a63(63, 'a'), a64(64, 'a'), f127(127, 'f'),
      f128(128, 'f');
  const Ctx c = ctx();
  // The expected records are built with the lengths that should remain, so a cut one byte too
  // early or too late changes the comparison. The two zeros in most rows mean no block and not
  // enabled.
  const Case cases[] = {
      {"name of 255 keeps its terminator",
       Ctx(c).str(KW_MAP_NAME, s255),
       {CMI_OP_SET, map_config(s255)}},
      {"name of 256 fills the field",
       Ctx(c).str(KW_MAP_NAME, s256),
       {CMI_OP_SET, map_config(s256)}},
      {"name of 300 is cut to 256", Ctx(c).str(KW_MAP_NAME, s300), {CMI_OP_SET, map_config(s256)}},
      {"base DN of 127 whole, of 200 cut to 127",
       Ctx(c).str(KW_MAP_NAME, "m").str(KW_MAP_BASEDN, b200),
       {CMI_OP_SET, map_config("m", 0, 0, b127)}},
      {"base DN of 127",
       Ctx(c).str(KW_MAP_NAME, "m").str(KW_MAP_BASEDN, b127),
       {CMI_OP_SET, map_config("m", 0, 0, b127)}},
      {"attribute of 63 whole",
       Ctx(c).str(KW_MAP_NAME, "m").str(KW_MAP_ATTRIBUTE, a63),
       {CMI_OP_SET, map_config("m", 0, 0, "", a63)}},
      {"attribute of 64 cut to 63",
       Ctx(c).str(KW_MAP_NAME, "m").str(KW_MAP_ATTRIBUTE, a64),
       {CMI_OP_SET, map_config("m", 0, 0, "", a63)}},
      {"filter of 127 whole",
       Ctx(c).str(KW_MAP_NAME, "m").str(KW_MAP_FILTER, f127),
       {CMI_OP_SET, map_config("m", 0, 0, "", "", f127)}},
      {"filter of 128 cut to 127",
       Ctx(c).str(KW_MAP_NAME, "m").str(KW_MAP_FILTER, f128),
       {CMI_OP_SET, map_config("m", 0, 0, "", "", f127)}},
      // Short values sit next to each other in memory: nothing beyond a terminator is copied.
      {"short texts leave the rest of their fields zero",
       Ctx(c)
           .str(KW_MAP_NAME, "m")
           .str(KW_MAP_BASEDN, "b")
           .str(KW_MAP_ATTRIBUTE, "a")
           .str(KW_MAP_FILTER, "f")
           .flag(KW_MAP_CRL),
       {CMI_OP_SET, map_config("m", 3, 1, "b", "a", "f")}},
  };
  for (const Case& k : cases) check(k);
}

// Whoever reads the name from this record must stop after 256 bytes: no zero byte separates it
// from the kind, and a read up to a terminator would take in the 3 as well.
TEST_F(SearchMapTest, AFullNameRunsStraightIntoTheBlockKind) {
  void* raw = ctx().str(KW_MAP_NAME, std::string(256, 'x')).flag(KW_MAP_CRL).build();
  run_raw([&] { return config_ldap_search_map(raw); });
  const auto calls = observer.of(Fn::SearchMapConfig);
  ASSERT_EQ(calls.size(), 1u);
  const std::string& rec = calls[0].record_before;
  EXPECT_EQ(rec.substr(0, 256), std::string(256, 'x'));
  // Bytes 256 to 259 hold the kind, 3 for the CRL, and 260 to 263 the enabled flag, 1, both with
  // the low byte first. The length is given because the literal contains zero bytes.
  EXPECT_EQ(rec.substr(256, 8), std::string("\3\0\0\0\1\0\0\0", 8));
}

TEST_F(SearchMapTest, CallsCarryModeTwoAndTheContextBuffers) {
  // The plain round sends a SET and the negated one a DELETE; both must pass the same handle, mode
  // and buffers.
  for (const bool negated : {false, true}) {
    seed("m");
    // The address is kept to work out where the two buffers lie inside the context.
    void* raw = ctx().no(negated).str(KW_MAP_NAME, "m").build();
    run_raw([&] { return config_ldap_search_map(raw); });
    const auto calls = observer.of(Fn::SearchMapConfig);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, kHandle);
    EXPECT_EQ(calls[0].mode, MODE_ALL);
    EXPECT_EQ(calls[0].buf_a, static_cast<char*>(raw) + 776);
    EXPECT_EQ(calls[0].buf_b, static_cast<char*>(raw) + 840);
  }
}

TEST_F(SearchMapTest, ShortValuesAreNeverReadPastTheirEnd) {
  const GuardedText ab("ab");
  // The texts start out empty to give each of the four keywords a value that can be redirected
  // below.
  void* raw = ctx()
                  .str(KW_MAP_NAME, "")
                  .str(KW_MAP_BASEDN, "")
                  .str(KW_MAP_ATTRIBUTE, "")
                  .str(KW_MAP_FILTER, "")
                  .flag(KW_MAP_CRL)
                  .build();
  // Positions 1 to 4 are the four text keywords in the order given; the CRL flag after them has no
  // value to redirect. Their fields are 64 to 256 bytes long while the text has two characters, so
  // copying a full field's length would run past its end.
  for (unsigned i = 1; i <= 4; ++i) point_value(raw, i, ab);
  const Outcome r = run_raw([&] { return config_ldap_search_map(raw); });
  EXPECT_EQ(r.result, RESULT_OK);
  const auto calls = observer.of(Fn::SearchMapConfig);
  ASSERT_EQ(calls.size(), 1u);
  // Each text arrives as "ab" with the rest of its field zero, which shows that copying stopped at
  // the terminator.
  EXPECT_EQ(calls[0].record_before, bytes_of(map_config("ab", MAP_BLOCK_CRL, 1, "ab", "ab", "ab")));
}

}  // namespace
