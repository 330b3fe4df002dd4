// SPDX-License-Identifier: Apache-2.0
// The benchmarks' device: a platform on a ":memory:" store behind the library, an output
// channel, the handlers' main-path commands, and a recording of the platform calls a handler
// makes that can be issued again directly, without the handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/platform/observer.hpp"
#include "device/platform/output.hpp"
#include "device/platform/services.hpp"
#include "support/context.hpp"

namespace bench {

using ldapcmd::u32;
using Handler = u32 (*)(void*);

inline constexpr u32 kHandle = 11;

// A device with `servers` servers, `maps` search maps and `groups` groups (three members each),
// the LDAP feature on, and a script runner that accepts every line.
class Rig {
 public:
  Rig(unsigned servers, unsigned maps, unsigned groups);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  device::Platform& platform() { return *platform_; }
  device::OutputChannel& channel() { return channel_; }
  // A context for this device: its handle and its output channel.
  testing_support::Ctx ctx() const;

 private:
  std::unique_ptr<device::Platform> platform_;
  device::OutputChannel channel_;
  std::unique_ptr<device::ActivePlatform> active_;
};

// One handler on its main path, with a command that does the same work every time.
struct Case {
  const char* name;
  Handler handler;
  testing_support::Ctx (*command)(const Rig&);
};
const std::vector<Case>& cases();

// One recorded call.
struct RecordedCall {
  device::PlatformCall call;
  long result = 0;
  std::string record;          // the record or text as passed (texts with their NUL)
  std::string extra;           // a format, a routine name, or a script file's content
  std::uint64_t time = 0;      // aaa_server_str_time's argument
  bool null_value = false;     // a typed argument made from a null value
  std::vector<int> made_from;  // cmd_prt: the call that made each of its typed arguments
  alignas(8) unsigned char typed_arg[16] = {};
};

// The platform calls of one handler call, kept with copies of what they were given, and issued
// again through the same C calls against the same platform.
class Replay {
 public:
  // Runs the handler once with an observer on and keeps its calls; the handler's result.
  u32 record(Handler handler, void* context);
  // Issues the recorded calls; the number of calls whose result differs from the recorded one.
  std::size_t run();
  std::size_t size() const { return calls_.size(); }

  using Call = RecordedCall;

 private:
  friend class Recorder;
  std::vector<Call> calls_;
  std::vector<const void*> made_;  // the typed argument each making call gave, in this run
};

// The sends of one run of a handler, for the renderings.
std::vector<device::Document> sends_of(Rig& rig, Handler handler, void* context);

}  // namespace bench

namespace bench {

// The one device the benchmarks run against at a time: made on first use for these counts,
// replaced when other counts are asked for.
Rig& rig_for(unsigned servers, unsigned maps, unsigned groups);
// A case's command laid out once for the current device.
void* context_of(const Case& c);

}  // namespace bench
