// PS-X EXE header parser and validator. See ps1_exe_parser.h for the rules;
// the header is decoded byte by byte (little-endian) so the result does not
// depend on the host's byte order or on struct packing.
#include "runtime/config/ps1_exe_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace Tolvane {

// Eight characters with no terminating NUL, so these arrays may only be compared with memcmp over
// 8 bytes; a string function would read past the end.
static constexpr char kExeMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
static constexpr char kGuardMagic[8] = {'K', 'V', 'R', 'N', 'G', 'R', 'D', '1'};
// The two masks split an address into its segment (top three bits) and its offset: 0x80010000
// gives 0x80000000 and 0x00010000.
static constexpr uint32_t kSegmentMask = 0xE0000000u;
static constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
static constexpr uint32_t kMaxGuardOffsetBytes = 4096;
static constexpr uint32_t kPageBytes = 4096;

// Each byte is widened to uint32_t before the shift, since a top byte of 0x80 or more shifted by
// 24 as a plain int would reach the sign bit. The bytes 00 00 01 80 give 0x80010000.
static uint32_t rd32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Copies fields only and checks nothing: the caller must supply 2048 readable bytes and must run
// validate_header before relying on an address or size.
PS1ExeHeader decode_exe_header(const uint8_t* b) {
  PS1ExeHeader h;
  memcpy(h.magic, b + 0x000, 8);
  memcpy(h.zero, b + 0x008, 8);
  h.initial_pc = rd32(b + 0x010);
  h.initial_gp = rd32(b + 0x014);
  h.text_addr = rd32(b + 0x018);
  h.text_size = rd32(b + 0x01C);
  h.data_addr = rd32(b + 0x020);
  h.data_size = rd32(b + 0x024);
  h.bss_addr = rd32(b + 0x028);
  h.bss_size = rd32(b + 0x02C);
  h.stack_base = rd32(b + 0x030);
  h.stack_offset = rd32(b + 0x034);
  for (int i = 0; i < 5; i++) h.reserved[i] = rd32(b + 0x038 + 4 * i);
  memcpy(h.region_marker, b + 0x04C, sizeof h.region_marker);
  memcpy(h.guard_marker, b + 0x7E0, 8);
  h.guard_offset = rd32(b + 0x7E8);
  memcpy(h.zero_fill, b + 0x7EC, sizeof h.zero_fill);
  return h;
}

// An absent or unusable guard is not an error; it yields 0, the same as no guard. For that reason
// offset 0 itself cannot name a guard word.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& h, uint32_t text_size) {
  if (memcmp(h.guard_marker, kGuardMagic, 8) != 0) return 0;
  uint32_t g = h.guard_offset;
  if (g == 0 || g > kMaxGuardOffsetBytes || (g % 4) != 0) return 0;
  // The whole 4-byte word must lie in the image. With a text_size of 2048, offset 2044 is accepted
  // and 2048 is not.
  if ((uint64_t)g + 4 > text_size) return 0;
  return g;
}

// Writes error only on failure, so a message already held there survives a good magic.
static bool magic_ok(const PS1ExeHeader& h, std::string& error) {
  if (memcmp(h.magic, kExeMagic, 8) == 0) return true;
  // Shown the way a C "%.8s" shows it: up to the first NUL.
  error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                      std::string(h.magic, strnlen(h.magic, 8)));
  return false;
}

// KUSEG, KSEG0 or KSEG1 with the address inside that segment's 8 MB RAM window.
static bool in_main_ram_window(uint32_t addr) {
  uint32_t seg = addr & kSegmentMask;
  if (seg != 0x00000000u && seg != 0x80000000u && seg != 0xA0000000u) return false;
  // The mask covers bits 23 to 28, so an offset of 0x800000 or more is refused: 0x807FFFFC passes,
  // while 0x80800000 and the scratchpad at 0x1F800000 do not.
  return (addr & 0x1F800000u) == 0;
}

