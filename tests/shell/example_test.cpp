// SPDX-License-Identifier: Apache-2.0
// The example client script piped into the shell on standard input does what it does as a file
// (the transcript driver runs it with -f against examples/client.expected).
#include <string>

#include "harness.hpp"

namespace shell_test {
namespace {

class ExampleTest : public ShellTest {};

TEST_F(ExampleTest, TheClientScriptOnStandardInputGivesItsListings) {
  const std::string examples = std::string(LDAPSH_SOURCE_DIR) + "/examples/";
  const Outcome piped = sh({}, read_file(examples + "client.ldapsh"));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(mask_stored_passwords(piped.out), read_file(examples + "client.expected"));
}

}  // namespace
}  // namespace shell_test
