// SPDX-License-Identifier: Apache-2.0
// A password held in memory: its bytes are wiped when it goes, moved-from copies included.
#pragma once

#include <string.h>

#include <string>
#include <string_view>

namespace ldapclient {

class Secret {
 public:
  Secret() = default;
  // Swapped in rather than moved: what stays behind is wiped as well, short texts included,
  // which a string keeps in a buffer of its own.
  explicit Secret(std::string&& text) {
    text_.swap(text);
    wipe(text);
  }
  Secret(const Secret&) = default;
  Secret& operator=(const Secret&) = default;
  Secret(Secret&& other) noexcept {
    text_.swap(other.text_);
    wipe(other.text_);
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_.swap(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  ~Secret() { wipe(text_); }

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  // The whole buffer, the bytes past the length included: a shorter text may sit on a longer one.
  static void wipe(std::string& s) {
    explicit_bzero(s.data(), s.capacity());
    s.clear();
  }
  std::string text_;
};

}  // namespace ldapclient
