// SPDX-License-Identifier: Apache-2.0

#include "support/fixture.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/codes.hpp"

namespace testing_support {

// Surrounds a handler call with a platform, an output channel, a call log and a captured console,
// and returns what it produced as one Outcome. An observed platform call passes before, which logs
// it and may answer it with a planted fault or through the hook, and after, which adds the result
// to the newest entry. The record's bytes are copied in before, as the call may overwrite them.
// run builds the context and leaves the rest to run_raw, which empties the log but keeps faults
// and hook.
std::optional<long> Observer::before(const device::PlatformCall& call) {
  CallLog log{call.fn,     call.handle, call.object_class, call.op, call.mode,
              call.record, call.buf_a,  call.buf_b,        {},      0};
  if (call.record && call.record_size)
    log.record_before.assign(static_cast<const char*>(call.record), call.record_size);
  calls.push_back(std::move(log));
  for (Fault& f : faults_) {
    if (f.fn != call.fn || (f.op != kAnyOp && f.op != call.op)) continue;
    // Each fault counts its own matching calls and fires once: with nth 3 the third gets the code
    // and the fourth passes. Returning early means faults later in the list do not count that
    // call.
    if (++f.seen == f.nth) return f.code;
  }
  if (hook) return hook(call);
  return std::nullopt;
}

void Observer::after(const device::PlatformCall&, long result) {
  if (!calls.empty()) calls.back().result = result;
}

void Observer::fail(device::Fn fn, u32 op, int nth, long code) {
  faults_.push_back(Fault{fn, op, nth, code});
}

std::vector<CallLog> Observer::of(device::Fn fn) const {
  std::vector<CallLog> out;
  for (const auto& c : calls)
    if (c.fn == fn) out.push_back(c);
  return out;
}

std::size_t Observer::count(device::Fn fn, u32 op) const {
  std::size_t n = 0;
  for (const auto& c : calls)
    if (c.fn == fn && (op == kAnyOp || c.op == op)) ++n;
  return n;
}

ConsoleCapture::ConsoleCapture() {
  // Text buffered earlier must go to the real stdout, not into the capture.
  std::fflush(stdout);
  fd_ = memfd_create("console", MFD_CLOEXEC);
  saved_ = dup(STDOUT_FILENO);
  if (fd_ < 0 || saved_ < 0 || dup2(fd_, STDOUT_FILENO) < 0)
    throw std::runtime_error("console capture failed");
}

std::string ConsoleCapture::finish() {
  // The destructor calls this again, and if the handler throws, that call is what puts stdout
  // back.
  if (done_) return {};
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  done_ = true;
  std::string out;
  // The duplicated descriptors share one offset, which the writes left at the end.
  lseek(fd_, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  close(fd_);
  return out;
}

ConsoleCapture::~ConsoleCapture() { finish(); }

std::string Outcome::sent_text() const {
  std::string out;
  for (const auto& doc : sent) out += device::render_text(doc);
  return out;
}

DeviceTest::DeviceTest()
    : platform_(std::make_unique<device::Platform>()),
      channel_(std::make_unique<device::OutputChannel>()),
      active_(std::make_unique<device::ActivePlatform>(platform_.get())) {
  device::register_platform(kHandle, platform_.get());
  device::set_call_observer(&observer);
  arena().reset();
}

DeviceTest::~DeviceTest() {
  device::set_call_observer(nullptr);
  device::unregister_platform(kHandle);
}

void DeviceTest::reset_platform() {
  // active_ was made with a pointer to the old platform, so it goes before that platform is
  // replaced.
  active_.reset();
  device::unregister_platform(kHandle);
  platform_ = std::make_unique<device::Platform>();
  device::register_platform(kHandle, platform_.get());
  active_ = std::make_unique<device::ActivePlatform>(platform_.get());
}

Ctx DeviceTest::ctx() const { return Ctx().handle(kHandle).rx(channel_->id()); }

Outcome DeviceTest::run_raw(const std::function<u32()>& call) {
  channel_->drop();
  channel_->clear_sent();
  observer.calls.clear();
  Outcome r;
  {
    ConsoleCapture capture;
    r.result = call();
    r.console = capture.finish();
  }
  r.sent = channel_->sent();
  r.pending = channel_->pending();
  return r;
}

Outcome DeviceTest::run(Handler handler, const Ctx& c) {
  void* context = c.build();
  return run_raw([&] { return handler(context); });
}

ldapcmd::GlobalSettings DeviceTest::stored_global() {
  ldapcmd::GlobalSettings g{};
  platform_->global_config(ldapcmd::CMI_OP_GET, &g, ldapcmd::MODE_ALL);
  return g;
}

void DeviceTest::store_global(const ldapcmd::GlobalSettings& g) {
  // The service takes a pointer it may write through, so it gets a copy.
  ldapcmd::GlobalSettings copy = g;
  platform_->global_config(ldapcmd::CMI_OP_SET, &copy, ldapcmd::MODE_ALL);
}

}  // namespace testing_support
