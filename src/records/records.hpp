// SPDX-License-Identifier: Apache-2.0
// The records exchanged with the configuration service and the other platform services.
// Byte-exact: alignment 1, no padding, every offset pinned below.
#pragma once

#include <cstddef>
#include <type_traits>

#include "records/field.hpp"

namespace ldapcmd {

// Fallback settings for servers: the group listing reads this record once, then takes port and
// timeout from it for each member whose own field holds 0.
struct GlobalSettings {
  Field<u32> deadtime;
  Bytes<72> kept_4;  // not ours: carried back as read
  Field<u32> timeout;
  // The number in a kept_ name is the field's byte offset, here 4 + 72 + 4 = 80, so resizing an
  // earlier field makes the later names wrong too.
  Bytes<24> kept_80;
  Field<u32> port;
};

// One server, looked up by number: the group listing zeroes the record, sets server_id and issues
// CMI_OP_GET, which fills in the rest or returns ERR_ENTRY_NOT_FOUND.
struct ServerEntry {
  Field<u32> server_id;
  Text<256> host;
  Field<u32> addr_kind;
  Field<u32> password_form;
  Bytes<65> kept_268;
  // Sits at the odd offset 333 because 65 bytes precede it from 268. Field copies its bytes, so no
  // unaligned u32 is ever read. Zero means the global port applies.
  Field<u32> port;
  Bytes<4> kept_337;
  Field<u32> new_flag;
  Field<u32> new_word;
  Bytes<8> kept_349;
  // Seconds; zero means the global timeout applies, so a listing must resolve it before showing
  // it.
  Field<u32> timeout;
  Bytes<8> kept_361;
  Text<128> rootdn;
  Text<64> password;
  Field<u32> enable_ssl;
};

// The monitoring account of one server, tied to its ServerEntry by server_id alone. Texts left
// empty here are shown with the defaults kTestUser and kTestDn.
struct MonitorSettings {
  Field<u32> server_id;
  // Minutes; zero means the server is never probed.
  Field<u32> idle_time;
  Text<32> test_user;
  Text<32> test_password;
  Text<128> test_dn;
};

// Carries a single attribute block of a map, chosen by block_kind, whereas SearchMapView holds all
// the blocks of a map at once.
struct SearchMapConfig {
  Text<256> map_name;
  // One of the MAP_BLOCK_ values: 0 for no block, 1 to 6 for the blocks in the order of
  // kSearchMapBlocks.
  Field<u32> block_kind;
  Field<u32> enabled;
  Text<128> base_dn;
  Text<64> attribute_name;
  Text<128> search_filter;
};

// Holds no kind of its own, so within a view only a block's position tells which attribute it
// describes.
struct SearchMapBlock {
  Field<u32> present;
  Text<128> base_dn;
  Text<64> attribute_name;
  Text<128> search_filter;
};

// Tied to the block table in frame/constants.hpp, whose assertion needs kinds running from 1 up to
// exactly this number; the size of SearchMapView depends on it as well.
inline constexpr std::size_t kMapBlocks = 6;

struct SearchMapView {
  Field<u32> reserved_head;
  Text<256> map_name;
  std::array<SearchMapBlock, kMapBlocks> blocks;
};

// Capacity of server_ids, not the number in use. The group listing caps server_count at this value
// before indexing, so a larger count cannot lead it past the array.
inline constexpr std::size_t kGroupMaxServers = 64;

// One group, and also the cursor of a walk: the listing hands the same record back on each
// CMI_OP_GETNEXT until ERR_NO_MORE_GROUPS, and zeroes it to start again from the first group.
struct GroupEntry {
  Field<u32> reserved_head;
  Text<256> group_name;
  // Numbers of ServerEntry records, not copies of them. An id can outlive its server, in which
  // case the listing skips that slot.
  std::array<Field<u32>, kGroupMaxServers> server_ids;
  Field<u32> server_count;
  Field<u32> reserved_mid;
  // Zero means the global deadtime applies.
  Field<u32> deadtime;
  Field<u32> mode_flag;
  // Nonzero is listed as "Bind and Search", zero as "Search and Bind".
  Field<u32> bind_first;
  // A text of all 63 bytes has no terminating NUL, so read it through view() or copy it to a
  // larger buffer before passing it on as a C string.
  Text<63> append_filter;
  Field<u32> compare_flag;
  Text<63> password_attribute;
  Field<u32> certdn_match;
  Field<u32> group_validation;
  Field<u32> pubkey_ssh;
  Text<33> vrf_name;
  Text<256> search_map_name;
  // One of the MECH_ values 0 to 3; the listing shows an empty name for others.
  Field<u32> auth_mech;
  Bytes<63> reserved_tail;
};

// Also the type passed by value to an exported helper (frame/exports.hpp), so a change of size or
// layout alters that call as well as the service exchange.
struct ServerStats {
  Field<u32> server_id;
  Field<u8> server_state;
  Field<u8> monitored;
  Field<u8> reserved_byte;
  // Three single bytes after server_id put this 64-bit value at offset 7, and the two after it at
  // 15 and 23.
  Field<u64> since_time;
  Field<u64> previous_state_time;
  Field<u64> total_dead_time;
  Field<u32> times_dead;
  Field<u32> requests_sent;
  Field<u32> requests_timed_out;
  Field<u32> responses_not_processed;
  Field<u32> responses_with_errors;
  Field<u32> reserved_word;
  Field<u32> responses_unmatched;
  Field<u32> successful_transactions;
  Field<u32> failed_transactions;
  Bytes<64> reserved_tail;
};

// Mostly reserved space around one path and three words; the number in each reserved_ name is its
// offset, for example 4 + 128 = 132.
struct ScriptExecRequest {
  Bytes<4> reserved_0;
  Text<128> script_path;
  Bytes<644> reserved_132;
  Field<u32> exec_mode_a;
  Field<u32> exec_mode_b;
  Field<u32> exec_token;
  Bytes<768> reserved_788;
};

// The three trailing bytes are spelled out because, at alignment 1, the compiler adds no padding
// to bring 4 + 1 up to 8.
struct DumpArgs {
  Field<u32> dump_arg;
  Field<u8> detail;
  Bytes<3> reserved;
};

// Passed by value to the debug-dump facility: two naturally aligned words, as in C.
struct DumpDestination {
  // Plain u32 instead of Field, which would lower the alignment to 1. The struct therefore cannot
  // meet kPlainRecord, and its own assertion at the end pins only size and offset.
  u32 word0;
  u32 word1;
};

// ---- layout, pinned ------------------------------------------------------------------------
template <class R>
constexpr bool kPlainRecord = std::is_trivially_copyable_v<R>&& std::is_standard_layout_v<R> &&
                              alignof(R) == 1;

// Trivial copying allows the record to travel as raw bytes, standard layout makes offsetof well
// defined, and alignment 1 rules out padding: 4 + 72 + 4 + 24 + 4 = 108.
static_assert(kPlainRecord<GlobalSettings> && sizeof(GlobalSettings) == 108);
static_assert(offsetof(GlobalSettings, deadtime) == 0);
static_assert(offsetof(GlobalSettings, timeout) == 76);
static_assert(offsetof(GlobalSettings, port) == 104);

static_assert(kPlainRecord<ServerEntry> && sizeof(ServerEntry) == 565);
static_assert(offsetof(ServerEntry, server_id) == 0);
static_assert(offsetof(ServerEntry, host) == 4);
static_assert(offsetof(ServerEntry, addr_kind) == 260);
static_assert(offsetof(ServerEntry, password_form) == 264);
static_assert(offsetof(ServerEntry, port) == 333);
static_assert(offsetof(ServerEntry, new_flag) == 341);
static_assert(offsetof(ServerEntry, new_word) == 345);
static_assert(offsetof(ServerEntry, timeout) == 357);
static_assert(offsetof(ServerEntry, rootdn) == 369);
static_assert(offsetof(ServerEntry, password) == 497);
static_assert(offsetof(ServerEntry, enable_ssl) == 561);

static_assert(kPlainRecord<MonitorSettings> && sizeof(MonitorSettings) == 200);
static_assert(offsetof(MonitorSettings, server_id) == 0);
static_assert(offsetof(MonitorSettings, idle_time) == 4);
static_assert(offsetof(MonitorSettings, test_user) == 8);
static_assert(offsetof(MonitorSettings, test_password) == 40);
static_assert(offsetof(MonitorSettings, test_dn) == 72);

static_assert(kPlainRecord<SearchMapConfig> && sizeof(SearchMapConfig) == 584);
static_assert(offsetof(SearchMapConfig, map_name) == 0);
static_assert(offsetof(SearchMapConfig, block_kind) == 256);
static_assert(offsetof(SearchMapConfig, enabled) == 260);
static_assert(offsetof(SearchMapConfig, base_dn) == 264);
static_assert(offsetof(SearchMapConfig, attribute_name) == 392);
static_assert(offsetof(SearchMapConfig, search_filter) == 456);

static_assert(kPlainRecord<SearchMapBlock> && sizeof(SearchMapBlock) == 324);
static_assert(offsetof(SearchMapBlock, present) == 0);
static_assert(offsetof(SearchMapBlock, base_dn) == 4);
static_assert(offsetof(SearchMapBlock, attribute_name) == 132);
static_assert(offsetof(SearchMapBlock, search_filter) == 196);

static_assert(kPlainRecord<SearchMapView> && sizeof(SearchMapView) == 2204);
static_assert(offsetof(SearchMapView, reserved_head) == 0);
static_assert(offsetof(SearchMapView, map_name) == 4);
static_assert(offsetof(SearchMapView, blocks) == 260);
// The last of the six blocks starts at 260 + 5 * 324 = 1880 and ends at 2204, the size of the
// whole view.
static_assert(offsetof(SearchMapView, blocks) + 5 * sizeof(SearchMapBlock) == 1880);

static_assert(kPlainRecord<GroupEntry> && sizeof(GroupEntry) == 1034);
static_assert(offsetof(GroupEntry, reserved_head) == 0);
static_assert(offsetof(GroupEntry, group_name) == 4);
static_assert(offsetof(GroupEntry, server_ids) == 260);
static_assert(offsetof(GroupEntry, server_count) == 516);
static_assert(offsetof(GroupEntry, reserved_mid) == 520);
static_assert(offsetof(GroupEntry, deadtime) == 524);
static_assert(offsetof(GroupEntry, mode_flag) == 528);
static_assert(offsetof(GroupEntry, bind_first) == 532);
static_assert(offsetof(GroupEntry, append_filter) == 536);
// The 63-byte filter before it ends at 536 + 63 = 599, so the numbers from here on are unaligned
// or aligned only by chance.
static_assert(offsetof(GroupEntry, compare_flag) == 599);
static_assert(offsetof(GroupEntry, password_attribute) == 603);
static_assert(offsetof(GroupEntry, certdn_match) == 666);
static_assert(offsetof(GroupEntry, group_validation) == 670);
static_assert(offsetof(GroupEntry, pubkey_ssh) == 674);
static_assert(offsetof(GroupEntry, vrf_name) == 678);
static_assert(offsetof(GroupEntry, search_map_name) == 711);
static_assert(offsetof(GroupEntry, auth_mech) == 967);
static_assert(offsetof(GroupEntry, reserved_tail) == 971);

static_assert(kPlainRecord<ServerStats> && sizeof(ServerStats) == 131);
static_assert(offsetof(ServerStats, server_id) == 0);
static_assert(offsetof(ServerStats, server_state) == 4);
static_assert(offsetof(ServerStats, monitored) == 5);
static_assert(offsetof(ServerStats, reserved_byte) == 6);
static_assert(offsetof(ServerStats, since_time) == 7);
static_assert(offsetof(ServerStats, previous_state_time) == 15);
static_assert(offsetof(ServerStats, total_dead_time) == 23);
static_assert(offsetof(ServerStats, times_dead) == 31);
static_assert(offsetof(ServerStats, requests_sent) == 35);
static_assert(offsetof(ServerStats, requests_timed_out) == 39);
static_assert(offsetof(ServerStats, responses_not_processed) == 43);
static_assert(offsetof(ServerStats, responses_with_errors) == 47);
static_assert(offsetof(ServerStats, reserved_word) == 51);
static_assert(offsetof(ServerStats, responses_unmatched) == 55);
static_assert(offsetof(ServerStats, successful_transactions) == 59);
static_assert(offsetof(ServerStats, failed_transactions) == 63);
// Nine 32-bit words from 31 end at 67, and the 64 reserved bytes bring the record to 131.
static_assert(offsetof(ServerStats, reserved_tail) == 67);

static_assert(kPlainRecord<ScriptExecRequest> && sizeof(ScriptExecRequest) == 1556);
static_assert(offsetof(ScriptExecRequest, script_path) == 4);
static_assert(offsetof(ScriptExecRequest, exec_mode_a) == 776);
static_assert(offsetof(ScriptExecRequest, exec_mode_b) == 780);
static_assert(offsetof(ScriptExecRequest, exec_token) == 784);

static_assert(kPlainRecord<DumpArgs> && sizeof(DumpArgs) == 8);
static_assert(offsetof(DumpArgs, dump_arg) == 0);
static_assert(offsetof(DumpArgs, detail) == 4);

static_assert(sizeof(DumpDestination) == 8 && offsetof(DumpDestination, word1) == 4);

}  // namespace ldapcmd
