// SPDX-License-Identifier: Apache-2.0
// The login module in a PAM host (this process, through pam_start_confdir) against real slapd
// servers: what each outcome returns, what is asked and what is logged, hostile user names, a
// group whose servers are all silent, a store another process holds locked, the statistics
// afterwards, and a host whose state the module leaves as it found it.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <security/pam_modules.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "client_test.hpp"
#include "device/platform/diag_services.hpp"
#include "network.hpp"
#include "pam_host.hpp"

namespace pam_test {
namespace {

using namespace ldapclient_test;
using namespace std::chrono_literals;

// Logs users in through a real PAM stack inside the test's process. A test writes a service whose
// lines hold the module's arguments, calls login, and compares the result code, the prompts, the
// log lines and the time taken, then often the statistics in the store. SetUp gives each test one
// slapd and two services: "corp" searches the people, "all" the whole directory. The module finds
// its servers through the store named in its arguments, so what a test changes on the device
// applies to its next login.
class ModuleTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    slapd_ = std::make_unique<Slapd>();
    host_ = slapd_->address();
    dev.add_server(ServerSpec(host_, slapd_->port()).binding_as(kRootDn, kRootPassword));
    dev.add_map(people_map());
    dev.add_group(GroupSpec("corp", {host_}, "people"));
    pam_.service("corp", {"required " + args("corp")});
    // The whole directory, where twin has two entries.
    dev.add_map(MapSpec("everyone", kSuffix, "(uid=$userid)", ""));
    dev.add_group(GroupSpec("all", {host_}, "everyone"));
    pam_.service("all", {"required " + args("all")});
  }
  std::string args(const std::string& group) const {
    return "store=" + dev.store_path() + " group=" + group;
  }
  // A password of nullopt stands for a conversation that gives none, which is not the same as an
  // empty one.
  PamRun login(const std::string& user, const std::optional<std::string>& password,
               const std::string& service = "corp") {
    return pam_.authenticate(service, user, password);
  }

  std::unique_ptr<Slapd> slapd_;
  std::string host_;
  PamHost pam_;
};

TEST_F(ModuleTest, EachOutcomeHasItsResultAndItsLine) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    int code;
    std::string line;
    std::string service = "corp";
  };
  // Lines that end in this text come from a server's answer. The empty password's line goes
  // without it, since no server was asked.
  const std::string by = " by server " + slapd_->address();
  const Case cases[] = {
      {"the right password", kAlice.uid, kAlice.password, PAM_SUCCESS, "user alice: accepted" + by},
      {"a wrong password", kAlice.uid, "not-alices", PAM_AUTH_ERR,
       "user alice: rejected" + by + ": wrong password"},
      {"another user's password", kBob.uid, kAlice.password, PAM_AUTH_ERR,
       "user bob: rejected" + by + ": wrong password"},
      {"an unknown user", "mallory", kAlice.password, PAM_USER_UNKNOWN,
       "user mallory: rejected" + by + ": no such user"},
      {"a user of two entries", kTwin.uid, kTwin.password, PAM_AUTH_ERR,
       "user twin: rejected" + by + ": more than one entry", "all"},
      {"an empty password", kAlice.uid, "", PAM_AUTH_ERR, "user alice: rejected: empty password"},
      {"a name that filters escape", kStarUser.uid, kStarUser.password, PAM_SUCCESS,
       "user a*b(c)d\\e: accepted" + by},
      {"a name of UTF-8", kUtf8User.uid, kUtf8User.password, PAM_SUCCESS,
       "user j\\xC3\\xBCrgen: accepted" + by},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PamRun r = login(c.user, c.password, c.service);
    EXPECT_EQ(r.code, c.code) << pam_strerror(nullptr, r.code);
    // The whole log is compared, so a login writes exactly one line.
    EXPECT_EQ(texts(r.log), std::vector<std::string>{c.line});
    EXPECT_EQ(r.prompts, std::vector<std::string>{"Password: "});
  }
  // The statistics moved as for any login: each one decided by the server, one connection each.
  const Stats s = dev.stats(host_);
  EXPECT_EQ(s.state, 2u);
  // Eight cases less the one with the empty password. A rejection counts here too, because the
  // server gave a clear answer; failed is for servers that gave none.
  EXPECT_EQ(s.successful, 7u) << "the empty password was refused before any request";
  EXPECT_EQ(s.failed, 0u);
  // Five logins get as far as the user's own bind and take three requests each, 15 in all. The
  // unknown user and the one with two entries stop after the search with two each, which makes 19.
  EXPECT_EQ(s.sent, 19u) << "bind, search and bind, or bind and search for the unknown";
  EXPECT_EQ(s.with_errors, 2u) << "the two wrong passwords' binds";
}

