// SPDX-License-Identifier: Apache-2.0
// The script the tech-support collection writes and runs, as its tests expect it byte for byte.
#pragma once

#include <cstddef>

namespace testing_support {

constexpr char kTechSupportScript[] =
    "show startup-config ldap\n"
    "show running-config ldap all\n"
    "show aaa authentication\n"
    "show aaa authorization\n"
    "show system internal ldap event-history msgs\n"
    "show system internal ldap event-history errors\n";
constexpr std::size_t kTechSupportScriptLines = 6;

}  // namespace testing_support
