// SPDX-License-Identifier: Apache-2.0
// A value text that ends at the last byte of readable memory, for tests that prove a handler
// never reads a value past its NUL: such a read faults.
#pragma once

#include <cstddef>
#include <string>

#include "support/context.hpp"

namespace testing_support {

class GuardedText {
 public:
  explicit GuardedText(const std::string& text);
  ~GuardedText();
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;
  u32 word() const { return address_word(text_); }

 private:
  std::size_t page_;
  char* base_ = nullptr;
  char* text_ = nullptr;
};

// Points the value of parameter i (1-based) of a built context at the guarded text.
void point_value(void* context, unsigned i, const GuardedText& text);

}  // namespace testing_support
