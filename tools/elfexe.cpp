// ELF to PS-X EXE conversion. See elfexe.h.
//
// Only what a linked bare-metal program needs is read: the ELF header, the
// program headers (PT_LOAD segments) and, for $gp and the stack top, the
// symbol table. All offsets and counts come from the file, so each one is
// checked against the buffer before use, with 64-bit arithmetic so a huge
// value cannot wrap around into range.
#include "tools/elfexe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Turns a linked MIPS ELF held in memory into a PS-X EXE and also offers two plain readers, one
// for symbols and one for load segments. elfexe_convert checks the header, gathers and sorts the
// segments, settles the image bounds, and then asks find_symbol, which goes through
// elf_read_symbols, for $gp and the stack top. Output is written only after every check has
// passed. Nothing is shared between calls: each failure goes through fail(), which sets the
// message and yields false.
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfDataLsb = 1;  // ELFDATA2LSB
constexpr uint8_t kElfDataMsb = 2;  // ELFDATA2MSB
constexpr uint16_t kElfTypeExec = 2;
constexpr uint16_t kElfTypeRel = 1;
constexpr uint16_t kElfMachineMips = 8;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr size_t kElfHeaderBytes = 52;
constexpr size_t kPhdrBytes = 32;
constexpr size_t kShdrBytes = 40;
constexpr size_t kSymBytes = 16;
constexpr uint32_t kSegmentMask = 0xE0000000u;
constexpr uint32_t kKuseg = 0x00000000u;
constexpr uint32_t kKseg0 = 0x80000000u;

// These helpers build values byte by byte, so neither the host's byte order nor the alignment of
// the pointer matters. The caller must have checked the bounds.
uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }
void wr32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Returns false so that a caller can set the message and leave in one statement. A null err just
// drops the message.
bool fail(std::string* err, const std::string& msg) {
  if (err) *err = msg;
  return false;
}

std::string hex32(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// The converter's view of a program header. It has no physical address because the image is laid
// out by vaddr alone.
struct Segment {
  uint32_t vaddr, offset, filesz, memsz;
};

// Looks up the value of a named symbol; *found stays false when the file
// has no symbol table or no such symbol.
bool find_symbol(const uint8_t* elf, size_t size, const char* name, uint32_t* value, bool* found,
                 std::string* err) {
  *found = false;
  std::vector<ElfSymbol> syms;
  // A damaged symbol table is an error, while a missing one gives an empty list and leaves *found
  // false.
  if (!elf_read_symbols(elf, size, &syms, err)) return false;
  for (const ElfSymbol& s : syms) {
    if (s.name != name) continue;
    *value = s.value;
    *found = true;
    // The first match in table order wins; later symbols of the same name are not looked at.
    return true;
  }
  return true;
}

}  // namespace

