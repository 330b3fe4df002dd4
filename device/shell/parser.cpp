// SPDX-License-Identifier: Apache-2.0
// The parser, `?` help, completion and masking, all driven by the command table.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/shell/grammar.hpp"

namespace ldapsh {
namespace {

// Reads a typed line against the command table and gives a bound command, the list of what may
// come next, or a copy with its secrets masked; it also prints the table as a reference. The first
// three share one path: lex cuts the line into tokens that remember their offsets, then walk keeps
// a Cursor for each reading of the line still possible. For each token, expand lists the moves
// open to a cursor and take_word or take_value carries out those the token fits. A line is a whole
// command once a surviving cursor offers an End move; text after an unquoted | is lexed again and
// handled apart. Completion lists the open moves instead of taking one, and masking uses the token
// indexes the cursors noted as secret, so a change to expand or walk alters parsing, help and
// masking together.
constexpr Elem kNoElem{.kind = ElemKind::Word,
                       .word = "no",
                       .keyword = 0,
                       .value = Val::None,
                       .help = "Negate a command or restore its default"};

// The grammar's words are ASCII: case is folded without the locale (a byte above 0x7F matches
// only itself, as it does under the locales the shell runs in).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The sizes are compared first because std::equal is given no end for b and would read past it if
// b were shorter.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}
// An empty prefix begins any word. Grammar::candidates relies on this to list all words when
// nothing is typed yet, while walk has to turn empty tokens away itself.
bool iprefix(std::string_view prefix, std::string_view word) {
  return prefix.size() <= word.size() && iequal(prefix, word.substr(0, prefix.size()));
}

// Splits a command's elements in two: those before the index are taken in order, those from it on
// are options taken in any order. It gives elems.size() when the command has no options, so loops
// that start here simply do not run.
std::size_t first_opt(const CommandDef& d) {
  std::size_t i = 0;
  while (i < d.elems.size() && d.elems[i].kind != ElemKind::Opt) ++i;
  return i;
}

// A positional argument is shown by its own word; an option's value has no name, so its shape is
// shown, as in "<1-10>" for lo 1 and hi 10.
std::string placeholder(const Elem& e) {
  if (e.kind == ElemKind::Arg) return std::string(e.word);
  switch (e.value) {
    case Val::Uint:
      return "<" + std::to_string(e.lo) + "-" + std::to_string(e.hi) + ">";
    case Val::Host:
      return "<host>";
    default:
      return "<string>";
  }
}
// A positional argument has one help text, which describes its value. For an option, help
// describes the word and value_help the value after it.
std::string_view value_help(const Elem& e) {
  return e.kind == ElemKind::Arg ? e.help : e.value_help;
}

// One command followed through the tokens so far.
struct Cursor {
  // Points into the command table, so the table must stay in place while cursors live.
  const CommandDef* def = nullptr;
  bool negated = false;
  bool need_no = false;  // the negated cursor still awaits its "no"
  // Counts positional elements only; once it reaches first_opt the cursor is among the options and
  // it no longer moves.
  std::size_t next = 0;  // next element in place
  // Bit i is set once the option elems[i] is taken. With 64 bits, a command can have at most 64
  // elements, since a longer shift is undefined.
  std::uint64_t used = 0;
  int pending = -1;  // the option whose value comes next
  std::vector<Bound> params;
  // Kept parallel to params: whoever appends to one appends to the other. SIZE_MAX stands for a
  // parameter that no token supplied as a value.
  std::vector<std::pair<std::size_t, std::size_t>> value_at;  // token index of each param value
  // Token indexes, not offsets; Grammar::mask turns them into spans of the line.
  std::vector<std::size_t> secret_tokens;
};

// End takes no token: it says that the line may stop here.
enum class MoveKind : std::uint8_t { Word, Value, End };
// Holds bare pointers into the walk's cursors, the derived ones and the table, so a list of moves
// is good only until those cursors are moved from, changed or destroyed.
struct Move {
  MoveKind kind;
  const Elem* elem;          // the word's or the value's element
  int index;                 // its index in the command (-1: "no")
  Cursor* at;                // the cursor in which the move applies (defaults already taken)
  bool skips_value = false;  // a value left out before it (negated form): taken only when exact
};

// The negated form uses its own keyword only when the table gives one; 0 means it shares the plain
// keyword.
u32 keyword_for(const Elem& e, bool negated) {
  return negated && e.no_keyword != 0 ? e.no_keyword : e.keyword;
}

// Binds the table's negated default for a value the user left out, so the handler of the
// parameters sees the same keywords as if it had been typed.
void push_default(Cursor& c, const Elem& e) {
  Bound b;
  b.keyword = keyword_for(e, true);
  b.value = e.value;
  b.number = e.no_number;
  b.text = std::string(e.no_text);
  c.params.push_back(std::move(b));
  c.value_at.push_back({SIZE_MAX, 0});
}

// An option is open when it is not yet used, the option it requires has been used, and no used
// option shares its nonzero exclusive number. option_refusal repeats these three tests to say
// which one failed, so the two must change together.
bool opt_available(const Cursor& c, std::size_t i) {
  const Elem& e = c.def->elems[i];
  if (c.used & (std::uint64_t{1} << i)) return false;
  if (e.requires_opt != kNoReq && !(c.used & (std::uint64_t{1} << e.requires_opt))) return false;
  if (e.exclusive != 0)
    for (std::size_t j = 0; j < c.def->elems.size(); ++j)
      if (j != i && (c.used & (std::uint64_t{1} << j)) && c.def->elems[j].exclusive == e.exclusive)
        return false;
  return true;
}

// The moves of a cursor. A move refers to its cursor rather than holding a copy: only the moves
// a token takes copy theirs. Cursors with a value left out (defaults taken) are kept in
// `derived`, each in place as it grows (and nothing is allocated while there are none).
using Derived = std::vector<std::unique_ptr<Cursor>>;
// Tests the cursor's state in a fixed order: awaiting "no", awaiting an option's value, at a
// positional element, then among the options. Each earlier state returns, so options and End are
// offered only when nothing else is due. Where a value may be left out, a copy that has skipped it
// is expanded as well, and both readings stay open for the next token.
void expand(Cursor& c, std::vector<Move>& out, Derived& derived) {
  if (c.need_no) {
    // The "no" is not in the command's own elements, so it gets the index -1, by which take_word
    // knows it.
    out.push_back({MoveKind::Word, &kNoElem, -1, &c});
    return;
  }
  const auto& elems = c.def->elems;
  if (c.pending >= 0) {
    const Elem& e = elems[static_cast<std::size_t>(c.pending)];
    out.push_back({MoveKind::Value, &e, c.pending, &c});
    // A negated option may drop its value. The copy binds the default, stops waiting and offers
    // whatever follows, End included, so the line may also finish right after the option's word.
    if (c.negated && e.no_has_default) {
      Cursor& d = *derived.emplace_back(std::make_unique<Cursor>(c));
      push_default(d, e);
      d.pending = -1;
      // Remembered as an index because the recursive call may reallocate out. Only the moves added
      // since then are marked as reached by skipping a value.
      const std::size_t from = out.size();
      expand(d, out, derived);
      for (std::size_t i = from; i < out.size(); ++i) out[i].skips_value = true;
    }
    return;
  }
  const std::size_t opts = first_opt(*c.def);
  if (c.next < opts) {
    const Elem& e = elems[c.next];
    const int idx = static_cast<int>(c.next);
    out.push_back({e.kind == ElemKind::Word ? MoveKind::Word : MoveKind::Value, &e, idx, &c});
    // An optional argument that is skipped binds nothing, while one skipped only because the
    // command is negated binds its default. Several in a row are handled by the recursion, each
    // level skipping one more.
    if (e.kind == ElemKind::Arg && (e.optional || (c.negated && e.no_has_default))) {
      Cursor& d = *derived.emplace_back(std::make_unique<Cursor>(c));
      if (!e.optional) push_default(d, e);
      ++d.next;
      expand(d, out, derived);
    }
    return;
  }
  // Elements from here on are all treated as options, so the table must not put a positional
  // element after the first option.
  for (std::size_t i = opts; i < elems.size(); ++i)
    if (opt_available(c, i)) out.push_back({MoveKind::Word, &elems[i], static_cast<int>(i), &c});
  out.push_back({MoveKind::End, nullptr, -1, &c});
}

// Three cases: "no" only clears the flag, a fixed word advances the position, and an option marks
// its bit. An option without a value is bound at once; one with a value is bound later by
// take_value, and pending holds its index until then.
void take_word(Cursor& c, const Move& m) {
  if (m.index < 0) {
    c.need_no = false;
    return;
  }
  const Elem& e = *m.elem;
  if (e.kind == ElemKind::Word) {
    ++c.next;
    // Keyword 0 means the word is only syntax and leaves no trace in params.
    if (e.keyword != 0) {
      Bound b;
      b.keyword = keyword_for(e, c.negated);
      c.params.push_back(std::move(b));
      c.value_at.push_back({SIZE_MAX, 0});
    }
    return;
  }
  c.used |= std::uint64_t{1} << m.index;
  if (e.value == Val::None) {
    Bound b;
    b.keyword = keyword_for(e, c.negated);
    c.params.push_back(std::move(b));
    c.value_at.push_back({SIZE_MAX, 0});
  } else {
    c.pending = m.index;
  }
}

bool host_name_ok(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    // std::isalnum is undefined for negative values, which a plain char above 0x7F may be.
    const auto u = static_cast<unsigned char>(ch);
    return std::isalnum(u) || ch == '-' || ch == '.' || ch == '_';
  });
}

