// The guest program fixture as built by the toolchain, and the converter's
// refusal of malformed input.
#include <cstring>

#include "tests/tools/fixture.h"
#include "tools/elfexe.h"

namespace {

// Overwrites four bytes in place, low byte first; at + 3 has to lie inside b.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

struct Load {
  uint32_t offset, vaddr, filesz, memsz;
};

// The one PT_LOAD segment of a linked guest program, read straight from the
// ELF program header table.
Load only_load_segment(const std::vector<uint8_t>& elf) {
  // Offsets of the 32-bit ELF header: the program header table's position at 0x1C and its number
  // of entries at 0x2C.
  uint32_t phoff = le32(&elf[0x1C]);
  uint16_t phnum = le16(&elf[0x2C]);
  std::vector<Load> loads;
  for (uint16_t i = 0; i < phnum; i++) {
    const uint8_t* ph = &elf[phoff + 32u * i];
    // Type 1 is PT_LOAD. Segments that take up no memory are passed over and do not count towards
    // the one expected.
    if (le32(ph) == 1 && le32(ph + 20) != 0) loads.push_back({le32(ph + 4), le32(ph + 8), le32(ph + 16), le32(ph + 20)});
  }
  EXPECT_EQ(loads.size(), 1u);
  return loads.empty() ? Load{} : loads[0];
}

TEST(GuestProgram, ExeHeaderAndImageMatchTheElf) {
  REQUIRE_GUEST_FIXTURES();
  std::vector<uint8_t> exe = read_bytes(testdata_path("guest/hello.exe"));
  std::vector<uint8_t> elf = read_bytes(testdata_path("guest/hello.elf"));
  // Both sizes are checked before the headers are indexed: 2048 bytes of EXE header and 52 of a
  // 32-bit ELF header.
  ASSERT_GT(exe.size(), 2048u);
  ASSERT_GT(elf.size(), 52u);
  Load seg = only_load_segment(elf);

  EXPECT_EQ(std::string((const char*)exe.data(), 8), "PS-X EXE");
  for (int i = 8; i < 16; i++) EXPECT_EQ(exe[i], 0) << i;
  uint32_t pc = le32(&exe[0x10]), gp = le32(&exe[0x14]);
  uint32_t text_addr = le32(&exe[0x18]), text_size = le32(&exe[0x1C]);
  EXPECT_EQ(pc, le32(&elf[0x18]));
  EXPECT_EQ(pc, 0x80010000u);
  EXPECT_EQ(text_addr, seg.vaddr);
  EXPECT_EQ(text_size % 2048, 0u);
  // The file data is rounded up to whole 2048-byte sectors: 2049 bytes would give 4096, and 2048
  // stay 2048.
  EXPECT_EQ(text_size, (seg.filesz + 2047u) & ~2047u);
  EXPECT_EQ(exe.size(), 2048u + text_size);
  EXPECT_EQ(le32(&exe[0x20]), 0u);
  EXPECT_EQ(le32(&exe[0x24]), 0u);
  // The area to clear starts right after the file data and covers the rest of the segment: with
  // 0x1000 bytes in the file and 0x1400 in memory it is 0x400 long.
  EXPECT_EQ(le32(&exe[0x28]), seg.vaddr + seg.filesz);
  EXPECT_EQ(le32(&exe[0x2C]), seg.memsz - seg.filesz);
  EXPECT_GT(seg.memsz, seg.filesz) << "the fixture has .bss";
  EXPECT_EQ(le32(&exe[0x30]), 0x801FFF00u);
  EXPECT_EQ(le32(&exe[0x34]), 0u);
  const char* marker = "Sony Computer Entertainment Inc. for North America area";
  EXPECT_EQ(memcmp(&exe[0x4C], marker, strlen(marker)), 0);
  // ASSERT stops at the first stray byte, where EXPECT could report nearly two thousand.
  for (size_t i = 0x4C + strlen(marker); i < 2048; i++) ASSERT_EQ(exe[i], 0) << i;

  // The image is the segment's bytes, zero-padded.
  ASSERT_LE(seg.offset + seg.filesz, elf.size());
  EXPECT_EQ(memcmp(&exe[2048], &elf[seg.offset], seg.filesz), 0);
  for (size_t i = 2048 + seg.filesz; i < exe.size(); i++) ASSERT_EQ(exe[i], 0) << i;

  // The header's gp is the value crt0 loads: "lui gp, hi" and
  // "addiu gp, gp, lo" are its third and fourth instructions.
  uint32_t lui = le32(&exe[2048 + 8]), addiu = le32(&exe[2048 + 12]);
  EXPECT_EQ(lui >> 16, 0x3C1Cu);
  EXPECT_EQ(addiu >> 16, 0x279Cu);
  // The shift pushes the opcode half of lui out of the word. The low half is sign-extended as the
  // CPU does it, so hi 0x8002 with lo 0x8000 gives 0x80018000, not 0x80028000.
  EXPECT_EQ(gp, (lui << 16) + (uint32_t)(int32_t)(int16_t)(addiu & 0xFFFF));
}

TEST(GuestProgram, ConverterRefusesMalformedElf) {
  REQUIRE_GUEST_FIXTURES();
  const std::vector<uint8_t> good = read_bytes(testdata_path("guest/hello.elf"));
  ASSERT_GT(good.size(), 0x40u);
  uint32_t phoff = le32(&good[0x1C]);
  // The search has no end of its own and relies on the ELF having a PT_LOAD entry. It is therefore
  // run on the good file, never on a mutated one.
  auto first_load = [&](const std::vector<uint8_t>& b) {
    for (size_t p = phoff;; p += 32) if (le32(&b[p]) == 1) return p;
  };
  // mutate gets the file offset of the first PT_LOAD header; put32 at load_ph + 4 changes the
  // segment's file offset and at + 8 its address.
  struct Case {
    const char* name;
    void (*mutate)(std::vector<uint8_t>& b, size_t load_ph);
    const char* message;
  };
  // Each case breaks one thing in a good file. The segment beyond RAM takes the entry point along,
  // so that the entry is not a second fault, and the misaligned entry is 2 bytes past the good
  // one.
  const Case cases[] = {
      {"no magic", [](std::vector<uint8_t>& b, size_t) { b[1] = 'X'; }, "no ELF magic"},
      {"truncated header", [](std::vector<uint8_t>& b, size_t) { b.resize(40); }, "truncated ELF header"},
      {"big endian", [](std::vector<uint8_t>& b, size_t) { b[5] = 2; }, "big-endian"},
      {"64-bit", [](std::vector<uint8_t>& b, size_t) { b[4] = 2; }, "not a 32-bit"},
      {"relocatable", [](std::vector<uint8_t>& b, size_t) { b[0x10] = 1; }, "relocatable object"},
      {"other machine", [](std::vector<uint8_t>& b, size_t) { b[0x12] = 3; }, "not a MIPS"},
      {"program headers past end", [](std::vector<uint8_t>& b, size_t) { put32(b, 0x1C, (uint32_t)b.size()); }, "program header table lies outside"},
      {"segment data past end", [](std::vector<uint8_t>& b, size_t ph) { put32(b, ph + 4, (uint32_t)b.size()); }, "lies outside the file"},
      {"segment beyond RAM", [](std::vector<uint8_t>& b, size_t ph) { put32(b, ph + 8, 0x80200000u); put32(b, 0x18, 0x80200000u); }, "outside main RAM"},
      {"segment in KSEG1", [](std::vector<uint8_t>& b, size_t ph) { put32(b, ph + 8, 0xA0010000u); }, "outside main RAM"},
      {"entry outside image", [](std::vector<uint8_t>& b, size_t) { put32(b, 0x18, 0x80000000u); }, "entry point 0x80000000 is outside"},
      {"entry misaligned", [](std::vector<uint8_t>& b, size_t) { put32(b, 0x18, 0x80010002u); }, "not word-aligned"},
  };
  for (const Case& c : cases) {
    // Every case starts from a new copy, so the mutations do not add up.
    std::vector<uint8_t> bad = good;
    c.mutate(bad, first_load(good));
    std::vector<uint8_t> exe;
    std::string err;
    EXPECT_FALSE(elfexe_convert(bad.data(), bad.size(), &exe, nullptr, &err)) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
  }
  // The unchanged file has to convert; otherwise the refusals above could come from the fixture
  // and not from the mutations.
  std::vector<uint8_t> exe;
  std::string err;
  EXPECT_TRUE(elfexe_convert(good.data(), good.size(), &exe, nullptr, &err)) << err;
}

}  // namespace
