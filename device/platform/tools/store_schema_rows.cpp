// SPDX-License-Identifier: Apache-2.0
// Run at build time: the store's schema executed into a scratch database, and its rows (name, then
// "type sql" as SQLite keeps them) written as C++ initialisers sorted by name, the table the
// store's opening compares a store's schema with. Making it here spares every start building the
// scratch database (a third of an empty store's start).
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "device/platform/store_schema.hpp"

namespace {

std::string quoted(const unsigned char* text) {
  std::string out = "\"";
  for (const unsigned char* p = text; p != nullptr && *p != 0; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p == '\n') {
      out += "\\n";
    } else if (*p < 0x20 || *p >= 0x7F) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", *p);
      out += octal;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out + '"';
}

int fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "store_schema_rows: %s: %s\n", what, sqlite3_errmsg(db));
  sqlite3_close(db);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: store_schema_rows OUTPUT\n");
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return fail(db, "cannot open a scratch database");
  if (sqlite3_exec(db, device::kStoreSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(db, "cannot build the schema");
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT name, type || ' ' || ifnull(sql, '') FROM sqlite_schema "
                         "ORDER BY name",
                         -1, &q, nullptr) != SQLITE_OK)
    return fail(db, "cannot read the schema");
  std::string rows = "// Made by store_schema_rows from device/platform/store_schema.hpp.\n";
  while (sqlite3_step(q) == SQLITE_ROW)
    rows +=
        "{" + quoted(sqlite3_column_text(q, 0)) + ", " + quoted(sqlite3_column_text(q, 1)) + "},\n";
  sqlite3_finalize(q);
  sqlite3_close(db);
  std::FILE* out = std::fopen(argv[1], "w");
  const bool written = out != nullptr && std::fputs(rows.c_str(), out) >= 0;
  if ((out != nullptr && std::fclose(out) != 0) || !written) {
    std::fprintf(stderr, "store_schema_rows: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
