// SPDX-License-Identifier: Apache-2.0
// Host texts as a person types them. The library compares host texts as given, so the device
// brings each to one spelling before a command carries it: every program that takes a host
// from a person (the shell, the client's commands) reads it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace device {

enum class HostForm : std::uint8_t { IPv4, IPv6, Name };

struct HostText {
  HostForm form = HostForm::Name;
  std::string text;     // an address as typed; a name in lower case without one trailing dot
  std::string refusal;  // why the text is no host (then `form` and `text` mean nothing)
};

// An IPv4 dotted quad, an IPv6 address, or a DNS name of letters, digits, '-', '.' and '_' of
// at most `longest` characters once folded. A text that reads like an IPv4 address in any
// other way (`999.1.1.1`, `127.1`, `0x7f.1`, `192.168.001.001`, `1.2.3.4.`) is refused:
// resolvers read some of those as addresses, others not, and none is a name.
HostText host_text(std::string_view typed, std::size_t longest);

// A DNS name in the device's spelling: ASCII lower case, without one trailing dot.
std::string fold_host_name(std::string_view name);

}  // namespace device
