// SPDX-License-Identifier: Apache-2.0

#include "device/shell/script_source.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ldapsh {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
constexpr char kStandardInput[] = "-";
constexpr char kStandardInputName[] = "standard input";
constexpr char kStandardInputOrigin[] = "(standard input)";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A private file that no other process can open: unnamed where the file system allows it, else
// named and unlinked at once.
int private_file() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = dir + "/ldapsh-script.XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);  // 0600
  if (fd >= 0) unlink(path.c_str());
  return fd;
}

// Whether every byte was written, a write cut short by a signal tried again.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct ScriptSource::Input {
  std::string origin;
  std::string name;       // a file's, for the event history; empty for a text
  std::size_t first = 0;  // the number before its first line
  std::size_t number = 0;
  // A text: its bytes and the next one.
  WipedString text;
  std::size_t offset = 0;
  // A file: its descriptor, where its lines begin, and what was read of it and not yet taken.
  int fd = -1;
  off_t start = 0;
  std::size_t spooled = 0;  // bytes copied into a private file of ours, wiped at the end
  std::unique_ptr<std::array<char, kReadSize>> buffer;
  std::size_t begin = 0, end = 0;
  bool at_end = false;

  ~Input() {
    if (buffer) explicit_bzero(buffer->data(), buffer->size());
    if (fd < 0) return;
    // The copy held the script's passwords in clear: its blocks are overwritten before they go.
    if (spooled > 0) {
      std::array<char, kReadSize> zeros{};
      lseek(fd, 0, SEEK_SET);
      for (std::size_t left = spooled; left > 0;) {
        const std::size_t n = std::min(left, zeros.size());
        if (!write_all(fd, zeros.data(), n)) break;
        left -= n;
      }
    }
    ::close(fd);
  }

  void restart() {
    number = first;
    offset = 0;
    begin = end = 0;
    at_end = false;
    if (fd >= 0) lseek(fd, start, SEEK_SET);
  }

  // The next line of a file: false at its end; `error` set on a read error.
  bool next_from_file(WipedString& line, std::string& error) {
    line.clear();
    bool any = false;
    for (;;) {
      if (begin == end) {
        if (at_end) return any;
        const ssize_t n = ::read(fd, buffer->data(), buffer->size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = "cannot read " + name + ": " + std::strerror(errno);
          return false;
        }
        begin = 0;
        end = static_cast<std::size_t>(n);
        at_end = n == 0;
        continue;
      }
      const char* from = buffer->data() + begin;
      const void* nl = std::memchr(from, '\n', end - begin);
      const std::size_t take = nl != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(nl) - from)
                                   : end - begin;
      line.append(from, take);
      any = true;
      begin += take;
      if (nl != nullptr) {
        ++begin;
        return true;
      }
    }
  }

  bool next_from_text(WipedString& line) {
    if (offset >= text.size()) return false;
    std::size_t nl = text.find('\n', offset);
    if (nl == std::string::npos) nl = text.size();
    line.assign(text.data() + offset, nl - offset);
    offset = nl + 1;
    return true;
  }
};

ScriptSource::ScriptSource() = default;
ScriptSource::~ScriptSource() = default;

void ScriptSource::add_line(const std::string& origin, std::string_view text) {
  std::size_t before = 0;  // the -c lines are numbered among themselves
  for (const auto& in : inputs_)
    if (in->origin == origin) before = in->first + 1;
  auto in = std::make_unique<Input>();
  in->origin = origin;
  in->first = in->number = before;
  in->text = text;
  inputs_.push_back(std::move(in));
}

void ScriptSource::add_text(const std::string& origin, std::string_view text) {
  auto in = std::make_unique<Input>();
  in->origin = origin;
  in->text = text;
  inputs_.push_back(std::move(in));
}

bool ScriptSource::add_file(const std::string& path, std::string& why) {
  const bool standard_input = path == kStandardInput;
  auto in = std::make_unique<Input>();
  in->name = standard_input ? kStandardInputName : path;
  in->origin = standard_input ? kStandardInputOrigin : path;
  const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Read where it lies, twice, from where it stands now (standard input may have been read).
    in->start = lseek(fd, 0, SEEK_CUR);
    if (in->start >= 0) {
      in->fd = standard_input ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
      if (in->fd < 0) {
        why = std::strerror(errno);
        return false;
      }
      in->buffer = std::make_unique<std::array<char, kReadSize>>();
      inputs_.push_back(std::move(in));
      return true;
    }
  }
  // A pipe, a terminal, a device: copied whole to a private file first.
  const int copy = private_file();
  if (copy < 0) {
    why = std::string("cannot make a private temporary file: ") + std::strerror(errno);
    if (!standard_input) ::close(fd);
    return false;
  }
  in->fd = copy;
  in->buffer = std::make_unique<std::array<char, kReadSize>>();
  for (;;) {
    const ssize_t n = ::read(fd, in->buffer->data(), in->buffer->size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = std::strerror(errno);
    if (n > 0 && !write_all(copy, in->buffer->data(), static_cast<std::size_t>(n)))
      why = std::string("cannot copy it to a private temporary file: ") + std::strerror(errno);
    if (n > 0) in->spooled += static_cast<std::size_t>(n);
    if (n <= 0 || !why.empty()) break;
  }
  if (!standard_input) ::close(fd);
  if (!why.empty()) return false;
  in->restart();
  inputs_.push_back(std::move(in));
  return true;
}

bool ScriptSource::next(Line& line) {
  while (current_ < inputs_.size()) {
    Input& in = *inputs_[current_];
    const bool got =
        in.fd >= 0 ? in.next_from_file(line.text, error_) : in.next_from_text(line.text);
    if (!error_.empty()) return false;
    if (got) {
      // A UTF-8 byte order mark before a file's first line (an editor's) is no part of it.
      if (in.number == in.first &&
          line.text.view().substr(0, kByteOrderMark.size()) == kByteOrderMark)
        line.text.erase(0, kByteOrderMark.size());
      line.origin = &in.origin;
      line.number = ++in.number;
      return true;
    }
    ++current_;
  }
  return false;
}

void ScriptSource::rewind() {
  for (const auto& in : inputs_) in->restart();
  current_ = 0;
  error_.clear();
}

bool ScriptSource::has_file() const {
  for (const auto& in : inputs_)
    if (!in->name.empty()) return true;
  return false;
}

std::string ScriptSource::file_names() const {
  std::string out;
  for (const auto& in : inputs_)
    if (!in->name.empty()) out += (out.empty() ? "" : ", ") + in->name;
  return out;
}

}  // namespace ldapsh
