// SPDX-License-Identifier: Apache-2.0
// What every configuration service of the device shares: store failures answered with result
// codes, the savepoint of one service call, records copied in and out by value, row counts.
#pragma once

#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "device/platform/errors.hpp"
#include "device/platform/services.hpp"
#include "device/platform/store.hpp"
#include "records/records.hpp"

namespace device::detail {

using ldapcmd::u32;

// The result code of a store failure: locked, full, read-only, damaged, or anything else.
inline u32 store_failure(const StoreError& e) { return fault_code(e.fault()); }

// Runs a service body; store failures become result codes, never exceptions across the C calls.
template <class F>
u32 served(F&& body) {
  try {
    return body();
  } catch (const StoreError& e) {
    return store_failure(e);
  } catch (...) {
    return DEVERR_STORE_FAILED;
  }
}

// The savepoint name of one service call's statements, all or nothing, inside the host's
// transaction or on their own.
inline constexpr char kServiceCall[] = "service_call";

inline int step(Statement& q) { return q.step_or_throw(); }

template <class R>
R load(const void* p) {
  R r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

template <class R>
void store_into(void* p, const R& r) {
  std::memcpy(p, &r, sizeof r);
}

template <class R>
bool fill_from(void* p, const std::string& body) {
  if (body.size() != sizeof(R)) return false;
  std::memcpy(p, body.data(), sizeof(R));
  return true;
}

// The same, straight from a row's column: no copy of the body on the way.
template <class R>
bool fill_from(void* p, const Statement& row, int col) {
  return row.blob_into(col, p, sizeof(R));
}

// ---- damaged rows: records that disagree with the key they are kept under --------------------

// The largest row id a record's 32-bit id field can carry.
inline constexpr std::int64_t kLargestRecordId = std::numeric_limits<u32>::max();

inline std::string size_damage(std::size_t size, std::size_t expected) {
  return "its record is " + std::to_string(size) + " bytes, not " + std::to_string(expected);
}

// A text field that runs to the end of its field has lost its end.
template <std::size_t N>
bool unterminated(const ldapcmd::Text<N>& text) {
  return text.view().size() == N;
}

// The record of a row into `out`, or why the row cannot give one of the right size.
template <class R>
std::optional<std::string> sized_record(const Statement& row, int col, R& out) {
  if (row.blob_into(col, &out, sizeof out)) return std::nullopt;
  return size_damage(row.size(col), sizeof out);
}

// A number field's bytes, as a walk remembers a record's key.
template <class T>
std::string_view field_bytes(const ldapcmd::Field<T>& f) {
  return {reinterpret_cast<const char*>(f.bytes()), sizeof(T)};
}

// Whether the record's key is the key of the record a walk handed out last: then the walk goes
// on from that record's row.
inline bool handed_out(const Platform::Handout& last, std::string_view key) {
  return last.key && *last.key == key;
}

// One step of a walk: `q` steps its rows in key order, each row's record in column `col`, to the
// first whose record agrees with its row's key: `judge(q, record, last)` says why one does not,
// or keeps the row's key in `last`. That record goes into `record` and its key (`key_of(record)`)
// into `last`, so that the next step goes on from that row. Each row on the way that disagrees
// is noted as the entry `entry(q)` names, and passed over. False at the end of the rows.
template <class R, class Judge, class Entry, class KeyOf>
bool step_to_whole(Platform& p, Statement& q, int col, void* record, Platform::Handout& last,
                   Judge judge, Entry entry, KeyOf key_of) {
  while (step(q) == SQLITE_ROW) {
    R found;  // filled whole by the row, or not used
    std::optional<std::string> why = sized_record(q, col, found);
    if (!why) why = judge(q, found, last);
    if (why) {
      p.note_damaged({entry(q), *why});
      continue;
    }
    store_into(record, found);
    last.key.emplace(key_of(found));
    return true;
  }
  last.key.reset();
  return false;
}

}  // namespace device::detail
