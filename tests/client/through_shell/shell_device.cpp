// SPDX-License-Identifier: Apache-2.0

#include "shell_device.hpp"

#include <regex>
#include <sstream>

#include "client_test.hpp"

namespace ldapclient_test {

std::string ShellServer::line() const {
  std::string out = "ldap-server host " + host + " port " + std::to_string(port);
  // With 0 the option is left out and the server falls back on the global timeout, which the
  // verbose steps of such servers show as 5 s.
  if (timeout != 0) out += " timeout " + std::to_string(timeout);
  out += " rootDN \"" + std::string(kRootDn) + "\" password " + kRootPassword;
  if (ssl) out += " enable-ssl";
  return out;
}

// store_ is built from dir_, so dir_ must stay declared before it in the class.
ShellDevice::ShellDevice() : store_(dir_.file("store.db")) {}

// Each call overwrites the same script file. The exit status is handed back unchecked, so a test
// can also expect a failure.
Outcome ShellDevice::script(const std::string& lines) const {
  const std::string file = dir_.file("script.ldapsh");
  write_file(file, lines);
  return shell_test::run_shell({"--store", store_, "--history", "", "-f", file}, "", dir());
}

Outcome ShellDevice::run(const std::vector<std::string>& commands) const {
  // Each call is a process of its own: only the store carries state from one to the next. The
  // empty history argument is passed on as it is.
  std::vector<std::string> args = {"--store", store_, "--history", ""};
  for (const std::string& c : commands) args.insert(args.end(), {"-c", c});
  return shell_test::run_shell(args, "", dir());
}

// The check is an EXPECT, so after a failure the test runs on with whatever the script had set.
void ShellDevice::configure(const std::string& lines) const {
  const Outcome r = script(lines);
  EXPECT_EQ(r.status, 0) << "the configuration failed:\n" << lines << r.out << r.err;
}

Outcome ShellDevice::login(const std::string& group, const std::string& user,
                           const std::string& password, bool verbose) const {
  // Quoted as running-config quotes a value: the shell takes any bytes inside.
  const auto quoted = [](const std::string& v) {
    std::string out = "\"";
    // A quote or backslash gets a backslash before it, so a"b is sent as "a\"b" and stays one
    // argument.
    for (const char c : v) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
  };
  return run({std::string("test aaa ") + (verbose ? "verbose " : "") + "group " + quoted(group) +
              " " + quoted(user) + " " + quoted(password)});
}

Stats ShellDevice::counters(const std::string& host) const {
  const Outcome r = run({"show ldap-server statistics " + host});
  EXPECT_EQ(r.status, 0) << r.err;
  struct Label {
    const char* text;
    u32 Stats::*field;
  };
  static const Label kLabels[] = {
      {"failed transactions", &Stats::failed},
      {"successful transactions", &Stats::successful},
      {"requests sent", &Stats::sent},
      {"requests timed out", &Stats::timed_out},
      {"responses with no matching requests", &Stats::unmatched},
      {"responses not processed", &Stats::not_processed},
      {"responses containing errors", &Stats::with_errors},
  };
  Stats c;
  int found = 0;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    for (const Label& l : kLabels) {
      // The tab and the colon pin the whole label at the start of the line, so other lines of the
      // listing are passed by.
      const std::string prefix = std::string("\t") + l.text + ": ";
      if (line.rfind(prefix, 0) != 0) continue;
      c.*l.field = static_cast<u32>(std::stoul(line.substr(prefix.size())));
      ++found;
    }
  }
  // A label missing from the listing would otherwise read as a counter of 0 and could pass for a
  // true zero.
  EXPECT_EQ(found, static_cast<int>(std::size(kLabels))) << r.out;
  return c;
}

std::string people_map_lines() {
  return "ldap search-map people\n"
         "  user-profile attribute-name description search-filter \"(uid=$userid)\" base-DN \"" +
         std::string(kPeople) + "\"\nexit\n";
}

// The order of hosts is the order in which a login tries them. The closing exit leaves the
// sub-mode, so global commands can follow.
std::string group_lines(const std::string& name, const std::vector<std::string>& hosts,
                        const std::vector<std::string>& extra) {
  std::string out = "aaa group server ldap " + name + "\n";
  for (const std::string& h : hosts) out += "  server " + h + "\n";
  out += "  ldap-search-map people\n";
  for (const std::string& e : extra) out += "  " + e + "\n";
  return out + "exit\n";
}

std::vector<std::string> lines_without_times(const std::string& text) {
  // Only a time with one decimal at the end of a line matches: " (0.4 ms)" becomes " (T ms)",
  // while "(plain, timeout 5 s)" stays.
  static const std::regex kTime(R"( \([0-9]+\.[0-9] ms\)$)");
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(std::regex_replace(line, kTime, " (T ms)"));
  return out;
}

void ThroughShellTest::SetUp() {
  if (Slapd::installed()) return;
  // FAIL returns from SetUp, so the skip below is not reached in CI; either way the test body does
  // not run.
  if (running_in_ci()) FAIL() << "slapd is not installed, and CI needs it";
  GTEST_SKIP() << "slapd is not installed (Debian package slapd)";
}

}  // namespace ldapclient_test
