// SPDX-License-Identifier: Apache-2.0

#include "support/context.hpp"

#include <stdexcept>

namespace testing_support {

namespace {
// Collects the parts of a command context through chained setters and lays them out in one shared
// arena. The setters only fill params_ and spec_; no arena memory is used until build passes them
// to the device's writer. One Ctx can be built more than once, since build changes neither of
// them. Mistakes in a test's setup, such as too many parameters, are thrown rather than returned.
constexpr std::size_t kArenaSize = 8 << 20;
constexpr std::size_t kOddGap = 3;
}  // namespace

device::Arena& arena() {
  static device::Arena a(kArenaSize, kOddGap);
  return a;
}

u32 address_word(const void* p) {
  const auto v = reinterpret_cast<std::uintptr_t>(p);
  // A context has only 32 bits for an address, so a higher one is refused rather than cut down to
  // a wrong one.
  if (v > 0xFFFFFFFFu) throw std::runtime_error("address above 4 GiB");
  return static_cast<u32>(v);
}

Ctx& Ctx::add(P p) {
  params_.push_back(std::move(p));
  return *this;
}

Ctx& Ctx::no(bool on) {
  spec_.negated = on;
  return *this;
}
Ctx& Ctx::u32v(u32 keyword, u32 value, u32 kind) {
  P p;
  p.fields.keyword = keyword;
  p.fields.value_kind = kind;
  p.fields.value = device::ParamFields::Value::Number;
  p.fields.number = value;
  return add(std::move(p));
}
Ctx& Ctx::str(u32 keyword, const std::string& text, u32 kind) {
  P p;
  p.fields.keyword = keyword;
  p.fields.value_kind = kind;
  p.fields.value = device::ParamFields::Value::Text;
  p.text = text;
  return add(std::move(p));
}
Ctx& Ctx::host(const std::string& text, u32 host_kind, u32 kind, u32 keyword) {
  str(keyword, text, kind);
  // str has just appended this parameter, so it is the last one.
  params_.back().fields.host_kind = host_kind;
  return *this;
}
Ctx& Ctx::flag(u32 keyword) {
  P p;
  p.fields.keyword = keyword;
  return add(std::move(p));
}
Ctx& Ctx::skip_flag(u32 v) {
  spec_.skip_flag = v;
  return *this;
}
Ctx& Ctx::skip_byte(std::uint8_t v) {
  spec_.skip_byte = v;
  return *this;
}
Ctx& Ctx::supervisor(u32 state) {
  spec_.supervisor_state = state;
  return *this;
}
Ctx& Ctx::token(u32 v) {
  spec_.exec_token = v;
  return *this;
}
Ctx& Ctx::handle(u32 v) {
  spec_.service_handle = v;
  return *this;
}
Ctx& Ctx::rx(u32 channel_id) {
  spec_.rx_id = channel_id;
  return *this;
}

void* Ctx::build() const {
  if (params_.size() > ldapcmd::ctx::max_params)
    throw std::runtime_error("more than 64 parameters");
  std::vector<device::ParamFields> specs;
  specs.reserve(params_.size());
  for (const P& p : params_) {
    specs.push_back(p.fields);
    // The text is attached only now, from the string kept in params_, which no longer grows or
    // moves while the writer runs.
    specs.back().text = p.text;
  }
  void* context = device::write_context(arena(), spec_, specs);
  if (context == nullptr) throw std::runtime_error("arena: full");
  return context;
}

}  // namespace testing_support
