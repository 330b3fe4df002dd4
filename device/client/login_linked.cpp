// SPDX-License-Identifier: Apache-2.0
// The login of the programs that link the client whole (the monitoring service, the login
// module, the tests): the engine is this program's own.
#include "device/client/engine.hpp"
#include "device/client/login.hpp"

namespace ldapclient {

LoginReport login(device::Platform& platform, const LoginRequest& request,
                  const Clock& clock) noexcept {
  return login(platform, request, clock, &run_login);
}

}  // namespace ldapclient
