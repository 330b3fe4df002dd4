#include "device/shell/support/xml_loader.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace ldapsh {

namespace {
// The directory the device's shared objects share under the library directory.
constexpr char kObjectDir[] = "ldapcmd";
}  // namespace

std::string default_xml_path() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = '\0';
    dir = self;
    dir = dir.substr(0, dir.rfind('/'));
  }
  const std::string tail = std::string("/") + kObjectDir + "/" + xml::kLibraryName;
  std::string beside = dir + "/../lib" + tail;
#ifdef LDAPSH_LIBDIR
  if (access(beside.c_str(), F_OK) != 0) return dir + "/../" LDAPSH_LIBDIR + tail;
#endif
  return beside;
}

const xml::Api* xml_api(std::string& error) {
  static const xml::Api* api = nullptr;
  if (api != nullptr) return api;
  const std::string path = default_xml_path();
  // Kept loaded: libxml2 keeps process-wide state of its own.
  void* so = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (so == nullptr) {
    const char* why = dlerror();
    error = "cannot load the XML writer " + path + ": " + (why ? why : "unknown reason");
    return nullptr;
  }
  const auto entry = reinterpret_cast<xml::EntryPoint>(dlsym(so, xml::kEntryPoint));
  const xml::Api* found = entry ? entry(xml::kApiVersion) : nullptr;
  if (found == nullptr) {
    error = "the XML writer " + path + " is not of this build";
    dlclose(so);
    return nullptr;
  }
  api = found;
  return api;
}

}  // namespace ldapsh
