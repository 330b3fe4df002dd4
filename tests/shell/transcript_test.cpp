// SPDX-License-Identifier: Apache-2.0
// The golden transcripts: every tests/shell/transcripts/<name>.ldapsh, and every example script
// of examples/, run on a fresh store, against the expected output beside it (the format is in
// tests/shell/transcripts/README.md). LDAPSH_TRANSCRIPTS_UPDATE=1 rewrites the expected files
// from what the shell prints instead of comparing.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/shell/grammar.hpp"
#include "harness.hpp"
#include "ldapcmd/ldapcmd.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

// The scripts as the build found them, relative to the source tree (transcript_scripts.inc is
// generated from the globs of tests/shell/CMakeLists.txt).
const char* const kScripts[] = {
#include "transcript_scripts.inc"
};

constexpr char kExitDirective[] = "! exit ";
constexpr int kRefused = 2;  // the exit status of a script refused before it ran
constexpr char kUpdateVariable[] = "LDAPSH_TRANSCRIPTS_UPDATE";
constexpr std::size_t kContextLines = 3;  // unchanged lines shown before a difference
constexpr std::size_t kShownLines = 12;   // differing lines shown of each side at the most

struct Transcript {
  fs::path script;
  bool example = false;  // one of examples/*.ldapsh
  // The expected standard output: <name>.txt, or <name>.expected for an example.
  fs::path expected_out;
  fs::path with(const char* extension) const {
    return fs::path(script).replace_extension(extension);
  }
};

void PrintTo(const Transcript& t, std::ostream* os) { *os << t.script.string(); }

std::vector<Transcript> transcripts() {
  std::vector<Transcript> all;
  for (const char* relative : kScripts) {
    const fs::path script = fs::path(LDAPSH_SOURCE_DIR) / relative;
    const bool example = script.parent_path().filename() == "examples";
    all.push_back(
        {script, example, fs::path(script).replace_extension(example ? ".expected" : ".txt")});
  }
  return all;
}

std::string test_name(const ::testing::TestParamInfo<Transcript>& info) {
  std::string n = (info.param.example ? "example_" : "") + info.param.script.stem().string();
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// The first lines where the two texts part, as a unified diff shows them: a few unchanged lines,
// then the expected ones (-) and what the shell printed (+).
std::string first_difference(const std::string& expected, const std::string& actual) {
  const auto want = split_lines(expected), got = split_lines(actual);
  std::size_t same = 0;
  while (same < want.size() && same < got.size() && want[same] == got[same]) ++same;
  std::size_t tail = 0;  // equal lines at the end, left out of the difference
  while (tail < want.size() - same && tail < got.size() - same &&
         want[want.size() - 1 - tail] == got[got.size() - 1 - tail])
    ++tail;
  const std::size_t from = same > kContextLines ? same - kContextLines : 0;
  std::string view = "@@ line " + std::to_string(same + 1) + " @@\n";
  auto show = [&view](char sign, const std::string& line) {
    view += sign + line;
    if (line.empty() || line.back() != '\n') view += "\n\\ No newline at end of text\n";
  };
  for (std::size_t i = from; i < same; ++i) show(' ', want[i]);
  auto side = [&](char sign, const std::vector<std::string>& lines) {
    const std::size_t end = lines.size() - tail;
    for (std::size_t i = same; i < end && i < same + kShownLines; ++i) show(sign, lines[i]);
    if (end > same + kShownLines)
      view +=
          sign + std::string(" ... ") + std::to_string(end - same - kShownLines) + " more lines\n";
  };
  side('-', want);
  side('+', got);
  return view;
}

std::optional<std::string> read_if_present(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path.string());
}

// The status the script expects: `! exit <n>` as its first line, 0 otherwise.
int expected_status(const std::string& script) {
  if (script.rfind(kExitDirective, 0) != 0) return 0;
  return std::atoi(script.c_str() + sizeof kExitDirective - 1);
}

// What the grammar makes of a line at the top level (where every listing is accepted).
std::optional<ldapsh::Parsed> parsed_at_top(const std::string& line) {
  auto r = ldapsh::Grammar().parse(line, ldapsh::Mode::Top);
  if (!r.parsed || r.parsed->def == nullptr) return std::nullopt;
  return std::move(r.parsed);
}

