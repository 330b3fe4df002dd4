// SPDX-License-Identifier: Apache-2.0
// security_show_ldap_searchmap and ldap_print_attributes against the device platform: the output
// as the shell receives it, what stays unsent on failure, and the console.
#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "platform/imports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;
using device::Platform;

// Stores search maps mostly through config_ldap_search_map, runs the listing command, and compares
// the Outcome: result code, console text, documents handed over and text still pending. The
// listing walks the store twice with GETNEXT, once to count the maps and once to print them, and
// hands over a single document at the end. A pass over n maps takes n + 1 calls, the last one
// reporting the end, and the tests that inject a failure or a change pick their moment by that
// arithmetic. Some tests read the rendered text, others the items of the document with their
// formats, tags and raw bytes.
constexpr char kCountZero[] = "total number of search maps : 0\n";
constexpr char kHeading[] = "\nfollowing LDAP search maps are configured:\n";

// Maps are written by the real configuration handler, so these tests also depend on its block rule
// and on the store keeping the other blocks of a map when one is set. The ASSERT in command()
// leaves just that helper: a failed setup marks the test as failed, but the test body runs on.
class SearchMapListingTest : public DeviceTest {
 protected:
  // A map command through the handler, as a user would give it.
  void command(const Ctx& c) { ASSERT_EQ(run(config_ldap_search_map, c).result, RESULT_OK); }
  // A name with no block keyword stores a map without blocks, which the listing shows as a single
  // SEARCH MAP line.
  void make_map(const std::string& name) { command(ctx().str(KW_MAP_NAME, name)); }
  // Turns on the block that the keyword selects, with its three texts. The map is created if it is
  // missing; if it exists, its other blocks stay, so repeated calls build up one map.
  void switch_on(const std::string& name, u32 keyword, const std::string& base,
                 const std::string& attribute, const std::string& filter) {
    command(ctx()
                .str(KW_MAP_NAME, name)
                .flag(keyword)
                .str(KW_MAP_BASEDN, base)
                .str(KW_MAP_ATTRIBUTE, attribute)
                .str(KW_MAP_FILTER, filter));
  }
  Outcome list(const Ctx& c) { return run(security_show_ldap_searchmap, c); }
  Outcome list() { return list(ctx()); }
};

// With no maps the heading is left out too, so the document holds one item with one value.
TEST_F(SearchMapListingTest, NoMapsSendsOnlyTheCount) {
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent_text(), kCountZero);
  ASSERT_EQ(r.sent[0].size(), 1u);
  ASSERT_EQ(r.sent[0][0].values.size(), 1u);
  EXPECT_EQ(r.sent[0][0].values[0].tag, TAG_MAP_COUNT);
  // The explicit length is needed: built from the bare literal, the string would end at the first
  // zero byte and be empty. The count travels as a four-byte number, not as text.
  EXPECT_EQ(r.sent[0][0].values[0].bytes, std::string("\0\0\0\0", 4));
}

TEST_F(SearchMapListingTest, BlocksFollowTheirKindOrderAndASwitchedOffBlockDisappears) {
  // The blocks are switched on in an order unlike the expected one: public key, CRL, user profile,
  // certificate DN. The listing must follow the position of each block in the map, which gives
  // user profile, certificate DN, public key.
  switch_on("corp", KW_MAP_PUBKEY_MATCH, "ou=keys", "sshPublicKey", "(uid=$userid)");
  switch_on("corp", KW_MAP_CRL, "ou=crl", "certificateRevocationList", "(cn=crl)");
  switch_on("corp", KW_MAP_USER_PROFILE, "ou=people", "memberOf", "(uid=$userid)");
  switch_on("corp", KW_MAP_CERTDN_MATCH, "ou=certs", "userCertificate", "(cn=$contextid)");
  command(ctx().no().str(KW_MAP_NAME, "corp").flag(KW_MAP_CRL));  // switched off again
  // Created last but listed first, because the walk goes by name and "bare" sorts before "corp".
  // It also counts towards the total of 2 although it has no block.
  make_map("bare");
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent_text(),
            "total number of search maps : 2\n"
            "\nfollowing LDAP search maps are configured:\n"
            "    SEARCH MAP  bare:\n"
            "    SEARCH MAP  corp:\n"
            "      User Profile:\n"
            "        BaseDN: ou=people\n"
            "        Attribute Name: memberOf\n"
            "        Search Filter: (uid=$userid)\n"
            "      CertDN Match:\n"
            "        BaseDN: ou=certs\n"
            "        Attribute Name: userCertificate\n"
            "        Search Filter: (cn=$contextid)\n"
            "      Public key Match:\n"
            "        BaseDN: ou=keys\n"
            "        Attribute Name: sshPublicKey\n"
            "        Search Filter: (uid=$userid)\n");
  // Whatever was written has been handed over; text left here would mean output added after the
  // send.
  EXPECT_TRUE(r.pending.empty());
}

