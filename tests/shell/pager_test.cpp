// SPDX-License-Identifier: Apache-2.0
// The pager on its own, its keys read from a pseudo-terminal: how many rows each page shows,
// wide lines counted as the rows the terminal wraps them into.
#include "device/shell/pager.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace {

class Collect : public ldapsh::Sink {
 public:
  void out(std::string_view text) override { got.append(text); }
  void diag(std::string_view) override {}
  std::string got;
};

class Keys {
 public:
  Keys() { EXPECT_EQ(openpty(&typed_, &read_, nullptr, nullptr, nullptr), 0); }
  ~Keys() {
    close(typed_);
    close(read_);
  }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  void type(const std::string& keys) const {
    EXPECT_EQ(write(typed_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int fd() const { return read_; }

 private:
  int typed_ = -1, read_ = -1;
};

const std::string kErase = "\r" + std::string(ldapsh::kMorePrompt.size(), ' ') + "\r";

TEST(Pager, PagesCountTheRowsTheTerminalShows) {
  struct Case {
    const char* name;
    std::string keys;  // typed before the output comes
    std::string output;
    std::string shown;
  };
  const std::string more(ldapsh::kMorePrompt);
  const std::string wide(35, 'w');  // three rows and a half of a 10-column terminal
  const Case cases[] = {
      {"a page, then quit", "q", "1\n2\n3\n4\n5\n", "1\n2\n3\n" + more + kErase},
      {"space: a page more", " q", "1\n2\n3\n4\n5\n6\n7\n8\n",
       "1\n2\n3\n" + more + kErase + "4\n5\n6\n" + more + kErase},
      {"enter: a line more", "\rq", "1\n2\n3\n4\n5\n",
       "1\n2\n3\n" + more + kErase + "4\n" + more + kErase},
      {"a wide line takes its rows", "q", wide + "\nafter\n", std::string(30, 'w') + more + kErase},
      {"a line as wide as the terminal takes one row", "q", std::string(10, 'x') + "\n1\n2\n3\n",
       std::string(10, 'x') + "\n1\n2\n" + more + kErase},
      {"what fits shows without a prompt", "", "1\n2\n3\n", "1\n2\n3\n"},
      {"another key rings the bell", "xq", "1\n2\n3\n4\n", "1\n2\n3\n" + more + "\a" + kErase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keys keys;
    keys.type(c.keys);
    Collect terminal;
    ldapsh::Pager pager(terminal, keys.fd(), 4, 10);
    for (std::size_t i = 0; i < c.output.size(); i += 3) pager.out(c.output.substr(i, 3));
    EXPECT_EQ(terminal.got, c.shown);
  }
}

}  // namespace
