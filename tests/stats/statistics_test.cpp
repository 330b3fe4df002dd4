// SPDX-License-Identifier: Apache-2.0
// show_ldap_statistics and aaa_rserver_print_stats against the device platform.
#include <sqlite3.h>

#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "stats_support.hpp"

namespace stats_test {
namespace {

using device::Fn;
using testing_support::bytes_of;
using testing_support::Outcome;

// Checks the display of the statistics at three levels: the text an operator reads, the typed
// values carried with it, and the service calls made to get them. A table of seeded records drives
// the tests of both modes, one server by host and all servers in turn. Faults planted in the
// observer and a record damaged in the store show what remains visible when a step fails. The last
// test calls the printing function alone, without a context or a stored record.
constexpr char kCouldNotRetrieve[] = "Error: could not retrieve LDAP server configuration\n";

struct RecordCase {
  const char* name;
  Seed seed;
  // 1 is alive, 2 is dead and 3 is not monitored; this is not server_state, where 2 is alive.
  u32 state_value;  // what the structured output carries
  std::string text;
};

// The counters are the same in each case, so the texts differ only by state and times. monitored
// is tested as zero or not, hence the 7, and for a monitored server 2 is alive while 0, 1, 3 and
// 255 read as dead. A zero span becomes N/A; 3723 is 3600 + 120 + 3, so 1 hour 2 minutes 3
// seconds.
const RecordCase kRecords[] = {
    {"not monitored: no since line, no monitoring section, whatever the times hold",
     {0, 2, 60, 120},
     3,
     std::string("Server is not monitored\n") + kCounterLines},
    {"alive, no previous state, dead before",
     {1, 2, 0, 3723},
     1,
     std::string("Server is alive since ") + kSinceText +
         "\n\nMonitoring Statistics\n"
         "\tTime in previous state: N/A\n"
         "\tNumber of times dead: 4\n"
         "\tTotal time in dead state: 1 hour 2 minutes 3 seconds\n" +
         kCounterLines},
    {"dead after a day, never dead before",
     {1, 1, 90061, 0},
     2,
     std::string("Server is dead since ") + kSinceText +
         "\n\nMonitoring Statistics\n"
         "\tTime in previous state: 1 day 1 hour 1 minute 1 second\n"
         "\tNumber of times dead: 4\n"
         "\tTotal time in dead state: N/A\n" +
         kCounterLines},
    {"server_state 0 is dead, both spans zero",
     {1, 0, 0, 0},
     2,
     std::string("Server is dead since ") + kSinceText +
         "\n\nMonitoring Statistics\n"
         "\tTime in previous state: N/A\n"
         "\tNumber of times dead: 4\n"
         "\tTotal time in dead state: N/A\n" +
         kCounterLines},
    {"server_state 3 is dead, both spans set",
     {1, 3, 59, 60},
     2,
     std::string("Server is dead since ") + kSinceText +
         "\n\nMonitoring Statistics\n"
         "\tTime in previous state: 59 seconds\n"
         "\tNumber of times dead: 4\n"
         "\tTotal time in dead state: 1 minute\n" +
         kCounterLines},
    {"server_state 255 is dead",
     {7, 255, 0, 1},
     2,
     std::string("Server is dead since ") + kSinceText +
         "\n\nMonitoring Statistics\n"
         "\tTime in previous state: N/A\n"
         "\tNumber of times dead: 4\n"
         "\tTotal time in dead state: 1 second\n" +
         kCounterLines},
};

std::string host_of(std::size_t i) { return "10.0.0." + std::to_string(i + 1); }

TEST_F(StatsTest, OneServerByHost) {
  // All servers exist before the first lookup, so showing the wrong one of them would give a text
  // that does not match.
  for (std::size_t i = 0; i < std::size(kRecords); ++i) add_server(host_of(i), kRecords[i].seed);
  for (std::size_t i = 0; i < std::size(kRecords); ++i) {
    const RecordCase& k = kRecords[i];
    SCOPED_TRACE(k.name);
    const Outcome r = run(show_ldap_statistics, ctx().host(host_of(i), HOST_IPV4));
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(r.console, "");
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent_text(), k.text);
    EXPECT_TRUE(r.pending.empty());
    ASSERT_FALSE(r.sent[0].empty());
    ASSERT_EQ(r.sent[0][0].values.size(), 1u);
    EXPECT_EQ(r.sent[0][0].values[0].tag, TAG_STATS_STATE);
    EXPECT_EQ(r.sent[0][0].values[0].number(), k.state_value);
  }
}

// The blocks name no server, so their order is the one link to the table. Servers are added in
// table order and the service walks them by ascending id, which makes block i the record
// kRecords[i].
TEST_F(StatsTest, AllServersOneSentBlockEachInTheServiceOrder) {
  const Outcome none = run(show_ldap_statistics, ctx());
  EXPECT_EQ(none.result, RESULT_OK);
  EXPECT_EQ(none.console, "");
  EXPECT_TRUE(none.sent.empty());
  EXPECT_TRUE(none.pending.empty());

  for (std::size_t i = 0; i < std::size(kRecords); ++i) add_server(host_of(i), kRecords[i].seed);
  const Outcome r = run(show_ldap_statistics, ctx().str(KW_PORT, "passed over"));
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  ASSERT_EQ(r.sent.size(), std::size(kRecords));
  for (std::size_t i = 0; i < std::size(kRecords); ++i) {
    SCOPED_TRACE(kRecords[i].name);
    EXPECT_EQ(device::render_text(r.sent[i]), kRecords[i].text);  // names no server
  }
  EXPECT_TRUE(r.pending.empty());
}

TEST_F(StatsTest, ThreeServersThreeSeparateSends) {
  add_server("10.0.0.1", {1, 2, 0, 0});
  add_server("10.0.0.2", {0, 0, 0, 0});
  add_server("10.0.0.3", {1, 1, 5, 5});
  const Outcome r = run(show_ldap_statistics, ctx());
  EXPECT_EQ(r.result, RESULT_OK);
  ASSERT_EQ(r.sent.size(), 3u);
  // States 1, 3 and 2 in that order: a single send holding all three servers, or a state carried
  // over from the block before, would fail here.
  EXPECT_EQ(r.sent[0][0].values[0].number(), 1u);
  EXPECT_EQ(r.sent[1][0].values[0].number(), 3u);
  EXPECT_EQ(r.sent[2][0].values[0].number(), 2u);
  EXPECT_EQ(observer.count(Fn::PrtSend), 3u);
}

TEST_F(StatsTest, AFailingStepAfterTwoBlocksKeepsThemAndPrintsOnlyTheLine) {
  for (int i = 1; i <= 3; ++i) add_server("10.0.0." + std::to_string(i), {1, 2, 0, 0});
  // A normal walk ends with ERR_NO_MORE_STATS. The last two codes look like an end or a missing
  // entry, yet as the result of a step they must count as failures.
  for (const u32 code : {device::DEVERR_STORE_BUSY, ERR_ENTRY_NOT_FOUND, ERR_NO_MORE_ENTRIES}) {
    SCOPED_TRACE(code);
    observer.clear();
    // The first two GETNEXT calls reach the service and the third gets the code instead, so two
    // servers are shown and the third is not. run empties the call log but keeps this fault armed.
    observer.fail(Fn::ServerStats, CMI_OP_GETNEXT, 3, code);
    const Outcome r = run(show_ldap_statistics, ctx());
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, kCouldNotRetrieve);  // the service's text is not shown
    EXPECT_EQ(r.sent.size(), 2u);
    EXPECT_TRUE(r.pending.empty());
  }
}

