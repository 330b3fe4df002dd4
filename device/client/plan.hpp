// SPDX-License-Identifier: Apache-2.0
// The plan of one login: everything it needs from the device's configuration, read in one
// short read transaction, so that the network part runs with no lock of the store held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/client/report.hpp"
#include "device/client/secret.hpp"
#include "device/platform/services.hpp"

namespace ldapclient {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

enum class Transport : std::uint8_t { Plain, StartTls, Ldaps };

// The port on which an SSL server is reached by ldaps; on any other port it is StartTLS.
inline constexpr u32 kLdapsPort = 636;

// One configured server as the client reaches it.
struct Target {
  u32 server_id = 0;
  std::string host;  // as configured: an IPv4 address, an IPv6 address or a name
  u32 addr_kind = 0;
  u32 port = 0;       // effective: the server's own, else the global one
  u32 timeout_s = 0;  // effective: the server's own, else the global one
  Transport transport = Transport::Plain;
  std::string root_dn;   // empty: the search runs anonymously
  Secret bind_password;  // deciphered
  std::string unusable;  // a fault of this server's configuration; empty when it can be used

  // ldap://host:port or ldaps://host:port, an IPv6 address in brackets (its zone's % as %25).
  std::string uri() const {
    std::string out = transport == Transport::Ldaps ? "ldaps://" : "ldap://";
    if (host.find(':') != std::string::npos) {
      out += '[';
      for (const char c : host) out += c == '%' ? std::string("%25") : std::string(1, c);
      out += ']';
    } else {
      out += host;
    }
    out += ':' + std::to_string(port);
    return out;
  }
};

struct Member : Target {
  std::optional<u64> dead_until;  // passed over until then
  std::string dead_until_text;    // that moment as the device writes it
};

enum class Mode : std::uint8_t { SearchThenBind, BindFirst, Compare };

struct Plan {
  // Set when nobody can log in: ConfigError, FeatureOff or Error, with its detail.
  std::optional<Outcome> refusal;
  std::string refusal_detail;

  std::string group;
  std::vector<Member> members;  // in slot order
  u32 deadtime_min = 0;         // effective: the group's, else the global one
  Mode mode = Mode::SearchThenBind;
  std::string bind_dn_template;    // bind first: the append filter without its outer parentheses
  std::string password_attribute;  // compare
  std::string base_dn;             // the search map's user-profile block
  std::string filter;
  std::string profile_attribute;  // empty: no attribute asked for
  std::string ca_file;
};

// Reads the plan of group `group`. Never throws: a store failure is a refusal of its own.
Plan read_plan(device::Platform& platform, std::string_view group);

// Reads one server as the client reaches it (also for the monitoring service's probes), inside
// the caller's read transaction. nullopt when no server has that id; device::StoreError when
// the store cannot be read. Without `device_bind` the root DN and its password are neither read
// nor checked: a probe binds with the monitoring account instead.
std::optional<Target> read_target(device::Platform& platform, u32 server_id,
                                  const ldapcmd::GlobalSettings& global, bool have_ca_file,
                                  bool device_bind = true);

// The store's state around a client's reads: a deferred transaction, so that every read sees
// one state of the store and no write lock is taken.
class ReadTransaction {
 public:
  explicit ReadTransaction(device::Store& store);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  void end();

 private:
  device::Store& store_;
  bool open_ = false;
};

}  // namespace ldapclient
