// SPDX-License-Identifier: Apache-2.0
// A store on a disk of its own that fills up or turns read-only (a small tmpfs, mounted by the
// test: it runs as root here and in CI). What happened is said as it is: a show still shows and
// says its history entry could not be written, a change says it could not be saved, and a start
// says the disk is full or read-only, never that the store is damaged. A store that could not be
// made on a full disk is not left behind.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "harness.hpp"

namespace shell_test {
namespace {

constexpr char kSize[] = "size=1m,mode=0700";  // room for a store, its files and little more

class FullDiskTest : public ShellTest {
 protected:
  void SetUp() override {
    disk_ = dir() + "/disk";
    ASSERT_EQ(mkdir(disk_.c_str(), 0700), 0);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, kSize) != 0)
      GTEST_SKIP() << "a small disk of the test's own needs a tmpfs mount: "
                   << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (holder_ != nullptr) sqlite3_close(holder_);
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
  }
  std::string on_disk(const std::string& name) const { return disk_ + "/" + name; }
  Outcome on(const std::string& store, const std::vector<std::string>& commands) const {
    std::vector<std::string> args{"--store", store};
    for (const std::string& c : commands) args.insert(args.end(), {"-c", c});
    return run_shell(args, "", dir());
  }
  // Every block of the disk taken.
  void fill() const {
    const int fd = open(on_disk("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  // Another session that keeps the store's -wal and -shm files: the shell can start.
  void hold(const std::string& store) {
    ASSERT_EQ(sqlite3_open(store.c_str(), &holder_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder_, "SELECT count(*) FROM servers", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  std::string disk_;
  bool mounted_ = false;
  sqlite3* holder_ = nullptr;
};

constexpr char kFull[] = "the configuration store is on a full disk";

TEST_F(FullDiskTest, AShowStillShowsAndAChangeSaysItWasNotSaved) {
  const std::string store = on_disk("store.db");
  ASSERT_EQ(on(store, {"feature ldap", "ldap-server host 192.0.2.1"}).status, 0);
  hold(store);
  fill();
  const Outcome show = on(store, {"show ldap-server"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("total number of servers : 1\n"), std::string::npos) << show.out;
  EXPECT_EQ(show.err, "% The event history could not be written: " + std::string(kFull) + "\n");
  const Outcome change = on(store, {"ldap-server host 192.0.2.2"});
  EXPECT_EQ(change.status, 1);
  EXPECT_NE(change.err.find(kFull), std::string::npos) << change.err;
  EXPECT_EQ(change.err.find("damaged"), std::string::npos) << change.err;
  std::filesystem::remove(on_disk("filler"));
  EXPECT_EQ(on(store, {"show running-config ldap"}).out,
            "feature ldap\nldap-server host 192.0.2.1\n");  // the change did not happen
}

TEST_F(FullDiskTest, AStartOnAFullDiskSaysSoAndLeavesNoNewStore) {
  const std::string store = on_disk("store.db");
  ASSERT_EQ(on(store, {"feature ldap"}).status, 0);
  fill();
  const Outcome existing = on(store, {"show running-config ldap"});
  EXPECT_EQ(existing.status, 3);
  EXPECT_EQ(existing.err,
            "ldapsh: the configuration store " + store + " is on a full disk; nothing was run\n");
  const std::string fresh = on_disk("fresh.db");
  const Outcome made = on(fresh, {"show running-config ldap"});
  EXPECT_EQ(made.status, 3);
  EXPECT_EQ(made.err,
            "ldapsh: the configuration store " + fresh + " is on a full disk; nothing was run\n");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  EXPECT_FALSE(std::filesystem::exists(fresh + "-wal"));
}

TEST_F(FullDiskTest, AStartOnAReadOnlyDiskSaysSo) {
  const std::string store = on_disk("store.db");
  ASSERT_EQ(on(store, {"feature ldap"}).status, 0);
  ASSERT_EQ(mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, kSize), 0)
      << std::strerror(errno);
  const Outcome r = on(store, {"show running-config ldap"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "ldapsh: the configuration store " + store + " is read-only; nothing was run\n");
}

}  // namespace
}  // namespace shell_test
