// SPDX-License-Identifier: Apache-2.0
// libxml2's text writer behind the shell's XML interface (device/shell/xml/xml_api.hpp).
#include <libxml/xmlwriter.h>

#include <string>

#include "device/shell/xml/xml_api.hpp"

namespace {

using ldapsh::xml::Api;
using ldapsh::xml::WriteFn;

// Allocated for each writer, so that libxml2's single context pointer can carry both the callback
// and its context.
struct Target {
  WriteFn write;
  void* context;
};

struct Writer {
  xmlTextWriterPtr w = nullptr;
  // Not owned here: close_out deletes it when the output buffer closes.
  Target* target = nullptr;
  std::string scratch;  // names and texts need their NUL
};

int write_out(void* context, const char* bytes, int length) {
  const auto* t = static_cast<Target*>(context);
  return t->write(t->context, bytes, length);
}

int close_out(void* context) {
  delete static_cast<Target*>(context);
  return 0;
}

// The result points into scratch and holds only until the next call on this writer. A NUL inside
// the given bytes ends the text there.
const xmlChar* terminated(Writer& w, const char* s, std::size_t n) {
  w.scratch.assign(s, n);
  return reinterpret_cast<const xmlChar*>(w.scratch.c_str());
}

void* open_writer(WriteFn write, void* context) {
  auto* target = new Target{write, context};
  // The output buffer owns the target from here: close_out frees it with the buffer.
  xmlOutputBufferPtr out = xmlOutputBufferCreateIO(write_out, close_out, target, nullptr);
  if (out == nullptr) {
    delete target;
    return nullptr;
  }
  xmlTextWriterPtr tw = xmlNewTextWriter(out);  // takes the buffer, freed with the writer
  // The buffer was not taken over, so it is closed here, which also frees the target through
  // close_out.
  if (tw == nullptr) {
    xmlOutputBufferClose(out);
    return nullptr;
  }
  if (xmlTextWriterSetIndent(tw, 1) < 0 ||
      xmlTextWriterSetIndentString(tw, reinterpret_cast<const xmlChar*>("  ")) < 0 ||
      xmlTextWriterStartDocument(tw, nullptr, "UTF-8", nullptr) < 0) {
    // Frees the buffer and, through close_out, the target; deleting the target here as well would
    // free it twice.
    xmlFreeTextWriter(tw);
    return nullptr;
  }
  return new Writer{tw, target, {}};
}

int start(void* writer, const char* name, std::size_t length) {
  auto* w = static_cast<Writer*>(writer);
  return xmlTextWriterStartElement(w->w, terminated(*w, name, length));
}

int end(void* writer) { return xmlTextWriterEndElement(static_cast<Writer*>(writer)->w); }

int text(void* writer, const char* s, std::size_t length) {
  auto* w = static_cast<Writer*>(writer);
  return xmlTextWriterWriteString(w->w, terminated(*w, s, length));
}

int close_writer(void* writer) {
  auto* w = static_cast<Writer*>(writer);
  int rc = xmlTextWriterEndDocument(w->w);
  // Flushed only after a good end, so that rc keeps the first failure; the writer is freed either
  // way.
  if (rc >= 0) rc = xmlTextWriterFlush(w->w);
  xmlFreeTextWriter(w->w);
  delete w;
  // libxml2 answers byte counts on success: 120 becomes 0, while -1 is passed on.
  return rc < 0 ? rc : 0;
}

// Closing the buffer can still hand pending bytes to the write callback, so its context must
// outlive this call.
void discard(void* writer) {
  auto* w = static_cast<Writer*>(writer);
  xmlFreeTextWriter(w->w);
  delete w;
}

constexpr Api kApi{ldapsh::xml::kApiVersion, open_writer, start, end, text, close_writer, discard};

}  // namespace

// Another version gets nullptr, so a caller never reads the table through a different struct
// layout.
extern "C" __attribute__((visibility("default"))) const Api* ldapsh_xml_api(std::uint32_t version) {
  return version == ldapsh::xml::kApiVersion ? &kApi : nullptr;
}
