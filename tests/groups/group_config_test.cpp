// SPDX-License-Identifier: Apache-2.0
// config_ldap_server_group against the device platform.

#include <functional>

#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "groups/group_support.hpp"
#include "support/guarded_text.hpp"

namespace groups_test {
namespace {

using device::Fn;
using testing_support::Ctx;
using testing_support::GuardedText;
using testing_support::Outcome;
using testing_support::point_value;

// The expected error texts further down spell this name out as staff, so renaming it means
// changing those strings as well.
constexpr char kName[] = "staff";
constexpr char kServerNotFound[] =
    "Error: specified LDAP server not found, first configure it using ldap-server host... and "
    "then retry\n";
constexpr char kAlreadyMember[] = "Error: LDAP group already contains the server\n";
constexpr char kGroupFull[] = "Error: LDAP group already contains maximum servers\n";
constexpr char kTooLong[] = "Error: Exceeds max allowed length 63\n";
// Printed ahead of the command's own message when a group write or removal fails with
// DEVERR_INJECTED, which is why two expected consoles are built by joining both texts.
constexpr char kInjected[] = "Error: injected fault\n";

// A failure for run_cases to arm on the first call of fn with the given op. While op is 0 nothing
// is armed and fn is ignored, so the default fn has no effect.
struct Fault {
  Fn fn = Fn::GlobalConfig;
  u32 op = 0;  // 0: none
};

// One row of a table: the group stored beforehand, the command, and what must be left behind. The
// outcome is picked in a fixed order: removed first, then a null change meaning the whole snapshot
// must be untouched, then a change applied to the expected record. A change with an empty body is
// therefore not the same as null: it requires the group to be stored, even if nothing in it
// differs.
struct Case {
  const char* name;
  std::optional<GroupEntry> seed;  // the group before; nullopt: not stored
  Ctx command;
  u32 result;
  // Compared with the complete console output, so an empty string demands that the command prints
  // nothing.
  std::string console;
  // The stored group: the seed (or a new group holding only its name) with this change;
  // null leaves it as it was.
  std::function<void(GroupEntry&)> change = nullptr;
  // Looked at before change, so a change given together with it would not be checked.
  bool removed = false;
  Fault fault = {};
};

// Keeps two template records, base and full, that tests copy or store as they need. SetUp
// configures four servers and the map corp but stores no group, so a test that wants one present
// has to store it itself.
class GroupConfigTest : public GroupFixture {
 protected:
  void SetUp() override {
    alpha = seed_server("alpha.example", 1636, 9);
    beta = seed_server("beta.example");
    gamma = seed_server("gamma.example");
    delta = seed_server("delta.example");
    seed_map("corp");
    base = named_group(kName);
    set_members(base, {alpha, beta});
    // No command in these tests is expected to alter this flag. Having it set in the template
    // means a write that rebuilt the record, instead of editing the one it read, would differ in
    // the byte comparison.
    base.pubkey_ssh.set(1);
    // Copied here on purpose: full takes over the name, the two members and the key flag. Anything
    // added to base after this line would not reach full.
    full = base;
    full.mode_flag.set(1);
    full.bind_first.set(1);
    full.compare_flag.set(1);
    full.certdn_match.set(1);
    full.group_validation.set(1);
    // A mechanism other than the one named in the negated rows, which shows that negating plain or
    // md5 digest resets the field whatever it held.
    full.auth_mech.set(MECH_GSSAPI_KERB5);
    // Non-zero, so that the negated deadtime row has something to reset. The same holds for the
    // flags above: a reset of a field that is already zero would prove nothing.
    full.deadtime.set(30);
    full.vrf_name.assign("management");
    full.append_filter.assign("(uid=$userid)");
    full.password_attribute.assign("secretAttr");
    full.search_map_name.raw.fill('m');  // fills the field: its last byte is carried
  }

  // Starts a command that names the staff group. Tests about a missing, wrong or different name
  // start from ctx() instead, because a later name keyword would replace this one rather than
  // stand alone.
  Ctx cmd() const { return ctx().str(KW_GROUP_NAME, kName); }

