// SPDX-License-Identifier: Apache-2.0

#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "device/platform/services.hpp"
#include "platform/codes.hpp"

namespace shell_test {

namespace {

// The pointers borrow from args, which must outlive the result. execv wants the list closed by a
// null pointer and does not write through the pointers, so casting const away is harmless.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> v;
  v.push_back(const_cast<char*>(LDAPSH_PATH));
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Called in the child after the fork, so the test process keeps its own environment. Both home
// variables point into the test's folder, which keeps the user's own files out of play.
void set_env(const std::string& state, const std::string& preload = "") {
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  setenv("HOME", state.c_str(), 1);
  setenv("TERM", "vt100", 1);
  if (!preload.empty()) {
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // A sanitized shell insists on its runtime coming first otherwise.
    const char* asan = getenv("ASAN_OPTIONS");
    // Appends to options already set instead of replacing them.
    const std::string options =
        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ldapsh-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, hence the writable buffer.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not report failure by throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

// Edits a server entry through the device layer in the test's own process, without the shell.
// change() sees the stored entry, or a blank one with just the host when there is none.
void store_server(const std::string& store, const std::string& host,
                  const std::function<void(ldapcmd::ServerEntry&)>& change) {
  device::Platform p(store);
  ldapcmd::ServerEntry e{};
  e.host.assign(host);
  if (p.server_config(ldapcmd::CMI_OP_GET, &e, ldapcmd::MODE_ALL) != 0) {
    e = ldapcmd::ServerEntry{};
    e.host.assign(host);
  }
  change(e);
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(p.server_config(ldapcmd::CMI_OP_SET, &e, ldapcmd::MODE_ALL), 0u) << host;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Runs the shell to its end with input on standard input and gathers both outputs. Throws if the
// pipes cannot be made.
Outcome run_shell(const std::vector<std::string>& args, const std::string& input,
                  const std::string& state, const std::string& cwd,
                  const std::vector<std::string>& env, const std::function<void()>& in_child) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the shell; the dup2 copies do not inherit
  // the flag. A leftover write end of its own input would keep the shell from ever seeing end of
  // file.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    set_env(state);
    // Applied after set_env, so an entry here overrides it. "NAME" without "=" sets an empty
    // value.
    for (const std::string& e : env) {
      const std::size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), eq == std::string::npos ? "" : e.c_str() + eq + 1, 1);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (in_child) in_child();
    auto argv = argv_of(args);
    execv(LDAPSH_PATH, argv.data());
    // _exit skips the exit handlers and buffered output copied from the test process.
    _exit(127);
  }
  // The parent's copies of the write ends must go, or the reads below would never meet end of
  // file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A shell that exits before reading its input then makes write fail instead of killing the test
  // process.
  signal(SIGPIPE, SIG_IGN);
  Outcome r;
  std::size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  // Serves the three pipes together, since a shell blocked on a full output pipe would stop
  // reading its input.
  while (out_open || err_open) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // The 20 seconds limit one silence, not the whole run.
    if (poll(fds, in_fd >= 0 ? 3 : 2, 20000) <= 0) break;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0)
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      else
        (i == 0 ? out_open : err_open) = false;
    }
    // POLLERR means the reader is gone; the write then fails and the input is closed.
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
      const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A shell ended by a signal is reported as -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Makes outputs made under different keys comparable. The quoted form is tried first, as the
// one-word form would stop at a space inside quotes.
std::string mask_stored_passwords(const std::string& text) {
  // A stored form is one word, or one quoted text with \" and \\ inside.
  static const std::regex stored(R"re(encrypted-password ("(?:[^"\\]|\\.)*"|\S+))re");
  static const std::regex fingerprint("! key fingerprint [0-9a-f]{16}\n");
  return std::regex_replace(std::regex_replace(text, stored, "encrypted-password <stored>"),
                            fingerprint, "! key fingerprint <key>\n");
}

Outcome ShellTest::sh(std::vector<std::string> args, const std::string& input) const {
  // Goes in front, so that a subcommand such as "key export" still follows the options.
  args.insert(args.begin(), {"--store", store()});
  return run_shell(args, input, dir());
}

std::string ShellTest::file(const std::string& name, const std::string& text) const {
  write_file(dir() + "/" + name, text);
  return dir() + "/" + name;
}

// Passes the commands to one process, so a mode entered by one, such as a group, holds for the
// next.
Outcome ShellTest::lines(const std::vector<std::string>& commands) const {
  std::vector<std::string> args;
  for (const auto& c : commands) {
    args.push_back("-c");
    args.push_back(c);
  }
  return sh(args);
}

Terminal::Terminal(const std::vector<std::string>& args, const std::string& state,
                   const std::string& preload) {
  // A fixed size keeps the screen independent of the terminal the tests run from.
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 200;
  pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    set_env(state, preload);
    auto argv = argv_of(args);
    execv(LDAPSH_PATH, argv.data());
    _exit(127);
  }
}

Terminal::~Terminal() {
  // wait() sets pid_ to -1 once the shell is reaped, so a process number reused since is not
  // killed.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

void Terminal::send(const std::string& keys) {
  std::size_t done = 0;
  // A write may take part of the keys; an error other than an interruption ends the sending
  // quietly.
  while (done < keys.size()) {
    const ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Returns what has arrived, with or without the text, when the limit passes or the terminal
// closes, so callers check the result.
std::string Terminal::read_until(const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // Strips the whole buffer again each round, because an escape sequence can be split between two
  // reads.
  while (plain(pending_).find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
  std::string got = plain(pending_);
  // Output that came after the text is handed over too; a later call will not find it.
  pending_.clear();
  return got;
}

bool Terminal::editing() const {
  termios mode{};
  if (tcgetattr(fd_, &mode) != 0) return false;
  // Line mode and echo both off is the state a line editor sets to read single keys.
  return (mode.c_lflag & (ICANON | ECHO)) == 0;
}

// Gives up with -1 after 200 rounds of at most about 50 ms, roughly ten seconds. Output read here
// is dropped.
int Terminal::wait() {
  int status = 0;
  // Drain what is left so that the shell is never blocked writing.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      // On a closed terminal poll returns at once; without the pause the rounds would be spent
      // before the shell is reaped.
      if (read(fd_, buf, sizeof buf) <= 0) usleep(10000);
    }
  }
  return -1;
}

// Turns "\x1b[1mab\r\n" into "ab\n".
std::string plain(const std::string& screen) {
  std::string out;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    const char c = screen[i];
    if (c == '\x1b') {  // CSI ... final byte
      if (i + 1 < screen.size() && screen[i + 1] == '[') {
        // Stops on the final byte, which the outer loop then steps over.
        i += 2;
        while (i < screen.size() && !(screen[i] >= '@' && screen[i] <= '~')) ++i;
      }
      // For other escapes only the escape byte itself is dropped.
      continue;
    }
    if (c == '\r' || c == '\a') continue;
    out += c;
  }
  return out;
}

}  // namespace shell_test
