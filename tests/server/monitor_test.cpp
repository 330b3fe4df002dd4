// SPDX-License-Identifier: Apache-2.0
// config_aaa_server_monitor_params against the device platform.
#include <functional>

#include "servers.hpp"

namespace server_tests {
namespace {

constexpr char kHostA[] = "10.0.0.1";     // has an account
constexpr char kHostB[] = "2001:db8::5";  // has none

using Change = std::function<void(MonitorSettings&)>;

// Both servers exist before each test and neither has a monitoring account. seed_a() gives one to
// the first server, so the second stays the case in which the account read finds nothing.
class MonitorTest : public ServerFixture {
 protected:
  void SetUp() override {
    a_ = seed_server(kHostA, ADDR_IPV4).server_id.get();
    b_ = seed_server(kHostB, ADDR_IPV6).server_id.get();
  }
  // Returns the very settings it stored, so a test can alter its copy and use it as the expected
  // record. Calling it again puts the known account back over whatever an earlier command left.
  MonitorSettings seed_a() {
    const MonitorSettings m = account(a_, 10, "alice", "secret", "cn=alice,dc=corp");
    seed_account(m);
    return m;
  }
  // A hook that answers the decipher call with these bytes and this length.
  void decipher_answer(const std::string& bytes, u32 length, int status = 0) {
    // The hook captures by value because it stays in the observer after this function returns,
    // when bytes, length and status are gone. Returning nullopt leaves a call to the platform, so
    // the reads and writes around the decipher call stay real.
    observer.hook = [=](const device::PlatformCall& call) -> std::optional<long> {
      if (call.fn != Fn::Decrypt) return std::nullopt;
      *static_cast<char**>(call.args[0]) = bytes.empty() ? nullptr : malloc_text(bytes);
      *static_cast<u32*>(call.args[1]) = length;
      // The buffer and length are handed back even with a non-zero status, and length need not
      // match the size of bytes. That lets a case break one of the three answers while the other
      // two look good.
      return status;
    };
  }
  // Account records are keyed by these ids and not by the host text, so tests look accounts up
  // through them.
  u32 a_ = 0, b_ = 0;
};

// One keyword must change one field and nothing else. Each case therefore starts from a full
// account and compares the whole stored record with the seeded one after the change.
TEST_F(MonitorTest, KeywordsOnAServerWithAnAccount) {
  // A base with the host alone. Each case extends its own copy through Ctx(c), so keywords do not
  // gather from case to case.
  const Ctx c = ctx().host(kHostA, HOST_IPV4);
  // The longest texts the command takes. Failures uses 32 and 128 characters for the first lengths
  // that are refused.
  const std::string user31(31, 'u'), dn127(127, 'd'), pw31(31, 'p');
  struct Case {
    const char* name;
    Ctx command;
    // Null when the command must store the record exactly as it was seeded.
    Change change;
  };
  // A negated keyword ignores its value: idle time 99 under no() stores 0. Both password keywords
  // fill the same test_password field and are applied in the order given, so "first" followed by
  // "second" leaves "second" whichever of the two came in stored form. Keywords this command does
  // not handle, such as KW_PORT, are skipped and the ones after them still count.
  const Case cases[] = {
      {"host only writes the account back unchanged", Ctx(c), nullptr},
      {"idle time keeps user, password and DN", Ctx(c).u32v(KW_IDLE_TIME, 99),
       [](MonitorSettings& m) { m.idle_time.set(99); }},
      {"negated idle time stores 0", Ctx(c).no().u32v(KW_IDLE_TIME, 99),
       [](MonitorSettings& m) { m.idle_time.set(0); }},
      {"test user", Ctx(c).str(KW_TEST_USER, "bob"),
       [](MonitorSettings& m) { m.test_user.assign("bob"); }},
      {"test user of 31 characters", Ctx(c).str(KW_TEST_USER, user31),
       [&](MonitorSettings& m) { m.test_user.assign(user31); }},
      {"negated test user", Ctx(c).no().str(KW_TEST_USER, "bob"),
       [](MonitorSettings& m) { m.test_user.clear(); }},
      {"clear test password", Ctx(c).str(KW_TEST_PASSWORD, "pw2"),
       [](MonitorSettings& m) { m.test_password.assign("pw2"); }},
      {"clear test password of 31 characters", Ctx(c).str(KW_TEST_PASSWORD, pw31),
       [&](MonitorSettings& m) { m.test_password.assign(pw31); }},
      {"negated test password", Ctx(c).no().str(KW_TEST_PASSWORD, "pw2"),
       [](MonitorSettings& m) { m.test_password.clear(); }},
      {"test DN", Ctx(c).str(KW_TEST_DN, "cn=t"),
       [](MonitorSettings& m) { m.test_dn.assign("cn=t"); }},
      {"test DN of 127 characters", Ctx(c).str(KW_TEST_DN, dn127),
       [&](MonitorSettings& m) { m.test_dn.assign(dn127); }},
      {"negated test DN", Ctx(c).no().str(KW_TEST_DN, "cn=t"),
       [](MonitorSettings& m) { m.test_dn.clear(); }},
      {"stored-form password is deciphered",
       Ctx(c).str(KW_ENCRYPTED_PASSWORD, stored_form("hunter2")),
       [](MonitorSettings& m) { m.test_password.assign("hunter2"); }},
      {"negated stored-form password empties it",
       Ctx(c).no().str(KW_ENCRYPTED_PASSWORD, stored_form("hunter2")),
       [](MonitorSettings& m) { m.test_password.clear(); }},
      {"clear then stored form: the deciphered one",
       Ctx(c).str(KW_TEST_PASSWORD, "first").str(KW_ENCRYPTED_PASSWORD, stored_form("second")),
       [](MonitorSettings& m) { m.test_password.assign("second"); }},
      {"stored form then clear: the clear one",
       Ctx(c).str(KW_ENCRYPTED_PASSWORD, stored_form("first")).str(KW_TEST_PASSWORD, "second"),
       [](MonitorSettings& m) { m.test_password.assign("second"); }},
      {"a shorter later user leaves nothing of the earlier",
       Ctx(c).str(KW_TEST_USER, "a-long-user-name").str(KW_TEST_USER, "al"),
       [](MonitorSettings& m) { m.test_user.assign("al"); }},
      {"keywords of other handlers pass without effect",
       Ctx(c).u32v(KW_PORT, 1).str(KW_ROOTDN, "x").flag(160).u32v(KW_IDLE_TIME, 3),
       [](MonitorSettings& m) { m.idle_time.set(3); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Seeding inside the loop keeps the cases independent; otherwise the cleared user of one case
    // would show up in the expected record of the next.
    MonitorSettings expected = seed_a();
    observer.clear();
    const Outcome r = run(config_aaa_server_monitor_params, k.command);
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(r.console, "");
    // Applied to the seeded copy, so for the idle time case the expectation is idle_time 99 with
    // the user, password and DN still as seeded.
    if (k.change) k.change(expected);
    const auto [rc, stored] = stored_account(a_);
    EXPECT_EQ(rc, 0u);
    // Comparing bytes and not field views also catches what lies behind the end of a text. After
    // "a-long-user-name" and then "al", a leftover tail would not show in a view but would fail
    // here.
    EXPECT_EQ(bytes_of(stored), bytes_of(expected));
  }
}

TEST_F(MonitorTest, AServerWithoutAnAccountStartsFromEmptySettings) {
  struct Case {
    const char* name;
    Ctx command;
    Change change;
  };
  // The lookup goes by host text in its normal form. That is why the long upper-case spelling
  // reaches the entry, and why the same address given as HOST_NAME reaches it too, although the
  // entry was seeded as ADDR_IPV6.
  const Case cases[] = {
      {"host only stores empty settings", ctx().host(kHostB, HOST_IPV6), nullptr},
      {"only the user", ctx().host(kHostB, HOST_IPV6).str(KW_TEST_USER, "carol"),
       [](MonitorSettings& m) { m.test_user.assign("carol"); }},
      {"any IPv6 spelling finds the server",
       ctx().host("2001:0DB8:0:0:0:0:0:5", HOST_IPV6).u32v(KW_IDLE_TIME, 4),
       [](MonitorSettings& m) { m.idle_time.set(4); }},
      {"a host name text in normal form finds it too", ctx().host(kHostB, HOST_NAME), nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    observer.clear();
    // Whatever the not-set answer leaves in the record, the command starts from empty settings.
    observer.hook = [](const device::PlatformCall& call) -> std::optional<long> {
      // Just the read is faked, so the write still lands in the store and can be checked. The
      // cases share one server that has an account after the first run; the faked answer makes
      // each later case see none, so "carol" must not reappear in the idle time case.
      if (call.fn != Fn::MonitorConfig || call.op != CMI_OP_GET) return std::nullopt;
      // Fills the caller's record with a visible byte. If the command went on with this record and
      // did not empty it first, the G bytes would reach the stored settings.
      std::memset(call.record, 'G', sizeof(MonitorSettings));
      return ERR_MONITOR_NOT_SET;
    };
    const Outcome r = run(config_aaa_server_monitor_params, k.command);
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(r.console, "");
    // Apart from the server id, which the command has to fill in itself, all settings are expected
    // to be empty.
    MonitorSettings expected = account(b_, 0, "", "", "");
    if (k.change) k.change(expected);
    EXPECT_EQ(bytes_of(stored_account(b_).second), bytes_of(expected));
    EXPECT_EQ(stored_account(a_).first, ERR_MONITOR_NOT_SET);  // the other server untouched
  }
}

TEST_F(MonitorTest, CallsAndModeWords) {
  // Built by hand because the test needs the address of the raw context to check the buffer
  // pointers further down.
  void* raw = ctx().host("2001:DB8::5", HOST_IPV6).str(KW_TEST_USER, "x").build();
  ASSERT_EQ(run_raw([&] { return config_aaa_server_monitor_params(raw); }).result, RESULT_OK);
  const auto server = observer.of(Fn::ServerConfig);
  // ASSERT and not EXPECT, since the next lines index the vector and must not run on an empty one.
  ASSERT_EQ(server.size(), 1u);
  EXPECT_EQ(server[0].op, CMI_OP_GET);
  EXPECT_EQ(server[0].mode, MODE_ALL);
  EXPECT_EQ(server[0].record_before, bytes_of(key_of(kHostB)));  // addr_kind 0, normal form
  const auto monitor = observer.of(Fn::MonitorConfig);
  ASSERT_EQ(monitor.size(), 2u);
  // The account read must go out with the server id alone. A stray byte elsewhere, such as the
  // user "x" put in too early, would fail the comparison.
  MonitorSettings key{};
  key.server_id.set(b_);
  EXPECT_EQ(monitor[0].op, CMI_OP_GET);
  // The two monitor calls differ in mode: the read asks for MODE_ONE, while the write uses
  // MODE_ALL as the server read does.
  EXPECT_EQ(monitor[0].mode, MODE_ONE);
  EXPECT_EQ(monitor[0].record_before, bytes_of(key));
  EXPECT_EQ(monitor[1].op, CMI_OP_SET);
  EXPECT_EQ(monitor[1].mode, MODE_ALL);
  for (const auto& call : monitor) {
    EXPECT_EQ(call.object_class, AAA_CLASS_LDAP_MONITOR);
    EXPECT_EQ(call.handle, kHandle);
    // Both buffers must lie inside the command's own context, at byte offsets 776 and 840, for the
    // read and the write alike.
    EXPECT_EQ(call.buf_a, static_cast<char*>(raw) + 776);
    EXPECT_EQ(call.buf_b, static_cast<char*>(raw) + 840);
  }
  // Unlike config_ldap_server, this command makes no call for the global configuration.
  EXPECT_EQ(observer.count(Fn::GlobalConfig), 0u);
}

TEST_F(MonitorTest, TheDecipherCallGetsTheStoredTextWithItsNul) {
  seed_a();
  const std::string stored = stored_form("hunter2");
  run(config_aaa_server_monitor_params,
      ctx().host(kHostA, HOST_IPV4).str(KW_ENCRYPTED_PASSWORD, stored));
  const auto dec = observer.of(Fn::Decrypt);
  // Even a single stored-form keyword must lead to exactly one decipher call; the lines below
  // index it.
  ASSERT_EQ(dec.size(), 1u);
  EXPECT_EQ(dec[0].record_before, stored + '\0');  // the length counts the NUL
  EXPECT_EQ(dec[0].op, 0u);
  EXPECT_EQ(dec[0].mode, 0u);
}

// The decipher answer's length decides; only the first out_length bytes are the password.
TEST_F(MonitorTest, DecipheredLengths) {
  // The cipher is faked in this test, so the text itself does not matter, only its length: 20
  // characters pass the limit of 31 and are long enough to leave a visible tail behind a short
  // password.
  const Ctx c = ctx().host(kHostA, HOST_IPV4).str(KW_ENCRYPTED_PASSWORD, "abcdefghijklmnopqrst");
  seed_a();
  {
    SCOPED_TRACE("exactly 32 bytes fill the field");
    observer.clear();
    // The buffer holds 40 bytes but the length says 32, so "overflow" must be left out. The 32
    // bytes fill the field with no NUL, one more than a typed password may have.
    decipher_answer(std::string(32, 'Z') + "overflow", 32);
    const Outcome r = run(config_aaa_server_monitor_params, c);
    EXPECT_EQ(r.result, RESULT_OK);
    // Read with an explicit length because a full field has no NUL to stop at.
    EXPECT_EQ(std::string(stored_account(a_).second.test_password.data(), 32),
              std::string(32, 'Z'));
  }
  {
    SCOPED_TRACE("nothing of the stored form stays after a shorter password");
    observer.clear();
    decipher_answer("xy", 2);
    const Outcome r = run(config_aaa_server_monitor_params, c);
    EXPECT_EQ(r.result, RESULT_OK);
    // Two characters and 30 zero bytes make up the 32-byte field. Any of the 20 characters of the
    // stored form left in it would break the match.
    EXPECT_EQ(std::string(stored_account(a_).second.test_password.data(), 32),
              std::string("xy") + std::string(30, '\0'));
  }
  struct Case {
    const char* name;
    std::string bytes;  // empty: a null buffer
    u32 length;
    int status;
    std::string console;
  };
  // 33 bytes get a message of their own. The other three cases show that a non-zero status, a null
  // buffer and a zero length each refuse the answer alone, even when the other two values look
  // usable.
  const Case cases[] = {
      {"33 bytes are refused", std::string(33, 'Z'), 33, 0,
       "Error: length incorrect:failed to decrypt the password\n"},
      {"a status with a buffer", "abc", 3, -1, "Error: could not decrypt the password\n"},
      {"no buffer", "", 4, 0, "Error: could not decrypt the password\n"},
      {"length 0", "abc", 0, 0, "Error: could not decrypt the password\n"},
  };
  // Taken once, because no case may change the store and so the same picture serves them all.
  const std::string before = snapshot();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    observer.clear();
    decipher_answer(k.bytes, k.length, k.status);
    const Outcome r = run(config_aaa_server_monitor_params, c);
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, k.console);
    EXPECT_EQ(snapshot(), before);
    // A write of identical bytes would leave the snapshot equal, so the number of writes is
    // checked as well.
    EXPECT_EQ(writes(), 0u);
  }
}

TEST_F(MonitorTest, Failures) {
  const Ctx c = ctx();
  struct Fault {
    Fn fn = Fn::ServerConfig;
    u32 op = 0;  // 0: none
    long code = 0;
  };
  struct Case {
    const char* name;
    Ctx command;
    Fault fault;
    // The exact console output. When a read or write fails, the platform's text comes first and
    // the command's own line follows; when the input is refused, only the command's line appears.
    std::string console;
  };
  // Negation does not skip the cipher: a stored form that cannot be read fails under no() too.
  // Nothing is kept from a command that fails midway, so idle time 2 ahead of an overlong password
  // is dropped. The last case writes to the server without an account and shows that the message
  // names the host as 2001:db8::5, not as typed.
  const Case cases[] = {
      {"invalid IPv6 text",
       Ctx(c).host("2001:db8:::5", HOST_IPV6).str(KW_TEST_USER, "x"),
       {},
       "Error: invalid ipv6 address\n"},
      {"host of another kind",
       Ctx(c).host(kHostA, 0x40000001).str(KW_TEST_USER, "x"),
       {},
       "Error: Invalid host address\n"},
      {"host not configured",
       Ctx(c).host("10.9.9.9", HOST_IPV4).str(KW_TEST_USER, "x"),
       {},
       std::string(kNotFoundText) + "could not retrieve server configuration\n"},
      {"no host at all",
       Ctx(c).str(KW_TEST_USER, "x"),
       {},
       std::string(kNotFoundText) + "could not retrieve server configuration\n"},
      {"server read fails",
       Ctx(c).host(kHostA, HOST_IPV4),
       {Fn::ServerConfig, CMI_OP_GET, device::DEVERR_STORE_BUSY},
       std::string(kBusyText) + "could not retrieve server configuration\n"},
      {"monitor read fails",
       Ctx(c).host(kHostA, HOST_IPV4).u32v(KW_IDLE_TIME, 1),
       {Fn::MonitorConfig, CMI_OP_GET, device::DEVERR_STORE_BUSY},
       std::string(kBusyText) + "please configure the server first.\n"},
      {"stored form the cipher cannot read",
       Ctx(c).host(kHostA, HOST_IPV4).str(KW_TEST_USER, "x").str(KW_ENCRYPTED_PASSWORD, "\x01\x02"),
       {},
       "Error: could not decrypt the password\n"},
      {"negated stored form the cipher cannot read",
       Ctx(c).no().host(kHostA, HOST_IPV4).str(KW_ENCRYPTED_PASSWORD, "bad\x7f"),
       {},
       "Error: could not decrypt the password\n"},
      {"test user over 31 characters",
       Ctx(c).host(kHostA, HOST_IPV4).str(KW_TEST_USER, std::string(32, 'u')),
       {},
       "Error: test user is longer than 31 characters\n"},
      {"clear test password over 31 characters",
       Ctx(c)
           .host(kHostA, HOST_IPV4)
           .u32v(KW_IDLE_TIME, 2)
           .str(KW_TEST_PASSWORD, std::string(32, 'p')),
       {},
       "Error: test password is longer than 31 characters\n"},
      {"test DN over 127 characters",
       Ctx(c).host(kHostA, HOST_IPV4).str(KW_TEST_DN, std::string(128, 'd')),
       {},
       "Error: test DN is longer than 127 characters\n"},
      {"stored-form password over 31 characters",
       Ctx(c).host(kHostA, HOST_IPV4).str(KW_ENCRYPTED_PASSWORD, std::string(32, 'e')),
       {},
       "Error: encrypted test password is longer than 31 characters\n"},
      {"write fails",
       Ctx(c).host(kHostA, HOST_IPV4).u32v(KW_IDLE_TIME, 1),
       {Fn::MonitorConfig, CMI_OP_SET, device::DEVERR_STORE_BUSY},
       std::string(kBusyText) + "configuration for 10.0.0.1 could not be updated\n"},
      {"write fails, the host shown in normal form",
       Ctx(c).host("2001:DB8:0::5", HOST_IPV6).u32v(KW_IDLE_TIME, 1),
       {Fn::MonitorConfig, CMI_OP_SET, device::DEVERR_INJECTED},
       std::string(kInjectedText) + "configuration for 2001:db8::5 could not be updated\n"},
  };
  seed_a();
  const std::string before = snapshot();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    observer.clear();
    // Op 0 marks a case without a fault; those must fail on their input alone.
    if (k.fault.op) observer.fail(k.fault.fn, k.fault.op, 1, k.fault.code);
    const Outcome r = run(config_aaa_server_monitor_params, k.command);
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, k.console);
    EXPECT_EQ(snapshot(), before);
    // A refused write is still a write that was tried, so these cases rest on the unchanged
    // snapshot alone.
    if (k.fault.op != CMI_OP_SET) {
      EXPECT_EQ(writes(), 0u);
    }
  }
}

// Neither "::g" as an IPv6 text nor 3 as a host kind is accepted, and both must stop the command
// before it looks up the server. The observer is not cleared between the two runs, so the zeros
// after the second cover both.
TEST_F(MonitorTest, InvalidHostsFailBeforeAnyRead) {
  for (const Ctx& c : {ctx().host("::g", HOST_IPV6), ctx().host(kHostA, 3)}) {
    run(config_aaa_server_monitor_params, c);
    EXPECT_EQ(observer.count(Fn::ServerConfig), 0u);
    EXPECT_EQ(observer.count(Fn::MonitorConfig), 0u);
  }
}

}  // namespace
}  // namespace server_tests
