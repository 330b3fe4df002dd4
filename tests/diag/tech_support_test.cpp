// SPDX-License-Identifier: Apache-2.0
// show_tech_ldap against the device's script runner: the file the runner sees at call time,
// the request it gets, and what is left behind.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"
#include "support/tech_support_script.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;

// Exercises show_tech_ldap, which writes a script to a file named after the process id, hands it
// to the script runner and removes it. A hook inspects the file while the runner is being called,
// and a dispatcher logs the lines the script executes. The tests cover a normal run, a failing
// run, a name that is already taken and a write cut short. The fixture unlinks the script path
// before and after each test, because a leftover file would make the command refuse to run.
const std::vector<std::string> kCommands = {
    "show startup-config ldap",
    "show running-config ldap all",
    "show aaa authentication",
    "show aaa authorization",
    "show system internal ldap event-history msgs",
    "show system internal ldap event-history errors",
};
constexpr char kUnableToOpen[] = "Error: unable to open tmp file\n";
constexpr char kUnableToWrite[] = "Error: unable to write tmp file\n";
// Four different bytes, so a shifted or byte-swapped token changes the compared request.
constexpr u32 kToken = 0xA1B2C3D4;

// Depends on the calling process: after a fork the child gets a path of its own, different from
// the parent's.
std::string script_path() { return "/tmp/tech_ldap." + std::to_string(getpid()); }

// What is at a path, not following a link.
struct Seen {
  bool exists = false;
  bool regular = false;
  mode_t mode = 0;
  uid_t owner = 0;
  std::string bytes;   // a regular file's content
  std::string target;  // a link's target
};

// Uses lstat so that a link is described itself and not its target. A missing path returns the
// defaults with exists false; something that is neither link nor regular file gets just mode and
// owner.
Seen look(const std::string& path) {
  Seen s;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.regular = S_ISREG(st.st_mode);
  // Drops the file-type bits and keeps permissions with setuid, setgid and sticky: 0100600 becomes
  // 0600.
  s.mode = st.st_mode & 07777;
  s.owner = st.st_uid;
  if (S_ISLNK(st.st_mode)) {
    char buf[256];
    // readlink adds no terminating NUL, so the returned length marks the end of the target.
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n > 0) s.target.assign(buf, static_cast<std::size_t>(n));
  } else if (s.regular) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[512];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
      s.bytes.append(buf, static_cast<std::size_t>(n));
    if (fd >= 0) close(fd);
  }
  return s;
}

// The request as the runner must receive it: the name, the two modes and the token, all else 0.
std::string expected_request(const std::string& path, u32 token) {
  // Starts with all 1556 bytes zero. The path goes in at byte 4, replacing as many bytes as it
  // has, so the size stays the same; the three words then fill bytes 776 to 787.
  std::string r(1556, '\0');
  r.replace(4, path.size(), path);
  const u32 words[] = {2, 2, token};
  std::memcpy(r.data() + 776, words, sizeof words);
  return r;
}

class TechSupportTest : public DeviceTest {
 protected:
  TechSupportTest() { unlink(script_path().c_str()); }
  ~TechSupportTest() override { unlink(script_path().c_str()); }

  // Records every line the runner dispatches; `fail_on` makes that command fail.
  void dispatch_to_log(const std::string& fail_on = {}) {
    lines.clear();
    // A nonzero return marks the line as failed. With the default empty fail_on, none of kCommands
    // matches and each one succeeds.
    platform().set_dispatcher([this, fail_on](std::string_view line) {
      lines.emplace_back(line);
      return line == fail_on ? 1 : 0;
    });
  }
  // Looks at the script file when the runner is called; `answer` stands in for the runner.
  void watch_runner(std::optional<long> answer = std::nullopt) {
    // An empty at_call means the runner was not called, which differs from a call that found no
    // file (exists false).
    at_call.reset();
    observer.hook = [this, answer](const device::PlatformCall& call) -> std::optional<long> {
      if (call.fn != Fn::ExecuteScript) return std::nullopt;
      const auto* req = static_cast<const ScriptExecRequest*>(call.record);
      // The look has to happen inside the call, since the command has removed the file by the time
      // it returns.
      at_call = look(std::string(req->script_path.view()));
      return answer;
    };
  }
  Outcome run_tech() { return run(show_tech_ldap, ctx().token(kToken)); }

