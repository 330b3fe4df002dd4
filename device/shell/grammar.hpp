// SPDX-License-Identifier: Apache-2.0
// The shell's command grammar: one table of commands (words, keyword ids, value kinds, ranges,
// the negated form, what runs it and one-line help) from which the parser, `?` help, TAB
// completion, the masking of secrets and the command reference are all derived. The rows live
// with their command family in device/shell/commands/.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/shell/wiped_string.hpp"

namespace device {
class Platform;
}

namespace ldapsh {

using u32 = std::uint32_t;

// Keywords the shell keeps for itself: never laid into a command context.
inline constexpr u32 kShellAll = 1001;       // "all" of show running-config
inline constexpr u32 kShellGroup = 1002;     // the server group of a test login
inline constexpr u32 kShellUser = 1003;      // its user
inline constexpr u32 kShellPassword = 1004;  // its password
inline constexpr u32 kShellCaFile = 1005;    // the path of the CA file
inline constexpr u32 kShellLimit = 1006;     // the number of system ldap table-limit
inline constexpr u32 kShellLength = 1007;    // the rows of terminal length
inline constexpr u32 kShellFile = 1008;      // the file of configure replace, show ... diff
inline constexpr u32 kShellLast = kShellFile;
constexpr bool is_shell_keyword(u32 k) { return k >= kShellAll && k <= kShellLast; }

enum class Mode : std::uint8_t { Top, SearchMap, Group };

enum class Val : std::uint8_t {
  None,    // a keyword whose presence is the whole information
  String,  // any token; `hi` bounds its length
  Uint,    // unsigned decimal in [lo, hi]
  Host,    // IPv4, IPv6 or host name, classified
  Filter,  // a search filter: a string the library's filter check accepts
};

// The configured entries a value may name, which `?` and TAB offer where it is asked for.
enum class Names : std::uint8_t { None, Servers, SearchMaps, Groups };
// One entry of the kind as messages and help name it: "server", "search map", "server group"
// (the plural adds "s").
std::string_view entry_kind(Names kind);

enum class ElemKind : std::uint8_t {
  Word,  // a fixed word, in its place
  Arg,   // a value, in its place
  Opt,   // an option of the any-order list that ends a command
};

inline constexpr std::uint8_t kNoReq = 0xFF;

struct Elem {
  ElemKind kind;
  std::string_view word;  // Word/Opt: the word; Arg: the placeholder shown in help (a number's
                          // placeholder is its range)
  u32 keyword;            // the parameter laid out (0: none)
  Val value;              // Arg: its kind; Opt: the value after the word
  u32 lo = 0, hi = 0;     // Uint: range; String/Filter/Host: hi is the longest text (0: unbounded)
  std::string_view help;
  std::string_view value_help = {};  // Opt with a value: the value's help
  // The value's help goes on with its longest length (", at most N characters") and a note.
  bool help_tells_limit = false;
  std::string_view help_note = {};
  bool optional = false;  // Arg: may be left out
  bool secret = false;    // the value is a password: masked wherever it is kept
  // The value goes through the device's cipher: printable ASCII only, or the running-config
  // could not write it back.
  bool cipher_text = false;
  // A text value that names a configured server's host: read as a host is, and resolved the
  // same way.
  bool names_host = false;
  Names offers = Names::None;  // the configured names `?` and TAB offer for the value
  // The negated form: a value left out is passed as this default (no_has_default), and a
  // keyword may be passed under another id.
  bool no_has_default = false;
  u32 no_number = 0;
  std::string_view no_text = {};
  u32 no_keyword = 0;
  std::uint8_t requires_opt = kNoReq;  // Opt: index of the option that must come first
  std::uint8_t exclusive = 0;          // Opt: options of one non-zero group exclude each other
};

// What a command does to the mode once it succeeded.
enum class ModeChange : std::uint8_t {
  None,
  EnterSearchMap,  // its first value names the map of the sub-mode
  EnterGroup,      // the same for the group sub-mode
  Leave,           // leave the sub-mode (at the top: leave the shell)
  End,             // back to the top from any sub-mode (at the top: nothing)
  Stay,            // names the level the shell is at: nothing changes
};

// What a command may be followed by after `|`: the line filters and the pager's bypass (its
// output is text), a structured rendering (it sends typed values).
enum Pipes : std::uint8_t { kNoPipe = 0, kLines = 1, kStructured = 2 };

struct Parsed;
class ShellSession;

// A command the shell serves itself: the text it shows; `warnings` gets what it says on
// standard error. Throws device::StoreError when the store fails, Refused when it refuses the
// command.
using Serve = std::string (*)(device::Platform& platform, const Parsed& command,
                              std::string& warnings);
// A command the shell runs itself with what its session offers (device/shell/shell_session.hpp):
// what it shows and says goes through the session; its exit status. Throws device::StoreError
// when the store fails.
using Act = int (*)(ShellSession& session, const Parsed& command);

// A served command's refusal: its message, which the shell says as its own.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandDef {
  Mode mode = Mode::Top;
  std::span<const Elem> elems;
  std::string_view handler = {};  // the library's export that runs it
  Serve serve = nullptr;          // or the shell serves it
  Act act = nullptr;              // or runs it (none of the three: it only changes the mode)
  ModeChange changes = ModeChange::None;
  bool has_no = false;         // the negated form exists
  bool needs_feature = false;  // refused while the ldap feature is off
  // An act that takes its own short transactions of the store (a login, which waits on the
  // network): the shell's per-command transaction must not wrap it.
  bool own_transactions = false;
  // A command that does work of its own (a copy, a replace, the tech-support collection): a
  // script that holds it (or a login) is applied per command, not in one transaction.
  bool runs_alone = false;
  std::uint8_t pipes = kNoPipe;
  // Its words are followed by a top-level command that stays where the shell is (`do`), which
  // runs as given at the top, in the sub-mode the shell is in.
  bool prefix = false;
  std::string_view help;  // one line for the command reference
  // The help goes on with the value the negated form restores ("`no` restores 5").
  bool help_tells_default = false;
};

