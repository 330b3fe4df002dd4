// SPDX-License-Identifier: Apache-2.0
// The device shell's support services: structured renderings of a command's output, the
// configuration as the commands that recreate it, the saved startup configuration, the event
// history and the AAA answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/platform/output.hpp"
#include "device/platform/services.hpp"
#include "device/shell/grammar.hpp"

namespace ldapsh {

// What the device adds to the structured form of a listing from its own records: a group's
// deadtime (which the listing never shows) and the host of the server a statistics send is
// about (which the send carries, device::Document::server_host).
struct DeviceFacts {
  std::function<std::optional<std::uint32_t>(std::string_view group)> group_deadtime;
};
// The facts as the store holds them now.
DeviceFacts stored_facts(device::Platform& platform);

// One structured document for the whole of one command's output, written while its sends
// come: begun at construction, each send's rows written as they are read, ended by finish().
// Keys are the schema's element names; rows are arrays even when there is one, under the
// schema's list names ("servers", "search_maps" with "blocks", "groups" with "members",
// "statistics" with one row per send); a block carries its label as "kind". Values of type 0x02
// are their words ("enabled"), the statistics state keeps its number beside its word ("state": 1,
// "state_name": "alive"). Every row of a kind has the same keys: a flag the listing left out is
// "disabled", a value it shows only where it applies is null. With facts, a statistics row
// begins with its server's "host" and a group row has its "deadtime". Plain texts the schema
// has no place for go to "messages" at the end; a tag it does not know goes under
// "element_<index>". Invalid UTF-8 is replaced, never thrown. XML is the same document under
// the root element <ldap>, each row an element named by its kind (<servers><server>...), bytes
// XML cannot carry replaced by U+FFFD; its writer is loaded on first use (std::runtime_error
// when it cannot be).
class StructuredWriter {
 public:
  enum class Form : std::uint8_t { Json, Xml };
  StructuredWriter(Form form, device::OutBuffer& out, const DeviceFacts* facts = nullptr);
  ~StructuredWriter();
  StructuredWriter(const StructuredWriter&) = delete;
  StructuredWriter& operator=(const StructuredWriter&) = delete;

  void send(const device::Document& doc);
  // Ends the document; its last bytes are then in `out`, to be flushed.
  void finish();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// The whole document of these sends as one text.
std::string render_json(const std::vector<device::Document>& sends,
                        const DeviceFacts* facts = nullptr);
std::string render_xml(const std::vector<device::Document>& sends,
                       const DeviceFacts* facts = nullptr);

// The device's line before a statistics send in text: the server it is about. Nothing for a
// send of anything else, or one whose server is not known.
void render_send_heading(const device::Document& doc, device::OutBuffer& out);

// The stored LDAP configuration as the commands that recreate it, in a fixed order, each line
// written by its command family (device/shell/commands/); `all` adds the settings at their
// defaults that a command can write (the three global settings, a test account's empty texts
// and idle time, a block's empty texts). Secrets appear only in their stored form; control
// characters of stored texts as \xNN, which is refused when read back. `warnings` (when given)
// gets a warning for each set of servers whose hosts differ only in case or a trailing dot,
// which the lines would configure as one. Throws device::StoreError when the store cannot be
// read.
std::string running_config(device::Platform& platform, bool all, std::string* warnings = nullptr);
// The lines of it that a difference of two running configurations must know
// (device/shell/support/config_difference.hpp).
struct ConfigShape;
ConfigShape config_shape();

// The saved startup configuration: kept in the store, replaced whole by each save. Both throw
// device::StoreError when the store cannot be read or written.
void save_startup(device::Platform& platform, std::string_view text);
// Nothing when none was saved (a saved one may be empty: a new device's).
std::optional<std::string> startup_config(device::Platform& platform);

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
  // The same for a line masked already (mask_parsed).
  void record_masked(std::string_view masked, const Position& of, int result);
  void record_error(std::string_view text);
  // An entry of the shell's own among the commands (a script applied in one transaction), kept as
  // it is: it holds no secret.
  void record_entry(std::string_view text, int result);
  std::string msgs() const;    // one line per command, oldest first
  std::string errors() const;  // one line per error, oldest first

 private:
  device::Platform& platform_;
};

// A host name typed in a command, as the command carries it: in the device's spelling
// (device::fold_host_name), unless a server is stored under another spelling of it (made
// before names were folded), which is then the one the command is for. `alike` holds the
// other stored spellings of the same name; `host` is empty when several are stored and none is
// the name as typed or folded. Throws device::StoreError.
struct ResolvedHost {
  std::optional<std::string> host;
  std::vector<std::string> alike;
};
ResolvedHost resolve_host_name(device::Platform& platform, std::string_view typed);
// What the shell says of a resolution with servers alike: the refusal, or the warning.
std::string hosts_alike_message(const ResolvedHost& r, std::string_view typed);
// The groups of hosts (two or more each) that differ from each other only in case or a
// trailing dot, in the order of their first host; and the warning that names one group.
std::vector<std::vector<std::string>> hosts_differing_in_case(
    const std::vector<std::string>& hosts);
std::string hosts_differing_message(const std::vector<std::string>& hosts);

// The configured names of a kind that begin with `prefix` (a host in any case), for `?` and
// TAB: read in one short read of the store, which takes no write lock; nothing when the store
// cannot be read.
Offered configured_names(device::Platform& platform, Names kind, std::string_view prefix);

// What the device uses for authentication and authorization: the LDAP server groups configured.
std::string show_aaa_authentication(device::Platform& platform);
std::string show_aaa_authorization(device::Platform& platform);

}  // namespace ldapsh