TEST_F(SearchMapListingTest, EveryLabelAndTagAsTheShellReceivesThem) {
  // The rows stand in the order of the blocks inside a map. The loop below uses the row number to
  // find the block in the document, so a row moved here would be compared with another block's
  // items.
  const struct {
    u32 keyword;
    const char* label;
  } kinds[] = {
      {KW_MAP_USER_PROFILE, "      User Profile:\n"},
      {KW_MAP_TRUSTED_CERT, "      Trusted Certificate:\n"},
      {KW_MAP_CRL, "      CRL:\n"},
      {KW_MAP_USER_SWITCH_BIND, "      User Switch Bind:\n"},
      {KW_MAP_CERTDN_MATCH, "      CertDN Match:\n"},
      {KW_MAP_PUBKEY_MATCH, "      Public key Match:\n"},
  };
  for (const auto& k : kinds) switch_on("m", k.keyword, "b", "a", "f");
  const Outcome r = list();
  ASSERT_EQ(r.sent.size(), 1u);
  const device::Document& doc = r.sent[0];
  // Three items come first: the count, the heading and the map name. Six blocks of four items
  // follow, a label and three texts each, which makes 27.
  ASSERT_EQ(doc.size(), 3u + 6u * 4u);
  EXPECT_EQ(doc[2].format, "    SEARCH MAP  %s:\n");
  ASSERT_EQ(doc[2].values.size(), 1u);
  EXPECT_EQ(doc[2].values[0].tag, TAG_MAP_NAME);
  EXPECT_EQ(doc[2].values[0].bytes, "m");
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(kinds[i].label);
    // Position of the label of block i. For the CRL, i = 2, it is 3 + 8 = 11, and its texts are
    // items 12, 13 and 14.
    const std::size_t at = 3 + 4 * i;
    EXPECT_EQ(doc[at].format, kinds[i].label);
    // A label is fixed text and carries no tagged value, unlike the three lines under it.
    EXPECT_TRUE(doc[at].values.empty());
    const struct {
      const char* format;
      u32 tag;
      const char* value;
    } lines[] = {{"        BaseDN: %s\n", TAG_MAP_BASE_DN, "b"},
                 {"        Attribute Name: %s\n", TAG_MAP_ATTRIBUTE_NAME, "a"},
                 {"        Search Filter: %s\n", TAG_MAP_SEARCH_FILTER, "f"}};
    for (std::size_t j = 0; j < 3; ++j) {
      // The format keeps its %s and the text travels beside it as a tagged value, so both are
      // compared separately instead of as rendered output.
      EXPECT_EQ(doc[at + 1 + j].format, lines[j].format);
      ASSERT_EQ(doc[at + 1 + j].values.size(), 1u);
      EXPECT_EQ(doc[at + 1 + j].values[0].tag, lines[j].tag);
      EXPECT_EQ(doc[at + 1 + j].values[0].bytes, lines[j].value);
    }
  }
}

// The keyword alone marks the block as present. Presence decides whether a block is listed, not
// whether its texts hold anything.
TEST_F(SearchMapListingTest, APresentBlockWithEmptyTextsShowsThreeEmptyValues) {
  command(ctx().str(KW_MAP_NAME, "m").flag(KW_MAP_TRUSTED_CERT));
  const Outcome r = list();
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent_text(),
            "total number of search maps : 1\n"
            "\nfollowing LDAP search maps are configured:\n"
            "    SEARCH MAP  m:\n"
            "      Trusted Certificate:\n"
            "        BaseDN: \n"
            "        Attribute Name: \n"
            "        Search Filter: \n");
  const device::Document& doc = r.sent[0];
  ASSERT_EQ(doc.size(), 7u);
  // Items 0 to 3 are the count, the heading, the map name and the block label, so the texts are
  // items 4 to 6. Each must still carry one value of length zero; an item without a value would
  // fail here although it might look the same when rendered.
  for (std::size_t i = 4; i < 7; ++i) {
    ASSERT_EQ(doc[i].values.size(), 1u);
    EXPECT_EQ(doc[i].values[0].bytes.size(), 0u);
  }
}

