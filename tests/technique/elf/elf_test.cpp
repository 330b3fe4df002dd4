// SPDX-License-Identifier: Apache-2.0
// The built binaries as the loader sees them: the library's interface (name, exports, imports,
// dependencies) and the hardening of the library and of every executable of the build.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "elf_file.hpp"
#include "support/interface_names.hpp"

namespace {

namespace fs = std::filesystem;

using testing_support::kExports;
using testing_support::kPlatformCalls;

// The C library: all the library needs. It is built without exceptions and RTTI and calls no
// function of the C++ runtime.
const std::set<std::string> kRuntime = {"libc.so.6"};
// A sanitizer build links its runtimes, and the C++ runtime they stand on, into everything.
const std::set<std::string> kSanitizerRuntime = {"libasan.so.8", "libubsan.so.1", "libstdc++.so.6",
                                                 "libm.so.6", "libgcc_s.so.1"};

constexpr bool kHardened = LDAPCMD_HARDENED;
constexpr bool kSanitized = LDAPCMD_SANITIZED;

std::vector<std::string> binaries() {
  std::vector<std::string> out = {LDAPCMD_LIBRARY_FILE};
  for (const auto& e : fs::directory_iterator(LDAPCMD_BIN_DIR)) {
    if (!e.is_regular_file()) continue;
    if ((e.status().permissions() & fs::perms::owner_exec) == fs::perms::none) continue;
    std::ifstream in(e.path(), std::ios::binary);
    char magic[4] = {};
    if (in.read(magic, 4) && std::equal(magic, magic + 4, ELFMAG)) out.push_back(e.path());
  }
  std::sort(out.begin() + 1, out.end());
  return out;
}

TEST(Library, IsNamedForItsInterfaceVersion) {
  const elf::File lib(LDAPCMD_LIBRARY_FILE);
  EXPECT_EQ(lib.kind(), ET_DYN);
  EXPECT_EQ(lib.soname().value_or("(none)"), "libldapcmd.so.1");
  EXPECT_EQ(lib.version_definitions(), std::vector<std::string>{"LIBLDAPCMD_1"});
  // Hosts load it with dlopen(): a library marked not to be opened so would be useless to them.
  for (auto v : lib.dynamic(DT_FLAGS_1))
    EXPECT_EQ(v & DF_1_NOOPEN, 0u) << "linked with -z nodlopen";
}

// Which names the library defines and leaves undefined is tests/abi's check; here, how the
// loader binds them.
TEST(Library, EachExportIsAFunctionOfTheVersionNode) {
  const elf::File lib(LDAPCMD_LIBRARY_FILE);
  const auto& nodes = lib.version_definitions();
  int exports = 0;
  for (const auto& s : lib.symbols()) {
    // A version node shows up as an absolute symbol of its own name.
    if (s.section == SHN_ABS && std::count(nodes.begin(), nodes.end(), s.name)) continue;
    if (!s.defined) continue;
    EXPECT_EQ(s.type, STT_FUNC) << s.name;
    EXPECT_EQ(s.version, "LIBLDAPCMD_1") << s.name;
    ++exports;
  }
  EXPECT_GT(exports, 0);
}

TEST(Library, PlatformCallsAreUnversionedAndOnlyTheRuntimeIsNeeded) {
  const elf::File lib(LDAPCMD_LIBRARY_FILE);
  int imported = 0;
  for (const auto& s : lib.symbols()) {
    if (!kPlatformCalls.count(s.name)) continue;
    // Bound to no version, so that any host's definition serves.
    EXPECT_EQ(s.version, "") << s.name << " is bound to a version";
    ++imported;
  }
  EXPECT_GT(imported, 0);
  for (const auto& n : lib.needed()) {
    if (kRuntime.count(n)) continue;
    EXPECT_TRUE(kSanitized && kSanitizerRuntime.count(n)) << "the library depends on " << n;
  }
}

#ifdef LDAPCMD_CLIENT_LIBRARY_FILE
// Under the sanitizers their runtime interposes calls of the C and C++ runtime (malloc, strlen,
// operator new, ...) and brings its own: the shared object binds those, unversioned, to it. This
// test process is built alike, so the runtime's files are among those it has loaded.
std::set<std::string> sanitizer_runtime_names() {
  std::vector<std::string> files;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string file = fs::path(name).filename();
        if (file.rfind("libasan", 0) == 0 || file.rfind("libubsan", 0) == 0)
          static_cast<std::vector<std::string>*>(out)->push_back(name);
        return 0;
      },
      &files);
  std::set<std::string> names;
  for (const std::string& f : files) {
    const elf::File runtime(f);
    for (const auto& s : runtime.symbols())
      if (s.defined) names.insert(s.name);
  }
  return names;
}

