// SPDX-License-Identifier: Apache-2.0
// Who may own the device's stores, their key file and their folder, and with which modes: one
// model for every program that opens a store.
//
// A user's folder (the default one under $XDG_STATE_HOME, or any other the user names) is the
// user's: owned by them and writable by nobody else; its stores and key file are the user's,
// 0600. The device's system folder (/var/lib/ldapcmd) is known by its group, the device group
// `ldapcmd`: owned by root, setgid, closed to others (2770); its files are of that group, 0660,
// and belong to root, to the user opening them or to another member of the group (the
// monitoring service's -wal file, which a root shell then opens). A folder or file owned by
// anybody else, or open to others beyond that group, is refused; a file of the user's own that
// is too open is narrowed, with a notice. Only the last component of a path may be refused for
// being a link: the links of the folder's path are resolved.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace device {

// The device group of the system folder.
inline constexpr char kDeviceGroup[] = "ldapcmd";
// The device's system folder, where its services keep their store.
inline constexpr char kSystemFolder[] = "/var/lib/ldapcmd";
// The folder of a user's own stores, below $XDG_STATE_HOME or ~/.local/state.
inline constexpr char kUserFolderName[] = "ldapsh";

// Whether the account `user` is a member of `group`, its primary group or another: the
// system's user and group database.
bool is_member(uid_t user, gid_t group);

struct AccessPolicy {
  uid_t user = 0;                     // whose stores these are: the effective user
  std::optional<gid_t> device_group;  // the device group, when the system has one
  // Asked of the owner of a system folder's file that is neither root's nor the user's.
  bool (*member)(uid_t user, gid_t group) = is_member;
  // The effective user of this process and the system's device group.
  static AccessPolicy of_this_process();
};

enum class FolderKind : unsigned char { User, System };

// Where a file of the device lies once its folder is checked.
struct Place {
  std::string folder;  // every link of the folder's path resolved
  FolderKind kind = FolderKind::User;
  std::string path;  // the folder and the file's own name
};

// The checked folder of `path` (a store or key file); throws StoreError when the folder does not
// exist or is refused.
Place place_of(const std::string& path, const AccessPolicy& policy);

// Checks the file at `path` in a checked folder: false when there is none. A file that is no
// regular file (a link included), belongs to somebody else or is open beyond its owners is
// refused with a StoreError that names it as `what` ("store", "key file"); one of the user's
// own with too open a mode or the wrong group is mended, and `notices` says so.
bool check_file(const std::string& path, const Place& place, const AccessPolicy& policy,
                const char* what, std::vector<std::string>& notices);

// A new file at `path` in its checked folder, exclusive and never through a link, with the mode
// and group of the folder's kind: its descriptor, or -1 with errno set (EEXIST: it exists).
int create_file(const std::string& path, const Place& place, const AccessPolicy& policy);

// The user's own folder of stores, $XDG_STATE_HOME/ldapsh or ~/.local/state/ldapsh, each missing
// level made owner-only; too open a folder is narrowed to 0700 (with a notice). Throws
// StoreError when there is no home directory to put it in.
std::string default_folder(std::vector<std::string>& notices);

}  // namespace device
