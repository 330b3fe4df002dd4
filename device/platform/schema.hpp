// SPDX-License-Identifier: Apache-2.0
// The device's schema of the library's output tags: the element names of ldapcmd/tags.def, the
// rows of structured output each belongs to, and the words shown for enumerated values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "frame/constants.hpp"

namespace device {

struct EnumName {
  std::uint32_t value;
  std::string_view word;
};

inline constexpr EnumName kOnOff[] = {{0, "disabled"}, {1, "enabled"}};
inline constexpr EnumName kServerState[] = {{1, "alive"}, {2, "dead"}, {3, "not monitored"}};

// What structured output gives a row whose listing left the value out, so that every row of a
// kind has the same keys: nothing (the listing always prints it), the value 0 (a flag printed
// only when set: "disabled"), or null (a value printed only where it applies).
enum class Fill : std::uint8_t { Never, False, Null };

// Where structured output puts a tag's value, and how it shows an enumerated one.
struct Placement {
  std::uint32_t tag;
  std::string_view row;                  // the row it belongs to: "", "server", "map", ...
  std::span<const EnumName> names = {};  // for TagType::Enum
  bool keep_number = false;  // structured output keeps the number and adds "<name>_name"
  Fill fill = Fill::Never;
};

inline constexpr Placement kPlacements[] = {
    {ldapcmd::TAG_GLOBAL_TIMEOUT, ""},
    {ldapcmd::TAG_GLOBAL_PORT, ""},
    {ldapcmd::TAG_GLOBAL_DEADTIME, ""},
    {ldapcmd::TAG_SERVER_COUNT, ""},
    {ldapcmd::TAG_SERVER_HOST, "server"},
    {ldapcmd::TAG_SERVER_IDLE_TIME, "server"},
    {ldapcmd::TAG_SERVER_TEST_USER, "server"},
    {ldapcmd::TAG_SERVER_TEST_PASSWORD, "server"},
    {ldapcmd::TAG_SERVER_TEST_DN, "server"},
    {ldapcmd::TAG_SERVER_TIMEOUT, "server"},
    {ldapcmd::TAG_SERVER_PORT, "server"},
    {ldapcmd::TAG_SERVER_ROOTDN, "server"},
    {ldapcmd::TAG_SERVER_ENABLE_SSL, "server", kOnOff},
    {ldapcmd::TAG_MAP_COUNT, ""},
    {ldapcmd::TAG_MAP_NAME, "map"},
    {ldapcmd::TAG_MAP_BASE_DN, "block"},
    {ldapcmd::TAG_MAP_ATTRIBUTE_NAME, "block"},
    {ldapcmd::TAG_MAP_SEARCH_FILTER, "block"},
    {ldapcmd::TAG_GROUP_COUNT, ""},
    {ldapcmd::TAG_GROUP_NAME, "group"},
    {ldapcmd::TAG_GROUP_VRF, "group"},
    {ldapcmd::TAG_GROUP_MODE, "group", kOnOff},
    {ldapcmd::TAG_GROUP_ORDER, "group"},
    {ldapcmd::TAG_GROUP_APPEND_FILTER, "group"},
    {ldapcmd::TAG_GROUP_COMPARE, "group"},
    {ldapcmd::TAG_GROUP_PASSWORD_ATTRIBUTE, "group"},
    {ldapcmd::TAG_GROUP_VALIDATION, "group", kOnOff, false, Fill::False},
    {ldapcmd::TAG_GROUP_CERTDN_MATCH, "group", kOnOff, false, Fill::False},
    {ldapcmd::TAG_GROUP_MECHANISM, "group"},
    {ldapcmd::TAG_MEMBER_HOST, "member"},
    {ldapcmd::TAG_MEMBER_PORT, "member"},
    {ldapcmd::TAG_MEMBER_TIMEOUT, "member"},
    {ldapcmd::TAG_GROUP_SEARCH_MAP, "group"},
    {ldapcmd::TAG_STATS_STATE, "stats", kServerState, true},
    // Shown for a monitored server only.
    {ldapcmd::TAG_STATS_SINCE, "stats", {}, false, Fill::Null},
    {ldapcmd::TAG_STATS_PREVIOUS_STATE_TIME, "stats", {}, false, Fill::Null},
    {ldapcmd::TAG_STATS_TIMES_DEAD, "stats", {}, false, Fill::Null},
    {ldapcmd::TAG_STATS_TOTAL_DEAD_TIME, "stats", {}, false, Fill::Null},
    {ldapcmd::TAG_STATS_FAILED_TRANSACTIONS, "stats"},
    {ldapcmd::TAG_STATS_SUCCESSFUL_TRANSACTIONS, "stats"},
    {ldapcmd::TAG_STATS_REQUESTS_SENT, "stats"},
    {ldapcmd::TAG_STATS_REQUESTS_TIMED_OUT, "stats"},
    {ldapcmd::TAG_STATS_RESPONSES_UNMATCHED, "stats"},
    {ldapcmd::TAG_STATS_RESPONSES_NOT_PROCESSED, "stats"},
    {ldapcmd::TAG_STATS_RESPONSES_WITH_ERRORS, "stats"},
};

// A row name no placement uses: a tag without its placement gets it, and the check below fails.
inline constexpr std::string_view kUnplaced = "?";

constexpr Placement placement_of(std::uint32_t tag) {
  for (const Placement& p : kPlacements)
    if (p.tag == tag) return p;
  return {tag, kUnplaced};
}

// One tag of the library's table with the device's placement of it.
struct Element {
  std::uint32_t tag;
  std::string_view name;  // fixed lower-case key, never renamed
  std::string_view row;
  std::span<const EnumName> names;
  bool keep_number;
  Fill fill;

