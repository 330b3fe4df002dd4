// SPDX-License-Identifier: Apache-2.0
// A server's statistics: its monitoring state and request counters, shown and reset.
#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"

namespace ldapsh::family {

namespace {

// Declares showing and resetting a server's counters as rows naming library handlers, which run
// only with the ldap feature on; the host may be left out when showing, but not when resetting.
constexpr Elem kShowStats[] = {
    kShow,
    kShowLdapServer,
    kStatistics,
    arg("<host>", Val::Host, KW_HOST, chars(&ServerEntry::host),
        "One server (default: every server)")
        .optional()
        .offers(Names::Servers),
};
constexpr Elem kClearStats[] = {
    word("clear", "Reset counters"),
    word("ldap-server", "LDAP servers"),
    kStatistics,
    arg("<host>", Val::Host, KW_HOST, chars(&ServerEntry::host), "The server")
        .offers(Names::Servers),
};

// With neither `serve` nor `act` set, these rows reach Shell::call_handler(), which replaces a
// host name by the device's own spelling before the handler sees it.
constexpr CommandDef kRows[] = {
    {.elems = kShowStats,
     .handler = "show_ldap_statistics",
     .needs_feature = true,
     .pipes = kTyped,
     .help = "Show the statistics of one server or of every server"},
    {.elems = kClearStats,
     .handler = "clear_ldap_statistics",
     .needs_feature = true,
     .help = "Reset one server's statistics"},
};
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> statistics_rows() { return kRows; }

}  // namespace ldapsh::family
