// SPDX-License-Identifier: Apache-2.0
// The device shell's support services: structured renderings of a command's output, the
// configuration as the commands that recreate it, the saved startup configuration, the event
// history and the AAA answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "device/platform/output.hpp"
#include "device/platform/services.hpp"
#include "device/shell/grammar.hpp"

namespace ldapsh {

// One JSON document for the whole of one command's output (every send of it, in order). Keys
// are the schema's element names; rows are arrays even when there is one, under the schema's
// list names ("servers", "search_maps" with "blocks", "groups" with "members", "statistics" with
// one row per send); a block carries its label as "kind". Values of type 0x02 are their words
// ("enabled"), the statistics state keeps its number beside its word ("state": 1,
// "state_name": "alive"). Plain texts the schema has no place for go to "messages"; a tag it
// does not know goes under "element_<index>". Invalid UTF-8 is replaced, never thrown.
std::string render_json(const std::vector<device::Document>& sends);
// The same document as XML under the root element <ldap>, each row an element named by its
// kind (<servers><server>...); bytes XML cannot carry are replaced by U+FFFD.
std::string render_xml(const std::vector<device::Document>& sends);

// The stored LDAP configuration as the commands that recreate it, in a fixed order, each line
// written by its command family (device/shell/commands/); `all` adds the settings at their
// defaults that a command can write (the three global settings, a test account's empty texts
// and idle time, a block's empty texts). Secrets appear only in their stored form.
// Throws device::StoreError when the store cannot be read.
std::string running_config(device::Platform& platform, bool all);

// The saved startup configuration: kept in the store, replaced whole by each save. Both throw
// device::StoreError when the store cannot be read or written.
void save_startup(device::Platform& platform, std::string_view text);
std::string startup_config(device::Platform& platform);  // empty when nothing was saved

// A bounded history of the LDAP commands run and the errors printed, newest last, kept in the
// store with their secrets masked. Each entry is one line: "<UTC time to the microsecond> result
// <n>: <line>" for a command, "<UTC time> <text>" for an error. Throws device::StoreError when
// the store fails.
class EventHistory {
 public:
  static constexpr std::size_t kLimit = 1000;  // entries kept per kind

  explicit EventHistory(device::Platform& platform);
  // A command line of the mode and sub-mode it belongs to: a sub-mode's command is kept after the
  // command that entered it, as an accounting log has it ("ldap search-map m ; user-profile").
  void record_command(std::string_view line, const Position& of, int result);
  void record_error(std::string_view text);
  std::string msgs() const;    // one line per command, oldest first
  std::string errors() const;  // one line per error, oldest first

 private:
  device::Platform& platform_;
};

// What the device uses for authentication and authorization: the LDAP server groups configured.
std::string show_aaa_authentication(device::Platform& platform);
std::string show_aaa_authorization(device::Platform& platform);

}  // namespace ldapsh
