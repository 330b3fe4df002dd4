// SPDX-License-Identifier: Apache-2.0
// The global settings: deadtime, timeout and port.
#include <array>

#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/grammar/config_line.hpp"

namespace ldapsh::family {

namespace {

// Zero is inside this range because it has a meaning of its own, never leaving a server out; a
// group's deadtime starts at 1.
constexpr Range kDeadtimeMinutes{0, 60};

constexpr Elem kDeadtime[] = {
    kLdapServer,
    word("deadtime", "Time a server that does not answer is left out"),
    number(KW_DEADTIME, kDeadtimeMinutes, "Minutes (0: never left out)")
        .negated_default(defaults::kGlobalDeadtime),
};
constexpr Elem kTimeout[] = {
    kLdapServer,
    word("timeout", "Default time to wait for a server"),
    number(KW_TIMEOUT, kTimeoutRange, kSeconds).negated_default(defaults::kGlobalTimeout),
};
constexpr Elem kPort[] = {
    kLdapServer,
    word("port", "Default TCP port of the servers"),
    number(KW_PORT, kPortRange, kPortNumber).negated_default(defaults::kPort),
};

constexpr CommandDef global_row(std::span<const Elem> elems, std::string_view help) {
  return {.elems = elems,
          .handler = "config_ldap_global",
          .has_no = true,
          .needs_feature = true,
          .help = help,
          .help_tells_default = true};
}

// Each command with the setting it changes, in the order running-config writes them.
struct Setting {
  // The number must stay the last element: write_global takes the default it compares with from
  // `elems.back().no_number`.
  CommandDef command;
  // A pointer to member, so that one loop can read whichever setting the row names from the record
  // it is given.
  Field<u32> GlobalSettings::*field;
};
constexpr Setting kSettings[] = {
    {global_row(kDeadtime, "Global deadtime; `no` restores"), &GlobalSettings::deadtime},
    {global_row(kTimeout, "Global timeout; `no` restores"), &GlobalSettings::timeout},
    {global_row(kPort, "Global port; `no` restores"), &GlobalSettings::port},
};
// Copies the commands out of kSettings, because a span of CommandDef needs them side by side,
// without the field pointers between. Deriving the table keeps accepted commands and written lines
// in step: a setting added to kSettings appears in both.
constexpr auto kRows = [] {
  std::array<CommandDef, std::size(kSettings)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kSettings[i].command;
  return out;
}();
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> global_rows() { return kRows; }

void write_global(const GlobalSettings& g, bool all, std::string& out) {
  for (const Setting& s : kSettings) {
    // With `all`, a default is written as a plain line with its value: a port equal to
    // defaults::kPort gives a line then, and none otherwise.
    const u32 v = (g.*s.field).get();
    // A setting at the value the negated command restores is the device's own: left out.
    if (all || v != s.command.elems.back().no_number) ConfigLine(s.command).value(v).end(out);
  }
}

}  // namespace ldapsh::family
