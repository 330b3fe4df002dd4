// SPDX-License-Identifier: Apache-2.0
// The device's table limits: how many servers, search maps and groups its store takes.
#include <algorithm>
#include <array>
#include <string>

#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/grammar/config_line.hpp"

namespace ldapsh::family {

namespace {

constexpr Range kLimitRange{1, 100000};

constexpr Elem kSystem = word("system", "The device's own settings");
constexpr Elem kTableLimit = word("table-limit", "How many entries a table of the store takes");

constexpr auto limit_elems(Elem table, u32 fallback) {
  return std::array<Elem, 5>{kSystem, kClientsPart, kTableLimit, table,
                             number(kShellLimit, kLimitRange, "Entries").negated_default(fallback)};
}

constexpr auto kServerElems =
    limit_elems(word("servers", "LDAP servers"), device::kServerTable.fallback);
constexpr auto kMapElems =
    limit_elems(word("search-maps", "LDAP search maps"), device::kMapTable.fallback);
constexpr auto kGroupElems =
    limit_elems(word("groups", "LDAP server groups"), device::kGroupTable.fallback);

// Each table with the words that name it, in the order running-config writes them.
struct Table {
  std::span<const Elem> elems;
  const device::TableLimit* limit;
  std::string_view entries;  // what the table holds, as a message names them
  std::string_view help;
};
constexpr Table kTables[] = {
    {kServerElems, &device::kServerTable, "servers",
     "How many LDAP servers the device takes; `no` restores"},
    {kMapElems, &device::kMapTable, "search maps",
     "How many LDAP search maps the device takes; `no` restores"},
    {kGroupElems, &device::kGroupTable, "server groups",
     "How many LDAP server groups the device takes; `no` restores"},
};

// A limit below what the table holds is refused: the table would be over its limit, and the
// running configuration, which writes the limit before the entries, would not replay.
std::string set_table_limit(device::Platform& p, const Parsed& c, std::string& /*warnings*/) {
  const auto t = std::find_if(std::begin(kTables), std::end(kTables), [&](const Table& x) {
    return x.elems.data() == c.def->elems.data();
  });
  const device::TableLimit& table = *t->limit;
  u32 value = table.fallback;
  if (!c.negated)
    for (const Bound& b : c.params)
      if (b.keyword == kShellLimit) value = b.number;
  const u32 held = p.entries(table);
  if (value < held)
    throw Refused("The device holds " + std::to_string(held) + " " + std::string(t->entries) +
                  ": the limit cannot be less");
  if (value == table.fallback)
    p.clear_limit(table);
  else
    p.set_limit(table.setting, value);
  return {};
}

constexpr auto kRows = [] {
  std::array<CommandDef, std::size(kTables)> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = {.elems = kTables[i].elems,
              .serve = set_table_limit,
              .has_no = true,
              .help = kTables[i].help,
              .help_tells_default = true};
  return out;
}();
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> table_limit_rows() { return kRows; }

void write_table_limits(device::Platform& platform, bool all, std::string& out) {
  for (std::size_t i = 0; i < std::size(kTables); ++i) {
    const device::TableLimit& limit = *kTables[i].limit;
    const u32 v = platform.limit(limit);
    if (all || v != limit.fallback) ConfigLine(kRows[i]).value(v).end(out);
  }
}

}  // namespace ldapsh::family
