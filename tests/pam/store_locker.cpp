// SPDX-License-Identifier: Apache-2.0
// Another process holding a store's lock: store_locker STORE write|exclusive. "write" holds the
// write lock (a session in the middle of a change); "exclusive" takes the store for itself, so
// that nobody can even read it. Prints "locked" once it holds the lock, and holds it until it is
// ended by a signal.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "write") != 0 && std::strcmp(argv[2], "exclusive") != 0)) {
    std::fprintf(stderr, "usage: %s STORE write|exclusive\n", argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  const bool exclusive = std::strcmp(argv[2], "exclusive") == 0;
  const char* sql = exclusive ? "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                "SELECT count(*) FROM settings;"
                              : "BEGIN IMMEDIATE;";
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "store_locker: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  while (true) pause();
}