// A command that only moves the shell (exit, end, configure terminal): nothing to store or to
// keep.
constexpr bool only_moves(const CommandDef& d) {
  return d.changes == ModeChange::Leave || d.changes == ModeChange::End ||
         d.changes == ModeChange::Stay;
}
// A command a prefix (`do`) may run: one that stays where the shell is.
constexpr bool runs_after_prefix(const CommandDef& d) {
  return d.mode == Mode::Top && d.changes == ModeChange::None && !d.prefix;
}

// The command table: every family's rows, in the order help and completion list them.
std::span<const CommandDef> commands();
// "" at the top, "config-ldap-search-map", "config-ldap-group": the prompt names the entry after
// it.
std::string_view mode_prompt(Mode m);
// The entry's name as the prompt shows it after the sub-mode: as it would be typed (quoted when it
// holds a blank or a quote, a control character written \xNN), cut after kPromptNameLongest
// characters with kCutMark.
inline constexpr std::size_t kPromptNameLongest = 20;
std::string prompt_entry(std::string_view name);

// The command that enters a sub-mode, and the one that leaves it.
const CommandDef& entering(Mode sub_mode);
const CommandDef& leaving(Mode sub_mode);

// The word a negated form starts with.
inline constexpr std::string_view kNoWord = "no";

// ---- tokens ------------------------------------------------------------------------------------

struct Token {
  WipedString text;                // unquoted, unescaped
  std::size_t begin = 0, end = 0;  // byte offsets in the line
  bool quoted = false;
};

struct Lexed {
  std::vector<Token> tokens;           // the command part
  std::optional<std::size_t> help_at;  // offset of a `?` outside quotes
  bool help_on_partial = false;        // the `?` stuck to the last token: help for that prefix
  std::optional<std::size_t> pipe_at;  // offset of the first `|` outside quotes
  std::string error;                   // an unterminated quote
  std::size_t error_at = 0;
};

