// SPDX-License-Identifier: Apache-2.0
// show_ldap_statistics and aaa_rserver_print_stats: the monitoring state and the request
// counters of one server, or of every server in turn, one sent block per server.
#include "frame/exports.hpp"
#include "stats/host_lookup.hpp"

namespace ldapcmd {
namespace {

// The trailing space is the system's.
constexpr char kReceiveHandlerNull[] = "receive handler NULL ";
constexpr std::size_t kTimeTextSize = 100;
constexpr char kNotAvailable[] = "N/A";

// State values of the display.
constexpr u32 kStateAlive = 1;
constexpr u32 kStateDead = 2;
constexpr u32 kStateNotMonitored = 3;
constexpr u8 kServiceStateAlive = 2;  // the service's server_state of a server that answers

// One server's block as its lines read their values.
struct Block {
  ServerStats record;
  u32 state;
  char since[kTimeTextSize];
  char previous[kTimeTextSize];
  char dead[kTimeTextSize];
};

using ValueOf = const void* (*)(const Block&);

struct Line {
  const char* format;
  u32 tag;
  ValueOf value;  // null: a heading without a value
};

// The text of a span; a zero span has none.
void span_text(u64 span, char (&buffer)[kTimeTextSize]) {
  if (span == 0) {
    std::memcpy(buffer, kNotAvailable, sizeof kNotAvailable);
    return;
  }
  aaa_server_str_time(span, buffer, kTimeTextSize);
}

constexpr Line kNotMonitoredLine = {"Server is %s\n", TAG_STATS_STATE,
                                    [](const Block& b) -> const void* { return &b.state; }};

// "Server is" and "since" make one line on the screen.
constexpr Line kMonitoredLines[] = {
    {"Server is %s ", TAG_STATS_STATE, [](const Block& b) -> const void* { return &b.state; }},
    {"since %s\n\n", TAG_STATS_SINCE, [](const Block& b) -> const void* { return b.since; }},
    {"Monitoring Statistics\n", 0, nullptr},
    {"\tTime in previous state: %s\n", TAG_STATS_PREVIOUS_STATE_TIME,
     [](const Block& b) -> const void* { return b.previous; }},
    {"\tNumber of times dead: %s\n", TAG_STATS_TIMES_DEAD,
     [](const Block& b) { return b.record.times_dead.bytes(); }},
    {"\tTotal time in dead state: %s\n", TAG_STATS_TOTAL_DEAD_TIME,
     [](const Block& b) -> const void* { return b.dead; }},
};

// The counters in the order users read them, not the record's.
constexpr Line kAuthenticationLines[] = {
    {"\nAuthentication Statistics\n", 0, nullptr},
    {"\tfailed transactions: %s\n", TAG_STATS_FAILED_TRANSACTIONS,
     [](const Block& b) { return b.record.failed_transactions.bytes(); }},
    {"\tsuccessful transactions: %s\n", TAG_STATS_SUCCESSFUL_TRANSACTIONS,
     [](const Block& b) { return b.record.successful_transactions.bytes(); }},
    {"\trequests sent: %s\n", TAG_STATS_REQUESTS_SENT,
     [](const Block& b) { return b.record.requests_sent.bytes(); }},
    {"\trequests timed out: %s\n", TAG_STATS_REQUESTS_TIMED_OUT,
     [](const Block& b) { return b.record.requests_timed_out.bytes(); }},
    {"\tresponses with no matching requests: %s\n", TAG_STATS_RESPONSES_UNMATCHED,
     [](const Block& b) { return b.record.responses_unmatched.bytes(); }},
    {"\tresponses not processed: %s\n", TAG_STATS_RESPONSES_NOT_PROCESSED,
     [](const Block& b) { return b.record.responses_not_processed.bytes(); }},
    {"\tresponses containing errors: %s\n", TAG_STATS_RESPONSES_WITH_ERRORS,
     [](const Block& b) { return b.record.responses_with_errors.bytes(); }},
};

void write_line(void* rx, const Line& line, const Block& block) {
  if (line.value == nullptr) {
    cmd_prt(rx, line.format);
    return;
  }
  cmd_prt(rx, line.format, cmd_tuple(line.tag, line.value(block)));
}

template <std::size_t N>
void write_lines(void* rx, const Line (&lines)[N], const Block& block) {
  for (const Line& line : lines) write_line(rx, line, block);
}

u32 show_one(const Command& cmd, void* rx, Param host) {
  ServerStats stats{};
  if (lookup_server(cmd, host, stats) != RESULT_OK) return RESULT_FAIL;
  if (const u32 rc =
          cmd.call(cmi_aaa_server_stats, AAA_CLASS_LDAP_STATS, CMI_OP_GET, stats, MODE_ONE))
    return stats_failure(rc);
  aaa_rserver_print_stats(rx, stats);
  return RESULT_OK;
}

// Each server's block is sent as soon as it is written; a failure later keeps those sent.
u32 show_all(const Command& cmd, void* rx) {
  ServerStats stats{};  // all zero: the first server's record comes back
  for (;;) {
    const u32 rc =
        cmd.call(cmi_aaa_server_stats, AAA_CLASS_LDAP_STATS, CMI_OP_GETNEXT, stats, MODE_ALL);
    if (rc == ERR_NO_MORE_STATS) return RESULT_OK;
    if (rc != 0) {
      console_line(kCouldNotRetrieveServer);
      return RESULT_FAIL;
    }
    aaa_rserver_print_stats(rx, stats);
  }
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 show_ldap_statistics(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  if (!cmd.on_active_supervisor()) {
    console_line(kActiveSupOnly);
    return RESULT_FAIL;
  }
  void* rx = cmd_paraminfo_to_rxhandle(context);
  if (rx == nullptr) {
    console_line(kReceiveHandlerNull);
    return RESULT_FAIL;
  }
  if (const auto host = first_host(cmd)) return show_one(cmd, rx, *host);
  return show_all(cmd, rx);
}

void aaa_rserver_print_stats(void* rx, ldapcmd::ServerStats record) noexcept {
  using namespace ldapcmd;
  Block block{record, 0, {}, {}, {}};
  aaa_server_str_time(record.since_time.get(), block.since, kTimeTextSize);
  span_text(record.previous_state_time.get(), block.previous);
  span_text(record.total_dead_time.get(), block.dead);
  if (record.monitored.get() == 0) {
    block.state = kStateNotMonitored;
    write_line(rx, kNotMonitoredLine, block);
  } else {
    block.state = record.server_state.get() == kServiceStateAlive ? kStateAlive : kStateDead;
    write_lines(rx, kMonitoredLines, block);
  }
  write_lines(rx, kAuthenticationLines, block);
  cmd_prt_send(rx);
}
