// SPDX-License-Identifier: Apache-2.0

#include "device/shell/grammar/walk.hpp"

#include <algorithm>
#include <array>

#include "device/platform/control_bytes.hpp"
#include "device/platform/host_text.hpp"

namespace ldapsh::walking {

namespace {

constexpr Elem kNoElem{.kind = ElemKind::Word,
                       .word = kNoWord,
                       .keyword = 0,
                       .value = Val::None,
                       .help = "Negate a command or restore its default"};

u32 keyword_for(const Elem& e, bool negated) {
  return negated && e.no_keyword != 0 ? e.no_keyword : e.keyword;
}

void push_keyword(Cursor& c, u32 keyword) {
  Bound b;
  b.keyword = keyword;
  c.params.push_back(std::move(b));
}

void push_default(Cursor& c, const Elem& e) {
  Bound b;
  b.keyword = keyword_for(e, true);
  b.value = e.value;
  b.number = e.no_number;
  b.text = e.no_text;
  c.params.push_back(std::move(b));
}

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

void take_word(Cursor& c, const Move& m) {
  if (m.index < 0) {
    c.need_no = false;
    return;
  }
  const Elem& e = *m.elem;
  if (e.kind == ElemKind::Word) {
    ++c.next;
    if (e.keyword != 0) push_keyword(c, keyword_for(e, c.negated));
    return;
  }
  c.used |= std::uint64_t{1} << m.index;
  if (e.value == Val::None)
    push_keyword(c, keyword_for(e, c.negated));
  else
    c.pending = m.index;
}

void take_value(Cursor& c, const Move& m, std::size_t token_index, Bound b) {
  const Elem& e = *m.elem;
  b.keyword = keyword_for(e, c.negated);
  b.secret = e.secret;
  b.names_host = e.names_host;
  c.params.push_back(std::move(b));
  if (e.secret) c.secret_tokens.push_back(token_index);
  if (e.kind == ElemKind::Arg)
    ++c.next;
  else
    c.pending = -1;
}

// The commands of the mode; in a sub-mode those of the top level too, after its own: a word
// both levels have in full (exit) is the sub-mode's, and a word that begins words of both is
// ambiguous rather than the sub-mode's. With the line's first token, only those whose first word
// it may be: the others cannot take it, so the first step chooses among these as it would among
// all (when none may, all start, for the refusal to be made of them as it always is).
std::vector<Cursor> start(Mode mode, const Token* first) {
  // The commands of each mode in their order, plain then negated: made once.
  struct Start {
    const CommandDef* def;
    bool negated;
  };
  static const auto kStarts = [] {
    std::array<std::vector<Start>, 3> out;
    for (const Mode m : {Mode::Top, Mode::SearchMap, Mode::Group}) {
      const Mode levels[] = {m, Mode::Top};
      const std::size_t count = m == Mode::Top ? 1 : 2;
      for (const bool negated : {false, true})
        for (std::size_t l = 0; l < count; ++l)
          for (const CommandDef& d : commands())
            if (d.mode == levels[l] && (!negated || d.has_no))
              out[static_cast<std::size_t>(m)].push_back({&d, negated});
    }
    return out;
  }();
  const std::vector<Start>& starts = kStarts[static_cast<std::size_t>(mode)];
  const auto takes = [&](const Start& s) {
    if (first == nullptr || first->quoted || first->text.empty()) return true;
    if (s.negated) return iprefix(first->text, kNoWord);
    const Elem& e = s.def->elems.front();
    return e.kind != ElemKind::Word || iprefix(first->text, e.word);
  };
  const bool any = std::any_of(starts.begin(), starts.end(), takes);
  std::vector<Cursor> cs;
  cs.reserve(any ? 16 : starts.size());
  for (const Start& s : starts) {
    if (any && !takes(s)) continue;
    Cursor& c = cs.emplace_back();
    c.def = s.def;
    c.negated = s.negated;
    c.need_no = s.negated;
  }
  return cs;
}

// A prefix whose words are all taken stands for the top-level commands, each from its start
// (those it may not run are refused once parsed, by name); they are made only once the prefix is
// typed.
std::vector<Cursor> after_prefixes(std::vector<Cursor> cursors) {
  const auto whole = [](const Cursor& c) { return c.def->prefix && c.next == c.def->elems.size(); };
  if (std::none_of(cursors.begin(), cursors.end(), whole)) return cursors;
  std::vector<Cursor> out;
  for (Cursor& c : cursors) {
    if (!whole(c)) {
      out.push_back(std::move(c));
      continue;
    }
    for (const bool negated : {false, true}) {
      for (const CommandDef& d : commands()) {
        if (d.mode != Mode::Top || d.prefix || (negated && !d.has_no)) continue;
        Cursor& n = out.emplace_back();
        n.def = &d;
        n.negated = negated;
        n.need_no = negated;
        n.via = c.def;
      }
    }
  }
  return out;
}

// Why an option word the command knows cannot come here: given already, waiting for the option
// it belongs to, or excluded by another one. Empty when the word is no such option.
std::string option_refusal(const std::vector<Cursor>& cursors, const Token& t) {
  if (t.quoted || t.text.empty()) return {};
  for (const Cursor& c : cursors) {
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

// The words the token may be, in the order of the moves: the exact one alone when there is one.
struct WordChoice {
  std::vector<std::string_view> words;
  bool exact = false;
};
WordChoice words_for(const std::vector<Move>& moves, const Token& t) {
  WordChoice out;
  if (t.quoted || t.text.empty()) return out;
  for (const Move& m : moves) {
    if (m.kind != MoveKind::Word || !iprefix(t.text, m.elem->word)) continue;
    // A value left out is skipped only for a word written in full: "d" stays a value.
    if (m.skips_value && !iequal(t.text, m.elem->word)) continue;
    if (iequal(t.text, m.elem->word)) {
      out.exact = true;
      out.words = {m.elem->word};
      return out;
    }
    if (std::none_of(out.words.begin(), out.words.end(),
                     [&](std::string_view w) { return iequal(w, m.elem->word); }))
      out.words.push_back(m.elem->word);
  }
  return out;
}

// One step of the walk: the cursors that take the token, or why none does.
class Step {
 public:
  Step(std::vector<Move>& moves, const Token& t, std::size_t index)
      : moves_(moves), token_(t), index_(index) {}

  // The moves of the one word the token names.
  std::vector<Cursor> take_word(std::string_view chosen) {
    for (const Move& m : moves_)
      if (m.kind == MoveKind::Word && iequal(m.elem->word, chosen) &&
          (!m.skips_value || iequal(token_.text, m.elem->word)))
        taken_.push_back(&m);
    std::vector<Cursor> next;
    for (const Move* m : taken_) {
      Cursor c = cursor_for(*m);
      walking::take_word(c, *m);
      next.push_back(std::move(c));
    }
    return next;
  }

  // The moves whose value accepts the token; `why` says why none did.
  std::vector<Cursor> take_value(std::optional<ParseError>& why) {
    std::vector<Bound> values;
    bool any_value = false;
    for (const Move& m : moves_) {
      if (m.kind != MoveKind::Value) continue;
      any_value = true;
      Bound b;
      if (auto refused = check_value(*m.elem, token_, b)) {
        if (!why) why = std::move(refused);
        continue;
      }
      taken_.push_back(&m);
      values.push_back(std::move(b));
    }
    std::vector<Cursor> next;
    for (std::size_t i = 0; i < taken_.size(); ++i) {
      Cursor c = cursor_for(*taken_[i]);
      walking::take_value(c, *taken_[i], index_, std::move(values[i]));
      next.push_back(std::move(c));
    }
    if (!any_value) why.reset();
    return next;
  }

 private:
  // A cursor that only one of the taken moves uses is moved on, not copied (the cursors of this
  // step are not looked at again once one is taken).
  Cursor cursor_for(const Move& m) {
    const auto uses =
        std::count_if(taken_.begin(), taken_.end(), [&](const Move* o) { return o->at == m.at; });
    return uses == 1 ? std::move(*m.at) : Cursor(*m.at);
  }

  std::vector<Move>& moves_;
  const Token& token_;
  std::size_t index_;
  std::vector<const Move*> taken_;
};

std::string join(const std::vector<std::string_view>& items) {
  std::string out;
  for (const auto item : items) out += (out.empty() ? "" : ", ") + std::string(item);
  return out;
}

}  // namespace

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}
bool iprefix(std::string_view prefix, std::string_view word) {
  return prefix.size() <= word.size() && iequal(prefix, word.substr(0, prefix.size()));
}

std::size_t first_opt(const CommandDef& d) {
  std::size_t i = 0;
  while (i < d.elems.size() && d.elems[i].kind != ElemKind::Opt) ++i;
  return i;
}

std::string placeholder(const Elem& e) {
  if (e.value == Val::Uint) return "<" + std::to_string(e.lo) + "-" + std::to_string(e.hi) + ">";
  if (e.kind == ElemKind::Arg) return std::string(e.word);
  return e.value == Val::Host ? "<host>" : "<string>";
}

std::string value_help(const Elem& e) {
  std::string out(e.kind == ElemKind::Arg ? e.help : e.value_help);
  if (e.help_tells_limit) out += ", at most " + std::to_string(e.hi) + " characters";
  if (!e.help_note.empty()) out += " " + std::string(e.help_note);
  return out;
}

namespace {

// What a text value may not hold, in the order the checks are made; nothing when it may be
// taken.
std::optional<ParseError> text_refusal(const Elem& e, const Token& t) {
  const std::string_view text = t.text.view();
  if (e.secret && text == kMask)
    return ParseError{"Invalid password: \"" + std::string(kMask) +
                          "\" is how a password is masked (in the history, for one); type the "
                          "password itself",
                      t.begin};
  if (e.cipher_text &&
      std::any_of(text.begin(), text.end(), [](char ch) { return ch < 0x20 || ch > 0x7E; }))
    return ParseError{
        "Invalid password: the device's cipher takes printable ASCII characters "
        "only (space to '~'), or the running-config could not write it back",
        t.begin};
  if (const device::ControlAt c = device::first_control(text); c.at != std::string_view::npos)
    return ParseError{"Invalid value: a control character (" + device::control_name(text, c) +
                          ") is not taken in a value",
                      t.begin};
  if (e.hi != 0 && text.size() > e.hi)
    return ParseError{"Value too long: at most " + std::to_string(e.hi) + " characters", t.begin};
  return std::nullopt;
}

}  // namespace

std::optional<ParseError> check_value(const Elem& e, const Token& t, Bound& b) {
  b.value = e.value;
  switch (e.value) {
    case Val::Uint: {
      const std::string_view s = t.text.view();
      const std::string range =
          "a number from " + std::to_string(e.lo) + " to " + std::to_string(e.hi);
      if (s.empty() || s.size() > 10 ||
          !std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return quoting("Invalid value \"", s, "\": expected " + range, t.begin);
      const unsigned long long v = std::stoull(std::string(s));
      if (v < e.lo || v > e.hi)
        return quoting("Value ", s, " out of range: expected " + range, t.begin);
      b.number = static_cast<u32>(v);
      return std::nullopt;
    }
    case Val::Host:
    case Val::String:
    case Val::Filter:
      if (e.value == Val::Host || e.names_host) {
        // Checked and classified here; a name is folded and resolved against the stored
        // servers when the command runs.
        const device::HostText h = device::host_text(t.text.view(), e.hi);
        if (!h.refusal.empty()) return ParseError{h.refusal, t.begin};
        b.host = h.form == device::HostForm::IPv4   ? HostKind::IPv4
                 : h.form == device::HostForm::IPv6 ? HostKind::IPv6
                                                    : HostKind::Name;
      } else if (auto refused = text_refusal(e, t)) {
        return refused;
      }
      b.text = t.text;
      return std::nullopt;
    case Val::None:
      break;
  }
  return std::nullopt;
}

void expand(Cursor& c, std::vector<Move>& out, Derived& derived) {
  if (c.need_no) {
    out.push_back({MoveKind::Word, &kNoElem, -1, &c});
    return;
  }
  const auto& elems = c.def->elems;
  if (c.pending >= 0) {
    const Elem& e = elems[static_cast<std::size_t>(c.pending)];
    out.push_back({MoveKind::Value, &e, c.pending, &c});
    if (c.negated && e.no_has_default) {
      Cursor& d = *derived.emplace_back(std::make_unique<Cursor>(c));
      push_default(d, e);
      d.pending = -1;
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
    if (e.kind == ElemKind::Arg && (e.optional || (c.negated && e.no_has_default))) {
      Cursor& d = *derived.emplace_back(std::make_unique<Cursor>(c));
      if (!e.optional) push_default(d, e);
      ++d.next;
      expand(d, out, derived);
    }
    return;
  }
  for (std::size_t i = opts; i < elems.size(); ++i)
    if (opt_available(c, i)) out.push_back({MoveKind::Word, &elems[i], static_cast<int>(i), &c});
  out.push_back({MoveKind::End, nullptr, -1, &c});
}

std::vector<Move> expand_all(std::vector<Cursor>& cursors, Derived& derived) {
  std::vector<Move> moves;
  moves.reserve(2 * cursors.size() + 8);
  for (Cursor& c : cursors) expand(c, moves, derived);
  return moves;
}

Walk walk(const std::vector<Token>& tokens, Mode mode) {
  Walk w;
  w.cursors = start(mode, tokens.empty() ? nullptr : &tokens.front());
  for (std::size_t ti = 0; ti < tokens.size(); ++ti) {
    const Token& t = tokens[ti];
    Derived derived;
    std::vector<Move> moves = expand_all(w.cursors, derived);
    // Words first: an exact word wins, else one word that the token begins.
    const WordChoice choice = words_for(moves, t);
    Step step(moves, t, ti);
    std::vector<Cursor> next;
    if (choice.words.size() == 1) {
      next = after_prefixes(step.take_word(choice.words[0]));
    } else if (choice.words.size() > 1) {
      w.error = quoting("Ambiguous word \"", t.text.view(), "\": it may be " + join(choice.words),
                        t.begin);
      return w;
    } else {
      std::optional<ParseError> why;
      next = step.take_value(why);
      if (next.empty()) {
        if (!why) {
          const std::string refusal = option_refusal(w.cursors, t);
          why = refusal.empty() ? quoting("Unknown word \"", t.text.view(), "\"", t.begin)
                                : ParseError{refusal, t.begin};
        }
        w.error = std::move(why);
        return w;
      }
    }
    w.cursors = std::move(next);
  }
  return w;
}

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

}  // namespace ldapsh::walking
