// SPDX-License-Identifier: Apache-2.0

#include "pam_host.hpp"

#include <security/pam_appl.h>
#include <security/pam_ext.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pam_test {

namespace {

// A PAM login runs inside the test process, and its prompts, log lines and duration are collected
// in a PamRun. The constructor and service write the files that authenticate has libpam read;
// during that call converse answers the prompts, and the exported syslog functions append to the
// run through g_log. That pointer is shared by the whole process and set only while authenticate
// runs, so logins have to run one at a time.
std::vector<LogLine>* g_log = nullptr;  // the run being logged

struct Conversation {
  std::optional<std::string> password;
  std::vector<std::string> prompts;
};

// Whoever receives the replies releases them with free, hence calloc and strdup instead of new.
// The caller's pointer is set only on success.
int converse(int n, const pam_message** messages, pam_response** responses, void* data) {
  auto* c = static_cast<Conversation*>(data);
  auto* out =
      static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(n), sizeof(pam_response)));
  if (out == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < n; ++i) {
    // Informational and error texts are recorded too, before the style is looked at; their reply
    // stays null from calloc.
    c->prompts.emplace_back(messages[i]->msg != nullptr ? messages[i]->msg : "");
    const int style = messages[i]->msg_style;
    if (style != PAM_PROMPT_ECHO_OFF && style != PAM_PROMPT_ECHO_ON) continue;
    if (!c->password) {
      // Without a password the first prompt already fails, so no reply text exists yet and the
      // array is all there is to free.
      std::free(out);
      return PAM_CONV_ERR;
    }
    out[i].resp = strdup(c->password->c_str());
  }
  *responses = out;
  return PAM_SUCCESS;
}

}  // namespace

std::vector<std::string> texts(const std::vector<LogLine>& log) {
  std::vector<std::string> out;
  for (const LogLine& l : log) out.push_back(l.text);
  return out;
}

// libpam reads the service "other" for every service besides; without it, it logs a line.
PamHost::PamHost() {
  ldapclient_test::write_file(dir_.file("other"), "auth required pam_deny.so\n");
}

void PamHost::service(const std::string& name, const std::vector<std::string>& auth_lines) {
  std::string text;
  for (const std::string& line : auth_lines) {
    if (line.rfind("auth ", 0) == 0) {
      text += line + "\n";
      continue;
    }
    // A control in brackets may hold spaces, so the search starts at its closing bracket:
    // "[success=1 default=ignore] group=corp" splits after the bracket. The arguments keep their
    // leading space, which separates them from the module path.
    const std::size_t space = line.find(' ', line[0] == '[' ? line.find(']') : 0);
    const std::string control = line.substr(0, space);
    const std::string args = space == std::string::npos ? "" : line.substr(space);
    text += "auth " + control + " " + PAM_MODULE + args + "\n";
  }
  ldapclient_test::write_file(dir_.file(name), text);
}

PamRun PamHost::authenticate(const std::string& service, const std::string& user,
                             const std::optional<std::string>& password) {
  PamRun run;
  Conversation c{password, {}};
  const pam_conv conv{converse, &c};
  pam_handle_t* h = nullptr;
  g_log = &run.log;
  const auto t0 = std::chrono::steady_clock::now();
  int rc = pam_start_confdir(service.c_str(), user.c_str(), &conv, dir_.path().c_str(), &h);
  if (rc == PAM_SUCCESS) {
    rc = pam_authenticate(h, 0);
    // The result of pam_setcred is dropped; the run's code stays that of pam_authenticate.
    if (rc == PAM_SUCCESS) pam_setcred(h, PAM_ESTABLISH_CRED);
    pam_end(h, rc);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_log = nullptr;
  run.code = rc;
  run.prompts = c.prompts;
  return run;
}

}  // namespace pam_test

// The module's syslog, kept instead of sent. Exported by this executable, so the module binds
// to these before libpam's.
extern "C" void pam_vsyslog(const pam_handle_t* /*pamh*/, int priority, const char* fmt,
                            va_list args) {
  char text[8192];
  std::vsnprintf(text, sizeof text, fmt, args);
  // Lines logged while no run is active are dropped.
  if (pam_test::g_log != nullptr) pam_test::g_log->push_back({priority, text});
}

extern "C" void pam_syslog(const pam_handle_t* pamh, int priority, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  pam_vsyslog(pamh, priority, fmt, args);
  va_end(args);
}
