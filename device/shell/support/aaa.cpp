// SPDX-License-Identifier: Apache-2.0
// What the device uses for authentication and authorization: its LDAP server groups.
#include <string>

#include "device/platform/diag_services.hpp"
#include "device/shell/support/store_read.hpp"
#include "device/shell/support/support.hpp"
#include "records/defaults.hpp"

namespace ldapsh {

using namespace ldapcmd;

namespace {

// The mechanism names the group listing shows, by `auth_mech`.
constexpr const char* kMechanismNames[] = {"Default(PLAIN)", "PLAIN", "GSSAPI-KERB5",
                                           "GSSAPI-MD5-DIGEST"};

const char* on_off(u32 flag) { return flag ? "enabled" : "disabled"; }

// The feature state and the group count are reported independently, so groups still in the store
// are counted while the feature is off. With one group and the feature on, `what` =
// "authentication" gives "LDAP authentication: feature ldap enabled, 1 server group configured".
std::string heading(device::Platform& p, const char* what, std::size_t groups) {
  std::string out = std::string("LDAP ") + what + ": feature ldap " +
                    (p.feature_enabled(device::kFeatureLdap) ? "enabled" : "disabled") + ", ";
  if (groups == 0) return out + "no server groups configured\n";
  return out + std::to_string(groups) + (groups == 1 ? " server group" : " server groups") +
         " configured\n";
}

// The stored texts are shown with their control characters escaped (visible()): none of them
// drives the terminal.
std::string authentication_of(device::Platform& p, const GroupEntry& g) {
  std::string line = "    group " + visible(g.group_name.view()) + ": ";
  // The hosts are not read from `g` alone: the lookup takes the platform too, which is why this
  // function needs `p` and authorization_of() does not.
  const auto hosts = detail::member_hosts(p, g);
  if (hosts.empty()) {
    line += "no servers";
  } else {
    line += hosts.size() == 1 ? "server" : "servers";
    for (const auto& h : hosts) line += ' ' + visible(h);
  }
  line += "; vrf ";
  // An empty stored name is shown as the default's name, so the line never has a blank after
  // "vrf"; the password attribute below is treated the same way.
  line += g.vrf_name.empty() ? std::string(defaults::kVrf) : visible(g.vrf_name.view());
  line += g.bind_first.get() ? "; Bind and Search" : "; Search and Bind";
  // The attribute is named only when the compare flag is set; a stored attribute without the flag
  // is not shown.
  if (g.compare_flag.get()) {
    line += "; compare password attribute ";
    line += g.password_attribute.empty() ? std::string(defaults::kPasswordAttribute)
                                         : visible(g.password_attribute.view());
  }
  const u32 mech = g.auth_mech.get();
  line += "; mechanism ";
  // The bound check keeps a stored number from indexing past the table: 0 to 3 pick a name, 3
  // being "GSSAPI-MD5-DIGEST", and 4 or more prints "unknown".
  line += mech < std::size(kMechanismNames) ? kMechanismNames[mech] : "unknown";
  return line + '\n';
}

std::string authorization_of(const GroupEntry& g) {
  std::string line = "    group " + visible(g.group_name.view()) + ": ";
  line += g.search_map_name.empty() ? std::string("no search map")
                                    : "search map " + visible(g.search_map_name.view());
  line += std::string("; user-server-group validation ") + on_off(g.group_validation.get());
  line += std::string("; Cert-DN match ") + on_off(g.certdn_match.get());
  line += std::string("; public-key authentication for ssh ") + on_off(g.pubkey_ssh.get());
  return line + '\n';
}

}  // namespace

// The groups are read once, and both the heading's count and the rows come from that vector, so
// they agree; with no groups the heading is the whole output.
std::string show_aaa_authentication(device::Platform& p) {
  const auto groups = detail::read_groups(p);
  std::string out = heading(p, "authentication", groups.size());
  for (const GroupEntry& g : groups) out += authentication_of(p, g);
  return out;
}

std::string show_aaa_authorization(device::Platform& p) {
  const auto groups = detail::read_groups(p);
  std::string out = heading(p, "authorization", groups.size());
  for (const GroupEntry& g : groups) out += authorization_of(g);
  return out;
}

}  // namespace ldapsh
