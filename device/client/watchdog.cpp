// SPDX-License-Identifier: Apache-2.0

#include "device/client/watchdog.hpp"

#include <sys/socket.h>

namespace ldapclient {

// Runs one thread that sleeps until the armed deadline and then shuts the socket down. The flags,
// deadline and descriptor are shared under one mutex. The first arm starts the thread; destruction
// sets the stop flag, wakes the thread and joins it, with the mutex released so that it can
// finish.
Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::arm(Moment deadline) {
  {
    std::lock_guard lock(mutex_);
    armed_ = true;
    expired_ = false;
    cut_ = false;
    deadline_ = deadline;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_all();
}

void Watchdog::set_socket(int fd) {
  std::lock_guard lock(mutex_);
  fd_ = fd;
  // Connected only after the deadline passed: cut it at once.
  if (armed_ && expired_ && !cut_) cut_locked();
}

bool Watchdog::disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  return cut_;
}

void Watchdog::cut_locked() {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_RDWR);
  cut_ = true;
}

void Watchdog::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!armed_ || expired_) {
      wake_.wait(lock);
      continue;
    }
    const Moment deadline = deadline_;
    // The wait gives up the mutex, so the watch may have been disarmed or given a new deadline
    // meanwhile; a timeout for an old deadline must not cut the current exchange.
    if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && armed_ &&
        deadline_ == deadline && std::chrono::steady_clock::now() >= deadline) {
      expired_ = true;
      cut_locked();
    }
  }
}

}  // namespace ldapclient
