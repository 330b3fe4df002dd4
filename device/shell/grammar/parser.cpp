// SPDX-License-Identifier: Apache-2.0
// A whole line parsed: the command of its mode (or of the top level) it names, with its values,
// then the output filter after `|`.
#include <algorithm>

#include "device/shell/grammar/filters.hpp"
#include "device/shell/grammar/walk.hpp"

namespace ldapsh {

using namespace walking;

namespace {

struct ModeParse {
  std::optional<Parsed> parsed;
  std::optional<ParseError> error;
};

ModeParse parse_in(const std::vector<Token>& tokens, Mode mode) {
  ModeParse r;
  Walk w = walk(tokens, mode);
  if (w.error) {
    r.error = w.error;
    return r;
  }
  Derived derived;
  const std::vector<Move> moves = expand_all(w.cursors, derived);
  for (const Move& m : moves) {
    if (m.kind != MoveKind::End) continue;
    Parsed p;
    p.def = m.at->def;
    p.negated = m.at->negated;
    p.mode = p.def->mode;  // a top-level command given in a sub-mode runs as at the top
    p.params = m.at->params;
    // The password values as masking finds them: those of every command the line still reads as.
    for (const Cursor& c : w.cursors)
      for (const std::size_t i : c.secret_tokens)
        p.secret_spans.emplace_back(tokens[i].begin, tokens[i].end);
    std::sort(p.secret_spans.begin(), p.secret_spans.end());
    r.parsed = std::move(p);
    return r;
  }
  const std::size_t at = tokens.empty() ? 0 : tokens.back().end;
  r.error = ParseError{"Incomplete command: expected " + describe_expected(moves), at + 1};
  return r;
}

// The words after `|`: a filter the command allows.
std::optional<ParseError> parse_pipe(std::string_view line, std::size_t at, const CommandDef& def,
                                     Pipe& pipe) {
  std::string_view rest = line.substr(at + 1);
  const Lexed lx = lex(rest);
  if (!lx.error.empty()) return ParseError{lx.error, at + 1 + lx.error_at};
  if (def.pipes == kNoPipe) return ParseError{"This command takes no output filter", at};
  if (lx.tokens.empty())
    return ParseError{"Incomplete filter: expected json, xml or include", line.size() + 1};
  const Token& t = lx.tokens[0];
  const std::size_t word_at = at + 1 + t.begin;
  std::vector<const Filter*> hits;
  for (const Filter& f : kFilters)
    if (!t.quoted && !t.text.empty() && iprefix(t.text, f.word) &&
        (!f.structured || (def.pipes & kStructured)))
      hits.push_back(&f);
  if (hits.empty()) {
    const bool structured_word =
        std::any_of(std::begin(kFilters), std::end(kFilters),
                    [&](const Filter& f) { return f.structured && iprefix(t.text, f.word); });
    if (structured_word && !t.text.empty())
      return ParseError{"This command has no structured output", word_at};
    return quoting("Unknown filter \"", t.text.view(), "\"", word_at);
  }
  if (hits.size() > 1) return quoting("Ambiguous filter \"", t.text.view(), "\"", word_at);
  pipe.kind = hits[0]->kind;
  if (pipe.kind == Pipe::Include) {
    if (lx.tokens.size() < 2)
      return ParseError{"Incomplete filter: expected a regular expression", line.size() + 1};
    // A quoted pattern is one token; otherwise the rest of the line is the pattern.
    if (lx.tokens[1].quoted && lx.tokens.size() == 2 && !lx.pipe_at) {
      pipe.pattern = lx.tokens[1].text.str();
    } else {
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

bool Parsed::has_param(u32 keyword) const {
  return std::any_of(params.begin(), params.end(),
                     [&](const Bound& b) { return b.keyword == keyword; });
}

void Parsed::wipe() {
  for (Bound& b : params) b.text.wipe();
}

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
  if (lx.tokens.empty()) {
    if (lx.pipe_at)
      r.error = ParseError{"Missing command before the filter", *lx.pipe_at};
    else
      r.parsed = Parsed{};
    return r;
  }
  ModeParse mp = parse_in(lx.tokens, mode);  // in a sub-mode, the top level's commands too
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
    for (const Bound& b : p.params)
      if (b.value == Val::Filter && check_(b.text.c_str()) == 0) {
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

Position next_position(const Position& at, const Parsed& command) {
  const auto named = [&](Mode mode) {
    return Position{mode,
                    command.params.empty() ? std::string() : command.params.front().text.str()};
  };
  switch (command.def->changes) {
    case ModeChange::EnterSearchMap:
      return command.negated ? at : named(Mode::SearchMap);
    case ModeChange::EnterGroup:
      return command.negated ? at : named(Mode::Group);
    case ModeChange::Leave:
      return at.mode == Mode::Top ? Position{Mode::Top, {}, true} : Position{};
    case ModeChange::None:
      break;
  }
  return at;
}

}  // namespace ldapsh
