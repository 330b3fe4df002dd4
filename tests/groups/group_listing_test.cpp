// SPDX-License-Identifier: Apache-2.0
// show_ldap_servergroup against the device platform and its output channel.
#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "groups/group_support.hpp"

namespace groups_test {
namespace {

using device::Document;
using device::Fn;
using device::TypedValue;
using testing_support::Ctx;
using testing_support::Outcome;

// Follows the count line, but only if there is at least one group; an empty listing ends after the
// count.
constexpr char kHeading[] = "\nfollowing LDAP server groups are configured:\n";

// The block of a group with nothing set: every default shown.
std::string plain_block(const std::string& name, const std::string& members = "") {
  // The members text is placed between the mechanism and the search map, so it must consist of
  // complete lines, each with its indent and newline. The certificate, validation and public-key
  // lines are absent because they are printed only when their flags are set.
  return "    group " + name +
         ":\n"
         "        Use-vrf: default\n"
         "        Mode: disabled\n"
         "        Authentication: Search and Bind\n"
         "        Bind and Search : append with basedn (cn=$userid)\n"
         "        Authentication: Do bind instead of compare\n"
         "        Bind and Search : compare passwd attribute userPassword\n"
         "        Authentication Mech: Default(PLAIN)\n" +
         members + "        Search map: \n";
}

// Every value of a document, in order.
std::vector<TypedValue> values_of(const Document& doc) {
  // Joins the values of all prints into one list. A print without values adds nothing, so plain
  // text lines leave no trace in it.
  std::vector<TypedValue> out;
  for (const auto& p : doc.prints()) out.insert(out.end(), p.values.begin(), p.values.end());
  return out;
}

// Gives one tag per value and not per line: a member line contributes three, for host, port and
// timeout.
std::vector<u32> tags_of(const Document& doc) {
  std::vector<u32> out;
  for (const auto& v : values_of(doc)) out.push_back(v.tag);
  return out;
}

// Returns the first value with the tag, so with several members it is that of the first member
// printed. The result is empty if the tag was not sent; callers that use it through an arrow rely
// on the tag being there.
std::optional<TypedValue> value_with(const Document& doc, u32 tag) {
  for (const auto& p : doc.prints())
    for (const auto& v : p.values)
      if (v.tag == tag) return v;
  return std::nullopt;
}

// The four bytes of the number in the machine's own order, as the document carries them. On a
// little-endian machine 1389, which is 0x056D, gives 6D 05 00 00.
std::string u32_bytes(u32 v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Sets up global settings and three servers that differ in what they leave open: alpha has its own
// port and timeout, beta has neither, and gamma has only a timeout. Groups are stored by the tests
// themselves.
class GroupListingTest : public GroupFixture {
 protected:
  void SetUp() override {
    // Starts from the stored settings and changes two fields, so the remaining global values are
    // kept.
    GlobalSettings g = stored_global();
    // This port and the timeout below differ from all values given to the servers, so a member
    // line reveals whether a number came from the server or from the global settings.
    g.port.set(1389);
    g.timeout.set(7);
    store_global(g);
    alpha = seed_server("alpha.example", 1636, 9);
    beta = seed_server("beta.example");
    gamma = seed_server("gamma.example", 0, 11);
  }

  // A group with every optional line switched on. It is returned by value and not stored; its
  // listing is spelled out in kRichBlock, and the two have to be changed together.
  GroupEntry rich() const {
    GroupEntry g = named_group("rich");
    set_members(g, {alpha, beta});
    g.vrf_name.assign("mgmt");
    g.mode_flag.set(7);  // any non-zero value shows as 1
    g.bind_first.set(1);
    g.append_filter.assign("(uid=$userid)");
    g.compare_flag.set(1);
    g.password_attribute.assign("pwdAttr");
    g.certdn_match.set(1);
    g.group_validation.set(1);
    g.pubkey_ssh.set(1);
    g.auth_mech.set(MECH_GSSAPI_MD5_DIGEST);
    // SetUp configures no map of this name. The listing prints the stored name without looking it
    // up.
    g.search_map_name.assign("corp");
    g.deadtime.set(99);  // never shown
    return g;
  }

  // Runs the listing on a fresh default context. Tests that need another handle or supervisor
  // state call run themselves.
  Outcome list() { return run(show_ldap_servergroup, ctx()); }

  u32 alpha = 0, beta = 0, gamma = 0;
};

// The expected text for rich(). alpha shows its own 1636 and 9, while beta shows 1389 and 7 from
// the global settings.
const char kRichBlock[] =
    "    group rich:\n"
    "        Use-vrf: mgmt\n"
    "        Mode: enabled\n"
    "        Authentication: Bind and Search\n"
    "        Bind and Search : append with basedn (uid=$userid)\n"
    "        Authentication: Do compare instead of bind\n"
    "        Bind and Search : compare passwd attribute pwdAttr\n"
    "        CERT-DN match enabled\n"
    "        Group validation enabled\n"
    "        PUBLICKEY autentication for ssh enabled\n"
    "        Authentication Mech: GSSAPI-MD5-DIGEST\n"
    "        server: alpha.example port: 1636 timeout: 9\n"
    "        server: beta.example port: 1389 timeout: 7\n"
    "        Search map: corp\n";

// Even an empty listing sends one document. It holds a single print with a single value, the count
// of 0, and the heading is missing.
TEST_F(GroupListingTest, NoGroupsSendsOnlyTheCountLine) {
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent_text(), "total number of groups: 0\n");
  ASSERT_EQ(r.sent[0].size(), 1u);
  ASSERT_EQ(r.sent[0][0].values.size(), 1u);
  EXPECT_EQ(r.sent[0][0].values[0].tag, TAG_GROUP_COUNT);
  EXPECT_EQ(r.sent[0][0].values[0].bytes, u32_bytes(0));
}

// rich is stored first but plain is listed first, so the expected text does not follow the order
// of storing.
TEST_F(GroupListingTest, TheWholeTextOfGroupsWithAndWithoutMembersAndFlags) {
  store_group(rich());
  store_group(named_group("plain"));
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  ASSERT_EQ(r.sent.size(), 1u);  // one send, at the end
  EXPECT_TRUE(r.pending.empty());
  EXPECT_EQ(r.sent_text(), "total number of groups: 2\n" + std::string(kHeading) +
                               plain_block("plain") + kRichBlock);
}

// Besides the text, each value is sent with a tag. This fixes the sequence of the tags, which a
// change in the order of lines or of values within a line would break.
TEST_F(GroupListingTest, EachLineCarriesItsTagInLineOrder) {
  store_group(rich());
  const Outcome r = list();
  ASSERT_EQ(r.sent.size(), 1u);
  const std::vector<u32> expected = {
      TAG_GROUP_COUNT,
      // lines 1-6
      TAG_GROUP_NAME,
      TAG_GROUP_VRF,
      TAG_GROUP_MODE,
      TAG_GROUP_ORDER,
      TAG_GROUP_APPEND_FILTER,
      TAG_GROUP_COMPARE,
      // CERT-DN match first, with the higher index
      TAG_GROUP_PASSWORD_ATTRIBUTE,
      TAG_GROUP_CERTDN_MATCH,
      TAG_GROUP_VALIDATION,
      // the mechanism; the public-key line has no value
      TAG_GROUP_MECHANISM,
      // the members
      TAG_MEMBER_HOST,
      TAG_MEMBER_PORT,
      TAG_MEMBER_TIMEOUT,
      TAG_MEMBER_HOST,
      TAG_MEMBER_PORT,
      TAG_MEMBER_TIMEOUT,
      TAG_GROUP_SEARCH_MAP,
  };
  EXPECT_EQ(tags_of(r.sent[0]), expected);
  const Document& doc = r.sent[0];
  // The record holds 7 here, but the value sent is 1: the flag is normalised in the data as well
  // as in the text.
  EXPECT_EQ(value_with(doc, TAG_GROUP_MODE)->bytes, u32_bytes(1));
  EXPECT_EQ(value_with(doc, TAG_GROUP_CERTDN_MATCH)->bytes, u32_bytes(1));
  EXPECT_EQ(value_with(doc, TAG_GROUP_VALIDATION)->bytes, u32_bytes(1));
  EXPECT_EQ(value_with(doc, TAG_GROUP_SEARCH_MAP)->bytes, "corp");
  EXPECT_EQ(value_with(doc, TAG_MEMBER_HOST)->bytes, "alpha.example");
  EXPECT_EQ(value_with(doc, TAG_MEMBER_PORT)->bytes, u32_bytes(1636));
  // The public-key line is plain text of its own.
  bool pubkey_plain = false;
  // Starts out false and is set only when the line is found, so the check fails if the line is
  // missing and also if it carries a value.
  for (const auto& p : doc.prints())
    if (p.format == "        PUBLICKEY autentication for ssh enabled\n")
      pubkey_plain = p.values.empty();
  EXPECT_TRUE(pubkey_plain);
}

// Defaults are sent as real values and not just printed: an empty vrf field, for example, goes out
// as the word default. Flags that are off send no value at all.
TEST_F(GroupListingTest, ChosenValuesAndTheirLengths) {
  GroupEntry g = named_group("plain");
  g.auth_mech.set(4);  // unknown: an empty value
  store_group(g);
  const Outcome r = list();
  ASSERT_EQ(r.sent.size(), 1u);
  const Document& doc = r.sent[0];
  EXPECT_EQ(value_with(doc, TAG_GROUP_MODE)->bytes, u32_bytes(0));
  EXPECT_EQ(value_with(doc, TAG_GROUP_MECHANISM)->bytes, "");
  EXPECT_EQ(value_with(doc, TAG_GROUP_SEARCH_MAP)->bytes, std::string(1, '\0'));  // length 1, not 0
  EXPECT_EQ(value_with(doc, TAG_GROUP_VRF)->bytes, "default");
  EXPECT_EQ(value_with(doc, TAG_GROUP_APPEND_FILTER)->bytes, "(cn=$userid)");
  EXPECT_EQ(value_with(doc, TAG_GROUP_PASSWORD_ATTRIBUTE)->bytes, "userPassword");
  EXPECT_FALSE(value_with(doc, TAG_GROUP_CERTDN_MATCH));
  EXPECT_FALSE(value_with(doc, TAG_GROUP_VALIDATION));
  EXPECT_NE(r.sent_text().find("        Authentication Mech: \n"), std::string::npos);
}

// Numbers without a name give an empty text. The largest u32 is included so that a name picked by
// index has to be bounds-checked.
TEST_F(GroupListingTest, MechanismNames) {
  const std::pair<u32, const char*> cases[] = {{MECH_DEFAULT, "Default(PLAIN)"},
                                               {MECH_PLAIN, "PLAIN"},
                                               {MECH_GSSAPI_KERB5, "GSSAPI-KERB5"},
                                               {MECH_GSSAPI_MD5_DIGEST, "GSSAPI-MD5-DIGEST"},
                                               {0xFFFFFFFF, ""}};
  for (const auto& [mech, name] : cases) {
    SCOPED_TRACE(name);
    GroupEntry g = named_group("m");
    g.auth_mech.set(mech);
    // The same group name is used each time, so every round replaces the record and the listing
    // holds just one group.
    store_group(g);
    const Outcome r = list();
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(value_with(r.sent[0], TAG_GROUP_MECHANISM)->bytes, name);
  }
}

// These fields are filled to the last byte and have no terminator. The fields behind them are
// given non-zero bytes, so a read that looked for a terminator would run on and make the value
// longer than expected.
TEST_F(GroupListingTest, FieldsThatFillTheirWidthAreShownWholeAndAlone) {
  GroupEntry g = named_group("wide");
  g.vrf_name.assign(std::string(33, 'v'));
  g.append_filter.assign(std::string(63, 'a'));
  g.password_attribute.assign(std::string(63, 'p'));
  g.search_map_name.assign(std::string(256, 's'));
  g.compare_flag.set(0x41414141);  // the bytes after the filter and after the attribute
  g.certdn_match.set(0x42424242);
  g.auth_mech.set(0x43434343);  // after the search map
  store_group(g);
  const Outcome r = list();
  ASSERT_EQ(r.sent.size(), 1u);
  const Document& doc = r.sent[0];
  EXPECT_EQ(value_with(doc, TAG_GROUP_VRF)->bytes, std::string(33, 'v'));
  EXPECT_EQ(value_with(doc, TAG_GROUP_APPEND_FILTER)->bytes, std::string(63, 'a'));
  EXPECT_EQ(value_with(doc, TAG_GROUP_PASSWORD_ATTRIBUTE)->bytes, std::string(63, 'p'));
  EXPECT_EQ(value_with(doc, TAG_GROUP_SEARCH_MAP)->bytes, std::string(256, 's'));
  const std::string text = r.sent_text();
  // Having the newline directly after the 33rd character proves that nothing from the next field
  // was printed.
  EXPECT_NE(text.find("        Use-vrf: " + std::string(33, 'v') + "\n"), std::string::npos);
  EXPECT_NE(text.find("compare passwd attribute " + std::string(63, 'p') + "\n"),
            std::string::npos);
}

// Port and timeout fall back separately: gamma has port 0 and timeout 11, and is shown with the
// global 1389 and its own 11. The lines follow the order of the slots in the group.
TEST_F(GroupListingTest, MemberLinesUseTheGlobalPortAndTimeoutForZero) {
  GroupEntry g = named_group("m");
  set_members(g, {gamma, alpha, beta});
  store_group(g);
  const Outcome r = list();
  EXPECT_EQ(r.sent_text(), "total number of groups: 1\n" + std::string(kHeading) +
                               plain_block("m",
                                           "        server: gamma.example port: 1389 timeout: 11\n"
                                           "        server: alpha.example port: 1636 timeout: 9\n"
                                           "        server: beta.example port: 1389 timeout: 7\n"));
  // Each member is read by its id alone.
  const auto reads = observer.of(Fn::ServerConfig);
  ASSERT_EQ(reads.size(), 3u);
  // Only the id is set, since a group stores nothing else about its members.
  ServerEntry key{};
  key.server_id.set(gamma);
  EXPECT_EQ(reads[0].record_before, bytes_of(key));
  EXPECT_EQ(reads[0].op, CMI_OP_GET);
  EXPECT_EQ(reads[0].mode, MODE_ALL);
}

// The group still holds gamma's id and a count of 3 after the server is dropped. A member that no
// longer exists is skipped, unlike a read that fails for another reason, which ends the listing.
TEST_F(GroupListingTest, ARemovedMemberIsLeftOutSilently) {
  GroupEntry g = named_group("m");
  set_members(g, {alpha, gamma, beta});
  store_group(g);
  drop_server("gamma.example");
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.sent_text(), "total number of groups: 1\n" + std::string(kHeading) +
                               plain_block("m",
                                           "        server: alpha.example port: 1636 timeout: 9\n"
                                           "        server: beta.example port: 1389 timeout: 7\n"));
}

TEST_F(GroupListingTest, NoSlotPastTheSixtyFourthIsRead) {
  GroupEntry g = named_group("m");
  for (u32 i = 0; i < kGroupMaxServers; ++i) g.server_ids[i].set(alpha);
  // The record claims 70 members but has 64 slots. The loop must stop at the slots, as trusting
  // the count would read whatever follows them.
  g.server_count.set(70);
  store_group(g);
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(observer.count(Fn::ServerConfig), kGroupMaxServers);
}

// The groups are walked twice, once to count them and once to print them. A group that vanishes in
// between is still in the count but gets no block, so the number printed may exceed the blocks
// shown.
TEST_F(GroupListingTest, TheBlocksAreThoseTheListingPassFinds) {
  store_group(named_group("a"));
  store_group(named_group("b"));
  // The second group goes away between the two passes.
  int getnext = 0;
  observer.hook = [&](const device::PlatformCall& call) -> std::optional<long> {
    // Counting two groups takes three calls: a, b and the one that finds the end. The fourth call
    // opens the listing pass, so b is deleted just before that pass begins.
    if (call.fn == Fn::GroupConfig && call.op == CMI_OP_GETNEXT && ++getnext == 4) {
      GroupEntry key = named_group("b");
      // This is a delete and not a GETNEXT, so it cannot advance the counter even if it passes
      // through the same hook.
      platform().group_config(CMI_OP_DELETE, &key, MODE_ALL);
    }
    return std::nullopt;
  };
  void* raw = ctx().build();
  const Outcome r = run_raw([&] { return show_ldap_servergroup(raw); });
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.sent_text(),
            "total number of groups: 2\n" + std::string(kHeading) + plain_block("a"));
}

