// SPDX-License-Identifier: Apache-2.0

#include "device/monitor/probe.hpp"

#include "device/client/connection.hpp"
#include "device/client/escape.hpp"
#include "device/client/report.hpp"
#include "device/client/sigpipe.hpp"
#include "device/client/watchdog.hpp"

namespace ldapmond {

using ldapclient::Contact;
using ldapclient::Ending;
using ldapclient::Exchange;

namespace {

// Why an exchange brought no answer, as a state-change line says it.
std::string no_answer_text(const Exchange& x, u32 timeout_s) {
  if (x.ending == Ending::TimedOut) return "no answer in " + std::to_string(timeout_s) + " s";
  return x.text;
}

class ProbeRun {
 public:
  ProbeRun(const Account& a, std::string_view ca_file) : a_(a), c_(a.target, ca_file, watchdog_) {}

  ProbeResult run(const ldapclient::Clock& clock) {
    ProbeResult r;
    r.effect.server_id = a_.target.server_id;
    r.effect.transaction = false;  // a probe is no login: it counts requests, not transactions
    if (!c_.setup_error().empty()) {
      r.text = c_.setup_error();
    } else {
      converse(r);
    }
    r.effect.traffic = c_.traffic();
    r.effect.at = clock.now();
    r.text = ldapclient::printable(r.text);
    return r;
  }

 private:
  // False when the exchange ends the probe: no answer (dead) or a fault of this side.
  bool answered(ProbeResult& r, const std::string& what, const Exchange& x) {
    if (x.no_answer()) {
      r.effect.contact = Contact::NoAnswer;
      r.text = no_answer_text(x, a_.target.timeout_s);
      return false;
    }
    if (!x.answered()) {
      r.effect.contact = Contact::None;
      r.text = what + ": " + x.text;
      return false;
    }
    r.effect.contact = Contact::Answered;
    r.text = what + ": " + x.text;
    return true;
  }

  void converse(ProbeResult& r) {
    if (a_.target.transport == ldapclient::Transport::StartTls) {
      const Exchange x = c_.start_tls();
      // A refused StartTLS is an answer; the account's password is never sent in the clear.
      if (!answered(r, "StartTLS", x) || x.code != LDAP_SUCCESS) return;
    }
    if (!a_.password.empty()) {
      // An empty password would make an unauthenticated bind: the search runs anonymously.
      const Exchange x = c_.bind(a_.dn, a_.password.view());
      if (!answered(r, "bind as " + a_.dn, x) || x.code != LDAP_SUCCESS) return;
    }
    const std::string filter =
        ldapclient::substitute_userid(kProbeFilter, ldapclient::filter_value(a_.user));
    ldapclient::FoundEntries found;
    const Exchange x = c_.search(a_.dn, filter, "", found);
    answered(r, "search " + a_.dn + " for " + filter, x);
  }

  const Account& a_;
  ldapclient::Watchdog watchdog_;
  ldapclient::Connection c_;
};

}  // namespace

ProbeResult probe(const Account& account, std::string_view ca_file,
                  const ldapclient::Clock& clock) {
  const ldapclient::SigpipeGuard quiet;
  return ProbeRun(account, ca_file).run(clock);
}

}  // namespace ldapmond
