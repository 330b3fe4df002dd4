// SPDX-License-Identifier: Apache-2.0

#include "device/platform/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "device/platform/control_bytes.hpp"
#include "device/platform/schema.hpp"

namespace device {

using ldapcmd::TagType;

// The first four bytes as an unsigned number in the machine's own byte order. Fewer bytes fill
// only the front of the zeroed number, and bytes past the fourth are ignored.
u32 Value::number() const {
  u32 v = 0;
  std::memcpy(&v, bytes.data(), std::min(bytes.size(), sizeof v));
  return v;
}

// Stops at the first NUL, so a text that fills its field needs none: find then gives npos, and
// substr takes that as everything up to the end.
std::string_view Value::text() const {
  const auto nul = bytes.find('\0');
  return bytes.substr(0, nul);
}

// ---- the flat buffer ---------------------------------------------------------------------------

namespace {

// Formats kept once per document; a document with more distinct formats carries the rest inline.
constexpr std::size_t kMaxFormats = 256;
// A tag is kept as its raw four bytes, not as a varint, so each value in the buffer starts with a
// part of fixed width.
constexpr std::size_t kTagBytes = sizeof(u32);
// In the spill file each piece follows its own byte length, kept in this many bytes, which is how
// a reader finds where the piece ends.
constexpr std::size_t kPieceHeader = sizeof(u32);

// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02,
// since its low seven bits are 2C, plus 80, and the rest is 2.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

[[noreturn]] void damaged() {
  throw std::runtime_error("the listing's temporary file could not be read back");
}

// Undoes put_varint and moves `in` past the bytes read. The shift runs from 0 to 63, ten bytes in
// all; input that ends early, or a tenth byte that still announces another, throws.
std::uint64_t get_varint(std::string_view& in) {
  std::uint64_t v = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (in.empty()) damaged();
    const auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  damaged();
}

// The result points into the same memory as `in`, so it lasts only as long as that buffer. The
// length is tested as 64 bits before it is narrowed, so an oversized one cannot wrap into range.
std::string_view take(std::string_view& in, std::uint64_t n) {
  if (n > in.size()) damaged();
  const std::string_view out = in.substr(0, static_cast<std::size_t>(n));
  in.remove_prefix(static_cast<std::size_t>(n));
  return out;
}

// A private file without a name where the system allows it, else one unlinked at once: no other
// process can open it, and it goes away with the last descriptor.
int open_private_file() {
  // An unset and an empty TMPDIR both mean /tmp.
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = std::string(dir) + "/ldapsh-output-XXXXXX";
  // Reached when the nameless open fails for whatever reason. mkostemp writes the chosen name over
  // the X's in `path`, so the unlink below removes the file just made; -1 comes back if this fails
  // too.
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

// Writes at a given offset, so no file position is shared with the readers. A short write goes on
// from where it stopped, and false may leave part of the data in the file.
bool pwrite_all(int fd, const char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

void pread_all(int fd, char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the bytes the document recorded, which is as much a failure
    // as a read error.
    if (n <= 0) damaged();
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

// Owns the descriptor and closes it once, hence no copying. `size` is both the offset of the next
// piece and the limit for readers, so bytes of a failed write beyond it are never read.
struct Document::Spill {
  int fd = -1;
  std::uint64_t size = 0;  // bytes of whole pieces written
  Spill() = default;
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  ~Spill() {
    if (fd >= 0) ::close(fd);
  }
};

Document::Document(std::initializer_list<Print> prints) : spill_at_(kSpillAt) {
  for (const Print& p : prints) add(p);
}

Document::Document(const Document& other) : spill_at_(other.spill_at_) { *this = other; }

// The copy is built aside and moved in last, so a read failure in the other's file leaves this
// document as it was. Prints are encoded anew, and the copy spills into a file of its own.
Document& Document::operator=(const Document& other) {
  if (this == &other) return *this;
  Document copy(other.spill_at_);
  copy.formats_ = other.formats_;
  // Kept as long as formats_, since both are indexed together. With no address known yet, the
  // first use of each format goes through intern, which finds it by its text.
  copy.format_addresses_.assign(other.formats_.size(), nullptr);
  other.each([&](const PrintView& p) {
    copy.begin(copy.intern(p.format), p.format, p.values.size());
    for (const Value& v : p.values) copy.put_value(v);
    copy.end_print();
  });
  copy.server_host_ = other.server_host_;
  *this = std::move(copy);
  return *this;
}

// References count from 1, because 0 in the buffer says that the format's text follows inline.
// That is also the answer once the table is full and the text is not in it.
u32 Document::intern(std::string_view format) {
  for (std::size_t i = 0; i < formats_.size(); ++i)
    if (formats_[i] == format) return static_cast<u32>(i + 1);
  if (formats_.size() >= kMaxFormats) return 0;
  formats_.emplace_back(format);
  format_addresses_.push_back(nullptr);
  return static_cast<u32>(formats_.size());
}

u32 Document::format_ref(const char* format) {
  // A listing prints its formats in the same order for every entry: the one after the last
  // is tried first.
  const std::size_t n = format_addresses_.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (last_format_ + k) % n;
    // The address alone is not enough: a caller's buffer may hold another text by now. Comparing
    // it first spares the strcmp for nearly all other formats.
    if (format_addresses_[i] == format && std::strcmp(formats_[i].c_str(), format) == 0) {
      last_format_ = i + 1;
      return static_cast<u32>(i + 1);
    }
  }
  const u32 ref = intern(format);
  if (ref != 0) {
    // Equal text at a new address takes over the slot, so the next call from there is found by the
    // loop above.
    format_addresses_[ref - 1] = format;
    last_format_ = ref;
  }
  return ref;
}

namespace {

// The longest a varint of a 64-bit value takes.
constexpr std::size_t kVarintMax = 10;
// A print up to this size is encoded on the stack and appended to the buffer at once.
constexpr std::size_t kSmallPrint = 512;

// The same encoding into the caller's memory, returning the place after the last byte. The caller
// must have room for kVarintMax bytes.
char* put_varint(char* at, std::uint64_t v) {
  while (v >= 0x80) {
    *at++ = static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *at++ = static_cast<char>(v);
  return at;
}

}  // namespace

// Starts a print: reference, inline text if the reference is 0, then the value count. Exactly that
// many put_value calls must follow, then end_print, or the reader loses its place.
void Document::begin(u32 ref, std::string_view inline_format, std::size_t values) {
  put_varint(tail_, ref);
  if (ref == 0) {
    put_varint(tail_, inline_format.size());
    tail_.append(inline_format);
  }
  put_varint(tail_, values);
}

void Document::put_value(const Value& v) {
  char tag[kTagBytes];
  std::memcpy(tag, &v.tag, sizeof tag);
  tail_.append(tag, sizeof tag);
  put_varint(tail_, v.bytes.size());
  tail_.append(v.bytes);
}

// The only place that spills, so a piece always ends at a print's end and no print is split
// between file and memory.
void Document::end_print() {
  ++prints_;
  if (tail_.size() >= spill_at_) spill_tail();
}

void Document::add(const char* format, std::span<const Value> values) {
  const char* f = format ? format : "";
  const u32 ref = format_ref(f);
  // A listing's print, a few short values: encoded whole, then appended once.
  std::size_t size = 2 * kVarintMax;
  // An upper bound, taking every varint at its longest: three values of 20 bytes give 20 + 3 * (4
  // + 10 + 20) = 122, well within the stack buffer. An inline format is not counted, so reference
  // 0 takes the longer way below.
  for (const Value& v : values) size += kTagBytes + kVarintMax + v.bytes.size();
  if (ref != 0 && size <= kSmallPrint) {
    char buf[kSmallPrint];
    char* at = put_varint(buf, ref);
    at = put_varint(at, values.size());
    for (const Value& v : values) {
      std::memcpy(at, &v.tag, kTagBytes);
      at = put_varint(at + kTagBytes, v.bytes.size());
      if (!v.bytes.empty()) std::memcpy(at, v.bytes.data(), v.bytes.size());
      at += v.bytes.size();
    }
    tail_.append(buf, static_cast<std::size_t>(at - buf));
    end_print();
    return;
  }
  begin(ref, f, values.size());
  for (const Value& v : values) put_value(v);
  end_print();
}

// Looks the format up by text alone: the string belongs to the Print, and its address may later
// hold something else.
void Document::add(const Print& p) {
  begin(intern(p.format), p.format, p.values.size());
  for (const TypedValue& v : p.values) put_value(v.view());
  end_print();
}

// The prints so far go to the file as one piece; a file that cannot be made or written keeps
// them in memory instead (the listing is still whole, only larger in memory).
void Document::spill_tail() {
  if (!spill_) {
    auto s = std::make_shared<Spill>();
    s->fd = open_private_file();
    if (s->fd < 0) {
      spill_at_ = std::numeric_limits<std::size_t>::max();
      return;
    }
    spill_ = std::move(s);
  }
  const auto size = static_cast<u32>(tail_.size());
  char header[kPieceHeader];
  std::memcpy(header, &size, sizeof header);
  if (!pwrite_all(spill_->fd, header, sizeof header, spill_->size) ||
      !pwrite_all(spill_->fd, tail_.data(), tail_.size(), spill_->size + sizeof header)) {
    // The tail is kept and the file's size is not advanced, so the pieces already written still
    // come first and the tail after them. The limit is now out of reach, so no further spill is
    // tried.
    spill_at_ = std::numeric_limits<std::size_t>::max();
    return;
  }
  spill_->size += sizeof header + tail_.size();
  tail_.clear();
}

// The formats stay, so the next listing finds its references ready. Memory is given back only when
// the tail grew past twice the spill limit; the second test keeps that doubling from overflowing.
void Document::clear() {
  tail_.clear();
  if (tail_.capacity() > 2 * spill_at_ && spill_at_ < std::numeric_limits<std::size_t>::max() / 2)
    tail_.shrink_to_fit();
  spill_.reset();
  prints_ = 0;
  server_host_.reset();
}

std::vector<Print> Document::prints() const {
  std::vector<Print> out;
  out.reserve(prints_);
  each([&](const PrintView& p) {
    Print& copy = out.emplace_back();
    copy.format.assign(p.format);
    for (const Value& v : p.values) copy.values.push_back({v.tag, std::string(v.bytes)});
  });
  return out;
}

// Walks the whole document even after the print is found, so reading all prints by index costs
// quadratic time; each() or prints() goes through once.
Print Document::operator[](std::size_t i) const {
  if (i >= prints_) throw std::out_of_range("no such print in the document");
  Print out;
  std::size_t at = 0;
  each([&](const PrintView& p) {
    if (at++ != i) return;
    out.format.assign(p.format);
    for (const Value& v : p.values) out.values.push_back({v.tag, std::string(v.bytes)});
  });
  return out;
}

Document::Reader::Reader(const Document& d) : doc_(d) {}

// Hands out the file's pieces in the order written, then the tail once, then false. An empty tail
// still answers true, which is why next() loops.
bool Document::Reader::load_piece() {
  if (doc_.spill_ && file_at_ < doc_.spill_->size) {
    u32 size = 0;
    char header[kPieceHeader];
    pread_all(doc_.spill_->fd, header, sizeof header, file_at_);
    std::memcpy(&size, header, sizeof size);
    if (size > doc_.spill_->size - file_at_ - sizeof header) damaged();
    piece_.resize(size);
    pread_all(doc_.spill_->fd, piece_.data(), size, file_at_ + sizeof header);
    file_at_ += sizeof header + size;
    rest_ = piece_;
    return true;
  }
  if (in_tail_) return false;
  in_tail_ = true;
  rest_ = doc_.tail_;
  return true;
}

// The view points into the reader's piece, the document's tail and the format table, so it holds
// only until the next call and while the document is unchanged.
std::optional<PrintView> Document::Reader::next() {
  while (rest_.empty())
    if (!load_piece()) return std::nullopt;
  PrintView p;
  const std::uint64_t ref = get_varint(rest_);
  if (ref == 0) {
    p.format = take(rest_, get_varint(rest_));
  } else {
    if (ref > doc_.formats_.size()) damaged();
    p.format = doc_.formats_[static_cast<std::size_t>(ref - 1)];
  }
  const std::uint64_t count = get_varint(rest_);
  if (count > rest_.size()) damaged();  // every value takes bytes
  // The count was held against the bytes left first, so a damaged one cannot ask for a huge
  // allocation here. The vector is reused from print to print.
  values_.resize(static_cast<std::size_t>(count));
  for (Value& v : values_) {
    const std::string_view tag = take(rest_, kTagBytes);
    std::memcpy(&v.tag, tag.data(), sizeof v.tag);
    v.bytes = take(rest_, get_varint(rest_));
  }
  p.values = values_;
  return p;
}

// ---- rendering as text -------------------------------------------------------------------------

void OutBuffer::flush() {
  if (buffer_.empty()) return;
  // Emptied before it is handed on: what the receiver writes back through here comes after.
  std::string piece;
  piece.swap(buffer_);
  flush_(piece);
  piece.clear();
  // Not if the receiver wrote something back: that text is waiting in the buffer and must stay.
  if (buffer_.empty()) buffer_.swap(piece);  // the buffer's memory is used again
}

void render_value(const Value& v, OutBuffer& out) {
  switch (v.type()) {
    case TagType::Enum: {
      const u32 n = v.number();
      // A number without a word in the schema gives an empty one and is printed in decimal.
      const std::string_view word = enum_word(find_element(v.tag), n);
      if (!word.empty()) {
        out.put(word);
        return;
      }
      [[fallthrough]];
    }
    case TagType::Uint32:
    case TagType::Counter: {
      char digits[16];
      const auto end = std::to_chars(digits, digits + sizeof digits, v.number()).ptr;
      out.put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
      return;
    }
    case TagType::Text:
      break;
  }
  // A text, and a value of a type no tag has: a stored text may hold control characters (the
  // shell refuses them in new values), which are escaped, not sent to the terminal.
  const std::string_view text = v.text();
  if (first_control(text).at == std::string_view::npos)
    out.put(text);  // the common case, written as it is
  else
    out.put(escape_controls(text));
}

// Each %s takes the next value, or prints nothing when the values run out, and %% prints one
// percent sign. Any other pair is printed as it stands: for "%d" the sign goes out here and the d
// with the text that follows.
void render_text(const Document& doc, OutBuffer& out) {
  doc.each([&](const PrintView& p) {
    std::size_t next = 0;
    std::string_view f = p.format;
    while (!f.empty()) {
      const std::size_t pct = f.find('%');
      if (pct == std::string_view::npos || pct + 1 == f.size()) {
        out.put(f);
        return;
      }
      out.put(f.substr(0, pct));
      const char kind = f[pct + 1];
      if (kind == 's') {
        if (next < p.values.size()) render_value(p.values[next++], out);
        f.remove_prefix(pct + 2);
      } else if (kind == '%') {
        out.put('%');
        f.remove_prefix(pct + 2);
      } else {
        out.put('%');
        f.remove_prefix(pct + 1);
      }
    }
  });
}

std::string render_text(const Document& doc) {
  std::string text;
  OutBuffer out([&](std::string_view piece) { text.append(piece); });
  render_text(doc, out);
  out.flush();
  return text;
}

// ---- the channel -------------------------------------------------------------------------------

namespace {
// Guards the map only; ids come from the atomic counter, starting at 1.
std::mutex g_channels_mutex;
std::map<u32, OutputChannel*> g_channels;
std::atomic<u32> g_next_id{1};
}  // namespace

OutputChannel::OutputChannel(Sink sink, std::size_t spill_at)
    : id_(g_next_id++), sink_(std::move(sink)), spill_at_(spill_at), pending_(spill_at) {
  std::lock_guard lock(g_channels_mutex);
  g_channels[id_] = this;
}

OutputChannel::~OutputChannel() {
  std::lock_guard lock(g_channels_mutex);
  g_channels.erase(id_);
}

// With a sink the document is cleared when the sink returns or throws, so nothing of it leaks into
// the next send. Without one it is kept in sent_, and a fresh document with the channel's own
// spill limit takes its place.
void OutputChannel::send(std::optional<std::string> server_host) {
  pending_.set_server_host(std::move(server_host));
  // A sink takes the document for good: a listing of many sends is not held twice.
  if (sink_) {
    struct Cleared {
      Document& d;
      ~Cleared() { d.clear(); }
    } cleared{pending_};
    sink_(pending_);
    return;
  }
  sent_.push_back(std::move(pending_));
  pending_ = Document(spill_at_);
}

// The lock covers the lookup, not the use of the pointer: the caller must know that the channel
// outlives its use. An id that was never given or whose channel is gone yields nullptr.
OutputChannel* OutputChannel::find(u32 id) {
  std::lock_guard lock(g_channels_mutex);
  const auto it = g_channels.find(id);
  return it == g_channels.end() ? nullptr : it->second;
}

}  // namespace device
