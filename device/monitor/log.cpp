// SPDX-License-Identifier: Apache-2.0

#include "device/monitor/log.hpp"

#include <unistd.h>

#include <string>

namespace ldapmond {

namespace {
constexpr char kName[] = "ldapmond";
}  // namespace

void StderrLog::line(int /*priority*/, std::string_view text) {
  std::string out = std::string(kName) + ": ";
  out.append(text);
  out += '\n';
  // One write per line, so that lines of concurrent writers never interleave; a log that
  // cannot be written loses the line and nothing else.
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

SyslogLog::SyslogLog() { openlog(kName, LOG_PID, LOG_DAEMON); }

SyslogLog::~SyslogLog() { closelog(); }

void SyslogLog::line(int priority, std::string_view text) {
  const std::string s(text);
  syslog(priority, "%s", s.c_str());
}

}  // namespace ldapmond
