// SPDX-License-Identifier: Apache-2.0

#include "device/client/loader.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace ldapclient {

// Finds the client's shared object from the running program's own location and opens it on demand.
// A successful load is kept in api_ and answers every later call; a failed one leaves api_ null
// and its reason in error_.
std::string default_client_path() {
  char self[PATH_MAX];
  // readlink writes no terminating NUL, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = '\0';
    dir = self;
    dir = dir.substr(0, dir.rfind('/'));
  }
  const std::string tail = std::string("/") + kClientLibraryDir + "/" + kClientLibraryName;
  std::string beside = dir + "/../lib" + tail;
#ifdef LDAPCLIENT_LIBDIR
  if (access(beside.c_str(), F_OK) != 0) return dir + "/../" LDAPCLIENT_LIBDIR + tail;
#endif
  return beside;
}

ClientLibrary::ClientLibrary(std::string path) : path_(std::move(path)) {}

const Api* ClientLibrary::api() {
  if (api_ != nullptr) return api_;
  // RTLD_NOW: every call it makes is bound now, to libldap and the runtime, or it fails now.
  void* so = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (so == nullptr) {
    const char* why = dlerror();
    error_ = "cannot load the LDAP client " + path_ + ": " + (why ? why : "unknown reason");
    return nullptr;
  }
  // A missing symbol and an entry point that returns null for kApiVersion are refused alike.
  const auto entry = reinterpret_cast<EntryPoint>(dlsym(so, kEntryPoint));
  const Api* api = entry ? entry(kApiVersion) : nullptr;
  if (api == nullptr) {
    error_ = "the LDAP client " + path_ + " is not of this build";
    dlclose(so);
    return nullptr;
  }
  // Drops the reason left by an earlier failed attempt.
  error_.clear();
  api_ = api;
  return api_;
}

}  // namespace ldapclient
