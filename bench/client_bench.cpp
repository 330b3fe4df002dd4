// SPDX-License-Identifier: Apache-2.0
// The LDAP client's figures against a slapd of the benchmark's own (the tests' fixture):
//  - one login's network part, the client's engine against the bare libldap calls doing the
//    same operations on the same server, in alternating batches in one run (target: ratio
//    at most 1.10);
//  - the statistics commit on its own, on a store file as a device keeps it;
//  - fail-over past a silent first member (target: its timeout plus at most 50 ms);
//  - a dead first member: no connection attempt, a login as fast as with the live one alone.
#include <benchmark/benchmark.h>
#include <ldap.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/client/engine.hpp"
#include "device/client/escape.hpp"
#include "device/client/plan.hpp"
#include "device/client/record.hpp"
#include "network.hpp"
#include "slapd.hpp"
#include "test_device.hpp"

namespace {

using namespace ldapclient_test;
using Steady = std::chrono::steady_clock;

constexpr int kBatch = 16;

// One slapd and one device for every benchmark of the run.
struct Bench {
  Bench() {
    dev.add_server(ServerSpec(slapd.address(), slapd.port()).binding_as(kRootDn, kRootPassword));
    dev.add_server(ServerSpec(silent.address(), silent.port()).binding_as(kRootDn, kRootPassword));
    dev.add_server(ServerSpec(dead.address(), dead.port()).binding_as(kRootDn, kRootPassword));
    dev.add_map(people_map());
    dev.add_group(GroupSpec("live", {slapd.address()}, "people"));
    dev.add_group(GroupSpec("failover", {silent.address(), slapd.address()}, "people"));
    dev.add_group(GroupSpec("dead", {dead.address(), slapd.address()}, "people").with_deadtime(60));
  }
  Slapd slapd;
  SilentServer silent;
  SilentServer dead;
  TestDevice dev;
};

Bench& bench() {
  static Bench b;
  return b;
}

// What the engine does for a search-and-bind login, in bare libldap calls: the same options,
// the same requests, the same values taken from the answers.
bool bare_login(const std::string& uri, const std::string& filter_template, const char* user,
                const char* password) {
  LDAP* ld = nullptr;
  if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) return false;
  const int version = LDAP_VERSION3;
  const timeval tv{1, 0};
  const int never = LDAP_DEREF_NEVER;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ld, LDAP_OPT_DEREF, &never);
  berval root{sizeof kRootPassword - 1, const_cast<char*>(kRootPassword)};
  bool ok = ldap_sasl_bind_s(ld, kRootDn, LDAP_SASL_SIMPLE, &root, nullptr, nullptr, nullptr) ==
            LDAP_SUCCESS;
  const std::string filter =
      ldapclient::substitute_userid(filter_template, ldapclient::filter_value(user));
  char attribute[] = "description";
  char* attrs[] = {attribute, nullptr};
  timeval limit = tv;
  LDAPMessage* res = nullptr;
  std::string dn;
  std::vector<std::string> values;
  if (ok &&
      ldap_search_ext_s(ld, kPeople, LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0, nullptr, nullptr,
                        &limit, 2, &res) == LDAP_SUCCESS &&
      ldap_count_entries(ld, res) == 1) {
    LDAPMessage* e = ldap_first_entry(ld, res);
    char* d = ldap_get_dn(ld, e);
    dn = d;
    ldap_memfree(d);
    if (berval** v = ldap_get_values_len(ld, e, attribute)) {
      for (berval** p = v; *p; ++p) values.emplace_back((*p)->bv_val, (*p)->bv_len);
      ldap_value_free_len(v);
    }
  } else {
    ok = false;
  }
  ldap_msgfree(res);
  berval cred{std::strlen(password), const_cast<char*>(password)};
  ok = ok && ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr) ==
                 LDAP_SUCCESS;
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  return ok && values.size() == 1;
}

