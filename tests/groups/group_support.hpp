// SPDX-License-Identifier: Apache-2.0
// Seeding and reading back servers, search maps and groups straight through the device's
// services, so the group tests stand on the store alone.
#pragma once

#include <optional>
#include <string>

#include "support/fixture.hpp"

namespace groups_test {

using namespace ldapcmd;
using testing_support::bytes_of;

class GroupFixture : public testing_support::DeviceTest {
 protected:
  // A server by host name; the service assigns its id.
  u32 seed_server(const std::string& host, u32 port = 0, u32 timeout = 0) {
    ServerEntry e{};
    e.host.assign(host);
    e.addr_kind.set(ADDR_NAME);
    e.port.set(port);
    e.timeout.set(timeout);
    EXPECT_EQ(platform().server_config(CMI_OP_SET, &e, MODE_ALL), 0u) << host;
    return e.server_id.get();
  }
  void drop_server(const std::string& host) {
    ServerEntry e{};
    e.host.assign(host);
    EXPECT_EQ(platform().server_config(CMI_OP_DELETE, &e, MODE_ALL), 0u) << host;
  }
  void seed_map(const std::string& name) {
    SearchMapConfig c{};
    c.map_name.assign(name);
    EXPECT_EQ(platform().search_map_config(CMI_OP_SET, &c, MODE_ALL), 0u) << name;
  }
  void store_group(const GroupEntry& g) {
    GroupEntry copy = g;
    ASSERT_EQ(platform().group_config(CMI_OP_SET, &copy, MODE_ALL), 0u);
  }
  std::optional<GroupEntry> stored_group(const std::string& name) {
    GroupEntry g{};
    g.group_name.assign(name);
    if (platform().group_config(CMI_OP_GET, &g, MODE_ALL) != 0) return std::nullopt;
    return g;
  }
  void drop_all_groups() {
    for (GroupEntry g{}; platform().group_config(CMI_OP_GETNEXT, &g, MODE_ALL) == 0;) {
      GroupEntry key = g;
      platform().group_config(CMI_OP_DELETE, &key, MODE_ALL);
    }
  }
};

// A group as the store would hold it, with bytes the handlers carry back untouched.
inline GroupEntry named_group(const std::string& name) {
  GroupEntry g{};
  g.group_name.assign(name);
  g.reserved_head.set(0xA1A2A3A4);
  g.reserved_mid.set(0xB1B2B3B4);
  for (std::size_t i = 0; i < g.reserved_tail.size(); ++i) g.reserved_tail[i] = std::byte(i + 1);
  return g;
}

inline void set_members(GroupEntry& g, std::initializer_list<u32> ids) {
  u32 n = 0;
  for (const u32 id : ids) g.server_ids[n++].set(id);
  g.server_count.set(n);
}

}  // namespace groups_test
