// SPDX-License-Identifier: Apache-2.0
// The shell at scale: ldapsh replaying a generated 10,000-command configuration script into a
// new store file, against the same number of record upserts issued directly to SQLite with the
// shell's durability settings (WAL, synchronous FULL, one transaction each), in the same run;
// the shell's start against a bare sqlite3 start on the same store, and on a store of 10,000
// entries against an empty one; a script's apply against the same upserts in one transaction,
// its durable commits, and its peak memory at 1,000 and 40,000 lines; and each listing of a
// store of 1,000 and of 10,000 entries of every kind, as text, JSON and XML: its time and peak
// memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/records.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kCommands = 10000;
// A script's share of each kind of entry: per 5 lines a server (a host line and a monitoring
// line), per 20 a search map (the map, three blocks, exit) and a group (the group, two members,
// a VRF, a deadtime, exit); the rest global settings. 10,000 lines: 2,000, 500 and 500.
constexpr unsigned kLinesPerServer = 5;
constexpr unsigned kLinesPerMap = 20;
constexpr unsigned kLinesPerGroup = 20;
// The script memory's two sizes: its peak memory may not grow with the number of lines.
constexpr unsigned kSmallScript = 1000;
constexpr unsigned kLargeScript = 40000;

// Dotted quads whose last number runs from 1 to 254 (a 256 there is no address).
std::string host_of(unsigned i) {
  constexpr unsigned kPerNet = 254;
  return "10." + std::to_string(i / (kPerNet * 256) % 256) + "." +
         std::to_string(i / kPerNet % 256) + "." + std::to_string(i % kPerNet + 1);
}

// The blocks a generated search map switches on, the first `blocks` of these.
constexpr const char* kMapBlocks[] = {
    "  user-profile attribute-name memberOf search-filter "
    "\"(&(objectClass=person)(uid=$userid))\" base-DN \"ou=people,dc=example,dc=com\"",
    "  CRLLookup attribute-name certificateRevocationList search-filter "
    "\"(cn=$contextid)\" base-DN \"ou=pki,dc=example,dc=com\"",
    "  user-pubkey-match attribute-name sshPublicKey search-filter "
    "\"(uid=$userid)\" base-DN \"ou=people,dc=example,dc=com\"",
};

// The row of the store a configuration command writes: which table, found by which key.
enum class Row { None, Setting, Global, Server, Monitor, Map, Group };
struct Write {
  Row row;
  std::string key;
};

// A script's lines, and for each the row it writes (none for `exit`).
struct Script {
  std::vector<std::string> lines;
  std::vector<Write> writes;
  void add(std::string line, Row row, std::string key = "") {
    lines.push_back(std::move(line));
    writes.push_back({row, std::move(key)});
  }
};

void add_map(Script& s, unsigned i, std::size_t blocks) {
  const std::string name = "map" + std::to_string(i);
  s.add("ldap search-map " + name, Row::Map, name);
  for (std::size_t b = 0; b < blocks && b < std::size(kMapBlocks); ++b)
    s.add(kMapBlocks[b], Row::Map, name);
  s.add("exit", Row::None);
}

// A configuration of `commands` lines as an operator would apply it: servers with their
// monitoring accounts, search maps, server groups, and the global settings changed now and then.
Script script_of(unsigned commands) {
  const unsigned servers = commands / kLinesPerServer;
  const unsigned maps = commands / kLinesPerMap;
  const unsigned groups = commands / kLinesPerGroup;
  Script s;
  s.add("feature ldap", Row::Setting, "feature.ldap");
  // Room for the script's entries: the device's table limits raised, as a user raises them.
  s.add("system ldap table-limit servers " + std::to_string(servers), Row::Setting,
        "server_table_limit");
  s.add("system ldap table-limit search-maps " + std::to_string(maps), Row::Setting,
        "search_map_table_limit");
  s.add("system ldap table-limit groups " + std::to_string(groups), Row::Setting,
        "group_table_limit");
  s.add("ldap-server timeout 10", Row::Global, "1");
  s.add("ldap-server deadtime 3", Row::Global, "1");
  for (unsigned i = 0; i < servers; ++i) {
    const std::string host = host_of(i);
    s.add("ldap-server host " + host +
              " port 636 timeout 5 rootDN \"cn=device,ou=services,dc=example,dc=com\" "
              "password Pass-" +
              std::to_string(i) + " enable-ssl",
          Row::Server, host);
    s.add("ldap-server host " + host + " test username probe" + std::to_string(i) +
              " password Probe-" + std::to_string(i) + " idle-time 30",
          Row::Monitor, host);
  }
  for (unsigned i = 0; i < maps; ++i) add_map(s, i, 3);
  for (unsigned i = 0; i < groups; ++i) {
    const std::string name = "group" + std::to_string(i);
    s.add("aaa group server ldap " + name, Row::Group, name);
    s.add("  server " + host_of(i), Row::Group, name);
    s.add("  server " + host_of(i + 1), Row::Group, name);
    s.add("  use-vrf management", Row::Group, name);
    s.add("  deadtime 5", Row::Group, name);
    s.add("exit", Row::None);
  }
  for (unsigned i = 0; s.lines.size() < commands; ++i)
    s.add("ldap-server timeout " + std::to_string(5 + i % 20), Row::Global, "1");
  return s;
}

