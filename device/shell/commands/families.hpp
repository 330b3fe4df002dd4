// SPDX-License-Identifier: Apache-2.0
// The command families of the shell: each file of device/shell/commands/ holds a family's rows
// of the command table and, for a configuration, the running-config writer that spells its lines
// from those rows. device/shell/grammar/table.cpp gathers the rows in order; the running
// configuration (support/running_config.cpp) calls the writers in order.
#pragma once

#include <span>
#include <string>

#include "device/platform/services.hpp"
#include "device/shell/grammar.hpp"
#include "records/records.hpp"

namespace ldapsh::family {

// diagnostics.cpp: `feature ldap`, and the tech-support collection and memory statistics. The
// feature's line goes before the other `lines`; when the feature is off and there are lines, they
// are also followed by `no feature ldap`, so that they replay (they need the feature on) and
// leave it as it was.
std::span<const CommandDef> feature_rows();
std::span<const CommandDef> diagnostics_rows();
void write_feature(device::Platform& platform, std::string& lines);

// table_limits.cpp: `system ldap table-limit`, how many servers, search maps and groups the
// store takes; written when not at the default (or with `all`). Throws device::StoreError when
// the store cannot be read.
std::span<const CommandDef> table_limit_rows();
void write_table_limits(device::Platform& platform, bool all, std::string& out);

// global.cpp: the global deadtime, timeout and port; `all` writes them at their defaults too.
std::span<const CommandDef> global_rows();
void write_global(const ldapcmd::GlobalSettings& g, bool all, std::string& out);

// servers.cpp: `ldap-server host`; `all` writes an empty bind DN, and the timeout and SSL switch
// at their defaults in a negated line, the form that restores them (a port left to the global
// one has no form: the global port is written).
std::span<const CommandDef> server_rows();
void write_server(const ldapcmd::ServerEntry& e, bool all, std::string& out);

// monitoring.cpp: a server's monitoring account, `ldap-server host <host> test`; nothing when
// the server has none. Whether it wrote a stored password. Throws device::StoreError when it
// cannot be read.
std::span<const CommandDef> monitoring_rows();
bool write_monitor(device::Platform& platform, const ldapcmd::ServerEntry& e, bool all,
                   std::string& out);

// search_maps.cpp: `ldap search-map <name>` and the commands of its sub-mode; `all` writes a
// block's empty texts and each block that is off as `no <block>`.
std::span<const CommandDef> search_map_entry_rows();
std::span<const CommandDef> search_map_rows();
void write_search_map(const ldapcmd::SearchMapView& v, bool all, std::string& out);

// groups.cpp: `aaa group server ldap <name>` and the commands of its sub-mode; `all` writes each
// setting at its default in the form that restores it (`no deadtime`, `no-search-map`, ...).
// Throws device::StoreError when a member cannot be read.
std::span<const CommandDef> group_entry_rows();
std::span<const CommandDef> group_rows();
void write_group(device::Platform& platform, const ldapcmd::GroupEntry& g, bool all,
                 std::string& out);

// listings.cpp: the listings of servers, search maps and groups.
std::span<const CommandDef> listing_rows();

// statistics.cpp: a server's statistics, shown and reset.
std::span<const CommandDef> statistics_rows();

// client.cpp: the LDAP client's commands, a test login (`test aaa group`) and the CA file of
// TLS (`ldap tls ca-file`), which the writer writes. Throws device::StoreError when the store
// cannot be read.
std::span<const CommandDef> client_rows();
void write_tls(device::Platform& platform, std::string& out);

// navigation.cpp: moving between the levels: `end`, `configure terminal` and the prefix `do`.
std::span<const CommandDef> navigation_rows();

// session.cpp: this session's own: the pager's length (`terminal length`), the versions of the
// shell, the library loaded and the store (`show version`), the lines of the session (`show
// history`).
std::span<const CommandDef> session_rows();

// shell_served.cpp: what the shell answers itself (running and startup configuration, copy,
// the AAA answers, the event history) and `exit` at the top and in each sub-mode.
std::span<const CommandDef> shell_served_rows();
std::span<const CommandDef> exit_rows(Mode sub_mode);

}  // namespace ldapsh::family