Lexed lex(std::string_view line);

// Every token of the line, those after a `|` or a `?` too, which then separate tokens as blanks
// do; an unterminated quote runs to the end of the line.
std::vector<Token> lex_all(std::string_view line);

// Where the word a person typed from `from` ends: at the next space or tab outside quotes,
// whatever a `|`, a `?` or a line break inside it does to the tokens.
std::size_t typed_word_end(std::string_view line, std::size_t from);

// Whether the text ends inside double quotes.
bool ends_in_quotes(std::string_view text);

// The offsets of the `|` outside quotes from `from` on, in order.
std::vector<std::size_t> pipes_in(std::string_view line, std::size_t from = 0);

// ---- parsing -----------------------------------------------------------------------------------

enum class HostKind : std::uint8_t { IPv4, IPv6, Name };

struct Bound {
  u32 keyword = 0;
  Val value = Val::None;
  WipedString text;  // strings and hosts (a host as typed: the shell resolves a name later)
  u32 number = 0;
  HostKind host = HostKind::Name;
  bool secret = false;
  bool names_host = false;  // a text that names a server's host
};

// A filter of the output's lines, in the order given: each takes what the one before passed.
struct LineFilter {
  enum Kind : std::uint8_t {
    Include,  // the lines that match
    Exclude,  // the lines that do not
    Begin,    // from the first line that matches to the end
    Section,  // each line that matches and the lines under it indented more
    Count,    // the number of lines instead of the lines
  } kind;
  std::string pattern;  // an extended regular expression (none for Count)
  std::size_t at = 0;   // its offset in the line
};

// What follows the command after `|`: line filters, the pager passed by, or one structured
// rendering, last.
struct Pipe {
  enum Form : std::uint8_t { Text, Json, Xml } form = Text;
  std::vector<LineFilter> lines;
  bool no_more = false;
  bool structured() const { return form != Text; }
  bool empty() const { return form == Text && lines.empty() && !no_more; }
};

struct Parsed {
  const CommandDef* def = nullptr;
  bool negated = false;
  Mode mode = Mode::Top;  // the mode of the command: a top-level one given in a sub-mode is Top
  std::vector<Bound> params;
  Pipe pipe;
  // The bytes of the line that hold password values, in order: what masking the line hides.
  std::vector<std::pair<std::size_t, std::size_t>> secret_spans;
  bool has_param(u32 keyword) const;
  // Every text the command carries, wiped: what is left of it once it ran.
  void wipe();
};

// Where the shell stands: its mode and, in a sub-mode, the name of the map or group.
struct Position {
  Mode mode = Mode::Top;
  std::string name;
  bool left = false;  // `exit` at the top: the shell ends
};

// Where a command that succeeded at `at` leaves the shell. The one place the mode changes.
Position next_position(const Position& at, const Parsed& command);

struct ParseError {
  std::string message;
  std::size_t at = 0;  // offset in the line of the offending word (line size: past the end)
  // The part of the message that quotes the line (none when they are equal): cut to a window,
  // with what follows a password word in it masked.
  std::size_t quote_begin = 0, quote_end = 0;
  // The message with its quote masked whole: what is kept of it (the event history) and what
  // is shown when the word quoted is itself masked on the screen.
  std::string quote_masked() const;
};

// A message that quotes a word of the line between `before` and `after`.
ParseError quoting(std::string_view before, std::string_view word, std::string_view after,
                   std::size_t at);

struct Candidate {
  std::string word;  // a word, or a placeholder such as "<host>" or "<cr>", or a configured name
  std::string help;
  bool is_word = false;  // TAB may put it in the line as it stands
  bool is_name = false;  // a configured name, as it would be typed (case matters)
};

