// SPDX-License-Identifier: Apache-2.0
// config_ldap_global: the deadtime, the default timeout and the default port.
#include "frame/command.hpp"
#include "frame/exports.hpp"
#include "records/defaults.hpp"

namespace ldapcmd {
namespace {

constexpr char kCouldNotRetrieve[] = "Error: could not retrieve LDAP global configuration";
constexpr char kCouldNotConfigure[] = "Error: could not configure LDAP global configuration";
constexpr char kPortDeprecated[] =
    "\nWarning: Ldap global port configuration cli will be deprecated.\n";

struct GlobalRule {
  u32 keyword;
  Field<u32> GlobalSettings::*field;
  u32 reset;
};

constexpr GlobalRule kRules[] = {
    {KW_DEADTIME, &GlobalSettings::deadtime, defaults::kGlobalDeadtime},
    {KW_TIMEOUT, &GlobalSettings::timeout, defaults::kGlobalTimeout},
    {KW_PORT, &GlobalSettings::port, defaults::kPort},  // a negated port resets it to 389
};

const GlobalRule* find_rule(u32 keyword) {
  for (const auto& r : kRules)
    if (r.keyword == keyword) return &r;
  return nullptr;
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 config_ldap_global(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  GlobalSettings g{};
  if (const u32 rc = cmd.call(cmi_ldap_global_config, CMI_OP_GET, g))
    return fail_with(rc, kCouldNotRetrieve);
  for (const Param p : cmd.params()) {
    const GlobalRule* rule = find_rule(p.keyword());
    if (rule == nullptr || p.kind() != VALUE_UINT32) return RESULT_FAIL;  // nothing written
    const u32 value = p.number();  // read in both forms: the negated one still carries it
    (g.*rule->field).set(cmd.negated() ? rule->reset : value);
    if (rule->keyword == KW_PORT) console_line(kPortDeprecated);
  }
  if (const u32 rc = cmd.call(cmi_ldap_global_config, CMI_OP_SET, g))
    return fail_with(rc, kCouldNotConfigure);
  return RESULT_OK;
}
