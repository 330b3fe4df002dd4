// SPDX-License-Identifier: Apache-2.0

#include "device/platform/diag_services.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/platform/errors.hpp"
#include "device/platform/service_calls.hpp"
#include "frame/constants.hpp"

namespace device {

using ldapcmd::DumpArgs;
using ldapcmd::DumpDestination;
using ldapcmd::ScriptExecRequest;

namespace {

// Serves requests about the running program itself: switching features, printing memory
// statistics, running a script file and clearing away a leftover one. Feature states pass through
// the platform's store as one setting per feature, while a dump request is matched against a table
// of routines and handed a private copy of its arguments. A script is read whole, then cut into
// lines that go one at a time to the platform's dispatcher, so a dispatcher must be set before a
// script can run. Failures come back as result codes or as an "unavailable" line.
constexpr char kFeatureOn[] = "1";
constexpr char kFeatureOff[] = "0";

bool known_feature(std::string_view name) {
  return std::find(std::begin(kKnownFeatures), std::end(kKnownFeatures), name) !=
         std::end(kKnownFeatures);
}

// The name "ldap" gives the key "feature.ldap"; reading and writing both build the key here, so
// they cannot drift apart.
std::string feature_key(std::string_view name) {
  return std::string(kFeatureSettingPrefix) + std::string(name);
}

}  // namespace

// ---- feature manager -------------------------------------------------------------------------

bool Platform::feature_enabled(std::string_view name) {
  if (!known_feature(name)) return false;
  try {
    const auto v = store_.setting(feature_key(name));
    // The optional is tested before it is dereferenced. Only the exact text "1" means on, so any
    // other stored value reads as off.
    return v && *v == kFeatureOn;  // absent: a new device, every feature off
  } catch (...) {
    return false;  // an unreadable store enables nothing
  }
}

u32 Platform::set_feature_enabled(std::string_view name, bool enabled) {
  // Checked before the store is touched, so no setting is written under a name that
  // feature_enabled would refuse to read.
  if (!known_feature(name)) return DEVERR_FEATURE_UNKNOWN;
  return detail::served([&]() -> u32 {
    store_.set_setting(feature_key(name), enabled ? kFeatureOn : kFeatureOff);
    return 0;
  });
}

u32 set_feature(Platform& platform, const char* feature, u32 action) {
  // This must come before the calls below, which turn the pointer into a string_view and would
  // measure a null string.
  if (feature == nullptr) return DEVERR_FEATURE_UNKNOWN;
  switch (action) {
    case ldapcmd::FM_ACTION_ENABLE:
      return platform.set_feature_enabled(feature, true);
    case ldapcmd::FM_ACTION_DISABLE:
      return platform.set_feature_enabled(feature, false);
    default:
      return DEVERR_BAD_OPERATION;
  }
}

// ---- debug dump ------------------------------------------------------------------------------

namespace {

struct AllocatorFigure {
  const char* label;
  std::size_t mallinfo2::*field;
  const char* unit;
  bool brief;
};

// Table order is print order. Each row points to a member of mallinfo2, so one loop prints them
// all; rows marked false appear in detail only.
constexpr AllocatorFigure kAllocatorFigures[] = {
    {"heap arena", &mallinfo2::arena, " bytes", true},
    {"heap in use", &mallinfo2::uordblks, " bytes", true},
    {"heap free", &mallinfo2::fordblks, " bytes", true},
    {"mapped bytes", &mallinfo2::hblkhd, " bytes", true},
    {"mapped regions", &mallinfo2::hblks, "", false},
    {"free chunks", &mallinfo2::ordblks, "", false},
    {"fastbin blocks", &mallinfo2::smblks, "", false},
    {"fastbin free bytes", &mallinfo2::fsmblks, " bytes", false},
    {"releasable top", &mallinfo2::keepcost, " bytes", false},
};

// The kernel's lines shown in brief; in detail every memory line ("Vm...", "Rss...") is shown.
constexpr std::string_view kBriefStatus[] = {"VmSize", "VmRSS", "VmHWM"};
// Matched as prefixes, case included: "Vm" takes in VmPeak and VmRSS, "Rss" takes in RssAnon.
constexpr std::string_view kDetailStatusPrefixes[] = {"Vm", "Rss"};

constexpr char kStatusPath[] = "/proc/self/status";

// An empty result means the status file could not be opened or gave nothing, which print_memstats
// reports as unavailable.
std::vector<std::string> status_lines() {
  std::vector<std::string> lines;
  std::FILE* f = std::fopen(kStatusPath, "re");
  if (!f) return lines;
  char buf[256];
  // fgets stores at most 255 characters a call, so a longer line arrives as several entries, and
  // only the piece holding the newline has one to strip.
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(std::move(line));
  }
  std::fclose(f);
  return lines;
}

// "VmRSS:\t   1234 kB" as key and value.
bool split_status(const std::string& line, std::string_view& key, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) return false;
  // Both views point into the caller's line and are valid only as long as that string is. For the
  // example above, the colon at index 5 gives the key "VmRSS" and, once the blanks are dropped,
  // the value "1234 kB".
  key = std::string_view(line).substr(0, colon);
  value = std::string_view(line).substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return true;
}

bool shown(std::string_view key, bool detail) {
  if (!detail)
    return std::find(std::begin(kBriefStatus), std::end(kBriefStatus), key) !=
           std::end(kBriefStatus);
  for (const auto prefix : kDetailStatusPrefixes)
    if (key.starts_with(prefix)) return true;
  return false;
}

}  // namespace

