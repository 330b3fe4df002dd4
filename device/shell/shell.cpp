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
  const std::string* origin = nullptr;
  std::size_t number = 0;
  WipedString line;
  Position at;
  std::optional<Parsed> parsed;  // empty: a help line

  // "FILE:LINE", as the shell's messages name a place in a script.
  std::string where() const { return *origin + ":" + std::to_string(number); }
  // What is left of the line once it ran.
  void wipe() {
    line.wipe();
    if (parsed) parsed->wipe();
  }
};

// One pass over a script from its first line: each line parsed where the lines before it leave
// the shell, one at a time.
class Shell::Pass {
 public:
  Pass(Shell& shell, ScriptSource& source) : shell_(shell), source_(source), at_(shell.at_) {
    source_.rewind();
  }
  // The next line that does something (a command or a help line): false at the end, and at a
  // refused line or a read error (said; failed() then tells).
  bool next(Step& step);
  bool failed() const { return failed_; }

 private:
  Shell& shell_;
  ScriptSource& source_;
  Position at_;
  std::map<std::string, std::string> declared_;  // by input: the key its last fingerprint names
  bool failed_ = false;
};

bool Shell::Pass::next(Step& step) {
  ScriptSource::Line sl;
  while (source_.next(sl)) {
    WipedString& line = sl.text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto fingerprint = declared_fingerprint(line)) {
      declared_[*sl.origin] = std::move(*fingerprint);
      continue;
    }
    if (is_comment(line)) continue;
    step.origin = sl.origin;
    step.number = sl.number;
    step.at = at_;
    Grammar::Result r = shell_.parse(line, at_.mode);
    if (r.error && lex(line).help_at) {  // a `?` line: help, where it stands
      step.line = std::move(line);
      step.parsed.reset();
      return true;
    }
    if (r.error) {
      shell_.report_refusal(*sl.origin, sl.number, line, at_.mode, *r.error);
      failed_ = true;
      return false;
    }
    // An exit at the top is a habit from other shells (one more than the sub-modes need): in a
    // script it does nothing, so that no line after it is left unchecked and unrun.
    if (r.parsed->def && r.parsed->def->changes == ModeChange::Leave && at_.mode == Mode::Top)
      continue;
    const auto key = declared_.find(*sl.origin);
    if (auto why = stored_form_refusal(
            *r.parsed, key == declared_.end() ? std::nullopt : std::optional(key->second),
            shell_.key_check_)) {
      shell_.sink_->diag(about_line(*sl.origin, sl.number, *why));
      shell_.record_refusal(*why);
      failed_ = true;
      return false;
    }
    step.line = std::move(line);
    step.parsed = std::move(r.parsed);
    at_ = next_position(at_, *step.parsed);
    return true;
  }
  if (!source_.error().empty()) {
    shell_.sink_->diag("% " + source_.error() + "\n");
    failed_ = true;
  }
  return false;
}

namespace {

// The fixed words that name a command ("test aaa group"), never its values.
std::string command_words(const CommandDef& def) {
  std::string out;
  for (const Elem& e : def.elems) {
    if (e.kind != ElemKind::Word) break;
    out += (out.empty() ? "" : " ") + std::string(e.word);
  }
  return out;
}

}  // namespace

int Shell::run_script(ScriptSource& source, const ScriptOptions& options) {
  const std::optional<ScriptCheck> check = check_script(source);
  if (!check) {
    sink_->diag(kNothingRun);
    return kExitRefused;
  }
  // A script from a file goes in whole; lines given with -c alone are commands one by one, as at
  // the prompt, and so is a script of one command.
  bool per_command =
      options.per_command || options.keep_going || !source.has_file() || check->commands < 2;
  if (!per_command && !check->alone.empty()) {
    // No write lock is held across a login's network I/O, nor around a command's own work.
    sink_->diag("% The script is applied one commit per command: " + check->alone +
                " waits on the network or does work of its own\n");
    per_command = true;
  }
  int status = 0;
  {
    const Capture::Hold console;  // the commands' console, captured once for the whole script
    status =
        per_command ? apply_per_command(source, options.keep_going) : apply_whole(source, *check);
  }
  // Output besides the commands' (the help of a `?` line) that could not be written.
  if (const int error = terminal_.take_write_error()) {
    sink_->diag(std::string("% The output could not be written: ") + std::strerror(error) + "\n");
    return kExitFailed;
  }
  return status;
}

