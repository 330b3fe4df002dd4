// SPDX-License-Identifier: Apache-2.0
// How a script is applied: checked whole, then in one transaction, so that a failure anywhere
// leaves the store as it was and the event history says so; one commit per command when asked,
// or when a command of it waits on the network or does work of its own (said); from a file, a
// FIFO or standard input alike.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace shell_test {
namespace {

class ScriptApplyTest : public ShellTest {
 protected:
  Outcome on(const std::string& store, std::vector<std::string> args,
             const std::string& input = "") const {
    args.insert(args.begin(), {"--store", store});
    return run_shell(args, input, dir(), dir());
  }
  std::string running(const std::string& store) const {
    return on(store, {"-c", "show running-config ldap"}).out;
  }
  // The commands of the event history without their times: "result 0: feature ldap".
  std::vector<std::string> history(const std::string& store, const char* kind = "msgs") const {
    const Outcome r =
        on(store, {"-c", std::string("show system internal ldap event-history ") + kind});
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < r.out.size()) {
      const std::size_t nl = r.out.find('\n', at);
      const std::string l = r.out.substr(at, nl - at);
      out.push_back(l.substr(l.find(' ') + 1));
      at = nl + 1;
    }
    return out;
  }
};

constexpr char kScript[] =
    "feature ldap\n"
    "ldap-server host 192.0.2.1\n"
    "ldap-server timeout 9\n"
    "aaa group server ldap g\n"
    "  server 192.0.2.9\n"  // no such server: the handler refuses it
    "exit\n"
    "ldap-server deadtime 3\n";
constexpr char kNoSuchServer[] =
    "Error: specified LDAP server not found, first configure it using ldap-server host... and "
    "then retry\n";

TEST_F(ScriptApplyTest, AFailureAnywhereLeavesTheStoreAsItWasOrKeepsWhatRanPerCommand) {
  const std::string script = file("boot.ldapsh", kScript);
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string running;
    std::string err;
  } cases[] = {
      {"one transaction",
       {},
       "",
       script + ":5: The command failed; nothing of the script was applied\n"},
      {"per command",
       {"--per-command"},
       "feature ldap\nldap-server timeout 9\nldap-server host 192.0.2.1\naaa group server ldap "
       "g\nexit\n",
       script + ":5: The command failed; the lines after it were not run\n"},
      {"keep going",
       {"--keep-going"},
       "feature ldap\nldap-server deadtime 3\nldap-server timeout 9\nldap-server host "
       "192.0.2.1\naaa group server ldap g\nexit\n",
       "1 of 7 commands failed: " + script + ":5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string store = dir() + "/" + c.name + ".db";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-f", script});
    const Outcome r = on(store, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kNoSuchServer);
    EXPECT_EQ(r.err, "% " + c.err);
    EXPECT_EQ(running(store), c.running);
  }
}

TEST_F(ScriptApplyTest, TheEventHistoryKeepsTheScriptAsOneEntryAndItsCommands) {
  const std::string good = file("good.ldapsh", "feature ldap\nldap-server timeout 9\n");
  const std::string store = dir() + "/history.db";
  ASSERT_EQ(on(store, {"-f", good}).status, 0);
  EXPECT_EQ(history(store), (std::vector<std::string>{
                                "result 0: script " + good + " (2 commands, one transaction)",
                                "result 0: feature ldap", "result 0: ldap-server timeout 9"}));
  // A failed one: nothing of it stays but its entry and the command that failed, with its error.
  const std::string bad = file("bad.ldapsh", kScript);
  ASSERT_EQ(on(store, {"-f", bad}).status, 1);
  const std::vector<std::string> msgs = history(store);
  ASSERT_GE(msgs.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(msgs.end() - 2, msgs.end()),
            (std::vector<std::string>{"result 1: script " + bad + " (7 commands, one transaction)",
                                      "result 1: aaa group server ldap g ; server 192.0.2.9"}));
  const std::vector<std::string> errors = history(store, "errors");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back() + "\n", kNoSuchServer);
  EXPECT_EQ(running(store), "feature ldap\nldap-server timeout 9\n");
}

// No write lock is held across a login's network I/O, nor around a command's own work.
TEST_F(ScriptApplyTest, AScriptWithACommandOfItsOwnRunsPerCommandAndSaysSo) {
  const struct {
    const char* line;
    const char* words;
  } cases[] = {
      {"test aaa group nogroup alice Pw-of-the-login", "test aaa group"},
      {"show tech-support ldap", "show tech-support ldap"},
      {"copy running-config startup-config", "copy running-config startup-config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string store = dir() + "/" + c.words + ".db";
    // A command after the timeout fails: the timeout stays, as each command was committed.
    const std::string script =
        file("alone.ldapsh", "feature ldap\nldap-server timeout 7\n" + std::string(c.line) +
                                 "\nno ldap search-map missing\n");
    const Outcome run = on(store, {"-f", script});
    EXPECT_EQ(run.err.rfind("% The script is applied one commit per command: " + script + ":3 (" +
                                c.words + ") waits on the network or does work of its own\n",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(running(store).find("ldap-server timeout 7\n"), std::string::npos);
  }
}

TEST_F(ScriptApplyTest, StandardInputAndAFifoAreReadLikeAFileAndLeaveNothingBehind) {
  const std::string tmp = dir() + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const std::string store = dir() + "/input.db";
  const Outcome piped = run_shell({"--store", store}, kScript, dir(), dir(), {"TMPDIR=" + tmp});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "% (standard input):5: The command failed; nothing of the script was applied\n");
  EXPECT_EQ(running(store), "");
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the copy of standard input was left behind";

  const std::string fifo = dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_file(fifo, "feature ldap\nldap-server timeout 8\n"); });
  const Outcome fed =
      run_shell({"--store", store, "-f", fifo}, "", dir(), dir(), {"TMPDIR=" + tmp});
  writer.join();
  EXPECT_EQ(fed.status, 0) << fed.err;
  EXPECT_EQ(running(store), "feature ldap\nldap-server timeout 8\n");
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
}  // namespace shell_test
