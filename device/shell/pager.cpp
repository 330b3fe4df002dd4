// SPDX-License-Identifier: Apache-2.0

#include "device/shell/pager.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "device/shell/grammar.hpp"

namespace ldapsh {

namespace {

constexpr char kInterrupt = '\x03';  // Ctrl-C, taken as a key while the pager waits
constexpr char kBell = '\a';

// One key from the terminal, read without echo and without the line discipline's signals;
// nothing when the terminal is gone.
std::optional<char> read_key(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return std::nullopt;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return std::nullopt;
  char key = 0;
  ssize_t n;
  do {
    n = ::read(fd, &key, 1);
  } while (n < 0 && errno == EINTR);
  tcsetattr(fd, TCSANOW, &saved);
  if (n != 1) return std::nullopt;
  return key;
}

}  // namespace

Pager::Pager(Sink& next, int keys, std::size_t page_lines, std::size_t columns)
    : next_(next),
      keys_(keys),
      // The last row of a page is the prompt's; a page of one row still shows one.
      page_(page_lines > 1 ? page_lines - 1 : 1),
      columns_(columns > 0 ? columns : kDefaultColumns),
      allowed_(page_) {}

void Pager::out(std::string_view text) {
  if (quit_) return;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool shows = c != '\n' && !utf8_continuation(c);
    if (shows && column_ >= columns_) {  // the terminal wraps before it
      ++rows_;
      column_ = 0;
    }
    if (column_ == 0 && rows_ >= allowed_ && (shows || c == '\n')) {
      next_.out(text.substr(start, i - start));
      start = i;
      if (!more()) {
        quit_ = true;
        return;
      }
    }
    if (c == '\n') {
      ++rows_;
      column_ = 0;
    } else if (shows) {
      ++column_;
    }
  }
  next_.out(text.substr(start));
}

bool Pager::more() {
  next_.out(kMorePrompt);
  bool go_on = false;
  for (;;) {
    const std::optional<char> key = read_key(keys_);
    if (!key || *key == kQuit || *key == 'Q' || *key == kInterrupt) break;
    if (*key == kNextPage || *key == '\r' || *key == '\n') {
      allowed_ = rows_ + (*key == kNextPage ? page_ : 1);
      go_on = true;
      break;
    }
    next_.out(std::string(1, kBell));
  }
  next_.out("\r" + std::string(kMorePrompt.size(), ' ') + "\r");  // the prompt's row cleared
  return go_on;
}

TerminalSize terminal_size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_row, ws.ws_col};
}

}  // namespace ldapsh
