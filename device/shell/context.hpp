// SPDX-License-Identifier: Apache-2.0
// The context of one parsed command, laid out by the device's context writer.
#pragma once

#include <vector>

#include "device/platform/context.hpp"
#include "device/shell/grammar.hpp"

namespace ldapsh {

using device::Arena;

struct ContextSettings {
  u32 service_handle = 1;
  u32 rx_id = 0;  // the output channel, kept at the device's offset
};

// The context for one parsed command in the arena, with `prefix` parameters first (the name a
// sub-mode carries); nullptr when the arena is full or there are more than 64 parameters.
void* build_context(Arena& arena, const Parsed& command, const std::vector<Bound>& prefix,
                    const ContextSettings& settings);

}  // namespace ldapsh
