// SPDX-License-Identifier: Apache-2.0

#include "device/client/engine.hpp"

#include <exception>

#include "device/client/connection.hpp"
#include "device/client/escape.hpp"
#include "device/client/sigpipe.hpp"

namespace ldapclient {

namespace {

// Steers the loops in run(): Decided and Abort end the login, Failed and Local go on to the next
// member. attempt() also derives the server's Contact from it.
enum class Attempt : std::uint8_t {
  Decided,  // a definitive answer: the login ends
  Failed,   // no answer: the next member is tried
  Local,    // a fault on this side before anything was learnt of the server
  Abort,    // a fault on this side that every server would meet: the login ends
};

struct TransportName {
  Transport transport;
  std::string_view name;
};

constexpr TransportName kTransportNames[] = {
    {Transport::Plain, "plain"},
    {Transport::StartTls, "StartTLS"},
    {Transport::Ldaps, "ldaps"},
};

std::string_view transport_name(Transport t) {
  for (const TransportName& n : kTransportNames)
    if (n.transport == t) return n.name;
  return "";
}

std::string entries_text(const FoundEntries& f) {
  if (f.count == 0) return "no entry";
  if (f.count == 1) return "1 entry: " + f.dn;
  return "more than one entry";
}

// The state of one login. run() picks the members, attempt() opens a connection to one and records
// the effect, converse() holds the LDAP dialogue. They write straight into the caller's result, so
// what was gathered survives an exception. Plan, clock and both strings are only referred to and
// must outlive the object.
class LoginRun {
 public:
  LoginRun(const Plan& plan, std::string_view user, std::string_view password, const Clock& clock,
           EngineResult& out)
      : plan_(plan), user_(user), password_(password), clock_(clock), out_(out), r_(out.report) {}

  void run();

 private:
  Attempt attempt(const Member& m);
  Attempt converse(const Member& m, Connection& c);
  std::optional<Attempt> search_user(const Member& m, Connection& c, FoundEntries& found);
  Attempt decide(const Member& m, Outcome outcome, Reason reason, std::string detail = "");
  Attempt no_answer(const Member& m, const std::string& what, const Exchange& x);
  Attempt local(const Member& m, const std::string& what, const Exchange& x);
  void step(const std::string& server, std::string text, std::optional<double> ms = {}) {
    r_.steps.push_back(Step{server, std::move(text), ms});
  }