// Reads the fields as 32-bit little-endian but checks only the magic and the header size, so the
// caller must know the class and byte order. On failure, out may already hold symbols from an
// earlier table.
bool elf_read_symbols(const uint8_t* elf, size_t size, std::vector<ElfSymbol>* out, std::string* err) {
  out->clear();
  if (size < kElfHeaderBytes || memcmp(elf, "\x7f" "ELF", 4) != 0) return fail(err, "not an ELF file");
  uint32_t shoff = rd32(elf + 0x20);
  uint16_t shentsize = rd16(elf + 0x2E);
  uint16_t shnum = rd16(elf + 0x30);
  // A file without section headers is valid and simply yields no symbols.
  if (shoff == 0 || shnum == 0) return true;
  if (shentsize < kShdrBytes) return fail(err, "section header entries are too small");
  if ((uint64_t)shoff + (uint64_t)shnum * shentsize > size) return fail(err, "section header table lies outside the file");
  for (uint16_t i = 0; i < shnum; i++) {
    const uint8_t* sh = elf + shoff + (size_t)i * shentsize;
    if (rd32(sh + 4) != kShtSymtab) continue;
    uint32_t sym_off = rd32(sh + 16), sym_size = rd32(sh + 20), link = rd32(sh + 24);
    if ((uint64_t)sym_off + sym_size > size) return fail(err, "symbol table lies outside the file");
    // link indexes the section header table, whose whole extent was checked above, so this test is
    // what keeps strsh inside the buffer.
    if (link >= shnum) return fail(err, "symbol table names a missing string table");
    const uint8_t* strsh = elf + shoff + (size_t)link * shentsize;
    uint32_t str_off = rd32(strsh + 16), str_size = rd32(strsh + 20);
    if ((uint64_t)str_off + str_size > size) return fail(err, "string table lies outside the file");
    // A trailing piece shorter than one 16-byte entry is ignored.
    for (uint32_t s = 0; s + kSymBytes <= sym_size; s += kSymBytes) {
      const uint8_t* sym = elf + sym_off + s;
      uint32_t n = rd32(sym);
      // A bad name offset skips just this symbol. The test also keeps str_size - n above zero for
      // the search below.
      if (n >= str_size) continue;
      // The name must end inside the string table.
      const char* name = (const char*)elf + str_off + n;
      size_t len = strnlen(name, str_size - n);
      // strnlen reaching its limit means that no terminator was found before the table's end.
      if (len == str_size - n) continue;
      out->push_back(ElfSymbol{std::string(name, len), rd32(sym + 4), rd32(sym + 8), (uint8_t)(sym[12] & 15)});
    }
  }
  return true;
}

// Segments are returned in file order and without the converter's RAM, overlap or emptiness
// checks. A file with no program headers gives true and an empty list.
bool elf_read_load_segments(const uint8_t* elf, size_t size, std::vector<ElfLoadSegment>* out, std::string* err) {
  out->clear();
  if (size < kElfHeaderBytes || memcmp(elf, "\x7f" "ELF", 4) != 0) return fail(err, "not an ELF file (no ELF magic)");
  if (elf[4] != kElfClass32 || elf[5] != kElfDataLsb) return fail(err, "not a 32-bit little-endian ELF file");
  if (rd16(elf + 0x12) != kElfMachineMips) return fail(err, "not a MIPS ELF file");
  if (rd16(elf + 0x10) != kElfTypeExec) return fail(err, "not a linked executable");
  uint32_t phoff = rd32(elf + 0x1C);
  uint16_t phentsize = rd16(elf + 0x2A);
  uint16_t phnum = rd16(elf + 0x2C);
  if (phentsize < kPhdrBytes) return fail(err, "program header entries are too small");
  if ((uint64_t)phoff + (uint64_t)phnum * phentsize > size) return fail(err, "program header table lies outside the file");
  for (uint16_t i = 0; i < phnum; i++) {
    const uint8_t* ph = elf + phoff + (size_t)i * phentsize;
    if (rd32(ph) != kPtLoad) continue;
    ElfLoadSegment s{rd32(ph + 8), rd32(ph + 12), rd32(ph + 4), rd32(ph + 16), rd32(ph + 20)};
    if (s.filesz > s.memsz) return fail(err, "segment at " + hex32(s.vaddr) + " has more file bytes than memory bytes");
    if ((uint64_t)s.offset + s.filesz > size) return fail(err, "segment at " + hex32(s.vaddr) + " lies outside the file");
    out->push_back(s);
  }
  return true;
}

