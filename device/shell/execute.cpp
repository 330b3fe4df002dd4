// SPDX-License-Identifier: Apache-2.0
// One command run: inside one store transaction (unless it takes its own), behind the ldap
// feature when it needs it, by its handler or by the shell; its output through its filter or as
// one structured document; and kept in the event history.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <utility>

#include "device/platform/diag_services.hpp"
#include "device/platform/output.hpp"
#include "device/platform/store.hpp"
#include "device/shell/grammar/config_line.hpp"
#include "device/shell/output_filters.hpp"
#include "device/shell/pager.hpp"
#include "device/shell/secret_prompt.hpp"
#include "device/shell/shell.hpp"
#include "device/shell/shell_session.hpp"
#include "device/shell/support/store_read.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

constexpr char kFeatureOff[] = "% The ldap feature is not enabled: enter \"feature ldap\" first\n";
constexpr char kDamagedEntry[] = "% Damaged entry in the configuration store, passed over: ";

// The entry each sub-mode edits, and how the store is asked for it.
struct SubModeEntry {
  Mode mode;
  Names kind;
  bool (*configured)(device::Platform& p, std::string_view name);
};
constexpr SubModeEntry kSubModeEntries[] = {
    {Mode::SearchMap, Names::SearchMaps, detail::map_configured},
    {Mode::Group, Names::Groups, detail::group_configured},
};

// Why a command of the sub-mode at `at` cannot run: the entry it edits was removed (by `no`, in
// this sub-mode or another session), and the command would make it again. Nothing when it is
// there.
std::optional<std::string> entry_gone(device::Platform& p, const Position& at) {
  for (const SubModeEntry& e : kSubModeEntries) {
    if (e.mode != at.mode || e.configured(p, at.name)) continue;
    return "% The " + std::string(entry_kind(e.kind)) + " \"" + visible(at.name) + "\"" +
           " no longer exists: exit or end leaves its sub-mode; " +
           ConfigLine(entering(at.mode)).value(at.name).text() + " makes it again\n";
  }
  return std::nullopt;
}

// The running command's output: through its line filters, if it has any, to the outer sink.
class CommandSink : public Sink {
 public:
  CommandSink(Sink& next, const std::vector<LineFilter>& filters) : filters_(next, filters) {}
  void out(std::string_view text) override {
    Capture::drain_active();
    filters_.out(text);
  }
  void diag(std::string_view text) override {
    Capture::drain_active();
    filters_.diag(text);
  }
  void finish() override { filters_.finish(); }

 private:
  FilterChain filters_;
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

}  // namespace

std::string what_happened(const device::StoreError& e) {
  const device::StoreFault f = e.fault();
  return f == device::StoreFault::Other ? e.what() : device::fault_text(f);
}

std::string nothing_changed(const device::StoreError& e) {
  std::string text = what_happened(e);
  if (e.fault() != device::StoreFault::Other && !text.empty()) text[0] = 'T';  // "the ..."
  return "% " + text + "; nothing was changed\n";
}

std::string history_unwritten(const device::StoreError& e) {
  return "% The event history could not be written: " + what_happened(e) + "\n";
}

// What one command's run collects: its output through its filter, what the handler prints on
// the console (captured, so that it keeps its place among the command's output), the shell's
// own messages; a structured rendering is written while the sends come, as one document.
class Shell::Run {
 public:
  Run(Sink& outer, const Pipe& pipe)
      : form_(pipe.form),
        sink_(outer, pipe.lines),
        out_([this](std::string_view piece) { sink_.out(piece); }) {
    // With structured output the console goes to the diagnostics, so that standard output holds
    // exactly one document; as text, what was rendered before it goes out first.
    capture_.emplace([this](std::string_view text) {
      console_.append(text);
      if (structured()) {
        sink_.diag(text);
        return;
      }
      out_.flush();
      sink_.out(text);
    });
  }