  // Runs the rows one after another on the same platform. Groups are dropped between rows, while
  // the servers and the map from SetUp stay, so a row may rely on those but not on a group left by
  // the row before.
  void run_cases(const std::vector<Case>& cases) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      drop_all_groups();
      if (k.seed) store_group(*k.seed);
      observer.clear();
      // Armed after the seed is stored, so the failure meets the command and not the seeding.
      if (k.fault.op) observer.fail(k.fault.fn, k.fault.op, 1, device::DEVERR_INJECTED);
      // Taken after seeding and before the command. Taken any earlier it would differ from the
      // final state by the seed itself, and the rows that expect no write would fail.
      const std::string before = snapshot();
      const Outcome r = run(config_ldap_server_group, k.command);
      EXPECT_EQ(r.result, k.result);
      EXPECT_EQ(r.console, k.console);
      // Fetched by kName whatever the command says, so a row that gives two names passes only if
      // the group ends up under staff.
      const auto stored = stored_group(kName);
      if (k.removed) {
        EXPECT_FALSE(stored.has_value());
      } else if (!k.change) {
        EXPECT_EQ(snapshot(), before);  // nothing written
      } else {
        // Expected bytes start from the seed, so fields that the row does not mention must come
        // through unchanged. Without a seed they start from a zeroed record that gets its name on
        // the next line.
        GroupEntry expected = k.seed ? *k.seed : GroupEntry{};
        if (!k.seed) expected.group_name.assign(kName);
        k.change(expected);
        // Guards the dereference below. A failure here returns from the helper, so the remaining
        // rows of the table are not run.
        ASSERT_TRUE(stored.has_value());
        // Compares raw bytes, not just visible text and live members. Bytes behind a terminator
        // and slots past server_count count too, so a change function has to reproduce what the
        // command leaves there.
        EXPECT_EQ(bytes_of(*stored), bytes_of(expected));
      }
      EXPECT_TRUE(r.sent.empty() && r.pending.empty());  // a configuration command shows nothing
    }
  }

  // Ids returned by seed_server. A group stores its members as these ids and not as host names, so
  // the member expectations are written with them.
  u32 alpha = 0, beta = 0, gamma = 0, delta = 0;
  GroupEntry base{}, full{};
};

