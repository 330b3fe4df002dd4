// SPDX-License-Identifier: Apache-2.0
// The words, values and ranges that the commands of more than one family share.
#pragma once

#include <climits>
#include <string_view>

#include "device/shell/grammar/rows.hpp"

namespace ldapsh::family {

using namespace ldapcmd;

// Configuring servers: the global settings, a server, its monitoring account.
inline constexpr Elem kLdapServer = word("ldap-server", "Configure or show LDAP servers");
inline constexpr Elem kHostWord = word("host", "Configure one LDAP server");
inline constexpr Elem kHostArg = arg("<host>", Val::Host, KW_HOST, chars(&ServerEntry::host),
                                     "IPv4 address, IPv6 address or host name")
                                     .offers(Names::Servers);

// The client's own settings: search maps, TLS.
inline constexpr Elem kLdapSettings = word("ldap", "LDAP client settings");

// Showing things: the listings, the statistics, the diagnostics and the shell's own answers.
inline constexpr Elem kShow = word("show", "Show configuration and state");
inline constexpr Elem kShowLdapServer = word("ldap-server", "The LDAP servers and global settings");
inline constexpr Elem kStatistics = word("statistics", "Monitoring state and request counters");
inline constexpr Elem kClientsPart = word("ldap", "The LDAP client's part");
inline constexpr Elem kLdapClient = word("ldap", "The LDAP client");
inline constexpr Elem kInternal = word("internal", "Internal state");
inline constexpr Elem kAaa = word("aaa", "Authentication, authorization and accounting");
inline constexpr Elem kConfigure = word("configure", "Configure the device");
inline constexpr Elem kRunningConfig = word("running-config", "The configuration in use");
inline constexpr Elem kStartupConfig =
    word("startup-config", "The configuration saved for the next start");

// The values of the global settings and of a server's own.
inline constexpr Range kPortRange{1, 65535};
inline constexpr Range kTimeoutRange{1, 60};  // seconds
inline constexpr std::string_view kPortNumber = "Port number";
inline constexpr std::string_view kSeconds = "Seconds";

// A server's and a monitoring account's password in its stored (enciphered) form, as long as
// each one's field holds.
inline constexpr std::string_view kStoredPassword = "Stored (enciphered) password";

// A path of the file system, as long as the system takes one.
inline constexpr u32 kLongestPath = PATH_MAX - 1;

// A served or acted command's value given under `keyword`: nullptr, or an empty text, when it
// was left out.
inline const Bound* param(const Parsed& c, u32 keyword) {
  for (const Bound& b : c.params)
    if (b.keyword == keyword) return &b;
  return nullptr;
}
inline std::string_view text_of(const Parsed& c, u32 keyword) {
  const Bound* b = param(c, keyword);
  return b != nullptr ? std::string_view(b->text) : std::string_view();
}

}  // namespace ldapsh::family
