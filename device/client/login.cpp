// SPDX-License-Identifier: Apache-2.0

#include "device/client/login.hpp"

#include <exception>

#include "device/client/record.hpp"

namespace ldapclient {

// Runs plan, engine and record in that order, passing the engine's effects and the plan's dead
// time to the last. A refused plan is not filtered out here; the engine receives it as it is.
LoginReport login(device::Platform& platform, const LoginRequest& request, const Clock& clock,
                  Engine engine) noexcept {
  try {
    const Plan plan = read_plan(platform, request.group);
    EngineResult result = engine(plan, request.user, request.password, clock);
    const RecordResult recorded = record(platform, result.effects, plan.deadtime_min);
    // A failed record is reported beside the outcome and does not change it.
    result.report.recorded = recorded.ok;
    result.report.record_error = recorded.error;
    return std::move(result.report);
  } catch (const std::exception& e) {
    LoginReport r;
    r.outcome = Outcome::Error;
    r.detail = e.what();
    return r;
  } catch (...) {
    LoginReport r;
    r.outcome = Outcome::Error;
    r.detail = "unknown fault";
    return r;
  }
}

}  // namespace ldapclient
