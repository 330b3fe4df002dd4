// SPDX-License-Identifier: Apache-2.0
// Opens the XML writer's shared object on first use: a shell that never writes `| xml` never
// loads libxml2. Not for use from several threads at once.
#pragma once

#include <string>

#include "device/shell/xml/xml_api.hpp"

namespace ldapsh {

// The writer's interface, loaded on the first call and kept loaded; nullptr when it cannot be
// loaded (`error` then says why), and then tried again at the next call.
const xml::Api* xml_api(std::string& error);

}  // namespace ldapsh
