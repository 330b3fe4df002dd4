// SPDX-License-Identifier: Apache-2.0
// The listings of the servers with the global settings, of the search maps and of the groups.
#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"

namespace ldapsh::family {

namespace {

constexpr Elem kShowServers[] = {kShow, kShowLdapServer};
constexpr Elem kShowGroups[] = {kShow, kShowLdapServer, word("groups", "The LDAP server groups")};
constexpr Elem kShowMaps[] = {kShow, word("ldap-search-map", "The LDAP search maps")};

constexpr CommandDef listing_row(std::span<const Elem> elems, std::string_view handler,
                                 std::string_view help) {
  return {.elems = elems, .handler = handler, .needs_feature = true, .pipes = kTyped, .help = help};
}

constexpr CommandDef kRows[] = {
    listing_row(kShowServers, "security_show_ldap", "List the global settings and the servers"),
    listing_row(kShowGroups, "show_ldap_servergroup", "List the server groups"),
    listing_row(kShowMaps, "security_show_ldap_searchmap", "List the search maps"),
};
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> listing_rows() { return kRows; }

}  // namespace ldapsh::family
