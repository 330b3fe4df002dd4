// SPDX-License-Identifier: Apache-2.0
// A server's monitoring account: `ldap-server host <host> test` with the test user, its password,
// its DN and the idle time after which the server is probed.
#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/grammar/config_line.hpp"
#include "device/shell/support/store_read.hpp"

namespace ldapsh::family {

namespace {

constexpr Range kIdleMinutes{0, 1440};

constexpr Elem kUser = opt("username", KW_TEST_USER, Val::String,
                           chars(&MonitorSettings::test_user), "Test user name", "User name")
                           .tells_limit()
                           .negated_default("");
constexpr Elem kPassword =
    opt("password", KW_TEST_PASSWORD, Val::String, chars(&MonitorSettings::test_password),
        "Password of the test user", "Password in clear")
        .tells_limit("of printable ASCII")
        .secret()
        .cipher_text()
        .negated_default("")
        .exclusive(1);
// Negated, the stored form only empties the password: nothing of the value is needed. The handler
// refuses a stored form longer than the clear password's field.
constexpr Elem kEncryptedPassword =
    opt("encrypted-password", KW_ENCRYPTED_PASSWORD, Val::String,
        chars(&MonitorSettings::test_password), "Password of the test user in its stored form",
        kStoredPassword)
        .secret()
        .cipher_text()
        .negated_default("")
        .negated_as(KW_TEST_PASSWORD)
        .exclusive(1);
constexpr Elem kDn = opt("dn", KW_TEST_DN, Val::String, chars(&MonitorSettings::test_dn),
                         "DN of the test user", "Distinguished name")
                         .tells_limit()
                         .negated_default("");
constexpr Elem kIdleTime = opt("idle-time", KW_IDLE_TIME, kIdleMinutes,
                               "Idle time after which the server is tested", "Minutes (0: never)")
                               .negated_default(defaults::kIdleTime);

constexpr Elem kHostTest[] = {
    kLdapServer,
    kHostWord,
    kHostArg,
    word("test", "Account with which the server is monitored"),
    kUser,
    kPassword,
    kEncryptedPassword,
    kDn,
    kIdleTime,
};

constexpr CommandDef kRows[] = {
    {.elems = kHostTest,
     .handler = "config_aaa_server_monitor_params",
     .has_no = true,
     .needs_feature = true,
     .help = "Set the server's monitoring account; `no` resets the options given"},
};
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> monitoring_rows() { return kRows; }

bool write_monitor(device::Platform& p, const ServerEntry& e, bool all, std::string& out) {
  auto m = detail::read_monitor(p, e.server_id.get());
  if (!m) return false;
  bool stored_form = false;
  ConfigLine line(kRows[0]);
  line.value(e.host.view());
  line.option(kUser, m->test_user.view(), all);
  if (!m->test_password.empty()) {
    // The record carries the test password in clear; only its enciphered form is written. A
    // password the device cipher cannot carry (bytes outside printable ASCII) is left out
    // rather than shown.
    if (const auto stored = p.cipher().encipher(m->test_password.view())) {
      line.option(kEncryptedPassword, *stored, true);
      stored_form = true;
    }
    device::wipe(m->test_password.data(), m->test_password.size);
  }
  line.option(kDn, m->test_dn.view(), all);
  if (const u32 idle = m->idle_time.get(); idle != defaults::kIdleTime || all)
    line.option(kIdleTime, idle);
  line.end(out);
  return stored_form;
}

}  // namespace ldapsh::family
