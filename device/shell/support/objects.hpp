// SPDX-License-Identifier: Apache-2.0
// The device's shared objects the shell opens on first use (the XML writer, the line editor):
// where they are and how they are opened. Not for use from several threads at once.
#pragma once

#include <string>
#include <string_view>

namespace ldapsh {

// The directory of the running program ("." when it cannot be read).
std::string program_dir();

// Beside the running program: <bin>/../lib/ldapcmd/<file> in a build tree, else the installed
// <prefix>/<libdir>/ldapcmd/<file>.
std::string object_path(std::string_view file);

// Opens the object and finds its entry point; nullptr (and `error` says why) when it cannot.
// The object stays loaded: the libraries behind it keep process-wide state of their own.
void* open_object(std::string_view file, const char* entry, std::string& error);

}  // namespace ldapsh
