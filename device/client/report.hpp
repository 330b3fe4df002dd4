// SPDX-License-Identifier: Apache-2.0
// What one login asks and what it tells: the outcome, the server that decided, the user's
// profile, the steps for `verbose`, and the lines a host prints from them. Nothing here needs
// libldap: a host links it without loading the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ldapclient {

struct LoginRequest {
  std::string_view group;
  std::string_view user;
  std::string_view password;
};

enum class Outcome : std::uint8_t {
  Accepted,     // a server accepted the password
  Rejected,     // a server's definitive refusal, or a request refused before any was sent
  NoServer,     // no member of the group answered
  ConfigError,  // the configuration cannot log anybody in
  FeatureOff,   // the LDAP feature is off
  Error,        // the login could not run: the store unreadable, or a fault on this side
};

enum class Reason : std::uint8_t {
  None,
  NoSuchUser,                 // the search found no entry
  WrongPassword,              // the user's bind failed, or the compare came out false
  MoreThanOneEntry,           // the search found several entries
  NoSuchUserOrWrongPassword,  // bind first: the directory does not tell which
  EmptyPassword,              // refused before any request: it would be an anonymous bind
  EmptyUser,                  // refused before any request
  ServerRefused,              // the server answered the request with an error
};

// One step of a login as `verbose` shows it.
struct Step {
  std::string server;        // host of the server, empty for a step of the login as a whole
  std::string text;          // printable: what the step did and what came of it
  std::optional<double> ms;  // how long it took, for a step that waited on the server
};

struct LoginReport {
  Outcome outcome = Outcome::Error;
  Reason reason = Reason::None;
  std::string server;  // host of the server that decided; empty when none did
  std::uint32_t server_id = 0;
  std::string detail;  // the why of a configuration error, an error or a refusal
  std::string profile_attribute;
  std::vector<std::string> profile;  // the profile attribute's values on the user's entry
  std::vector<Step> steps;
  bool recorded = true;      // the statistics and dead-until moments were committed
  std::string record_error;  // why not, when they were not
};

std::string_view reason_text(Reason reason);

// "accepted by server 192.0.2.10", "rejected by server 192.0.2.10: wrong password",
// "no server answered", "configuration error: ...".
std::string outcome_line(const LoginReport& report);

// "server 192.0.2.10: bind as cn=admin,dc=example,dc=com: success (0.4 ms)".
std::string step_line(const Step& step);

// Every line a host prints for a login, each without its newline: the steps when verbose, the
// outcome, the profile of an accepted user and a warning when the statistics were not recorded.
std::vector<std::string> report_lines(const LoginReport& report, bool verbose);

// 0 when accepted, else 1: the exit status of a script that ran the login.
inline int exit_status(const LoginReport& report) {
  return report.outcome == Outcome::Accepted ? 0 : 1;
}

// A text fit for a terminal line: bytes outside printable ASCII become \xNN.
std::string printable(std::string_view text);

}  // namespace ldapclient
