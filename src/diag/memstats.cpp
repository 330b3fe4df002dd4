// SPDX-License-Identifier: Apache-2.0
// ldap_show_memstats: asks the debug-dump facility for a memory-statistics dump, brief or in
// detail. The facility produces and shows the dump; the command reports nothing of its answer.
#include "frame/command.hpp"
#include "frame/exports.hpp"

namespace ldapcmd {
namespace {

constexpr DumpDestination kMemstatsDestination{0xFE000000, 501};
constexpr char kMemstatsRoutine[] = "mtrack_dump_memstats";
constexpr u32 kMemstatsArgWord = 0;
constexpr char kNoFormUnsupported[] = "'no' option is not supported with this command";

u32 send_debug_dump(u32 handle, DumpDestination destination, u32 arg_word, u8 detail) {
  DumpArgs block{};
  block.dump_arg.set(arg_word);
  block.detail.set(detail);
  (void)sdwrap_debug_dump(handle, destination, &block, sizeof block, kMemstatsRoutine);
  return 0;  // the facility's answer is its own business
}

void request_memstats_dump(u32 handle, DumpDestination destination, u8 detail) {
  send_debug_dump(handle, destination, kMemstatsArgWord, detail);
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 ldap_show_memstats(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  if (cmd.skip_byte()) return RESULT_OK;
  if (cmd.negated()) {
    std::printf("Error: %s\n", kNoFormUnsupported);
    return RESULT_FAIL;
  }
  u8 detail = 0;
  for (const Param p : cmd.params())
    if (p.keyword() == KW_DETAIL) detail = 1;  // anywhere, any number of times
  request_memstats_dump(cmd.handle(), kMemstatsDestination, detail);
  return RESULT_OK;
}
