// SPDX-License-Identifier: Apache-2.0

#include "device/platform/time_text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace device {

namespace {

struct Unit {
  std::uint64_t seconds;
  const char* one;
  const char* many;
};

// Largest first, since span_text hands each unit's remainder to the next; the unit of 1 at the end
// takes whatever is left.
constexpr Unit kUnits[] = {
    {86400, "day", "days"},
    {3600, "hour", "hours"},
    {60, "minute", "minutes"},
    {1, "second", "seconds"},
};

std::string span_text(std::uint64_t seconds) {
  if (seconds == 0) return "0 seconds";
  std::string out;
  for (const Unit& u : kUnits) {
    // For 7503: no days, 2 hours leaving 303, 5 minutes leaving 3, then 3 seconds.
    const std::uint64_t n = seconds / u.seconds;
    seconds %= u.seconds;
    if (n == 0) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(n);
    out += ' ';
    out += n == 1 ? u.one : u.many;
  }
  return out;
}

// False when the calendar cannot hold the moment (a year beyond 9999).
bool moment_text(std::uint64_t seconds, std::string& out) {
  if (seconds > static_cast<std::uint64_t>(253402300799)) return false;  // 9999-12-31 23:59:59
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return false;
  char buf[32];
  // The text takes 23 characters, so it fits with its NUL; n leaves the NUL out.
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  if (n == 0) return false;
  out.assign(buf, n);
  return true;
}

}  // namespace

std::string time_text(std::uint64_t seconds) {
  std::string out;
  // One second below kFirstMoment, 999999999 reads as "11574 days 1 hour 46 minutes 39 seconds".
  if (seconds >= kFirstMoment && moment_text(seconds, out)) return out;
  return span_text(seconds);
}

void write_time_text(std::uint64_t seconds, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  const std::string text = time_text(seconds);
  // Size is at least 1 here, so the subtraction cannot wrap; with size 8, "2 hours 5 minutes" is
  // cut to "2 hours", and size 1 leaves an empty string.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace device
