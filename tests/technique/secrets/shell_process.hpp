// SPDX-License-Identifier: Apache-2.0
// Runs the ldapsh binary beside the test executable, as a person or a script would: its
// standard output and error captured whole, or read as they come for a test that kills it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace shell_process {

// The directory of the running test executable; ldapsh is built into the same one.
inline std::string bin_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  return p.substr(0, p.rfind('/'));
}

inline std::string ldapsh() { return bin_dir() + "/ldapsh"; }

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

inline int decode(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// A started shell with pipes on its standard input, output and error.
class Process {
 public:
  explicit Process(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
      return;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      wait();
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  bool write_input(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads what is there within `ms` milliseconds; false once both streams have ended.
  bool pump(int ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) return false;
    if (poll(fds, 2, ms) <= 0) return true;
    read_from(out_, fds[0].revents, out);
    read_from(err_, fds[1].revents, err);
    return out_ >= 0 || err_ >= 0;
  }

  // Drains both streams to their end, then reaps the process.
  int finish() {
    while (pump(10000)) {
    }
    return wait();
  }

  int wait() {
    int ws = 0;
    if (!reaped_ && waitpid(pid_, &ws, 0) == pid_) {
      reaped_ = true;
      status_ = decode(ws);
    }
    return status_;
  }

  std::string out, err;

 private:
  static void read_from(int& fd, short revents, std::string& into) {
    if (fd < 0 || revents == 0) return;
    char buf[65536];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// Runs ldapsh with `args` (after the program name) and `input` on its standard input.
inline Result run(const std::vector<std::string>& args, const std::string& input = {}) {
  std::vector<std::string> all{ldapsh()};
  all.insert(all.end(), args.begin(), args.end());
  Process p(all);
  Result r;
  if (!p.started()) return r;
  p.write_input(input);
  p.close_input();
  r.status = p.finish();
  r.out = std::move(p.out);
  r.err = std::move(p.err);
  return r;
}

// ldapsh on a pseudo-terminal, as a person types at it: each line is sent once the prompt is
// back. Returns everything the terminal showed.
inline Result run_on_terminal(const std::vector<std::string>& args,
                              const std::vector<std::string>& lines) {
  std::vector<std::string> all{ldapsh()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (const std::string& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Result r;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    setenv("TERM", "dumb", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Waits until the terminal shows a prompt (ends in "# ") after `from`.
  auto await_prompt = [&](std::size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::size_t at = r.out.rfind("# ");
      if (at != std::string::npos && at >= from && at + 2 == r.out.size()) return true;
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 200) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      r.out.append(buf, static_cast<std::size_t>(n));
    }
    return false;
  };
  bool ok = await_prompt(0);
  for (const std::string& line : lines) {
    if (!ok) break;
    const std::size_t from = r.out.size();
    const std::string typed = line + "\r";
    ok = ::write(master, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size()) &&
         await_prompt(from + 1);
  }
  const std::string bye = "exit\r";
  if (::write(master, bye.data(), bye.size()) != static_cast<ssize_t>(bye.size())) kill(pid, 9);
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 5000) <= 0) break;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = decode(ws);
  return r;
}

}  // namespace shell_process
