// SPDX-License-Identifier: Apache-2.0
// One login against a server group, whole: the plan read in a short read transaction, the
// servers asked with no lock of the store held, the statistics committed in one short write
// transaction. The caller must hold no transaction of the store.
#pragma once

#include "device/client/clock.hpp"
#include "device/client/report.hpp"
#include "device/platform/services.hpp"

namespace ldapclient {

LoginReport login(device::Platform& platform, const LoginRequest& request,
                  const Clock& clock) noexcept;

}  // namespace ldapclient
