// SPDX-License-Identifier: Apache-2.0
// pam_ldapcmd.so: the PAM entry points. Authentication runs one login against the configured
// server group; the other hooks have nothing of the directory to do. Nothing is kept between
// calls and nothing of the host's process is changed: the store is opened and closed by each
// authentication, and the client blocks SIGPIPE on the calling thread only while it runs.
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <syslog.h>

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "device/client/clock.hpp"
#include "device/client/login.hpp"
#include "device/client/report.hpp"
#include "device/pam/options.hpp"
#include "device/pam/results.hpp"
#include "device/platform/services.hpp"

namespace {

using namespace pam_ldapcmd;

// How long the login waits for another session's lock of the store, at each of its two short
// transactions: less than any server's timeout (1 s at the least), so a store held locked
// never keeps a login waiting past its timeouts.
constexpr int kStoreWaitMs = 1000;

void say(pam_handle_t* pamh, int priority, const std::string& line) {
  pam_syslog(pamh, priority, "%s", line.c_str());
}

// The password: an earlier module's, or asked for (pam_get_authtok); nullptr when there is none.
const char* password_of(pam_handle_t* pamh, const Options& o, int& rc) {
  const void* item = nullptr;
  if (o.password == Password::UseFirst) {
    rc = pam_get_item(pamh, PAM_AUTHTOK, &item);
    if (rc == PAM_SUCCESS && item == nullptr) rc = PAM_AUTH_ERR;
    return static_cast<const char*>(item);
  }
  const char* token = nullptr;
  rc = pam_get_authtok(pamh, PAM_AUTHTOK, &token, nullptr);
  return token;
}

int authenticate(pam_handle_t* pamh, int argc, const char** argv) {
  std::string error;
  const auto o = parse_options(argc, argv, error);
  if (!o) {
    say(pamh, LOG_ERR, "wrong module arguments: " + ldapclient::printable(error));
    return PAM_SERVICE_ERR;
  }
  const char* user = nullptr;
  if (const int rc = pam_get_user(pamh, &user, nullptr); rc != PAM_SUCCESS)
    return rc == PAM_CONV_AGAIN ? PAM_INCOMPLETE : rc;
  if (user == nullptr) return PAM_USER_UNKNOWN;
  const std::string who = "user " + ldapclient::printable(user) + ": ";

  // The store as it is: nothing written to open it, no lock waited for past kStoreWaitMs.
  std::unique_ptr<device::Platform> platform;
  try {
    platform = std::make_unique<device::Platform>(
        device::Location(o->store, {}, device::OpenMode::Existing, kStoreWaitMs));
  } catch (const std::exception& e) {
    say(pamh, LOG_ERR, who + "cannot open the store: " + ldapclient::printable(e.what()));
    return PAM_AUTHINFO_UNAVAIL;
  }

  int rc = PAM_SUCCESS;
  const char* password = password_of(pamh, *o, rc);
  if (rc == PAM_CONV_AGAIN) return PAM_INCOMPLETE;
  if (rc != PAM_SUCCESS || password == nullptr) {
    if (o->password == Password::UseFirst)
      say(pamh, LOG_NOTICE, who + "use_first_pass: no password from an earlier module");
    return PAM_AUTH_ERR;
  }

  const ldapclient::RealClock clock;
  const ldapclient::LoginReport r = ldapclient::login(*platform, {o->group, user, password}, clock);
  platform.reset();
  if (o->debug)
    for (const ldapclient::Step& s : r.steps) say(pamh, LOG_DEBUG, who + ldapclient::step_line(s));
  const PamResult result = pam_result(r);
  say(pamh, result.priority, who + ldapclient::outcome_line(r));
  // The outcome stands; the report's last line says what was not recorded.
  if (!r.recorded) say(pamh, LOG_WARNING, who + ldapclient::report_lines(r, false).back());
  return result.code;
}

}  // namespace

// Declared by <security/pam_modules.h>, so not noexcept in name: no exception leaves them.
extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pamh, int /*flags*/, int argc, const char** argv) {
  try {
    return authenticate(pamh, argc, argv);
  } catch (const std::bad_alloc&) {
    return PAM_BUF_ERR;
  } catch (...) {
    return PAM_SYSTEM_ERR;
  }
}

// The directory hands out no credentials: nothing to set, nothing to fail.
PAM_EXTERN int pam_sm_setcred(pam_handle_t* /*pamh*/, int /*flags*/, int /*argc*/,
                              const char** /*argv*/) {
  return PAM_SUCCESS;
}

// Whether an account may be used now (expiry, lock-out) is the local account's to say, not the
// directory's: the stack's other account modules decide.
PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* /*pamh*/, int /*flags*/, int /*argc*/,
                                const char** /*argv*/) {
  return PAM_IGNORE;
}

// A login against the directory opens nothing that a session would have to close.
PAM_EXTERN int pam_sm_open_session(pam_handle_t* /*pamh*/, int /*flags*/, int /*argc*/,
                                   const char** /*argv*/) {
  return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_close_session(pam_handle_t* /*pamh*/, int /*flags*/, int /*argc*/,
                                    const char** /*argv*/) {
  return PAM_IGNORE;
}

}  // extern "C"
