/* SPDX-License-Identifier: Apache-2.0 */
/* libldapcmd: command handlers of a network device's LDAP client.
 *
 * The public C interface for hosts that load the library: the exported handlers and helpers,
 * the constants of the command context, and the records exchanged with the configuration
 * service, spelled as packed C structs. The calls that a host must provide are declared in
 * <ldapcmd/platform.h>. */
#ifndef LDAPCMD_LDAPCMD_H
#define LDAPCMD_LDAPCMD_H

#include <stdint.h>

/* ---- version ------------------------------------------------------------------------------
 * The project's one version number: the build, the packages and the shell take it from here.
 * The major version names the binary interface: the library is libldapcmd.so.<major> and its
 * symbols carry the version node LIBLDAPCMD_<major>. Macros only: they cost no export. */
#define LDAPCMD_VERSION_MAJOR 1
#define LDAPCMD_VERSION_MINOR 0
#define LDAPCMD_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* ---- keyword ids of the command grammar ------------------------------------------------- */
enum {
#define LDAPCMD_KW(id, name) KW_##name = id,
#define LDAPCMD_KW_RANGE(first, last) LDAPCMD_KW_FIRST = first, LDAPCMD_KW_LAST = last,
#include "ldapcmd/keywords.def"
};

/* ---- parameter value kinds and host kinds ----------------------------------------------- */
enum {
  VALUE_STRING = 1,
  VALUE_UINT32 = 0x40100001,
  VALUE_HOST = 0x40000008,
  HOST_IPV4 = 0x40000002,
  HOST_IPV6 = 0x40000004,
  HOST_NAME = 8,
};

/* ---- handler results --------------------------------------------------------------------- */
enum {
  RESULT_OK = 0,
  RESULT_FAIL = 1,
  RESULT_GROUP_FAIL = 247,
};

/* ---- configuration service --------------------------------------------------------------- */
enum {
  CMI_OP_GET = 1,
  CMI_OP_GETNEXT = 2,
  CMI_OP_SET = 3,
  CMI_OP_CLEAR = 3, /* on statistics */
  CMI_OP_DELETE = 4,
  CMI_MODE_ONE = 1, /* per-server reads of the AAA services and the statistics lookups */
  CMI_MODE_ALL = 2, /* every other call */
  AAA_CLASS_LDAP_STATS = 4241,
  AAA_CLASS_LDAP_MONITOR = 4242,
};

enum {
  ERR_ENTRY_NOT_FOUND = 0x41000002,
  ERR_GROUP_NOT_FOUND = 0x41000003,
  ERR_NO_MORE_ENTRIES = 0x41000004,
  ERR_NO_MORE_GROUPS = 0x41000005,
  ERR_SERVER_TABLE_FULL = 0x41000006,
  ERR_GROUP_TABLE_FULL = 0x41000007,
  ERR_MONITOR_NOT_SET = 0x409b001a,
  ERR_NO_MORE_STATS = 0x409b001c,
};

/* ---- record constants -------------------------------------------------------------------- */
enum {
  ADDR_IPV4 = 1,
  ADDR_IPV6 = 2,
  ADDR_NAME = 16,
  MAP_BLOCK_NONE = 0,
#define LDAPCMD_MAP_BLOCK(kind, name, keyword, label) MAP_BLOCK_##name = kind,
#include "ldapcmd/map_blocks.def"
  MECH_DEFAULT = 0,
  MECH_PLAIN = 1,
  MECH_GSSAPI_KERB5 = 2,
  MECH_GSSAPI_MD5_DIGEST = 3,
  FM_ACTION_ENABLE = 3,
  FM_ACTION_DISABLE = 4,
};

