// SPDX-License-Identifier: Apache-2.0
// The event history of the LDAP commands run and the errors printed, their secrets masked.
#include <algorithm>
#include <ctime>
#include <string>

#include "device/platform/store.hpp"
#include "device/shell/grammar/config_line.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

enum Kind : int { kCommand = 1, kError = 2 };

// The entries live in the store's event_history table (device/platform/store.cpp defines it).

// An entry longer than this is cut: the history is bounded in bytes as well as in entries.
constexpr std::size_t kLongestEntry = 4096;
constexpr std::int64_t kTrimEvery = 64;

std::int64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// UTC, to the microsecond: 2026-12-23T12:01:29.123456Z
std::string time_text(std::int64_t us) {
  const std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%06lldZ", static_cast<long long>(us % 1000000));
  return buf;
}

// One entry, one line: the text's own line breaks become spaces, blank lines are dropped.
std::string one_line(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && (piece.back() == '\r' || piece.back() == ' ')) piece.remove_suffix(1);
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out += piece;
    }
    start = end + 1;
  }
  return out;
}

std::string list(device::Store& s, Kind kind) {
  // The newest entries of the kind: the table may hold a few more until its next trim.
  device::Statement q(
      s,
      "SELECT at_us, result, text FROM (SELECT seq, at_us, result, text "
      "FROM event_history WHERE kind = ?1 ORDER BY seq DESC LIMIT ?2) ORDER BY seq");
  q.bind(1, static_cast<std::int64_t>(kind))
      .bind(2, static_cast<std::int64_t>(EventHistory::kLimit));
  std::string out;
  for (;;) {
    if (q.step_or_throw() == SQLITE_DONE) return out;
    out += time_text(q.integer(0));
    if (kind == kCommand) out += " result " + std::to_string(q.integer(1)) + ":";
    // An entry kept before control characters were refused shows them escaped.
    out += ' ' + visible(q.blob(2)) + '\n';
  }
}

// `text` is masked already.
void add(device::Store& s, Kind kind, int result, std::string_view text) {
  std::string entry = one_line(text);
  if (entry.size() > kLongestEntry) {
    // Cut at a character boundary: no UTF-8 sequence is left half.
    std::size_t n = kLongestEntry;
    while (n > 0 && (static_cast<unsigned char>(entry[n]) & 0xC0) == 0x80) --n;
    entry.resize(n);
  }
  // The entry is one statement, all or nothing by itself: no savepoint is needed around it (a
  // script applied in one transaction writes 10,000 of them).
  {
    device::Statement q(s,
                        "INSERT INTO event_history(kind, at_us, result, text) VALUES(?, ?, ?, ?)");
    q.bind(1, static_cast<std::int64_t>(kind))
        .bind(2, now_us())
        .bind(3, static_cast<std::int64_t>(result))
        .bind_blob(4, entry.data(), entry.size());
    q.step_or_throw();
  }
  // Trimming every entry would rewrite the table's oldest pages on every command; every
  // kTrimEvery entries it costs one scan and keeps the table within kLimit + kTrimEvery rows.
  // The trim of both kinds is one change: all or nothing; one that fails leaves the entries of
  // the next trim to it.
  if (sqlite3_last_insert_rowid(s.db()) % kTrimEvery == 0) {
    device::Savepoint sp(s, "event_history");
    for (const Kind k : {kCommand, kError}) {
      device::Statement trim(s,
                             "DELETE FROM event_history WHERE kind = ?1 AND seq <= "
                             "(SELECT seq FROM event_history WHERE kind = ?1 ORDER BY seq DESC "
                             "LIMIT 1 OFFSET ?2)");
      trim.bind(1, static_cast<std::int64_t>(k))
          .bind(2, static_cast<std::int64_t>(EventHistory::kLimit));
      trim.step_or_throw();
    }
    sp.release();
  }
}

}  // namespace

EventHistory::EventHistory(device::Platform& platform) : platform_(platform) {}

void EventHistory::record_command(std::string_view line, const Position& of, int result) {
  record_masked(mask_secrets(line, of.mode), of, result);
}

void EventHistory::record_masked(std::string_view masked, const Position& of, int result) {
  std::string entry;
  if (of.mode != Mode::Top) entry = ConfigLine(entering(of.mode)).value(of.name).text() + " ; ";
  // Sub-mode lines without their indentation.
  const auto first = masked.find_first_not_of(" \t");
  entry += masked.substr(std::min(first, masked.size()));
  add(platform_.store(), kCommand, result, entry);
}

void EventHistory::record_entry(std::string_view text, int result) {
  add(platform_.store(), kCommand, result, text);
}

void EventHistory::record_error(std::string_view text) {
  add(platform_.store(), kError, 0, mask_secrets(text));
}

std::string EventHistory::msgs() const { return list(platform_.store(), kCommand); }
std::string EventHistory::errors() const { return list(platform_.store(), kError); }

}  // namespace ldapsh
