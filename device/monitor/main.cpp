// SPDX-License-Identifier: Apache-2.0
// ldapmond: the device's LDAP server monitoring service.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "device/client/clock.hpp"
#include "device/client/report.hpp"
#include "device/monitor/log.hpp"
#include "device/monitor/monitor.hpp"
#include "device/platform/system_store.hpp"

namespace {

using ldapmond::Log;

constexpr char kUsage[] =
    "usage: ldapmond [--store PATH] [--once] [--foreground] [--syslog]\n"
    "\n"
    "  --store PATH    the configuration store (default: /var/lib/ldapcmd/store.db)\n"
    "  --once          probe every monitored server once, then exit\n"
    "  --foreground    stay in the foreground instead of running as a daemon\n"
    "  --syslog        log to syslog (facility daemon) instead of standard error\n"
    "\n"
    "Every server whose monitoring account has an idle time other than 0 is probed every idle\n"
    "time with that account; its statistics then show whether it is alive. SIGTERM stops the\n"
    "service after the probe in flight, which ends within its server's timeout.\n"
    "Exit status: 0 success (--once: every probe ran), 1 a probe could not run or the LDAP\n"
    "feature is off (--once), 2 the invocation is wrong, 3 the store could not be opened.\n";

enum Exit : int { kOk = 0, kProbeFailed = 1, kUsageError = 2, kNoStore = 3 };

// How long a probe's statistics may wait for another session's lock of the store.
constexpr int kStoreWaitMs = device::kBusyTimeoutMs;

struct Options {
  std::string store = device::kSystemStore;
  bool once = false;
  bool foreground = false;
  bool syslog = false;
};

// 0 with the options, else the exit status.
int parse(int argc, char** argv, Options& o) {
  enum { kStore = 1, kOnce, kForeground, kSyslog, kHelp };
  static const option kLong[] = {{"store", required_argument, nullptr, kStore},
                                 {"once", no_argument, nullptr, kOnce},
                                 {"foreground", no_argument, nullptr, kForeground},
                                 {"syslog", no_argument, nullptr, kSyslog},
                                 {"help", no_argument, nullptr, kHelp},
                                 {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
    switch (c) {
      case kStore:
        o.store = optarg;
        break;
      case kOnce:
        o.once = true;
        break;
      case kForeground:
        o.foreground = true;
        break;
      case kSyslog:
        o.syslog = true;
        break;
      case kHelp:
        std::fputs(kUsage, stdout);
        return -1;
      default:
        std::fprintf(stderr, "ldapmond: unknown or incomplete option %s\n%s", argv[optind - 1],
                     kUsage);
        return kUsageError;
    }
  }
  if (optind != argc) {
    std::fprintf(stderr, "ldapmond: unexpected argument %s\n%s", argv[optind], kUsage);
    return kUsageError;
  }
  if (o.store.empty()) {
    std::fprintf(stderr, "ldapmond: --store needs a path\n");
    return kUsageError;
  }
  return 0;
}

// SIGTERM, SIGINT and SIGHUP, blocked in every thread and read from a descriptor, so that no
// handler runs inside libldap and a wait ends as soon as one comes.
class Signals {
 public:
  Signals() {
    sigemptyset(&set_);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set_, s);
    if (pthread_sigmask(SIG_BLOCK, &set_, nullptr) == 0)
      fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~Signals() {
    if (fd_ >= 0) close(fd_);
  }
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Waits up to `ms` (0: only looks) for a signal; true when one asks to stop. SIGHUP ends the
  // wait: the configuration is read again at once.
  bool wait(int ms) {
    if (stopping_) return true;  // already read, between two probes
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return stopping_;
    signalfd_siginfo info{};
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
        stopping_ = true;
        stop_signal_ = static_cast<int>(info.ssi_signo);
      }
    }
    return stopping_;
  }
  int stop_signal() const { return stop_signal_; }

 private:
  sigset_t set_{};
  int fd_ = -1;
  bool stopping_ = false;
  int stop_signal_ = 0;
};

