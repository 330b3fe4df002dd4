// SPDX-License-Identifier: Apache-2.0
// Platforms and how calls find theirs: construction over a store and the key of its folder, the
// moving of keys, the registry of handles, the platform of the command being run, and the IPv6
// normal form that keys servers.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "device/platform/access.hpp"
#include "device/platform/key_file.hpp"
#include "device/platform/services.hpp"
#include "device/platform/stored_forms.hpp"

namespace device {

namespace {

// Settings of the store about its key: the key a store made before keys were the device's
// carried itself, and the fingerprint of the key its stored forms are under.
constexpr char kOwnKeySetting[] = "cipher_key";
constexpr char kKeyFingerprintSetting[] = "key_fingerprint";

// The files SQLite keeps beside a store, and the one of its sessions' lock: checked as the store
// is.
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal", kSessionLockSuffix};

// Where a key replaced by an import is kept: beside the key file, named by its fingerprint.
std::string replaced_key_path(const Place& key_place, const std::string& fingerprint) {
  return (key_place.folder == "/" ? "" : key_place.folder) + "/" + kReplacedKeyPrefix +
         fingerprint + kReplacedKeySuffix;
}

std::optional<CipherKey> key_from_setting(const std::optional<std::string>& value) {
  CipherKey key{};
  if (!value || value->size() != key.size()) return std::nullopt;
  std::memcpy(key.data(), value->data(), key.size());
  return key;
}

}  // namespace

// The checked places of a platform's store and key file, and the key file's key when there is
// one: both are checked before a store is made. A store file made here is removed again, with
// what SQLite made beside it, unless the platform opened: a failed start leaves nothing behind.
struct Platform::Opening {
  AccessPolicy policy = AccessPolicy::of_this_process();
  std::string store_path = Location::kInMemory;  // as SQLite opens it
  std::optional<Place> key_place;
  std::string key_path;
  std::optional<CipherKey> key;
  std::vector<std::string> notices;
  bool created_store = false;
  bool opened = false;
  OpenMode mode = OpenMode::Create;

