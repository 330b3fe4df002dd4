// SPDX-License-Identifier: Apache-2.0

#include "device/shell/grammar/config_line.hpp"

#include "device/platform/control_bytes.hpp"

namespace ldapsh {

namespace {

constexpr std::string_view kSubModeIndent = "  ";

}  // namespace

std::string quote_value(std::string_view v) {
  bool plain = !v.empty() && device::first_control(v).at == std::string_view::npos;
  for (const unsigned char c : v)
    if (c <= ' ' || c == '"' || c == '\\' || c == '?' || c == '|') plain = false;
  if (plain) return std::string(v);
  std::string out = "\"";
  for (const char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // A control character of a stored value is written \xNN (its backslash the only one not
  // doubled): read back it is refused, as a new value holding one is, never taken as other text.
  return device::escape_controls(out);
}

ConfigLine::ConfigLine(const CommandDef& row, bool negated) : row_(row) {
  if (row.mode != Mode::Top && row.changes != ModeChange::Leave) text_ = kSubModeIndent;
  if (negated) {
    text_ += kNoWord;
    text_ += ' ';
  }
  const std::size_t start = text_.size();
  words();
  text_.erase(start, 1);  // the first word has no blank before it
}

void ConfigLine::words() {
  for (; next_ < row_.elems.size() && row_.elems[next_].kind == ElemKind::Word; ++next_) {
    text_ += ' ';
    text_ += row_.elems[next_].word;
  }
}

ConfigLine& ConfigLine::value(std::string_view text) {
  text_ += ' ' + quote_value(text);
  ++next_;
  words();
  return *this;
}

ConfigLine& ConfigLine::value(u32 number) {
  text_ += ' ' + std::to_string(number);
  ++next_;
  words();
  return *this;
}

ConfigLine& ConfigLine::option(const Elem& e, std::string_view text, bool always) {
  if (text.empty() && !always) return *this;
  flag(e);
  text_ += ' ' + quote_value(text);
  return *this;
}

ConfigLine& ConfigLine::option(const Elem& e, u32 number) {
  flag(e);
  text_ += ' ' + std::to_string(number);
  return *this;
}

ConfigLine& ConfigLine::flag(const Elem& e) {
  text_ += ' ';
  text_ += e.word;
  return *this;
}

void ConfigLine::end(std::string& out) const {
  out += text_;
  out += '\n';
}

}  // namespace ldapsh
