// SPDX-License-Identifier: Apache-2.0
// The shell at scale: ldapsh replaying a generated 10,000-command configuration script into a
// new store file, against the same number of record upserts issued directly to SQLite with the
// shell's durability settings (WAL, synchronous FULL, one transaction each), in the same run;
// and the shell's start against a bare sqlite3 start on the same store.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "device/platform/services.hpp"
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

// A configuration as an operator would apply it: servers with their monitoring accounts,
// search maps, server groups, and the global settings changed now and then.
std::vector<std::string> script_lines() {
  std::vector<std::string> lines = {"feature ldap", "ldap-server timeout 10",
                                    "ldap-server deadtime 3"};
  for (unsigned i = 0; i < kServers; ++i) {
    lines.push_back("ldap-server host " + host_of(i) +
                    " port 636 timeout 5 rootDN \"cn=device,ou=services,dc=example,dc=com\" "
                    "password Pass-" +
                    std::to_string(i) + " enable-ssl");
    lines.push_back("ldap-server host " + host_of(i) + " test username probe" + std::to_string(i) +
                    " password Probe-" + std::to_string(i) + " idle-time 30");
  }
  for (unsigned i = 0; i < kMaps; ++i) {
    lines.push_back("ldap search-map map" + std::to_string(i));
    lines.push_back(
        "  user-profile attribute-name memberOf search-filter "
        "\"(&(objectClass=person)(uid=$userid))\" base-DN \"ou=people,dc=example,dc=com\"");
    lines.push_back(
        "  CRLLookup attribute-name certificateRevocationList search-filter "
        "\"(cn=$contextid)\" base-DN \"ou=pki,dc=example,dc=com\"");
    lines.push_back(
        "  user-pubkey-match attribute-name sshPublicKey search-filter "
        "\"(uid=$userid)\" base-DN \"ou=people,dc=example,dc=com\"");
    lines.push_back("exit");
  }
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

struct Work {
  fs::path dir;
  fs::path script;
  Work() {
    char name[] = "ldapsh-bench-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    dir = fs::absolute(name);
    script = dir / "config.ldapsh";
    std::ofstream out(script);
    for (const std::string& l : script_lines()) out << l << '\n';
  }
  ~Work() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
Work& work() {
  static Work w;
  return w;
}

void remove_store(const fs::path& p) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(p.string() + suffix);
}

// A new store with room for the script's entries: the device's table limits raised.
void new_store(const fs::path& p, bool feature_on = false) {
  remove_store(p);
  device::Platform platform(p.string());
  if (feature_on && platform.set_feature_enabled("ldap", true) != 0)
    throw std::runtime_error("the feature could not be set");
  platform.set_limit(device::kServerLimit, kServers + 1);
  platform.set_limit(device::kMapLimit, kMaps + 1);
  platform.set_limit(device::kGroupLimit, kGroups + 1);
}

struct Child {
  int status = -1;
  double seconds = 0;
  long maxrss_kb = 0;
};

// Runs a program with its output to files of the work directory; waits for it.
Child run(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string out = (work().dir / "stdout").string();
  const std::string err = (work().dir / "stderr").string();
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child c;
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return c;
  }
  rusage usage{};
  wait4(pid, &c.status, 0, &usage);
  c.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  c.maxrss_kb = usage.ru_maxrss;
  posix_spawn_file_actions_destroy(&fa);
  return c;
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
    new_store(store);
    const Child c = run(
        {LDAPSH_PATH, "--store", store.string(), "--history", "", "-f", work().script.string()});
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

// Start to the end of a trivial command on an empty store, against sqlite3 opening it.
void startup(benchmark::State& state) {
  const fs::path store = work().dir / "empty.db";
  new_store(store, true);
  double shell_s = 0, sqlite_s = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const Child c =
        run({LDAPSH_PATH, "--store", store.string(), "--history", "", "-c", "show ldap-server"});
    const Child s = run({"sqlite3", store.string(), "SELECT count(*) FROM sqlite_schema;"});
    if (!ok(c) || !ok(s)) {
      state.SkipWithError(first_error().c_str());
      return;
    }
    state.SetIterationTime(c.seconds);
    shell_s += c.seconds;
    sqlite_s += s.seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["shell_ms"] = shell_s / n * 1e3;
  state.counters["sqlite3_ms"] = sqlite_s / n * 1e3;
  state.counters["ratio"] = shell_s / sqlite_s;
}
BENCHMARK(startup)
    ->Name("shell/startup")
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// `--script` prints the generated script, to replay it by hand.
int main(int argc, char** argv) {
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
