// SPDX-License-Identifier: Apache-2.0

#include "bench/rig.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "frame/constants.hpp"
#include "frame/exports.hpp"
#include "platform/codes.hpp"
#include "platform/imports.hpp"
#include "records/records.hpp"
#include "support/seed.hpp"

namespace bench {

using namespace ldapcmd;
using device::Fn;
using testing_support::Ctx;

// Fills a fresh platform and only then makes it reachable: limits, seeded servers and maps,
// groups, feature, and last the registration under kHandle. Limits come before seeding so that a
// large device has room. A group or feature that the platform refuses throws, so a half-filled
// device is never measured.
Rig::Rig(unsigned servers, unsigned maps, unsigned groups)
    : platform_(std::make_unique<device::Platform>()) {
  device::Platform& p = *platform_;
  // One more than the largest count: 3 servers, 2 maps and 2 groups give 4. Beyond the default
  // server limit, all three limits rise together to that one figure.
  const u32 room = std::max({servers, maps, groups}) + 1;
  if (room > device::kDefaultServerLimit) {
    p.set_limit(device::kServerLimit, room);
    p.set_limit(device::kGroupLimit, room);
    p.set_limit(device::kMapLimit, room);
  }
  testing_support::seed_device(p, {servers, maps, 0});
  // Groups of three members: a listing's cost per group stays the same at every size.
  std::vector<Field<u32>> members;
  // Takes the ids of the first seeded servers, stopping at three. A host whose read fails is
  // passed over, and with no servers at all the groups are stored with a member count of 0.
  for (unsigned s = 0; s < servers && members.size() < 3; ++s) {
    ServerEntry key{};
    key.host.assign(testing_support::seeded_host(s));
    // The lookup goes by host alone; the id is read back from the same record once the call has
    // succeeded.
    if (p.server_config(CMI_OP_GET, &key, MODE_ALL) == 0) members.push_back(key.server_id);
  }
  for (unsigned i = 0; i < groups; ++i) {
    GroupEntry g{};
    g.group_name.assign("group" + std::to_string(i));
    for (std::size_t m = 0; m < members.size(); ++m) g.server_ids[m] = members[m];
    g.server_count.set(static_cast<u32>(members.size()));
    // Alternates along the listing: group0 gets 0, group1 gets 1, group2 gets 0 again.
    g.bind_first.set(i % 2);
    g.certdn_match.set(1);
    g.vrf_name.assign("management");
    // Without maps, the group is left naming none rather than one that does not exist.
    if (maps) g.search_map_name.assign("map0");
    if (p.group_config(CMI_OP_SET, &g, MODE_ALL) != 0) throw std::runtime_error("seed: group");
  }
  if (p.set_feature_enabled("ldap", true) != 0) throw std::runtime_error("seed: feature");
  // The host's script runner: each line is taken as run.
  p.set_dispatcher([](std::string_view) { return 0; });
  device::register_platform(kHandle, &p);
  active_ = std::make_unique<device::ActivePlatform>(&p);
}

// Undoes the constructor's last two steps in reverse while platform_ still exists; the members are
// destroyed only after this body.
Rig::~Rig() {
  active_.reset();
  device::unregister_platform(kHandle);
}

// A new context builder on each call, already carrying this device's handle and output channel;
// the cases chain their own parameters onto it.
Ctx Rig::ctx() const { return Ctx().handle(kHandle).rx(channel_.id()); }

// The table is built once and never moves, so the address of a Case is a lasting identity: the
// benchmarks keep such pointers and context_of() looks contexts up by them. The commands name
// entries such as group0 and map0, so they need a rig with at least one of each.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"config_ldap_global", config_ldap_global,
       [](const Rig& r) {
         // Not the port: its deprecation warning would make this a benchmark of the console.
         return r.ctx().u32v(KW_TIMEOUT, 7).u32v(KW_DEADTIME, 3);
       }},
      {"config_ldap_server", config_ldap_server,
       [](const Rig& r) {
         return r.ctx().host("10.0.0.1", HOST_IPV4).u32v(KW_PORT, 1636).u32v(KW_TIMEOUT, 9);
       }},
      {"config_aaa_server_monitor_params", config_aaa_server_monitor_params,
       [](const Rig& r) {
         return r.ctx()
             .host("10.0.0.1", HOST_IPV4)
             .str(KW_TEST_USER, "probe")
             .str(KW_TEST_PASSWORD, "Probe-Pass-1")
             .u32v(KW_IDLE_TIME, 30);
       }},
      {"config_ldap_search_map", config_ldap_search_map,
       [](const Rig& r) {
         return r.ctx()
             .str(KW_MAP_NAME, "map0")
             .flag(KW_MAP_USER_PROFILE)
             .str(KW_MAP_ATTRIBUTE, "memberOf")
             .str(KW_MAP_FILTER, "(&(objectClass=person)(uid=$userid))")
             .str(KW_MAP_BASEDN, "ou=people,dc=example,dc=com");
       }},
      {"config_ldap_server_group", config_ldap_server_group,
       [](const Rig& r) {
         return r.ctx()
             .str(KW_GROUP_NAME, "group0")
             .u32v(KW_DEADTIME, 5)
             .str(KW_USE_VRF, "management");
       }},
      {"security_show_ldap", security_show_ldap, [](const Rig& r) { return r.ctx(); }},
      {"security_show_ldap_searchmap", security_show_ldap_searchmap,
       [](const Rig& r) { return r.ctx(); }},
      {"show_ldap_servergroup", show_ldap_servergroup, [](const Rig& r) { return r.ctx(); }},
      {"show_ldap_statistics", show_ldap_statistics, [](const Rig& r) { return r.ctx(); }},
      {"clear_ldap_statistics", clear_ldap_statistics,
       [](const Rig& r) { return r.ctx().host("10.0.0.1", HOST_IPV4); }},
      {"config_ldap_enable_fm", config_ldap_enable_fm, [](const Rig& r) { return r.ctx(); }},
      {"show_tech_ldap", show_tech_ldap, [](const Rig& r) { return r.ctx(); }},
      {"ldap_show_memstats", ldap_show_memstats, [](const Rig& r) { return r.ctx(); }},
  };
  return table;
}

