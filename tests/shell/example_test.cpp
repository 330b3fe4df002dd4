// SPDX-License-Identifier: Apache-2.0
// The example client script runs through the shell, and every listing it ends with is the one
// examples/client.expected shows (stored passwords differ with each store's key).
#include <regex>
#include <string>

#include "harness.hpp"

namespace shell_test {
namespace {

class ExampleTest : public ShellTest {};

TEST_F(ExampleTest, TheClientScriptGivesItsListings) {
  const std::string examples = std::string(LDAPSH_SOURCE_DIR) + "/examples/";
  const Outcome o = sh({"-f", examples + "client.ldapsh"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  const std::regex stored(R"re(encrypted-password ("(?:[^"\\]|\\.)*"|\S+))re");
  EXPECT_EQ(std::regex_replace(o.out, stored, "encrypted-password <stored>"),
            read_file(examples + "client.expected"));
  // No password of the script is shown in the clear.
  for (const char* secret : {"ChangeMe-1", "Probe-Pass-1", "Probe-Pass-2"})
    EXPECT_EQ(o.out.find(secret), std::string::npos) << secret;
  // Piped into the shell on standard input, the script does the same.
  TempDir other;
  const Outcome piped = run_shell({"--store", other.path() + "/store.db"},
                                  read_file(examples + "client.ldapsh"), other.path());
  EXPECT_EQ(std::regex_replace(piped.out, stored, "encrypted-password <stored>"),
            read_file(examples + "client.expected"));
}

}  // namespace
}  // namespace shell_test
