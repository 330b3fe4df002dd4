// SPDX-License-Identifier: Apache-2.0
// config_ldap_server against the device platform.
#include <functional>

#include "servers.hpp"

namespace server_tests {
namespace {

constexpr char kSeedHost[] = "10.0.0.1";

// The values are chosen to differ from what a reset stores: port 1000 is neither 389 nor 0, and
// timeout 7 is not 0. A keyword that does nothing therefore cannot pass for one that resets.
ServerEntry seed_entry() {
  ServerEntry e = key_of(kSeedHost);
  e.addr_kind.set(ADDR_IPV4);
  // Commands that set the form store 2, so a 5 that is still there shows that a command left the
  // form alone.
  e.password_form.set(5);
  e.port.set(1000);
  e.new_flag.set(1);
  e.timeout.set(7);
  e.rootdn.assign("cn=admin,dc=corp");
  e.password.assign("STOREDFORM");
  // No keyword touches these two ranges, and a command has to carry them through unchanged. The
  // rising patterns make a zeroed or shifted byte show up in the record comparison.
  for (std::size_t i = 0; i < e.kept_268.size(); ++i) e.kept_268[i] = std::byte(0x40 + i);
  for (std::size_t i = 0; i < e.kept_349.size(); ++i) e.kept_349[i] = std::byte(0x90 + i);
  return e;
}

using Change = std::function<void(ServerEntry&)>;

class ServerTest : public ServerFixture {
 protected:
  // Returns the entry as stored, with the server id it was given, so it can serve directly as the
  // base of an expected record.
  ServerEntry seed() { return seed_server(seed_entry()); }
};

// Commands on a configured server: each changes the stored entry as the change says.
TEST_F(ServerTest, KeywordsOnAConfiguredServer) {
  const Ctx c = ctx().host(kSeedHost, HOST_IPV4);
  // Longer than the 127 characters that fit. This command cuts the text silently, where the
  // monitor command refuses an overlong DN.
  const std::string long_dn(140, 'd');
  struct Case {
    const char* name;
    Ctx command;
    // Null when the entry must be written back as it was.
    Change change;
  };
  // Negation stores a default and ignores the value given, so port 636 under no() becomes 389.
  // This differs from a new entry whose port was never named, which holds 0.
  const Case cases[] = {
      {"port", Ctx(c).u32v(KW_PORT, 636), [](ServerEntry& e) { e.port.set(636); }},
      {"negated port stores 389", Ctx(c).no().u32v(KW_PORT, 636),
       [](ServerEntry& e) { e.port.set(389); }},
      {"timeout", Ctx(c).u32v(KW_TIMEOUT, 30), [](ServerEntry& e) { e.timeout.set(30); }},
      {"negated timeout stores 0", Ctx(c).no().u32v(KW_TIMEOUT, 30),
       [](ServerEntry& e) { e.timeout.set(0); }},
      {"root DN", Ctx(c).str(KW_ROOTDN, "cn=reader"),
       [](ServerEntry& e) { e.rootdn.assign("cn=reader"); }},
      {"root DN cut at 127 characters", Ctx(c).str(KW_ROOTDN, long_dn),
       [&](ServerEntry& e) { e.rootdn.assign(long_dn, 127); }},
      {"negated root DN also empties the password", Ctx(c).no().str(KW_ROOTDN, "x"),
       [](ServerEntry& e) {
         // The password goes along with the DN although no password keyword was given. Its form is
         // not reset and stays 5.
         e.rootdn.clear();
         e.password.clear();
       }},
      {"clear password stored enciphered", Ctx(c).str(KW_PASSWORD, "s3cret pass"),
       [&](ServerEntry& e) {
         // The clear text is expected only in its enciphered form, and password_form moves from 5
         // to 2 to match.
         e.password.assign(stored_form("s3cret pass"));
         e.password_form.set(2);
       }},
      {"negated clear password keeps the form", Ctx(c).no().str(KW_PASSWORD, "x"),
       [](ServerEntry& e) { e.password.clear(); }},
      {"stored-form password as given", Ctx(c).str(KW_ENCRYPTED_PASSWORD, "Zq!9 x"),
       [](ServerEntry& e) {
         // A text already in stored form bypasses the cipher and goes into the field character for
         // character, with its punctuation and space.
         e.password.assign("Zq!9 x");
         e.password_form.set(2);
       }},
      {"stored-form password cut at 63", Ctx(c).str(KW_ENCRYPTED_PASSWORD, std::string(70, 'k')),
       [](ServerEntry& e) {
         // 70 characters are cut to 63, which leaves the last of the field's 64 bytes for the NUL.
         e.password.assign(std::string(63, 'k'));
         e.password_form.set(2);
       }},
      {"negated stored-form password sets the form", Ctx(c).no().str(KW_ENCRYPTED_PASSWORD, "x"),
       [](ServerEntry& e) {
         e.password.clear();
         // Here the form becomes 2 even under negation, while negating the clear password leaves
         // it at 5.
         e.password_form.set(2);
       }},
      {"enable-ssl", Ctx(c).flag(KW_ENABLE_SSL), [](ServerEntry& e) { e.enable_ssl.set(1); }},
      {"negated enable-ssl", Ctx(c).no().flag(KW_ENABLE_SSL),
       [](ServerEntry& e) { e.enable_ssl.set(0); }},
      {"several keywords, the later of one kind wins",
       Ctx(c).u32v(KW_PORT, 1).flag(KW_ENABLE_SSL).u32v(KW_PORT, 2).str(KW_ROOTDN, "cn=b"),
       [](ServerEntry& e) {
         // Keywords are applied from left to right to one record, so port 1 is overwritten by 2
         // before anything is stored.
         e.port.set(2);
         e.enable_ssl.set(1);
         e.rootdn.assign("cn=b");
       }},
      {"negated sub-settings reset together", Ctx(c).no().u32v(KW_PORT, 5).u32v(KW_TIMEOUT, 5),
       [](ServerEntry& e) {
         // A single no() covers all keywords of the command: both values of 5 are ignored and each
         // field gets its own default.
         e.port.set(389);
         e.timeout.set(0);
       }},
      {"host only, plain: written back unchanged", Ctx(c), nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Seeding again replaces the entry and does not add a second one, which the count of 1 below
    // relies on. Without it each case would build on the changes of the one before.
    ServerEntry expected = seed();
    observer.clear();
    const Outcome r = run(config_ldap_server, k.command);
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(r.console, "");
    if (k.change) k.change(expected);
    EXPECT_EQ(bytes_of(stored_server(kSeedHost)), bytes_of(expected));
    // However many keywords are given, the changes are gathered in one record and written once. A
    // command with the host alone also writes once.
    EXPECT_EQ(observer.count(Fn::ServerConfig, CMI_OP_SET), 1u);
    EXPECT_EQ(server_count(), 1u);
  }
}

// First commands for hosts that are not configured: each creates one entry.
TEST_F(ServerTest, CreatesEntries) {
  // Over the 255 characters kept for a host name, so the stored key is the cut text and the lookup
  // below must use that.
  const std::string name300(300, 'n');
  struct Case {
    const char* name;
    Ctx command;
    std::string host;  // as stored
    u32 addr_kind;
    // Applied on top of an entry that is empty apart from its key, id, address kind and new_flag.
    Change change;
  };
  const Case cases[] = {
      {"IPv4 host only: port and timeout 0", ctx().host("192.0.2.7", HOST_IPV4), "192.0.2.7",
       ADDR_IPV4, nullptr},
      {"IPv6 stored in its normal form", ctx().host("2001:DB8:0:0:0:0:0:1", HOST_IPV6),
       "2001:db8::1", ADDR_IPV6, nullptr},
      {"host name with port and timeout",
       ctx().host("ldap.example.org", HOST_NAME).u32v(KW_TIMEOUT, 9).u32v(KW_PORT, 3269),
       "ldap.example.org", ADDR_NAME,
       [](ServerEntry& e) {
         e.timeout.set(9);
         e.port.set(3269);
       }},
      {"host name cut at 255 characters", ctx().host(name300, HOST_NAME), name300.substr(0, 255),
       ADDR_NAME, nullptr},
      {"the later of two hosts is the key",
       ctx().host("192.0.2.8", HOST_IPV4).host("ldap2.example.org", HOST_NAME).flag(KW_ENABLE_SSL),
       "ldap2.example.org", ADDR_NAME, [](ServerEntry& e) { e.enable_ssl.set(1); }},
      {"a shorter later host leaves nothing of the earlier one",
       ctx().host("a-rather-long-host-name.example.org", HOST_NAME).host("192.0.2.9", HOST_IPV4),
       "192.0.2.9", ADDR_IPV4, nullptr},
      {"with a root DN and a clear password",
       ctx().host("192.0.2.10", HOST_IPV4).str(KW_ROOTDN, "cn=r").str(KW_PASSWORD, "pw"),
       "192.0.2.10", ADDR_IPV4,
       [&](ServerEntry& e) {
         e.rootdn.assign("cn=r");
         e.password.assign(stored_form("pw"));
         e.password_form.set(2);
       }},
  };
  // The entries of earlier cases stay in the store and ids count up from 1, so this number is both
  // the next expected id and the expected number of entries: the third case gets id 3 and leaves
  // three.
  u32 id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    observer.clear();
    const Outcome r = run(config_ldap_server, k.command);
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(r.console, "");
    // Built from the host alone, so port, timeout, DN and password are expected to be zero or
    // empty unless the case sets them.
    ServerEntry expected = key_of(k.host);
    expected.server_id.set(++id);
    expected.addr_kind.set(k.addr_kind);
    expected.new_flag.set(1);
    if (k.change) k.change(expected);
    // The whole record is compared, so this also proves that a new entry holds no stray bytes.
    EXPECT_EQ(bytes_of(stored_server(k.host)), bytes_of(expected));
    EXPECT_EQ(server_count(), id);
  }
}

TEST_F(ServerTest, AnyIpv6SpellingNamesTheOneEntry) {
  // ASSERT, because the rest of the test needs this entry to exist.
  ASSERT_EQ(run(config_ldap_server, ctx().host("2001:db8:0:0::a:1", HOST_IPV6)).result, RESULT_OK);
  // One spelling is upper-case and shortened, the other has all its zeros written out. Both come
  // down to 2001:db8::a:1, so both must change the existing entry and not add a second.
  for (const char* spelling : {"2001:DB8::A:1", "2001:0db8:0000:0000:0000:0000:000a:0001"}) {
    SCOPED_TRACE(spelling);
    const Outcome r = run(config_ldap_server, ctx().host(spelling, HOST_IPV6).u32v(KW_PORT, 7));
    EXPECT_EQ(r.result, RESULT_OK);
    EXPECT_EQ(server_count(), 1u);
    const ServerEntry e = stored_server("2001:db8::a:1");
    EXPECT_EQ(e.port.get(), 7u);
    EXPECT_EQ(e.host.view(), "2001:db8::a:1");
    // The flag set when the entry was created survives later changes.
    EXPECT_EQ(e.new_flag.get(), 1u);
  }
  // Yet another spelling, this time for the removal; the count falling to 0 shows that it hit the
  // same entry.
  const Outcome r = run(config_ldap_server, ctx().no().host("2001:db8::0:a:1", HOST_IPV6));
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(server_count(), 0u);
}

// no() with the host alone removes the whole entry, while no() with a keyword only resets that
// setting.
TEST_F(ServerTest, NegatedHostOnlyRemovesTheEntryWithItsAccount) {
  const ServerEntry e = seed();
  // Attached so that the test can see the account disappear with its server.
  seed_account(account(e.server_id.get(), 5, "u", "p", "cn=u"));
  const Outcome r = run(config_ldap_server, ctx().no().host(kSeedHost, HOST_IPV4));
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(observer.count(Fn::ServerConfig, CMI_OP_DELETE), 1u);
  // A removal must not be preceded or followed by writing the entry back.
  EXPECT_EQ(observer.count(Fn::ServerConfig, CMI_OP_SET), 0u);
  EXPECT_EQ(server_count(), 0u);
  // The answer is that the entry is unknown, not ERR_MONITOR_NOT_SET, which is what a server that
  // exists without an account gives.
  EXPECT_EQ(stored_account(e.server_id.get()).first, ERR_ENTRY_NOT_FOUND);
}

TEST_F(ServerTest, CallsUseModeTwoTheContextBuffersAndTheHostKey) {
  void* raw = ctx().host("192.0.2.1", HOST_IPV4).u32v(KW_PORT, 1).build();
  run_raw([&] { return config_ldap_server(raw); });
  // The global configuration is read once, even for a command that changes nothing but a port.
  ASSERT_EQ(observer.count(Fn::GlobalConfig, CMI_OP_GET), 1u);
  const auto calls = observer.of(Fn::ServerConfig);
  // One read and one write; the lines below index both.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, CMI_OP_GET);
  EXPECT_EQ(calls[1].op, CMI_OP_SET);
  ServerEntry key = key_of("192.0.2.1");
  // The key of this read carries the address kind, unlike the monitor command's server read, which
  // leaves it at 0. All other fields must be empty, so port 1 may not be in the record yet.
  key.addr_kind.set(ADDR_IPV4);
  EXPECT_EQ(calls[0].record_before, bytes_of(key));
  for (const auto& call : calls) {
    EXPECT_EQ(call.handle, kHandle);
    EXPECT_EQ(call.mode, MODE_ALL);
    // The same two places in the context as for the monitor command, here for the read and the
    // write alike.
    EXPECT_EQ(call.buf_a, static_cast<char*>(raw) + 776);
    EXPECT_EQ(call.buf_b, static_cast<char*>(raw) + 840);
  }
}

TEST_F(ServerTest, NoByteOfTheClearPasswordReachesTheWrite) {
  seed();
  const std::string clear = "correct horse battery staple";
  std::string given;  // the text the cipher was handed, with its NUL
  observer.hook = [&](const device::PlatformCall& call) -> std::optional<long> {
    // This hook only listens: it copies the input while the call is running and returns nullopt,
    // so the real cipher still answers. The extra byte in the length takes in the NUL.
    if (call.fn == Fn::Encrypt)
      given.assign(static_cast<const char*>(call.record), clear.size() + 1);
    return std::nullopt;
  };
  const Outcome r =
      run(config_ldap_server, ctx().host(kSeedHost, HOST_IPV4).str(KW_PASSWORD, clear));
  ASSERT_EQ(r.result, RESULT_OK);
  const auto enc = observer.of(Fn::Encrypt);
  ASSERT_EQ(enc.size(), 1u);
  EXPECT_EQ(given, clear + '\0');
  EXPECT_EQ(enc[0].op, 0u);
  EXPECT_EQ(enc[0].mode, 0u);
  const auto sets = observer.of(Fn::ServerConfig);
  // The write is expected to be the last server call, so back() picks the record that went to the
  // store.
  ASSERT_EQ(sets.back().op, CMI_OP_SET);
  ServerEntry written{};
  std::memcpy(&written, sets.back().record_before.data(), sizeof written);
  std::string expected_field = stored_form(clear);
  // Padding with zeros to the full 64 bytes makes the comparison cover the space behind the
  // enciphered text, where the rest of a longer clear text could otherwise stay unnoticed.
  expected_field.resize(64, '\0');
  EXPECT_EQ(std::string(written.password.data(), 64), expected_field);
  EXPECT_EQ(std::string(written.password.data(), 64).find("horse"), std::string::npos);
  EXPECT_EQ(written.password_form.get(), 2u);
}

// Every failure: its console bytes, RESULT_FAIL, and the store as it was.
TEST_F(ServerTest, Failures) {
  const Ctx c = ctx();
  struct Fault {
    Fn fn = Fn::GlobalConfig;
    u32 op = 0;  // 0: none
    long code = 0;
  };
  struct Case {
    const char* name;
    Ctx command;
    Fault fault;
    // Compared exactly. An empty string means that the command fails without a word, as it does
    // for a value of the wrong kind or a keyword it does not accept.
    std::string console;
  };
  // The arg type shown is the kind of the value, not of the host: 0x40000001 is 1073741825, yet
  // 1073741832 is printed, and host kind 77 passed as VALUE_STRING prints 1. The value kind is
  // checked under no() as well, although the value would be ignored. Keyword 160, which the
  // monitor command passes over, is an error here. A port given ahead of a failing password is not
  // saved, and negation on an unknown host fails where the plain command would create the entry.
  const Case cases[] = {
      {"global read fails",
       Ctx(c).host(kSeedHost, HOST_IPV4).u32v(KW_PORT, 1),
       {Fn::GlobalConfig, CMI_OP_GET, device::DEVERR_STORE_BUSY},
       std::string(kBusyText) + "Error: could not retrieve LDAP global configuration\n"},
      {"server read fails",
       Ctx(c).host(kSeedHost, HOST_IPV4).u32v(KW_PORT, 1),
       {Fn::ServerConfig, CMI_OP_GET, device::DEVERR_STORE_BUSY},
       std::string(kBusyText) + "Error: could not retrieve LDAP configuration\n"},
      {"invalid IPv6 text",
       Ctx(c).host("2001:db8::1::2", HOST_IPV6).u32v(KW_PORT, 1),
       {},
       "Error: invalid ipv6 address\n"},
      {"host of another kind",
       Ctx(c).host("10.0.0.1", 0x40000001).u32v(KW_PORT, 1),
       {},
       "arg type 1073741832\nError: Invalid host address"},
      {"host of another kind shows the value kind",
       Ctx(c).host("10.0.0.1", 77, VALUE_STRING).u32v(KW_PORT, 1),
       {},
       "arg type 1\nError: Invalid host address"},
      {"port of the wrong kind",
       Ctx(c).host(kSeedHost, HOST_IPV4).u32v(KW_PORT, 1, VALUE_STRING),
       {},
       ""},
      {"negated timeout of the wrong kind",
       Ctx(c).no().host(kSeedHost, HOST_IPV4).str(KW_TIMEOUT, "5"),
       {},
       ""},
      {"root DN of the wrong kind", Ctx(c).host(kSeedHost, HOST_IPV4).u32v(KW_ROOTDN, 5), {}, ""},
      {"password of the wrong kind",
       Ctx(c).host(kSeedHost, HOST_IPV4).str(KW_PASSWORD, "pw", VALUE_HOST),
       {},
       ""},
      {"stored-form password of the wrong kind",
       Ctx(c).no().host(kSeedHost, HOST_IPV4).u32v(KW_ENCRYPTED_PASSWORD, 1),
       {},
       ""},
      {"a keyword of another command after good ones",
       Ctx(c).host(kSeedHost, HOST_IPV4).u32v(KW_PORT, 1).str(KW_GROUP_NAME, "g"),
       {},
       ""},
      {"keyword 160", Ctx(c).host(kSeedHost, HOST_IPV4).flag(160), {}, ""},
      {"keyword 161 in a new entry", Ctx(c).host("192.0.2.50", HOST_IPV4).flag(161), {}, ""},
      {"clear password the cipher refuses, after a port",
       Ctx(c).host(kSeedHost, HOST_IPV4).u32v(KW_PORT, 1).str(KW_PASSWORD, "tab\there"),
       {},
       "Error: could not encrypt the password\n"},
      {"empty clear password",
       Ctx(c).host(kSeedHost, HOST_IPV4).str(KW_PASSWORD, ""),
       {},
       "Error: could not encrypt the password\n"},
      {"cipher status non-zero",
       Ctx(c).host(kSeedHost, HOST_IPV4).str(KW_PASSWORD, "pw"),
       {Fn::Encrypt, 0, 3},
       "Error: could not encrypt the password\n"},
      {"negated host only, not configured",
       Ctx(c).no().host("192.0.2.99", HOST_IPV4),
       {},
       std::string(kNotFoundText) + "Error: configuration for 192.0.2.99 not present\n"},
      {"negated port, not configured",
       Ctx(c).no().host("ldap.nowhere", HOST_NAME).u32v(KW_PORT, 1),
       {},
       std::string(kNotFoundText) + "Error: configuration for ldap.nowhere not present\n"},
      {"write fails",
       Ctx(c).host(kSeedHost, HOST_IPV4).u32v(KW_PORT, 1),
       {Fn::ServerConfig, CMI_OP_SET, device::DEVERR_STORE_BUSY},
       std::string(kBusyText) + "Error: configuration for 10.0.0.1 could not be updated\n"},
      {"removal fails",
       Ctx(c).no().host(kSeedHost, HOST_IPV4),
       {Fn::ServerConfig, CMI_OP_DELETE, device::DEVERR_STORE_BUSY},
       std::string(kBusyText) + "Error: configuration for 10.0.0.1 could not be removed\n"},
  };
  seed();
  // One snapshot serves all cases, since none of them may change the store.
  const std::string before = snapshot();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    observer.clear();
    // Cipher faults have op 0, which otherwise means no fault, so they are recognised by their
    // function and set for any op.
    if (k.fault.op || k.fault.fn == Fn::Encrypt)
      observer.fail(k.fault.fn, k.fault.fn == Fn::Encrypt ? kAnyOp : k.fault.op, 1, k.fault.code);
    const Outcome r = run(config_ldap_server, k.command);
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, k.console);
    EXPECT_EQ(snapshot(), before);
    // The write and removal cases do attempt their call, so for them only the unchanged snapshot
    // counts.
    if (k.fault.op != CMI_OP_SET && k.fault.op != CMI_OP_DELETE) {
      EXPECT_EQ(writes(), 0u);
    }
  }
}

