// SPDX-License-Identifier: Apache-2.0
// The lexer: blanks separate tokens, double quotes group with \" and \\ escapes, `|` starts the
// output filter and `?` asks for help, both outside quotes.
#include <algorithm>
#include <optional>

#include "device/platform/control_bytes.hpp"
#include "device/shell/grammar.hpp"

namespace ldapsh {

namespace {

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// \xNN naming a control byte (C0, DEL, C1): how listings and the running-config show a stored
// control character. It is no escape: read back, it would be a value other than the one shown.
bool control_escape(std::string_view line, std::size_t i) {
  if (i + 3 >= line.size() || line[i + 1] != 'x') return false;
  const int hi = hex_digit(line[i + 2]), lo = hex_digit(line[i + 3]);
  if (hi < 0 || lo < 0) return false;
  const int byte = hi * 16 + lo;
  return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
}

enum class Quoted : std::uint8_t { Closed, Open, ControlEscape };

// Reads a quoted run from its opening quote at `i` into `text` (none: only its extent).
// `i` ends past the closing quote, at the end of the line, or at a control escape. Only \" and
// \\ are escapes: any other backslash is kept with the character after it (`cn=Doe\, Jane` stays
// one DN).
Quoted read_quoted(std::string_view line, std::size_t& i, WipedString* text) {
  ++i;
  while (i < line.size()) {
    // The characters up to the next backslash or quote, at once.
    const std::size_t run = std::min(line.find_first_of("\\\"", i), line.size());
    if (text) text->append(line.data() + i, run - i);
    i = run;
    if (i == line.size()) break;
    if (line[i] == '\\' && i + 1 < line.size()) {
      if (text && control_escape(line, i)) return Quoted::ControlEscape;
      const char next = line[i + 1];
      const bool escape = next == '"' || next == '\\';
      if (text) {
        if (!escape) *text += '\\';
        *text += next;
      }
      i += 2;
      continue;
    }
    if (line[i] == '"') {
      ++i;
      return Quoted::Closed;
    }
    if (text) *text += line[i];
    ++i;
  }
  return Quoted::Open;
}

enum class Stop : std::uint8_t { Blank, Pipe, Help, Unterminated, ControlEscape };

// What ends a run of plain characters in a token.
constexpr std::string_view kTokenStops = " \t\r\n\"?|";

// Reads the token that starts at `i` (no blank there); `i` ends where the token does. (Its text
// grows in a WipedString, whose every buffer is wiped when it is given back.)
Stop read_token(std::string_view line, std::size_t& i, Token& t) {
  t.begin = i;
  Stop stop = Stop::Blank;
  while (i < line.size() && !blank(line[i])) {
    const std::size_t run = std::min(line.find_first_of(kTokenStops, i), line.size());
    t.text.append(line.data() + i, run - i);
    i = run;
    if (i == line.size() || blank(line[i])) break;
    const char ch = line[i];
    if (ch == '"') {
      t.quoted = true;
      const Quoted q = read_quoted(line, i, &t.text);
      if (q == Quoted::Open) {
        stop = Stop::Unterminated;
        break;
      }
      if (q == Quoted::ControlEscape) {
        stop = Stop::ControlEscape;
        t.end = i;
        return stop;
      }
      continue;
    }
    stop = ch == '?' ? Stop::Help : Stop::Pipe;
    break;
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
      if (read_quoted(line, i, nullptr) == Quoted::Closed) continue;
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
      case Stop::ControlEscape:
        out.error =
            "A control character (written \\xNN) in quotes: control characters are not taken in "
            "values";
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
    Token& t = out.emplace_back();
    const Stop stop = read_token(line, i, t);
    if (stop == Stop::Unterminated) break;
    // The token goes on as typed past the escape it holds (its text stops there).
    if (stop == Stop::ControlEscape) i = t.end = typed_word_end(line, t.begin);
  }
  return out;
}

std::size_t typed_word_end(std::string_view line, std::size_t from) {
  return std::min(scan(line, from, " \t"), line.size());
}

std::vector<std::size_t> pipes_in(std::string_view line, std::size_t from) {
  std::vector<std::size_t> out;
  for (std::size_t at = scan(line, from, "|"); at != std::string_view::npos;
       at = scan(line, at + 1, "|"))
    out.push_back(at);
  return out;
}

bool ends_in_quotes(std::string_view text) {
  bool open = false;
  scan(text, 0, {}, &open);
  return open;
}

std::string visible(std::string_view text) { return device::escape_controls(text); }

}  // namespace ldapsh