// A store of `n` entries of every kind: servers (every other one with a monitoring account),
// search maps of two blocks, groups of three members.
Script store_script(unsigned n) {
  const std::string limit = std::to_string(n);
  Script s;
  s.add("feature ldap", Row::Setting, "feature.ldap");
  s.add("system ldap table-limit servers " + limit, Row::Setting, "server_table_limit");
  s.add("system ldap table-limit search-maps " + limit, Row::Setting, "search_map_table_limit");
  s.add("system ldap table-limit groups " + limit, Row::Setting, "group_table_limit");
  for (unsigned i = 0; i < n; ++i) {
    const std::string host = host_of(i);
    s.add("ldap-server host " + host +
              " port 636 timeout 5 rootDN \"cn=device,ou=services,dc=example,dc=com\" "
              "enable-ssl",
          Row::Server, host);
    if (i % 2 == 0)
      s.add(
          "ldap-server host " + host + " test username probe" + std::to_string(i) + " idle-time 30",
          Row::Monitor, host);
  }
  for (unsigned i = 0; i < n; ++i) add_map(s, i, 2);
  for (unsigned i = 0; i < n; ++i) {
    const std::string name = "group" + std::to_string(i);
    s.add("aaa group server ldap " + name, Row::Group, name);
    for (unsigned m = 0; m < 3; ++m) s.add("  server " + host_of(m), Row::Group, name);
    s.add("  use-vrf management", Row::Group, name);
    s.add("exit", Row::None);
  }
  return s;
}

void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
  std::ofstream out(p);
  for (const std::string& l : lines) out << l << '\n';
}

// A directory of its own below `parent`.
fs::path temporary_dir(const fs::path& parent) {
  std::string name = (parent / "ldapsh-bench-XXXXXX").string();
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  return name;
}

// The replay's store where the benchmark runs (a disk, whose durable commits it compares); the
// start's and the listings' stores on tmpfs where there is one, as the figures are.
struct Work {
  fs::path dir;
  fs::path fast;
  fs::path script;
  Work() : dir(temporary_dir(fs::current_path())), fast(dir), script(dir / "config.ldapsh") {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) fast = temporary_dir("/dev/shm");
    write_lines(script, script_of(kCommands).lines);
  }
  ~Work() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(fast, ec);
  }
};
Work& work() {
  static Work w;
  return w;
}

void remove_store(const fs::path& p) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(p.string() + suffix);
}

struct Child {
  int status = -1;
  double seconds = 0;
  long maxrss_kb = 0;
};

// Spawns a program with stdio from and to these files and these variables added to the
// environment; its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& in, const std::string& out,
            const std::string& err, const std::vector<std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  vars.reserve(env.size());
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  for (char** v = environ; *v != nullptr; ++v) vars.push_back(*v);
  vars.push_back(nullptr);
  pid_t pid = 0;
  const bool spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), vars.data()) == 0;
  posix_spawn_file_actions_destroy(&fa);
  return spawned ? pid : -1;
}

