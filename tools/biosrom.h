// The BIOS ROM image and its backend descriptor, made from the BIOS's
// linked ELF file (host side, used by mkbios at build time and by tests).
//
// The image is the 512 KB ROM at physical 0x1FC00000: every loadable
// segment is placed at its load (physical) address, which must lie in the
// ROM. The descriptor fields come from the ELF's symbols:
//   __kernel_start, __kernel_end   kernel RAM range (the copy in low RAM)
//   __kernel_load                  where the copy lies in the ROM
//   __kernel_text_start/_end       kernel code: every function symbol with
//                                  a size inside it is a kernel body
//   bios_a0_table, __kernel_tables_start, __kernel_b0_end,
//   __kernel_tables_end            the writable function tables (patch ranges)
//   bios_shell_entry               the shell entry (physical address)
//   k_deliver_event_ret            the DeliverEvent return address
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kBiosRomBytes = 512 * 1024;
constexpr uint32_t kBiosRomPhys = 0x1FC00000u;

struct BiosRomBody {
  uint32_t entry, start, end;
};
struct BiosRomRange {
  uint32_t start, end;
};

struct BiosRomBuild {
  std::vector<uint8_t> rom;
  uint32_t kernel_ram_lo = 0, kernel_ram_hi = 0, kernel_rom_offset = 0;
  uint32_t shell_entry = 0, deliver_event_ret = 0;
  uint32_t crc32 = 0, word_sum = 0;
  std::string sha256;
  std::vector<BiosRomBody> bodies;         // sorted by entry, one per entry
  std::vector<BiosRomRange> patch_ranges;  // ascending, not overlapping
};

bool bios_rom_from_elf(const uint8_t* elf, size_t size, BiosRomBuild* out, std::string* err);

// Size, CRC-32, word sum and SHA-256 of an image.
void bios_rom_identity(const uint8_t* rom, size_t size, uint32_t* crc, uint32_t* word_sum, std::string* sha256);

// C++ source of the built-in backend's data: the image bytes and the
// descriptor records (see generated/empty/OpenBIOS_dispatch.cpp).
std::string bios_rom_header_source(const BiosRomBuild& b);
