// SPDX-License-Identifier: Apache-2.0
// The XML writer's interface: libxml2's text writer in a small shared object the shell opens on
// the first `| xml`, so that a shell that never writes XML never loads libxml2 (nor ICU behind
// it). The object exports its entry point alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldapsh::xml {

// Where the document's bytes go: answers the number of bytes taken, or -1.
using WriteFn = int (*)(void* context, const char* bytes, int length);

struct Api {
  std::uint32_t version;
  // A document begun (its declaration written), indented by two spaces; nullptr when the
  // writer cannot be made.
  void* (*open)(WriteFn write, void* context);
  // Each answers a negative number when the writer fails.
  int (*start)(void* writer, const char* name, std::size_t length);  // an element
  int (*end)(void* writer);                                          // the open element
  int (*text)(void* writer, const char* text, std::size_t length);   // XML-legal UTF-8 only
  // Ends the open elements and the document, hands on what is buffered and frees the writer.
  int (*close)(void* writer);
  // Frees the writer without ending the document.
  void (*discard)(void* writer);
};

inline constexpr char kEntryPoint[] = "ldapsh_xml_api";
inline constexpr std::uint32_t kApiVersion = 1;
using EntryPoint = const Api* (*)(std::uint32_t version);

inline constexpr char kLibraryName[] = "libldapsh-xml.so";

}  // namespace ldapsh::xml
