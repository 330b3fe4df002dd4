// SPDX-License-Identifier: Apache-2.0
// What the command families write their rows with: builders for the elements of a command, the
// longest texts and the ranges their values take, and the checks every family's rows pass at
// compile time.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "device/shell/grammar.hpp"
#include "frame/constants.hpp"
#include "records/defaults.hpp"
#include "records/records.hpp"

namespace ldapsh {

// ---- limits ------------------------------------------------------------------------------------

// The longest text a record's field holds: its bytes but the terminating NUL.
template <class Record, std::size_t N>
constexpr u32 chars(ldapcmd::Text<N> Record::*) {
  return static_cast<u32>(N - 1);
}
// The same for a field the handler lets a text fill to its last byte, without a NUL.
template <class Record, std::size_t N>
constexpr u32 fills(ldapcmd::Text<N> Record::*) {
  return static_cast<u32>(N);
}

struct Range {
  u32 lo, hi;
};

// ---- elements ----------------------------------------------------------------------------------

// An element as a row writes it: a word, a value or an option, then each property in turn
// (`opt(...).secret().negated_default("")`).
struct Build {
  Elem e;

  constexpr operator Elem() const { return e; }  // NOLINT(google-explicit-constructor)

  // The element with one field set: what each property below does. Defined before them, so that
  // it can be used in their constant evaluation.
  template <class T>
  constexpr Build with(T Elem::*field, T value) const {
    Build b = *this;
    b.e.*field = value;
    return b;
  }

