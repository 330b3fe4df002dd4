// SPDX-License-Identifier: Apache-2.0
// One login against a server group, whole: the plan read in a short read transaction, the
// servers asked with no lock of the store held, the statistics committed in one short write
// transaction. The caller must hold no transaction of the store.
#pragma once

#include <string_view>

#include "device/client/clock.hpp"
#include "device/client/effects.hpp"
#include "device/client/plan.hpp"
#include "device/client/report.hpp"
#include "device/platform/services.hpp"

namespace ldapclient {

// The network part of a login: run_login (engine.hpp) linked in, or Api::run_login of the
// shared object.
using Engine = EngineResult (*)(const Plan& plan, std::string_view user, std::string_view password,
                                const Clock& clock) noexcept;

// The three steps with the network part done by `engine`: what a host that opens the shared
// object calls (ldapclient_base, no libldap).
LoginReport login(device::Platform& platform, const LoginRequest& request, const Clock& clock,
                  Engine engine) noexcept;

// The same with the engine linked in (the static client, ldapclient).
LoginReport login(device::Platform& platform, const LoginRequest& request,
                  const Clock& clock) noexcept;

}  // namespace ldapclient
