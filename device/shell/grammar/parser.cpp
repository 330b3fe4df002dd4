// SPDX-License-Identifier: Apache-2.0
// A whole line parsed: the command of its mode (or of the top level) it names, with its values,
// then the output filter after `|`.
#include <algorithm>

#include "device/shell/grammar/config_line.hpp"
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
    if (m.at->via && !runs_after_prefix(*m.at->def)) {
      const std::size_t prefix_words = m.at->via->elems.size();
      r.error = ParseError{"After " + std::string(m.at->via->elems.back().word) +
                               " only a command that enters or leaves no mode may come",
                           tokens[prefix_words].begin};
      return r;
    }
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
  // Right after a prefix any command may come: its words are not listed one by one.
  const bool after_prefix =
      !w.cursors.empty() && std::all_of(w.cursors.begin(), w.cursors.end(),
                                        [](const Cursor& c) { return c.via && c.fresh(); });
  const std::string expected =
      after_prefix ? "a command after " + std::string(w.cursors.front().via->elems.back().word)
                   : describe_expected(moves);
  r.error = ParseError{"Incomplete command: expected " + expected, at + 1};
  return r;
}

// What a blank ends at the end of a filter's text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The filters the command takes, for a message.
std::string filter_words(const CommandDef& def) {
  std::string out;
  for (const Filter& f : kFilters)
    if (f.does != Filter::Does::Structured || (def.pipes & kStructured))
      out += (out.empty() ? "" : ", ") + std::string(f.word);
  return out;
}

// A filter's expression: a quoted one alone is its text, else the rest of its part of the line
// as typed (blanks inside it kept).
std::string expression(std::string_view part, const Lexed& lx) {
  if (lx.tokens[1].quoted && lx.tokens.size() == 2) return lx.tokens[1].text.str();
  return std::string(trimmed(part.substr(lx.tokens[1].begin)));
}

// One filter, the part of the line from `from` to `to` (the end of the line when `last`), added
// to `pipe`. `misplaced` tells a refusal of a filter that is one but may not come here.
std::optional<ParseError> parse_filter(std::string_view line, std::size_t from, std::size_t to,
                                       bool last, const CommandDef& def, Pipe& pipe,
                                       bool& misplaced) {
  const std::string_view part = line.substr(from, to - from);
  const std::size_t end_at = last ? line.size() + 1 : to;
  const Lexed lx = lex(part);
  if (!lx.error.empty()) return ParseError{lx.error, from + lx.error_at};
  if (lx.tokens.empty())
    return ParseError{"Incomplete filter: expected " + filter_words(def), end_at};
  const Token& t = lx.tokens[0];
  const std::size_t word_at = from + t.begin;
  std::vector<const Filter*> hits;
  for (const Filter& f : kFilters)
    if (!t.quoted && !t.text.empty() && iprefix(t.text, f.word) &&
        (f.does != Filter::Does::Structured || (def.pipes & kStructured)))
      hits.push_back(&f);
  if (hits.empty()) {
    const bool structured_word =
        std::any_of(std::begin(kFilters), std::end(kFilters), [&](const Filter& f) {
          return f.does == Filter::Does::Structured && iprefix(t.text, f.word);
        });
    if (structured_word && !t.text.empty())
      return ParseError{"This command has no structured output", word_at};
    return quoting("Unknown filter \"", t.text.view(), "\"", word_at);
  }
  if (hits.size() > 1) return quoting("Ambiguous filter \"", t.text.view(), "\"", word_at);
  const Filter& f = *hits[0];
  misplaced = f.does == Filter::Does::Structured && !pipe.lines.empty();
  if (misplaced)
    return ParseError{"Filter " + std::string(f.word) +
                          " renders the whole output: it cannot follow a line filter",
                      word_at};
  if (f.expression) {
    if (lx.tokens.size() < 2)
      return ParseError{"Incomplete filter: expected a regular expression", end_at};
    pipe.lines.push_back({f.lines, expression(part, lx), from + lx.tokens[1].begin});
    return std::nullopt;
  }
  if (lx.tokens.size() > 1)
    return ParseError{"Unknown word after the filter", from + lx.tokens[1].begin};
  if (f.does == Filter::Does::NoMore)
    pipe.no_more = true;
  else if (f.does == Filter::Does::Structured)
    pipe.form = f.form;
  else
    pipe.lines.push_back({f.lines, {}, word_at});
  return std::nullopt;
}

// Where the filter's expression began, when it was typed without quotes (npos: it was quoted, or
// the filter has none).
std::size_t unquoted_expression(std::string_view line, std::size_t from, std::size_t to,
                                const Pipe& pipe, std::size_t filters_before) {
  if (pipe.lines.size() == filters_before || pipe.lines.back().pattern.empty())
    return std::string_view::npos;
  const Lexed lx = lex(line.substr(from, to - from));
  return lx.tokens[1].quoted && lx.tokens.size() == 2 ? std::string_view::npos
                                                      : pipe.lines.back().at;
}

// The filters after the command, each begun by a `|` outside quotes: line filters in order, and
// one structured rendering, which comes last and after none of them. A filter refused right
// after an unquoted expression was most likely meant as part of it: its refusal says to quote.
std::optional<ParseError> parse_pipe(std::string_view line, std::size_t first,
                                     const CommandDef& def, Pipe& pipe) {
  if (def.pipes == kNoPipe) return ParseError{"This command takes no output filter", first};
  const std::vector<std::size_t> bars = pipes_in(line, first);
  std::size_t open_expression = std::string_view::npos;  // as unquoted_expression says
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const bool last = i + 1 == bars.size();
    const std::size_t from = bars[i] + 1, to = last ? line.size() : bars[i + 1];
    if (pipe.structured())
      return ParseError{"A structured filter comes last: nothing may follow it", bars[i]};
    const std::size_t before = pipe.lines.size();
    bool misplaced = false;
    if (auto refused = parse_filter(line, from, to, last, def, pipe, misplaced)) {
      if (open_expression != std::string_view::npos && !misplaced) {
        const std::string meant(trimmed(line.substr(open_expression, to - open_expression)));
        refused->message += "; an expression that holds \"|\" is quoted";
        if (meant.size() <= kEchoWindow) refused->message += " (" + quote_value(meant) + ")";
      }
      return refused;
    }
    open_expression = unquoted_expression(line, from, to, pipe, before);
  }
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
    case ModeChange::End:
      return Position{};
    case ModeChange::None:
    case ModeChange::Stay:
      break;
  }
  return at;
}

}  // namespace ldapsh
