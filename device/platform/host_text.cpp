// SPDX-License-Identifier: Apache-2.0

#include "device/platform/host_text.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace device {

namespace {

// Sorts a typed host into IPv4 address, IPv6 address or host name, or gives the reason for
// refusing it. The strict address parsers go first; what they reject but still looks like a
// numeric IPv4 form is refused, and only the rest is judged as a name, folded to lower case
// without its final dot.
bool decimal(char ch) { return ch >= '0' && ch <= '9'; }

// A label the C library's address parser reads as a number: decimal (or octal) digits, or
// 0x and hex digits.
bool numeric_label(std::string_view label) {
  // An empty label is not numeric, so "1..2" does not read as an address. A bare "0x" does count,
  // as no digit after it fails the test.
  if (label.empty()) return false;
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
    return std::all_of(label.begin() + 2, label.end(),
                       [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
  return std::all_of(label.begin(), label.end(), decimal);
}

// Every dot-separated label is numeric: the text reads as an IPv4 address of some form.
bool reads_as_ipv4(std::string_view text) {
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    if (!numeric_label(text.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool name_character(char ch) {
  return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '.' || ch == '_';
}

}  // namespace

std::string fold_host_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

HostText host_text(std::string_view typed, std::size_t longest) {
  HostText h;
  // Must precede the parsers: they stop at a NUL and would judge only the text before it.
  if (typed.find('\0') != std::string_view::npos) {
    h.refusal = "Invalid host: a NUL byte";
    return h;
  }
  const std::string text(typed);
  unsigned char address[16];
  if (inet_pton(AF_INET, text.c_str(), address) == 1) {
    h.form = HostForm::IPv4;
    h.text = text;
    return h;
  }
  if (inet_pton(AF_INET6, text.c_str(), address) == 1) {
    h.form = HostForm::IPv6;
    h.text = text;
    return h;
  }
  std::string_view body = typed;
  if (!body.empty() && body.back() == '.') body.remove_suffix(1);
  if (reads_as_ipv4(body)) {
    h.refusal =
        "Invalid IPv4 address: expected four decimal numbers from 0 to 255 without leading "
        "zeros, as in 192.0.2.1";
    return h;
  }
  h.text = fold_host_name(typed);
  // Characters are checked as typed, but length after folding, so a final dot does not count
  // towards the limit. A lone "." folds to nothing and is refused.
  if (h.text.empty() || !std::all_of(typed.begin(), typed.end(), name_character) ||
      h.text.size() > longest)
    h.refusal =
        "Invalid host: expected an IPv4 address, an IPv6 address or a host name of letters, "
        "digits, '-', '.' and '_' (at most " +
        std::to_string(longest) + " characters)";
  return h;
}

}  // namespace device
