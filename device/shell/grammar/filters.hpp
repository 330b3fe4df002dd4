// SPDX-License-Identifier: Apache-2.0
// The output filters a command may be followed by after `|`, chained: the line filters in the
// order given, then at most one structured rendering, last.
#pragma once

#include <string_view>

#include "device/shell/grammar.hpp"

namespace ldapsh {

struct Filter {
  enum class Does : std::uint8_t { Lines, NoMore, Structured };
  std::string_view word;
  Does does;
  LineFilter::Kind lines;  // Lines: which
  Pipe::Form form;         // Structured: which
  bool expression;         // an extended regular expression follows the word
  std::string_view help;
};
inline constexpr Filter kFilters[] = {
    {"include", Filter::Does::Lines, LineFilter::Include, Pipe::Text, true,
     "Only the lines that match an expression"},
    {"exclude", Filter::Does::Lines, LineFilter::Exclude, Pipe::Text, true,
     "Only the lines that do not match an expression"},
    {"begin", Filter::Does::Lines, LineFilter::Begin, Pipe::Text, true,
     "From the first line that matches an expression to the end"},
    {"section", Filter::Does::Lines, LineFilter::Section, Pipe::Text, true,
     "Each line that matches an expression, with the lines indented under it"},
    {"count", Filter::Does::Lines, LineFilter::Count, Pipe::Text, false,
     "The number of lines instead of the lines"},
    {"no-more", Filter::Does::NoMore, LineFilter::Include, Pipe::Text, false,
     "All the output at once, without the pager"},
    {"json", Filter::Does::Structured, LineFilter::Include, Pipe::Json, false,
     "Structured output as JSON (last)"},
    {"xml", Filter::Does::Structured, LineFilter::Include, Pipe::Xml, false,
     "Structured output as XML (last)"},
};

}  // namespace ldapsh