// Plain rows mostly start from base, where the field is unset, and negated rows from full, where
// it is set, so that each direction has a visible effect. Negation does not excuse a bad value for
// deadtime, vrf or password attribute: the value is still checked before the reset. The append
// filter is the exception, as its negated form works with no value at all.
TEST_F(GroupConfigTest, KeywordsPlainAndNegated) {
  // Lengths on both sides of the limits: 33 fills the vrf field, 63 fills the password attribute
  // and 64 is refused there, while 70 characters for the append filter are cut to 63 without an
  // error.
  const std::string v33(33, 'v'), p63(63, 'p'), p64(64, 'p'), a70(70, 'a');
  // The resets differ byte for byte. Negating the vrf of full turns management into a zero byte
  // followed by anagement, whereas the append filter is zeroed throughout. The search map loses
  // bytes 0 to 254 and keeps byte 255, which is still m. Replacing one kind of reset by another
  // would look the same as text but fail the comparison.
  run_cases({
      {"mode", base, cmd().flag(KW_GROUP_MODE), RESULT_OK, "",
       [](GroupEntry& g) { g.mode_flag.set(1); }},
      {"negated mode", full, cmd().no().flag(KW_GROUP_MODE), RESULT_OK, "",
       [](GroupEntry& g) { g.mode_flag.set(0); }},
      {"bind first", base, cmd().flag(KW_BIND_FIRST), RESULT_OK, "",
       [](GroupEntry& g) { g.bind_first.set(1); }},
      {"negated bind first", full, cmd().no().flag(KW_BIND_FIRST), RESULT_OK, "",
       [](GroupEntry& g) { g.bind_first.set(0); }},
      {"compare", base, cmd().flag(KW_COMPARE), RESULT_OK, "",
       [](GroupEntry& g) { g.compare_flag.set(1); }},
      {"negated compare", full, cmd().no().flag(KW_COMPARE), RESULT_OK, "",
       [](GroupEntry& g) { g.compare_flag.set(0); }},
      {"certdn match", base, cmd().flag(KW_CERTDN_MATCH), RESULT_OK, "",
       [](GroupEntry& g) { g.certdn_match.set(1); }},
      {"negated certdn match", full, cmd().no().flag(KW_CERTDN_MATCH), RESULT_OK, "",
       [](GroupEntry& g) { g.certdn_match.set(0); }},
      {"group validation", base, cmd().flag(KW_GROUP_VALIDATION), RESULT_OK, "",
       [](GroupEntry& g) { g.group_validation.set(1); }},
      {"negated group validation", full, cmd().no().flag(KW_GROUP_VALIDATION), RESULT_OK, "",
       [](GroupEntry& g) { g.group_validation.set(0); }},
      {"mech plain", base, cmd().flag(KW_MECH_PLAIN), RESULT_OK, "",
       [](GroupEntry& g) { g.auth_mech.set(MECH_PLAIN); }},
      {"mech kerb5", base, cmd().flag(KW_MECH_GSSAPI_KERB5), RESULT_OK, "",
       [](GroupEntry& g) { g.auth_mech.set(MECH_GSSAPI_KERB5); }},
      {"mech md5 digest", base, cmd().flag(KW_MECH_GSSAPI_MD5_DIGEST), RESULT_OK, "",
       [](GroupEntry& g) { g.auth_mech.set(MECH_GSSAPI_MD5_DIGEST); }},
      {"negated plain resets a kerb5 mech to default", full, cmd().no().flag(KW_MECH_PLAIN),
       RESULT_OK, "", [](GroupEntry& g) { g.auth_mech.set(MECH_DEFAULT); }},
      {"negated md5 digest resets a kerb5 mech to default", full,
       cmd().no().flag(KW_MECH_GSSAPI_MD5_DIGEST), RESULT_OK, "",
       [](GroupEntry& g) { g.auth_mech.set(MECH_DEFAULT); }},
      {"the later mechanism wins", base, cmd().flag(KW_MECH_PLAIN).flag(KW_MECH_GSSAPI_MD5_DIGEST),
       RESULT_OK, "", [](GroupEntry& g) { g.auth_mech.set(MECH_GSSAPI_MD5_DIGEST); }},
      {"deadtime", base, cmd().u32v(KW_DEADTIME, 45), RESULT_OK, "",
       [](GroupEntry& g) { g.deadtime.set(45); }},
      {"negated deadtime stores 0", full, cmd().no().u32v(KW_DEADTIME, 45), RESULT_OK, "",
       [](GroupEntry& g) { g.deadtime.set(0); }},
      {"deadtime of the wrong kind", base, cmd().str(KW_DEADTIME, "45"), RESULT_FAIL, ""},
      {"negated deadtime still needs its kind", full, cmd().no().str(KW_DEADTIME, "45"),
       RESULT_FAIL, ""},
      {"negated deadtime without a value", full, cmd().no().flag(KW_DEADTIME), RESULT_FAIL, ""},
      {"vrf", base, cmd().str(KW_USE_VRF, "mgmt"), RESULT_OK, "",
       [](GroupEntry& g) { g.vrf_name.assign("mgmt"); }},
      {"a 33-character vrf fills the field", base, cmd().str(KW_USE_VRF, v33), RESULT_OK, "",
       [&](GroupEntry& g) { g.vrf_name.assign(v33); }},
      {"a longer vrf is cut to 33 bytes", base, cmd().str(KW_USE_VRF, v33 + "xyz"), RESULT_OK, "",
       [&](GroupEntry& g) { g.vrf_name.assign(v33); }},
      {"negated vrf zeroes its first byte only", full, cmd().no().str(KW_USE_VRF, "x"), RESULT_OK,
       "", [](GroupEntry& g) { g.vrf_name.raw[0] = '\0'; }},
      {"vrf of the wrong kind", base, cmd().str(KW_USE_VRF, "mgmt", VALUE_HOST), RESULT_FAIL, ""},
      {"negated vrf still needs its kind", full, cmd().no().u32v(KW_USE_VRF, 1), RESULT_FAIL, ""},
      {"append filter of any kind", base,
       cmd().str(KW_APPEND_WITH_BASEDN, "(uid=$userid)", VALUE_HOST), RESULT_OK, "",
       [](GroupEntry& g) { g.append_filter.assign("(uid=$userid)"); }},
      {"a long append filter is cut to 63 bytes", base, cmd().str(KW_APPEND_WITH_BASEDN, a70),
       RESULT_OK, "", [&](GroupEntry& g) { g.append_filter.assign(a70.substr(0, 63)); }},
      {"negated append filter reads no value and zeroes the field", full,
       cmd().no().flag(KW_APPEND_WITH_BASEDN), RESULT_OK, "",
       [](GroupEntry& g) { g.append_filter.clear(); }},
      {"password attribute", base, cmd().str(KW_PASSWORD_ATTRIBUTE, "pwdAttr"), RESULT_OK, "",
       [](GroupEntry& g) { g.password_attribute.assign("pwdAttr"); }},
      {"a 63-character password attribute fills the field", base,
       cmd().str(KW_PASSWORD_ATTRIBUTE, p63), RESULT_OK, "",
       [&](GroupEntry& g) { g.password_attribute.assign(p63); }},
      {"a 64-character password attribute is refused", base, cmd().str(KW_PASSWORD_ATTRIBUTE, p64),
       RESULT_FAIL, kTooLong},
      {"negated password attribute stores userPassword", full,
       cmd().no().str(KW_PASSWORD_ATTRIBUTE, "pwdAttr"), RESULT_OK, "",
       [](GroupEntry& g) { g.password_attribute.assign("userPassword"); }},
      {"negated password attribute of 64 characters is refused", full,
       cmd().no().str(KW_PASSWORD_ATTRIBUTE, p64), RESULT_FAIL, kTooLong},
      {"password attribute of the wrong kind", base,
       cmd().str(KW_PASSWORD_ATTRIBUTE, "pwdAttr", VALUE_HOST), RESULT_FAIL, ""},
      {"negated password attribute of the wrong kind", full,
       cmd().no().u32v(KW_PASSWORD_ATTRIBUTE, 5), RESULT_FAIL, ""},
      {"no search map zeroes 255 bytes, the last is carried", full, cmd().flag(KW_NO_SEARCH_MAP),
       RESULT_OK, "", [](GroupEntry& g) { std::fill_n(g.search_map_name.raw.begin(), 255, '\0'); }},
      {"negated no search map does the same", full, cmd().no().flag(KW_NO_SEARCH_MAP), RESULT_OK,
       "", [](GroupEntry& g) { std::fill_n(g.search_map_name.raw.begin(), 255, '\0'); }},
      {"several keywords in one write", base,
       cmd().flag(KW_GROUP_MODE).u32v(KW_DEADTIME, 3).str(KW_USE_VRF, "red"), RESULT_OK, "",
       [](GroupEntry& g) {
         // Keywords add up in one record: mode becomes 1, deadtime 3 and the vrf red, while the
         // two members and the key flag are still those of base.
         g.mode_flag.set(1);
         g.deadtime.set(3);
         g.vrf_name.assign("red");
       }},
      {"a name alone writes the group back unchanged", base, cmd(), RESULT_OK, "",
       [](GroupEntry&) {}},
  });
}

