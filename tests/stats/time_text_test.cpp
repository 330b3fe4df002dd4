// SPDX-License-Identifier: Apache-2.0
// The device's time formatter, alone and behind the imported call.
#include "device/platform/time_text.hpp"

#include <string>

#include "platform/imports.hpp"
#include "stats_support.hpp"

namespace stats_test {
namespace {

// Checks the formatter on its own and then through aaa_server_str_time. One number has two
// readings: below kFirstMoment it is a span, from there to the last second of the year 9999 a UTC
// moment, and beyond that a span again. Parts of a span that are zero are left out unless the
// whole is zero, and a count of one drops the plural s.
TEST(TimeText, SpansAndMoments) {
  const struct {
    u64 seconds;
    const char* text;
  } cases[] = {
      {0, "0 seconds"},
      {1, "1 second"},
      {59, "59 seconds"},
      {60, "1 minute"},
      {3600, "1 hour"},
      {3723, "1 hour 2 minutes 3 seconds"},
      {86400, "1 day"},
      {90061, "1 day 1 hour 1 minute 1 second"},
      {2 * 86400 + 2 * 3600 + 2 * 60 + 2, "2 days 2 hours 2 minutes 2 seconds"},
      {device::kFirstMoment - 1, "11574 days 1 hour 46 minutes 39 seconds"},
      {device::kFirstMoment, "2001-09-09 01:46:40 UTC"},
      {kSince, kSinceText},
      {253402300799, "9999-12-31 23:59:59 UTC"},
      {253402300800, "2932897 days"},
      {~u64{0}, "213503982334601 days 7 hours 15 seconds"},
  };
  for (const auto& k : cases) EXPECT_EQ(device::time_text(k.seconds), k.text) << k.seconds;
}

TEST(TimeText, NeverWritesPastTheSize) {
  for (const u32 size : {0u, 1u, 5u, 9u, 10u, 100u}) {
    // The terminator counts towards the size: 9 holds all 8 characters, 5 leaves room for "1 mi",
    // 1 for the terminator alone and 0 for nothing.
    SCOPED_TRACE(size);
    std::string buf(120, '#');
    aaa_server_str_time(60, buf.data(), size);  // "1 minute": 8 characters
    const std::string text = "1 minute";
    const std::size_t n = size == 0 ? 0 : std::min<std::size_t>(text.size(), size - 1);
    std::string want = text.substr(0, n);
    if (size > 0) want += '\0';
    want += std::string(120 - want.size(), '#');
    EXPECT_EQ(buf, want);
  }
}

}  // namespace
}  // namespace stats_test
