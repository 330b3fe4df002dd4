// The shell's command grammar: one table of commands (words, keyword ids, value kinds, ranges,
// the negated form, what runs it and one-line help) from which the parser, `?` help, TAB
// completion, the masking of secrets and the command reference are all derived. The rows live
// with their command family in device/shell/commands/.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace device {
class Platform;
}

namespace ldapsh {

using u32 = std::uint32_t;

// Keywords the shell keeps for itself: never laid into a command context.
inline constexpr u32 kShellAll = 1001;    // "all" of show running-config
inline constexpr u32 kShellLimit = 1002;  // the number of system ldap table-limit

enum class Mode : std::uint8_t { Top, SearchMap, Group };

enum class Val : std::uint8_t {
  None,    // a keyword whose presence is the whole information
  String,  // any token; `hi` bounds its length
  Uint,    // unsigned decimal in [lo, hi]
  Host,    // IPv4, IPv6 or host name, classified
  Filter,  // a search filter: a string the library's filter check accepts
};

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
  u32 cut_at = 0;  // a text the handler cuts to this length instead of the shell refusing it
  std::string_view help_note = {};
  bool optional = false;  // Arg: may be left out
  bool secret = false;    // the value is a password: masked wherever it is kept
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
};

// What a command may be followed by after `|`.
enum Pipes : std::uint8_t { kNoPipe = 0, kInclude = 1, kStructured = 2 };

struct Parsed;

// A command the shell serves itself: the text it shows. Throws device::StoreError when the
// store fails, Refused when it refuses the command.
using Serve = std::string (*)(device::Platform& platform, const Parsed& command);

// A served command's refusal: its message, which the shell says as its own.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandDef {
  Mode mode = Mode::Top;
  std::span<const Elem> elems;
  std::string_view handler = {};  // the library's export that runs it
  Serve serve = nullptr;          // or the shell serves it (neither: it only changes the mode)
  ModeChange changes = ModeChange::None;
  bool has_no = false;         // the negated form exists
  bool needs_feature = false;  // refused while the ldap feature is off
  std::uint8_t pipes = kNoPipe;
  std::string_view help;  // one line for the command reference
  // The help goes on with the value the negated form restores ("`no` restores 5").
  bool help_tells_default = false;
};

// The command table: every family's rows, in the order help and completion list them.
std::span<const CommandDef> commands();
std::string_view mode_prompt(Mode m);  // "" at the top, "config-ldap-search-map", "config-ldap"

// The command that enters a sub-mode, and the one that leaves it.
const CommandDef& entering(Mode sub_mode);
const CommandDef& leaving(Mode sub_mode);

// The word a negated form starts with.
inline constexpr std::string_view kNoWord = "no";

// ---- tokens ------------------------------------------------------------------------------------

struct Token {
  std::string text;                // unquoted, unescaped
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

// ---- parsing -----------------------------------------------------------------------------------

enum class HostKind : std::uint8_t { IPv4, IPv6, Name };

struct Bound {
  u32 keyword = 0;
  Val value = Val::None;
  std::string text;  // strings and hosts
  u32 number = 0;
  HostKind host = HostKind::Name;
  bool secret = false;
};

struct Pipe {
  enum Kind : std::uint8_t { None, Json, Xml, Include } kind = None;
  std::string pattern;
};

struct Parsed {
  const CommandDef* def = nullptr;
  bool negated = false;
  Mode mode = Mode::Top;  // the mode the command was parsed in
  std::vector<Bound> params;
  Pipe pipe;
  bool has_param(u32 keyword) const;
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
};

struct Candidate {
  std::string word;  // a word, or a placeholder such as "<host>" or "<cr>"
  std::string help;
  bool is_word = false;
};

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
  // a word, those that the word begins.
  std::vector<Candidate> candidates(std::string_view line, Mode mode) const;

 private:
  FilterCheck check_;
};

// ---- secrets -----------------------------------------------------------------------------------

inline constexpr std::string_view kMask = "********";

// A line as it may be kept, and where the bytes of the line stand in it.
struct MaskedLine {
  std::string text;
  struct Span {
    std::size_t begin, end;  // bytes of the line replaced by the mask
  };
  std::vector<Span> spans;
  // The offset in `text` of the byte at `offset` in the line (a masked byte: its mask's start).
  std::size_t offset_of(std::size_t offset) const;
};

// The line with every password value replaced by kMask. A line the grammar takes has exactly its
// password values masked; in a line it refuses, what it parsed of it is masked, and also the word
// after any word that begins a password option's word (as typed, up to the next blank). Without
// a mode the text is read as no command (an error message quoting a line): only that last rule
// applies.
MaskedLine mask_line(std::string_view line, std::optional<Mode> mode);
std::string mask_secrets(std::string_view line, std::optional<Mode> mode = std::nullopt);

// The text with control bytes written as \xNN: what messages echo of a line.
std::string visible(std::string_view text);

// The command reference (docs/commands.md) as the table gives it.
std::string command_reference();

}  // namespace ldapsh
