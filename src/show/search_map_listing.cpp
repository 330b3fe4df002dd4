// SPDX-License-Identifier: Apache-2.0
// security_show_ldap_searchmap: the number of search maps, then each map with its present blocks;
// ldap_print_attributes: the three text lines of one block.
#include "frame/command.hpp"
#include "frame/exports.hpp"

namespace ldapcmd {
namespace {

constexpr char kCouldNotRetrieve[] = "Error: could not retrieve LDAP search map configuration";
constexpr char kCouldNotRetrieveOutput[] = "could not retrieve LDAP search map configuration\n";

constexpr char kCountFormat[] = "total number of search maps : %s\n";
constexpr char kHeading[] = "\nfollowing LDAP search maps are configured:\n";
constexpr char kNameFormat[] = "    SEARCH MAP  %s:\n";
constexpr char kBaseDnFormat[] = "        BaseDN: %s\n";
constexpr char kAttributeNameFormat[] = "        Attribute Name: %s\n";
constexpr char kSearchFilterFormat[] = "        Search Filter: %s\n";

// A text field up to its first NUL or the end of the field, without a terminator.
template <std::size_t N>
int print_text(void* rx, u32 tag, const Text<N>& field, const char* format) {
  TypedArg arg{};
  const std::string_view text = field.view();
  return pack_and_print(rx, &arg, tag, text.data(), static_cast<u32>(text.size()), format);
}

void print_map(void* rx, const SearchMapView& view) {
  print_text(rx, TAG_MAP_NAME, view.map_name, kNameFormat);
  for (std::size_t k = 0; k < kMapBlocks; ++k) {
    if (view.blocks[k].present.get() == 0) continue;  // a switched-off block shows nothing
    cmd_prt(rx, kSearchMapBlocks[k].heading);         // blocks[0] is kind 1
    ldap_print_attributes(rx, &view.blocks[k]);
  }
}

}  // namespace
}  // namespace ldapcmd

int ldap_print_attributes(void* rx, const void* block) noexcept {
  using namespace ldapcmd;
  if (block == nullptr) return -1;
  SearchMapBlock b;
  std::memcpy(&b, block, sizeof b);
  print_text(rx, TAG_MAP_BASE_DN, b.base_dn, kBaseDnFormat);
  print_text(rx, TAG_MAP_ATTRIBUTE_NAME, b.attribute_name, kAttributeNameFormat);
  return print_text(rx, TAG_MAP_SEARCH_FILTER, b.search_filter, kSearchFilterFormat);
}

ldapcmd::u32 security_show_ldap_searchmap(void* context) noexcept {
  using namespace ldapcmd;
  const Command cmd{context};
  void* rx = listing_channel(cmd);
  if (rx == nullptr) return RESULT_FAIL;

  SearchMapView view{};
  u32 count = 0;
  u32 rc = 0;
  while ((rc = cmd.call(cmi_ldap_search_map_get, CMI_OP_GETNEXT, view)) == 0) ++count;
  if (rc != ERR_NO_MORE_ENTRIES) return fail_with(rc, kCouldNotRetrieve);

  TypedArg arg{};
  pack_and_print(rx, &arg, TAG_MAP_COUNT, &count, sizeof count, kCountFormat);
  if (count == 0) {
    cmd_prt_send(rx);
    return RESULT_OK;
  }
  cmd_prt(rx, kHeading);

  // The maps are read afresh: the listing shows what the store holds now.
  view = SearchMapView{};
  while ((rc = cmd.call(cmi_ldap_search_map_get, CMI_OP_GETNEXT, view)) == 0) print_map(rx, view);
  if (rc != ERR_NO_MORE_ENTRIES) {
    print_error_ldap(static_cast<i32>(rc));
    cmd_prt(rx, kCouldNotRetrieveOutput);
    return RESULT_FAIL;  // the output built so far stays unsent
  }
  cmd_prt_send(rx);
  return RESULT_OK;
}
