/* SPDX-License-Identifier: Apache-2.0 */
/* A host of its own for the installed libldapcmd, written against the public headers alone:
 * every platform call, a configuration service that keeps the global settings (and has no room
 * for anything else), an output channel that keeps what it is sent, and a command context laid
 * out below 4 GiB. Built with the library linked in (HOST_LOADS undefined) or loading it with
 * dlopen() from the path HOST_LOADS names. Runs three global-settings commands and checks the
 * console bytes, the results and the stored record; exit status 0 when all hold. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "ldapcmd/ldapcmd.h"
#include "ldapcmd/platform.h"

/* Control runs in a loop: main() builds a context with command(), run() calls the library's
   handler on it, and the handler calls back into the services defined here. HOST_HANDLE is planted
   in the context and must come back with each configuration call, or the call is refused. The
   services answer from static state, of which g_global is the only configuration record that SET
   can change. That state is shared and unlocked, so commands run one at a time, and g_low must be
   mapped before the first command() call. */
enum { HOST_HANDLE = 11, HOST_ERR_BAD_CALL = 0x7E000001, HOST_ERR_NO_ROOM = 0x7E000002 };

/* ---- configuration service ----------------------------------------------------------------- */

static GlobalSettings g_global;

static int host_ok(uint32_t handle) { return handle == HOST_HANDLE; }

/* GET and SET copy the whole record, never single fields. A handler that changes one setting must
   therefore read first and write back what it read, or its SET would overwrite the other settings. */
uint32_t cmi_ldap_global_config(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                                void *buf_a, void *buf_b) {
  (void)mode, (void)buf_a, (void)buf_b;
  if (!host_ok(handle) || !record) return HOST_ERR_BAD_CALL;
  if (op == CMI_OP_GET) {
    memcpy(record, &g_global, sizeof g_global);
    return 0;
  }
  if (op == CMI_OP_SET) {
    memcpy(&g_global, record, sizeof g_global);
    return 0;
  }
  return HOST_ERR_BAD_CALL;
}

/* The tables of this host are empty and stay so. */
static uint32_t empty_table(uint32_t handle, uint32_t op, uint32_t not_found, uint32_t end,
                            uint32_t full) {
  /* The handle is checked before the operation, so a wrong handle is a bad call even for an
     operation this table would answer. */
  if (!host_ok(handle)) return HOST_ERR_BAD_CALL;
  switch (op) {
    case CMI_OP_GET:
    case CMI_OP_DELETE:
      return not_found;
    case CMI_OP_GETNEXT:
      /* With no rows, a walk is at its end on the first GETNEXT, whatever key it is given. */
      return end;
    case CMI_OP_SET:
      return full;
    default:
      return HOST_ERR_BAD_CALL;
  }
}

