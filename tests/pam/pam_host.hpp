// SPDX-License-Identifier: Apache-2.0
// A PAM host inside the test process: service files in a directory of the test's own, read by
// pam_start_confdir, so neither the system's PAM configuration nor a preload is involved. The
// module's log lines are kept: this executable defines pam_syslog and pam_vsyslog, which the
// module binds to before libpam's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "processes.hpp"

namespace pam_test {

struct LogLine {
  int priority;
  std::string text;
};

struct PamRun {
  int code = -1;
  std::vector<std::string> prompts;  // what the module asked, in order
  std::vector<LogLine> log;          // what it logged
  double seconds = 0;
};

// The lines of the log only.
std::vector<std::string> texts(const std::vector<LogLine>& log);

class PamHost {
 public:
  PamHost();
  const std::string& confdir() const { return dir_.path(); }

  // A service whose auth stack is these lines, each a module of ours with its arguments:
  // "required store=... group=corp" becomes "auth required <module> store=... group=corp"; a
  // line that starts with "auth " is taken as it is.
  void service(const std::string& name, const std::vector<std::string>& auth_lines);

  // pam_start_confdir, pam_authenticate (answering every prompt with `password`, or failing
  // the conversation without one), pam_setcred, pam_end.
  PamRun authenticate(const std::string& service, const std::string& user,
                      const std::optional<std::string>& password);

 private:
  ldapclient_test::TempDir dir_{"pam-host"};
};

}  // namespace pam_test
