// SPDX-License-Identifier: Apache-2.0
// Records as the tests write them straight into the device's store: a search-map change and a
// monitoring account, every field named by its argument.
#pragma once

#include <string>

#include "frame/constants.hpp"
#include "records/records.hpp"

namespace testing_support {

inline ldapcmd::SearchMapConfig map_config(const std::string& name,
                                           ldapcmd::u32 kind = ldapcmd::MAP_BLOCK_NONE,
                                           ldapcmd::u32 enabled = 0,
                                           const std::string& base_dn = "",
                                           const std::string& attribute = "",
                                           const std::string& filter = "") {
  ldapcmd::SearchMapConfig c{};
  c.map_name.assign(name);
  c.block_kind.set(kind);
  c.enabled.set(enabled);
  c.base_dn.assign(base_dn);
  c.attribute_name.assign(attribute);
  c.search_filter.assign(filter);
  return c;
}

inline ldapcmd::MonitorSettings account(ldapcmd::u32 server_id, ldapcmd::u32 idle,
                                        const std::string& user, const std::string& password,
                                        const std::string& dn) {
  ldapcmd::MonitorSettings m{};
  m.server_id.set(server_id);
  m.idle_time.set(idle);
  m.test_user.assign(user);
  m.test_password.assign(password);
  m.test_dn.assign(dn);
  return m;
}

}  // namespace testing_support
