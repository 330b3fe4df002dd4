// SPDX-License-Identifier: Apache-2.0
// Structured renderings of a command's output: the typed values grouped into rows by the
// device's tag schema, written as one JSON or one XML document by streaming writers while the
// sends come. Each row's object is complete before the next begins; no tree of the document is
// ever built.
#include <rapidjson/prettywriter.h>

#include <array>
#include <bitset>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device/platform/schema.hpp"
#include "device/shell/support/support.hpp"
#include "device/shell/support/xml_loader.hpp"
#include "platform/codes.hpp"

namespace ldapsh {

namespace {

using device::Element;
using device::PrintView;
using device::Row;
using device::Value;

constexpr std::string_view kRootElement = "ldap";
constexpr std::string_view kMessages = "messages";  // plain texts the schema gives no place
constexpr std::string_view kMessage = "message";
constexpr std::string_view kBlockKind = "kind";
constexpr std::string_view kNameSuffix = "_name";
constexpr char kUnknownKey[] = "element_%04x";  // a tag the schema does not know
constexpr int kJsonIndent = 2;

// Plain texts of the listings that carry no value of their own.
constexpr std::string_view kHeadings[] = {
    "following LDAP servers are configured:", "following LDAP search maps are configured:",
    "following LDAP server groups are configured:", "Monitoring Statistics",
    "Authentication Statistics"};

// Plain texts that stand for a value: the group listing's public-key line is a flag, printed
// only when it is set.
struct FlagText {
  std::string_view text;
  std::string_view name;
  std::string_view row;
};
constexpr FlagText kFlagTexts[] = {
    {"PUBLICKEY autentication for ssh enabled", "pubkey_ssh", "group"}};
constexpr std::string_view kFlagOn = device::kOnOff[1].word;
constexpr std::string_view kFlagOff = device::kOnOff[0].word;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

bool has_placeholder(std::string_view format) {
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (format[i + 1] == 's') return true;
    ++i;  // "%%"
  }
  return false;
}

// ---- texts as the documents can carry them -----------------------------------------------------

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at `p` (of `n` bytes left), 0 when there is none there;
// `cp` gets its code point.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, std::uint32_t& cp) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  std::uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  }
  if (len == 0 || len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// XML 1.0 carries no control bytes but tab, newline and carriage return, and no U+FFFE/U+FFFF.
bool xml_legal(std::uint32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  return cp != 0xFFFE && cp != 0xFFFF;
}

// The text as valid UTF-8 (and, for XML, XML-legal): what cannot be carried becomes U+FFFD, a
// byte at a time. The text itself when it needs no change; else the copy in `scratch`.
std::string_view carried(std::string_view s, bool xml, std::string& scratch) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::uint32_t cp = 0;
  for (std::size_t len;
       i < n && (len = utf8_sequence(p + i, n - i, cp)) != 0 && (!xml || xml_legal(cp));)
    i += len;
  if (i == n) return s;
  scratch.assign(s.substr(0, i));
  while (i < n) {
    const std::size_t len = utf8_sequence(p + i, n - i, cp);
    if (len != 0 && (!xml || xml_legal(cp))) {
      scratch.append(s.substr(i, len));
      i += len;
    } else {
      scratch += kReplacement;
      ++i;  // resynchronise on the next byte
    }
  }
  return scratch;
}

// ---- the two writers ---------------------------------------------------------------------------

// One value of a row, as both forms write it.
struct Scalar {
  enum Kind : std::uint8_t { Text, Number, Null } kind = Null;
  std::string_view text;
  std::uint32_t number = 0;
};

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void begin_list(std::string_view key) = 0;
  virtual void end_list() = 0;
  virtual void begin_row(std::string_view name) = 0;
  virtual void end_row() = 0;
  virtual void scalar(std::string_view key, const Scalar& v) = 0;
  virtual void list_text(std::string_view entry, std::string_view text) = 0;
  // Ends the document; its bytes are then all in the buffer.
  virtual void finish() = 0;
};

