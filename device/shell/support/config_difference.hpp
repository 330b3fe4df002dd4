// SPDX-License-Identifier: Apache-2.0
// The difference between two running configurations written with every default (`all`), as the
// commands that make the first equal to the second and as the lines a person reads. Each text is
// in the order the running configuration keeps: the feature, the top-level settings, each server
// with its lines, then the blocks of the sub-modes (a header, indented lines, an exit).
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace ldapsh {

// The lines of the running configuration the difference must know, as the families write them.
struct ConfigShape {
  std::string feature_on;   // "feature ldap"
  std::string feature_off;  // "no feature ldap"
  std::string server;       // "ldap-server host ": a server's lines begin with it
  std::string member;       // "  server ": a group's member line
  std::string leave;        // "exit"
  std::string negation;     // "no "
};

// The commands that make `current` equal to `wanted`: the entries `wanted` lacks removed (groups,
// then search maps, then servers, then settings), then each entry of `wanted` that differs, only
// its lines that differ (a negated line that follows one given goes with it), a group's missing
// members added and its extra ones removed. The feature is switched on first when it is off, and
// off at the end when `wanted` has it off. Empty when they are equal. The blocks named in
// `recreate` (by their headers) are removed and made anew instead.
std::string replace_commands(std::string_view current, std::string_view wanted,
                             const ConfigShape& shape, const std::set<std::string>& recreate = {});

// Whether the two configure the same: the same entries with the same lines, in any order (one
// made anew stands after the others), a group's members in any order.
bool same_configuration(std::string_view a, std::string_view b, const ConfigShape& shape);
// The headers of the blocks of `b` that `a` has otherwise.
std::set<std::string> differing_blocks(std::string_view a, std::string_view b,
                                       const ConfigShape& shape);

// The lines that differ, for a person: "- line" for a line of `current` that `wanted` lacks,
// "+ line" for one it adds, entry by entry in the order of both; a changed line of a block comes
// after the block's first line. Empty when equal. Its memory is that of the two texts.
std::string difference_lines(std::string_view current, std::string_view wanted,
                             const ConfigShape& shape);

}  // namespace ldapsh
