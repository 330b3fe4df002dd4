// SPDX-License-Identifier: Apache-2.0

#include "elf_file.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace elf {

namespace {

// Loads an ELF file into memory and decodes it once, in the constructor, so that most accessors
// just hand out stored results. The constructor checks the magic, byte order and class, then runs
// parse() with the matching Elf32 or Elf64 types. parse() reads through Reader, whose checks throw
// std::runtime_error, and finds its tables by section type. Version names are gathered before the
// symbols, which look theirs up by index. bytes_at() goes back to the raw bytes, using the PT_LOAD
// segments to turn an address into a file offset.
constexpr std::uint32_t kPropertyX86Feature1And = 0xc0000002;  // GNU_PROPERTY_X86_FEATURE_1_AND

struct Reader {
  const std::vector<std::uint8_t>& data;
  std::string path;

  template <class T>
  T at(std::uint64_t offset) const {
    // Subtracting after the first test cannot wrap, while offset + sizeof(T) could for a huge
    // offset. In a 100-byte file a 4-byte read passes at 96 and throws at 97.
    if (offset > data.size() || data.size() - offset < sizeof(T))
      throw std::runtime_error(path + ": truncated at offset " + std::to_string(offset));
    T v;
    // Copied, not cast, because the offset need not be aligned for T.
    std::memcpy(&v, data.data() + offset, sizeof v);
    return v;
  }
  std::string text(std::uint64_t table, std::uint64_t table_size, std::uint64_t index) const {
    if (index >= table_size || table + table_size > data.size())
      throw std::runtime_error(path + ": string out of its table");
    const char* p = reinterpret_cast<const char*>(data.data() + table + index);
    // The length is capped at the rest of the table, so a last string without a NUL ends where the
    // table does.
    return std::string(p, strnlen(p, table_size - index));
  }
};

}  // namespace

File::File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot open");
  data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The size comes first: memcmp and the EI_DATA and EI_CLASS reads below need the whole
  // identification.
  if (data_.size() < EI_NIDENT || std::memcmp(data_.data(), ELFMAG, SELFMAG) != 0)
    throw std::runtime_error(path + ": not an ELF file");
  // Reader copies fields without swapping bytes, so the other byte order is refused.
  if (data_[EI_DATA] != ELFDATA2LSB) throw std::runtime_error(path + ": not little-endian");
  if (data_[EI_CLASS] == ELFCLASS64) {
    is64_ = true;
    parse<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Dyn, Elf64_Sym>();
  } else if (data_[EI_CLASS] == ELFCLASS32) {
    parse<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Dyn, Elf32_Sym>();
  } else {
    throw std::runtime_error(path + ": unknown ELF class");
  }
}