  explicit Opening(const Location& where) : mode(where.mode) {
    std::optional<Place> store;
    if (where.store != Location::kInMemory) store = place_of(where.store, policy);
    std::string key_file = where.key;
    if (key_file.empty()) {
      const std::string folder = store ? store->folder : default_folder(notices);
      key_file = (folder == "/" ? "" : folder) + "/" + kKeyFileName;
    }
    key_place = place_of(key_file, policy);
    key_path = key_place->path;
    key = read_key_file(key_path, *key_place, policy, notices);
    if (store) {
      for (const char* companion : kCompanions)
        check_file(store->path + companion, *store, policy, "store", notices);
      if (!check_file(store->path, *store, policy, "store", notices)) {
        if (mode == OpenMode::Existing)
          throw StoreError("store: " + store->path + " does not exist", SQLITE_CANTOPEN, ENOENT);
        const int fd = create_file(store->path, *store, policy);
        if (fd < 0 && errno != EEXIST)
          throw StoreError("store: cannot create " + store->path + ": " + std::strerror(errno),
                           SQLITE_CANTOPEN, errno);
        if (fd >= 0) {
          close(fd);
          created_store = true;
        }
      }
      // The sessions' lock file with the store's own mode and group: any session may take it.
      const std::string lock = store->path + kSessionLockSuffix;
      if (mode == OpenMode::Create && !check_file(lock, *store, policy, "store", notices)) {
        const int fd = create_file(lock, *store, policy);
        if (fd >= 0) close(fd);
      }
      store_path = store->path;
    }
  }
  ~Opening() {
    if (opened || !created_store) return;
    // Made by this start and never opened for use: it holds the schema at most.
    unlink(store_path.c_str());
    for (const char* companion : kCompanions) unlink((store_path + companion).c_str());
  }
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;
};

Platform::Platform() : store_(Location::kInMemory), cipher_(random_key()) {
  fingerprint_ = cipher_.fingerprint();
}

Platform::Platform(const Location& where)
    : opening_(std::make_unique<Opening>(where)),
      store_(opening_->store_path, where.mode, where.busy_ms, where.check),
      cipher_({}) {
  notices_ = opening_->notices;
  key_path_ = opening_->key_path;
  attach_key(*opening_);
  opening_->opened = true;
}

// The folder's key for this store. The key file is made on first use; a store that carries its
// own key (made before keys were the device's) gives the folder its key when it has none, or has
// its stored forms re-enciphered under the folder's; so has a store under a key an import
// replaced; a store whose stored forms are under another key than the folder's is refused, both
// keys named.
void Platform::attach_key(const Opening& o) {
  // The common case is read without the write lock: the store is under its folder's key.
  if (o.key && !store_.setting(kOwnKeySetting) &&
      store_.setting(kKeyFingerprintSetting) == Cipher(*o.key).fingerprint()) {
    cipher_ = Cipher(*o.key);
    fingerprint_ = cipher_.fingerprint();
    return;
  }
  // A program that only reads the configuration moves no key: that is the shell's to do.
  if (o.mode == OpenMode::Existing)
    throw StoreError("store: " + store_.path() + " is not under the key file " + o.key_path +
                     " yet: open it once with ldapsh, which moves it there");
  // Anything else is read again and done under the lock: another program may be opening this
  // store at the same moment, and its stored forms are re-enciphered once.
  Transaction tx(store_);
  const Place& place = *o.key_place;
  const auto own = key_from_setting(store_.setting(kOwnKeySetting));
  const auto under = store_.setting(kKeyFingerprintSetting);
  std::optional<CipherKey> key = o.key;
  if (!key) {
    if (under && !own && has_stored_forms(store_))
      throw StoreError("store: " + store_.path() + " holds passwords stored under the key " +
                       *under + ", and its key file " + o.key_path +
                       " is missing: import that key (ldapsh key import FILE)");
    const CipherKey made = own ? *own : random_key();
    key = create_key_file(o.key_path, place, o.policy, made)
              ? made
              : read_key_file(o.key_path, place, o.policy, notices_);  // another made it first
    if (!key) throw StoreError("key file: " + o.key_path + " vanished as it was made");
    if (own && *key == *own)
      notices_.push_back("the cipher key of " + store_.path() + " is now the key file " +
                         o.key_path);
  }
  cipher_ = Cipher(*key);
  fingerprint_ = cipher_.fingerprint();
  if (own) {
    if (*own != *key) {
      const std::size_t n = rekey_stored_forms(store_, Cipher(*own), cipher_, notices_);
      notices_.push_back("the " + std::to_string(n) + " stored passwords of " + store_.path() +
                         " are now under the key " + fingerprint_ + " of " + o.key_path);
    }
    Statement drop(store_, "DELETE FROM settings WHERE name = ?");
    drop.bind(1, kOwnKeySetting);
    drop.step_or_throw();
  } else if (under && under != fingerprint_ && has_stored_forms(store_)) {
    // Another store of the folder had a key imported: the key it replaced is kept beside it.
    const std::string kept = replaced_key_path(place, *under);
    const auto old = read_key_file(kept, place, o.policy, notices_);
    if (!old || Cipher(*old).fingerprint() != *under)
      throw StoreError("store: " + store_.path() + " holds passwords stored under the key " +
                       *under + ", not under the key " + fingerprint_ + " of " + o.key_path +
                       ": import that key (ldapsh key import FILE) or name its file (--key)");
    const std::size_t n = rekey_stored_forms(store_, Cipher(*old), cipher_, notices_);
    notices_.push_back("the " + std::to_string(n) + " stored passwords of " + store_.path() +
                       " were under the replaced key " + *under + " (" + kept +
                       "): they are now under the key " + fingerprint_ + " of " + o.key_path);
  }
  // A new store, or one with nothing the key would read, is the folder's from now on too.
  if (under != fingerprint_) store_.set_setting(kKeyFingerprintSetting, fingerprint_);
  tx.commit();
}

Platform::~Platform() = default;

void Platform::export_key(const std::string& file) const { export_key_file(file, cipher_.key()); }

std::size_t Platform::import_key(const std::string& file) {
  if (!opening_) throw StoreError("key import: this store has no key file");
  const Cipher imported(import_key_file(file));
  if (imported.same_key(cipher_)) return 0;
  // The new key file is written whole before the store changes, put in place once the store's
  // stored forms are under it: a failure on the way leaves the store readable by one of them.
  KeyFileReplacement replacement(opening_->key_path, *opening_->key_place, opening_->policy,
                                 imported.key());
  // The key being replaced stays beside it: the other stores of the folder under it move to the
  // new key when they are opened next, instead of losing their passwords.
  create_key_file(replaced_key_path(*opening_->key_place, fingerprint_), *opening_->key_place,
                  opening_->policy, cipher_.key());
  std::size_t n = 0;
  {
    Transaction tx(store_);
    const auto under = store_.setting(kKeyFingerprintSetting);
    if (under != imported.fingerprint())  // else a replacement cut short: the store is ready
      n = rekey_stored_forms(store_, cipher_, imported, notices_);
    store_.set_setting(kKeyFingerprintSetting, imported.fingerprint());
    tx.commit();
  }
  replacement.commit();
  cipher_ = imported;
  fingerprint_ = cipher_.fingerprint();
  return n;
}

void Platform::note_damaged(DamagedEntry damaged) {
  for (const DamagedEntry& d : damaged_)
    if (d.entry == damaged.entry) return;
  damaged_.push_back(std::move(damaged));
}

std::vector<DamagedEntry> Platform::take_damaged() { return std::exchange(damaged_, {}); }

void Platform::set_limit(std::string_view name, u32 value) {
  store_.set_setting(name, std::to_string(value));
}

void Platform::clear_limit(const TableLimit& table) {
  Statement q(store_, "DELETE FROM settings WHERE name = ?");
  q.bind(1, std::string_view(table.setting));
  q.step_or_throw();
}

u32 Platform::limit(const TableLimit& table) { return store_.limit(table.setting, table.fallback); }

u32 Platform::entries(const TableLimit& table) {
  Statement q(store_, table.count);
  q.step_or_throw();
  return static_cast<u32>(q.integer(0));
}

namespace {
std::mutex g_registry_mutex;
std::map<u32, Platform*> g_registry;
thread_local Platform* g_current = nullptr;
}  // namespace

void register_platform(u32 handle, Platform* platform) {
  std::lock_guard lock(g_registry_mutex);
  g_registry[handle] = platform;
}

void unregister_platform(u32 handle) {
  std::lock_guard lock(g_registry_mutex);
  g_registry.erase(handle);
}

Platform* platform_for(u32 handle) {
  std::lock_guard lock(g_registry_mutex);
  const auto it = g_registry.find(handle);
  return it == g_registry.end() ? nullptr : it->second;
}

Platform* current_platform() {
  if (g_current) return g_current;
  std::lock_guard lock(g_registry_mutex);
  return g_registry.size() == 1 ? g_registry.begin()->second : nullptr;
}

ActivePlatform::ActivePlatform(Platform* p) : previous_(g_current) { g_current = p; }
ActivePlatform::~ActivePlatform() { g_current = previous_; }

std::optional<std::string> normalize_ipv6(std::string_view text) {
  char in[INET6_ADDRSTRLEN + 1] = {};
  if (text.size() >= sizeof in) return std::nullopt;
  std::memcpy(in, text.data(), text.size());
  in6_addr addr{};
  if (inet_pton(AF_INET6, in, &addr) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET6, &addr, out, sizeof out)) return std::nullopt;
  return std::string(out);
}

std::string host_key(std::string_view host) {
  if (auto v6 = normalize_ipv6(host)) return *v6;
  return std::string(host);
}

}  // namespace device
