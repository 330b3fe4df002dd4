// SPDX-License-Identifier: Apache-2.0
// The device's schema of the library's output tags: element names for structured output and the
// words shown for enumerated values.
#pragma once

#include <cstdint>
#include <string_view>

namespace device {

struct EnumName {
  std::uint32_t value;
  std::string_view word;
};

struct Element {
  std::uint32_t tag;
  std::string_view name;            // fixed lower-case key, never renamed
  std::string_view row;             // the row it belongs to: "", "server", "map", ...
  const EnumName* names = nullptr;  // for type 0x02
  std::size_t name_count = 0;
  bool keep_number = false;  // structured output keeps the number and adds "<name>_name"
};

inline constexpr EnumName kOnOff[] = {{0, "disabled"}, {1, "enabled"}};
inline constexpr EnumName kServerState[] = {{1, "alive"}, {2, "dead"}, {3, "not monitored"}};

inline constexpr Element kElements[] = {
    {0x11CD0001, "timeout", ""},
    {0x11CD0002, "port", ""},
    {0x11CD0003, "deadtime", ""},
    {0x11CD0004, "server_count", ""},
    {0x30CD0005, "host", "server"},
    {0x11CD0006, "idle_time", "server"},
    {0x30CD0007, "test_user", "server"},
    {0x30CD0008, "test_password", "server"},
    {0x30CD0009, "test_dn", "server"},
    {0x11CD000A, "timeout", "server"},
    {0x11CD000B, "port", "server"},
    {0x30CD000C, "rootdn", "server"},
    {0x02CD000D, "enable_ssl", "server", kOnOff, 2},
    {0x11CD000E, "map_count", ""},
    {0x30CD000F, "name", "map"},
    {0x30CD0010, "base_dn", "block"},
    {0x30CD0011, "attribute_name", "block"},
    {0x30CD0012, "search_filter", "block"},
    {0x11CD0013, "group_count", ""},
    {0x30CD0014, "name", "group"},
    {0x30CD0015, "use_vrf", "group"},
    {0x02CD0016, "mode", "group", kOnOff, 2},
    {0x30CD0017, "authentication", "group"},
    {0x30CD0018, "append_with_basedn", "group"},
    {0x30CD0019, "compare", "group"},
    {0x30CD001A, "password_attribute", "group"},
    {0x02CD001B, "group_validation", "group", kOnOff, 2},
    {0x02CD001C, "certdn_match", "group", kOnOff, 2},
    {0x30CD001D, "auth_mech", "group"},
    {0x30CD001E, "host", "member"},
    {0x11CD001F, "port", "member"},
    {0x11CD0020, "timeout", "member"},
    {0x30CD0021, "search_map", "group"},
    {0x02CD0022, "state", "stats", kServerState, 3, true},
    {0x30CD0023, "since", "stats"},
    {0x30CD0024, "time_in_previous_state", "stats"},
    {0x14CD0025, "times_dead", "stats"},
    {0x30CD0026, "total_dead_time", "stats"},
    {0x14CD0027, "failed_transactions", "stats"},
    {0x14CD0028, "successful_transactions", "stats"},
    {0x14CD0029, "requests_sent", "stats"},
    {0x14CD002A, "requests_timed_out", "stats"},
    {0x14CD002B, "responses_unmatched", "stats"},
    {0x14CD002C, "responses_not_processed", "stats"},
    {0x14CD002D, "responses_with_errors", "stats"},
};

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
};

inline constexpr Row kRows[] = {
    {"server", "servers", "", 0x30CD0005, 0x11CD0004},
    {"map", "search_maps", "", 0x30CD000F, 0x11CD000E},
    {"block", "blocks", "map", 0, 0},
    {"group", "groups", "", 0x30CD0014, 0x11CD0013},
    {"member", "members", "group", 0x30CD001E, 0},
    {"stats", "statistics", "", 0, 0, true},
};

// The labels the search-map listing prints before a block's lines, in block-kind order; the
// structured output names the block by its label text.
inline constexpr std::string_view kBlockLabels[] = {"User Profile", "Trusted Certificate",
                                                    "CRL",          "User Switch Bind",
                                                    "CertDN Match", "Public key Match"};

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

constexpr bool elements_unique() {
  for (std::size_t i = 0; i < std::size(kElements); ++i)
    for (std::size_t j = i + 1; j < std::size(kElements); ++j)
      if ((kElements[i].tag & 0xFFFF) == (kElements[j].tag & 0xFFFF)) return false;
  return true;
}
static_assert(elements_unique(), "an element index is given twice");
static_assert(std::size(kElements) == 0x2D, "every element index 0x01..0x2D has an entry");

}  // namespace device