void login_network(benchmark::State& state) {
  Bench& b = bench();
  const ldapclient::Plan plan = ldapclient::read_plan(b.dev.platform(), "live");
  if (plan.refusal || plan.members.size() != 1) {
    state.SkipWithError("the plan could not be read");
    return;
  }
  const std::string uri = plan.members[0].uri();
  const auto check = ldapclient::run_login(plan, "alice", kAlice.password, b.dev.clock());
  if (check.report.outcome != ldapclient::Outcome::Accepted ||
      !bare_login(uri, plan.filter, "alice", kAlice.password)) {
    state.SkipWithError("a login was not accepted");
    return;
  }
  double engine_s = 0, bare_s = 0;
  auto engine_batch = [&] {
    const auto t0 = Steady::now();
    for (int i = 0; i < kBatch; ++i)
      benchmark::DoNotOptimize(
          ldapclient::run_login(plan, "alice", kAlice.password, b.dev.clock()));
    return std::chrono::duration<double>(Steady::now() - t0).count();
  };
  auto bare_batch = [&] {
    const auto t0 = Steady::now();
    for (int i = 0; i < kBatch; ++i)
      benchmark::DoNotOptimize(bare_login(uri, plan.filter, "alice", kAlice.password));
    return std::chrono::duration<double>(Steady::now() - t0).count();
  };
  bool engine_first = true;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    // Each goes first every other time, so that neither always meets the server as the other
    // left it.
    double e = 0, r = 0;
    if (engine_first) {
      e = engine_batch();
      r = bare_batch();
    } else {
      r = bare_batch();
      e = engine_batch();
    }
    engine_first = !engine_first;
    engine_s += e;
    bare_s += r;
    state.SetIterationTime(e + r);
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["engine_us"] = engine_s / n * 1e6;
  state.counters["bare_us"] = bare_s / n * 1e6;
  state.counters["ratio"] = bare_s > 0 ? engine_s / bare_s : 0;
}

void stats_commit(benchmark::State& state) {
  Bench& b = bench();
  ldapclient::ServerEffect e;
  e.server_id = b.dev.server_id(b.slapd.address());
  e.contact = ldapclient::Contact::Answered;
  e.decided = true;
  e.traffic.sent = 3;
  e.at = kT0;
  const std::vector<ldapclient::ServerEffect> effects = {e};
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    if (!ldapclient::record(b.dev.platform(), effects, 0).ok) state.SkipWithError("not recorded");
  }
}

void failover(benchmark::State& state) {
  Bench& b = bench();
  double over_s = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const auto t0 = Steady::now();
    const auto r = b.dev.login("failover", "alice", kAlice.password);
    const double s = std::chrono::duration<double>(Steady::now() - t0).count();
    if (r.outcome != ldapclient::Outcome::Accepted) state.SkipWithError("not accepted");
    over_s += s - 1.0;  // the silent member's timeout
    state.SetIterationTime(s);
  }
  state.counters["over_timeout_ms"] = over_s / static_cast<double>(state.iterations()) * 1e3;
}

void dead_member(benchmark::State& state) {
  Bench& b = bench();
  // Dead until long after the benchmark: every login passes it over.
  b.dev.login("dead", "alice", kAlice.password);
  const auto before = b.dev.dead_until(b.dead.address());
  if (!before) {
    state.SkipWithError("the first member was not marked dead");
    return;
  }
  b.dead.take_connections();  // that login's own
  double dead_s = 0, live_s = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const auto t0 = Steady::now();
    for (int i = 0; i < kBatch; ++i)
      benchmark::DoNotOptimize(b.dev.login("dead", "alice", kAlice.password));
    const auto t1 = Steady::now();
    for (int i = 0; i < kBatch; ++i)
      benchmark::DoNotOptimize(b.dev.login("live", "alice", kAlice.password));
    const auto t2 = Steady::now();
    dead_s += std::chrono::duration<double>(t1 - t0).count();
    live_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["with_dead_us"] = dead_s / n * 1e6;
  state.counters["live_alone_us"] = live_s / n * 1e6;
  state.counters["ratio"] = live_s > 0 ? dead_s / live_s : 0;
  state.counters["attempts_while_dead"] = b.dead.take_connections();
}

BENCHMARK(login_network)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(stats_commit)->Unit(benchmark::kMicrosecond);
BENCHMARK(failover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(dead_member)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