// The value checked against its element; an empty string when it is accepted.
std::string check_value(const Elem& e, const Token& t, Bound& b) {
  b.value = e.value;
  switch (e.value) {
    case Val::Uint: {
      const std::string& s = t.text;
      const std::string range =
          "a number from " + std::to_string(e.lo) + " to " + std::to_string(e.hi);
      // The length limit keeps std::stoull from overflowing: ten digits reach at most 9999999999,
      // which fits in 64 bits. Leading zeros count towards the ten, so "0000000005" is 5 but one
      // more zero is refused. An empty token or a sign is refused here too.
      if (s.empty() || s.size() > 10 ||
          !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return "Invalid value \"" + visible(s) + "\": expected " + range;
      // The range is tested at full width before narrowing. With hi 100, "4294967297" is refused,
      // whereas narrowed to 32 bits first it would have become 1 and passed.
      const unsigned long long v = std::stoull(s);
      if (v < e.lo || v > e.hi) return "Value " + visible(s) + " out of range: expected " + range;
      b.number = static_cast<u32>(v);
      return {};
    }
    case Val::Host: {
      b.text = t.text;
      unsigned char buf[16];
      if (inet_pton(AF_INET, t.text.c_str(), buf) == 1) {
        b.host = HostKind::IPv4;
      } else if (inet_pton(AF_INET6, t.text.c_str(), buf) == 1) {
        b.host = HostKind::IPv6;
      } else {
        // For a host hi is always a limit; the reading of 0 as unlimited applies only to strings
        // and filters below.
        if (!host_name_ok(t.text) || t.text.size() > e.hi)
          return "Invalid host: expected an IPv4 address, an IPv6 address or a host name of "
                 "letters, digits, '-', '.' and '_' (at most " +
                 std::to_string(e.hi) + " characters)";
        b.host = HostKind::Name;
      }
      return {};
    }
    case Val::String:
    case Val::Filter:
      if (e.hi != 0 && t.text.size() > e.hi)
        return "Value too long: at most " + std::to_string(e.hi) + " characters";
      // Grammar::parse hands a filter to the library check as a C string, which would end at the
      // NUL and leave the rest unchecked.
      if (t.text.find('\0') != std::string::npos) return "Invalid value: a NUL byte";
      b.text = t.text;
      return {};
    case Val::None:
      break;
  }
  return {};
}

// Expects a Bound already filled by check_value and adds what depends on the command: the keyword
// for this form and the secret mark. Then it advances past an argument, or clears pending after an
// option's value.
void take_value(Cursor& c, const Move& m, const Token& t, std::size_t token_index, Bound b) {
  const Elem& e = *m.elem;
  b.keyword = keyword_for(e, c.negated);
  b.secret = e.secret;
  c.params.push_back(std::move(b));
  c.value_at.push_back({token_index, 0});
  if (e.secret) c.secret_tokens.push_back(token_index);
  (void)t;
  if (e.kind == ElemKind::Arg)
    ++c.next;
  else
    c.pending = -1;
}

// Plain forms come first, then the negated ones, both in table order. Later steps keep this order
// and parse_in takes the first End it finds, so it decides between two commands that both accept a
// line.
std::vector<Cursor> start(Mode mode) {
  std::vector<Cursor> cs;
  cs.reserve(2 * commands().size());
  for (const CommandDef& d : commands())
    if (d.mode == mode) cs.emplace_back().def = &d;
  for (const CommandDef& d : commands()) {
    if (d.mode != mode || !d.has_no) continue;
    Cursor& c = cs.emplace_back();
    c.def = &d;
    c.negated = true;
    c.need_no = true;
  }
  return cs;
}

// Why an option word the command knows cannot come here: given already, waiting for the option
// it belongs to, or excluded by another one. Empty when the word is no such option.
std::string option_refusal(const std::vector<Cursor>& cursors, const Token& t) {
  if (t.quoted || t.text.empty()) return {};
  for (const Cursor& c : cursors) {
    // Only cursors standing among their options can explain a refusal; at other places an option's
    // word was never due.
    if (c.need_no || c.pending >= 0 || c.next < first_opt(*c.def)) continue;
    const auto& elems = c.def->elems;
    for (std::size_t i = first_opt(*c.def); i < elems.size(); ++i) {
      const Elem& e = elems[i];
      if (!iprefix(t.text, e.word) || opt_available(c, i)) continue;
      const std::string w(e.word);
      // The option's own word comes last: a password word is never followed by another.
      if (c.used & (std::uint64_t{1} << i)) return "Option given twice: " + w;
      if (e.requires_opt != kNoReq && !(c.used & (std::uint64_t{1} << e.requires_opt)))
        return "Option allowed only after " + std::string(elems[e.requires_opt].word) + ": " + w;
      for (std::size_t j = 0; j < elems.size(); ++j)
        if (e.exclusive != 0 && (c.used & (std::uint64_t{1} << j)) &&
            elems[j].exclusive == e.exclusive)
          return "Options that exclude each other: " + std::string(elems[j].word) + ", " + w;
    }
  }
  return {};
}

// When error is set, cursors still holds the readings from before the refused token, which
// Grammar::mask needs for lines that do not parse.
struct Walk {
  std::vector<Cursor> cursors;
  std::optional<ParseError> error;
};

// Follows every command of the mode through the tokens; stops at the first token no command
// takes.
Walk walk(const std::vector<Token>& tokens, std::size_t count, Mode mode) {
  // The count lets a caller walk only the leading tokens. With a count of 0 no step runs, and the
  // cursors are those start gave.
  Walk w;
  w.cursors = start(mode);
  for (std::size_t ti = 0; ti < count; ++ti) {
    const Token& t = tokens[ti];
    std::vector<Move> moves;
    moves.reserve(2 * w.cursors.size() + 8);
    Derived derived;
    // All cursors are expanded before the token is looked at, because whether a shortened word is
    // ambiguous depends on all the commands together.
    for (Cursor& c : w.cursors) expand(c, moves, derived);
    // Words first: an exact word wins, else one word that the token begins.
    std::vector<std::string_view> words;
    // The word list holds each spelling once, so "sh" is not ambiguous when twenty commands begin
    // with "show"; it is when "show" and "shut" are both open. An exact match overrides the list:
    // "port" picks port even if "portal" is open too. A quoted token skips this search and can
    // only be a value.
    bool exact = false;
    std::string_view exact_word;
    if (!t.quoted) {
      for (const Move& m : moves) {
        if (m.kind != MoveKind::Word || !iprefix(t.text, m.elem->word) || t.text.empty()) continue;
        // A value left out is skipped only for a word written in full: "d" stays a value.
        if (m.skips_value && !iequal(t.text, m.elem->word)) continue;
        if (iequal(t.text, m.elem->word)) {
          exact = true;
          exact_word = m.elem->word;
        }
        if (std::none_of(words.begin(), words.end(),
                         [&](std::string_view w2) { return iequal(w2, m.elem->word); }))
          words.push_back(m.elem->word);
      }
    }
    // The moves the token takes; a cursor that only one of them takes is moved on, not copied
    // (the cursors of this step are not looked at again once one is taken).
    std::vector<const Move*> taken;
    // Runs parallel to taken: values[i] is what check_value bound for taken[i].
    std::vector<Bound> values;
    // taken must be complete before the first call. Counted too early, a cursor that a later move
    // still needs would look unshared and be moved away.
    auto cursor_for = [&](const Move& m) {
      const auto uses =
          std::count_if(taken.begin(), taken.end(), [&](const Move* o) { return o->at == m.at; });
      return uses == 1 ? std::move(*m.at) : Cursor(*m.at);
    };
    std::vector<Cursor> next;
    if (exact || words.size() == 1) {
      // Once a word fits, values are not tried at all, so a value that begins an open word has to
      // be quoted. The exception is a word reached by skipping a value, which must be typed in
      // full.
      const std::string_view chosen = exact ? exact_word : words[0];
      for (const Move& m : moves)
        if (m.kind == MoveKind::Word && iequal(m.elem->word, chosen) &&
            (!m.skips_value || iequal(t.text, m.elem->word)))
          taken.push_back(&m);
      for (const Move* m : taken) {
        Cursor c = cursor_for(*m);
        take_word(c, *m);
        next.push_back(std::move(c));
      }
    } else if (words.size() > 1) {
      std::string list;
      for (auto wd : words) list += (list.empty() ? "" : ", ") + std::string(wd);
      w.error =
          ParseError{"Ambiguous word \"" + visible(t.text) + "\": it may be " + list, t.begin};
      return w;
    } else {
      // The token is offered to each value due. Any that accepts it goes on, and the first refusal
      // is reported only when none does, so one command's narrower range does not hide another's
      // wider one.
      std::string first_error;
      bool any_value = false;
      for (const Move& m : moves) {
        if (m.kind != MoveKind::Value) continue;
        any_value = true;
        Bound b;
        const std::string why = check_value(*m.elem, t, b);
        if (!why.empty()) {
          if (first_error.empty()) first_error = why;
          continue;
        }
        taken.push_back(&m);
        values.push_back(std::move(b));
      }
      for (std::size_t i = 0; i < taken.size(); ++i) {
        Cursor c = cursor_for(*taken[i]);
        take_value(c, *taken[i], t, ti, std::move(values[i]));
        next.push_back(std::move(c));
      }
      if (next.empty()) {
        std::string why = any_value ? first_error : "Unknown word \"" + visible(t.text) + "\"";
        // The closer explanation is sought only where no value was due; otherwise the value's own
        // error says more.
        if (!any_value) {
          if (const std::string o = option_refusal(w.cursors, t); !o.empty()) why = o;
        }
        w.error = ParseError{why, t.begin};
        return w;
      }
    }
    // Readings that did not take the token are dropped here; next is not empty at this point, so a
    // walk without error always keeps a cursor if it began with one.
    w.cursors = std::move(next);
  }
  return w;
}

// The same word or placeholder may be due in many commands, so it is listed once, in the order of
// the moves.
std::string describe_expected(const std::vector<Move>& moves) {
  std::vector<std::string> items;
  for (const Move& m : moves) {
    if (m.kind == MoveKind::End) continue;
    std::string s = m.kind == MoveKind::Word ? std::string(m.elem->word) : placeholder(*m.elem);
    if (std::find(items.begin(), items.end(), s) == items.end()) items.push_back(s);
  }
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Of parsed and error, parse_in sets exactly one.
struct ModeParse {
  std::optional<Parsed> parsed;
  std::optional<ParseError> error;
  std::vector<std::size_t> secret_tokens;
};

ModeParse parse_in(const std::vector<Token>& tokens, Mode mode) {
  ModeParse r;
  Walk w = walk(tokens, tokens.size(), mode);
  if (w.error) {
    r.error = w.error;
    return r;
  }
  std::vector<Move> moves;
  Derived derived;
  // One more expansion after the last token asks whether the line may stop here. It also binds
  // defaults for values left out at the end of a negated line.
  for (Cursor& c : w.cursors) expand(c, moves, derived);
  for (const Move& m : moves) {
    if (m.kind != MoveKind::End) continue;
    Parsed p;
    p.def = m.at->def;
    p.negated = m.at->negated;
    p.mode = mode;
    p.params = m.at->params;
    r.parsed = std::move(p);
    r.secret_tokens = m.at->secret_tokens;
    return r;
  }
  // The place is one past the last token's end: for the line "abcd" it is 5. That lies beyond the
  // start of any token, so in Grammar::parse an incomplete line counts as having got further than
  // one refused at a word.
  const std::size_t at = tokens.empty() ? 0 : tokens.back().end;
  r.error = ParseError{"Incomplete command: expected " + describe_expected(moves), at + 1};
  return r;
}

const Token* token_at(const std::vector<Token>& tokens, std::size_t offset) {
  for (const Token& t : tokens)
    if (t.begin == offset) return &t;
  return nullptr;
}

}  // namespace

// Makes control bytes readable in messages, so ESC (0x1B) comes out as the four characters \x1b
// and does not act on the terminal. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text
// whole. A backslash is not escaped, so the result is for reading, not for decoding.
std::string visible(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// Defaults bound for values left out count too, so true does not mean that the user typed the
// parameter.
bool Parsed::has_param(u32 keyword) const {
  return std::any_of(params.begin(), params.end(),
                     [&](const Bound& b) { return b.keyword == keyword; });
}

namespace {
// A `?` outside quotes after the first `|`: help for the filter.
std::optional<std::size_t> help_after(std::string_view line, std::size_t from) {
  bool quoted = false;
  for (std::size_t i = from; i < line.size(); ++i) {
    // Within quotes a backslash covers the next character, so an escaped quote does not end the
    // quoting. This must agree with lex, or a ? in a quoted pattern would be taken for help.
    if (quoted && line[i] == '\\') {
      ++i;
      continue;
    }
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && line[i] == '?') return i;
  }
  return std::nullopt;
}
}  // namespace

// Offsets refer to the line as typed, while a token's text has its quotes and escapes removed, so
// the two lengths may differ: cn="a b" spans 0 to 8 and gives the six characters of cn=a b. Lexing
// stops at the first unquoted | or ?, and the text after it is left to the caller.
Lexed lex(std::string_view line) {
  Lexed out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    if (line[i] == '|') {
      out.pipe_at = i;
      out.help_at = help_after(line, i + 1);
      return out;
    }
    // A ? that follows a blank asks what may come next; one that touches a word, handled below,
    // asks how that word may go on. For "sh ?" help_at is 3 with no partial word, for "sh?" it is
    // 2 with help_on_partial set.
    if (line[i] == '?') {
      out.help_at = i;
      return out;
    }
    Token t;
    t.begin = i;
    bool stop = false;
    while (i < n && !blank(line[i])) {
      const char ch = line[i];
      // Quotes may open and close in the middle of a token, and the quoted and bare parts are
      // joined into one. One quoted part marks the whole token as quoted.
      if (ch == '"') {
        t.quoted = true;
        ++i;
        bool closed = false;
        while (i < n) {
          // Backslash escapes work only within quotes; elsewhere the character is taken as typed.
          // One at the very end of the line has nothing to escape and is kept.
          if (line[i] == '\\' && i + 1 < n) {
            t.text += line[i + 1];
            i += 2;
            continue;
          }
          if (line[i] == '"') {
            closed = true;
            ++i;
            break;
          }
          t.text += line[i++];
        }
        if (!closed) {
          out.error = "Unterminated quote";
          out.error_at = t.begin;
          // The unfinished token is still handed on: completion treats it as the word being typed,
          // and mask needs its span.
          t.end = i;
          out.tokens.push_back(std::move(t));
          return out;
        }
        continue;
      }
      if (ch == '?') {
        out.help_at = i;
        out.help_on_partial = true;
        stop = true;
        break;
      }
      if (ch == '|') {
        stop = true;
        break;
      }
      t.text += ch;
      ++i;
    }
    t.end = i;
    out.tokens.push_back(std::move(t));
    if (stop) {
      // Both ? and | set stop; an unset help_at tells that it was the |. A pipe needs no blank
      // before it: "show|json" gives the token show and pipe_at 4.
      if (!out.help_at) {
        out.pipe_at = i;
        out.help_at = help_after(line, i + 1);
      }
      return out;
    }
  }
  return out;
}

