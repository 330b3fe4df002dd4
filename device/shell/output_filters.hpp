// SPDX-License-Identifier: Apache-2.0
// The line filters of a command's output (`| include`, `| exclude`, `| begin`, `| section`,
// `| count`), chained: each passes the lines it keeps to the next, the last to the terminal.
#pragma once

#include <regex.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/shell/console.hpp"
#include "device/shell/grammar.hpp"

namespace ldapsh {

// An extended regular expression, compiled; a line matches it without its line break.
class Pattern {
 public:
  explicit Pattern(const std::string& text);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  bool ok() const { return ok_; }
  bool matches(std::string_view line) const;

 private:
  regex_t re_{};
  bool ok_ = false;
};

// The filters in the order given, in front of `next`: what is written to out() goes through
// each, and finish() ends them in turn (the count writes its number then), not `next`. An
// expression that does not compile matches nothing (the shell refuses it before it runs).
class FilterChain : public Sink {
 public:
  FilterChain(Sink& next, const std::vector<LineFilter>& filters);
  ~FilterChain() override;
  FilterChain(const FilterChain&) = delete;
  FilterChain& operator=(const FilterChain&) = delete;
  void out(std::string_view text) override;
  void diag(std::string_view text) override;
  void finish() override;

 private:
  class Stage;
  std::vector<std::unique_ptr<Stage>> stages_;  // the first takes the output
  Sink& next_;
};

}  // namespace ldapsh
