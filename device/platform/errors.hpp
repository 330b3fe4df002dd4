// SPDX-License-Identifier: Apache-2.0
// Result codes of the device's own services, beyond those the library gives a meaning to.
#pragma once

#include <cstdint>

namespace device {

inline constexpr std::uint32_t DEVERR_NO_SERVICE = 0x41000101;      // no platform for the handle
inline constexpr std::uint32_t DEVERR_BAD_OPERATION = 0x41000102;   // operation not served
inline constexpr std::uint32_t DEVERR_BAD_CLASS = 0x41000103;       // unknown AAA object class
inline constexpr std::uint32_t DEVERR_BAD_RECORD = 0x41000104;      // record without a usable key
inline constexpr std::uint32_t DEVERR_STORE_BUSY = 0x41000105;      // store locked too long
inline constexpr std::uint32_t DEVERR_STORE_FAILED = 0x41000106;    // store I/O or corruption
inline constexpr std::uint32_t DEVERR_MAP_TABLE_FULL = 0x41000107;  // no further search map
inline constexpr std::uint32_t DEVERR_NO_SERVER = 0x41000108;  // monitor or stats for no server
inline constexpr std::uint32_t DEVERR_FEATURE_UNKNOWN = 0x41000109;
inline constexpr std::uint32_t DEVERR_DUMP_REFUSED = 0x4100010a;
inline constexpr std::uint32_t DEVERR_SCRIPT_FAILED = 0x4100010b;
inline constexpr std::uint32_t DEVERR_INJECTED = 0x4100010c;           // a fault a test injected
inline constexpr std::uint32_t DEVERR_NO_DISPATCHER = 0x4100010d;      // no shell to run a script
inline constexpr std::uint32_t DEVERR_SCRIPT_UNREADABLE = 0x4100010e;  // script file not read
inline constexpr std::uint32_t DEVERR_STORE_FULL = 0x4100010f;         // no room left on its disk
inline constexpr std::uint32_t DEVERR_STORE_READ_ONLY = 0x41000110;    // cannot be written
inline constexpr std::uint32_t DEVERR_STORE_DAMAGED = 0x41000111;      // a row or page is damaged

const char* error_text(std::uint32_t code);

// What went wrong with a store, in the words the device tells its users: the same four
// everywhere (at start and in commands, in the shell and in the handlers' messages).
enum class StoreFault : std::uint8_t { Locked, Full, ReadOnly, Damaged, Other };

// The fault behind an SQLite result code and the system error of the call that failed.
StoreFault fault_of(int sqlite_code, int system_errno);
// The result code a service answers the fault with.
std::uint32_t fault_code(StoreFault fault);
// "the configuration store is on a full disk": what a command says of the fault.
const char* fault_text(StoreFault fault);
// "is on a full disk": what is said of the store named at start; nullptr for Other.
const char* fault_at_open(StoreFault fault);

}  // namespace device
