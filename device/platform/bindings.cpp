// SPDX-License-Identifier: Apache-2.0
// The imported calls of the library, served by the device platform. Exported from every
// executable that carries the platform, so the library binds to them when it is loaded.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "device/platform/diag_services.hpp"
#include "device/platform/errors.hpp"
#include "device/platform/observer.hpp"
#include "device/platform/output.hpp"
#include "device/platform/services.hpp"
#include "device/platform/time_text.hpp"
#include "platform/imports.hpp"

namespace device {

namespace {
CallObserver* g_observer = nullptr;

// The device's typed argument, inside the library's 16-byte buffer.
struct ArgBody {
  u32 tag;
  u32 length;
  const void* value;
};
static_assert(sizeof(ArgBody) <= 16);

// A print's values read in place; more than this many (no listing has) go to the heap.
constexpr std::size_t kValuesInline = 16;

// cmd_tuple's arguments live until the next send.
thread_local std::deque<ArgBody> g_tuples;

u32 value_width(u32 tag, const void* value) {
  switch (ldapcmd::tag_type(tag)) {
    case ldapcmd::TagType::Enum:
    case ldapcmd::TagType::Uint32:
    case ldapcmd::TagType::Counter:
      return sizeof(u32);
    case ldapcmd::TagType::Text:
      break;
  }
  // A text, and a value of a type no tag has: up to its NUL.
  return value ? static_cast<u32>(std::strlen(static_cast<const char*>(value))) : 0;
}

template <class Serve>
long observed(PlatformCall call, Serve&& serve) {
  if (g_observer) {
    if (const auto answer = g_observer->before(call)) {
      g_observer->after(call, *answer);
      return *answer;
    }
  }
  const long result = serve();
  if (g_observer) g_observer->after(call, result);
  return result;
}

u32 config_call(Fn fn, std::size_t size, u32 handle, u32 op, void* record, u32 mode, void* a,
                void* b, u32 (Platform::*serve)(u32, void*, u32)) {
  PlatformCall c{fn, handle, 0, op, mode, record, size, a, b};
  return static_cast<u32>(observed(c, [&]() -> long {
    Platform* p = platform_for(handle);
    return p ? (p->*serve)(op, record, mode) : DEVERR_NO_SERVICE;
  }));
}

u32 aaa_call(Fn fn, std::size_t size, u32 handle, u32 cls, u32 op, void* record, u32 mode, void* a,
             void* b, u32 (Platform::*serve)(u32, u32, void*, u32)) {
  PlatformCall c{fn, handle, cls, op, mode, record, size, a, b};
  return static_cast<u32>(observed(c, [&]() -> long {
    Platform* p = platform_for(handle);
    return p ? (p->*serve)(cls, op, record, mode) : DEVERR_NO_SERVICE;
  }));
}

// The cipher's answer in a buffer the caller releases with free(); the platform's own copy (a
// clear password, when deciphered) is wiped.
int hand_out(std::optional<std::string>& answer, char** out, u32* out_length) {
  if (!answer || answer->empty()) return -1;
  std::string& text = *answer;
  const std::size_t n = text.size();
  char* buf = static_cast<char*>(std::malloc(n + 1));
  if (buf != nullptr) {
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    *out = buf;
    *out_length = static_cast<u32>(n);
  }
  wipe(text);
  return buf != nullptr ? 0 : -1;
}

}  // namespace

void set_call_observer(CallObserver* observer) { g_observer = observer; }

const char* fn_name(Fn fn) {
  static constexpr const char* kNames[] = {
#define LDAPCMD_IMPORT(id, ret, name, params) #name,
#include "ldapcmd/imports.def"
  };
  return kNames[static_cast<int>(fn)];
}

}  // namespace device

using namespace device;
using ldapcmd::u64;

