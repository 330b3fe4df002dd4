// SPDX-License-Identifier: Apache-2.0
// The device platform behind the library's imported calls: one instance per service handle,
// each over its own configuration store.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Where a platform finds its store and its cipher key.
struct Location {
  // Not explicit: a store's path names a location (its folder's key file).
  Location(std::string store_path = kInMemory, std::string key_path = {},
           OpenMode open_mode = OpenMode::Create, int wait_ms = kBusyTimeoutMs,
           StoreCheck store_check = StoreCheck::WhenUnclean)
      : store(std::move(store_path)),
        key(std::move(key_path)),
        mode(open_mode),
        busy_ms(wait_ms),
        check(store_check) {}
  static constexpr char kInMemory[] = ":memory:";
  std::string store;  // a store file, or kInMemory for one that lives as long as the platform
  // The key file; empty: ldapcmd.key in the store's folder (in the user's default folder, for a
  // store in memory).
  std::string key;
  // Existing: a store that is there, opened without writing its schema, its key file or a move
  // of its key, for the programs that only read the configuration (the login module, the
  // monitoring service): they never wait on another session's lock just to start.
  OpenMode mode = OpenMode::Create;
  int busy_ms = kBusyTimeoutMs;  // how long a statement waits for another session's lock
  StoreCheck check = StoreCheck::WhenUnclean;  // Full: the integrity check in full, whatever
};

// A row of the store whose record disagrees with the key it is kept under (another server's id,
// another name, a name without its end, an id past 32 bits, a record of the wrong size): passed
// over by the walks, answered as damaged when asked for by its key, and told to the host.
struct DamagedEntry {
  std::string entry;  // "LDAP server in row 3", "LDAP search map \"b\""
  std::string why;    // "its record is of server 1"
};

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
  // A store in memory under a key of its own that lives as long as the platform (tests,
  // benchmarks, fuzzing): nothing is read or written on disk.
  Platform();
  // The device's store and the key of its folder, as every program of the device opens them: the
  // folder, the store and the key file checked (device/platform/access.hpp), a store or key file
  // made when there is none, a store that carries its own key (made before keys were the
  // device's) moved onto the folder's key in one transaction. Throws StoreError (its fault()
  // tells a locked, full, read-only or damaged store) and leaves no store behind that it made.
  explicit Platform(const Location& where);
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  Store& store() { return store_; }
  const Cipher& cipher() const { return cipher_; }
  // The key's fingerprint, as the running configuration names it.
  const std::string& key_fingerprint() const { return fingerprint_; }
  // The key file in use; empty for a platform of its own key.
  const std::string& key_path() const { return key_path_; }
  // What opening the store mended or moved, one sentence each, for the host to show.
  const std::vector<std::string>& notices() const { return notices_; }

  // Writes the key to a new file of the user's alone, for `import_key` elsewhere.
  void export_key(const std::string& file) const;
  // Takes the key of an exported key file as the folder's: the store's stored forms are
  // re-enciphered under it in one transaction, then the key file is replaced whole. The replaced
  // key is kept beside it (ldapcmd.<fingerprint>.key), and the other stores of the folder still
  // under it are re-enciphered when they are opened next. Returns how many stored forms of this
  // store were re-enciphered.
  std::size_t import_key(const std::string& file);

  // The damaged rows the services met since the last call, each once.
  std::vector<DamagedEntry> take_damaged();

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

  // The hosts of the stored servers that are the DNS name `folded` (lower case, without a
  // trailing dot) in any case, with or without one trailing dot; in id order. Throws
  // StoreError.
  std::vector<std::string> hosts_alike(std::string_view folded);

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

  // The key of the last record a walk handed out, and the row it came from: the next step from
  // that record goes on from that row, whatever the record says of itself.
  struct Handout {
    std::optional<std::string> key;  // the record's key field as handed out
    std::int64_t id = 0;             // its row's id, or
    std::string name;                // its row's name
  };
  enum class Walk : std::uint8_t { Servers, Stats, SearchMaps, Groups };
  Handout& handout(Walk walk) { return handouts_[static_cast<std::size_t>(walk)]; }
  void note_damaged(DamagedEntry damaged);

 private:
  struct Opening;
  void attach_key(const Opening& opening);

  std::unique_ptr<Opening> opening_;  // checked before the store opens, kept while it is used
  Store store_;
  Cipher cipher_;
  std::string fingerprint_;
  std::string key_path_;
  std::vector<std::string> notices_;
  std::vector<DamagedEntry> damaged_;
  std::array<Handout, 4> handouts_;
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
