#include "device/platform/cipher.hpp"

#include <sys/random.h>

#include <cstring>
#include <stdexcept>

namespace device {

namespace {

constexpr std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter(std::uint32_t* s, int a, int b, int c, int d) {
  s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 16);
  s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 12);
  s[a] += s[b]; s[d] = rotl(s[d] ^ s[a], 8);
  s[c] += s[d]; s[b] = rotl(s[b] ^ s[c], 7);
}

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

constexpr unsigned kFirst = 0x20;  // the printable range, space to tilde
constexpr unsigned kRange = 95;
constexpr std::size_t kMaxText = 256;
constexpr std::size_t kNonce = 12;

// Key stream bytes for a text: the password cipher uses the all-zero nonce.
std::string stream(const CipherKey& key, const std::array<unsigned char, 12>& nonce,
                   std::size_t n) {
  std::string out;
  for (std::uint32_t block = 0; out.size() < n; ++block) {
    const auto b = chacha20_block(key, nonce, block);
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
  }
  out.resize(n);
  return out;
}

std::optional<std::string> shift(const CipherKey& key, std::string_view in, bool forward) {
  if (in.size() > kMaxText) return std::nullopt;
  const std::string ks = stream(key, {}, in.size());
  std::string out(in.size(), '\0');
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned c = static_cast<unsigned char>(in[i]);
    if (c < kFirst || c >= kFirst + kRange) return std::nullopt;
    const unsigned k = static_cast<unsigned char>(ks[i]) % kRange;
    const unsigned v = forward ? (c - kFirst + k) % kRange : (c - kFirst + kRange - k) % kRange;
    out[i] = static_cast<char>(kFirst + v);
  }
  return out;
}

}  // namespace

std::array<unsigned char, 64> chacha20_block(const CipherKey& key,
                                             const std::array<unsigned char, 12>& nonce,
                                             std::uint32_t counter) {
  std::uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) s[4 + i] = le32(key.data() + 4 * i);
  s[12] = counter;
  for (int i = 0; i < 3; ++i) s[13 + i] = le32(nonce.data() + 4 * i);
  std::uint32_t w[16];
  std::memcpy(w, s, sizeof w);
  for (int round = 0; round < 10; ++round) {
    quarter(w, 0, 4, 8, 12); quarter(w, 1, 5, 9, 13);
    quarter(w, 2, 6, 10, 14); quarter(w, 3, 7, 11, 15);
    quarter(w, 0, 5, 10, 15); quarter(w, 1, 6, 11, 12);
    quarter(w, 2, 7, 8, 13); quarter(w, 3, 4, 9, 14);
  }
  std::array<unsigned char, 64> out{};
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t v = w[i] + s[i];
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  return out;
}

std::optional<std::string> Cipher::encipher(std::string_view clear) const {
  return shift(key_, clear, true);
}

std::optional<std::string> Cipher::decipher(std::string_view stored) const {
  return shift(key_, stored, false);
}

std::string Cipher::seal(std::string_view bytes) const {
  std::array<unsigned char, kNonce> nonce{};
  if (getrandom(nonce.data(), nonce.size(), 0) != static_cast<ssize_t>(nonce.size()))
    throw std::runtime_error("cipher: no random source");
  const std::string ks = stream(key_, nonce, bytes.size());
  std::string out(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out += static_cast<char>(bytes[i] ^ ks[i]);
  return out;
}

std::optional<std::string> Cipher::unseal(std::string_view sealed) const {
  if (sealed.size() < kNonce) return std::nullopt;
  std::array<unsigned char, kNonce> nonce{};
  std::memcpy(nonce.data(), sealed.data(), kNonce);
  const std::string_view body = sealed.substr(kNonce);
  const std::string ks = stream(key_, nonce, body.size());
  std::string out(body.size(), '\0');
  for (std::size_t i = 0; i < body.size(); ++i) out[i] = static_cast<char>(body[i] ^ ks[i]);
  return out;
}

}  // namespace device
