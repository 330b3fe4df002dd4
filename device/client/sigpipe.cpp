// SPDX-License-Identifier: Apache-2.0

#include "device/client/sigpipe.hpp"

#include <pthread.h>

#include <ctime>

namespace ldapclient {

namespace {

sigset_t only_sigpipe() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  return s;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  // One pending already belongs to the host: it is left for the host.
  was_pending_ = sigpipe_pending();
  const sigset_t s = only_sigpipe();
  blocked_ = pthread_sigmask(SIG_BLOCK, &s, &saved_) == 0;
}

SigpipeGuard::~SigpipeGuard() {
  if (!blocked_) return;
  if (!was_pending_ && sigpipe_pending()) {
    const sigset_t s = only_sigpipe();
    const timespec now{0, 0};
    sigtimedwait(&s, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace ldapclient
