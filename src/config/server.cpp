// SPDX-License-Identifier: Apache-2.0
// config_ldap_server: creates, changes and removes LDAP server entries, keyed by their host.
#include <cstdlib>
#include <cstring>

#include "frame/command.hpp"
#include "frame/exports.hpp"
#include "records/defaults.hpp"

namespace ldapcmd {
namespace {

constexpr char kCouldNotRetrieveGlobal[] = "Error: could not retrieve LDAP global configuration";
constexpr char kCouldNotRetrieve[] = "Error: could not retrieve LDAP configuration";
constexpr char kCouldNotEncrypt[] = "Error: could not encrypt the password";
constexpr char kTableFull[] = "Error: maximum number of LDAP servers already configured";
constexpr char kInvalidHost[] = "Error: Invalid host address";  // written without a newline
constexpr char kArgType[] = "arg type %d\n";
constexpr char kNotPresent[] = "Error: configuration for %.*s not present\n";
constexpr char kNotUpdated[] = "Error: configuration for %.*s could not be updated\n";
constexpr char kNotRemoved[] = "Error: configuration for %.*s could not be removed\n";

// Characters of each host kind that fit the host field, its NUL included.
constexpr std::size_t kIpv4Chars = 15;
constexpr std::size_t kIpv6Chars = 45;
constexpr std::size_t kNameChars = 255;
constexpr std::size_t kRootdnChars = 127;
constexpr std::size_t kPasswordChars = 63;

void print_host_line(const char* format, const ServerEntry& e) {
  const std::string_view host = e.host.view();
  std::printf(format, static_cast<int>(host.size()), host.data());
}

// Host pass: every host parameter in order, the later one wins. False when the command ends.
bool apply_hosts(const Command& cmd, ServerEntry& e) {
  for (const Param p : cmd.params()) {
    if (p.keyword() != KW_HOST) continue;
    switch (p.host_kind()) {
      case HOST_IPV4:
        e.host.assign_c(p.text(), kIpv4Chars);
        e.addr_kind.set(ADDR_IPV4);
        break;
      case HOST_IPV6:
        e.host.assign_c(p.text(), kIpv6Chars);
        if ((aaa_server_normalize_ipv6_addr(e.host.data()) & 0xFF) != 1) {
          console_line(kInvalidIpv6);
          return false;
        }
        e.host.clear_tail();  // nothing of the given spelling stays after the normal form
        e.addr_kind.set(ADDR_IPV6);
        break;
      case HOST_NAME:
        e.host.assign_c(p.text(), kNameChars);
        e.addr_kind.set(ADDR_NAME);
        break;
      default:
        std::printf(kArgType, static_cast<int>(p.kind()));
        console_text(kInvalidHost);
        return false;
    }
  }
  return true;
}

// Enciphers the clear text in place; no byte of it stays in the field, whatever the outcome.
bool encipher_password(ServerEntry& e, const char* clear) {
  e.password.assign_c(clear, kPasswordChars);
  char* out = nullptr;
  u32 out_length = 0;
  const int status = vigenere_encrypt_func(e.password.data(), 0, 0, &out, &out_length);
  // The stored form must fit the field with its NUL, as the stored-form keyword takes it back.
  const bool ok = status == 0 && out != nullptr && out_length != 0 && out_length <= kPasswordChars;
  e.password.clear();
  if (ok) std::memcpy(e.password.data(), out, out_length);
  std::free(out);
  if (!ok) console_line(kCouldNotEncrypt);
  return ok;
}

enum class Step { Next, Fail };

// One parameter of the keyword pass; clears the delete flag for every attribute keyword.
Step apply_keyword(const Command& cmd, const Param p, ServerEntry& e, bool& remove) {
  const bool no = cmd.negated();
  switch (p.keyword()) {
    case KW_HOST:
      return Step::Next;  // the key, taken in the host pass
    case KW_PORT:
    case KW_TIMEOUT: {
      if (p.kind() != VALUE_UINT32) return Step::Fail;
      const u32 value = p.number();  // read in both forms: the negated one still carries it
      const bool port = p.keyword() == KW_PORT;
      // A negated port resets it to 389, a negated timeout to the global one.
      (port ? e.port : e.timeout)
          .set(no ? (port ? defaults::kPort : defaults::kServerTimeout) : value);
      break;
    }
    case KW_ROOTDN:
      if (p.kind() != VALUE_STRING) return Step::Fail;
      if (no) {
        e.rootdn.clear();
        e.password.clear();  // the password belongs to the root DN
      } else {
        e.rootdn.assign_c(p.text(), kRootdnChars);
      }
      break;
    case KW_PASSWORD:
      if (p.kind() != VALUE_STRING) return Step::Fail;
      if (no) {
        e.password.clear();
      } else {
        if (!encipher_password(e, p.text())) return Step::Fail;
        e.password_form.set(defaults::kPasswordFormGiven);
      }
      break;
    case KW_ENCRYPTED_PASSWORD:
      if (p.kind() != VALUE_STRING) return Step::Fail;
      if (no)
        e.password.clear();
      else
        e.password.assign_c(p.text(), kPasswordChars);
      e.password_form.set(defaults::kPasswordFormGiven);
      break;
    case KW_ENABLE_SSL:
      e.enable_ssl.set(no ? 0 : 1);
      break;
    default:
      return Step::Fail;  // not a keyword of this command: nothing written, no message
  }
  remove = false;
  return Step::Next;
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 config_ldap_server(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  bool remove = cmd.negated();  // stays set only when the negated command names just the host

  GlobalSettings g{};  // a gate: the values are not used
  if (const u32 rc = cmd.call(cmi_ldap_global_config, CMI_OP_GET, g))
    return fail_with(rc, kCouldNotRetrieveGlobal);

  ServerEntry e{};
  if (!apply_hosts(cmd, e)) return RESULT_FAIL;

  const u32 read = cmd.call(cmi_ldap_server_config, CMI_OP_GET, e);
  if (read != 0 && read != ERR_ENTRY_NOT_FOUND) return fail_with(read, kCouldNotRetrieve);
  const bool found = read == 0;
  if (!found) {
    e.port.set(defaults::kServerPortUnset);
    e.timeout.set(defaults::kServerTimeout);
    e.new_flag.set(0);
    e.new_word.set(0);
    e.rootdn.clear();
    e.password.clear();
  }

  for (const Param p : cmd.params())
    if (apply_keyword(cmd, p, e, remove) == Step::Fail) return RESULT_FAIL;

  if (!found && (cmd.negated() || remove)) {
    print_error_ldap(static_cast<i32>(ERR_ENTRY_NOT_FOUND));
    print_host_line(kNotPresent, e);
    return RESULT_FAIL;
  }

  if (remove) {
    if (const u32 rc = cmd.call(cmi_ldap_server_config, CMI_OP_DELETE, e)) {
      print_error_ldap(static_cast<i32>(rc));
      print_host_line(kNotRemoved, e);
      return RESULT_FAIL;
    }
    return RESULT_OK;
  }

  if (!found) {
    e.new_flag.set(1);
    e.new_word.set(0);
  }
  const u32 rc = cmd.call(cmi_ldap_server_config, CMI_OP_SET, e);
  if (rc == 0) return RESULT_OK;
  if (rc == ERR_SERVER_TABLE_FULL) {
    console_line(kTableFull);
    return RESULT_FAIL;
  }
  print_error_ldap(static_cast<i32>(rc));
  print_host_line(kNotUpdated, e);
  return RESULT_FAIL;
}