namespace {

// The words after `|`: a filter the command allows.
std::optional<ParseError> parse_pipe(std::string_view line, std::size_t at, const CommandDef& def,
                                     Pipe& pipe) {
  // The part after the pipe is lexed by itself, so its offsets start at 0 and each error adds at +
  // 1 to point into the full line. Grammar::parse has already turned away lines with an unquoted
  // ?, so a pattern that contains one has to be quoted.
  std::string_view rest = line.substr(at + 1);
  const Lexed lx = lex(rest);
  if (!lx.error.empty()) return ParseError{lx.error, at + 1 + lx.error_at};
  if (def.pipes == kNoPipe) return ParseError{"This command takes no output filter", at};
  if (lx.tokens.empty())
    return ParseError{"Incomplete filter: expected json, xml or include", line.size() + 1};
  const Token& t = lx.tokens[0];
  const std::size_t word_at = at + 1 + t.begin;
  struct Choice {
    std::string_view word;
    Pipe::Kind kind;
    bool structured;
  };
  // One letter is enough, as the three words begin differently. Those marked structured are
  // matched only for commands that offer structured output, and otherwise lead to the separate
  // message below.
  constexpr Choice kChoices[] = {
      {"json", Pipe::Json, true}, {"xml", Pipe::Xml, true}, {"include", Pipe::Include, false}};
  std::vector<const Choice*> hits;
  for (const Choice& c : kChoices)
    if (!t.quoted && !t.text.empty() && iprefix(t.text, c.word) &&
        (!c.structured || (def.pipes & kStructured)))
      hits.push_back(&c);
  if (hits.empty()) {
    const bool structured_word = iprefix(t.text, "json") || iprefix(t.text, "xml");
    if (structured_word && !t.text.empty())
      return ParseError{"This command has no structured output", word_at};
    return ParseError{"Unknown filter \"" + visible(t.text) + "\"", word_at};
  }
  // Reached only if two entries of the list come to share a beginning.
  if (hits.size() > 1) return ParseError{"Ambiguous filter \"" + visible(t.text) + "\"", word_at};
  pipe.kind = hits[0]->kind;
  if (pipe.kind == Pipe::Include) {
    if (lx.tokens.size() < 2)
      return ParseError{"Incomplete filter: expected a regular expression", line.size() + 1};
    // A quoted pattern is one token; otherwise the rest of the line is the pattern.
    if (lx.tokens[1].quoted && lx.tokens.size() == 2 && !lx.pipe_at) {
      // The token's text is used, so the outer quotes are gone and escapes are resolved.
      pipe.pattern = lx.tokens[1].text;
    } else {
      // Taken from the line as typed, so blanks, further pipes and quotes stay in the pattern:
      // include a | b searches for "a | b", and include "a b" c keeps its quotes. Only blanks at
      // the end are cut.
      std::string_view p = rest.substr(lx.tokens[1].begin);
      while (!p.empty() && (p.back() == ' ' || p.back() == '\t' || p.back() == '\r'))
        p.remove_suffix(1);
      pipe.pattern = std::string(p);
    }
    return std::nullopt;
  }
  if (lx.tokens.size() > 1 || lx.pipe_at)
    return ParseError{"Unknown word after the filter",
                      at + 1 + (lx.tokens.size() > 1 ? lx.tokens[1].begin : *lx.pipe_at)};
  return std::nullopt;
}

}  // namespace

