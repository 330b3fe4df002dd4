// SPDX-License-Identifier: Apache-2.0
// security_show_ldap against the device platform.
#include "servers.hpp"

namespace server_tests {
namespace {

// The listing command is run against prepared settings, and its rendered text, typed values,
// console messages and service calls are compared. State comes from the configuration handlers or
// is seeded directly; run then returns an outcome in which sent holds the delivered documents and
// pending the prints built but not delivered. The expected call numbers and print counts rest on
// the command's shape: it reads the global settings, walks the servers once to count them and
// again to list them, and reads one monitor record for each server listed.
constexpr char kDefaultGlobalLines[] =
    "timeout      : 5\n"
    "port         : 389\n"
    "deadtime     : 0\n";

class ListingTest : public ServerFixture {
 protected:
  // The parameters are in another order than the printed lines: deadtime, timeout, port. The
  // stored record is built from zero, so fields not named here are reset.
  void set_global(u32 deadtime, u32 timeout, u32 port) {
    GlobalSettings g{};
    g.deadtime.set(deadtime);
    g.timeout.set(timeout);
    g.port.set(port);
    store_global(g);
  }
  // A failed command is reported with its console text but does not end the test, so the listing
  // is still compared afterwards.
  Outcome configure(Handler handler, const Ctx& c) {
    Outcome r = run(handler, c);
    EXPECT_EQ(r.result, RESULT_OK) << r.console;
    return r;
  }
};

TEST_F(ListingTest, NoServersGivesTheGlobalLinesAndACountOfZero) {
  const Outcome r = run(security_show_ldap, ctx());
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  ASSERT_EQ(r.sent.size(), 1u);
  // With no servers the output ends at the count; the heading for the server blocks is left out.
  EXPECT_EQ(r.sent_text(), std::string(kDefaultGlobalLines) + "total number of servers : 0\n");
  EXPECT_TRUE(r.pending.empty());
}

// Servers and accounts made through the handlers, then the whole listing compared.
TEST_F(ListingTest, ChainedConfigurationAndListing) {
  // These differ from the defaults, so a server configured without its own values has to show
  // timeout 12 and port 3268 instead of 5 and 389.
  set_global(3, 12, 3268);
  const std::string user31(31, 'w');  // the longest name a command can give
  configure(config_ldap_server, ctx().host("10.0.0.1", HOST_IPV4));
  // The address is typed in a longer, upper-case form. The listing shows 2001:db8::7, and the
  // monitor command below reaches the same server by that short form.
  configure(config_ldap_server, ctx()
                                    .host("2001:DB8:0::7", HOST_IPV6)
                                    .u32v(KW_PORT, 636)
                                    .u32v(KW_TIMEOUT, 20)
                                    .str(KW_ROOTDN, "cn=admin,dc=example,dc=com")
                                    .str(KW_PASSWORD, "bind secret")
                                    .flag(KW_ENABLE_SSL));
  configure(config_ldap_server, ctx().host("ldap.example.com", HOST_NAME).u32v(KW_TIMEOUT, 4));
  configure(config_ldap_server, ctx().host("192.0.2.9", HOST_IPV4).u32v(KW_PORT, 1));
  configure(config_aaa_server_monitor_params, ctx()
                                                  .host("10.0.0.1", HOST_IPV4)
                                                  .str(KW_TEST_USER, "a-much-longer-user-name")
                                                  .str(KW_TEST_PASSWORD, "pw1")
                                                  .u32v(KW_IDLE_TIME, 15));
  // Neither a password nor an idle time is given: the block shows an idle time of 0 and still
  // prints the mask, so the mask does not tell whether a password was set.
  configure(config_aaa_server_monitor_params, ctx()
                                                  .host("2001:db8::7", HOST_IPV6)
                                                  .str(KW_TEST_USER, "bob")
                                                  .str(KW_TEST_DN, "cn=bob,dc=example,dc=com"));
  configure(config_aaa_server_monitor_params,
            ctx().host("ldap.example.com", HOST_NAME).str(KW_TEST_USER, user31));
  // The last server's account is set, then its user reset: the default name shows again.
  configure(config_aaa_server_monitor_params,
            ctx().host("192.0.2.9", HOST_IPV4).str(KW_TEST_USER, "zed").u32v(KW_IDLE_TIME, 2));
  // Only the user is named, so the idle time of 2 from the command before stays and appears in the
  // listing.
  configure(config_aaa_server_monitor_params,
            ctx().no().host("192.0.2.9", HOST_IPV4).str(KW_TEST_USER, "zed"));

  const Outcome r = run(security_show_ldap, ctx());
  EXPECT_EQ(r.result, RESULT_OK);
  EXPECT_EQ(r.console, "");
  ASSERT_EQ(r.sent.size(), 1u);
  // The full text is compared, which also fixes the order of the blocks: servers appear as they
  // were configured, not sorted by address. An empty root DN leaves the space after its label.
  EXPECT_EQ(r.sent_text(),
            "timeout      : 12\n"
            "port         : 3268\n"
            "deadtime     : 3\n"
            "total number of servers : 4\n"
            "\nfollowing LDAP servers are configured:\n"
            "    10.0.0.1:\n"
            "\t\tidle time:15\n"
            "\t\ttest user:a-much-longer-user-name\n"
            "\t\ttest password:********\n"
            "\t\ttest DN:dc=test,dc=com\n"
            "        timeout: 12    port: 3268    rootDN: \n"
            "        enable-ssl: disabled\n"
            "    2001:db8::7:\n"
            "\t\tidle time:0\n"
            "\t\ttest user:bob\n"
            "\t\ttest password:********\n"
            "\t\ttest DN:cn=bob,dc=example,dc=com\n"
            "        timeout: 20    port: 636    rootDN: cn=admin,dc=example,dc=com\n"
            "        enable-ssl: enabled\n"
            "    ldap.example.com:\n"
            "\t\tidle time:0\n"
            "\t\ttest user:" +
                user31 +
                "\n"
                "\t\ttest password:********\n"
                "\t\ttest DN:dc=test,dc=com\n"
                "        timeout: 4    port: 3268    rootDN: \n"
                "        enable-ssl: disabled\n"
                "    192.0.2.9:\n"
                "\t\tidle time:2\n"
                "\t\ttest user:test\n"
                "\t\ttest password:********\n"
                "\t\ttest DN:dc=test,dc=com\n"
                "        timeout: 12    port: 1    rootDN: \n"
                "        enable-ssl: disabled\n");
  // No password, in clear or stored form, appears anywhere in the output.
  EXPECT_EQ(r.sent_text().find("pw1"), std::string::npos);
  EXPECT_EQ(r.sent_text().find("bind secret"), std::string::npos);
}

// The typed values of one server block: tags, byte lengths and values, as structured output
// sees them.
TEST_F(ListingTest, TagsAndLengthsOfAServerBlock) {
  ServerEntry e = key_of("ldap.example.com");
  e.addr_kind.set(ADDR_NAME);
  e.rootdn.assign("cn=r");
  e.enable_ssl.set(1);
  // The returned entry carries the server's id, which the account below needs to belong to it.
  e = seed_server(e);
  MonitorSettings m = account(e.server_id.get(), 9, "", "", "");
  // All 32 bytes are expected back, so the length has to be bounded by the field and not found by
  // searching for a terminator.
  m.test_user.assign(std::string(32, 'u'));  // fills its field: no NUL
  seed_account(m);
  const Outcome r = run(security_show_ldap, ctx());
  ASSERT_EQ(r.sent.size(), 1u);
  struct Expect {
    u32 tag;
    std::string bytes;
  };
  // Numbers are compared as their four bytes in the machine's own order, the form in which a print
  // keeps them.
  auto num = [](u32 v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  // One inner list stands for one print. Five prints come before the servers (three global lines,
  // the count and a heading without values), then seven for each server, so one server gives 12.
  // Timeout, port and root DN share one print.
  const std::vector<std::vector<Expect>> expected = {
      {{TAG_GLOBAL_TIMEOUT, num(5)}},
      {{TAG_GLOBAL_PORT, num(389)}},
      {{TAG_GLOBAL_DEADTIME, num(0)}},
      {{TAG_SERVER_COUNT, num(1)}},
      {},
      {{TAG_SERVER_HOST, "ldap.example.com"}},
      {{TAG_SERVER_IDLE_TIME, num(9)}},
      {{TAG_SERVER_TEST_USER, std::string(32, 'u')}},
      {{TAG_SERVER_TEST_PASSWORD, "********"}},
      {{TAG_SERVER_TEST_DN, "dc=test,dc=com"}},
      {{TAG_SERVER_TIMEOUT, num(5)}, {TAG_SERVER_PORT, num(389)}, {TAG_SERVER_ROOTDN, "cn=r"}},
      {{TAG_SERVER_ENABLE_SSL, num(1)}},
  };
  const device::Document& doc = r.sent[0];
  // The loop indexes both lists with the same counter, so unequal sizes have to stop the test
  // here; the value counts are asserted below for the same reason.
  ASSERT_EQ(doc.size(), expected.size());
  EXPECT_EQ(doc[4].format, "\nfollowing LDAP servers are configured:\n");
  for (std::size_t i = 0; i < doc.size(); ++i) {
    SCOPED_TRACE(doc[i].format);
    ASSERT_EQ(doc[i].values.size(), expected[i].size());
    for (std::size_t j = 0; j < expected[i].size(); ++j) {
      EXPECT_EQ(doc[i].values[j].tag, expected[i][j].tag);
      EXPECT_EQ(doc[i].values[j].bytes, expected[i][j].bytes);
    }
  }
}

TEST_F(ListingTest, AnEmptyRootDnHasLengthZero) {
  seed_server("10.0.0.1", ADDR_IPV4);
  const Outcome r = run(security_show_ldap, ctx());
  ASSERT_EQ(r.sent.size(), 1u);
  // Five prints precede the block, and the connection line is the sixth of its seven, which gives
  // index 10.
  const device::Print& connection = r.sent[0][10];
  ASSERT_EQ(connection.values.size(), 3u);
  EXPECT_EQ(connection.values[2].tag, TAG_SERVER_ROOTDN);
  // An empty root DN still takes its place as the third value, with its tag and no bytes, so a
  // reader of the structured output finds the same number of values for every server.
  EXPECT_EQ(connection.values[2].bytes, "");
}

TEST_F(ListingTest, GuardsBeforeAnyServiceCall) {
  struct Case {
    const char* name;
    Ctx command;
    std::string console;
  };
  // The first row breaks both conditions at once, and its message shows that the receive handle is
  // checked before the supervisor state.
  const Case cases[] = {
      {"no receive handle, even on a standby", Ctx().handle(kHandle).supervisor(0),
       "XML handler is NULL\n"},
      {"standby supervisor", ctx().supervisor(2),
       "Error: this command is supported on active sup only\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Outcome r = run(security_show_ldap, k.command);
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, k.console);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(r.pending.empty());
    // Zero reads show that the guards return before any configuration is fetched, not merely
    // before something is printed.
    EXPECT_EQ(observer.count(Fn::GlobalConfig), 0u);
    EXPECT_EQ(observer.count(Fn::ServerConfig), 0u);
  }
}

// A failure sends nothing; what was built stays pending, unsent.
TEST_F(ListingTest, FailuresSendNothing) {
  const ServerEntry a = seed_server("10.0.0.1", ADDR_IPV4);
  seed_server("10.0.0.2", ADDR_IPV4);
  seed_account(account(a.server_id.get(), 1, "alice", "", ""));
  // The service's own text comes first, then the command's line. A failed global read differs: its
  // row expects the command's line alone.
  const std::string server_failure =
      std::string(kBusyText) + "Error: could not retrieve LDAP server configuration\n";
  struct Case {
    const char* name;
    Fn fn;
    u32 op;
    int nth;
    std::string console;
    std::size_t pending;  // prints built before the failure
  };
  // With two servers each pass makes three GETNEXT calls, two that find a server and one that
  // finds the end: calls 1 to 3 count, 4 to 6 list. Three global prints exist before counting, the
  // count and heading make 5, and each finished block adds 7, hence 12 and 19. A change to the
  // number of prints or passes shifts these numbers.
  const Case cases[] = {
      {"global read", Fn::GlobalConfig, CMI_OP_GET, 1,
       "Error: could not extract global LDAP configuration\n", 0},
      {"counting pass, first step", Fn::ServerConfig, CMI_OP_GETNEXT, 1, server_failure, 3},
      {"counting pass, after the last server", Fn::ServerConfig, CMI_OP_GETNEXT, 3, server_failure,
       3},
      {"listing pass, first step", Fn::ServerConfig, CMI_OP_GETNEXT, 4, server_failure, 5},
      {"listing pass, second server", Fn::ServerConfig, CMI_OP_GETNEXT, 5, server_failure, 12},
      {"listing pass, after the last server", Fn::ServerConfig, CMI_OP_GETNEXT, 6, server_failure,
       19},
      {"monitor read of the first server", Fn::MonitorConfig, CMI_OP_GET, 1,
       std::string(kBusyText) + "Error: could not retrieve LDAP server-monitor configuration\n", 5},
      {"monitor read of the second server", Fn::MonitorConfig, CMI_OP_GET, 2,
       std::string(kBusyText) + "Error: could not retrieve LDAP server-monitor configuration\n",
       12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The calls are counted afresh for each row, so nth and the send count refer to this run
    // alone.
    observer.clear();
    observer.fail(k.fn, k.op, k.nth, device::DEVERR_STORE_BUSY);
    const Outcome r = run(security_show_ldap, ctx());
    EXPECT_EQ(r.result, RESULT_FAIL);
    EXPECT_EQ(r.console, k.console);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(observer.count(Fn::PrtSend), 0u);
    EXPECT_EQ(r.pending.size(), k.pending);
  }
  // The second server's monitor failure: the first block was built and stays unsent.
  observer.clear();
  observer.fail(Fn::MonitorConfig, CMI_OP_GET, 2, device::DEVERR_STORE_BUSY);
  const Outcome r = run(security_show_ldap, ctx());
  EXPECT_EQ(device::render_text(r.pending), std::string(kDefaultGlobalLines) +
                                                "total number of servers : 2\n"
                                                "\nfollowing LDAP servers are configured:\n"
                                                "    10.0.0.1:\n"
                                                "\t\tidle time:1\n"
                                                "\t\ttest user:alice\n"
                                                "\t\ttest password:********\n"
                                                "\t\ttest DN:dc=test,dc=com\n"
                                                "        timeout: 5    port: 389    rootDN: \n"
                                                "        enable-ssl: disabled\n");
}

TEST_F(ListingTest, ServiceCallsUseTheirModeWordsAndTheServersId) {
  const ServerEntry a = seed_server("10.0.0.1", ADDR_IPV4);
  // The context is built by hand here because its address is needed below, to check which buffer
  // the calls were given.
  void* raw = ctx().build();
  run_raw([&] { return security_show_ldap(raw); });
  const auto monitor = observer.of(Fn::MonitorConfig);
  ASSERT_EQ(monitor.size(), 1u);
  EXPECT_EQ(monitor[0].object_class, AAA_CLASS_LDAP_MONITOR);
  EXPECT_EQ(monitor[0].op, CMI_OP_GET);
  EXPECT_EQ(monitor[0].mode, MODE_ONE);
  // Everything but the id is zero, and the comparison covers the whole record, so leftovers from
  // an earlier read would be noticed.
  MonitorSettings key{};
  key.server_id = a.server_id;
  EXPECT_EQ(monitor[0].record_before, bytes_of(key));
  const auto servers = observer.of(Fn::ServerConfig);
  ASSERT_EQ(servers.size(), 4u);  // two passes of one server and the end
  for (const auto& call : servers) {
    EXPECT_EQ(call.op, CMI_OP_GETNEXT);
    EXPECT_EQ(call.mode, MODE_ALL);
    // Both passes work in the same buffer inside the command's context, so the second one
    // overwrites what the first left there.
    EXPECT_EQ(call.buf_a, static_cast<char*>(raw) + 776);
  }
  EXPECT_EQ(servers[0].record_before, bytes_of(ServerEntry{}));
  // Calls 0 and 1 belong to the counting pass, so index 2 is where the listing starts. A record
  // still holding the last server would continue the walk from there instead of from the first
  // one.
  EXPECT_EQ(servers[2].record_before, bytes_of(ServerEntry{}));  // zeroed again for the listing
  // The whole listing goes out in a single send, which is why a failure halfway can leave nothing
  // partly delivered.
  EXPECT_EQ(observer.count(Fn::PrtSend), 1u);
}

}  // namespace
}  // namespace server_tests