uint32_t cmi_ldap_server_config(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                                void *buf_a, void *buf_b) {
  (void)record, (void)mode, (void)buf_a, (void)buf_b;
  return empty_table(handle, op, ERR_ENTRY_NOT_FOUND, ERR_NO_MORE_ENTRIES, ERR_SERVER_TABLE_FULL);
}
uint32_t cmi_ldap_group_config(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                               void *buf_a, void *buf_b) {
  (void)record, (void)mode, (void)buf_a, (void)buf_b;
  return empty_table(handle, op, ERR_GROUP_NOT_FOUND, ERR_NO_MORE_GROUPS, ERR_GROUP_TABLE_FULL);
}
uint32_t cmi_ldap_search_map_config(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                                    void *buf_a, void *buf_b) {
  (void)record, (void)mode, (void)buf_a, (void)buf_b;
  return empty_table(handle, op, ERR_ENTRY_NOT_FOUND, ERR_NO_MORE_ENTRIES, HOST_ERR_NO_ROOM);
}
uint32_t cmi_ldap_search_map_get(uint32_t handle, uint32_t op, void *record, uint32_t mode,
                                 void *buf_a, void *buf_b) {
  (void)record, (void)mode, (void)buf_a, (void)buf_b;
  /* This service only reads, so SET is answered as a bad call and not as a full table. */
  return empty_table(handle, op, ERR_ENTRY_NOT_FOUND, ERR_NO_MORE_ENTRIES, HOST_ERR_BAD_CALL);
}
uint32_t cmi_aaa_ldap_server_monitor_config(uint32_t handle, uint32_t object_class, uint32_t op,
                                            void *record, uint32_t mode, void *buf_a, void *buf_b) {
  (void)record, (void)mode, (void)buf_a, (void)buf_b;
  if (object_class != AAA_CLASS_LDAP_MONITOR) return HOST_ERR_BAD_CALL;
  /* The last argument answers SET: there is no server entry to attach a monitor to, so the reply
     is "not found" and not "full". */
  return empty_table(handle, op, ERR_ENTRY_NOT_FOUND, ERR_NO_MORE_ENTRIES, ERR_ENTRY_NOT_FOUND);
}
uint32_t cmi_aaa_server_stats(uint32_t handle, uint32_t object_class, uint32_t op, void *record,
                              uint32_t mode, void *buf_a, void *buf_b) {
  (void)record, (void)mode, (void)buf_a, (void)buf_b;
  if (object_class != AAA_CLASS_LDAP_STATS) return HOST_ERR_BAD_CALL;
  return empty_table(handle, op, ERR_ENTRY_NOT_FOUND, ERR_NO_MORE_STATS, ERR_ENTRY_NOT_FOUND);
}

/* ---- output channel ------------------------------------------------------------------------- */

typedef struct {
  uint32_t tag;
  uint32_t length;
  const void *value;
} HostArg; /* inside the library's 16-byte typed-argument buffer */

static char g_output[8192];
static size_t g_output_used;
static char g_sent[8192];
static size_t g_sent_used;
static HostArg g_tuples[64];
static size_t g_tuple_count;
static int g_channel;

/* Text beyond the 8192-byte buffer is cut off silently; the subtraction cannot wrap because
   g_output_used never passes the buffer size. */
static void append(const char *text, size_t n) {
  if (n > sizeof g_output - g_output_used) n = sizeof g_output - g_output_used;
  memcpy(g_output + g_output_used, text, n);
  g_output_used += n;
}

/* The address of g_channel serves as the channel's identity: cmd_prt() and cmd_prt_send() refuse
   any other pointer. */
void *cmd_paraminfo_to_rxhandle(void *context) { return context ? &g_channel : NULL; }

void cmd_prt_arg_make(void *typed_arg, uint32_t tag, const void *value, uint32_t length) {
  /* Built locally and copied in as bytes, so the caller's buffer needs no particular alignment.
     Only the pointer to the value is kept, so the value must outlive the cmd_prt() call that uses
     it. */
  const HostArg a = {tag, length, value};
  memcpy(typed_arg, &a, sizeof a);
}

/* Knows a single conversion, "%s", and each one takes a pointer to a typed argument, not a string.
   The argument's tag decides whether it prints as text or as a number; every other character, a
   lone "%" included, is copied as it stands. */
int cmd_prt(void *rx, const char *format, ...) {
  if (rx != &g_channel || !format) return -1;
  va_list ap;
  va_start(ap, format);
  for (const char *p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      const void *arg = va_arg(ap, const void *);
      ++p;
      /* Leaves the loop instead of returning, so va_end() still runs. The text before this point
         stays in the buffer and the call still returns 0. */
      if (!arg) break;
      HostArg a;
      memcpy(&a, arg, sizeof a);
      char number[16];
      if (LDAPCMD_TAG_TYPE(a.tag) == LDAPCMD_TAG_TYPE_TEXT) {
        /* strnlen() stops at the terminator or at the given length, whichever comes first, so a
           fixed-width field filled to its end is read no further. */
        append(a.value, a.value ? strnlen(a.value, a.length) : 0);
      } else {
        uint32_t v = 0;
        if (a.value) memcpy(&v, a.value, sizeof v);
        /* The largest value, 4294967295, takes ten digits and a terminator, so 16 bytes always
           suffice. */
        append(number, (size_t)snprintf(number, sizeof number, "%u", v));
      }
    } else {
      append(p, 1);
    }
  }
  va_end(ap);
  return 0;
}