// The text is refused before the lookup, so no server is searched for under a key that could not
// be brought into normal form.
TEST_F(ServerTest, InvalidIpv6FailsBeforeTheServerRead) {
  const Outcome r = run(config_ldap_server, ctx().host("fe80::1%eth0:x", HOST_IPV6));
  EXPECT_EQ(r.console, "Error: invalid ipv6 address\n");
  EXPECT_EQ(observer.count(Fn::ServerConfig), 0u);
}

TEST_F(ServerTest, ACipherAnswerThatDoesNotFitIsRefused) {
  seed();
  const std::string before = snapshot();
  struct Case {
    const char* name;
    std::string out;  // what the cipher hands back; empty: a null buffer
    u32 out_length;
  };
  // The field has 64 bytes and needs one for the NUL, so 64 is the first length refused. The last
  // two cases show that a null buffer and a zero length are each enough for a refusal.
  const Case cases[] = {
      {"64 bytes leave no room for the NUL", std::string(64, 'e'), 64},
      {"far too long", std::string(200, 'e'), 200},
      {"null buffer with a length", "", 5},
      {"buffer with length 0", "abc", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    observer.clear();
    // Holding k by reference works because the hook is replaced before any command runs after this
    // pass of the loop.
    observer.hook = [&](const device::PlatformCall& call) -> std::optional<long> {
      if (call.fn != Fn::Encrypt) return std::nullopt;
      *static_cast<char**>(call.args[0]) = k.out.empty() ? nullptr : malloc_text(k.out);
      *static_cast<u32*>(call.args[1]) = k.out_length;
      // The status reports success, so the refusal must come from the buffer and length alone.
      return 0;
    };
    const Outcome r =
        run(config_ldap_server, ctx().host(kSeedHost, HOST_IPV4).str(KW_PASSWORD, "pw"));
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, "Error: could not encrypt the password\n");
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(writes(), 0u);
  }
  // 63 bytes fit the field with its NUL.
  observer.clear();
  // Together with the refused 64 bytes above, this fixes the limit exactly.
  observer.hook = [](const device::PlatformCall& call) -> std::optional<long> {
    if (call.fn != Fn::Encrypt) return std::nullopt;
    *static_cast<char**>(call.args[0]) = malloc_text(std::string(63, 'e'));
    *static_cast<u32*>(call.args[1]) = 63;
    return 0;
  };
  EXPECT_EQ(run(config_ldap_server, ctx().host(kSeedHost, HOST_IPV4).str(KW_PASSWORD, "pw")).result,
            RESULT_OK);
  EXPECT_EQ(stored_server(kSeedHost).password.view(), std::string(63, 'e'));
}

TEST_F(ServerTest, TheTableLimitRefusesANewServerButNotAChange) {
  // Set to 1 before seeding, so that the seeded entry fills the table.
  platform().set_limit(device::kServerLimit, 1);
  seed();
  const std::string before = snapshot();
  const Outcome r = run(config_ldap_server, ctx().host("192.0.2.3", HOST_IPV4));
  EXPECT_EQ(r.result, RESULT_FAIL);
  // The command's own message stands alone here, with no platform text in front of it as there is
  // for a failed read or write.
  EXPECT_EQ(r.console, "Error: maximum number of LDAP servers already configured\n");
  EXPECT_EQ(snapshot(), before);
  // A change to an existing entry takes no new place in the table, so it must still work when the
  // table is full.
  EXPECT_EQ(run(config_ldap_server, ctx().host(kSeedHost, HOST_IPV4).u32v(KW_PORT, 2)).result,
            RESULT_OK);
  EXPECT_EQ(stored_server(kSeedHost).port.get(), 2u);
}

}  // namespace
}  // namespace server_tests
