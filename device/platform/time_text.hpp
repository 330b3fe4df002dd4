// SPDX-License-Identifier: Apache-2.0
// The device's text form of the statistics service's time values. Every time value counts
// seconds: a value from kFirstMoment on is a moment of the device clock (seconds since
// 1970-01-01 00:00:00 UTC) and reads as a UTC date and time, so "Server is alive since ..."
// names when the state began; a smaller value is a span and reads as days, hours, minutes and
// seconds, so "Time in previous state: ..." says how long. A moment beyond the year 9999, which
// no calendar line can hold, reads as a span too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace device {

// 2001-09-09 01:46:40 UTC: later than any clock of a device in service has been set back to,
// and more than 31 years as a span, more than any span the service keeps.
inline constexpr std::uint64_t kFirstMoment = 1'000'000'000;

// "2026-12-23 12:00:07 UTC" for a moment; "2 hours 5 minutes 3 seconds" for a span, parts that
// are 0 left out, "0 seconds" for 0.
std::string time_text(std::uint64_t seconds);

// time_text into a caller's buffer: at most size bytes, NUL included, the text cut to fit;
// size 0 writes nothing.
void write_time_text(std::uint64_t seconds, char* buffer, std::size_t size);

}  // namespace device
