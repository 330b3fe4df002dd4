// SPDX-License-Identifier: Apache-2.0

#include "device/platform/errors.hpp"

#include <cstdio>

#include "platform/codes.hpp"

namespace device {

namespace {
struct ErrorText {
  std::uint32_t code;
  const char* text;
};

constexpr ErrorText kTexts[] = {
    {ldapcmd::ERR_ENTRY_NOT_FOUND, "no such LDAP server or search map"},
    {ldapcmd::ERR_GROUP_NOT_FOUND, "no such LDAP server group"},
    {ldapcmd::ERR_NO_MORE_ENTRIES, "no more entries"},
    {ldapcmd::ERR_NO_MORE_GROUPS, "no more LDAP server groups"},
    {ldapcmd::ERR_SERVER_TABLE_FULL, "the LDAP server table is full"},
    {ldapcmd::ERR_GROUP_TABLE_FULL, "the LDAP server group table is full"},
    {ldapcmd::ERR_MONITOR_NOT_SET, "the server has no monitoring account"},
    {ldapcmd::ERR_NO_MORE_STATS, "no more statistics"},
    {DEVERR_NO_SERVICE, "no configuration service answers this handle"},
    {DEVERR_BAD_OPERATION, "operation not supported by the service"},
    {DEVERR_BAD_CLASS, "unknown object class"},
    {DEVERR_BAD_RECORD, "malformed record"},
    {DEVERR_STORE_BUSY, "the configuration store is locked by another session"},
    {DEVERR_STORE_FAILED, "the configuration store failed"},
    {DEVERR_MAP_TABLE_FULL, "the LDAP search map table is full"},
    {DEVERR_NO_SERVER, "no such LDAP server"},
    {DEVERR_FEATURE_UNKNOWN, "unknown feature"},
    {DEVERR_DUMP_REFUSED, "debug dump refused"},
    {DEVERR_SCRIPT_FAILED, "script failed"},
    {DEVERR_INJECTED, "injected fault"},
    {DEVERR_NO_DISPATCHER, "no command dispatcher to run the script"},
    {DEVERR_SCRIPT_UNREADABLE, "the script file cannot be read"},
};
}  // namespace

const char* error_text(std::uint32_t code) {
  for (const auto& t : kTexts)
    if (t.code == code) return t.text;
  thread_local char generic[48];
  std::snprintf(generic, sizeof generic, "unknown error 0x%08x", code);
  return generic;
}

}  // namespace device
