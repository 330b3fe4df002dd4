#include "device/shell/loader.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

#include "device/shell/interactive.hpp"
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
  std::string beside = dir + "/../lib/libldapcmd.so";
#ifdef LDAPSH_LIBDIR
  // Installed: the library sits in the system's library directory beside bin/.
  if (access(beside.c_str(), F_OK) != 0) return dir + "/../" LDAPSH_LIBDIR "/libldapcmd.so.1";
#endif
  return beside;
}

RunInteractive load_interactive() {
  std::string why;
  const auto entry =
      reinterpret_cast<InteractiveEntry>(open_object(kInteractiveLibrary, kInteractiveEntry, why));
  const RunInteractive run = entry ? entry(kInteractiveVersion) : nullptr;
  if (run == nullptr)
    throw LoadError("the line editor: " + (entry ? std::string("not of this build") : why));
  return run;
}

}  // namespace ldapsh