struct FailureCase {
  const char* name;
  Ctx command;
  Fn fn;
  u32 op;
  // Which matching call fails, counted from 1. With 0 no fault is armed, fn and op are unused, and
  // the command must be refused by its own checks.
  int nth;
  std::string console;
  std::string pending;  // rendered; the output is never sent
};

// Separates what reaches the console from what was already put into the output when the failure
// came. Output gathered so far stays pending and is not sent.
TEST_F(GroupListingTest, FailuresSendNothing) {
  // The prefixes a- and b- keep the listing order fixed, so the position of each call within the
  // passes is known.
  GroupEntry first = named_group("a-first");
  set_members(first, {alpha});
  GroupEntry second = named_group("b-second");
  set_members(second, {beta, gamma});
  store_group(first);
  store_group(second);
  const std::string count = "total number of groups: 2\n" + std::string(kHeading);
  const std::string first_block =
      plain_block("a-first", "        server: alpha.example port: 1636 timeout: 9\n");
  const std::string second_head = plain_block("b-second");
  // The second block up to its members. The search map line comes after them, so it is missing
  // when a member read fails.
  const std::string second_upto_members =
      second_head.substr(0, second_head.find("        Search map"));
  // With two groups, calls 1 to 3 count and call 4 begins the listing. Failing call 2 stops the
  // count, and failing call 5 comes after the first block is complete. The second member read is
  // that of beta. The row lacking both a receive handle and an active supervisor shows that the
  // handle is checked first.
  const FailureCase cases[] = {
      {"no receive handle", Ctx().handle(kHandle), Fn::GlobalConfig, 0, 0, "XML handler is NULL\n",
       ""},
      {"no receive handle on a standby supervisor", Ctx().handle(kHandle).supervisor(0),
       Fn::GlobalConfig, 0, 0, "XML handler is NULL\n", ""},
      {"a standby supervisor", ctx().supervisor(2), Fn::GlobalConfig, 0, 0,
       "Error: this command is supported on active sup only\n", ""},
      {"global settings unreadable", ctx(), Fn::GlobalConfig, CMI_OP_GET, 1, "",
       "could not extract global LDAP configuration\n"},
      {"the counting pass failing", ctx(), Fn::GroupConfig, CMI_OP_GETNEXT, 2,
       "Error: injected fault\n", "\ncould not retrieve LDAP server group configuration\n"},
      {"the listing pass failing after the first group", ctx(), Fn::GroupConfig, CMI_OP_GETNEXT, 5,
       "Error: injected fault\nError: \ncould not retrieve LDAP server group configuration\n",
       count + first_block},
      {"a member read failing in the second group", ctx(), Fn::ServerConfig, CMI_OP_GET, 2,
       "Error: injected fault\n",
       count + first_block + second_upto_members +
           "could not retrieve LDAP server configuration\n"},
  };
  for (const FailureCase& k : cases) {
    SCOPED_TRACE(k.name);
    observer.clear();
    if (k.nth) observer.fail(k.fn, k.op, k.nth, device::DEVERR_INJECTED);
    const Outcome r = run(show_ldap_servergroup, k.command);
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, k.console);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(observer.count(Fn::PrtSend), 0u);
    // Renders what was left unsent, which shows how far the listing had come.
    EXPECT_EQ(device::render_text(r.pending), k.pending);
    if (k.nth == 0) {
      EXPECT_EQ(observer.count(Fn::GlobalConfig), 0u);  // before any service call
    }
  }
}