// A damaged record hides no server after it: the display passes over it, the platform names it
// (the shell fails the command), and asked for by itself it is damaged.
TEST_F(StatsTest, ADamagedRecordIsPassedOverAndNamed) {
  add_server("10.0.0.1", {1, 2, 0, 0});
  const u32 damaged = add_server("10.0.0.2", {1, 2, 0, 0});
  add_server("10.0.0.3", {1, 1, 5, 5});
  // Written past the service: a body of one byte cannot be read back as a record, while the row
  // and its server stay in place.
  const std::string sql =
      "UPDATE stats SET body = x'00' WHERE server_id = " + std::to_string(damaged);
  ASSERT_EQ(sqlite3_exec(platform().store().db(), sql.c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);

  const Outcome all = run(show_ldap_statistics, ctx());
  EXPECT_EQ(all.result, RESULT_OK);
  EXPECT_EQ(all.console, "");
  ASSERT_EQ(all.sent.size(), 2u);
  EXPECT_EQ(all.sent[1][0].values[0].number(), 2u);  // the third server's state
  const auto named = platform().take_damaged();
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].entry, "LDAP server statistics in row " + std::to_string(damaged));

  const Outcome one = run(show_ldap_statistics, ctx().host("10.0.0.2", HOST_IPV4));
  EXPECT_EQ(one.result, RESULT_FAIL);
  // Unlike the walk, a read by id puts the service's own text after the prefix.
  EXPECT_EQ(one.console, "error retrieving stats: the configuration store is damaged\n");
  EXPECT_TRUE(one.sent.empty());
}

