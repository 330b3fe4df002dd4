// SPDX-License-Identifier: Apache-2.0
// The device's password cipher: a format-preserving cipher over the 95 printable ASCII
// characters (a ten-round Feistel network whose round function is built on ChaCha20 under the
// device's key), so the stored form of a password is as long as the password, printable, and
// only readable with that key; knowing one password and its stored form tells nothing of
// another. The same key also seals secrets at rest (ChaCha20 with a fresh nonce, over raw
// bytes). Every buffer that held a clear text is wiped before it is released.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace device {

using CipherKey = std::array<unsigned char, 32>;

class Cipher {
 public:
  explicit Cipher(const CipherKey& key) : key_(key) {}

  // nullopt when the text is empty, holds a byte outside the printable range or is longer than
  // 256 bytes.
  std::optional<std::string> encipher(std::string_view clear) const;
  std::optional<std::string> decipher(std::string_view stored) const;

  // Raw bytes at rest: a 12-byte random nonce, then the bytes XORed with the key stream.
  std::string seal(std::string_view bytes) const;
  std::optional<std::string> unseal(std::string_view sealed) const;

  // 16 hex digits that name the key: a keyed one-way value (ChaCha20 under the key over a fixed
  // label), so that it tells which key a stored form is under without telling the key, and
  // testing a guessed key against it is no cheaper than against a stored form.
  std::string fingerprint() const;
  bool same_key(const Cipher& other) const { return key_ == other.key_; }
  const CipherKey& key() const { return key_; }

 private:
  CipherKey key_;
};

// A key drawn from the system's random source.
CipherKey random_key();

// Overwrites a buffer that held a secret, in a way the compiler keeps.
void wipe(std::string& text);
void wipe(void* bytes, std::size_t size);

// ChaCha20 (RFC 8439) key stream: block `counter` for `nonce`.
std::array<unsigned char, 64> chacha20_block(const CipherKey& key,
                                             const std::array<unsigned char, 12>& nonce,
                                             std::uint32_t counter);

}  // namespace device