// Line errors come before grammar errors, and the filter after | is looked at only once the
// command itself is accepted, because the command decides which filters it takes.
Grammar::Result Grammar::parse(std::string_view line, Mode mode) const {
  Result r;
  const Lexed lx = lex(line);
  if (!lx.error.empty()) {
    r.error = ParseError{lx.error, lx.error_at};
    return r;
  }
  if (lx.help_at) {
    r.error = ParseError{"Help requested", *lx.help_at};
    return r;
  }
  // A blank line counts as parsed, with no command: def is then null, and callers have to test it
  // before use.
  if (lx.tokens.empty()) {
    if (lx.pipe_at)
      r.error = ParseError{"Missing command before the filter", *lx.pipe_at};
    else
      r.parsed = Parsed{};
    return r;
  }
  ModeParse mp = parse_in(lx.tokens, mode);
  // A sub-mode also takes top-level commands, but its own win when both would fit. If both fail,
  // the error further along the line is reported: a refusal at 5 in the sub-mode gives way to one
  // at 12 from the top level, and on a tie the sub-mode's stays.
  if (!mp.parsed && mode != Mode::Top) {
    ModeParse top = parse_in(lx.tokens, Mode::Top);
    if (top.parsed || (top.error && mp.error && top.error->at > mp.error->at)) mp = std::move(top);
  }
  if (!mp.parsed) {
    r.error = mp.error;
    return r;
  }
  Parsed p = std::move(*mp.parsed);
  if (lx.pipe_at) {
    if (auto e = parse_pipe(line, *lx.pipe_at, *p.def, p.pipe)) {
      r.error = e;
      return r;
    }
  }
  // The library's filter check, on what the command would store.
  if (check_ && !p.negated) {
    // A result of 0 from check_ refuses the filter. Negated commands are not checked, as the
    // filter they name is not going to be stored.
    for (const Bound& b : p.params)
      if (b.value == Val::Filter && check_(b.text.c_str()) == 0) {
        // A Bound does not record its offset, so the token is found again by its text; if two
        // tokens read the same, the later one is reported.
        std::size_t at = 0;
        for (const Token& t : lx.tokens)
          if (t.text == b.text) at = t.begin;
        r.error = ParseError{"Invalid search filter", at};
        return r;
      }
  }
  r.parsed = std::move(p);
  return r;
}

