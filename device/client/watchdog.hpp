// SPDX-License-Identifier: Apache-2.0
// Bounds what libldap does not: a TLS handshake with a server that accepts TCP and then stays
// silent spins for ever in libldap 2.5 with GnuTLS. Armed around each exchange on a TLS
// connection; at the deadline it shuts the connection's socket down, which ends the handshake
// with an error. One thread per login, started when a TLS exchange first needs it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ldapclient {

class Watchdog {
 public:
  using Moment = std::chrono::steady_clock::time_point;

  Watchdog() = default;
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Starts watching the exchange that begins now; the socket may be named later.
  void arm(Moment deadline);
  // The connection's socket, once it is connected; -1 when it is gone.
  void set_socket(int fd);
  // Ends the watch; whether the deadline cut the exchange.
  bool disarm();

 private:
  void run();
  void cut_locked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stopping_ = false;
  bool armed_ = false;
  bool expired_ = false;  // the deadline passed during the armed exchange
  bool cut_ = false;      // and the socket was shut down
  Moment deadline_{};
  int fd_ = -1;
};

}  // namespace ldapclient
