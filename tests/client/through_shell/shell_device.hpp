// SPDX-License-Identifier: Apache-2.0
// A device driven through the built shell, as a network engineer drives it: its own store,
// configured with `ldapsh -f` scripts, logins run with `test aaa group`, and the statistics read
// from `show ldap-server statistics`. The servers are the client fixture's (slapd, silent
// listeners, closed ports).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "processes.hpp"
#include "slapd.hpp"
#include "test_device.hpp"

namespace ldapclient_test {

using shell_test::Outcome;

// A server as `ldap-server host` configures it: binding as the fixture's root DN.
struct ShellServer {
  std::string host;
  unsigned port = 0;
  unsigned timeout = 0;  // 0: the global one
  bool ssl = false;
  std::string line() const;  // the ldap-server command
};

class ShellDevice {
 public:
  ShellDevice();
  const std::string& store() const { return store_; }
  const std::string& dir() const { return dir_.path(); }

  // The lines as one script file, run with `ldapsh --store <store> --history "" -f`.
  Outcome script(const std::string& lines) const;
  // Each as one -c.
  Outcome run(const std::vector<std::string>& commands) const;
  // A script that must succeed: a failure is the test's.
  void configure(const std::string& lines) const;

  // `test aaa [verbose] group <group> <user> <password>`.
  Outcome login(const std::string& group, const std::string& user, const std::string& password,
                bool verbose = false) const;
  // The counters `show ldap-server statistics <host>` prints. The state and its times stay 0:
  // a login does not make a server monitored, so the listing shows no state.
  Stats counters(const std::string& host) const;

 private:
  TempDir dir_{"ldapclient-shell"};
  std::string store_;
};

// `ldap search-map people`: the user-profile block under ou=people, (uid=$userid), asking for
// description.
std::string people_map_lines();
// `aaa group server ldap <name>` with its members in order, the map "people" and the extra
// sub-mode lines (deadtime, authentication).
std::string group_lines(const std::string& name, const std::vector<std::string>& hosts,
                        const std::vector<std::string>& extra = {});

// The lines of a text, each step's time written as "(T ms)".
std::vector<std::string> lines_without_times(const std::string& text);

// Skipped with the reason when slapd is not installed; failed under CI=true.
class ThroughShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  ShellDevice dev;
};

}  // namespace ldapclient_test