// Walks only the finished words and lists the moves open after them, narrowed by the word still
// being typed. The last field of a candidate is true for literal words and false for placeholders
// and <cr>.
std::vector<Candidate> Grammar::candidates(std::string_view line, Mode mode) const {
  std::vector<Candidate> out;
  Lexed lx = lex(line);
  std::size_t end = line.size();
  if (lx.help_at) end = *lx.help_at;
  // After a `|`: the filters.
  if (lx.pipe_at) {
    const std::size_t pipe = *lx.pipe_at;
    // Filters are offered only when the text before the pipe is a complete command that takes one.
    Result head = parse(line.substr(0, pipe), mode);
    if (!head.parsed || !head.parsed->def || head.parsed->def->pipes == kNoPipe) return out;
    const Lexed after = lex(line.substr(pipe + 1));
    std::string partial;
    if (!after.tokens.empty()) {
      if (after.tokens.size() > 1) {
        if (iprefix(after.tokens[0].text, "include"))
          out.push_back({"<regex>", "Show only the lines that match the expression", false});
        return out;
      }
      // Tells whether the filter word is finished, that is, whether something follows it. In "a |
      // inc" the pipe is at 2 and the word ends at 4 after it, so 2 + 1 + 4 = 7 equals the line's
      // length and the word is still open; with a blank added the length is 8 and it is closed.
      const bool closed =
          after.help_at ? !after.help_on_partial : (pipe + 1 + after.tokens[0].end < end);
      if (closed) {
        if (iprefix(after.tokens[0].text, "include"))
          out.push_back({"<regex>", "Show only the lines that match the expression", false});
        return out;
      }
      partial = after.tokens[0].text;
    }
    const bool structured = head.parsed->def->pipes & kStructured;
    struct F {
      std::string_view w, h;
      bool s;
    };
    constexpr F kFilters[] = {{"include", "Show only the lines that match an expression", false},
                              {"json", "Structured output as JSON", true},
                              {"xml", "Structured output as XML", true}};
    for (const F& f : kFilters)
      if ((!f.s || structured) && iprefix(partial, f.w))
        out.push_back({std::string(f.w), std::string(f.h), true});
    return out;
  }
  // The tokens before the word being typed.
  std::vector<Token>& toks = lx.tokens;
  std::string partial;
  bool partial_quoted = false;
  if (!toks.empty()) {
    const Token& last = toks.back();
    // A word that reaches the end of the line is still being typed: "show" completes itself, while
    // "show " lists what follows it. An open word is taken off the tokens so that walk does not
    // consume it.
    const bool open = lx.help_at ? lx.help_on_partial : last.end >= end;
    if (open) {
      partial = last.text;
      partial_quoted = last.quoted;
      toks.pop_back();
    }
  }
  // Called once for each mode, adding to the same list. A mode whose grammar refuses the earlier
  // words adds nothing, and where both offer the same word the first mode's help is kept.
  auto collect = [&](Mode m) {
    Walk w = walk(toks, toks.size(), m);
    if (w.error) return;
    std::vector<Move> moves;
    Derived derived;
    for (Cursor& c : w.cursors) expand(c, moves, derived);
    for (const Move& mv : moves) {
      Candidate c;
      if (mv.kind == MoveKind::End) {
        // The command can be run only if no further word has been started.
        if (!partial.empty()) continue;
        c = {"<cr>", "Run the command", false};
      } else if (mv.kind == MoveKind::Word) {
        if (partial_quoted || !iprefix(partial, mv.elem->word)) continue;
        c = {std::string(mv.elem->word), std::string(mv.elem->help), true};
      } else {
        Token t;
        t.text = partial;
        Bound b;
        // The text so far is checked as if it were the finished value, and the placeholder is left
        // out when it would be refused.
        if (!partial.empty() && !check_value(*mv.elem, t, b).empty()) continue;
        c = {placeholder(*mv.elem), std::string(value_help(*mv.elem)), false};
      }
      if (std::none_of(out.begin(), out.end(),
                       [&](const Candidate& o) { return iequal(o.word, c.word); }))
        out.push_back(std::move(c));
    }
  };
  collect(mode);
  // Mirrors the fallback in Grammar::parse, so help in a sub-mode also shows the top-level
  // commands that would be accepted there.
  if (mode != Mode::Top) collect(Mode::Top);
  // Words in the table's order, then values, then <cr> last.
  std::stable_partition(out.begin(), out.end(),
                        [](const Candidate& c) { return c.word != "<cr>"; });
  return out;
}

