// SPDX-License-Identifier: Apache-2.0
// security_show_ldap: the global LDAP settings and every server with its monitoring account,
// sent in one piece at the end.
#include "frame/command.hpp"
#include "frame/exports.hpp"
#include "records/defaults.hpp"

namespace ldapcmd {
namespace {

// Writes the listing into the command's output channel in a fixed order: global settings, server
// count, then one block of lines per server. The servers are walked twice with GETNEXT, first to
// count them and then to print them, because the total stands above the list. Both walks start
// from a zeroed ServerEntry and hand the same record back to each next call. The global settings
// are read first, as print_server falls back on their timeout and port. Every error return leaves
// before the closing cmd_prt_send.
constexpr char kNoGlobal[] = "Error: could not extract global LDAP configuration";
constexpr char kNoServers[] = "Error: could not retrieve LDAP server configuration";
constexpr char kNoMonitor[] = "Error: could not retrieve LDAP server-monitor configuration";

constexpr char kHeading[] = "\nfollowing LDAP servers are configured:\n";
constexpr std::string_view kPasswordMask = "********";  // the stored password is never shown

// Joins a tag to its format for lines with a single value. The connection line carries three
// values, so its tags stand alone.
struct Line {
  u32 tag;
  const char* format;
};

constexpr Line kGlobalTimeout{TAG_GLOBAL_TIMEOUT, "timeout      : %s\n"};
constexpr Line kGlobalPort{TAG_GLOBAL_PORT, "port         : %s\n"};
constexpr Line kGlobalDeadtime{TAG_GLOBAL_DEADTIME, "deadtime     : %s\n"};
constexpr Line kCount{TAG_SERVER_COUNT, "total number of servers : %s\n"};
constexpr Line kHost{TAG_SERVER_HOST, "    %s:\n"};
constexpr Line kIdleTime{TAG_SERVER_IDLE_TIME, "\t\tidle time:%s\n"};
constexpr Line kTestUser{TAG_SERVER_TEST_USER, "\t\ttest user:%s\n"};
constexpr Line kTestPassword{TAG_SERVER_TEST_PASSWORD, "\t\ttest password:%s\n"};
constexpr Line kTestDn{TAG_SERVER_TEST_DN, "\t\ttest DN:%s\n"};
constexpr u32 kTimeoutTag = TAG_SERVER_TIMEOUT;
constexpr u32 kPortTag = TAG_SERVER_PORT;
constexpr u32 kRootdnTag = TAG_SERVER_ROOTDN;
constexpr char kConnection[] = "        timeout: %s    port: %s    rootDN: %s\n";
constexpr Line kEnableSsl{TAG_SERVER_ENABLE_SSL, "        enable-ssl: %s\n"};

// The byte length given with each number. It has to match the size of u32, since the helpers pass
// the address of a u32.
constexpr u32 kNumberLength = 4;

void print_number(void* rx, const Line& line, u32 value) {
  TypedArg arg{};
  pack_and_print(rx, &arg, line.tag, &value, kNumberLength, line.format);
}

// The length travels with the pointer, so the text needs no terminator.
void print_text(void* rx, const Line& line, std::string_view text) {
  TypedArg arg{};
  pack_and_print(rx, &arg, line.tag, text.data(), static_cast<u32>(text.size()), line.format);
}

// One server's lines; false when its monitoring account cannot be read.
bool print_server(const Command& cmd, void* rx, const GlobalSettings& g, const ServerEntry& e,
                  MonitorSettings& m) {
  // The id is the key of the lookup. It must be set before each call, because the caller passes
  // the same record for every server.
  m.server_id = e.server_id;
  const u32 rc =
      cmd.call(cmi_aaa_ldap_server_monitor_config, AAA_CLASS_LDAP_MONITOR, CMI_OP_GET, m, MODE_ONE);
  // A server whose monitoring is not set is still listed; any other error ends the whole listing.
  if (rc != 0 && rc != ERR_MONITOR_NOT_SET) {
    fail_with(rc, kNoMonitor);
    return false;
  }
  print_text(rx, kHost, e.host.view());
  print_number(rx, kIdleTime, m.idle_time.get());
  print_text(rx, kTestUser, m.test_user.empty() ? defaults::kTestUser : m.test_user.view());
  // The mask has a fixed length, so the line shows neither how long the password is nor whether
  // one is set.
  print_text(rx, kTestPassword, kPasswordMask);
  print_text(rx, kTestDn, m.test_dn.empty() ? defaults::kTestDn : m.test_dn.view());

  // A server without its own timeout or port uses the global one.
  const u32 timeout = e.timeout.get() != 0 ? e.timeout.get() : g.timeout.get();
  // With a global port of 389, a server port of 0 prints 389 and a server port of 636 prints 636.
  const u32 port = e.port.get() != 0 ? e.port.get() : g.port.get();
  const std::string_view rootdn = e.rootdn.view();
  TypedArg timeout_arg{}, port_arg{}, rootdn_arg{};
  // The arguments point at values, so the chosen timeout and port are kept in locals that outlive
  // the cmd_prt call.
  cmd_prt_arg_make(&timeout_arg, kTimeoutTag, &timeout, kNumberLength);
  cmd_prt_arg_make(&port_arg, kPortTag, &port, kNumberLength);
  cmd_prt_arg_make(&rootdn_arg, kRootdnTag, rootdn.data(), static_cast<u32>(rootdn.size()));
  cmd_prt(rx, kConnection, &timeout_arg, &port_arg, &rootdn_arg);

  print_number(rx, kEnableSsl, e.enable_ssl.get());
  return true;
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 security_show_ldap(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  void* rx = listing_channel(cmd);
  if (rx == nullptr) return RESULT_FAIL;

  GlobalSettings g{};
  if (cmd.call(cmi_ldap_global_config, CMI_OP_GET, g) != 0) {
    console_line(kNoGlobal);  // without the service's text
    return RESULT_FAIL;
  }
  print_number(rx, kGlobalTimeout, g.timeout.get());
  print_number(rx, kGlobalPort, g.port.get());
  print_number(rx, kGlobalDeadtime, g.deadtime.get());

  MonitorSettings m{};
  u32 count = 0;
  ServerEntry e{};
  u32 rc = 0;
  while ((rc = cmd.call(cmi_ldap_server_config, CMI_OP_GETNEXT, e)) == 0) ++count;
  // The loop stops on any nonzero code, and just this one means that the walk reached its end.
  if (rc != ERR_NO_MORE_ENTRIES) return fail_with(rc, kNoServers);
  print_number(rx, kCount, count);

  // Without servers the heading is left out, but the global settings and a count of 0 are still
  // sent.
  if (count != 0) {
    cmd_prt(rx, kHeading);
    // The first walk leaves its last entry here; clearing it makes the second walk start at the
    // first server again.
    e = ServerEntry{};
    while ((rc = cmd.call(cmi_ldap_server_config, CMI_OP_GETNEXT, e)) == 0)
      if (!print_server(cmd, rx, g, e, m)) return RESULT_FAIL;
    if (rc != ERR_NO_MORE_ENTRIES) return fail_with(rc, kNoServers);
  }
  cmd_prt_send(rx);
  return RESULT_OK;
}
