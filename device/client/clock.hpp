// SPDX-License-Identifier: Apache-2.0
// The clock a login reads the device's time from: seconds since 1970-01-01 00:00:00 UTC. The
// dead-until moments and the statistics' times come from it; the network timeouts run on the
// real clock whatever it says. Production code passes RealClock; tests pass a clock of their own.
#pragma once

#include <cstdint>
#include <ctime>

namespace ldapclient {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t now() const = 0;
};

class RealClock final : public Clock {
 public:
  std::uint64_t now() const override { return static_cast<std::uint64_t>(std::time(nullptr)); }
};

}  // namespace ldapclient
