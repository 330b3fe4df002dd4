// SPDX-License-Identifier: Apache-2.0
// show_tech_ldap: writes the LDAP tech-support script into a temporary file, has the shell's
// script runner run it, and removes the file again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "frame/command.hpp"
#include "frame/exports.hpp"

namespace ldapcmd {
namespace {

constexpr char kScript[] =
    "show startup-config ldap\n"
    "show running-config ldap all\n"
    "show aaa authentication\n"
    "show aaa authorization\n"
    "show system internal ldap event-history msgs\n"
    "show system internal ldap event-history errors\n";
constexpr std::size_t kScriptLength = sizeof kScript - 1;
static_assert(kScriptLength == 193);

constexpr char kPathFormat[] = "/tmp/tech_ldap.%d";
constexpr std::size_t kPathBufferSize = 100;
// New and exclusive, never through a link, not inherited by what the shell may start.
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
constexpr u32 kExecMode = 2;

constexpr char kUnableToOpen[] = "Error: unable to open tmp file";
constexpr char kUnableToWrite[] = "Error: unable to write tmp file";

// The whole script or nothing: a short write goes on from where it stopped; an error ends it.
bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// A file that was not written whole is removed and nothing is run: a truncated script would
// run only some of the commands and still report success.
u32 fail_unwritten(const char* path) {
  unlink(path);
  console_line(kUnableToWrite);
  return RESULT_FAIL;
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 show_tech_ldap(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  ScriptExecRequest request{};
  u32 result = RESULT_OK;

  char path[kPathBufferSize];
  std::snprintf(path, sizeof path, kPathFormat, static_cast<int>(getpid()));

  const int fd = open(path, kOpenFlags, kOwnerReadWrite);
  if (fd < 0) {  // an existing file of that name included: it stays as it was
    console_line(kUnableToOpen);
    return RESULT_FAIL;
  }
  // The umask may have narrowed the mode; the file is the owner's to read and write, no more.
  if (fchmod(fd, kOwnerReadWrite) != 0) {
    close(fd);
    unlink(path);
    console_line(kUnableToOpen);
    return RESULT_FAIL;
  }
  const bool written = write_all(fd, kScript, kScriptLength);
  const bool closed = close(fd) == 0;
  if (!written || !closed) return fail_unwritten(path);

  request.script_path.assign_c(path);
  request.exec_mode_a.set(kExecMode);
  request.exec_mode_b.set(kExecMode);
  request.exec_token.set(cmd.exec_token());
  if (zon_execute_script_file2(&request) != 0) result = RESULT_FAIL;  // the runner has spoken

  unlink(path);  // whatever the runner returned
  return result;
}
