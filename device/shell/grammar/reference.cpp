// SPDX-License-Identifier: Apache-2.0
// The command reference (docs/commands.md), written from the command table.
#include <algorithm>

#include "device/shell/grammar/walk.hpp"
#include "frame/constants.hpp"

namespace ldapsh {

using namespace walking;

namespace {

// The text before the commands: how lines are read, then the output filters.
std::string preamble() {
  // The two limits are put in from kPromptNameLongest and kNamesOffered, so these numbers follow
  // the constants. The rest is fixed prose: a change in how lines are read or filtered has to be
  // made here by hand as well.
  return "# ldapsh commands\n\n"
         "Generated from the shell's command table (`ldapsh --command-reference`); a test checks "
         "that this file matches it.\n\n"
         "Words may be shortened to any unique prefix and are matched without regard to case; in "
         "a sub-mode the top-level commands are taken too, and a prefix of words of both levels is "
         "ambiguous. A sub-mode's prompt names the entry it edits "
         "(`ldapsh(config-ldap-group-admins)# `) as its name would be typed, quoted when it holds "
         "a blank or a quote, and cut after " +
         std::to_string(kPromptNameLongest) +
         " characters with `...`. A line that begins with `!` or `#` is a comment, at the prompt "
         "as in a script. Values are taken as typed; double quotes keep blanks, `?` and `|` in a "
         "value. Inside quotes `\\\"` stands for a quote and `\\\\` for a backslash; any other "
         "backslash is kept with the character after it (`\"cn=Doe\\, Jane\"` is that DN). No "
         "value may hold a control character (C0, DEL, C1 as a byte or in UTF-8); listings and the "
         "running-config show one stored elsewhere as `\\xNN`, which is refused when read back. A "
         "host name is folded to lower case and loses one trailing dot; a host that reads as an "
         "IPv4 address must be four decimal numbers from 0 to 255 without leading zeros. `?` "
         "anywhere lists what may come next; TAB completes a word. Where a value names a "
         "configured server, search map or server group, `?` lists after its placeholder the "
         "names configured that begin with what is typed, as they would be typed (quoted where "
         "they need it; at most " +
         std::to_string(kNamesOffered) +
         ", then `...`), and TAB completes the one that is left. A command marked *no* also "
         "exists in a negated form, `no` followed by the same words and arguments; values the "
         "negated form does not need may be left out.\n\n"
         "Output filters follow a show command, each after a `|`, applied from left to right, "
         "each to the lines the one before it passed; REGEX is an extended regular expression, "
         "matched anywhere in a line (without its line break), and runs to the next `|` with "
         "the blanks in it (quote one that holds `|` or `?`):\n\n"
         "- `| include REGEX`: the lines that match.\n"
         "- `| exclude REGEX`: the lines that do not match.\n"
         "- `| begin REGEX`: from the first line that matches to the end.\n"
         "- `| section REGEX`: each line that matches, with the lines after it that are indented "
         "more than it; a line indented as much or less, or a blank one, ends the section.\n"
         "- `| count`: one line, the number of lines that reach it.\n"
         "- `| no-more`: the whole output at once, without the pager of a terminal.\n"
         "- `| json`, `| xml` (listings only): the typed values as one structured document; "
         "last, and after no line filter (`| no-more` may come before).\n";
}

// Writes the options whose requires_opt is `parent`, each with the options that depend on it
// nested inside its brackets by recursion. Options of one exclusive group share a pair of
// brackets. With flags `a` and `b` in group 1, `c` in group 0 and `d` allowed only after `c`, the
// result is `[a | b] [c [d]]`.
std::string render_opts(const CommandDef& d, std::uint8_t parent) {
  std::string out;
  // Marks the options already written at this level, so that a later member of an exclusive group
  // does not get brackets of its own.
  std::vector<bool> done(d.elems.size(), false);
  for (std::size_t i = first_opt(d); i < d.elems.size(); ++i) {
    const Elem& e = d.elems[i];
    if (done[i] || e.requires_opt != parent) continue;
    std::string group;
    for (std::size_t j = i; j < d.elems.size(); ++j) {
      const Elem& f = d.elems[j];
      if (done[j] || f.requires_opt != parent) continue;
      // Group 0 means no exclusion. Without that test the ungrouped options would all match each
      // other and land in one pair of brackets as alternatives.
      if (j != i && (e.exclusive == 0 || f.exclusive != e.exclusive)) continue;
      done[j] = true;
      std::string item = std::string(f.word);
      if (f.value != Val::None) item += " " + placeholder(f);
      // The index of this option becomes the parent of the next level. A row that passes row_valid
      // has at most 64 elements, so the cast loses nothing.
      const std::string children = render_opts(d, static_cast<std::uint8_t>(j));
      if (!children.empty()) item += " " + children;
      group += (group.empty() ? "" : " | ") + item;
    }
    out += (out.empty() ? "" : " ") + ("[" + group + "]");
  }
  return out;
}

// The line as a user would type it: words and values in their places up to the first option, then
// the options. It serves both as a command's heading and inside a sub-mode's heading.
std::string syntax(const CommandDef& d) {
  std::string out;
  for (std::size_t i = 0; i < first_opt(d); ++i) {
    const Elem& e = d.elems[i];
    std::string part = e.kind == ElemKind::Word ? std::string(e.word) : placeholder(e);
    if (e.optional) part = "[" + part + "]";
    out += (out.empty() ? "" : " ") + part;
  }
  // kNoReq starts at the options that depend on no other; the dependent ones are reached through
  // their parents.
  const std::string opts = render_opts(d, kNoReq);
  if (!opts.empty()) out += " " + opts;
  if (d.prefix) out += " <command>";
  return out;
}

// The cases are generated from the library's keyword list, so a keyword added there gets its name
// here without an edit. An id that is not in the list gives an empty string.
std::string keyword_name(u32 k) {
  switch (k) {
#define LDAPCMD_KW(id, name) \
  case id:                   \
    return "KW_" #name;
#include "ldapcmd/keywords.def"
    default:
      return "";
  }
}

// An entry FOO with id 7 is written `KW_FOO (7)`.
std::string keyword_cell(u32 k) { return keyword_name(k) + " (" + std::to_string(k) + ")"; }

std::string_view kind_name(Val v) {
  switch (v) {
    case Val::String:
      return "string";
    case Val::Uint:
      return "number";
    case Val::Host:
      return "host";
    case Val::Filter:
      return "search filter";
    case Val::None:
      break;
  }
  return "none";
}

// The value the negated form passes for a value left out, as the reference writes it.
std::string negated_default(const Elem& e) {
  // Text defaults are quoted so that an empty one still shows, as `""`.
  if (e.value != Val::Uint) return std::string(1, '"').append(e.no_text).append(1, '"');
  // For a number, no_text wins over no_number: negated_restores stores 0 as the number and puts
  // the description of what is restored in the text. A plain negated_default(30) leaves the text
  // empty and shows `30`.
  return e.no_text.empty() ? std::to_string(e.no_number) : std::string(e.no_text);
}

// The command's one line of help, with the value its negated form restores when it tells it.
std::string command_help(const CommandDef& d) {
  std::string out(d.help);
  if (!d.help_tells_default) return out;
  // The first element with a negated default is the one told. The result is used unchecked because
  // row_valid refuses a row that sets help_tells_default and has no such element.
  const auto e =
      std::find_if(d.elems.begin(), d.elems.end(), [](const Elem& x) { return x.no_has_default; });
  return out + " " + negated_default(*e);
}

// One table row, its four cells in the order of the header that command_section writes: word or
// value, keyword, value, help.
std::string element_row(const Elem& e) {
  std::string w = e.kind == ElemKind::Arg ? placeholder(e) : std::string(e.word);
  // An option that takes a value shows both, such as `port <1-100>`; a flag shows its word alone.
  if (e.kind == ElemKind::Opt && e.value != Val::None) w.append(1, ' ').append(placeholder(e));
  std::string kw = ldapcmd::is_keyword_id(e.keyword) ? keyword_cell(e.keyword) : "";
  if (e.no_keyword != 0) kw += "; negated: " + keyword_cell(e.no_keyword);
  std::string v;
  if (e.kind != ElemKind::Word && e.value != Val::None) {
    v = std::string(kind_name(e.value));
    // `hi` has two meanings. For a number it is the top of the range, where 0 is a real bound; for
    // text and hosts it is the greatest length, where 0 means any length and nothing is said.
    if (e.value == Val::Uint)
      v += " " + std::to_string(e.lo) + "-" + std::to_string(e.hi);
    else if (e.hi != 0)
      v += ", at most " + std::to_string(e.hi);
    if (e.secret) v += ", secret";
    if (e.no_has_default) v += "; negated default " + negated_default(e);
    if (e.offers != Names::None)
      v += "; `?` and TAB offer the configured " + std::string(entry_kind(e.offers)) + "s";
  }
  std::string help(e.help);
  // An option has two helps, its own and that of its value, which goes in parentheses. An argument
  // has one, and value_help adds the length limit and the note to it.
  if (e.kind == ElemKind::Opt && !e.value_help.empty()) help += " (" + value_help(e) + ")";
  if (e.kind == ElemKind::Arg) help = value_help(e);
  return "| `" + w + "` | " + kw + " | " + v + " | " + help + " |\n";
}

// The full stop after the help is added here, so the help texts in the rows are written without
// one.
std::string command_section(const CommandDef& d) {
  std::string out = "\n### `" + syntax(d) + "`\n\n" + command_help(d) + ".";
  if (d.has_no) out += " *no*.";
  // A command without a handler is run by the shell itself: served, acted on, a change of mode, or
  // a prefix for another command.
  if (!d.handler.empty())
    out += " Handler: `" + std::string(d.handler) + "`.";
  else
    out += " Served by the shell.";
  if (d.own_transactions) out += " Holds no transaction of the store while it runs.";
  if (d.needs_feature) out += " Needs `feature ldap`.";
  // kStructured is tested first because kTyped holds the kLines bit too; the other order would
  // leave json and xml out. A command with neither bit gets no sentence on filters.
  if (d.pipes & kStructured)
    out += " Filters: the line filters, no-more, json, xml.";
  else if (d.pipes & kLines)
    out += " Filters: the line filters, no-more.";
  out += "\n\n| Word or value | Keyword | Value | Help |\n|---|---|---|---|\n";
  for (const Elem& e : d.elems) out += element_row(e);
  return out;
}

// A sub-mode's heading: the command that enters it and its prompt, and the name its commands
// carry.
std::string sub_mode_heading(Mode mode, std::string_view title, std::string_view whose) {
  // Only a sub-mode may be passed: entering() has no row for the top level.
  const CommandDef& enter = entering(mode);
  // The first argument of the entering command is the entry's name. Its placeholder completes the
  // prompt, and its keyword is the one named as carried first.
  const auto name = std::find_if(enter.elems.begin(), enter.elems.end(),
                                 [](const Elem& e) { return e.kind == ElemKind::Arg; });
  return "\n## " + std::string(title) + " sub-mode (`" + syntax(enter) + "`; prompt `(" +
         std::string(mode_prompt(mode)) + "-" + std::string(name->word) +
         ")`)\n\nEach command carries " + std::string(whose) + " name (" +
         keyword_name(name->keyword) + ") first.\n";
}

}  // namespace

// The text depends only on the command table and constants, so equal tables give equal text, which
// lets a stored copy be compared with it.
std::string command_reference() {
  std::string out = preamble();
  struct Section {
    Mode mode;
    std::string heading;
  };
  // Commands are listed only for the modes named here; a new mode needs a line of its own.
  const Section sections[] = {
      {Mode::Top, "\n## Top level\n"},
      {Mode::SearchMap, sub_mode_heading(Mode::SearchMap, "Search-map", "the map's")},
      {Mode::Group, sub_mode_heading(Mode::Group, "Group", "the group's")},
  };
  for (const Section& s : sections) {
    out += s.heading;
    // The whole table is passed over once per section, which keeps the table's order within each
    // mode. Top-level commands are listed once, though sub-modes take them too.
    for (const CommandDef& d : commands())
      if (d.mode == s.mode) out += command_section(d);
  }
  return out;
}

}  // namespace ldapsh
