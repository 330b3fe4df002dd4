// SPDX-License-Identifier: Apache-2.0
// ldap_validate_search_filter: a "$" in a filter must introduce one of the two variable names.
#include <string_view>

#include "frame/command.hpp"
#include "frame/exports.hpp"

namespace ldapcmd {
namespace {

constexpr char kLengthError[] = "Error: LDAP filter variable name length error";
constexpr char kNameError[] = "Error: LDAP filter variable name can be userid or contextid only";

constexpr char kVariableMark = '$';
constexpr std::string_view kUserId = "userid";
constexpr std::string_view kContextId = "contextid";

// Whether text, from position at on, begins with name; never looks past the end of text.
bool starts_with_at(std::string_view text, std::size_t at, std::string_view name) {
  // Built by pointer and length: substr() would bring in the C++ runtime's exception path.
  return std::string_view(text.data() + at, text.size() - at).starts_with(name);
}

}  // namespace
}  // namespace ldapcmd

int ldap_validate_search_filter(const char* text) noexcept {
  using namespace ldapcmd;
  const std::string_view filter = text ? std::string_view{text} : std::string_view{};
  std::size_t at = 0;
  while (at < filter.size()) {
    if (filter[at++] != kVariableMark) continue;
    // The shortest name must fit before the end; what follows a name is scanned as plain text.
    if (filter.size() - at < kUserId.size()) {
      console_line(kLengthError);
      return 0;
    }
    if (starts_with_at(filter, at, kUserId)) {
      at += kUserId.size();
    } else if (starts_with_at(filter, at, kContextId)) {
      at += kContextId.size();
    } else {
      console_line(kNameError);
      return 0;
    }
  }
  return 1;
}
