// SPDX-License-Identifier: Apache-2.0
// The device's feature manager, debug-dump facility and script runner: the services behind
// fm_cmi_set_feature_wait, sdwrap_debug_dump and zon_execute_script_file2.
#pragma once

#include <cstdint>
#include <string_view>

#include "device/platform/services.hpp"
#include "records/records.hpp"

namespace device {

// The features the feature manager knows; each is off on a new device.
inline constexpr char kFeatureLdap[] = "ldap";
inline constexpr std::string_view kKnownFeatures[] = {kFeatureLdap};
// A feature's state lives in the store's settings under this prefix and its name.
inline constexpr std::string_view kFeatureSettingPrefix = "feature.";

// Sets a feature on (FM_ACTION_ENABLE) or off (FM_ACTION_DISABLE) and answers when it is done:
// 0, DEVERR_FEATURE_UNKNOWN, DEVERR_BAD_OPERATION for another action, or a store failure code.
u32 set_feature(Platform& platform, const char* feature, u32 action);

// The routines the debug-dump facility runs, each at its own destination.
inline constexpr ldapcmd::DumpDestination kMemstatsDestination{0xFE000000, 501};
inline constexpr char kMemstatsRoutine[] = "mtrack_dump_memstats";

// Runs the named routine at its destination with the argument block: 0, or DEVERR_DUMP_REFUSED
// for an unknown routine or destination or a block of the wrong size.
u32 debug_dump(ldapcmd::DumpDestination destination, const void* args, std::uint32_t length,
               const char* routine);

// Prints this process's memory statistics on standard output: the allocator's figures and the
// kernel's memory lines of the process status, a few in brief, all in detail.
void print_memstats(bool detail);

// Runs each non-empty line of the file named in the request through the platform's dispatcher,
// in order, every line even after a failing one. 0 only when every line succeeded;
// DEVERR_SCRIPT_FAILED when one failed, DEVERR_NO_DISPATCHER, DEVERR_SCRIPT_UNREADABLE,
// DEVERR_BAD_RECORD for a null request. The request is a ScriptExecRequest at any address.
u32 execute_script(Platform& platform, const void* request);

// The file the library's tech-support collection writes its script to: this prefix and the
// process id of the program that runs the command.
inline constexpr char kTechScriptPrefix[] = "/tmp/tech_ldap.";

// Removes what a killed run of this process id left at the tech-support name, when it is a
// regular file of this user's (checked without following a link); anything else stays, and the
// collection refuses it as before.
void remove_leftover_tech_script();

}  // namespace device