// The LDAP client's shared object binds nothing from the program that opens it: a host that
// exports only the handler library's platform calls loads it as well. Every symbol it leaves
// undefined is one of the runtime's or libldap's (each bound to their version nodes), or weak.
TEST(ClientLibrary, NeedsNothingOfItsHost) {
  const elf::File lib(LDAPCMD_CLIENT_LIBRARY_FILE);
  const std::string kVersioned[] = {"GLIBC_", "GLIBCXX_", "CXXABI_", "GCC_", "OPENLDAP_"};
  const auto starts = [](const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
  };
  const std::set<std::string> sanitizer_runtime =
      kSanitized ? sanitizer_runtime_names() : std::set<std::string>{};
  int undefined = 0;
  for (const auto& s : lib.symbols()) {
    if (s.defined || s.name.empty()) continue;
    ++undefined;
    if (s.weak && s.version.empty()) continue;
    const bool runtime = std::any_of(std::begin(kVersioned), std::end(kVersioned),
                                     [&](const std::string& v) { return starts(s.version, v); });
    const bool sanitizer = s.version.empty() && sanitizer_runtime.count(s.name) != 0;
    EXPECT_TRUE(runtime || sanitizer)
        << s.name << " (version \"" << s.version << "\") would be bound from the host";
  }
  EXPECT_GT(undefined, 0);
  // Unlike libldapcmd.so, the client is C++ through and through: it needs the C++ runtime too.
  const std::set<std::string> ldap = {"libldap-2.5.so.0", "liblber-2.5.so.0", "libstdc++.so.6",
                                      "libgcc_s.so.1", "libm.so.6"};
  for (const auto& n : lib.needed()) {
    if (kRuntime.count(n) || ldap.count(n)) continue;
    EXPECT_TRUE(kSanitized && (starts(n, "libasan") || starts(n, "libubsan")))
        << "the client depends on " << n;
  }
  std::vector<std::string> exported;
  for (const auto& s : lib.symbols())
    if (s.defined && s.section != SHN_ABS) exported.push_back(s.name);
  EXPECT_EQ(exported, std::vector<std::string>{"ldapcmd_client_api"});
}
#endif

class Hardening : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!kHardened) GTEST_SKIP() << "a build without the hardening flags";
  }
};

TEST_P(Hardening, RelroWithImmediateBinding) {
  const elf::File f(GetParam());
  EXPECT_NE(f.segment(PT_GNU_RELRO), nullptr) << "no RELRO segment";
  bool now = false;
  for (auto v : f.dynamic(DT_FLAGS)) now = now || (v & DF_BIND_NOW);
  for (auto v : f.dynamic(DT_FLAGS_1)) now = now || (v & DF_1_NOW);
  EXPECT_TRUE(now) << "symbols are bound lazily";
}

TEST_P(Hardening, StackIsNotExecutable) {
  const elf::File f(GetParam());
  const elf::Segment* stack = f.segment(PT_GNU_STACK);
  ASSERT_NE(stack, nullptr) << "no GNU_STACK header: the loader would make the stack executable";
  EXPECT_EQ(stack->flags & PF_X, 0u);
}

TEST_P(Hardening, StackProtectorAndFortifiedCalls) {
  const elf::File f(GetParam());
  bool protector = false, fortified = false;
  for (const auto& s : f.symbols()) {
    if (s.defined) continue;
    if (s.name == "__stack_chk_fail")
      protector = true;
    else if (s.name.size() > 6 && s.name.rfind("__", 0) == 0 &&
             s.name.compare(s.name.size() - 4, 4, "_chk") == 0)
      fortified = true;
  }
  EXPECT_TRUE(protector) << "no stack-protector check is imported";
  // The library and the device's platform print and copy: their fortified forms must show.
  // An executable of test code alone may have no call that fortification covers.
  bool platform = false;
  for (const auto& s : f.symbols())
    platform = platform || (s.defined && kPlatformCalls.count(s.name));
  if (GetParam() == LDAPCMD_LIBRARY_FILE || platform) {
    EXPECT_TRUE(fortified) << "no fortified (_chk) call is imported";
  }
}

