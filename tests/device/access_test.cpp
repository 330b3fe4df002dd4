// SPDX-License-Identifier: Apache-2.0
// Who may own a store, its key file and their folder: one model for every program that opens a
// store. Files of somebody else, files open to others and paths that are no regular file are
// refused by name; a file of the user's own that is too open is narrowed, and says so; the links
// of a folder's path are followed, the file's own name is never; a store that could not be opened
// is not left behind. The checks of other users' files run as root (here and in CI), with files
// given to another uid.
#include "device/platform/access.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "device/platform/services.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUid = 4242;
constexpr gid_t kDeviceGid = 4343;  // the device group, whether the system names it or not

class AccessTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return folder_ / name; }
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // What opening a store at `path` says when it is refused; "" when it opens.
  static std::string refusal(const std::string& path, const std::string& key = "") {
    try {
      device::Platform p(device::Location(path, key));
      return "";
    } catch (const device::StoreError& e) {
      return e.what();
    }
  }
  static bool root() { return geteuid() == 0; }
  testing_support::TempFolder folder_;
  const std::string& dir_ = folder_.path();
};

TEST_F(AccessTest, ANewStoreAndKeyFileAreTheUsersAlone) {
  umask(0);  // whatever the umask lets through
  {
    device::Platform p(at("store.db"));
    EXPECT_TRUE(p.notices().empty());
  }
  umask(022);
  EXPECT_EQ(mode_of(at("store.db")), 0600u);
  EXPECT_EQ(mode_of(at("ldapcmd.key")), 0600u);
}

TEST_F(AccessTest, TooOpenFilesOfTheUsersOwnAreNarrowedAndSaidSo) {
  { device::Platform p(at("store.db")); }
  // A connection held open keeps the -wal and -shm files there to be checked.
  device::Platform holder(at("store.db"));
  ASSERT_TRUE(fs::exists(at("store.db-wal")));
  for (const char* f : {"store.db", "store.db-wal", "store.db-shm", "ldapcmd.key"})
    ASSERT_EQ(chmod(at(f).c_str(), 0644), 0) << f;
  device::Platform p(at("store.db"));
  for (const char* f : {"store.db", "store.db-wal", "store.db-shm", "ldapcmd.key"})
    EXPECT_EQ(mode_of(at(f)), 0600u) << f;
  const auto mended = [&](const char* f) {
    return at(f) + " was open to others (mode 0644): it is now 0600";
  };
  EXPECT_EQ(p.notices(), (std::vector<std::string>{mended("ldapcmd.key"), mended("store.db-wal"),
                                                   mended("store.db-shm"), mended("store.db")}));
}

TEST_F(AccessTest, WhatIsNoRegularFileIsRefusedByName) {
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(at("folder").c_str(), 0700), 0);
  std::ofstream(at("target.db")).flush();
  ASSERT_EQ(symlink(at("target.db").c_str(), at("link.db").c_str()), 0);
  const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"fifo", "store: " + at("fifo") + " is not a regular file (it is a FIFO)"},
      {"folder", "store: " + at("folder") + " is not a regular file (it is a directory)"},
      {"link.db", "store: " + at("link.db") + " is a symbolic link; name the file itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(at(c.name)), c.expected);
    // Nothing made beside it either.
    EXPECT_FALSE(fs::exists(at(std::string(c.name) + "-journal")));
    EXPECT_FALSE(fs::exists(at(std::string(c.name) + "-wal")));
  }
  if (root()) {  // a device node, as /dev/null is
    ASSERT_EQ(mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    EXPECT_EQ(refusal(at("null")),
              "store: " + at("null") + " is not a regular file (it is a character device)");
    EXPECT_FALSE(fs::exists(at("null-journal")));
  }
  // A key file is checked the same way.
  ASSERT_EQ(mkfifo(at("fifo.key").c_str(), 0600), 0);
  EXPECT_EQ(refusal(at("store.db"), at("fifo.key")),
            "key file: " + at("fifo.key") + " is not a regular file (it is a FIFO)");
  EXPECT_FALSE(fs::exists(at("store.db"))) << "a store that did not open was left behind";
}

