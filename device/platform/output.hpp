// SPDX-License-Identifier: Apache-2.0
// The output channel: typed, tagged values appended by the display handlers, kept compactly until
// the send (one flat buffer, moved to a private temporary file past a size), rendered as text by
// their formats (or as structured output by their tags), and handed on when sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/constants.hpp"

namespace device {

using u32 = std::uint32_t;

// One typed value as the handler passed it: 4 bytes for numbers, the text's bytes.
struct Value {
  u32 tag = 0;
  std::string_view bytes;

  ldapcmd::TagType type() const { return ldapcmd::tag_type(tag); }
  u32 element() const { return ldapcmd::tag_element(tag); }
  u32 number() const;             // for the numeric types
  std::string_view text() const;  // for texts: up to the first NUL
};

// One print as a document hands it out: valid while it is being handed out.
struct PrintView {
  std::string_view format;
  std::span<const Value> values;
};

// The same, owned: for building documents by hand and for looking into them.
struct TypedValue {
  u32 tag = 0;
  std::string bytes;

  Value view() const { return {tag, bytes}; }
  ldapcmd::TagType type() const { return view().type(); }
  u32 element() const { return view().element(); }
  u32 number() const { return view().number(); }
  std::string_view text() const { return view().text(); }
};

struct Print {
  std::string format;
  std::vector<TypedValue> values;
};

// The prints of one send, in order, as one flat buffer: each print is its format (an index into
// the document's formats, or the text itself) and its values, tag and length before the bytes.
// Past `spill_at` bytes the buffer is moved to a private temporary file, piece by piece, so a
// listing of any length holds at most about that much memory until it is sent.
class Document {
 public:
  static constexpr std::size_t kSpillAt = std::size_t{512} * 1024;

  explicit Document(std::size_t spill_at = kSpillAt) : spill_at_(spill_at) {}
  Document(std::initializer_list<Print> prints);
  Document(const Document& other);
  Document& operator=(const Document& other);
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  ~Document() = default;

  // A print whose format is the handler's text: kept once per document, found again by its
  // address (and checked by its content, since an address can be reused for other text).
  void add(const char* format, std::span<const Value> values);
  void add(const Print& p);

  // Hands out every print in order; the view lives during the call. Throws std::runtime_error
  // when the document's temporary file cannot be read back.
  template <class F>
  void each(F&& f) const {
    Reader r(*this);
    while (const auto print = r.next()) f(*print);
  }

  std::size_t size() const { return prints_; }
  bool empty() const { return prints_ == 0; }
  bool spilled() const { return spill_ != nullptr; }
  // Drops every print (the formats found so far are kept for the next prints).
  void clear();

  // The prints as owned copies, and one of them: for tests and tools, not for listings.
  std::vector<Print> prints() const;
  Print operator[](std::size_t i) const;

  // The host of the server a statistics send is about: the device notes it at the send.
  const std::optional<std::string>& server_host() const { return server_host_; }
  void set_server_host(std::optional<std::string> host) { server_host_ = std::move(host); }

 private:
  struct Spill;
  class Reader {
   public:
    explicit Reader(const Document& d);
    std::optional<PrintView> next();

   private:
    bool load_piece();
    const Document& doc_;
    std::uint64_t file_at_ = 0;
    bool in_tail_ = false;
    std::string piece_;
    std::string_view rest_;
    std::vector<Value> values_;
  };

  u32 format_ref(const char* format);
  u32 intern(std::string_view format);
  void begin(u32 ref, std::string_view inline_format, std::size_t values);
  void put_value(const Value& v);
  void end_print();
  void spill_tail();

  std::size_t spill_at_;
  std::vector<std::string> formats_;
  std::vector<const char*> format_addresses_;  // the address each format was last seen at
  std::size_t last_format_ = 0;                // where the next format is looked for first
  std::string tail_;                           // prints not moved to the file
  std::shared_ptr<Spill> spill_;
  std::size_t prints_ = 0;
  std::optional<std::string> server_host_;
};

// Rendered bytes on their way to where they go: kept in a buffer of a bounded size and handed on
// a piece at a time, so no rendering is ever held whole.
class OutBuffer {
 public:
  using Flush = std::function<void(std::string_view)>;
  static constexpr std::size_t kPiece = std::size_t{64} * 1024;

  explicit OutBuffer(Flush flush) : flush_(std::move(flush)) {}
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kPiece) flush();
  }
  void put(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= kPiece) flush();
  }
  // Hands on what is buffered.
  void flush();
  bool empty() const { return buffer_.empty(); }

 private:
  Flush flush_;
  std::string buffer_;
};

// Text by the formats: each "%s" takes the next value; numbers in decimal, enumerated values by
// the names the device gives them.
void render_text(const Document& doc, OutBuffer& out);
std::string render_text(const Document& doc);
// One value as text: the one place a value's text form is made.
void render_value(const Value& v, OutBuffer& out);

class OutputChannel {
 public:
  using Sink = std::function<void(const Document&)>;

  // With a sink, each sent document goes to it and is not kept; without one, sent() keeps them.
  explicit OutputChannel(Sink sink = {}, std::size_t spill_at = Document::kSpillAt);
  ~OutputChannel();
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;

  u32 id() const { return id_; }  // what a command context carries to name this channel
  void append(const char* format, std::span<const Value> values) { pending_.add(format, values); }
  void append(const Print& p) { pending_.add(p); }
  // `server_host`: the server a statistics send is about, when it is one.
  void send(std::optional<std::string> server_host = std::nullopt);
  // Output built but never sent is dropped.
  void drop() { pending_.clear(); }

  const Document& pending() const { return pending_; }
  const std::vector<Document>& sent() const { return sent_; }
  void clear_sent() { sent_.clear(); }

  static OutputChannel* find(u32 id);

 private:
  u32 id_;
  Sink sink_;
  std::size_t spill_at_;
  Document pending_;
  std::vector<Document> sent_;
};

// The context offset at which the device keeps the receive-handle id (bytes the frame leaves
// to the host).
inline constexpr std::size_t kContextRxId = 44;

}  // namespace device
