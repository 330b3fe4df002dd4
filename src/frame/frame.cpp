// SPDX-License-Identifier: Apache-2.0

#include "frame/command.hpp"
#include "frame/exports.hpp"

namespace ldapcmd {

// Gives the service's text for the code before the caller's own line, and returns RESULT_FAIL so a
// handler can report and leave in one statement.
u32 fail_with(u32 code, const char* line) {
  print_error_ldap(static_cast<i32>(code));
  console_line(line);
  return RESULT_FAIL;
}

}  // namespace ldapcmd

void print_error_ldap(ldapcmd::i32 code) noexcept {
  // Zero and codes negative as i32 print nothing; 0x41000002 is still positive, so it prints.
  if (code > 0) std::printf("Error: %s\n", syserr2str(static_cast<ldapcmd::u32>(code)));
}

int pack_and_print(void* rx, void* typed_arg, ldapcmd::u32 tag, const void* value,
                   ldapcmd::u32 length, const char* format) noexcept {
  cmd_prt_arg_make(typed_arg, tag, value, length);
  return cmd_prt(rx, format, typed_arg, nullptr);
}
