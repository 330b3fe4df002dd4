// SPDX-License-Identifier: Apache-2.0
// The library's exported names, with C linkage. Each is defined once, in its family's file.
#pragma once

#include "frame/library_only.hpp"
#include "records/records.hpp"

#define LDAPCMD_EXPORT extern "C" __attribute__((visibility("default")))

// Declared from ldapcmd/exports.def, with the library's record type for the one passed by value.
#define LDAPCMD_SERVER_STATS ldapcmd::ServerStats
#define LDAPCMD_HANDLER(name) LDAPCMD_EXPORT uint32_t name(void* context) noexcept;
#define LDAPCMD_HELPER(ret, name, params) LDAPCMD_EXPORT ret name params noexcept;
#include "ldapcmd/exports.def"
#undef LDAPCMD_SERVER_STATS
