// SPDX-License-Identifier: Apache-2.0

#include "monitor_fixture.hpp"

#include <stdexcept>

#include "frame/constants.hpp"
#include "platform/codes.hpp"
#include "processes.hpp"

namespace ldapmond_test {

using namespace ldapcmd;

// Builds the state the monitoring tests start from and reads back what they compare. An account
// goes into the store through the platform's own configuration call, the monitor's lines gather in
// memory, and the statistics are printed by a real shell process on the same store. The settings
// name a server by its id, so tests add the server before its account.
void set_account(TestDevice& dev, const AccountSpec& account) {
  MonitorSettings m{};
  m.server_id.set(dev.server_id(account.host));
  m.idle_time.set(account.idle_min);
  m.test_user.assign(account.user);
  m.test_password.assign(account.password);
  m.test_dn.assign(account.dn);
  if (dev.platform().monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_SET, &m, MODE_ALL) != 0)
    throw std::runtime_error("cannot set the monitoring account of " + account.host);
}

AccountSpec alice_account(const std::string& host, u32 idle_min) {
  return AccountSpec{host, idle_min, kAlice.uid, kAlice.password, kAlice.dn};
}

void CapturingLog::line(int /*priority*/, std::string_view text) { lines.emplace_back(text); }

std::vector<std::string> CapturingLog::take() {
  // Copies only the lines past taken_, so five lines with taken_ at 3 give two; lines itself keeps
  // them all.
  std::vector<std::string> out(lines.begin() + static_cast<std::ptrdiff_t>(taken_), lines.end());
  taken_ = lines.size();
  return out;
}

std::string statistics_listing(const std::string& store) {
  TempDir dir("ldapmond-listing");
  const std::string out = dir.file("listing.txt");
  if (run({LDAPSH, "--store", store, "-c", "show ldap-server statistics"}, out) != 0)
    throw std::runtime_error("ldapsh failed: " + read_file(out));
  return read_file(out);
}

}  // namespace ldapmond_test