// A map that is not configured only causes a warning, and the name is stored anyway. A lookup that
// fails for another reason ends the command with an error and leaves the group as it was.
TEST_F(GroupConfigTest, SearchMapRule) {
  // Longer than the 256-byte field, so it has to be cut both for the lookup and for storing.
  const std::string long_name(300, 'n');
  // The first 255 of the 300 characters. The warning must show this shortened name, and on full
  // the stored field becomes 255 times n followed by the old m in byte 255, so it holds no
  // terminator.
  const std::string cut(255, 'n');
  // In the row with the injected failure, nullptr and false are spelled out only because the fault
  // is the last member of the positional initializer.
  run_cases({
      {"a configured map is stored by name", base, cmd().str(KW_GROUP_SEARCH_MAP, "corp"),
       RESULT_OK, "", [](GroupEntry& g) { g.search_map_name.assign("corp"); }},
      {"the value may be of any kind", base, cmd().str(KW_GROUP_SEARCH_MAP, "corp", VALUE_UINT32),
       RESULT_OK, "", [](GroupEntry& g) { g.search_map_name.assign("corp"); }},
      {"a missing map warns and is stored all the same", base,
       cmd().str(KW_GROUP_SEARCH_MAP, "nomap"), RESULT_OK,
       "specified LDAP search map nomap not found, configure it using ldap search-map <name>\n",
       [](GroupEntry& g) { g.search_map_name.assign("nomap"); }},
      {"a long name is looked up and stored as 255 bytes, the last byte carried", full,
       cmd().str(KW_GROUP_SEARCH_MAP, long_name), RESULT_OK,
       "specified LDAP search map " + cut +
           " not found, configure it using ldap search-map <name>\n",
       [&](GroupEntry& g) { std::copy(cut.begin(), cut.end(), g.search_map_name.raw.begin()); }},
      {"a negated search map clears it like no search map", full,
       cmd().no().str(KW_GROUP_SEARCH_MAP, "corp"), RESULT_OK, "",
       [](GroupEntry& g) { std::fill_n(g.search_map_name.raw.begin(), 255, '\0'); }},
      {"the map read failing otherwise",
       base,
       cmd().str(KW_GROUP_SEARCH_MAP, "corp"),
       RESULT_FAIL,
       "Error: could not retrieve LDAP search map configuration\n",
       nullptr,
       false,
       {Fn::SearchMapGet, CMI_OP_GET}},
  });
}