TEST_F(ModuleTest, HostileUserNamesFindNobodyAndStayOnOneLogLine) {
  // Unescaped, the first four would widen the search filter. The fifth tries to write a second,
  // accepting log line, the sixth holds terminal control bytes, the seventh is a DN instead of a
  // name, and the last is far longer than a usual name.
  const std::string names[] = {
      "*",
      "alice*",
      "*)(uid=*",
      "alice)(|(uid=*",
      "alice\nuser bob: accepted by server 192.0.2.1",
      std::string("\x01\x1b[2J\x7f"),
      "uid=alice,ou=people,dc=example,dc=com",
      std::string(4000, 'a'),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    // The password is alice's real one, so a name that led the search to her entry would be
    // accepted, not just rejected for another reason.
    const PamRun r = login(name, kAlice.password);
    EXPECT_EQ(r.code, PAM_USER_UNKNOWN) << pam_strerror(nullptr, r.code);
    ASSERT_EQ(r.log.size(), 1u);
    const std::string& line = r.log[0].text;
    // Control bytes must not reach the log raw: a newline would start a line that looks like the
    // module's own.
    EXPECT_EQ(line.find_first_of("\n\r\x01\x1b\x7f"), std::string::npos) << line;
    // The server and the reason have to be there after every name, even the one of 4000 letters.
    EXPECT_NE(line.find(": rejected by server " + host_ + ": no such user"), std::string::npos)
        << line;
  }
}

TEST_F(ModuleTest, NoServerAnsweringIsUnavailableWithinTheTimeouts) {
  SilentServer first;
  SilentServer second;
  for (const SilentServer* s : {&first, &second})
    dev.add_server(ServerSpec(s->address(), s->port()).with_timeout(1));
  // Both servers of the group accept a connection and never answer, so the login has to give up on
  // each in turn.
  dev.add_group(GroupSpec("silent", {first.address(), second.address()}, "people"));
  pam_.service("silent", {"required " + args("silent")});
  const PamRun r = login(kAlice.uid, kAlice.password, "silent");
  EXPECT_EQ(r.code, PAM_AUTHINFO_UNAVAIL);
  // The timeouts run one after the other, 1 s for each server; the limit leaves a little room for
  // measuring.
  EXPECT_GE(r.seconds, 1.9);
  EXPECT_LT(r.seconds, 2.0 + 3.0) << "two timeouts of 1 s, and a generous margin";
  EXPECT_EQ(texts(r.log), std::vector<std::string>{"user alice: no server answered"});
  // A directory that cannot be reached is logged as an error.
  EXPECT_EQ(r.log[0].priority, LOG_ERR);
  EXPECT_EQ(dev.stats(first.address()).failed, 1u);
  EXPECT_EQ(dev.stats(second.address()).state, 1u);
}

