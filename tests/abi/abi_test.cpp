// SPDX-License-Identifier: Apache-2.0
// The public C header against the library's own records and constants, and the shared object's
// dynamic symbol table against the binary interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "frame/constants.hpp"
#include "ldapcmd/ldapcmd.h"
#include "platform/codes.hpp"
#include "records/records.hpp"

// Guards the binary interface in two stages. While compiling, static assertions compare the public
// header's records, constants and offsets with the library's own, so a mismatch stops the build
// before any test can run. At run time, dynamic_symbols reads the symbol table of the built
// library through nm, and the tests hold its exports and imports against the expected name lists.
// The function declared here is compiled as C, which lets a test see a record offset as a C
// compiler computes it.
extern "C" std::uint32_t ldapcmd_c_server_port_offset(void);

namespace {

// Compares the offset and the size of one field between the global record of the C header and the
// record of the same name in ldapcmd. The size matters too: two fields can start at the same place
// and still differ in width. A field without a line of its own is not compared, so a new field
// needs one here. The message names the culprit, for example ServerEntry.port.
#define SAME_LAYOUT(Rec, field)                                            \
  static_assert(offsetof(::Rec, field) == offsetof(ldapcmd::Rec, field) && \
                    sizeof(::Rec::field) == sizeof(ldapcmd::Rec::field),   \
                #Rec "." #field)

SAME_LAYOUT(GlobalSettings, deadtime);
SAME_LAYOUT(GlobalSettings, timeout);
SAME_LAYOUT(GlobalSettings, port);
SAME_LAYOUT(ServerEntry, server_id);
SAME_LAYOUT(ServerEntry, host);
SAME_LAYOUT(ServerEntry, addr_kind);
SAME_LAYOUT(ServerEntry, password_form);
SAME_LAYOUT(ServerEntry, port);
SAME_LAYOUT(ServerEntry, new_flag);
SAME_LAYOUT(ServerEntry, new_word);
SAME_LAYOUT(ServerEntry, timeout);
SAME_LAYOUT(ServerEntry, rootdn);
SAME_LAYOUT(ServerEntry, password);
SAME_LAYOUT(ServerEntry, enable_ssl);
SAME_LAYOUT(MonitorSettings, server_id);
SAME_LAYOUT(MonitorSettings, idle_time);
SAME_LAYOUT(MonitorSettings, test_user);
SAME_LAYOUT(MonitorSettings, test_password);
SAME_LAYOUT(MonitorSettings, test_dn);
SAME_LAYOUT(SearchMapConfig, map_name);
SAME_LAYOUT(SearchMapConfig, block_kind);
SAME_LAYOUT(SearchMapConfig, enabled);
SAME_LAYOUT(SearchMapConfig, base_dn);
SAME_LAYOUT(SearchMapConfig, attribute_name);
SAME_LAYOUT(SearchMapConfig, search_filter);
SAME_LAYOUT(SearchMapBlock, present);
SAME_LAYOUT(SearchMapBlock, base_dn);
SAME_LAYOUT(SearchMapBlock, attribute_name);
SAME_LAYOUT(SearchMapBlock, search_filter);
SAME_LAYOUT(SearchMapView, reserved_head);
SAME_LAYOUT(SearchMapView, map_name);
// This compares the array as a whole, by its start and total size. The fields inside one element
// are covered by the SearchMapBlock lines above.
SAME_LAYOUT(SearchMapView, blocks);
SAME_LAYOUT(GroupEntry, group_name);
SAME_LAYOUT(GroupEntry, server_ids);
SAME_LAYOUT(GroupEntry, server_count);
SAME_LAYOUT(GroupEntry, deadtime);
SAME_LAYOUT(GroupEntry, mode_flag);
SAME_LAYOUT(GroupEntry, bind_first);
SAME_LAYOUT(GroupEntry, append_filter);
SAME_LAYOUT(GroupEntry, compare_flag);
SAME_LAYOUT(GroupEntry, password_attribute);
SAME_LAYOUT(GroupEntry, certdn_match);
SAME_LAYOUT(GroupEntry, group_validation);
SAME_LAYOUT(GroupEntry, pubkey_ssh);
SAME_LAYOUT(GroupEntry, vrf_name);
SAME_LAYOUT(GroupEntry, search_map_name);
SAME_LAYOUT(GroupEntry, auth_mech);
SAME_LAYOUT(GroupEntry, reserved_tail);
SAME_LAYOUT(ServerStats, server_state);
SAME_LAYOUT(ServerStats, monitored);
SAME_LAYOUT(ServerStats, since_time);
SAME_LAYOUT(ServerStats, previous_state_time);
SAME_LAYOUT(ServerStats, total_dead_time);
SAME_LAYOUT(ServerStats, times_dead);
SAME_LAYOUT(ServerStats, requests_sent);
SAME_LAYOUT(ServerStats, requests_timed_out);
SAME_LAYOUT(ServerStats, responses_not_processed);
SAME_LAYOUT(ServerStats, responses_with_errors);
SAME_LAYOUT(ServerStats, responses_unmatched);
SAME_LAYOUT(ServerStats, successful_transactions);
SAME_LAYOUT(ServerStats, failed_transactions);
SAME_LAYOUT(ScriptExecRequest, script_path);
SAME_LAYOUT(ScriptExecRequest, exec_mode_a);
SAME_LAYOUT(ScriptExecRequest, exec_mode_b);
SAME_LAYOUT(ScriptExecRequest, exec_token);
SAME_LAYOUT(DumpArgs, dump_arg);
SAME_LAYOUT(DumpArgs, detail);

// The cast brings the header's constant to an unsigned 32-bit value first, so a constant of a
// signed type compares by its bits and not by its sign.
#define SAME_VALUE(name) static_assert(static_cast<std::uint32_t>(::name) == ldapcmd::name, #name)
// Turns each keyword entry of the included list into one assertion. The id is ignored and only the
// name is used, so a keyword added to the list is compared without a change here.
#define LDAPCMD_KW(id, name) SAME_VALUE(KW_##name);
#include "ldapcmd/keywords.def"
#include "support/interface_names.hpp"
#undef LDAPCMD_KW
SAME_VALUE(VALUE_STRING);
SAME_VALUE(VALUE_UINT32);
SAME_VALUE(VALUE_HOST);
SAME_VALUE(HOST_IPV4);
SAME_VALUE(HOST_IPV6);
SAME_VALUE(HOST_NAME);
SAME_VALUE(RESULT_OK);
SAME_VALUE(RESULT_FAIL);
SAME_VALUE(RESULT_GROUP_FAIL);
SAME_VALUE(CMI_OP_GET);
SAME_VALUE(CMI_OP_GETNEXT);
SAME_VALUE(CMI_OP_SET);
SAME_VALUE(CMI_OP_CLEAR);
SAME_VALUE(CMI_OP_DELETE);
SAME_VALUE(AAA_CLASS_LDAP_STATS);
SAME_VALUE(AAA_CLASS_LDAP_MONITOR);
SAME_VALUE(ERR_ENTRY_NOT_FOUND);
SAME_VALUE(ERR_GROUP_NOT_FOUND);
SAME_VALUE(ERR_NO_MORE_ENTRIES);
SAME_VALUE(ERR_NO_MORE_GROUPS);
SAME_VALUE(ERR_SERVER_TABLE_FULL);
SAME_VALUE(ERR_GROUP_TABLE_FULL);
SAME_VALUE(ERR_MONITOR_NOT_SET);
SAME_VALUE(ERR_NO_MORE_STATS);
SAME_VALUE(ADDR_IPV4);
SAME_VALUE(ADDR_IPV6);
SAME_VALUE(ADDR_NAME);
SAME_VALUE(MAP_BLOCK_PUBKEY_MATCH);
SAME_VALUE(MECH_GSSAPI_MD5_DIGEST);
SAME_VALUE(FM_ACTION_ENABLE);
SAME_VALUE(FM_ACTION_DISABLE);
// The context and parameter-record offsets the library reads at are those hosts are given.
static_assert(LDAPCMD_CTX_PARAM_COUNT == ldapcmd::ctx::param_count);
static_assert(LDAPCMD_CTX_NEGATED == ldapcmd::ctx::negated);
static_assert(LDAPCMD_CTX_EXEC_TOKEN == ldapcmd::ctx::exec_token);
static_assert(LDAPCMD_CTX_SKIP_FLAG == ldapcmd::ctx::skip_flag);
static_assert(LDAPCMD_CTX_SKIP_BYTE == ldapcmd::ctx::skip_byte);
static_assert(LDAPCMD_CTX_SERVICE_HANDLE == ldapcmd::ctx::service_handle);
static_assert(LDAPCMD_CTX_SERVICE_BUF_A == ldapcmd::ctx::service_buf_a);
static_assert(LDAPCMD_CTX_SERVICE_BUF_B == ldapcmd::ctx::service_buf_b);
static_assert(LDAPCMD_CTX_PARAMS == ldapcmd::ctx::params);
static_assert(LDAPCMD_MAX_PARAMS == ldapcmd::ctx::max_params);
static_assert(LDAPCMD_CTX_SUPERVISOR_STATE == ldapcmd::ctx::supervisor_state);
static_assert(LDAPCMD_CTX_SIZE == ldapcmd::ctx::size);
static_assert(LDAPCMD_PARAM_KEYWORD_ID == ldapcmd::param::keyword_id);
static_assert(LDAPCMD_PARAM_VALUE_KIND == ldapcmd::param::value_kind);
static_assert(LDAPCMD_PARAM_VALUE == ldapcmd::param::value);
static_assert(LDAPCMD_PARAM_HOST_KIND == ldapcmd::param::host_kind);
static_assert(LDAPCMD_PARAM_SIZE == ldapcmd::param::size);

using testing_support::kExports;
// Used in two directions: the library may not define any of these names, and outside sanitizer
// builds whatever it leaves undefined has to be among them.
const auto& kImportNames = testing_support::kPlatformCalls;

// Symbol names of `nm -D` with the given filter, versions stripped; runtime imports (versioned by
// the C or C++ runtime) are left out.
std::set<std::string> dynamic_symbols(const std::string& library, const char* filter) {
  // The quotes keep a library path with spaces together as one argument for the shell.
  const std::string command = "nm -D " + std::string(filter) + " '" + library + "'";
  std::set<std::string> names;
  FILE* p = popen(command.c_str(), "r");
  // An empty set cannot equal the list of exports, so a command that does not start shows up as a
  // failed comparison there.
  if (!p) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    // A line of nm ends in the type letter, a space and the name. The name is therefore what
    // follows the last space, whether or not an address comes first.
    const auto space = s.rfind(' ');
    std::string name = space == std::string::npos ? s : s.substr(space + 1);
    // Splits at the first @. For free@GLIBC_ with a number behind it, the name is free and the
    // version starts with GLIBC, so the symbol is skipped; the prefix also matches GLIBCXX. A
    // default version is written with @@, which leaves an @ at the front of the version, so such a
    // symbol is not taken for a runtime import.
    const auto at = name.find('@');
    const std::string version = at == std::string::npos ? "" : name.substr(at + 1);
    name = name.substr(0, at);
    if (version.rfind("GLIBC", 0) == 0 || version.rfind("CXXABI", 0) == 0) continue;
    // The type letter sits just before the last space: in "T show_tech_ldap" the space is at index
    // 1 and the letter at index 0. The test on space keeps the index from going below zero.
    const char type = space != std::string::npos && space >= 1 ? s[space - 1] : '?';
    if (type == 'A' || name.empty()) continue;  // the version node
    if (name.rfind("_ITM_", 0) == 0 || name == "__gmon_start__" || name == "__cxa_finalize")
      continue;  // weak hooks of the C runtime
    names.insert(name);
  }
  pclose(p);
  return names;
}

// Calls the function built from the C file, so the number comes from the C compiler's layout.
// Padding added anywhere before port would move it away from 333.
TEST(Abi, ACHostSeesTheRecordsAtTheirOffsets) { EXPECT_EQ(ldapcmd_c_server_port_offset(), 333u); }

TEST(Abi, ExportsExactlyTheInterfaceAndLeavesThePlatformUndefined) {
  const char* library = std::getenv("LDAPCMD_LIBRARY");
  // A fatal assertion, because the test cannot go on: the null pointer would next be used to build
  // a string.
  ASSERT_NE(library, nullptr) << "LDAPCMD_LIBRARY names the built library";
  const auto defined = dynamic_symbols(library, "--defined-only");
  // The sets must be equal, so an extra export fails just as a missing one does. A new entry point
  // has to be added to the expected names as well.
  EXPECT_EQ(defined, kExports);
  // Imports are checked one way only: an unexpected one fails, while a listed platform call that
  // the library does not use passes.
  const auto undefined = dynamic_symbols(library, "--undefined-only");
  // Each name gets its own check, so a failure names every platform call that the library defines
  // itself and not just the first.
  for (const auto& name : kImportNames) EXPECT_EQ(defined.count(name), 0u) << name;
#ifndef __SANITIZE_ADDRESS__
  // Under the sanitizers the C library's calls bind to the sanitizer runtime, unversioned.
  for (const auto& name : undefined)
    EXPECT_EQ(kImportNames.count(name), 1u) << "unexpected import " << name;
#endif
}

}  // namespace