namespace {

// The type sits in the tag's top byte: 0x11000005 >> 24 is 0x11, so numeric. For these types a
// tuple's value is copied as four bytes; any other is read as a C string.
bool numeric_type(u32 tag) {
  switch (tag >> 24) {
    case 0x02:
    case 0x11:
    case 0x14:
      return true;
    default:
      return false;
  }
}

// The terminating NUL is kept inside the string, so copying size() bytes elsewhere yields a
// complete C string. An empty text gives size 1, a null pointer size 0.
std::string c_text(const void* p) {
  return p ? std::string(static_cast<const char*>(p)) + '\0' : std::string();
}

}  // namespace

// Keeps a copy of everything each call is given, before the platform sees it.
class Recorder : public device::CallObserver {
 public:
  explicit Recorder(std::vector<Replay::Call>& out) : out_(out) {}

  // Runs before the call because the platform may write its answer into the same record, and a
  // replay must start from the input.
  std::optional<long> before(const device::PlatformCall& call) override {
    Replay::Call& c = out_.emplace_back();
    // This copies pointers, not what they point to, and the handler's buffers may be gone by
    // replay time. Replay::run() therefore reuses call.record itself only for RxHandle, Prt and
    // PrtSend; the others work from the bytes saved below.
    c.call = call;
    switch (call.fn) {
      case Fn::GlobalConfig:
      case Fn::ServerConfig:
      case Fn::GroupConfig:
      case Fn::SearchMapConfig:
      case Fn::SearchMapGet:
      case Fn::MonitorConfig:
      case Fn::ServerStats:
      case Fn::DebugDump:
        c.record.assign(static_cast<const char*>(call.record), call.record_size);
        if (call.fn == Fn::DebugDump) c.extra = c_text(call.args[0]);
        break;
      case Fn::PrtArgMake:  // the value's bytes: `mode` holds the length
        c.null_value = call.args[0] == nullptr;
        if (!c.null_value) c.record.assign(static_cast<const char*>(call.args[0]), call.mode);
        break;
      case Fn::Tuple:
        c.null_value = call.record == nullptr;
        if (!c.null_value)
          c.record = numeric_type(call.op) ? std::string(static_cast<const char*>(call.record), 4)
                                           : c_text(call.record);
        break;
      case Fn::Prt: {
        c.extra = c_text(call.args[0]);
        const auto* print = static_cast<const device::PrintView*>(call.args[1]);
        // Printed values are kept as indices of the calls that made them, since each replay makes
        // its arguments anew at other moments.
        for (const device::Value& v : print->values) c.made_from.push_back(maker_of(v));
        break;
      }
      case Fn::NormalizeIpv6:
      case Fn::Encrypt:
      case Fn::FeatureWait:
        c.record = c_text(call.record);
        break;
      case Fn::Decrypt:
        c.record.assign(static_cast<const char*>(call.record), call.record_size);
        break;
      case Fn::StrTime:
        std::memcpy(&c.time, call.args[0], sizeof c.time);
        break;
      case Fn::ExecuteScript: {
        c.record.assign(static_cast<const char*>(call.record), call.record_size);
        ScriptExecRequest request{};
        std::memcpy(&request, call.record, sizeof request);
        // The script's contents have to be read now, while the file is there: the handler removes
        // it after the runner returns.
        std::ifstream script(std::string(request.script_path.view()));
        c.extra.assign(std::istreambuf_iterator<char>(script), {});
        break;
      }
      case Fn::RxHandle:
      case Fn::PrtSend:
      case Fn::Syserr2str:
        break;
    }
    return std::nullopt;
  }

