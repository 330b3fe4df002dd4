// SPDX-License-Identifier: Apache-2.0

#include "device/shell/support/key_check.hpp"

#include "frame/constants.hpp"

namespace ldapsh {

namespace {

constexpr std::size_t kFingerprintDigits = 16;

// Lower-case digits only. An empty text passes, so the caller must check the length as well.
bool hex_digits(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string fingerprint_line(std::string_view fingerprint) {
  return std::string(kFingerprintLine) + std::string(fingerprint) + "\n";
}

// Spaces and tabs around the line are ignored, and so is a carriage return at its end, but the
// words of the prefix must match exactly.
std::optional<std::string> declared_fingerprint(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  const auto first = line.find_first_not_of(" \t");
  // A blank line ends here: npos must not reach remove_prefix, which may not remove more than the
  // line holds.
  if (first == std::string_view::npos) return std::nullopt;
  line.remove_prefix(first);
  if (line.substr(0, kFingerprintLine.size()) != kFingerprintLine) return std::nullopt;
  const std::string_view value = line.substr(kFingerprintLine.size());
  // Fifteen digits, an upper-case digit or further words after the value make this an ordinary
  // line, which names no key at all rather than a wrong one.
  if (value.size() != kFingerprintDigits || !hex_digits(value)) return std::nullopt;
  return std::string(value);
}

bool gives_stored_form(const Parsed& command) {
  if (command.negated) return false;  // a negated form resets the password, whatever follows
  // An encrypted-password keyword with an empty text does not count, so the search goes on to the
  // remaining parameters.
  for (const Bound& b : command.params)
    if (b.keyword == ldapcmd::KW_ENCRYPTED_PASSWORD && !b.text.empty()) return true;
  return false;
}

// Commands without a stored form pass whatever key was named, so a configuration made under
// another key is refused only at the lines that carry such passwords.
std::optional<std::string> stored_form_refusal(const Parsed& command,
                                               const std::optional<std::string>& declared,
                                               const KeyCheck& check) {
  if (!gives_stored_form(command)) return std::nullopt;
  // A named key settles the matter before `trusted` is looked at: trust stands in for a missing
  // fingerprint line and does not override one that names a different key.
  if (declared) {
    if (*declared == check.device_key) return std::nullopt;
    return "Stored passwords made under the key " + *declared + ", and this device's key is " +
           check.device_key +
           ": they would read as other passwords here. Import that key (ldapsh key import FILE) "
           "or give the passwords in clear";
  }
  if (check.trusted) return std::nullopt;
  return "A stored password without the line \"" + std::string(kFingerprintLine) +
         "...\" that names its key (this device's key is " + check.device_key +
         "): under another key it would read as another password. If it was made under this "
         "key, run with --trust-stored-passwords";
}

}  // namespace ldapsh
