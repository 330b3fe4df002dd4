// SPDX-License-Identifier: Apache-2.0
// What opening a store checks: the header and the schema always, every page and index only when
// the store was not closed cleanly (a session cut short left its -wal file, and no other session
// of the device has the store open) or when asked for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/platform/services.hpp"
#include "device/platform/store.hpp"
#include "frame/constants.hpp"
#include "platform/codes.hpp"
#include "support/damaged_page.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace ldapcmd;

class StoreStart : public ::testing::Test {
 protected:
  std::string path() const { return folder_ / "store.db"; }

  // A store of many servers, closed cleanly.
  void make() const {
    device::Platform p(path());
    p.set_limit(device::kServerLimit, 2000);
    for (int i = 0; i < 1500; ++i) {
      ServerEntry e{};
      e.host.assign("server-" + std::to_string(i) + ".example.net");
      ASSERT_EQ(p.server_config(CMI_OP_SET, &e, MODE_ALL), 0u);
    }
  }

  // A session that commits a change and is cut short: its -wal file stays.
  void cut_a_session_short() const {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      sqlite3* db = nullptr;
      const bool ok =
          sqlite3_open(path().c_str(), &db) == SQLITE_OK &&
          sqlite3_exec(
              db, "INSERT INTO event_history(kind, at_us, result, text) VALUES(1, 0, 0, x'00')",
              nullptr, nullptr, nullptr) == SQLITE_OK;
      // No close, no exit: killed, as a session cut short is (and no leak check of a memory
      // checker runs in it).
      if (ok) raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_GT(std::filesystem::file_size(path() + "-wal"), 0u);
  }

  std::string refusal() const {
    try {
      device::Platform p(path());
    } catch (const device::StoreError& e) {
      return e.what();
    }
    return "opened";
  }

 private:
  testing_support::TempFolder folder_;
};

TEST_F(StoreStart, AStoreClosedCleanlyIsNotReadWholeAtStart) {
  make();
  device::Platform p(path());
  EXPECT_FALSE(p.store().checked_in_full());
}

TEST_F(StoreStart, DamageDeepInsideIsFoundAfterAnUncleanCloseOrOnDemand) {
  make();
  testing_support::damage_the_host_index(path());
  const std::string damaged = "store: " + path() + " is damaged or is not a configuration store";
  {
    device::Platform p(path());  // closed cleanly: the quick checks pass
    EXPECT_FALSE(p.store().checked_in_full());
  }
  EXPECT_THROW(device::Platform(device::Location(path(), {}, device::OpenMode::Create,
                                                 device::kBusyTimeoutMs, device::StoreCheck::Full)),
               device::StoreError);
  cut_a_session_short();
  EXPECT_EQ(refusal(), damaged);
}

TEST_F(StoreStart, AStoreLeftUncleanIsCheckedInFullAndThenOpens) {
  make();
  cut_a_session_short();
  {
    device::Platform p(path());
    EXPECT_TRUE(p.store().checked_in_full());
    ServerEntry e{};
    e.host.assign("server-7.example.net");
    EXPECT_EQ(p.server_config(CMI_OP_GET, &e, MODE_ALL), 0u);
  }
  device::Platform again(path());  // the last session closed cleanly
  EXPECT_FALSE(again.store().checked_in_full());
}

// Another session's -wal file is no sign of an unclean close while that session is open.
TEST_F(StoreStart, ASessionOpenBesideAnotherIsNotCheckedInFull) {
  make();
  device::Platform first(path());
  ASSERT_EQ(first.set_feature_enabled("ldap", true), 0u);
  ASSERT_GT(std::filesystem::file_size(path() + "-wal"), 0u);
  device::Platform second(path());
  EXPECT_FALSE(second.store().checked_in_full());
  EXPECT_TRUE(second.feature_enabled("ldap"));
  device::Platform existing(device::Location(path(), {}, device::OpenMode::Existing));
  EXPECT_FALSE(existing.store().checked_in_full());
}

}  // namespace