  // Begins the structured document, if the command has one; false (and said) when it cannot be.
  bool begin(device::Platform& platform) {
    if (!structured()) return true;
    try {
      facts_ = stored_facts(platform);
      writer_.emplace(
          form_ == Pipe::Json ? StructuredWriter::Form::Json : StructuredWriter::Form::Xml, out_,
          &facts_);
      return true;
    } catch (const std::exception& e) {
      say(std::string("% ") + e.what() + "\n");
      return false;
    }
  }

  Sink& sink() { return sink_; }
  bool structured() const { return form_ != Pipe::Text; }

  // A message of the shell, shown and kept for the event history.
  void say(const std::string& text) {
    sink_.diag(text);
    for (std::string& l : lines_of(text)) errors_.push_back(std::move(l));
  }
  // What the command shows, after what the handler printed before it.
  void show(std::string_view text) {
    drain();
    out_.put(text);
  }
  void drain() {
    if (capture_) capture_->drain();
  }
  // A document the handler sent: rendered in its place, as text or into the one structured
  // document. Called inside the handler's send: nothing is thrown from here.
  void sent(const device::Document& doc) noexcept {
    if (!output_error_.empty()) return;
    try {
      drain();
      if (writer_) {
        writer_->send(doc);
      } else {
        render_send_heading(doc, out_);
        device::render_text(doc, out_);
      }
    } catch (const std::exception& e) {
      output_error_ = e.what();
    }
  }
  // The end of the output: the structured document ended (an empty one when nothing was sent),
  // then the filter's last line. False when the output could not be written whole. Once: later
  // calls answer as the first did.
  bool finish() {
    if (!capture_) return output_error_.empty();
    drain();
    if (output_error_.empty()) {
      try {
        if (writer_) writer_->finish();
        out_.flush();
      } catch (const std::exception& e) {
        output_error_ = e.what();
      }
    }
    capture_.reset();
    sink_.finish();
    if (output_error_.empty()) return true;
    say("% The output could not be written: " + output_error_ + "\n");
    return false;
  }

  const std::string& console() const { return console_; }
  const std::vector<std::string>& errors() const { return errors_; }

  bool store_busy = false;  // then the event history would wait for the lock as well
  bool recorded = false;    // in the event history already, with the command's own commit

 private:
  Pipe::Form form_;
  CommandSink sink_;
  device::OutBuffer out_;
  DeviceFacts facts_;
  std::optional<StructuredWriter> writer_;
  std::string output_error_;
  std::string console_;
  std::vector<std::string> errors_;
  std::optional<Capture> capture_;
};

// What a command the shell runs itself may use: its run's output and messages, the client's
// shared object and the terminal of an interactive shell.
class Shell::Acting : public ShellSession {
 public:
  Acting(Shell& shell, Run& run) : shell_(shell), run_(run) {}
  device::Platform& platform() override { return shell_.platform_; }
  void show(std::string_view text) override { run_.show(text); }
  void say(const std::string& text) override { run_.say(text); }
  const ldapclient::Api* client(std::string& why) override {
    const ldapclient::Api* api = shell_.client_.api();
    if (api == nullptr) why = shell_.client_.error();
    return api;
  }
  bool can_ask() const override { return shell_.secret_input_ >= 0; }
  std::optional<ldapclient::Secret> ask_secret(std::string_view prompt, std::string& why) override {
    if (!can_ask()) {
      why = "no terminal to ask at";
      return std::nullopt;
    }
    run_.drain();
    PromptedSecret got = read_secret(shell_.secret_input_, prompt, shell_.terminal_);
    why = std::move(got.why);
    return std::move(got.secret);
  }
  const Library& library() const override { return shell_.library_; }
  std::vector<std::string> history() const override {
    return {shell_.session_lines_.begin(), shell_.session_lines_.end()};
  }
  void set_page_length(std::optional<u32> rows) override { shell_.page_length_ = rows; }
  int replace_configuration(ScriptSource& target, std::string* difference) override {
    return shell_.replace_configuration(target, difference);
  }

