// SPDX-License-Identifier: Apache-2.0
// The handler-test fixture: a device platform on a ":memory:" store behind the library, an
// observer on every platform call, and capture of the console and of the output channel.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/platform/observer.hpp"
#include "device/platform/output.hpp"
#include "device/platform/services.hpp"
#include "platform/codes.hpp"
#include "support/context.hpp"

namespace testing_support {

using Handler = u32 (*)(void*);

struct CallLog {
  device::Fn fn;
  u32 handle, object_class, op, mode;
  void* record;
  void* buf_a;
  void* buf_b;
  std::string record_before;  // a copy of the record as passed
  long result = 0;
};

inline constexpr u32 kAnyOp = 0xFFFFFFFF;

// Logs every call; answers the n-th call of a function (and operation) with a chosen code.
class Observer : public device::CallObserver {
 public:
  std::optional<long> before(const device::PlatformCall& call) override;
  void after(const device::PlatformCall& call, long result) override;

  void fail(device::Fn fn, u32 op, int nth, long code);
  // Answers calls itself: return a value to stand in for the platform.
  std::function<std::optional<long>(const device::PlatformCall&)> hook;

  std::vector<CallLog> calls;
  void clear() {
    calls.clear();
    faults_.clear();
    hook = nullptr;
  }
  // The calls of one function, in order.
  std::vector<CallLog> of(device::Fn fn) const;
  // How many calls reached the platform's services (configuration, AAA, cipher, ...).
  std::size_t count(device::Fn fn, u32 op = kAnyOp) const;

 private:
  struct Fault {
    device::Fn fn;
    u32 op;
    int nth;
    long code;
    int seen = 0;
  };
  std::vector<Fault> faults_;
};

// Captures what a call writes to standard output, byte for byte.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  std::string finish();

 private:
  int saved_ = -1;
  int fd_ = -1;
  bool done_ = false;
};

struct Outcome {
  u32 result = 0;
  std::string console;
  std::vector<device::Document> sent;  // each send, in order
  device::Document pending;            // built but not sent
  std::string sent_text() const;       // all sends rendered as text
};

class DeviceTest : public ::testing::Test {
 protected:
  static constexpr u32 kHandle = 7;

  DeviceTest();
  ~DeviceTest() override;

  // A context for this device: its handle and its output channel.
  Ctx ctx() const;
  Outcome run(Handler handler, const Ctx& c);
  Outcome run_raw(const std::function<u32()>& call);

  device::Platform& platform() { return *platform_; }
  // A new, empty store behind the same handle.
  void reset_platform();
  device::OutputChannel& channel() { return *channel_; }
  Observer observer;

  // Store access that bypasses the library: seeding and reading back records.
  template <class R>
  u32 service(u32 (device::Platform::*fn)(u32, void*, u32), u32 op, R& record) {
    return (platform_.get()->*fn)(op, &record, ldapcmd::MODE_ALL);
  }
  ldapcmd::GlobalSettings stored_global();
  void store_global(const ldapcmd::GlobalSettings& g);
  std::string snapshot() { return platform_->store().snapshot(); }

 private:
  std::unique_ptr<device::Platform> platform_;
  std::unique_ptr<device::OutputChannel> channel_;
  std::unique_ptr<device::ActivePlatform> active_;
};

// Bytes of a record, for comparing records whole.
template <class R>
std::string bytes_of(const R& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

}  // namespace testing_support