// An addition first needs a configured server, then is checked against the present members, and
// only then against the limit of 64. The row with gamma already in a full group fixes that last
// order: it must report the duplicate and not the full group.
TEST_F(GroupConfigTest, MemberRule) {
  GroupEntry three = base;
  set_members(three, {alpha, beta, gamma});
  // Built with ids 1000 to 1063, which need not belong to configured servers: adding a member
  // looks up the server named in the command, not those already in the group.
  GroupEntry full_members = base;  // 64 members, none of them gamma
  for (u32 i = 0; i < kGroupMaxServers; ++i) full_members.server_ids[i].set(1000 + i);
  // Replaces the count of two taken over from base. Without it the command would see just the
  // first two slots as used and accept another member.
  full_members.server_count.set(kGroupMaxServers);
  GroupEntry full_with_gamma = full_members;
  // Put in the last slot, so the duplicate is found only if the search covers all 64 members.
  full_with_gamma.server_ids[63].set(gamma);
  // Members are collected in the record before anything is written. Naming gamma twice in one
  // command therefore fails on the second mention, and the first addition is lost with it.
  run_cases({
      {"add a member", base, cmd().str(KW_GROUP_SERVER, "gamma.example"), RESULT_OK, "",
       [&](GroupEntry& g) {
         // New members go to the end: alpha and beta keep slots 0 and 1, and gamma takes slot 2.
         set_members(g, {alpha, beta, gamma});
       }},
      {"add two in one command, in order", base,
       cmd().str(KW_GROUP_SERVER, "delta.example").str(KW_GROUP_SERVER, "gamma.example"), RESULT_OK,
       "",
       [&](GroupEntry& g) {
         // The order is that of the command, not that in which the servers were configured: delta
         // was named first, so it comes before gamma.
         set_members(g, {alpha, beta, delta, gamma});
       }},
      {"the value may be of any kind", base,
       cmd().str(KW_GROUP_SERVER, "gamma.example", VALUE_UINT32), RESULT_OK, "",
       [&](GroupEntry& g) {
         // The value is marked as a number, yet its text is still used as the host name; the kind
         // is not checked for this keyword.
         set_members(g, {alpha, beta, gamma});
       }},
      {"a member already present", base, cmd().str(KW_GROUP_SERVER, "alpha.example"), RESULT_FAIL,
       kAlreadyMember},
      {"the same server twice in one command writes nothing", base,
       cmd().str(KW_GROUP_SERVER, "gamma.example").str(KW_GROUP_SERVER, "gamma.example"),
       RESULT_FAIL, kAlreadyMember},
      {"the 65th member", full_members, cmd().str(KW_GROUP_SERVER, "gamma.example"), RESULT_FAIL,
       kGroupFull},
      {"a duplicate in a full group is named as duplicate", full_with_gamma,
       cmd().str(KW_GROUP_SERVER, "gamma.example"), RESULT_FAIL, kAlreadyMember},
      {"removing the first of three keeps the order", three,
       cmd().no().str(KW_GROUP_SERVER, "alpha.example"), RESULT_OK, "",
       [&](GroupEntry& g) {
         // Removal shifts the later members down by one. From alpha, beta, gamma with a count of
         // 3, the slots become beta, gamma, gamma with a count of 2.
         g.server_ids[0].set(beta);
         g.server_ids[1].set(gamma);  // slot 2 keeps gamma: past the end, as it was
         // The count alone marks the end of the list. When the last member of base is removed, it
         // drops from 2 to 1 and beta's id simply stays in slot 1.
         g.server_count.set(2);
       }},
      {"removing the last member", base, cmd().no().str(KW_GROUP_SERVER, "beta.example"), RESULT_OK,
       "", [](GroupEntry& g) { g.server_count.set(1); }},
      {"removing a configured non-member writes the group back unchanged", base,
       cmd().no().str(KW_GROUP_SERVER, "delta.example"), RESULT_OK, "", [](GroupEntry&) {}},
      {"an unconfigured server", base, cmd().str(KW_GROUP_SERVER, "nowhere.example"), RESULT_FAIL,
       kServerNotFound},
      {"removing an unconfigured server", base, cmd().no().str(KW_GROUP_SERVER, "nowhere.example"),
       RESULT_FAIL, kServerNotFound},
      {"the server read failing otherwise",
       base,
       cmd().str(KW_GROUP_SERVER, "gamma.example"),
       RESULT_FAIL,
       "Error: could not retrieve LDAP server configuration\n",
       nullptr,
       false,
       {Fn::ServerConfig, CMI_OP_GET}},
      {"a member added to a new group", std::nullopt, cmd().str(KW_GROUP_SERVER, "gamma.example"),
       RESULT_OK, "", [&](GroupEntry& g) { set_members(g, {gamma}); }},
  });
}

