// One command run: inside one store transaction, behind the ldap feature when it needs it, by
// its handler or by the shell; its output through its filter or as one structured document;
// and kept in the event history.
#include <memory>
#include <utility>

#include "device/platform/diag_services.hpp"
#include "device/platform/output.hpp"
#include "device/platform/store.hpp"
#include "device/shell/shell.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

constexpr char kFeatureOff[] = "% The ldap feature is not enabled: enter \"feature ldap\" first\n";
constexpr char kStoreBusy[] =
    "% The configuration store is locked by another session; nothing was changed\n";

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

}  // namespace

// What one command's run collects: its output through its filter, what the handler prints on
// the console (captured, so that it keeps its place among the command's output), the shell's
// own messages; a structured rendering is written while the sends come, as one document.
class Shell::Run {
 public:
  Run(Sink& outer, const Pipe& pipe)
      : pattern_(pipe.kind == Pipe::Include ? std::make_unique<Pattern>(pipe.pattern) : nullptr),
        kind_(pipe.kind),
        sink_(outer, pattern_ && pattern_->ok() ? pattern_.get() : nullptr),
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
          kind_ == Pipe::Json ? StructuredWriter::Form::Json : StructuredWriter::Form::Xml, out_,
          &facts_);
      return true;
    } catch (const std::exception& e) {
      say(std::string("% ") + e.what() + "\n");
      return false;
    }
  }

  Sink& sink() { return sink_; }
  bool structured() const { return kind_ == Pipe::Json || kind_ == Pipe::Xml; }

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
  void drain() { capture_->drain(); }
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
  // then the filter's last line. False when the output could not be written whole.
  bool finish() {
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
  std::unique_ptr<Pattern> pattern_;
  Pipe::Kind kind_;
  CommandSink sink_;
  device::OutBuffer out_;
  DeviceFacts facts_;
  std::optional<StructuredWriter> writer_;
  std::string output_error_;
  std::string console_;
  std::vector<std::string> errors_;
  std::optional<Capture> capture_;
};

int Shell::execute(const Parsed& p, std::string_view line, const Position& at, bool top_level) {
  if (p.def->changes == ModeChange::Leave) {  // exit: nothing to store or to keep
    at_ = next_position(at, p);
    return 0;
  }
  Run run(*sink_, p.pipe);
  // While it runs, what the shell shows goes through the command's sink.
  struct SinkScope {
    Sink*& current;
    Sink* const outer;
    ~SinkScope() { current = outer; }
  } scope{sink_, std::exchange(sink_, &run.sink())};
  int rc = run.begin(platform_) ? run_in_transaction(p, line, at, top_level, run) : 1;
  if (!run.finish()) rc = 1;
  if (top_level && !run.store_busy && !run.recorded) {
    try {
      record(line, p, at, run, rc);
    } catch (const device::StoreError& e) {
      terminal_.diag(std::string("% The event history could not be written: ") + e.what() + "\n");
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
  if (!platform_.store().in_transaction()) {
    try {
      tx.emplace(platform_.store());
    } catch (const device::StoreError&) {
      run.say(kStoreBusy);
      run.store_busy = true;
      return 1;
    }
  }
  // Read inside the transaction: another session cannot switch the feature off meanwhile.
  int rc = 0;
  if (p.def->needs_feature && !platform_.feature_enabled(device::kFeatureLdap)) {
    run.say(kFeatureOff);
    rc = 1;
  }
  if (rc == 0) rc = perform(p, at, run);
  if (!tx || rc != 0) return rc;  // a failed command leaves the store as it was
  run.drain();
  if (top_level) {
    try {
      record(line, p, at, run, rc);
      run.recorded = true;
    } catch (const device::StoreError&) {
      // Written on its own afterwards, or reported there.
    }
  }
  try {
    tx->commit();
  } catch (const device::StoreError& e) {
    run.say(std::string("% The change could not be saved: ") + e.what() + "\n");
    run.recorded = false;
    return 1;
  }
  return 0;
}

int Shell::perform(const Parsed& p, const Position& at, Run& run) {
  try {
    if (p.def->serve == nullptr) return call_handler(p, at, run);
    run.show(p.def->serve(platform_, p));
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
  device::OutputChannel channel([&run](const device::Document& doc) { run.sent(doc); });
  // A sub-mode's command carries the name of its map or group first, under the keyword of the
  // command that entered the sub-mode.
  std::vector<Bound> prefix;
  if (p.mode != Mode::Top) {
    const CommandDef& enter = entering(at.mode);
    for (const Elem& e : enter.elems)
      if (e.kind == ElemKind::Arg)
        prefix.push_back({.keyword = e.keyword, .value = e.value, .text = at.name});
  }
  const std::size_t mark = arena_.mark();
  void* ctx = build_context(arena_, p, prefix, {kServiceHandle, channel.id()});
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
  arena_.release(mark);
  channel.drop();  // built but never sent
  return rc;
}

void Shell::record(std::string_view line, const Parsed& p, const Position& at, const Run& run,
                   int rc) {
  EventHistory history(platform_);
  history.record_command(line, p.mode == Mode::Top ? Position{} : at, rc);
  for (const std::string& l : lines_of(run.console()))
    if (rc != 0 || l.rfind("Error", 0) == 0) history.record_error(l);
  for (const std::string& l : run.errors()) history.record_error(l);
}

}  // namespace ldapsh
