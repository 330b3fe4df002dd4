// SPDX-License-Identifier: Apache-2.0
// The lines the shell takes: typed at a terminal, in a script, or from the tech-support
// collection; and how it answers a line it refuses or a `?`.
#include "device/shell/shell.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "device/platform/store.hpp"
#include "device/shell/output_filters.hpp"
#include "device/shell/pager.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

bool is_comment(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '!' || line[first] == '#';
}

std::string format_candidates(const std::vector<Candidate>& cs) {
  std::size_t width = 0;
  for (const Candidate& c : cs) width = std::max(width, c.word.size());
  std::string out;
  for (const Candidate& c : cs) {
    out += "  " + c.word;
    if (!c.help.empty()) out += std::string(width - c.word.size() + 2, ' ') + c.help;
    out += '\n';
  }
  return out;
}

// Why an expression of the line filters does not compile; nothing when each does.
std::optional<ParseError> expression_refusal(const Parsed& p) {
  for (const LineFilter& f : p.pipe.lines)
    if (!f.pattern.empty() && !Pattern(f.pattern).ok())
      return quoting("Invalid regular expression \"", f.pattern, "\"", f.at);
  return std::nullopt;
}

// A refusal's message as the screen shows it: its quote masked whole when the word it quotes
// is masked in the line shown.
std::string shown_message(const ParseError& e, const MaskedLine& shown) {
  return shown.masks(e.at) ? e.quote_masked() : e.message;
}

// A message of the shell about a line of a script: "% FILE:LINE: text", the form editors and
// scripts read a place in a file by (`-c:N` is the N-th -c, `(standard input):N` a line read
// from standard input).
std::string about_line(std::string_view origin, std::size_t number, std::string_view text) {
  return "% " + std::string(origin) + ":" + std::to_string(number) + ": " + std::string(text) +
         "\n";
}

constexpr char kNothingRun[] = "% Nothing was run\n";

}  // namespace

Shell::Shell(Library& library, device::Platform& platform, Sink& terminal)
    : library_(library),
      platform_(platform),
      terminal_(terminal),
      sink_(&terminal),
      grammar_(library.filter_check()),
      names_([this](Names kind, std::string_view prefix) {
        return configured_names(platform_, kind, prefix);
      }) {
  key_check_.device_key = platform_.key_fingerprint();
  device::register_platform(kServiceHandle, &platform_);
  // The script runner (tech-support) runs its lines through this shell.
  platform_.set_dispatcher([this](std::string_view line) { return dispatch(line); });
}

Shell::~Shell() {
  platform_.set_dispatcher({});
  device::unregister_platform(kServiceHandle);
}

std::string Shell::prompt() const {
  if (at_.mode == Mode::Top) return "ldapsh# ";
  return "ldapsh(" + std::string(mode_prompt(at_.mode)) + "-" + prompt_entry(at_.name) + ")# ";
}

std::string Shell::masked(std::string_view line, Mode mode) const {
  return mask_secrets(line, mode, MaskFor::Kept);
}

std::vector<Candidate> Shell::complete(std::string_view line) const {
  return grammar_.candidates(line, at_.mode, names_);
}

void Shell::help(std::string_view line) {
  const auto cs = grammar_.candidates(line, at_.mode, names_);
  if (cs.empty()) {
    sink_->diag("% No command matches here\n");
    return;
  }
  sink_->out(format_candidates(cs));
}

Grammar::Result Shell::parse(std::string_view line, Mode mode) const {
  Grammar::Result r = grammar_.parse(line, mode);
  if (!r.error && r.parsed && r.parsed->def) {
    if (auto why = expression_refusal(*r.parsed)) {
      r.error = std::move(why);
      r.parsed.reset();
    }
  }
  return r;
}

void Shell::interactive_line(std::string_view line, std::size_t prompt_width) {
  remember(line, at_.mode);
  // A pasted configuration names its key before its stored passwords.
  if (auto declared = declared_fingerprint(line)) {
    declared_key_ = std::move(declared);
    return;
  }
  if (is_comment(line)) return;  // as in a script
  const Lexed lx = lex(line);
  if (lx.help_at) {
    help(line.substr(0, *lx.help_at + 1));
    return;
  }
  Grammar::Result r = parse(line, at_.mode);
  if (r.error) {
    const ParseError& e = *r.error;
    const MaskedLine shown = mask_line(line, at_.mode, MaskFor::Screen);
    std::string marker;
    if (e.at <= kEchoWindow) {
      // The marker stands under the word of the line as typed.
      marker = std::string(prompt_width + std::min(e.at, line.size() + 1), ' ') + "^\n";
    } else {
      // Far along a long line the word is shown again, in a window around it.
      marker = echo(shown, line, e.at);
    }
    sink_->diag(marker + "% " + shown_message(e, shown) + " at '^' marker.\n");
    record_refusal(e.quote_masked());
    return;
  }
  if (!r.parsed->def) return;
  if (auto why = stored_form_refusal(*r.parsed, declared_key_, key_check_)) {
    sink_->diag("% " + *why + "\n");
    record_refusal(*why);
    return;
  }
  const Position at = at_;
  execute(*r.parsed, line, at, true);
  r.parsed->wipe();
}

void Shell::remember(std::string_view line, Mode mode) {
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  session_lines_.push_back(visible(mask_secrets(line, mode, MaskFor::Kept)));
  if (session_lines_.size() > kHistoryLines) session_lines_.pop_front();
}

std::size_t Shell::page_lines() const {
  if (page_length_) return *page_length_;
  const std::size_t rows = terminal_size(STDOUT_FILENO).rows;
  return rows > 0 ? rows : kDefaultPageLines;
}

