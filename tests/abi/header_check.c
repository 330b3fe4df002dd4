/* SPDX-License-Identifier: Apache-2.0 */
/* The public header compiles as C, and its packed structs have the records' sizes and offsets. */
#include <stddef.h>

#include "ldapcmd/ldapcmd.h"
#include "ldapcmd/platform.h"

/* Pins the public records to literal sizes and offsets and each listed export to its function
   type, all while compiling as C. Because the numbers are written out, a layout change fails here
   even when the header and the library's own records change together and still agree. The one
   function at the end gives the C++ test the offset of port. */
_Static_assert(sizeof(GlobalSettings) == 108, "GlobalSettings");
_Static_assert(offsetof(GlobalSettings, port) == 104, "GlobalSettings.port");
_Static_assert(sizeof(ServerEntry) == 565, "ServerEntry");
/* Four bytes follow from 561 to the end at 565. */
_Static_assert(offsetof(ServerEntry, enable_ssl) == 561, "ServerEntry.enable_ssl");
_Static_assert(sizeof(MonitorSettings) == 200, "MonitorSettings");
_Static_assert(sizeof(SearchMapConfig) == 584, "SearchMapConfig");
_Static_assert(sizeof(SearchMapBlock) == 324, "SearchMapBlock");
_Static_assert(sizeof(SearchMapView) == 2204, "SearchMapView");
/* The sixth block ends the record: 1880 + 324 = 2204. Five blocks of 324 bytes lie before it, so
   the first starts at 260. */
_Static_assert(offsetof(SearchMapView, blocks[5]) == 1880, "SearchMapView.blocks[5]");
_Static_assert(sizeof(GroupEntry) == 1034, "GroupEntry");
_Static_assert(offsetof(GroupEntry, auth_mech) == 967, "GroupEntry.auth_mech");
_Static_assert(sizeof(ServerStats) == 131, "ServerStats");
_Static_assert(offsetof(ServerStats, failed_transactions) == 63, "ServerStats.failed");
_Static_assert(sizeof(ScriptExecRequest) == 1556, "ScriptExecRequest");
_Static_assert(offsetof(ScriptExecRequest, exec_token) == 784, "ScriptExecRequest.exec_token");
_Static_assert(sizeof(DumpArgs) == 8, "DumpArgs");

/* Every export has the type a C host expects (checked at compile time, nothing is linked). */
typedef uint32_t (*handler_fn)(void *);
/* Compares pointer types without evaluating the address, and the message is the function's name. */
#define SAME_TYPE(fn, type) _Static_assert(__builtin_types_compatible_p(__typeof__(&fn), type), #fn)
SAME_TYPE(config_ldap_global, handler_fn);
SAME_TYPE(config_ldap_server, handler_fn);
SAME_TYPE(config_aaa_server_monitor_params, handler_fn);
SAME_TYPE(config_ldap_search_map, handler_fn);
SAME_TYPE(config_ldap_server_group, handler_fn);
SAME_TYPE(security_show_ldap, handler_fn);
SAME_TYPE(security_show_ldap_searchmap, handler_fn);
SAME_TYPE(show_ldap_servergroup, handler_fn);
SAME_TYPE(show_ldap_statistics, handler_fn);
SAME_TYPE(clear_ldap_statistics, handler_fn);
SAME_TYPE(config_ldap_enable_fm, handler_fn);
SAME_TYPE(show_tech_ldap, handler_fn);
SAME_TYPE(ldap_show_memstats, handler_fn);
SAME_TYPE(print_error_ldap, void (*)(int32_t));
/* The commas of the parameter list are inside parentheses, so the macro still receives two
   arguments. */
SAME_TYPE(pack_and_print, int (*)(void *, void *, uint32_t, const void *, uint32_t, const char *));
SAME_TYPE(ldap_validate_search_filter, int (*)(const char *));
SAME_TYPE(ldap_print_attributes, int (*)(void *, const void *));
/* The record is passed by value, so a caller and the library must agree on its full 131 bytes. */
SAME_TYPE(aaa_rserver_print_stats, void (*)(void *, ServerStats));
SAME_TYPE(sdwrap_debug_dump,
          int (*)(uint32_t, DumpDestination, const void *, uint32_t, const char *));

/* A record a C host builds, as the library reads it. */
uint32_t ldapcmd_c_server_port_offset(void) { return (uint32_t)offsetof(ServerEntry, port); }