  const Plan& plan_;
  std::string_view user_;
  std::string_view password_;
  const Clock& clock_;
  EngineResult& out_;
  LoginReport& r_;
  Watchdog watchdog_;
  std::vector<std::string> unusable_;
  // Set once a connection's handle was ready, even if the server then proved unreachable. It
  // separates NoServer, tried in vain, from ConfigError, nothing to try.
  bool attempted_ = false;
};

void LoginRun::run() {
  r_.profile_attribute = plan_.profile_attribute;
  // A plan that already carries a refusal settles the outcome: no server is contacted and no
  // effect recorded.
  if (plan_.refusal) {
    r_.outcome = *plan_.refusal;
    r_.detail = plan_.refusal_detail;
    return;
  }
  if (user_.empty() || password_.empty()) {
    // An empty password would make the user's bind an anonymous one, which succeeds.
    r_.outcome = Outcome::Rejected;
    r_.reason = user_.empty() ? Reason::EmptyUser : Reason::EmptyPassword;
    step("", std::string("refused before any request: ") + std::string(reason_text(r_.reason)));
    return;
  }
  // Read once, so all members are judged against the same moment, however long earlier attempts
  // take.
  const u64 start = clock_.now();
  std::vector<const Member*> dead;
  for (const Member& m : plan_.members) {
    if (!m.unusable.empty()) {
      step(m.host, "not used: " + m.unusable);
      unusable_.push_back(m.host + ": " + m.unusable);
      continue;
    }
    // A mark ends at its own second: with start at 1000, a server dead until 1001 is passed over
    // and one dead until 1000 is tried normally.
    if (m.dead_until && *m.dead_until > start) {
      step(m.host, "passed over: dead until " + m.dead_until_text);
      dead.push_back(&m);
      continue;
    }
    const Attempt a = attempt(m);
    if (a == Attempt::Decided || a == Attempt::Abort) return;
  }
  if (!dead.empty()) {
    // Passing over the dead for ever would lock everybody out of an outage longer than the
    // deadtime: when nobody else answered, they are tried in order anyway.
    step("", attempted_ ? "no other server answered: trying the dead ones in order"
                        : "every server is dead: trying them in order");
    // The marks are not looked at again here. Members found unusable in the first pass are not in
    // this list and stay out.
    for (const Member* m : dead) {
      const Attempt a = attempt(*m);
      if (a == Attempt::Decided || a == Attempt::Abort) return;
    }
  }
  // Reached when each member was unusable or failed its setup. The reasons are joined in plan
  // order, as in "no server of group g can be used: a: x; b: y".
  if (!attempted_) {
    r_.outcome = Outcome::ConfigError;
    r_.detail = "no server of group " + plan_.group + " can be used";
    for (std::size_t i = 0; i < unusable_.size(); ++i)
      r_.detail += (i ? "; " : ": ") + unusable_[i];
    return;
  }
  r_.outcome = Outcome::NoServer;
}

// Each attempt has a connection of its own, closed on return, so no bind or TLS state carries over
// to the next server; only the watchdog is shared.
Attempt LoginRun::attempt(const Member& m) {
  Connection c(m, plan_.ca_file, watchdog_);
  step(m.host, "trying " + m.uri() + " (" + std::string(transport_name(m.transport)) +
                   ", timeout " + std::to_string(m.timeout_s) + " s)");
  Attempt a = Attempt::Local;
  if (!c.setup_error().empty()) {
    step(m.host, "not used: " + c.setup_error());
    unusable_.push_back(m.host + ": " + c.setup_error());
  } else {
    attempted_ = true;
    a = converse(m, c);
  }
  ServerEffect e;
  e.server_id = m.server_id;
  e.traffic = c.traffic();
  e.decided = a == Attempt::Decided;
  // Abort maps to None: a fault on this side says nothing about the server, so it must be marked
  // neither alive nor dead.
  e.contact = a == Attempt::Decided  ? Contact::Answered
              : a == Attempt::Failed ? Contact::NoAnswer
                                     : Contact::None;
  e.at = clock_.now();
  // A setup fault sent nothing and leaves no effect. An Abort does leave one, so that requests
  // already sent are still counted.
  if (a != Attempt::Local || e.traffic.sent != 0) out_.effects.push_back(e);
  return a;
}

// Fills in the verdict and names the server that gave it. A rejection is as definitive as an
// acceptance: the remaining members are not asked.
Attempt LoginRun::decide(const Member& m, Outcome outcome, Reason reason, std::string detail) {
  r_.outcome = outcome;
  r_.reason = reason;
  r_.server = m.host;
  r_.server_id = m.server_id;
  r_.detail = std::move(detail);
  return Attempt::Decided;
}

// Leaves only a step in the report and no outcome, since a later member may still decide.
Attempt LoginRun::no_answer(const Member& m, const std::string& what, const Exchange& x) {
  step(m.host, what + ": " + x.text, x.ms);
  return Attempt::Failed;
}

// Ends the whole login, as the next server would meet the same fault. A filter that libldap cannot
// parse is reported as a configuration error, anything else as a plain error.
Attempt LoginRun::local(const Member& m, const std::string& what, const Exchange& x) {
  step(m.host, what + ": " + x.text, x.ms);
  if (x.code == LDAP_FILTER_ERROR) {
    r_.outcome = Outcome::ConfigError;
    r_.detail = "the search filter " + plan_.filter + " is not a valid filter";
  } else {
    r_.outcome = Outcome::Error;
    r_.detail = what + ": " + x.text;
  }
  return Attempt::Abort;
}

// The user's entry under the user-profile block's base DN, with the profile attribute's values.
// nullopt when exactly one was found and the login goes on with it.
std::optional<Attempt> LoginRun::search_user(const Member& m, Connection& c, FoundEntries& found) {
  // Filters and DNs reserve different characters, so the user name goes through filter_value()
  // here and through dn_value() where converse() builds a bind DN.
  const std::string filter = substitute_userid(plan_.filter, filter_value(user_));
  const std::string what = "search " + plan_.base_dn + " for " + filter;
  const Exchange x = c.search(plan_.base_dn, filter, plan_.profile_attribute, found);
  if (x.no_answer()) return no_answer(m, what, x);
  if (!x.answered()) return local(m, what, x);
  // The search takes two entries at most: a size limit met with two means more than one.
  const bool many = x.code == LDAP_SIZELIMIT_EXCEEDED && found.count > 1;
  // Code 4, size limit exceeded, with two entries goes on and ends as MoreThanOneEntry; the same
  // code with one entry or none is a server's refusal, because the search is then incomplete.
  if (x.code != LDAP_SUCCESS && !many) {
    step(m.host, what + ": " + x.text, x.ms);
    return decide(m, Outcome::Rejected, Reason::ServerRefused, "search: " + x.text);
  }
  step(m.host, what + ": " + entries_text(found), x.ms);
  if (found.count == 0) return decide(m, Outcome::Rejected, Reason::NoSuchUser);
  if (found.count > 1) return decide(m, Outcome::Rejected, Reason::MoreThanOneEntry);
  // In the modes that check the password after the search, this is set before the check, so a
  // filled profile alone does not mean an accepted login.
  r_.profile = found.values;
  return std::nullopt;
}

// StartTLS, where configured, comes before any bind so that no password crosses in clear. Then
// either the user binds first and is searched for, or the device binds, searches, and the password
// is checked by a compare or by a bind as the entry found.
Attempt LoginRun::converse(const Member& m, Connection& c) {
  if (m.transport == Transport::StartTls) {
    const Exchange x = c.start_tls();
    if (x.no_answer()) return no_answer(m, "StartTLS", x);
    if (!x.answered()) return local(m, "StartTLS", x);
    if (x.code != LDAP_SUCCESS) {
      // Required: a server that refuses it is not used in plain instead.
      step(m.host, "StartTLS refused: " + x.text, x.ms);
      // Failed also gives the server Contact::NoAnswer, although it did reply.
      return Attempt::Failed;
    }
    step(m.host, "StartTLS: success", x.ms);
  }
  FoundEntries found;
  if (plan_.mode == Mode::BindFirst) {
    const std::string dn =
        substitute_userid(plan_.bind_dn_template, dn_value(user_)) + "," + plan_.base_dn;
    const std::string what = "bind as " + dn;
    const Exchange x = c.bind(dn, password_);
    if (x.no_answer()) return no_answer(m, what, x);
    if (!x.answered()) return local(m, what, x);
    step(m.host, what + ": " + x.text, x.ms);
    // The server does not say whether the name or the password was wrong, hence the combined
    // reason; the search-first modes can tell the two apart.
    if (x.code == LDAP_INVALID_CREDENTIALS)
      return decide(m, Outcome::Rejected, Reason::NoSuchUserOrWrongPassword);
    if (x.code != LDAP_SUCCESS)
      return decide(m, Outcome::Rejected, Reason::ServerRefused, "bind: " + x.text);
    // The search runs with the rights of the user just bound. Without exactly one entry the login
    // is rejected, even though the password was right.
    if (const auto a = search_user(m, c, found)) return *a;
    return decide(m, Outcome::Accepted, Reason::None);
  }
  // Without a root DN no bind is sent, and the search runs as an anonymous one.
  if (!m.root_dn.empty()) {
    const std::string what = "bind as " + m.root_dn;
    const Exchange x = c.bind(m.root_dn, m.bind_password.view());
    if (x.no_answer()) return no_answer(m, what, x);
    if (!x.answered()) return local(m, what, x);
    step(m.host, what + ": " + x.text, x.ms);
    // A refused device bind counts as a definitive answer and rejects the login; it does not lead
    // on to the next member.
    if (x.code != LDAP_SUCCESS)
      return decide(m, Outcome::Rejected, Reason::ServerRefused, "the device's bind: " + x.text);
  }
  if (const auto a = search_user(m, c, found)) return *a;
  if (plan_.mode == Mode::Compare) {
    const std::string what = "compare " + plan_.password_attribute + " of " + found.dn;
    const Exchange x = c.compare(found.dn, plan_.password_attribute, password_);
    if (x.no_answer()) return no_answer(m, what, x);
    if (!x.answered()) return local(m, what, x);
    step(m.host, what + ": " + x.text, x.ms);
    if (x.code == LDAP_COMPARE_TRUE) return decide(m, Outcome::Accepted, Reason::None);
    if (x.code == LDAP_COMPARE_FALSE) return decide(m, Outcome::Rejected, Reason::WrongPassword);
    return decide(m, Outcome::Rejected, Reason::ServerRefused, "compare: " + x.text);
  }
  // Binds again on the same connection, now as the entry found, and lets the server check the
  // password. run() has already turned away an empty one, which could succeed as an
  // unauthenticated bind.
  const std::string what = "bind as " + found.dn;
  const Exchange x = c.bind(found.dn, password_);
  if (x.no_answer()) return no_answer(m, what, x);
  if (!x.answered()) return local(m, what, x);
  step(m.host, what + ": " + x.text, x.ms);
  if (x.code == LDAP_SUCCESS) return decide(m, Outcome::Accepted, Reason::None);
  if (x.code == LDAP_INVALID_CREDENTIALS)
    return decide(m, Outcome::Rejected, Reason::WrongPassword);
  return decide(m, Outcome::Rejected, Reason::ServerRefused, "bind: " + x.text);
}

}  // namespace

EngineResult run_login(const Plan& plan, std::string_view user, std::string_view password,
                       const Clock& clock) noexcept {
  EngineResult out;
  // Writing to a socket the peer has closed raises SIGPIPE, which by default ends the process.
  // Declared outside the try block, the guard also spans the closing of the last connection.
  const SigpipeGuard quiet;
  try {
    LoginRun(plan, user, password, clock, out).run();
  } catch (const std::exception& e) {
    // Only outcome and detail are replaced; steps and effects of earlier servers stay. The server
    // being tried when the exception came has no effect, as attempt() adds it last.
    out.report.outcome = Outcome::Error;
    out.report.detail = e.what();
  }
  return out;
}

}  // namespace ldapclient
