// SPDX-License-Identifier: Apache-2.0
// No handler allocates on the heap: the allocator of this executable counts every allocation
// and release made from inside libldapcmd.so. The one exception is the cipher's buffer, which
// the platform allocates and the handler releases in the same step.
#include <dlfcn.h>
#include <link.h>
#include <valgrind/valgrind.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "frame/exports.hpp"
#include "support/fixture.hpp"
#include "support/seed.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Leaves the replacement allocator below out of the build and makes SetUp skip each test of the
// fixture. GCC announces the address sanitizer with a macro, Clang through __has_feature, hence
// the two branches.
#define LDAPCMD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define LDAPCMD_SANITIZED 1
#endif
#endif

// The C library's own allocator, under the names it gives it for allocators like this one.
extern "C" {
// The replacements below forward to these; a replacement that called malloc by its usual name
// would call itself without end.
void* __libc_malloc(std::size_t);               // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(std::size_t, std::size_t);  // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void*, std::size_t);       // NOLINT(bugprone-reserved-identifier)
void __libc_free(void*);                        // NOLINT(bugprone-reserved-identifier)
}

namespace {

// The library's mapped segments; filled before counting starts.
struct Range {
  // Half-open: lo is the segment's first byte, hi the first byte past it.
  std::uintptr_t lo, hi;
};
// A fixed array, so that the bookkeeping allocates nothing itself; find_library stops filling it
// at 8 segments.
Range g_ranges[8];
int g_range_count = 0;

struct Counts {
  long allocations = 0;
  long frees = 0;
  long unmatched_frees = 0;
};
Counts g_counts;
// True only while a handler runs, so that what the library does during set-up or for the fixture
// is not counted.
bool g_counting = false;

// The cipher's buffers handed to the library and not yet released by it.
constexpr int kMaxBuffers = 16;
// The first g_buffer_count entries are live, in no particular order.
void* g_buffers[kMaxBuffers];
int g_buffer_count = 0;

// Tells who called the allocator by where the call will return to: an address within a mapped
// segment of the library means that the library's own code made the call.
bool from_library(const void* return_address) {
  const auto a = reinterpret_cast<std::uintptr_t>(return_address);
  for (int i = 0; i < g_range_count; ++i)
    if (a >= g_ranges[i].lo && a < g_ranges[i].hi) return true;
  return false;
}

// The attribute is for sanitized builds, where the callers are compiled out.
[[maybe_unused]] void count_allocation(const void* caller) {
  if (g_counting && from_library(caller)) ++g_counts.allocations;
}

// Releasing null is not counted, as it releases nothing. A pointer found among the cipher's
// buffers is struck off the list, so a second release of the same pointer finds no entry and
// counts as unmatched.
[[maybe_unused]] void count_free(void* p, const void* caller) {
  if (!g_counting || !from_library(caller) || p == nullptr) return;
  ++g_counts.frees;
  for (int i = 0; i < g_buffer_count; ++i) {
    if (g_buffers[i] != p) continue;
    // The last entry fills the gap: with A, B, C held, releasing A leaves C, B and a count of 2.
    g_buffers[i] = g_buffers[--g_buffer_count];
    return;
  }
  ++g_counts.unmatched_frees;
}

// Callback of dl_iterate_phdr: returning 0 goes on to the next loaded object, returning 1 ends the
// walk once the library has been found.
int find_library(dl_phdr_info* info, std::size_t, void*) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libldapcmd.so")) return 0;
  for (int i = 0; i < info->dlpi_phnum && g_range_count < 8; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    // p_vaddr is relative to the load address: an object loaded at 0x7f0000000000 with a segment
    // at 0x1000 of 0x500 bytes gives the range 0x7f0000001000 up to, but not including,
    // 0x7f0000001500.
    const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    g_ranges[g_range_count++] = Range{lo, lo + ph.p_memsz};
  }
  return 1;
}

}  // namespace