  std::vector<std::string> lines;
  std::optional<Seen> at_call;
};

TEST_F(TechSupportTest, RunsTheScriptFileAndRemovesIt) {
  // A file created under umask 0277 cannot get the owner's write bit (0600 would become 0400), yet
  // mode 0600 is expected in each round, so the create mode alone is not enough.
  const mode_t umasks[] = {022, 0, 077, 0277};  // 0277 would leave the owner no write bit
  for (const mode_t mask : umasks) {
    char trace[16];
    std::snprintf(trace, sizeof trace, "umask %04o", static_cast<unsigned>(mask));
    SCOPED_TRACE(trace);
    observer.clear();
    dispatch_to_log();
    watch_runner();
    // The umask belongs to the whole process, so it is put back straight after the run, before any
    // check can leave the test.
    const mode_t saved = umask(mask);
    const Outcome r = run_tech();
    umask(saved);
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(lines, kCommands);
    ASSERT_TRUE(at_call.has_value());
    EXPECT_TRUE(at_call->regular);
    EXPECT_EQ(at_call->mode, 0600u);
    EXPECT_EQ(at_call->owner, getuid());
    EXPECT_EQ(at_call->bytes, kTechSupportScript);
    // The 192-byte limit in FailingWriteRunsNothing relies on this size to cut off just the last
    // byte.
    EXPECT_EQ(at_call->bytes.size(), 193u);
    const auto runs = observer.of(Fn::ExecuteScript);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].record_before, expected_request(script_path(), kToken));
    EXPECT_EQ(runs[0].result, 0);
    EXPECT_FALSE(look(script_path()).exists);
  }
}

TEST_F(TechSupportTest, FailingRunFailsSilentlyAndRemovesTheFile) {
  struct Row {
    const char* name;
    bool dispatcher;
    std::string fail_on;
    std::optional<long> answer;
    // A failing command does not stop the script, so the first row still expects all six lines. In
    // the other rows no line gets as far as the dispatcher.
    std::vector<std::string> dispatched;
  };
  const Row rows[] = {
      {"one command of the script fails", true, "show aaa authorization", {}, kCommands},
      {"no shell to run the script", false, {}, {}, {}},
      {"the runner answers a code", true, {}, long{device::DEVERR_SCRIPT_FAILED}, {}},
      {"the runner answers a negative code", true, {}, -1L, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    observer.clear();
    dispatch_to_log(row.fail_on);
    // Comes after dispatch_to_log, which also empties `lines`; otherwise the six lines of the row
    // before would still be there.
    if (!row.dispatcher) platform().set_dispatcher(nullptr);
    watch_runner(row.answer);
    const Outcome r = run_tech();
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(lines, row.dispatched);
    ASSERT_TRUE(at_call.has_value());
    EXPECT_EQ(at_call->bytes, kTechSupportScript);
    EXPECT_EQ(observer.count(Fn::ExecuteScript), 1u);
    EXPECT_FALSE(look(script_path()).exists);
  }
}

TEST_F(TechSupportTest, ExistingNameIsLeftAloneAndNothingRuns) {
  const std::string other = script_path() + ".elsewhere";
  struct Row {
    const char* name;
    bool regular;       // else a link to `other`
    bool other_exists;  // the link's target
  };
  const Row rows[] = {
      {"a file of that name", true, false},
      {"a link to another file", false, true},
      {"a link to a name not yet created", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The previous row leaves its file or link at this name, and O_EXCL or symlink would then fail
    // with EEXIST.
    unlink(script_path().c_str());
    unlink(other.c_str());
    if (row.regular || row.other_exists) {
      const std::string at = row.regular ? script_path() : other;
      const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "keep me\n", 8), 8);
      close(fd);
      // The mode given to open is reduced by the umask; chmod sets exactly 0644.
      chmod(at.c_str(), 0644);
    }
    if (!row.regular) {
      ASSERT_EQ(symlink(other.c_str(), script_path().c_str()), 0);
    }
    const Seen name_before = look(script_path());
    const Seen other_before = look(other);
    observer.clear();
    dispatch_to_log();
    const Outcome r = run_tech();
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, kUnableToOpen);
    EXPECT_EQ(observer.count(Fn::ExecuteScript), 0u);
    EXPECT_TRUE(lines.empty());
    const Seen name_after = look(script_path());
    const Seen other_after = look(other);
    EXPECT_TRUE(name_after.exists);
    EXPECT_EQ(name_after.regular, name_before.regular);
    EXPECT_EQ(name_after.mode, name_before.mode);
    EXPECT_EQ(name_after.bytes, name_before.bytes);
    EXPECT_EQ(name_after.target, name_before.target);
    // Matters most for the dangling link: a create that followed it would bring `other` into
    // being, so it must still not exist.
    EXPECT_EQ(other_after.exists, other_before.exists);
    EXPECT_EQ(other_after.bytes, other_before.bytes);
    unlink(other.c_str());
  }
}