bool elfexe_convert(const uint8_t* elf, size_t size, std::vector<uint8_t>* exe, ElfexeInfo* info,
                    std::string* err) {
  if (size < 4 || memcmp(elf, "\x7f" "ELF", 4) != 0) return fail(err, "not an ELF file (no ELF magic)");
  // Tested after the magic, so a cut-off ELF file is reported as truncated rather than as some
  // other kind of file.
  if (size < kElfHeaderBytes) return fail(err, "truncated ELF header: " + std::to_string(size) + " bytes");
  if (elf[4] != kElfClass32) return fail(err, "not a 32-bit ELF file");
  if (elf[5] == kElfDataMsb) return fail(err, "big-endian ELF file: the R3000 here runs little-endian (use mipsel)");
  if (elf[5] != kElfDataLsb) return fail(err, "unknown ELF byte order");
  if (rd16(elf + 0x12) != kElfMachineMips) return fail(err, "not a MIPS ELF file (machine " + std::to_string(rd16(elf + 0x12)) + ")");
  uint16_t type = rd16(elf + 0x10);
  if (type == kElfTypeRel) return fail(err, "relocatable object, not a linked executable: link it first");
  if (type != kElfTypeExec) return fail(err, "not an executable ELF file (type " + std::to_string(type) + ")");

  uint32_t entry = rd32(elf + 0x18);
  uint32_t phoff = rd32(elf + 0x1C);
  uint16_t phentsize = rd16(elf + 0x2A);
  uint16_t phnum = rd16(elf + 0x2C);
  if (phnum == 0) return fail(err, "no program headers: nothing to load");
  if (phentsize < kPhdrBytes) return fail(err, "program header entries are too small");
  if ((uint64_t)phoff + (uint64_t)phnum * phentsize > size) return fail(err, "program header table lies outside the file");

  std::vector<Segment> segs;
  for (uint16_t i = 0; i < phnum; i++) {
    const uint8_t* ph = elf + phoff + (size_t)i * phentsize;
    if (rd32(ph) != kPtLoad) continue;
    Segment s{rd32(ph + 8), rd32(ph + 4), rd32(ph + 16), rd32(ph + 20)};
    // Empty segments are dropped before the address checks, so one with an odd address cannot
    // reject the file.
    if (s.memsz == 0) continue;
    if (s.filesz > s.memsz) return fail(err, "segment at " + hex32(s.vaddr) + " has more file bytes than memory bytes");
    if ((uint64_t)s.offset + s.filesz > size) return fail(err, "segment at " + hex32(s.vaddr) + " lies outside the file (truncated?)");
    uint32_t seg = s.vaddr & kSegmentMask;
    // Dropping the top three address bits gives the RAM offset: 0x80010000 with memsz 0x2000 ends
    // at 0x12000. The sum is 64-bit so that a huge memsz cannot wrap below the limit.
    uint64_t ram_end = (uint64_t)(s.vaddr & ~kSegmentMask) + s.memsz;
    if ((seg != kKuseg && seg != kKseg0) || ram_end > kPsexeRamBytes) {
      return fail(err, "segment " + hex32(s.vaddr) + "-" + hex32((uint32_t)(s.vaddr + s.memsz)) +
                           " is outside main RAM (KUSEG 0x00000000-0x001FFFFF or KSEG0 0x80000000-0x801FFFFF)");
    }
    segs.push_back(s);
  }
  if (segs.empty()) return fail(err, "no loadable segment");
  // Sorting makes segs[0] the image start and lets the overlap test compare neighbours only.
  std::sort(segs.begin(), segs.end(), [](const Segment& a, const Segment& b) { return a.vaddr < b.vaddr; });
  uint32_t seg0 = segs[0].vaddr & kSegmentMask;
  for (size_t i = 0; i < segs.size(); i++) {
    if ((segs[i].vaddr & kSegmentMask) != seg0) return fail(err, "segments lie in both KUSEG and KSEG0: an image has one link segment");
    // Segments that merely touch are accepted, since the end address is exclusive.
    if (i > 0 && (uint64_t)segs[i - 1].vaddr + segs[i - 1].memsz > segs[i].vaddr) {
      return fail(err, "segments at " + hex32(segs[i - 1].vaddr) + " and " + hex32(segs[i].vaddr) + " overlap");
    }
  }

  uint32_t lo = segs[0].vaddr;
  uint32_t file_end = 0, mem_end = 0;
  // file_end bounds the bytes stored in the EXE, mem_end the memory in use. Since a counted
  // segment has filesz above zero, file_end stays 0 only when no segment has file bytes.
  for (const Segment& s : segs) {
    if (s.filesz) file_end = std::max(file_end, s.vaddr + s.filesz);
    mem_end = std::max(mem_end, s.vaddr + s.memsz);
  }
  if (file_end == 0) return fail(err, "no loadable segment holds any bytes");
  if (lo & 3u) return fail(err, "image start " + hex32(lo) + " is not word-aligned");
  // The full address is compared, so a KUSEG entry does not match a KSEG0 image, and an entry in
  // memory past the file data is refused.
  if (entry < lo || entry >= file_end) {
    return fail(err, "entry point " + hex32(entry) + " is outside the loaded image " + hex32(lo) + "-" + hex32(file_end));
  }
  if (entry & 3u) return fail(err, "entry point " + hex32(entry) + " is not word-aligned");

  uint32_t image_bytes = file_end - lo;
  // Rounds up to whole 2048-byte blocks: 2049 bytes become 4096.
  uint32_t text_size = (image_bytes + (uint32_t)kPsexeBlockBytes - 1) & ~((uint32_t)kPsexeBlockBytes - 1);
  // Checked again because padding can cross the end of RAM: 0x400 bytes at 0x801FFC00 fit, but the
  // padded 0x800 do not.
  if ((uint64_t)(lo & ~kSegmentMask) + text_size > kPsexeRamBytes) {
    return fail(err, "image of " + std::to_string(text_size) + " bytes from " + hex32(lo) + " does not fit in 2 MB of RAM");
  }

  uint32_t gp = 0, stack = kPsexeDefaultStackTop, value = 0;
  bool found = false;
  if (!find_symbol(elf, size, "_gp", &value, &found, err)) return false;
  if (found) gp = value;
  if (!find_symbol(elf, size, "_stack_top", &value, &found, err)) return false;
  if (found) stack = value;

  // The zero fill supplies the header's unused bytes, gaps between segments and the tail padding;
  // the copies below rely on it.
  exe->assign(kPsexeHeaderBytes + text_size, 0);
  uint8_t* h = exe->data();
  memcpy(h, "PS-X EXE", 8);
  wr32(h + kPsexeOffPc, entry);
  wr32(h + kPsexeOffGp, gp);
  wr32(h + kPsexeOffTextAddr, lo);
  wr32(h + kPsexeOffTextSize, text_size);
  wr32(h + kPsexeOffDataAddr, 0);
  wr32(h + kPsexeOffDataSize, 0);
  // The cleared area starts at the unpadded file end. One segment at 0x80010000 with filesz 0x900
  // and memsz 0x2000 gives text_size 0x1000 and bss 0x1700 bytes from 0x80010900.
  uint32_t bss_size = mem_end > file_end ? mem_end - file_end : 0;
  wr32(h + kPsexeOffBssAddr, bss_size ? file_end : 0);
  wr32(h + kPsexeOffBssSize, bss_size);
  wr32(h + kPsexeOffStackBase, stack);
  wr32(h + kPsexeOffStackOffset, 0);
  memcpy(h + kPsexeOffMarker, kPsexeRegionMarker, strlen(kPsexeRegionMarker));
  for (const Segment& s : segs) {
    // The offset cannot go negative, as lo is the lowest vaddr, and the copy ends by file_end,
    // within text_size.
    if (s.filesz) memcpy(h + kPsexeHeaderBytes + (s.vaddr - lo), elf + s.offset, s.filesz);
  }

  // info is optional and repeats the values written to the header.
  if (info) {
    info->pc = entry;
    info->gp = gp;
    info->text_addr = lo;
    info->text_size = text_size;
    info->bss_addr = bss_size ? file_end : 0;
    info->bss_size = bss_size;
    info->stack_base = stack;
  }
  return true;
}
