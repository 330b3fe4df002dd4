// SPDX-License-Identifier: Apache-2.0
// What the monitoring service reads of the device's configuration in one short read
// transaction: the feature switch, every server whose monitoring account has an idle time, as
// a probe reaches it, and the servers whose statistics still say they are monitored.
#pragma once

#include <string>
#include <vector>

#include "device/client/plan.hpp"
#include "device/client/secret.hpp"
#include "device/platform/services.hpp"

namespace ldapmond {

using ldapclient::u32;
using ldapclient::u64;

// One monitored server and the account its probes use, the listing's defaults applied.
struct Account {
  ldapclient::Target target;  // without the device's own bind: a probe binds as the test DN
  std::string user;           // the test user
  std::string dn;             // the test DN: bound as, and searched under
  ldapclient::Secret password;
  u32 idle_min = 0;  // never 0 here: a server with idle time 0 is not monitored
};

// A server whose statistics say it is monitored while its account has no idle time now.
struct Unmonitored {
  u32 server_id = 0;
  std::string host;
};

struct Configuration {
  bool feature_on = false;
  u32 global_deadtime_min = 0;
  std::string ca_file;
  std::vector<Account> accounts;  // by server id
  std::vector<Unmonitored> no_longer_monitored;
};

// Reads it in one deferred transaction; device::StoreError when the store cannot be read. The
// caller holds no transaction of the store.
Configuration read_configuration(device::Platform& platform);

}  // namespace ldapmond
