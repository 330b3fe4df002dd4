// SPDX-License-Identifier: Apache-2.0
// The shell's command grammar: one table of commands (words, keyword ids, value kinds, ranges,
// the negated form and one-line help) from which the parser, `?` help, TAB completion, masking
// of secrets and the command reference are all derived.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ldapsh {

using u32 = std::uint32_t;

// Keywords the shell keeps for itself: never laid into a command context.
inline constexpr u32 kShellAll = 1001;  // "all" of show running-config

enum class Mode : std::uint8_t { Top, SearchMap, Group };

enum class Val : std::uint8_t {
  None,    // a keyword whose presence is the whole information
  String,  // any token; `max` bounds its length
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
  std::string_view word;  // Word/Opt: the word; Arg: the placeholder shown in help
  u32 keyword;            // the parameter laid out (0: none)
  Val value;              // Arg: its kind; Opt: the value after the word
  u32 lo = 0, hi = 0;     // Uint: range; String/Filter: hi is the longest text (0: unbounded)
  std::string_view help;
  std::string_view value_help = {};  // Opt with a value: the value's help
  bool optional = false;             // Arg: may be left out
  bool secret = false;               // the value is a password: masked wherever it is kept
  // The negated form: a value left out is passed as this default (no_has_default), and a
  // keyword may be passed under another id.
  bool no_has_default = false;
  u32 no_number = 0;
  std::string_view no_text = {};
  u32 no_keyword = 0;
  std::uint8_t requires_opt = kNoReq;  // Opt: index of the option that must come first
  std::uint8_t exclusive = 0;          // Opt: options of one non-zero group exclude each other
};

enum class Action : std::uint8_t {
  Handler,     // call the named handler
  EnterMap,    // call the handler with the name, then enter the search-map sub-mode
  EnterGroup,  // the same for the group sub-mode
  Exit,        // leave the sub-mode (at the top: leave the shell)
  ShowRunning,
  ShowStartup,
  CopyRunStart,
  ShowAaaAuthentication,
  ShowAaaAuthorization,
  EventMsgs,
  EventErrors,
};

// What a command may be followed by after `|`.
enum Pipes : std::uint8_t { kNoPipe = 0, kInclude = 1, kStructured = 2 };

struct CommandDef {
  Mode mode;
  std::span<const Elem> elems;
  Action action;
  std::string_view handler;  // the library's export, for Handler and the Enter actions
  bool has_no;               // the negated form exists
  bool needs_feature;        // refused while the ldap feature is off
  std::uint8_t pipes;
  std::string_view help;  // one line for the command reference
};

std::span<const CommandDef> commands();
std::string_view mode_prompt(Mode m);  // "" at the top, "config-ldap-search-map", "config-ldap"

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

  // The line with every secret value replaced by the mask; a line the grammar refuses is masked
  // as far as it parses, and the rest after a password word is masked too.
  static std::string mask(std::string_view line, Mode mode);

 private:
  FilterCheck check_;
};

inline constexpr std::string_view kMask = "********";

// The text with control bytes written as \xNN: what messages echo of a line.
std::string visible(std::string_view text);

// The command reference (docs/commands.md) as the table gives it.
std::string command_reference();

}  // namespace ldapsh
