// SPDX-License-Identifier: Apache-2.0
// The moments until which servers that did not answer are passed over: the store's dead_until
// table, one row per dead server, shared by every process on the device's store.
#pragma once

#include <cstdint>
#include <optional>

#include "device/platform/store.hpp"

namespace ldapclient {

// Seconds since 1970; nullopt when the server is not marked dead.
std::optional<std::uint64_t> dead_until(device::Store& store, std::uint32_t server_id);
void set_dead_until(device::Store& store, std::uint32_t server_id, std::uint64_t until);
void clear_dead_until(device::Store& store, std::uint32_t server_id);

}  // namespace ldapclient
