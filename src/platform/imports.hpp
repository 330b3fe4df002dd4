// SPDX-License-Identifier: Apache-2.0
// The calls the library imports from the platform. They stay undefined in the shared object
// and bind at load time to whatever the host puts in its global scope.
#pragma once

#include "platform/codes.hpp"
#include "records/records.hpp"

// Declared from ldapcmd/imports.def, with the library's record type for the one passed by value.
extern "C" {
#define LDAPCMD_DUMP_DESTINATION ldapcmd::DumpDestination
#define LDAPCMD_IMPORT(id, ret, name, params) ret name params;
#include "ldapcmd/imports.def"
#undef LDAPCMD_DUMP_DESTINATION
}

namespace ldapcmd {
// A typed argument: a 16-byte buffer the output channel fills; its content is the platform's.
struct alignas(8) TypedArg {
  std::array<std::byte, 16> raw;
};
using ConfigCall = u32 (*)(u32, u32, void*, u32, void*, void*);
using AaaCall = u32 (*)(u32, u32, u32, void*, u32, void*, void*);
}  // namespace ldapcmd
