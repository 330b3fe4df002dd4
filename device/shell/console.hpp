// SPDX-License-Identifier: Apache-2.0
// Where the shell's output goes. Handlers print on the process's standard output themselves;
// while a command runs that output is captured, so that it keeps its place among the command's
// listing, passes the command's filter and is seen by the event history.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ldapsh {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void out(std::string_view text) = 0;   // what the command shows
  virtual void diag(std::string_view text) = 0;  // the shell's own messages
  virtual void finish() {}
  // The error (an errno value) of a write of output that failed since the last call; 0 when
  // none did. A reader that went away (a quit pager, `| head`) is no error: the output then
  // ends quietly.
  virtual int take_write_error() { return 0; }
};

// The process's own standard output and error, as they were at start.
class Terminal : public Sink {
 public:
  Terminal();
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  void out(std::string_view text) override;
  void diag(std::string_view text) override;
  int take_write_error() override;

 private:
  int out_fd_;
  int err_fd_;
  int out_error_ = 0;
  bool reader_gone_ = false;  // standard output's reader went away: nothing more is written
};

// Captures standard output while a command runs. Captures nest: a command run from inside
// another hands the outer one what it has captured so far before it starts its own.
class Capture {
 public:
  using Consumer = std::function<void(std::string_view)>;
  explicit Capture(Consumer consumer);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Hands what was captured so far to the consumer.
  void drain();
  // Drains the capture that is innermost now (before the shell writes anything itself).
  static void drain_active();

  // While one lives, standard output stays on the capture file between captures (the commands
  // of a script, one after another): a capture that ends leaves it redirected and the next one
  // takes it over, without the five system calls of a redirection and its undoing per command.
  // Its end gives standard output back. The shell writes its own output elsewhere (Terminal).
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  };

 private:
  Consumer consumer_;
  int fd_ = -1;
  int saved_ = -1;
  Capture* outer_ = nullptr;
};

}  // namespace ldapsh
