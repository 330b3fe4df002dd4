// SPDX-License-Identifier: Apache-2.0
// What the shell answers itself: the running and the startup configuration, saving one as the
// other, replacing the running one with a saved one and showing what that would change, the AAA
// answers, the event history; and `exit`.
#include "device/platform/control_bytes.hpp"
#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/shell_session.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh::family {

namespace {

// Supplies the rows for commands the shell runs without a library handler, with the functions
// behind them. A `serve` function returns its text and may fill a warnings string; the runner
// shows the first, then says the second. An `act` function gets the session instead, says its own
// errors and returns the exit code. Replace and difference share one path: saved_configuration()
// fills a ScriptSource, and the second argument of replace_configuration() tells the two apart.
// The rows hold spans over the word arrays declared before them, so those arrays must have static
// storage.
constexpr char kCopyDone[] = "Copy complete.\n";
constexpr char kNoStartup[] = "% No startup configuration has been saved\n";
constexpr char kStartupOrigin[] = "startup-config";

// Shared by the rows with and without the clients word; only the `all` flag is read from the
// command.
std::string show_running(device::Platform& p, const Parsed& c, std::string& warnings) {
  return running_config(p, c.has_param(kShellAll), &warnings);
}
// A copy saved before control characters were escaped shows them escaped too; its lines stay.
// None saved is said, and is no failure: the tech-support collection shows it first.
std::string show_startup(device::Platform& p, const Parsed&, std::string& warnings) {
  const std::optional<std::string> saved = startup_config(p);
  // The message travels as a warning, so the runner says it after the empty output and still
  // returns 0.
  if (!saved) warnings = kNoStartup;
  return device::escape_controls(saved.value_or(""), "\n");
}
std::string copy_running_to_startup(device::Platform& p, const Parsed&, std::string& warnings) {
  // `false` leaves out settings at their defaults, where show_running passes the `all` flag. A
  // damaged row passed over while rendering makes the runner fail the command before its commit.
  save_startup(p, running_config(p, false, &warnings));
  return kCopyDone;
}

// The saved configuration a replace or a difference takes: the file given, or else the startup
// checkpoint. False, said, when there is none or the file cannot be read.
bool saved_configuration(ShellSession& s, const Parsed& c, ScriptSource& source) {
  // Only kReplace and kShowDiffFile carry a file word. For the other rows the text is empty, and
  // the startup configuration is taken.
  if (const std::string_view file = text_of(c, kShellFile); !file.empty()) {
    std::string why;
    if (source.add_file(std::string(file), why)) return true;
    s.say("% Cannot read " + visible(file) + ": " + visible(why) + "\n");
    return false;
  }
  const std::optional<std::string> saved = startup_config(s.platform());
  if (!saved) {
    s.say(kNoStartup);
    return false;
  }
  source.add_text(kStartupOrigin, *saved);
  return true;
}
int replace_running(ShellSession& s, const Parsed& c) {
  ScriptSource source;
  if (!saved_configuration(s, c, source)) return 1;
  // A null second argument asks for no difference text: this is the call that replaces, where
  // show_difference passes a string to be filled.
  return s.replace_configuration(source, nullptr);
}
int show_difference(ShellSession& s, const Parsed& c) {
  ScriptSource source;
  if (!saved_configuration(s, c, source)) return 1;
  std::string difference;
  const int rc = s.replace_configuration(source, &difference);
  // Shown whatever `rc` is, so text gathered before a failure still reaches the user, while the
  // returned code marks the command as failed.
  s.show(difference);
  return rc;
}
// This function and the three after it only give a call the signature `serve` needs: they read
// nothing from the command and leave the warnings empty.
std::string show_authentication(device::Platform& p, const Parsed&, std::string&) {
  return show_aaa_authentication(p);
}
std::string show_authorization(device::Platform& p, const Parsed&, std::string&) {
  return show_aaa_authorization(p);
}
// The runner records a command after its `serve` has returned, so the list shown does not yet
// contain the command that asked for it.
std::string show_event_msgs(device::Platform& p, const Parsed&, std::string&) {
  return EventHistory(p).msgs();
}
std::string show_event_errors(device::Platform& p, const Parsed&, std::string&) {
  return EventHistory(p).errors();
}

constexpr Elem kAll = flag("all", kShellAll, "Settings at their defaults too");
constexpr Elem kShowRunning[] = {kShow, kRunningConfig, kClientsPart, kAll};
constexpr Elem kShowRunningWhole[] = {kShow, kRunningConfig, kAll};
constexpr Elem kShowStartup[] = {kShow, kStartupConfig, kClientsPart};
constexpr Elem kCopyWord = word("copy", "Copy a configuration");
constexpr Elem kCopy[] = {kCopyWord, kRunningConfig, kStartupConfig};
constexpr Elem kWriteMemory[] = {word("write", "Save the configuration"),
                                 word("memory", "As the startup configuration")};
constexpr Elem kCopyBack[] = {kCopyWord, kStartupConfig, kRunningConfig};
// Bound under kShellFile, the keyword saved_configuration() looks up, so replace and difference
// read the file name the same way.
constexpr Elem kFile = arg("<file>", Val::String, kShellFile, kLongestPath,
                           "A saved configuration: the commands that recreate it");
constexpr Elem kReplace[] = {
    kConfigure, word("replace", "Make the running configuration equal to a file"), kFile};
constexpr Elem kDiff = word("diff", "What a replace would change");
constexpr std::string_view kDiffStartupHelp =
    "What `copy startup-config running-config` would change: - before a line it removes, + "
    "before one it adds";
// Neither this form nor the one ending in `startup-config` has a file word, so both compare with
// the startup configuration and share one help text.
constexpr Elem kShowDiff[] = {kShow, kRunningConfig, kDiff};
constexpr Elem kShowDiffStartup[] = {kShow, kRunningConfig, kDiff, kStartupConfig};
constexpr Elem kShowDiffFile[] = {kShow, kRunningConfig, kDiff, kFile};
constexpr Elem kShowAuthn[] = {
    kShow,
    kAaa,
    word("authentication", "The methods used for authentication"),
};
constexpr Elem kShowAuthz[] = {
    kShow,
    kAaa,
    word("authorization", "The methods used for authorization"),
};
constexpr Elem kEventHistory[] = {
    kShow,       word("system", "The system"),           kInternal,
    kLdapClient, word("event-history", "Recent events"),
};
// Appends one word to the shared beginning at compile time: five words are copied to places 0 to 4
// of a six-element array, and `last` goes to place 5.
constexpr auto event_history(Elem last) {
  std::array<Elem, std::size(kEventHistory) + 1> out{};
  std::copy(std::begin(kEventHistory), std::end(kEventHistory), out.begin());
  out.back() = last;
  return out;
}
// Named constants, not calls inside the rows: a row keeps only a span, which would dangle over a
// temporary array.
constexpr auto kEventMsgs = event_history(word("msgs", "The LDAP commands run"));
constexpr auto kEventErrors = event_history(word("errors", "The errors printed"));
constexpr Elem kExitTop[] = {word("exit", "Leave the shell")};
constexpr Elem kExitSub[] = {word("exit", "Leave the sub-mode")};

constexpr CommandDef served(std::span<const Elem> elems, Serve serve, std::uint8_t pipes,
                            std::string_view help) {
  return {.elems = elems, .serve = serve, .pipes = pipes, .help = help};
}
// These rows have no `serve`, `act` or handler. Shell::execute() sees that they only move, sets
// the next position and returns 0 before a transaction is opened or history is written.
constexpr CommandDef exit_row(Mode mode, std::span<const Elem> elems, std::string_view help) {
  return {.mode = mode, .elems = elems, .changes = ModeChange::Leave, .help = help};
}

// Shell::perform() tests `act` first, then `serve`, and otherwise looks up a handler by name. No
// row here names a handler, so a new row that does more than move needs one of the two functions.
constexpr CommandDef kRows[] = {
    served(kShowRunningWhole, show_running, kText,
           "The device's whole configuration as the commands that recreate it"),
    served(kShowRunning, show_running, kText,
           "The LDAP configuration as the commands that recreate it"),
    served(kShowStartup, show_startup, kText,
           "The LDAP configuration saved by `copy running-config startup-config`"),
    {.elems = kCopy,
     .serve = copy_running_to_startup,
     .runs_alone = true,
     .help = "Save the running configuration as the startup configuration"},
    {.elems = kWriteMemory,
     .serve = copy_running_to_startup,
     .runs_alone = true,
     .help = "The same as `copy running-config startup-config`"},
    {.elems = kCopyBack,
     .act = replace_running,
     .runs_alone = true,
     .help = "Make the running configuration equal to the startup configuration, changing only "
             "what differs, in one transaction"},
    {.elems = kReplace,
     .act = replace_running,
     .runs_alone = true,
     .help = "Make the running configuration equal to what the file configures, changing only "
             "what differs, in one transaction"},
    {.elems = kShowDiff,
     .act = show_difference,
     .runs_alone = true,
     .pipes = kText,
     .help = kDiffStartupHelp},
    {.elems = kShowDiffStartup,
     .act = show_difference,
     .runs_alone = true,
     .pipes = kText,
     .help = kDiffStartupHelp},
    {.elems = kShowDiffFile,
     .act = show_difference,
     .runs_alone = true,
     .pipes = kText,
     .help = "What `configure replace <file>` would change, in the same form"},
    served(kShowAuthn, show_authentication, kText,
           "The methods the device uses for authentication"),
    served(kShowAuthz, show_authorization, kText, "The methods the device uses for authorization"),
    served(kEventMsgs, show_event_msgs, kText,
           "The recent LDAP commands, newest last, secrets masked"),
    served(kEventErrors, show_event_errors, kText, "The recent errors, newest last"),
    exit_row(Mode::Top, kExitTop, "Leave the shell"),
};
// Evaluated by the compiler, so a row that breaks the rules of rows_valid() stops the build.
static_assert(rows_valid(kRows));

// A row belongs to one mode, so each sub-mode has its own exit table, though both use the same
// words.
constexpr CommandDef kSearchMapExit[] = {
    exit_row(Mode::SearchMap, kExitSub, "Leave the sub-mode"),
};
constexpr CommandDef kGroupExit[] = {
    exit_row(Mode::Group, kExitSub, "Leave the sub-mode"),
};
static_assert(rows_valid(kSearchMapExit) && rows_valid(kGroupExit));

}  // namespace

std::span<const CommandDef> shell_served_rows() { return kRows; }

std::span<const CommandDef> exit_rows(Mode sub_mode) {
  // Any mode other than Group gets the search-map table. The cast makes the result a span, so the
  // two arrays need not keep equal lengths.
  return sub_mode == Mode::Group ? std::span<const CommandDef>(kGroupExit) : kSearchMapExit;
}

}  // namespace ldapsh::family
