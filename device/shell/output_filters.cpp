// SPDX-License-Identifier: Apache-2.0

#include "device/shell/output_filters.hpp"

namespace ldapsh {

Pattern::Pattern(const std::string& text) {
  ok_ = regcomp(&re_, text.c_str(), REG_EXTENDED | REG_NOSUB) == 0;
}

Pattern::~Pattern() {
  if (ok_) regfree(&re_);
}

bool Pattern::matches(std::string_view line) const {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  const std::string bare(line);
  return ok_ && regexec(&re_, bare.c_str(), 0, nullptr, 0) == 0;
}

namespace {

constexpr std::size_t kTabStop = 8;  // as a terminal shows a tab

// The columns of blanks a line begins with, a tab to the next tab stop.
std::size_t indent(std::string_view line) {
  std::size_t column = 0;
  for (const char c : line) {
    if (c == ' ')
      ++column;
    else if (c == '\t')
      column = (column / kTabStop + 1) * kTabStop;
    else
      break;
  }
  return column;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

// One filter: whole lines in, the lines it keeps out to the next sink.
class FilterChain::Stage : public Sink {
 public:
  Stage(Sink& next, const LineFilter& f) : next_(next), kind_(f.kind), pattern_(f.pattern) {}

  void out(std::string_view text) override {
    partial_.append(text);
    std::size_t start = 0;
    for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
      line(std::string_view(partial_).substr(start, nl + 1 - start));
    partial_.erase(0, start);
  }
  void diag(std::string_view text) override { next_.diag(text); }
  // The last line, and the count; the sink after it is ended by its owner.
  void finish() override {
    if (!partial_.empty()) line(partial_);
    partial_.clear();
    if (kind_ == LineFilter::Count) next_.out(std::to_string(counted_) + "\n");
  }

 private:
  void line(std::string_view l) {
    switch (kind_) {
      case LineFilter::Include:
        if (pattern_.matches(l)) next_.out(l);
        return;
      case LineFilter::Exclude:
        if (!pattern_.matches(l)) next_.out(l);
        return;
      case LineFilter::Begin:
        begun_ = begun_ || pattern_.matches(l);
        if (begun_) next_.out(l);
        return;
      case LineFilter::Section:
        // Inside a section the lines indented more than its first line are its own; any other
        // line (a blank one too) ends it, and may begin the next.
        if (in_section_ && !blank(l) && indent(l) > section_indent_) {
          next_.out(l);
          return;
        }
        in_section_ = pattern_.matches(l);
        section_indent_ = indent(l);
        if (in_section_) next_.out(l);
        return;
      case LineFilter::Count:
        ++counted_;
        return;
    }
  }

  Sink& next_;
  LineFilter::Kind kind_;
  Pattern pattern_;
  std::string partial_;
  bool begun_ = false;
  bool in_section_ = false;
  std::size_t section_indent_ = 0;
  std::size_t counted_ = 0;
};

FilterChain::FilterChain(Sink& next, const std::vector<LineFilter>& filters) : next_(next) {
  // Made from the last: each stage passes on to the one after it.
  stages_.resize(filters.size());
  Sink* after = &next;
  for (std::size_t i = filters.size(); i-- > 0;) {
    stages_[i] = std::make_unique<Stage>(*after, filters[i]);
    after = stages_[i].get();
  }
}

FilterChain::~FilterChain() = default;

void FilterChain::out(std::string_view text) {
  if (stages_.empty())
    next_.out(text);
  else
    stages_.front()->out(text);
}

void FilterChain::diag(std::string_view text) { next_.diag(text); }

void FilterChain::finish() {
  for (const auto& stage : stages_) stage->finish();  // each one's last lines go to the next
}

}  // namespace ldapsh
