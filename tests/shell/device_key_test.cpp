// SPDX-License-Identifier: Apache-2.0
// Saved configurations and the device's key, as a person or a script meets them: a running
// configuration replayed into another store of the same folder gives the same clear passwords;
// into a store under another key it is refused before anything is applied (from a file, from
// standard input and pasted at the prompt); a backup without the key's fingerprint is refused
// unless it is trusted; `key export` and `key import` move the key.
#include <fstream>
#include <regex>
#include <string>

#include "device/platform/services.hpp"
#include "frame/constants.hpp"
#include "harness.hpp"
#include "platform/codes.hpp"
#include "records/records.hpp"

namespace shell_test {
namespace {

using namespace ldapcmd;

const std::vector<std::string> kConfiguration = {
    "feature ldap",
    "ldap-server host 192.0.2.1 rootDN cn=bind,dc=example password Bind-Pw-1",
    "ldap-server host 192.0.2.1 test username probe password Test-Pw-1",
    "ldap-server host 192.0.2.2 rootDN cn=other password \"Bind Pw 2\"",
};

// The clear passwords a store holds, as the device reads them: bind passwords by host, then the
// test passwords.
std::string clear_passwords(const std::string& store) {
  device::Platform p(store);
  std::string out;
  ServerEntry e{};
  while (p.server_config(CMI_OP_GETNEXT, &e, MODE_ALL) == 0) {
    out += std::string(e.host.view()) + " bind=";
    if (!e.password.empty()) out += p.cipher().decipher(e.password.view()).value_or("<?>");
    MonitorSettings m{};
    m.server_id = e.server_id;
    if (p.monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_GET, &m, MODE_ONE) == 0)
      out += " test=" + std::string(m.test_password.view());
    out += "\n";
  }
  return out;
}

constexpr char kClear[] =
    "192.0.2.1 bind=Bind-Pw-1 test=Test-Pw-1\n"
    "192.0.2.2 bind=Bind Pw 2\n";

std::string fingerprint_of(const std::string& running) {
  std::smatch m;
  static const std::regex line("^! key fingerprint ([0-9a-f]{16})\n");
  return std::regex_search(running, m, line) ? m[1].str() : std::string();
}

class DeviceKeyTest : public ShellTest {
 protected:
  // The configuration set in clear in the test's store; its running configuration.
  std::string saved() {
    const Outcome set = lines(kConfiguration);
    EXPECT_EQ(set.status, 0) << set.err;
    const Outcome running = lines({"show running-config ldap"});
    EXPECT_EQ(running.status, 0) << running.err;
    return running.out;
  }
  Outcome replay(const std::string& store, const std::string& text,
                 std::vector<std::string> options = {}) const {
    write_file(dir() + "/saved.ldapsh", text);
    std::vector<std::string> args{"--store", store};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-f", dir() + "/saved.ldapsh"});
    return run_shell(args, "", dir());
  }
  std::string running_of(const std::string& store) const {
    return run_shell({"--store", store, "-c", "show running-config ldap"}, "", dir()).out;
  }
};

TEST_F(DeviceKeyTest, ASavedConfigurationGivesTheSamePasswordsInAnotherStoreOfTheFolder) {
  const std::string text = saved();
  EXPECT_EQ(text.rfind("! key fingerprint ", 0), 0u) << text;
  EXPECT_EQ(clear_passwords(store()), kClear);
  const std::string other = dir() + "/re-made.db";
  const Outcome r = replay(other, text);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(clear_passwords(other), kClear);
  EXPECT_EQ(running_of(other), text);
}

TEST_F(DeviceKeyTest, UnderAnotherKeyASavedConfigurationIsRefusedBeforeAnythingIsApplied) {
  const std::string text = saved();
  const TempDir elsewhere;
  const std::string other = elsewhere.path() + "/store.db";
  ASSERT_EQ(run_shell({"--store", other, "-c", "feature ldap"}, "", elsewhere.path()).status, 0);
  const std::string device_key = fingerprint_of(
      run_shell({"--store", other, "-c", "ldap-server host 192.0.2.9 rootDN x password y", "-c",
                 "show running-config ldap"},
                "", elsewhere.path())
          .out);
  ASSERT_EQ(
      run_shell({"--store", other, "-c", "no ldap-server host 192.0.2.9"}, "", elsewhere.path())
          .status,
      0);
  const std::string before = running_of(other);
  const std::string message =
      ": Stored passwords made under the key " + fingerprint_of(text) +
      ", and this device's key is " + device_key +
      ": they would read as other passwords here. Import that key (ldapsh key import FILE) or "
      "give the passwords in clear\n% Nothing was run\n";
  // From a file: the first line with a stored form is named (after the fingerprint and the
  // feature).
  const Outcome from_file = replay(other, text);
  EXPECT_EQ(from_file.status, 2);
  EXPECT_EQ(from_file.err, "% " + dir() + "/saved.ldapsh:3" + message);
  // From standard input.
  const Outcome piped = run_shell({"--store", other}, text, elsewhere.path());
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err, "% (standard input):3" + message);
  EXPECT_EQ(running_of(other), before);  // not even the lines before it
}

