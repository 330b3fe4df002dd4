// SPDX-License-Identifier: Apache-2.0
// What a command the shell runs itself (CommandDef::act) may use of the shell: the device, the
// command's output and messages, the LDAP client's shared object, and the terminal to ask a
// secret at.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/client/api.hpp"
#include "device/client/secret.hpp"
#include "device/platform/services.hpp"
#include "device/shell/loader.hpp"
#include "device/shell/script_source.hpp"

namespace ldapsh {

class ShellSession {
 public:
  virtual ~ShellSession() = default;

  virtual device::Platform& platform() = 0;
  // What the command shows, through its filter.
  virtual void show(std::string_view text) = 0;
  // A message of the shell ("% ...\n"), on the diagnostics, kept in the event history.
  virtual void say(const std::string& text) = 0;
  // The LDAP client's shared object, opened on first use; nullptr when it cannot be, and then
  // `why` says why.
  virtual const ldapclient::Api* client(std::string& why) = 0;
  // Whether a person at a terminal can be asked (an interactive shell); never in a script.
  virtual bool can_ask() const = 0;
  // A secret typed at the terminal without echo after `prompt`; nullopt when it was not given
  // (abandoned, too long, or no terminal), and then `why` says why.
  virtual std::optional<ldapclient::Secret> ask_secret(std::string_view prompt,
                                                       std::string& why) = 0;
  // The handler library as it was loaded.
  virtual const Library& library() const = 0;
  // This session's lines, oldest first, their secrets masked: typed at the prompt, or the
  // script's run so far.
  virtual std::vector<std::string> history() const = 0;
  // The rows of a page of the terminal's pager (0: no pager); nothing: the terminal's height.
  virtual void set_page_length(std::optional<u32> rows) = 0;
  // Makes the running configuration equal to what the configuration `target` makes of an empty
  // one, in the command's transaction, calling the handlers only for what differs; with
  // `difference`, only writes there the lines that would change. Said when it cannot; the exit
  // status.
  virtual int replace_configuration(ScriptSource& target, std::string* difference) = 0;
};

}  // namespace ldapsh
