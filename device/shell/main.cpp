// ldapsh: the device's shell for the LDAP client.
#include <getopt.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "device/platform/services.hpp"
#include "device/shell/console.hpp"
#include "device/shell/grammar.hpp"
#include "device/shell/interactive.hpp"
#include "device/shell/loader.hpp"
#include "device/shell/shell.hpp"

namespace {

using ldapsh::Shell;

constexpr char kUsage[] =
    "usage: ldapsh [--store PATH] [--library PATH] [--history PATH] [--keep-going]\n"
    "              [-c LINE]... [-f FILE]...\n"
    "       ldapsh --command-reference\n"
    "\n"
    "  -c LINE           run one command line (may be given several times)\n"
    "  -f FILE           run the commands of FILE ('-' for standard input)\n"
    "  --store PATH      the configuration store (default: $XDG_STATE_HOME/ldapsh/store.db,\n"
    "                    or ~/.local/state/ldapsh/store.db); \":memory:\" for one in memory\n"
    "  --library PATH    the handler library (default: ../lib/libldapcmd.so beside ldapsh)\n"
    "  --history PATH    the history file of the interactive shell (default: history in the\n"
    "                    state directory); \"\" for none\n"
    "  --keep-going      run every command of a script, and report the failed ones at the end\n"
    "  --command-reference  print the command reference generated from the command table\n"
    "\n"
    "Without -c or -f the commands come from standard input: a person's shell on a terminal,\n"
    "a script otherwise. Exit status: 0 success, 1 a command failed, 2 a line was refused or\n"
    "the invocation is wrong (nothing was run), 3 the library or the store could not be opened.\n";

// $XDG_STATE_HOME/ldapsh, or ~/.local/state/ldapsh; created owner-only when missing.
std::optional<std::string> state_dir(std::string& why) {
  std::string base;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') {
    base = x;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) {
      why = "no home directory for the default store; give --store PATH";
      return std::nullopt;
    }
    base = std::string(home) + "/.local/state";
  }
  const std::string dir = base + "/ldapsh";
  // Each missing level is made in turn.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      why = "cannot create " + part + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  return dir;
}

bool read_lines(std::istream& in, const std::string& origin, std::vector<Shell::ScriptLine>& out) {
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) out.push_back({origin, ++n, line});
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  enum : int { kStore = 1000, kLibrary, kHistory, kKeepGoing, kReference, kVersion };
  const option longopts[] = {
      {"store", required_argument, nullptr, kStore},
      {"library", required_argument, nullptr, kLibrary},
      {"history", required_argument, nullptr, kHistory},
      {"keep-going", no_argument, nullptr, kKeepGoing},
      {"command-reference", no_argument, nullptr, kReference},
      {"version", no_argument, nullptr, kVersion},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  std::optional<std::string> store_path, library_path, history_path;
  bool keep_going = false;
  struct Input {
    bool file;
    std::string text;
  };
  std::vector<Input> inputs;
  int ch;
  while ((ch = getopt_long(argc, argv, "+c:f:h", longopts, nullptr)) != -1) {
    switch (ch) {
      case 'c':
        inputs.push_back({false, optarg});
        break;
      case 'f':
        inputs.push_back({true, optarg});
        break;
      case kStore:
        store_path = optarg;
        break;
      case kLibrary:
        library_path = optarg;
        break;
      case kHistory:
        history_path = optarg;
        break;
      case kKeepGoing:
        keep_going = true;
        break;
      case kReference:
        std::fputs(ldapsh::command_reference().c_str(), stdout);
        return ldapsh::kExitOk;
      case kVersion:
        std::puts("ldapsh 1.0.0");
        return ldapsh::kExitOk;
      case 'h':
        std::fputs(kUsage, stdout);
        return ldapsh::kExitOk;
      default:
        std::fputs(kUsage, stderr);
        return ldapsh::kExitRefused;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "ldapsh: unexpected argument \"%s\"\n%s", argv[optind], kUsage);
    return ldapsh::kExitRefused;
  }

  // The whole script is read before the store is opened: a missing file changes nothing.
  std::vector<Shell::ScriptLine> lines;
  std::size_t command_number = 0;
  for (const Input& in : inputs) {
    if (!in.file) {
      lines.push_back({"-c command", ++command_number, in.text});
      continue;
    }
    if (in.text == "-") {
      read_lines(std::cin, "standard input line", lines);
      continue;
    }
    std::ifstream f(in.text);
    if (!f || !read_lines(f, in.text + " line", lines)) {
      std::fprintf(stderr, "ldapsh: cannot read %s: %s\n", in.text.c_str(), std::strerror(errno));
      return ldapsh::kExitRefused;
    }
  }
  const bool interactive = inputs.empty() && isatty(STDIN_FILENO);
  if (inputs.empty() && !interactive) read_lines(std::cin, "standard input line", lines);

  std::string why;
  std::optional<std::string> dir;
  if (!store_path || (interactive && !history_path)) {
    dir = state_dir(why);
    if (!dir && !store_path) {
      std::fprintf(stderr, "ldapsh: %s\n", why.c_str());
      return ldapsh::kExitStartup;
    }
  }
  const std::string store = store_path ? *store_path : *dir + "/store.db";

  try {
    ldapsh::Terminal terminal;
    ldapsh::Library library(library_path ? *library_path : ldapsh::default_library_path());
    device::Platform platform(store);
    Shell shell(library, platform, terminal);
    if (!interactive) return shell.run_script(lines, keep_going);
    const std::string history = history_path ? *history_path : dir ? *dir + "/history" : "";
    return ldapsh::load_interactive()(shell, terminal, history);
  } catch (const ldapsh::LoadError& e) {
    std::fprintf(stderr, "ldapsh: %s\n", e.what());
  } catch (const device::StoreError& e) {
    // Opening writes the schema, so another session's write lock stops it after the timeout.
    if (std::strstr(e.what(), "database is locked"))
      std::fprintf(stderr,
                   "ldapsh: the configuration store %s is locked by another session; nothing was "
                   "run\n",
                   store.c_str());
    else
      std::fprintf(stderr, "ldapsh: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ldapsh: %s\n", e.what());
  }
  return ldapsh::kExitStartup;
}
