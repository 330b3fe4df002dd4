// SPDX-License-Identifier: Apache-2.0
// The values a field takes when nothing was configured or a negated command resets it, and the
// texts the listings show in its place: one named constant per meaning, shared by the handlers,
// the device, the shell's grammar and its running-config writer.
#pragma once

#include <string_view>

#include "records/field.hpp"

namespace ldapcmd::defaults {

// Global settings (a new device has these; a negated command restores them).
inline constexpr u32 kGlobalDeadtime = 0;  // minutes; 0: a server that does not answer is tried
inline constexpr u32 kGlobalTimeout = 5;   // seconds
inline constexpr u32 kPort = 389;          // the global port, and a server's negated port

// A server's own timeout and port: 0 means the global one applies.
inline constexpr u32 kServerTimeout = 0;
inline constexpr u32 kServerPortUnset = 0;

// The password form a server's password field was written in from a password keyword.
inline constexpr u32 kPasswordFormGiven = 2;

// A group's deadtime: 0 means the global one applies.
inline constexpr u32 kGroupDeadtime = 0;

// The monitoring account as the server listing shows it when the account leaves it empty.
inline constexpr std::string_view kTestUser = "test";
inline constexpr std::string_view kTestDn = "dc=test,dc=com";
inline constexpr u32 kIdleTime = 0;  // minutes; 0: the server is never probed

// A group's texts as the group listing shows them when they are empty.
inline constexpr std::string_view kPasswordAttribute = "userPassword";
inline constexpr std::string_view kAppendFilter = "(cn=$userid)";
inline constexpr std::string_view kVrf = "default";

}  // namespace ldapcmd::defaults
