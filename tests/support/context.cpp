// SPDX-License-Identifier: Apache-2.0

#include "support/context.hpp"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "device/platform/output.hpp"

namespace testing_support {

namespace {
constexpr std::size_t kArenaSize = 8 << 20;

template <class T>
void put(std::byte* base, std::size_t at, T v) {
  std::memcpy(base + at, &v, sizeof v);
}
}  // namespace

Arena& Arena::instance() {
  static Arena arena;
  return arena;
}

Arena::Arena() : size_(kArenaSize) {
#if defined(MAP_32BIT) && UINTPTR_MAX > 0xFFFFFFFFu
  void* p =
      mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
#else
  void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  if (p == MAP_FAILED) throw std::runtime_error("arena: no memory below 4 GiB");
  base_ = static_cast<std::byte*>(p);
}

void* Arena::allocate(std::size_t size) {
  // Odd offsets on purpose: nothing may assume a record or value is aligned.
  const std::size_t at = used_ + 3;
  if (at + size > size_) throw std::runtime_error("arena: full");
  used_ = at + size;
  std::memset(base_ + at, 0, size);
  return base_ + at;
}

u32 address_word(const void* p) {
  const auto v = reinterpret_cast<std::uintptr_t>(p);
  if (v > 0xFFFFFFFFu) throw std::runtime_error("address above 4 GiB");
  return static_cast<u32>(v);
}

Ctx& Ctx::no(bool on) {
  negated_ = on ? 1 : 0;
  return *this;
}
Ctx& Ctx::u32v(u32 keyword, u32 value, u32 kind) {
  P p;
  p.keyword = keyword;
  p.kind = kind;
  p.has_value = true;
  p.numeric = true;
  p.number = value;
  params_.push_back(p);
  return *this;
}
Ctx& Ctx::str(u32 keyword, const std::string& text, u32 kind) {
  P p;
  p.keyword = keyword;
  p.kind = kind;
  p.has_value = true;
  p.text = text;
  params_.push_back(p);
  return *this;
}
Ctx& Ctx::host(const std::string& text, u32 host_kind, u32 kind, u32 keyword) {
  str(keyword, text, kind);
  params_.back().host_kind = host_kind;
  return *this;
}
Ctx& Ctx::flag(u32 keyword) {
  P p;
  p.keyword = keyword;
  params_.push_back(p);
  return *this;
}
Ctx& Ctx::skip_flag(u32 v) {
  skip_flag_ = v;
  return *this;
}
Ctx& Ctx::skip_byte(std::uint8_t v) {
  skip_byte_ = v;
  return *this;
}
Ctx& Ctx::supervisor(u32 state) {
  supervisor_ = state;
  return *this;
}
Ctx& Ctx::token(u32 v) {
  token_ = v;
  return *this;
}
Ctx& Ctx::handle(u32 v) {
  handle_ = v;
  return *this;
}
Ctx& Ctx::rx(u32 channel_id) {
  rx_ = channel_id;
  return *this;
}

void* Ctx::build() const {
  namespace c = ldapcmd::ctx;
  namespace pr = ldapcmd::param;
  if (params_.size() > c::max_params) throw std::runtime_error("more than 64 parameters");
  auto* base = static_cast<std::byte*>(Arena::instance().allocate(c::size));
  put<std::uint8_t>(base, c::param_count, static_cast<std::uint8_t>(params_.size()));
  put<u32>(base, c::negated, negated_);
  put<u32>(base, c::exec_token, token_);
  put<u32>(base, c::skip_flag, skip_flag_);
  put<std::uint8_t>(base, c::skip_byte, skip_byte_);
  put<u32>(base, c::service_handle, handle_);
  put<u32>(base, device::kContextRxId, rx_);
  put<u32>(base, c::supervisor_state, supervisor_);
  for (std::size_t i = 0; i < params_.size(); ++i) {
    const P& p = params_[i];
    auto* rec = static_cast<std::byte*>(Arena::instance().allocate(pr::size));
    put<u32>(rec, pr::keyword_id, p.keyword);
    put<u32>(rec, pr::value_kind, p.kind);
    put<u32>(rec, pr::host_kind, p.host_kind);
    if (p.has_value) {
      void* value;
      if (p.numeric) {
        value = Arena::instance().allocate(sizeof(u32));
        std::memcpy(value, &p.number, sizeof p.number);
      } else {
        value = Arena::instance().allocate(p.text.size() + 1);
        std::memcpy(value, p.text.c_str(), p.text.size() + 1);
      }
      put<u32>(rec, pr::value, address_word(value));
    }
    put<u32>(base, c::params + 4 * i, address_word(rec));
  }
  return base;
}

}  // namespace testing_support