  // Relies on calls not nesting: the entry added last by before() must still be the one that is
  // finishing.
  void after(const device::PlatformCall&, long result) override { out_.back().result = result; }

 private:
  // The latest call that made a typed argument with this value.
  int maker_of(const device::Value& v) const {
    // Starts below the last entry, which is the print being recorded: with 5 calls the search runs
    // over 3, 2, 1, 0. Going backwards finds the nearest maker when the same value was made more
    // than once.
    for (std::size_t i = out_.size() - 1; i-- > 0;) {
      const Replay::Call& m = out_[i];
      if ((m.call.fn != Fn::PrtArgMake && m.call.fn != Fn::Tuple) || m.call.op != v.tag) continue;
      std::string_view made = m.record;
      if (m.call.fn == Fn::Tuple && !numeric_type(v.tag) && !made.empty())
        made.remove_suffix(1);  // the NUL the copy keeps
      if (made == v.bytes) return static_cast<int>(i);
    }
    throw std::runtime_error("replay: a printed value that no call made");
  }

  std::vector<Replay::Call>& out_;
};

// Observes the handler for one run and replaces any earlier recording. The observer is taken off
// again so that replays are neither recorded nor slowed by it. made_ gets one slot per call, which
// run() fills by index.
u32 Replay::record(Handler handler, void* context) {
  calls_.clear();
  Recorder recorder(calls_);
  device::set_call_observer(&recorder);
  const u32 result = handler(context);
  device::set_call_observer(nullptr);
  made_.assign(calls_.size(), nullptr);
  return result;
}

