// PS-X EXE files: the 2048-byte header and the image that follows it.
//
// The title's executable is read once at start-up (through the game.toml
// loader, to fill in addresses the file does not give) and by tools. The
// parser checks the header against the console's memory map: the image and
// its entry point must lie in the 8 MB main-RAM window of one segment
// (KUSEG, KSEG0 or KSEG1), the file must hold exactly the image the header
// announces, and a BSS range that overlaps the image must cover zero bytes.
// The image and the BSS range must also fit, without wrapping, inside the
// main RAM the caller runs (2 MB or 8 MB, mirrored through the window): the
// header is outside input and start-up copies and clears exactly what it
// says. Nothing is thrown: failures are an empty result plus one message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tolvane {

constexpr size_t kExeHeaderBytes = 2048;
// A header plus at least one word of image.
constexpr size_t kExeMinFileBytes = 2052;
constexpr uint32_t kExeMainRamWindowBytes = 0x800000;

// The 2048 header bytes, field by field (little-endian in the file).
struct PS1ExeHeader {
  char magic[8] = {};                 // 0x000 "PS-X EXE"
  uint8_t zero[8] = {};               // 0x008
  uint32_t initial_pc = 0;            // 0x010 entry point
  uint32_t initial_gp = 0;            // 0x014
  uint32_t text_addr = 0;             // 0x018 load address of the image
  uint32_t text_size = 0;             // 0x01C image bytes after the header
  uint32_t data_addr = 0;             // 0x020
  uint32_t data_size = 0;             // 0x024
  uint32_t bss_addr = 0;              // 0x028
  uint32_t bss_size = 0;              // 0x02C 0 = none
  uint32_t stack_base = 0;            // 0x030 initial stack pointer base
  uint32_t stack_offset = 0;          // 0x034
  uint32_t reserved[5] = {};          // 0x038
  char region_marker[0x7E0 - 0x4C] = {};  // 0x04C ASCII, zero filled
  char guard_marker[8] = {};          // 0x7E0 "KVRNGRD1" when present
  uint32_t guard_offset = 0;          // 0x7E8
  uint8_t zero_fill[20] = {};         // 0x7EC
};
static_assert(sizeof(PS1ExeHeader) == kExeHeaderBytes, "header record must mirror the 2048 file bytes");

struct PS1Executable {
  PS1ExeHeader header;
  std::vector<uint8_t> image;     // exactly header.text_size bytes
  uint32_t analysis_guard = 0;    // byte offset of the guard word in the image, 0 = none

  // ram_bytes: the running main RAM size (a power of two, at most 8 MB).
  bool validate(std::string& error, uint32_t ram_bytes = kExeMainRamWindowBytes) const;
};

class PS1ExeParser {
 public:
  static std::optional<PS1Executable> parse_file(const std::string& path, std::string& error);
  static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& data, std::string& error,
                                                   uint32_t ram_bytes = kExeMainRamWindowBytes);
  // May leave a warning in error and still return true.
  static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

// Decodes a header from the first 2048 bytes of a buffer (which must hold them).
PS1ExeHeader decode_exe_header(const uint8_t* bytes);
// The analysis-guard offset the header records, 0 when none or out of bounds.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size);
// Fits the image to the text size that the configuration gives.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t bound, std::string& error);

}  // namespace Tolvane
