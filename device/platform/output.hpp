// SPDX-License-Identifier: Apache-2.0
// The output channel: typed, tagged values appended by the display handlers, rendered as text
// by their formats (or as structured output by their tags), and handed on when sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/constants.hpp"

namespace device {

using u32 = std::uint32_t;

struct TypedValue {
  u32 tag = 0;
  std::string bytes;  // the value as the handler passed it: 4 bytes for numbers, the text's bytes

  ldapcmd::TagType type() const { return ldapcmd::tag_type(tag); }
  u32 element() const { return ldapcmd::tag_element(tag); }
  u32 number() const;             // for the numeric types
  std::string_view text() const;  // for texts: up to the first NUL
};

struct Print {
  std::string format;
  std::vector<TypedValue> values;
};

using Document = std::vector<Print>;

// Text by the formats: each "%s" takes the next value; numbers in decimal, enumerated values by
// the names the device gives them.
std::string render_text(const Document& doc);
std::string render_value(const TypedValue& v);

class OutputChannel {
 public:
  using Sink = std::function<void(const Document&)>;

  // With a sink, each sent document goes to it and is not kept; without one, sent() keeps them.
  explicit OutputChannel(Sink sink = {});
  ~OutputChannel();
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;

  u32 id() const { return id_; }  // what a command context carries to name this channel
  void append(Print p) { pending_.push_back(std::move(p)); }
  void send();
  // Output built but never sent is dropped.
  void drop() { pending_.clear(); }

  const Document& pending() const { return pending_; }
  const std::vector<Document>& sent() const { return sent_; }
  void clear_sent() { sent_.clear(); }

  static OutputChannel* find(u32 id);

 private:
  u32 id_;
  Sink sink_;
  Document pending_;
  std::vector<Document> sent_;
};

// The context offset at which the device keeps the receive-handle id (bytes the frame leaves
// to the host).
inline constexpr std::size_t kContextRxId = 44;

}  // namespace device