// The script with `| json` (or `| xml`) after every listing that takes a structured filter and
// has no filter yet.
std::string with_structured_filter(const std::string& script, const char* filter) {
  std::string out;
  for (std::string line : split_lines(script)) {
    const bool newline = !line.empty() && line.back() == '\n';
    if (newline) line.pop_back();
    const auto p = parsed_at_top(line);
    if (p && (p->def->pipes & ldapsh::kStructured) && p->pipe.empty())
      line += std::string(" | ") + filter;
    out += line + (newline ? "\n" : "");
  }
  return out;
}

// The passwords the script types in the clear (stored forms given with encrypted-password are
// shown as they are, so they are not among them).
std::vector<std::string> clear_passwords(const std::string& script) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(script)) {
    const auto p = parsed_at_top(line.substr(0, line.find('\n')));
    if (!p) continue;
    for (const ldapsh::Bound& b : p->params)
      if (b.secret && b.keyword != KW_ENCRYPTED_PASSWORD && !b.text.empty())
        out.push_back(b.text.str());
  }
  return out;
}

struct ScriptRun {
  Outcome outcome;
  std::string out, err;  // stored passwords masked
};

std::string store_in(const TempDir& state) { return state.path() + "/store.db"; }

// ldapsh --store <the state directory's store> --history "" -f <name>.ldapsh, in the script's
// directory.
ScriptRun run_script(const fs::path& script, const TempDir& state,
                     const std::vector<std::string>& secrets) {
  ScriptRun r;
  r.outcome =
      run_shell({"--store", store_in(state), "--history", "", "-f", script.filename().string()}, "",
                state.path(), script.parent_path().string());
  for (const std::string& secret : secrets) {
    EXPECT_EQ(r.outcome.out.find(secret), std::string::npos)
        << "a password of the script is shown on standard output: " << secret;
    EXPECT_EQ(r.outcome.err.find(secret), std::string::npos)
        << "a password of the script is shown on standard error: " << secret;
  }
  r.out = mask_stored_passwords(r.outcome.out);
  r.err = mask_stored_passwords(r.outcome.err);
  return r;
}

bool updating() {
  const char* v = std::getenv(kUpdateVariable);
  return v != nullptr && std::string(v) == "1";
}

// Compares `actual` with the file, or rewrites the file in the update mode. An absent file
// expects `absent` (empty standard error); in the update mode such a file is written only when
// the text differs from it, and removed when it no longer does.
void expect_file(const fs::path& file, const std::string& actual,
                 std::optional<std::string> absent = std::nullopt) {
  const auto expected = read_if_present(file);
  if (updating()) {
    if (absent && actual == *absent) {
      if (expected) fs::remove(file);
    } else if (expected != actual) {
      write_file(file.string(), actual);
    }
    return;
  }
  ASSERT_TRUE(expected || absent) << file.string() << " is missing; " << kUpdateVariable
                                  << "=1 writes it";
  const std::string& want = expected ? *expected : *absent;
  EXPECT_TRUE(want == actual) << file.string() << " differs:\n" << first_difference(want, actual);
}

class TranscriptTest : public ::testing::TestWithParam<Transcript> {};

TEST_P(TranscriptTest, ShellPrintsTheExpectedText) {
  const Transcript& t = GetParam();
  const std::string script = read_file(t.script.string());
  const int status = expected_status(script);
  const auto secrets = clear_passwords(script);

  const TempDir state;
  const ScriptRun text = run_script(t.script, state, secrets);
  EXPECT_EQ(text.outcome.status, status) << text.err;
  expect_file(t.expected_out, text.out);
  expect_file(t.with(".err"), text.err, std::string());
  if (status == kRefused) {
    // Refused before it ran: not even the lines before the refused one changed the store.
    const Outcome after =
        run_shell({"--store", store_in(state), "-c", "show running-config ldap"}, "", state.path());
    EXPECT_EQ(after.out, "") << "a refused script changed the store";
  }

  // Each structured rendering that has its expected file: the same script, every listing
  // filtered, in a directory of its own so that the messages name the same file.
  for (const auto& [extension, filter] : {std::pair{".json", "json"}, std::pair{".xml", "xml"}}) {
    const fs::path expected = t.with(extension);
    if (!fs::exists(expected)) continue;
    SCOPED_TRACE(filter);
    const TempDir variant;
    const fs::path copy = fs::path(variant.path()) / t.script.filename();
    write_file(copy.string(), with_structured_filter(script, filter));
    const ScriptRun structured = run_script(copy, variant, secrets);
    EXPECT_EQ(structured.outcome.status, status) << structured.err;
    expect_file(expected, structured.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Transcripts, TranscriptTest, ::testing::ValuesIn(transcripts()),
                         test_name);

}  // namespace
}  // namespace shell_test
