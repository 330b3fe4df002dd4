// SPDX-License-Identifier: Apache-2.0

#include "device/client/escape.hpp"

#include <ldap.h>

#include <cstdio>
#include <new>

namespace ldapclient {

namespace {
// Turns a user name into text that can stand inside a search filter or a distinguished name.
// Escaping and substitution are separate steps: substitute_userid inserts its value exactly as
// given, so the value must already have been escaped for the kind of text it goes into.
constexpr std::string_view kUserid = "$userid";
constexpr std::string_view kDnSpecials = ",+\"\\<>;=";
}  // namespace

std::string filter_value(std::string_view value) {
  berval in{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
  berval out{0, nullptr};
  if (ldap_bv2escaped_filter_value(&in, &out) != 0) throw std::bad_alloc();
  std::string escaped(out.bv_val, out.bv_len);
  ber_memfree(out.bv_val);
  return escaped;
}

std::string dn_value(std::string_view value) {
  std::string out;
  // Three characters per byte is the worst case: 0xC3 becomes \C3.
  out.reserve(value.size() * 3);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "\\%02X", b);
      out += hex;
      continue;
    }
    const bool leading = i == 0 && (c == '#' || c == ' ');
    const bool trailing = i + 1 == value.size() && c == ' ';
    // A name of one space is both leading and trailing, yet gets a single backslash.
    if (leading || trailing || kDnSpecials.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string substitute_userid(std::string_view text, std::string_view value) {
  std::string out;
  out.reserve(text.size() + value.size());
  for (std::size_t at = 0;;) {
    const std::size_t hit = text.find(kUserid, at);
    if (hit == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, hit - at));
    out.append(value);
    // Resumes in text behind the token, so a value containing $userid cannot loop.
    at = hit + kUserid.size();
  }
}

}  // namespace ldapclient
