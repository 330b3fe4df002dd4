// SPDX-License-Identifier: Apache-2.0
// Listings at scale: the three listings and the all-servers statistics over 100 to 10,000
// entries, each run as the shell runs it (inside a transaction, every send rendered as it comes
// into a bounded buffer handed to a sink) as text, as JSON and as XML, side by side; and the same
// text printed line by line with the C library's formatted output from values already in
// memory: the cost of writing its bytes, against which a listing's own cost is read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/rig.hpp"
#include "device/platform/output.hpp"
#include "device/platform/store.hpp"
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
constexpr unsigned kSizes[] = {100, 1000, 10000};

Rig& rig_of(unsigned n) { return rig_for(n, n, n); }

// A listing takes no parameters: one plain context of the current device serves them all.
const Case kPlain{"listing", nullptr, [](const Rig& r) { return r.ctx(); }};
void* listing_context(Rig&) { return context_of(kPlain); }

enum class Form { Text, Json, Xml };
constexpr const char* kFormNames[] = {"text", "json", "xml"};

void per_entry(benchmark::State& state, unsigned n, std::size_t bytes) {
  state.counters["entries"] = n;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["per_entry_ns"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void listing(benchmark::State& state, const Listing* l, unsigned n, Form form) {
  Rig& rig = rig_of(n);
  if (sends_of(rig, l->handler, listing_context(rig)).empty()) {
    state.SkipWithError("the listing sent nothing");
    return;
  }
  rig.channel().clear_sent();
  std::size_t bytes = 0;
  device::OutBuffer out([&](std::string_view piece) { bytes += piece.size(); });
#ifdef LDAPCMD_BENCH_JSON
  const ldapsh::DeviceFacts facts = ldapsh::stored_facts(rig.platform());
  std::optional<ldapsh::StructuredWriter> writer;
#endif
  device::OutputChannel to_sink([&](const device::Document& doc) {
#ifdef LDAPCMD_BENCH_JSON
    if (writer) {
      writer->send(doc);
      return;
    }
    ldapsh::render_send_heading(doc, out);
#endif
    device::render_text(doc, out);
  });
  void* context = rig.ctx().rx(to_sink.id()).build();
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    bytes = 0;
    device::Transaction tx(rig.platform().store());  // as the shell runs every command
#ifdef LDAPCMD_BENCH_JSON
    if (form != Form::Text)
      writer.emplace(form == Form::Json ? ldapsh::StructuredWriter::Form::Json
                                        : ldapsh::StructuredWriter::Form::Xml,
                     out, &facts);
#endif
    benchmark::DoNotOptimize(l->handler(context));
#ifdef LDAPCMD_BENCH_JSON
    if (writer) writer->finish();
    writer.reset();
#endif
    out.flush();
  }
  per_entry(state, n, bytes);
}

// The listing's text lines as a C program that had the values in memory would print them:
// std::snprintf of each line into the buffer, numbers by "%u", texts by "%s".
struct Line {
  std::string format;  // the line's format with each value's conversion
  struct Arg {
    bool number;
    unsigned n;
    std::string s;
  };
  std::vector<Arg> args;
};

std::string text_of(const device::Value& v) {
  std::string text;
  device::OutBuffer o([&](std::string_view piece) { text.append(piece); });
  device::render_value(v, o);
  o.flush();
  return text;
}

std::vector<Line> lines_of(const std::vector<device::Document>& sends) {
  std::vector<Line> out;
  for (const device::Document& d : sends)
    d.each([&](const device::PrintView& p) {
      Line l;
      std::size_t next = 0;
      for (std::size_t i = 0; i < p.format.size(); ++i) {
        const char c = p.format[i];
        if (c == '%' && i + 1 < p.format.size() && p.format[i + 1] == 's' &&
            next < p.values.size()) {
          const device::Value& v = p.values[next++];
          const bool number =
              v.type() != ldapcmd::TagType::Text && v.type() != ldapcmd::TagType::Enum;
          l.format += number ? "%u" : "%s";
          l.args.push_back({number, v.number(), number ? std::string() : text_of(v)});
          ++i;
        } else {
          l.format += c;
        }
      }
      out.push_back(std::move(l));
    });
  return out;
}

template <class... A>
int print_line(char* buf, std::size_t size, const Line& l, std::size_t i, A... acc) {
  if (i == l.args.size()) return std::snprintf(buf, size, l.format.c_str(), acc...);
  if constexpr (sizeof...(A) < 3) {
    const Line::Arg& a = l.args[i];
    return a.number ? print_line(buf, size, l, i + 1, acc..., a.n)
                    : print_line(buf, size, l, i + 1, acc..., a.s.c_str());
  } else {
    return -1;
  }
}

void printing(benchmark::State& state, const Listing* l, unsigned n) {
  Rig& rig = rig_of(n);
  const std::vector<Line> lines = lines_of(sends_of(rig, l->handler, listing_context(rig)));
  rig.channel().clear_sent();
  std::size_t bytes = 0;
  device::OutBuffer out([&](std::string_view piece) { bytes += piece.size(); });
  char buf[4096];
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    bytes = 0;
    for (const Line& line : lines) {
      if (line.args.empty()) {
        out.put(line.format);
        continue;
      }
      const int k = print_line(buf, sizeof buf, line, 0);
      if (k > 0) out.put(std::string_view(buf, static_cast<std::size_t>(k)));
    }
    out.flush();
  }
  per_entry(state, n, bytes);
}

// Five runs each, the median kept: a single run of the largest sizes swings with the machine.
constexpr int kRepetitions = 5;

const bool registered = [] {
  // Grouped by size: each device is made once.
  for (const unsigned n : kSizes) {
    for (const Listing& l : kListings) {
      const std::string tail = std::string(l.name) + "/" + std::to_string(n);
      for (const Form f : {Form::Text, Form::Json, Form::Xml}) {
#ifndef LDAPCMD_BENCH_JSON
        if (f != Form::Text) continue;
#endif
        const std::string name =
            std::string("listing_") + kFormNames[static_cast<int>(f)] + "/" + tail;
        benchmark::RegisterBenchmark(name.c_str(), listing, &l, n, f)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true);
      }
      benchmark::RegisterBenchmark(("printf/" + tail).c_str(), printing, &l, n)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(kRepetitions)
          ->ReportAggregatesOnly(true);
    }
  }
  return true;
}();

}  // namespace
}  // namespace bench
