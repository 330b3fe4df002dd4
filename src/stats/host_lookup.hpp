// SPDX-License-Identifier: Apache-2.0
// The host lookup shared by the statistics display and reset: the first host parameter of a
// command names a configured server, whose id keys its statistics.
#pragma once

#include <optional>

#include "frame/command.hpp"
#include "frame/library_only.hpp"

namespace ldapcmd {

inline constexpr char kServerNotFound[] = "Error: LDAP server not found";
inline constexpr char kCouldNotRetrieveServer[] =
    "Error: could not retrieve LDAP server configuration";
inline constexpr char kStatsFailure[] = "error retrieving stats: %s\n";

// The first KW_HOST parameter; later ones are passed over.
std::optional<Param> first_host(const Command& cmd) noexcept;

// Zeroes stats and sets its server_id to that of the server the host names. RESULT_FAIL with
// the console message (none for a host of the wrong kind) when no server can be named.
u32 lookup_server(const Command& cmd, Param host, ServerStats& stats) noexcept;

// A statistics call that failed: the platform's text for the code, always a failure.
u32 stats_failure(u32 code) noexcept;

}  // namespace ldapcmd
