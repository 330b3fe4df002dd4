// SPDX-License-Identifier: Apache-2.0
// The device's cipher key on disk: one key file in each folder of stores, shared by every store
// in it, checked as the stores are (device/platform/access.hpp). Its text is one line,
// "ldapcmd key <64 hex digits>"; an exported key has the same text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/platform/access.hpp"
#include "device/platform/cipher.hpp"

namespace device {

inline constexpr char kKeyFileName[] = "ldapcmd.key";
// A key an import replaced, kept beside the key file: ldapcmd.<fingerprint>.key.
inline constexpr char kReplacedKeyPrefix[] = "ldapcmd.";
inline constexpr char kReplacedKeySuffix[] = ".key";

// The key of the key file at `path` in its checked folder; nullopt when there is none. Throws
// StoreError when the file is refused or holds no key.
std::optional<CipherKey> read_key_file(const std::string& path, const Place& place,
                                       const AccessPolicy& policy,
                                       std::vector<std::string>& notices);

// Writes `key` as the new key file at `path`, whole or not at all; false when a key file is there
// already (another program made it first: read that one). Throws StoreError when it cannot.
bool create_key_file(const std::string& path, const Place& place, const AccessPolicy& policy,
                     const CipherKey& key);

// A key file written whole beside the one at `path`, to take its place: prepared first, put in
// place once the stores are ready for the new key, removed if it never is.
class KeyFileReplacement {
 public:
  KeyFileReplacement(const std::string& path, const Place& place, const AccessPolicy& policy,
                     const CipherKey& key);
  ~KeyFileReplacement();
  KeyFileReplacement(const KeyFileReplacement&) = delete;
  KeyFileReplacement& operator=(const KeyFileReplacement&) = delete;
  // Renames it over the key file, at once for every reader. Throws StoreError when it cannot.
  void commit();

 private:
  std::string path_, temporary_, folder_;
  bool done_ = false;
};

// An exported key: a new file of the user's alone (never one that exists, never through a link).
void export_key_file(const std::string& file, const CipherKey& key);
// The key of an exported key file. Throws StoreError when it is no key file.
CipherKey import_key_file(const std::string& file);

}  // namespace device
