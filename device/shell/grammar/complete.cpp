// SPDX-License-Identifier: Apache-2.0
// `?` help and TAB completion: what may come at the end of a line.
#include <algorithm>

#include "device/shell/grammar/config_line.hpp"
#include "device/shell/grammar/filters.hpp"
#include "device/shell/grammar/walk.hpp"

namespace ldapsh {

using namespace walking;

namespace {

const Candidate kRegex{"<regex>", "An extended regular expression (quoted when it holds a \"|\")",
                       false};
const Candidate kEnd{"<cr>", "Run the command", false};

// After a `|`: the filters that may come where the line ends (no structured one after a line
// filter, nothing after a structured one), or the expression after a filter that takes one.
std::vector<Candidate> filter_candidates(const Grammar& grammar, std::string_view line,
                                         std::size_t end, std::size_t pipe, Mode mode) {
  std::vector<Candidate> out;
  const Grammar::Result head = grammar.parse(line.substr(0, pipe), mode);
  if (!head.parsed || !head.parsed->def || head.parsed->def->pipes == kNoPipe) return out;
  const std::size_t last = pipes_in(line.substr(0, end), pipe).back();
  Pipe before;  // the filters before the last `|`
  if (last != pipe) {
    const Grammar::Result r = grammar.parse(line.substr(0, last), mode);
    if (!r.parsed) return out;
    before = r.parsed->pipe;
  }
  if (before.structured()) return out;
  const Lexed after = lex(line.substr(last + 1));
  std::string partial;
  if (!after.tokens.empty()) {
    const bool closed =
        after.tokens.size() > 1 ||
        (after.help_at ? !after.help_on_partial : (last + 1 + after.tokens[0].end < end));
    if (closed) {
      const auto takes = [&](const Filter& f) {
        return f.expression && iprefix(after.tokens[0].text, f.word);
      };
      if (std::count_if(std::begin(kFilters), std::end(kFilters), takes) == 1)
        out.push_back(kRegex);
      return out;
    }
    partial = after.tokens[0].text;
  }
  const bool structured = (head.parsed->def->pipes & kStructured) && before.lines.empty();
  for (const Filter& f : kFilters)
    if ((f.does != Filter::Does::Structured || structured) && iprefix(partial, f.word))
      out.push_back({std::string(f.word), std::string(f.help), true});
  return out;
}

const Candidate kMoreNames{"...", "More are configured: type more of the name", false};

// Words are matched without regard to case, names as they are.
bool same(const Candidate& a, const Candidate& b) {
  return a.is_name || b.is_name ? a.word == b.word : iequal(a.word, b.word);
}

void add(Candidate c, std::vector<Candidate>& out) {
  if (std::none_of(out.begin(), out.end(), [&](const Candidate& o) { return same(o, c); }))
    out.push_back(std::move(c));
}

// The configured names a value offers that begin with the word being typed, as they would be
// typed; one that holds a control character cannot be typed, and is only listed.
void add_names(const Elem& e, const Token& partial, const NameSource& names,
               std::vector<Candidate>& out) {
  if (e.offers == Names::None || !names || partial.quoted) return;
  const Offered offered = names(e.offers, partial.text.view());
  for (const std::string& name : offered.names) {
    Candidate c{quote_value(name), "A configured " + std::string(entry_kind(e.offers)),
                visible(name) == name, true};
    add(std::move(c), out);
  }
  if (offered.more) add(kMoreNames, out);
}

// What the moves of the cursors after `toks` offer for the word being typed.
void add_moves(const std::vector<Token>& toks, Mode mode, const Token& partial,
               const NameSource& names, std::vector<Candidate>& out) {
  Walk w = walk(toks, mode);
  if (w.error) return;
  Derived derived;
  for (const Move& mv : expand_all(w.cursors, derived)) {
    if (mv.at->via && !runs_after_prefix(*mv.at->def)) continue;  // refused after the prefix
    if (mv.kind == MoveKind::End) {
      if (partial.text.empty()) add(kEnd, out);
    } else if (mv.kind == MoveKind::Word) {
      if (partial.quoted || !iprefix(partial.text, mv.elem->word)) continue;
      add({std::string(mv.elem->word), std::string(mv.elem->help), true}, out);
    } else {
      // A configured name is a whole value: it is offered where the beginning typed of it is
      // no value yet (an address cut short).
      Bound b;
      if (partial.text.empty() || !check_value(*mv.elem, Token{partial.text}, b))
        add({placeholder(*mv.elem), value_help(*mv.elem), false}, out);
      add_names(*mv.elem, partial, names, out);
    }
  }
}

}  // namespace

std::vector<Candidate> Grammar::candidates(std::string_view line, Mode mode,
                                           const NameSource& names) const {
  Lexed lx = lex(line);
  const std::size_t end = lx.help_at ? *lx.help_at : line.size();
  if (lx.pipe_at) return filter_candidates(*this, line, end, *lx.pipe_at, mode);
  // The tokens before the word being typed.
  std::vector<Token>& toks = lx.tokens;
  Token partial;
  if (!toks.empty()) {
    const bool open = lx.help_at ? lx.help_on_partial : toks.back().end >= end;
    if (open) {
      partial = std::move(toks.back());
      toks.pop_back();
    }
  }
  std::vector<Candidate> out;
  add_moves(toks, mode, partial, names, out);  // in a sub-mode, its commands and the top's
  // Words in the table's order, then values, then <cr> last.
  std::stable_partition(out.begin(), out.end(),
                        [](const Candidate& c) { return c.word != kEnd.word; });
  return out;
}

}  // namespace ldapsh
