// SPDX-License-Identifier: Apache-2.0
// clear_ldap_statistics against the device platform.
#include "frame/exports.hpp"
#include "stats_support.hpp"

namespace stats_test {
namespace {

using device::Fn;
using testing_support::bytes_of;
using testing_support::Outcome;

// Runs the clear handler through the fixture and judges it by what it returns and prints, by the
// calls the observer logged, and by the records left in the store. Servers are seeded through
// StatsTest, and their records are read before and after the run so that they can be compared byte
// for byte. The first test clears one server of three and then displays it; the second covers
// commands that must change nothing, either for want of a host or because the supervisor is not
// active.
TEST_F(StatsTest, ResetClearsExactlyTheNamedServer) {
  const u32 a = add_server("10.0.0.1", {1, 1, 30, 40});
  const u32 b = add_server("10.0.0.2", {1, 1, 30, 40});
  const u32 c = add_server("10.0.0.3", {1, 1, 30, 40});
  const ServerStats before_a = stored_stats(a);
  const ServerStats before_b = stored_stats(b);
  const ServerStats before_c = stored_stats(c);

  const Outcome r = run(clear_ldap_statistics, ctx().host("10.0.0.2", HOST_IPV4));
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(r.pending.empty());
  // Clearing sends no output, so the handler is expected not to ask for a receive handle.
  EXPECT_EQ(observer.count(Fn::RxHandle), 0u);

  // One clear, keyed by the one server's id and nothing else.
  const auto clears = observer.of(Fn::ServerStats);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].object_class, AAA_CLASS_LDAP_STATS);
  EXPECT_EQ(clears[0].op, CMI_OP_CLEAR);
  EXPECT_EQ(clears[0].mode, MODE_ONE);
  ServerStats key{};
  key.server_id.set(b);
  EXPECT_EQ(clears[0].record_before, bytes_of(key));

  EXPECT_EQ(bytes_of(stored_stats(a)), bytes_of(before_a));
  EXPECT_EQ(bytes_of(stored_stats(c)), bytes_of(before_c));
  // The counters and the dead-time figures start again; the state stays.
  ServerStats expected = before_b;
  // Starting from the old record, whatever is not listed must survive: monitored, server_state,
  // since_time, previous_state_time and the reserved word seeded as 99.
  for (Field<u32> ServerStats::*f :
       {&ServerStats::times_dead, &ServerStats::requests_sent, &ServerStats::requests_timed_out,
        &ServerStats::responses_not_processed, &ServerStats::responses_with_errors,
        &ServerStats::responses_unmatched, &ServerStats::successful_transactions,
        &ServerStats::failed_transactions})
    (expected.*f).set(0);
  expected.total_dead_time.set(0);
  EXPECT_EQ(bytes_of(stored_stats(b)), bytes_of(expected));

  // What the display then shows for it.
  const Outcome shown = run(show_ldap_statistics, ctx().host("10.0.0.2", HOST_IPV4));
  // State 1 still reads as dead and the previous span of 30 still as 30 seconds, while the dead
  // time, 40 before the clear, is now 0 and shows as N/A.
  EXPECT_EQ(shown.sent_text(), std::string("Server is dead since ") + kSinceText +
                                   "\n\nMonitoring Statistics\n"
                                   "\tTime in previous state: 30 seconds\n"
                                   "\tNumber of times dead: 0\n"
                                   "\tTotal time in dead state: N/A\n"
                                   "\nAuthentication Statistics\n"
                                   "\tfailed transactions: 0\n"
                                   "\tsuccessful transactions: 0\n"
                                   "\trequests sent: 0\n"
                                   "\trequests timed out: 0\n"
                                   "\tresponses with no matching requests: 0\n"
                                   "\tresponses not processed: 0\n"
                                   "\tresponses containing errors: 0\n");
}

TEST_F(StatsTest, ResetWithoutAHostOrOnStandby) {
  add_server("10.0.0.1", {1, 1, 30, 40});
  struct Case {
    const char* name;
    Ctx command;
    u32 result;
    std::string console;
  };
  // The last case has neither a host nor an active supervisor. It must fail, whereas no host alone
  // returns RESULT_OK, and that difference proves which check runs first.
  const Case cases[] = {
      {"no host: nothing at all", ctx(), RESULT_OK, ""},
      {"no host, other parameters: nothing at all",
       ctx().u32v(KW_PORT, 1).str(KW_GROUP_NAME, "g").flag(KW_ENABLE_SSL), RESULT_OK, ""},
      {"standby with a host", ctx().supervisor(2).host("10.0.0.1", HOST_IPV4), RESULT_FAIL,
       "Error: this command is supported on active sup only\n"},
      {"standby without a host: the guard comes first", ctx().supervisor(0), RESULT_FAIL,
       "Error: this command is supported on active sup only\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Taken before run, which empties the call log on entry, so nothing the snapshot does can show
    // up in observer.calls.
    const std::string before = snapshot();
    const Outcome r = run(clear_ldap_statistics, k.command);
    EXPECT_EQ(r.result, k.result);
    EXPECT_EQ(r.console, k.console);
    EXPECT_TRUE(observer.calls.empty());  // no service, no receive handle
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
}  // namespace stats_test
