// SPDX-License-Identifier: Apache-2.0
// What the platform conformance kit needs from a platform beyond its C calls: a fresh state,
// table sizes, the monitoring side of the statistics, and a command context whose output the
// kit can read back. An integrator implements this interface for their platform (see
// docs/conformance.md); tests/conformance/device_adapter.cpp is the device's.
#pragma once

#include <cstdint>
#include <string>

#include "ldapcmd/ldapcmd.h"

namespace conformance {

class Adapter {
 public:
  virtual ~Adapter() = default;
  // An empty configuration (no servers, groups, maps; new-device global settings) and an empty
  // output channel. Called before every test.
  virtual void fresh() = 0;
  // The service handle that the kit passes to every configuration-service call.
  virtual std::uint32_t handle() = 0;
  // Makes the server and group tables hold at most these many entries.
  virtual void set_limits(std::uint32_t servers, std::uint32_t groups) = 0;
  // The monitoring side: replaces the statistics of a configured server (the record's
  // server_id names it). False when the platform cannot.
  virtual bool set_stats(const ServerStats& stats) = 0;
  // A command context that carries this platform's output channel, and everything sent
  // through that channel so far, rendered as the platform renders text.
  virtual void* output_context() = 0;
  virtual std::string sent_text() = 0;
};

// The adapter of the platform under test; defined once, next to the adapter.
Adapter& platform_under_test();

}  // namespace conformance
