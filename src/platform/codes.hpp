// SPDX-License-Identifier: Apache-2.0
// Operations, result codes, object classes and mode words of the configuration service.
#pragma once

#include "records/field.hpp"

namespace ldapcmd {

inline constexpr u32 CMI_OP_GET = 1;
inline constexpr u32 CMI_OP_GETNEXT = 2;
inline constexpr u32 CMI_OP_SET = 3;
inline constexpr u32 CMI_OP_CLEAR = 3;  // on statistics
inline constexpr u32 CMI_OP_DELETE = 4;

inline constexpr u32 ERR_ENTRY_NOT_FOUND = 0x41000002;
inline constexpr u32 ERR_GROUP_NOT_FOUND = 0x41000003;
inline constexpr u32 ERR_NO_MORE_ENTRIES = 0x41000004;
inline constexpr u32 ERR_NO_MORE_GROUPS = 0x41000005;
inline constexpr u32 ERR_SERVER_TABLE_FULL = 0x41000006;
inline constexpr u32 ERR_GROUP_TABLE_FULL = 0x41000007;
inline constexpr u32 ERR_MONITOR_NOT_SET = 0x409b001a;
inline constexpr u32 ERR_NO_MORE_STATS = 0x409b001c;

inline constexpr u32 AAA_CLASS_LDAP_STATS = 4241;
inline constexpr u32 AAA_CLASS_LDAP_MONITOR = 4242;

// Mode words: 1 for the per-server AAA reads and the statistics lookups, 2 for every other call.
inline constexpr u32 MODE_ONE = 1;
inline constexpr u32 MODE_ALL = 2;

}  // namespace ldapcmd
