// SPDX-License-Identifier: Apache-2.0
// A server entry: `ldap-server host <host>` with its port, timeout, bind DN and password, SSL.
#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/grammar/config_line.hpp"

namespace ldapsh::family {

namespace {

constexpr Elem kPortOpt = opt("port", KW_PORT, kPortRange, "TCP port of this server", kPortNumber)
                              .negated_default(defaults::kPort);
constexpr Elem kTimeoutOpt =
    opt("timeout", KW_TIMEOUT, kTimeoutRange, "Time to wait for this server", kSeconds)
        .negated_default(defaults::kServerTimeout);
constexpr Elem kRootDn = opt("rootDN", KW_ROOTDN, Val::String, chars(&ServerEntry::rootdn),
                             "DN to bind with", "Distinguished name")
                             .tells_limit()
                             .negated_default("");
// A password comes after the bind DN, in clear or in its stored form.
constexpr std::uint8_t kRootDnAt = 5;
constexpr Elem kPassword = opt("password", KW_PASSWORD, Val::String, chars(&ServerEntry::password),
                               "Password of the bind DN", "Password in clear")
                               .tells_limit()
                               .secret()
                               .negated_default("")
                               .exclusive(1)
                               .after(kRootDnAt);
constexpr Elem kEncryptedPassword =
    opt("encrypted-password", KW_ENCRYPTED_PASSWORD, Val::String, chars(&ServerEntry::password),
        "Password of the bind DN in its stored form", kStoredPassword)
        .secret()
        .negated_default("")
        .exclusive(1)
        .after(kRootDnAt);
constexpr Elem kEnableSsl = flag("enable-ssl", KW_ENABLE_SSL, "Use SSL with this server");

constexpr Elem kHost[] = {
    kLdapServer, kHostWord, kHostArg,           kPortOpt,   kTimeoutOpt,
    kRootDn,     kPassword, kEncryptedPassword, kEnableSsl,
};
static_assert(kHost[kRootDnAt].keyword == KW_ROOTDN);

constexpr CommandDef kRows[] = {
    {.elems = kHost,
     .handler = "config_ldap_server",
     .has_no = true,
     .needs_feature = true,
     .help = "Create or change a server; `no` with the host alone removes it, with options resets "
             "them"},
};
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> server_rows() { return kRows; }

void write_server(const ServerEntry& e, bool all, std::string& out) {
  ConfigLine line(kRows[0]);
  line.value(e.host.view());
  if (const u32 port = e.port.get(); port != defaults::kServerPortUnset)
    line.option(kPortOpt, port);
  const u32 timeout = e.timeout.get();
  if (timeout != defaults::kServerTimeout) line.option(kTimeoutOpt, timeout);
  // The password is written in the form it is stored in, with the keyword that takes that form.
  // An empty password with the stored-form marker comes from an emptied stored-form password;
  // writing it as "" recreates the marker too.
  const bool password =
      !e.password.empty() || e.password_form.get() == defaults::kPasswordFormGiven;
  if (!e.rootdn.empty() || password || all) line.option(kRootDn, e.rootdn.view(), true);
  if (password) line.option(kEncryptedPassword, e.password.view(), true);
  const bool ssl = e.enable_ssl.get() != 0;
  if (ssl) line.flag(kEnableSsl);
  line.end(out);
  // The timeout and the switch at their defaults have no value a plain line could give: the
  // negated line restores them, which is what they are.
  if (!all || (timeout != defaults::kServerTimeout && ssl)) return;
  ConfigLine reset(kRows[0], true);
  reset.value(e.host.view());
  if (timeout == defaults::kServerTimeout) reset.flag(kTimeoutOpt);
  if (!ssl) reset.flag(kEnableSsl);
  reset.end(out);
}

}  // namespace ldapsh::family
