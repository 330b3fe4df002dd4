// The shell for a person at a terminal: prompt, line editing, history, `?` help and TAB
// completion through libedit. It lives in a shared object of its own, libldapsh-interactive.so,
// opened only when a person is at the terminal: a script or -c never loads the line editor.
// The object binds to the shell in this program, as libldapcmd.so binds to its platform.
#pragma once

#include <cstdint>
#include <string>

#include "device/shell/shell.hpp"

namespace ldapsh {

// Runs until Ctrl-D or `exit` at the top; `history_path` empty: no history file.
int run_interactive(Shell& shell, Sink& terminal, const std::string& history_path);

using RunInteractive = int (*)(Shell& shell, Sink& terminal, const std::string& history_path);
inline constexpr char kInteractiveLibrary[] = "libldapsh-interactive.so";
inline constexpr char kInteractiveEntry[] = "ldapsh_interactive_entry";
inline constexpr std::uint32_t kInteractiveVersion = 1;
using InteractiveEntry = RunInteractive (*)(std::uint32_t version);

// The interactive shell from its object; throws LoadError when it cannot be loaded.
RunInteractive load_interactive();

}  // namespace ldapsh
