// SPDX-License-Identifier: Apache-2.0
// The named-row services: search maps and server groups, each row kept whole under its name. A
// row whose record is of the wrong size or names another map or group than its row (a name may
// fill its whole field) is damaged: a walk passes over it, a lookup by its name answers it as
// damaged, and either way the platform notes it for the host to tell.
#include "device/platform/service_calls.hpp"
#include "device/platform/services.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"

namespace device {

using namespace ldapcmd;
using namespace detail;

namespace {

// Texts sent with a block kind replace the stored ones; switching a block off clears it.
void apply_block(SearchMapView& view, const SearchMapConfig& c) {
  SearchMapBlock& b = view.blocks[c.block_kind.get() - 1];
  b = SearchMapBlock{};
  if (c.enabled.get() == 0) return;
  b.present.set(1);
  b.base_dn = c.base_dn;
  b.attribute_name = c.attribute_name;
  b.search_filter = c.search_filter;
}

// How a table's rows are named, and its statements.
struct Named {
  const char* entry;  // "LDAP search map"
  Platform::Walk walk;
  Sql next;    // the rows after a name, in name order, with their names
  Sql get;     // the row of a name
  Sql put;     // an upsert: a change of a row moves nothing else
  Sql remove;  // the row of a name, deleted
};
constexpr Named kMaps{
    "LDAP search map",
    Platform::Walk::SearchMaps,
    "SELECT name, body FROM search_maps WHERE name > ? ORDER BY name",
    "SELECT body FROM search_maps WHERE name = ?",
    "INSERT INTO search_maps(name, body) VALUES(?, ?) "
    "ON CONFLICT(name) DO UPDATE SET body = excluded.body",
    "DELETE FROM search_maps WHERE name = ?",
};
constexpr Named kGroups{
    "LDAP server group",
    Platform::Walk::Groups,
    "SELECT name, body FROM groups WHERE name > ? ORDER BY name",
    "SELECT body FROM groups WHERE name = ?",
    "INSERT INTO groups(name, body) VALUES(?, ?) "
    "ON CONFLICT(name) DO UPDATE SET body = excluded.body",
    "DELETE FROM groups WHERE name = ?",
};

const ldapcmd::Text<256>& name_field(const SearchMapView& v) { return v.map_name; }
const ldapcmd::Text<256>& name_field(const GroupEntry& g) { return g.group_name; }

std::string named_entry(const Named& n, std::string_view name) {
  return std::string(n.entry) + " \"" + std::string(name) + "\"";
}

// Why a row named `name` is damaged; nullopt when its record, now in `r`, carries that name.
template <class R>
std::optional<std::string> name_damage(std::string_view name, const R& r) {
  const std::string_view named = name_field(r).view();  // to its NUL, or its field's end
  if (named != name) return "its record names \"" + std::string(named) + "\"";
  return std::nullopt;
}

template <class R>
u32 get_next_by_name(Platform& p, const Named& n, const R& key, void* record, u32 end_code) {
  // From the row of the record handed out last, whatever the record says of itself.
  Platform::Handout& last = p.handout(n.walk);
  std::string_view after = name_field(key).view();
  if (handed_out(last, after)) after = last.name;
  Statement q(p.store(), n.next);
  q.bind_blob(1, after.data(), after.size());
  // A damaged row is passed over: the listing shows the rest, and the host names the row.
  const bool found = step_to_whole<R>(
      p, q, 1, record, last,
      [](const Statement& row, const R& r, Platform::Handout& h) {
        const std::string_view name = row.view(0);
        h.name.assign(name);
        return name_damage(name, r);
      },
      [&n](const Statement& row) { return named_entry(n, row.view(0)); },
      [](const R& r) { return name_field(r).view(); });
  return found ? 0 : end_code;
}

// A row's record by its name into `record`: 0, ERR_ENTRY_NOT_FOUND-like `missing`, or
// DEVERR_STORE_DAMAGED for a damaged row (noted).
template <class R>
u32 get_by_name(Platform& p, const Named& n, std::string_view name, void* record, u32 missing) {
  Statement q(p.store(), n.get);
  q.bind_blob(1, name.data(), name.size());
  if (step(q) != SQLITE_ROW) return missing;
  R found{};
  std::optional<std::string> why = sized_record(q, 0, found);
  if (!why) why = name_damage(name, found);
  if (why) {
    p.note_damaged({named_entry(n, name), *why});
    return DEVERR_STORE_DAMAGED;
  }
  store_into(record, found);
  return 0;
}

bool exists_by_name(Store& s, const Named& n, std::string_view name) {
  Statement q(s, n.get);
  q.bind_blob(1, name.data(), name.size());
  return step(q) == SQLITE_ROW;
}

void put_by_name(Store& s, const Named& n, std::string_view name, const void* body,
                 std::size_t size) {
  Statement q(s, n.put);
  q.bind_blob(1, name.data(), name.size()).bind_blob(2, body, size);
  step(q);
}

bool delete_by_name(Store& s, const Named& n, std::string_view name) {
  Statement q(s, n.remove);
  q.bind_blob(1, name.data(), name.size());
  step(q);
  return sqlite3_changes(s.db()) > 0;
}

}  // namespace

u32 Platform::search_map_config(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    const auto c = load<SearchMapConfig>(record);
    const std::string_view name = c.map_name.view();
    if (name.empty()) return DEVERR_BAD_RECORD;
    if (op == CMI_OP_DELETE) return delete_by_name(store_, kMaps, name) ? 0 : ERR_ENTRY_NOT_FOUND;
    if (op != CMI_OP_SET) return DEVERR_BAD_OPERATION;
    if (c.block_kind.get() > kMapBlocks) return DEVERR_BAD_RECORD;
    Savepoint sp(store_, kServiceCall);  // the limit test and the write as one step
    SearchMapView view{};
    if (exists_by_name(store_, kMaps, name)) {
      // A damaged map is not changed blindly: its other blocks would be lost.
      if (const u32 rc = get_by_name<SearchMapView>(*this, kMaps, name, &view, 0)) return rc;
    } else {
      if (full(kMapTable)) return DEVERR_MAP_TABLE_FULL;
      view.map_name = c.map_name;
    }
    if (c.block_kind.get() != MAP_BLOCK_NONE) apply_block(view, c);
    put_by_name(store_, kMaps, name, &view, sizeof view);
    sp.release();
    return 0;
  });
}

