// SPDX-License-Identifier: Apache-2.0
// The output filters a command may be followed by after `|`.
#pragma once

#include <string_view>

#include "device/shell/grammar.hpp"

namespace ldapsh {

struct Filter {
  std::string_view word;
  Pipe::Kind kind;
  bool structured;  // only after a command with structured output
  std::string_view help;
};
inline constexpr Filter kFilters[] = {
    {"include", Pipe::Include, false, "Show only the lines that match an expression"},
    {"json", Pipe::Json, true, "Structured output as JSON"},
    {"xml", Pipe::Xml, true, "Structured output as XML"},
};
inline constexpr std::string_view kIncludeWord = kFilters[0].word;

}  // namespace ldapsh
