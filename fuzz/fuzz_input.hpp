// SPDX-License-Identifier: Apache-2.0
// Reads a fuzz input as a stream of choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzzing {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
  std::uint32_t word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(byte()) << (8 * i);
    return v;
  }
  // A text of any length up to 300 bytes, NUL excluded.
  std::string text() {
    const std::size_t want = byte();
    const std::size_t n = (want & 0x80) ? 200 + (want & 0x7F) : want;
    std::string s;
    while (s.size() < n && p_ != end_) {
      const char c = static_cast<char>(*p_++);
      s += c ? c : 'x';
    }
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

}  // namespace fuzzing
