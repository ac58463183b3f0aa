// Damage done to a copy of a shared object as a crash, a stopped copy or a hand with a hex
// editor leaves it, its size kept: what the tests of the code loaders feed them.
#ifndef KAVANTA_TESTS_SUPPORT_DAMAGED_IMAGES_H
#define KAVANTA_TESTS_SUPPORT_DAMAGED_IMAGES_H

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kv_test {

enum class ImageDamage {
  kNone,
  // Every byte from 16 KiB on zeroed: a copy into a preallocated file that stopped.
  kZeroedFrom16KiB,
  // The dynamic section's bytes zeroed, nothing else.
  kZeroedDynamicSection,
  // A loaded part whose memory part is made one byte smaller than its file part.
  kFileLargerThanMemory,
  // The dynamic section's address moved past every loaded part.
  kDynamicSectionOutside,
  // Every ending entry of the dynamic section made into an entry the loader skips.
  kDynamicSectionUnended,
  // The string table's address moved past every loaded part.
  kTableOutside,
};

// The damage's name, for the names of test cases.
inline const char* ImageDamageName(ImageDamage damage) {
  switch (damage) {
    case ImageDamage::kNone:
      return "None";
    case ImageDamage::kZeroedFrom16KiB:
      return "ZeroedFrom16KiB";
    case ImageDamage::kZeroedDynamicSection:
      return "ZeroedDynamicSection";
    case ImageDamage::kFileLargerThanMemory:
      return "FileLargerThanMemory";
    case ImageDamage::kDynamicSectionOutside:
      return "DynamicSectionOutside";
    case ImageDamage::kDynamicSectionUnended:
      return "DynamicSectionUnended";
    case ImageDamage::kTableOutside:
      return "TableOutside";
  }
  return "Unknown";
}

// Does `damage` to the 64-bit shared object at `path`; false when the file is not one or
// lacks the part to damage.
inline bool DamageImage(const std::string& path, ImageDamage damage) {
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (bytes.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header{};
  std::memcpy(&header, bytes.data(), sizeof(header));
  if (header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr) > bytes.size()) {
    return false;
  }
  auto segment = [&](std::size_t i) {
    Elf64_Phdr p{};
    std::memcpy(&p, bytes.data() + header.e_phoff + i * sizeof(Elf64_Phdr), sizeof(p));
    return p;
  };
  auto put = [&](std::size_t i, const Elf64_Phdr& p) {
    std::memcpy(bytes.data() + header.e_phoff + i * sizeof(Elf64_Phdr), &p, sizeof(p));
  };
  std::size_t dynamic = header.e_phnum;
  std::size_t first_load = header.e_phnum;
  std::uint64_t end_of_memory = 0;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    const Elf64_Phdr p = segment(i);
    if (p.p_type == PT_DYNAMIC) dynamic = i;
    if (p.p_type == PT_LOAD && first_load == header.e_phnum) first_load = i;
    if (p.p_type == PT_LOAD && p.p_vaddr + p.p_memsz > end_of_memory) {
      end_of_memory = p.p_vaddr + p.p_memsz;
    }
  }
  if (dynamic == header.e_phnum || first_load == header.e_phnum) return false;
  Elf64_Phdr dyn = segment(dynamic);
  if (dyn.p_offset + dyn.p_filesz > bytes.size()) return false;
  const std::size_t entries = dyn.p_filesz / sizeof(Elf64_Dyn);
  auto entry_at = [&](std::size_t k) {
    return reinterpret_cast<Elf64_Dyn*>(bytes.data() + dyn.p_offset + k * sizeof(Elf64_Dyn));
  };
  switch (damage) {
    case ImageDamage::kNone:
      break;
    case ImageDamage::kZeroedFrom16KiB:
      if (bytes.size() <= 16384 || dyn.p_offset < 16384) return false;
      std::memset(bytes.data() + 16384, 0, bytes.size() - 16384);
      break;
    case ImageDamage::kZeroedDynamicSection:
      std::memset(bytes.data() + dyn.p_offset, 0, dyn.p_filesz);
      break;
    case ImageDamage::kFileLargerThanMemory: {
      Elf64_Phdr load = segment(first_load);
      load.p_memsz = load.p_filesz - 1;
      put(first_load, load);
      break;
    }
    case ImageDamage::kDynamicSectionOutside:
      dyn.p_vaddr = end_of_memory + 0x10000;
      put(dynamic, dyn);
      break;
    case ImageDamage::kDynamicSectionUnended:
      if (dyn.p_memsz != dyn.p_filesz) return false;
      for (std::size_t k = 0; k < entries; ++k) {
        if (entry_at(k)->d_tag == DT_NULL) entry_at(k)->d_tag = DT_DEBUG;
      }
      break;
    case ImageDamage::kTableOutside: {
      bool found = false;
      for (std::size_t k = 0; k < entries; ++k) {
        if (entry_at(k)->d_tag != DT_STRTAB) continue;
        entry_at(k)->d_un.d_ptr = end_of_memory + 0x10000;
        found = true;
      }
      if (!found) return false;
      break;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace kv_test

#endif  // KAVANTA_TESTS_SUPPORT_DAMAGED_IMAGES_H
