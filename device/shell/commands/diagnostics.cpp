// SPDX-License-Identifier: Apache-2.0
// The feature switch, the tech-support collection and the memory statistics.
#include "device/platform/diag_services.hpp"
#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/grammar/config_line.hpp"

namespace ldapsh::family {

namespace {

constexpr Elem kFeatureElems[] = {
    word("feature", "Enable a feature of the device"),
    kLdapClient,
};
constexpr CommandDef kFeature[] = {
    {.elems = kFeatureElems,
     .handler = "config_ldap_enable_fm",
     .has_no = true,
     .help = "Switch the LDAP client on; `no feature ldap` switches it off"},
};
static_assert(rows_valid(kFeature));

constexpr Elem kTechSupport[] = {
    kShow,
    word("tech-support", "Everything support needs"),
    kClientsPart,
};
constexpr Elem kMemstats[] = {
    kShow,
    kLdapClient,
    kInternal,
    word("mem-stats", "Memory statistics"),
    flag("detail", KW_DETAIL, "Every figure"),
};
constexpr CommandDef kRows[] = {
    {.elems = kTechSupport,
     .handler = "show_tech_ldap",
     .runs_alone = true,
     .pipes = kText,
     .help = "Run the six commands of the tech-support collection"},
    {.elems = kMemstats,
     .handler = "ldap_show_memstats",
     .pipes = kText,
     .help = "Dump memory statistics"},
};
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> feature_rows() { return kFeature; }
std::span<const CommandDef> diagnostics_rows() { return kRows; }

void write_feature(device::Platform& platform, std::string& lines) {
  const bool on = platform.feature_enabled(device::kFeatureLdap);
  if (!on && lines.empty()) return;  // a new device: nothing at all
  std::string feature;
  ConfigLine(kFeature[0]).end(feature);
  lines.insert(0, feature);
  // Kept while the feature was off, the lines need it on to be taken, and leave it off again.
  if (!on) ConfigLine(kFeature[0], true).end(lines);
}

}  // namespace ldapsh::family