namespace {

// The words of the password options, once each.
const std::vector<std::string_view>& secret_words() {
  // Built on the first call and kept from then on. The views refer to the command table's text,
  // which has to outlive them.
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> out;
    for (const CommandDef& d : commands())
      for (const Elem& e : d.elems)
        if (e.secret && std::find(out.begin(), out.end(), e.word) == out.end())
          out.push_back(e.word);
    return out;
  }();
  return words;
}

// Whether `text` (two letters or more) begins the word of a password option.
bool begins_secret_word(std::string_view text) {
  if (text.size() < 2) return false;
  const auto& words = secret_words();
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return iprefix(text, w); });
}

}  // namespace

// Gathers spans from two sources, the grammar's reading and the words that merely look like
// password options, then copies the line with each span replaced. It has to work on lines that do
// not parse, since those may hold a password as well.
std::string Grammar::mask(std::string_view line, Mode mode) {
  const Lexed lx = lex(line);
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) to mask
  auto add_token = [&](std::size_t i) {
    if (i < lx.tokens.size()) spans.push_back({lx.tokens[i].begin, lx.tokens[i].end});
  };
  // What the grammar knows to be secret, as far as the line parses.
  bool understood = false;  // every word of the line taken by the grammar
  for (const Mode m : {mode, Mode::Top}) {
    // A refused line leaves the cursors as they stood before the word refused.
    const Walk w = walk(lx.tokens, lx.tokens.size(), m);
    // A token is masked if any surviving reading takes it as secret, even when another reads it as
    // plain.
    for (const Cursor& c : w.cursors)
      for (const std::size_t i : c.secret_tokens) add_token(i);
    // One mode that takes the whole line is enough; a failure in the other then does not bring in
    // the guess by words below.
    understood = understood || (lx.error.empty() && !w.error);
    if (m == Mode::Top) break;
  }
  // In a line the grammar did not take whole, also after any word that begins a password
  // option, whatever the grammar made of it; in one it took, the grammar knows each word's part
  // ("pa" before a password attribute names no password).
  for (std::size_t i = 0; i < lx.tokens.size() && !understood; ++i) {
    const Token& t = lx.tokens[i];
    if (t.quoted || !begins_secret_word(t.text)) continue;
    if (i + 1 < lx.tokens.size()) add_token(i + 1);
  }
  // An unterminated quote after a password word: the rest of the line.
  if (!lx.error.empty() && !lx.tokens.empty()) {
    const Token& t = lx.tokens.back();
    for (std::size_t i = 0; i + 1 < lx.tokens.size(); ++i)
      if (lx.tokens[i + 1].begin == t.begin && begins_secret_word(lx.tokens[i].text))
        spans.push_back({t.begin, line.size()});
  }
  // Both sources and both modes may give the same token, so the spans are sorted to let the copy
  // run once from left to right.
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t pos = 0;
  for (const auto& [b, e] : spans) {
    // Skips a span that starts inside one already masked: with 5 to 9 given twice, pos is 9 after
    // the first and the second, at 5, is passed over.
    if (b < pos) continue;
    out.append(line.substr(pos, b - pos));
    // The mask takes the place of the whole token, quotes included, and does not depend on the
    // token's length.
    out += kMask;
    pos = e;
  }
  out.append(line.substr(std::min(pos, line.size())));
  (void)token_at;
  return out;
}

