// SPDX-License-Identifier: Apache-2.0
// Standard output that cannot be written: a full disk or an I/O error fails the command (which
// then changes nothing) and the run, with a message on standard error; a reader that went away
// (a quit pager, `| head`) ends the output quietly and the commands still run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.hpp"

namespace shell_test {
namespace {

enum class Reader : std::uint8_t { DiskFull, Gone };

struct Ended {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string err;
};

// ldapsh with standard output on /dev/full, or on a pipe whose reader has gone.
Ended run_with_output(const std::vector<std::string>& args, Reader reader) {
  int err[2], out[2];
  if (pipe2(err, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int sink = reader == Reader::DiskFull ? open("/dev/full", O_WRONLY) : out[1];
    close(out[0]);  // the only reader: gone before the shell writes
    dup2(sink, 1);
    dup2(err[1], 2);
    signal(SIGPIPE, SIG_DFL);  // as a shell started from a terminal has it
    std::vector<char*> argv{const_cast<char*>(LDAPSH_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(LDAPSH_PATH, argv.data());
    _exit(127);
  }
  close(err[1]);
  close(out[0]);
  close(out[1]);
  Ended e;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
    e.err.append(buf, static_cast<std::size_t>(n));
  close(err[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  e.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
  return e;
}

class OutputTest : public ShellTest {
 protected:
  Ended run(const std::vector<std::string>& lines, Reader reader) const {
    std::vector<std::string> args{"--store", store(), "--history", ""};
    for (const std::string& l : lines) {
      args.emplace_back("-c");
      args.push_back(l);
    }
    return run_with_output(args, reader);
  }
};

TEST_F(OutputTest, AFullDiskFailsTheCommandAndTheRun) {
  ASSERT_EQ(lines({"feature ldap", "ldap-server host 192.0.2.1"}).status, 0);
  const Ended backup =
      run({"show running-config ldap", "ldap-server host 192.0.2.2"}, Reader::DiskFull);
  EXPECT_EQ(backup.status, 1);
  EXPECT_EQ(backup.err,
            "% The output could not be written: No space left on device\n"
            "% -c:1: The command failed; the lines after it were not run\n");
  // A command whose output (the handler's warning) could not be written changes nothing.
  const Ended port = run({"ldap-server port 636"}, Reader::DiskFull);
  EXPECT_EQ(port.status, 1);
  EXPECT_EQ(lines({"show running-config ldap"}).out, "feature ldap\nldap-server host 192.0.2.1\n");
  // A listing in structured form, and the command reference, which is no command.
  EXPECT_EQ(run({"show ldap-server | json"}, Reader::DiskFull).status, 1);
  const Ended reference = run_with_output({"--command-reference"}, Reader::DiskFull);
  EXPECT_EQ(reference.status, 1);
  EXPECT_EQ(reference.err, "ldapsh: cannot write the output: No space left on device\n");
  // The event history says what happened.
  EXPECT_NE(lines({"show system internal ldap event-history errors"})
                .out.find("% The output could not be written: No space left on device"),
            std::string::npos);
}

TEST_F(OutputTest, AReaderThatWentAwayEndsTheOutputQuietly) {
  ASSERT_EQ(lines({"feature ldap"}).status, 0);
  // The listing's output has nowhere to go; the commands after it still run and are kept.
  const Ended gone = run(
      {"show ldap-server", "ldap-server host 192.0.2.3", "show running-config ldap"}, Reader::Gone);
  EXPECT_EQ(gone.status, 0);
  EXPECT_EQ(gone.err, "");
  EXPECT_EQ(lines({"show running-config ldap"}).out, "feature ldap\nldap-server host 192.0.2.3\n");
  const Ended reference = run_with_output({"--command-reference"}, Reader::Gone);
  EXPECT_EQ(reference.status, 0);
  EXPECT_EQ(reference.err, "");
}

}  // namespace
}  // namespace shell_test
