// SPDX-License-Identifier: Apache-2.0
// A user name made safe for where a login puts it: into a search filter (RFC 4515) or into a
// distinguished name (RFC 4514), replacing $userid.
#pragma once

#include <string>
#include <string_view>

namespace ldapclient {

// `*`, `(`, `)`, `\`, every control byte (NUL to 0x1F, 0x7F) and every byte from 0x80 as
// \XX, in capitals: libldap's own escaping.
std::string filter_value(std::string_view value);

// `,` `+` `"` `\` `<` `>` `;` `=` with a backslash; a leading `#` or space and a trailing
// space with a backslash; NUL, control bytes and every byte from 0x80 as \XX.
std::string dn_value(std::string_view value);

// Every "$userid" of `text` replaced by `value`, in one pass: what was put in is not scanned again.
std::string substitute_userid(std::string_view text, std::string_view value);

}  // namespace ldapclient
