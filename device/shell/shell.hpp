// SPDX-License-Identifier: Apache-2.0
// The shell: parses lines against the command table, lays each command into a context, calls
// its handler inside one store transaction (or runs it itself), and shows what the command
// printed and sent.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/client/loader.hpp"
#include "device/platform/services.hpp"
#include "device/shell/console.hpp"
#include "device/shell/context.hpp"
#include "device/shell/grammar.hpp"
#include "device/shell/loader.hpp"
#include "device/shell/script_source.hpp"
#include "device/shell/support/key_check.hpp"

namespace ldapsh {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // a command failed
inline constexpr int kExitRefused = 2;  // a line the grammar refuses, or a bad invocation
inline constexpr int kExitStartup = 3;  // the library or the store could not be opened

inline constexpr u32 kServiceHandle = 1;

// The lines of a session kept: in the interactive history and for `show history`.
inline constexpr std::size_t kHistoryLines = 1000;

// What a store failure means to the user: "the configuration store is on a full disk", ...
std::string what_happened(const device::StoreError& e);
// "% The configuration store is on a full disk; nothing was changed\n", ...
std::string nothing_changed(const device::StoreError& e);
// "% The event history could not be written: <what happened>\n".
std::string history_unwritten(const device::StoreError& e);

class Shell {
 public:
  Shell(Library& library, device::Platform& platform, Sink& terminal);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  Mode mode() const { return at_.mode; }
  const std::string& mode_name() const { return at_.name; }
  std::string prompt() const;
  bool leaving() const { return at_.left; }
  // Stored passwords that come without the key fingerprint line are taken as this key's.
  void trust_stored_passwords(bool on) { key_check_.trusted = on; }

  // One line a person typed; errors are pointed at under the line, which starts at column
  // `prompt_width` of the terminal.
  void interactive_line(std::string_view line, std::size_t prompt_width);
  // `?` help for the line: the words that may come where the `?` stands.
  void help(std::string_view line);
  std::vector<Candidate> complete(std::string_view line) const;

  // A script: every line parsed first, in the sub-modes it enters; a refused line, or a stored
  // password under another key than the device's, stops it with its line number before anything
  // runs. A script with a file (or standard input) among its inputs is then applied in one
  // transaction of the store, all of it or nothing, with one durable commit; per command (a
  // commit each, stopping at the first failure unless `keep_going`) when it is only -c lines,
  // when asked, or when it holds a command that waits on the network or does work of its own
  // (said). The source is read twice, never held whole. Returns the exit status.
  struct ScriptOptions {
    bool keep_going = false;   // every command run, the failed ones listed; per command
    bool per_command = false;  // one commit per command
  };
  int run_script(ScriptSource& source, const ScriptOptions& options);

  // The line with its secrets masked, as it may be kept.
  std::string masked(std::string_view line, Mode mode) const;

  // A person types at the terminal `fd`: a command may ask a secret there (a test login's
  // password left out). Never set for a script.
  void ask_secrets_at(int fd) { secret_input_ = fd; }
  // Output goes to a person's terminal, which reads keys at `fd`: long output is paged there.
  // Never set for a script.
  void page_at(int fd) { pager_keys_ = fd; }

 private:
  struct Step;
  class Pass;
  class Run;
  class Acting;
  // A line parsed, with its `| include` expression checked.
  Grammar::Result parse(std::string_view line, Mode mode) const;
  // What the check of a script found: how many commands it has, and the first that must run on
  // its own ("FILE line 3 (test aaa group)"), if any.
  struct ScriptCheck {
    std::size_t commands = 0;
    std::string alone;
  };
  std::optional<ScriptCheck> check_script(ScriptSource& source);
  void run_help(Step& step);  // a `?` line of a script, where the script stands; then wiped
  int apply_per_command(ScriptSource& source, bool keep_going);
  int apply_whole(ScriptSource& source, const ScriptCheck& check);
  // The one path that applies a script all or nothing: in one transaction of the store, or in a
  // savepoint of the transaction the running command is in (`configure replace`). `entry`, when
  // not empty, is the script's own event-history entry, written first. What it could not do is
  // said, but for a command that failed: `failed_at` names it ("FILE line 4").
  struct Applied {
    bool ok = false;
    std::string failed_at;
  };
  Applied apply_atomically(ScriptSource& source, std::string_view entry);
  // replace.cpp: makes the running configuration equal to what `target` makes of an empty one,
  // inside the running command's transaction, by the commands that differ; with `difference`,
  // only writes there what would change. Said when it cannot; the exit status.
  int replace_configuration(ScriptSource& target, std::string* difference);
  int dispatch(std::string_view line);
  void report_refusal(std::string_view origin, std::size_t number, std::string_view line, Mode mode,
                      const ParseError& e);
  void record_refusal(const std::string& message);
  // A line of the session, kept masked for `show history`.
  void remember(std::string_view line, Mode mode);
  // The rows of a page of the pager now (0: none).
  std::size_t page_lines() const;
  static std::string echo(const MaskedLine& shown, std::string_view line, std::size_t at);

  // execute.cpp: one parsed command, run where the shell stands at `at`; its exit status.
  int execute(const Parsed& p, std::string_view line, const Position& at, bool top_level);
  int run_in_transaction(const Parsed& p, std::string_view line, const Position& at, bool top_level,
                         Run& run);
  int perform(const Parsed& p, const Position& at, Run& run);
  int call_handler(const Parsed& p, const Position& at, Run& run);
  void record(std::string_view line, const Parsed& p, const Position& at, const Run& run, int rc);
  // The command recorded last, kept while a script runs in one transaction: a rollback takes its
  // entry back, and it is written again after.
  struct Recorded {
    WipedString line;
    Position at;
    int rc = 0;
    std::vector<std::string> errors;
  };
  std::optional<Recorded> last_recorded_;
  bool keep_last_recorded_ = false;
  // Whether standard output failed a write since it was last asked (said on the run's sink).
  bool output_failed(Run& run);

  Library& library_;
  device::Platform& platform_;
  Sink& terminal_;
  Sink* sink_;  // where the running command's output goes
  Grammar grammar_;
  NameSource names_;  // the configured names `?` and TAB offer
  Arena arena_;
  Position at_;
  ldapclient::ClientLibrary client_;  // opened by the first command that needs it
  int secret_input_ = -1;
  int pager_keys_ = -1;
  std::optional<u32> page_length_;         // set by `terminal length`; else the terminal's
  std::deque<std::string> session_lines_;  // masked, oldest first
  KeyCheck key_check_;
  std::optional<std::string> declared_key_;  // the key lines typed at the prompt named last
};

}  // namespace ldapsh
