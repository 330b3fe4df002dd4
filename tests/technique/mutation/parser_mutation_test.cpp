// SPDX-License-Identifier: Apache-2.0
// The shell's parser against mutated input: every line of the example script and one line for
// every command of the table, changed at edit distances 1 to 3, parsed in each of the three
// modes. No variant may crash the parser; each refused one gets a message a person can read,
// pointing into the line; and the binary shows that message for a refused script line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device/shell/grammar.hpp"
#include "ldapcmd/ldapcmd.h"
#include "secrets/shell_process.hpp"

#ifndef LDAPSH_SOURCE_DIR
#error "the tests read the example script from the source tree"
#endif

namespace {

using ldapsh::Grammar;
using ldapsh::Mode;

constexpr int kVariantsPerDistance = 100;  // a line gets 300 variants
const Mode kModes[] = {Mode::Top, Mode::SearchMap, Mode::Group};
const char* mode_name(Mode m) {
  return m == Mode::Top ? "top level" : m == Mode::SearchMap ? "search-map" : "group";
}

struct Sample {
  std::string line;
  Mode mode;  // where it is accepted as it stands
  std::string origin;
};

// The example script's lines, each in the mode the lines before it entered.
std::vector<Sample> example_lines() {
  std::vector<Sample> out;
  std::ifstream f(std::string(LDAPSH_SOURCE_DIR) + "/examples/client.ldapsh");
  Mode mode = Mode::Top;
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    ++n;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '!' || line[first] == '#') continue;
    out.push_back({line, mode, "examples/client.ldapsh line " + std::to_string(n)});
    const Grammar::Result r = Grammar().parse(line, mode);
    if (!r.parsed || !r.parsed->def) continue;
    mode = ldapsh::next_position({mode, {}}, *r.parsed).mode;
  }
  return out;
}

// A value the table accepts for an element, as typed.
std::string sample_value(const ldapsh::Elem& e) {
  switch (e.value) {
    case ldapsh::Val::Uint:
      return std::to_string(e.lo + (e.hi - e.lo) / 2);
    case ldapsh::Val::Host:
      return "192.0.2.7";
    case ldapsh::Val::Filter:
      return "\"(uid=$userid)\"";
    case ldapsh::Val::String:
      return e.names_host ? "192.0.2.7" : "\"a b\"";
    case ldapsh::Val::None:
      break;
  }
  return {};
}

// One line for each command of the table, with every option it may take together, and its
// negated form when it has one.
std::vector<Sample> table_lines() {
  std::vector<Sample> out;
  for (const ldapsh::CommandDef& def : ldapsh::commands()) {
    std::string line;
    std::vector<bool> taken(def.elems.size(), false);
    std::vector<std::uint8_t> groups;
    for (std::size_t i = 0; i < def.elems.size(); ++i) {
      const ldapsh::Elem& e = def.elems[i];
      if (e.kind == ldapsh::ElemKind::Opt) {
        if (e.requires_opt != ldapsh::kNoReq && !taken[e.requires_opt]) continue;
        if (e.exclusive != 0 &&
            std::find(groups.begin(), groups.end(), e.exclusive) != groups.end())
          continue;
        if (e.exclusive != 0) groups.push_back(e.exclusive);
        taken[i] = true;
      }
      if (!line.empty()) line += ' ';
      if (e.kind == ldapsh::ElemKind::Arg) {
        line += sample_value(e);
      } else {
        line += e.word;
        if (e.kind == ldapsh::ElemKind::Opt && e.value != ldapsh::Val::None)
          line += ' ' + sample_value(e);
      }
    }
    if (def.prefix) line += " show running-config ldap";  // a prefix runs a command
    out.push_back({line, def.mode, "the table's " + std::string(def.help)});
    if (def.has_no) out.push_back({"no " + line, def.mode, "the table's negated " + line});
  }
  return out;
}

// What may be typed by mistake, or put into a script on purpose.
const std::string kAlphabet =
    std::string(
        "abcdeghilmnoprstuvwxyzABCDLNS0123456789 -_.:=,$()&|?\"\\!#\t/*\x01\x7f\x80\xc3\xff") +
    std::string(1, '\0');

std::string mutate(std::string s, int distance, std::mt19937& rng) {
  for (int k = 0; k < distance; ++k) {
    const auto pick = [&](std::size_t n) {
      return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng));
    };
    const char c = kAlphabet[pick(kAlphabet.size())];
    const std::size_t op = pick(3);
    if (op == 0 || s.empty()) {
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), c);
    } else if (op == 1) {
      s.erase(pick(s.size()), 1);
    } else {
      s[pick(s.size())] = c;
    }
  }
  return s;
}

