// SPDX-License-Identifier: Apache-2.0
// config_ldap_enable_fm: switches the device's LDAP feature on, or off in the negated form.
#include "frame/command.hpp"
#include "frame/exports.hpp"

namespace ldapcmd {
namespace {

constexpr char kFeatureName[] = "ldap";
constexpr char kCouldNotDisable[] = "Error: could not disable ldap daemon";

struct FeatureSwitch {
  u32 action;
  const char* failure_line;  // after the platform's text; null: none
};

constexpr FeatureSwitch kEnable{FM_ACTION_ENABLE, nullptr};
constexpr FeatureSwitch kDisable{FM_ACTION_DISABLE, kCouldNotDisable};

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 config_ldap_enable_fm(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  if (cmd.skip_byte()) return RESULT_OK;
  const FeatureSwitch& sw = cmd.negated() ? kDisable : kEnable;
  const int rc =
      fm_cmi_set_feature_wait(cmd.handle(), kFeatureName, cmd.buf_a(), cmd.buf_b(), sw.action);
  if (rc == 0) return RESULT_OK;
  print_error_ldap(rc);  // silent for a negative code, which still fails the command
  if (sw.failure_line != nullptr) console_line(sw.failure_line);
  return RESULT_FAIL;
}