TEST_F(DeviceKeyTest, ABackupWithoutTheFingerprintIsRefusedUnlessTrusted) {
  std::string text = saved();
  text.erase(0, text.find('\n') + 1);  // as every backup made before had it
  const std::string other = dir() + "/restored.db";
  const Outcome refused = replay(other, text);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "% " + dir() +
                             "/saved.ldapsh:2: A stored password without the line \"! key "
                             "fingerprint ...\" that names its key (this device's key is " +
                             fingerprint_of(running_of(store())) +
                             "): under another key it would read as another password. If it was "
                             "made under this key, run with --trust-stored-passwords\n"
                             "% Nothing was run\n");
  EXPECT_EQ(running_of(other), "");
  const Outcome trusted = replay(other, text, {"--trust-stored-passwords"});
  ASSERT_EQ(trusted.status, 0) << trusted.err;
  EXPECT_EQ(clear_passwords(other), kClear);
  // A stored form given with -c names no key either; emptying a password needs none.
  const Outcome typed = lines({"ldap-server host 192.0.2.2 rootDN x encrypted-password abc"});
  EXPECT_EQ(typed.status, 2);
  EXPECT_EQ(lines({"ldap-server host 192.0.2.2 rootDN x encrypted-password \"\""}).status, 0);
}

TEST_F(DeviceKeyTest, PastedAtThePromptUnderAnotherKeyNothingIsApplied) {
  const std::string text = saved();
  const TempDir elsewhere;
  const std::string other = elsewhere.path() + "/store.db";
  Terminal t({"--store", other, "--history", ""}, elsewhere.path());
  t.read_until("ldapsh# ");
  std::string screen;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    t.send(text.substr(start, nl - start) + "\r");
    screen += t.read_until("ldapsh# ");
  }
  t.send("exit\r");
  EXPECT_EQ(t.wait(), 0);
  EXPECT_NE(screen.find("% Stored passwords made under the key " + fingerprint_of(text)),
            std::string::npos)
      << screen;
  // The lines without stored forms ran; those with one did not.
  EXPECT_EQ(clear_passwords(other), "");
  EXPECT_EQ(running_of(other), "feature ldap\n");
}

TEST_F(DeviceKeyTest, KeyExportAndImportMoveTheKeyToAnotherFolder) {
  const std::string text = saved();
  const std::string exported = dir() + "/device.key";
  const Outcome out = sh({"key", "export", exported});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "The key " + fingerprint_of(text) + " of " + dir() +
                         "/ldapcmd.key is exported to " + exported + ".\n");
  EXPECT_EQ(sh({"key", "export", exported}).status, 3);  // an existing file is never replaced

  const TempDir elsewhere;
  const std::string other = elsewhere.path() + "/store.db";
  ASSERT_EQ(run_shell({"--store", other, "-c", "feature ldap", "-c",
                       "ldap-server host 192.0.2.7 rootDN cn=own password Own-Pw-7"},
                      "", elsewhere.path())
                .status,
            0);
  const std::string own_key = fingerprint_of(running_of(other));
  ASSERT_EQ(replay(other, text).status, 2);
  const Outcome imported =
      run_shell({"--store", other, "key", "import", exported}, "", elsewhere.path());
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "The key of " + elsewhere.path() + "/ldapcmd.key is now " +
                              fingerprint_of(text) + " (it was " + own_key +
                              "); 1 stored passwords of " + other + " are under it.\n");
  EXPECT_EQ(clear_passwords(other), "192.0.2.7 bind=Own-Pw-7\n");  // re-enciphered, not lost
  const Outcome replayed = replay(other, text);
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(clear_passwords(other), "192.0.2.7 bind=Own-Pw-7\n" + std::string(kClear));
  // The subcommands are named in the usage text.
  const Outcome help = sh({"--help"});
  EXPECT_NE(help.out.find("ldapsh [--store PATH] [--key PATH] key import FILE"), std::string::npos);
}

}  // namespace
}  // namespace shell_test
