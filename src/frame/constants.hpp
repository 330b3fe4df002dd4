// SPDX-License-Identifier: Apache-2.0
// Keyword ids, value kinds, host kinds and handler results of the command frame.
#pragma once

#include "records/records.hpp"

namespace ldapcmd {

enum Keyword : u32 {
#define LDAPCMD_KW(id, name) KW_##name = id,
#include "ldapcmd/keywords.def"
};

// The range every keyword id lies in.
#define LDAPCMD_KW_RANGE(first, last) \
  inline constexpr u32 kKeywordFirst = first, kKeywordLast = last;
#include "ldapcmd/keywords.def"
constexpr bool is_keyword_id(u32 id) { return id >= kKeywordFirst && id <= kKeywordLast; }

inline constexpr u32 VALUE_STRING = 1;
inline constexpr u32 VALUE_UINT32 = 0x40100001;
inline constexpr u32 VALUE_HOST = 0x40000008;

inline constexpr u32 HOST_IPV4 = 0x40000002;
inline constexpr u32 HOST_IPV6 = 0x40000004;
inline constexpr u32 HOST_NAME = 8;

// The handlers the library exports (ldapcmd/exports.def), by the names a host looks them up by.
inline constexpr std::string_view kHandlerNames[] = {
#define LDAPCMD_HANDLER(name) #name,
#include "ldapcmd/exports.def"
};
constexpr bool is_handler_name(std::string_view name) {
  for (const std::string_view h : kHandlerNames)
    if (h == name) return true;
  return false;
}

inline constexpr u32 RESULT_OK = 0;
inline constexpr u32 RESULT_FAIL = 1;
inline constexpr u32 RESULT_GROUP_FAIL = 247;

inline constexpr u32 ADDR_IPV4 = 1;
inline constexpr u32 ADDR_IPV6 = 2;
inline constexpr u32 ADDR_NAME = 16;

// The attribute blocks of a search map: MAP_BLOCK_USER_PROFILE and the others of
// ldapcmd/map_blocks.def, and the table of them in block-kind order.
inline constexpr u32 MAP_BLOCK_NONE = 0;
#define LDAPCMD_MAP_BLOCK(kind, name, keyword, label) inline constexpr u32 MAP_BLOCK_##name = kind;
#include "ldapcmd/map_blocks.def"

struct MapBlock {
  u32 kind;
  u32 keyword;          // the keyword that addresses the block
  const char* label;    // its name, as structured output gives it
  const char* heading;  // the line the search-map listing prints before its texts
};

inline constexpr MapBlock kSearchMapBlocks[] = {
#define LDAPCMD_MAP_BLOCK(kind, name, keyword, label) \
  {kind, KW_##keyword, label, "      " label ":\n"},
#include "ldapcmd/map_blocks.def"
};

constexpr bool map_blocks_in_kind_order() {
  u32 kind = 0;
  for (const MapBlock& b : kSearchMapBlocks)
    if (b.kind != ++kind) return false;
  return kind == kMapBlocks;
}
static_assert(map_blocks_in_kind_order(),
              "a search map has kMapBlocks blocks, kinds 1 to 6 in order");

inline constexpr u32 MECH_DEFAULT = 0;
inline constexpr u32 MECH_PLAIN = 1;
inline constexpr u32 MECH_GSSAPI_KERB5 = 2;
inline constexpr u32 MECH_GSSAPI_MD5_DIGEST = 3;

inline constexpr u32 FM_ACTION_ENABLE = 3;
inline constexpr u32 FM_ACTION_DISABLE = 4;

// Context and parameter-record offsets (32-bit address words on every target).
namespace ctx {
inline constexpr std::size_t param_count = 0;
inline constexpr std::size_t negated = 12;
inline constexpr std::size_t exec_token = 16;
inline constexpr std::size_t skip_flag = 20;
inline constexpr std::size_t skip_byte = 36;
inline constexpr std::size_t service_handle = 40;
inline constexpr std::size_t service_buf_a = 776;
inline constexpr std::size_t service_buf_b = 840;
inline constexpr std::size_t service_buf_size = 64;
inline constexpr std::size_t params = 904;
inline constexpr std::size_t max_params = 64;
inline constexpr std::size_t supervisor_state = 1160;
inline constexpr std::size_t size = 1164;
inline constexpr u32 active_supervisor = 1;
}  // namespace ctx

namespace param {
inline constexpr std::size_t keyword_id = 0;
inline constexpr std::size_t value_kind = 4;
inline constexpr std::size_t value = 16;
inline constexpr std::size_t host_kind = 20;
inline constexpr std::size_t size = 24;
}  // namespace param

// Output tags: type byte, component byte 0xCD, element index.
enum class TagType : u32 { Enum = 0x02, Uint32 = 0x11, Counter = 0x14, Text = 0x30 };
inline constexpr u32 kTagComponent = 0xCD;
constexpr u32 out_tag(TagType type, u32 element) {
  return static_cast<u32>(type) << 24 | kTagComponent << 16 | element;
}
constexpr TagType tag_type(u32 tag) { return static_cast<TagType>(tag >> 24); }
constexpr u32 tag_element(u32 tag) { return tag & 0xFFFF; }

namespace tag_types {
inline constexpr TagType ENUM = TagType::Enum, UINT32 = TagType::Uint32, COUNTER = TagType::Counter,
                         TEXT = TagType::Text;
}

// Every tag of the listings by name: TAG_SERVER_HOST and the others of ldapcmd/tags.def.
enum Tag : u32 {
#define LDAPCMD_TAG(id, type, element, name) TAG_##id = out_tag(tag_types::type, element),
#include "ldapcmd/tags.def"
};

}  // namespace ldapcmd
