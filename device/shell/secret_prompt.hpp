// SPDX-License-Identifier: Apache-2.0
// A secret read from the terminal a person types at, without echo: the prompt shows once echo
// is off, the line break still shows, every buffer that held the secret is wiped, and the
// terminal's mode and SIGINT's handling are put back whatever happens.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "device/client/secret.hpp"
#include "device/shell/console.hpp"

namespace ldapsh {

// The longest secret a prompt takes, in bytes.
inline constexpr std::size_t kLongestPromptedSecret = 1024;

struct PromptedSecret {
  std::optional<ldapclient::Secret> secret;  // nullopt: none was given, `why` says why
  std::string why;
};

// Shows `prompt` through `terminal` and reads one line from the terminal `fd`. Ctrl-C or
// Ctrl-D abandons it.
PromptedSecret read_secret(int fd, std::string_view prompt, Sink& terminal);

}  // namespace ldapsh
