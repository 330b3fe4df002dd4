// SPDX-License-Identifier: Apache-2.0

#include "device/shell/secret_prompt.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace ldapsh {

namespace {

volatile sig_atomic_t g_interrupted = 0;

void interrupted(int /*signal*/) { g_interrupted = 1; }

// The terminal with echo off (the line break still echoed), and SIGINT blocked but while the
// prompt waits for a key, for as long as it lives; then both as they were. Blocked, a Ctrl-C
// that comes between the prompt and the wait is not lost: the wait sees it at once.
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
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, &saved_mask_);
    waiting_mask_ = saved_mask_;
    sigdelset(&waiting_mask_, SIGINT);
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = interrupted;  // without SA_RESTART: Ctrl-C ends the wait
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &saved_interrupt_);
  }
  ~QuietTerminal() {
    if (!quiet_) return;
    // The shell's own handler first: a Ctrl-C still pending goes to it once unblocked.
    sigaction(SIGINT, &saved_interrupt_, nullptr);
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    tcsetattr(fd_, TCSADRAIN, &saved_);
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  bool quiet() const { return quiet_; }
  // The signal mask while waiting for a key: SIGINT let through.
  const sigset_t* waiting_mask() const { return &waiting_mask_; }

 private:
  int fd_;
  termios saved_{};
  sigset_t saved_mask_{};
  sigset_t waiting_mask_{};
  struct sigaction saved_interrupt_ {};
  bool quiet_ = false;
};

enum class Got : std::uint8_t { Byte, Abandoned, Failed };

// Waits for the next byte typed and reads it.
Got next_byte(int fd, const QuietTerminal& quiet, char& c) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (ppoll(&p, 1, nullptr, quiet.waiting_mask()) < 0) {
      if (errno != EINTR) return Got::Failed;
      if (g_interrupted != 0) return Got::Abandoned;  // Ctrl-C
      continue;
    }
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) return Got::Byte;
    if (n == 0) return Got::Abandoned;  // Ctrl-D: the end of input
    if (errno != EINTR && errno != EAGAIN) return Got::Failed;
  }
}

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
  Got got = Got::Byte;
  while ((got = next_byte(fd, quiet, c)) == Got::Byte && c != '\n') {
    if (length < sizeof line)
      line[length++] = c;
    else
      too_long = true;
  }
  if (got == Got::Byte && !too_long) out.secret = ldapclient::Secret(std::string(line, length));
  explicit_bzero(line, sizeof line);
  explicit_bzero(&c, sizeof c);
  if (got != Got::Byte) terminal.out("\n");  // the line break the terminal did not echo
  if (got == Got::Abandoned) out.why = "nothing was typed";
  if (got == Got::Failed) out.why = "the terminal cannot be read";
  if (too_long) out.why = "it is longer than " + std::to_string(kLongestPromptedSecret) + " bytes";
  return out;
}

}  // namespace ldapsh