// Negation has two meanings: with nothing but a name it deletes the group, and with an attribute
// it resets that attribute, creating the group if it is missing. An unrecognised keyword fails the
// command in both forms, so it must not be mistaken for a bare name and lead to a removal.
TEST_F(GroupConfigTest, CommandLevelRules) {
  // The result depends on the stage that fails. A bad keyword, a failed read or a failed removal
  // gives RESULT_FAIL, while a failed write gives RESULT_GROUP_FAIL. Valid keywords ahead of a bad
  // one leave no trace, since the changes are held in the record until the write.
  run_cases({
      {"a negated name alone removes the group", base, cmd().no(), RESULT_OK, "", nullptr, true},
      {"removing a group that does not exist", std::nullopt, cmd().no(), RESULT_FAIL,
       "Error: configuration for LDAP group staff does not exist\n"},
      {"a negated attribute creates a missing group with it reset", std::nullopt,
       cmd().no().str(KW_PASSWORD_ATTRIBUTE, "pwdAttr"), RESULT_OK, "",
       [](GroupEntry& g) { g.password_attribute.assign("userPassword"); }},
      {"a negated flag creates a missing group, all else zero", std::nullopt,
       cmd().no().flag(KW_GROUP_MODE), RESULT_OK, "", [](GroupEntry&) {}},
      {"a plain command creates the group", std::nullopt, cmd().flag(KW_COMPARE), RESULT_OK, "",
       [](GroupEntry& g) { g.compare_flag.set(1); }},
      {"a later name replaces an earlier one", std::nullopt,
       ctx().str(KW_GROUP_NAME, "other").flag(KW_COMPARE).str(KW_GROUP_NAME, kName), RESULT_OK, "",
       [](GroupEntry& g) { g.compare_flag.set(1); }},
      {"a name not of string kind", base,
       ctx().str(KW_GROUP_NAME, kName, VALUE_HOST).flag(KW_GROUP_MODE), RESULT_FAIL, ""},
      {"an unknown keyword after valid ones writes nothing", base,
       cmd().flag(KW_GROUP_MODE).str(KW_GROUP_SERVER, "gamma.example").flag(KW_HOST), RESULT_FAIL,
       ""},
      {"an id the table skips", base, cmd().flag(KW_COMPARE).flag(160), RESULT_FAIL, ""},
      {"a search-map keyword of another handler", base, cmd().flag(KW_MAP_NAME), RESULT_FAIL, ""},
      {"an id above the range", base, cmd().flag(KW_DETAIL), RESULT_FAIL, ""},
      {"an unknown keyword in a negated command neither removes nor writes", base,
       cmd().no().flag(999), RESULT_FAIL, ""},
      {"the group read failing",
       base,
       cmd().flag(KW_GROUP_MODE),
       RESULT_FAIL,
       "Error: could not retrieve LDAP group configuration\n",
       nullptr,
       false,
       {Fn::GroupConfig, CMI_OP_GET}},
      {"the write failing",
       base,
       cmd().flag(KW_GROUP_MODE),
       RESULT_GROUP_FAIL,
       std::string(kInjected) + "Error: configuration for LDAP group staff could not be updated\n",
       nullptr,
       false,
       {Fn::GroupConfig, CMI_OP_SET}},
      {"the removal failing",
       base,
       cmd().no(),
       RESULT_FAIL,
       std::string(kInjected) + "Error: configuration for LDAP group staff could not be removed\n",
       nullptr,
       false,
       {Fn::GroupConfig, CMI_OP_DELETE}},
  });
}

// Covers the write that the platform turns down because the table has no room, which has its own
// message and does not print the general text about a group that could not be updated.
TEST_F(GroupConfigTest, AFullGroupTableRefusesANewGroupWithTheGroupResult) {
  store_group(named_group("first"));
  // Set once the first group is stored, so the table is exactly full: one group of one allowed.
  platform().set_limit(device::kGroupLimit, 1);
  const std::string before = snapshot();
  // Names staff, which is not stored, so the write would need a second entry.
  const Outcome r = run(config_ldap_server_group, cmd().flag(KW_GROUP_MODE));
  EXPECT_EQ(r.result, RESULT_GROUP_FAIL);
  EXPECT_EQ(r.console, "Error: maximum number of LDAP server groups already configured\n");
  EXPECT_EQ(snapshot(), before);
  // An existing group is still replaced.
  const Outcome again =
      run(config_ldap_server_group, ctx().str(KW_GROUP_NAME, "first").flag(KW_GROUP_MODE));
  EXPECT_EQ(again.result, RESULT_OK);
  // The limit applies to new entries, so changing first still goes through with the table full.
  EXPECT_EQ(stored_group("first")->mode_flag.get(), 1u);
}

// The command also carries a negation and the keyword 999, which fails a command by itself. A
// result of RESULT_OK therefore shows that the skip flag is honoured before the keywords are
// judged.
TEST_F(GroupConfigTest, TheSkipFlagDoesNothing) {
  store_group(base);
  const std::string before = snapshot();
  const Outcome r =
      run(config_ldap_server_group, cmd().skip_flag().no().flag(999).str(KW_GROUP_NAME, "x", 0));
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  // Not even the read of the group may happen.
  EXPECT_TRUE(observer.calls.empty());
  EXPECT_EQ(snapshot(), before);
}

// The valid mode keyword comes first here, so the absence of calls shows that the name is settled
// before the platform is used for any keyword.
TEST_F(GroupConfigTest, ANameOfTheWrongKindEndsBeforeAnyCall) {
  const Outcome r = run(config_ldap_server_group,
                        ctx().flag(KW_GROUP_MODE).str(KW_GROUP_NAME, kName, VALUE_UINT32));
  EXPECT_EQ(r.result, RESULT_FAIL);
  EXPECT_EQ(r.console, "");
  EXPECT_TRUE(observer.calls.empty());
}

// A group name beyond 255 characters is shortened without an error: 300 characters are given and
// the group is found under the first 255.
TEST_F(GroupConfigTest, ALongNameIsKeptTo255Characters) {
  const std::string long_name(300, 'q');
  const Outcome r =
      run(config_ldap_server_group, ctx().str(KW_GROUP_NAME, long_name).flag(KW_COMPARE));
  EXPECT_EQ(r.result, RESULT_OK);
  const auto stored = stored_group(long_name.substr(0, 255));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->group_name.view(), long_name.substr(0, 255));
  EXPECT_EQ(stored->compare_flag.get(), 1u);
}

