// SPDX-License-Identifier: Apache-2.0
// show_ldap_servergroup: the number of groups, then each group's settings and member servers as
// typed, tagged output, sent once at the end; a failure sends nothing.
#include <algorithm>

#include "frame/command.hpp"
#include "frame/exports.hpp"
#include "records/defaults.hpp"

namespace ldapcmd {
namespace {

constexpr char kNoGlobal[] = "could not extract global LDAP configuration\n";
constexpr char kCountFailed[] = "\ncould not retrieve LDAP server group configuration\n";
constexpr char kListFailed[] = "Error: \ncould not retrieve LDAP server group configuration";
constexpr char kMemberFailed[] = "could not retrieve LDAP server configuration\n";

constexpr char kCountLine[] = "total number of groups: %s\n";
constexpr char kHeading[] = "\nfollowing LDAP server groups are configured:\n";
constexpr char kGroupLine[] = "    group %s:\n";
constexpr char kVrfLine[] = "        Use-vrf: %s\n";
constexpr char kModeLine[] = "        Mode: %s\n";
constexpr char kOrderLine[] = "        Authentication: %s\n";
constexpr char kAppendLine[] = "        Bind and Search : append with basedn %s\n";
constexpr char kCompareLine[] = "        Authentication: %s\n";
constexpr char kPasswordAttributeLine[] = "        Bind and Search : compare passwd attribute %s\n";
constexpr char kCertdnLine[] = "        CERT-DN match %s\n";
constexpr char kValidationLine[] = "        Group validation %s\n";
constexpr char kPubkeyLine[] = "        PUBLICKEY autentication for ssh enabled\n";
constexpr char kMechLine[] = "        Authentication Mech: %s\n";
constexpr char kMemberLine[] = "        server: %s port: %s timeout: %s\n";
constexpr char kSearchMapLine[] = "        Search map: %s\n";

constexpr char kBindFirst[] = "Bind and Search";
constexpr char kSearchFirst[] = "Search and Bind";
constexpr char kCompare[] = "Do compare instead of bind";
constexpr char kBind[] = "Do bind instead of compare";

struct MechName {
  u32 mech;
  const char* name;
};

constexpr MechName kMechNames[] = {
    {MECH_DEFAULT, "Default(PLAIN)"},
    {MECH_PLAIN, "PLAIN"},
    {MECH_GSSAPI_KERB5, "GSSAPI-KERB5"},
    {MECH_GSSAPI_MD5_DIGEST, "GSSAPI-MD5-DIGEST"},
};

const char* mech_name(u32 mech) {
  for (const auto& m : kMechNames)
    if (m.mech == mech) return m.name;
  return "";  // an unknown mechanism shows an empty value
}

// A text field's value in a terminated buffer of the frame: a field that fills its width has
// no NUL of its own, and the value must end where the field does.
template <std::size_t N>
struct Shown {
  std::array<char, N + 1> raw{};
  u32 length = 0;

  explicit Shown(const Text<N>& field) {
    const std::string_view v = field.view();
    std::memcpy(raw.data(), v.data(), v.size());
    length = static_cast<u32>(v.size());
  }
  const char* data() const { return raw.data(); }
};

class Printer {
 public:
  explicit Printer(void* rx) : rx_{rx} {}

  void text(u32 tag, const char* value, u32 length, const char* format) {
    pack_and_print(rx_, &arg_, tag, value, length, format);
  }
  void text(u32 tag, const char* value, const char* format) {
    text(tag, value, static_cast<u32>(std::strlen(value)), format);
  }
  template <std::size_t N>
  void text(u32 tag, const Shown<N>& value, std::string_view fallback, const char* format) {
    if (value.length == 0)
      return text(tag, fallback.data(), static_cast<u32>(fallback.size()), format);
    text(tag, value.data(), value.length, format);
  }
  void number(u32 tag, u32 value, const char* format) {
    pack_and_print(rx_, &arg_, tag, &value, sizeof value, format);
  }
  void plain(const char* line) { cmd_prt(rx_, line); }

