// SPDX-License-Identifier: Apache-2.0

#include "device/shell/console.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ldapsh {

namespace {

// 0, or the errno of the write that failed (a write that wrote nothing: EIO).
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

thread_local Capture* g_active = nullptr;

// Standard output left on a capture file while a Capture::Hold lives, and where it was before.
struct Parked {
  bool held = false;
  int fd = -1;
  int saved = -1;
};
thread_local Parked g_parked;

// Emptied capture files kept for the next command: making and dropping one per command was a
// good part of a long script's system time.
thread_local std::vector<int> g_spare_files;
constexpr std::size_t kSpareFiles = 4;

int take_capture_file() {
  if (!g_spare_files.empty()) {
    const int fd = g_spare_files.back();
    g_spare_files.pop_back();
    return fd;
  }
  return memfd_create("ldapsh-console", MFD_CLOEXEC);
}

// `fd` is empty, its offset at the start.
void give_back_capture_file(int fd) {
  if (g_spare_files.size() < kSpareFiles) {
    g_spare_files.push_back(fd);
    return;
  }
  close(fd);
}

}  // namespace

Terminal::Terminal() {
  std::fflush(stdout);
  out_fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  err_fd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

Terminal::~Terminal() {
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void Terminal::out(std::string_view text) {
  Capture::drain_active();
  if (reader_gone_) return;
  const int error = write_all(out_fd_ >= 0 ? out_fd_ : STDOUT_FILENO, text);
  if (error == EPIPE)
    reader_gone_ = true;
  else if (error != 0 && out_error_ == 0)
    out_error_ = error;
}

void Terminal::diag(std::string_view text) {
  Capture::drain_active();
  // Nowhere is left to tell of a failed write of the messages themselves.
  (void)write_all(err_fd_ >= 0 ? err_fd_ : STDERR_FILENO, text);
}

int Terminal::take_write_error() { return std::exchange(out_error_, 0); }

Capture::Capture(Consumer consumer) : consumer_(std::move(consumer)) {
  if (g_active) g_active->drain();
  std::fflush(stdout);
  if (!g_active && g_parked.fd >= 0) {  // redirected already, by the capture before this one
    fd_ = std::exchange(g_parked.fd, -1);
    saved_ = std::exchange(g_parked.saved, -1);
    g_active = this;
    return;
  }
  fd_ = take_capture_file();
  if (fd_ < 0) throw std::runtime_error("cannot capture the console");
  saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) {
    give_back_capture_file(fd_);
    if (saved_ >= 0) close(saved_);
    throw std::runtime_error("cannot capture the console");
  }
  outer_ = g_active;
  g_active = this;
}

Capture::~Capture() {
  drain();
  if (!outer_ && g_parked.held && lseek(fd_, 0, SEEK_END) == 0) {
    g_parked.fd = fd_;
    g_parked.saved = saved_;
    g_active = nullptr;
    return;
  }
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  // Drained: empty unless it could not be emptied, and then it is not kept.
  if (lseek(fd_, 0, SEEK_END) == 0)
    give_back_capture_file(fd_);
  else
    close(fd_);
  g_active = outer_;
}

void Capture::drain() {
  std::fflush(stdout);
  const off_t size = lseek(fd_, 0, SEEK_CUR);
  if (size <= 0) return;
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (ftruncate(fd_, 0) == 0) lseek(fd_, 0, SEEK_SET);
  // The consumer may write to the terminal, which drains the active capture: this one.
  Capture* self = g_active;
  g_active = nullptr;
  consumer_(text);
  g_active = self;
}

void Capture::drain_active() {
  if (g_active) g_active->drain();
}

Capture::Hold::Hold() { g_parked.held = !g_active; }

Capture::Hold::~Hold() {
  g_parked.held = false;
  if (g_parked.fd < 0) return;
  // Whatever reached standard output since the last capture goes where it was meant to.
  std::fflush(stdout);
  const int fd = std::exchange(g_parked.fd, -1);
  const int saved = std::exchange(g_parked.saved, -1);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size > 0) {
    std::vector<char> left(static_cast<std::size_t>(size));
    if (pread(fd, left.data(), left.size(), 0) == size)
      (void)write_all(STDOUT_FILENO, {left.data(), left.size()});
    close(fd);
    return;
  }
  lseek(fd, 0, SEEK_SET);
  give_back_capture_file(fd);
}

}  // namespace ldapsh
