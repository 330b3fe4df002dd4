// SPDX-License-Identifier: Apache-2.0

#include "device/shell/context.hpp"

#include <sys/mman.h>

#include <cstring>
#include <new>

#include "device/platform/output.hpp"
#include "frame/constants.hpp"

namespace ldapsh {

namespace {

template <class T>
void put(std::byte* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

// The address as the 32-bit word a context carries.
u32 word_of(const void* p) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)); }

void* map_low(std::size_t size) {
#if UINTPTR_MAX > 0xFFFFFFFFu
#if defined(MAP_32BIT)
  void* p =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p != MAP_FAILED) return p;
#endif
  // Without MAP_32BIT: ask for free places below 4 GiB one after another.
  for (std::uintptr_t hint = 0x10000000; hint + size <= 0xFFFFFFFFu; hint += 0x10000000) {
    void* q = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (q == MAP_FAILED) continue;
    if (reinterpret_cast<std::uintptr_t>(q) + size <= 0xFFFFFFFFu) return q;
    munmap(q, size);
  }
  return nullptr;
#else
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#endif
}

}  // namespace

Arena::Arena(std::size_t size) : size_(size) {
  void* p = map_low(size);
  if (p == nullptr) throw std::bad_alloc();
  base_ = static_cast<std::byte*>(p);
}

Arena::~Arena() { munmap(base_, size_); }

void* Arena::allocate(std::size_t size) {
  if (size > size_ - used_) return nullptr;
  std::byte* p = base_ + used_;
  used_ += size;
  std::memset(p, 0, size);
  return p;
}

void* build_context(Arena& arena, const Parsed& command, const std::vector<Bound>& prefix,
                    const ContextSettings& settings) {
  namespace c = ldapcmd::ctx;
  namespace pr = ldapcmd::param;
  std::vector<const Bound*> params;
  params.reserve(prefix.size() + command.params.size());
  for (const Bound& b : prefix) params.push_back(&b);
  for (const Bound& b : command.params)
    if (b.keyword >= 150 && b.keyword <= 189) params.push_back(&b);
  if (params.size() > c::max_params) return nullptr;

  auto* base = static_cast<std::byte*>(arena.allocate(c::size));
  if (base == nullptr) return nullptr;
  put<std::uint8_t>(base + c::param_count, static_cast<std::uint8_t>(params.size()));
  put<u32>(base + c::negated, command.negated ? 1 : 0);
  put<u32>(base + c::service_handle, settings.service_handle);
  put<u32>(base + device::kContextRxId, settings.rx_id);
  put<u32>(base + c::supervisor_state, c::active_supervisor);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Bound& b = *params[i];
    auto* rec = static_cast<std::byte*>(arena.allocate(pr::size));
    if (rec == nullptr) return nullptr;
    put<u32>(rec + pr::keyword_id, b.keyword);
    void* value = nullptr;
    switch (b.value) {
      case Val::None:
        break;
      case Val::Uint:
        put<u32>(rec + pr::value_kind, ldapcmd::VALUE_UINT32);
        value = arena.allocate(sizeof(u32));
        if (value == nullptr) return nullptr;
        std::memcpy(value, &b.number, sizeof b.number);
        break;
      case Val::Host:
      case Val::String:
      case Val::Filter: {
        const bool host = b.value == Val::Host;
        put<u32>(rec + pr::value_kind, host ? ldapcmd::VALUE_HOST : ldapcmd::VALUE_STRING);
        if (host) {
          const u32 kind = b.host == HostKind::IPv4   ? ldapcmd::HOST_IPV4
                           : b.host == HostKind::IPv6 ? ldapcmd::HOST_IPV6
                                                      : ldapcmd::HOST_NAME;
          put<u32>(rec + pr::host_kind, kind);
        }
        value = arena.allocate(b.text.size() + 1);  // zeroed: the NUL is there
        if (value == nullptr) return nullptr;
        std::memcpy(value, b.text.data(), b.text.size());
        break;
      }
    }
    put<u32>(rec + pr::value, value ? word_of(value) : 0);
    put<u32>(base + c::params + 4 * i, word_of(rec));
  }
  return base;
}

}  // namespace ldapsh
