// SPDX-License-Identifier: Apache-2.0
// The store's tables, as the device defines them: executed when a store is made or opened to be
// written (a table a newer device added is made then), and executed at build time into a scratch
// database whose schema rows every opening compares the store's with (store_schema_rows.inc).
#pragma once

namespace device {

inline constexpr char kStoreSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS global(id INTEGER PRIMARY KEY CHECK (id = 1), body BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS servers(server_id INTEGER PRIMARY KEY AUTOINCREMENT,
                                   host_key TEXT NOT NULL UNIQUE, body BLOB NOT NULL);
-- The shell finds a host name typed in another case (or with a trailing dot) by this one.
CREATE INDEX IF NOT EXISTS servers_host_nocase ON servers(host_key COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS monitors(server_id INTEGER PRIMARY KEY, body BLOB NOT NULL,
                                    secret BLOB NOT NULL);
-- Maps and groups are large rows: kept by rowid, found by a small index on the name.
CREATE TABLE IF NOT EXISTS search_maps(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE,
                                       body BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS groups(id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE,
                                  body BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS stats(server_id INTEGER PRIMARY KEY, body BLOB NOT NULL);
-- The LDAP client's dead servers: passed over until this moment (seconds since 1970).
CREATE TABLE IF NOT EXISTS dead_until(server_id INTEGER PRIMARY KEY, until INTEGER NOT NULL);
-- The shell's event history and saved startup configuration live in the store too.
CREATE TABLE IF NOT EXISTS event_history(seq INTEGER PRIMARY KEY,
                                         kind INTEGER NOT NULL, at_us INTEGER NOT NULL,
                                         result INTEGER NOT NULL, text BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS startup_config(id INTEGER PRIMARY KEY CHECK (id = 1),
                                          text BLOB NOT NULL);
)sql";

}  // namespace device
