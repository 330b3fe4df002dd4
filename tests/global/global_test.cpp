// SPDX-License-Identifier: Apache-2.0
// config_ldap_global against the device platform.
#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;

// Tests config_ldap_global as a read-modify-write of one stored settings record. Each table row
// seeds the record, may make the read or the write fail, runs the command and compares the stored
// record byte for byte. The other tests check the order and arguments of the two platform calls,
// the defaults of a new device, and that bytes without a known meaning survive a change.
constexpr char kWarning[] = "\nWarning: Ldap global port configuration cli will be deprecated.\n\n";

// Fills the uninterpreted bytes with counting patterns, from 1 in kept_4 and from 0xA0 in kept_80,
// so a byte that is lost, zeroed or moved shows up in a comparison.
GlobalSettings settings(u32 deadtime, u32 timeout, u32 port) {
  GlobalSettings g{};
  g.deadtime.set(deadtime);
  g.timeout.set(timeout);
  g.port.set(port);
  for (std::size_t i = 0; i < g.kept_4.size(); ++i) g.kept_4[i] = std::byte(i + 1);
  for (std::size_t i = 0; i < g.kept_80.size(); ++i) g.kept_80[i] = std::byte(0xA0 + i);
  return g;
}

// Selects which step of the command fails: CMI_OP_GET breaks the read, CMI_OP_SET the write.
// Either way the row expects the seed to remain stored.
struct Fault {
  u32 op = 0;  // 0: none
  u32 code = 0;
};

struct Case {
  const char* name;
  Ctx command;
  Fault fault;
  u32 result;
  std::string console;
  GlobalSettings stored;
};

class GlobalTest : public DeviceTest {};

