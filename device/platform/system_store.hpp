// SPDX-License-Identifier: Apache-2.0
// The device's system store: the configuration the operators' shells, the monitoring service
// and the login module share.
#pragma once

namespace device {

inline constexpr char kSystemStore[] = "/var/lib/ldapcmd/store.db";

}  // namespace device
