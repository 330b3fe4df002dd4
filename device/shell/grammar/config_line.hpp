// SPDX-License-Identifier: Apache-2.0
// One line of the running configuration, spelled from the row of the command that reads it back:
// a command and the line that saves it cannot drift apart.
#pragma once

#include <string>
#include <string_view>

#include "device/shell/grammar.hpp"

namespace ldapsh {

// A value as running-config writes it: double-quoted with \" and \\ escapes when it is empty or
// holds a space, a quote, a backslash, '?', '|' or a control character, which is written \xNN
// (refused when read back); otherwise as it is.
std::string quote_value(std::string_view v);

class ConfigLine {
 public:
  // The row's words up to its first value or option, after "no " when negated. Lines inside a
  // sub-mode are indented; the one that leaves it stands at the top again.
  explicit ConfigLine(const CommandDef& row, bool negated = false);

  // The value in the row's next place, then the row's words up to the next value or option.
  ConfigLine& value(std::string_view text);
  ConfigLine& value(u32 number);
  // An option of the row with its value; a text left out when it is empty, unless `always`.
  ConfigLine& option(const Elem& e, std::string_view text, bool always = false);
  ConfigLine& option(const Elem& e, u32 number);
  ConfigLine& flag(const Elem& e);

  // The line and its line break, added to `out`.
  void end(std::string& out) const;
  const std::string& text() const { return text_; }

 private:
  void words();
  const CommandDef& row_;
  std::size_t next_ = 0;  // the row's element in the next place
  std::string text_;
};

}  // namespace ldapsh