TEST_F(SearchMapListingTest, FullFieldsAreShownWholeAndNothingBeyond) {
  // 256 characters fill the name field with no room for a terminator, so the listing has to stop
  // at the field's size.
  const std::string name(256, 'n');
  // The longest texts the command stores whole: their fields are 128, 64 and 128 bytes, and one
  // byte of each is kept for the terminator.
  const std::string base(127, 'b'), attribute(63, 'a'), filter(127, 'f');
  switch_on(name, KW_MAP_CRL, base, attribute, filter);
  const Outcome r = list();
  ASSERT_EQ(r.sent.size(), 1u);
  const device::Document& doc = r.sent[0];
  ASSERT_EQ(doc.size(), 7u);
  EXPECT_EQ(doc[2].values[0].bytes, name);
  EXPECT_EQ(doc[4].values[0].bytes, base);
  EXPECT_EQ(doc[5].values[0].bytes, attribute);
  EXPECT_EQ(doc[6].values[0].bytes, filter);
  // The colon must come straight after the last character of the name. Reading beyond the
  // unterminated field would put other bytes between them.
  EXPECT_NE(r.sent_text().find("    SEARCH MAP  " + name + ":\n      CRL:\n"), std::string::npos);
}

TEST_F(SearchMapListingTest, AFieldFilledToItsEndByTheStoreStopsAtTheEnd) {
  // Another host may fill a text field to its last byte; the listing reads no further.
  SearchMapConfig c{};
  c.map_name.assign("m");
  c.block_kind.set(MAP_BLOCK_CRL);
  c.enabled.set(1);
  // fill() writes the whole field, 128 bytes here and 64 in the next line, and leaves no
  // terminator. The command cuts these texts one byte shorter, so this state can only be made by
  // sending the record straight to the service.
  c.base_dn.raw.fill('b');
  c.attribute_name.raw.fill('a');
  ASSERT_EQ(service(&Platform::search_map_config, CMI_OP_SET, c), 0u);
  const Outcome r = list();
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0][4].values[0].bytes, std::string(128, 'b'));
  EXPECT_EQ(r.sent[0][5].values[0].bytes, std::string(64, 'a'));
  // The filter was left zeroed, so full neighbours must not leak into it.
  EXPECT_EQ(r.sent[0][6].values[0].bytes, "");
}

TEST_F(SearchMapListingTest, TheHandleComesFirstThenTheSupervisorGuard) {
  // The second case breaks both conditions at once, no output channel and supervisor state 2. It
  // must give the handle message alone, which proves the order of the two checks. A bare Ctx() has
  // no output channel, while the fixture's ctx() provides one.
  const struct {
    const char* name;
    Ctx command;
    const char* console;
  } cases[] = {
      {"no output channel", Ctx().handle(kHandle), "XML handler is NULL\n"},
      {"no output channel on a standby", Ctx().handle(kHandle).supervisor(2),
       "XML handler is NULL\n"},
      {"standby supervisor", ctx().supervisor(2),
       "Error: this command is supported on active sup only\n"},
      {"state 0", ctx().supervisor(0), "Error: this command is supported on active sup only\n"},
  };
  // With a map in the store, a check that let the command through would show up as output and as
  // GETNEXT calls.
  make_map("m");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = list(c.command);
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, c.console);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(r.pending.empty());
    // Both checks must come before the first read of the store.
    EXPECT_EQ(observer.count(Fn::SearchMapGet), 0u);
  }
}

TEST_F(SearchMapListingTest, ACountingFailureWritesNothingIntoTheOutput) {
  make_map("a");
  make_map("b");
  // Counting two maps takes three calls, so failing the second one stops the counting pass
  // halfway. The count line is written after that pass has succeeded, hence the output stays empty
  // and both messages go to the console.
  observer.fail(Fn::SearchMapGet, CMI_OP_GETNEXT, 2, device::DEVERR_STORE_BUSY);
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_FAIL);
  EXPECT_EQ(r.console,
            "Error: the configuration store is locked by another session\n"
            "Error: could not retrieve LDAP search map configuration\n");
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(r.pending.empty());
}

