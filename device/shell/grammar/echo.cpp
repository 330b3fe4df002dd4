// SPDX-License-Identifier: Apache-2.0
// What a refusal shows of the line: the word it quotes and the line around the caret, each cut
// to a window (a 100 MB line is not echoed whole), with what follows a password word masked.
#include <algorithm>

#include "device/shell/grammar.hpp"

namespace ldapsh {

namespace {

constexpr std::string_view kCut = kCutMark;

// `at` moved back to the start of the UTF-8 character it is in.
std::size_t character_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && utf8_continuation(text[at])) --at;
  return at;
}

}  // namespace

std::string echo_window(std::string_view text, std::size_t& at) {
  const std::size_t past = at > text.size() ? at - text.size() : 0;  // a marker past the end
  at -= past;
  const std::size_t begin = at > kEchoWindow ? character_start(text, at - kEchoWindow) : 0;
  const std::size_t end =
      text.size() - at > kEchoWindow ? character_start(text, at + kEchoWindow) : text.size();
  std::string out;
  if (begin > 0) out += kCut;
  out.append(text.substr(begin, end - begin));
  if (end < text.size()) out += kCut;
  at = at - begin + (begin > 0 ? kCut.size() : 0) + past;
  return out;
}

ParseError quoting(std::string_view before, std::string_view word, std::string_view after,
                   std::size_t at) {
  // A word after a password word in it (`password=X`) is masked; a long one is cut.
  constexpr std::size_t kLongest = 2 * kEchoWindow;
  const bool cut = word.size() > kLongest;
  std::string quote = visible(mask_secrets(word.substr(0, character_start(word, kLongest))));
  if (quote.size() > kLongest) {
    quote.resize(character_start(quote, kLongest));
    quote += kCut;
  } else if (cut) {
    quote += kCut;
  }
  ParseError e;
  e.message = std::string(before) + quote + std::string(after);
  e.at = at;
  e.quote_begin = before.size();
  e.quote_end = before.size() + quote.size();
  return e;
}

std::string ParseError::quote_masked() const {
  if (quote_begin >= quote_end) return message;
  return message.substr(0, quote_begin) + std::string(kMask) + message.substr(quote_end);
}

}  // namespace ldapsh
