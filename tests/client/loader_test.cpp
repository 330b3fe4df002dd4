// SPDX-License-Identifier: Apache-2.0
// The client's shared object, opened on first use by a program that links no libldap: nothing
// of libldap or GnuTLS is in the process before, and logins run through it after.
#include "device/client/loader.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "device/client/login.hpp"
#include "device/platform/diag_services.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"

namespace {

using namespace ldapcmd;

// Looks through the list of files mapped into this process, which Linux gives in /proc/self/maps.
// The match is on a part of the line, so neither the directory nor a version suffix has to be
// known.
bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(name) != std::string::npos) return true;
  return false;
}

// A port on 127.0.0.1 bound and never listened on: connections to it are refused.
struct RefusingPort {
  RefusingPort() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
    // below reads back which it gave.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t n = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    port = ntohs(sa.sin_port);
  }
  // The socket stays open for the life of the object, so that no other program can take the port
  // and answer on it.
  ~RefusingPort() { close(fd); }
  int fd = -1;
  u32 port = 0;
};

// Holds only while nothing earlier in the process has opened the client, so this test has to come
// before the others here that load it.
TEST(LoaderTest, LibldapComesWithTheFirstUseOnly) {
  EXPECT_FALSE(mapped("libldap")) << "libldap is loaded before any login";
  EXPECT_FALSE(mapped("libgnutls")) << "GnuTLS is loaded before any login";
  // Making the object only notes the path; the first call of api() opens the library, and a later
  // call gives the same table.
  ldapclient::ClientLibrary library(CLIENT_LIBRARY);
  EXPECT_FALSE(library.loaded());
  EXPECT_FALSE(mapped("libldap"));
  const ldapclient::Api* api = library.api();
  ASSERT_NE(api, nullptr) << library.error();
  EXPECT_TRUE(mapped("libldap"));
  EXPECT_EQ(library.api(), api);
  EXPECT_EQ(api->version, ldapclient::kApiVersion);
}

TEST(LoaderTest, LoginsAndTheCaCheckRunThroughTheTable) {
  ldapclient::ClientLibrary library(CLIENT_LIBRARY);
  const ldapclient::Api* api = library.api();
  ASSERT_NE(api, nullptr) << library.error();
  device::Platform platform;
  ASSERT_EQ(platform.set_feature_enabled(device::kFeatureLdap, true), 0u);
  const ldapclient::RealClock clock;
  // No group exists yet, so the login ends as a configuration error without asking a server.
  EXPECT_EQ(ldapclient::outcome_line(
                ldapclient::login(platform, {"corp", "alice", "pw"}, clock, api->run_login)),
            "configuration error: no server group corp is configured");

  RefusingPort refusing;
  ServerEntry e{};
  e.host.assign("127.0.0.1");
  e.addr_kind.set(ADDR_IPV4);
  e.port.set(refusing.port);
  // The entry goes in by address and its server_id is read for the group further down, so the
  // server has to be set before the group is built.
  ASSERT_EQ(platform.server_config(CMI_OP_SET, &e, MODE_ALL), 0u);
  SearchMapConfig m{};
  m.map_name.assign("people");
  m.block_kind.set(MAP_BLOCK_USER_PROFILE);
  m.enabled.set(1);
  m.base_dn.assign("ou=people,dc=example,dc=com");
  m.search_filter.assign("(uid=$userid)");
  ASSERT_EQ(platform.search_map_config(CMI_OP_SET, &m, MODE_ALL), 0u);
  GroupEntry g{};
  g.group_name.assign("corp");
  g.server_ids[0].set(e.server_id.get());
  g.server_count.set(1);
  g.search_map_name.assign("people", 255);
  ASSERT_EQ(platform.group_config(CMI_OP_SET, &g, MODE_ALL), 0u);
  // The server entry names no bind DN, so the first request is the search itself, and that is the
  // step that meets the refused connection.
  const auto r = ldapclient::login(platform, {"corp", "alice", "pw"}, clock, api->run_login);
  std::vector<std::string> lines = ldapclient::report_lines(r, true);
  // Only a time at the end of a line is replaced: "(0.3 ms)" becomes "(T ms)", while "(plain,
  // timeout 5 s)" stays as it is.
  for (std::string& l : lines)
    l = std::regex_replace(l, std::regex(R"(\([0-9.]+ ms\)$)"), "(T ms)");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "server 127.0.0.1: trying ldap://127.0.0.1:" +
                           std::to_string(refusing.port) + " (plain, timeout 5 s)",
                       "server 127.0.0.1: search ou=people,dc=example,dc=com for (uid=alice): "
                       "cannot connect (T ms)",
                       "no server answered"}));
  EXPECT_EQ(api->check_ca_file("relative.pem"), "the CA file must be given by its absolute path");
}

TEST(LoaderTest, ALibraryMissingOrOfAnotherVersionIsSaidSo) {
  ldapclient::ClientLibrary missing("/nonexistent/libldapcmd-client.so");
  EXPECT_EQ(missing.api(), nullptr);
  // Only the start is compared, as the rest is the dynamic loader's own wording and differs
  // between systems.
  EXPECT_EQ(
      missing.error().rfind("cannot load the LDAP client /nonexistent/libldapcmd-client.so: ", 0),
      0u)
      << missing.error();
  // Opened by hand here to call the entry point with a version that ClientLibrary would not ask
  // for. A version it does not know must give null, not a table of another layout.
  void* so = dlopen(CLIENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(so, nullptr) << dlerror();
  const auto entry = reinterpret_cast<ldapclient::EntryPoint>(dlsym(so, ldapclient::kEntryPoint));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(ldapclient::kApiVersion + 1), nullptr);
  EXPECT_NE(entry(ldapclient::kApiVersion), nullptr);
  dlclose(so);
}

TEST(LoaderTest, TheDefaultPathIsBesideTheProgram) {
  // build/bin/test_client_loader finds build/lib/ldapcmd/libldapcmd-client.so.
  const std::string path = ldapclient::default_client_path();
  EXPECT_EQ(access(path.c_str(), R_OK), 0) << path;
  // Only the end of the path is fixed; the build directory before it differs from machine to
  // machine.
  EXPECT_EQ(path.substr(path.size() - std::string("/lib/ldapcmd/libldapcmd-client.so").size()),
            "/lib/ldapcmd/libldapcmd-client.so");
}

}  // namespace
