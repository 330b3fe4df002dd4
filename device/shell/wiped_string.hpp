// SPDX-License-Identifier: Apache-2.0
// Text that may hold a password: a line as typed, its tokens and the values parsed from it.
// Its bytes are wiped (explicit_bzero) when a buffer is given back, when it grows into a new
// one, and when the string ends (a short text lives inside the object itself), so that no
// password outlives the command in the shell's memory or reaches a core dump from there.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ldapsh {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    explicit_bzero(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using WipedBase = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

class WipedString : public WipedBase {
 public:
  using WipedBase::WipedBase;
  WipedString() = default;
  WipedString(const WipedString&) = default;
  WipedString(WipedString&& other) noexcept : WipedBase(std::move(other)) {}
  WipedString(const WipedBase& other) : WipedBase(other) {}  // NOLINT(google-explicit-constructor)
  WipedString(WipedBase&& other) noexcept                    // NOLINT(google-explicit-constructor)
      : WipedBase(std::move(other)) {}
  explicit WipedString(std::string_view text) : WipedBase(text.data(), text.size()) {}
  WipedString& operator=(const WipedString&) = default;
  WipedString& operator=(WipedString&& other) noexcept {
    WipedBase::operator=(std::move(other));
    return *this;
  }
  WipedString& operator=(std::string_view text) {
    assign(text.data(), text.size());
    return *this;
  }
  ~WipedString() { wipe(); }

  // Every byte it holds or held in its present buffer, then empty.
  void wipe() noexcept {
    explicit_bzero(data(), capacity());
    clear();
  }
  std::string_view view() const { return {data(), size()}; }
  std::string str() const { return {data(), size()}; }
};

}  // namespace ldapsh
