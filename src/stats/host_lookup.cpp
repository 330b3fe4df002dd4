// SPDX-License-Identifier: Apache-2.0

#include "stats/host_lookup.hpp"

#include "frame/exports.hpp"

namespace ldapcmd {

namespace {
constexpr std::size_t kMaxHostChars = 255;  // the field keeps its last byte for the NUL
}  // namespace

std::optional<Param> first_host(const Command& cmd) noexcept {
  for (const Param p : cmd.params())
    if (p.keyword() == KW_HOST) return p;
  return std::nullopt;
}

u32 lookup_server(const Command& cmd, Param host, ServerStats& stats) noexcept {
  stats = ServerStats{};
  if (host.kind() != VALUE_HOST) return RESULT_FAIL;
  ServerEntry entry{};  // only the host text is the key: addr_kind and server_id stay 0
  entry.host.assign_c(host.text(), kMaxHostChars);
  // Stored IPv6 hosts are in normal form, so any textual form of the address finds its server.
  if (host.host_kind() == HOST_IPV6 &&
      static_cast<u8>(aaa_server_normalize_ipv6_addr(entry.host.data())) != 1) {
    console_line(kInvalidIpv6);
    return RESULT_FAIL;
  }
  // A shorter normal form leaves the typed text's tail behind its NUL: pad the field again.
  const std::size_t used = entry.host.view().size();
  std::memset(entry.host.data() + used, 0, decltype(entry.host)::size - used);
  if (const u32 rc = cmd.call(cmi_ldap_server_config, CMI_OP_GET, entry, MODE_ONE)) {
    if (rc == ERR_ENTRY_NOT_FOUND) {
      console_line(kServerNotFound);
      return RESULT_FAIL;
    }
    return fail_with(rc, kCouldNotRetrieveServer);
  }
  stats.server_id.set(entry.server_id.get());
  return RESULT_OK;
}

u32 stats_failure(u32 code) noexcept {
  std::printf(kStatsFailure, syserr2str(code));
  return RESULT_FAIL;
}

}  // namespace ldapcmd