namespace {

// Room for the largest record a service call takes.
constexpr std::size_t kRecordRoom = std::max(
    {sizeof(GlobalSettings), sizeof(ServerEntry), sizeof(GroupEntry), sizeof(SearchMapConfig),
     sizeof(SearchMapView), sizeof(MonitorSettings), sizeof(ServerStats)});

// Spreads the array into a variadic call and ends it with the null pointer that closes the
// argument list.
template <std::size_t... I>
int prt_with(void* rx, const char* format, const void* const* args, std::index_sequence<I...>) {
  return cmd_prt(rx, format, args[I]..., nullptr);
}

using PrtFn = int (*)(void*, const char*, const void* const*);
// A variadic call's argument count is fixed at compile time, so there is one function per count:
// entry 2 calls cmd_prt(rx, f, a[0], a[1], nullptr).
template <std::size_t... N>
constexpr std::array<PrtFn, sizeof...(N)> prt_table(std::index_sequence<N...>) {
  return {[](void* rx, const char* f, const void* const* a) {
    return prt_with(rx, f, a, std::make_index_sequence<N>{});
  }...};
}
// Counts 0 to 16, matching the 16 argument slots in Replay::run(); the two sizes must change
// together.
constexpr auto kPrt = prt_table(std::make_index_sequence<17>{});

// What the tech-support handler does around the script runner: the file it writes and removes.
long run_script(Replay::Call& c) {
  // The replayed request carries the recorded script_path, so this name has to match the
  // handler's; the process id is the same because recording and replay share one process.
  char path[100];
  std::snprintf(path, sizeof path, "/tmp/tech_ldap.%d", static_cast<int>(getpid()));
  // O_EXCL makes an existing file an error, so the removal below only ever concerns a file created
  // here.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // The mode given to open() is reduced by the umask; this sets it exactly.
  fchmod(fd, 0600);
  const bool written =
      write(fd, c.extra.data(), c.extra.size()) == static_cast<ssize_t>(c.extra.size());
  close(fd);
  ScriptExecRequest request;
  std::memcpy(&request, c.record.data(), sizeof request);
  const long rc = written ? zon_execute_script_file2(&request) : -1;
  unlink(path);
  return rc;
}

}  // namespace

// Issues the recorded calls again in their order and returns how many answered differently from
// the recording, 0 being a faithful replay. It can be repeated because calls that write into their
// input are handed a fresh copy each time.
std::size_t Replay::run() {
  std::size_t differ = 0;
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    Call& c = calls_[i];
    const device::PlatformCall& k = c.call;
    long rc = 0;
    switch (k.fn) {
      case Fn::GlobalConfig:
      case Fn::ServerConfig:
      case Fn::GroupConfig:
      case Fn::SearchMapConfig:
      case Fn::SearchMapGet: {
        alignas(8) unsigned char record[kRecordRoom];
        std::copy(c.record.begin(), c.record.end(), record);
        // Indexed by the enumerator's value, so these five must stay the first of Fn, in this
        // order.
        constexpr ConfigCall kCalls[] = {cmi_ldap_global_config, cmi_ldap_server_config,
                                         cmi_ldap_group_config, cmi_ldap_search_map_config,
                                         cmi_ldap_search_map_get};
        rc = kCalls[static_cast<int>(k.fn)](k.handle, k.op, record, k.mode, k.buf_a, k.buf_b);
        break;
      }
      case Fn::MonitorConfig:
      case Fn::ServerStats: {
        alignas(8) unsigned char record[kRecordRoom];
        std::copy(c.record.begin(), c.record.end(), record);
        const AaaCall call =
            k.fn == Fn::MonitorConfig ? cmi_aaa_ldap_server_monitor_config : cmi_aaa_server_stats;
        rc = call(k.handle, k.object_class, k.op, record, k.mode, k.buf_a, k.buf_b);
        break;
      }
      case Fn::RxHandle:
        // Reduced to 1 or 0, the form in which the result is compared with the recorded one.
        rc = cmd_paraminfo_to_rxhandle(k.record) != nullptr;
        break;
      case Fn::PrtArgMake:
        // The argument is built in storage inside the Call itself, so the pointer in made_ holds
        // until the next record() clears the calls.
        cmd_prt_arg_make(c.typed_arg, k.op, c.null_value ? nullptr : c.record.data(), k.mode);
        made_[i] = c.typed_arg;
        break;
      case Fn::Tuple:
        made_[i] = cmd_tuple(k.op, c.null_value ? nullptr : c.record.data());
        break;
      case Fn::Prt: {
        const void* args[16];
        // Each maker precedes its print, so its slot was already refilled in this pass: made_from
        // {4, 6} passes made_[4] and made_[6].
        for (std::size_t v = 0; v < c.made_from.size(); ++v)
          args[v] = made_[static_cast<std::size_t>(c.made_from[v])];
        rc = kPrt[c.made_from.size()](k.record, c.extra.c_str(), args);
        break;
      }
      case Fn::PrtSend:
        rc = cmd_prt_send(k.record);
        break;
      case Fn::Syserr2str:
        syserr2str(k.op);
        break;
      case Fn::NormalizeIpv6: {
        char text[256];
        // Works on a copy, NUL included, so the recorded address stays as the handler gave it; it
        // must fit 256 bytes.
        std::copy(c.record.begin(), c.record.end(), text);
        rc = aaa_server_normalize_ipv6_addr(text);
        break;
      }
      case Fn::StrTime: {
        char text[256];
        aaa_server_str_time(c.time, text, k.mode);
        break;
      }
      case Fn::Encrypt:
      case Fn::Decrypt: {
        char* out = nullptr;
        u32 length = 0;
        rc = k.fn == Fn::Encrypt
                 ? vigenere_encrypt_func(c.record.c_str(), static_cast<int>(k.op),
                                         static_cast<int>(k.mode), &out, &length)
                 : vigenere_decrypt_func(c.record.data(), static_cast<u32>(k.record_size),
                                         static_cast<int>(k.op), static_cast<int>(k.mode), &out,
                                         &length);
        // The caller owns the returned text. If a call leaves the pointer null, freeing it does
        // nothing.
        std::free(out);
        break;
      }
      case Fn::FeatureWait:
        rc = fm_cmi_set_feature_wait(k.handle, c.record.c_str(), k.buf_a, k.buf_b, k.op);
        break;
      case Fn::DebugDump:
        rc = sdwrap_debug_dump(k.handle, DumpDestination{k.object_class, k.op}, c.record.data(),
                               k.mode, c.extra.c_str());
        break;
      case Fn::ExecuteScript:
        rc = run_script(c);
        break;
    }
    // These four leave rc at 0 because their replay takes no comparable result, so they are left
    // out of the count.
    const bool checked = k.fn != Fn::Syserr2str && k.fn != Fn::StrTime && k.fn != Fn::PrtArgMake &&
                         k.fn != Fn::Tuple;
    if (checked && rc != c.result) ++differ;
  }
  return differ;
}

