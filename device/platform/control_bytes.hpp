// SPDX-License-Identifier: Apache-2.0
// Control characters in configured texts: what the device refuses in a new value and escapes
// wherever a stored one is shown, so that no text of a configuration drives a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace device {

// The control characters: C0 (0x00-0x1F), DEL (0x7F) and C1 (U+0080-U+009F), the last as a
// UTF-8 sequence (0xC2 0x80-0x9F) or as a byte 0x80-0x9F that is no part of a valid UTF-8
// sequence (what an 8-bit terminal reads as C1). Other bytes, valid UTF-8 or not, are text.
// Where the first control character of `text` starts (npos: none), and how many bytes it has.
struct ControlAt {
  std::size_t at = std::string_view::npos;
  std::size_t size = 0;
};
ControlAt first_control(std::string_view text);

// The text with each byte of a control character written as \xNN (two lower-case hex digits);
// the bytes of `keep` (the line breaks of a text of many lines) pass as they are.
std::string escape_controls(std::string_view text, std::string_view keep = {});

// "\x1b" for the control character at `c` in `text`: how a message names it.
std::string control_name(std::string_view text, ControlAt c);

}  // namespace device
