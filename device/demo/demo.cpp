// SPDX-License-Identifier: Apache-2.0
// Loads libldapcmd.so into the device platform, runs one global-settings command and prints what
// the handler printed and returned.
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/platform/services.hpp"
#include "frame/constants.hpp"

// Finds the library from the first argument or beside the program, then resolves the handler and
// registers a platform on an in-memory store. It builds a command context by hand in one low page,
// calls the handler with it and reads the settings back from the same platform. The platform has
// to be registered and active before the handler runs. The exit status is 0 only when the handler
// returns RESULT_OK.
int main(int argc, char** argv) {
  using namespace ldapcmd;
  std::string lib = argc > 1 ? argv[1] : "";
  if (lib.empty()) {
    std::string self = argv[0];
    // For /opt/bin/demo this gives /opt/bin/../lib/libldapcmd.so. Without a slash, rfind returns
    // npos and adding 1 wraps to 0, so the path starts at the working directory.
    lib = self.substr(0, self.rfind('/') + 1) + "../lib/libldapcmd.so";
  }
  void* so = dlopen(lib.c_str(), RTLD_NOW);
  if (!so) {
    std::fprintf(stderr, "ldapcmd-demo: cannot load %s: %s\n", lib.c_str(), dlerror());
    return 1;
  }
  using Handler = u32 (*)(void*);
  auto handler = reinterpret_cast<Handler>(dlsym(so, "config_ldap_global"));
  if (!handler) {
    std::fprintf(stderr, "ldapcmd-demo: config_ldap_global not found\n");
    return 1;
  }
  device::Platform platform(":memory:");
  device::register_platform(1, &platform);
  device::ActivePlatform active(&platform);

  // "ldap-server timeout 10", laid out as the shell lays out a command context.
  // The context words hold 32-bit addresses: everything lives below 4 GiB.
  void* low =
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (low == MAP_FAILED) {
    std::perror("ldapcmd-demo: mmap");
    return 1;
  }
  auto* context = static_cast<unsigned char*>(low);
  // The context, the parameter record and its value share the one page, which mmap hands over
  // zeroed, so fields not set below read as 0.
  unsigned char* record = context + 2048;
  auto* value_at = record + 64;
  const u32 value = 10;
  std::memcpy(value_at, &value, sizeof value);
  // Copies bytes because the offsets need not be aligned for a u32.
  auto put = [](unsigned char* at, u32 v) { std::memcpy(at, &v, sizeof v); };
  context[ctx::param_count] = 1;
  put(context + ctx::service_handle, 1);
  put(context + ctx::supervisor_state, 1);
  put(record + param::keyword_id, KW_TIMEOUT);
  put(record + param::value_kind, VALUE_UINT32);
  put(record + param::value, static_cast<u32>(reinterpret_cast<std::uintptr_t>(value_at)));
  put(context + ctx::params, static_cast<u32>(reinterpret_cast<std::uintptr_t>(record)));

  std::printf("> ldap-server timeout 10\n");
  // Flushed so that this line comes before output the handler writes by another route.
  std::fflush(stdout);
  const u32 result = handler(context);
  GlobalSettings g{};
  platform.global_config(1, &g, 2);
  std::printf("result %u; stored: deadtime %u, timeout %u, port %u\n", result, g.deadtime.get(),
              g.timeout.get(), g.port.get());
  return result == RESULT_OK ? 0 : 1;
}
