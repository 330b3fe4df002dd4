// SPDX-License-Identifier: Apache-2.0
// Where the monitoring service's lines go: standard error, or syslog. One line per event (a
// state change, the feature switched, a server that cannot be probed, a store fault), printable
// and never holding a secret.
#pragma once

#include <syslog.h>

#include <string_view>

namespace ldapmond {

class Log {
 public:
  virtual ~Log() = default;
  // `priority` is a syslog priority (LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO).
  virtual void line(int priority, std::string_view text) = 0;
};

// "ldapmond: TEXT\n" on standard error, each line in one write.
class StderrLog final : public Log {
 public:
  void line(int priority, std::string_view text) override;
};

// The daemon facility, tagged ldapmond with the process id.
class SyslogLog final : public Log {
 public:
  SyslogLog();
  ~SyslogLog() override;
  SyslogLog(const SyslogLog&) = delete;
  SyslogLog& operator=(const SyslogLog&) = delete;
  void line(int priority, std::string_view text) override;
};

}  // namespace ldapmond
