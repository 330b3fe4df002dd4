// SPDX-License-Identifier: Apache-2.0
#include "device/shell/support/config_difference.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace ldapsh {

namespace {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The line without its last value: a quoted value is one, whatever it holds.
std::string without_value(std::string_view line) {
  std::size_t end = line.size();
  if (end > 0 && line[end - 1] == '"') {
    std::size_t at = end - 1;
    while (at > 0) {
      --at;
      if (line[at] != '"') continue;
      std::size_t slashes = 0;
      while (at >= slashes + 1 && line[at - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) break;
    }
    end = at;
  } else {
    end = line.rfind(' ');
    if (end == std::string_view::npos) return std::string(line);
  }
  while (end > 0 && line[end - 1] == ' ') --end;
  return std::string(line.substr(0, end));
}

// One entry: a top-level setting, a server with its lines, or a sub-mode's block.
struct Entry {
  std::string key;
  bool block = false;
  std::string header;              // a block's first line
  std::vector<std::string> lines;  // a block's inner lines, or a top-level entry's lines
  std::vector<std::string> members;
};

struct Parsed {
  bool feature = false;
  std::vector<Entry> entries;
  std::map<std::string, std::size_t> by_key;
};

Parsed parse(std::string_view text, const ConfigShape& shape) {
  Parsed p;
  const std::vector<std::string> lines = split_lines(text);
  const std::string reset_server = shape.negation + shape.server;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty() || l[0] == '!') continue;
    if (l == shape.feature_on) {
      p.feature = true;
      continue;
    }
    if (l == shape.feature_off) {
      p.feature = false;
      continue;
    }
    Entry e;
    const bool header = i + 1 < lines.size() && starts_with(lines[i + 1], " ");
    const bool empty_block = i + 1 < lines.size() && lines[i + 1] == shape.leave;
    if (header || empty_block) {
      e.block = true;
      e.key = e.header = l;
      for (++i; i < lines.size() && lines[i] != shape.leave; ++i) {
        if (starts_with(lines[i], shape.member))
          e.members.push_back(lines[i]);
        else
          e.lines.push_back(lines[i]);
      }
    } else if (starts_with(l, shape.server) || starts_with(l, reset_server)) {
      const std::size_t from = l.find(shape.server) + shape.server.size();
      e.key = shape.server + l.substr(from, l.find(' ', from) - from);
      e.lines.push_back(l);
    } else {
      e.key = without_value(l);
      e.lines.push_back(l);
    }
    if (const auto it = p.by_key.find(e.key); it != p.by_key.end()) {
      Entry& into = p.entries[it->second];
      into.lines.insert(into.lines.end(), e.lines.begin(), e.lines.end());
      continue;
    }
    p.by_key.emplace(e.key, p.entries.size());
    p.entries.push_back(std::move(e));
  }
  return p;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The first two words of a line, without its indent.
std::string_view leading_words(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  return line.substr(0, second);
}

// The lines of `wanted` that `current` lacks. A negated line that follows a taken line of the
// same command goes with it (`no authentication bind-first` after the line that set its text),
// since that line may have changed what it restores.
std::vector<std::string> changed_lines(const std::vector<std::string>& current,
                                       const std::vector<std::string>& wanted,
                                       const ConfigShape& shape) {
  std::vector<std::string> out;
  bool previous_taken = false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::string& l = wanted[i];
    std::string_view bare(l);
    bare.remove_prefix(std::min(bare.find_first_not_of(' '), bare.size()));
    const bool negation = starts_with(bare, shape.negation);
    bare.remove_prefix(negation ? shape.negation.size() : 0);
    const bool with_previous =
        negation && previous_taken && leading_words(wanted[i - 1]) == leading_words(bare);
    previous_taken = !contains(current, l) || with_previous;
    if (previous_taken) out.push_back(l);
  }
  return out;
}

// The negated form of a member line: "  server h" -> "  no server h".
std::string negated(const std::string& line, const ConfigShape& shape) {
  const std::size_t indent = line.find_first_not_of(' ');
  return line.substr(0, indent) + shape.negation + line.substr(indent);
}

}  // namespace

