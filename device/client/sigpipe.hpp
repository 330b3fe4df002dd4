// SPDX-License-Identifier: Apache-2.0
// libldap and GnuTLS write to sockets with write(), which raises SIGPIPE when the server has
// closed the connection (or the watchdog shut it down): in a shell or a PAM host that would end
// the process. While a login runs, SIGPIPE is blocked on its thread, and one that it raised is
// taken away before the mask is put back, so the host never sees it.
#pragma once

#include <signal.h>

namespace ldapclient {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t saved_{};
  bool was_pending_ = false;
  bool blocked_ = false;
};

}  // namespace ldapclient
