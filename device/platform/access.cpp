// SPDX-License-Identifier: Apache-2.0

#include "device/platform/access.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/platform/store.hpp"

namespace device {

namespace {

constexpr mode_t kUserFileMode = 0600;
constexpr mode_t kSystemFileMode = 0660;
constexpr mode_t kUserFolderMode = 0700;
constexpr mode_t kOpenToGroupOrOthers = 0077;
constexpr mode_t kOpenToOthers = 0007;
constexpr mode_t kWritableByGroupOrOthers = 0022;
// Room for an account's groups at the first asking; more is made when it has more.
constexpr std::size_t kGroupsAtFirst = 32;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

const char* kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// A refusal names what is refused; it is no fault of SQLite's (StoreFault::Other).
[[noreturn]] void refuse(const std::string& what) { throw StoreError(what, SQLITE_CANTOPEN); }

}  // namespace

bool is_member(uid_t user, gid_t group) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return false;
  if (found->pw_gid == group) return true;
  std::vector<gid_t> groups(kGroupsAtFirst);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      break;
    }
    // Too few places: count now says how many it has.
    if (count <= static_cast<int>(groups.size())) return false;
    groups.resize(static_cast<std::size_t>(count));
  }
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

AccessPolicy AccessPolicy::of_this_process() {
  AccessPolicy p;
  p.user = geteuid();
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  if (getgrnam_r(kDeviceGroup, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    p.device_group = found->gr_gid;
  return p;
}

Place place_of(const std::string& path, const AccessPolicy& policy) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..")
    refuse("store: " + path + " names a folder, not a file");
  // The folder's links are resolved (a home directory behind a link works); only the file's own
  // name may be refused for being one.
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr)
    refuse("store: cannot open " + path + ": " + dir + ": " + std::strerror(errno));
  struct stat st {};
  if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
    refuse("store: cannot open " + path + ": " + dir + " is not a folder");
  Place place;
  place.folder = real;
  place.path = (place.folder == "/" ? "" : place.folder) + "/" + name;
  // The other owners and modes that would let somebody else swap the files under us.
  if (policy.device_group && st.st_gid == *policy.device_group) {
    place.kind = FolderKind::System;
    if (st.st_uid != 0 || (st.st_mode & S_ISGID) == 0 || (st.st_mode & kOpenToOthers) != 0)
      refuse("store: the system folder " + place.folder + " must be root's, of group " +
             kDeviceGroup + ", setgid and closed to others (2770); it is uid " +
             std::to_string(st.st_uid) + ", mode " + octal(st.st_mode));
  } else {
    if (st.st_uid != policy.user)
      refuse("store: the folder " + place.folder + " belongs to another user (uid " +
             std::to_string(st.st_uid) + "); a store's folder must be yours");
    if ((st.st_mode & kWritableByGroupOrOthers) != 0)
      refuse("store: the folder " + place.folder + " can be written by others (mode " +
             octal(st.st_mode) + "); a store's folder must be yours alone");
  }
  return place;
}

bool check_file(const std::string& path, const Place& place, const AccessPolicy& policy,
                const char* what, std::vector<std::string>& notices) {
  // The folder is checked already: nobody else can put another file in this one's place.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    refuse(std::string(what) + ": cannot open " + path + ": " + std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode))
    refuse(std::string(what) + ": " + path + " is a symbolic link; name the file itself");
  if (!S_ISREG(st.st_mode))
    refuse(std::string(what) + ": " + path + " is not a regular file (it is " +
           kind_of(st.st_mode) + ")");
  const bool system = place.kind == FolderKind::System;
  const bool ours = st.st_uid == policy.user;
  if (!ours && !system)
    refuse(std::string(what) + ": " + path + " belongs to another user (uid " +
           std::to_string(st.st_uid) + ")");
  // Every member may write the group's files already; one who has left the group would still
  // own what they made, so the owner must be a member now.
  if (!ours && system && st.st_uid != 0 && !policy.member(st.st_uid, *policy.device_group))
    refuse(std::string(what) + ": " + path + " belongs to uid " + std::to_string(st.st_uid) +
           ", who is no member of the group " + kDeviceGroup);
  if (system && st.st_gid != *policy.device_group) {
    if (!ours || lchown(path.c_str(), static_cast<uid_t>(-1), *policy.device_group) != 0)
      refuse(std::string(what) + ": " + path + " is not of the group " + kDeviceGroup);
    notices.push_back(path + " was of another group: it is now of the group " + kDeviceGroup);
  }
  const mode_t extra = st.st_mode & (system ? kOpenToOthers : kOpenToGroupOrOthers);
  if (extra != 0) {
    const mode_t narrowed = st.st_mode & 07777 & ~extra;
    if (!ours || chmod(path.c_str(), narrowed) != 0)
      refuse(std::string(what) + ": " + path + " is open to others (mode " + octal(st.st_mode) +
             ")");
    notices.push_back(path + " was open to others (mode " + octal(st.st_mode) + "): it is now " +
                      octal(narrowed));
  }
  return true;
}

int create_file(const std::string& path, const Place& place, const AccessPolicy& policy) {
  const bool system = place.kind == FolderKind::System;
  const mode_t mode = system ? kSystemFileMode : kUserFileMode;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  // The umask may have narrowed the mode; the system folder's files are its group's.
  struct stat st {};
  bool ok = fchmod(fd, mode) == 0 && fstat(fd, &st) == 0;
  if (ok && system && st.st_gid != *policy.device_group)
    ok = fchown(fd, static_cast<uid_t>(-1), *policy.device_group) == 0;
  if (!ok) {
    const int saved = errno;
    ::close(fd);
    unlink(path.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

std::string default_folder(std::vector<std::string>& notices) {
  std::string base;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && x[0] == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    std::string from_passwd;
    if (home == nullptr || *home == '\0') {
      passwd entry{};
      passwd* found = nullptr;
      char buffer[4096];
      if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        from_passwd = found->pw_dir;
      home = from_passwd.c_str();
    }
    if (*home == '\0') refuse("no home directory for the default store; give --store PATH");
    base = std::string(home) + "/.local/state";
  }
  std::string dir = base + "/" + kUserFolderName;
  // Each missing level is made in turn, owner-only.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), kUserFolderMode) != 0 && errno != EEXIST)
      refuse("cannot create " + part + ": " + std::strerror(errno));
  }
  // The device's own folder of the user: nobody else's business, whatever made it.
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & kOpenToGroupOrOthers) != 0) {
    if (chmod(dir.c_str(), kUserFolderMode) == 0)
      notices.push_back(dir + " was open to others (mode " + octal(st.st_mode) + "): it is now " +
                        octal(kUserFolderMode));
  }
  return dir;
}

}  // namespace device
