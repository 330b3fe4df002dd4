// SPDX-License-Identifier: Apache-2.0
// The tech-support file against what another user can leave at its name in /tmp: the file is
// made only when the name is free, always owner-only, and never through what is already there.
// Each case runs under several umasks, with the script succeeding and failing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/platform/errors.hpp"
#include "frame/exports.hpp"
#include "support/fixture.hpp"
#include "support/tech_support_script.hpp"

namespace {

using namespace ldapcmd;
using namespace testing_support;
using device::Fn;

constexpr char kUnableToOpen[] = "Error: unable to open tmp file\n";
constexpr char kSentinelBytes[] = "a file the command must never touch\n";

// A command that opened what another user left at its name may block on it (a FIFO with no
// writer): the test then fails after this long instead of hanging.
constexpr unsigned kBlockedSeconds = 20;
extern "C" void on_blocked(int) {
  constexpr char kWhy[] = "tech-support blocked on what was left at its file name\n";
  (void)!write(STDERR_FILENO, kWhy, sizeof kWhy - 1);
  _exit(1);
}

std::string script_path() { return "/tmp/tech_ldap." + std::to_string(getpid()); }

// What is at a path, not following a link: enough to tell whether anything about it changed.
struct Seen {
  bool exists = false;
  mode_t type = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  nlink_t links = 0;
  ino_t inode = 0;
  timespec mtime{};
  std::string bytes;    // a regular file's content
  std::string target;   // a link's target
  std::string entries;  // a directory's names
  bool operator==(const Seen& o) const {
    return exists == o.exists && type == o.type && mode == o.mode && owner == o.owner &&
           links == o.links && inode == o.inode && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && bytes == o.bytes && target == o.target &&
           entries == o.entries;
  }
};

std::string read_file(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

Seen look(const std::string& path) {
  Seen s;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.type = st.st_mode & S_IFMT;
  s.mode = st.st_mode & 07777;
  s.owner = st.st_uid;
  s.links = st.st_nlink;
  s.inode = st.st_ino;
  s.mtime = st.st_mtim;
  if (S_ISLNK(st.st_mode)) {
    char buf[512];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    if (n > 0) s.target.assign(buf, static_cast<size_t>(n));
  } else if (S_ISREG(st.st_mode)) {
    s.bytes = read_file(path);
  } else if (S_ISDIR(st.st_mode)) {
    const std::string inside = path + "/left-by-another-user";
    s.entries = look(inside).exists ? read_file(inside) : "";
  }
  return s;
}

// What another user may have put at the name before the command runs.
enum class Trap { None, File, LinkToSentinel, DanglingLink, Directory, Fifo, HardLink, LinkToDir };

struct TrapRow {
  const char* name;
  Trap trap;
};
const TrapRow kTraps[] = {
    {"the name is free", Trap::None},
    {"a file of that name", Trap::File},
    {"a link to the sentinel", Trap::LinkToSentinel},
    {"a link to a name not yet created", Trap::DanglingLink},
    {"a directory of that name", Trap::Directory},
    {"a FIFO of that name", Trap::Fifo},
    {"a hard link to the sentinel", Trap::HardLink},
    {"a link to a directory", Trap::LinkToDir},
};

// How the script run ends: every command succeeds, one fails, the runner itself answers a code.
enum class End { Succeeds, CommandFails, RunnerFails, CommandThrows };
struct RunRow {
  const char* name;
  End run;
};
const RunRow kRuns[] = {
    {"the script succeeds", End::Succeeds},
    {"a command of the script fails", End::CommandFails},
    {"a command of the script throws", End::CommandThrows},
    {"the runner answers a failure code", End::RunnerFails},
};

const mode_t kUmasks[] = {000, 022, 077};

// What the dispatcher saw of the script file each time the runner handed it a line.
struct AtCall {
  std::string line;
  Seen file;
};

class TmpAttackTest : public DeviceTest {
 protected:
  TmpAttackTest() {
    char tmpl[] = "/tmp/tech_ldap_attack.XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (d != nullptr) dir_ = d;
    sentinel_ = dir_ + "/sentinel";
    nowhere_ = dir_ + "/not-yet-created";
    elsewhere_dir_ = dir_ + "/a-directory";
    clear_name();
  }
  ~TmpAttackTest() override {
    clear_name();
    unlink(sentinel_.c_str());
    unlink(nowhere_.c_str());
    unlink((elsewhere_dir_ + "/left-by-another-user").c_str());
    rmdir(elsewhere_dir_.c_str());
    rmdir(dir_.c_str());
    if (fifo_reader_ >= 0) close(fifo_reader_);
  }

  static void clear_name() {
    const std::string p = script_path();
    unlink((p + "/left-by-another-user").c_str());
    rmdir(p.c_str());
    unlink(p.c_str());
  }

  static void write_new(const std::string& path, const char* bytes, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    const auto n = static_cast<ssize_t>(std::strlen(bytes));
    ASSERT_EQ(write(fd, bytes, static_cast<size_t>(n)), n);
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // Lays the trap at the script's name, with a sentinel and a directory beside it.
  void lay(Trap trap) {
    clear_name();
    unlink(sentinel_.c_str());
    unlink(nowhere_.c_str());
    unlink((elsewhere_dir_ + "/left-by-another-user").c_str());
    rmdir(elsewhere_dir_.c_str());
    if (fifo_reader_ >= 0) close(fifo_reader_);
    fifo_reader_ = -1;
    write_new(sentinel_, kSentinelBytes, 0644);
    ASSERT_EQ(mkdir(elsewhere_dir_.c_str(), 0755), 0);
    write_new(elsewhere_dir_ + "/left-by-another-user", "inside\n", 0644);
    const std::string p = script_path();
    switch (trap) {
      case Trap::None:
        break;
      case Trap::File:
        write_new(p, "someone else's script\n", 0666);
        break;
      case Trap::LinkToSentinel:
        ASSERT_EQ(symlink(sentinel_.c_str(), p.c_str()), 0);
        break;
      case Trap::DanglingLink:
        ASSERT_EQ(symlink(nowhere_.c_str(), p.c_str()), 0);
        break;
      case Trap::Directory:
        ASSERT_EQ(mkdir(p.c_str(), 0777), 0);
        write_new(p + "/left-by-another-user", "inside\n", 0644);
        break;
      case Trap::Fifo:
        ASSERT_EQ(mkfifo(p.c_str(), 0666), 0);
        // A reader is waiting, so a command that opened the FIFO would not block but write.
        fifo_reader_ = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fifo_reader_, 0);
        break;
      case Trap::HardLink:
        ASSERT_EQ(link(sentinel_.c_str(), p.c_str()), 0);
        break;
      case Trap::LinkToDir:
        ASSERT_EQ(symlink(elsewhere_dir_.c_str(), p.c_str()), 0);
        break;
    }
  }

  // The dispatcher looks at the file each time the runner hands it a line.
  void dispatch(End run) {
    seen.clear();
    platform().set_dispatcher([this, run](std::string_view line) -> int {
      seen.push_back({std::string(line), look(script_path())});
      if (run == End::CommandFails && line == "show aaa authentication") return 1;
      if (run == End::CommandThrows && line == "show aaa authorization")
        throw std::runtime_error("a command gave up");
      return 0;
    });
    observer.clear();
    if (run == End::RunnerFails) {
      // The runner reads the file, then answers a code no contract gives a meaning to.
      observer.hook = [this](const device::PlatformCall& call) -> std::optional<long> {
        if (call.fn != Fn::ExecuteScript) return std::nullopt;
        seen.push_back({"(runner)", look(script_path())});
        return long{0x7E57};
      };
    }
  }

  std::string fifo_bytes() const {
    std::string out;
    char buf[256];
    for (ssize_t n; fifo_reader_ >= 0 && (n = read(fifo_reader_, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<size_t>(n));
    return out;
  }

  std::string dir_, sentinel_, nowhere_, elsewhere_dir_;
  int fifo_reader_ = -1;
  std::vector<AtCall> seen;
};

TEST_F(TmpAttackTest, FileIsMadeOnlyWhenTheNameIsFreeAndAlwaysOwnerOnly) {
  ASSERT_FALSE(dir_.empty());
  for (const TrapRow& trap : kTraps) {
    for (const mode_t mask : kUmasks) {
      for (const RunRow& run : kRuns) {
        char trace[160];
        std::snprintf(trace, sizeof trace, "%s, umask %03o, %s", trap.name,
                      static_cast<unsigned>(mask), run.name);
        SCOPED_TRACE(trace);
        lay(trap.trap);
        if (HasFatalFailure()) return;
        const Seen name_before = look(script_path());
        const Seen sentinel_before = look(sentinel_);
        const Seen dir_before = look(elsewhere_dir_);
        dispatch(run.run);

        const mode_t saved = umask(mask);
        const auto previous = std::signal(SIGALRM, on_blocked);
        alarm(kBlockedSeconds);
        const Outcome r = run_raw([&] { return show_tech_ldap(ctx().build()); });
        alarm(0);
        std::signal(SIGALRM, previous);
        umask(saved);

        if (trap.trap == Trap::None) {
          EXPECT_EQ(r.result, run.run == End::Succeeds ? RESULT_OK : RESULT_FAIL);
          EXPECT_EQ(r.console, "");
          const std::size_t calls = run.run == End::RunnerFails ? 1 : kTechSupportScriptLines;
          ASSERT_EQ(seen.size(), calls);
          for (const AtCall& at : seen) {
            SCOPED_TRACE(at.line);
            EXPECT_EQ(at.file.type, static_cast<mode_t>(S_IFREG));
            EXPECT_EQ(at.file.mode, 0600u);
            EXPECT_EQ(at.file.owner, getuid());
            EXPECT_EQ(at.file.links, 1u);
            EXPECT_EQ(at.file.bytes, kTechSupportScript);
          }
          EXPECT_FALSE(look(script_path()).exists);  // removed, whatever the run gave
        } else {
          EXPECT_EQ(r.result, RESULT_FAIL);
          EXPECT_EQ(r.console, kUnableToOpen);
          EXPECT_TRUE(seen.empty());  // nothing ran
          EXPECT_EQ(observer.count(Fn::ExecuteScript), 0u);
          EXPECT_TRUE(look(script_path()) == name_before);  // left exactly as it was
          EXPECT_EQ(fifo_bytes(), "");
        }
        EXPECT_TRUE(look(sentinel_) == sentinel_before);
        EXPECT_EQ(look(sentinel_).bytes, kSentinelBytes);
        EXPECT_TRUE(look(elsewhere_dir_) == dir_before);
        EXPECT_FALSE(look(nowhere_).exists);  // a dangling link's target is never created
      }
    }
  }
}

}  // namespace
