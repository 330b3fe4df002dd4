// SPDX-License-Identifier: Apache-2.0
// Preloaded into a program (LD_PRELOAD), counts its fsync and fdatasync calls, its durable
// commits, and writes them to the file LDAPCMD_SYNC_COUNT names as it exits: "fsync fdatasync".
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<unsigned long> fsyncs{0};
std::atomic<unsigned long> fdatasyncs{0};

using SyncFn = int (*)(int);

// The C library's own function of that name, found once.
SyncFn next_of(const char* name) {
  return reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, name));  // NOLINT(*-reinterpret-cast)
}

// Written at exit: after the store's last checkpoint, which closing it makes.
__attribute__((destructor)) void report() {
  const char* path = std::getenv("LDAPCMD_SYNC_COUNT");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "%lu %lu\n", fsyncs.load(), fdatasyncs.load());
    std::fclose(f);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  static const SyncFn real = next_of("fsync");
  fsyncs.fetch_add(1);
  return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  static const SyncFn real = next_of("fdatasync");
  fdatasyncs.fetch_add(1);
  return real(fd);
}