// Empties the channel first, so the returned documents come from this one run. They stay in the
// channel as well; callers clear it before measuring.
std::vector<device::Document> sends_of(Rig& rig, Handler handler, void* context) {
  rig.channel().drop();
  rig.channel().clear_sent();
  if (handler(context) != RESULT_OK) throw std::runtime_error("the listing failed");
  return rig.channel().sent();
}

}  // namespace bench

namespace bench {

namespace {
// The one device alive at a time, the sizes it was made with, and the contexts already built for
// it.
struct Current {
  std::unique_ptr<Rig> rig;
  unsigned servers = 0, maps = 0, groups = 0;
  std::vector<std::pair<const Case*, void*>> contexts;
};
Current& current() {
  static Current c;
  return c;
}
}  // namespace

// Equal sizes get the same device back, with whatever earlier benchmarks changed in it. Other
// sizes replace it, which ends the validity of every Rig reference and context handed out before.
Rig& rig_for(unsigned servers, unsigned maps, unsigned groups) {
  Current& c = current();
  if (!c.rig || c.servers != servers || c.maps != maps || c.groups != groups) {
    // The old rig must go before the new one is made: both use kHandle, and a later destruction
    // would unregister the new platform. Its contexts are forgotten too. Should construction
    // throw, the rig stays empty and the next call builds again.
    c.rig.reset();
    c.contexts.clear();
    testing_support::arena().reset();
    c.rig = std::make_unique<Rig>(servers, maps, groups);
    c.servers = servers;
    c.maps = maps;
    c.groups = groups;
  }
  return *c.rig;
}

// Needs an earlier rig_for(), since it uses the current rig unchecked. Each case's context is
// built once per rig and then reused, which keeps the building out of the measured loops.
void* context_of(const Case& k) {
  Current& c = current();
  for (const auto& [which, context] : c.contexts)
    if (which == &k) return context;
  void* context = k.command(*c.rig).build();
  c.contexts.emplace_back(&k, context);
  return context;
}

}  // namespace bench