  // The negated form passes this when the value is left out.
  constexpr Build negated_default(u32 n) const {
    return with(&Elem::no_has_default, true).with(&Elem::no_number, n);
  }
  constexpr Build negated_default(std::string_view text) const {
    return with(&Elem::no_has_default, true).with(&Elem::no_text, text);
  }
  // A number whose negated form restores what no number is: `described` says what.
  constexpr Build negated_restores(std::string_view described) const {
    return negated_default(u32{0}).with(&Elem::no_text, described);
  }
  // The negated form passes the value under another keyword.
  constexpr Build negated_as(u32 keyword) const { return with(&Elem::no_keyword, keyword); }
  constexpr Build optional() const { return with(&Elem::optional, true); }
  constexpr Build secret() const { return with(&Elem::secret, true); }
  // A password the device's cipher carries: printable ASCII only.
  constexpr Build cipher_text() const { return with(&Elem::cipher_text, true); }
  // A text that names a configured server's host.
  constexpr Build names_host() const { return with(&Elem::names_host, true); }
  // `?` and TAB offer the configured names of the kind for the value.
  constexpr Build offers(Names kind) const { return with(&Elem::offers, kind); }
  // An option that may come only after the option at `index`.
  constexpr Build after(std::uint8_t index) const { return with(&Elem::requires_opt, index); }
  // Options of one group exclude each other.
  constexpr Build exclusive(std::uint8_t group) const { return with(&Elem::exclusive, group); }
  // The value's help says how long it may be, then `note`.
  constexpr Build tells_limit(std::string_view note = {}) const {
    return with(&Elem::help_tells_limit, true).with(&Elem::help_note, note);
  }
};

constexpr Build word(std::string_view w, std::string_view help, u32 keyword = 0) {
  return {
      {.kind = ElemKind::Word, .word = w, .keyword = keyword, .value = Val::None, .help = help}};
}
// A text or host value in its place, `max` characters at the most (0: any length).
constexpr Build arg(std::string_view placeholder, Val v, u32 keyword, u32 max,
                    std::string_view help) {
  return {{.kind = ElemKind::Arg,
           .word = placeholder,
           .keyword = keyword,
           .value = v,
           .hi = max,
           .help = help}};
}
// A number in its place; its placeholder is its range.
constexpr Build number(u32 keyword, Range r, std::string_view help) {
  return {{.kind = ElemKind::Arg,
           .word = {},
           .keyword = keyword,
           .value = Val::Uint,
           .lo = r.lo,
           .hi = r.hi,
           .help = help}};
}
constexpr Build flag(std::string_view w, u32 keyword, std::string_view help) {
  return {{.kind = ElemKind::Opt, .word = w, .keyword = keyword, .value = Val::None, .help = help}};
}
// An option with a text or host value of `max` characters at the most (0: any length).
constexpr Build opt(std::string_view w, u32 keyword, Val v, u32 max, std::string_view help,
                    std::string_view value_help) {
  return {{.kind = ElemKind::Opt,
           .word = w,
           .keyword = keyword,
           .value = v,
           .hi = max,
           .help = help,
           .value_help = value_help}};
}
// An option with a number.
constexpr Build opt(std::string_view w, u32 keyword, Range r, std::string_view help,
                    std::string_view value_help) {
  return {{.kind = ElemKind::Opt,
           .word = w,
           .keyword = keyword,
           .value = Val::Uint,
           .lo = r.lo,
           .hi = r.hi,
           .help = help,
           .value_help = value_help}};
}

// What a command may be followed by after `|`.
inline constexpr std::uint8_t kText = kLines;
inline constexpr std::uint8_t kTyped = kLines | kStructured;

// ---- the checks every family's rows pass -------------------------------------------------------

inline constexpr std::string_view kHandlerExports[] = {
#define LDAPCMD_HANDLER(name) #name,
#include "ldapcmd/exports.def"
};

inline constexpr u32 kLibraryKeywords[] = {
#define LDAPCMD_KW(id, name) id,
#include "ldapcmd/keywords.def"
};

// A keyword an element may carry: none, one of the shell's own, or one the library knows.
constexpr bool keyword_known(u32 k) {
  if (k == 0 || is_shell_keyword(k)) return true;
  return ldapcmd::is_keyword_id(k) &&
         std::find(std::begin(kLibraryKeywords), std::end(kLibraryKeywords), k) !=
             std::end(kLibraryKeywords);
}

// Options end a command, an option's prerequisite is an option of it, at most 64 elements (the
// parser keeps one bit each), a help that tells the negated default has one, a handler is one of
// the library's exports, a command is run by exactly one of a handler, the shell's serving, the
// shell's act, a change of mode alone, or the command after its prefix, and only an act takes its
// own transactions.
constexpr bool row_valid(const CommandDef& c) {
  if (c.elems.size() > 64) return false;
  bool in_options = false;
  for (const Elem& e : c.elems) {
    if (!keyword_known(e.keyword) || !keyword_known(e.no_keyword)) return false;
    if (e.kind == ElemKind::Opt) {
      in_options = true;
      if (e.requires_opt != kNoReq &&
          (e.requires_opt >= c.elems.size() || c.elems[e.requires_opt].kind != ElemKind::Opt))
        return false;
    } else if (in_options) {
      return false;
    }
  }
  if (c.help_tells_default &&
      std::none_of(c.elems.begin(), c.elems.end(), [](const Elem& e) { return e.no_has_default; }))
    return false;
  const bool handled = !c.handler.empty();
  if (handled && std::find(std::begin(kHandlerExports), std::end(kHandlerExports), c.handler) ==
                     std::end(kHandlerExports))
    return false;
  if (c.own_transactions && c.act == nullptr) return false;
  // A prefix is words only, at the top, and changes nothing itself.
  if (c.prefix && (c.mode != Mode::Top || c.changes != ModeChange::None ||
                   std::any_of(c.elems.begin(), c.elems.end(),
                               [](const Elem& e) { return e.kind != ElemKind::Word; })))
    return false;
  return int{handled} + int{c.serve != nullptr} + int{c.act != nullptr} + int{only_moves(c)} +
             int{c.prefix} ==
         1;
}

constexpr bool rows_valid(std::span<const CommandDef> rows) {
  return std::all_of(rows.begin(), rows.end(), row_valid);
}

}  // namespace ldapsh
