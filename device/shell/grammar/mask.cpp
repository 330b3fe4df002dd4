// SPDX-License-Identifier: Apache-2.0
// The one masker of secrets: every line the shell keeps or echoes (the history file, the event
// history, a refused line) passes through it once.
#include <algorithm>

#include "device/shell/grammar/walk.hpp"

namespace ldapsh {

using namespace walking;

namespace {

// A word that begins a password option's word names it when it has this many letters; one
// letter does in the options of a command that has a password option.
constexpr std::size_t kShortestPrefix = 2;
// Misspelled: this many edits for a word of at least this many letters.
struct Misspelling {
  std::size_t letters, edits;
};
constexpr Misspelling kMisspellings[] = {{8, 2}, {4, 1}};
constexpr char kJoined = '=';  // password=X

// A command whose password stands in a place of its own (no word before it names it): the
// command's first word and that place.
struct SecretPlace {
  std::string_view first;
  std::size_t place;
};

struct SecretWords {
  std::vector<std::string_view> words;    // the password options' words
  std::vector<std::string_view> context;  // the fixed words of the commands that have one
  std::vector<SecretPlace> places;
};

SecretWords secret_words() {
  SecretWords out;
  const auto add = [](std::vector<std::string_view>& to, std::string_view w) {
    if (std::find(to.begin(), to.end(), w) == to.end()) to.push_back(w);
  };
  for (const CommandDef& d : commands()) {
    if (std::none_of(d.elems.begin(), d.elems.end(), [](const Elem& e) { return e.secret; }))
      continue;
    const std::size_t opts = first_opt(d);
    for (std::size_t i = 0; i < d.elems.size(); ++i) {
      const Elem& e = d.elems[i];
      if (e.secret && i < opts && d.elems[0].kind == ElemKind::Word)
        out.places.push_back({d.elems[0].word, i});
      else if (e.secret)
        add(out.words, e.word);
      if (e.kind == ElemKind::Word) add(out.context, e.word);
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

// The optimal string alignment distance (Damerau-Levenshtein without edits of a transposed
// pair) without regard to case, for words of up to kLongestWord letters (longer ones are no
// password word however spelled); on the stack, as it runs on every word of a refused line.
constexpr std::size_t kLongestWord = 32;
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::size_t d[kLongestWord + 1][kLongestWord + 1] = {};
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && ascii_lower(a[i - 1]) == ascii_lower(b[j - 2]) &&
          ascii_lower(a[i - 2]) == ascii_lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// A lower bound of the distance, in one pass: the letters one word has beyond the other's.
std::size_t letters_apart(std::string_view a, std::string_view b) {
  int count[128] = {};
  for (const char c : a) ++count[static_cast<unsigned char>(ascii_lower(c)) & 0x7F];
  for (const char c : b) --count[static_cast<unsigned char>(ascii_lower(c)) & 0x7F];
  std::size_t more = 0, fewer = 0;
  for (const int n : count) (n > 0 ? more : fewer) += static_cast<std::size_t>(n > 0 ? n : -n);
  return std::max(more, fewer);
}

bool within(std::string_view a, std::string_view b, std::size_t edits) {
  return letters_apart(a, b) <= edits && edit_distance(a, b) <= edits;
}

bool misspells(std::string_view word, std::string_view keyword) {
  if (word.size() > kLongestWord || keyword.size() > kLongestWord) return false;
  for (const Misspelling& m : kMisspellings) {
    if (word.size() < m.letters) continue;
    // Shorter than the keyword, the word may misspell its beginning; as long or longer, only
    // the keyword itself, within as many letters as edits.
    if (word.size() < keyword.size() && within(word, keyword.substr(0, word.size()), m.edits))
      return true;
    return word.size() + m.edits >= keyword.size() && word.size() <= keyword.size() + m.edits &&
           within(word, keyword, m.edits);
  }
  return false;
}

using Spans = std::vector<MaskedLine::Span>;

// The rule for text the grammar does not take: after every word that names a password option's
// word, the value as the grammar reads it and as it was typed, up to the next space or tab; in a
// word joined by `=` to such a word, what follows the `=`.
void after_password_words(std::string_view line, Spans& spans) {
  const std::vector<Token> tokens = lex_all(line);
  bool in_options = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    const std::string_view text = t.text.view();
    in_options = in_options || begins_any(text, secrets().context, kShortestPrefix);
    const std::size_t joined = text.find(kJoined);
    if (joined != std::string_view::npos && joined > 0 &&
        names_secret_word(text.substr(0, joined), in_options)) {
      const std::size_t raw = line.substr(t.begin, t.end - t.begin).find(kJoined);
      const std::size_t from = t.begin + (raw == std::string_view::npos ? joined : raw) + 1;
      if (from < t.end) {
        spans.push_back({from, t.end});
        continue;
      }
    } else if (!names_secret_word(text, in_options)) {
      continue;
    }
    // The value is the next word; a lone `=` between them is passed over.
    std::size_t next = i + 1;
    std::size_t from = t.end;
    if (next < tokens.size() && tokens[next].text.view() == std::string_view(&kJoined, 1)) {
      from = tokens[next].end;
      ++next;
    }
    if (next < tokens.size()) spans.push_back({tokens[next].begin, tokens[next].end});
    const std::size_t typed = line.find_first_not_of(" \t", from);
    if (typed != std::string_view::npos) spans.push_back({typed, typed_word_end(line, typed)});
  }
}

// Whether a word as typed begins a prefix's word (`do`).
bool names_prefix(std::string_view word) {
  return !word.empty() &&
         std::any_of(commands().begin(), commands().end(), [&](const CommandDef& d) {
           return d.prefix && iprefix(word, d.elems.front().word);
         });
}

// The rule for text the grammar does not take that begins as a command with a password in a
// place of its own: every token from the word before that place on, so that a word mistyped,
// added or left out before the password does not show it.
void from_password_places(std::string_view line, Spans& spans) {
  const std::vector<Token> tokens = lex_all(line);
  // The command may follow a prefix (`do`): its places count from its own first word.
  std::size_t first = 0;
  while (first + 1 < tokens.size() && names_prefix(tokens[first].text.view())) ++first;
  if (first >= tokens.size()) return;
  for (const SecretPlace& p : secrets().places) {
    if (!iprefix(tokens[first].text.view(), p.first)) continue;
    for (std::size_t i = first + (p.place > 1 ? p.place - 1 : 1); i < tokens.size(); ++i) {
      spans.push_back({tokens[i].begin, tokens[i].end});
      spans.push_back({tokens[i].begin, typed_word_end(line, tokens[i].begin)});
    }
  }
}

// The password values the grammar finds in the line, as far as it parses in the mode (a
// refused line: up to the word refused).
void password_values(const Lexed& lx, Mode mode, Spans& spans) {
  const Walk w = walk(lx.tokens, mode);
  for (const Cursor& c : w.cursors)
    for (const std::size_t i : c.secret_tokens)
      spans.push_back({lx.tokens[i].begin, lx.tokens[i].end});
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

// The line with each span replaced by the mask.
std::string with_masks(std::string_view line, const Spans& spans) {
  std::string out;
  std::size_t pos = 0;
  for (const auto& s : spans) {
    out.append(line.substr(pos, s.begin - pos));
    out += kMask;
    pos = s.end;
  }
  out.append(line.substr(pos));
  return out;
}

}  // namespace

bool names_secret_word(std::string_view word, bool in_options) {
  if (word.empty()) return false;
  return std::any_of(secrets().words.begin(), secrets().words.end(), [&](std::string_view w) {
    return (iprefix(word, w) && word.size() >= (in_options ? 1 : kShortestPrefix)) ||
           misspells(word, w);
  });
}

std::size_t MaskedLine::offset_of(std::size_t offset) const {
  std::size_t at = offset;  // moved by what each mask before it changed of the length
  for (const Span& s : spans) {
    if (offset < s.begin) break;
    if (offset < s.end) return at - (offset - s.begin);  // inside a mask: its start
    at = at - (s.end - s.begin) + kMask.size();
  }
  return at;
}

bool MaskedLine::masks(std::size_t offset) const {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const Span& s) { return offset >= s.begin && offset < s.end; });
}

MaskedLine mask_line(std::string_view line, std::optional<Mode> mode, MaskFor purpose) {
  Spans spans;
  if (mode) {
    const Lexed lx = lex(line);
    password_values(lx, *mode, spans);
    const Grammar::Result r = Grammar().parse(line, *mode);
    if (!r.parsed) {
      after_password_words(line, spans);
      from_password_places(line, spans);
      // Kept, a refused line is masked from the word refused on: the grammar cannot tell what
      // the rest is, a password typed in the wrong place as well as any.
      if (purpose == MaskFor::Kept && r.error && !lx.help_at && r.error->at < line.size())
        spans.push_back({r.error->at, line.size()});
    }
  } else {
    after_password_words(line, spans);
    from_password_places(line, spans);
  }
  MaskedLine out;
  out.spans = joined(std::move(spans));
  out.text = with_masks(line, out.spans);
  return out;
}

std::string mask_secrets(std::string_view line, std::optional<Mode> mode, MaskFor purpose) {
  return mask_line(line, mode, purpose).text;
}

std::string mask_parsed(std::string_view line, const Parsed& command) {
  Spans spans;
  for (const auto& [begin, end] : command.secret_spans) spans.push_back({begin, end});
  return with_masks(line, joined(std::move(spans)));
}

}  // namespace ldapsh
