// SPDX-License-Identifier: Apache-2.0

#include "device/shell/shell.hpp"

#include <regex.h>

#include <algorithm>
#include <memory>

#include "device/platform/diag_services.hpp"
#include "device/platform/output.hpp"
#include "device/platform/store.hpp"
#include "device/shell/support/support.hpp"
#include "frame/constants.hpp"

namespace ldapsh {

namespace {

constexpr char kFeatureOff[] = "% The ldap feature is not enabled: enter \"feature ldap\" first\n";
constexpr char kStoreBusy[] =
    "% The configuration store is locked by another session; nothing was changed\n";
constexpr char kCopyDone[] = "Copy complete.\n";

// A compiled expression for `| include`.
class Pattern {
 public:
  explicit Pattern(const std::string& text) {
    ok_ = regcomp(&re_, text.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
  }
  ~Pattern() {
    if (ok_) regfree(&re_);
  }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  bool ok() const { return ok_; }
  const regex_t& re() const { return re_; }

 private:
  regex_t re_{};
  bool ok_ = false;
};

// The running command's output: through its filter, if it has one, to the outer sink.
class CommandSink : public Sink {
 public:
  CommandSink(Sink& next, const Pattern* include) : next_(next) {
    if (include) filter_ = std::make_unique<IncludeFilter>(next, include->re());
  }
  void out(std::string_view text) override {
    Capture::drain_active();
    if (filter_)
      filter_->out(text);
    else
      next_.out(text);
  }
  void diag(std::string_view text) override {
    Capture::drain_active();
    next_.diag(text);
  }
  void finish() override {
    if (filter_) filter_->finish();
  }

 private:
  Sink& next_;
  std::unique_ptr<IncludeFilter> filter_;
};

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string l(text.substr(start, nl - start));
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.find_first_not_of(" \t") != std::string::npos) out.push_back(std::move(l));
    start = nl + 1;
  }
  return out;
}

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

}  // namespace

Shell::Shell(Library& library, device::Platform& platform, Sink& terminal)
    : library_(library),
      platform_(platform),
      terminal_(terminal),
      sink_(&terminal),
      grammar_(library.filter_check()) {
  device::register_platform(kServiceHandle, &platform_);
  // The script runner (tech-support) runs its lines through this shell.
  platform_.set_dispatcher([this](std::string_view line) { return dispatch(line); });
}

Shell::~Shell() {
  platform_.set_dispatcher({});
  device::unregister_platform(kServiceHandle);
}

std::string Shell::prompt() const {
  const std::string_view sub = mode_prompt(mode_);
  return sub.empty() ? "ldapsh# " : "ldapsh(" + std::string(sub) + ")# ";
}

std::string Shell::masked(std::string_view line, Mode mode) const {
  return mask_secrets(Grammar::mask(line, mode));
}

std::vector<Candidate> Shell::complete(std::string_view line) const {
  return grammar_.candidates(line, mode_);
}

void Shell::help(std::string_view line) {
  const auto cs = grammar_.candidates(line, mode_);
  if (cs.empty()) {
    sink_->diag("% No command matches here\n");
    return;
  }
  sink_->out(format_candidates(cs));
}

std::optional<std::string> Shell::check_pipe(const Parsed& p) const {
  if (p.pipe.kind != Pipe::Include) return std::nullopt;
  Pattern pat(p.pipe.pattern);
  if (!pat.ok()) return "Invalid regular expression \"" + visible(p.pipe.pattern) + "\"";
  return std::nullopt;
}

