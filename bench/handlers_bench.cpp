// SPDX-License-Identifier: Apache-2.0
// The library's own cost: each handler on its main path against the bare sequence of the
// platform calls it makes, issued directly to the same device. Both run in turn, in batches,
// inside one benchmark, so that drift of the machine reaches both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/rig.hpp"
#include "frame/constants.hpp"

namespace bench {
namespace {

constexpr int kBatch = 32;

std::string sent_text(const device::OutputChannel& channel) {
  std::string out;
  for (const device::Document& doc : channel.sent()) out += device::render_text(doc);
  return out;
}

void own_cost(benchmark::State& state, const Case* c) {
  Rig& rig = rig_for(3, 2, 2);
  void* context = context_of(*c);
  Replay replay;
  rig.channel().clear_sent();
  if (replay.record(c->handler, context) != ldapcmd::RESULT_OK) {
    state.SkipWithError("the handler failed on its main path");
    return;
  }
  const std::string handler_output = sent_text(rig.channel());
  rig.channel().clear_sent();
  if (replay.run() != 0) {
    state.SkipWithError("the bare calls answered otherwise than for the handler");
    return;
  }
  const std::string bare_output = sent_text(rig.channel());
  if (bare_output != handler_output) {
    state.SkipWithError("the bare calls printed otherwise than the handler");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double handler_s = 0, bare_s = 0;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(c->handler(context));
      rig.channel().clear_sent();
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(replay.run());
      rig.channel().clear_sent();
    }
    const auto t2 = Clock::now();
    const double h = std::chrono::duration<double>(t1 - t0).count();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    handler_s += h;
    bare_s += b;
    // The benchmark's own time is that of both batches; the figures are the counters.
    state.SetIterationTime(h + b);
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["handler_ns"] = handler_s / n * 1e9;
  state.counters["bare_ns"] = bare_s / n * 1e9;
  state.counters["ratio"] = bare_s > 0 ? handler_s / bare_s : 0;
  state.counters["calls"] = static_cast<double>(replay.size());
}

const bool registered = [] {
  for (const Case& c : cases())
    benchmark::RegisterBenchmark((std::string("own_cost/") + c.name).c_str(), own_cost, &c)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
}  // namespace bench