// One body serves both classes because their structures share field names; the narrower 32-bit
// values widen on assignment. It appends to the members, so it must run only once per object.
template <class Ehdr, class Phdr, class Shdr, class Dyn, class Sym>
void File::parse() {
  const Reader r{data_, "elf"};
  const auto eh = r.at<Ehdr>(0);
  machine_ = eh.e_machine;
  kind_ = eh.e_type;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    // Steps by the entry size the file states, not by sizeof(Phdr). With e_phoff 64 and entries of
    // 56 bytes, header 2 is read at 64 + 2 * 56 = 176.
    const auto ph = r.at<Phdr>(eh.e_phoff + std::uint64_t{i} * eh.e_phentsize);
    segments_.push_back({ph.p_type, ph.p_flags, ph.p_offset, ph.p_vaddr, ph.p_filesz});
  }
  std::vector<Shdr> sections;
  for (unsigned i = 0; i < eh.e_shnum; ++i)
    sections.push_back(r.at<Shdr>(eh.e_shoff + std::uint64_t{i} * eh.e_shentsize));
  // Gives the first section of a type, or null. The pointer leads into sections, which must not
  // grow from here on.
  auto section_of = [&](std::uint32_t type) -> const Shdr* {
    for (const auto& s : sections)
      if (s.sh_type == type) return &s;
    return nullptr;
  };
  auto linked = [&](const Shdr& s) -> const Shdr& {
    if (s.sh_link >= sections.size()) throw std::runtime_error("elf: bad section link");
    return sections[s.sh_link];
  };

  // Version indexes to names: the file's own definitions and what it needs from others.
  std::map<unsigned, std::string> version_names;
  if (const Shdr* vd = section_of(SHT_GNU_verdef)) {
    const Shdr& str = linked(*vd);
    std::uint64_t at = vd->sh_offset;
    // vd_next is relative to the current entry and zero ends the chain; the count in sh_info
    // bounds the walk as well.
    for (unsigned n = 0; n < vd->sh_info; ++n) {
      const auto def = r.at<Elf32_Verdef>(at);  // the same layout in both classes
      // Only the first auxiliary entry is read: it holds the version's own name, and further ones
      // name its parents.
      const auto aux = r.at<Elf32_Verdaux>(at + def.vd_aux);
      const std::string name = r.text(str.sh_offset, str.sh_size, aux.vda_name);
      version_names[def.vd_ndx] = name;
      // The base definition names the file itself, not a version node, so it stays out of
      // verdefs_.
      if (!(def.vd_flags & VER_FLG_BASE)) verdefs_.push_back(name);
      if (!def.vd_next) break;
      at += def.vd_next;
    }
  }
  if (const Shdr* vn = section_of(SHT_GNU_verneed)) {
    const Shdr& str = linked(*vn);
    std::uint64_t at = vn->sh_offset;
    for (unsigned n = 0; n < vn->sh_info; ++n) {
      const auto need = r.at<Elf32_Verneed>(at);
      std::uint64_t aux_at = at + need.vn_aux;
      for (unsigned k = 0; k < need.vn_cnt; ++k) {
        const auto aux = r.at<Elf32_Vernaux>(aux_at);
        // vna_other is the index that the version table uses for this name, so needed versions
        // share one map with the definitions.
        version_names[aux.vna_other] = r.text(str.sh_offset, str.sh_size, aux.vna_name);
        if (!aux.vna_next) break;
        aux_at += aux.vna_next;
      }
      if (!need.vn_next) break;
      at += need.vn_next;
    }
  }

  if (const Shdr* ds = section_of(SHT_DYNSYM)) {
    const Shdr& str = linked(*ds);
    const Shdr* versym = section_of(SHT_GNU_versym);
    // An entry size of zero yields no symbols instead of a division by zero.
    const std::uint64_t count = ds->sh_entsize ? ds->sh_size / ds->sh_entsize : 0;
    // Entry 0 is the reserved null symbol.
    for (std::uint64_t i = 1; i < count; ++i) {
      const auto s = r.at<Sym>(ds->sh_offset + i * ds->sh_entsize);
      Symbol sym;
      sym.name = r.text(str.sh_offset, str.sh_size, s.st_name);
      sym.defined = s.st_shndx != SHN_UNDEF;
      // The 64-bit macros serve both classes, as st_info is split alike: 0x22 gives binding 2
      // (weak) and type 2 (function).
      sym.weak = ELF64_ST_BIND(s.st_info) == STB_WEAK;
      sym.type = ELF64_ST_TYPE(s.st_info);
      sym.section = s.st_shndx;
      sym.value = s.st_value;
      if (versym) {
        // The version table runs parallel to the symbols, two bytes each. The top bit only marks a
        // hidden version, so 0x8002 becomes index 2.
        const unsigned index = r.at<std::uint16_t>(versym->sh_offset + i * 2) & 0x7fff;
        // Indexes 0 and 1 mean local and global without a version; such symbols keep an empty
        // string.
        if (index > 1 && version_names.count(index)) sym.version = version_names[index];
      }
      symbols_.push_back(sym);
    }
  }

  if (const Shdr* dyn = section_of(SHT_DYNAMIC)) {
    const Shdr& str = linked(*dyn);
    for (std::uint64_t at = 0; at + sizeof(Dyn) <= dyn->sh_size; at += sizeof(Dyn)) {
      const auto d = r.at<Dyn>(dyn->sh_offset + at);
      if (d.d_tag == DT_NULL) break;
      // A multimap keeps equal keys in insertion order, which is how dynamic() can return repeated
      // tags in file order.
      dynamic_.emplace(static_cast<std::int64_t>(d.d_tag), d.d_un.d_val);
      if (d.d_tag == DT_NEEDED) needed_.push_back(r.text(str.sh_offset, str.sh_size, d.d_un.d_val));
      if (d.d_tag == DT_SONAME) soname_ = r.text(str.sh_offset, str.sh_size, d.d_un.d_val);
    }
  }

  // GNU property notes: properties are aligned to 8 bytes in 64-bit files, 4 in 32-bit ones.
  const std::uint64_t align = is64_ ? 8 : 4;
  for (const auto& s : sections) {
    if (s.sh_type != SHT_NOTE) continue;
    std::uint64_t at = s.sh_offset;
    const std::uint64_t end = s.sh_offset + s.sh_size;
    while (at + 12 <= end) {
      const auto namesz = r.at<std::uint32_t>(at);
      const auto descsz = r.at<std::uint32_t>(at + 4);
      const auto type = r.at<std::uint32_t>(at + 8);
      const std::uint64_t name_at = at + 12;
      const std::uint64_t desc_at = name_at + ((namesz + align - 1) & ~(align - 1));
      // The size is tested first, so the name word is read only when the name is four bytes long.
      const bool gnu = namesz == 4 && r.at<std::uint32_t>(name_at) == 0x00554e47;  // "GNU\0"
      if (gnu && type == NT_GNU_PROPERTY_TYPE_0) {
        std::uint64_t p = desc_at;
        while (p + 8 <= desc_at + descsz) {
          const auto pr_type = r.at<std::uint32_t>(p);
          const auto pr_size = r.at<std::uint32_t>(p + 4);
          if (pr_type == kPropertyX86Feature1And && pr_size >= 4)
            x86_features_ = r.at<std::uint32_t>(p + 8);
          // Eight bytes of type and size, then the data padded: a 4-byte property takes 16 bytes
          // in a 64-bit file and 12 in a 32-bit one.
          p += 8 + ((pr_size + align - 1) & ~(align - 1));
        }
      }
      at = desc_at + ((descsz + align - 1) & ~(align - 1));
    }
  }
}

// The first match, or null. The pointer leads into segments_ and is good only as long as this
// File.
const Segment* File::segment(std::uint32_t type) const {
  for (const auto& s : segments_)
    if (s.type == type) return &s;
  return nullptr;
}

std::vector<std::uint64_t> File::dynamic(std::int64_t tag) const {
  std::vector<std::uint64_t> out;
  const auto [from, to] = dynamic_.equal_range(tag);
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

std::vector<std::uint8_t> File::bytes_at(std::uint64_t vaddr, std::size_t n) const {
  for (const auto& s : segments_) {
    // The range must lie wholly in the part backed by the file. With vaddr 0x1000, offset 0x400
    // and filesz 0x200, four bytes at 0x11fc come from offset 0x5fc, while four at 0x11fd run past
    // the end and give an empty result.
    if (s.type != PT_LOAD || vaddr < s.vaddr || vaddr + n > s.vaddr + s.filesz) continue;
    const std::uint64_t off = s.offset + (vaddr - s.vaddr);
    if (off + n > data_.size()) break;
    return {data_.begin() + static_cast<std::ptrdiff_t>(off),
            data_.begin() + static_cast<std::ptrdiff_t>(off + n)};
  }
  return {};
}

}  // namespace elf