// RapidJSON's writer onto the output buffer, two spaces of indentation.
class JsonEmitter final : public Emitter {
 public:
  explicit JsonEmitter(device::OutBuffer& out) : stream_{out}, w_(stream_) {
    w_.SetIndent(' ', kJsonIndent);
    w_.StartObject();
  }
  void begin_list(std::string_view key) override {
    this->key(key);
    w_.StartArray();
  }
  void end_list() override { w_.EndArray(); }
  void begin_row(std::string_view) override { w_.StartObject(); }
  void end_row() override { w_.EndObject(); }
  void scalar(std::string_view k, const Scalar& v) override {
    key(k);
    switch (v.kind) {
      case Scalar::Text:
        string(v.text);
        return;
      case Scalar::Number:
        w_.Uint(v.number);
        return;
      case Scalar::Null:
        w_.Null();
        return;
    }
  }
  void list_text(std::string_view, std::string_view text) override { string(text); }
  void finish() override {
    w_.EndObject();
    stream_.out.put('\n');
  }

 private:
  struct Stream {
    using Ch = char;
    device::OutBuffer& out;
    void Put(char c) { out.put(c); }
    void Flush() {}
  };
  static rapidjson::SizeType size_of(std::string_view s) {
    return static_cast<rapidjson::SizeType>(s.size());
  }
  void key(std::string_view k) { w_.Key(k.data(), size_of(k)); }
  void string(std::string_view s) {
    const std::string_view clean = carried(s, false, scratch_);
    w_.String(clean.data(), size_of(clean));
  }

  Stream stream_;
  rapidjson::PrettyWriter<Stream> w_;
  std::string scratch_;
};

// libxml2's text writer, from the shared object loaded on first use.
class XmlEmitter final : public Emitter {
 public:
  explicit XmlEmitter(device::OutBuffer& out) : out_(out) {
    std::string why;
    api_ = xml_api(why);
    if (api_ == nullptr) throw std::runtime_error(why);
    writer_ = api_->open(&XmlEmitter::write, &out_);
    if (writer_ == nullptr) throw std::runtime_error("xml: the document could not be begun");
    start(kRootElement);
  }
  ~XmlEmitter() override {
    if (writer_ != nullptr) api_->discard(writer_);
  }
  XmlEmitter(const XmlEmitter&) = delete;
  XmlEmitter& operator=(const XmlEmitter&) = delete;

  void begin_list(std::string_view key) override { start(key); }
  void end_list() override { end(); }
  void begin_row(std::string_view name) override { start(name); }
  void end_row() override { end(); }
  void scalar(std::string_view key, const Scalar& v) override {
    start(key);
    if (v.kind == Scalar::Text) {
      text(v.text);
    } else if (v.kind == Scalar::Number) {
      char digits[16];
      const int n = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(v.number));
      text(std::string_view(digits, static_cast<std::size_t>(n)));
    }
    end();
  }
  void list_text(std::string_view entry, std::string_view t) override {
    start(entry);
    text(t);
    end();
  }
  void finish() override {
    end();  // the root
    void* w = std::exchange(writer_, nullptr);
    check(api_->close(w));
  }

 private:
  // Called back from libxml2: nothing may be thrown through it.
  static int write(void* context, const char* bytes, int length) {
    try {
      static_cast<device::OutBuffer*>(context)->put(
          std::string_view(bytes, static_cast<std::size_t>(length)));
      return length;
    } catch (...) {
      return -1;
    }
  }
  static void check(int rc) {
    if (rc < 0) throw std::runtime_error("xml: the document could not be written");
  }
  void start(std::string_view name) { check(api_->start(writer_, name.data(), name.size())); }
  void end() { check(api_->end(writer_)); }
  void text(std::string_view t) {
    const std::string_view clean = carried(t, true, scratch_);
    check(api_->text(writer_, clean.data(), clean.size()));
  }

  device::OutBuffer& out_;
  const xml::Api* api_ = nullptr;
  void* writer_ = nullptr;
  std::string scratch_;
};

// ---- rows from values --------------------------------------------------------------------------

constexpr std::size_t kElementCount = std::size(device::kElements);
constexpr std::size_t kRowCount = std::size(device::kRows);
constexpr std::size_t kMaxDepth = device::max_row_depth();

// What a row or the document has written, by bit: its elements, its flag texts, its lists.
constexpr std::size_t kFlagBase = kElementCount;
constexpr std::size_t kListBase = kFlagBase + std::size(kFlagTexts);
constexpr std::size_t kKeyBits = kListBase + kRowCount;
using Keys = std::bitset<kKeyBits>;

std::size_t element_bit(const Element* e) {
  return static_cast<std::size_t>(e - device::kElements);
}
std::size_t row_index(const Row* r) { return static_cast<std::size_t>(r - device::kRows); }
std::size_t list_bit(const Row* r) { return kListBase + row_index(r); }