/* Hands out slots of a fixed array, so the caller frees nothing. A tuple is valid until the next
   cmd_prt_send(), which starts the array over; after 64 tuples without a send the result is NULL.
   A text value must be non-null and terminated, since its length is taken with strlen(). */
void *cmd_tuple(uint32_t tag, const void *value) {
  if (g_tuple_count == sizeof g_tuples / sizeof g_tuples[0]) return NULL;
  HostArg *a = &g_tuples[g_tuple_count++];
  a->tag = tag;
  a->value = value;
  a->length = LDAPCMD_TAG_TYPE(tag) == LDAPCMD_TAG_TYPE_TEXT ? (uint32_t)strlen(value) : 4;
  return a;
}

/* Moves the pending output to the end of g_sent and empties the buffer and the tuple array for the
   next message. What does not fit in g_sent is dropped. */
int cmd_prt_send(void *rx) {
  if (rx != &g_channel) return -1;
  size_t n = g_output_used;
  if (n > sizeof g_sent - g_sent_used) n = sizeof g_sent - g_sent_used;
  memcpy(g_sent + g_sent_used, g_output, n);
  g_sent_used += n;
  g_output_used = 0;
  g_tuple_count = 0;
  return 0;
}

/* ---- other services -------------------------------------------------------------------------- */

const char *syserr2str(uint32_t code) {
  switch (code) {
    case ERR_ENTRY_NOT_FOUND:
      return "no such entry";
    case ERR_SERVER_TABLE_FULL:
    case ERR_GROUP_TABLE_FULL:
    case HOST_ERR_NO_ROOM:
      return "this host keeps no such entries";
    default:
      return "host error";
  }
}

/* Rewrites the text in place and returns 1. Text that is null or no IPv6 address returns 0 and is
   left as it was. */
int aaa_server_normalize_ipv6_addr(char *text) {
  struct in6_addr a;
  char out[INET6_ADDRSTRLEN];
  if (!text || inet_pton(AF_INET6, text, &a) != 1 || !inet_ntop(AF_INET6, &a, out, sizeof out))
    return 0;
  strcpy(text, out); /* the normal form is never longer than a valid input */
  return 1;
}

void aaa_server_str_time(uint64_t time, char *buffer, uint32_t size) {
  if (!buffer || size == 0) return;
  const time_t t = (time_t)time;
  struct tm tm;
  /* The time is given in UTC. The full form with a four-digit year needs 20 bytes with its
     terminator; if it does not fit, strftime() returns 0 and the buffer's contents are
     unspecified, so an empty string is set. */
  if (!gmtime_r(&t, &tm) || strftime(buffer, size, "%Y-%m-%d %H:%M:%S", &tm) == 0) buffer[0] = 0;
}

/* This host keeps no passwords: its cipher refuses, and the handlers report that. */
int vigenere_encrypt_func(const char *clear, int unused_a, int unused_b, char **out,
                          uint32_t *out_length) {
  (void)clear, (void)unused_a, (void)unused_b, (void)out, (void)out_length;
  return -1;
}
int vigenere_decrypt_func(const char *stored, uint32_t length, int unused_a, int unused_b,
                          char **out, uint32_t *out_length) {
  (void)stored, (void)length, (void)unused_a, (void)unused_b, (void)out, (void)out_length;
  return -1;
}

