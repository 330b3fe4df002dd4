// SPDX-License-Identifier: Apache-2.0
// Moving between the levels: `end` back to the top from any sub-mode, `configure terminal` (the
// words a pasted configuration begins with: every command here configures at once, so it names
// the level the shell is at), and `do`, which runs a top-level command from a sub-mode without
// leaving it.
#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"

namespace ldapsh::family {

namespace {

constexpr Elem kConfigureTerminal[] = {
    kConfigure,
    word("terminal", "From the terminal: each command configures the device at once"),
};
constexpr Elem kEnd[] = {word("end", "Back to the top level")};
constexpr Elem kDo[] = {word("do", "Run a top-level command without leaving the sub-mode")};

constexpr CommandDef kRows[] = {
    {.elems = kConfigureTerminal,
     .changes = ModeChange::Stay,
     .help = "Nothing to do: every command configures the device as it runs (pasted "
             "configurations begin with it)"},
    {.elems = kEnd,
     .changes = ModeChange::End,
     .help = "Leave the sub-mode for the top level; at the top it does nothing"},
    {.elems = kDo,
     .prefix = true,
     .help = "Run a top-level command that enters or leaves no mode; in a sub-mode the shell "
             "stays there"},
};
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> navigation_rows() { return kRows; }

}  // namespace ldapsh::family
