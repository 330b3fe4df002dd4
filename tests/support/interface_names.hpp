// SPDX-License-Identifier: Apache-2.0
// The names of the library's binary interface: its 18 exports and the 20 platform calls it
// imports, for the tests that read its symbol table.
#pragma once

#include <set>
#include <string>

namespace testing_support {

inline const std::set<std::string> kExports = {
    "config_ldap_global",           "config_ldap_server",       "config_aaa_server_monitor_params",
    "config_ldap_search_map",       "config_ldap_server_group", "security_show_ldap",
    "security_show_ldap_searchmap", "show_ldap_servergroup",    "show_ldap_statistics",
    "clear_ldap_statistics",        "config_ldap_enable_fm",    "show_tech_ldap",
    "ldap_show_memstats",           "print_error_ldap",         "pack_and_print",
    "ldap_validate_search_filter",  "ldap_print_attributes",    "aaa_rserver_print_stats",
};

inline const std::set<std::string> kPlatformCalls = {
    "cmi_ldap_global_config",
    "cmi_ldap_server_config",
    "cmi_ldap_group_config",
    "cmi_ldap_search_map_config",
    "cmi_ldap_search_map_get",
    "cmi_aaa_ldap_server_monitor_config",
    "cmi_aaa_server_stats",
    "cmd_paraminfo_to_rxhandle",
    "cmd_prt_arg_make",
    "cmd_prt",
    "cmd_tuple",
    "cmd_prt_send",
    "syserr2str",
    "aaa_server_normalize_ipv6_addr",
    "aaa_server_str_time",
    "vigenere_encrypt_func",
    "vigenere_decrypt_func",
    "fm_cmi_set_feature_wait",
    "sdwrap_debug_dump",
    "zon_execute_script_file2",
};

}  // namespace testing_support
