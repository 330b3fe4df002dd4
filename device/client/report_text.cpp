// SPDX-License-Identifier: Apache-2.0

#include <cstdio>

#include "device/client/report.hpp"

namespace ldapclient {

namespace {

// Turns a finished login report into the text a host prints. The report_lines function puts the
// lines in order and leaves their wording to step_line and outcome_line, which look up reasons in
// a fixed table. Server names, step texts, details and profile values pass through printable on
// the way, so control bytes in them cannot break a line.
struct ReasonText {
  Reason reason;
  std::string_view text;
};

constexpr ReasonText kReasonTexts[] = {
    {Reason::None, ""},
    {Reason::NoSuchUser, "no such user"},
    {Reason::WrongPassword, "wrong password"},
    {Reason::MoreThanOneEntry, "more than one entry"},
    {Reason::NoSuchUserOrWrongPassword, "no such user or wrong password"},
    {Reason::EmptyPassword, "empty password"},
    {Reason::EmptyUser, "empty user name"},
    {Reason::ServerRefused, "the server refused"},
};

}  // namespace

std::string_view reason_text(Reason reason) {
  for (const ReasonText& r : kReasonTexts)
    if (r.reason == reason) return r.text;
  // Reached only by a value that the table does not list; a new reason needs a row there or its
  // text stays empty.
  return "";
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte such as 0xC3 would be negative, and the hex format would print
    // it as FFFFFFC3.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
      continue;
    }
    // Holds a backslash, an x, two digits and the ending zero: a newline becomes \x0A.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += hex;
  }
  return out;
}

std::string outcome_line(const LoginReport& r) {
  // Without a deciding server the phrase drops out, as in "rejected: empty password".
  const std::string by = r.server.empty() ? std::string() : " by server " + printable(r.server);
  switch (r.outcome) {
    case Outcome::Accepted:
      return "accepted" + by;
    case Outcome::Rejected: {
      std::string line = "rejected" + by + ": " + std::string(reason_text(r.reason));
      if (!r.detail.empty()) line += ": " + printable(r.detail);
      return line;
    }
    case Outcome::NoServer:
      return "no server answered";
    case Outcome::ConfigError:
      return "configuration error: " + printable(r.detail);
    case Outcome::FeatureOff:
      return "the LDAP feature is off";
    case Outcome::Error:
      return "error: " + printable(r.detail);
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  return "error: unknown outcome";
}

std::string step_line(const Step& s) {
  std::string line = s.server.empty() ? std::string() : "server " + printable(s.server) + ": ";
  line += printable(s.text);
  if (s.ms) {
    char took[48];
    // One decimal place; snprintf cuts a number too long for the buffer rather than write past it.
    std::snprintf(took, sizeof took, " (%.1f ms)", *s.ms);
    line += took;
  }
  return line;
}

std::vector<std::string> report_lines(const LoginReport& r, bool verbose) {
  std::vector<std::string> lines;
  if (verbose)
    for (const Step& s : r.steps) lines.push_back(step_line(s));
  lines.push_back(outcome_line(r));
  if (r.outcome == Outcome::Accepted && !r.profile_attribute.empty()) {
    std::string line = "profile " + printable(r.profile_attribute) + ":";
    // An accepted user without values still gets a line, which tells this apart from a login with
    // no profile attribute set.
    if (r.profile.empty()) line += " (no values)";
    for (std::size_t i = 0; i < r.profile.size(); ++i)
      line += (i == 0 ? " " : "; ") + printable(r.profile[i]);
    lines.push_back(line);
  }
  if (!r.recorded) lines.push_back("warning: the statistics were not recorded: " + r.record_error);
  return lines;
}

}  // namespace ldapclient
