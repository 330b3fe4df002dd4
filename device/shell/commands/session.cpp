// SPDX-License-Identifier: Apache-2.0
// This session's own commands: the length of the terminal's pages, the versions of what runs, and
// the lines of the session.
#include <cstdio>

#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/shell_session.hpp"
#include "ldapcmd/ldapcmd.h"

namespace ldapsh::family {

namespace {

constexpr Range kPageRows{0, 512};

// The library's version as the public header gives it.
#define LDAPSH_TEXT_OF(x) #x
#define LDAPSH_TEXT(x) LDAPSH_TEXT_OF(x)
constexpr char kLibraryVersion[] = LDAPSH_TEXT(LDAPCMD_VERSION_MAJOR) "." LDAPSH_TEXT(
    LDAPCMD_VERSION_MINOR) "." LDAPSH_TEXT(LDAPCMD_VERSION_PATCH);
#undef LDAPSH_TEXT
#undef LDAPSH_TEXT_OF

const Bound* param(const Parsed& c, u32 keyword) {
  for (const Bound& b : c.params)
    if (b.keyword == keyword) return &b;
  return nullptr;
}

// A number of rows (0: no pager), or, negated, the terminal's height again. A script has no
// pager: the length is kept, and changes nothing.
int set_terminal_length(ShellSession& s, const Parsed& c) {
  const Bound* rows = param(c, kShellLength);
  s.set_page_length(c.negated || rows == nullptr ? std::nullopt : std::optional(rows->number));
  return 0;
}

// One line "Name:  value" of show version, the values in one column.
std::string version_line(std::string_view name, std::string_view value) {
  constexpr std::size_t kNameColumn = 22;
  std::string out(name);
  out += ':';
  out.append(kNameColumn > out.size() ? kNameColumn - out.size() : 1, ' ');
  out += value;
  out += '\n';
  return out;
}

// The shell's version, the library's (of the public header it was built with) and the object
// the loader opened for it, the store's schema and file.
int show_version(ShellSession& s, const Parsed&) {
  const Library& library = s.library();
  device::Store& store = s.platform().store();
  std::string out = version_line("Shell version", LDAPSH_VERSION);
  out += version_line("Library version", kLibraryVersion);
  out += version_line("Library SONAME", library.soname().empty() ? "(none)" : library.soname());
  out += version_line("Library file", visible(library.file()));
  out += version_line("Store schema version", std::to_string(store.schema_version()));
  out += version_line("Store file", visible(store.path()));
  s.show(out);
  return 0;
}

// The session's lines, numbered from the first.
int show_history(ShellSession& s, const Parsed&) {
  std::string out;
  std::size_t n = 0;
  char number[24];
  for (const std::string& line : s.history()) {
    std::snprintf(number, sizeof number, "%5zu  ", ++n);
    out += number + line + '\n';
  }
  s.show(out);
  return 0;
}

constexpr Elem kTerminalLength[] = {
    word("terminal", "This terminal session"),
    word("length", "Rows of a page of output on the terminal"),
    number(kShellLength, kPageRows, "Rows (0: no pager)").negated_restores("the terminal's height"),
};
constexpr Elem kShowVersion[] = {
    kShow,
    word("version", "The versions of the shell, the handler library and the store"),
};
constexpr Elem kShowHistory[] = {
    kShow,
    word("history", "The lines of this session"),
};

// Commands of the session alone: they take no transaction of the store.
constexpr CommandDef session_row(std::span<const Elem> elems, Act act, std::uint8_t pipes,
                                 std::string_view help, bool has_no = false) {
  return {.elems = elems,
          .act = act,
          .has_no = has_no,
          .own_transactions = true,
          .pipes = pipes,
          .help = help,
          .help_tells_default = has_no};
}

constexpr CommandDef kRows[] = {
    session_row(kTerminalLength, set_terminal_length, kNoPipe,
                "Rows of a page of output on this terminal, for this session; no pager in a "
                "script; `no` restores",
                true),
    session_row(kShowVersion, show_version, kText,
                "The versions of the shell, the handler library it loaded and the store"),
    session_row(kShowHistory, show_history, kText,
                "The lines of this session, oldest first, secrets masked"),
};
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> session_rows() { return kRows; }

}  // namespace ldapsh::family