static uint32_t g_feature_action;
int fm_cmi_set_feature_wait(uint32_t handle, const char *feature, void *buf_a, void *buf_b,
                            uint32_t action) {
  (void)buf_a, (void)buf_b;
  if (!host_ok(handle) || !feature || strcmp(feature, "ldap") != 0) return -1;
  g_feature_action = action;
  return 0;
}

int sdwrap_debug_dump(uint32_t handle, DumpDestination destination, const void *args,
                      uint32_t length, const char *routine) {
  (void)destination, (void)args, (void)length, (void)routine;
  return host_ok(handle) ? 0 : -1;
}

/* No script runner on this host. */
int zon_execute_script_file2(void *request) {
  (void)request;
  return -1;
}

/* ---- running a command ------------------------------------------------------------------------
 */

typedef uint32_t (*Handler)(void *context);

static unsigned char *g_low; /* context, parameter records and values: 32-bit addresses */

static void put32(unsigned char *at, uint32_t v) { memcpy(at, &v, sizeof v); }
/* Cuts a pointer to its low 32 bits, which loses nothing only for addresses inside g_low. */
static uint32_t word_of(const void *p) { return (uint32_t)(uintptr_t)p; }

/* One command of numeric parameters: keyword ids and values, in order. */
static void *command(int negated, size_t count, const uint32_t *keywords, const uint32_t *values) {
  /* Every command reuses the same page, so building one invalidates the context before it.
     Clearing it keeps old parameters from leaking into the next command. */
  memset(g_low, 0, 4096);
  unsigned char *ctx = g_low;
  ctx[LDAPCMD_CTX_PARAM_COUNT] = (unsigned char)count;
  put32(ctx + LDAPCMD_CTX_NEGATED, (uint32_t)negated);
  put32(ctx + LDAPCMD_CTX_SERVICE_HANDLE, HOST_HANDLE);
  put32(ctx + LDAPCMD_CTX_SUPERVISOR_STATE, 1);
  for (size_t i = 0; i < count; ++i) {
    /* Records start halfway into the page, 64 bytes apart, each with its value 32 bytes in.
       Parameter 1, for example, has its record at offset 2112 and its value at 2144. The page has
       room for 32 of them. */
    unsigned char *rec = g_low + 2048 + i * 64;
    unsigned char *value = rec + 32;
    put32(value, values[i]);
    put32(rec + LDAPCMD_PARAM_KEYWORD_ID, keywords[i]);
    put32(rec + LDAPCMD_PARAM_VALUE_KIND, VALUE_UINT32);
    put32(rec + LDAPCMD_PARAM_VALUE, word_of(value));
    put32(ctx + LDAPCMD_CTX_PARAMS + 4 * i, word_of(rec));
  }
  return ctx;
}

/* Runs a handler with standard output caught: the console bytes it wrote. */
static uint32_t run(Handler h, void *context, char *console, size_t size) {
  /* Pushes out text already buffered, which would otherwise land in the temporary file and be
     taken for the handler's output. */
  fflush(stdout);
  FILE *catch = tmpfile();
  const int saved = dup(STDOUT_FILENO);
  if (!catch || saved < 0) {
    perror("host: cannot catch the console");
    exit(2);
  }
  dup2(fileno(catch), STDOUT_FILENO);
  const uint32_t result = h(context);
  /* The handler's text may still sit in the stdio buffer. It must be flushed before the descriptor
     is restored, or it would go to the real output and be missing from the capture. */
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  /* Descriptor 1 shared its file offset with this stream, so the offset now stands after the
     handler's last byte and reading has to start over. */
  rewind(catch);
  /* One byte is held back for the terminator, so longer output is cut to size - 1 bytes. */
  const size_t n = fread(console, 1, size - 1, catch);
  console[n] = 0;
  fclose(catch);
  return result;
}