 private:
  void* rx_;
  TypedArg arg_{};
};

// The member lines of one group; false after a failed read (its texts already given).
bool print_members(const Command& cmd, void* rx, const GlobalSettings& global,
                   const GroupEntry& g) {
  const u32 count = std::min<u32>(g.server_count.get(), kGroupMaxServers);
  for (u32 slot = 0; slot < count; ++slot) {
    ServerEntry server{};
    server.server_id.set(g.server_ids[slot].get());
    const u32 rc = cmd.call(cmi_ldap_server_config, CMI_OP_GET, server);
    if (rc == ERR_ENTRY_NOT_FOUND) continue;  // removed since: left out silently
    if (rc != 0) {
      print_error_ldap(static_cast<i32>(rc));
      cmd_prt(rx, kMemberFailed);
      return false;
    }
    // A server without a port or timeout of its own uses the global one.
    const u32 port = server.port.get() != 0 ? server.port.get() : global.port.get();
    const u32 timeout = server.timeout.get() != 0 ? server.timeout.get() : global.timeout.get();
    const Shown host{server.host};
    TypedArg host_arg{}, port_arg{}, timeout_arg{};
    cmd_prt_arg_make(&host_arg, TAG_MEMBER_HOST, host.data(), host.length);
    cmd_prt_arg_make(&port_arg, TAG_MEMBER_PORT, &port, sizeof port);
    cmd_prt_arg_make(&timeout_arg, TAG_MEMBER_TIMEOUT, &timeout, sizeof timeout);
    cmd_prt(rx, kMemberLine, &host_arg, &port_arg, &timeout_arg, nullptr);
  }
  return true;
}

bool print_group(const Command& cmd, void* rx, const GlobalSettings& global, const GroupEntry& g) {
  Printer out{rx};
  out.text(TAG_GROUP_NAME, Shown{g.group_name}, "", kGroupLine);
  out.text(TAG_GROUP_VRF, Shown{g.vrf_name}, defaults::kVrf, kVrfLine);
  out.number(TAG_GROUP_MODE, g.mode_flag.get() != 0 ? 1 : 0, kModeLine);
  out.text(TAG_GROUP_ORDER, g.bind_first.get() != 0 ? kBindFirst : kSearchFirst, kOrderLine);
  out.text(TAG_GROUP_APPEND_FILTER, Shown{g.append_filter}, defaults::kAppendFilter, kAppendLine);
  out.text(TAG_GROUP_COMPARE, g.compare_flag.get() != 0 ? kCompare : kBind, kCompareLine);
  out.text(TAG_GROUP_PASSWORD_ATTRIBUTE, Shown{g.password_attribute}, defaults::kPasswordAttribute,
           kPasswordAttributeLine);
  // CERT-DN match comes before group validation, whose element index is lower.
  if (g.certdn_match.get() != 0) out.number(TAG_GROUP_CERTDN_MATCH, 1, kCertdnLine);
  if (g.group_validation.get() != 0) out.number(TAG_GROUP_VALIDATION, 1, kValidationLine);
  if (g.pubkey_ssh.get() != 0) out.plain(kPubkeyLine);
  out.text(TAG_GROUP_MECHANISM, mech_name(g.auth_mech.get()), kMechLine);
  if (!print_members(cmd, rx, global, g)) return false;
  const Shown map{g.search_map_name};
  // An empty name goes out as the one byte of its terminating NUL.
  out.text(TAG_GROUP_SEARCH_MAP, map.data(), map.length != 0 ? map.length : 1, kSearchMapLine);
  return true;
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 show_ldap_servergroup(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  void* rx = listing_channel(cmd);
  if (rx == nullptr) return RESULT_FAIL;
  GlobalSettings global{};
  if (cmd.call(cmi_ldap_global_config, CMI_OP_GET, global) != 0) {
    cmd_prt(rx, kNoGlobal);  // the service's text is not shown here
    return RESULT_FAIL;
  }

  GroupEntry g{};
  u32 count = 0;
  u32 rc;
  while ((rc = cmd.call(cmi_ldap_group_config, CMI_OP_GETNEXT, g)) == 0) ++count;
  if (rc != ERR_NO_MORE_GROUPS) {
    cmd_prt(rx, kCountFailed);
    print_error_ldap(static_cast<i32>(rc));
    return RESULT_FAIL;
  }
  Printer{rx}.number(TAG_GROUP_COUNT, count, kCountLine);
  if (count == 0) {
    cmd_prt_send(rx);
    return RESULT_OK;
  }
  cmd_prt(rx, kHeading);

  // The blocks are read afresh: the listing shows what this pass finds.
  g = GroupEntry{};
  while ((rc = cmd.call(cmi_ldap_group_config, CMI_OP_GETNEXT, g)) == 0)
    if (!print_group(cmd, rx, global, g)) return RESULT_FAIL;
  if (rc != ERR_NO_MORE_GROUPS) {
    print_error_ldap(static_cast<i32>(rc));
    console_line(kListFailed);
    return RESULT_FAIL;
  }
  cmd_prt_send(rx);
  return RESULT_OK;
}
