// SPDX-License-Identifier: Apache-2.0
// A small reader of ELF files, 32- and 64-bit little-endian: the program headers, the dynamic
// section, the dynamic symbols with their versions and the GNU property note.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace elf {

struct Symbol {
  std::string name;
  std::string version;  // empty when unversioned
  bool defined = false;
  bool weak = false;
  unsigned type = 0;  // STT_*
  std::uint16_t section = 0;
  std::uint64_t value = 0;
};

struct Segment {
  std::uint32_t type = 0;
  std::uint32_t flags = 0;
  std::uint64_t offset = 0, vaddr = 0, filesz = 0;
};

class File {
 public:
  // Throws std::runtime_error when the file cannot be read or is no ELF file this reader knows.
  explicit File(const std::string& path);

  bool is64() const { return is64_; }
  std::uint16_t machine() const { return machine_; }
  std::uint16_t kind() const { return kind_; }  // ET_EXEC, ET_DYN
  const std::vector<Segment>& segments() const { return segments_; }
  const Segment* segment(std::uint32_t type) const;
  // Values of one dynamic tag, in order (DT_NEEDED has several).
  std::vector<std::uint64_t> dynamic(std::int64_t tag) const;
  std::vector<std::string> needed() const { return needed_; }
  std::optional<std::string> soname() const { return soname_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  // Names of the version definitions (the file's own version nodes).
  const std::vector<std::string>& version_definitions() const { return verdefs_; }
  // The x86 feature bits of the GNU property note, when the note carries them.
  std::optional<std::uint32_t> x86_features() const { return x86_features_; }
  // Bytes at a virtual address, as the file maps them; empty when unmapped.
  std::vector<std::uint8_t> bytes_at(std::uint64_t vaddr, std::size_t n) const;

 private:
  template <class Ehdr, class Phdr, class Shdr, class Dyn, class Sym>
  void parse();
  std::vector<std::uint8_t> data_;
  bool is64_ = false;
  std::uint16_t machine_ = 0, kind_ = 0;
  std::vector<Segment> segments_;
  std::multimap<std::int64_t, std::uint64_t> dynamic_;
  std::vector<std::string> needed_;
  std::optional<std::string> soname_;
  std::vector<Symbol> symbols_;
  std::vector<std::string> verdefs_;
  std::optional<std::uint32_t> x86_features_;
};

}  // namespace elf