 private:
  Shell& shell_;
  Run& run_;
};

int Shell::execute(const Parsed& p, std::string_view line, const Position& at, bool top_level) {
  if (only_moves(*p.def)) {  // exit, end: nothing to store or to keep
    at_ = next_position(at, p);
    return 0;
  }
  // A person's terminal shows long output a page at a time, unless the command says otherwise.
  std::optional<Pager> pager;
  if (top_level && pager_keys_ >= 0 && !p.pipe.no_more) {
    if (const std::size_t rows = page_lines(); rows > 0)
      pager.emplace(*sink_, pager_keys_, rows, terminal_size(STDOUT_FILENO).columns);
  }
  Run run(pager ? *pager : *sink_, p.pipe);
  // While it runs, what the shell shows goes through the command's sink.
  struct SinkScope {
    Sink*& current;
    Sink* const outer;
    ~SinkScope() { current = outer; }
  } scope{sink_, std::exchange(sink_, &run.sink())};
  int rc = run.begin(platform_) ? run_in_transaction(p, line, at, top_level, run) : 1;
  if (!run.finish()) rc = 1;
  if (top_level && output_failed(run)) rc = 1;
  if (top_level && !run.store_busy && !run.recorded) {
    try {
      record(line, p, at, run, rc);
    } catch (const device::StoreError& e) {
      // The command's own result stands: a show on a full disk still showed what it showed.
      terminal_.diag(history_unwritten(e));
    }
  }
  if (rc == 0 && p.def->changes != ModeChange::None) at_ = next_position(at, p);
  return rc;
}

// The command and, when it succeeded, its event-history entry in one transaction: one commit
// for both. A command run inside another (the tech-support collection) is in that one's.
int Shell::run_in_transaction(const Parsed& p, std::string_view line, const Position& at,
                              bool top_level, Run& run) {
  std::optional<device::Transaction> tx;
  // A command that takes its own short transactions runs in none of the shell's: a login holds
  // no write lock while it waits on a server.
  if (!p.def->own_transactions && !platform_.store().in_transaction()) {
    try {
      tx.emplace(platform_.store());
    } catch (const device::StoreError& e) {
      run.say(nothing_changed(e));
      run.store_busy = true;  // then the event history could not be written either
      return 1;
    }
  }
  sqlite3* const db = platform_.store().db();
  const auto changes_before = sqlite3_total_changes64(db);
  // Read inside the transaction: another session cannot switch the feature off meanwhile.
  int rc = 0;
  if (p.def->needs_feature && !platform_.feature_enabled(device::kFeatureLdap)) {
    run.say(kFeatureOff);
    rc = 1;
  }
  if (rc == 0 && p.mode != Mode::Top) {
    if (auto why = entry_gone(platform_, at)) {
      run.say(*why);
      rc = 1;
    }
  }
  if (rc == 0) rc = perform(p, at, run);
  // The rows a walk passed over are named; what the command showed or wrote lacks them, so it
  // failed (a running configuration that is short is no backup).
  for (const device::DamagedEntry& d : platform_.take_damaged()) {
    run.say(kDamagedEntry + visible(d.entry + ": " + d.why) + "\n");
    rc = 1;
  }
  if (!tx || rc != 0) return rc;  // a failed command leaves the store as it was
  const bool changed = sqlite3_total_changes64(db) != changes_before;
  // The whole output is written before the commit: a command whose output could not be
  // written fails, and changes nothing.
  if (!run.finish()) return 1;
  if (top_level && output_failed(run)) return 1;
  std::optional<device::StoreError> unrecorded;
  if (top_level) {
    try {
      record(line, p, at, run, rc);
      run.recorded = true;
    } catch (const device::StoreError& e) {
      unrecorded = e;  // written on its own afterwards, or reported there
    }
  }
  try {
    tx->commit();
  } catch (const device::StoreError& e) {
    run.recorded = false;
    // A command that changed nothing lost nothing: only its history entry, tried again after.
    if (!changed) return 0;
    run.say("% The change could not be saved: " + what_happened(unrecorded.value_or(e)) + "\n");
    return 1;
  }
  return 0;
}