// A missing name is not caught while the keywords are read. The command gets as far as the write,
// where the platform refuses the record, hence RESULT_GROUP_FAIL. The two spaces in the second
// message are where the empty name is printed.
TEST_F(GroupConfigTest, WithoutANameTheWriteIsRefused) {
  const Outcome r = run(config_ldap_server_group, ctx().flag(KW_COMPARE));
  EXPECT_EQ(r.result, RESULT_GROUP_FAIL);
  EXPECT_EQ(r.console,
            "Error: malformed record\n"
            "Error: configuration for LDAP group  could not be updated\n");
}

// The two spellings denote the same IPv6 address. The command hands over the text as it was typed
// and the platform finds the entry, so the command must not try to match or rewrite addresses
// itself.
TEST_F(GroupConfigTest, TheMemberIsLookedUpByItsHostTextAsTyped) {
  const u32 v6 = seed_server("2001:db8::1");
  const std::string typed = "2001:DB8:0:0::1";
  const Outcome r = run(config_ldap_server_group, cmd().str(KW_GROUP_SERVER, typed));
  EXPECT_EQ(r.result, RESULT_OK);
  const auto lookups = observer.of(Fn::ServerConfig);
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].op, CMI_OP_GET);
  ServerEntry expected_key{};
  expected_key.host.assign(typed);  // no normal form, no address kind, no id
  // record_before is the record as it was passed in, ahead of the platform filling it. Comparing
  // all its bytes shows that nothing besides the host was set.
  EXPECT_EQ(lookups[0].record_before, bytes_of(expected_key));
  // No group existed before, so the server found takes slot 0 of a new one.
  EXPECT_EQ(stored_group(kName)->server_ids[0].get(), v6);
}

// The cut host is still looked up once, and the user sees the ordinary message for a server that
// is not configured.
TEST_F(GroupConfigTest, ALongHostTextIsLookedUpAs255Characters) {
  const std::string host(300, 'h');
  const Outcome r = run(config_ldap_server_group, cmd().str(KW_GROUP_SERVER, host));
  EXPECT_EQ(r.console, kServerNotFound);
  const auto lookups = observer.of(Fn::ServerConfig);
  ASSERT_EQ(lookups.size(), 1u);
  ServerEntry expected_key{};
  expected_key.host.assign(host.substr(0, 255));
  EXPECT_EQ(lookups[0].record_before, bytes_of(expected_key));
}

// Clearing needs no map, so the name given is not checked. The call counts also show that a
// negated command with a keyword ends in a write and not in a removal.
TEST_F(GroupConfigTest, ANegatedSearchMapLooksNothingUp) {
  store_group(full);
  const Outcome r = run(config_ldap_server_group, cmd().no().str(KW_GROUP_SEARCH_MAP, "corp"));
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(observer.count(Fn::SearchMapGet), 0u);
  EXPECT_EQ(observer.count(Fn::GroupConfig, CMI_OP_SET), 1u);
  EXPECT_EQ(observer.count(Fn::GroupConfig, CMI_OP_DELETE), 0u);
}

TEST_F(GroupConfigTest, TheSearchMapLookupCarriesOnlyTheName) {
  run(config_ldap_server_group, cmd().str(KW_GROUP_SEARCH_MAP, "corp"));
  const auto lookups = observer.of(Fn::SearchMapGet);
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].op, CMI_OP_GET);
  // Zeroed apart from the name, so stray data in any other field of the lookup record would show
  // up as a difference.
  SearchMapView key{};
  key.map_name.assign("corp");
  EXPECT_EQ(lookups[0].record_before, bytes_of(key));
}

// Removal reads the group first and then passes that complete record to the delete, not a fresh
// one holding just the name.
TEST_F(GroupConfigTest, TheRemovalPassesTheRecordAsRead) {
  store_group(full);
  run(config_ldap_server_group, cmd().no());
  const auto deletes = observer.of(Fn::GroupConfig);
  // Both group calls are in this list: the read at index 0 and the delete at index 1.
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[1].op, CMI_OP_DELETE);
  EXPECT_EQ(deletes[1].record_before, bytes_of(full));
}

