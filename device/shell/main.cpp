// SPDX-License-Identifier: Apache-2.0
// ldapsh: the device's shell for the LDAP client.
#include <getopt.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "device/platform/access.hpp"
#include "device/platform/diag_services.hpp"
#include "device/platform/services.hpp"
#include "device/shell/console.hpp"
#include "device/shell/grammar.hpp"
#include "device/shell/interactive.hpp"
#include "device/shell/loader.hpp"
#include "device/shell/shell.hpp"

namespace {

using ldapsh::Shell;

// Turns one invocation into one of five outcomes: printed text, a key command, a store check, a
// script run or an interactive session. main reads all the options first, then settles the mode,
// gathers the script text, and only then opens the platform with its store. The handler library
// and the shell are built last, and only when commands are to be run. Failures before the store
// opens return their own exit status, while an exception thrown after that is reported on stderr
// and ends in the startup status.
constexpr char kUsage[] =
    "usage: ldapsh [--store PATH] [--key PATH] [--library PATH] [--history PATH] [--check]\n"
    "              [--per-command] [--keep-going] [--trust-stored-passwords]\n"
    "              [-c LINE]... [-f FILE]...\n"
    "       ldapsh [--store PATH] [--key PATH] key export FILE\n"
    "       ldapsh [--store PATH] [--key PATH] key import FILE\n"
    "       ldapsh --command-reference | --version | --help\n"
    "\n"
    "  -c LINE           run one command line (may be given several times)\n"
    "  -f FILE           run the commands of FILE ('-' for standard input)\n"
    "  --store PATH      the configuration store (default: $XDG_STATE_HOME/ldapsh/store.db,\n"
    "                    or ~/.local/state/ldapsh/store.db); \":memory:\" for one in memory\n"
    "  --key PATH        the device's cipher key file (default: ldapcmd.key in the store's\n"
    "                    folder; for \":memory:\", the one of the default state directory)\n"
    "  --library PATH    the handler library (default: " LDAPSH_LIBRARY_NAME
    " in the library\n"
    "                    directory ldapsh was installed with, else in ../lib beside it)\n"
    "  --history PATH    the history file of the interactive shell (default: history in the\n"
    "                    state directory); \"\" for none\n"
    "  --check           run the store's full integrity check as it opens (alone: only that)\n"
    "  --per-command     apply a script with one commit per command, stopping at the first\n"
    "                    that fails (a script is otherwise applied whole or not at all)\n"
    "  --keep-going      run every command of a script, one commit each, and report the\n"
    "                    failed ones at the end\n"
    "  --trust-stored-passwords\n"
    "                    take stored passwords (encrypted-password) that come without the\n"
    "                    \"! key fingerprint\" line of a saved configuration as made under this\n"
    "                    device's key\n"
    "  --command-reference  print the command reference generated from the command table\n"
    "  --version         print the version\n"
    "  -h, --help        print this text\n"
    "\n"
    "  key export FILE   write the device's cipher key to FILE, a new file of yours alone\n"
    "  key import FILE   make the key in FILE the device's: the store's stored passwords are\n"
    "                    re-enciphered under it, then the key file is replaced\n"
    "\n"
    "Without -c or -f the commands come from standard input: a person's shell on a terminal,\n"
    "a script otherwise. Exit status: 0 success, 1 a command failed, 2 a line was refused or\n"
    "the invocation is wrong (nothing was run), 3 the library or the store could not be opened.\n";

// What opening the store mended or moved.
void tell(const std::vector<std::string>& notices) {
  for (const std::string& n : notices) std::fprintf(stderr, "ldapsh: %s\n", n.c_str());
}

// `key export FILE` and `key import FILE`, on the key of the opened store's folder.
int run_key_command(device::Platform& platform, const std::string& verb, const std::string& file) {
  // main lets only "export" and "import" through as the verb, so whatever is not "export" is
  // handled as an import. Errors are not caught here: an exception goes up to the handlers in main
  // and becomes the startup status.
  if (verb == "export") {
    platform.export_key(file);
    std::printf("The key %s of %s is exported to %s.\n", platform.key_fingerprint().c_str(),
                platform.key_path().c_str(), file.c_str());
    return ldapsh::kExitOk;
  }
  // Taken before the import, because afterwards the platform reports the fingerprint of the key
  // then in use. Equal fingerprints before and after are how an import of the same key is told
  // from a real change.
  const std::string before = platform.key_fingerprint();
  const std::size_t n = platform.import_key(file);
  if (platform.key_fingerprint() == before) {
    std::printf("The key in %s is the key %s in use already: nothing was changed.\n", file.c_str(),
                before.c_str());
    return ldapsh::kExitOk;
  }
  std::printf("The key of %s is now %s (it was %s); %zu stored passwords of %s are under it.\n",
              platform.key_path().c_str(), platform.key_fingerprint().c_str(), before.c_str(), n,
              platform.store().path().c_str());
  return ldapsh::kExitOk;
}

}  // namespace

