// SPDX-License-Identifier: Apache-2.0
// What a command loads: a script or -c loads no libxml2; the XML writer (and libxml2 behind it)
// is loaded on the first `| xml` only, and the JSON writer needs neither. The line editor is
// linked, as a line editor is to sqlite3's shell.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"

namespace shell_test {
namespace {

class LoadingTest : public ShellTest {
 protected:
  // The shared objects the dynamic loader opened for the command, as it reports them.
  std::string loaded_by(const std::string& command) {
    setenv("LD_DEBUG", "files", 1);
    const Outcome o = sh({"-c", command});
    unsetenv("LD_DEBUG");
    EXPECT_EQ(o.status, 0) << o.err;
    return o.err;
  }
};

TEST_F(LoadingTest, OnlyWhatTheCommandNeedsIsLoaded) {
  ASSERT_EQ(lines({"feature ldap", "ldap-server host 192.0.2.1"}).status, 0);
  struct Case {
    const char* command;
    bool xml;
  } cases[] = {
      {"show ldap-server", false},
      {"show ldap-server | json", false},
      {"show ldap-server | xml", true},
  };
  for (const Case& c : cases) {
    const std::string files = loaded_by(c.command);
    EXPECT_NE(files.find("libldapcmd.so"), std::string::npos) << c.command;  // every command
    EXPECT_EQ(files.find("libldapsh-xml") != std::string::npos, c.xml) << c.command;
    EXPECT_EQ(files.find("libxml2") != std::string::npos, c.xml) << c.command;
  }
}

// show version names the object the loader opened for the handler library: its SONAME and its
// file, the library given with --library too; and the store's file and schema.
TEST_F(LoadingTest, ShowVersionNamesTheLibraryLoadedAndTheStore) {
  const std::string library = std::filesystem::canonical(LDAPSH_LIBRARY_PATH).string();
  const std::string partial = std::filesystem::canonical(LDAPSH_PARTIAL_LIBRARY_PATH).string();
  struct Case {
    std::vector<std::string> library_args;
    std::string soname, file;
  } cases[] = {
      {{}, "libldapcmd.so.1", library},
      {{"--library", LDAPSH_PARTIAL_LIBRARY_PATH}, "libldapsh_partial_library.so", partial},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.library_args;
    args.insert(args.end(), {"-c", "show version"});
    const Outcome o = sh(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Shell version:        " LDAPSH_VERSION
                     "\n"
                     "Library version:      " LDAPSH_VERSION "\nLibrary SONAME:       " +
                         c.soname + "\nLibrary file:         " + c.file +
                         "\nStore schema version: 1\nStore file:           " + store() + "\n");
  }
}

}  // namespace
}  // namespace shell_test