#ifndef LDAPCMD_SANITIZED
// The interposed allocator: the library's calls bind to these, the executable's being first in
// the global scope.
extern "C" {
// The return address has to be taken in the replacement itself: inside count_allocation it would
// point back into this executable, and no call would count as the library's.
void* malloc(std::size_t size) {
  count_allocation(__builtin_return_address(0));
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  count_allocation(__builtin_return_address(0));
  return __libc_calloc(n, size);
}
// Counts as one allocation, even when the block only shrinks or stays in place; the old block is
// not counted as a release.
void* realloc(void* p, std::size_t size) {
  count_allocation(__builtin_return_address(0));
  return __libc_realloc(p, size);
}
void free(void* p) {
  count_free(p, __builtin_return_address(0));
  __libc_free(p);
}
}

// new and delete go on to the C++ runtime's own (which allocates through the malloc above),
// so that a checker that replaces the runtime's pair sees its own pair at work.
namespace {
using NewFn = void* (*)(std::size_t);
using DeleteFn = void (*)(void*);
// The mangled names of operator new spell out size_t: m for unsigned long on 64-bit targets, j for
// unsigned int on 32-bit ones.
constexpr bool kWide = sizeof(std::size_t) == 8;
// RTLD_NEXT finds the definition that comes after this executable's in the search order, which is
// the runtime's or a checker's. The statics keep the lookup to the first call.
NewFn next_new(bool array) {
  static const NewFn single = reinterpret_cast<NewFn>(dlsym(RTLD_NEXT, kWide ? "_Znwm" : "_Znwj"));
  static const NewFn many = reinterpret_cast<NewFn>(dlsym(RTLD_NEXT, kWide ? "_Znam" : "_Znaj"));
  return array ? many : single;
}
DeleteFn next_delete(bool array) {
  static const DeleteFn single = reinterpret_cast<DeleteFn>(dlsym(RTLD_NEXT, "_ZdlPv"));
  static const DeleteFn many = reinterpret_cast<DeleteFn>(dlsym(RTLD_NEXT, "_ZdaPv"));
  return array ? many : single;
}
}  // namespace