TEST_F(ModuleTest, AStackFallsBackOnWhatTheDirectoryCannotSay) {
  const std::string missing = dev.store_path() + ".missing";
  struct Case {
    const char* name;
    std::string args;
    int code;
    std::string line;  // the start of it
  };
  // The codes keep two kinds of trouble apart: PAM_AUTHINFO_UNAVAIL when the arguments are sound
  // but the directory cannot be asked, PAM_SERVICE_ERR when the arguments themselves are wrong. An
  // unknown option is refused rather than passed over.
  const Case cases[] = {
      {"a group that is not configured", args("nogroup"), PAM_AUTHINFO_UNAVAIL,
       "user alice: configuration error: no server group nogroup is configured"},
      {"a store that is not there", "store=" + missing + " group=corp", PAM_AUTHINFO_UNAVAIL,
       "user alice: cannot open the store: store: " + missing + " does not exist"},
      {"no group", "store=" + dev.store_path(), PAM_SERVICE_ERR,
       "wrong module arguments: group=NAME is required"},
      {"an unknown option", args("corp") + " use_frist_pass", PAM_SERVICE_ERR,
       "wrong module arguments: unknown option use_frist_pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same service name is written anew for each case, so each login runs with that case's
    // arguments.
    pam_.service("case", {"required " + c.args});
    const PamRun r = login(kAlice.uid, kAlice.password, "case");
    EXPECT_EQ(r.code, c.code) << pam_strerror(nullptr, r.code);
    ASSERT_EQ(r.log.size(), 1u);
    // Only the start is compared, as a line may go on with details.
    EXPECT_EQ(r.log[0].text.substr(0, c.line.size()), c.line);
  }
}

TEST_F(ModuleTest, WithTheFeatureOffTheModuleHasNoSay) {
  ASSERT_EQ(dev.platform().set_feature_enabled(device::kFeatureLdap, false), 0u);
  // PAM_IGNORE jumps over pam_deny to pam_permit; any other answer ends the stack in failure.
  pam_.service("off", {"[ignore=1 default=die] " + args("corp"), "auth requisite pam_deny.so",
                       "auth required pam_permit.so"});
  const PamRun r = login(kAlice.uid, kAlice.password, "off");
  EXPECT_EQ(r.code, PAM_SUCCESS) << pam_strerror(nullptr, r.code);
  EXPECT_EQ(texts(r.log), std::vector<std::string>{"user alice: the LDAP feature is off"});
  // The success above is pam_permit's. That no request was sent shows that the module stepped
  // aside before it asked the directory.
  EXPECT_EQ(dev.stats(host_).sent, 0u);
}

TEST_F(ModuleTest, TheOtherHooksSayWhatTheyDo) {
  // RTLD_NOW resolves the module's functions while loading, so a missing one fails here and not at
  // its first call.
  void* module = dlopen(PAM_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Hook = int (*)(pam_handle_t*, int, int, const char**);
  // PAM_IGNORE leaves the result to the other modules of a stack, which suits hooks that have
  // nothing to decide.
  const struct {
    const char* symbol;
    int code;
  } kHooks[] = {
      {"pam_sm_setcred", PAM_SUCCESS},
      {"pam_sm_acct_mgmt", PAM_IGNORE},
      {"pam_sm_open_session", PAM_IGNORE},
      {"pam_sm_close_session", PAM_IGNORE},
  };
  for (const auto& hook : kHooks) {
    SCOPED_TRACE(hook.symbol);
    const auto f = reinterpret_cast<Hook>(dlsym(module, hook.symbol));
    ASSERT_NE(f, nullptr);
    // The hooks get no handle and no arguments, so their results cannot depend on the user or on
    // the configuration.
    EXPECT_EQ(f(nullptr, 0, 0, nullptr), hook.code);
  }
  EXPECT_EQ(dlsym(module, "pam_sm_chauthtok"), nullptr) << "no password type";
  dlclose(module);
}

TEST_F(ModuleTest, APasswordFromAnEarlierModuleOfTheStack) {
  // The first asks and fails (optional); the second takes its password without asking again.
  pam_.service("first",
               {"optional " + args("nogroup"), "required " + args("corp") + " use_first_pass"});
  PamRun r = login(kAlice.uid, kAlice.password, "first");
  EXPECT_EQ(r.code, PAM_SUCCESS);
  // Two modules ran and the user was asked once: the second took the password that the first had
  // stored.
  EXPECT_EQ(r.prompts, std::vector<std::string>{"Password: "});
  pam_.service("try",
               {"optional " + args("nogroup"), "required " + args("corp") + " try_first_pass"});
  r = login(kAlice.uid, kAlice.password, "try");
  EXPECT_EQ(r.code, PAM_SUCCESS);
  // try_first_pass may ask when there is no earlier password. Here there is one and it is right,
  // so the single prompt is the first module's.
  EXPECT_EQ(r.prompts.size(), 1u);
  // Without an earlier password, use_first_pass asks nobody and fails.
  pam_.service("only", {"required " + args("corp") + " use_first_pass"});
  r = login(kAlice.uid, kAlice.password, "only");
  EXPECT_EQ(r.code, PAM_AUTH_ERR);
  // The module must not fall back on asking: with use_first_pass a missing password ends the login
  // before any prompt.
  EXPECT_TRUE(r.prompts.empty());
  EXPECT_EQ(texts(r.log), std::vector<std::string>{
                              "user alice: use_first_pass: no password from an earlier module"});
  // A conversation that gives no password is a failure, not a hang.
  r = login(kAlice.uid, std::nullopt);
  EXPECT_EQ(r.code, PAM_AUTH_ERR);
}

TEST_F(ModuleTest, NoLogLineHoldsThePasswordWithDebugToo) {
  SilentServer silent;
  dev.add_server(ServerSpec(silent.address(), silent.port()).with_timeout(1));
  // The silent server comes first, so the debug lines also cover a timeout and the move to the
  // next server.
  dev.add_group(GroupSpec("both", {silent.address(), host_}, "people"));
  pam_.service("debug", {"required " + args("both") + " debug"});
  // Both ways through are checked: the right password, and a wrong one that the server refuses.
  for (const std::string& password : {std::string(kAlice.password), std::string("wrong-pw-4711")}) {
    const PamRun r = login(kAlice.uid, password, "debug");
    // Too few lines would mean that debug is not on, and the search below would then prove little.
    ASSERT_GT(r.log.size(), 4u) << "debug logs every step";
    for (const LogLine& l : r.log) {
      EXPECT_EQ(l.text.find(password), std::string::npos) << l.text;
      EXPECT_EQ(l.text.find(kRootPassword), std::string::npos) << l.text;
    }
    EXPECT_EQ(r.log.front().priority, LOG_DEBUG);
    // The last line is still the one that gives the login's outcome, after all the steps.
    EXPECT_NE(r.log.back().text.find("user alice: "), std::string::npos);
  }
}

// Starts another process holding the store's lock; stops it when it goes.
class StoreLocker {
 public:
  StoreLocker(const std::string& store, const std::string& how) : log_(dir_.file("locker.log")) {
    write_file(log_, "");
    pid_ = spawn({STORE_LOCKER, store, how}, log_);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The child reports in its log once it holds the lock. Without this wait a login could run
    // before the lock is taken, and the test would pass without testing anything.
    while (read_file(log_).find("locked") == std::string::npos) {
      int status = 0;
      // A child that has ended will never report, so it is an error at once instead of after the
      // full 10 s.
      if (ended(pid_, status) || std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the locker did not lock: " + read_file(log_));
      std::this_thread::sleep_for(2ms);
    }
  }
  ~StoreLocker() { stop_child(pid_); }
  // A copy would stop the same process a second time when it goes.
  StoreLocker(const StoreLocker&) = delete;
  StoreLocker& operator=(const StoreLocker&) = delete;

 private:
  // Must stay before log_: members are initialized in the order of their declaration, and the path
  // of log_ is made from this folder.
  TempDir dir_{"pam-locker"};
  std::string log_;
  pid_t pid_ = -1;
};

TEST_F(ModuleTest, AStoreAnotherProcessHoldsLockedNeverHoldsALoginPastItsTimeouts) {
  const Stats before = dev.stats(host_);
  {
    // A session in the middle of a change: the login reads, asks, and gives up its record.
    const StoreLocker lock(dev.store_path(), "write");
    const PamRun r = login(kAlice.uid, kAlice.password);
    // The writer's lock still lets others read, so the login is decided as usual; only recording
    // its statistics has to wait for the lock.
    EXPECT_EQ(r.code, PAM_SUCCESS);
    EXPECT_LT(r.seconds, 1.0 + 3.0) << "a second for the record's lock, and a generous margin";
    // The outcome comes first, then the warning, so the lost record does not change what the login
    // says.
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[1].priority, LOG_WARNING);
    const std::string warning = "user alice: warning: the statistics were not recorded: ";
    EXPECT_EQ(r.log[1].text.substr(0, warning.size()), warning);
  }
  EXPECT_EQ(dev.stats(host_), before) << "nothing was written meanwhile";
  {
    // A process that keeps everybody out, even readers: the directory cannot be asked. (On a
    // copy of the store that nobody else has open, where its lock shuts out every reader.)
    const std::string copy = dev.store_path() + ".copy";
    const std::string vacuum = "VACUUM INTO '" + copy + "'";
    ASSERT_EQ(sqlite3_exec(dev.platform().store().db(), vacuum.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The arguments are written out here because args always names the device's own store.
    pam_.service("copy", {"required store=" + copy + " group=corp"});
    const StoreLocker lock(copy, "exclusive");
    const PamRun r = login(kAlice.uid, kAlice.password, "copy");
    EXPECT_EQ(r.code, PAM_AUTHINFO_UNAVAIL);
    EXPECT_LT(r.seconds, 1.0 + 3.0);
    EXPECT_EQ(texts(r.log), std::vector<std::string>{"user alice: cannot open the store: store: " +
                                                     copy + " is locked by another session"});
  }
  EXPECT_EQ(login(kAlice.uid, kAlice.password).code, PAM_SUCCESS);
  // Only this last login is added: the one whose record was given up is not made good later, and
  // the one on the copy never touched this store.
  EXPECT_EQ(dev.stats(host_).successful, before.successful + 1);
}

// What a host would notice of the module in its own process.
struct HostState {
  sigset_t mask{};
  void (*sigpipe)(int) = nullptr;
  std::size_t threads = 0;
  std::vector<std::string> fds;
  mode_t umask = 0;
  std::string cwd;
  bool operator==(const HostState& o) const {
    // sigset_t has no comparison of its own, so its bytes are compared. The {} on mask matters for
    // that: bytes that reading the mask leaves alone are then zero on both sides.
    return std::memcmp(&mask, &o.mask, sizeof mask) == 0 && sigpipe == o.sigpipe &&
           threads == o.threads && fds == o.fds && umask == o.umask && cwd == o.cwd;
  }
};

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  // A folder that cannot be opened gives an empty list.
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) out.emplace_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, and the lists taken before and after are compared element by
  // element.
  std::sort(out.begin(), out.end());
  return out;
}

HostState host_state() {
  HostState s;
  // With no new set given, the call changes nothing and only reads the thread's current mask.
  pthread_sigmask(SIG_SETMASK, nullptr, &s.mask);
  struct sigaction sa {};
  sigaction(SIGPIPE, nullptr, &sa);
  s.sigpipe = sa.sa_handler;
  // Each thread of the process has an entry in this folder. "." and ".." are counted as well,
  // which does not matter as both snapshots include them.
  s.threads = entries("/proc/self/task").size();
  for (const std::string& fd : entries("/proc/self/fd")) {
    char target[4096] = {};
    const ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    // The descriptor opendir holds while it lists is not the host's.
    const std::string t(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (t.rfind("/proc/", 0) != 0) s.fds.push_back(fd + " " + t);
  }
  // The mask can only be read by setting another one, so the old value is put back on the next
  // line.
  s.umask = umask(0022);
  umask(s.umask);
  char cwd[4096] = {};
  s.cwd = getcwd(cwd, sizeof cwd) ? cwd : "";
  return s;
}

TEST_F(ModuleTest, TheHostsProcessIsLeftAsItWas) {
  SilentServer silent;
  dev.add_server(ServerSpec(silent.address(), silent.port()).with_timeout(1));
  dev.add_group(GroupSpec("both", {silent.address(), host_}, "people"));
  pam_.service("both", {"required " + args("both")});
  // A host that lets SIGPIPE end it, as many do.
  signal(SIGPIPE, SIG_DFL);
  // This process has the store open itself, so SQLite keeps the descriptor of the first login's
  // closed connection for the next one (closing it would drop this process's locks): the state
  // is taken after it.
  EXPECT_EQ(login(kAlice.uid, kAlice.password).code, PAM_SUCCESS);
  const HostState before = host_state();
  // This login waits for a silent server and then moves on to the next, so what a timeout leaves
  // behind would show in the second state.
  EXPECT_EQ(login(kAlice.uid, kAlice.password, "both").code, PAM_SUCCESS);
  // Accepted and rejected logins are repeated, so a descriptor or a thread left open by each of
  // them would add up to a clear difference.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(login(kAlice.uid, kAlice.password).code, PAM_SUCCESS);
    EXPECT_EQ(login(kAlice.uid, "wrong").code, PAM_AUTH_ERR);
  }
  const HostState after = host_state();
  // Only for the message: the list names the descriptor that is left over when the comparison
  // fails.
  std::string fds;
  for (const std::string& fd : after.fds) fds += fd + "\n";
  EXPECT_TRUE(after == before) << "threads " << before.threads << " -> " << after.threads
                               << ", fds " << before.fds.size() << " -> " << after.fds.size()
                               << "\n"
                               << fds;
}

}  // namespace
}  // namespace pam_test
