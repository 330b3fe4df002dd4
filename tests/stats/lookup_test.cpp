// SPDX-License-Identifier: Apache-2.0
// The host lookup as both statistics handlers run it: the display and the reset fail alike.
#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "stats_support.hpp"

namespace stats_test {
namespace {

using device::Fn;
using testing_support::Handler;
using testing_support::kAnyOp;
using testing_support::Outcome;

// A device call to make fail in one case, and the code it fails with. The test arms it only when
// code is nonzero, so a case given {} runs without a fault and the default fn is never used.
struct Fault {
  Fn fn = Fn::ServerConfig;
  u32 code = 0;  // 0: none
};

// One failing command with the single console text expected of both handlers; the display and the
// reset share each row, so a wording that differs between them fails the test.
struct LookupCase {
  const char* name;
  Ctx command;
  Fault fault;
  std::string console;
  bool looked_up;  // whether the server was asked for at all
};

// Exactly 255 characters, the length a longer host name is cut to, so the cut name still matches
// this server.
const std::string kLongName(255, 'n');

class LookupTest : public StatsTest {
 protected:
  // One server for each host kind. The IPv6 one is stored in the short lower-case form that the
  // lookup is expected to turn other spellings into.
  void SetUp() override {
    add_server("10.0.0.1", {1, 2, 5, 5});
    add_server("2001:db8::1", {1, 2, 5, 5}, ADDR_IPV6);
    add_server(kLongName, {1, 2, 5, 5}, ADDR_NAME);
  }
};

TEST_F(LookupTest, FailuresPrintTheirLineAndTouchNothing) {
  const Ctx c = ctx();
  const LookupCase cases[] = {
      {"a host of another value kind fails silently",
       Ctx(c).host("10.0.0.1", HOST_IPV4, VALUE_STRING),
       {},
       "",
       false},
      {"an IPv6 text the normaliser refuses",
       Ctx(c).host("2001:db8::1::2", HOST_IPV6),
       {},
       "Error: invalid ipv6 address\n",
       false},
      {"no server with that host",
       Ctx(c).host("10.9.9.9", HOST_IPV4),
       {},
       "Error: LDAP server not found\n",
       true},
      {"an IPv4 text is looked up as typed",
       Ctx(c).host("010.0.0.1", HOST_IPV4),
       {},
       "Error: LDAP server not found\n",
       true},
      {"only the first host counts",
       Ctx(c).host("10.9.9.9", HOST_IPV4).host("10.0.0.1", HOST_IPV4),
       {},
       "Error: LDAP server not found\n",
       true},
      {"the lookup fails otherwise",
       Ctx(c).host("10.0.0.1", HOST_IPV4),
       {Fn::ServerConfig, device::DEVERR_STORE_BUSY},
       "Error: the configuration store is locked by another session\n"
       "Error: could not retrieve LDAP server configuration\n",
       true},
      {"the statistics call fails",
       Ctx(c).host("10.0.0.1", HOST_IPV4),
       {Fn::ServerStats, device::DEVERR_STORE_BUSY},
       "error retrieving stats: the configuration store is locked by another session\n",
       true},
      {"the statistics call fails with a service code: no \"Error: \" line",
       Ctx(c).host("10.0.0.1", HOST_IPV4),
       {Fn::ServerStats, ERR_ENTRY_NOT_FOUND},
       "error retrieving stats: no such LDAP server or search map\n",
       true},
  };
  for (const Handler handler : {&show_ldap_statistics, &clear_ldap_statistics}) {
    for (const LookupCase& k : cases) {
      SCOPED_TRACE(std::string(handler == &show_ldap_statistics ? "display: " : "reset: ") +
                   k.name);
      // The call counts below are for one case, so what the observer recorded for the previous one
      // must go first.
      observer.clear();
      if (k.fault.code) observer.fail(k.fault.fn, kAnyOp, 1, k.fault.code);
      const std::string before = snapshot();
      const Outcome r = run(handler, k.command);
      EXPECT_EQ(r.result, RESULT_FAIL);
      EXPECT_EQ(r.console, k.console);
      EXPECT_TRUE(r.sent.empty());
      EXPECT_TRUE(r.pending.empty());
      EXPECT_EQ(snapshot(), before);
      // A server that is asked for is asked for once: a failed lookup is not retried, and the
      // statistics faults count 1 too because the lookup comes before them.
      EXPECT_EQ(observer.count(Fn::ServerConfig), k.looked_up ? 1u : 0u);
      EXPECT_EQ(observer.count(Fn::Syserr2str),
                k.fault.code ? 1u : 0u);  // the platform's text only where a code is shown
    }
  }
}

TEST_F(LookupTest, HostsThatNameAServer) {
  const Ctx c = ctx();
  struct Found {
    const char* name;
    Ctx command;
    std::string key;  // the host text the service is asked for
  };
  // The long name has 259 characters with "tail"; cut to 255 it equals kLongName again, which is
  // the key expected.
  const Found cases[] = {
      {"IPv4", Ctx(c).host("10.0.0.1", HOST_IPV4), "10.0.0.1"},
      {"IPv6 in another textual form", Ctx(c).host("2001:DB8:0:0:0:0:0:1", HOST_IPV6),
       "2001:db8::1"},
      {"a name longer than 255 characters is cut to 255",
       Ctx(c).host(kLongName + "tail", HOST_NAME), kLongName},
      {"other parameters are passed over",
       Ctx(c).u32v(KW_PORT, 1).str(KW_ROOTDN, "x").host("10.0.0.1", HOST_IPV4), "10.0.0.1"},
      {"the first host counts", Ctx(c).host("10.0.0.1", HOST_IPV4).host("10.9.9.9", HOST_IPV4),
       "10.0.0.1"},
  };
  for (const Handler handler : {&show_ldap_statistics, &clear_ldap_statistics}) {
    for (const Found& k : cases) {
      const bool display = handler == &show_ldap_statistics;
      SCOPED_TRACE(std::string(display ? "display: " : "reset: ") + k.name);
      const Outcome r = run(handler, k.command);
      EXPECT_EQ(r.result, RESULT_OK);
      EXPECT_EQ(r.console, "");
      EXPECT_EQ(r.sent.size(), display ? 1u : 0u);
      const auto lookups = observer.of(Fn::ServerConfig);
      // Stops here if the count is wrong, since lookups[0] is read below.
      ASSERT_EQ(lookups.size(), 1u);
      // Only the host is filled in and the whole record is compared as bytes, so a port or rootDN
      // carried over from the other parameters would show up.
      ServerEntry key{};
      key.host.assign(k.key);
      EXPECT_EQ(lookups[0].record_before, testing_support::bytes_of(key));
      EXPECT_EQ(lookups[0].mode, MODE_ONE);
    }
  }
}

}  // namespace
}  // namespace stats_test
