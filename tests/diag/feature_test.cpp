// SPDX-License-Identifier: Apache-2.0
// config_ldap_enable_fm against the device's feature manager.
#include <cstring>
#include <optional>

#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;

// Runs config_ldap_enable_fm over a table of command contexts. Each row puts the "ldap" feature in
// a starting state through the platform, may script the feature manager's answer, runs the
// handler, and then compares result, console, final state and recorded platform calls. Seeding
// comes before observer.clear(), so the counts cover the handler's own calls and not the setup.
constexpr char kCouldNotDisable[] = "Error: could not disable ldap daemon\n";
constexpr char kBusyText[] = "Error: the configuration store is locked by another session\n";

struct Case {
  const char* name;
  Ctx command;
  bool enabled_before;
  // A negative answer is a failure with no platform text: with -3 on enabling the console stays
  // empty, with -1 on disabling only kCouldNotDisable appears.
  std::optional<long> answer;  // the feature manager's answer in place of the device's
  u32 result;
  std::string console;
  std::optional<u32> action;  // the action asked for; none: no call at all
  // Equals enabled_before in each row with a scripted answer, because that answer replaces the
  // device's and the feature is not switched.
  bool enabled_after;
};

class FeatureTest : public DeviceTest {};

TEST_F(FeatureTest, Cases) {
  const Ctx c = ctx();
  const Case cases[] = {
      {"enable switches the feature on", Ctx(c), false, {}, RESULT_OK, "", FM_ACTION_ENABLE, true},
      {"enable when already on", Ctx(c), true, {}, RESULT_OK, "", FM_ACTION_ENABLE, true},
      {"negated form switches it off",
       Ctx(c).no(),
       true,
       {},
       RESULT_OK,
       "",
       FM_ACTION_DISABLE,
       false},
      {"skip byte: nothing called", Ctx(c).skip_byte(), false, {}, RESULT_OK, "", {}, false},
      {"skip byte in the negated form",
       Ctx(c).no().skip_byte(0x80),
       true,
       {},
       RESULT_OK,
       "",
       {},
       true},
      {"failed enable prints only the platform's text", Ctx(c), false,
       long{device::DEVERR_STORE_BUSY}, RESULT_FAIL, kBusyText, FM_ACTION_ENABLE, false},
      {"failed disable prints the text and the line", Ctx(c).no(), true,
       long{device::DEVERR_STORE_BUSY}, RESULT_FAIL, std::string(kBusyText) + kCouldNotDisable,
       FM_ACTION_DISABLE, true},
      {"negative code on enabling fails silently", Ctx(c), false, -3L, RESULT_FAIL, "",
       FM_ACTION_ENABLE, false},
      {"negative code on disabling prints only the line", Ctx(c).no(), true, -1L, RESULT_FAIL,
       kCouldNotDisable, FM_ACTION_DISABLE, true},
      {"a handle no platform answers",
       Ctx(c).handle(99),
       false,
       {},
       RESULT_FAIL,
       "Error: no configuration service answers this handle\n",
       FM_ACTION_ENABLE,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(platform().set_feature_enabled("ldap", k.enabled_before), 0u);
    observer.clear();
    if (k.answer) observer.fail(Fn::FeatureWait, kAnyOp, 1, *k.answer);
    // Built here and kept as a raw pointer, because the checks below compare addresses inside this
    // very context.
    void* context = k.command.build();
    const Outcome r = run_raw([&] { return config_ldap_enable_fm(context); });
    EXPECT_EQ(r.result, k.result);
    EXPECT_EQ(r.console, k.console);
    EXPECT_EQ(platform().feature_enabled("ldap"), k.enabled_after);
    EXPECT_TRUE(r.sent.empty());
    const auto calls = observer.of(Fn::FeatureWait);
    ASSERT_EQ(calls.size(), k.action ? 1u : 0u);
    // Besides the feature call only error-text lookups may occur; a call to another platform
    // function makes the total too large and fails the row.
    EXPECT_EQ(observer.calls.size(), calls.size() + observer.count(Fn::Syserr2str));
    if (!k.action) continue;
    // The handle and the buffers at the context's offsets 40, 776 and 840, as a host lays them.
    const auto* ctx_bytes = static_cast<std::byte*>(context);
    EXPECT_EQ(calls[0].op, *k.action);
    // Read back from the context instead of compared with a constant, since the row with handle 99
    // does not use the fixture's handle.
    u32 handle = 0;
    std::memcpy(&handle, ctx_bytes + 40, sizeof handle);
    EXPECT_EQ(calls[0].handle, handle);
    EXPECT_STREQ(static_cast<const char*>(calls[0].record), "ldap");
    EXPECT_EQ(calls[0].buf_a, ctx_bytes + 776);
    EXPECT_EQ(calls[0].buf_b, ctx_bytes + 840);
  }
}

}  // namespace