// Groups the values of a command's sends into rows and writes them as they come. A row ends
// when a row of its kind or of an enclosing kind begins, when a value it already holds comes
// again, or at the end; its lists, the flags it left out and the device's facts are written
// then. Values of the document itself that come once its rows have begun, and the plain texts
// that have no place, are written at the end.
class Structure {
 public:
  Structure(Emitter& e, const DeviceFacts* facts) : e_(e), facts_(facts) {}

  void send(const device::Document& doc) {
    sent_rows_.reset();
    send_host_ = doc.server_host() ? &*doc.server_host() : nullptr;
    doc.each([&](const PrintView& p) {
      if (p.values.empty() && !has_placeholder(p.format)) {
        plain(p.format);
        return;
      }
      for (const Value& v : p.values) value(v);
    });
    send_host_ = nullptr;
  }

  void finish() {
    close_to(0);
    if (doc_.open_list != nullptr) e_.end_list();
    doc_.open_list = nullptr;
    for (const Row& r : device::kRows)
      if (r.parent.empty() && announced_[row_index(&r)] && !doc_.keys[list_bit(&r)]) {
        e_.begin_list(r.list);
        e_.end_list();
      }
    for (const Late& l : late_)
      if (!written_at_top(l.key)) e_.scalar(l.key, l.scalar());
    if (!messages_.empty()) {
      e_.begin_list(kMessages);
      for (const std::string& m : messages_) e_.list_text(kMessage, m);
      e_.end_list();
    }
    e_.finish();
  }

 private:
  struct Level {
    const Row* row = nullptr;
    Keys keys;
    std::vector<std::uint32_t> unknown;  // element indexes of unknown tags written
    const Row* open_list = nullptr;      // the list of child rows open in it
    std::string name;                    // its opener's text: the group a deadtime is of
  };

  // A value of the document kept for the end; the last one given wins.
  struct Late {
    std::string key;
    Scalar::Kind kind;
    std::string text;
    std::uint32_t number;
    Scalar scalar() const { return {kind, text, number}; }
  };

  Level* level_of(const Row& r) {
    for (std::size_t i = 0; i < depth_; ++i)
      if (open_[i].row == &r) return &open_[i];
    return nullptr;
  }
  std::size_t depth_of(const Level* l) const { return static_cast<std::size_t>(l - open_.data()); }

  // A value of the level's own comes after its child rows: their list ends first.
  void close_list(Level& l) {
    close_to(depth_of(&l) + 1);
    if (l.open_list != nullptr) e_.end_list();
    l.open_list = nullptr;
  }

  void close_row(Level& l) {
    close_list(l);
    const Row& r = *l.row;
    for (const Row& child : device::kRows)
      if (child.parent == r.name && !l.keys[list_bit(&child)]) {
        e_.begin_list(child.list);
        e_.end_list();
      }
    for (const Element& el : device::kElements) {
      if (el.row != r.name || el.fill == device::Fill::Never || l.keys[element_bit(&el)]) continue;
      if (el.fill == device::Fill::False)
        e_.scalar(el.name, text_scalar(device::enum_word(&el, 0)));
      else
        e_.scalar(el.name, {});
    }
    for (std::size_t i = 0; i < std::size(kFlagTexts); ++i)
      if (kFlagTexts[i].row == r.name && !l.keys[kFlagBase + i])
        e_.scalar(kFlagTexts[i].name, text_scalar(kFlagOff));
    if (facts_ != nullptr && r.fact == device::DeviceFact::GroupDeadtime) {
      const auto deadtime = facts_->group_deadtime ? facts_->group_deadtime(l.name) : std::nullopt;
      e_.scalar(r.fact_key, deadtime ? number_scalar(*deadtime) : Scalar{});
    }
    e_.end_row();
  }

  void close_to(std::size_t depth) {
    while (depth_ > depth) {
      close_row(open_[depth_ - 1]);
      --depth_;
    }
  }

