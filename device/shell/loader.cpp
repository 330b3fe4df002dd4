// SPDX-License-Identifier: Apache-2.0

#include "device/shell/loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

#include "device/shell/support/objects.hpp"

namespace ldapsh {

Library::Library(const std::string& path) : path_(path) {
  // RTLD_NOW: every platform call the library imports is bound now, from this executable.
  so_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (so_ == nullptr) {
    const char* why = dlerror();
    throw LoadError("cannot load the handler library " + path + ": " +
                    (why ? why : "unknown reason"));
  }
  for (const CommandDef& d : commands()) {
    if (d.handler.empty() || handlers_.count(d.handler)) continue;
    const std::string name(d.handler);
    void* sym = dlsym(so_, name.c_str());
    handlers_.emplace(name, reinterpret_cast<Handler>(sym));
  }
  filter_check_ = reinterpret_cast<FilterCheck>(dlsym(so_, "ldap_validate_search_filter"));
}

Library::~Library() {
  if (so_) dlclose(so_);
}

Handler Library::handler(std::string_view name) const {
  const auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : it->second;
}

std::string default_library_path() {
  const std::string dir = program_dir();
  // By its SONAME, the runtime's file: the unversioned name is a development link, which may
  // be missing or name another major version. Installed, the library lies in the library
  // directory beside bin/, which comes first; in the build tree, in lib/.
#ifdef LDAPSH_LIBDIR
  std::string installed = dir + "/../" LDAPSH_LIBDIR "/" LDAPSH_LIBRARY_NAME;
  if (access(installed.c_str(), F_OK) == 0) return installed;
#endif
  return dir + "/../lib/" LDAPSH_LIBRARY_NAME;
}

}  // namespace ldapsh
