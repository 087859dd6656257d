// ELF to PS-X EXE conversion for the guest toolchain (host side).
//
// Takes a linked 32-bit little-endian MIPS executable, gathers its loadable
// segments into one contiguous image starting at the lowest address, and
// puts the 2048-byte PS-X EXE header in front of it. Used by the elf2psexe
// command and directly by tests. Everything it reads is checked against the
// buffer size first: a truncated or hostile file gives a message, never a
// read past the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kPsexeHeaderBytes = 2048;
constexpr size_t kPsexeBlockBytes = 2048;          // text size is padded to this
constexpr uint32_t kPsexeRamBytes = 0x200000;      // 2 MB of main RAM
constexpr uint32_t kPsexeDefaultStackTop = 0x801FFF00;
constexpr const char* kPsexeRegionMarker = "Sony Computer Entertainment Inc. for North America area";

// Header offsets.
constexpr size_t kPsexeOffPc = 0x10;
constexpr size_t kPsexeOffGp = 0x14;
constexpr size_t kPsexeOffTextAddr = 0x18;
constexpr size_t kPsexeOffTextSize = 0x1C;
constexpr size_t kPsexeOffDataAddr = 0x20;
constexpr size_t kPsexeOffDataSize = 0x24;
constexpr size_t kPsexeOffBssAddr = 0x28;
constexpr size_t kPsexeOffBssSize = 0x2C;
constexpr size_t kPsexeOffStackBase = 0x30;
constexpr size_t kPsexeOffStackOffset = 0x34;
constexpr size_t kPsexeOffMarker = 0x4C;

struct ElfexeInfo {
  uint32_t pc = 0;
  uint32_t gp = 0;
  uint32_t text_addr = 0;
  uint32_t text_size = 0;   // padded to kPsexeBlockBytes
  uint32_t bss_addr = 0;
  uint32_t bss_size = 0;
  uint32_t stack_base = 0;
};

// Converts an ELF image to a PS-X EXE. $gp comes from the symbol _gp and the
// stack base from _stack_top when the file has them (else 0 and
// kPsexeDefaultStackTop); .bss is the memory size beyond the file data of
// the last segment. Returns false with a message for anything that is not a
// loadable MIPS executable for main RAM.
bool elfexe_convert(const uint8_t* elf, size_t size, std::vector<uint8_t>* exe, ElfexeInfo* info,
                    std::string* err);

// Every symbol of the file's symbol tables: name, value, size and type
// (STT_* in the low four bits of st_info). False with a message when a
// table lies outside the buffer.
struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
  uint8_t type = 0;
};
constexpr uint8_t kElfSymFunc = 2;
bool elf_read_symbols(const uint8_t* elf, size_t size, std::vector<ElfSymbol>* out, std::string* err);

// The PT_LOAD program headers of a linked 32-bit little-endian MIPS
// executable, each checked to lie inside the buffer.
struct ElfLoadSegment {
  uint32_t vaddr, paddr, offset, filesz, memsz;
};
bool elf_read_load_segments(const uint8_t* elf, size_t size, std::vector<ElfLoadSegment>* out, std::string* err);
