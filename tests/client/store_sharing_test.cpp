// SPDX-License-Identifier: Apache-2.0
// Logins and other sessions on one store: a login waiting on a silent server holds no lock of
// the store, so another process commits meanwhile; a writer holding the lock delays only the
// login's record, never its reading or its network part.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "client_test.hpp"
#include "device/client/login.hpp"
#include "network.hpp"

namespace ldapclient_test {
namespace {

using namespace std::chrono_literals;

class StoreSharingTest : public ClientTest {
 protected:
  // The group "corp": a silent server first, then a slapd.
  void SetUp() override {
    ClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    silent_ = std::make_unique<SilentServer>();
    slapd_ = std::make_unique<Slapd>();
    dev.add_server(
        ServerSpec(silent_->address(), silent_->port()).binding_as(kRootDn, kRootPassword));
    dev.add_server(
        ServerSpec(slapd_->address(), slapd_->port()).binding_as(kRootDn, kRootPassword));
    dev.add_map(people_map());
    dev.add_group(GroupSpec("corp", {silent_->address(), slapd_->address()}, "people"));
  }
  pid_t start_login(const std::string& group) {
    log_ = dir_.file("login.log");
    write_file(log_, "");
    return spawn(
        {LOGIN_HELPER, dev.store_path(), group, "alice", kAlice.password, std::to_string(kT0)},
        log_);
  }
  int wait_login(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The login's outcome line among the lines it printed.
  std::string outcome() {
    const std::string out = read_file(log_);
    for (const char* start : {"\naccepted", "\nrejected", "\nno server", "\nerror"}) {
      const std::size_t at = out.find(start);
      if (at != std::string::npos) return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    }
    return out;
  }

  std::unique_ptr<SilentServer> silent_;
  std::unique_ptr<Slapd> slapd_;
  TempDir dir_;
  std::string log_;
};

TEST_F(StoreSharingTest, AnotherProcessCommitsWhileALoginWaitsOnASilentServer) {
  const pid_t login = start_login("corp");
  // Connected to the silent server: the login has read its plan and now waits for an answer.
  ASSERT_TRUE(silent_->wait_for_connection(5s));
  const double took = seconds_of([&] { dev.add_server(ServerSpec("192.0.2.99", 0)); });
  int status = 0;
  EXPECT_FALSE(ended(login, status)) << "the login ended before the commit could be tested";
  EXPECT_LT(took, 0.5);

  EXPECT_EQ(wait_login(login), 0);
  EXPECT_EQ(outcome(), "accepted by server " + slapd_->address());
  // The login's record came after the commit, and kept it.
  EXPECT_EQ(dev.stats(silent_->address()).state, 1u);
  EXPECT_EQ(dev.stats(slapd_->address()).successful, 1u);
  EXPECT_NE(dev.server_id("192.0.2.99"), 0u);
}

TEST_F(StoreSharingTest, AWriterHoldingTheLockDelaysOnlyTheRecord) {
  // The login's own connection to the store, opened before the other session takes the lock.
  device::Platform session(dev.store_path());
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(dev.store_path().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  std::atomic<bool> done{false};
  ldapclient::LoginReport r;
  std::thread login([&] {
    r = ldapclient::login(session, {"corp", "alice", kAlice.password}, dev.clock());
    done = true;
  });
  // The plan is read while the lock is held: the login reaches the silent server.
  EXPECT_TRUE(silent_->wait_for_connection(5s));
  // Past the silent server's timeout and the second server's answer, it waits to record.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(done) << "the record did not wait for the lock";
  EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(writer);
  login.join();

  EXPECT_EQ(ldapclient::outcome_line(r), "accepted by server " + slapd_->address());
  EXPECT_TRUE(r.recorded) << r.record_error;
  EXPECT_EQ(dev.stats(slapd_->address()).successful, 1u);
  EXPECT_EQ(dev.stats(silent_->address()).failed, 1u);
}

}  // namespace
}  // namespace ldapclient_test
