// SPDX-License-Identifier: Apache-2.0

#include "device/shell/support/xml_loader.hpp"

#include "device/shell/support/objects.hpp"

namespace ldapsh {

const xml::Api* xml_api(std::string& error) {
  static const xml::Api* api = nullptr;
  if (api != nullptr) return api;
  std::string why;
  const auto entry =
      reinterpret_cast<xml::EntryPoint>(open_object(xml::kLibraryName, xml::kEntryPoint, why));
  const xml::Api* found = entry ? entry(xml::kApiVersion) : nullptr;
  // A null entry means the object or its symbol did not open, and why holds the reason. An entry
  // that answers null refused kApiVersion; api stays null after either, so nothing failed is
  // cached.
  if (found == nullptr) {
    error = "the XML writer: " + (entry ? std::string("not of this build") : why);
    return nullptr;
  }
  api = found;
  return api;
}

}  // namespace ldapsh