// The malloc that the runtime makes for this request returns into the runtime, not into the
// library, so one new is counted once.
void* operator new(std::size_t size) {
  count_allocation(__builtin_return_address(0));
  return next_new(false)(size);
}
void* operator new[](std::size_t size) {
  count_allocation(__builtin_return_address(0));
  return next_new(true)(size);
}
// Goes through the throwing form and turns its exception into the null that nothrow callers
// expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  count_allocation(__builtin_return_address(0));
  try {
    return next_new(false)(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  count_allocation(__builtin_return_address(0));
  try {
    return next_new(true)(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  count_free(p, __builtin_return_address(0));
  next_delete(false)(p);
}
void operator delete[](void* p) noexcept {
  count_free(p, __builtin_return_address(0));
  next_delete(true)(p);
}
// The runtime's default sized form calls the plain one itself, and the return address would then
// lie in the runtime; replacing it here keeps the library's sized deletes in the count.
void operator delete(void* p, std::size_t) noexcept {
  count_free(p, __builtin_return_address(0));
  next_delete(false)(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  count_free(p, __builtin_return_address(0));
  next_delete(true)(p);
}
#endif

namespace {

using namespace ldapcmd;
using testing_support::Ctx;
using testing_support::DeviceTest;
using testing_support::Handler;

// Keeps the buffers the cipher hands out, as the library receives them.
class CipherWatch : public device::CallObserver {
 public:
  std::optional<long> before(const device::PlatformCall& call) override {
    if (call.fn == device::Fn::Encrypt || call.fn == device::Fn::Decrypt) ++cipher_calls;
    return std::nullopt;
  }
  // Runs once the platform call has returned: on result 0 the first argument is read as the
  // address of the pointer that received the buffer. A failed call records nothing.
  void after(const device::PlatformCall& call, long result) override {
    if ((call.fn != device::Fn::Encrypt && call.fn != device::Fn::Decrypt) || result != 0) return;
    void* buffer = *static_cast<char**>(call.args[0]);
    // A buffer beyond the 16th is not recorded, so its release would show up as unmatched and fail
    // the test instead of passing unnoticed.
    if (buffer && g_buffer_count < kMaxBuffers) {
      g_buffers[g_buffer_count++] = buffer;
      ++handed_out;
    }
  }
  int cipher_calls = 0;
  int handed_out = 0;
};

class HeapTest : public DeviceTest {
 protected:
  void SetUp() override {
#ifdef LDAPCMD_SANITIZED
    GTEST_SKIP() << "the sanitizer's allocator stands in for this one";
#endif
    // A checker that replaces the allocator takes the library's calls before these counters.
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "the checker's allocator stands in for this one";
    // The ranges outlast a test, so only the first one looks for them; another walk would append
    // the same segments again.
    if (g_range_count == 0) dl_iterate_phdr(find_library, nullptr);
    ASSERT_GT(g_range_count, 0) << "libldapcmd.so is not loaded";
    // Checks the ranges against a function known to be the library's. With wrong ranges the
    // allocation count would stay at 0 whatever a handler did.
    ASSERT_TRUE(from_library(reinterpret_cast<const void*>(&config_ldap_global)));
    testing_support::seed_device(platform(), {});
    ASSERT_EQ(platform().set_feature_enabled("ldap", true), 0u);
    platform().set_dispatcher([](std::string_view) { return 0; });
  }

  struct Counted {
    u32 result;
    Counts counts;
    int cipher_calls;
    int handed_out;
    // Buffers still on the list when the handler has returned: 0 unless one was left unreleased.
    int buffers_left;
    std::string output;  // what the command sent or printed
  };

  // Builds the context first, then runs the handler with the watch in place and counting on.
  // Counters and buffer list start from zero on each call, so rows do not add up.
  Counted counted(Handler handler, const Ctx& c) {
    void* context = c.build();
    CipherWatch watch;
    device::set_call_observer(&watch);
    g_counts = {};
    g_buffer_count = 0;
    testing_support::Outcome o = run_raw([&] {
      // Switched inside the lambda, right around the handler, so that the work run_raw does before
      // and after stays out of the count.
      g_counting = true;
      const u32 r = handler(context);
      g_counting = false;
      return r;
    });
    // Puts the fixture's observer back before watch goes out of scope, as the device would
    // otherwise keep a pointer to a dead object.
    device::set_call_observer(&observer);
    return {o.result,         g_counts,       watch.cipher_calls,
            watch.handed_out, g_buffer_count, o.sent_text() + o.console};
  }
};

struct Row {
  const char* name;
  Handler handler;
  // A plain function pointer, which the lambdas of the table convert to because they capture
  // nothing.
  Ctx (*command)(Ctx);
  u32 result;
  // When true, at least one buffer must be handed out, so the release checks cannot pass on 0
  // equal to 0. When false, nothing is required of the cipher.
  bool ciphers;  // the command goes through the cipher
};

// The rows run in this order within one test, with SetUp run once before them, so a new row has to
// allow for what the earlier ones did. Refused commands are included because error paths must not
// allocate either.
const Row kRows[] = {
    {"global", config_ldap_global,
     [](Ctx c) { return c.u32v(KW_PORT, 1389).u32v(KW_TIMEOUT, 7).u32v(KW_DEADTIME, 3); },
     RESULT_OK, false},
    {"server with a clear password", config_ldap_server,
     [](Ctx c) {
       return c.host("10.0.0.1", HOST_IPV4).u32v(KW_PORT, 1636).str(KW_PASSWORD, "Secret-1");
     },
     RESULT_OK, true},
    {"new IPv6 server", config_ldap_server,
     [](Ctx c) { return c.host("2001:DB8:0:0::9", HOST_IPV6).str(KW_ROOTDN, "cn=x"); }, RESULT_OK,
     false},
    {"server removed", config_ldap_server,
     [](Ctx c) { return c.no().host("ldap2.example.com", HOST_NAME); }, RESULT_OK, false},
    {"unknown server keyword", config_ldap_server,
     [](Ctx c) { return c.host("10.0.0.1", HOST_IPV4).u32v(KW_GROUP_NAME, 1); }, RESULT_FAIL,
     false},
    {"monitoring account", config_aaa_server_monitor_params,
     [](Ctx c) {
       return c.host("10.0.0.1", HOST_IPV4)
           .str(KW_TEST_USER, "probe")
           .str(KW_TEST_PASSWORD, "Probe-1")
           .u32v(KW_IDLE_TIME, 30);
     },
     RESULT_OK, false},
    {"search map block", config_ldap_search_map,
     [](Ctx c) {
       return c.str(KW_MAP_NAME, "map0")
           .flag(KW_MAP_USER_PROFILE)
           .str(KW_MAP_ATTRIBUTE, "memberOf")
           .str(KW_MAP_FILTER, "(&(objectClass=person)(uid=$userid))")
           .str(KW_MAP_BASEDN, "ou=people,dc=example,dc=com");
     },
     RESULT_OK, false},
    {"search map with another command's keyword", config_ldap_search_map,
     [](Ctx c) { return c.str(KW_MAP_NAME, "map0").u32v(KW_PORT, 1); }, RESULT_FAIL, false},
    {"group", config_ldap_server_group,
     [](Ctx c) {
       return c.str(KW_GROUP_NAME, "group9")
           .str(KW_GROUP_SERVER, "2001:db8::1")
           .u32v(KW_DEADTIME, 5)
           .str(KW_USE_VRF, "management");
     },
     RESULT_OK, false},
    {"server listing", security_show_ldap, [](Ctx c) { return c; }, RESULT_OK, false},
    {"search map listing", security_show_ldap_searchmap, [](Ctx c) { return c; }, RESULT_OK, false},
    {"group listing", show_ldap_servergroup, [](Ctx c) { return c; }, RESULT_OK, false},
    {"statistics of every server", show_ldap_statistics, [](Ctx c) { return c; }, RESULT_OK, false},
    {"statistics of one server", show_ldap_statistics,
     [](Ctx c) { return c.host("2001:db8::1", HOST_IPV6); }, RESULT_OK, false},
    {"statistics reset", clear_ldap_statistics, [](Ctx c) { return c.host("10.0.0.1", HOST_IPV4); },
     RESULT_OK, false},
    {"listing off the active supervisor", security_show_ldap, [](Ctx c) { return c.supervisor(2); },
     RESULT_FAIL, false},
    {"feature off", config_ldap_enable_fm, [](Ctx c) { return c.no(); }, RESULT_OK, false},
    {"feature on", config_ldap_enable_fm, [](Ctx c) { return c; }, RESULT_OK, false},
    {"tech-support", show_tech_ldap, [](Ctx c) { return c; }, RESULT_OK, false},
    {"memory statistics in detail", ldap_show_memstats, [](Ctx c) { return c.flag(KW_DETAIL); },
     RESULT_OK, false},
};

TEST_F(HeapTest, NoHandlerAllocatesOnTheHeap) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Counted r = counted(row.handler, row.command(ctx()));
    EXPECT_EQ(r.result, row.result) << r.output;
    EXPECT_EQ(r.counts.allocations, 0);
    // Every release is of a buffer the cipher handed out, and each such buffer is released
    // before the handler returns.
    EXPECT_EQ(r.counts.unmatched_frees, 0);
    EXPECT_EQ(r.buffers_left, 0);
    // Together with no unmatched release and no buffer left, this ties each release to one buffer:
    // two handed out need exactly two releases.
    EXPECT_EQ(r.counts.frees, r.handed_out);
    if (row.ciphers) {
      EXPECT_GT(r.handed_out, 0);
    }
  }
}

}  // namespace

namespace {

// The decipher's buffer, handed out for a stored test password, is released by the handler;
// a stored form the cipher refuses hands out nothing and leaves nothing to release.
TEST_F(HeapTest, DecipheredPasswordBufferIsReleasedInTheSameStep) {
  // Made by the fixture's own platform, the one that later deciphers it, and before counting
  // starts.
  const std::string stored = testing_support::stored_form(platform(), "Probe-Pass-9");
  const struct {
    const char* name;
    std::string stored;
    u32 result;
    // Expected both as buffers handed out and as releases: 1 and 1 for the accepted form, 0 and 0
    // for the refused one.
    int buffers;
  } rows[] = {
      {"taken", stored, RESULT_OK, 1},
      {"no stored form", "\x01\x02", RESULT_FAIL, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Counted r =
        counted(config_aaa_server_monitor_params,
                ctx().host("10.0.0.1", HOST_IPV4).str(KW_ENCRYPTED_PASSWORD, row.stored));
    EXPECT_EQ(r.result, row.result) << r.output;
    EXPECT_EQ(r.counts.allocations, 0);
    EXPECT_EQ(r.counts.unmatched_frees, 0);
    EXPECT_EQ(r.buffers_left, 0);
    EXPECT_EQ(r.handed_out, row.buffers);
    EXPECT_EQ(r.counts.frees, row.buffers);
  }
}

}  // namespace
