// SPDX-License-Identifier: Apache-2.0
// The shell for a person at a terminal: prompt, line editing, history, `?` help and TAB
// completion through libedit.
#pragma once

#include <string>

#include "device/shell/shell.hpp"

namespace ldapsh {

// Runs until Ctrl-D or `exit` at the top; `history_path` empty: no history file.
int run_interactive(Shell& shell, Sink& terminal, const std::string& history_path);

}  // namespace ldapsh
