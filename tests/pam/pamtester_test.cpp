// SPDX-License-Identifier: Apache-2.0
// pamtester, the plain PAM client, loading the module through pam_wrapper from a service file
// in the test's own directory: real users of the fixture's slapd accepted and rejected, and the
// module's log lines (pam_wrapper prints them) free of the password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "client_test.hpp"
#include "network.hpp"

namespace pam_test {
namespace {

using namespace ldapclient_test;

// Each login here runs in a separate pamtester process, and the test compares its exit status, its
// own message and the module's log line. SetUp starts the servers, configures them in the
// fixture's store and writes service files that name this store, which is how the child process
// finds them. pamtester() leaves the child's output in a file and output() reads it back, so
// output() speaks of the latest run only.
class PamtesterTest : public ClientTest {
 protected:
  void SetUp() override {
    if (LDAPCMD_SANITIZED)
      GTEST_SKIP() << "a sanitized module cannot load into the plain pamtester; the in-process "
                      "tests run it";
    if (std::string(PAMTESTER).empty() || std::string(PAM_WRAPPER).empty()) {
      // Under CI a missing tool is a failure, since a skip there could go unnoticed.
      if (running_in_ci()) FAIL() << "pamtester and libpam-wrapper are needed under CI";
      GTEST_SKIP() << "pamtester or libpam-wrapper is not installed";
    }
    ClientTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only, so this one has
    // to stop by itself before it uses the fixture.
    if (IsSkipped() || HasFatalFailure()) return;
    slapd_ = std::make_unique<Slapd>();
    dev.add_server(
        ServerSpec(slapd_->address(), slapd_->port()).binding_as(kRootDn, kRootPassword));
    silent_ = std::make_unique<SilentServer>();
    // The short timeout limits how long the row with no answer takes.
    dev.add_server(ServerSpec(silent_->address(), silent_->port()).with_timeout(1));
    dev.add_map(people_map());
    dev.add_group(GroupSpec("corp", {slapd_->address()}, "people"));
    dev.add_group(GroupSpec("silent", {silent_->address()}, "people"));
    mkdir(dir_.file("services").c_str(), 0700);
    mkdir(dir_.file("runtime").c_str(), 0700);
    // Each service is named after its group, so the service in a row also picks the server that is
    // asked.
    for (const char* group : {"corp", "silent"})
      write_file(dir_.file("services/") + group, std::string("auth required ") + PAM_MODULE +
                                                     " store=" + dev.store_path() +
                                                     " group=" + group + "\n");
  }
  // pamtester SERVICE USER authenticate, the password on standard input; its exit status.
  int pamtester(const std::string& service, const std::string& user, const std::string& password) {
    write_file(dir_.file("password"), password + "\n", 0600);
    // The file is emptied first so that lines of an earlier run cannot satisfy the checks of this
    // one.
    write_file(dir_.file("out"), "");
    // The first argument after the script becomes $0, the password file, and the rest become "$@",
    // so no path needs quoting. With exec the shell is replaced and the status is pamtester's own.
    return run({"/bin/sh", "-c", "exec \"$@\" < \"$0\"", dir_.file("password"), PAMTESTER, service,
                user, "authenticate"},
               dir_.file("out"),
               {std::string("LD_PRELOAD=") + PAM_WRAPPER, "PAM_WRAPPER=1",
                "PAM_WRAPPER_SERVICE_DIR=" + dir_.file("services"),
                "PAM_WRAPPER_RUNTIME_DIR=" + dir_.file("runtime"),
                // The module's lines, and none of pam_wrapper's trace (which shows items).
                "PAM_WRAPPER_DEBUGLEVEL=2"});
  }
  std::string output() { return read_file(dir_.file("out")); }

  TempDir dir_{"pamtester"};
  std::unique_ptr<Slapd> slapd_;
  std::unique_ptr<SilentServer> silent_;
};

TEST_F(PamtesterTest, RealUsersAreAcceptedAndRejected) {
  const std::string by = " by server " + slapd_->address();
  // Alice is tried with Bob's password: valid on this server, but not for her.
  const struct {
    const char* service;
    const char* user;
    std::string password;
    int status;
    std::string said;  // pamtester's line
    std::string logged;
  } kCases[] = {
      {"corp", kAlice.uid, kAlice.password, 0, "pamtester: successfully authenticated",
       "user alice: accepted" + by},
      {"corp", kBob.uid, kBob.password, 0, "pamtester: successfully authenticated",
       "user bob: accepted" + by},
      {"corp", kAlice.uid, kBob.password, 1, "pamtester: Authentication failure",
       "user alice: rejected" + by + ": wrong password"},
      {"corp", "mallory", kBob.password, 1,
       "pamtester: User not known to the underlying authentication module",
       "user mallory: rejected" + by + ": no such user"},
      {"silent", kAlice.uid, kAlice.password, 1,
       "pamtester: Authentication service cannot retrieve authentication info",
       "user alice: no server answered"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.user);
    EXPECT_EQ(pamtester(c.service, c.user, c.password), c.status);
    const std::string out = output();
    // The newline in the search text makes the match reach the end of the line, so an acceptance
    // followed by further words would not pass.
    EXPECT_NE(out.find(c.said + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(c.logged + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(c.password), std::string::npos) << out;
  }
  // Four rows go to this server and two of them are rejections, so the counter includes answers
  // that refused the user.
  EXPECT_EQ(dev.stats(slapd_->address()).successful, 4u);
  EXPECT_EQ(dev.stats(silent_->address()).state, 1u);
}

}  // namespace
}  // namespace pam_test
