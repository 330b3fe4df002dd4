// SPDX-License-Identifier: Apache-2.0
// Listings at scale: the three listings and the all-servers statistics over 10 to 10,000
// entries, and the renderings of their output as text and as JSON.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/rig.hpp"
#include "frame/constants.hpp"
#include "frame/exports.hpp"
#ifdef LDAPCMD_BENCH_JSON
#include "device/shell/support/support.hpp"
#endif

namespace bench {
namespace {

struct Listing {
  const char* name;
  Handler handler;
};
constexpr Listing kListings[] = {
    {"security_show_ldap", security_show_ldap},
    {"security_show_ldap_searchmap", security_show_ldap_searchmap},
    {"show_ldap_servergroup", show_ldap_servergroup},
    {"show_ldap_statistics", show_ldap_statistics},
};
constexpr unsigned kSizes[] = {10, 100, 1000, 10000};

Rig& rig_of(unsigned n) { return rig_for(n, n, n); }

// A listing takes no parameters: one plain context of the current device serves them all.
const Case kPlain{"listing", nullptr, [](const Rig& r) { return r.ctx(); }};
void* listing_context(Rig&) { return context_of(kPlain); }

void listing(benchmark::State& state, const Listing* l, unsigned n) {
  Rig& rig = rig_of(n);
  if (sends_of(rig, l->handler, listing_context(rig)).empty()) {
    state.SkipWithError("the listing sent nothing");
    return;
  }
  rig.channel().clear_sent();
  // As in the shell, each send goes to the channel's sink, which takes it (and here drops it).
  std::size_t sends = 0;
  device::OutputChannel to_sink([&](const device::Document&) { ++sends; });
  void* context = rig.ctx().rx(to_sink.id()).build();
  for (auto _ : state)  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(l->handler(context));
  benchmark::DoNotOptimize(sends);
  state.counters["entries"] = n;
  state.counters["per_entry_ns"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

enum class Form { Text, Json };

void rendering(benchmark::State& state, const Listing* l, unsigned n, Form form) {
  Rig& rig = rig_of(n);
  const std::vector<device::Document> sends = sends_of(rig, l->handler, listing_context(rig));
  rig.channel().clear_sent();
  std::size_t bytes = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    if (form == Form::Text) {
      std::string out;
      for (const device::Document& doc : sends) out += device::render_text(doc);
      bytes = out.size();
      benchmark::DoNotOptimize(out.data());
    } else {
#ifdef LDAPCMD_BENCH_JSON
      const std::string out = ldapsh::render_json(sends);
      bytes = out.size();
      benchmark::DoNotOptimize(out.data());
#endif
    }
  }
  state.counters["entries"] = n;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["per_entry_ns"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

// Three runs each, the median kept: a single run of the largest sizes swings with the machine.
constexpr int kRepetitions = 3;

const bool registered = [] {
  // Grouped by size: each device is made once.
  for (const unsigned n : kSizes) {
    for (const Listing& l : kListings) {
      const std::string tail = std::string(l.name) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(("listing/" + tail).c_str(), listing, &l, n)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true);
      benchmark::RegisterBenchmark(("render_text/" + tail).c_str(), rendering, &l, n, Form::Text)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true);
#ifdef LDAPCMD_BENCH_JSON
      benchmark::RegisterBenchmark(("render_json/" + tail).c_str(), rendering, &l, n, Form::Json)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true);
#endif
    }
  }
  return true;
}();

}  // namespace
}  // namespace bench
