// SPDX-License-Identifier: Apache-2.0
// ldap_show_memstats against the device's debug-dump facility.
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;

// Checks what ldap_show_memstats asks of the debug-dump facility and what it prints itself. A hook
// on the observer copies each dump request and either answers it with a fixed code or lets the
// device do so. The first test uses fixed codes to check the request and the result; the second
// lets the device answer and checks the report's shape. watch() has to be called before each run,
// as it empties the request list and installs the hook.
constexpr char kNoForm[] = "Error: 'no' option is not supported with this command\n";

// The argument block as the facility must receive it.
std::string block(u8 detail) {
  // The explicit length 4 is needed: built from the literal alone, the string would end at the
  // first NUL and be empty. block(1) gives the 8 bytes 00 00 00 00 01 00 00 00.
  return std::string("\0\0\0\0", 4) + char(detail) + std::string(3, '\0');
}

// A copy of one dump call, taken while the call is in progress. The generic call fields are stored
// under other names here: object_class as word0, op as word1 and mode as length.
struct Request {
  u32 handle, word0, word1, length;
  std::string block;
  std::string routine;
};

class MemstatsTest : public DeviceTest {
 protected:
  // Every dump request the command sends; answered with `answer`, or by the device when empty.
  void watch(std::optional<long> answer) {
    requests.clear();
    // Captures `answer` by value because watch() has returned by the time the hook runs, and
    // `this` because requests are added to the fixture.
    observer.hook = [this, answer](const device::PlatformCall& call) -> std::optional<long> {
      if (call.fn != Fn::DebugDump) return std::nullopt;
      // A null routine is stored as "(null)", since constructing a std::string from a null pointer
      // is undefined; the name check then fails with readable text.
      const char* routine = static_cast<const char*>(call.args[0]);
      requests.push_back(
          Request{call.handle, call.object_class, call.op, call.mode,
                  std::string(static_cast<const char*>(call.record), call.record_size),
                  routine ? routine : "(null)"});
      return answer;
    };
  }
  std::vector<Request> requests;
};

struct Case {
  const char* name;
  Ctx command;
  // Not optional, so the device does not answer in this table: even 0 is a scripted answer, and no
  // report reaches the console.
  long answer;
  u32 result;
  std::string console;
  std::optional<u8> detail;  // none: no request sent
};

TEST_F(MemstatsTest, Cases) {
  const Ctx c = ctx();
  const Case cases[] = {
      {"brief", Ctx(c), 0, RESULT_OK, "", 0},
      {"detail", Ctx(c).flag(KW_DETAIL), 0, RESULT_OK, "", 1},
      {"detail after other keywords", Ctx(c).flag(KW_HOST).u32v(KW_PORT, 5).flag(KW_DETAIL), 0,
       RESULT_OK, "", 1},
      {"detail first, then others", Ctx(c).flag(KW_DETAIL).str(KW_ROOTDN, "x"), 0, RESULT_OK, "",
       1},
      {"detail given twice", Ctx(c).flag(KW_DETAIL).flag(KW_DETAIL), 0, RESULT_OK, "", 1},
      {"other keywords only are ignored", Ctx(c).flag(KW_COMPARE).u32v(KW_TIMEOUT, 1), 0, RESULT_OK,
       "", 0},
      {"a refused dump still succeeds", Ctx(c).flag(KW_DETAIL), long{device::DEVERR_DUMP_REFUSED},
       RESULT_OK, "", 1},
      {"a negative answer still succeeds", Ctx(c), -1, RESULT_OK, "", 0},
      {"negated form refused", Ctx(c).no(), 0, RESULT_FAIL, kNoForm, {}},
      {"negated form with detail refused",
       Ctx(c).no().flag(KW_DETAIL),
       0,
       RESULT_FAIL,
       kNoForm,
       {}},
      {"skip byte", Ctx(c).flag(KW_DETAIL).skip_byte(), 0, RESULT_OK, "", {}},
      {"skip byte in the negated form", Ctx(c).no().skip_byte(), 0, RESULT_OK, "", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    observer.clear();
    watch(k.answer);
    const Outcome r = run(ldap_show_memstats, k.command);
    EXPECT_EQ(r.result, k.result);
    EXPECT_EQ(r.console, k.console);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(r.pending.empty());
    // The observer counts calls to all functions, the hook records dumps alone, so equal sizes
    // rule out other platform calls. Refused and skipped rows have 0 on both sides.
    EXPECT_EQ(observer.calls.size(), requests.size());  // the dump request and nothing else
    // Fatal on mismatch, because requests[0] is read below.
    ASSERT_EQ(requests.size(), k.detail ? 1u : 0u);
    if (!k.detail) continue;
    const Request& q = requests[0];
    EXPECT_EQ(q.handle, kHandle);
    EXPECT_EQ(q.word0, 0xFE000000u);
    EXPECT_EQ(q.word1, 501u);
    EXPECT_EQ(q.length, 8u);
    EXPECT_EQ(q.block, block(*k.detail));
    EXPECT_EQ(q.routine, "mtrack_dump_memstats");
  }
}

// The device's facility answers the request: the report appears on the console, brief or in
// detail, and the command still adds nothing of its own.
TEST_F(MemstatsTest, DeviceFacilityPrintsTheReport) {
  struct Row {
    const char* name;
    Ctx command;
    const char* heading;
    bool detail_lines;
  };
  const Row rows[] = {
      {"brief", ctx(), "brief", false},
      {"detail", ctx().flag(KW_DETAIL), "detail", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    observer.clear();
    watch(std::nullopt);
    const Outcome r = run(ldap_show_memstats, row.command);
    EXPECT_EQ(r.result, RESULT_OK);
    ASSERT_EQ(requests.size(), 1u);
    // The figures change from run to run, so the pattern fixes the layout and leaves the numbers
    // open. regex_match must cover the whole console, so a line added by the command itself would
    // fail here.
    const std::regex report("Memory statistics of process " + std::to_string(getpid()) + " \\(" +
                            row.heading +
                            "\\)\nAllocator:\n(  [a-z ]+ +[0-9]+( bytes)?\n)+Process status:\n"
                            "(  [A-Za-z]+ +[0-9]+ kB\n)+");
    EXPECT_TRUE(std::regex_match(r.console, report)) << r.console;
    EXPECT_NE(r.console.find("  heap in use "), std::string::npos);
    EXPECT_NE(r.console.find("  VmRSS "), std::string::npos);
    // Compares two booleans: the label must be present in the detailed report and absent from the
    // brief one.
    EXPECT_EQ(r.console.find("  free chunks ") != std::string::npos, row.detail_lines);
    EXPECT_EQ(r.console.find("  VmData ") != std::string::npos, row.detail_lines);
  }
}

}  // namespace