// The C runtime's start files linked into every library and executable (LDAPCMD_START_FILES,
// separated by ':'), and whether every one of them carries both control-flow bits.
bool start_files_carry_cet(std::string& lacking) {
  std::istringstream list(LDAPCMD_START_FILES);
  std::string path;
  bool all = true;
  while (std::getline(list, path, ':')) {
    const auto features = elf::File(path).x86_features();
    if (!features || !(*features & GNU_PROPERTY_X86_FEATURE_1_IBT) ||
        !(*features & GNU_PROPERTY_X86_FEATURE_1_SHSTK)) {
      all = false;
      lacking += " " + path;
    }
  }
  return all;
}

// Branch-target landing pads at every entry the build's own code exports, and the property note
// exactly as the linker can make it: it marks a file for indirect-branch tracking and shadow
// stacks only when every linked object carries the marks, the C runtime's start files included.
// Debian 12's start files carry none, so there the note is dropped and the loader enforces
// neither; the landing pads are in the code all the same.
TEST_P(Hardening, ControlFlowProtection) {
  const elf::File f(GetParam());
  if (f.machine() != EM_X86_64) GTEST_SKIP() << "control-flow protection is checked on x86-64";
  const std::vector<std::uint8_t> endbr64 = {0xf3, 0x0f, 0x1e, 0xfa};
  int checked = 0;
  for (const auto& s : f.symbols()) {
    if (!s.defined || s.type != STT_FUNC) continue;
    if (!kExports.count(s.name) && !kPlatformCalls.count(s.name)) continue;
    EXPECT_EQ(f.bytes_at(s.value, 4), endbr64) << s.name << " has no landing pad";
    ++checked;
  }
  if (GetParam() == LDAPCMD_LIBRARY_FILE) {
    EXPECT_EQ(checked, static_cast<int>(kExports.size()));
  }
  std::string lacking;
  const std::uint32_t features = f.x86_features().value_or(0);
  const std::uint32_t both = GNU_PROPERTY_X86_FEATURE_1_IBT | GNU_PROPERTY_X86_FEATURE_1_SHSTK;
  if (start_files_carry_cet(lacking)) {
    EXPECT_EQ(features & both, both) << "the start files carry IBT and SHSTK, this file does not";
  } else {
    EXPECT_EQ(features & both, 0u) << "marked although these start files are not:" << lacking;
  }
}

// Whether the C or the C++ runtime defines a symbol: the dynamic loader's answer, searching
// those libraries alone.
bool runtime_defines(const std::string& name) {
  // The PAM library too: the login module's test host defines its pam_syslog to keep the lines.
  for (const char* lib :
       {"libc.so.6", "libstdc++.so.6", "libm.so.6", "libgcc_s.so.1", "libpam.so.0"}) {
    void* so = dlopen(lib, RTLD_LAZY | RTLD_NOLOAD);
    if (!so) so = dlopen(lib, RTLD_LAZY | RTLD_LOCAL);
    if (!so) continue;
    const bool found = dlsym(so, name.c_str()) != nullptr;
    dlclose(so);
    if (found) return true;
  }
  return false;
}

// Put into executables by the C runtime's start files, for the C library to find.
const std::set<std::string> kStartFileExports = {"_IO_stdin_used"};

class Exports : public ::testing::TestWithParam<std::string> {};

// An executable that carries the platform exports the platform calls for the library to bind to,
// and nothing else of its own: what else its dynamic symbol table holds, the linker put there
// for the shared libraries it links (copies of their data, carrying their version, and the
// runtime's own functions that this executable defines too, such as an interposed malloc) and
// for the start files.
TEST_P(Exports, AnExecutableCarryingThePlatformExportsOnlyThePlatformCalls) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer runtime exports its own interceptors";
  const elf::File f(GetParam());
  std::set<std::string> platform, others;
  for (const auto& s : f.symbols()) {
    if (!s.defined || s.section == SHN_UNDEF) continue;
    if (kPlatformCalls.count(s.name)) {
      platform.insert(s.name);
    } else if (s.version.empty() && !kStartFileExports.count(s.name) && !runtime_defines(s.name)) {
      others.insert(s.name);
    }
  }
  if (platform.empty()) GTEST_SKIP() << "carries no platform";
  EXPECT_EQ(platform, kPlatformCalls);
  EXPECT_EQ(others, std::set<std::string>{}) << "exported beyond the platform calls";
}

std::string binary_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = fs::path(info.param).filename();
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Binaries, Hardening, ::testing::ValuesIn(binaries()), binary_name);
INSTANTIATE_TEST_SUITE_P(Binaries, Exports, ::testing::ValuesIn(binaries()), binary_name);

}  // namespace
