// What every configuration service of the device shares: store failures answered with result
// codes, the savepoint of one service call, records copied in and out by value, row counts.
#pragma once

#include <cstring>
#include <string>

#include "device/platform/errors.hpp"
#include "device/platform/store.hpp"
#include "records/records.hpp"

namespace device::detail {

using ldapcmd::u32;

// The result code of a store failure: another session holding the store, or anything else.
inline u32 store_failure(const StoreError& e) {
  return e.busy() ? DEVERR_STORE_BUSY : DEVERR_STORE_FAILED;
}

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

}  // namespace device::detail
