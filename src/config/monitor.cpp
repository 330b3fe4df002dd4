// SPDX-License-Identifier: Apache-2.0
// config_aaa_server_monitor_params: the monitoring account of one server (test user, password,
// DN, idle time), kept by the AAA service under the server's id.
#include <cstdlib>
#include <cstring>

#include "frame/command.hpp"
#include "frame/exports.hpp"
#include "records/defaults.hpp"

namespace ldapcmd {
namespace {

constexpr char kInvalidHost[] = "Error: Invalid host address";
constexpr char kNoServer[] = "could not retrieve server configuration";
constexpr char kConfigureFirst[] = "please configure the server first.";
constexpr char kCouldNotDecrypt[] = "Error: could not decrypt the password";
constexpr char kLengthIncorrect[] = "Error: length incorrect:failed to decrypt the password";
constexpr char kNotUpdated[] = "configuration for %.*s could not be updated\n";
constexpr char kUserTooLong[] = "Error: test user is longer than 31 characters";
constexpr char kPasswordTooLong[] = "Error: test password is longer than 31 characters";
constexpr char kDnTooLong[] = "Error: test DN is longer than 127 characters";
constexpr char kStoredTooLong[] = "Error: encrypted test password is longer than 31 characters";

constexpr std::size_t kIpv4Chars = 15;
constexpr std::size_t kIpv6Chars = 45;
constexpr std::size_t kNameChars = 255;

// A deciphered password may fill the whole field, without a NUL.
constexpr u32 kMaxClearBytes = sizeof(MonitorSettings{}.test_password.raw);

// Host pass: no addr_kind is set; the later host parameter wins. False when the command ends.
bool apply_hosts(const Command& cmd, ServerEntry& e) {
  for (const Param p : cmd.params()) {
    if (p.keyword() != KW_HOST) continue;
    switch (p.host_kind()) {
      case HOST_IPV4:
        e.host.assign_c(p.text(), kIpv4Chars);
        break;
      case HOST_IPV6:
        e.host.assign_c(p.text(), kIpv6Chars);
        if ((aaa_server_normalize_ipv6_addr(e.host.data()) & 0xFF) != 1) {
          console_line(kInvalidIpv6);
          return false;
        }
        e.host.clear_tail();  // nothing of the given spelling stays after the normal form
        break;
      case HOST_NAME:
        e.host.assign_c(p.text(), kNameChars);
        break;
      default:
        console_line(kInvalidHost);
        return false;
    }
  }
  return true;
}

// A value given on the command line must fit its field with its NUL; a cut name or secret is
// refused rather than stored.
template <std::size_t N>
bool assign_whole(Text<N>& field, const char* text, const char* too_long) {
  if (text == nullptr || !field.assign_c(text, N - 1)) {
    field.clear();
    console_line(too_long);
    return false;
  }
  return true;
}

// The negated form empties the field and leaves its value unused.
template <std::size_t N>
bool reset_or_assign(bool negated, Text<N>& field, const Param p, const char* too_long) {
  if (!negated) return assign_whole(field, p.text(), too_long);
  field.clear();
  return true;
}

// The stored form deciphered into test_password; nothing of the stored form stays after it.
bool decipher_password(MonitorSettings& m, const char* stored) {
  if (!assign_whole(m.test_password, stored, kStoredTooLong)) return false;
  char* out = nullptr;
  u32 out_length = 0;
  const u32 length = static_cast<u32>(std::strlen(m.test_password.data())) + 1;
  const int status = vigenere_decrypt_func(m.test_password.data(), length, 0, 0, &out, &out_length);
  const char* refusal = nullptr;
  if (status != 0 || out == nullptr || out_length == 0)
    refusal = kCouldNotDecrypt;
  else if (out_length > kMaxClearBytes)
    refusal = kLengthIncorrect;
  m.test_password.clear();
  if (refusal == nullptr) std::memcpy(m.test_password.data(), out, out_length);
  if (out != nullptr && status == 0) explicit_bzero(out, out_length);  // the clear password
  std::free(out);
  if (refusal != nullptr) console_line(refusal);
  return refusal == nullptr;
}

// One parameter of the keyword pass; false ends the command with nothing written.
bool apply_keyword(const Command& cmd, const Param p, MonitorSettings& m) {
  const bool no = cmd.negated();
  switch (p.keyword()) {
    case KW_IDLE_TIME:
      m.idle_time.set(no ? defaults::kIdleTime : p.number());
      return true;
    case KW_TEST_USER:
      return reset_or_assign(no, m.test_user, p, kUserTooLong);
    case KW_TEST_PASSWORD:
      return reset_or_assign(no, m.test_password, p, kPasswordTooLong);
    case KW_TEST_DN:
      return reset_or_assign(no, m.test_dn, p, kDnTooLong);
    case KW_ENCRYPTED_PASSWORD:
      // The negated form still deciphers the value, then drops the password.
      if (!decipher_password(m, p.text())) return false;
      if (no) m.test_password.clear();
      return true;
    default:
      return true;  // the host and other handlers' keywords pass without effect
  }
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 config_aaa_server_monitor_params(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};

  ServerEntry e{};
  if (!apply_hosts(cmd, e)) return RESULT_FAIL;
  if (const u32 rc = cmd.call(cmi_ldap_server_config, CMI_OP_GET, e))
    return fail_with(rc, kNoServer);

  MonitorSettings m{};
  m.server_id = e.server_id;
  const u32 read =
      cmd.call(cmi_aaa_ldap_server_monitor_config, AAA_CLASS_LDAP_MONITOR, CMI_OP_GET, m, MODE_ONE);
  if (read == ERR_MONITOR_NOT_SET) {
    m = MonitorSettings{};  // start from empty settings, whatever the read left behind
    m.server_id = e.server_id;
  } else if (read != 0) {
    return fail_with(read, kConfigureFirst);
  }

  for (const Param p : cmd.params())
    if (!apply_keyword(cmd, p, m)) return RESULT_FAIL;

  if (const u32 rc = cmd.call(cmi_aaa_ldap_server_monitor_config, AAA_CLASS_LDAP_MONITOR,
                              CMI_OP_SET, m, MODE_ALL)) {
    print_error_ldap(static_cast<i32>(rc));
    const std::string_view host = e.host.view();
    std::printf(kNotUpdated, static_cast<int>(host.size()), host.data());
    return RESULT_FAIL;
  }
  return RESULT_OK;
}
