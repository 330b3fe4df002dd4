// SPDX-License-Identifier: Apache-2.0
// Reading the stored LDAP configuration through the platform's services, the way the listings
// read it. A service failure is raised as device::StoreError with the platform's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/platform/services.hpp"
#include "records/records.hpp"

namespace ldapsh::detail {

ldapcmd::GlobalSettings read_global(device::Platform& p);
std::vector<ldapcmd::ServerEntry> read_servers(device::Platform& p);  // in id order
std::optional<ldapcmd::MonitorSettings> read_monitor(device::Platform& p, ldapcmd::u32 server_id);
std::vector<ldapcmd::SearchMapView> read_maps(device::Platform& p);  // in the service's order
std::vector<ldapcmd::GroupEntry> read_groups(device::Platform& p);   // in the service's order
// Whether a search map or a server group of the name is configured (a damaged one is, and is
// noted as the services note it).
bool map_configured(device::Platform& p, std::string_view name);
bool group_configured(device::Platform& p, std::string_view name);
// The host of a server by its id; nullopt when the server is no longer configured.
std::optional<std::string> server_host(device::Platform& p, ldapcmd::u32 server_id);
// The hosts of a group's members in slot order, members no longer configured left out.
std::vector<std::string> member_hosts(device::Platform& p, const ldapcmd::GroupEntry& g);

}  // namespace ldapsh::detail
