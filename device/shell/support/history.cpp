// SPDX-License-Identifier: Apache-2.0
// The event history of the LDAP commands run and the errors printed, and the masking of secrets
// that keeps passwords out of it.
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "device/platform/store.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

constexpr char kMask[] = "********";

// The words after which the grammar takes a password value. A one-letter prefix names a
// password only among the options of a server's test account.
constexpr std::string_view kSecretWords[] = {"password", "encrypted-password"};
constexpr std::string_view kTestWord = "test";
constexpr std::size_t kShortestPrefix = 2;

bool prefix_of(std::string_view word, std::string_view full, std::size_t shortest) {
  if (word.size() < shortest || word.size() > full.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(word[i])) != full[i]) return false;
  return true;
}

struct Token {
  std::size_t begin, end;  // bytes of the line, quotes included
  std::string word;        // the word as the grammar reads it, quotes and escapes removed
};

// Tokens as the shell reads them: blanks separate, double quotes group with \" and \\ escapes;
// an unterminated quote runs to the end of the line.
std::vector<Token> tokens(std::string_view line) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    Token t{i, i, {}};
    bool quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (quoted && c == '\\' && i + 1 < line.size()) {
        t.word += line[i + 1];
        i += 2;
        continue;
      }
      t.word += c;
      ++i;
    }
    t.end = i;
    out.push_back(std::move(t));
  }
  return out;
}

// ---- event history ---------------------------------------------------------------------------

enum Kind : int { kCommand = 1, kError = 2 };

// The entries live in the store's event_history table (device/platform/store.cpp defines it).

// An entry longer than this is cut: the history is bounded in bytes as well as in entries.
constexpr std::size_t kLongestEntry = 4096;
constexpr std::int64_t kTrimEvery = 64;

void must_step(device::Store& s, device::Statement& q) {
  const int rc = q.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw device::StoreError(std::string("store: ") + sqlite3_errmsg(s.db()));
}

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
      s.db(),
      "SELECT at_us, result, text FROM (SELECT seq, at_us, result, text "
      "FROM event_history WHERE kind = ?1 ORDER BY seq DESC LIMIT ?2) ORDER BY seq");
  q.bind(1, static_cast<std::int64_t>(kind))
      .bind(2, static_cast<std::int64_t>(EventHistory::kLimit));
  std::string out;
  for (;;) {
    const int rc = q.step();
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) throw device::StoreError(std::string("store: ") + sqlite3_errmsg(s.db()));
    out += time_text(q.integer(0));
    if (kind == kCommand) out += " result " + std::to_string(q.integer(1)) + ":";
    out += ' ' + q.blob(2) + '\n';
  }
}

// The entry and the trimming behind it are one change: all or nothing, and one commit.
class Savepoint {
 public:
  explicit Savepoint(device::Store& s) : s_(s) { s_.run("SAVEPOINT event_history"); }
  ~Savepoint() {
    if (open_) {
      sqlite3_exec(s_.db(), "ROLLBACK TO event_history", nullptr, nullptr, nullptr);
      sqlite3_exec(s_.db(), "RELEASE event_history", nullptr, nullptr, nullptr);
    }
  }
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  void release() {
    s_.run("RELEASE event_history");
    open_ = false;
  }

 private:
  device::Store& s_;
  bool open_ = true;
};

void add(device::Store& s, Kind kind, int result, std::string_view text) {
  std::string entry = one_line(mask_secrets(text));
  if (entry.size() > kLongestEntry) {
    // Cut at a character boundary: no UTF-8 sequence is left half.
    std::size_t n = kLongestEntry;
    while (n > 0 && (static_cast<unsigned char>(entry[n]) & 0xC0) == 0x80) --n;
    entry.resize(n);
  }
  Savepoint sp(s);
  {
    device::Statement q(s.db(),
                        "INSERT INTO event_history(kind, at_us, result, text) VALUES(?, ?, ?, ?)");
    q.bind(1, static_cast<std::int64_t>(kind))
        .bind(2, now_us())
        .bind(3, static_cast<std::int64_t>(result))
        .bind_blob(4, entry.data(), entry.size());
    must_step(s, q);
  }
  // Trimming every entry would rewrite the table's oldest pages on every command; every
  // kTrimEvery entries it costs one scan and keeps the table within kLimit + kTrimEvery rows.
  if (sqlite3_last_insert_rowid(s.db()) % kTrimEvery == 0) {
    for (const Kind k : {kCommand, kError}) {
      device::Statement trim(s.db(),
                             "DELETE FROM event_history WHERE kind = ?1 AND seq <= "
                             "(SELECT seq FROM event_history WHERE kind = ?1 ORDER BY seq DESC "
                             "LIMIT 1 OFFSET ?2)");
      trim.bind(1, static_cast<std::int64_t>(k))
          .bind(2, static_cast<std::int64_t>(EventHistory::kLimit));
      must_step(s, trim);
    }
  }
  sp.release();
}

}  // namespace

std::string mask_secrets(std::string_view line) {
  const std::vector<Token> ts = tokens(line);
  std::vector<bool> masked(ts.size(), false);
  bool test_options = false;
  // Every token is looked at as a keyword, a masked one too: a value that reads like a password
  // keyword costs the next word its visibility, never a secret its mask.
  for (std::size_t i = 0; i + 1 < ts.size(); ++i) {
    const std::string& w = ts[i].word;
    if (prefix_of(w, kTestWord, kShortestPrefix)) test_options = true;
    const std::size_t shortest = test_options ? 1 : kShortestPrefix;
    for (const auto secret : kSecretWords)
      if (prefix_of(w, secret, shortest)) masked[i + 1] = true;
  }
  std::string out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (!masked[i]) continue;
    out.append(line.substr(at, ts[i].begin - at));
    out += kMask;
    at = ts[i].end;
  }
  out.append(line.substr(at));
  return out;
}

EventHistory::EventHistory(device::Platform& platform) : platform_(platform) {}

void EventHistory::record_command(std::string_view masked_line, int result) {
  add(platform_.store(), kCommand, result, masked_line);
}

void EventHistory::record_error(std::string_view text) { add(platform_.store(), kError, 0, text); }

std::string EventHistory::msgs() const { return list(platform_.store(), kCommand); }
std::string EventHistory::errors() const { return list(platform_.store(), kError); }

}  // namespace ldapsh
