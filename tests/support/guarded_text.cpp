// SPDX-License-Identifier: Apache-2.0

#include "support/guarded_text.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "frame/constants.hpp"

namespace testing_support {

// Maps two adjacent pages, bars all access to the second and ends the text, NUL included, on the
// last byte of the first. The destructor unmaps both, so the object must outlive any use of a
// context that point_value aimed at it.
GuardedText::GuardedText(const std::string& text)
    : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(MAP_32BIT) && UINTPTR_MAX > 0xFFFFFFFFu
  flags |= MAP_32BIT;  // the context's address words are 32 bits
#endif
  void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("no guarded page");
  base_ = static_cast<char*>(p);
  mprotect(base_ + page_, page_, PROT_NONE);
  // Text and NUL must fit in one page: with 4096-byte pages, "abc" starts at offset 4092.
  text_ = base_ + page_ - (text.size() + 1);
  std::memcpy(text_, text.c_str(), text.size() + 1);
}

GuardedText::~GuardedText() { munmap(base_, 2 * page_); }

void point_value(void* context, unsigned i, const GuardedText& text) {
  namespace c = ldapcmd::ctx;
  u32 record = 0;
  // Each parameter has a 4-byte record address: i = 3 reads at params + 8.
  std::memcpy(&record, static_cast<char*>(context) + c::params + 4 * (i - 1), sizeof record);
  const u32 word = text.word();
  std::memcpy(reinterpret_cast<char*>(static_cast<std::uintptr_t>(record)) + ldapcmd::param::value,
              &word, sizeof word);
}

}  // namespace testing_support
