// SPDX-License-Identifier: Apache-2.0
// Shared by the server-family tests: a device fixture with store helpers for server entries and
// monitoring accounts, and the console texts the device's error lookup gives.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"
#include "support/records.hpp"

namespace server_tests {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;

inline constexpr char kNotFoundText[] = "Error: no such LDAP server or search map\n";
inline constexpr char kBusyText[] = "Error: the configuration store is locked by another session\n";
inline constexpr char kInjectedText[] = "Error: injected fault\n";

inline ServerEntry key_of(const std::string& host) {
  ServerEntry e{};
  e.host.assign(host);
  return e;
}

// A buffer the handler releases with free(), as the cipher hands out.
inline char* malloc_text(const std::string& text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

class ServerFixture : public DeviceTest {
 protected:
  // A server as the service keeps it; returns the stored record with its id.
  ServerEntry seed_server(ServerEntry e) {
    EXPECT_EQ(platform().server_config(CMI_OP_SET, &e, MODE_ALL), 0u);
    return e;
  }
  ServerEntry seed_server(const std::string& host, u32 addr_kind) {
    ServerEntry e = key_of(host);
    e.addr_kind.set(addr_kind);
    return seed_server(e);
  }
  // The stored entry for a host; server_id 0 when there is none.
  ServerEntry stored_server(const std::string& host) {
    ServerEntry e = key_of(host);
    if (platform().server_config(CMI_OP_GET, &e, MODE_ALL) != 0) return ServerEntry{};
    return e;
  }
  std::size_t server_count() {
    std::size_t n = 0;
    ServerEntry e{};
    while (platform().server_config(CMI_OP_GETNEXT, &e, MODE_ALL) == 0) ++n;
    return n;
  }
  void seed_account(const MonitorSettings& m) {
    MonitorSettings copy = m;
    EXPECT_EQ(platform().monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_SET, &copy, MODE_ALL), 0u);
  }
  // The stored account, or the record a not-set read leaves, with the read's code.
  std::pair<u32, MonitorSettings> stored_account(u32 server_id) {
    MonitorSettings m{};
    m.server_id.set(server_id);
    const u32 rc = platform().monitor_config(AAA_CLASS_LDAP_MONITOR, CMI_OP_GET, &m, MODE_ONE);
    return {rc, m};
  }
  std::string stored_form(const std::string& clear) {
    return platform().cipher().encipher(clear).value_or("<refused>");
  }
  std::size_t writes() const {
    return observer.count(Fn::ServerConfig, CMI_OP_SET) +
           observer.count(Fn::ServerConfig, CMI_OP_DELETE) +
           observer.count(Fn::MonitorConfig, CMI_OP_SET) +
           observer.count(Fn::MonitorConfig, CMI_OP_DELETE);
  }
};

}  // namespace server_tests
