// SPDX-License-Identifier: Apache-2.0
// Fault-injection sweep over every handler: a good run counts the platform calls whose answer the
// handler must act on; then each such call k in turn answers a failure that no contract gives a
// meaning to. Every run must fail, leave the store as it was, send nothing after the fault and
// tell the user on the console (or, where the listing writes its failure text into the output,
// there).
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"
#include "support/seed.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;

// The calls whose result a handler tests; output calls and text lookups are left alone.
const std::set<Fn> kSweptCalls = {
    Fn::GlobalConfig,  Fn::ServerConfig, Fn::GroupConfig,   Fn::SearchMapConfig, Fn::SearchMapGet,
    Fn::MonitorConfig, Fn::ServerStats,  Fn::RxHandle,      Fn::NormalizeIpv6,   Fn::Encrypt,
    Fn::Decrypt,       Fn::FeatureWait,  Fn::ExecuteScript,
};

// The answer that means failure for each kind of call.
long failure_for(Fn fn) {
  // A call added to kSweptCalls gets the default answer, so one that reports failure in another
  // way needs its own case here.
  switch (fn) {
    case Fn::RxHandle:
    case Fn::NormalizeIpv6:
      return 0;  // no handle; not an address
    case Fn::Encrypt:
    case Fn::Decrypt:
      return -1;
    default:
      return device::DEVERR_INJECTED;
  }
}

// The command is a function, not a finished Ctx, because prepare() resets the platform before
// every run and the command has to be built anew against it.
struct SweepCase {
  const char* name;
  Handler handler;
  std::function<Ctx(device::Platform&, Ctx)> command;
  bool configures;               // the store must stay byte-identical
  // Defaults to false, so a case opts out only by giving a fifth value.
  bool succeeds_anyway = false;  // the memory-statistics request keeps its result
};

class FaultSweep : public DeviceTest {
 protected:
  // Runs before the counting run and before each faulted one. Both must start from the same state,
  // or the k-th call of one would not be the k-th call of the other.
  void prepare() {
    reset_platform();
    seed_device(platform());
    // Answers 0 whatever text it is handed, so its result does not differ between the counting run
    // and the faulted ones.
    platform().set_dispatcher([](std::string_view) { return 0; });
  }
};