// A write the system cuts short or refuses (the file-size limit of the process) must not run a
// truncated script: the file is removed, nothing runs, one line says why. Run in a child, so
// the limit stays there.
TEST_F(TechSupportTest, FailingWriteRunsNothing) {
  struct Row {
    const char* name;
    // In bytes, against a script of 193: 0 refuses the first write, while 100 and 192 allow a
    // partial one.
    rlim_t limit;
  };
  const Row rows[] = {
      {"nothing can be written", 0},
      {"the write stops after 100 bytes", 100},
      {"all but the last byte", 192},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // fork copies unflushed stdio data, so pending text could otherwise be printed by both
    // processes.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      // Exceeding the limit raises SIGXFSZ, which kills the process by default; when ignored,
      // write fails with EFBIG and the command can handle it.
      std::signal(SIGXFSZ, SIG_IGN);
      observer.clear();
      dispatch_to_log();
      rlimit saved{};
      getrlimit(RLIMIT_FSIZE, &saved);
      const Outcome r = run_raw([&] {
        rlimit low = saved;
        // Lowers the soft limit and keeps the hard one, so the process may raise it again
        // afterwards.
        low.rlim_cur = row.limit;
        setrlimit(RLIMIT_FSIZE, &low);
        const u32 result = show_tech_ldap(ctx().token(kToken).build());
        setrlimit(RLIMIT_FSIZE, &saved);  // before the console capture writes what it holds
        return result;
      });
      // Expectations recorded in the child would be lost to the parent, so the outcome travels as
      // text through the pipe. The file check is also made here, as script_path() names the
      // child's file only in the child.
      const std::string report = std::to_string(r.result) + "\n" +
                                 std::to_string(observer.count(Fn::ExecuteScript)) + "\n" +
                                 std::to_string(lines.size()) + "\n" +
                                 std::to_string(look(script_path()).exists) + "\n" + r.console;
      const ssize_t n = write(fds[1], report.data(), report.size());
      // Leaves without destructors or exit handlers, so the child does not go on to run the
      // remaining tests.
      _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // As long as the parent holds a write end, read does not report end of file and the loop below
    // would hang.
    close(fds[1]);
    std::string report;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
      report.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waits only after draining the pipe, so the child cannot be stuck on a full pipe while the
    // parent waits for it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // result, runner calls, dispatched lines, file left behind, then the console
    EXPECT_EQ(report, std::to_string(RESULT_FAIL) + "\n0\n0\n0\n" + kUnableToWrite);
  }
}

}  // namespace
