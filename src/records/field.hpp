// SPDX-License-Identifier: Apache-2.0
// Field types of alignment 1 for the packed records: a number at any address, a fixed-width
// NUL-padded text. Read and written by value only, so no reference to an unaligned object exists.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ldapcmd {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;

template <class T>
struct Field {
  std::array<std::byte, sizeof(T)> raw;

  constexpr T get() const { return std::bit_cast<T>(raw); }
  constexpr void set(T v) { raw = std::bit_cast<decltype(raw)>(v); }
  // The address of the bytes, for the one place a platform call wants a pointer to a number.
  constexpr const void* bytes() const { return raw.data(); }
};

// A text field of N bytes: the text runs to its first NUL or to the end of the field.
template <std::size_t N>
struct Text {
  std::array<char, N> raw;

  static constexpr std::size_t size = N;

  std::string_view view() const {
    const auto* end = std::find(raw.begin(), raw.end(), '\0');
    return {raw.data(), static_cast<std::size_t>(end - raw.begin())};
  }
  bool empty() const { return raw[0] == '\0'; }
  // Copies at most max_chars bytes of s and zeroes the rest of the field; false when s was cut.
  bool assign(std::string_view s, std::size_t max_chars = N) {
    const std::size_t n = std::min({s.size(), max_chars, N});
    std::memcpy(raw.data(), s.data(), n);
    std::memset(raw.data() + n, 0, N - n);
    return n == s.size();
  }
  // Copies at most max_chars bytes of a NUL-terminated text without reading past them.
  bool assign_c(const char* s, std::size_t max_chars = N) {
    const std::size_t limit = std::min(max_chars, N);
    const std::size_t n = s ? strnlen(s, limit) : 0;
    assign(std::string_view{s ? s : "", n}, limit);
    return s == nullptr || s[n] == '\0';
  }
  void clear() { raw.fill('\0'); }
  // Zeroes the field after its text: nothing of an earlier, longer text stays behind the NUL.
  void clear_tail() {
    const std::size_t n = view().size();
    std::memset(raw.data() + n, 0, N - n);
  }
  char* data() { return raw.data(); }
  const char* data() const { return raw.data(); }
};

template <std::size_t N>
using Bytes = std::array<std::byte, N>;

}  // namespace ldapcmd
