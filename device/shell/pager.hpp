// SPDX-License-Identifier: Apache-2.0
// The pager of a person's terminal: a command's output a page at a time, a key between pages.
#pragma once

#include <cstddef>
#include <string_view>

#include "device/shell/console.hpp"

namespace ldapsh {

// What the pager shows between pages, and the keys it takes there.
inline constexpr std::string_view kMorePrompt = " --More-- ";
inline constexpr char kNextPage = ' ';
inline constexpr char kQuit = 'q';
// When no length was set and the terminal does not tell its own.
inline constexpr std::size_t kDefaultPageLines = 24;
inline constexpr std::size_t kDefaultColumns = 80;

// Shows the output on `next` one page of `page_lines` rows at a time, the last row of each for
// kMorePrompt: then space shows the next page, Enter (or Return) one more line, q (or Ctrl-C,
// or the terminal gone) quits: the rest of the output is dropped quietly, as a pager that is
// quit drops it. Rows are counted as the terminal shows them, `columns` wide (a line wider wraps).
// Keys are read from `keys`, the terminal, one at a time without echo.
class Pager : public Sink {
 public:
  Pager(Sink& next, int keys, std::size_t page_lines, std::size_t columns);
  void out(std::string_view text) override;
  void diag(std::string_view text) override { next_.diag(text); }
  int take_write_error() override { return next_.take_write_error(); }

 private:
  // Waits for a key at the prompt: whether to go on, and then how many rows more.
  bool more();

  Sink& next_;
  int keys_;
  std::size_t page_;        // rows shown before each prompt
  std::size_t columns_;     // of the terminal
  std::size_t rows_ = 0;    // rows written
  std::size_t allowed_;     // rows that may be written before the next prompt
  std::size_t column_ = 0;  // of the row being written
  bool quit_ = false;
};

// The rows and columns of the terminal at `fd`; 0 each when it does not say.
struct TerminalSize {
  std::size_t rows = 0, columns = 0;
};
TerminalSize terminal_size(int fd);

}  // namespace ldapsh