// The console and the output are compared separately elsewhere, so neither shows which was written
// first. The recorded calls do.
TEST_F(GroupListingTest, TheCountFailureTextComesBeforeTheServiceTextAndTheMemberOneAfter) {
  GroupEntry g = named_group("m");
  set_members(g, {alpha});
  store_group(g);
  // Makes one call fail and returns the last two output or error-text calls. Earlier prints are
  // cut off, as the number of them depends on how far the listing got.
  const auto order = [&](Fn fn, u32 op, int nth) {
    observer.clear();
    observer.fail(fn, op, nth, device::DEVERR_INJECTED);
    list();
    std::vector<Fn> seen;
    for (const auto& c : observer.calls)
      if (c.fn == Fn::Prt || c.fn == Fn::Syserr2str) seen.push_back(c.fn);
    return std::vector<Fn>(seen.end() - 2, seen.end());
  };
  // Failing the first GETNEXT breaks the counting pass; there the message goes into the output
  // before the error code is turned into text. A failed member read does it the other way round.
  EXPECT_EQ(order(Fn::GroupConfig, CMI_OP_GETNEXT, 1), (std::vector<Fn>{Fn::Prt, Fn::Syserr2str}));
  EXPECT_EQ(order(Fn::ServerConfig, CMI_OP_GET, 1), (std::vector<Fn>{Fn::Syserr2str, Fn::Prt}));
}

