// SPDX-License-Identifier: Apache-2.0

#include "device/platform/errors.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>

#include "platform/codes.hpp"

namespace device {

namespace {
// Turns result codes and store failures into the words shown to users. An SQLite code and the
// system error behind it are first reduced to a StoreFault, which one table then maps to a result
// code and two phrasings. Text lookup by code searches the general table, then the store faults,
// and last formats the number itself, so error_text never returns null.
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
    {DEVERR_MAP_TABLE_FULL, "the LDAP search map table is full"},
    {DEVERR_NO_SERVER, "no such LDAP server"},
    {DEVERR_FEATURE_UNKNOWN, "unknown feature"},
    {DEVERR_DUMP_REFUSED, "debug dump refused"},
    {DEVERR_SCRIPT_FAILED, "script failed"},
    {DEVERR_INJECTED, "injected fault"},
    {DEVERR_NO_DISPATCHER, "no command dispatcher to run the script"},
    {DEVERR_SCRIPT_UNREADABLE, "the script file cannot be read"},
};

struct FaultWords {
  StoreFault fault;
  std::uint32_t code;
  const char* text;     // in a command, and as the service's text for the code
  const char* at_open;  // after "the configuration store <path>" when it cannot be opened
};

// Other must stay the last row, since words_of falls back to it. Its null at_open tells the caller
// that there is no set phrase for opening the store.
constexpr FaultWords kFaults[] = {
    {StoreFault::Locked, DEVERR_STORE_BUSY, "the configuration store is locked by another session",
     "is locked by another session"},
    {StoreFault::Full, DEVERR_STORE_FULL, "the configuration store is on a full disk",
     "is on a full disk"},
    {StoreFault::ReadOnly, DEVERR_STORE_READ_ONLY, "the configuration store is read-only",
     "is read-only"},
    {StoreFault::Damaged, DEVERR_STORE_DAMAGED, "the configuration store is damaged",
     "is damaged or is not a configuration store"},
    {StoreFault::Other, DEVERR_STORE_FAILED, "the configuration store failed", nullptr},
};

const FaultWords& words_of(StoreFault fault) {
  for (const auto& w : kFaults)
    if (w.fault == fault) return w;
  return kFaults[std::size(kFaults) - 1];
}

}  // namespace

StoreFault fault_of(int sqlite_code, int system_errno) {
  // Extended SQLite codes keep the primary code in the low byte, so the mask folds them together:
  // SQLITE_BUSY_SNAPSHOT is 517, or 0x205, and 0x205 & 0xFF is 5, SQLITE_BUSY.
  switch (sqlite_code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreFault::Locked;
    case SQLITE_FULL:
      return StoreFault::Full;
    case SQLITE_READONLY:
      return StoreFault::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return StoreFault::Damaged;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      // The system's reason tells a full or read-only disk from other I/O failures.
      if (system_errno == ENOSPC || system_errno == EDQUOT || system_errno == EFBIG)
        return StoreFault::Full;
      // A refusal for lack of permission counts as read-only too, since in either case the store
      // cannot be written. The errno must be the one from the failed call; with any other value
      // these codes end as Other.
      if (system_errno == EROFS || system_errno == EACCES || system_errno == EPERM)
        return StoreFault::ReadOnly;
      return StoreFault::Other;
    default:
      return StoreFault::Other;
  }
}

std::uint32_t fault_code(StoreFault fault) { return words_of(fault).code; }
const char* fault_text(StoreFault fault) { return words_of(fault).text; }
const char* fault_at_open(StoreFault fault) { return words_of(fault).at_open; }

const char* error_text(std::uint32_t code) {
  for (const auto& t : kTexts)
    if (t.code == code) return t.text;
  for (const auto& w : kFaults)
    if (w.code == code) return w.text;
  // One buffer per thread: the pointer stays valid, but the next unknown code in the same thread
  // overwrites the text. The longest result takes 25 bytes with its NUL, and 0x2a reads "unknown
  // error 0x0000002a".
  thread_local char generic[48];
  std::snprintf(generic, sizeof generic, "unknown error 0x%08x", code);
  return generic;
}

}  // namespace device
