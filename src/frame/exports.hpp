// SPDX-License-Identifier: Apache-2.0
// The library's exported names, with C linkage. Each is defined once, in its family's file.
#pragma once

#include "records/records.hpp"

#define LDAPCMD_EXPORT extern "C" __attribute__((visibility("default")))

LDAPCMD_EXPORT ldapcmd::u32 config_ldap_global(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 config_ldap_server(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 config_aaa_server_monitor_params(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 config_ldap_search_map(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 config_ldap_server_group(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 security_show_ldap(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 security_show_ldap_searchmap(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 show_ldap_servergroup(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 show_ldap_statistics(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 clear_ldap_statistics(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 config_ldap_enable_fm(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 show_tech_ldap(void* context) noexcept;
LDAPCMD_EXPORT ldapcmd::u32 ldap_show_memstats(void* context) noexcept;

LDAPCMD_EXPORT void print_error_ldap(ldapcmd::i32 code) noexcept;
LDAPCMD_EXPORT int pack_and_print(void* rx, void* typed_arg, ldapcmd::u32 tag, const void* value,
                                  ldapcmd::u32 length, const char* format) noexcept;
LDAPCMD_EXPORT int ldap_validate_search_filter(const char* text) noexcept;
LDAPCMD_EXPORT int ldap_print_attributes(void* rx, const void* block) noexcept;
LDAPCMD_EXPORT void aaa_rserver_print_stats(void* rx, ldapcmd::ServerStats record) noexcept;