TEST_F(AccessTest, FilesAndFoldersOfAnotherUserAreRefused) {
  if (!root()) GTEST_SKIP() << "giving a file to another user needs root";
  { device::Platform p(at("store.db")); }
  const struct {
    const char* name;
    std::function<void()> give;
    std::function<void()> take_back;
    std::string expected;
  } cases[] = {
      {"the store", [&] { ASSERT_EQ(chown(at("store.db").c_str(), kOtherUid, -1), 0); },
       [&] { ASSERT_EQ(chown(at("store.db").c_str(), 0, -1), 0); },
       "store: " + at("store.db") + " belongs to another user (uid 4242)"},
      {"the key file", [&] { ASSERT_EQ(chown(at("ldapcmd.key").c_str(), kOtherUid, -1), 0); },
       [&] { ASSERT_EQ(chown(at("ldapcmd.key").c_str(), 0, -1), 0); },
       "key file: " + at("ldapcmd.key") + " belongs to another user (uid 4242)"},
      {"the folder", [&] { ASSERT_EQ(chown(dir_.c_str(), kOtherUid, -1), 0); },
       [&] { ASSERT_EQ(chown(dir_.c_str(), 0, -1), 0); },
       "store: the folder " + dir_ +
           " belongs to another user (uid 4242); a store's folder must "
           "be yours"},
      {"a folder others may write to", [&] { ASSERT_EQ(chmod(dir_.c_str(), 0777), 0); },
       [&] { ASSERT_EQ(chmod(dir_.c_str(), 0700), 0); },
       "store: the folder " + dir_ +
           " can be written by others (mode 0777); a store's folder "
           "must be yours alone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.give();
    EXPECT_EQ(refusal(at("store.db")), c.expected);
    c.take_back();
    EXPECT_EQ(refusal(at("store.db")), "");
  }
  // Another user's file that is open to others is not narrowed either: it is refused.
  ASSERT_EQ(chown(at("store.db").c_str(), kOtherUid, -1), 0);
  ASSERT_EQ(chmod(at("store.db").c_str(), 0666), 0);
  EXPECT_EQ(refusal(at("store.db")),
            "store: " + at("store.db") + " belongs to another user (uid 4242)");
  EXPECT_EQ(mode_of(at("store.db")), 0666u);
}

// The system folder is known by its group: root's, setgid, closed to others; its files are
// 0660 of the group.
TEST_F(AccessTest, TheSystemFolderIsTheDeviceGroups) {
  if (!root()) GTEST_SKIP() << "a folder of root's and another group needs root";
  device::AccessPolicy policy;
  policy.user = geteuid();
  policy.device_group = kDeviceGid;
  ASSERT_EQ(chown(dir_.c_str(), 0, kDeviceGid), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 02770), 0);
  const device::Place place = device::place_of(at("store.db"), policy);
  EXPECT_EQ(place.kind, device::FolderKind::System);
  umask(077);
  const int fd = device::create_file(at("store.db"), place, policy);
  umask(022);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st {};
  ASSERT_EQ(stat(at("store.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, kDeviceGid);
  std::vector<std::string> notices;
  EXPECT_TRUE(device::check_file(at("store.db"), place, policy, "store", notices));
  EXPECT_TRUE(notices.empty());
  // A file of the user's own that is open to others, or of another group, is mended.
  ASSERT_EQ(chmod(at("store.db").c_str(), 0664), 0);
  ASSERT_EQ(chown(at("store.db").c_str(), -1, 0), 0);
  EXPECT_TRUE(device::check_file(at("store.db"), place, policy, "store", notices));
  ASSERT_EQ(stat(at("store.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, kDeviceGid);
  EXPECT_EQ(notices.size(), 2u);
  // A file of a user without an account here is no member's: refused.
  ASSERT_EQ(chown(at("store.db").c_str(), kOtherUid, kDeviceGid), 0);
  EXPECT_THROW(device::check_file(at("store.db"), place, policy, "store", notices),
               device::StoreError);
  // A system folder open to others, or not root's, is refused.
  for (const auto& [owner, mode] :
       {std::pair<uid_t, mode_t>{0, 02775}, {kOtherUid, 02770}, {0, 0770}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chown(dir_.c_str(), owner, kDeviceGid), 0);
    ASSERT_EQ(chmod(dir_.c_str(), mode), 0);
    EXPECT_THROW(device::place_of(at("store.db"), policy), device::StoreError);
  }
}

// Whoever of the group opens the system store first makes its -wal and -shm files: the
// monitoring service's are opened by a shell or a login of root's, and root's by the service.
// A file there is accepted from root, the opening user or another member of the group, as long
// as it is the group's and closed to others; nobody else's, and nowhere but in the system folder.
TEST_F(AccessTest, TheSystemFolderHoldsTheFilesOfTheGroupsMembers) {
  if (!root()) GTEST_SKIP() << "files of other users need root";
  constexpr uid_t kMemberUid = 4244;  // the monitoring service's user, say
  device::AccessPolicy policy;
  policy.device_group = kDeviceGid;
  policy.member = [](uid_t user, gid_t group) { return user == kMemberUid && group == kDeviceGid; };
  ASSERT_EQ(chown(dir_.c_str(), 0, kDeviceGid), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 02770), 0);
  const device::Place place = device::place_of(at("store.db"), policy);
  ASSERT_EQ(place.kind, device::FolderKind::System);
  const std::string wal = at("store.db-wal");
  const struct {
    const char* name;
    uid_t opener;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string refusal;  // "" when accepted
  } cases[] = {
      {"root's, opened by root", 0, 0, kDeviceGid, 0660, ""},
      {"a member's, opened by root", 0, kMemberUid, kDeviceGid, 0660, ""},
      {"root's, opened by a member", kMemberUid, 0, kDeviceGid, 0660, ""},
      {"a member's, opened by another member", kOtherUid, kMemberUid, kDeviceGid, 0660, ""},
      {"no member's", 0, kOtherUid, kDeviceGid, 0660,
       "store: " + wal + " belongs to uid 4242, who is no member of the group ldapcmd"},
      {"a member's of another group", 0, kMemberUid, 0, 0660,
       "store: " + wal + " is not of the group ldapcmd"},
      {"a member's open to others", 0, kMemberUid, kDeviceGid, 0666,
       "store: " + wal + " is open to others (mode 0666)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(wal).flush();
    ASSERT_EQ(chown(wal.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(wal.c_str(), c.mode), 0);
    policy.user = c.opener;
    std::vector<std::string> notices;
    std::string refusal;
    try {
      EXPECT_TRUE(device::check_file(wal, place, policy, "store", notices));
    } catch (const device::StoreError& e) {
      refusal = e.what();
    }
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_TRUE(notices.empty());
    // Somebody else's file is taken or refused as it is, never mended.
    struct stat st {};
    ASSERT_EQ(stat(wal.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_gid, c.group);
    ASSERT_EQ(unlink(wal.c_str()), 0);
  }
  // In a user's folder a member's file is another user's all the same.
  ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  policy.user = 0;
  const device::Place own = device::place_of(at("store.db"), policy);
  ASSERT_EQ(own.kind, device::FolderKind::User);
  std::ofstream(wal).flush();
  ASSERT_EQ(chown(wal.c_str(), kMemberUid, kDeviceGid), 0);
  ASSERT_EQ(chmod(wal.c_str(), 0600), 0);
  std::vector<std::string> notices;
  EXPECT_THROW(device::check_file(wal, own, policy, "store", notices), device::StoreError);
}

// Membership as the system's accounts say: by the primary group, and nobody without an account.
TEST(DeviceGroupMembership, IsReadFromTheAccounts) {
  EXPECT_TRUE(device::is_member(0, 0));
  EXPECT_FALSE(device::is_member(0, kDeviceGid));
  EXPECT_FALSE(device::is_member(kOtherUid, 0));
}

// A home directory behind a link works: the folder's path is resolved, the store is opened there.
TEST_F(AccessTest, LinksInTheFoldersPathAreFollowed) {
  ASSERT_EQ(mkdir(at("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(at("real").c_str(), at("home").c_str()), 0);
  {
    device::Platform p(at("home") + "/store.db");
    EXPECT_EQ(p.store().path(), at("real") + "/store.db");
    EXPECT_EQ(p.key_path(), at("real") + "/ldapcmd.key");
  }
  EXPECT_TRUE(fs::is_regular_file(at("real") + "/store.db"));
  // So is the default folder's, the state directory behind a link.
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("XDG_STATE_HOME", (at("home") + "/state").c_str(), 1);
  std::vector<std::string> notices;
  const std::string folder = device::default_folder(notices);
  EXPECT_EQ(folder, at("home") + "/state/ldapsh");
  EXPECT_EQ(mode_of(at("real") + "/state/ldapsh"), 0700u);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(device::default_folder(notices), folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], folder + " was open to others (mode 0755): it is now 0700");
  if (saved != nullptr)
    setenv("XDG_STATE_HOME", previous.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
