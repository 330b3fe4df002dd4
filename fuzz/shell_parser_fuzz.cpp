// SPDX-License-Identifier: Apache-2.0
// The shell's command parser on any script: the first byte picks the mode the script starts in,
// the rest is its lines, each parsed in the mode the lines before it entered, as ldapsh does.
// Beyond no crash and no sanitizer report it checks: a line is either parsed or refused; a
// refusal has a message free of control bytes and a marker within the line; and masking a parsed
// line changes only its secret values, which the mask is not taken for when read back.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/shell/grammar.hpp"
#include "ldapcmd/ldapcmd.h"

namespace {

using ldapsh::Grammar;
using ldapsh::Mode;

// A few lines of bounded length: enough for every mode change and every length limit of the
// table (the longest value is 255 bytes), small enough for many runs a second.
constexpr std::size_t kMaxLines = 2;
constexpr std::size_t kMaxInput = 512;

// The refusal of a masked line: its first mask, where a password was.
bool refused_at_a_mask(const Grammar::Result& m, std::string_view masked) {
  return !m.parsed && m.error &&
         masked.substr(m.error->at, ldapsh::kMask.size()) == ldapsh::kMask &&
         m.error->message.find(ldapsh::kMask) != std::string::npos;
}

void check_line(const Grammar& grammar, std::string_view line, Mode& mode) {
  const Grammar::Result r = grammar.parse(line, mode);
  if (r.parsed.has_value() == r.error.has_value()) std::abort();
  (void)grammar.candidates(line, mode);
  const std::string masked = ldapsh::mask_secrets(line, mode);
  if (r.error) {
    if (r.error->message.empty() || r.error->at > line.size() + 1) std::abort();
    for (const unsigned char c : r.error->message)  // no control byte reaches the terminal
      if (c < 0x20 || c == 0x7f) std::abort();
    return;
  }
  const ldapsh::Parsed& p = *r.parsed;
  if (p.def == nullptr) return;  // an empty line
  if (masked == line) {  // nothing masked: then no secret was given (the mask is no password)
    for (const ldapsh::Bound& b : p.params)
      if (b.secret && !b.text.empty()) std::abort();
  } else if (!refused_at_a_mask(grammar.parse(masked, mode), masked)) {
    std::abort();
  }

  mode = ldapsh::next_position({mode, {}}, p).mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {  // the filter check says why on the console
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return true;
  }();
  (void)quiet;
  static const Grammar grammar(ldap_validate_search_filter);
  if (size == 0 || size > kMaxInput) return 0;
  Mode mode = static_cast<Mode>(data[0] % 3);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t n = 0; n < kMaxLines && !rest.empty(); ++n) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    check_line(grammar, line, mode);
  }
  return 0;
}
