// SPDX-License-Identifier: Apache-2.0
// The systemd unit as it is installed: the program it starts, its user, and the hardening that
// leaves it the store's folder alone to write.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "device/platform/system_store.hpp"
#include "processes.hpp"

namespace ldapmond_test {
namespace {

// Each key with every value it is given, in order.
std::multimap<std::string, std::string> unit_settings() {
  std::multimap<std::string, std::string> out;
  std::istringstream in(ldapclient_test::read_file(LDAPMOND_UNIT));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::string only(const std::multimap<std::string, std::string>& s, const std::string& key) {
  const auto [from, to] = s.equal_range(key);
  if (from == to || std::next(from) != to) return "<" + key + " not given exactly once>";
  return from->second;
}

TEST(UnitTest, TheUnitRunsTheInstalledProgramAsItsOwnUserWithTheStoresFolderAloneWritable) {
  const auto s = unit_settings();
  const std::string folder = std::filesystem::path(device::kSystemStore).parent_path().string();
  const std::pair<const char*, std::string> kExpected[] = {
      {"ExecStart", std::string(LDAPMOND_INSTALLED) + " --foreground"},
      {"User", "ldapmond"},
      {"Group", "ldapcmd"},
      {"ProtectSystem", "strict"},
      {"ReadWritePaths", folder},
      {"NoNewPrivileges", "yes"},
      {"ProtectHome", "yes"},
      {"PrivateTmp", "yes"},
      {"PrivateDevices", "yes"},
      {"CapabilityBoundingSet", ""},
      {"RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX"},
  };
  for (const auto& [key, value] : kExpected) EXPECT_EQ(only(s, key), value) << key;
  EXPECT_EQ(s.count("ReadWritePaths"), 1u);
  EXPECT_EQ(s.count("StateDirectory"), 0u) << "the store's folder belongs to no single unit";
}

}  // namespace
}  // namespace ldapmond_test
