// SPDX-License-Identifier: Apache-2.0
// The device's feature manager, debug-dump facility and script runner, through their C calls.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/platform/errors.hpp"
#include "frame/constants.hpp"
#include "platform/imports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;

// A file under the test's own temporary directory, removed at the end.
class TempFile {
 public:
  // A short write and a write error (-1) both differ from the content's size and throw, so a test
  // never runs on a truncated script.
  explicit TempFile(const std::string& content) {
    // An array and not a pointer to a literal: mkstemp writes the chosen name over the six X's in
    // place, so the path is copied from it only after the call.
    char name[] = "/tmp/diag_test.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = name;
    const ssize_t n = write(fd, content.data(), content.size());
    close(fd);
    if (n != static_cast<ssize_t>(content.size())) throw std::runtime_error("write failed");
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The record starts zeroed and both mode fields get the same value in each request, so the tests
// below vary only the path.
ScriptExecRequest request_for(const std::string& path) {
  ScriptExecRequest r{};
  r.script_path.assign(path);
  r.exec_mode_a.set(2);
  r.exec_mode_b.set(2);
  return r;
}

// Adds two helpers to the device fixture: one sends a feature switch through the C call, the other
// installs a dispatcher that records in `lines` what the script runner hands it.
class DiagServicesTest : public DeviceTest {
 protected:
  // The name may be null, which one step relies on. The two buffers only satisfy the call's
  // signature: their contents are not looked at, and the result code is all that comes back.
  int feature(const char* name, u32 action, u32 handle = kHandle) {
    char a[64] = {}, b[64] = {};
    return fm_cmi_set_feature_wait(handle, name, a, b, action);
  }
  std::vector<std::string> lines;
  // Call it again before each script, since it also empties `lines`. `fail_on` is captured by
  // value because the dispatcher runs after this function has returned. With the default empty
  // `fail_on`, a blank line that reached the dispatcher would return 2, so it would show in the
  // result code as well as in the list.
  void record_lines(const std::string& fail_on = {}) {
    lines.clear();
    platform().set_dispatcher([this, fail_on](std::string_view line) {
      // Recorded before the throw or the failing return, so a failed command still counts as
      // dispatched.
      lines.emplace_back(line);
      if (line == "throws") throw std::runtime_error("command threw");
      return line == fail_on ? 2 : 0;
    });
  }
};

TEST_F(DiagServicesTest, FeatureStartsOffAndFollowsTheSwitch) {
  EXPECT_FALSE(platform().feature_enabled("ldap"));
  struct Step {
    const char* name;
    const char* feature;
    u32 action;
    u32 handle;
    int code;
    bool enabled_after;
  };
  // The order matters: each step starts from the state the one before it left. The refused steps
  // sit between enable and disable, while the feature is on, and nearly all of them ask for a
  // disable, so one that wrongly took effect would turn `enabled_after` false.
  const Step steps[] = {
      {"enable", "ldap", FM_ACTION_ENABLE, kHandle, 0, true},
      {"enable again", "ldap", FM_ACTION_ENABLE, kHandle, 0, true},
      {"an unknown feature changes nothing", "bgp", FM_ACTION_DISABLE, kHandle,
       int(device::DEVERR_FEATURE_UNKNOWN), true},
      {"a name differing in case is unknown", "LDAP", FM_ACTION_DISABLE, kHandle,
       int(device::DEVERR_FEATURE_UNKNOWN), true},
      {"no name", nullptr, FM_ACTION_DISABLE, kHandle, int(device::DEVERR_FEATURE_UNKNOWN), true},
      {"an unknown action", "ldap", 7, kHandle, int(device::DEVERR_BAD_OPERATION), true},
      {"a handle no platform answers", "ldap", FM_ACTION_DISABLE, 99,
       int(device::DEVERR_NO_SERVICE), true},
      {"disable", "ldap", FM_ACTION_DISABLE, kHandle, 0, false},
      {"disable again", "ldap", FM_ACTION_DISABLE, kHandle, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const std::string before = snapshot();
    EXPECT_EQ(feature(s.feature, s.action, s.handle), s.code);
    EXPECT_EQ(platform().feature_enabled("ldap"), s.enabled_after);
    // Only a refused step must leave the whole store as it was; a successful one may write.
    if (s.code != 0) {
      EXPECT_EQ(snapshot(), before);
    }
  }
  EXPECT_FALSE(platform().feature_enabled("bgp"));
  // The direct call refuses an unknown name just as the C call does, and leaves no state behind
  // for it.
  EXPECT_EQ(platform().set_feature_enabled("bgp", true), device::DEVERR_FEATURE_UNKNOWN);
  EXPECT_FALSE(platform().feature_enabled("bgp"));
}

TEST_F(DiagServicesTest, FeatureStateIsKeptInTheStore) {
  char dir[] = "/tmp/diag_store.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/device.db";
  {
    // A platform on a file of its own, apart from the fixture's. The block ends its life before
    // the next one opens, so the second can know the state only from the file.
    device::Platform p(path);
    EXPECT_FALSE(p.feature_enabled("ldap"));
    EXPECT_EQ(p.set_feature_enabled("ldap", true), 0u);
  }
  {
    device::Platform p(path);  // as after a restart
    EXPECT_TRUE(p.feature_enabled("ldap"));
  }
  unlink(path.c_str());
  // SQLite may leave these side files beside the database. Unlinking one that is not there merely
  // fails, but rmdir needs the directory empty.
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
  rmdir(dir);
}

TEST_F(DiagServicesTest, DebugDumpRefusesWhatItDoesNotKnow) {
  const DumpArgs block{};
  struct Row {
    const char* name;
    u32 handle;
    DumpDestination destination;
    const void* args;
    u32 length;
    const char* routine;
    int code;
  };
  // Each row departs in one argument from the same call: kHandle, the words 0xFE000000 and 501, a
  // block of length 8 and the routine "mtrack_dump_memstats". A refusal can therefore be put down
  // to that argument alone; lengths 7 and 9 bracket the 8 from both sides.
  const Row rows[] = {
      {"an unknown routine",
       kHandle,
       {0xFE000000, 501},
       &block,
       8,
       "mtrack_dump_other",
       int(device::DEVERR_DUMP_REFUSED)},
      {"the routine name as a prefix",
       kHandle,
       {0xFE000000, 501},
       &block,
       8,
       "mtrack_dump",
       int(device::DEVERR_DUMP_REFUSED)},
      {"no routine name",
       kHandle,
       {0xFE000000, 501},
       &block,
       8,
       nullptr,
       int(device::DEVERR_DUMP_REFUSED)},
      {"another first word",
       kHandle,
       {0xFE000001, 501},
       &block,
       8,
       "mtrack_dump_memstats",
       int(device::DEVERR_DUMP_REFUSED)},
      {"another second word",
       kHandle,
       {0xFE000000, 500},
       &block,
       8,
       "mtrack_dump_memstats",
       int(device::DEVERR_DUMP_REFUSED)},
      {"a short block",
       kHandle,
       {0xFE000000, 501},
       &block,
       7,
       "mtrack_dump_memstats",
       int(device::DEVERR_DUMP_REFUSED)},
      {"a long block",
       kHandle,
       {0xFE000000, 501},
       &block,
       9,
       "mtrack_dump_memstats",
       int(device::DEVERR_DUMP_REFUSED)},
      {"no block",
       kHandle,
       {0xFE000000, 501},
       nullptr,
       8,
       "mtrack_dump_memstats",
       int(device::DEVERR_DUMP_REFUSED)},
      {"a handle no platform answers",
       99,
       {0xFE000000, 501},
       &block,
       8,
       "mtrack_dump_memstats",
       int(device::DEVERR_NO_SERVICE)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int code = 0;
    // The lambda's own return value goes to run_raw, so the dump's code is carried out through the
    // captured variable.
    const Outcome r = run_raw([&] {
      code = sdwrap_debug_dump(row.handle, row.destination, row.args, row.length, row.routine);
      return 0u;
    });
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(r.console, "");  // a refused dump prints nothing
  }
}

TEST_F(DiagServicesTest, DebugDumpPrintsMemoryStatistics) {
  struct Row {
    const char* name;
    u8 detail;
    std::vector<std::string> present, absent;
  };
  // `absent` is what tells the two forms apart: a brief dump that printed the detail lines too
  // would pass on `present` alone.
  const Row rows[] = {
      {"brief",
       0,
       {"(brief)\n", "  heap arena ", "  heap in use ", "  heap free ", "  mapped bytes ",
        "  VmSize ", "  VmRSS ", "  VmHWM "},
       {"  free chunks ", "  VmData ", "  RssAnon "}},
      {"detail",
       1,
       {"(detail)\n", "  heap in use ", "  mapped regions ", "  free chunks ", "  releasable top ",
        "  VmPeak ", "  VmRSS ", "  VmData ", "  RssAnon "},
       {}},
      {"any non-zero flag is detail", 0x7F, {"(detail)\n", "  free chunks "}, {}},
  };
  // Something in use on the heap, so its figure cannot be 0.
  const auto held = std::make_unique<std::vector<char>>(1 << 16, 'x');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DumpArgs block{};
    block.detail.set(row.detail);
    // Starts at a value that is not success, so the 0 expected below must come from the call.
    int code = -1;
    const Outcome r = run_raw([&] {
      code = sdwrap_debug_dump(kHandle, {0xFE000000, 501}, &block, sizeof block,
                               "mtrack_dump_memstats");
      return 0u;
    });
    EXPECT_EQ(code, 0);
    // rfind with position 0 matches only at the very start, so nothing may be printed ahead of
    // this heading.
    EXPECT_EQ(r.console.rfind("Memory statistics of process " + std::to_string(getpid()), 0), 0u)
        << r.console;
    for (const auto& s : row.present) EXPECT_NE(r.console.find(s), std::string::npos) << s;
    for (const auto& s : row.absent) EXPECT_EQ(r.console.find(s), std::string::npos) << s;
    const auto at = r.console.find("  heap in use ");
    // Has to stop the test here: the pointer arithmetic below needs a real position.
    ASSERT_NE(at, std::string::npos);
    char* end = nullptr;
    // 14 is the length of "  heap in use ". strtoull skips padding before the number and leaves
    // `end` on the first character after the digits, where the seven characters " bytes\n" must
    // follow.
    const unsigned long long in_use = std::strtoull(r.console.c_str() + at + 14, &end, 10);
    EXPECT_EQ(std::string(end, 7), " bytes\n");
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator leaves the C library's figures at 0
    EXPECT_GT(in_use, 0u);
#else
    (void)in_use;
#endif
  }
}

TEST_F(DiagServicesTest, ScriptRunnerDispatchesEveryLineInOrder) {
  struct Row {
    const char* name;
    std::string content;
    std::string fail_on;
    std::vector<std::string> dispatched;
    int code;
  };
  // The second row's content splits into "", "show a", "", "   \t" and "show b", of which two are
  // dispatched. In the failing row the dispatcher returns 2, yet the script answers
  // DEVERR_SCRIPT_FAILED: the command's own code is not passed on.
  const Row rows[] = {
      {"plain lines", "show a\nshow b\n", {}, {"show a", "show b"}, 0},
      {"empty and blank lines are skipped, a last line without newline runs",
       "\nshow a\n\n   \t\nshow b",
       {},
       {"show a", "show b"},
       0},
      {"carriage returns are dropped", "show a\r\nshow b\r\n", {}, {"show a", "show b"}, 0},
      {"an empty file runs nothing and succeeds", "", {}, {}, 0},
      {"a failing line fails the script, the rest still runs",
       "show a\nbad\nshow c\n",
       "bad",
       {"show a", "bad", "show c"},
       int(device::DEVERR_SCRIPT_FAILED)},
      {"a command that throws has failed",
       "throws\nshow b\n",
       {},
       {"throws", "show b"},
       int(device::DEVERR_SCRIPT_FAILED)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const TempFile file(row.content);
    record_lines(row.fail_on);
    ScriptExecRequest req = request_for(file.path());
    EXPECT_EQ(zon_execute_script_file2(&req), row.code);
    EXPECT_EQ(lines, row.dispatched);
  }
}

// A command may set another dispatcher while the script runs (a shell starting over): the
// script finishes with the one it started with, and the next script uses the new one.
TEST_F(DiagServicesTest, ScriptRunnerKeepsItsDispatcherForTheWholeScript) {
  const TempFile file("show a\nswitch\nshow c\n");
  std::vector<std::string> first, second;
  // This closure is replaced while it is still executing its second line, so the runner needs a
  // hold on it that does not depend on what the platform currently stores.
  platform().set_dispatcher([&](std::string_view line) {
    first.emplace_back(line);
    if (line == "switch")
      platform().set_dispatcher([&](std::string_view l) {
        // Takes "switch" as an ordinary line, so the second run does not change dispatchers again.
        second.emplace_back(l);
        return 0;
      });
    return 0;
  });
  ScriptExecRequest req = request_for(file.path());
  EXPECT_EQ(zon_execute_script_file2(&req), 0);
  EXPECT_EQ(first, (std::vector<std::string>{"show a", "switch", "show c"}));
  // The new dispatcher was already installed when "show c" ran, yet it has received nothing.
  EXPECT_TRUE(second.empty());
  // The same request runs again from the file's first line; `second` gets all three lines.
  EXPECT_EQ(zon_execute_script_file2(&req), 0);
  EXPECT_EQ(second, (std::vector<std::string>{"show a", "switch", "show c"}));
}

TEST_F(DiagServicesTest, ScriptRunnerRefusals) {
  const TempFile file("show a\n");
  char dir[] = "/tmp/diag_dir.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Row {
    const char* name;
    std::string path;
    bool dispatcher;
    int code;
  };
  // The first row has a readable file and lacks only the dispatcher; the others have a dispatcher
  // and a path that cannot be read as a script, so each code has one cause.
  const Row rows[] = {
      {"no dispatcher", file.path(), false, int(device::DEVERR_NO_DISPATCHER)},
      {"a missing file", file.path() + ".missing", true, int(device::DEVERR_SCRIPT_UNREADABLE)},
      {"a directory", dir, true, int(device::DEVERR_SCRIPT_UNREADABLE)},
      {"no name", "", true, int(device::DEVERR_SCRIPT_UNREADABLE)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    record_lines();
    // record_lines has just installed a dispatcher, so it must be taken away after that call.
    if (!row.dispatcher) platform().set_dispatcher(nullptr);
    ScriptExecRequest req = request_for(row.path);
    EXPECT_EQ(zon_execute_script_file2(&req), row.code);
    EXPECT_TRUE(lines.empty());
  }
  rmdir(dir);
  // The last row left a dispatcher installed, so the null request is what is refused here.
  EXPECT_EQ(zon_execute_script_file2(nullptr), int(device::DEVERR_BAD_RECORD));
}

TEST_F(DiagServicesTest, ScriptRunnerWithoutPlatform) {
  const TempFile file("show a\n");
  // With a dispatcher and a readable file in place, the absent platform is the only reason left to
  // refuse.
  record_lines();
  ScriptExecRequest req = request_for(file.path());
  device::unregister_platform(kHandle);
  int code = 0;
  {
    // Unregistering the handle is not enough by itself: the active platform is also set to none,
    // for this block only.
    const device::ActivePlatform none(nullptr);
    code = zon_execute_script_file2(&req);
  }
  // Registered again before the checks, so the fixture has its platform back whatever they find.
  // An ASSERT placed between the two registry calls could return early and skip this.
  device::register_platform(kHandle, &platform());
  EXPECT_EQ(code, int(device::DEVERR_NO_SERVICE));
  EXPECT_TRUE(lines.empty());
}

}  // namespace