TEST_F(GlobalTest, Cases) {
  // Differs from the defaults 0, 5 and 389 in each field, so a negated form that resets a value
  // can be told from one that does nothing: timeout goes from 20 to 5.
  const GlobalSettings seed = settings(10, 20, 30);
  const Ctx c = ctx();
  const Case cases[] = {
      {"deadtime", Ctx(c).u32v(KW_DEADTIME, 7), {}, RESULT_OK, "", settings(7, 20, 30)},
      {"timeout", Ctx(c).u32v(KW_TIMEOUT, 9), {}, RESULT_OK, "", settings(10, 9, 30)},
      {"port warns", Ctx(c).u32v(KW_PORT, 636), {}, RESULT_OK, kWarning, settings(10, 20, 636)},
      {"negated deadtime stores 0",
       Ctx(c).no().u32v(KW_DEADTIME, 7),
       {},
       RESULT_OK,
       "",
       settings(0, 20, 30)},
      {"negated timeout stores 5",
       Ctx(c).no().u32v(KW_TIMEOUT, 9),
       {},
       RESULT_OK,
       "",
       settings(10, 5, 30)},
      {"negated port stores 389 and still warns",
       Ctx(c).no().u32v(KW_PORT, 7),
       {},
       RESULT_OK,
       kWarning,
       settings(10, 20, 389)},
      {"port and timeout in one write",
       Ctx(c).u32v(KW_PORT, 1).u32v(KW_TIMEOUT, 2),
       {},
       RESULT_OK,
       kWarning,
       settings(10, 2, 1)},
      {"a later keyword of the same kind wins",
       Ctx(c).u32v(KW_TIMEOUT, 2).u32v(KW_TIMEOUT, 3),
       {},
       RESULT_OK,
       "",
       settings(10, 3, 30)},
      {"values stored without range checks",
       Ctx(c).u32v(KW_DEADTIME, 0xFFFFFFFF),
       {},
       RESULT_OK,
       "",
       settings(0xFFFFFFFF, 20, 30)},
      {"no parameters writes back unchanged", Ctx(c), {}, RESULT_OK, "", seed},
      {"unknown keyword writes nothing, the warning stays",
       Ctx(c).u32v(KW_PORT, 7).u32v(KW_IDLE_TIME, 1),
       {},
       RESULT_FAIL,
       kWarning,
       seed},
      {"wrong kind writes nothing", Ctx(c).str(KW_TIMEOUT, "5"), {}, RESULT_FAIL, "", seed},
      {"negated wrong kind writes nothing",
       Ctx(c).no().u32v(KW_PORT, 5, VALUE_STRING),
       {},
       RESULT_FAIL,
       "",
       seed},
      {"failed read",
       Ctx(c).u32v(KW_PORT, 7),
       {CMI_OP_GET, ERR_ENTRY_NOT_FOUND},
       RESULT_FAIL,
       "Error: no such LDAP server or search map\n"
       "Error: could not retrieve LDAP global configuration\n",
       seed},
      {"failed write",
       Ctx(c).u32v(KW_TIMEOUT, 7),
       {CMI_OP_SET, device::DEVERR_STORE_BUSY},
       RESULT_FAIL,
       "Error: the configuration store is locked by another session\n"
       "Error: could not configure LDAP global configuration\n",
       seed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Seeding comes before this row's fault is installed, so storing the seed is not what fails.
    store_global(seed);
    observer.clear();
    if (k.fault.op) observer.fail(Fn::GlobalConfig, k.fault.op, 1, k.fault.code);
    const Outcome r = run(config_ldap_global, k.command);
    EXPECT_EQ(r.result, k.result);
    EXPECT_EQ(r.console, k.console);
    // Compares the whole record, so a row that changes one field also proves that the other two
    // and the kept bytes stayed as seeded.
    EXPECT_EQ(bytes_of(stored_global()), bytes_of(k.stored));
  }
}

TEST_F(GlobalTest, CallsGetThenSetWithModeTwoAndTheContextBuffers) {
  // The raw pointer is kept because the buffers passed to the platform must be addresses inside
  // this context, at offsets 776 and 840, and not copies.
  void* raw = ctx().u32v(KW_PORT, 1).build();
  run_raw([&] { return config_ldap_global(raw); });
  const auto calls = observer.of(Fn::GlobalConfig);
  // Fatal on mismatch, since both entries are indexed next. Exactly two calls means one read and
  // one write even though the command carries a parameter.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, CMI_OP_GET);
  EXPECT_EQ(calls[1].op, CMI_OP_SET);
  for (const auto& call : calls) {
    EXPECT_EQ(call.handle, kHandle);
    EXPECT_EQ(call.mode, MODE_ALL);
    EXPECT_EQ(call.buf_a, static_cast<char*>(raw) + 776);
    EXPECT_EQ(call.buf_b, static_cast<char*>(raw) + 840);
  }
}

// Relies on nothing having been stored earlier in the test. The values 0, 5 and 389 are also what
// the negated forms write in Cases.
TEST_F(GlobalTest, ANewDeviceAnswersItsDefaults) {
  const GlobalSettings g = stored_global();
  EXPECT_EQ(g.deadtime.get(), 0u);
  EXPECT_EQ(g.timeout.get(), 5u);
  EXPECT_EQ(g.port.get(), 389u);
}

TEST_F(GlobalTest, TheStoreKeepsBytesTheLibraryDoesNotInterpret) {
  const GlobalSettings seed = settings(1, 2, 3);
  store_global(seed);
  // Checks the store by itself first, so a failure after the command points to the command and not
  // to the store.
  EXPECT_EQ(bytes_of(stored_global()), bytes_of(seed));
  const Outcome r = run(config_ldap_global, ctx().u32v(KW_DEADTIME, 4));
  EXPECT_EQ(r.result, RESULT_OK);
  // Copies the seed and changes one field: deadtime goes from 1 to 4, while timeout 2, port 3 and
  // the patterned bytes must come back unchanged.
  GlobalSettings expected = seed;
  expected.deadtime.set(4);
  EXPECT_EQ(bytes_of(stored_global()), bytes_of(expected));
}

}  // namespace