void Shell::interactive_line(std::string_view line, std::size_t prompt_width) {
  const Lexed lx = lex(line);
  if (lx.help_at) {
    help(line.substr(0, *lx.help_at + 1));
    return;
  }
  const Grammar::Result r = grammar_.parse(line, mode_);
  std::optional<ParseError> err = r.error;
  if (!err && r.parsed && r.parsed->def) {
    if (auto why = check_pipe(*r.parsed)) err = ParseError{*why, line.find('|')};
  }
  if (err) {
    sink_->diag(std::string(prompt_width + std::min(err->at, line.size() + 1), ' ') + "^\n% " +
                err->message + " at '^' marker.\n");
    record_refusal(err->message);
    return;
  }
  if (!r.parsed || !r.parsed->def) return;
  const Parsed& p = *r.parsed;
  const Mode mode = mode_;
  const std::string name = name_;
  execute(p, line, mode, name, true);
}

void Shell::record_refusal(const std::string& message) {
  try {
    EventHistory(platform_).record_error(message);
  } catch (const device::StoreError& e) {
    terminal_.diag(std::string("% The event history could not be written: ") + e.what() + "\n");
  }
}

void Shell::report_refusal(std::string_view origin, std::size_t number, std::string_view line,
                           Mode mode, const ParseError& e) {
  // The line is shown masked; the marker stands under the same word of the masked text.
  const std::string shown = visible(masked(line, mode));
  std::size_t at = std::min(e.at, line.size() + 1);
  const std::string head = visible(masked(line.substr(0, std::min(at, line.size())), mode));
  at = head.size() + (e.at > line.size() ? 1 : 0);
  sink_->diag("ldapsh: " + std::string(origin) + " " + std::to_string(number) + ": " + e.message +
              "\n  " + shown + "\n  " + std::string(at, ' ') + "^\n");
  record_refusal(e.message);
}

struct Shell::Step {
  std::string origin;
  std::size_t number;
  std::string line;
  Mode mode;
  std::string name;
  std::optional<Parsed> parsed;  // empty: a help line
};

int Shell::run_script(const std::vector<ScriptLine>& lines, bool keep_going) {
  // Parse every line first, following the sub-modes the lines enter and leave.
  std::vector<Step> steps;
  Mode mode = mode_;
  std::string name = name_;
  for (const ScriptLine& sl : lines) {
    std::string line = sl.text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (is_comment(line)) continue;
    const Lexed lx = lex(line);
    if (lx.help_at) {
      steps.push_back({sl.origin, sl.number, line, mode, name, std::nullopt});
      continue;
    }
    const Grammar::Result r = grammar_.parse(line, mode);
    std::optional<ParseError> err = r.error;
    if (!err && r.parsed && r.parsed->def) {
      if (auto why = check_pipe(*r.parsed)) err = ParseError{*why, line.find('|')};
    }
    if (err) {
      report_refusal(sl.origin, sl.number, line, mode, *err);
      sink_->diag("ldapsh: nothing was run\n");
      return kExitRefused;
    }
    const Parsed& p = *r.parsed;
    steps.push_back({sl.origin, sl.number, line, mode, name, p});
    const Action a = p.def->action;
    if (a == Action::Exit) {
      if (mode == Mode::Top) break;  // the end of the script
      mode = Mode::Top;
      name.clear();
    } else if ((a == Action::EnterMap || a == Action::EnterGroup) && !p.negated) {
      mode = a == Action::EnterMap ? Mode::SearchMap : Mode::Group;
      name = p.params.empty() ? std::string() : p.params.front().text;
    }
  }
  std::vector<const Step*> failed;
  for (const Step& s : steps) {
    if (!s.parsed) {
      const Mode keep = mode_;
      mode_ = s.mode;
      help(s.line.substr(0, *lex(s.line).help_at + 1));
      mode_ = keep;
      continue;
    }
    mode_ = s.mode;
    name_ = s.name;
    const int rc = execute(*s.parsed, s.line, s.mode, s.name, true);
    if (rc != 0) {
      failed.push_back(&s);
      if (!keep_going) {
        sink_->diag("ldapsh: " + s.origin + " " + std::to_string(s.number) +
                    ": the command failed; the lines after it were not run\n");
        return kExitFailed;
      }
    }
    if (leave_) break;
  }
  if (!failed.empty()) {
    std::string list;
    for (const Step* f : failed)
      list += (list.empty() ? "" : ", ") + f->origin + " " + std::to_string(f->number);
    const auto commands = std::count_if(steps.begin(), steps.end(),
                                        [](const Step& st) { return st.parsed.has_value(); });
    sink_->diag("ldapsh: " + std::to_string(failed.size()) + " of " + std::to_string(commands) +
                " commands failed: " + list + "\n");
    return kExitFailed;
  }
  return kExitOk;
}