void print_memstats(bool detail) {
  // Taken before the status lines are read, so the strings allocated for them do not count in the
  // heap figures.
  const struct mallinfo2 heap = mallinfo2();
  std::printf("Memory statistics of process %d (%s)\n", static_cast<int>(getpid()),
              detail ? "detail" : "brief");
  std::printf("Allocator:\n");
  for (const auto& f : kAllocatorFigures)
    if (detail || f.brief) std::printf("  %-20s %zu%s\n", f.label, heap.*f.field, f.unit);
  std::printf("Process status:\n");
  try {
    const auto lines = status_lines();
    if (lines.empty()) std::printf("  unavailable\n");
    if (detail) {
      for (const auto& line : lines) {
        std::string_view key, value;
        if (split_status(line, key, value) && shown(key, true))
          std::printf("  %-20.*s %.*s\n", static_cast<int>(key.size()), key.data(),
                      static_cast<int>(value.size()), value.data());
      }
    } else {
      // The wanted keys drive the outer loop, so the brief output follows the order of
      // kBriefStatus and not the kernel's, which lists VmHWM before VmRSS.
      for (const auto want : kBriefStatus)
        for (const auto& line : lines) {
          std::string_view key, value;
          if (split_status(line, key, value) && key == want)
            std::printf("  %-20.*s %.*s\n", static_cast<int>(key.size()), key.data(),
                        static_cast<int>(value.size()), value.data());
        }
    }
  } catch (...) {
    std::printf("  unavailable\n");
  }
  std::fflush(stdout);
}

namespace {

struct DumpRoutine {
  DumpDestination destination;
  const char* name;
  void (*run)(const DumpArgs& args);
};

void dump_memstats(const DumpArgs& args) { print_memstats(args.detail.get() != 0); }

// debug_dump runs a row only when both destination words and the name match; a new routine needs
// just a row here.
constexpr DumpRoutine kRoutines[] = {
    {kMemstatsDestination, kMemstatsRoutine, dump_memstats},
};

}  // namespace

u32 debug_dump(DumpDestination destination, const void* args, std::uint32_t length,
               const char* routine) {
  // The length must match exactly, because the copy below reads sizeof(DumpArgs) bytes whatever
  // the caller passed.
  if (args == nullptr || routine == nullptr || length != sizeof(DumpArgs))
    return DEVERR_DUMP_REFUSED;
  for (const auto& r : kRoutines) {
    if (r.destination.word0 != destination.word0 || r.destination.word1 != destination.word1 ||
        std::strcmp(r.name, routine) != 0)
      continue;
    DumpArgs block;
    // Copied bytewise, so the argument block may sit at an unaligned address.
    std::memcpy(&block, args, sizeof block);
    r.run(block);
    return 0;
  }
  return DEVERR_DUMP_REFUSED;
}

// ---- script runner ---------------------------------------------------------------------------

namespace {

// The whole file, or false when it is no readable regular file.
bool read_script(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The type is checked on the open descriptor, not the path, so the file checked is the file
  // read. A directory or device skips the loop and returns false.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[4096];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried; end of file and real errors both leave the loop,
    // but only an error clears ok. After a failure, out may hold part of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

u32 execute_script(Platform& platform, const void* request) {
  if (request == nullptr) return DEVERR_BAD_RECORD;
  ScriptExecRequest req;
  // The request may be unaligned, so its fields are read only from this copy.
  std::memcpy(&req, request, sizeof req);
  if (!platform.dispatcher()) return DEVERR_NO_DISPATCHER;
  try {
    // A copy: a command of the script may set another dispatcher while it runs.
    const Platform::Dispatcher dispatch = platform.dispatcher();
    const std::string path(req.script_path.view());
    std::string text;
    if (path.empty() || !read_script(path, text)) return DEVERR_SCRIPT_UNREADABLE;
    bool all_ok = true;
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      // Without a newline, nl is npos and substr takes all that is left, so an unterminated last
      // line still runs. The text "a\r\n\nb" dispatches "a" and "b": the carriage return is cut
      // and the empty line skipped.
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (blank(line)) continue;
      // Every line runs, as a collection gathers what it can; one failure fails the script.
      int rc = 1;
      try {
        rc = dispatch(line);
      } catch (...) {
        rc = 1;  // a command that throws has failed; nothing crosses the C call
      }
      if (rc != 0) all_ok = false;
    }
    return all_ok ? 0 : DEVERR_SCRIPT_FAILED;
  } catch (...) {
    // Reached when something outside a dispatched line throws, such as an allocation while the
    // file is read.
    return DEVERR_SCRIPT_FAILED;
  }
}

// ---- the tech-support script's leftover -------------------------------------------------------

void remove_leftover_tech_script() {
  // Process 4321 looks at "/tmp/tech_ldap.4321".
  const std::string path = kTechScriptPrefix + std::to_string(getpid());
  // The entry itself, whatever it is: a link is seen as a link, a FIFO is not opened for reading.
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // The open descriptor pins the inode, so its number cannot be reused for another file while held
  // and now are compared.
  struct stat held {};
  struct stat now {};
  // Still the same file at the name when it goes: in /tmp only its owner may replace it.
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
      lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
    unlink(path.c_str());
  ::close(fd);
}

}  // namespace device