// Each value is one typed value of its tag, the counters in the display's order.
TEST_F(StatsTest, BlockTagsAndCalls) {
  add_server("10.0.0.1", {1, 2, 10, 20});
  const Outcome r = run(show_ldap_statistics, ctx().host("10.0.0.1", HOST_IPV4));
  ASSERT_EQ(r.sent.size(), 1u);
  // A 0 stands for a print without a value, which is a section heading. Both spans are seeded
  // above zero, 10 and 20, so neither is shown as N/A.
  const std::vector<u32> expected = {TAG_STATS_STATE,
                                     TAG_STATS_SINCE,
                                     0,
                                     TAG_STATS_PREVIOUS_STATE_TIME,
                                     TAG_STATS_TIMES_DEAD,
                                     TAG_STATS_TOTAL_DEAD_TIME,
                                     0,
                                     TAG_STATS_FAILED_TRANSACTIONS,
                                     TAG_STATS_SUCCESSFUL_TRANSACTIONS,
                                     TAG_STATS_REQUESTS_SENT,
                                     TAG_STATS_REQUESTS_TIMED_OUT,
                                     TAG_STATS_RESPONSES_UNMATCHED,
                                     TAG_STATS_RESPONSES_NOT_PROCESSED,
                                     TAG_STATS_RESPONSES_WITH_ERRORS};
  std::vector<u32> tags;
  for (const auto& print : r.sent[0].prints()) {
    EXPECT_LE(print.values.size(), 1u) << print.format;
    tags.push_back(print.values.empty() ? 0 : print.values[0].tag);
  }
  EXPECT_EQ(tags, expected);
  EXPECT_EQ(r.sent[0][4].values[0].number(), 4u);   // times_dead
  EXPECT_EQ(r.sent[0][7].values[0].number(), 7u);   // failed_transactions
  EXPECT_EQ(r.sent[0][12].values[0].number(), 3u);  // responses_not_processed

  // Values by cmd_tuple, each followed by its cmd_prt; one send at the end.
  std::vector<Fn> output;
  // PrtArgMake is collected although want never holds it, so a single use of that call makes the
  // comparison fail.
  for (const auto& c : observer.calls)
    if (c.fn == Fn::Tuple || c.fn == Fn::Prt || c.fn == Fn::PrtSend || c.fn == Fn::PrtArgMake)
      output.push_back(c.fn);
  std::vector<Fn> want;
  // Twelve tags and two headings give 12 Tuple calls, 14 Prt calls and the one PrtSend.
  for (const u32 tag : expected) {
    if (tag) want.push_back(Fn::Tuple);
    want.push_back(Fn::Prt);
  }
  want.push_back(Fn::PrtSend);
  EXPECT_EQ(output, want);
  for (const auto& c : observer.of(Fn::StrTime)) EXPECT_EQ(c.mode, 100u);
  EXPECT_EQ(observer.count(Fn::StrTime), 3u);
}