// Each case runs once unharmed to count its swept calls, then once for each of them with that call
// failing. A command with three swept calls thus runs four times, three of them faulted.
TEST_F(FaultSweep, EveryTestedCallFailingFailsTheCommandCleanly) {
  const SweepCase cases[] = {
      {"global plain", config_ldap_global,
       [](device::Platform&, Ctx c) {
         return c.u32v(KW_PORT, 636).u32v(KW_TIMEOUT, 9).u32v(KW_DEADTIME, 3);
       },
       true},
      {"global negated", config_ldap_global,
       [](device::Platform&, Ctx c) { return c.no().u32v(KW_TIMEOUT, 9); }, true},
      {"server create with every keyword", config_ldap_server,
       [](device::Platform&, Ctx c) {
         return c.host("192.0.2.10", HOST_IPV4)
             .u32v(KW_PORT, 3269)
             .u32v(KW_TIMEOUT, 7)
             .str(KW_ROOTDN, "cn=bind,dc=example,dc=com")
             .str(KW_PASSWORD, "bind-secret")
             .flag(KW_ENABLE_SSL);
       },
       true},
      {"server change by IPv6 spelling", config_ldap_server,
       [](device::Platform& p, Ctx c) {
         // The same address as 2001:db8::1, in upper case and with a zero group written out, so
         // the two texts agree only once normalized.
         return c.host("2001:DB8:0::1", HOST_IPV6)
             .str(KW_ENCRYPTED_PASSWORD, stored_form(p, "other"));
       },
       true},
      {"server negated attribute", config_ldap_server,
       [](device::Platform&, Ctx c) {
         // The keyword after the host sets this apart from the server removal below, which names
         // the host alone.
         return c.no().host("10.0.0.1", HOST_IPV4).str(KW_ROOTDN, "x");
       },
       true},
      {"server removal", config_ldap_server,
       [](device::Platform&, Ctx c) { return c.no().host("ldap2.example.com", HOST_NAME); }, true},
      {"monitor account", config_aaa_server_monitor_params,
       [](device::Platform& p, Ctx c) {
         return c.host("2001:db8::1", HOST_IPV6)
             .str(KW_TEST_USER, "probe")
             .str(KW_ENCRYPTED_PASSWORD, stored_form(p, "probe-secret"))
             .str(KW_TEST_DN, "cn=probe")
             .u32v(KW_IDLE_TIME, 15);
       },
       true},
      {"monitor negated", config_aaa_server_monitor_params,
       [](device::Platform&, Ctx c) {
         return c.no().host("10.0.0.1", HOST_IPV4).str(KW_TEST_USER, "x").u32v(KW_IDLE_TIME, 1);
       },
       true},
      {"search map block on", config_ldap_search_map,
       [](device::Platform&, Ctx c) {
         return c.str(KW_MAP_NAME, "map9")
             .flag(KW_MAP_TRUSTED_CERT)
             .str(KW_MAP_BASEDN, "ou=certs")
             .str(KW_MAP_ATTRIBUTE, "userCertificate")
             .str(KW_MAP_FILTER, "(cn=$userid)");
       },
       true},
      {"search map block off", config_ldap_search_map,
       [](device::Platform&, Ctx c) { return c.no().str(KW_MAP_NAME, "map0").flag(KW_MAP_CRL); },
       true},
      {"search map removal", config_ldap_search_map,
       [](device::Platform&, Ctx c) { return c.no().str(KW_MAP_NAME, "map1"); }, true},
      {"group with members and settings", config_ldap_server_group,
       [](device::Platform&, Ctx c) {
         // Two members in one command, so that a group left with just the first of them would show
         // up in the snapshot comparison.
         return c.str(KW_GROUP_NAME, "group9")
             .str(KW_GROUP_SERVER, "10.0.0.1")
             .str(KW_GROUP_SERVER, "ldap2.example.com")
             .str(KW_GROUP_SEARCH_MAP, "map1")
             .str(KW_PASSWORD_ATTRIBUTE, "userPassword")
             .flag(KW_MECH_GSSAPI_KERB5)
             .u32v(KW_DEADTIME, 5)
             .str(KW_USE_VRF, "management");
       },
       true},
      {"group member removed", config_ldap_server_group,
       [](device::Platform&, Ctx c) {
         // Naming a member asks for that member's removal; the next case names only the group.
         return c.no().str(KW_GROUP_NAME, "group0").str(KW_GROUP_SERVER, "10.0.0.1");
       },
       true},
      {"group removal", config_ldap_server_group,
       [](device::Platform&, Ctx c) { return c.no().str(KW_GROUP_NAME, "group1"); }, true},
      {"server listing", security_show_ldap, [](device::Platform&, Ctx c) { return c; }, false},
      {"search-map listing", security_show_ldap_searchmap,
       [](device::Platform&, Ctx c) { return c; }, false},
      {"group listing", show_ldap_servergroup, [](device::Platform&, Ctx c) { return c; }, false},
      {"statistics of all servers", show_ldap_statistics,
       [](device::Platform&, Ctx c) { return c; }, false},
      {"statistics of one server", show_ldap_statistics,
       [](device::Platform&, Ctx c) { return c.host("2001:0db8::0001", HOST_IPV6); }, false},
      {"statistics reset", clear_ldap_statistics,
       [](device::Platform&, Ctx c) { return c.host("2001:db8::1", HOST_IPV6); }, true},
      {"feature on", config_ldap_enable_fm, [](device::Platform&, Ctx c) { return c; }, true},
      {"feature off", config_ldap_enable_fm, [](device::Platform&, Ctx c) { return c.no(); }, true},
      {"tech-support", show_tech_ldap, [](device::Platform&, Ctx c) { return c; }, true},
      {"memory statistics", ldap_show_memstats,
       [](device::Platform&, Ctx c) { return c.flag(KW_DETAIL); }, true, true},
  };

  std::size_t runs = 0;
  for (const SweepCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    prepare();
    const Outcome good = run(sc.handler, sc.command(platform(), ctx()));
    // Without a good run the count below means nothing, so the whole test stops here and the
    // remaining cases are not tried.
    ASSERT_EQ(good.result, RESULT_OK) << good.console;
    std::size_t swept = 0;
    // count() on a set is 0 or 1, so this adds one for each logged call that is swept.
    for (const CallLog& c : observer.calls) swept += kSweptCalls.count(c.fn);

    // Starts at 1 to match the hook, which raises seen before comparing it. A command without
    // swept calls gets no faulted run.
    for (std::size_t k = 1; k <= swept; ++k) {
      prepare();
      // Taken before the hook is set, so that no fault can fall into the snapshot itself.
      const std::string before = snapshot();
      std::size_t seen = 0;
      std::size_t fault_at = 0;
      Fn fault_fn = Fn::GlobalConfig;
      observer.hook = [&](const device::PlatformCall& call) -> std::optional<long> {
        // The order matters: seen rises only for swept calls. With k = 2 and the calls
        // GlobalConfig, PrtSend, ServerConfig, it goes to 1, stays at 1, then reaches 2 and
        // ServerConfig fails. Later calls push it past k, so one run has one fault.
        if (!kSweptCalls.count(call.fn) || ++seen != k) return std::nullopt;
        // The log's length at the fault is the index from which the search for later output
        // starts.
        fault_at = observer.calls.size();
        fault_fn = call.fn;
        return failure_for(call.fn);
      };
      const Outcome r = run(sc.handler, sc.command(platform(), ctx()));
      // Cleared before the checks, so that the second snapshot runs without the hook, and because
      // the hook refers to locals that end with this iteration.
      observer.hook = nullptr;
      ++runs;
      // Set only after the run, since the name of the failed call is not known earlier. Failures
      // reported from here on carry it.
      SCOPED_TRACE(std::string("call ") + std::to_string(k) + " " + device::fn_name(fault_fn));
      // Zero would mean that the hook never fired, and the checks below would then judge a run
      // without a fault.
      ASSERT_GT(fault_at, 0u);
      if (sc.succeeds_anyway) {
        EXPECT_EQ(r.result, RESULT_OK);
      } else {
        EXPECT_NE(r.result, RESULT_OK);
      }
      if (sc.configures) {
        EXPECT_EQ(snapshot(), before);
      }
      // Output sent before the fault is allowed; only calls logged from that point on are looked
      // at.
      for (std::size_t i = fault_at; i < observer.calls.size(); ++i) {
        EXPECT_NE(observer.calls[i].fn, Fn::PrtSend) << "output sent after the failure";
      }
      // The runner's failure is the one the tech-support command reports by its result alone;
      // the group listing writes its global-settings failure into the (unsent) output.
      const bool silent_by_design = fault_fn == Fn::ExecuteScript ||
                                    (sc.handler == show_ldap_servergroup && !r.pending.empty());
      // A group listing is excused only if it left pending output; with none, it too must have
      // written to the console.
      if (!sc.succeeds_anyway && !silent_by_design) {
        EXPECT_FALSE(r.console.empty());
      }
      // Checked after every faulted run, whatever the handler. The process id in the name keeps
      // test processes running side by side from seeing each other's file.
      EXPECT_FALSE(std::filesystem::exists("/tmp/tech_ldap." + std::to_string(getpid())));
    }
  }
  // Counts faulted runs only, not the good ones. Having the number in the report makes it visible
  // when the sweep covers fewer calls than before.
  RecordProperty("runs", static_cast<int>(runs));
  std::printf("fault sweep: %zu faulted runs\n", runs);
}

}  // namespace