  // Where a new row of kind r goes: the document's list of it, or its parent's.
  Level& open_row(const Row& r) {
    if (r.parent.empty()) {
      close_to(0);
      if (doc_.open_list != &r) {
        if (doc_.open_list != nullptr) e_.end_list();
        // A kind that comes back after another kind's rows starts a second list of its name:
        // no listing does that, and rows are never held back to avoid it.
        e_.begin_list(r.list);
        doc_.open_list = &r;
        doc_.keys.set(list_bit(&r));
      }
    } else {
      const Row* parent = device::find_row(r.parent);
      Level* p = level_of(*parent);
      // A parent whose list of these rows has ended holds them already: a new parent row.
      if (p == nullptr || (p->open_list != &r && p->keys[list_bit(&r)])) p = &open_row(*parent);
      close_to(depth_of(p) + 1);
      if (p->open_list != &r) {
        if (p->open_list != nullptr) e_.end_list();
        e_.begin_list(r.list);
        p->open_list = &r;
        p->keys.set(list_bit(&r));
      }
    }
    Level& l = open_[depth_++];
    l.row = &r;
    l.keys.reset();
    l.unknown.clear();
    l.open_list = nullptr;
    l.name.clear();
    sent_rows_.set(row_index(&r));
    e_.begin_row(r.name);
    if (facts_ != nullptr && r.fact == device::DeviceFact::ServerOfSend)
      e_.scalar(r.fact_key, send_host_ ? text_scalar(*send_host_) : Scalar{});
    return l;
  }

  // The row a value of kind r goes into: a new one at the row's opener, at the first value of a
  // send for rows made per send, and where the open row already holds that key.
  Level& row_for(const Row& r, std::uint32_t tag, std::size_t bit) {
    Level* l = level_of(r);
    if ((r.opener != 0 && tag == r.opener) || l == nullptr ||
        (r.per_send && !sent_rows_[row_index(&r)]) || l->keys[bit])
      return open_row(r);
    close_list(*l);
    return *l;
  }

  static Scalar text_scalar(std::string_view t) { return {Scalar::Text, t, 0}; }
  static Scalar number_scalar(std::uint32_t n) { return {Scalar::Number, {}, n}; }

  // A value as its element shows it: enumerated values by their words, the statistics state
  // with its number and its word.
  void put(const Element* e, const Value& v, std::string_view key) {
    switch (v.type()) {
      case ldapcmd::TagType::Enum: {
        const std::uint32_t n = v.number();
        const std::string_view word = device::enum_word(e, n);
        if (e != nullptr && e->keep_number) {
          e_.scalar(key, number_scalar(n));
          name_key_.assign(key).append(kNameSuffix);
          e_.scalar(name_key_, word.empty() ? Scalar{} : text_scalar(word));
        } else {
          e_.scalar(key, word.empty() ? number_scalar(n) : text_scalar(word));
        }
        return;
      }
      case ldapcmd::TagType::Uint32:
      case ldapcmd::TagType::Counter:
        e_.scalar(key, number_scalar(v.number()));
        return;
      case ldapcmd::TagType::Text:
        break;
    }
    e_.scalar(key, text_scalar(v.text()));  // a text, and a value of a type no tag has
  }

  bool written_at_top(std::string_view key) const {
    for (const Element& el : device::kElements)
      if (el.name == key && el.row.empty()) return doc_.keys[element_bit(&el)];
    for (const std::string& k : top_unknown_)
      if (k == key) return true;
    return false;
  }

  // A value of the document: written now while no list of rows is open, else at the end. A
  // key already written keeps its first value.
  void top_value(const Element* e, const Value& v, std::string_view key) {
    if (doc_.open_list == nullptr && !written_at_top(key)) {
      put(e, v, key);
      if (e != nullptr)
        doc_.keys.set(element_bit(e));
      else
        top_unknown_.emplace_back(key);
      return;
    }
    // Kept as its element shows it: an enumerated value by its word (the document's own
    // values have no kept number).
    Late late{std::string(key), Scalar::Text, {}, 0};
    const std::string_view word =
        v.type() == ldapcmd::TagType::Enum ? device::enum_word(e, v.number()) : std::string_view();
    const bool numeric = v.type() == ldapcmd::TagType::Enum ||
                         v.type() == ldapcmd::TagType::Uint32 ||
                         v.type() == ldapcmd::TagType::Counter;
    if (!word.empty()) {
      late.text.assign(word);
    } else if (numeric) {
      late.kind = Scalar::Number;
      late.number = v.number();
    } else {
      late.text.assign(v.text());  // a text, and a value of a type no tag has
    }
    for (Late& l : late_)
      if (l.key == late.key) {
        l = std::move(late);
        return;
      }
    late_.push_back(std::move(late));
  }

