// SPDX-License-Identifier: Apache-2.0
// The module as a host loads it: the PAM entry points alone exported, nothing of the client,
// the platform or the C++ runtime it carries; no library of this project needed beside it.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "technique/elf/elf_file.hpp"

namespace pam_test {
namespace {

TEST(ModuleFile, ItExportsThePamEntryPointsAlone) {
  const elf::File module(PAM_MODULE);
  std::set<std::string> exported;
  for (const elf::Symbol& s : module.symbols())
    if (s.defined) exported.insert(s.name);
  EXPECT_EQ(exported,
            (std::set<std::string>{"pam_sm_authenticate", "pam_sm_setcred", "pam_sm_acct_mgmt",
                                   "pam_sm_open_session", "pam_sm_close_session"}));
  for (const std::string& needed : module.needed()) {
    EXPECT_EQ(needed.find("ldapcmd"), std::string::npos) << needed;
  }
  const auto needed = module.needed();
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libpam.so.0"), needed.end());
}

}  // namespace
}  // namespace pam_test
