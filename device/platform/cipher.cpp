// SPDX-License-Identifier: Apache-2.0

#include "device/platform/cipher.hpp"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace device {

namespace {

// Turns a text into a printable form of the same length and back, and seals raw bytes for storage,
// all of it resting on chacha20_block under the key a Cipher holds. encipher and decipher share
// feistel: characters become digits 0 to 94, ten rounds add or subtract digits drawn from
// round_function, and the digits become characters again. seal and unseal instead XOR the bytes
// with a run from stream, the nonce travelling in front. No state is shared between calls; only
// random_key and seal draw on the system's random source.
constexpr std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter(std::uint32_t* s, int a, int b, int c, int d) {
  s[a] += s[b];
  s[d] = rotl(s[d] ^ s[a], 16);
  s[c] += s[d];
  s[b] = rotl(s[b] ^ s[c], 12);
  s[a] += s[b];
  s[d] = rotl(s[d] ^ s[a], 8);
  s[c] += s[d];
  s[b] = rotl(s[b] ^ s[c], 7);
}

// Built by shifts, so the word is the same whatever the host's byte order: bytes 01 02 03 04 give
// 0x04030201.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

constexpr unsigned kFirst = 0x20;  // the printable range, space to tilde
constexpr unsigned kRange = 95;
constexpr std::size_t kMaxText = 256;
constexpr std::size_t kNonce = 12;
constexpr int kRounds = 10;
// The label under which a key names itself.
constexpr std::array<unsigned char, kNonce> kFingerprintLabel{'k', 'e', 'y', ' ', 'f', 'i',
                                                              'n', 'g', 'e', 'r', '.', '1'};
constexpr std::size_t kFingerprintBytes = 8;

// Digits of a clear text: released only once wiped.
class Digits : public std::vector<unsigned> {
 public:
  Digits() = default;
  Digits(std::initializer_list<unsigned> init) : std::vector<unsigned>(init) {}
  Digits(const_iterator from, const_iterator to) : std::vector<unsigned>(from, to) {}
  Digits(const Digits&) = default;
  // The destructor below would suppress the implicit moves, so they are declared here; a
  // moved-from object has no buffer left and wipe skips it.
  Digits(Digits&&) = default;
  Digits& operator=(const Digits&) = default;
  Digits& operator=(Digits&&) = default;
  // Covers the buffer held at the end only. A vector that grows frees its old buffer unwiped,
  // which is why digits_of and round_function reserve the full size before the first push_back.
  ~Digits() { wipe(data(), capacity() * sizeof(unsigned)); }
};

// Key stream bytes for sealing: ChaCha20 under the device's key and a fresh nonce.
std::string stream(const CipherKey& key, const std::array<unsigned char, 12>& nonce,
                   std::size_t n) {
  std::string out;
  // Whole 64-byte blocks are appended and the surplus cut off: n = 70 takes blocks 0 and 1, 128
  // bytes, then keeps 70.
  for (std::uint32_t block = 0; out.size() < n; ++block) {
    const auto b = chacha20_block(key, nonce, block);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  out.resize(n);
  return out;
}

// The Feistel round function: m digits from (round, length, the other half). The half is
// absorbed 12 digits at a time, each block's output keying the next, so every digit of it
// changes the whole answer.
Digits round_function(const CipherKey& key, int round, std::size_t length, const Digits& half,
                      std::size_t m) {
  CipherKey k = key;
  // The length can be 256, so it takes two bytes; a half has at most 128 digits and fits in one.
  // These four bytes leave room for eight digits in the first block.
  std::array<unsigned char, 12> block{
      static_cast<unsigned char>(round), static_cast<unsigned char>(length),
      static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(half.size())};
  std::size_t fill = 4;
  std::uint32_t counter = 0;
  auto absorb = [&] {
    const auto out = chacha20_block(k, block, counter++);
    // Only the first 32 of the 64 output bytes are folded into the working key.
    for (std::size_t i = 0; i < k.size(); ++i) k[i] ^= out[i];
    block.fill(0);
    fill = 0;
  };
  for (const unsigned d : half) {
    // Stored as 1 to 95, so that a digit 0 differs from the zero padding of a partly filled block.
    block[fill++] = static_cast<unsigned char>(d + 1);
    if (fill == block.size()) absorb();
  }
  // Runs even when the loop has just emptied the block or the half has no digits, so the header is
  // absorbed in every case. A half of 10 digits takes two blocks: 8 digits, then 2.
  absorb();
  Digits y;
  y.reserve(m);
  for (std::uint32_t c = 0; y.size() < m; ++c) {
    for (const unsigned char b : chacha20_block(k, {}, c)) {
      // Bytes 0 to 189 hold each digit exactly twice (0 and 95 both give 0); 190 to 255 would
      // favour digits 0 to 65, so they are dropped and another byte is taken.
      if (b >= 2 * kRange) continue;  // no bias towards low digits
      y.push_back(b % kRange);
      if (y.size() == m) break;
    }
  }
  wipe(k.data(), k.size());
  return y;
}

std::optional<Digits> digits_of(std::string_view text) {
  if (text.empty() || text.size() > kMaxText) return std::nullopt;
  Digits d;
  d.reserve(text.size());
  for (const char ch : text) {
    const unsigned c = static_cast<unsigned char>(ch);
    if (c < kFirst || c >= kFirst + kRange) return std::nullopt;
    d.push_back(c - kFirst);
  }
  return d;
}

std::string text_of(const Digits& a, const Digits& b) {
  std::string out;
  out.reserve(a.size() + b.size());
  for (const unsigned d : a) out += static_cast<char>(kFirst + d);
  for (const unsigned d : b) out += static_cast<char>(kFirst + d);
  return out;
}

// A format-preserving Feistel cipher over the digits: the stored form is as long as the
// password and printable, and no pair of password and stored form tells anything of another.
std::optional<std::string> feistel(const CipherKey& key, std::string_view in, bool forward) {
  const auto d = digits_of(in);
  if (!d) return std::nullopt;
  const std::size_t n = d->size();
  if (n == 1) {  // too short to split: a keyed shift of the one digit
    // Round number 10 is used by no Feistel round, which run 0 to 9. With k = 90 the digit 10
    // becomes 100 % 95 = 5, and back, 5 + 95 - 90 = 10.
    const unsigned k = round_function(key, kRounds, n, {}, 1)[0];
    return text_of({forward ? ((*d)[0] + k) % kRange : ((*d)[0] + kRange - k) % kRange}, {});
  }
  // With an odd length the halves differ: 7 digits split into 3 and 4. Every step swaps them, so
  // kRounds must stay even for the result to split at the same place when it is deciphered.
  const std::size_t u = n / 2;
  Digits a(d->begin(), d->begin() + static_cast<std::ptrdiff_t>(u));
  Digits b(d->begin() + static_cast<std::ptrdiff_t>(u), d->end());
  for (int step = 0; step < kRounds; ++step) {
    const int round = forward ? step : kRounds - 1 - step;
    if (forward) {  // (A, B) -> (B, A + F(B))
      const Digits y = round_function(key, round, n, b, a.size());
      for (std::size_t i = 0; i < a.size(); ++i) a[i] = (a[i] + y[i]) % kRange;
      std::swap(a, b);
    } else {  // (A, B) -> (B - F(A), A)
      const Digits y = round_function(key, round, n, a, b.size());
      // kRange is added first because the digits are unsigned: 3 - 10 would wrap, while 3 + 95 -
      // 10 gives 88.
      for (std::size_t i = 0; i < b.size(); ++i) b[i] = (b[i] + kRange - y[i]) % kRange;
      std::swap(a, b);
    }
  }
  return text_of(a, b);
}

}  // namespace

std::array<unsigned char, 64> chacha20_block(const CipherKey& key,
                                             const std::array<unsigned char, 12>& nonce,
                                             std::uint32_t counter) {
  // State layout: four fixed words, eight key words, the block counter, three nonce words.
  std::uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) s[4 + i] = le32(key.data() + 4 * i);
  s[12] = counter;
  for (int i = 0; i < 3; ++i) s[13 + i] = le32(nonce.data() + 4 * i);
  std::uint32_t w[16];
  std::memcpy(w, s, sizeof w);
  // Each pass mixes the four columns, then the four diagonals, so ten passes make ChaCha20's
  // twenty rounds.
  for (int round = 0; round < 10; ++round) {
    quarter(w, 0, 4, 8, 12);
    quarter(w, 1, 5, 9, 13);
    quarter(w, 2, 6, 10, 14);
    quarter(w, 3, 7, 11, 15);
    quarter(w, 0, 5, 10, 15);
    quarter(w, 1, 6, 11, 12);
    quarter(w, 2, 7, 8, 13);
    quarter(w, 3, 4, 9, 14);
  }
  std::array<unsigned char, 64> out{};
  for (int i = 0; i < 16; ++i) {
    // Adding the starting state back is what makes the block one-way; the mixing alone could be
    // run backwards to the key.
    const std::uint32_t v = w[i] + s[i];
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  return out;
}

std::optional<std::string> Cipher::encipher(std::string_view clear) const {
  return feistel(key_, clear, true);
}

std::optional<std::string> Cipher::decipher(std::string_view stored) const {
  return feistel(key_, stored, false);
}

std::string Cipher::fingerprint() const {
  const auto block = chacha20_block(key_, kFingerprintLabel, 0);
  std::string out;
  for (std::size_t i = 0; i < kFingerprintBytes; ++i) {
    char hex[3];
    // Two digits per byte, leading zero kept (5 gives "05"), so the name is always 16 characters
    // long.
    std::snprintf(hex, sizeof hex, "%02x", block[i]);
    out += hex;
  }
  return out;
}

CipherKey random_key() {
  CipherKey key{};
  // A short read counts as a failure too, so a partly filled key is never returned.
  if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
    throw std::runtime_error("cipher: no random source for the key");
  return key;
}

void wipe(void* bytes, std::size_t size) {
  if (bytes != nullptr && size != 0) explicit_bzero(bytes, size);
}

// The string keeps its length and reads as NULs afterwards.
void wipe(std::string& text) { wipe(text.data(), text.capacity()); }

std::string Cipher::seal(std::string_view bytes) const {
  // Drawn anew for each call: two texts sealed under one key and nonce would share a key stream,
  // and XORing them would cancel it.
  std::array<unsigned char, kNonce> nonce{};
  if (getrandom(nonce.data(), nonce.size(), 0) != static_cast<ssize_t>(nonce.size()))
    throw std::runtime_error("cipher: no random source");
  std::string ks = stream(key_, nonce, bytes.size());
  std::string out(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  out.reserve(nonce.size() + bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out += static_cast<char>(bytes[i] ^ ks[i]);
  wipe(ks);
  return out;
}

std::optional<std::string> Cipher::unseal(std::string_view sealed) const {
  // Exactly 12 bytes is a nonce with an empty body, and yields an empty string rather than
  // nullopt.
  if (sealed.size() < kNonce) return std::nullopt;
  std::array<unsigned char, kNonce> nonce{};
  std::memcpy(nonce.data(), sealed.data(), kNonce);
  const std::string_view body = sealed.substr(kNonce);
  std::string ks = stream(key_, nonce, body.size());
  std::string out(body.size(), '\0');
  for (std::size_t i = 0; i < body.size(); ++i) out[i] = static_cast<char>(body[i] ^ ks[i]);
  wipe(ks);
  return out;
}

}  // namespace device
