// SPDX-License-Identifier: Apache-2.0
// The calls the library imports from the platform. They stay undefined in the shared object
// and bind at load time to whatever the host puts in its global scope.
#pragma once

#include "platform/codes.hpp"
#include "records/records.hpp"

extern "C" {
using ldapcmd::u32;
using ldapcmd::u64;

u32 cmi_ldap_global_config(u32 handle, u32 op, void* record, u32 mode, void* buf_a, void* buf_b);
u32 cmi_ldap_server_config(u32 handle, u32 op, void* record, u32 mode, void* buf_a, void* buf_b);
u32 cmi_ldap_group_config(u32 handle, u32 op, void* record, u32 mode, void* buf_a, void* buf_b);
u32 cmi_ldap_search_map_config(u32 handle, u32 op, void* record, u32 mode, void* buf_a,
                               void* buf_b);
u32 cmi_ldap_search_map_get(u32 handle, u32 op, void* record, u32 mode, void* buf_a, void* buf_b);
u32 cmi_aaa_ldap_server_monitor_config(u32 handle, u32 object_class, u32 op, void* record, u32 mode,
                                       void* buf_a, void* buf_b);
u32 cmi_aaa_server_stats(u32 handle, u32 object_class, u32 op, void* record, u32 mode, void* buf_a,
                         void* buf_b);

void* cmd_paraminfo_to_rxhandle(void* context);
void cmd_prt_arg_make(void* typed_arg, u32 tag, const void* value, u32 length);
int cmd_prt(void* rx, const char* format, ...);
void* cmd_tuple(u32 tag, const void* value);
int cmd_prt_send(void* rx);

const char* syserr2str(u32 code);
int aaa_server_normalize_ipv6_addr(char* text);
void aaa_server_str_time(u64 time, char* buffer, u32 size);
int vigenere_encrypt_func(const char* clear, int unused_a, int unused_b, char** out,
                          u32* out_length);
int vigenere_decrypt_func(const char* stored, u32 length, int unused_a, int unused_b, char** out,
                          u32* out_length);
int fm_cmi_set_feature_wait(u32 handle, const char* feature, void* buf_a, void* buf_b, u32 action);
int sdwrap_debug_dump(u32 handle, ldapcmd::DumpDestination destination, const void* args,
                      u32 length, const char* routine);
int zon_execute_script_file2(void* request);
}

namespace ldapcmd {
// A typed argument: a 16-byte buffer the output channel fills; its content is the platform's.
struct alignas(8) TypedArg {
  std::array<std::byte, 16> raw;
};
using ConfigCall = u32 (*)(u32, u32, void*, u32, void*, void*);
using AaaCall = u32 (*)(u32, u32, u32, void*, u32, void*, void*);
}  // namespace ldapcmd
