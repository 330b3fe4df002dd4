// SPDX-License-Identifier: Apache-2.0
// The global settings service: one record, a new device's settings until one is written.
#include "device/platform/service_calls.hpp"
#include "device/platform/services.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"
#include "records/defaults.hpp"

namespace device {

using namespace ldapcmd;
using namespace detail;

namespace {

GlobalSettings default_global() {
  GlobalSettings g{};
  g.deadtime.set(defaults::kGlobalDeadtime);
  g.timeout.set(defaults::kGlobalTimeout);
  g.port.set(defaults::kPort);
  return g;
}

}  // namespace

u32 Platform::global_config(u32 op, void* record, u32 /*mode*/) {
  return served([&]() -> u32 {
    if (op == CMI_OP_GET) {
      Statement q(store_, "SELECT body FROM global WHERE id = 1");
      if (step(q) == SQLITE_ROW && fill_from<GlobalSettings>(record, q, 0)) return 0;
      store_into(record, default_global());  // a new device's settings
      return 0;
    }
    if (op == CMI_OP_SET) {
      Statement q(store_, "INSERT OR REPLACE INTO global(id, body) VALUES(1, ?)");
      q.bind_blob(1, record, sizeof(GlobalSettings));
      step(q);
      return 0;
    }
    return DEVERR_BAD_OPERATION;
  });
}

}  // namespace device
