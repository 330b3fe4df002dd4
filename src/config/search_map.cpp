// SPDX-License-Identifier: Apache-2.0
// config_ldap_search_map: creates a search map, switches one of its blocks on or off, or removes
// the map. The record is built from the command alone; the service applies it to the stored map.
#include "frame/command.hpp"
#include "frame/exports.hpp"

namespace ldapcmd {
namespace {

constexpr char kIncorrectOption[] = "Error: Incorrect option ";
constexpr char kCouldNotUpdate[] = "Error: configuration for LDAP search_map could not be updated";
constexpr char kCouldNotRemove[] = "Error: configuration for LDAP search_map could not be removed";

// The name may fill its field without a terminator; the three texts always keep one.
constexpr std::size_t kMapNameMax = 256;
constexpr std::size_t kBaseDnMax = 127;
constexpr std::size_t kAttributeNameMax = 63;
constexpr std::size_t kSearchFilterMax = 127;

template <auto Member, std::size_t Max>
void put_text(SearchMapConfig& c, const char* value) {
  (c.*Member).assign_c(value, Max);
}

struct TextRule {
  u32 keyword;
  void (*put)(SearchMapConfig&, const char*);
};

constexpr TextRule kTextRules[] = {
    {KW_MAP_NAME, &put_text<&SearchMapConfig::map_name, kMapNameMax>},
    {KW_MAP_BASEDN, &put_text<&SearchMapConfig::base_dn, kBaseDnMax>},
    {KW_MAP_ATTRIBUTE, &put_text<&SearchMapConfig::attribute_name, kAttributeNameMax>},
    {KW_MAP_FILTER, &put_text<&SearchMapConfig::search_filter, kSearchFilterMax>},
};

template <class Rule, std::size_t N>
const Rule* find_rule(const Rule (&rules)[N], u32 keyword) {
  for (const Rule& r : rules)
    if (r.keyword == keyword) return &r;
  return nullptr;
}

}  // namespace
}  // namespace ldapcmd

ldapcmd::u32 config_ldap_search_map(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  SearchMapConfig rec{};
  bool names_block = false;
  for (const Param p : cmd.params()) {
    if (const TextRule* t = find_rule(kTextRules, p.keyword())) {
      t->put(rec, p.text());
    } else if (const MapBlock* b = find_rule(kSearchMapBlocks, p.keyword())) {
      // A negated block keyword switches that block off. The command's negation stays as given
      // for the whole walk, so a second block keyword is switched off too, not on.
      rec.block_kind.set(b->kind);
      rec.enabled.set(cmd.negated() ? 0 : 1);
      names_block = true;
    } else {
      console_line(kIncorrectOption);
      return RESULT_FAIL;  // nothing sent, the context as the shell gave it
    }
  }
  // A negated command that names a block is a write of that block, not a removal of the map.
  if (names_block && cmd.negated()) cmd.clear_negated();
  if (cmd.negated()) {
    if (const u32 rc = cmd.call(cmi_ldap_search_map_config, CMI_OP_DELETE, rec))
      return fail_with(rc, kCouldNotRemove);
    return RESULT_OK;
  }
  if (const u32 rc = cmd.call(cmi_ldap_search_map_config, CMI_OP_SET, rec))
    return fail_with(rc, kCouldNotUpdate);
  return RESULT_OK;
}
