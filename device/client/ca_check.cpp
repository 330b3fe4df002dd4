// SPDX-License-Identifier: Apache-2.0

#include "device/client/ca_check.hpp"

#include <fcntl.h>
#include <ldap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

namespace ldapclient {

namespace {

constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";
// A CA file of the size of a system's whole bundle is some hundred KiB.
constexpr std::size_t kLargestCaFile = 16u << 20;

}  // namespace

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

std::string ca_file_refused(const std::string& path) {
  return "the TLS library does not take the certificates of " + path;
}

std::string check_ca_file(const std::string& path) noexcept {
  try {
    if (std::string why = ca_file_problem(path); !why.empty()) return why;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    text.resize(kLargestCaFile + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLargestCaFile) return path + " is too large for a CA file";
    if (text.find(kPemCertificate) == std::string::npos) return path + " holds no PEM certificate";
    // The TLS library reads it as a login will: a handle of its own, never connected.
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, "ldap://127.0.0.1") != LDAP_SUCCESS || ld == nullptr)
      return "the LDAP library cannot be started";
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    const int zero = 0;
    int rc = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, path.c_str());
    if (rc == LDAP_OPT_SUCCESS) rc = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTDIR, nullptr);
    if (rc == LDAP_OPT_SUCCESS) rc = ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    if (rc == LDAP_OPT_SUCCESS) rc = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &zero);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    if (rc != LDAP_OPT_SUCCESS) return ca_file_refused(path);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace ldapclient
