// SPDX-License-Identifier: Apache-2.0
// Damage that only a read of one page finds, which opening a store does not: the root page of
// the servers' host index given a page type there is none of.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>

namespace testing_support {

inline void damage_the_host_index(const std::string& store) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM "
                               "sqlite_schema WHERE name = 'servers_host_nocase'",
                               -1, &q, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  const long page = sqlite3_column_int64(q, 0), size = sqlite3_column_int64(q, 1);
  sqlite3_finalize(q);
  sqlite3_close(db);
  ASSERT_GT(page, 2);
  std::fstream f(store, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp((page - 1) * size);
  f.put('\x42');
}

}  // namespace testing_support
