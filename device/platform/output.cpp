// SPDX-License-Identifier: Apache-2.0

#include "device/platform/output.hpp"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "device/platform/control_bytes.hpp"
#include "device/platform/schema.hpp"

namespace device {

using ldapcmd::TagType;

u32 TypedValue::number() const {
  u32 v = 0;
  std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
  return v;
}

std::string_view TypedValue::text() const {
  const auto nul = bytes.find('\0');
  return std::string_view(bytes).substr(0, nul);
}

std::string render_value(const TypedValue& v) {
  switch (v.type()) {
    case TagType::Enum: {
      const u32 n = v.number();
      const std::string_view word = enum_word(find_element(v.tag), n);
      return word.empty() ? std::to_string(n) : std::string(word);
    }
    case TagType::Uint32:
    case TagType::Counter:
      return std::to_string(v.number());
    case TagType::Text:
      break;
  }
  // A text, and a value of a type no tag has: a stored text may hold control characters (the
  // shell refuses them in new values), which are escaped, not sent to the terminal.
  return escape_controls(v.text());
}

std::string render_text(const Document& doc) {
  std::string out;
  for (const Print& p : doc) {
    std::size_t next = 0;
    const std::string& f = p.format;
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (f[i] == '%' && i + 1 < f.size()) {
        if (f[i + 1] == 's') {
          if (next < p.values.size()) out += render_value(p.values[next++]);
          ++i;
          continue;
        }
        if (f[i + 1] == '%') {
          out += '%';
          ++i;
          continue;
        }
      }
      out += f[i];
    }
  }
  return out;
}

namespace {
std::mutex g_channels_mutex;
std::map<u32, OutputChannel*> g_channels;
std::atomic<u32> g_next_id{1};
}  // namespace

OutputChannel::OutputChannel(Sink sink) : id_(g_next_id++), sink_(std::move(sink)) {
  std::lock_guard lock(g_channels_mutex);
  g_channels[id_] = this;
}

OutputChannel::~OutputChannel() {
  std::lock_guard lock(g_channels_mutex);
  g_channels.erase(id_);
}

void OutputChannel::send() {
  Document doc;
  doc.swap(pending_);
  // A sink takes the document for good: a listing of many sends is not held twice.
  if (sink_) {
    sink_(doc);
    return;
  }
  sent_.push_back(std::move(doc));
}

OutputChannel* OutputChannel::find(u32 id) {
  std::lock_guard lock(g_channels_mutex);
  const auto it = g_channels.find(id);
  return it == g_channels.end() ? nullptr : it->second;
}

}  // namespace device
