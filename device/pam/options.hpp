// SPDX-License-Identifier: Apache-2.0
// The module's arguments in a PAM stack:
//   auth required pam_ldapcmd.so [store=PATH] group=NAME [use_first_pass|try_first_pass] [debug]
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device/platform/system_store.hpp"

namespace pam_ldapcmd {

enum class Password : unsigned char {
  Ask,       // an earlier module's password when there is one, else asked for
  TryFirst,  // the same, said explicitly
  UseFirst,  // an earlier module's password only: never asked for
};

struct Options {
  std::string store = device::kSystemStore;
  std::string group;
  Password password = Password::Ask;
  bool debug = false;
};

// The options, or in `error` why the arguments are wrong (a fault of the PAM configuration).
std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error);

}  // namespace pam_ldapcmd