extern "C" {

u32 cmi_ldap_global_config(u32 h, u32 op, void* rec, u32 mode, void* a, void* b) {
  return config_call(Fn::GlobalConfig, sizeof(ldapcmd::GlobalSettings), h, op, rec, mode, a, b,
                     &Platform::global_config);
}
u32 cmi_ldap_server_config(u32 h, u32 op, void* rec, u32 mode, void* a, void* b) {
  return config_call(Fn::ServerConfig, sizeof(ldapcmd::ServerEntry), h, op, rec, mode, a, b,
                     &Platform::server_config);
}
u32 cmi_ldap_group_config(u32 h, u32 op, void* rec, u32 mode, void* a, void* b) {
  return config_call(Fn::GroupConfig, sizeof(ldapcmd::GroupEntry), h, op, rec, mode, a, b,
                     &Platform::group_config);
}
u32 cmi_ldap_search_map_config(u32 h, u32 op, void* rec, u32 mode, void* a, void* b) {
  return config_call(Fn::SearchMapConfig, sizeof(ldapcmd::SearchMapConfig), h, op, rec, mode, a, b,
                     &Platform::search_map_config);
}
u32 cmi_ldap_search_map_get(u32 h, u32 op, void* rec, u32 mode, void* a, void* b) {
  return config_call(Fn::SearchMapGet, sizeof(ldapcmd::SearchMapView), h, op, rec, mode, a, b,
                     &Platform::search_map_get);
}
u32 cmi_aaa_ldap_server_monitor_config(u32 h, u32 cls, u32 op, void* rec, u32 mode, void* a,
                                       void* b) {
  return aaa_call(Fn::MonitorConfig, sizeof(ldapcmd::MonitorSettings), h, cls, op, rec, mode, a, b,
                  &Platform::monitor_config);
}
u32 cmi_aaa_server_stats(u32 h, u32 cls, u32 op, void* rec, u32 mode, void* a, void* b) {
  return aaa_call(Fn::ServerStats, sizeof(ldapcmd::ServerStats), h, cls, op, rec, mode, a, b,
                  &Platform::server_stats);
}

void* cmd_paraminfo_to_rxhandle(void* context) {
  PlatformCall c{Fn::RxHandle};
  c.record = context;
  void* rx = nullptr;
  observed(c, [&]() -> long {
    u32 id = 0;
    std::memcpy(&id, static_cast<const char*>(context) + kContextRxId, sizeof id);
    rx = id ? OutputChannel::find(id) : nullptr;
    return rx != nullptr;
  });
  return rx;
}

void cmd_prt_arg_make(void* typed_arg, u32 tag, const void* value, u32 length) {
  PlatformCall c{Fn::PrtArgMake};
  c.record = typed_arg;
  c.args = {const_cast<void*>(value)};
  c.op = tag;
  c.mode = length;
  observed(c, [&]() -> long {
    const ArgBody body{tag, length, value};
    std::memcpy(typed_arg, &body, sizeof body);
    return 0;
  });
}

int cmd_prt(void* rx, const char* format, ...) {
  // Every "%s" takes the next typed argument; a null pointer ends the list early. The values
  // are read where the handler keeps them and copied once, into the channel's buffer.
  const char* f = format ? format : "";
  std::array<Value, kValuesInline> inline_values;
  std::vector<Value> more;  // a print of more values than any listing has
  std::size_t count = 0;
  va_list ap;
  va_start(ap, format);
  for (const char* at = std::strchr(f, '%'); at != nullptr && at[1] != '\0';
       at = std::strchr(at + 2, '%')) {
    if (at[1] == 's') {
      const void* arg = va_arg(ap, const void*);
      if (!arg) break;
      ArgBody body;
      std::memcpy(&body, arg, sizeof body);
      const Value v{body.tag,
                    body.value ? std::string_view(static_cast<const char*>(body.value), body.length)
                               : std::string_view()};
      if (count < inline_values.size()) {
        inline_values[count] = v;
      } else {
        if (more.empty()) more.assign(inline_values.begin(), inline_values.end());
        more.push_back(v);
      }
      ++count;
    }
  }
  va_end(ap);
  const std::span<const Value> values =
      more.empty() ? std::span<const Value>(inline_values.data(), count) : more;
  PrintView p{f, values};
  PlatformCall c{Fn::Prt};
  c.record = rx;
  c.args = {const_cast<char*>(format), &p};
  return static_cast<int>(observed(c, [&]() -> long {
    auto* channel = static_cast<OutputChannel*>(rx);
    if (!channel) return -1;
    channel->append(f, values);
    return 0;
  }));
}

void* cmd_tuple(u32 tag, const void* value) {
  PlatformCall c{Fn::Tuple};
  c.op = tag;
  c.record = const_cast<void*>(value);
  void* arg = nullptr;
  observed(c, [&]() -> long {
    arg = &g_tuples.emplace_back(ArgBody{tag, value_width(tag, value), value});
    return 0;
  });
  return arg;
}

int cmd_prt_send(void* rx) {
  PlatformCall c{Fn::PrtSend};
  c.record = rx;
  return static_cast<int>(observed(c, [&]() -> long {
    auto* channel = static_cast<OutputChannel*>(rx);
    if (!channel) return -1;
    // A statistics send names its server: the one whose record the service handed out last.
    Platform* p = current_platform();
    channel->send(p ? p->take_statistics_host() : std::nullopt);
    g_tuples.clear();
    return 0;
  }));
}

const char* syserr2str(u32 code) {
  PlatformCall c{Fn::Syserr2str};
  c.op = code;
  const char* text = nullptr;
  observed(c, [&]() -> long {
    text = error_text(code);
    return 0;
  });
  return text ? text : error_text(code);
}

int aaa_server_normalize_ipv6_addr(char* text) {
  PlatformCall c{Fn::NormalizeIpv6};
  c.record = text;
  return static_cast<int>(observed(c, [&]() -> long {
    if (!text) return 0;
    const auto normal = normalize_ipv6(std::string_view(text, strnlen(text, 256)));
    if (!normal) return 0;  // refused: the text is left as it was
    std::memcpy(text, normal->c_str(), normal->size() + 1);
    return 1;
  }));
}

void aaa_server_str_time(u64 time, char* buffer, u32 size) {
  PlatformCall c{Fn::StrTime};
  c.record = buffer;
  c.mode = size;
  c.args = {&time};
  observed(c, [&]() -> long {
    write_time_text(time, buffer, size);  // size 0 writes nothing
    return 0;
  });
}

int vigenere_encrypt_func(const char* clear, int unused_a, int unused_b, char** out,
                          u32* out_length) {
  PlatformCall c{Fn::Encrypt};
  c.record = const_cast<char*>(clear);
  c.args = {out, out_length};
  c.op = static_cast<u32>(unused_a);
  c.mode = static_cast<u32>(unused_b);
  return static_cast<int>(observed(c, [&]() -> long {
    Platform* p = current_platform();
    if (!p || !clear || !out || !out_length) return -1;
    auto stored = p->cipher().encipher(clear);
    return hand_out(stored, out, out_length);
  }));
}

int vigenere_decrypt_func(const char* stored, u32 length, int unused_a, int unused_b, char** out,
                          u32* out_length) {
  PlatformCall c{Fn::Decrypt};
  c.record = const_cast<char*>(stored);
  c.record_size = length;
  c.args = {out, out_length};
  c.op = static_cast<u32>(unused_a);
  c.mode = static_cast<u32>(unused_b);
  return static_cast<int>(observed(c, [&]() -> long {
    Platform* p = current_platform();
    if (!p || !stored || !out || !out_length || length == 0) return -1;
    // The length counts the terminating NUL.
    auto clear = p->cipher().decipher(std::string_view(stored, strnlen(stored, length - 1)));
    return hand_out(clear, out, out_length);
  }));
}

// The observer sees the feature name as the record, the action as op.
int fm_cmi_set_feature_wait(u32 h, const char* feature, void* a, void* b, u32 action) {
  PlatformCall c{Fn::FeatureWait, h, 0, action, 0, const_cast<char*>(feature), 0, a, b};
  return static_cast<int>(observed(c, [&]() -> long {
    Platform* p = platform_for(h);
    return p ? set_feature(*p, feature, action) : DEVERR_NO_SERVICE;
  }));
}

// The observer sees the destination words as object_class and op, the length as mode, the
// argument block as the record and the routine name as args[0].
int sdwrap_debug_dump(u32 h, ldapcmd::DumpDestination destination, const void* args, u32 length,
                      const char* routine) {
  PlatformCall c{Fn::DebugDump,
                 h,
                 destination.word0,
                 destination.word1,
                 length,
                 const_cast<void*>(args),
                 args ? std::min<std::size_t>(length, sizeof(ldapcmd::DumpArgs)) : 0};
  c.args = {const_cast<char*>(routine)};
  return static_cast<int>(observed(c, [&]() -> long {
    Platform* p = platform_for(h);
    return p ? debug_dump(destination, args, length, routine) : DEVERR_NO_SERVICE;
  }));
}

// No handle: the script runs on the platform of the command being run.
int zon_execute_script_file2(void* request) {
  PlatformCall c{Fn::ExecuteScript};
  c.record = request;
  c.record_size = request ? sizeof(ldapcmd::ScriptExecRequest) : 0;
  return static_cast<int>(observed(c, [&]() -> long {
    Platform* p = current_platform();
    return p ? execute_script(*p, request) : DEVERR_NO_SERVICE;
  }));
}

}  // extern "C"