// The default label is right only for addresses that already passed in_main_ram_window, which
// leaves KUSEG as the one remaining segment.
static const char* segment_name(uint32_t addr) {
  switch (addr & kSegmentMask) {
    case 0x80000000u: return "KSEG0";
    case 0xA0000000u: return "KSEG1";
    default: return "KUSEG";
  }
}

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error) {
  if (!magic_ok(h, error)) return false;
  const uint32_t load = h.text_addr;
  const uint32_t size = h.text_size;
  if (!in_main_ram_window(load)) {
    error = fmt::format(
        "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
        "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
        load);
    return false;
  }
  if (size == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  if (size > kExeMainRamWindowBytes) {
    error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
    return false;
  }
  // Summed in 64 bits on the offset without its segment. A load at 0x807FF000 with 0x1000 bytes
  // ends exactly at the limit and passes; 0x2000 bytes would end at 0x801000 and is refused.
  if ((uint64_t)(load & kPhysMask) + size > kExeMainRamWindowBytes) {
    error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load,
                        (uint32_t)(load + size), (load & kSegmentMask) + kExeMainRamWindowBytes);
    return false;
  }
  const uint32_t entry = h.initial_pc;
  if (!in_main_ram_window(entry)) {
    error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
    return false;
  }
  // Entry 0x00010000 and load 0x80010000 name the same RAM byte but are still refused. The range
  // test below compares full addresses, which is meaningful only within one segment.
  if ((entry & kSegmentMask) != (load & kSegmentMask)) {
    error = fmt::format(
        "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; an image "
        "has one link segment",
        entry, segment_name(entry), load, segment_name(load));
    return false;
  }
  if (entry < load || (uint64_t)entry >= (uint64_t)load + size) {
    // Titles that boot through an overlay loader jump outside the first image;
    // this is worth a note, not a refusal.
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
        "overlay-based loading.",
        entry, load, (uint32_t)(load + size));
  }
  return true;
}

// [addr, addr + size) inside the running RAM: the address's offset in RAM
// (the window mirrors a 2 MB RAM four times) plus the size, without wrapping.
static bool fits_running_ram(uint32_t addr, uint32_t size, uint32_t ram_bytes) {
  if (!in_main_ram_window(addr)) return false;
  // With 2 MB of RAM, 0x80210000 folds to offset 0x10000. The 64-bit sum matters because bss_size
  // has had no upper limit applied before this call.
  const uint64_t off = (addr & kPhysMask) & (ram_bytes - 1);
  return off + size <= ram_bytes;
}

bool PS1Executable::validate(std::string& error, uint32_t ram_bytes) const {
  if (!magic_ok(header, error)) return false;
  if (!PS1ExeParser::validate_header(header, error)) return false;
  const uint32_t size = header.text_size;
  // The header and image are public and can be changed separately; the overlap scan below indexes
  // the image by text_size, so the two must agree first.
  if (image.size() != size) {
    error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", size, image.size());
    return false;
  }
  // An unusable RAM size falls back to the full window rather than failing. A power of two is
  // required because fits_running_ram uses ram_bytes - 1 as a mask; 0x300000 would give a mask
  // with a hole in it.
  if (ram_bytes == 0 || ram_bytes > kExeMainRamWindowBytes || (ram_bytes & (ram_bytes - 1)) != 0)
    ram_bytes = kExeMainRamWindowBytes;
  if (!fits_running_ram(header.text_addr, size, ram_bytes)) {
    error = fmt::format("Text section [0x{:08X}, 0x{:08X}) does not lie inside main RAM (0x{:X} bytes)",
                        header.text_addr, (uint64_t)header.text_addr + size, ram_bytes);
    return false;
  }
  // With no BSS the address field is ignored, whatever it holds.
  if (header.bss_size == 0) return true;
  if (!fits_running_ram(header.bss_addr, header.bss_size, ram_bytes)) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) does not lie inside main RAM (0x{:X} bytes)",
                        header.bss_addr, (uint64_t)header.bss_addr + header.bss_size, ram_bytes);
    return false;
  }
  // Both ranges now lie inside the 8 MB window, so these sums cannot wrap.
  const uint32_t t = header.text_addr & kPhysMask;
  const uint32_t te = t + size;
  const uint32_t b = header.bss_addr & kPhysMask;
  const uint32_t be = b + header.bss_size;
  // A BSS that starts exactly at the image end shares no byte with it, so nothing needs scanning.
  if (b >= te) return true;
  if (b < t) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", b, be, t, te);
    return false;
  }
  for (uint32_t off = b - t; off < size; off++) {
    if (image[off] != 0) {
      error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})", b,
                          be, t, te);
      return false;
    }
  }
  return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& data, std::string& error,
                                                        uint32_t ram_bytes) {
  if (data.size() < kExeMinFileBytes) {
    error = fmt::format("Buffer too small: {} bytes (minimum {} bytes)", data.size(), kExeMinFileBytes);
    return std::nullopt;
  }
  PS1Executable exe;
  exe.header = decode_exe_header(data.data());
  if (!magic_ok(exe.header, error)) return std::nullopt;
  if (!validate_header(exe.header, error)) return std::nullopt;
  const uint32_t size = exe.header.text_size;
  // The match is exact, so trailing bytes are refused as well as missing ones: a text_size of
  // 0x800 needs a file of 4096 bytes.
  if (data.size() != kExeHeaderBytes + (uint64_t)size) {
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        kExeHeaderBytes + (uint64_t)size, size, data.size());
    return std::nullopt;
  }
  exe.image.assign(data.begin() + kExeHeaderBytes, data.end());
  exe.analysis_guard = decode_analysis_guard_bytes(exe.header, size);
  // A warning from validate_header stays in error; only a refusal replaces it.
  std::string verr;
  if (!exe.validate(verr, ram_bytes)) {
    error = verr;
    return std::nullopt;
  }
  return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::string& path, std::string& error) {
  // Opening at the end lets tellg report the file size; each read below must therefore seek back
  // to 0 first.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) {
    error = fmt::format("Failed to open file: {}", path);
    return std::nullopt;
  }
  std::streamoff end = f.tellg();
  if (end < 0) {
    error = "Failed to read file";
    return std::nullopt;
  }
  if ((uint64_t)end < kExeMinFileBytes) {
    error = fmt::format("File too small: {} bytes (minimum {} bytes)", (uint64_t)end, kExeMinFileBytes);
    return std::nullopt;
  }
  // A header can announce at most 8 MB of image; anything much larger is not
  // an executable, and reading it whole would only waste memory.
  if ((uint64_t)end > kExeHeaderBytes + (uint64_t)kExeMainRamWindowBytes + kExeHeaderBytes) {
    std::vector<uint8_t> head(kExeHeaderBytes);
    f.seekg(0);
    if (!f.read((char*)head.data(), (std::streamsize)head.size())) {
      error = "Failed to read file";
      return std::nullopt;
    }
    PS1ExeHeader h = decode_exe_header(head.data());
    if (!magic_ok(h, error) || !validate_header(h, error)) return std::nullopt;
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        kExeHeaderBytes + (uint64_t)h.text_size, h.text_size, (uint64_t)end);
    return std::nullopt;
  }
  std::vector<uint8_t> data((size_t)end);
  f.seekg(0);
  if (!f.read((char*)data.data(), (std::streamsize)data.size())) {
    error = "Failed to read file";
    return std::nullopt;
  }
  // No ram_bytes is passed, so the fit is tested against the full 8 MB window. A caller running 2
  // MB has to call validate with its own size.
  return parse_buffer(data, error);
}

