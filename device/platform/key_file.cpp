// SPDX-License-Identifier: Apache-2.0

#include "device/platform/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "device/platform/store.hpp"

namespace device {

namespace {

constexpr std::string_view kHeader = "ldapcmd key ";
constexpr std::size_t kKeyFileSize = kHeader.size() + 2 * sizeof(CipherKey) + 1;  // and '\n'
constexpr char kHex[] = "0123456789abcdef";

[[noreturn]] void fail(const std::string& what, int system_errno = 0) {
  throw StoreError(what, SQLITE_CANTOPEN, system_errno);
}

std::string key_text(const CipherKey& key) {
  std::string text(kHeader);
  text.reserve(kKeyFileSize);
  for (const unsigned char b : key) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  text += '\n';
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<CipherKey> parse_key_text(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.size() != kKeyFileSize - 1 || text.substr(0, kHeader.size()) != kHeader)
    return std::nullopt;
  text.remove_prefix(kHeader.size());
  CipherKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return key;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The key's text into a new file's descriptor, on disk before it is closed.
bool write_key(int fd, const CipherKey& key) {
  std::string text = key_text(key);
  const bool ok = write_all(fd, text) && fsync(fd) == 0;
  wipe(text);
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  errno = saved;
  return ok && closed;
}

// A rename or a link in the folder on disk too.
void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

// The whole of a small file opened without following a link: nullopt when it does not exist.
std::optional<std::string> read_small(const std::string& path, const char* what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(std::string(what) + ": cannot read " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(std::string(what) + ": " + path + " is not a regular file");
  }
  std::string text(kKeyFileSize + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == text.size()) break;
  }
  ::close(fd);
  text.resize(got);
  return text;
}

CipherKey key_of(std::string text, const std::string& path, const char* what) {
  const auto key = parse_key_text(text);
  wipe(text);
  if (!key) fail(std::string(what) + ": " + path + " holds no key of the device");
  return *key;
}

std::string temporary_beside(const std::string& path) {
  return path + ".new." + std::to_string(getpid());
}

// The key written whole into a new file beside the key file, its name returned.
std::string write_beside(const std::string& path, const Place& place, const AccessPolicy& policy,
                         const CipherKey& key) {
  std::string temporary = temporary_beside(path);
  unlink(temporary.c_str());  // a leftover of this process id's, never anybody else's key
  const int fd = create_file(temporary, place, policy);
  if (fd < 0) fail("key file: cannot create " + temporary + ": " + std::strerror(errno), errno);
  if (!write_key(fd, key)) {
    const int saved = errno;
    unlink(temporary.c_str());
    fail("key file: cannot write " + temporary + ": " + std::strerror(saved), saved);
  }
  return temporary;
}

}  // namespace

std::optional<CipherKey> read_key_file(const std::string& path, const Place& place,
                                       const AccessPolicy& policy,
                                       std::vector<std::string>& notices) {
  if (!check_file(path, place, policy, "key file", notices)) return std::nullopt;
  auto text = read_small(path, "key file");
  if (!text) return std::nullopt;
  return key_of(std::move(*text), path, "key file");
}

bool create_key_file(const std::string& path, const Place& place, const AccessPolicy& policy,
                     const CipherKey& key) {
  // Written whole under another name, then linked into place: a program starting at the same
  // moment sees no key file or a whole one, and the first link wins.
  const std::string temporary = write_beside(path, place, policy, key);
  const int linked = link(temporary.c_str(), path.c_str());
  const int saved = errno;
  unlink(temporary.c_str());
  if (linked != 0 && saved == EEXIST) return false;
  if (linked != 0) fail("key file: cannot create " + path + ": " + std::strerror(saved), saved);
  sync_folder(place.folder);
  return true;
}

KeyFileReplacement::KeyFileReplacement(const std::string& path, const Place& place,
                                       const AccessPolicy& policy, const CipherKey& key)
    : path_(path), temporary_(write_beside(path, place, policy, key)), folder_(place.folder) {}

KeyFileReplacement::~KeyFileReplacement() {
  if (!done_) unlink(temporary_.c_str());
}

void KeyFileReplacement::commit() {
  if (rename(temporary_.c_str(), path_.c_str()) != 0)
    fail("key file: cannot replace " + path_ + ": " + std::strerror(errno), errno);
  done_ = true;
  sync_folder(folder_);
}

// The user's own files, not the store's: their failures are no faults of the store's disk.
void export_key_file(const std::string& file, const CipherKey& key) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("key export: cannot create " + file + ": " + std::strerror(errno));
  // The umask may have narrowed the mode, never widened it: write_key closes the file.
  if (!write_key(fd, key)) {
    const int saved = errno;
    unlink(file.c_str());
    fail("key export: cannot write " + file + ": " + std::strerror(saved));
  }
}

CipherKey import_key_file(const std::string& file) {
  auto text = read_small(file, "key import");
  if (!text) fail("key import: cannot read " + file + ": " + std::strerror(ENOENT));
  return key_of(std::move(*text), file, "key import");
}

}  // namespace device
