// Platforms and how calls find theirs: construction over a store, the registry of handles, the
// platform of the command being run, and the IPv6 normal form that keys servers.
#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <mutex>

#include "device/platform/services.hpp"

namespace device {

Platform::Platform(const std::string& store_path)
    : store_(store_path), cipher_([this] {
        CipherKey key{};
        const auto v = store_.setting("cipher_key");
        if (!v || v->size() != key.size()) throw StoreError("store: the cipher key is damaged");
        std::memcpy(key.data(), v->data(), key.size());
        return key;
      }()) {}

Platform::~Platform() = default;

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
