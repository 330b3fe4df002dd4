// SPDX-License-Identifier: Apache-2.0

#include "device/shell/support/objects.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace ldapsh {

namespace {
// The directory the device's shared objects share under the library directory.
constexpr char kObjectDir[] = "ldapcmd";
}  // namespace

std::string program_dir() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  const std::string path = self;
  return path.substr(0, path.rfind('/'));
}

std::string object_path(std::string_view file) {
  const std::string dir = program_dir();
  const std::string tail = std::string("/") + kObjectDir + "/" + std::string(file);
  std::string beside = dir + "/../lib" + tail;
#ifdef LDAPSH_LIBDIR
  if (access(beside.c_str(), F_OK) != 0) return dir + "/../" LDAPSH_LIBDIR + tail;
#endif
  return beside;
}

void* open_object(std::string_view file, const char* entry, std::string& error) {
  const std::string path = object_path(file);
  // RTLD_NOW: what it needs of this program is bound now, or it fails now.
  void* so = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (so == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown reason");
    return nullptr;
  }
  void* sym = dlsym(so, entry);
  if (sym == nullptr) {
    error = path + " is not of this build";
    dlclose(so);
  }
  return sym;
}

}  // namespace ldapsh
