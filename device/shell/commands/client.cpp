// SPDX-License-Identifier: Apache-2.0
// The LDAP client's commands: a test login against a server group (`test aaa group`), and the
// file of CA certificates that servers' certificates are verified against (`ldap tls ca-file`).
#include <limits.h>

#include <optional>

#include "device/client/login.hpp"
#include "device/client/settings.hpp"
#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/grammar/config_line.hpp"
#include "device/shell/shell_session.hpp"

namespace ldapsh::family {

namespace {

constexpr char kPasswordPrompt[] = "Password: ";
constexpr char kNoPasswordInScript[] =
    "% No password given: a script gives it after the user name (at a terminal the shell asks "
    "for it)\n";

// The client's shared object, opened now if it is not yet; nullptr when it cannot be, said.
const ldapclient::Api* client_of(ShellSession& s) {
  std::string why;
  const ldapclient::Api* api = s.client(why);
  if (api == nullptr) s.say("% " + visible(why) + "\n");
  return api;
}

// One login, its lines shown; it succeeds only when the user is accepted. The login reads its
// plan and records its statistics in transactions of its own: the row says it holds none.
int test_login(ShellSession& s, const Parsed& c, bool verbose) {
  const ldapclient::Api* api = client_of(s);
  if (api == nullptr) return 1;
  std::optional<ldapclient::Secret> asked;
  std::string_view password;
  if (const Bound* given = param(c, kShellPassword)) {
    password = given->text;
  } else if (!s.can_ask()) {
    s.say(kNoPasswordInScript);
    return 1;
  } else {
    std::string why;
    asked = s.ask_secret(kPasswordPrompt, why);
    if (!asked) {
      s.say("% No password was read (" + why + "); no server was asked\n");
      return 1;
    }
    password = asked->view();
  }
  const ldapclient::RealClock clock;
  const ldapclient::LoginReport report =
      ldapclient::login(s.platform(), {text_of(c, kShellGroup), text_of(c, kShellUser), password},
                        clock, api->run_login);
  std::string out;
  for (const std::string& line : ldapclient::report_lines(report, verbose)) out += line + '\n';
  s.show(out);
  return ldapclient::exit_status(report);
}

int test_login_outcome(ShellSession& s, const Parsed& c) { return test_login(s, c, false); }
int test_login_steps(ShellSession& s, const Parsed& c) { return test_login(s, c, true); }

// The CA file is checked as a login will read it before it is kept: a file that cannot serve is
// refused at once, with the reason. `no` with a path removes only that one.
int configure_ca_file(ShellSession& s, const Parsed& c) {
  device::Store& store = s.platform().store();
  const std::string path(text_of(c, kShellCaFile));
  if (c.negated) {
    const std::optional<std::string> current = ldapclient::ca_file(store);
    if (!path.empty() && current && *current != path) {
      s.say("% The CA file configured is " + visible(*current) + ", not " + visible(path) +
            "; nothing was changed\n");
      return 1;
    }
    ldapclient::clear_ca_file(store);
    return 0;
  }
  const ldapclient::Api* api = client_of(s);
  if (api == nullptr) return 1;
  if (const std::string why = api->check_ca_file(path); !why.empty()) {
    s.say("% The CA file cannot be used: " + visible(why) + "\n");
    return 1;
  }
  ldapclient::set_ca_file(store, path);
  return 0;
}

constexpr Elem kTest = word("test", "Try the device's configuration out");
constexpr Elem kGroupWord = word("group", "Log a user in against a server group");
constexpr Elem kGroupArg =
    arg("<group>", Val::String, kShellGroup, chars(&GroupEntry::group_name), "Server group")
        .offers(Names::Groups);
constexpr Elem kUserArg = arg("<user>", Val::String, kShellUser, 0, "User name");
constexpr Elem kPasswordArg =
    arg("<password>", Val::String, kShellPassword, 0,
        "The user's password (left out at a terminal: asked for without echo)")
        .optional()
        .secret();
constexpr Elem kTestLogin[] = {kTest, kAaa, kGroupWord, kGroupArg, kUserArg, kPasswordArg};
constexpr Elem kTestLoginVerbose[] = {
    kTest,    kAaa,         word("verbose", "Show each step of the login"), kGroupWord, kGroupArg,
    kUserArg, kPasswordArg,
};
constexpr Elem kCaFile[] = {
    kLdapSettings,
    word("tls", "TLS with the servers"),
    word("ca-file", "File of the CA certificates that servers' certificates are verified against"),
    arg("<path>", Val::String, kShellCaFile, kLongestPath,
        "Absolute path of a file of PEM certificates")
        .negated_default(""),
};

constexpr CommandDef test_login_row(std::span<const Elem> elems, Act act, std::string_view help) {
  return {.elems = elems,
          .act = act,
          .needs_feature = true,
          .own_transactions = true,
          .pipes = kText,
          .help = help};
}

constexpr CommandDef kRows[] = {
    test_login_row(kTestLogin, test_login_outcome,
                   "Log a user in against a server group and show the outcome; it fails unless "
                   "the user is accepted"),
    test_login_row(kTestLoginVerbose, test_login_steps,
                   "The same, with each step: the server tried, each request, its result and "
                   "its time"),
    {.elems = kCaFile,
     .act = configure_ca_file,
     .has_no = true,
     .needs_feature = true,
     .help = "The CA file of TLS, checked as it is set; `no` removes it"},
};
static_assert(rows_valid(kRows));
constexpr const CommandDef& kCaFileRow = kRows[2];

}  // namespace

std::span<const CommandDef> client_rows() { return kRows; }

void write_tls(device::Platform& platform, std::string& out) {
  if (const auto path = ldapclient::ca_file(platform.store()))
    ConfigLine(kCaFileRow).value(*path).end(out);
}

}  // namespace ldapsh::family