// A bound above the image size is only accepted as a reservation and changes nothing; a smaller
// one truncates the image. Each refusal comes before the first write, so a failed call leaves exe
// as it was.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t bound, std::string& error) {
  PS1ExeHeader& h = exe.header;
  const uint32_t size = h.text_size;
  if (bound == 0) {
    error = "game.text_size must be nonzero";
    return false;
  }
  if (bound % 4 != 0) {
    error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", bound);
    return false;
  }
  if ((uint64_t)(h.text_addr & kPhysMask) + bound > kExeMainRamWindowBytes) {
    error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", bound);
    return false;
  }
  // Taking the smaller of the two keeps the entry point inside real file bytes, not the padding of
  // a rounded-up bound. An entry outside the image, which validate_header merely warns about, is
  // refused here.
  const uint64_t covered_end = (uint64_t)h.text_addr + std::min(bound, size);
  if (h.initial_pc < h.text_addr || (uint64_t)h.initial_pc >= covered_end) {
    error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", bound, h.initial_pc);
    return false;
  }
  if (bound > size) {
    // A size of 0x1234 rounds up to 0x2000, the one larger bound accepted for it; 0x3000 is
    // refused.
    const uint64_t page_rounded = ((uint64_t)size + kPageBytes - 1) / kPageBytes * kPageBytes;
    if (bound == page_rounded) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
        bound, size);
    return false;
  }
  // Tested before the page check, so a bound equal to the image size passes even when it is not a
  // multiple of 4096.
  if (bound == size) return true;
  if (bound % kPageBytes != 0) {
    error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", bound);
    return false;
  }
  if (exe.image.size() != size) {
    error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.image.size(), size);
    return false;
  }
  // The header size and the image shrink together, keeping the equality that validate demands. The
  // guard is dropped because its offset was checked against the old size and may now lie past the
  // end.
  h.text_size = bound;
  exe.image.resize(bound);
  exe.analysis_guard = 0;
  return true;
}

}  // namespace Tolvane
