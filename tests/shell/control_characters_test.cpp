// SPDX-License-Identifier: Apache-2.0
// Control characters in stored texts: the shell refuses them in new values (tests/shell/
// grammar_test.cpp), but a store made elsewhere may hold them. Every text output shows them
// escaped as \xNN: the listings (the device's rendering of typed values), the running and the
// startup configuration, the AAA answers and the event history; no byte of one reaches the
// terminal. The running-config's lines with an escaped one are refused when read back, never
// taken as other text.
#include <string>

#include "device/platform/services.hpp"
#include "device/shell/support/support.hpp"
#include "harness.hpp"
#include "platform/codes.hpp"

namespace shell_test {
namespace {

class ControlCharacterTest : public ShellTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(lines({"feature ldap", "ldap-server host 192.0.2.1 rootDN x", "ldap search-map m",
                     "user-profile attribute-name a", "exit", "aaa group server ldap g",
                     "server 192.0.2.1", "exit"})
                  .status,
              0);
    // Clearing the screen, setting the window title, CSI in C1 (raw and in UTF-8), DEL.
    store_server(store(), "192.0.2.1", [](ldapcmd::ServerEntry& e) { e.rootdn.assign(kHostile); });
    device::Platform p(store());
    ldapcmd::GroupEntry g{};
    g.group_name.assign("g");
    ASSERT_EQ(p.group_config(ldapcmd::CMI_OP_GET, &g, ldapcmd::MODE_ALL), 0u);
    g.vrf_name.assign("v\x1b[2J");
    ASSERT_EQ(p.group_config(ldapcmd::CMI_OP_SET, &g, ldapcmd::MODE_ALL), 0u);
    // What an older shell kept.
    ldapsh::EventHistory(p).record_error(std::string("an old error ") + kHostile);
    ldapsh::save_startup(
        p, std::string("ldap-server host 192.0.2.1 rootDN \"") + kHostile + "\"\nexit\n");
  }

  static constexpr char kHostile[] =
      "cn=\x1b[2J\x1b]0;owned\x07\x9b"
      "2J\xc2\x9b"
      "2J\x7f";
  static constexpr char kEscaped[] =
      "cn=\\x1b[2J\\x1b]0;owned\\x07\\x9b"
      "2J\\xc2\\x9b"
      "2J\\x7f";
};

// No control byte but the line breaks (and the tabs of the listings' own formats).
bool only_format_controls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if ((u < 0x20 && u != '\n' && u != '\t') || u == 0x7F) return false;
    if (u >= 0x80 && u <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) != 0xC2))
      return false;
    if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

TEST_F(ControlCharacterTest, EveryTextOutputShowsThemEscaped) {
  const struct {
    const char* command;
    std::string shown;  // a line of the output
  } kOutputs[] = {
      {"show ldap-server", std::string("rootDN: ") + kEscaped},
      {"show running-config ldap",
       std::string("ldap-server host 192.0.2.1 rootDN \"") + kEscaped + "\"\n"},
      {"show running-config ldap", "  use-vrf \"v\\x1b[2J\"\n"},
      {"show startup-config ldap", std::string("rootDN \"") + kEscaped + "\"\nexit\n"},
      {"show aaa authentication", "vrf v\\x1b[2J;"},
      {"show system internal ldap event-history errors",
       std::string("an old error ") + kEscaped + "\n"},
      {"show tech-support ldap", std::string("an old error ") + kEscaped + "\n"},
  };
  for (const auto& o : kOutputs) {
    SCOPED_TRACE(o.command);
    const Outcome r = lines({o.command});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(o.shown), std::string::npos) << r.out;
    EXPECT_TRUE(only_format_controls(r.out)) << r.out;
  }
}

TEST_F(ControlCharacterTest, TheRunningConfigWithOneIsRefusedWhenReadBack) {
  const Outcome saved = lines({"show running-config ldap"});
  ASSERT_EQ(saved.status, 0);
  write_file(dir() + "/saved.ldapsh", saved.out);
  const Outcome replay = sh({"-f", dir() + "/saved.ldapsh"});
  EXPECT_EQ(replay.status, 2);
  EXPECT_NE(replay.err.find("A control character (written \\xNN) in quotes: control characters "
                            "are not taken in values"),
            std::string::npos)
      << replay.err;
  EXPECT_TRUE(only_format_controls(replay.err)) << replay.err;
}

}  // namespace
}  // namespace shell_test
