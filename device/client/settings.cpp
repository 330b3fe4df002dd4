// SPDX-License-Identifier: Apache-2.0

#include "device/client/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ldapclient {

std::optional<std::string> ca_file(device::Store& store) {
  auto v = store.setting(kCaFileSetting);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

void set_ca_file(device::Store& store, std::string_view path) {
  store.set_setting(kCaFileSetting, path);
}

bool clear_ca_file(device::Store& store) {
  device::Statement q(store, "DELETE FROM settings WHERE name = ?");
  q.bind(1, std::string_view(kCaFileSetting));
  if (q.step() != SQLITE_DONE)
    throw device::StoreError(std::string("store: ") + sqlite3_errmsg(store.db()));
  return sqlite3_changes(store.db()) > 0;
}

std::string ca_file_problem(std::string_view path) {
  if (path.empty() || path.front() != '/') return "the CA file must be given by its absolute path";
  if (path.find('\0') != std::string_view::npos) return "the path holds a NUL byte";
  const std::string p(path);
  // Opened, not only stat'ed: the file is read as the login will read it.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return "cannot open " + p + ": " + std::strerror(errno);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return p + " is not a regular file";
  return "";
}

}  // namespace ldapclient
