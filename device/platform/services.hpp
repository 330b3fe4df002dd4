// The device platform behind the library's imported calls: one instance per service handle,
// each over its own configuration store.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/platform/cipher.hpp"
#include "device/platform/store.hpp"
#include "records/records.hpp"

namespace device {

using ldapcmd::u32;

// Table limits, kept as device settings in the store.
inline constexpr char kServerLimit[] = "server_table_limit";
inline constexpr char kGroupLimit[] = "group_table_limit";
inline constexpr char kMapLimit[] = "search_map_table_limit";
inline constexpr u32 kDefaultServerLimit = 64;
inline constexpr u32 kDefaultGroupLimit = 64;
inline constexpr u32 kDefaultMapLimit = 64;

// A table the device bounds: the setting of its limit, the limit without one, and the statement
// that counts its rows.
struct TableLimit {
  const char* setting;
  u32 fallback;
  Sql count;
};
inline constexpr TableLimit kServerTable{kServerLimit, kDefaultServerLimit,
                                         "SELECT count(*) FROM servers"};
inline constexpr TableLimit kMapTable{kMapLimit, kDefaultMapLimit,
                                      "SELECT count(*) FROM search_maps"};
inline constexpr TableLimit kGroupTable{kGroupLimit, kDefaultGroupLimit,
                                        "SELECT count(*) FROM groups"};

class Platform {
 public:
  explicit Platform(const std::string& store_path = ":memory:");
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Store& store() { return store_; }
  const Cipher& cipher() const { return cipher_; }

  // The configuration services, one per imported call; each returns 0 or a result code.
  u32 global_config(u32 op, void* record, u32 mode);
  u32 server_config(u32 op, void* record, u32 mode);
  u32 group_config(u32 op, void* record, u32 mode);
  u32 search_map_config(u32 op, void* record, u32 mode);
  u32 search_map_get(u32 op, void* record, u32 mode);
  u32 monitor_config(u32 object_class, u32 op, void* record, u32 mode);
  u32 server_stats(u32 object_class, u32 op, void* record, u32 mode);

  // The statistics service's side towards the device's own LDAP client: change one server's
  // record in place. False when the server has no statistics (it is not configured).
  bool update_stats(u32 server_id, const std::function<void(ldapcmd::ServerStats&)>& change);
  // The host of the server whose statistics record the service last handed out (GET or
  // GETNEXT) since the previous call; nullopt when none was, or the server is gone.
  std::optional<std::string> take_statistics_host();

  void set_limit(std::string_view name, u32 value);
  // Back to its default: no setting kept, as on a new device.
  void clear_limit(const TableLimit& table);
  // A table's limit now, and how many rows it holds. Both throw StoreError when the store fails.
  u32 limit(const TableLimit& table);
  u32 entries(const TableLimit& table);
  // A table is full when it holds its limit or more (a limit lowered below its rows).
  bool full(const TableLimit& table) { return entries(table) >= limit(table); }

  // The feature manager's state, kept in the store; a new device has every feature off, and a
  // name the feature manager does not know is never on. set_feature_enabled answers 0,
  // DEVERR_FEATURE_UNKNOWN or a store failure code (device/platform/diag_services.cpp).
  bool feature_enabled(std::string_view name);
  u32 set_feature_enabled(std::string_view name, bool enabled);

  // The commands the script runner dispatches to: one line in, 0 for success.
  using Dispatcher = std::function<int(std::string_view line)>;
  void set_dispatcher(Dispatcher d) { dispatcher_ = std::move(d); }
  const Dispatcher& dispatcher() const { return dispatcher_; }

 private:
  Store store_;
  Cipher cipher_;
  Dispatcher dispatcher_;
  u32 stats_handed_out_ = 0;  // server id; 0: none
};

// Which platform serves a handle; a host registers each instance it puts behind the library.
void register_platform(u32 handle, Platform* platform);
void unregister_platform(u32 handle);
Platform* platform_for(u32 handle);

// The calls that carry no handle (the cipher pair) are served by the platform of the command
// being run: the host names it around each handler call.
Platform* current_platform();
class ActivePlatform {
 public:
  explicit ActivePlatform(Platform* p);
  ~ActivePlatform();
  ActivePlatform(const ActivePlatform&) = delete;
  ActivePlatform& operator=(const ActivePlatform&) = delete;

 private:
  Platform* previous_;
};

// The host key of a server: the host text, an IPv6 address in its normal form.
std::string host_key(std::string_view host);
// RFC 5952 text of an IPv6 address; nullopt when the text is no IPv6 address.
std::optional<std::string> normalize_ipv6(std::string_view text);

}  // namespace device
