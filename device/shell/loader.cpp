// SPDX-License-Identifier: Apache-2.0

#include "device/shell/loader.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "device/shell/support/objects.hpp"

namespace ldapsh {

namespace {

// The SONAME in an object's dynamic section, as the dynamic loader mapped it: the string table's
// address is the file's (to be moved by the load address) or, where the loader relocated the
// section, already the one in memory.
std::string soname_of(const link_map* object) {
  ElfW(Addr) strings = 0;
  std::optional<ElfW(Xword)> at;
  for (const ElfW(Dyn)* d = object->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) strings = d->d_un.d_ptr;
    if (d->d_tag == DT_SONAME) at = d->d_un.d_val;
  }
  if (!at || strings == 0) return {};
  if (strings < object->l_addr) strings += object->l_addr;
  return reinterpret_cast<const char*>(strings + *at);
}

}  // namespace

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
  link_map* object = nullptr;
  if (dlinfo(so_, RTLD_DI_LINKMAP, &object) == 0 && object != nullptr) {
    soname_ = soname_of(object);
    char resolved[PATH_MAX];
    file_ = realpath(object->l_name, resolved) != nullptr ? resolved : object->l_name;
  }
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