u32 Platform::search_map_get(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    const auto v = load<SearchMapView>(record);
    const std::string_view name = v.map_name.view();
    if (op == CMI_OP_GET)
      return get_by_name<SearchMapView>(*this, kMaps, name, record, ERR_ENTRY_NOT_FOUND);
    if (op == CMI_OP_GETNEXT) return get_next_by_name(*this, kMaps, v, record, ERR_NO_MORE_ENTRIES);
    return DEVERR_BAD_OPERATION;
  });
}

// ---- server groups ---------------------------------------------------------------------------

u32 Platform::group_config(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    const auto g = load<GroupEntry>(record);
    const std::string_view name = g.group_name.view();
    switch (op) {
      case CMI_OP_GET:
        // A damaged row is no missing group: taken as missing, the group would be overwritten.
        return get_by_name<GroupEntry>(*this, kGroups, name, record, ERR_GROUP_NOT_FOUND);
      case CMI_OP_GETNEXT:
        return get_next_by_name(*this, kGroups, g, record, ERR_NO_MORE_GROUPS);
      case CMI_OP_SET: {
        if (name.empty()) return DEVERR_BAD_RECORD;
        Savepoint sp(store_, kServiceCall);  // the limit test and the write as one step
        if (!exists_by_name(store_, kGroups, name) && full(kGroupTable))
          return ERR_GROUP_TABLE_FULL;
        put_by_name(store_, kGroups, name, &g, sizeof g);
        sp.release();
        return 0;
      }
      case CMI_OP_DELETE:
        return delete_by_name(store_, kGroups, name) ? 0 : ERR_GROUP_NOT_FOUND;
      default:
        return DEVERR_BAD_OPERATION;
    }
  });
}

}  // namespace device