// Selects the configuration calls to be numbered in the sweep. The search map lookup is among
// them, although the expected total below has no place for one.
bool is_service(Fn fn) {
  return fn == Fn::GlobalConfig || fn == Fn::ServerConfig || fn == Fn::GroupConfig ||
         fn == Fn::SearchMapGet;
}

// Each service call of a good listing failing in turn: the listing fails and sends nothing.
TEST_F(GroupListingTest, FaultSweepSendsNothing) {
  // Two groups with three members in all, so the sweep also fails calls after a finished block,
  // when output is already waiting.
  store_group(rich());
  GroupEntry other = named_group("other");
  set_members(other, {gamma});
  store_group(other);
  ASSERT_EQ(list().result, RESULT_OK);
  std::size_t calls = 0;
  for (const auto& c : observer.calls) calls += is_service(c.fn);
  // Each pass takes three calls for two groups, as the last one finds the end. The member reads
  // fall in between those of the listing pass.
  ASSERT_EQ(calls, 1u + 3u + 3u + 3u);  // global, counting pass, listing pass, members
  for (std::size_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE(k);
    std::size_t seen = 0;
    // Removes the calls recorded in the previous round, and a new hook with its own counter is set
    // right after.
    observer.clear();
    observer.hook = [&](const device::PlatformCall& call) -> std::optional<long> {
      // Counts service calls only, since the comparison is not reached for others. The k-th one
      // gets the injected error and the rest go through.
      if (is_service(call.fn) && ++seen == k) return device::DEVERR_INJECTED;
      return std::nullopt;
    };
    const Outcome r = list();
    // This error also fails the listing for a member read, where a merely missing server would
    // have been left out.
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_TRUE(r.sent.empty());
  }
}

}  // namespace
}  // namespace groups_test
