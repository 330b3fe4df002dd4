// SPDX-License-Identifier: Apache-2.0
// Builds a command context from the fuzz input and calls any handler against the device platform
// on a seeded in-memory store. Beyond no crash and no sanitizer report it checks: the result is
// 0, 1 or 247; a failed configuration command changed nothing in the store; nothing was sent
// after a failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "device/platform/observer.hpp"
#include "device/platform/output.hpp"
#include "device/platform/services.hpp"
#include "frame/exports.hpp"
#include "fuzz_input.hpp"
#include "platform/codes.hpp"
#include "support/context.hpp"
#include "support/seed.hpp"

namespace {

using namespace ldapcmd;
using testing_support::Ctx;

struct Entry {
  u32 (*handler)(void*) noexcept;
  bool configures;
};

const Entry kHandlers[] = {
    {config_ldap_global, true},
    {config_ldap_server, true},
    {config_aaa_server_monitor_params, true},
    {config_ldap_search_map, true},
    {config_ldap_server_group, true},
    {security_show_ldap, false},
    {security_show_ldap_searchmap, false},
    {show_ldap_servergroup, false},
    {show_ldap_statistics, false},
    {clear_ldap_statistics, false},
    {config_ldap_enable_fm, false},
    {show_tech_ldap, false},
    {ldap_show_memstats, false},
};

constexpr u32 kKinds[] = {VALUE_STRING, VALUE_UINT32, VALUE_HOST, 0, 0x40000002};
constexpr u32 kHostKinds[] = {HOST_IPV4, HOST_IPV6, HOST_NAME, 0, 0x7};

// Records the last failing service answer and every send after it.
class Watch : public device::CallObserver {
 public:
  std::optional<long> before(const device::PlatformCall& call) override {
    if (call.fn == device::Fn::PrtSend && failed_) sent_after_failure = true;
    return std::nullopt;
  }
  void after(const device::PlatformCall& call, long result) override {
    const bool service = call.fn <= device::Fn::ServerStats;
    const bool end_code = result == ERR_NO_MORE_ENTRIES || result == ERR_NO_MORE_GROUPS ||
                          result == ERR_NO_MORE_STATS;
    if (service && result != 0 && !end_code) failed_ = true;
  }
  void reset() { failed_ = sent_after_failure = false; }
  bool sent_after_failure = false;

 private:
  bool failed_ = false;
};

struct World {
  std::unique_ptr<device::Platform> platform;
  std::unique_ptr<device::OutputChannel> channel;
  std::unique_ptr<device::ActivePlatform> active;
  Watch watch;
};

World& world() {
  static World* w = [] {
    // Handlers print on the console; the fuzzer has no use for it.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    auto* n = new World;
    n->platform = std::make_unique<device::Platform>();
    testing_support::seed_device(*n->platform);
    n->platform->set_dispatcher([](std::string_view) { return 0; });
    n->channel = std::make_unique<device::OutputChannel>();
    device::register_platform(1, n->platform.get());
    n->active = std::make_unique<device::ActivePlatform>(n->platform.get());
    device::set_call_observer(&n->watch);
    return n;
  }();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  fuzzing::Input in(data, size);
  const Entry& entry = kHandlers[in.byte() % std::size(kHandlers)];
  const std::uint8_t flags = in.byte();
  Ctx c;
  c.handle(1).rx(flags & 0x40 ? 0 : w.channel->id());
  c.no(flags & 1).skip_flag(flags & 2 ? 1 : 0).skip_byte(flags & 4 ? 1 : 0);
  c.supervisor(flags & 8 ? 2 : 1).token(flags);
  const unsigned count = in.byte() % 65;
  for (unsigned i = 0; i < count && !in.empty(); ++i) {
    const std::uint8_t k = in.byte();
    const u32 keyword = k < 245 ? 150 + k % 40 : in.word();
    const std::uint8_t shape = in.byte();
    const u32 kind = kKinds[shape % std::size(kKinds)];
    if (shape & 0x80) {
      c.flag(keyword);
    } else if (kind == VALUE_UINT32 && !(shape & 0x40)) {
      c.u32v(keyword, in.word(), kind);
    } else {
      const std::string text = in.text();
      c.host(text, kHostKinds[(shape >> 3) % std::size(kHostKinds)], kind, keyword);
    }
  }

  testing_support::arena().reset();
  void* context = c.build();
  device::Store& store = w.platform->store();
  device::Transaction tx(store);  // rolled back: every input starts from the seeded store
  const auto changes_before = sqlite3_total_changes(store.db());
  w.watch.reset();
  w.channel->drop();
  const u32 result = entry.handler(context);
  if (result != RESULT_OK && result != RESULT_FAIL && result != RESULT_GROUP_FAIL) std::abort();
  if (entry.configures && result != RESULT_OK &&
      sqlite3_total_changes(store.db()) != changes_before)
    std::abort();  // a failed configuration command wrote
  if (result != RESULT_OK && w.watch.sent_after_failure) std::abort();
  w.channel->drop();
  w.channel->clear_sent();
  return 0;
}