// Every line parsed first, following the sub-modes the lines enter and leave; nothing when one
// is refused (reported).
std::optional<Shell::ScriptCheck> Shell::check_script(ScriptSource& source) {
  ScriptCheck check;
  Pass pass(*this, source);
  Step step;
  while (pass.next(step)) {
    if (step.parsed) {
      ++check.commands;
      const CommandDef& def = *step.parsed->def;
      if (check.alone.empty() && (def.own_transactions || def.runs_alone))
        check.alone = step.where() + " (" + command_words(def) + ")";
    }
    step.wipe();
  }
  if (pass.failed()) return std::nullopt;
  return check;
}

void Shell::run_help(Step& step) {
  const Position keep = at_;
  at_ = step.at;
  remember(step.line, step.at.mode);
  help(step.line.substr(0, *lex(step.line).help_at + 1));
  at_ = keep;
  step.wipe();
}

int Shell::apply_per_command(ScriptSource& source, bool keep_going) {
  std::vector<std::string> failed;
  std::size_t commands = 0;
  Pass pass(*this, source);
  Step step;
  while (pass.next(step)) {
    if (!step.parsed) {
      run_help(step);
      continue;
    }
    ++commands;
    at_ = step.at;
    remember(step.line, step.at.mode);
    const int rc = execute(*step.parsed, step.line, step.at, true);
    step.wipe();
    if (rc != 0) {
      failed.push_back(step.where());
      if (!keep_going) {
        sink_->diag(about_line(*step.origin, step.number,
                               "The command failed; the lines after it were not run"));
        return kExitFailed;
      }
    }
    if (at_.left) break;
  }
  if (pass.failed()) return kExitFailed;  // the script changed since it was checked
  if (failed.empty()) return kExitOk;
  std::string list;
  for (const std::string& f : failed) list += (list.empty() ? "" : ", ") + f;
  sink_->diag("% " + std::to_string(failed.size()) + " of " + std::to_string(commands) +
              " commands failed: " + list + "\n");
  return kExitFailed;
}

int Shell::apply_whole(ScriptSource& source, const ScriptCheck& check) {
  const std::string entry = source.has_file()
                                ? "script " + source.file_names() + " (" +
                                      std::to_string(check.commands) + " commands, one transaction)"
                                : std::string();
  keep_last_recorded_ = true;
  const Applied applied = apply_atomically(source, entry);
  keep_last_recorded_ = false;
  if (applied.ok) {
    last_recorded_.reset();
    return kExitOk;
  }
  if (!applied.failed_at.empty())
    sink_->diag("% " + applied.failed_at +
                ": The command failed; nothing of the script was applied\n");
  // The rollback took the entries back: the script's and its failed command's are kept again,
  // in one commit.
  try {
    device::Transaction tx(platform_.store());
    EventHistory history(platform_);
    if (!entry.empty()) history.record_entry(entry, 1);
    if (last_recorded_) {
      history.record_command(last_recorded_->line, last_recorded_->at, last_recorded_->rc);
      for (const std::string& e : last_recorded_->errors) history.record_error(e);
    }
    tx.commit();
  } catch (const device::StoreError& e) {
    terminal_.diag(history_unwritten(e));
  }
  last_recorded_.reset();
  return kExitFailed;
}

Shell::Applied Shell::apply_atomically(ScriptSource& source, std::string_view entry) {
  device::Store& store = platform_.store();
  std::optional<device::Transaction> tx;
  std::optional<device::Savepoint> inside;
  try {
    if (store.in_transaction())
      inside.emplace(store, device::Sql("script"));
    else
      tx.emplace(store);
    if (!entry.empty()) EventHistory(platform_).record_entry(entry, 0);
  } catch (const device::StoreError& e) {
    sink_->diag(nothing_changed(e));
    return {};
  }
  Applied applied;
  Pass pass(*this, source);
  Step step;
  while (pass.next(step)) {
    if (!step.parsed) {
      run_help(step);
      continue;
    }
    at_ = step.at;
    remember(step.line, step.at.mode);
    const int rc = execute(*step.parsed, step.line, step.at, true);
    step.wipe();
    if (rc != 0) {
      applied.failed_at = step.where();
      return applied;  // rolled back as the transaction or savepoint ends
    }
    if (at_.left) break;
  }
  if (pass.failed()) return applied;
  try {
    if (tx)
      tx->commit();
    else
      inside->release();
  } catch (const device::StoreError& e) {
    sink_->diag("% The script could not be saved: " + what_happened(e) + "; nothing was changed\n");
    return applied;
  }
  applied.ok = true;
  return applied;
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