TEST_F(SearchMapListingTest, AListingFailureAfterTwoMapsLeavesItsTextUnsent) {
  switch_on("a", KW_MAP_CRL, "ou=a", "x", "(a)");
  make_map("b");
  make_map("c");
  // Four calls count three maps; the listing pass then reads two and fails on the third.
  observer.fail(Fn::SearchMapGet, CMI_OP_GETNEXT, 7, device::DEVERR_STORE_FAILED);
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_FAIL);
  EXPECT_EQ(r.console, "Error: the configuration store failed\n");
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(observer.count(Fn::PrtSend), 0u);
  // Here the closing message lands in the unsent output, without the "Error: " prefix, and the
  // console gets just the service text. A failure while counting puts both lines on the console
  // instead.
  EXPECT_EQ(device::render_text(r.pending),
            "total number of search maps : 3\n"
            "\nfollowing LDAP search maps are configured:\n"
            "    SEARCH MAP  a:\n"
            "      CRL:\n"
            "        BaseDN: ou=a\n"
            "        Attribute Name: x\n"
            "        Search Filter: (a)\n"
            "    SEARCH MAP  b:\n"
            "could not retrieve LDAP search map configuration\n");
}

TEST_F(SearchMapListingTest, TheListingPassReadsTheMapsAfresh) {
  make_map("a");
  // A map created between the two passes is listed, while the count stays that of the first.
  observer.hook = [&](const device::PlatformCall& call) -> std::optional<long> {
    // One map takes two calls to count, the map and then the end, so the third belongs to the
    // listing pass. The SET made inside the hook is not a SearchMapGet and cannot meet this
    // condition again.
    if (call.fn == Fn::SearchMapGet && observer.count(Fn::SearchMapGet) == 3) {
      SearchMapConfig c{};
      c.map_name.assign("b");
      platform().search_map_config(CMI_OP_SET, &c, MODE_ALL);
    }
    // An empty result lets the intercepted call go ahead; a value would stand in for its return
    // code.
    return std::nullopt;
  };
  const Outcome r = list();
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.sent_text(),
            "total number of search maps : 1\n"
            "\nfollowing LDAP search maps are configured:\n"
            "    SEARCH MAP  a:\n"
            "    SEARCH MAP  b:\n");
}

TEST_F(SearchMapListingTest, ServiceCallsCarryModeTwoAndTheContextBuffers) {
  make_map("a");
  // The context is built by hand because its address is needed below to check the two buffer
  // pointers.
  void* raw = ctx().build();
  run_raw([&] { return security_show_ldap_searchmap(raw); });
  const auto calls = observer.of(Fn::SearchMapGet);
  // One map gives two calls per pass, the map and then the end, so calls 0 and 2 open the two
  // passes.
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.op, CMI_OP_GETNEXT);
    EXPECT_EQ(call.handle, kHandle);
    EXPECT_EQ(call.mode, MODE_ALL);
    EXPECT_EQ(call.buf_a, static_cast<char*>(raw) + 776);
    EXPECT_EQ(call.buf_b, static_cast<char*>(raw) + 840);
  }
  // Each pass starts from a zeroed view.
  EXPECT_EQ(calls[0].record_before, std::string(sizeof(SearchMapView), '\0'));
  // A view left over from the counting pass would still hold the name "a", and the listing would
  // begin after it and print no map.
  EXPECT_EQ(calls[2].record_before, std::string(sizeof(SearchMapView), '\0'));
}

TEST_F(SearchMapListingTest, PrintAttributesWritesTheThreeLinesOfOneBlock) {
  SearchMapBlock b{};
  b.present.set(0);  // the helper prints whatever block it is given
  b.base_dn.assign("dc=x");
  b.search_filter.assign("(cn=$userid)");
  const Outcome r = run_raw([&] {
    void* rx = cmd_paraminfo_to_rxhandle(ctx().build());
    const int rc = ldap_print_attributes(rx, &b);
    // The helper only adds lines to the output. Without this send they would stay pending and
    // sent_text() would not show them.
    cmd_prt_send(rx);
    return static_cast<u32>(rc);
  });
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.sent_text(),
            "        BaseDN: dc=x\n"
            "        Attribute Name: \n"
            "        Search Filter: (cn=$userid)\n");
}

}  // namespace