static int failures;
static void expect(int ok, const char *what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

int main(void) {
  Handler global = NULL;
#ifdef HOST_LOADS
  /* RTLD_NOW resolves all function references at load, so a platform call nobody provides fails
     here with a message and not in the middle of a command. */
  void *so = dlopen(HOST_LOADS, RTLD_NOW);
  if (!so) {
    fprintf(stderr, "host: cannot load %s: %s\n", HOST_LOADS, dlerror());
    return 2;
  }
  *(void **)&global = dlsym(so, "config_ldap_global");
  if (!global) {
    fprintf(stderr, "host: config_ldap_global is not exported\n");
    return 2;
  }
#else
  global = config_ldap_global;
#endif
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
  flags |= MAP_32BIT; /* on 64-bit the context's address words need memory below 4 GiB */
#endif
  g_low = mmap(NULL, 4096, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (g_low == MAP_FAILED) {
    perror("host: mmap");
    return 2;
  }

  /* A new device's settings, with bytes the handler must keep. */
  g_global.deadtime = 0;
  g_global.timeout = 5;
  g_global.port = 389;
  /* Distinct non-zero bytes, 1, 2, 3 and so on, so that clearing or shifting them would be
     noticed. */
  for (size_t i = 0; i < sizeof g_global.kept_4; ++i) g_global.kept_4[i] = (uint8_t)(i + 1);
  const GlobalSettings initial = g_global;

  char console[1024];
  static const char warning[] =
      "\nWarning: Ldap global port configuration cli will be deprecated.\n\n";

  const uint32_t port_kw[] = {KW_PORT}, port_v[] = {636};
  uint32_t r = run(global, command(0, 1, port_kw, port_v), console, sizeof console);
  expect(r == RESULT_OK, "ldap-server port 636 succeeds");
  expect(strcmp(console, warning) == 0, "ldap-server port 636 prints the deprecation warning");
  expect(g_global.port == 636 && g_global.timeout == 5, "port 636 stored, timeout kept");

  const uint32_t both_kw[] = {KW_TIMEOUT, KW_DEADTIME}, both_v[] = {10, 3};
  r = run(global, command(0, 2, both_kw, both_v), console, sizeof console);
  expect(r == RESULT_OK && console[0] == 0, "timeout 10 deadtime 3 succeeds silently");
  expect(g_global.timeout == 10 && g_global.deadtime == 3 && g_global.port == 636,
         "timeout and deadtime stored in one write");
  expect(memcmp(g_global.kept_4, initial.kept_4, sizeof initial.kept_4) == 0,
         "the bytes the handler does not own are kept");

  /* Taken afresh, since the earlier commands have moved the settings on to timeout 10, deadtime 3
     and port 636. */
  const GlobalSettings before = g_global;
  /* The valid keyword comes first on purpose: a handler that stored each value as it read it would
     leave timeout 20 behind before meeting the bad one. */
  const uint32_t bad_kw[] = {KW_TIMEOUT, KW_IDLE_TIME}, bad_v[] = {20, 1};
  r = run(global, command(0, 2, bad_kw, bad_v), console, sizeof console);
  expect(r == RESULT_FAIL && console[0] == 0, "an unknown keyword fails without a message");
  expect(memcmp(&g_global, &before, sizeof before) == 0, "the failed command wrote nothing");

  /* The value 1 must be ignored: the negated form puts back 389, not the number given. */
  const uint32_t no_kw[] = {KW_PORT}, no_v[] = {1};
  r = run(global, command(1, 1, no_kw, no_v), console, sizeof console);
  expect(r == RESULT_OK && strcmp(console, warning) == 0 && g_global.port == 389,
         "no ldap-server port restores 389 and warns");
  expect(g_sent_used == 0 && g_feature_action == 0, "nothing was sent, no feature switched");

  munmap(g_low, 4096);
#ifdef HOST_LOADS
  /* Comes after the last command, because the handler's code is unmapped once the library is
     unloaded. */
  dlclose(so);
#endif
  /* Status 1 means a check failed; status 2, returned earlier or from run(), means the host could
     not be set up. */
  return failures ? 1 : 0;
}
