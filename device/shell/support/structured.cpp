// SPDX-License-Identifier: Apache-2.0
// Structured renderings of a command's output: the typed values grouped into rows by the
// device's tag schema, written as one JSON or one XML document.
#include <libxml/xmlwriter.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "device/platform/schema.hpp"
#include "device/shell/support/support.hpp"

namespace ldapsh {

namespace {

using Json = nlohmann::ordered_json;
using device::Document;
using device::Element;
using device::Print;
using device::Row;
using device::TypedValue;

constexpr std::string_view kRootElement = "ldap";
constexpr std::string_view kMessages = "messages";  // plain texts the schema gives no place
constexpr std::string_view kMessage = "message";
constexpr std::string_view kBlockKind = "kind";
constexpr std::string_view kNameSuffix = "_name";

// Plain texts of the listings that carry no value of their own.
constexpr std::string_view kHeadings[] = {
    "following LDAP servers are configured:", "following LDAP search maps are configured:",
    "following LDAP server groups are configured:", "Monitoring Statistics",
    "Authentication Statistics"};

// Plain texts that stand for a value: the group listing's public-key line is a flag.
struct FlagText {
  std::string_view text;
  std::string_view name;
  std::string_view row;
};
constexpr FlagText kFlagTexts[] = {
    {"PUBLICKEY autentication for ssh enabled", "pubkey_ssh", "group"}};
constexpr std::string_view kFlagOn = "enabled";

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

// Groups the values of one command's sends into the document and its rows.
class Builder {
 public:
  void begin_send() { sent_rows_ = {}; }

  void print(const Print& p) {
    if (p.values.empty() && !has_placeholder(p.format)) {
      plain(p.format);
      return;
    }
    for (const TypedValue& v : p.values) value(v);
  }

  Json finish() {
    add_missing_lists(doc_, "");
    return std::move(doc_);
  }

 private:
  static constexpr std::size_t kRowCount = std::size(device::kRows);

  static std::size_t index(const Row* r) { return static_cast<std::size_t>(r - device::kRows); }

  // The object a row of kind r is kept in: the document or its parent row.
  Json& container(const Row& r) {
    if (r.parent.empty()) return doc_;
    const Row* parent = device::find_row(r.parent);
    if (!open_[index(parent)]) open_row(*parent);
    return current(*parent);
  }

  Json& current(const Row& r) { return container(r)[std::string(r.list)].back(); }

  Json& list(Json& where, const Row& r) {
    Json& l = where[std::string(r.list)];
    if (!l.is_array()) l = Json::array();
    return l;
  }

  void close_children(const Row& r) {
    for (const Row& child : device::kRows)
      if (child.parent == r.name) {
        open_[index(&child)] = false;
        close_children(child);
      }
  }

  Json& open_row(const Row& r) {
    Json& where = container(r);
    Json& rows = list(where, r);
    rows.push_back(Json::object());
    open_[index(&r)] = true;
    sent_rows_[index(&r)] = true;
    close_children(r);
    return rows.back();
  }

  // The row an element of kind r goes into: a new one at the row's opener, at the first value
  // of a send for rows made per send, and where the open row already holds that element.
  Json& row_for(const Row& r, std::uint32_t tag, const std::string& key) {
    const std::size_t i = index(&r);
    if ((r.opener != 0 && tag == r.opener) || !open_[i] || (r.per_send && !sent_rows_[i]) ||
        current(r).contains(key))
      return open_row(r);
    close_children(r);
    return current(r);
  }

  static void put(Json& where, const Element* e, const TypedValue& v, const std::string& key) {
    switch (v.type()) {
      case ldapcmd::TagType::Enum: {
        const std::uint32_t n = v.number();
        const std::string_view word = device::enum_word(e, n);
        if (e && e->keep_number) {
          where[key] = n;
          where[key + std::string(kNameSuffix)] = word.empty() ? Json(nullptr) : Json(word);
        } else if (!word.empty()) {
          where[key] = word;
        } else {
          where[key] = n;
        }
        return;
      }
      case ldapcmd::TagType::Uint32:
      case ldapcmd::TagType::Counter:
        where[key] = v.number();
        return;
      case ldapcmd::TagType::Text:
        break;
    }
    where[key] = std::string(v.text());  // a text, and a value of a type no tag has
  }

  void value(const TypedValue& v) {
    const Element* e = device::find_element(v.tag);
    if (!e) {
      // A tag the schema does not know still reaches the reader, under its element index.
      char key[32];
      std::snprintf(key, sizeof key, "element_%04x", static_cast<unsigned>(v.element()));
      put(deepest_open(), nullptr, v, key);
      return;
    }
    const std::string key(e->name);
    if (e->row.empty()) {
      put(doc_, e, v, key);
      for (const Row& r : device::kRows)
        if (r.count == v.tag) list(doc_, r);
      return;
    }
    const Row* r = device::find_row(e->row);
    if (!r) {
      put(doc_, e, v, key);
      return;
    }
    put(row_for(*r, v.tag, key), e, v, key);
  }

