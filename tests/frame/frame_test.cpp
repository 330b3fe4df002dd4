// SPDX-License-Identifier: Apache-2.0
// The shared helpers of the command frame.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "device/platform/errors.hpp"
#include "frame/command.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;

class FrameTest : public DeviceTest {};

TEST_F(FrameTest, PrintErrorLdapPrintsOnlyPositiveCodes) {
  struct Case {
    i32 code;
    std::string console;
  } const cases[] = {
      {static_cast<i32>(ERR_ENTRY_NOT_FOUND), "Error: no such LDAP server or search map\n"},
      {0x1234, "Error: unknown error 0x00001234\n"},
      {0, ""},
      {-5, ""},
      {std::numeric_limits<i32>::min(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Outcome r = run_raw([&] {
      print_error_ldap(c.code);
      return 0u;
    });
    EXPECT_EQ(r.console, c.console);
  }
}

TEST_F(FrameTest, ParamValueOfZeroIsNullWithoutReadingTheContext) {
  EXPECT_EQ(param_value(nullptr, 0), nullptr);
  void* c = ctx().str(KW_ROOTDN, "dc=x").u32v(KW_PORT, 636).build();
  EXPECT_STREQ(static_cast<const char*>(param_value(c, 1)), "dc=x");
  u32 port = 0;
  std::memcpy(&port, param_value(c, 2), sizeof port);
  EXPECT_EQ(port, 636u);
}

TEST_F(FrameTest, AKeywordWithoutAValueReadsAsEmptyTextAndZero) {
  const Command cmd{ctx().flag(KW_IDLE_TIME).flag(KW_TEST_USER).build()};
  EXPECT_EQ(cmd.param(1).value(), nullptr);
  EXPECT_EQ(cmd.param(1).number(), 0u);
  EXPECT_STREQ(cmd.param(2).text(), "");
}

TEST_F(FrameTest, CommandViewReadsEveryFieldAtItsOffset) {
  // The header's fields written at their offsets as a host writes them, not through the frame's
  // own table (which the context builder shares with the view).
  void* raw = ctx().host("2001:db8::1", HOST_IPV6).build();
  const auto put = [bytes = static_cast<std::byte*>(raw)](std::size_t at, auto value) {
    std::memcpy(bytes + at, &value, sizeof value);
  };
  put(12, u32{1});           // negated
  put(16, u32{0xABCD});      // exec token
  put(20, u32{9});           // skip flag
  put(36, std::uint8_t{2});  // skip byte
  put(40, u32{42});          // service handle
  put(1160, u32{3});         // supervisor state
  const Command cmd{raw};
  EXPECT_EQ(cmd.param_count(), 1u);
  EXPECT_TRUE(cmd.negated());
  EXPECT_TRUE(cmd.skip_flag());
  EXPECT_TRUE(cmd.skip_byte());
  EXPECT_FALSE(cmd.on_active_supervisor());
  EXPECT_EQ(cmd.exec_token(), 0xABCDu);
  EXPECT_EQ(cmd.handle(), 42u);
  EXPECT_EQ(cmd.buf_a(), static_cast<char*>(raw) + 776);
  EXPECT_EQ(cmd.buf_b(), static_cast<char*>(raw) + 840);
  const Param p = cmd.param(1);
  EXPECT_EQ(p.keyword(), KW_HOST);
  EXPECT_EQ(p.kind(), VALUE_HOST);
  EXPECT_EQ(p.host_kind(), HOST_IPV6);
  EXPECT_STREQ(p.text(), "2001:db8::1");
  cmd.clear_negated();
  EXPECT_FALSE(cmd.negated());
}

TEST_F(FrameTest, PackAndPrintWritesOneLineWithOneTypedValue) {
  const u32 value = 389;
  const Outcome r = run_raw([&] {
    TypedArg arg{};
    void* rx = cmd_paraminfo_to_rxhandle(ctx().build());
    const int rc = pack_and_print(rx, &arg, TAG_GLOBAL_PORT, &value, 4, "port         : %s\n");
    cmd_prt_send(rx);
    return static_cast<u32>(rc);
  });
  EXPECT_EQ(r.result, 0u);
  ASSERT_EQ(r.sent.size(), 1u);
  ASSERT_EQ(r.sent[0].size(), 1u);
  const device::Print& p = r.sent[0][0];
  EXPECT_EQ(p.format, "port         : %s\n");
  ASSERT_EQ(p.values.size(), 1u);
  EXPECT_EQ(p.values[0].tag, TAG_GLOBAL_PORT);
  EXPECT_EQ(p.values[0].number(), 389u);
  EXPECT_EQ(r.sent_text(), "port         : 389\n");
}

// A copy of a context whose last byte is the last readable one: a read past the context faults.
class ContextAtAGuardPage {
 public:
  explicit ContextAtAGuardPage(const void* context)
      : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("no guarded page");
    base_ = static_cast<std::byte*>(p);
    mprotect(base_ + page_, page_, PROT_NONE);
    context_ = base_ + page_ - ctx::size;
    std::memcpy(context_, context, ctx::size);
  }
  ~ContextAtAGuardPage() { munmap(base_, 2 * page_); }
  ContextAtAGuardPage(const ContextAtAGuardPage&) = delete;
  ContextAtAGuardPage& operator=(const ContextAtAGuardPage&) = delete;
  void* get() const { return context_; }

 private:
  std::size_t page_;
  std::byte* base_ = nullptr;
  std::byte* context_ = nullptr;
};

// The count is a byte and the context has 64 slots; the word after them is the supervisor state
// (1: address 1), and the context ends there. Every handler takes at most 64 parameters
// whatever the count says, and does what it does with exactly 64.
TEST_F(FrameTest, ACountAbove64TakesTheFirst64Parameters) {
  Ctx c = ctx();
  for (u32 i = 0; i < ctx::max_params; ++i) c.u32v(KW_PORT, 1000 + i);
  const struct {
    const char* name;
    Handler handler;
  } handlers[] = {
#define LDAPCMD_HANDLER(name) {#name, name},
#include "ldapcmd/exports.def"
  };
  for (const auto& h : handlers) {
    SCOPED_TRACE(h.name);
    reset_platform();
    const Outcome at_64 = run(h.handler, c);
    reset_platform();
    const Outcome at_200 = run_raw([&] {
      const ContextAtAGuardPage guarded(c.build());
      static_cast<unsigned char*>(guarded.get())[ctx::param_count] = 200;
      return h.handler(guarded.get());
    });
    EXPECT_EQ(at_200.result, at_64.result);
    EXPECT_EQ(at_200.sent_text(), at_64.sent_text());
    if (std::string_view(h.name) != "ldap_show_memstats") {  // its figures move between runs
      EXPECT_EQ(at_200.console, at_64.console);
    }
  }
}

TEST_F(FrameTest, NoReceiveHandleWithoutAChannel) {
  EXPECT_EQ(cmd_paraminfo_to_rxhandle(Ctx().handle(kHandle).build()), nullptr);
}

}  // namespace
