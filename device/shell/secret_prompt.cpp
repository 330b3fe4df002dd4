#include "device/shell/secret_prompt.hpp"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace ldapsh {

namespace {

void interrupted(int /*signal*/) {}

// The terminal with echo off (the line break still echoed) and SIGINT ending a read, for as long
// as it lives; then both as they were.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= static_cast<tcflag_t>(ECHONL | ICANON | ISIG);
    // Flushed: what was typed before the prompt showed was echoed, and is not taken.
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) return;
    quiet_ = true;
    struct sigaction sa {};
    sa.sa_handler = interrupted;  // without SA_RESTART: Ctrl-C ends the read
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &saved_interrupt_);
  }
  ~QuietTerminal() {
    if (!quiet_) return;
    sigaction(SIGINT, &saved_interrupt_, nullptr);
    tcsetattr(fd_, TCSADRAIN, &saved_);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  bool quiet() const { return quiet_; }

 private:
  int fd_;
  termios saved_{};
  struct sigaction saved_interrupt_ {};
  bool quiet_ = false;
};

enum class Ending : std::uint8_t { Line, Abandoned, Failed };

}  // namespace

PromptedSecret read_secret(int fd, std::string_view prompt, Sink& terminal) {
  PromptedSecret out;
  const QuietTerminal quiet(fd);
  if (!quiet.quiet()) {
    out.why = "the terminal cannot hide what is typed";
    return out;
  }
  terminal.out(prompt);
  char line[kLongestPromptedSecret];
  std::size_t length = 0;
  bool too_long = false;
  char c = 0;
  Ending ending = Ending::Failed;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') {
        ending = Ending::Line;
        break;
      }
      if (length < sizeof line)
        line[length++] = c;
      else
        too_long = true;
      continue;
    }
    // Ctrl-C (the read interrupted) or Ctrl-D (the end of input).
    if (n == 0 || errno == EINTR) ending = Ending::Abandoned;
    break;
  }
  if (ending == Ending::Line && !too_long)
    out.secret = ldapclient::Secret(std::string(line, length));
  explicit_bzero(line, sizeof line);
  explicit_bzero(&c, sizeof c);
  if (ending != Ending::Line) terminal.out("\n");  // the line break the terminal did not echo
  if (ending == Ending::Abandoned) out.why = "nothing was typed";
  if (ending == Ending::Failed) out.why = "the terminal cannot be read";
  if (too_long) out.why = "it is longer than " + std::to_string(kLongestPromptedSecret) + " bytes";
  return out;
}

}  // namespace ldapsh
