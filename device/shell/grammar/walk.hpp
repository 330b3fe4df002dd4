// SPDX-License-Identifier: Apache-2.0
// The walk of the command table: every command of a mode followed through a line's tokens at
// once, as cursors. The parser, completion and masking are each one use of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/shell/grammar.hpp"

namespace ldapsh::walking {

// The grammar's words are ASCII: case is folded without the locale (a byte above 0x7F matches
// only itself, as it does under the locales the shell runs in).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool iequal(std::string_view a, std::string_view b);
bool iprefix(std::string_view prefix, std::string_view word);

std::size_t first_opt(const CommandDef& d);
// "<1-60>", "<host>", "<name>": what stands for an element's value in help.
std::string placeholder(const Elem& e);
// The help of an element's value, with its longest length when it tells it.
std::string value_help(const Elem& e);
// The value checked against its element; nothing when it is accepted.
std::optional<ParseError> check_value(const Elem& e, const Token& t, Bound& b);

// One command followed through the tokens so far.
struct Cursor {
  const CommandDef* def = nullptr;
  bool negated = false;
  bool need_no = false;  // the negated cursor still awaits its "no"
  std::size_t next = 0;  // next element in place
  std::uint64_t used = 0;
  int pending = -1;  // the option whose value comes next
  std::vector<Bound> params;
  std::vector<std::size_t> secret_tokens;  // token indices of password values
  const CommandDef* via = nullptr;         // the prefix (do) the command follows
  // Nothing of the command is taken yet (its prefix may be).
  bool fresh() const { return next == 0 && (!negated || need_no); }
};

enum class MoveKind : std::uint8_t { Word, Value, End };
struct Move {
  MoveKind kind;
  const Elem* elem;          // the word's or the value's element
  int index;                 // its index in the command (-1: "no")
  Cursor* at;                // the cursor in which the move applies (defaults already taken)
  bool skips_value = false;  // a value left out before it (negated form): taken only when exact
};

// The moves of cursors. A move refers to its cursor rather than holding a copy: only the moves
// a token takes copy theirs. Cursors with a value left out (defaults taken) are kept in
// `derived`, each in place as it grows (and nothing is allocated while there are none).
using Derived = std::vector<std::unique_ptr<Cursor>>;
void expand(Cursor& c, std::vector<Move>& out, Derived& derived);
std::vector<Move> expand_all(std::vector<Cursor>& cursors, Derived& derived);

struct Walk {
  std::vector<Cursor> cursors;  // on a refusal: as they stood before the word refused
  std::optional<ParseError> error;
};

// Follows every command of the mode through the tokens; stops at the first token no command
// takes.
Walk walk(const std::vector<Token>& tokens, Mode mode);

// What may come next, for "Incomplete command: expected ...".
std::string describe_expected(const std::vector<Move>& moves);

}  // namespace ldapsh::walking