  constexpr Element(std::uint32_t t, std::string_view n, const Placement& p)
      : tag(t), name(n), row(p.row), names(p.names), keep_number(p.keep_number), fill(p.fill) {}
};

inline constexpr Element kElements[] = {
#define LDAPCMD_TAG(id, type, element, name) \
  Element{ldapcmd::TAG_##id, name, placement_of(ldapcmd::TAG_##id)},
#include "ldapcmd/tags.def"
};

// What the device adds to a row from its own records, under a key no tag of the library's
// has: the host of the server a statistics send is about (first), a group's stored deadtime.
enum class DeviceFact : std::uint8_t { None, ServerOfSend, GroupDeadtime };

// The rows of structured output: each row kind is one object in the array `list` of its
// parent (the document when `parent` is ""). A row starts at its `opener` element, at a block
// label for "block", or with each send when `per_send`; `count` is the element that announces
// how many rows follow, so the array is there even when it is empty.
struct Row {
  std::string_view name;    // also the element name of one row in XML
  std::string_view list;    // the array's key
  std::string_view parent;  // the enclosing row, "" for the document
  std::uint32_t opener;     // 0: none
  std::uint32_t count;      // 0: none
  bool per_send = false;
  DeviceFact fact = DeviceFact::None;
  std::string_view fact_key = {};
};

inline constexpr Row kRows[] = {
    {"server", "servers", "", ldapcmd::TAG_SERVER_HOST, ldapcmd::TAG_SERVER_COUNT},
    {"map", "search_maps", "", ldapcmd::TAG_MAP_NAME, ldapcmd::TAG_MAP_COUNT},
    {"block", "blocks", "map", 0, 0},
    {"group", "groups", "", ldapcmd::TAG_GROUP_NAME, ldapcmd::TAG_GROUP_COUNT, false,
     DeviceFact::GroupDeadtime, "deadtime"},
    {"member", "members", "group", ldapcmd::TAG_MEMBER_HOST, 0},
    {"stats", "statistics", "", 0, 0, true, DeviceFact::ServerOfSend, "host"},
};

// How deep rows nest: a row in the document is at depth 1.
constexpr std::size_t row_depth(const Row& r) {
  std::size_t depth = 1;
  for (std::string_view parent = r.parent; !parent.empty(); ++depth) {
    std::string_view next;
    for (const Row& p : kRows)
      if (p.name == parent) next = p.parent;
    parent = next;
  }
  return depth;
}
constexpr std::size_t max_row_depth() {
  std::size_t d = 0;
  for (const Row& r : kRows) d = std::max(d, row_depth(r));
  return d;
}

constexpr const Row* find_row(std::string_view name) {
  for (const auto& r : kRows)
    if (r.name == name) return &r;
  return nullptr;
}

constexpr const Element* find_element(std::uint32_t tag) {
  for (const auto& e : kElements)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The word the device shows for an enumerated value; "" when it has none.
constexpr std::string_view enum_word(const Element* e, std::uint32_t value) {
  if (e != nullptr)
    for (const EnumName& n : e->names)
      if (n.value == value) return n.word;
  return {};
}

// Every tag has its placement, and every placement names a tag of the table, once; only
// enumerated values have words.
constexpr bool every_tag_placed() {
  for (const Element& e : kElements)
    if (e.row == kUnplaced ||
        (!e.names.empty() && ldapcmd::tag_type(e.tag) != ldapcmd::TagType::Enum))
      return false;
  for (std::size_t i = 0; i < std::size(kPlacements); ++i) {
    bool known = false;
    for (const Element& e : kElements) known = known || e.tag == kPlacements[i].tag;
    if (!known) return false;
    for (std::size_t j = i + 1; j < std::size(kPlacements); ++j)
      if (kPlacements[i].tag == kPlacements[j].tag) return false;
  }
  return true;
}
static_assert(every_tag_placed(), "a tag without its placement, or a placement of no tag");

// Every element's row is one of the rows above.
constexpr bool rows_known() {
  for (const Element& e : kElements) {
    bool known = e.row.empty();  // by name: a sanitizer build cannot compare addresses here
    for (const Row& r : kRows) known = known || r.name == e.row;
    if (!known) return false;
  }
  return true;
}
static_assert(rows_known(), "an element placed in a row that does not exist");

constexpr bool elements_unique() {
  for (std::size_t i = 0; i < std::size(kElements); ++i)
    for (std::size_t j = i + 1; j < std::size(kElements); ++j)
      if (ldapcmd::tag_element(kElements[i].tag) == ldapcmd::tag_element(kElements[j].tag))
        return false;
  return true;
}
static_assert(elements_unique(), "an element index is given twice");

// A key the device adds is none of its row's own, and is there only with a fact to give.
constexpr bool facts_distinct() {
  for (const Row& r : kRows) {
    if ((r.fact == DeviceFact::None) != r.fact_key.empty()) return false;
    for (const Element& e : kElements)
      if (e.row == r.name && e.name == r.fact_key) return false;
  }
  return true;
}
static_assert(facts_distinct(), "a device's key that a row has already, or one without a fact");

}  // namespace device
