// SPDX-License-Identifier: Apache-2.0
// Replacing the running configuration with the startup checkpoint or a file: equal afterwards,
// by the commands that differ only, in one transaction; a failure anywhere, or stored passwords
// under another key, leave the store as it was; `show running-config diff` says beforehand what
// would change.
#include <string>
#include <vector>

#include "device/platform/services.hpp"
#include "device/platform/store.hpp"
#include "device/shell/support/support.hpp"
#include "harness.hpp"

namespace shell_test {
namespace {

class ReplaceTest : public ShellTest {
 protected:
  std::string running() const { return lines({"show running-config"}).out; }
  std::string snapshot() const {
    device::Platform p(store());
    return p.store().snapshot();
  }
  // The commands of the event history since `before` entries, without their times.
  std::vector<std::string> history_after(std::size_t before) const {
    const std::string text = lines({kShowHistory}).out;
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nl = text.find('\n', at);
      const std::string l = text.substr(at, nl - at);
      if (l.find(kShowHistory) == std::string::npos) out.push_back(l.substr(l.find(' ') + 1));
      at = nl + 1;
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(before, out.size())));
    return out;
  }
  std::size_t history_size() const { return history_after(0).size(); }
  static constexpr char kShowHistory[] = "show system internal ldap event-history msgs";
};

constexpr char kSaved[] =
    "feature ldap\n"
    "ldap-server deadtime 4\n"
    "ldap-server host 192.0.2.1 timeout 9\n"
    "ldap-server host 192.0.2.2\n"
    "ldap search-map m\n"
    "  user-profile attribute-name a1\n"
    "exit\n"
    "aaa group server ldap g\n"
    "  deadtime 7\n"
    "  server 192.0.2.1\n"
    "exit\n";

TEST_F(ReplaceTest, TheCheckpointComesBackByTheCommandsThatDifferOnly) {
  const Outcome setup = sh({"-f", file("saved.ldapsh", kSaved), "-c", "write memory"});
  ASSERT_EQ(setup.status, 0) << setup.err;
  EXPECT_EQ(lines({"show startup-config ldap"}).out, kSaved);
  ASSERT_EQ(lines({"ldap-server host 192.0.2.3 enable-ssl", "no ldap-server host 192.0.2.2",
                   "aaa group server ldap g", "server 192.0.2.3", "no deadtime", "exit",
                   "aaa group server ldap h", "exit", "ldap-server deadtime 6"})
                .status,
            0);
  const Outcome diff = lines({"show running-config diff"});
  EXPECT_EQ(diff.status, 0);
  EXPECT_EQ(diff.out,
            "- ldap-server deadtime 6\n"
            "+ ldap-server deadtime 4\n"
            "- ldap-server host 192.0.2.3 enable-ssl\n"
            "+ ldap-server host 192.0.2.2\n"
            "  aaa group server ldap g\n"
            "+   deadtime 7\n"
            "-   server 192.0.2.3\n"
            "- aaa group server ldap h\n"
            "- exit\n");
  EXPECT_EQ(lines({"show running-config diff startup-config"}).out, diff.out);

  const std::size_t before = history_size();
  const Outcome replace = lines({"copy startup-config running-config"});
  EXPECT_EQ(replace.status, 0) << replace.err;
  EXPECT_EQ(replace.err, "");
  // Only what differed: the unchanged search map, member and server are not touched, and the
  // member already there is not added again (the library refuses that).
  EXPECT_EQ(history_after(before), (std::vector<std::string>{
                                       "result 0: no aaa group server ldap h",
                                       "result 0: aaa group server ldap g",
                                       "result 0: aaa group server ldap g ; no server 192.0.2.3",
                                       "result 0: no ldap-server host 192.0.2.3",
                                       "result 0: ldap-server deadtime 4",
                                       "result 0: ldap-server host 192.0.2.2 rootDN \"\"",
                                       "result 0: no ldap-server host 192.0.2.2 timeout enable-ssl",
                                       "result 0: aaa group server ldap g",
                                       "result 0: aaa group server ldap g ; deadtime 7",
                                       "result 0: copy startup-config running-config",
                                   }));
  EXPECT_EQ(running(), kSaved);
  // Equal now: nothing to show, nothing to do.
  EXPECT_EQ(lines({"show running-config diff"}).out, "");
  const std::size_t again = history_size();
  EXPECT_EQ(lines({"copy startup-config running-config"}).status, 0);
  EXPECT_EQ(history_after(again),
            (std::vector<std::string>{"result 0: copy startup-config running-config"}));
}

