// SPDX-License-Identifier: Apache-2.0
// ldap_validate_search_filter against a second, independent reading of its rule: every '$' must
// be followed by "userid" or "contextid", with at least six bytes after the '$' in any case.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "frame/exports.hpp"

namespace {

int reference(const std::string& s) {
  std::size_t i = 0;
  while ((i = s.find('$', i)) != std::string::npos) {
    const std::string rest = s.substr(i + 1);
    if (rest.size() < 6) return 0;
    if (rest.compare(0, 6, "userid") == 0) {
      i += 7;
    } else if (rest.size() >= 9 && rest.compare(0, 9, "contextid") == 0) {
      i += 10;
    } else {
      return 0;
    }
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return true;
  }();
  (void)quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  if (ldap_validate_search_filter(text.c_str()) != reference(text)) std::abort();
  return 0;
}
