// SPDX-License-Identifier: Apache-2.0
// A realistic device configuration written straight into a platform's store, for tests that need
// several entries of every kind without going through the handlers.
#pragma once

#include <string>

#include "device/platform/services.hpp"

namespace testing_support {

struct SeedCounts {
  unsigned servers = 3;  // an IPv4 address, an IPv6 address and a host name, then names
  unsigned maps = 2;
  unsigned groups = 2;
};

void seed_device(device::Platform& p, const SeedCounts& counts = {});

// The host text of the i-th seeded server (0-based).
std::string seeded_host(unsigned i);

// The stored (enciphered) form of a clear password under this platform's key.
std::string stored_form(device::Platform& p, const std::string& clear);

}  // namespace testing_support
