// SPDX-License-Identifier: Apache-2.0
// The shell's command parser on any script: the first byte picks the mode the script starts in,
// the rest is its lines, each parsed in the mode the lines before it entered, as ldapsh does.
// Beyond no crash and no sanitizer report it checks: a line is either parsed or refused; a
// refusal has a message free of control bytes and a marker within the line; and masking a parsed
// line keeps the command it is and changes only its secret values.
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

bool same_params(const ldapsh::Parsed& a, const ldapsh::Parsed& b, bool masked) {
  if (a.def != b.def || a.negated != b.negated || a.params.size() != b.params.size() ||
      a.pipe.kind != b.pipe.kind || a.pipe.pattern != b.pipe.pattern)
    return false;
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    const ldapsh::Bound& x = a.params[i];
    const ldapsh::Bound& y = b.params[i];
    if (x.keyword != y.keyword || x.value != y.value || x.number != y.number || x.host != y.host ||
        x.secret != y.secret)
      return false;
    if (masked && x.secret) {
      if (y.text != ldapsh::kMask) return false;
    } else if (x.text != y.text) {
      return false;
    }
  }
  return true;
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
  if (masked == line) {          // nothing masked: then no secret was given but the mask itself
    for (const ldapsh::Bound& b : p.params)
      if (b.secret && b.text != ldapsh::kMask) std::abort();
  } else {
    const Grammar::Result m = grammar.parse(masked, mode);
    if (!m.parsed || !same_params(p, *m.parsed, true)) std::abort();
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