int Shell::dispatch(std::string_view line) {
  // A line of the tech-support script: a top-level command, run inside the running one.
  const Grammar::Result r = grammar_.parse(line, Mode::Top);
  if (r.error) {
    sink_->diag("% " + r.error->message + " in \"" + visible(masked(line, Mode::Top)) + "\"\n");
    return 1;
  }
  if (!r.parsed || !r.parsed->def) return 0;
  if (r.parsed->def->action == Action::Exit) return 0;
  return execute(*r.parsed, line, Mode::Top, std::string(), false);
}

int Shell::execute(const Parsed& p, std::string_view line, Mode mode, const std::string& name,
                   bool top_level) {
  const CommandDef& def = *p.def;
  if (def.action == Action::Exit) {
    if (mode_ == Mode::Top) {
      leave_ = true;
    } else {
      mode_ = Mode::Top;
      name_.clear();
    }
    return 0;
  }

  std::unique_ptr<Pattern> pattern;
  if (p.pipe.kind == Pipe::Include) pattern = std::make_unique<Pattern>(p.pipe.pattern);
  const bool structured = p.pipe.kind == Pipe::Json || p.pipe.kind == Pipe::Xml;
  CommandSink sink(*sink_, pattern && pattern->ok() ? pattern.get() : nullptr);
  Sink* const outer = sink_;
  sink_ = &sink;
  ++depth_;
  struct Restore {
    Shell& s;
    Sink* outer;
    ~Restore() {
      s.sink_ = outer;
      --s.depth_;
    }
  } restore{*this, outer};

  std::vector<std::string> errors;  // for the event history
  bool store_busy = false;          // then the event history would wait for the lock as well
  auto say = [&](const std::string& text) {
    sink.diag(text);
    for (const std::string& l : lines_of(text)) errors.push_back(l);
  };

  int rc = 0;
  std::string console;
  bool recorded = false;
  auto write_history = [&](int result) {
    EventHistory history(platform_);
    std::string_view kept = line;  // sub-mode lines without their indentation
    while (!kept.empty() && (kept.front() == ' ' || kept.front() == '\t')) kept.remove_prefix(1);
    // A sub-mode's command is kept with the command that entered it, as an accounting log has it.
    std::string entry;
    if (p.mode == Mode::SearchMap) entry = "ldap search-map " + quote_value(name) + " ; ";
    if (p.mode == Mode::Group) entry = "aaa group server ldap " + quote_value(name) + " ; ";
    history.record_command(entry + masked(kept, mode), result);
    for (const std::string& l : lines_of(console))
      if (result != 0 || l.rfind("Error", 0) == 0) history.record_error(l);
    for (const std::string& l : errors) history.record_error(l);
  };
  {
    // What the handler prints keeps its place in the output; with structured output it goes
    // to the diagnostics, so that standard output holds exactly one document.
    Capture capture([&](std::string_view text) {
      console.append(text);
      if (structured)
        sink.diag(text);
      else
        sink.out(text);
    });

    std::optional<device::Transaction> tx;
    if (!platform_.store().in_transaction()) {
      try {
        tx.emplace(platform_.store());
      } catch (const device::StoreError&) {
        say(kStoreBusy);
        store_busy = true;
        rc = 1;
      }
    }
    // Read inside the transaction: another session cannot switch the feature off meanwhile.
    if (rc == 0 && def.needs_feature && !platform_.feature_enabled(device::kFeatureLdap)) {
      say(kFeatureOff);
      rc = 1;
    }

    std::vector<device::Document> sends;
    if (rc == 0) {
      try {
        switch (def.action) {
          case Action::Handler:
          case Action::EnterMap:
          case Action::EnterGroup: {
            const Handler h = library_.handler(def.handler);
            if (h == nullptr) {
              say("% The handler library " + library_.path() + " lacks " +
                  std::string(def.handler) + "\n");
              rc = 1;
              break;
            }
            device::OutputChannel channel([&](const device::Document& doc) {
              if (structured) {
                sends.push_back(doc);
              } else {
                capture.drain();
                sink.out(device::render_text(doc));
              }
            });
            std::vector<Bound> prefix;
            if (p.mode != Mode::Top && (def.action == Action::Handler)) {
              Bound b;
              b.keyword = mode == Mode::SearchMap ? ldapcmd::KW_MAP_NAME : ldapcmd::KW_GROUP_NAME;
              b.value = Val::String;
              b.text = name;
              prefix.push_back(std::move(b));
            }
            const std::size_t mark = arena_.mark();
            void* ctx = build_context(arena_, p, prefix, {kServiceHandle, channel.id()});
            if (ctx == nullptr) {
              arena_.release(mark);
              say("% The command is too large to run\n");
              rc = 1;
              break;
            }
            {
              device::ActivePlatform active(&platform_);
              rc = static_cast<int>(h(ctx));
            }
            arena_.release(mark);
            channel.drop();  // built but never sent
            if (rc == 0 && (def.action == Action::EnterMap || def.action == Action::EnterGroup) &&
                !p.negated) {
              mode_ = def.action == Action::EnterMap ? Mode::SearchMap : Mode::Group;
              name_ = p.params.empty() ? std::string() : p.params.front().text;
            }
            break;
          }
          case Action::ShowRunning:
            capture.drain();
            sink.out(running_config(platform_, p.has_param(kShellAll)));
            break;
          case Action::ShowStartup:
            capture.drain();
            sink.out(startup_config(platform_));
            break;
          case Action::CopyRunStart:
            save_startup(platform_, running_config(platform_, false));
            capture.drain();
            sink.out(kCopyDone);
            break;
          case Action::ShowAaaAuthentication:
            capture.drain();
            sink.out(show_aaa_authentication(platform_));
            break;
          case Action::ShowAaaAuthorization:
            capture.drain();
            sink.out(show_aaa_authorization(platform_));
            break;
          case Action::EventMsgs:
            capture.drain();
            sink.out(EventHistory(platform_).msgs());
            break;
          case Action::EventErrors:
            capture.drain();
            sink.out(EventHistory(platform_).errors());
            break;
          case Action::Exit:
            break;
        }
      } catch (const device::StoreError& e) {
        say(std::string("% ") + e.what() + "\n");
        rc = 1;
      }
    }
    if (tx) {
      if (rc == 0) {
        // A command that succeeded goes into the event history in its own transaction: one
        // commit for both.
        capture.drain();
        if (top_level) {
          try {
            write_history(rc);
            recorded = true;
          } catch (const device::StoreError&) {
            // Written on its own below, or reported there.
          }
        }
        try {
          tx->commit();
        } catch (const device::StoreError& e) {
          say(std::string("% The change could not be saved: ") + e.what() + "\n");
          rc = 1;
          recorded = false;
        }
      }
      tx.reset();  // a failed command leaves the store as it was
    }
    capture.drain();
    if (structured) {  // exactly one document per command, an empty one when nothing was sent
      std::string doc = p.pipe.kind == Pipe::Json ? render_json(sends) : render_xml(sends);
      if (!doc.empty() && doc.back() != '\n') doc += '\n';
      sink.out(doc);
    }
  }
  sink.finish();

  if (top_level && !store_busy && !recorded) {
    try {
      write_history(rc);
    } catch (const device::StoreError& e) {
      terminal_.diag(std::string("% The event history could not be written: ") + e.what() + "\n");
    }
  }
  return rc;
}

}  // namespace ldapsh