// Runs a program with its output to files of the work directory; waits for it. Its time is
// measured here; its peak memory, with `rss`, by a fresh process of this program in between:
// a child's maximum RSS counts what it had before its exec, which for a child of this process
// is this process's own (the devices it built included).
Child run(const std::vector<std::string>& argv, bool rss = false,
          const std::vector<std::string>& env = {}, const std::string& in = "/dev/null") {
  const std::string out = (work().dir / "stdout").string();
  const std::string err = (work().dir / "stderr").string();
  const std::string report = (work().dir / "rss").string();
  std::vector<std::string> full = argv;
  if (rss) full.insert(full.begin(), {"/proc/self/exe", "--rss-of", report});
  Child c;
  const auto t0 = Clock::now();
  const pid_t pid = spawn(full, in, out, err, env);
  if (pid < 0) return c;
  rusage usage{};
  wait4(pid, &c.status, 0, &usage);
  c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  c.maxrss_kb = usage.ru_maxrss;
  if (rss) {
    std::ifstream in(report);
    in >> c.maxrss_kb >> c.seconds;
  }
  return c;
}

// `--rss-of FILE PROGRAM ARGS...`: runs the program with this process's stdio and writes its
// maximum RSS in KiB and its time in seconds to FILE; exits as it did.
int rss_of(int argc, char** argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  pid_t pid = 0;
  const auto t0 = Clock::now();
  if (posix_spawnp(&pid, argv[3], &fa, nullptr, argv + 3, environ) != 0) return 127;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::ofstream(argv[2]) << usage.ru_maxrss << ' ' << seconds << '\n';
  (void)argc;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool ok(const Child& c) { return WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0; }

std::string first_error() {
  std::ifstream in(work().dir / "stderr");
  std::string line;
  std::getline(in, line);
  return line.empty() ? "the program failed" : line;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

// The same number of upserts straight to SQLite: one record of a server entry's size per
// command, one transaction each, with the shell's durability settings. With `history`, each
// command also appends a line in a transaction of its own, as the shell's event history does:
// the floor of a shell that commits twice per command.
double sqlite_upserts(const fs::path& p, bool history = false) {
  remove_store(p);
  sqlite3* db = nullptr;
  check(sqlite3_open(p.c_str(), &db), db);
  check(sqlite3_exec(db,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                     "CREATE TABLE entry (kind INTEGER, key TEXT, record BLOB,"
                     " PRIMARY KEY (kind, key));"
                     "CREATE TABLE line (seq INTEGER PRIMARY KEY, text TEXT);",
                     nullptr, nullptr, nullptr),
        db);
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* commit = nullptr;
  check(sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr), db);
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO entry (kind, key, record) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT (kind, key) DO UPDATE SET record = excluded.record",
                           -1, &upsert, nullptr),
        db);
  check(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), db);
  sqlite3_stmt* append = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO line (text) VALUES (?1)", -1, &append, nullptr), db);
  std::array<unsigned char, sizeof(ldapcmd::ServerEntry)> record{};
  const auto t0 = Clock::now();
  for (unsigned i = 0; i < kCommands; ++i) {
    const std::string key = host_of(i % (kCommands / kLinesPerServer));
    record[0] = static_cast<unsigned char>(i);
    check(sqlite3_step(begin), db);
    sqlite3_reset(begin);
    sqlite3_bind_int(upsert, 1, static_cast<int>(i % 4));
    sqlite3_bind_text(upsert, 2, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(upsert, 3, record.data(), record.size(), SQLITE_TRANSIENT);
    check(sqlite3_step(upsert), db);
    sqlite3_reset(upsert);
    check(sqlite3_step(commit), db);
    sqlite3_reset(commit);
    if (history) {
      sqlite3_bind_text(append, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      check(sqlite3_step(append), db);
      sqlite3_reset(append);
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_finalize(begin);
  sqlite3_finalize(upsert);
  sqlite3_finalize(commit);
  sqlite3_finalize(append);
  sqlite3_close(db);
  return s;
}

void replay(benchmark::State& state) {
  const fs::path store = work().dir / "store.db";
  const fs::path bare = work().dir / "bare.db";
  double shell_s = 0, sqlite_s = 0, twice_s = 0;
  long maxrss = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    remove_store(store);
    const Child c =
        run({LDAPSH_PATH, "--store", store.string(), "--history", "", "-f", work().script.string()},
            true);
    if (!ok(c)) {
      state.SkipWithError(first_error().c_str());
      return;
    }
    const double s = sqlite_upserts(bare);
    twice_s += sqlite_upserts(bare, true);
    state.SetIterationTime(c.seconds);
    shell_s += c.seconds;
    sqlite_s += s;
    maxrss = std::max(maxrss, c.maxrss_kb);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["commands"] = kCommands;
  state.counters["shell_s"] = shell_s / n;
  state.counters["sqlite_s"] = sqlite_s / n;
  state.counters["ratio"] = shell_s / sqlite_s;
  state.counters["sqlite_twice_s"] = twice_s / n;
  state.counters["ratio_twice"] = shell_s / twice_s;
  state.counters["peak_rss_kb"] = static_cast<double>(maxrss);
}
BENCHMARK(replay)
    ->Name("shell/replay_10000")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Start to the end of a trivial command on an empty store, against sqlite3 opening it: the
// median of 30 runs each, in turn.
void startup(benchmark::State& state) {
  const fs::path store = work().fast / "empty.db";
  remove_store(store);
  if (!ok(run({LDAPSH_PATH, "--store", store.string(), "--history", "", "-c", "feature ldap"}))) {
    state.SkipWithError(first_error().c_str());
    return;
  }
  std::vector<double> shell, bare;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const Child c =
        run({LDAPSH_PATH, "--store", store.string(), "--history", "", "-c", "show ldap-server"});
    const Child s = run({"sqlite3", store.string(), "SELECT count(*) FROM sqlite_schema;"});
    if (!ok(c) || !ok(s)) {
      state.SkipWithError(first_error().c_str());
      return;
    }
    state.SetIterationTime(c.seconds);
    shell.push_back(c.seconds);
    bare.push_back(s.seconds);
  }
  state.counters["shell_ms"] = median(shell) * 1e3;
  state.counters["sqlite3_ms"] = median(bare) * 1e3;
  state.counters["ratio"] = median(shell) / median(bare);
}
BENCHMARK(startup)
    ->Name("shell/startup")
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The listings as a user runs them on a store of n entries of every kind: the median time of
// five runs and the largest peak memory (max RSS, mapped store pages included).
struct ShellListing {
  const char* name;
  const char* command;
};
constexpr ShellListing kShellListings[] = {
    {"servers", "show ldap-server"},
    {"search_maps", "show ldap-search-map"},
    {"groups", "show ldap-server groups"},
    {"statistics", "show ldap-server statistics"},
};
constexpr const char* kForms[] = {"text", "json", "xml"};
constexpr const char* kPipes[] = {"", " | json", " | xml"};
constexpr unsigned kStoreSizes[] = {1000, 10000};
constexpr int kListingRuns = 5;

const fs::path& store_of(unsigned n) {
  static std::vector<std::pair<unsigned, fs::path>> made;
  for (const auto& [size, path] : made)
    if (size == n) return path;
  const fs::path store = work().fast / ("store-" + std::to_string(n) + ".db");
  const fs::path script = work().fast / ("store-" + std::to_string(n) + ".ldapsh");
  remove_store(store);
  write_lines(script, store_script(n).lines);
  if (!ok(run({LDAPSH_PATH, "--store", store.string(), "--history", "", "-f", script.string()})))
    throw std::runtime_error("the store of " + std::to_string(n) + " entries: " + first_error());
  made.emplace_back(n, store);
  return made.back().second;
}

void shell_listing(benchmark::State& state, const ShellListing* l, int form, unsigned n) {
  const fs::path* store = nullptr;
  try {
    store = &store_of(n);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<double> times;
  long maxrss = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (int i = 0; i < kListingRuns; ++i) {
      const Child c = run({LDAPSH_PATH, "--store", store->string(), "--history", "", "-c",
                           std::string(l->command) + kPipes[form]},
                          true);
      if (!ok(c)) {
        state.SkipWithError(first_error().c_str());
        return;
      }
      times.push_back(c.seconds);
      maxrss = std::max(maxrss, c.maxrss_kb);
    }
    state.SetIterationTime(median(times));
  }
  state.counters["entries"] = n;
  state.counters["seconds"] = median(times);
  state.counters["peak_rss_kb"] = static_cast<double>(maxrss);
  state.counters["output_bytes"] = static_cast<double>(fs::file_size(work().dir / "stdout"));
}

const bool registered = [] {
  for (const unsigned n : kStoreSizes)
    for (const ShellListing& l : kShellListings)
      for (int form = 0; form < 3; ++form)
        benchmark::RegisterBenchmark(
            ("shell/listing_" + std::string(kForms[form]) + "/" + l.name + "/" + std::to_string(n))
                .c_str(),
            shell_listing, &l, form, n)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
  return true;
}();

// A new, empty store as the shell makes it (its schema, page size and WAL), where a script is
// then applied.
void make_empty(const fs::path& store) {
  remove_store(store);
  if (!ok(run({LDAPSH_PATH, "--store", store.string(), "--history", "", "-c",
               "show aaa authentication"})))
    throw std::runtime_error("a new store: " + first_error());
}

// How the row of each kind is read from a store the shell wrote and written again, an upsert
// by its key.
struct Upsert {
  Row row;
  const char* read;
  const char* write;
};
constexpr Upsert kUpserts[] = {
    {Row::Setting, "SELECT name, value FROM settings WHERE name = ?1",
     "INSERT INTO settings(name, value) VALUES(?1, ?2) "
     "ON CONFLICT DO UPDATE SET value = excluded.value"},
    {Row::Global, "SELECT id, body FROM global WHERE id = ?1",
     "INSERT INTO global(id, body) VALUES(?1, ?2) ON CONFLICT DO UPDATE SET body = excluded.body"},
    {Row::Server, "SELECT server_id, host_key, body FROM servers WHERE host_key = ?1",
     "INSERT INTO servers(server_id, host_key, body) VALUES(?1, ?2, ?3) "
     "ON CONFLICT DO UPDATE SET body = excluded.body"},
    {Row::Monitor,
     "SELECT server_id, body, secret FROM monitors "
     "WHERE server_id = (SELECT server_id FROM servers WHERE host_key = ?1)",
     "INSERT INTO monitors(server_id, body, secret) VALUES(?1, ?2, ?3) "
     "ON CONFLICT DO UPDATE SET body = excluded.body, secret = excluded.secret"},
    {Row::Map, "SELECT id, name, body FROM search_maps WHERE name = CAST(?1 AS BLOB)",
     "INSERT INTO search_maps(id, name, body) VALUES(?1, ?2, ?3) "
     "ON CONFLICT DO UPDATE SET body = excluded.body"},
    {Row::Group, "SELECT id, name, body FROM groups WHERE name = CAST(?1 AS BLOB)",
     "INSERT INTO groups(id, name, body) VALUES(?1, ?2, ?3) "
     "ON CONFLICT DO UPDATE SET body = excluded.body"},
};

struct Connection {
  sqlite3* db = nullptr;
  explicit Connection(const fs::path& p) {
    const int rc = sqlite3_open(p.c_str(), &db);
    if (rc != SQLITE_OK) {
      sqlite3_close(db);
      throw std::runtime_error(sqlite3_errstr(rc));
    }
  }
  ~Connection() { sqlite3_close(db); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
};

// One prepared statement of each kind of row, in the order of kUpserts.
struct Statements {
  std::array<sqlite3_stmt*, std::size(kUpserts)> of{};
  Statements(sqlite3* db, const char* Upsert::*sql) {
    for (std::size_t i = 0; i < of.size(); ++i)
      check(sqlite3_prepare_v2(db, kUpserts[i].*sql, -1, &of[i], nullptr), db);
  }
  ~Statements() {
    for (sqlite3_stmt* s : of) sqlite3_finalize(s);
  }
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;
  sqlite3_stmt* operator[](Row row) const {
    for (std::size_t i = 0; i < of.size(); ++i)
      if (kUpserts[i].row == row) return of[i];
    throw std::logic_error("no statement for that row");
  }
};

struct FreeValue {
  void operator()(sqlite3_value* v) const { sqlite3_value_free(v); }
};
using Value = std::unique_ptr<sqlite3_value, FreeValue>;
using Upserts = std::vector<std::pair<Row, std::vector<Value>>>;

// Each command's row as the shell left it in `applied`: the values the same upserts write.
Upserts rows_written(const fs::path& applied, const std::vector<Write>& writes) {
  const Connection c(applied);
  const Statements read(c.db, &Upsert::read);
  Upserts rows;
  for (const Write& w : writes) {
    if (w.row == Row::None) continue;
    sqlite3_stmt* q = read[w.row];
    sqlite3_reset(q);
    sqlite3_bind_text(q, 1, w.key.c_str(), static_cast<int>(w.key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(q) != SQLITE_ROW)
      throw std::runtime_error("the applied store has no row for " + w.key);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(sqlite3_column_count(q)));
    for (int col = 0; col < sqlite3_column_count(q); ++col)
      values.emplace_back(sqlite3_value_dup(sqlite3_column_value(q, col)));
    rows.emplace_back(w.row, std::move(values));
  }
  return rows;
}

// The same upserts in one transaction straight to an equal store: the connection the shell's
// store has (its checks, synchronous FULL), opened, written and closed, as the shell does.
double same_upserts(const fs::path& store, const Upserts& rows) {
  const auto t0 = Clock::now();
  {
    const Connection c(store);
    check(sqlite3_exec(c.db,
                       "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0; "
                       "PRAGMA secure_delete = ON; PRAGMA temp_store = MEMORY; "
                       "PRAGMA synchronous = FULL; BEGIN IMMEDIATE;",
                       nullptr, nullptr, nullptr),
          c.db);
    const Statements write(c.db, &Upsert::write);
    for (const auto& [row, values] : rows) {
      sqlite3_stmt* q = write[row];
      for (std::size_t i = 0; i < values.size(); ++i)
        sqlite3_bind_value(q, static_cast<int>(i + 1), values[i].get());
      check(sqlite3_step(q), c.db);
      sqlite3_reset(q);
    }
    check(sqlite3_exec(c.db, "COMMIT;", nullptr, nullptr, nullptr), c.db);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The boot's apply: the 10,000-line script applied with `-f` to an empty store on the
// benchmark's disk, against the same upserts in one transaction on an equal store; medians.
void boot_apply(benchmark::State& state) {
  const fs::path store = work().dir / "boot.db";
  const fs::path bare = work().dir / "boot-sqlite.db";
  std::vector<double> shell, bare_s;
  std::size_t upserts = 0;
  try {
    const Script script = script_of(kCommands);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
      make_empty(store);
      const Child c = run(
          {LDAPSH_PATH, "--store", store.string(), "--history", "", "-f", work().script.string()});
      if (!ok(c)) throw std::runtime_error(first_error());
      const Upserts rows = rows_written(store, script.writes);
      upserts = rows.size();
      make_empty(bare);
      bare_s.push_back(same_upserts(bare, rows));
      shell.push_back(c.seconds);
      state.SetIterationTime(c.seconds);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["commands"] = kCommands;
  state.counters["upserts"] = static_cast<double>(upserts);
  state.counters["shell_s"] = median(shell);
  state.counters["sqlite_s"] = median(bare_s);
  state.counters["ratio"] = median(shell) / median(bare_s);
}
BENCHMARK(boot_apply)
    ->Name("shell/boot_apply_10000")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The durable commits of the same apply: the shell's fsync and fdatasync calls, counted by a
// library preloaded into it, applied whole and with `--per-command`.
void durable_commits(benchmark::State& state) {
  const fs::path store = work().dir / "durable.db";
  const fs::path count = work().dir / "syncs";
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (const bool per_command : {false, true}) {
      std::vector<std::string> argv = {LDAPSH_PATH, "--store", store.string(), "--history", ""};
      if (per_command) argv.emplace_back("--per-command");
      argv.insert(argv.end(), {"-f", work().script.string()});
      fs::remove(count);
      try {
        make_empty(store);
      } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
      }
      const Child c = run(
          argv, false, {"LD_PRELOAD=" SYNC_COUNTER_PATH, "LDAPCMD_SYNC_COUNT=" + count.string()});
      unsigned long fsyncs = 0, fdatasyncs = 0;
      std::ifstream in(count);
      if (!ok(c) || !(in >> fsyncs >> fdatasyncs)) {
        state.SkipWithError(ok(c) ? "the sync counter wrote no count" : first_error().c_str());
        return;
      }
      const std::string mode = per_command ? "per_command_" : "";
      state.counters[mode + "syncs"] = static_cast<double>(fsyncs + fdatasyncs);
      state.counters[mode + "fsyncs"] = static_cast<double>(fsyncs);
      state.counters[mode + "s"] = c.seconds;
      state.SetIterationTime(c.seconds);
    }
  }
  state.counters["commands"] = kCommands;
}
BENCHMARK(durable_commits)
    ->Name("shell/durable_commits_10000")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Start to the end of a command whose work is the same on any store (the process's memory
// statistics: `show aaa authentication` would list the groups), on a store of 10,000 entries of
// every kind against an empty one, both on tmpfs: the medians of 30 runs each, in turn.
void start_on_large_store(benchmark::State& state) {
  constexpr const char* kCommand = "show ldap internal mem-stats";
  const fs::path empty = work().fast / "start-empty.db";
  const fs::path* large = nullptr;
  try {
    large = &store_of(kStoreSizes[std::size(kStoreSizes) - 1]);
    remove_store(empty);
    if (!ok(run({LDAPSH_PATH, "--store", empty.string(), "--history", "", "-c", "feature ldap"})))
      throw std::runtime_error(first_error());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  std::vector<double> on_empty, on_large;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const Child e = run({LDAPSH_PATH, "--store", empty.string(), "--history", "", "-c", kCommand});
    const Child l = run({LDAPSH_PATH, "--store", large->string(), "--history", "", "-c", kCommand});
    if (!ok(e) || !ok(l)) {
      state.SkipWithError(first_error().c_str());
      return;
    }
    state.SetIterationTime(l.seconds);
    on_empty.push_back(e.seconds);
    on_large.push_back(l.seconds);
  }
  state.counters["entries"] = kStoreSizes[std::size(kStoreSizes) - 1];
  state.counters["store_mb"] = static_cast<double>(fs::file_size(*large)) / 1e6;
  state.counters["empty_ms"] = median(on_empty) * 1e3;
  state.counters["large_ms"] = median(on_large) * 1e3;
  state.counters["ratio"] = median(on_large) / median(on_empty);
}
BENCHMARK(start_on_large_store)
    ->Name("shell/start_large_store")
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A script's peak memory (max RSS) applied with `-f` to a new store on tmpfs, at 1,000 and at
// 40,000 lines, and the larger from standard input (`-f -`, spooled to a file by the shell): the
// median of three runs each.
void script_memory(benchmark::State& state) {
  constexpr int kRuns = 3;
  struct Case {
    unsigned lines;
    bool from_stdin;
  };
  constexpr Case kCases[] = {{kSmallScript, false}, {kLargeScript, false}, {kLargeScript, true}};
  const fs::path store = work().fast / "script.db";
  const auto script_path = [](unsigned n) {
    return work().fast / ("script-" + std::to_string(n) + ".ldapsh");
  };
  for (const unsigned n : {kSmallScript, kLargeScript})
    write_lines(script_path(n), script_of(n).lines);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (const Case& k : kCases) {
      const std::string script = script_path(k.lines).string();
      std::vector<double> rss, seconds;
      for (int i = 0; i < kRuns; ++i) {
        remove_store(store);
        const Child c = run({LDAPSH_PATH, "--store", store.string(), "--history", "", "-f",
                             k.from_stdin ? "-" : script},
                            true, {}, k.from_stdin ? script : "/dev/null");
        if (!ok(c)) {
          state.SkipWithError(first_error().c_str());
          return;
        }
        rss.push_back(static_cast<double>(c.maxrss_kb));
        seconds.push_back(c.seconds);
      }
      const std::string name = std::to_string(k.lines) + (k.from_stdin ? "_stdin" : "");
      state.counters["rss_kb_" + name] = median(rss);
      state.counters["s_" + name] = median(seconds);
      if (k.lines == kLargeScript && !k.from_stdin) state.SetIterationTime(median(seconds));
    }
  }
}
BENCHMARK(script_memory)
    ->Name("shell/script_memory")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

// `--script` prints the generated script, to replay it by hand.
int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--rss-of") return rss_of(argc, argv);
  if (argc == 2 && std::string_view(argv[1]) == "--script") {
    for (const std::string& l : script_of(kCommands).lines) std::printf("%s\n", l.c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