// A message a person can read: a sentence on one line, in printable characters, that quotes
// what it complains of without letting control bytes reach the terminal raw.
bool readable(const std::string& m) {
  if (m.empty() || !std::isupper(static_cast<unsigned char>(m[0]))) return false;
  for (unsigned char c : m)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string printable(const std::string& s) {
  std::string out;
  char buf[8];
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

struct Tally {
  long parsed = 0, accepted = 0, refused = 0;
};

// One test for each mode the variants are parsed in, so that they may run side by side.
class ParserMutation : public ::testing::TestWithParam<Mode> {};

TEST_P(ParserMutation, NoVariantCrashesAndEachRefusalIsClear) {
  const Mode mode = GetParam();
  std::vector<Sample> samples = example_lines();
  ASSERT_GT(samples.size(), 20u) << "the example script was not found";
  for (Sample& s : table_lines()) samples.push_back(std::move(s));
  const Grammar grammar(ldap_validate_search_filter);

  // The filter check says why on the console: kept off the test's output.
  std::fflush(stdout);
  const int saved = dup(1);
  FILE* devnull = std::fopen("/dev/null", "w");
  ASSERT_NE(devnull, nullptr);
  dup2(fileno(devnull), 1);

  Tally tally;
  std::vector<std::string> faults;  // the first few, with their count
  long fault_count = 0;
  auto fault = [&](std::string text) {
    if (++fault_count <= 20) faults.push_back(std::move(text));
  };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Sample& s = samples[i];
    const Grammar::Result original = grammar.parse(s.line, s.mode);
    if (!original.parsed || original.error) {
      fault(s.origin + ": the line itself is refused: " + s.line);
      continue;
    }
    std::mt19937 rng(static_cast<std::mt19937::result_type>(0x5EED + i));
    for (int distance = 1; distance <= 3; ++distance) {
      for (int v = 0; v < kVariantsPerDistance; ++v) {
        const std::string line = mutate(s.line, distance, rng);
        ++tally.parsed;
        const Grammar::Result r = grammar.parse(line, mode);
        (void)ldapsh::mask_secrets(line, mode);  // as every line is masked before it is kept
        const auto where = [&] {
          return s.origin + ", " + mode_name(mode) + ": \"" + printable(line) + "\": ";
        };
        if (r.parsed.has_value() == r.error.has_value()) {
          fault(where() + "neither parsed nor refused, or both");
          continue;
        }
        if (r.parsed) {
          ++tally.accepted;
          continue;
        }
        ++tally.refused;
        const ldapsh::ParseError& e = *r.error;
        if (!readable(e.message)) fault(where() + "unclear message " + printable(e.message));
        if (e.at > line.size() + 1)
          fault(where() + "marker past the line: " + std::to_string(e.at));
      }
    }
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(devnull);

  std::printf("%s: %zu lines, %ld mutated lines parsed: %ld accepted, %ld refused\n",
              mode_name(mode), samples.size(), tally.parsed, tally.accepted, tally.refused);
  for (const std::string& f : faults) ADD_FAILURE() << f;
  EXPECT_EQ(fault_count, 0) << "faulty variants, the first of them above";
  EXPECT_GT(tally.refused, 0);
  EXPECT_GT(tally.accepted, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ParserMutation, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param == Mode::Top         ? std::string("TopLevel")
                                  : info.param == Mode::SearchMap ? std::string("SearchMap")
                                                                  : std::string("Group");
                         });

// The refusal as a person running a script sees it: the line number, the message the parser
// gave, the line (masked) and a marker under the offending word; and nothing was run.
TEST(ParserMutationScript, ScriptShowsTheRefusalOfAMutatedLine) {
  const std::vector<Sample> samples = example_lines();
  ASSERT_FALSE(samples.empty());
  const Grammar grammar(ldap_validate_search_filter);
  std::mt19937 rng(0xC0FFEE);
  int shown = 0;
  for (std::size_t i = 0; i < samples.size() && shown < 24; i += 2) {
    const Sample& s = samples[i];
    if (s.mode != Mode::Top) continue;
    std::string line;
    std::optional<ldapsh::ParseError> e;
    for (int tries = 0; tries < 50 && !e; ++tries) {
      line = mutate(s.line, 2, rng);
      // Kept to what a script file carries on one line.
      if (line.find_first_of(std::string("\n\r\0?", 4)) != std::string::npos) continue;
      const auto first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '!' || line[first] == '#') continue;
      e = grammar.parse(line, Mode::Top).error;
    }
    if (!e) continue;
    SCOPED_TRACE(printable(line));
    ++shown;
    const shell_process::Result r =
        shell_process::run({"--store", ":memory:", "-c", "feature ldap", "-c", line});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string head = "% -c:2: " + e->message + "\n  ";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << printable(r.err);
    for (const unsigned char c : r.err)  // the terminal gets no control byte but the line ends
      EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << printable(r.err);
    const std::string tail = "^\n% Nothing was run\n";
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail);
  }
  EXPECT_GT(shown, 5);
}

}  // namespace