  void value(const Value& v) {
    const Element* e = device::find_element(v.tag);
    if (e == nullptr) {
      // A tag the schema does not know still reaches the reader, under its element index, in
      // the deepest open row.
      char key[32];
      std::snprintf(key, sizeof key, kUnknownKey, static_cast<unsigned>(v.element()));
      if (depth_ == 0) {
        top_value(nullptr, v, key);
        return;
      }
      Level* l = &open_[depth_ - 1];
      const std::uint32_t index = v.element();
      for (const std::uint32_t seen : l->unknown)
        if (seen == index) {
          l = &open_row(*l->row);
          break;
        }
      close_list(*l);
      put(nullptr, v, key);
      l->unknown.push_back(index);
      return;
    }
    const Row* r = e->row.empty() ? nullptr : device::find_row(e->row);
    if (r == nullptr) {
      top_value(e, v, e->name);
      for (const Row& row : device::kRows)
        if (row.count == v.tag) announced_.set(row_index(&row));
      return;
    }
    Level& l = row_for(*r, v.tag, element_bit(e));
    put(e, v, e->name);
    l.keys.set(element_bit(e));
    if (v.tag == r->opener) l.name.assign(v.text());
  }

  void plain(std::string_view format) {
    // A block's heading, exactly as the search-map listing prints it, opens that block.
    for (const ldapcmd::MapBlock& b : ldapcmd::kSearchMapBlocks)
      if (format == b.heading) {
        open_row(*device::find_row("block"));
        e_.scalar(kBlockKind, text_scalar(b.label));
        return;
      }
    const std::string_view text = trim(format);
    if (text.empty()) return;
    for (const auto h : kHeadings)
      if (text == h) return;
    for (std::size_t i = 0; i < std::size(kFlagTexts); ++i) {
      const FlagText& f = kFlagTexts[i];
      if (text != f.text) continue;
      if (const Row* r = device::find_row(f.row)) {
        Level& l = row_for(*r, 0, kFlagBase + i);
        e_.scalar(f.name, text_scalar(kFlagOn));
        l.keys.set(kFlagBase + i);
        return;
      }
    }
    messages_.emplace_back(text);
  }

  Emitter& e_;
  const DeviceFacts* facts_;
  Level doc_;  // the document: its keys and its open list (row is null)
  std::array<Level, kMaxDepth> open_;
  std::size_t depth_ = 0;
  std::bitset<kRowCount> sent_rows_;
  std::bitset<kRowCount> announced_;
  const std::string* send_host_ = nullptr;
  std::vector<Late> late_;
  std::vector<std::string> top_unknown_;
  std::vector<std::string> messages_;
  std::string name_key_;
};

}  // namespace

struct StructuredWriter::Parts {
  std::unique_ptr<Emitter> emitter;
  std::unique_ptr<Structure> structure;
};

StructuredWriter::StructuredWriter(Form form, device::OutBuffer& out, const DeviceFacts* facts)
    : parts_(std::make_unique<Parts>()) {
  if (form == Form::Json)
    parts_->emitter = std::make_unique<JsonEmitter>(out);
  else
    parts_->emitter = std::make_unique<XmlEmitter>(out);
  parts_->structure = std::make_unique<Structure>(*parts_->emitter, facts);
}

StructuredWriter::~StructuredWriter() = default;

void StructuredWriter::send(const device::Document& doc) { parts_->structure->send(doc); }

void StructuredWriter::finish() { parts_->structure->finish(); }

namespace {

std::string render(StructuredWriter::Form form, const std::vector<device::Document>& sends,
                   const DeviceFacts* facts) {
  std::string text;
  device::OutBuffer out([&](std::string_view piece) { text.append(piece); });
  StructuredWriter w(form, out, facts);
  for (const device::Document& d : sends) w.send(d);
  w.finish();
  out.flush();
  return text;
}

}  // namespace

std::string render_json(const std::vector<device::Document>& sends, const DeviceFacts* facts) {
  return render(StructuredWriter::Form::Json, sends, facts);
}

std::string render_xml(const std::vector<device::Document>& sends, const DeviceFacts* facts) {
  return render(StructuredWriter::Form::Xml, sends, facts);
}

DeviceFacts stored_facts(device::Platform& platform) {
  DeviceFacts f;
  f.group_deadtime = [&platform](std::string_view name) -> std::optional<std::uint32_t> {
    ldapcmd::GroupEntry g{};
    if (name.empty() || !g.group_name.assign(name)) return std::nullopt;  // cut: not that group
    if (platform.group_config(ldapcmd::CMI_OP_GET, &g, ldapcmd::MODE_ALL) != 0) return std::nullopt;
    return g.deadtime.get();
  };
  return f;
}

}  // namespace ldapsh
