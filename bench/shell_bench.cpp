// SPDX-License-Identifier: Apache-2.0
// The shell at scale: ldapsh replaying a generated 10,000-command configuration script into a
// new store file, against the same number of record upserts issued directly to SQLite with the
// shell's durability settings (WAL, synchronous FULL, one transaction each), in the same run;
// the shell's start against a bare sqlite3 start on the same store; and each listing of a store
// of 1,000 and of 10,000 entries of every kind, as text, JSON and XML: its time and peak memory.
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
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kCommands = 10000;
constexpr unsigned kServers = 2000;  // each: a host line and a monitoring line
constexpr unsigned kMaps = 500;      // each: the map, three blocks, exit
constexpr unsigned kGroups = 500;    // each: the group, two members, a VRF, a deadtime, exit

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

void add_map(std::vector<std::string>& lines, unsigned i, std::size_t blocks) {
  lines.push_back("ldap search-map map" + std::to_string(i));
  for (std::size_t b = 0; b < blocks && b < std::size(kMapBlocks); ++b)
    lines.emplace_back(kMapBlocks[b]);
  lines.push_back("exit");
}

// A configuration as an operator would apply it: servers with their monitoring accounts,
// search maps, server groups, and the global settings changed now and then.
std::vector<std::string> script_lines() {
  // Room for the script's entries: the device's table limits raised, as a user raises them.
  std::vector<std::string> lines = {"feature ldap",
                                    "system ldap table-limit servers " + std::to_string(kServers),
                                    "system ldap table-limit search-maps " + std::to_string(kMaps),
                                    "system ldap table-limit groups " + std::to_string(kGroups),
                                    "ldap-server timeout 10",
                                    "ldap-server deadtime 3"};
  for (unsigned i = 0; i < kServers; ++i) {
    lines.push_back("ldap-server host " + host_of(i) +
                    " port 636 timeout 5 rootDN \"cn=device,ou=services,dc=example,dc=com\" "
                    "password Pass-" +
                    std::to_string(i) + " enable-ssl");
    lines.push_back("ldap-server host " + host_of(i) + " test username probe" + std::to_string(i) +
                    " password Probe-" + std::to_string(i) + " idle-time 30");
  }
  for (unsigned i = 0; i < kMaps; ++i) add_map(lines, i, 3);
  for (unsigned i = 0; i < kGroups; ++i) {
    lines.push_back("aaa group server ldap group" + std::to_string(i));
    lines.push_back("  server " + host_of(i));
    lines.push_back("  server " + host_of(i + 1));
    lines.push_back("  use-vrf management");
    lines.push_back("  deadtime 5");
    lines.push_back("exit");
  }
  for (unsigned i = 0; lines.size() < kCommands; ++i)
    lines.push_back("ldap-server timeout " + std::to_string(5 + i % 20));
  return lines;
}

// A store of `n` entries of every kind: servers (every other one with a monitoring account),
// search maps of two blocks, groups of three members.
std::vector<std::string> store_lines(unsigned n) {
  const std::string limit = std::to_string(n);
  std::vector<std::string> lines = {"feature ldap", "system ldap table-limit servers " + limit,
                                    "system ldap table-limit search-maps " + limit,
                                    "system ldap table-limit groups " + limit};
  for (unsigned i = 0; i < n; ++i) {
    lines.push_back("ldap-server host " + host_of(i) +
                    " port 636 timeout 5 rootDN \"cn=device,ou=services,dc=example,dc=com\" "
                    "enable-ssl");
    if (i % 2 == 0)
      lines.push_back("ldap-server host " + host_of(i) + " test username probe" +
                      std::to_string(i) + " idle-time 30");
  }
  for (unsigned i = 0; i < n; ++i) add_map(lines, i, 2);
  for (unsigned i = 0; i < n; ++i) {
    lines.push_back("aaa group server ldap group" + std::to_string(i));
    for (unsigned m = 0; m < 3; ++m) lines.push_back("  server " + host_of(m));
    lines.push_back("  use-vrf management");
    lines.push_back("exit");
  }
  return lines;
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
    write_lines(script, script_lines());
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

// Spawns a program with stdio to these files; its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const bool spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  return spawned ? pid : -1;
}

// Runs a program with its output to files of the work directory; waits for it. Its time is
// measured here; its peak memory, with `rss`, by a fresh process of this program in between:
// a child's maximum RSS counts what it had before its exec, which for a child of this process
// is this process's own (the devices it built included).
Child run(const std::vector<std::string>& argv, bool rss = false) {
  const std::string out = (work().dir / "stdout").string();
  const std::string err = (work().dir / "stderr").string();
  const std::string report = (work().dir / "rss").string();
  std::vector<std::string> full = argv;
  if (rss) full.insert(full.begin(), {"/proc/self/exe", "--rss-of", report});
  Child c;
  const auto t0 = Clock::now();
  const pid_t pid = spawn(full, out, err);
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
    const std::string key = host_of(i % kServers);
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
  write_lines(script, store_lines(n));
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

}  // namespace

// `--script` prints the generated script, to replay it by hand.
int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--rss-of") return rss_of(argc, argv);
  if (argc == 2 && std::string_view(argv[1]) == "--script") {
    for (const std::string& l : script_lines()) std::printf("%s\n", l.c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
