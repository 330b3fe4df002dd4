// SPDX-License-Identifier: Apache-2.0
// The command table: the families' rows gathered in one fixed order, which is the order `?`,
// TAB and the command reference list them in.
#include <algorithm>
#include <vector>

#include "device/shell/commands/families.hpp"
#include "device/shell/grammar.hpp"
#include "device/shell/grammar/config_line.hpp"

namespace ldapsh {

namespace {

// Moving a line here changes the order users see. exit_rows is called once for each sub-mode,
// giving each its own row for leaving.
std::vector<CommandDef> gather() {
  const std::span<const CommandDef> parts[] = {
      family::feature_rows(),     family::table_limit_rows(),
      family::global_rows(),      family::server_rows(),
      family::monitoring_rows(),  family::search_map_entry_rows(),
      family::group_entry_rows(), family::listing_rows(),
      family::statistics_rows(),  family::client_rows(),
      family::diagnostics_rows(), family::navigation_rows(),
      family::session_rows(),     family::shell_served_rows(),
      family::search_map_rows(),  family::exit_rows(Mode::SearchMap),
      family::group_rows(),       family::exit_rows(Mode::Group),
  };
  std::vector<CommandDef> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An entering row is told by its change alone, since it belongs to the mode it is typed in. Leave
// is shared by the sub-modes, so there the row's mode must match too.
const CommandDef& find_row(Mode sub_mode, bool enters) {
  const ModeChange wanted = !enters                       ? ModeChange::Leave
                            : sub_mode == Mode::SearchMap ? ModeChange::EnterSearchMap
                                                          : ModeChange::EnterGroup;
  const auto rows = commands();
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const CommandDef& d) {
    return d.changes == wanted && (enters || d.mode == sub_mode);
  });
  return *it;  // every sub-mode has both
}

}  // namespace

// Built on the first call and not changed afterwards, so pointers and references to rows, such as
// those the walk's cursors keep, stay valid.
std::span<const CommandDef> commands() {
  static const std::vector<CommandDef> table = gather();
  return table;
}

const CommandDef& entering(Mode sub_mode) { return find_row(sub_mode, true); }
const CommandDef& leaving(Mode sub_mode) { return find_row(sub_mode, false); }

// The singular form; the reference adds an `s` to it.
std::string_view entry_kind(Names kind) {
  switch (kind) {
    case Names::Servers:
      return "server";
    case Names::SearchMaps:
      return "search map";
    case Names::Groups:
      return "server group";
    case Names::None:
      break;
  }
  return {};
}

// Cuts by characters, not bytes, and before quoting. With a limit of 2, `éab` keeps `éa` (three
// bytes) and gets the cut mark.
std::string prompt_entry(std::string_view name) {
  std::size_t end = 0, characters = 0;
  while (end < name.size() && characters < kPromptNameLongest) {
    // One byte is taken before continuation bytes are looked for, so the loop moves on even when a
    // name begins with a stray one.
    ++end;
    while (end < name.size() && utf8_continuation(name[end])) ++end;
    ++characters;
  }
  // A name of exactly the longest length is not cut. The mark goes after any closing quote.
  const bool cut = end < name.size();
  return quote_value(name.substr(0, end)) + std::string(cut ? kCutMark : "");
}

std::string_view mode_prompt(Mode m) {
  switch (m) {
    case Mode::SearchMap:
      return "config-ldap-search-map";
    case Mode::Group:
      return "config-ldap-group";
    case Mode::Top:
      break;
  }
  return "";
}

}  // namespace ldapsh