void Shell::record_refusal(const std::string& message) {
  try {
    EventHistory(platform_).record_error(message);
  } catch (const device::StoreError& e) {
    terminal_.diag(history_unwritten(e));
  }
}

// The masked line in a window around the byte at `at` of the line, and the marker under it.
std::string Shell::echo(const MaskedLine& shown, std::string_view line, std::size_t at) {
  const std::size_t in_line = std::min(at, line.size());
  std::size_t column =
      visible(std::string_view(shown.text).substr(0, shown.offset_of(in_line))).size() +
      (at > line.size() ? 1 : 0);
  const std::string window = echo_window(visible(shown.text), column);
  return "  " + window + "\n  " + std::string(column, ' ') + "^\n";
}

void Shell::report_refusal(std::string_view origin, std::size_t number, std::string_view line,
                           Mode mode, const ParseError& e) {
  // The line is shown masked; the marker stands under the same word of the masked text.
  const MaskedLine shown = mask_line(line, mode, MaskFor::Screen);
  sink_->diag(about_line(origin, number, shown_message(e, shown)) + echo(shown, line, e.at));
  record_refusal(e.quote_masked());
}

struct Shell::Step {
  std::string origin;
  std::size_t number;
  WipedString line;
  Position at;
  std::optional<Parsed> parsed;  // empty: a help line

  // What is left of the line once it ran.
  void wipe() {
    line.wipe();
    if (parsed) parsed->wipe();
  }
};

int Shell::run_script(const std::vector<ScriptLine>& lines, bool keep_going) {
  auto steps = plan(lines);
  if (!steps) {
    sink_->diag(kNothingRun);
    return kExitRefused;
  }
  const int status = run_steps(*steps, keep_going);
  // Output besides the commands' (the help of a `?` line) that could not be written.
  if (const int error = terminal_.take_write_error()) {
    sink_->diag(std::string("% The output could not be written: ") + std::strerror(error) + "\n");
    return kExitFailed;
  }
  return status;
}

// Every line parsed first, following the sub-modes the lines enter and leave; nothing when one
// is refused (reported).
std::optional<std::vector<Shell::Step>> Shell::plan(const std::vector<ScriptLine>& lines) {
  std::vector<Step> steps;
  Position at = at_;
  std::map<std::string, std::string> declared;  // by input: the key its last fingerprint names
  for (const ScriptLine& sl : lines) {
    WipedString line = sl.text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto fingerprint = declared_fingerprint(line)) {
      declared[sl.origin] = std::move(*fingerprint);
      continue;
    }
    if (is_comment(line)) continue;
    if (lex(line).help_at) {
      steps.push_back({sl.origin, sl.number, line, at, std::nullopt});
      continue;
    }
    const Grammar::Result r = parse(line, at.mode);
    if (r.error) {
      report_refusal(sl.origin, sl.number, line, at.mode, *r.error);
      return std::nullopt;
    }
    // An exit at the top is a habit from other shells (one more than the sub-modes need): in a
    // script it does nothing, so that no line after it is left unchecked and unrun.
    if (r.parsed->def && r.parsed->def->changes == ModeChange::Leave && at.mode == Mode::Top)
      continue;
    const auto key = declared.find(sl.origin);
    if (auto why = stored_form_refusal(
            *r.parsed, key == declared.end() ? std::nullopt : std::optional(key->second),
            key_check_)) {
      sink_->diag(about_line(sl.origin, sl.number, *why));
      record_refusal(*why);
      return std::nullopt;
    }
    steps.push_back({sl.origin, sl.number, std::move(line), at, r.parsed});
    at = next_position(at, *r.parsed);
  }
  return steps;
}

int Shell::run_steps(std::vector<Step>& steps, bool keep_going) {
  std::vector<const Step*> failed;
  for (Step& s : steps) {
    if (!s.parsed) {
      const Position keep = at_;
      at_ = s.at;
      remember(s.line, s.at.mode);
      help(s.line.substr(0, *lex(s.line).help_at + 1));
      at_ = keep;
      s.wipe();
      continue;
    }
    at_ = s.at;
    remember(s.line, s.at.mode);
    const int rc = execute(*s.parsed, s.line, s.at, true);
    s.wipe();
    if (rc != 0) {
      failed.push_back(&s);
      if (!keep_going) {
        sink_->diag(
            about_line(s.origin, s.number, "The command failed; the lines after it were not run"));
        return kExitFailed;
      }
    }
    if (at_.left) break;
  }
  if (failed.empty()) return kExitOk;
  std::string list;
  for (const Step* f : failed)
    list += (list.empty() ? "" : ", ") + f->origin + ":" + std::to_string(f->number);
  const auto commands = std::count_if(steps.begin(), steps.end(),
                                      [](const Step& st) { return st.parsed.has_value(); });
  sink_->diag("% " + std::to_string(failed.size()) + " of " + std::to_string(commands) +
              " commands failed: " + list + "\n");
  return kExitFailed;
}

int Shell::dispatch(std::string_view line) {
  // A line of the tech-support script: a top-level command, run inside the running one.
  const Grammar::Result r = grammar_.parse(line, Mode::Top);
  if (r.error) {
    const MaskedLine shown = mask_line(line, Mode::Top, MaskFor::Screen);
    std::size_t at = shown.offset_of(std::min(r.error->at, line.size()));
    sink_->diag("% " + shown_message(*r.error, shown) + " in \"" +
                echo_window(visible(shown.text), at) + "\"\n");
    return 1;
  }
  if (!r.parsed->def || only_moves(*r.parsed->def)) return 0;
  return execute(*r.parsed, line, Position{}, false);
}

}  // namespace ldapsh
