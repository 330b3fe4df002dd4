// SPDX-License-Identifier: Apache-2.0
// The names of the library's binary interface, from its tables: its exports and the platform
// calls it imports, for the tests that read its symbol table.
#pragma once

#include <set>
#include <string>

namespace testing_support {

inline const std::set<std::string> kExports = {
#define LDAPCMD_HANDLER(name) #name,
#define LDAPCMD_HELPER(ret, name, params) #name,
#include "ldapcmd/exports.def"
};

inline const std::set<std::string> kPlatformCalls = {
#define LDAPCMD_IMPORT(id, ret, name, params) #name,
#include "ldapcmd/imports.def"
};

}  // namespace testing_support
