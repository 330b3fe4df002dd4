// SPDX-License-Identifier: Apache-2.0
// clear_ldap_statistics: starts one server's counters again. It has no form for all servers,
// and writes nothing but console lines.
#include "frame/exports.hpp"
#include "stats/host_lookup.hpp"

ldapcmd::u32 clear_ldap_statistics(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  if (!cmd.on_active_supervisor()) {
    console_line(kActiveSupOnly);
    return RESULT_FAIL;
  }
  const auto host = first_host(cmd);
  if (!host) return RESULT_OK;  // nothing named, nothing cleared
  ServerStats key{};            // only server_id is set: the record names one server
  if (lookup_server(cmd, *host, key) != RESULT_OK) return RESULT_FAIL;
  if (const u32 rc =
          cmd.call(cmi_aaa_server_stats, AAA_CLASS_LDAP_STATS, CMI_OP_CLEAR, key, MODE_ONE))
    return stats_failure(rc);  // reported once, not tried again
  return RESULT_OK;
}