/* ---- output tags: type byte, component 0xCD, element index ------------------------------- */
#define LDAPCMD_TAG_TYPE_ENUM 0x02u
#define LDAPCMD_TAG_TYPE_UINT32 0x11u
#define LDAPCMD_TAG_TYPE_COUNTER 0x14u
#define LDAPCMD_TAG_TYPE_TEXT 0x30u
#define LDAPCMD_TAG_COMPONENT 0xCDu
#define LDAPCMD_TAG_TYPE(tag) ((uint32_t)(tag) >> 24)
#define LDAPCMD_TAG_ELEMENT(tag) ((uint32_t)(tag)&0xFFFFu)
#define LDAPCMD_TAG_MAKE(type, element) \
  ((LDAPCMD_TAG_TYPE_##type << 24) | (LDAPCMD_TAG_COMPONENT << 16) | (element))

/* LDAPCMD_TAG_<ID> for every tag of the listings (ldapcmd/tags.def) */
enum {
#define LDAPCMD_TAG(id, type, element, name) LDAPCMD_TAG_##id = LDAPCMD_TAG_MAKE(type, element),
#include "ldapcmd/tags.def"
};

/* ---- the command context (byte offsets; every target, 32- and 64-bit) -------------------- */
#define LDAPCMD_CTX_PARAM_COUNT 0u         /* u8 */
#define LDAPCMD_CTX_NEGATED 12u            /* u32 */
#define LDAPCMD_CTX_EXEC_TOKEN 16u         /* u32 */
#define LDAPCMD_CTX_SKIP_FLAG 20u          /* u32 */
#define LDAPCMD_CTX_SKIP_BYTE 36u          /* u8 */
#define LDAPCMD_CTX_SERVICE_HANDLE 40u     /* u32 */
#define LDAPCMD_CTX_SERVICE_BUF_A 776u     /* 64 bytes */
#define LDAPCMD_CTX_SERVICE_BUF_B 840u     /* 64 bytes */
#define LDAPCMD_CTX_PARAMS 904u            /* 64 x u32 addresses of ParamRecord */
#define LDAPCMD_CTX_SUPERVISOR_STATE 1160u /* u32, 1 on the active supervisor */
#define LDAPCMD_CTX_SIZE 1164u
#define LDAPCMD_MAX_PARAMS 64u

#define LDAPCMD_PARAM_KEYWORD_ID 0u /* u32 */
#define LDAPCMD_PARAM_VALUE_KIND 4u /* u32 */
#define LDAPCMD_PARAM_VALUE 16u     /* u32 address of a text or of a u32 */
#define LDAPCMD_PARAM_HOST_KIND 20u /* u32 */
#define LDAPCMD_PARAM_SIZE 24u

/* ---- records (packed, native byte order, NUL-padded texts) -------------------------------- */
#define LDAPCMD_PACKED __attribute__((packed))

typedef struct LDAPCMD_PACKED {
  uint32_t deadtime;
  uint8_t kept_4[72];
  uint32_t timeout;
  uint8_t kept_80[24];
  uint32_t port;
} GlobalSettings; /* 108 bytes */

typedef struct LDAPCMD_PACKED {
  uint32_t server_id;
  char host[256];
  uint32_t addr_kind;
  uint32_t password_form;
  uint8_t kept_268[65];
  uint32_t port;
  uint8_t kept_337[4];
  uint32_t new_flag;
  uint32_t new_word;
  uint8_t kept_349[8];
  uint32_t timeout;
  uint8_t kept_361[8];
  char rootdn[128];
  char password[64];
  uint32_t enable_ssl;
} ServerEntry; /* 565 bytes */

typedef struct LDAPCMD_PACKED {
  uint32_t server_id;
  uint32_t idle_time;
  char test_user[32];
  char test_password[32];
  char test_dn[128];
} MonitorSettings; /* 200 bytes */

typedef struct LDAPCMD_PACKED {
  char map_name[256];
  uint32_t block_kind;
  uint32_t enabled;
  char base_dn[128];
  char attribute_name[64];
  char search_filter[128];
} SearchMapConfig; /* 584 bytes */

typedef struct LDAPCMD_PACKED {
  uint32_t present;
  char base_dn[128];
  char attribute_name[64];
  char search_filter[128];
} SearchMapBlock; /* 324 bytes */

typedef struct LDAPCMD_PACKED {
  uint32_t reserved_head;
  char map_name[256];
  SearchMapBlock blocks[6];
} SearchMapView; /* 2204 bytes */

typedef struct LDAPCMD_PACKED {
  uint32_t reserved_head;
  char group_name[256];
  uint32_t server_ids[64];
  uint32_t server_count;
  uint32_t reserved_mid;
  uint32_t deadtime;
  uint32_t mode_flag;
  uint32_t bind_first;
  char append_filter[63];
  uint32_t compare_flag;
  char password_attribute[63];
  uint32_t certdn_match;
  uint32_t group_validation;
  uint32_t pubkey_ssh;
  char vrf_name[33];
  char search_map_name[256];
  uint32_t auth_mech;
  uint8_t reserved_tail[63];
} GroupEntry; /* 1034 bytes */

typedef struct LDAPCMD_PACKED {
  uint32_t server_id;
  uint8_t server_state;
  uint8_t monitored;
  uint8_t reserved_byte;
  uint64_t since_time;
  uint64_t previous_state_time;
  uint64_t total_dead_time;
  uint32_t times_dead;
  uint32_t requests_sent;
  uint32_t requests_timed_out;
  uint32_t responses_not_processed;
  uint32_t responses_with_errors;
  uint32_t reserved_word;
  uint32_t responses_unmatched;
  uint32_t successful_transactions;
  uint32_t failed_transactions;
  uint8_t reserved_tail[64];
} ServerStats; /* 131 bytes */

typedef struct LDAPCMD_PACKED {
  uint8_t reserved_0[4];
  char script_path[128];
  uint8_t reserved_132[644];
  uint32_t exec_mode_a;
  uint32_t exec_mode_b;
  uint32_t exec_token;
  uint8_t reserved_788[768];
} ScriptExecRequest; /* 1556 bytes */

typedef struct LDAPCMD_PACKED {
  uint32_t dump_arg;
  uint8_t detail;
  uint8_t reserved[3];
} DumpArgs; /* 8 bytes */

typedef struct {
  uint32_t word0, word1;
} DumpDestination; /* passed by value: {0xFE000000, 501} */

/* ---- exports: the handlers, one context pointer in and a RESULT_* out, and the helpers ----- */
#define LDAPCMD_HANDLER(name) uint32_t name(void *context);
#define LDAPCMD_HELPER(ret, name, params) ret name params;
#include "ldapcmd/exports.def"

#ifdef __cplusplus
}
#endif

#endif /* LDAPCMD_LDAPCMD_H */
