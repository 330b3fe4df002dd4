// SPDX-License-Identifier: Apache-2.0
// Search maps: `ldap search-map <name>` and the six attribute blocks of its sub-mode, each with
// its attribute name, search filter and base DN.
#include <array>

#include "device/shell/commands/families.hpp"
#include "device/shell/commands/shared.hpp"
#include "device/shell/grammar/config_line.hpp"

namespace ldapsh::family {

namespace {

constexpr Elem kEntryElems[] = {
    kLdapSettings,
    word("search-map", "Configure a search map (enters its sub-mode)"),
    arg("<name>", Val::String, KW_MAP_NAME, chars(&SearchMapConfig::map_name), "Search-map name")
        .offers(Names::SearchMaps),
};
// Given outside the sub-mode, so it is kept apart from kRows, whose rows carry Mode::SearchMap.
// write_search_map opens a map with it.
constexpr CommandDef kEntry[] = {
    {.elems = kEntryElems,
     .handler = "config_ldap_search_map",
     .changes = ModeChange::EnterSearchMap,
     .has_no = true,
     .needs_feature = true,
     .help = "Create a search map and enter its sub-mode; `no` removes it"},
};
static_assert(rows_valid(kEntry));

// The texts every block takes.
constexpr Elem kAttributeName =
    opt("attribute-name", KW_MAP_ATTRIBUTE, Val::String, chars(&SearchMapConfig::attribute_name),
        "Attribute name", "Name")
        .tells_limit();
constexpr Elem kSearchFilter =
    opt("search-filter", KW_MAP_FILTER, Val::Filter, chars(&SearchMapConfig::search_filter),
        "Search filter", "Filter")
        .tells_limit("($userid and $contextid stand for the user)");
constexpr Elem kBaseDn =
    opt("base-DN", KW_MAP_BASEDN, Val::String, chars(&SearchMapConfig::base_dn),
        "Base DN of the search", "Distinguished name")
        .tells_limit();

// The block commands in block-kind order: the order of the library's block table.
struct Block {
  std::string_view word;
  // Compared with the library's block table at compile time, which is what ties a row to its block
  // kind.
  u32 keyword;
  std::string_view help;
  std::string_view command_help;
};
// The index of a row is its block kind: kBlockElems and kRows are built from it by index, and
// write_search_map pairs kRows[k] with blocks[k] of the record. `CRLLookup`, at index 2, therefore
// writes blocks[2].
constexpr Block kBlocks[] = {
    {"user-profile", KW_MAP_USER_PROFILE, "Search for the user's profile",
     "Switch the user-profile block on with its texts; `no` switches it off"},
    {"trustedCert", KW_MAP_TRUSTED_CERT, "Search for trusted certificates",
     "The trusted-certificate block"},
    {"CRLLookup", KW_MAP_CRL, "Search for certificate revocation lists", "The CRL block"},
    {"user-switch-bind", KW_MAP_USER_SWITCH_BIND, "Search for the user's switch bind",
     "The user-switch-bind block"},
    {"user-certdn-match", KW_MAP_CERTDN_MATCH, "Search matching the certificate's DN",
     "The CertDN-match block"},
    {"user-pubkey-match", KW_MAP_PUBKEY_MATCH, "Search matching the user's public key",
     "The public-key-match block"},
};
// The loops below run to kMapBlocks and index this table, so it must have exactly that many rows.
static_assert(std::size(kBlocks) == kMapBlocks);

// Lists the keywords of the library's table by defining LDAPCMD_MAP_BLOCK to pick out the keyword
// alone, then compares them with kBlocks position by position. The count is checked separately
// above.
constexpr bool in_block_kind_order() {
  constexpr u32 kKeywords[] = {
#define LDAPCMD_MAP_BLOCK(kind, name, keyword, label) KW_##keyword,
#include "ldapcmd/map_blocks.def"
  };
  for (std::size_t k = 0; k < kMapBlocks; ++k)
    if (kBlocks[k].keyword != kKeywords[k]) return false;
  return true;
}
// Two rows swapped in kBlocks would still parse, but write_search_map would write each one's
// settings under the other's word; this stops the build instead.
static_assert(in_block_kind_order());

using BlockElems = std::array<Elem, 4>;
// Needs a constant of its own, defined before kRows, because the rows there keep spans into these
// arrays. Each block gets its own first word, which carries the keyword, and the same three text
// options.
constexpr std::array<BlockElems, kMapBlocks> kBlockElems = [] {
  std::array<BlockElems, kMapBlocks> out{};
  for (std::size_t k = 0; k < kMapBlocks; ++k)
    out[k] = {word(kBlocks[k].word, kBlocks[k].help, kBlocks[k].keyword), kAttributeName,
              kSearchFilter, kBaseDn};
  return out;
}();

constexpr std::array<CommandDef, kMapBlocks> kRows = [] {
  std::array<CommandDef, kMapBlocks> out{};
  for (std::size_t k = 0; k < kMapBlocks; ++k)
    out[k] = {.mode = Mode::SearchMap,
              .elems = kBlockElems[k],
              .handler = "config_ldap_search_map",
              .has_no = true,
              .needs_feature = true,
              .help = kBlocks[k].command_help};
  return out;
}();
static_assert(rows_valid(kRows));

}  // namespace

std::span<const CommandDef> search_map_entry_rows() { return kEntry; }
std::span<const CommandDef> search_map_rows() { return kRows; }

// Appends the line that enters the map's sub-mode, the blocks in block-kind order, and the line
// that leaves it. With `all`, each block gets a line, switched on or off; without it, only those
// that are present.
void write_search_map(const SearchMapView& v, bool all, std::string& out) {
  ConfigLine(kEntry[0]).value(v.map_name.view()).end(out);
  for (std::size_t k = 0; k < kMapBlocks; ++k) {
    const SearchMapBlock& b = v.blocks[k];
    // `present` alone decides: the texts of a block that is switched off are not looked at.
    if (b.present.get() == 0) {
      if (all) ConfigLine(kRows[k], true).end(out);  // switched off, as it is
      continue;
    }
    // Passing `all` on makes an empty text appear too. A block with only a base DN gives one
    // option normally, and all three with `all`.
    ConfigLine(kRows[k])
        .option(kAttributeName, b.attribute_name.view(), all)
        .option(kSearchFilter, b.search_filter.view(), all)
        .option(kBaseDn, b.base_dn.view(), all)
        .end(out);
  }
  // Returns to the level above, so that lines appended after this map are not taken as commands of
  // its sub-mode.
  ConfigLine(leaving(Mode::SearchMap)).end(out);
}

}  // namespace ldapsh::family