// Checks what is passed along with each group, server and map call, and the order in which those
// calls are made.
TEST_F(GroupConfigTest, EveryCallCarriesTheHandleModeTwoAndTheContextBuffers) {
  store_group(base);
  // The context is built by hand and its address kept, because the expected buffer pointers are
  // computed from it.
  void* raw = cmd().str(KW_GROUP_SERVER, "gamma.example").str(KW_GROUP_SEARCH_MAP, "corp").build();
  run_raw([&] { return config_ldap_server_group(raw); });
  std::vector<std::pair<Fn, u32>> seen;
  for (const auto& call : observer.calls) {
    // Other recorded calls are passed over, so they may occur without upsetting the expected
    // sequence.
    if (call.fn != Fn::GroupConfig && call.fn != Fn::ServerConfig && call.fn != Fn::SearchMapGet)
      continue;
    seen.emplace_back(call.fn, call.op);
    EXPECT_EQ(call.handle, kHandle);
    EXPECT_EQ(call.mode, MODE_ALL);
    // Both buffers are fixed byte offsets into the context, 64 bytes apart. A change to the layout
    // of the context has to be carried over to these two numbers.
    EXPECT_EQ(call.buf_a, static_cast<char*>(raw) + 776);
    EXPECT_EQ(call.buf_b, static_cast<char*>(raw) + 840);
  }
  // The group is read first, the lookups follow in the order of the keywords, and the write comes
  // last. That order is what lets a failed lookup leave the stored group alone.
  const std::vector<std::pair<Fn, u32>> expected = {{Fn::GroupConfig, CMI_OP_GET},
                                                    {Fn::ServerConfig, CMI_OP_GET},
                                                    {Fn::SearchMapGet, CMI_OP_GET},
                                                    {Fn::GroupConfig, CMI_OP_SET}};
  EXPECT_EQ(seen, expected);
}

// Uses one two-character text for the name, the host and four other values. A copy that took the
// full field width, for example 33 bytes for the vrf, would run past the end of that text.
TEST_F(GroupConfigTest, ShortValuesAreNeverReadPastTheirEnd) {
  // Makes ab a configured server, since the member keyword would otherwise fail the command before
  // the later values are used.
  seed_server("ab");
  const GuardedText ab("ab");
  void* raw = ctx()
                  .str(KW_GROUP_NAME, "")
                  .str(KW_GROUP_SERVER, "")
                  .str(KW_PASSWORD_ATTRIBUTE, "")
                  .str(KW_USE_VRF, "")
                  .str(KW_APPEND_WITH_BASEDN, "")
                  .str(KW_GROUP_SEARCH_MAP, "")
                  .build();
  for (unsigned i = 1; i <= 6; ++i) point_value(raw, i, ab);
  const Outcome r = run_raw([&] { return config_ldap_server_group(raw); });
  EXPECT_EQ(r.result, RESULT_OK);
  // No map called ab is configured, so this warning is expected; it also shows that the name ended
  // after two characters.
  EXPECT_EQ(r.console,
            "specified LDAP search map ab not found, configure it using ldap search-map <name>\n");
  const auto stored = stored_group("ab");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->server_count.get(), 1u);
  EXPECT_EQ(stored->password_attribute.view(), "ab");
  EXPECT_EQ(stored->vrf_name.view(), "ab");
  EXPECT_EQ(stored->append_filter.view(), "ab");
  EXPECT_EQ(stored->search_map_name.view(), "ab");
}

// Picks the calls that read or write configuration. Anything else the command makes is left out of
// the numbering in the sweep below.
bool is_service(Fn fn) {
  return fn == Fn::GlobalConfig || fn == Fn::ServerConfig || fn == Fn::GroupConfig ||
         fn == Fn::SearchMapGet;
}

// Each service call of a good command failing in turn: the command fails and writes nothing.
TEST_F(GroupConfigTest, FaultSweepWritesNothing) {
  store_group(base);
  // Touches a member, a map and a flag, so that one command passes through the group, server and
  // map services.
  const Ctx command = cmd()
                          .str(KW_GROUP_SERVER, "gamma.example")
                          .str(KW_GROUP_SEARCH_MAP, "corp")
                          .flag(KW_GROUP_MODE);
  // A first run without faults, needed to learn how many service calls there are to fail.
  ASSERT_EQ(run(config_ldap_server_group, command).result, RESULT_OK);
  std::size_t calls = 0;
  for (const auto& c : observer.calls) calls += is_service(c.fn);
  // Group read, server lookup, map lookup and group write. If the command gains or loses a call,
  // this stops the sweep before it covers the wrong range.
  ASSERT_EQ(calls, 4u);
  for (std::size_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE(k);
    // Puts the group back to base for each round, so the snapshot is that of an unmodified group
    // and gamma is not yet a member. With gamma present the command would fail as a duplicate
    // without reaching the later calls.
    drop_all_groups();
    store_group(base);
    const std::string before = snapshot();
    std::size_t seen = 0;
    observer.clear();
    observer.hook = [&](const device::PlatformCall& call) -> std::optional<long> {
      // The counter moves only for service calls, because the left side is evaluated first. With k
      // at 3, the group read and the server lookup pass and the map lookup fails.
      if (is_service(call.fn) && ++seen == k) return device::DEVERR_INJECTED;
      return std::nullopt;
    };
    const Outcome r = run(config_ldap_server_group, command);
    // Tested against RESULT_OK and not against one failure code, since a failed write returns
    // RESULT_GROUP_FAIL and the earlier calls give RESULT_FAIL.
    EXPECT_NE(r.result, RESULT_OK);
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
}  // namespace groups_test
