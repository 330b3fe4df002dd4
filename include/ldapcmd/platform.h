/* SPDX-License-Identifier: Apache-2.0 */
/* The calls that libldapcmd imports. A host provides every one of them, with C linkage, in its
 * global scope (an executable linked with -rdynamic, or a library loaded RTLD_GLOBAL first),
 * and serves each synchronously on the calling thread. */
#ifndef LDAPCMD_PLATFORM_H
#define LDAPCMD_PLATFORM_H

#include "ldapcmd/ldapcmd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* configuration service: handle, operation, record, mode word, &service_buf_a, &service_buf_b */
uint32_t cmi_ldap_global_config(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                                void *buf_a, void *buf_b);
uint32_t cmi_ldap_server_config(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                                void *buf_a, void *buf_b);
uint32_t cmi_ldap_group_config(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                               void *buf_a, void *buf_b);
uint32_t cmi_ldap_search_map_config(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                                    void *buf_a, void *buf_b);
uint32_t cmi_ldap_search_map_get(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                                 void *buf_a, void *buf_b);
/* AAA calls carry the object class after the handle */
uint32_t cmi_aaa_ldap_server_monitor_config(uint32_t handle, uint32_t object_class, uint32_t op,
                                            void *record, uint32_t mode, void *buf_a, void *buf_b);
uint32_t cmi_aaa_server_stats(uint32_t handle, uint32_t object_class, uint32_t op, void *record,
                              uint32_t mode, void *buf_a, void *buf_b);

/* output channel */
void *cmd_paraminfo_to_rxhandle(void *context); /* NULL: no output channel */
void cmd_prt_arg_make(void *typed_arg, uint32_t tag, const void *value, uint32_t length);
int cmd_prt(void *rx, const char *format, ...);   /* each "%s" takes one typed-argument pointer */
void *cmd_tuple(uint32_t tag, const void *value); /* valid until the next cmd_prt_send */
int cmd_prt_send(void *rx);

/* other platform services */
const char *syserr2str(uint32_t code);          /* never NULL */
int aaa_server_normalize_ipv6_addr(char *text); /* low byte 1: valid, rewritten in place */
void aaa_server_str_time(uint64_t time, char *buffer, uint32_t size);
int vigenere_encrypt_func(const char *clear, int unused_a, int unused_b, char **out,
                          uint32_t *out_length);
int vigenere_decrypt_func(const char *stored, uint32_t length, int unused_a, int unused_b,
                          char **out, uint32_t *out_length); /* out is released with free() */
int fm_cmi_set_feature_wait(uint32_t handle, const char *feature, void *buf_a, void *buf_b,
                            uint32_t action);
int sdwrap_debug_dump(uint32_t handle, DumpDestination destination, const void *args,
                      uint32_t length, const char *routine);
int zon_execute_script_file2(void *request); /* ScriptExecRequest, 1556 bytes */

#ifdef __cplusplus
}
#endif

#endif /* LDAPCMD_PLATFORM_H */
