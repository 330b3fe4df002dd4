// SPDX-License-Identifier: Apache-2.0

#include "device/platform/control_bytes.hpp"

namespace device {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool continuation(unsigned char u) { return (u & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence that starts at `i` (0: none starts there).
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto u = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (u >= 0xC2 && u <= 0xDF) {
    n = 2;
  } else if (u >= 0xE0 && u <= 0xEF) {
    n = 3;
    if (u == 0xE0) lo = 0xA0;  // no overlong form
    if (u == 0xED) hi = 0x9F;  // no surrogate
  } else if (u >= 0xF0 && u <= 0xF4) {
    n = 4;
    if (u == 0xF0) lo = 0x90;
    if (u == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  const auto second = static_cast<unsigned char>(s[i + 1]);
  if (second < lo || second > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (!continuation(static_cast<unsigned char>(s[i + k]))) return 0;
  return n;
}

// The bytes of the character at `i`: a control character's when `control` is set.
std::size_t character_at(std::string_view s, std::size_t i, bool& control) {
  const auto u = static_cast<unsigned char>(s[i]);
  if (u < 0x20 || u == 0x7F) {
    control = true;
    return 1;
  }
  if (u < 0x80) {
    control = false;
    return 1;
  }
  if (const std::size_t n = utf8_length(s, i); n != 0) {
    control = u == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;  // U+0080-U+009F
    return n;
  }
  control = u <= 0x9F;  // a stray byte: C1 for an 8-bit terminal
  return 1;
}

// Whether any byte may need a look: most texts are printable ASCII and pass unread.
bool plain_ascii(std::string_view s) {
  for (const char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u >= 0x7F) return false;
  }
  return true;
}

}  // namespace

ControlAt first_control(std::string_view text) {
  if (plain_ascii(text)) return {};
  for (std::size_t i = 0; i < text.size();) {
    bool control = false;
    const std::size_t n = character_at(text, i, control);
    if (control) return {i, n};
    i += n;
  }
  return {};
}

std::string escape_controls(std::string_view text, std::string_view keep) {
  if (plain_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool control = false;
    const std::size_t n = character_at(text, i, control);
    if (control && keep.find(text[i]) == std::string_view::npos) {
      out += control_name(text, {i, n});
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string control_name(std::string_view text, ControlAt c) {
  std::string out;
  for (std::size_t k = c.at; k < c.at + c.size && k < text.size(); ++k) {
    const auto u = static_cast<unsigned char>(text[k]);
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  }
  return out;
}

}  // namespace device
