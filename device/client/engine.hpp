// SPDX-License-Identifier: Apache-2.0
// The network part of one login: the plan's members tried in slot order, each over its own
// connection, until one gives a definitive answer. Touches no store and calls nothing of the
// device platform: what the servers' records must learn comes back as effects, which the record
// layer commits afterwards. This is what the client's shared object holds.
#pragma once

#include <string_view>

#include "device/client/clock.hpp"
#include "device/client/effects.hpp"
#include "device/client/plan.hpp"

namespace ldapclient {

// A fault of this side (no memory) ends the login as an Error, with the effects of the attempts
// made before it.
EngineResult run_login(const Plan& plan, std::string_view user, std::string_view password,
                       const Clock& clock) noexcept;

}  // namespace ldapclient