// ---- the command reference ----------------------------------------------------------------------

namespace {

// Writes the options that require parent, and after each, by recursion, those that require it in
// turn. Options of one exclusive group share a bracket. With a taking 1 to 9, b and c excluding
// each other, and d requiring b, the result is "[a <1-9>] [b [d] | c]".
std::string render_opts(const CommandDef& d, std::uint8_t parent) {
  std::string out;
  // A group pulls in members from further down the table, and this keeps the outer loop from
  // writing them again.
  std::vector<bool> done(d.elems.size(), false);
  for (std::size_t i = first_opt(d); i < d.elems.size(); ++i) {
    const Elem& e = d.elems[i];
    if (done[i] || e.requires_opt != parent) continue;
    std::string group;
    for (std::size_t j = i; j < d.elems.size(); ++j) {
      const Elem& f = d.elems[j];
      if (done[j] || f.requires_opt != parent) continue;
      if (j != i && (e.exclusive == 0 || f.exclusive != e.exclusive)) continue;
      done[j] = true;
      std::string item = std::string(f.word);
      if (f.value != Val::None) item += " " + placeholder(f);
      const std::string children = render_opts(d, static_cast<std::uint8_t>(j));
      if (!children.empty()) item += " " + children;
      group += (group.empty() ? "" : " | ") + item;
    }
    out += (out.empty() ? "" : " ") + ("[" + group + "]");
  }
  return out;
}

// Positional elements come first in table order, the optional ones in brackets, followed by the
// option groups that no other option has to precede.
std::string syntax(const CommandDef& d) {
  std::string out;
  for (std::size_t i = 0; i < first_opt(d); ++i) {
    const Elem& e = d.elems[i];
    std::string part = e.kind == ElemKind::Word ? std::string(e.word) : placeholder(e);
    if (e.optional) part = "[" + part + "]";
    out += (out.empty() ? "" : " ") + part;
  }
  const std::string opts = render_opts(d, kNoReq);
  if (!opts.empty()) out += " " + opts;
  return out;
}

std::string keyword_name(u32 k) {
  // The keyword list is included as the body of the switch, one case for each entry, so two
  // entries with the same number do not compile. A number outside the list gives an empty name.
  switch (k) {
#define LDAPCMD_KW(id, name) \
  case id:                   \
    return "KW_" #name;
#include "ldapcmd/keywords.def"
#undef LDAPCMD_KW
    default:
      return "";
  }
}

std::string_view kind_name(Val v) {
  switch (v) {
    case Val::String:
      return "string";
    case Val::Uint:
      return "number";
    case Val::Host:
      return "host";
    case Val::Filter:
      return "search filter";
    case Val::None:
      break;
  }
  return "none";
}

}  // namespace