// Opens the store as it is: the service never makes one, and writes nothing but statistics
// and dead-until moments.
std::unique_ptr<device::Platform> open_store(const std::string& path) {
  return std::make_unique<device::Platform>(
      device::Location(path, {}, device::OpenMode::Existing, kStoreWaitMs));
}

bool store_missing(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

int run_once(const Options& o, Log& log) {
  std::unique_ptr<device::Platform> platform;
  try {
    platform = open_store(o.store);
  } catch (const std::exception& e) {
    log.line(LOG_ERR, "cannot open the store: " + ldapclient::printable(e.what()));
    return kNoStore;
  }
  const ldapclient::RealClock clock;
  ldapmond::Monitor monitor(*platform, clock, log);
  const ldapmond::RoundReport r = monitor.round(true);
  if (!r.configuration_read) return kProbeFailed;
  if (!r.feature_on) return kProbeFailed;
  return r.not_probed == 0 ? kOk : kProbeFailed;
}

int run_service(const Options& o, Log& log, Signals& signals, int ready_fd) {
  const auto ready = [&ready_fd] {
    if (ready_fd < 0) return;
    const char ok = 0;
    // A starter that is gone needs no answer.
    [[maybe_unused]] const ssize_t n = write(ready_fd, &ok, 1);
    close(ready_fd);
    ready_fd = -1;
  };
  const ldapclient::RealClock clock;
  std::unique_ptr<device::Platform> platform;
  std::unique_ptr<ldapmond::Monitor> monitor;
  bool said_missing = false;
  log.line(LOG_INFO, "monitoring the servers of the store " + ldapclient::printable(o.store));
  while (!signals.wait(0)) {
    if (!platform) {
      try {
        platform = open_store(o.store);
        monitor = std::make_unique<ldapmond::Monitor>(*platform, clock, log);
      } catch (const std::exception& e) {
        // A new device has no store yet, and its LDAP feature is off: wait for both.
        if (!store_missing(o.store)) {
          log.line(LOG_ERR, "cannot open the store: " + ldapclient::printable(e.what()));
          return kNoStore;
        }
        if (!said_missing)
          log.line(LOG_NOTICE, "the store does not exist yet: the LDAP feature is off, waiting");
        said_missing = true;
      }
    }
    ready();
    if (monitor) monitor->round(false, [&signals] { return signals.wait(0); });
    const ldapclient::u64 wait_s =
        monitor ? monitor->seconds_to_next_round() : ldapmond::kRescanSeconds;
    signals.wait(static_cast<int>(wait_s * 1000));
  }
  log.line(LOG_INFO, std::string("stopping on ") + sigabbrev_np(signals.stop_signal()));
  return kOk;
}

// Into the background, away from the terminal. Returns in the service, with the descriptor
// on which it tells its starter that it runs; the starter exits 0 then, or 3 when the service
// ended before (it said why on standard error).
int daemonize(int& ready_fd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child > 0) {
    close(p[1]);
    int status = 0;
    waitpid(child, &status, 0);
    char byte = 0;
    _exit(read(p[0], &byte, 1) == 1 ? kOk : kNoStore);
  }
  close(p[0]);
  setsid();
  // The service is the child of a session leader, so it never gets a terminal back.
  const pid_t service = fork();
  if (service < 0) _exit(kNoStore);
  if (service > 0) _exit(kOk);
  if (chdir("/") != 0) return -1;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ready_fd = p[1];
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int rc = parse(argc, argv, o)) return rc < 0 ? kOk : rc;
  Signals signals;
  if (!signals.ok()) {
    std::fprintf(stderr, "ldapmond: cannot take the signals: %s\n", std::strerror(errno));
    return kNoStore;
  }
  std::unique_ptr<Log> log;
  if (o.syslog)
    log = std::make_unique<ldapmond::SyslogLog>();
  else
    log = std::make_unique<ldapmond::StderrLog>();
  if (o.once) return run_once(o, *log);
  int ready_fd = -1;
  if (!o.foreground && daemonize(ready_fd) != 0) {
    log->line(LOG_ERR, std::string("cannot become a daemon: ") + std::strerror(errno));
    return kNoStore;
  }
  return run_service(o, *log, signals, ready_fd);
}