  void plain(std::string_view format) {
    // A block's heading, exactly as the search-map listing prints it, opens that block.
    for (const ldapcmd::MapBlock& b : ldapcmd::kSearchMapBlocks)
      if (format == b.heading) {
        open_row(*device::find_row("block"))[std::string(kBlockKind)] = b.label;
        return;
      }
    std::string_view text = trim(format);
    if (text.empty()) return;
    for (const auto h : kHeadings)
      if (text == h) return;
    for (const FlagText& f : kFlagTexts)
      if (text == f.text) {
        if (const Row* r = device::find_row(f.row)) {
          const std::string key(f.name);
          row_for(*r, 0, key)[key] = kFlagOn;
          return;
        }
      }
    list_of_messages().push_back(std::string(text));
  }

  Json& list_of_messages() {
    Json& l = doc_[std::string(kMessages)];
    if (!l.is_array()) l = Json::array();
    return l;
  }

  Json& deepest_open() {
    const Row* deepest = nullptr;
    for (const Row& r : device::kRows)
      if (open_[index(&r)] && (!deepest || r.parent == deepest->name)) deepest = &r;
    return deepest ? current(*deepest) : doc_;
  }

  // Every row shows its child lists, empty ones too, after its own values, so that all rows of
  // a kind have their keys in one order; the document shows the lists that appeared or were
  // announced by their count.
  static void add_missing_lists(Json& where, std::string_view kind) {
    for (const Row& r : device::kRows) {
      if (r.parent != kind) continue;
      const std::string key(r.list);
      if (!kind.empty()) {
        Json rows = Json::array();
        if (where.contains(key)) {
          rows = std::move(where[key]);
          where.erase(key);
        }
        where[key] = std::move(rows);
      } else if (!where.contains(key)) {
        continue;
      }
      for (Json& row : where[key]) add_missing_lists(row, r.name);
    }
  }

  Json doc_ = Json::object();
  std::array<bool, kRowCount> open_{};
  std::array<bool, kRowCount> sent_rows_{};
};

Json build(const std::vector<Document>& sends) {
  Builder b;
  for (const Document& d : sends) {
    b.begin_send();
    for (const Print& p : d) b.print(p);
  }
  return b.finish();
}

// ---- XML --------------------------------------------------------------------------------------

// The text as XML 1.0 can carry it: valid UTF-8, no control bytes other than tab, newline and
// carriage return, no U+FFFE or U+FFFF; everything else becomes U+FFFD.
std::string xml_text(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
        out += static_cast<char>(c);
      else
        out += kReplacement;
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE &&
         cp != 0xFFFF;
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      ++i;  // resynchronise on the next byte
    }
  }
  return out;
}

struct WriterDeleter {
  void operator()(xmlTextWriter* w) const { xmlFreeTextWriter(w); }
};
struct BufferDeleter {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

class XmlOut {
 public:
  XmlOut() : buffer_(xmlBufferCreate()) {
    if (!buffer_) throw std::runtime_error("xml: out of memory");
    writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
    if (!writer_) throw std::runtime_error("xml: out of memory");
    check(xmlTextWriterSetIndent(writer_.get(), 1));
    check(xmlTextWriterSetIndentString(writer_.get(), BAD_CAST "  "));
    check(xmlTextWriterStartDocument(writer_.get(), nullptr, "UTF-8", nullptr));
  }

  void start(std::string_view name) {
    const std::string n(name);
    check(xmlTextWriterStartElement(writer_.get(), BAD_CAST n.c_str()));
  }
  void end() { check(xmlTextWriterEndElement(writer_.get())); }
  void text(std::string_view t) {
    const std::string clean = xml_text(t);
    check(xmlTextWriterWriteString(writer_.get(), BAD_CAST clean.c_str()));
  }

  std::string finish() {
    check(xmlTextWriterEndDocument(writer_.get()));
    writer_.reset();  // flushes into the buffer
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer_.get())));
  }

 private:
  static void check(int rc) {
    if (rc < 0) throw std::runtime_error("xml: the document could not be written");
  }
  std::unique_ptr<xmlBuffer, BufferDeleter> buffer_;
  std::unique_ptr<xmlTextWriter, WriterDeleter> writer_;
};

// The element name of one entry of a list.
std::string_view entry_name(std::string_view list) {
  for (const Row& r : device::kRows)
    if (r.list == list) return r.name;
  return list == kMessages ? kMessage : std::string_view("entry");
}

void write_scalar(XmlOut& x, std::string_view name, const Json& v) {
  x.start(name);
  if (v.is_string())
    x.text(v.get_ref<const std::string&>());
  else if (!v.is_null())
    x.text(v.dump());
  x.end();
}

void write_object(XmlOut& x, const Json& obj) {
  for (const auto& [key, v] : obj.items()) {
    if (v.is_array()) {
      x.start(key);
      const std::string_view entry = entry_name(key);
      for (const Json& e : v) {
        if (e.is_object()) {
          x.start(entry);
          write_object(x, e);
          x.end();
        } else {
          write_scalar(x, entry, e);
        }
      }
      x.end();
    } else if (v.is_object()) {
      x.start(key);
      write_object(x, v);
      x.end();
    } else {
      write_scalar(x, key, v);
    }
  }
}

}  // namespace

std::string render_json(const std::vector<Document>& sends) {
  return build(sends).dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

std::string render_xml(const std::vector<Document>& sends) {
  const Json doc = build(sends);
  XmlOut x;
  x.start(kRootElement);
  write_object(x, doc);
  x.end();
  return x.finish();
}

}  // namespace ldapsh