// The text depends only on the command table, the keyword list and the fixed strings here, so
// rewording any of them changes the output that the stored reference is compared with.
std::string command_reference() {
  std::string out =
      "# ldapsh commands\n\n"
      "Generated from the shell's command table (`ldapsh --command-reference`); a test checks "
      "that this file matches it.\n\n"
      "Words may be shortened to any unique prefix and are matched without regard to case. "
      "Values are taken as typed; double quotes keep blanks, `?` and `|` in a value (`\\\"` and "
      "`\\\\` inside them). `?` anywhere lists what may come next; TAB completes a word. A "
      "command marked *no* also exists in a negated form, `no` followed by the same words and "
      "arguments; values the negated form does not need may be left out.\n\n"
      "Output filters after a show command: `| include REGEX` (extended regular expression) "
      "keeps the matching lines; `| json` and `| xml` (listings only) print the typed values as "
      "one structured document.\n";
  struct Section {
    Mode mode;
    std::string_view title;
  };
  // Commands are printed by going through these sections, so a command whose mode has no entry
  // here does not appear in the reference.
  constexpr Section kSections[] = {
      {Mode::Top, "Top level"},
      {Mode::SearchMap,
       "Search-map sub-mode (`ldap search-map <name>`; prompt `(config-ldap-search-map)`)"},
      {Mode::Group, "Group sub-mode (`aaa group server ldap <name>`; prompt `(config-ldap)`)"},
  };
  for (const Section& s : kSections) {
    out += "\n## " + std::string(s.title) + "\n";
    if (s.mode == Mode::SearchMap)
      out += "\nEach command carries the map's name (KW_MAP_NAME) first.\n";
    if (s.mode == Mode::Group)
      out += "\nEach command carries the group's name (KW_GROUP_NAME) first.\n";
    for (const CommandDef& d : commands()) {
      if (d.mode != s.mode) continue;
      out += "\n### `" + syntax(d) + "`\n\n" + std::string(d.help) + ".";
      if (d.has_no) out += " *no*.";
      if (!d.handler.empty())
        out += " Handler: `" + std::string(d.handler) + "`.";
      else
        out += " Served by the shell.";
      if (d.needs_feature) out += " Needs `feature ldap`.";
      // Structured output is listed together with include, so kInclude is looked at only for
      // commands without it.
      if (d.pipes & kStructured)
        out += " Filters: include, json, xml.";
      else if (d.pipes & kInclude)
        out += " Filter: include.";
      out += "\n\n| Word or value | Keyword | Value | Help |\n|---|---|---|---|\n";
      for (const Elem& e : d.elems) {
        std::string w = e.kind == ElemKind::Arg ? placeholder(e) : std::string(e.word);
        if (e.kind == ElemKind::Opt && e.value != Val::None) w += " " + placeholder(e);
        // Only keywords from 150 to 189 are named in this column; for others, such as the 0 of a
        // purely syntactic word, it gets no name. The negated keyword is not held to that range.
        std::string kw = e.keyword >= 150 && e.keyword <= 189
                             ? keyword_name(e.keyword) + " (" + std::to_string(e.keyword) + ")"
                             : "";
        if (e.no_keyword != 0)
          kw += "; negated: " + keyword_name(e.no_keyword) + " (" + std::to_string(e.no_keyword) +
                ")";
        std::string v;
        // hi has two meanings here: for a number it is the top of the range, for the other kinds
        // the greatest length, where 0 prints no limit.
        if (e.kind != ElemKind::Word && e.value != Val::None) {
          v = std::string(kind_name(e.value));
          if (e.value == Val::Uint)
            v += " " + std::to_string(e.lo) + "-" + std::to_string(e.hi);
          else if (e.hi != 0)
            v += ", at most " + std::to_string(e.hi);
          if (e.secret) v += ", secret";
          if (e.no_has_default)
            v += e.value == Val::Uint ? "; negated default " + std::to_string(e.no_number)
                                      : "; negated default \"" + std::string(e.no_text) + "\"";
        }
        std::string help(e.help);
        if (e.kind == ElemKind::Opt && !e.value_help.empty())
          help += " (" + std::string(e.value_help) + ")";
        out += "| `" + w + "` | " + kw + " | " + v + " | " + help + " |\n";
      }
    }
  }
  return out;
}

}  // namespace ldapsh