// The configured names of a kind that begin with a text, for `?` and TAB: at most
// kNamesOffered of them in the order their listing shows them, and whether there are more.
inline constexpr std::size_t kNamesOffered = 40;
struct Offered {
  std::vector<std::string> names;
  bool more = false;
};
using NameSource = std::function<Offered(Names kind, std::string_view prefix)>;

// The library's filter check, when the loaded library offers it: called on search filters of
// a final parse only (it prints its reason on the console).
using FilterCheck = int (*)(const char*);

class Grammar {
 public:
  explicit Grammar(FilterCheck check = nullptr) : check_(check) {}

  // A whole line in a mode; a command of the top level is accepted in a sub-mode too.
  // An empty line parses to a null def.
  struct Result {
    std::optional<Parsed> parsed;
    std::optional<ParseError> error;
  };
  Result parse(std::string_view line, Mode mode) const;

  // The words that may come at the end of `line` (for `?` and TAB): when the line ends inside
  // a word, those that the word begins; where a value names a configured entry, the names
  // `names` gives (none without it) after the value's placeholder.
  std::vector<Candidate> candidates(std::string_view line, Mode mode,
                                    const NameSource& names = {}) const;

 private:
  FilterCheck check_;
};

// ---- secrets -----------------------------------------------------------------------------------

inline constexpr std::string_view kMask = "********";

// A line as it may be kept or shown, and where the bytes of the line stand in it.
struct MaskedLine {
  std::string text;
  struct Span {
    std::size_t begin, end;  // bytes of the line replaced by the mask
  };
  std::vector<Span> spans;
  // The offset in `text` of the byte at `offset` in the line (a masked byte: its mask's start).
  std::size_t offset_of(std::size_t offset) const;
  // Whether the byte at `offset` of the line is masked.
  bool masks(std::size_t offset) const;
};

// Who a masked line is for. A line the grammar takes has exactly its password values masked
// for both. In a line it refuses, what it parsed of it is masked, and the word after each word
// that is, begins or misspells a password option's word (and the value after such a word and
// `=` in one token, `password=X`), and, when its first word begins a command whose password has
// a place of its own (`test aaa group`), every word from the one before that place on; what is
// kept (the history file, the event history) is masked besides from the first word the grammar
// could not place to the end of the line.
enum class MaskFor : std::uint8_t { Kept, Screen };

// Without a mode the text is read as no command (an error message quoting a line): only the
// rule of the words after a password word applies.
MaskedLine mask_line(std::string_view line, std::optional<Mode> mode,
                     MaskFor purpose = MaskFor::Kept);
std::string mask_secrets(std::string_view line, std::optional<Mode> mode = std::nullopt,
                         MaskFor purpose = MaskFor::Kept);
// The line the grammar parsed as `command`, masked as mask_secrets masks it, without parsing it
// again.
std::string mask_parsed(std::string_view line, const Parsed& command);

// Whether a word as typed names a password option's word: begins it (two letters at least, one
// when `in_options`), or misspells it (a Damerau-Levenshtein distance of 1 for words of 4 to 7
// letters, 2 from 8, to the word or to its beginning of the same length).
bool names_secret_word(std::string_view word, bool in_options = false);

// The text with control characters written as \xNN: what messages and listings show of a text.
std::string visible(std::string_view text);

// What stands for the part of a text that is cut off.
inline constexpr std::string_view kCutMark = "...";
// Whether a byte continues a UTF-8 character (a character is its first byte and these).
constexpr bool utf8_continuation(char ch) {
  return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

// What a refusal echoes of a long line: the characters within kEchoWindow of `at` (an offset
// in `text`), with "..." where the text goes on; `at` comes back moved to the same character
// of the window.
inline constexpr std::size_t kEchoWindow = 60;
std::string echo_window(std::string_view text, std::size_t& at);

// The command reference (docs/commands.md) as the table gives it.
std::string command_reference();

}  // namespace ldapsh
