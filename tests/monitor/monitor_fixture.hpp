// SPDX-License-Identifier: Apache-2.0
// The monitoring service's tests: a device of the client's fixture with monitoring accounts,
// a log that keeps its lines, and the listing the shell shows for the statistics.
#pragma once

#include <string>
#include <vector>

#include "client_test.hpp"
#include "device/monitor/log.hpp"
#include "device/monitor/monitor.hpp"

namespace ldapmond_test {

using namespace ldapclient_test;

// A monitoring account as `ldap-server host H test ...` configures it.
struct AccountSpec {
  std::string host;
  u32 idle_min = 1;
  std::string user;  // empty: the listing's default applies
  std::string password;
  std::string dn;
};
void set_account(TestDevice& dev, const AccountSpec& account);

// alice's own entry as the account: a bind that succeeds, a search that finds her.
AccountSpec alice_account(const std::string& host, u32 idle_min = 1);

class CapturingLog final : public ldapmond::Log {
 public:
  void line(int priority, std::string_view text) override;
  std::vector<std::string> lines;
  // Every line since the last call.
  std::vector<std::string> take();

 private:
  std::size_t taken_ = 0;
};

// The lines of `show ldap-server statistics` for every server, as ldapsh prints them.
std::string statistics_listing(const std::string& store);

}  // namespace ldapmond_test