TEST_F(ReplaceTest, AFileReplacesAndAFeatureOffOneIsKeptOff) {
  ASSERT_EQ(sh({"-f", file("saved.ldapsh", kSaved)}).status, 0);
  const std::string other = file("other.ldapsh",
                                 "feature ldap\n"
                                 "ldap-server host 192.0.2.9 port 636\n"
                                 "no feature ldap\n");
  EXPECT_EQ(lines({"show running-config diff " + other}).out,
            "- ldap-server deadtime 4\n"
            "- ldap-server host 192.0.2.1 timeout 9\n"
            "- ldap-server host 192.0.2.2\n"
            "- ldap search-map m\n"
            "-   user-profile attribute-name a1\n"
            "- exit\n"
            "- aaa group server ldap g\n"
            "-   deadtime 7\n"
            "-   server 192.0.2.1\n"
            "- exit\n"
            "+ ldap-server host 192.0.2.9 port 636\n"
            "+ no feature ldap\n");
  const Outcome r = lines({"configure replace " + other});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(running(), "feature ldap\nldap-server host 192.0.2.9 port 636\nno feature ldap\n");
  // And back, the feature on again.
  EXPECT_EQ(lines({"configure replace " + dir() + "/saved.ldapsh"}).status, 0);
  EXPECT_EQ(running(), kSaved);
}

// A failure in the middle of the file, a line the shell refuses, a command that is no
// configuration, no checkpoint or no file: the store is as it was, byte for byte.
TEST_F(ReplaceTest, AFailureAnywhereLeavesTheStoreAsItWas) {
  ASSERT_EQ(sh({"-f", file("saved.ldapsh", kSaved)}).status, 0);
  const std::string before = snapshot();
  const struct {
    const char* name;
    std::string command;
    std::string err;
  } cases[] = {
      {"a command that fails half-way",
       "configure replace " + file("bad.ldapsh",
                                   "feature ldap\nldap-server host 192.0.2.7\n"
                                   "aaa group server ldap g\n  server 192.0.2.99\nexit\n"),
       "Error: specified LDAP server not found, first configure it using ldap-server host... "
       "and then retry\n"},
      {"a refused line", "configure replace " + file("refused.ldapsh", "feature ldap\nbogus\n"),
       ""},
      {"a command of its own",
       "configure replace " + file("own.ldapsh", "feature ldap\nwrite memory\n"), ""},
      {"no such file", "configure replace " + dir() + "/missing.ldapsh", ""},
      {"no checkpoint", "copy startup-config running-config", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = lines({c.command});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("% "), std::string::npos) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.out, c.err);
    }
    EXPECT_EQ(snapshot(), before);
  }
  EXPECT_EQ(lines({"show running-config diff " + dir() + "/bad.ldapsh"}).status, 1);
  EXPECT_EQ(snapshot(), before);
}

// Every route that applies a saved configuration takes its stored passwords only under the key
// it names, and refuses before anything is applied.
TEST_F(ReplaceTest, StoredPasswordsUnderAnotherKeyAreRefusedOnEveryRoute) {
  ASSERT_EQ(sh({"-f", file("saved.ldapsh", kSaved)}).status, 0);
  const std::string foreign =
      "! key fingerprint 0123456789abcdef\n"
      "feature ldap\n"
      "ldap-server host 192.0.2.5 rootDN cn=a encrypted-password Zq9x\n";
  const std::string path = file("foreign.ldapsh", foreign);
  {
    device::Platform p(store());
    ldapsh::save_startup(p, foreign);
  }
  const std::string before = snapshot();
  for (const std::string& command :
       {"configure replace " + path, "show running-config diff " + path,
        std::string("copy startup-config running-config"),
        std::string("show running-config diff startup-config")}) {
    SCOPED_TRACE(command);
    const Outcome r = lines({command});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("key"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(), before);
  }
}

// A new device's empty configuration saved is a checkpoint to go back to.
TEST_F(ReplaceTest, AnEmptyCheckpointEmptiesTheConfiguration) {
  ASSERT_EQ(lines({"write memory"}).status, 0);
  const Outcome shown = lines({"show startup-config ldap"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out + shown.err, "");
  ASSERT_EQ(sh({"-f", file("saved.ldapsh", kSaved)}).status, 0);
  const Outcome r = lines({"copy startup-config running-config"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(running(), "");
}

TEST_F(ReplaceTest, NoCheckpointIsSaidAndShowingItStillSucceeds) {
  const Outcome r = lines({"show startup-config ldap"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "% No startup configuration has been saved\n");
}

}  // namespace
}  // namespace shell_test
