// SPDX-License-Identifier: Apache-2.0
// Opens the client's shared object on first use: a host that logs nobody in never loads
// libldap or GnuTLS. The shared object needs nothing of its host (the plan and the record, which
// use the device platform, are the host's: login.hpp), so a host that exports only the
// platform calls of the handler library loads it as well. Not for use from several threads at
// once.
#pragma once

#include <string>

#include "device/client/api.hpp"

namespace ldapclient {

inline constexpr char kClientLibraryName[] = "libldapcmd-client.so";
// Under the library directory, beside nothing else of the system's.
inline constexpr char kClientLibraryDir[] = "ldapcmd";

// Beside the running program: <bin>/../lib/ldapcmd/ in a build tree, else the installed
// <prefix>/<libdir>/ldapcmd/.
std::string default_client_path();

class ClientLibrary {
 public:
  explicit ClientLibrary(std::string path = default_client_path());
  ClientLibrary(const ClientLibrary&) = delete;
  ClientLibrary& operator=(const ClientLibrary&) = delete;
  // The library stays loaded: libldap and GnuTLS keep process-wide state that is not theirs to
  // drop while the process runs.
  ~ClientLibrary() = default;

  // Loads the library on the first call; nullptr when it cannot be loaded (error() says why),
  // and then tried again at the next call.
  const Api* api();
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  bool loaded() const { return api_ != nullptr; }

 private:
  std::string path_;
  const Api* api_ = nullptr;
  std::string error_;
};

}  // namespace ldapclient