// Text for standard output (the reference, the version, the usage): a failed write fails the
// program; a reader that went away ends it quietly.
int print(std::string_view text) {
  // Cleared so that the test for EPIPE below sees an error of this write and not one left by an
  // earlier call.
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The flush pushes out what stdio still buffers, so a full disk shows up here and not unnoticed
  // at exit. ferror also catches an error that fwrite met while writing a text larger than the
  // buffer.
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed || errno == EPIPE) return ldapsh::kExitOk;
  std::fprintf(stderr, "ldapsh: cannot write the output: %s\n",
               std::strerror(errno != 0 ? errno : EIO));
  return ldapsh::kExitFailed;
}

int main(int argc, char** argv) {
  // A reader of the output that went away (a quit pager, `| head`) ends the output, not the
  // shell: the commands still run and are kept.
  std::signal(SIGPIPE, SIG_IGN);
  // The shell holds clear passwords while it runs: no core dump of it, and no other process of
  // the user's reads its memory.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // A file left at this process id's tech-support name by a killed shell would refuse the
  // collection of this one; only a regular file of this user's goes.
  device::remove_leftover_tech_script();

  // The values start at 1000, above any character code, so a long option without a short form
  // cannot collide with 'c', 'f' or 'h' in the switch.
  enum : int {
    kStore = 1000,
    kKey,
    kLibrary,
    kHistory,
    kCheck,
    kPerCommand,
    kKeepGoing,
    kTrust,
    kReference,
    kVersion
  };
  const option longopts[] = {
      {"store", required_argument, nullptr, kStore},
      {"key", required_argument, nullptr, kKey},
      {"library", required_argument, nullptr, kLibrary},
      {"history", required_argument, nullptr, kHistory},
      {"check", no_argument, nullptr, kCheck},
      {"per-command", no_argument, nullptr, kPerCommand},
      {"keep-going", no_argument, nullptr, kKeepGoing},
      {"trust-stored-passwords", no_argument, nullptr, kTrust},
      {"command-reference", no_argument, nullptr, kReference},
      {"version", no_argument, nullptr, kVersion},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // Unset and given are different states: each default is worked out later, and only for an option
  // that was not given.
  std::optional<std::string> store_path, key_path, library_path, history_path;
  bool trust_stored = false, full_check = false;
  // Handed to run_script alone; an interactive session does not look at these two options.
  Shell::ScriptOptions script_options;
  struct Input {
    bool file;
    std::string text;
  };
  // -c and -f share one list so that their order on the command line is kept: `-c A -f B -c C`
  // runs A, then the lines of B, then C.
  std::vector<Input> inputs;
  int ch;
  // The leading '+' stops the parsing at the first argument that is no option, so options must
  // come before `key`. In `ldapsh key export F --store S`, optind stays 1 and argc is 6; 1 + 3 is
  // not 6, and the line is refused below.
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
      case kKey:
        key_path = optarg;
        break;
      case kTrust:
        trust_stored = true;
        break;
      case kLibrary:
        library_path = optarg;
        break;
      case kHistory:
        history_path = optarg;
        break;
      case kCheck:
        full_check = true;
        break;
      case kPerCommand:
        script_options.per_command = true;
        break;
      case kKeepGoing:
        script_options.keep_going = true;
        break;
      // This and the next two cases return from inside the loop: options further right are not
      // looked at, and no store is opened.
      case kReference:
        return print(ldapsh::command_reference());
      case kVersion:
        return print("ldapsh " LDAPSH_VERSION "\n");
      case 'h':
        return print(kUsage);
      default:
        std::fputs(kUsage, stderr);
        return ldapsh::kExitRefused;
    }
  }
  // `key export FILE` and `key import FILE`: the only arguments that are no option.
  std::optional<std::string> key_verb, key_file;
  // Exactly three arguments must remain. For `ldapsh --store S key export F`, argc is 6 and optind
  // is 3, so 3 + 3 matches. A key command together with -c or -f fails the test on inputs and
  // falls to the refusal below.
  if (optind + 3 == argc && inputs.empty() && std::string_view(argv[optind]) == "key" &&
      (std::string_view(argv[optind + 1]) == "export" ||
       std::string_view(argv[optind + 1]) == "import")) {
    key_verb = argv[optind + 1];
    key_file = argv[optind + 2];
  } else if (optind < argc) {
    std::fprintf(stderr, "ldapsh: unexpected argument \"%s\"\n%s", argv[optind], kUsage);
    return ldapsh::kExitRefused;
  }

  // Every file of the script is opened (standard input copied) before the store is: a missing
  // file changes nothing.
  ldapsh::ScriptSource script;
  for (const Input& in : inputs) {
    if (!in.file) {
      script.add_line("-c", in.text);
      continue;
    }
    std::string why;
    if (!script.add_file(in.text, why)) {
      std::fprintf(stderr, "ldapsh: cannot read %s: %s\n", in.text.c_str(), why.c_str());
      return ldapsh::kExitRefused;
    }
  }
  // `--check` alone checks the store and runs nothing.
  const bool check_only = full_check && inputs.empty() && !key_verb;
  // Only standard input decides this; output sent to a file or a pipe still leaves the session
  // interactive.
  const bool interactive = inputs.empty() && !key_verb && !check_only && isatty(STDIN_FILENO);
  // What is left is a script on standard input. It is read to its end here, before the store is
  // opened.
  if (inputs.empty() && !interactive && !key_verb && !check_only) {
    std::string why;
    if (!script.add_file("-", why)) {
      std::fprintf(stderr, "ldapsh: cannot read standard input: %s\n", why.c_str());
      return ldapsh::kExitRefused;
    }
  }

  std::vector<std::string> notices;
  std::optional<std::string> dir;
  // The default folder is needed for the store's path or for the history file. With --store and a
  // script it is not asked for at all.
  if (!store_path || (interactive && !history_path)) {
    try {
      dir = device::default_folder(notices);
    } catch (const device::StoreError& e) {
      // With --store given, the folder would have served the history file only, so its failure is
      // passed over and dir stays unset.
      if (!store_path) {
        std::fprintf(stderr, "ldapsh: %s\n", e.what());
        return ldapsh::kExitStartup;
      }
    }
  }
  tell(notices);
  // dir holds a value whenever it is read here: without --store, a StoreError from default_folder
  // has already returned above.
  const std::string store = store_path ? *store_path : *dir + "/store.db";

  try {
    // --check together with -c, -f or a key command makes the full check during this opening and
    // then goes on with that work.
    device::Platform platform(device::Location(
        store, key_path.value_or(""), device::OpenMode::Create, device::kBusyTimeoutMs,
        full_check ? device::StoreCheck::Full : device::StoreCheck::WhenUnclean));
    tell(platform.notices());
    // Done before the library is loaded, so a key command works even where the handler library is
    // absent.
    if (key_verb) return run_key_command(platform, *key_verb, *key_file);
    // A failed check leaves through an exception of the opening above, so reaching this line is
    // the proof that it passed.
    if (check_only)
      return print("The store " + platform.store().path() + " passed the full integrity check.\n");
    // These locals are destroyed in reverse order: the shell first, then the library, whose
    // destructor unloads the handlers, and the platform last. Keep this order, since the shell is
    // built on the other three.
    ldapsh::Terminal terminal;
    ldapsh::Library library(library_path ? *library_path : ldapsh::default_library_path());
    Shell shell(library, platform, terminal);
    shell.trust_stored_passwords(trust_stored);
    if (!interactive) return shell.run_script(script, script_options);
    // dir is tested before it is read because it can be unset here, when --store was given and the
    // default folder failed.
    const std::string history = history_path ? *history_path : dir ? *dir + "/history" : "";
    return ldapsh::run_interactive(shell, terminal, history);
  } catch (const ldapsh::LoadError& e) {
    // LoadError and StoreError are caught ahead of std::exception, which as a base class would
    // otherwise take a LoadError first.
    std::fprintf(stderr, "ldapsh: %s\n", e.what());
  } catch (const device::StoreError& e) {
    // Locked, on a full disk, read-only, damaged: said as it is, of the store as it was named.
    if (const char* what = device::fault_at_open(e.fault()))
      std::fprintf(stderr, "ldapsh: the configuration store %s %s; nothing was run\n",
                   store.c_str(), what);
    else
      std::fprintf(stderr, "ldapsh: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ldapsh: %s\n", e.what());
  }
  // Reached from each of the handlers above, since every path through the try block that does not
  // throw returns by itself.
  return ldapsh::kExitStartup;
}
