// SPDX-License-Identifier: Apache-2.0
// Server groups: `aaa group server ldap <name>` and the commands of its sub-mode (members, VRF,
// deadtime, the authentication method, the checks and the search map).
#include <array>
#include <utility>

#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/grammar/config_line.hpp"
#include "device/shell/support/store_read.hpp"

namespace ldapsh::family {

namespace {

constexpr Elem kEntryElems[] = {
    kAaa,
    word("group", "Server groups"),
    word("server", "Server groups"),
    word("ldap", "An LDAP server group (enters its sub-mode)"),
    arg("<name>", Val::String, KW_GROUP_NAME, chars(&GroupEntry::group_name), "Group name")
        .offers(Names::Groups),
};
// Kept apart from kRows because this command is given outside the sub-mode, while the rows of
// kRows carry Mode::Group. write_group also uses it for the line that opens a group.
constexpr CommandDef kEntry[] = {
    {.elems = kEntryElems,
     .handler = "config_ldap_server_group",
     .changes = ModeChange::EnterGroup,
     .has_no = true,
     .needs_feature = true,
     .help = "Create a server group and enter its sub-mode; `no` removes it"},
};
static_assert(rows_valid(kEntry));

// Zero is not accepted here, unlike in the global deadtime command; `no` is the way back to
// defaults::kGroupDeadtime.
constexpr Range kDeadtimeMinutes{1, 60};
constexpr Elem kAuthentication = word("authentication", "How users are authenticated");
constexpr Elem kMechanism = word("mechanism", "Authentication mechanism");
constexpr Elem kEnable = word("enable", "Switch a check on");

constexpr Elem kMember[] = {
    word("server", "Add a configured server to the group"),
    arg("<host>", Val::String, KW_GROUP_SERVER, chars(&ServerEntry::host), "The host as configured")
        .names_host()
        .offers(Names::Servers),
};
constexpr Elem kVrf[] = {
    word("use-vrf", "VRF through which the servers are reached"),
    arg("<name>", Val::String, KW_USE_VRF, fills(&GroupEntry::vrf_name), "VRF name")
        .tells_limit()
        .negated_default(""),
};
constexpr Elem kDeadtime[] = {
    word("deadtime", "Time a server of the group that does not answer is left out"),
    number(KW_DEADTIME, kDeadtimeMinutes, "Minutes").negated_default(defaults::kGroupDeadtime),
};
// The keyword sits on the word itself because the command takes no value: giving the word is the
// setting, and `no` is its opposite.
constexpr Elem kMode[] = {word("mode", "Switch the group's mode flag on", KW_GROUP_MODE)};
// A named constant because it is used twice: as part of the bind-first command, and by write_group
// to tell ConfigLine which option a text belongs to.
constexpr Elem kAppend =
    opt("append-with-baseDN", KW_APPEND_WITH_BASEDN, Val::String, fills(&GroupEntry::append_filter),
        "Text appended to the bind name with the base DN", "Text")
        .tells_limit()
        .negated_default("");
constexpr Elem kBindFirst[] = {
    kAuthentication,
    word("bind-first", "Bind first, then search", KW_BIND_FIRST),
    kAppend,
};
// The handler refuses an attribute its field cannot hold whole, in both forms.
constexpr Elem kPasswordAttribute = opt("password-attribute", KW_PASSWORD_ATTRIBUTE, Val::String,
                                        fills(&GroupEntry::password_attribute),
                                        "Attribute compared with the password", "Attribute name")
                                        .tells_limit()
                                        .negated_default(defaults::kPasswordAttribute);
constexpr Elem kCompare[] = {
    kAuthentication,
    word("compare", "Compare the password instead of binding", KW_COMPARE),
    kPasswordAttribute,
};
// Builds the three words of a mechanism command. The array is returned by value and kept in a
// constant of its own for each mechanism, since a CommandDef holds only a span and the elements
// must outlive it.
constexpr std::array<Elem, 3> mechanism(std::string_view w, std::string_view help, u32 keyword) {
  return {kAuthentication, kMechanism, word(w, help, keyword)};
}
constexpr auto kMechPlain = mechanism("plain", "Plain bind", KW_MECH_PLAIN);
constexpr auto kMechKerb5 =
    mechanism("gssapi-kerb5", "GSSAPI with Kerberos 5", KW_MECH_GSSAPI_KERB5);
constexpr auto kMechMd5 =
    mechanism("gssapi-md5-digest", "GSSAPI with MD5 digest", KW_MECH_GSSAPI_MD5_DIGEST);
constexpr Elem kValidation[] = {
    kEnable,
    word("user-server-group", "Check the user's server group", KW_GROUP_VALIDATION),
};
constexpr Elem kCertDnMatch[] = {
    kEnable,
    word("Cert-DN-match", "Match the certificate's DN", KW_CERTDN_MATCH),
};
constexpr Elem kSearchMap[] = {
    word("ldap-search-map", "Search map the group uses"),
    arg("<name>", Val::String, KW_GROUP_SEARCH_MAP, chars(&GroupEntry::search_map_name),
        "Search-map name")
        .offers(Names::SearchMaps)
        .negated_default(""),
};
// A command of its own beside `no ldap-search-map`; write_group uses this one to state that a
// group has no search map.
constexpr Elem kNoSearchMap[] = {
    word("no-search-map", "Use no search map", KW_NO_SEARCH_MAP),
};

// Fills in what the sub-mode's commands have in common. The defaults suit a command that can be
// negated and whose help is complete as given; a row that differs passes the last two arguments.
constexpr CommandDef group_row(std::span<const Elem> elems, std::string_view help,
                               bool has_no = true, bool help_tells_default = false) {
  return {.mode = Mode::Group,
          .elems = elems,
          .handler = "config_ldap_server_group",
          .has_no = has_no,
          .needs_feature = true,
          .help = help,
          .help_tells_default = help_tells_default};
}

// Each row has a name because write_group builds its lines from these constants. It does not
// depend on the order of kRows.
constexpr CommandDef kMemberRow = group_row(kMember, "Add a member server; `no` removes it");
constexpr CommandDef kVrfRow = group_row(kVrf, "VRF of the group; `no` empties it");
constexpr CommandDef kDeadtimeRow =
    group_row(kDeadtime, "Deadtime of the group; `no` restores", true, true);
constexpr CommandDef kModeRow = group_row(kMode, "Mode flag of the group");
constexpr CommandDef kBindFirstRow =
    group_row(kBindFirst, "Bind first, optionally appending a text with the base DN");
constexpr CommandDef kCompareRow =
    group_row(kCompare, "Compare passwords; `no` with the attribute restores", true, true);
constexpr CommandDef kMechPlainRow =
    group_row(kMechPlain, "Plain mechanism; `no` restores the default");
constexpr CommandDef kMechKerb5Row =
    group_row(kMechKerb5, "GSSAPI Kerberos 5 mechanism; `no` restores the default");
constexpr CommandDef kMechMd5Row =
    group_row(kMechMd5, "GSSAPI MD5-digest mechanism; `no` restores the default");
constexpr CommandDef kValidationRow = group_row(kValidation, "Group validation");
constexpr CommandDef kCertDnMatchRow = group_row(kCertDnMatch, "CertDN match");
constexpr CommandDef kSearchMapRow =
    group_row(kSearchMap, "Search map of the group; `no` clears it");
// `has_no` is false: the command is already the clearing form, so it has no negation.
constexpr CommandDef kNoSearchMapRow =
    group_row(kNoSearchMap, "Clear the group's search map", false);

// The commands the sub-mode offers. A new setting needs its row here to be accepted and a line in
// write_group to be kept in the written configuration.
constexpr CommandDef kRows[] = {
    kMemberRow,      kVrfRow,       kDeadtimeRow,    kModeRow,    kBindFirstRow,
    kCompareRow,     kMechPlainRow, kMechKerb5Row,   kMechMd5Row, kValidationRow,
    kCertDnMatchRow, kSearchMapRow, kNoSearchMapRow,
};
static_assert(rows_valid(kRows));

// The mechanism rows by `auth_mech` (MECH_DEFAULT writes nothing).
constexpr std::pair<u32, const CommandDef*> kMechanisms[] = {
    {MECH_PLAIN, &kMechPlainRow},
    {MECH_GSSAPI_KERB5, &kMechKerb5Row},
    {MECH_GSSAPI_MD5_DIGEST, &kMechMd5Row},
};

}  // namespace

std::span<const CommandDef> group_entry_rows() { return kEntry; }
std::span<const CommandDef> group_rows() { return kRows; }

// Appends the group as a block that can be replayed: the line that enters the sub-mode, the
// settings, the members, and the line that leaves it. Without `all`, settings at their defaults
// are left out; the opening line, the members and the closing line are written either way.
void write_group(device::Platform& p, const GroupEntry& g, bool all, std::string& out) {
  ConfigLine(kEntry[0]).value(g.group_name.view()).end(out);
  // With `all`, a setting at its default in the negated line that restores it (or, for the
  // search map, the command that clears it): what it is, in a form that replays.
  if (const u32 d = g.deadtime.get(); d != defaults::kGroupDeadtime)
    ConfigLine(kDeadtimeRow).value(d).end(out);
  else if (all)
    ConfigLine(kDeadtimeRow, true).end(out);
  // The second argument negates the line. A flag of 1 gives `mode`, a flag of 0 gives `no mode`
  // with `all` and nothing without it. The two `enable` checks below follow the same pattern.
  if (g.mode_flag.get() != 0 || all) ConfigLine(kModeRow, g.mode_flag.get() == 0).end(out);
  // A filter or an attribute kept while its switch is off is written with the switch and then
  // the switch is turned off again, so the record comes back as it is.
  if (g.bind_first.get() != 0 || !g.append_filter.empty()) {
    // For a switch that is off with the text "x" kept, this writes `authentication bind-first
    // append-with-baseDN x`, and the next line then writes `no authentication bind-first`.
    ConfigLine(kBindFirstRow).option(kAppend, g.append_filter.view()).end(out);
    // Must follow the line with the text, which switches bind-first on. The option is not named
    // here, because naming it in a negated line is how the text is emptied, as in the `all` branch
    // below.
    if (g.bind_first.get() == 0) ConfigLine(kBindFirstRow, true).end(out);
  } else if (all) {
    ConfigLine(kBindFirstRow, true).flag(kAppend).end(out);  // off, and without a text
  }
  // The same two steps as for bind-first: an attribute that is kept while comparing is off needs
  // the plain line first and the negated one after it.
  if (g.compare_flag.get() != 0 || !g.password_attribute.empty()) {
    ConfigLine(kCompareRow).option(kPasswordAttribute, g.password_attribute.view()).end(out);
    if (g.compare_flag.get() == 0) ConfigLine(kCompareRow, true).end(out);
  } else if (all) {
    // Reached only with the switch off and no attribute kept. The option stays unnamed, since its
    // negated default is defaults::kPasswordAttribute and not the empty text that the bind-first
    // option goes back to.
    ConfigLine(kCompareRow, true).end(out);
  }
  // Records whether a row of kMechanisms matched. MECH_DEFAULT has no row there, so it stays false
  // for a group that uses the default.
  bool mechanism = false;
  for (const auto& [mech, row] : kMechanisms)
    if (g.auth_mech.get() == mech) {
      ConfigLine(*row).end(out);
      mechanism = true;
    }
  // The negated form of each mechanism row restores the default, so one line is enough and the
  // first row, `plain`, serves for it.
  if (!mechanism && all) ConfigLine(*kMechanisms[0].second, true).end(out);
  if (g.group_validation.get() != 0 || all)
    ConfigLine(kValidationRow, g.group_validation.get() == 0).end(out);
  if (g.certdn_match.get() != 0 || all)
    ConfigLine(kCertDnMatchRow, g.certdn_match.get() == 0).end(out);
  if (!g.vrf_name.empty())
    ConfigLine(kVrfRow).value(g.vrf_name.view()).end(out);
  else if (all)
    ConfigLine(kVrfRow, true).end(out);
  if (!g.search_map_name.empty())
    ConfigLine(kSearchMapRow).value(g.search_map_name.view()).end(out);
  else if (all)
    ConfigLine(kNoSearchMapRow).end(out);
  // The group record alone does not give the host names; they are looked up through the platform.
  // Each member becomes one `server` line, and a group without members gets none.
  for (const std::string& host : detail::member_hosts(p, g))
    ConfigLine(kMemberRow).value(host).end(out);
  // Without this line, whatever is appended to `out` next would be replayed inside the group's
  // sub-mode.
  ConfigLine(leaving(Mode::Group)).end(out);
}

}  // namespace ldapsh::family
