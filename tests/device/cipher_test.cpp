// SPDX-License-Identifier: Apache-2.0
// The device's password cipher and the ChaCha20 block it is built on.
#include "device/platform/cipher.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using device::Cipher;
using device::CipherKey;

// The bytes count up from `first`, so key_of(7) is 7, 8, 9 and on. Two different starts give keys
// that differ in every byte.
CipherKey key_of(unsigned char first) {
  CipherKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(first + i);
  return k;
}

TEST(ChaCha20, MatchesTheBlockTestVector) {
  // The block function test vector of RFC 8439, section 2.3.2.
  const CipherKey key = key_of(0);
  const std::array<unsigned char, 12> nonce{0, 0, 0, 0x09, 0, 0, 0, 0x4a, 0, 0, 0, 0};
  const auto block = device::chacha20_block(key, nonce, 1);
  const unsigned char head[] = {0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15,
                                0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4};
  // Sixteen bytes are compared from the start of the block, and then byte 63, the last one, so
  // that the far end is covered too.
  for (std::size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(block[i], head[i]) << i;
  EXPECT_EQ(block[63], 0x4e);
}

TEST(PasswordCipher, StoredFormIsPrintableAsLongAndReversible) {
  const Cipher cipher(key_of(7));
  // A fixed seed gives the same passwords on every run, so a failing length can be reproduced.
  std::mt19937 rng(42);
  for (std::size_t n = 1; n <= 64; ++n) {
    std::string clear;
    // `rng() % 95` is 0 to 94, so the characters run from 0x20 to 0x7e, the same range the stored
    // form is held to below.
    for (std::size_t i = 0; i < n; ++i) clear += static_cast<char>(0x20 + rng() % 95);
    const auto stored = cipher.encipher(clear);
    ASSERT_TRUE(stored) << n;
    EXPECT_EQ(stored->size(), n);
    for (const char c : *stored) EXPECT_TRUE(c >= 0x20 && c <= 0x7e);
    EXPECT_EQ(cipher.decipher(*stored), clear);
  }
}

TEST(PasswordCipher, OnePairTellsNothingOfAnother) {
  const Cipher cipher(key_of(1));
  // Passwords sharing all but their last character share no visible part of their stored form.
  const auto a = *cipher.encipher("correct-horse-1");
  const auto b = *cipher.encipher("correct-horse-2");
  std::size_t same = 0;
  // Each comparison adds 0 or 1. The passwords are 15 characters long and 15 / 2 is 7, so at most
  // 6 places may agree, which leaves room for chance matches.
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  EXPECT_LT(same, a.size() / 2);
  // The same password under another key reads differently.
  EXPECT_NE(Cipher(key_of(2)).encipher("correct-horse-1"), a);
  // A wrong key may give other text or no value at all: an empty optional also compares unequal to
  // the password.
  EXPECT_NE(Cipher(key_of(2)).decipher(a), "correct-horse-1");
}

TEST(PasswordCipher, RefusesWhatItCannotCarry) {
  const Cipher cipher(key_of(3));
  EXPECT_FALSE(cipher.encipher(""));
  EXPECT_FALSE(cipher.encipher("tab\there"));
  EXPECT_FALSE(cipher.encipher(std::string(257, 'a')));
  // 0x7f is the first code above the printable range, so it cannot occur in a stored form.
  EXPECT_FALSE(cipher.decipher("\x7f"));
}

TEST(Sealing, RoundTripsRawBytesUnderAFreshNonce) {
  const Cipher cipher(key_of(9));
  // The length is given because a plain C string would end at the zero byte: 4 + 1 + 4 + 1 makes
  // 10.
  const std::string secret("pass\0word\xff", 10);
  const std::string one = cipher.seal(secret);
  const std::string two = cipher.seal(secret);
  EXPECT_NE(one, two);
  EXPECT_EQ(one.find("pass"), std::string::npos);
  EXPECT_EQ(cipher.unseal(one), secret);
  EXPECT_EQ(cipher.unseal(two), secret);
  EXPECT_FALSE(cipher.unseal("short"));
}

}  // namespace
