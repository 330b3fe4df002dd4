// SPDX-License-Identifier: Apache-2.0
// The lexer: blanks separate tokens, double quotes group with \" and \\ escapes, `|` starts the
// output filter and `?` asks for help, both outside quotes.
#include <algorithm>
#include <optional>

#include "device/shell/grammar.hpp"

namespace ldapsh {

namespace {

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Reads a quoted run from its opening quote at `i` into `text`; whether it was closed. `i` ends
// past the closing quote, or at the end of the line.
bool read_quoted(std::string_view line, std::size_t& i, std::string& text) {
  ++i;
  while (i < line.size()) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      text += line[i + 1];
      i += 2;
      continue;
    }
    if (line[i] == '"') {
      ++i;
      return true;
    }
    text += line[i++];
  }
  return false;
}

enum class Stop : std::uint8_t { Blank, Pipe, Help, Unterminated };

// Reads the token that starts at `i` (no blank there); `i` ends where the token does.
Stop read_token(std::string_view line, std::size_t& i, Token& t) {
  t.begin = i;
  Stop stop = Stop::Blank;
  while (i < line.size() && !blank(line[i])) {
    const char ch = line[i];
    if (ch == '"') {
      t.quoted = true;
      if (!read_quoted(line, i, t.text)) {
        stop = Stop::Unterminated;
        break;
      }
      continue;
    }
    if (ch == '?' || ch == '|') {
      stop = ch == '?' ? Stop::Help : Stop::Pipe;
      break;
    }
    t.text += ch;
    ++i;
  }
  t.end = i;
  return stop;
}

std::size_t skip_blanks(std::string_view line, std::size_t i) {
  while (i < line.size() && blank(line[i])) ++i;
  return i;
}

// The first byte from `from` that is one of `stops` outside quotes (npos: none); `open` tells
// whether the text ends inside quotes.
std::size_t scan(std::string_view line, std::size_t from, std::string_view stops,
                 bool* open = nullptr) {
  std::size_t i = from;
  while (i < line.size()) {
    if (line[i] == '"') {
      std::string ignored;
      if (read_quoted(line, i, ignored)) continue;
      if (open) *open = true;
      return std::string_view::npos;
    }
    if (stops.find(line[i]) != std::string_view::npos) return i;
    ++i;
  }
  return std::string_view::npos;
}

// A `?` outside quotes after the first `|`: help for the filter.
std::optional<std::size_t> help_after(std::string_view line, std::size_t from) {
  const std::size_t at = scan(line, from, "?");
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

}  // namespace

Lexed lex(std::string_view line) {
  Lexed out;
  std::size_t i = skip_blanks(line, 0);
  while (i < line.size()) {
    if (line[i] == '|') {
      out.pipe_at = i;
      out.help_at = help_after(line, i + 1);
      return out;
    }
    if (line[i] == '?') {
      out.help_at = i;
      return out;
    }
    Token& t = out.tokens.emplace_back();
    switch (read_token(line, i, t)) {
      case Stop::Blank:
        break;
      case Stop::Unterminated:
        out.error = "Unterminated quote";
        out.error_at = t.begin;
        return out;
      case Stop::Help:
        out.help_at = i;
        out.help_on_partial = true;
        return out;
      case Stop::Pipe:
        out.pipe_at = i;
        out.help_at = help_after(line, i + 1);
        return out;
    }
    i = skip_blanks(line, i);
  }
  return out;
}

std::vector<Token> lex_all(std::string_view line) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < line.size();) {
    if (blank(line[i]) || line[i] == '|' || line[i] == '?') {
      ++i;
      continue;
    }
    if (read_token(line, i, out.emplace_back()) == Stop::Unterminated) break;
  }
  return out;
}

std::size_t typed_word_end(std::string_view line, std::size_t from) {
  return std::min(scan(line, from, " \t"), line.size());
}

bool ends_in_quotes(std::string_view text) {
  bool open = false;
  scan(text, 0, {}, &open);
  return open;
}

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

}  // namespace ldapsh
