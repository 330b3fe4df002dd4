// SPDX-License-Identifier: Apache-2.0
// One call of one handler on its main path, for counting instructions under callgrind: the
// handler runs once untimed (so first-use costs of the platform are paid), then once with
// collection on. Usage: ldapcmd_one_call HANDLER [ENTRIES]; prints the handler names without
// one. ENTRIES seeds that many servers, maps and groups in place of the usual few.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/rig.hpp"
#include "frame/constants.hpp"

int main(int argc, char** argv) {
  using namespace bench;
  if (argc < 2 || argc > 3) {
    for (const Case& c : cases()) std::printf("%s\n", c.name);
    return argc == 1 ? 0 : 2;
  }
  const unsigned entries =
      argc == 3 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
  for (const Case& c : cases()) {
    if (std::strcmp(c.name, argv[1]) != 0) continue;
    Rig& rig = entries ? rig_for(entries, entries, entries) : rig_for(3, 2, 2);
    void* context = context_of(c);
    if (c.handler(context) != ldapcmd::RESULT_OK) return 1;
    rig.channel().clear_sent();
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    const ldapcmd::u32 result = c.handler(context);
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(c.name);
    return result == ldapcmd::RESULT_OK ? 0 : 1;
  }
  std::fprintf(stderr, "ldapcmd_one_call: no handler %s\n", argv[1]);
  return 2;
}