int Shell::perform(const Parsed& p, const Position& at, Run& run) {
  try {
    if (p.def->act != nullptr) {
      Acting session(*this, run);
      return p.def->act(session, p);
    }
    if (p.def->serve == nullptr) return call_handler(p, at, run);
    std::string warnings;
    run.show(p.def->serve(platform_, p, warnings));
    if (!warnings.empty()) run.say(warnings);
    return 0;
  } catch (const device::StoreError& e) {
    run.say(std::string("% ") + e.what() + "\n");
    return 1;
  } catch (const Refused& e) {
    run.say(std::string("% ") + e.what() + "\n");
    return 1;
  }
}

int Shell::call_handler(const Parsed& p, const Position& at, Run& run) {
  const Handler h = library_.handler(p.def->handler);
  if (h == nullptr) {
    run.say("% The handler library " + library_.path() + " lacks " + std::string(p.def->handler) +
            "\n");
    return 1;
  }
  // Host names as the device keeps them, before the context is built.
  std::optional<Parsed> resolved;
  for (std::size_t i = 0; i < p.params.size(); ++i) {
    const Bound& b = p.params[i];
    if (b.host != HostKind::Name || !(b.names_host || b.value == Val::Host)) continue;
    const ResolvedHost host = resolve_host_name(platform_, b.text.view());
    if (!host.alike.empty()) run.say(hosts_alike_message(host, b.text.view()));
    if (!host.host) return 1;
    if (*host.host == b.text.view()) continue;
    if (!resolved) resolved = p;
    resolved->params[i].text = *host.host;
  }
  const Parsed& command = resolved ? *resolved : p;
  device::OutputChannel channel([&run](const device::Document& doc) { run.sent(doc); });
  // A sub-mode's command carries the name of its map or group first, under the keyword of the
  // command that entered the sub-mode.
  std::vector<Bound> prefix;
  if (p.mode != Mode::Top) {
    const CommandDef& enter = entering(at.mode);
    for (const Elem& e : enter.elems)
      if (e.kind == ElemKind::Arg)
        prefix.push_back({.keyword = e.keyword, .value = e.value, .text = WipedString(at.name)});
  }
  const std::size_t mark = arena_.mark();
  void* ctx = build_context(arena_, command, prefix, {kServiceHandle, channel.id()});
  if (ctx == nullptr) {
    arena_.release(mark);
    run.say("% The command is too large to run\n");
    return 1;
  }
  int rc;
  {
    device::ActivePlatform active(&platform_);
    rc = static_cast<int>(h(ctx));
  }
  arena_.release(mark);  // the values laid out, passwords among them
  channel.drop();        // built but never sent
  return rc;
}

bool Shell::output_failed(Run& run) {
  const int error = terminal_.take_write_error();
  if (error == 0) return false;
  run.say(std::string("% The output could not be written: ") + std::strerror(error) + "\n");
  return true;
}

void Shell::record(std::string_view line, const Parsed& p, const Position& at, const Run& run,
                   int rc) {
  EventHistory history(platform_);
  const Position of = p.mode == Mode::Top ? Position{} : at;
  history.record_masked(mask_parsed(line, p), of, rc);
  std::vector<std::string> errors;
  for (std::string& l : lines_of(run.console()))
    if (rc != 0 || l.rfind("Error", 0) == 0) errors.push_back(std::move(l));
  errors.insert(errors.end(), run.errors().begin(), run.errors().end());
  for (const std::string& l : errors) history.record_error(l);
  if (keep_last_recorded_) last_recorded_ = Recorded{WipedString(line), of, rc, std::move(errors)};
}

}  // namespace ldapsh
