// SPDX-License-Identifier: Apache-2.0
// Stored-form passwords in configuration that is applied (a script, standard input, lines pasted
// at the prompt, a saved configuration copied in): a stored form reads as the password it was
// made from only under the key it was made with, so it is taken only when the configuration
// names that key. The running configuration does, with one comment line before its stored forms:
// "! key fingerprint <16 hex digits>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "device/shell/grammar.hpp"

namespace ldapsh {

inline constexpr std::string_view kFingerprintLine = "! key fingerprint ";

// The comment line that names the key.
std::string fingerprint_line(std::string_view fingerprint);
// The fingerprint a line names; nullopt for any other line.
std::optional<std::string> declared_fingerprint(std::string_view line);

// Whether a command sets a password from its stored form (a non-empty encrypted-password, not
// negated).
bool gives_stored_form(const Parsed& command);

struct KeyCheck {
  std::string device_key;  // the fingerprint of the key in use
  bool trusted = false;    // stored forms that come without a fingerprint line are this key's
};

// Why the command may not be applied with the configuration it comes from, which named the key
// `declared` (nothing: named none); nullopt when it may. The one check of every route that
// applies configuration.
std::optional<std::string> stored_form_refusal(const Parsed& command,
                                               const std::optional<std::string>& declared,
                                               const KeyCheck& check);

}  // namespace ldapsh
