// SPDX-License-Identifier: Apache-2.0
// The shell's copies of a line and of the values parsed from it are wiped once the command ran:
// no password of a script line, run, refused or asked help for, is left anywhere in the
// process's writable memory (where a core dump would find it). The shell runs in this process;
// the memory is read through /proc/self/mem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "device/platform/services.hpp"
#include "device/shell/console.hpp"
#include "device/shell/loader.hpp"
#include "device/shell/shell.hpp"

namespace {

// The password is held XORed with this byte: the search itself keeps no plain copy of it.
constexpr char kKey = 0x5A;

template <std::size_t N>
constexpr std::array<char, N - 1> xored(const char (&text)[N]) {
  std::array<char, N - 1> out{};
  for (std::size_t i = 0; i + 1 < N; ++i) out[i] = static_cast<char>(text[i] ^ kKey);
  return out;
}
// Long enough to live on the heap; its tail outlives a free (the allocator writes its own
// pointers over the first bytes of a freed block only).
constexpr auto kSecret = xored("WipedPasswordLongEnoughForTheHeap-7Qx2Wm9Zk4Rt8Yp3Nv");
constexpr std::size_t kTail = 24;

struct Region {
  std::uintptr_t begin, end;
};

// The writable mappings of the process.
std::vector<Region> writable_regions() {
  std::vector<Region> out;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return out;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long begin = 0, end = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%llx-%llx %7s", &begin, &end, perms) != 3) continue;
    // Mappings of many gigabytes are a sanitizer's shadow or reserve, not the process's data.
    constexpr unsigned long long kHuge = 1ull << 32;
    if (perms[0] != 'r' || perms[1] != 'w' || std::strstr(line, "[vvar]") ||
        std::strstr(line, "[vsyscall]") || end - begin > kHuge)
      continue;
    out.push_back({static_cast<std::uintptr_t>(begin), static_cast<std::uintptr_t>(end)});
  }
  std::fclose(maps);
  return out;
}

// Whether the tail of the password is anywhere in writable memory.
bool memory_holds_the_password() {
  const std::vector<Region> regions = writable_regions();
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return false;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  // Outside the regions listed: the buffer the memory is read into is never read itself.
  void* mapped =
      mmap(nullptr, kChunk + kTail, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    close(mem);
    return false;
  }
  auto* buf = static_cast<unsigned char*>(mapped);
  const char* tail = kSecret.data() + kSecret.size() - kTail;
  bool found = false;
  for (const Region& r : regions) {
    for (std::uintptr_t at = r.begin; at < r.end && !found; at += kChunk) {
      const std::size_t want = std::min<std::uintptr_t>(kChunk + kTail - 1, r.end - at);
      const ssize_t n = pread(mem, buf, want, static_cast<off_t>(at));
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) buf[i] ^= kKey;  // compared in the XORed form
      found = memmem(buf, static_cast<std::size_t>(n), tail, kTail) != nullptr;
    }
  }
  munmap(mapped, kChunk + kTail);
  close(mem);
  return found;
}

class Captured : public ldapsh::Sink {
 public:
  void out(std::string_view text) override { out_.append(text); }
  void diag(std::string_view text) override { err_.append(text); }
  std::string out_, err_;
};

using Text = ldapsh::WipedString;

// A script line: `before`, the password, `after`; built in place, never copied.
Text line_with_password(std::string_view before, std::string_view after) {
  Text t;
  t.reserve(before.size() + kSecret.size() + after.size());
  t.append(before.data(), before.size());
  for (const char c : kSecret) t.push_back(static_cast<char>(c ^ kKey));
  t.append(after.data(), after.size());
  return t;
}

TEST(WipeTest, NoPasswordOfAScriptLineOutlivesItsCommand) {
  // The feature is off (this library's feature switch does nothing): the command fails in the
  // shell, and no handler, cipher or store copy of the password is made.
  ldapsh::Library library(LDAPSH_PARTIAL_LIBRARY_PATH);
  device::Platform platform;
  Captured terminal;
  {
    ldapsh::Shell shell(library, platform, terminal);
    const std::string bind = "ldap-server host 192.0.2.1 rootDN cn=x password ";
    Text run = line_with_password(bind, ""), help = line_with_password(bind, " ?");
    Text bogus = line_with_password(bind, " bogus");
    {
      ldapsh::ScriptSource lines, refused;
      lines.add_line("run", run);
      lines.add_line("help", help);
      refused.add_line("refused", bogus);
      // The test's own copies go; the shell's (the sources' among them) are its to wipe.
      for (Text* t : {&run, &help, &bogus}) t->wipe();
      // What the scan looks for is there while the lines are.
      ASSERT_TRUE(memory_holds_the_password());
      EXPECT_EQ(shell.run_script(lines, {.keep_going = true}), ldapsh::kExitFailed);
      EXPECT_EQ(shell.run_script(refused, {}), ldapsh::kExitRefused);
    }
  }
  EXPECT_NE(terminal.err_.find("The ldap feature is not enabled"), std::string::npos)
      << terminal.err_;
  EXPECT_NE(terminal.err_.find("Unknown word \"bogus\""), std::string::npos) << terminal.err_;
  EXPECT_FALSE(memory_holds_the_password());
}

}  // namespace
