// SPDX-License-Identifier: Apache-2.0
// What the shell finds when it starts, and says: a store path that is no regular file, a store
// file that is too open, a state directory behind a link, a store that could not be opened (none
// is left behind), and the file a killed tech-support collection of the same process id left.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness.hpp"
#include "tests/support/damaged_page.hpp"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

class StartupTest : public ShellTest {};

TEST_F(StartupTest, AStorePathThatIsNoRegularFileIsRefusedByName) {
  const std::string fifo = dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Outcome r = run_shell({"--store", fifo, "-c", "show ldap-server"}, "", dir());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ldapsh: store: " + fifo + " is not a regular file (it is a FIFO)\n");
  EXPECT_FALSE(fs::exists(fifo + "-journal"));
  EXPECT_FALSE(fs::exists(fifo + "-wal"));
}

TEST_F(StartupTest, AStoreOpenToOthersIsNarrowedAndSaidSo) {
  ASSERT_EQ(lines({"feature ldap"}).status, 0);
  ASSERT_EQ(chmod(store().c_str(), 0644), 0);
  const Outcome r = lines({"show running-config ldap"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "feature ldap\n");
  EXPECT_EQ(r.err, "ldapsh: " + store() + " was open to others (mode 0644): it is now 0600\n");
  struct stat st {};
  ASSERT_EQ(stat(store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A home directory behind a link: the default store opens there, and a start that fails leaves
// no empty store behind.
TEST_F(StartupTest, TheDefaultStoreWorksBehindALinkedStateDirectory) {
  const std::string real = dir() + "/real", linked = dir() + "/linked";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), linked.c_str()), 0);
  const Outcome r = run_shell({"-c", "feature ldap", "-c", "show running-config ldap"}, "", linked);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "feature ldap\n");
  EXPECT_TRUE(fs::is_regular_file(real + "/ldapsh/store.db"));
  EXPECT_TRUE(fs::is_regular_file(real + "/ldapsh/ldapcmd.key"));
}

TEST_F(StartupTest, AStoreThatCannotBeOpenedIsNotLeftBehind) {
  const std::string key = dir() + "/key-folder";
  ASSERT_EQ(mkdir(key.c_str(), 0700), 0);
  const std::string fresh = dir() + "/fresh.db";
  const Outcome r =
      run_shell({"--store", fresh, "--key", key, "-c", "show ldap-server"}, "", dir());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ldapsh: key file: " + key + " is not a regular file (it is a directory)\n");
  EXPECT_FALSE(fs::exists(fresh));
}

// A killed `show tech-support ldap` leaves /tmp/tech_ldap.<pid>; the next shell of that process
// id removes it when it is its own regular file, and leaves anything else alone.
TEST_F(StartupTest, ALeftoverTechSupportFileOfTheShellsOwnIsRemovedAtStart) {
  ASSERT_EQ(lines({"feature ldap"}).status, 0);
  const std::string elsewhere = dir() + "/elsewhere";
  write_file(elsewhere, "kept\n");
  const auto leftover = [] { return "/tmp/tech_ldap." + std::to_string(getpid()); };
  const struct {
    const char* name;
    std::function<void()> leave;  // in the child, as the process the shell becomes
    bool removed;                 // else the collection is refused, as before
    bool needs_root = false;      // to give the file to another user
  } cases[] = {
      {"a regular file of its own",
       [&] { close(open(leftover().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)); }, true},
      {"a link", [&] { (void)!symlink(elsewhere.c_str(), leftover().c_str()); }, false},
      {"a FIFO", [&] { mkfifo(leftover().c_str(), 0600); }, false},
      {"a file of another user",
       [&] {
         close(open(leftover().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
         (void)!chown(leftover().c_str(), 4242, 4242);
       },
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;
    const Outcome r =
        run_shell({"--store", store(), "-c", "show tech-support ldap"}, "", dir(), "", {}, [&] {
          c.leave();
          write_file(dir() + "/pid", std::to_string(getpid()));
        });
    const std::string path = "/tmp/tech_ldap." + read_file(dir() + "/pid");
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st) == 0, !c.removed);
    if (c.removed) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find("ldap-server deadtime 0\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.out.find("Error: unable to open tmp file"), std::string::npos) << r.out;
    }
    unlink(path.c_str());
  }
  EXPECT_EQ(read_file(elsewhere), "kept\n");
}

// `--check` reads the whole store as it opens: damage that the quick checks of every start do not
// reach is found, and alone it runs nothing else.
TEST_F(StartupTest, CheckReadsTheWholeStoreOnDemand) {
  std::string script = "feature ldap\nsystem ldap table-limit servers 2000\n";
  for (int i = 0; i < 1500; ++i)
    script += "ldap-server host server-" + std::to_string(i) + ".example.net\n";
  write_file(dir() + "/servers.ldapsh", script);
  ASSERT_EQ(sh({"-f", dir() + "/servers.ldapsh"}).status, 0);
  Outcome r = sh({"--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The store " + store() + " passed the full integrity check.\n");
  testing_support::damage_the_host_index(store());
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(sh({"-c", "show running-config ldap | include timeout"}).status, 0);
  r = sh({"--check", "-c", "show running-config ldap | include timeout"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ldapsh: the configuration store " + store() +
                       " is damaged or is not a configuration store; nothing was run\n");
}

}  // namespace
}  // namespace shell_test