TEST_F(StatsTest, ServiceCallsOfBothModes) {
  const u32 first = add_server("2001:db8::1", {1, 2, 0, 0}, ADDR_IPV6);
  const u32 second = add_server("10.0.0.2", {0, 0, 0, 0});

  // Built by hand because the buffer checks need the address of the context, which run keeps to
  // itself. The host is spelled with capitals and written-out zeros; the lookup must still find
  // the server stored as 2001:db8::1.
  void* raw = ctx().host("2001:0DB8:0:0::1", HOST_IPV6).build();
  run_raw([&] { return show_ldap_statistics(raw); });
  const auto lookups = observer.of(Fn::ServerConfig);
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].op, CMI_OP_GET);
  EXPECT_EQ(lookups[0].mode, MODE_ONE);
  EXPECT_EQ(lookups[0].handle, kHandle);
  // Both buffers lie within the context itself, at fixed distances from its start.
  EXPECT_EQ(lookups[0].buf_a, static_cast<char*>(raw) + 776);
  EXPECT_EQ(lookups[0].buf_b, static_cast<char*>(raw) + 840);
  ServerEntry key{};  // the host in its normal form and nothing else
  key.host.assign("2001:db8::1");
  EXPECT_EQ(lookups[0].record_before, bytes_of(key));
  auto reads = observer.of(Fn::ServerStats);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].object_class, AAA_CLASS_LDAP_STATS);
  EXPECT_EQ(reads[0].op, CMI_OP_GET);
  EXPECT_EQ(reads[0].mode, MODE_ONE);
  ServerStats stats_key{};
  stats_key.server_id.set(first);
  EXPECT_EQ(reads[0].record_before, bytes_of(stats_key));

  run(show_ldap_statistics, ctx());
  EXPECT_EQ(observer.count(Fn::ServerConfig), 0u);
  reads = observer.of(Fn::ServerStats);
  // Two servers take three calls, the last one being told there are no more.
  ASSERT_EQ(reads.size(), 3u);
  for (const auto& c : reads) {
    EXPECT_EQ(c.object_class, AAA_CLASS_LDAP_STATS);
    EXPECT_EQ(c.op, CMI_OP_GETNEXT);
    EXPECT_EQ(c.mode, MODE_ALL);
  }
  // The walk starts from an empty record and hands each record back unchanged as the key of the
  // next call; clearing or editing it in between would break these comparisons.
  EXPECT_EQ(reads[0].record_before, bytes_of(ServerStats{}));
  EXPECT_EQ(reads[1].record_before, bytes_of(stored_stats(first)));
  EXPECT_EQ(reads[2].record_before, bytes_of(stored_stats(second)));
  EXPECT_EQ(reads[2].result, static_cast<long>(ERR_NO_MORE_STATS));
}

TEST_F(StatsTest, Guards) {
  add_server("10.0.0.1", {1, 2, 0, 0});
  struct Case {
    const char* name;
    Ctx command;
    std::string console;
    bool rx_asked;
  };
  // ctx() would add the channel id, so the cases without a receive handle start from a bare Ctx().
  // The first case lacks both an active supervisor and a handle, and its message shows that the
  // supervisor is checked first.
  const Case cases[] = {
      {"standby, even without a receive handle",
       Ctx().handle(kHandle).supervisor(2).host("10.0.0.1", HOST_IPV4),
       "Error: this command is supported on active sup only\n", false},
      {"standby with a handle", ctx().supervisor(0),
       "Error: this command is supported on active sup only\n", false},
      {"no receive handle", Ctx().handle(kHandle).host("10.0.0.1", HOST_IPV4),
       "receive handler NULL \n", true},
      {"no receive handle, all servers", Ctx().handle(kHandle), "receive handler NULL \n", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Outcome r = run(show_ldap_statistics, k.command);
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, k.console);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(r.pending.empty());
    EXPECT_EQ(observer.count(Fn::RxHandle), k.rx_asked ? 1u : 0u);
    EXPECT_EQ(observer.count(Fn::ServerConfig) + observer.count(Fn::ServerStats), 0u);
  }
}

// aaa_rserver_print_stats takes any record by value; bytes it does not show stay unseen.
TEST_F(StatsTest, PrintStatsTakesTheRecordByValue) {
  ServerStats rec{};
  apply(rec, {1, 2, 0, 0});
  rec.reserved_byte.set(0xEE);
  rec.reserved_tail.fill(std::byte{'X'});
  // The function takes the channel directly and its call yields no result, so the lambda supplies
  // one for run_raw, which still collects the sent block.
  const Outcome r = run_raw([&] {
    aaa_rserver_print_stats(&channel(), rec);
    return 0u;
  });
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent_text(), std::string("Server is alive since ") + kSinceText +
                               "\n\nMonitoring Statistics\n"
                               "\tTime in previous state: N/A\n"
                               "\tNumber of times dead: 4\n"
                               "\tTotal time in dead state: N/A\n" +
                               kCounterLines);
}

}  // namespace
}  // namespace stats_test
