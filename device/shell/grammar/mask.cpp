// SPDX-License-Identifier: Apache-2.0
// The one masker of secrets: every line the shell keeps or echoes (the history file, the event
// history, a refused line) passes through it once.
#include <algorithm>

#include "device/shell/grammar/walk.hpp"

namespace ldapsh {

using namespace walking;

namespace {

// A word that begins a password option's word hides the value after it when it has this many
// letters; fewer in the options of a command where fewer name the password (one letter among
// a server's test account's options), once the word those options follow came.
constexpr std::size_t kShortestPrefix = 2;

// A command whose password stands in a place of its own (no word before it names it): the
// command's first word and that place.
struct SecretPlace {
  std::string_view first;
  std::size_t place;
};

struct SecretWords {
  std::vector<std::string_view> words;    // the password options' words
  std::vector<std::string_view> context;  // words after which one letter names one of them
  std::vector<SecretPlace> places;
};

// The words of the table's password options, and the fixed word before the options of each
// command in which a password option is the only one its first letter begins.
SecretWords secret_words() {
  SecretWords out;
  for (const CommandDef& d : commands()) {
    const std::size_t opts = first_opt(d);
    for (std::size_t i = 0; i < opts; ++i)
      if (d.elems[i].secret && d.elems[0].kind == ElemKind::Word)
        out.places.push_back({d.elems[0].word, i});
    for (std::size_t i = opts; i < d.elems.size(); ++i) {
      const Elem& e = d.elems[i];
      if (!e.secret) continue;
      if (std::find(out.words.begin(), out.words.end(), e.word) == out.words.end())
        out.words.push_back(e.word);
      const auto starts_alike = [&](const Elem& o) {
        return o.kind == ElemKind::Opt && iprefix(e.word.substr(0, 1), o.word);
      };
      if (opts == 0 || d.elems[opts - 1].kind != ElemKind::Word ||
          std::count_if(d.elems.begin() + static_cast<std::ptrdiff_t>(opts), d.elems.end(),
                        starts_alike) != 1)
        continue;
      const std::string_view before = d.elems[opts - 1].word;
      if (std::find(out.context.begin(), out.context.end(), before) == out.context.end())
        out.context.push_back(before);
    }
  }
  return out;
}

const SecretWords& secrets() {
  static const SecretWords words = secret_words();
  return words;
}

bool begins_any(std::string_view text, const std::vector<std::string_view>& words,
                std::size_t shortest) {
  return text.size() >= shortest &&
         std::any_of(words.begin(), words.end(), [&](auto w) { return iprefix(text, w); });
}

using Spans = std::vector<MaskedLine::Span>;

// The rule for text the grammar does not take: after every word that begins a password option's
// word, the value as the grammar reads it and as it was typed, up to the next space or tab.
void after_password_words(std::string_view line, Spans& spans) {
  const std::vector<Token> tokens = lex_all(line);
  bool in_context = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    in_context = in_context || begins_any(t.text, secrets().context, kShortestPrefix);
    if (!begins_any(t.text, secrets().words, in_context ? 1 : kShortestPrefix)) continue;
    if (i + 1 < tokens.size()) spans.push_back({tokens[i + 1].begin, tokens[i + 1].end});
    const std::size_t from = line.find_first_not_of(" \t", t.end);
    if (from != std::string_view::npos) spans.push_back({from, typed_word_end(line, from)});
  }
}

// The rule for text the grammar does not take that begins as a command with a password in a
// place of its own: every token from the word before that place on, so that a word mistyped,
// added or left out before the password does not show it.
void from_password_places(std::string_view line, Spans& spans) {
  const std::vector<Token> tokens = lex_all(line);
  if (tokens.empty()) return;
  for (const SecretPlace& p : secrets().places) {
    if (!iprefix(tokens[0].text, p.first)) continue;
    for (std::size_t i = p.place > 1 ? p.place - 1 : 1; i < tokens.size(); ++i) {
      spans.push_back({tokens[i].begin, tokens[i].end});
      spans.push_back({tokens[i].begin, typed_word_end(line, tokens[i].begin)});
    }
  }
}

// The password values the grammar finds in the line, as far as it parses in the mode or at the
// top level (a refused line: up to the word refused).
void password_values(const Lexed& lx, Mode mode, Spans& spans) {
  for (const Mode m : {mode, Mode::Top}) {
    const Walk w = walk(lx.tokens, m);
    for (const Cursor& c : w.cursors)
      for (const std::size_t i : c.secret_tokens)
        spans.push_back({lx.tokens[i].begin, lx.tokens[i].end});
    if (m == Mode::Top) break;
  }
}

// The spans in order, those that overlap or touch joined.
Spans joined(Spans spans) {
  std::sort(spans.begin(), spans.end(),
            [](const auto& a, const auto& b) { return a.begin < b.begin; });
  Spans out;
  for (const auto& s : spans) {
    if (s.begin >= s.end) continue;
    if (!out.empty() && s.begin <= out.back().end)
      out.back().end = std::max(out.back().end, s.end);
    else
      out.push_back(s);
  }
  return out;
}

}  // namespace

std::size_t MaskedLine::offset_of(std::size_t offset) const {
  std::size_t at = offset;  // moved by what each mask before it changed of the length
  for (const Span& s : spans) {
    if (offset < s.begin) break;
    if (offset < s.end) return at - (offset - s.begin);  // inside a mask: its start
    at = at - (s.end - s.begin) + kMask.size();
  }
  return at;
}

MaskedLine mask_line(std::string_view line, std::optional<Mode> mode) {
  Spans spans;
  if (mode) password_values(lex(line), *mode, spans);
  if (!mode || !Grammar().parse(line, *mode).parsed) {
    after_password_words(line, spans);
    from_password_places(line, spans);
  }
  MaskedLine out;
  out.spans = joined(std::move(spans));
  std::size_t pos = 0;
  for (const auto& s : out.spans) {
    out.text.append(line.substr(pos, s.begin - pos));
    out.text += kMask;
    pos = s.end;
  }
  out.text.append(line.substr(pos));
  return out;
}

std::string mask_secrets(std::string_view line, std::optional<Mode> mode) {
  return mask_line(line, mode).text;
}

std::string masked_message(const ParseError& error, std::string_view line, Mode mode) {
  const MaskedLine shown = mask_line(line, mode);
  for (const Token& t : lex_all(line)) {
    if (t.begin != error.at) continue;
    const bool hidden = std::any_of(shown.spans.begin(), shown.spans.end(), [&](const auto& s) {
      return s.begin <= t.begin && t.begin < s.end;
    });
    if (!hidden) break;
    const std::string quoted = "\"" + visible(t.text) + "\"";
    std::string out = error.message;
    for (std::size_t at = out.find(quoted); at != std::string::npos;
         at = out.find(quoted, at + kMask.size() + 2))
      out.replace(at, quoted.size(), "\"" + std::string(kMask) + "\"");
    return out;
  }
  return error.message;
}

}  // namespace ldapsh
