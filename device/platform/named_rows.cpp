// The named-row services: search maps and server groups, each row kept whole under its name.
#include "device/platform/service_calls.hpp"
#include "device/platform/services.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"

namespace device {

using namespace ldapcmd;
using namespace detail;

namespace {

// The statements of one named-row table.
struct NamedTable {
  Sql next;    // the row after a name, in name order
  Sql get;     // the row of a name
  Sql put;     // an upsert: a change of a row moves nothing else
  Sql remove;  // the row of a name, deleted
};

constexpr NamedTable kMaps{
    "SELECT body FROM search_maps WHERE name > ? ORDER BY name LIMIT 1",
    "SELECT body FROM search_maps WHERE name = ?",
    "INSERT INTO search_maps(name, body) VALUES(?, ?) "
    "ON CONFLICT(name) DO UPDATE SET body = excluded.body",
    "DELETE FROM search_maps WHERE name = ?",
};
constexpr NamedTable kGroups{
    "SELECT body FROM groups WHERE name > ? ORDER BY name LIMIT 1",
    "SELECT body FROM groups WHERE name = ?",
    "INSERT INTO groups(name, body) VALUES(?, ?) "
    "ON CONFLICT(name) DO UPDATE SET body = excluded.body",
    "DELETE FROM groups WHERE name = ?",
};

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

template <class R>
u32 get_next_by_name(Store& s, const NamedTable& table, std::string_view after, void* record,
                     u32 end_code) {
  Statement q(s, table.next);
  q.bind_blob(1, after.data(), after.size());
  if (step(q) != SQLITE_ROW) return end_code;
  // A damaged row is a store failure, not the end: the listing must not come out short.
  return fill_from<R>(record, q, 0) ? 0 : DEVERR_STORE_FAILED;
}

std::optional<std::string> body_by_name(Store& s, const NamedTable& table, std::string_view name) {
  Statement q(s, table.get);
  q.bind_blob(1, name.data(), name.size());
  if (step(q) != SQLITE_ROW) return std::nullopt;
  return q.blob(0);
}

void put_by_name(Store& s, const NamedTable& table, std::string_view name, const void* body,
                 std::size_t size) {
  // An upsert keeps the row where it is: a change of a map or group moves nothing else.
  Statement q(s, table.put);
  q.bind_blob(1, name.data(), name.size()).bind_blob(2, body, size);
  step(q);
}

bool delete_by_name(Store& s, const NamedTable& table, std::string_view name) {
  Statement q(s, table.remove);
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
    if (const auto body = body_by_name(store_, kMaps, name)) {
      if (!fill_from<SearchMapView>(&view, *body)) return DEVERR_STORE_FAILED;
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
    if (op == CMI_OP_GET) {
      const auto body = body_by_name(store_, kMaps, name);
      if (!body) return ERR_ENTRY_NOT_FOUND;
      return fill_from<SearchMapView>(record, *body) ? 0 : DEVERR_STORE_FAILED;
    }
    if (op == CMI_OP_GETNEXT)
      return get_next_by_name<SearchMapView>(store_, kMaps, name, record, ERR_NO_MORE_ENTRIES);
    return DEVERR_BAD_OPERATION;
  });
}

// ---- server groups ---------------------------------------------------------------------------

u32 Platform::group_config(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    const auto g = load<GroupEntry>(record);
    const std::string_view name = g.group_name.view();
    switch (op) {
      case CMI_OP_GET: {
        const auto body = body_by_name(store_, kGroups, name);
        if (!body) return ERR_GROUP_NOT_FOUND;
        // A damaged row is a store failure: taken as missing, the group would be overwritten.
        return fill_from<GroupEntry>(record, *body) ? 0 : DEVERR_STORE_FAILED;
      }
      case CMI_OP_GETNEXT:
        return get_next_by_name<GroupEntry>(store_, kGroups, name, record, ERR_NO_MORE_GROUPS);
      case CMI_OP_SET: {
        if (name.empty()) return DEVERR_BAD_RECORD;
        Savepoint sp(store_, kServiceCall);  // the limit test and the write as one step
        if (!body_by_name(store_, kGroups, name) && full(kGroupTable)) return ERR_GROUP_TABLE_FULL;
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
