// SPDX-License-Identifier: Apache-2.0
// The device platform under the conformance kit: a ":memory:" store behind a handle of its own,
// its output channel, and its statistics service's monitoring side.
#include <cstring>
#include <memory>

#include "adapter.hpp"
#include "device/platform/output.hpp"
#include "device/platform/services.hpp"

namespace conformance {

namespace {

// Holds one device platform at a time under a fixed handle, plus an output channel whose id sits
// in a raw context buffer. fresh() replaces them all and must run before the other calls that use
// the platform or channel, as both pointers are null until then.
class DeviceAdapter : public Adapter {
 public:
  static constexpr std::uint32_t kHandle = 21;

  ~DeviceAdapter() override { drop(); }

  void fresh() override {
    // The handle is the same each time, so the old platform is unregistered before the new one
    // takes it.
    drop();
    platform_ = std::make_unique<device::Platform>();
    device::register_platform(kHandle, platform_.get());
    active_ = std::make_unique<device::ActivePlatform>(platform_.get());
    channel_ = std::make_unique<device::OutputChannel>();
    std::memset(context_, 0, sizeof context_);
    const std::uint32_t id = channel_->id();
    std::memcpy(context_ + device::kContextRxId, &id, sizeof id);
  }
  std::uint32_t handle() override { return kHandle; }
  void set_limits(std::uint32_t servers, std::uint32_t groups) override {
    platform_->set_limit(device::kServerLimit, servers);
    platform_->set_limit(device::kGroupLimit, groups);
  }
  bool set_stats(const ServerStats& stats) override {
    return platform_->update_stats(stats.server_id, [&](ldapcmd::ServerStats& s) {
      // The two record types are distinct, so the byte copy needs equal sizes.
      static_assert(sizeof s == sizeof stats);
      std::memcpy(&s, &stats, sizeof s);
    });
  }
  void* output_context() override { return context_; }
  std::string sent_text() override {
    std::string out;
    for (const auto& doc : channel_->sent()) out += device::render_text(doc);
    return out;
  }

 private:
  void drop() {
    // Whatever refers to the platform goes before the platform itself. On the first fresh()
    // nothing is registered yet, hence the check.
    active_.reset();
    if (platform_) device::unregister_platform(kHandle);
    channel_.reset();
    platform_.reset();
  }
  std::unique_ptr<device::Platform> platform_;
  std::unique_ptr<device::ActivePlatform> active_;
  std::unique_ptr<device::OutputChannel> channel_;
  unsigned char context_[LDAPCMD_CTX_SIZE] = {};
};

}  // namespace

Adapter& platform_under_test() {
  static DeviceAdapter adapter;
  return adapter;
}

}  // namespace conformance