std::string replace_commands(std::string_view current, std::string_view wanted,
                             const ConfigShape& shape, const std::set<std::string>& recreate) {
  if (current == wanted) return {};
  Parsed from = parse(current, shape);
  // A block made anew is, to what follows, one the current configuration lacks.
  std::vector<std::string> remade;
  for (auto it = from.entries.begin(); it != from.entries.end();) {
    if (it->block && recreate.count(it->key)) {
      remade.push_back(shape.negation + it->header);
      it = from.entries.erase(it);
    } else {
      ++it;
    }
  }
  from.by_key.clear();
  for (std::size_t i = 0; i < from.entries.size(); ++i) from.by_key.emplace(from.entries[i].key, i);
  const Parsed to = parse(wanted, shape);
  std::string out;
  auto add = [&out](const std::string& line) { out += line + "\n"; };
  // What `wanted` lacks goes first: a group before the maps and servers it names, a member
  // before its server, a block before a server, a server before the settings (a table limit
  // lowered takes fewer entries).
  for (auto it = from.entries.rbegin(); it != from.entries.rend(); ++it)
    if (it->block && !to.by_key.count(it->key)) add(shape.negation + it->header);
  for (auto it = remade.rbegin(); it != remade.rend(); ++it) add(*it);
  for (const Entry& e : from.entries) {
    const auto at = to.by_key.find(e.key);
    if (!e.block || at == to.by_key.end()) continue;
    std::vector<std::string> gone;
    for (const std::string& m : e.members)
      if (!contains(to.entries[at->second].members, m)) gone.push_back(negated(m, shape));
    if (gone.empty()) continue;
    add(e.header);
    for (const std::string& l : gone) add(l);
    add(shape.leave);
  }
  for (auto it = from.entries.rbegin(); it != from.entries.rend(); ++it)
    if (!it->block && !to.by_key.count(it->key)) add(shape.negation + it->key);
  for (const Entry& e : to.entries) {
    const auto at = from.by_key.find(e.key);
    const Entry* old = at == from.by_key.end() ? nullptr : &from.entries[at->second];
    static const std::vector<std::string> kNone;
    std::vector<std::string> lines = changed_lines(old ? old->lines : kNone, e.lines, shape);
    if (!e.block) {
      for (const std::string& l : lines) add(l);
      continue;
    }
    for (const std::string& m : e.members)
      if (!old || !contains(old->members, m)) lines.push_back(m);
    if (old && lines.empty()) continue;
    add(e.header);
    for (const std::string& l : lines) add(l);
    add(shape.leave);
  }
  // The commands need the feature on; it is switched off again when `wanted` has it off.
  if (out.empty() && from.feature == to.feature) return {};
  if (!from.feature) out.insert(0, shape.feature_on + "\n");
  if (!to.feature) add(shape.feature_off);
  return out;
}

bool same_configuration(std::string_view a, std::string_view b, const ConfigShape& shape) {
  if (a == b) return true;
  const Parsed x = parse(a, shape);
  const Parsed y = parse(b, shape);
  if (x.feature != y.feature || x.entries.size() != y.entries.size()) return false;
  // Entries by their keys: an entry made anew stands after the older ones.
  for (const Entry& e : x.entries) {
    const auto at = y.by_key.find(e.key);
    if (at == y.by_key.end()) return false;
    const Entry& f = y.entries[at->second];
    if (e.lines != f.lines || std::set(e.members.begin(), e.members.end()) !=
                                  std::set(f.members.begin(), f.members.end()))
      return false;
  }
  return true;
}

std::set<std::string> differing_blocks(std::string_view a, std::string_view b,
                                       const ConfigShape& shape) {
  const Parsed x = parse(a, shape);
  const Parsed y = parse(b, shape);
  std::set<std::string> out;
  for (const Entry& f : y.entries) {
    const auto at = x.by_key.find(f.key);
    if (!f.block || at == x.by_key.end()) continue;
    const Entry& e = x.entries[at->second];
    if (e.lines != f.lines || std::set(e.members.begin(), e.members.end()) !=
                                  std::set(f.members.begin(), f.members.end()))
      out.insert(f.key);
  }
  return out;
}

std::string difference_lines(std::string_view current, std::string_view wanted,
                             const ConfigShape& shape) {
  const Parsed from = parse(current, shape);
  const Parsed to = parse(wanted, shape);
  std::string out;
  auto note = [&out](char sign, const std::string& line) {
    out += std::string(1, sign) + " " + line + "\n";
  };
  // The first line and the last of a configuration kept while the feature is off.
  const std::string lead = shape.feature_on + "\n";
  const bool led = starts_with(current, lead), leads = starts_with(wanted, lead);
  if (led != leads) note(leads ? '+' : '-', shape.feature_on);
  auto whole = [&](char sign, const Entry& e) {
    if (e.block) note(sign, e.header);
    for (const std::string& l : e.lines) note(sign, l);
    for (const std::string& m : e.members) note(sign, m);
    if (e.block) note(sign, shape.leave);
  };
  // An entry of both: the lines of each that the other lacks, after a block's first line.
  auto changed = [&](const Entry& was, const Entry& is) {
    std::string lines;
    auto diff = [&lines](char sign, const std::vector<std::string>& a,
                         const std::vector<std::string>& b) {
      for (const std::string& l : a)
        if (!contains(b, l)) lines += std::string(1, sign) + " " + l + "\n";
    };
    diff('-', was.lines, is.lines);
    diff('+', is.lines, was.lines);
    diff('-', was.members, is.members);
    diff('+', is.members, was.members);
    if (!lines.empty() && is.block) out += "  " + is.header + "\n";
    out += lines;
  };
  // In the order of both: what the current one alone has where it stands, what the wanted one
  // alone has where it stands.
  std::size_t i = 0, j = 0;
  std::set<std::string> done;
  while (i < from.entries.size() || j < to.entries.size()) {
    if (i < from.entries.size() && !to.by_key.count(from.entries[i].key)) {
      whole('-', from.entries[i++]);
      continue;
    }
    // Past an entry of both that was shown with its place in the wanted one.
    if (j == to.entries.size() || (i < from.entries.size() && done.count(from.entries[i].key))) {
      ++i;
      continue;
    }
    const Entry& e = to.entries[j++];
    const auto at = from.by_key.find(e.key);
    if (at == from.by_key.end()) {
      whole('+', e);
    } else {
      changed(from.entries[at->second], e);
      done.insert(e.key);
    }
  }
  const std::string tail = "\n" + shape.feature_off + "\n";
  const bool trailed = ends_with(current, tail), trails = ends_with(wanted, tail);
  if (trailed != trails) note(trails ? '+' : '-', shape.feature_off);
  return out;
}

}  // namespace ldapsh
