// SPDX-License-Identifier: Apache-2.0
// config_ldap_server_group: creates, changes and removes LDAP server groups. The group is read
// once, changed in the frame parameter by parameter and written or removed at most once, so a
// command that fails on any parameter leaves the stored group as it was.
#include <algorithm>

#include "frame/command.hpp"
#include "frame/exports.hpp"
#include "records/defaults.hpp"

namespace ldapcmd {
namespace {

constexpr char kCouldNotRetrieveGroup[] = "Error: could not retrieve LDAP group configuration";
constexpr char kServerNotFound[] =
    "Error: specified LDAP server not found, first configure it using ldap-server host... and "
    "then retry";
constexpr char kCouldNotRetrieveServer[] = "Error: could not retrieve LDAP server configuration";
constexpr char kAlreadyMember[] = "Error: LDAP group already contains the server";
constexpr char kGroupFull[] = "Error: LDAP group already contains maximum servers";
constexpr char kExceedsLength[] = "Error: Exceeds max allowed length %d\n";
constexpr char kMapNotFound[] =
    "specified LDAP search map %s not found, configure it using ldap search-map <name>\n";
constexpr char kCouldNotRetrieveMap[] = "Error: could not retrieve LDAP search map configuration";
constexpr char kTableFull[] = "Error: maximum number of LDAP server groups already configured";
constexpr char kCouldNotUpdate[] = "Error: configuration for LDAP group %s could not be updated\n";
constexpr char kDoesNotExist[] = "Error: configuration for LDAP group %s does not exist\n";
constexpr char kCouldNotRemove[] = "Error: configuration for LDAP group %s could not be removed\n";

constexpr std::size_t kNameChars = 255;       // group_name stays terminated
constexpr std::size_t kHostChars = 255;       // the member's host text, as typed
constexpr std::size_t kMapLookupChars = 255;  // the search map named
constexpr std::size_t kMapNameWritten = 255;  // the field's last byte keeps what was read
constexpr std::size_t kPasswordAttributeChars = 63;

// The keywords that read no value: plain sets the field, negated resets it.
struct WordRule {
  u32 keyword;
  Field<u32> GroupEntry::*field;
  u32 plain;
  u32 reset;
};

constexpr WordRule kWordRules[] = {
    {KW_GROUP_MODE, &GroupEntry::mode_flag, 1, 0},
    {KW_BIND_FIRST, &GroupEntry::bind_first, 1, 0},
    {KW_MECH_PLAIN, &GroupEntry::auth_mech, MECH_PLAIN, MECH_DEFAULT},
    {KW_MECH_GSSAPI_KERB5, &GroupEntry::auth_mech, MECH_GSSAPI_KERB5, MECH_DEFAULT},
    {KW_MECH_GSSAPI_MD5_DIGEST, &GroupEntry::auth_mech, MECH_GSSAPI_MD5_DIGEST, MECH_DEFAULT},
    {KW_GROUP_VALIDATION, &GroupEntry::group_validation, 1, 0},
    {KW_CERTDN_MATCH, &GroupEntry::certdn_match, 1, 0},
    {KW_COMPARE, &GroupEntry::compare_flag, 1, 0},
};

const WordRule* find_word_rule(u32 keyword) {
  for (const auto& r : kWordRules)
    if (r.keyword == keyword) return &r;
  return nullptr;
}

// A value used as text; a keyword given without a value reads as the empty text.
const char* text_of(Param p) {
  const char* t = p.text();
  return t != nullptr ? t : "";
}

// Prints a format holding one "%s" with a text that need not be terminated.
void console_with(const char* format, std::string_view value) {
  const char* at = std::strstr(format, "%s");
  std::fwrite(format, 1, static_cast<std::size_t>(at - format), stdout);
  std::fwrite(value.data(), 1, value.size(), stdout);
  std::fputs(at + 2, stdout);
}

// Adds the server named by its host text, or removes it in the negated form.
bool apply_member(const Command& cmd, GroupEntry& g, const char* host) {
  ServerEntry key{};
  key.host.assign_c(host, kHostChars);  // as typed: no address kind, no normal form
  const u32 rc = cmd.call(cmi_ldap_server_config, CMI_OP_GET, key);
  if (rc == ERR_ENTRY_NOT_FOUND) {
    console_line(kServerNotFound);
    return false;
  }
  if (rc != 0) {
    console_line(kCouldNotRetrieveServer);
    return false;
  }
  const u32 id = key.server_id.get();
  // Never past the 64th slot, whatever count the record carries.
  const u32 count = std::min<u32>(g.server_count.get(), kGroupMaxServers);
  u32 at = 0;
  while (at < count && g.server_ids[at].get() != id) ++at;
  if (!cmd.negated()) {
    if (at < count) {  // the duplicate test comes before the limit
      console_line(kAlreadyMember);
      return false;
    }
    if (count >= kGroupMaxServers) {
      console_line(kGroupFull);
      return false;
    }
    g.server_ids[count].set(id);
    g.server_count.set(count + 1);
    return true;
  }
  if (at == count) return true;  // no member: nothing changes, nothing is said
  for (u32 i = at; i + 1 < count; ++i) g.server_ids[i] = g.server_ids[i + 1];
  g.server_count.set(count - 1);  // the slot past the new end keeps its old value
  return true;
}

bool apply_password_attribute(const Command& cmd, GroupEntry& g, Param p) {
  if (p.kind() != VALUE_STRING) return false;
  const char* value = text_of(p);
  // Both forms refuse an overlong value: the negated one must still carry a valid one.
  if (strnlen(value, kPasswordAttributeChars + 1) > kPasswordAttributeChars) {
    std::printf(kExceedsLength, static_cast<int>(kPasswordAttributeChars));
    return false;
  }
  if (cmd.negated())
    g.password_attribute.assign(defaults::kPasswordAttribute);
  else
    g.password_attribute.assign_c(value);
  return true;
}

// Looks the map up and stores its name; a missing map is only a warning.
bool apply_search_map(const Command& cmd, GroupEntry& g, const char* name) {
  SearchMapView view{};
  view.map_name.assign_c(name, kMapLookupChars);
  const u32 rc = cmd.call(cmi_ldap_search_map_get, CMI_OP_GET, view);
  if (rc == ERR_ENTRY_NOT_FOUND) {
    console_with(kMapNotFound, view.map_name.view());
  } else if (rc != 0) {
    console_line(kCouldNotRetrieveMap);
    return false;
  }
  std::memcpy(g.search_map_name.data(), view.map_name.data(), kMapNameWritten);
  return true;
}

void clear_search_map(GroupEntry& g) { std::memset(g.search_map_name.data(), 0, kMapNameWritten); }

// One parameter of the keyword pass; false ends the command (any message already printed).
bool apply(const Command& cmd, GroupEntry& g, Param p) {
  const bool negated = cmd.negated();
  if (const WordRule* rule = find_word_rule(p.keyword())) {
    (g.*rule->field).set(negated ? rule->reset : rule->plain);
    return true;
  }
  switch (p.keyword()) {
    case KW_GROUP_SERVER:
      return apply_member(cmd, g, text_of(p));
    case KW_PASSWORD_ATTRIBUTE:
      return apply_password_attribute(cmd, g, p);
    case KW_GROUP_SEARCH_MAP:
      // The negated form clears the group's search map without looking anything up.
      if (negated) {
        clear_search_map(g);
        return true;
      }
      return apply_search_map(cmd, g, text_of(p));
    case KW_NO_SEARCH_MAP:
      clear_search_map(g);
      return true;
    case KW_DEADTIME: {
      if (p.kind() != VALUE_UINT32 || p.value() == nullptr) return false;
      const u32 value = p.number();  // read in both forms: the negated one still carries it
      g.deadtime.set(negated ? defaults::kGroupDeadtime : value);
      return true;
    }
    case KW_USE_VRF:
      if (p.kind() != VALUE_STRING) return false;
      if (negated) {
        g.vrf_name.raw[0] = '\0';  // emptied: a reader stops at the first NUL
      } else {
        g.vrf_name.assign_c(text_of(p));  // a 33-character name fills the field
      }
      return true;
    case KW_APPEND_WITH_BASEDN:
      if (negated) {
        g.append_filter.clear();  // no value is read
      } else {
        g.append_filter.assign_c(text_of(p));
      }
      return true;
    default:
      return false;  // a keyword this command does not know: nothing written
  }
}

u32 write_group(const Command& cmd, GroupEntry& g) {
  const u32 rc = cmd.call(cmi_ldap_group_config, CMI_OP_SET, g);
  if (rc == 0) return RESULT_OK;
  if (rc == ERR_GROUP_TABLE_FULL) {
    console_line(kTableFull);
  } else {
    print_error_ldap(static_cast<i32>(rc));
    console_with(kCouldNotUpdate, g.group_name.view());
  }
  return RESULT_GROUP_FAIL;
}

u32 remove_group(const Command& cmd, GroupEntry& g, bool found) {
  if (!found) {
    console_with(kDoesNotExist, g.group_name.view());
    return RESULT_FAIL;
  }
  const u32 rc = cmd.call(cmi_ldap_group_config, CMI_OP_DELETE, g);
  if (rc == 0) return RESULT_OK;
  print_error_ldap(static_cast<i32>(rc));
  console_with(kCouldNotRemove, g.group_name.view());
  return RESULT_FAIL;
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 config_ldap_server_group(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  GroupEntry g{};
  if (cmd.skip_flag()) return RESULT_OK;

  for (const Param p : cmd.params()) {
    if (p.keyword() != KW_GROUP_NAME) continue;
    if (p.kind() != VALUE_STRING) return RESULT_FAIL;
    g.group_name.assign_c(text_of(p), kNameChars);
  }

  const u32 read = cmd.call(cmi_ldap_group_config, CMI_OP_GET, g);
  const bool found = read == 0;
  if (read == ERR_GROUP_NOT_FOUND) {
    // A new group: its name and zeros elsewhere.
    const Text<256> name = g.group_name;
    g = GroupEntry{};
    g.group_name = name;
  } else if (!found) {
    console_line(kCouldNotRetrieveGroup);
    return RESULT_FAIL;
  }

  bool delete_group = cmd.negated();
  for (const Param p : cmd.params()) {
    if (p.keyword() == KW_GROUP_NAME) continue;
    if (!apply(cmd, g, p)) return RESULT_FAIL;
    delete_group = false;  // a negated command with an attribute resets it and writes
  }

  return delete_group ? remove_group(cmd, g, found) : write_group(cmd, g);
}
