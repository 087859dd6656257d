// The machine-state stream on the real machine modules: what the writer
// emits (sections, versions, compression, LZCR, the VRAM mirror), the
// round trip through the loader, the compatibility reasons, and streams
// that must be refused before anything changes.
#include "runtime/state/boot_state_capture_jobs.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/state/rbe_snap_ring.h"
#include "runtime/checksum/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gpu.h"
#include "runtime/overlay/translated_image.h"
#include "runtime/spu/spu.h"
#include "runtime/state/capture_ring.h"
#include "runtime/state/savestate.h"
#include "tests/state/machine_boot.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;

// Little-endian whatever the host. The top byte is widened first, because shifting a promoted int
// by 24 could run into its sign bit.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void wr32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

struct Section {
  uint32_t id;
  uint32_t encoding;
  Bytes payload;
};

// A stream taken apart: the header words and the counted sections.
struct Stream {
  Bytes header;
  std::vector<Section> sections;
};

// Reads nine header words (36 bytes) with the section count at byte 28, then for each section a
// 16-byte header of id, encoding and 64-bit length. There are no bounds checks, so it is meant for
// streams fresh from the writer, not for the damaged ones built below.
Stream parse(const Bytes& s) {
  Stream out;
  out.header.assign(s.begin(), s.begin() + 36);
  size_t off = 36;
  for (uint32_t i = 0; i < rd32(&s[28]); i++) {
    Section sec{rd32(&s[off]), rd32(&s[off + 4]), {}};
    uint64_t len = rd32(&s[off + 8]) | uint64_t(rd32(&s[off + 12])) << 32;
    sec.payload.assign(s.begin() + off + 16, s.begin() + off + 16 + len);
    out.sections.push_back(sec);
    off += 16 + len;
  }
  return out;
}

// Recomputes the count and each length from the sections, so an edited stream is still well framed
// and a refusal comes from the edit itself. Tests that need a wrong count or length patch the
// finished bytes instead. The upper half of the length stays 0.
Bytes assemble(const Stream& st) {
  Bytes out = st.header;
  wr32(&out[28], uint32_t(st.sections.size()));
  for (const Section& sec : st.sections) {
    uint8_t h[16] = {};
    wr32(h, sec.id);
    wr32(h + 4, sec.encoding);
    wr32(h + 8, uint32_t(sec.payload.size()));
    out.insert(out.end(), h, h + 16);
    out.insert(out.end(), sec.payload.begin(), sec.payload.end());
  }
  return out;
}

// Returns the first match, as a pointer into st. When st is a temporary, the result is good only
// until the end of the full expression.
const Section* find(const Stream& st, uint32_t id) {
  for (const Section& s : st.sections)
    if (s.id == id) return &s;
  return nullptr;
}

// A zlib payload: the declared length, then the stream of data.
Bytes zlib_payload(uint32_t declared, const Bytes& data) {
  uLongf n = compressBound(data.size());
  Bytes out(4 + n);
  compress2(out.data() + 4, &n, data.data(), data.size(), 1);
  // compress2() has replaced the upper bound in n with the real size; the unused tail is cut off
  // here.
  out.resize(4 + n);
  wr32(out.data(), declared);
  return out;
}

// The data of a zlib payload.
Bytes inflate(const Bytes& payload) {
  // The declared length sizes the buffer, so data that inflates to more than it fails the check
  // below.
  Bytes out(rd32(payload.data()));
  uLongf n = out.size();
  EXPECT_EQ(uncompress(out.data(), &n, payload.data() + 4, payload.size() - 4), Z_OK);
  return out;
}

class StateStream : public ::testing::Test {
 protected:
  CPUState cpu{};

  void SetUp() override {
    boot_whole_machine(&cpu);
    boot_state_vram_mirror_reset();
    fntrace_restore_game_started(0);
    uint8_t* ram = memory_get_ram_ptr();
    // The multiplier is odd, so no two words of RAM are equal and a block restored to the wrong
    // place shows up as a difference.
    for (uint32_t i = 0; i < memory_get_ram_bytes(); i += 4) wr32(ram + i, i * 2654435761u);
    // Register 0 is hardwired to zero on MIPS; the others get distinct values.
    for (int i = 0; i < 32; i++) cpu.r[i] = i ? 0x1000u + i : 0;
    cpu.pc = kEntry + 0x40;
    // Deadlines lie ahead of the current cycle count, so a load that dropped them or reset them to
    // now would be noticed.
    cpu.gte_ready = psx_cycle_count + 100;
    cpu.muldiv_ready = psx_cycle_count + 7;
    cpu.ld_stall[3] = 2;
    fill_vram(0, 0, 64, 32, 0x00FF00);
  }

  // The writer allocates the buffer and the caller owns it, so it is copied and released with
  // free(). Passing another bios value produces a stream that does not belong to this machine.
  Bytes save(bool raw = false, uint32_t bios = kBios) {
    uint8_t* data = nullptr;
    size_t size = 0;
    int ok = raw ? boot_state_save_buffer_raw(&cpu, bios, kEntry, &data, &size)
                 : boot_state_save_buffer(&cpu, bios, kEntry, &data, &size);
    EXPECT_EQ(ok, 1);
    Bytes out(data, data + size);
    std::free(data);
    return out;
  }
  int load(const Bytes& s) { return boot_state_load_buffer(s.data(), s.size(), kBios, kEntry, &cpu); }

  // Changes RAM, VRAM, sound RAM, registers, interrupts and the latch.
  void perturb() {
    memory_get_ram_ptr()[0x1234] ^= 0xFF;
    fill_vram(128, 200, 32, 8, 0x0000FF);
    spu_get_ram_ptr()[0x2000] ^= 0x5A;
    cpu.r[4] ^= 0xDEAD;
    psx_irq_set_state(0x5, 0x7F);
    interrupts_set_cycles_since_vblank(1234);
    fntrace_restore_game_started(1);
    g_psx_icache_tv[5] = 0x80010000u;
  }
};

TEST_F(StateStream, WriterEmitsNineteenSectionsAndTheirChecksumsInOrderAtVersionNine) {
  Stream st = parse(save());
  const uint32_t h[9] = {rd32(&st.header[0]),  rd32(&st.header[4]),  rd32(&st.header[8]),
                         rd32(&st.header[12]), rd32(&st.header[16]), rd32(&st.header[20]),
                         rd32(&st.header[24]), rd32(&st.header[28]), rd32(&st.header[32])};
  // The eighth word, 20, is the section count: nineteen sections of state plus the checksum table
  // at the end.
  const uint32_t want[9] = {0x50535842u, 9, kBios, kEntry, g_psx_codegen_hash, 35, 18, 20, 0x19A97253u};
  for (int i = 0; i < 9; i++) EXPECT_EQ(h[i], want[i]) << "header word " << i;
  std::vector<uint32_t> ids;
  for (const Section& s : st.sections) ids.push_back(s.id);
  // Position and id drift apart after 13: id 14 comes behind 16, and index 16 holds id 18. The
  // tests that pick sections by index rely on this order.
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20, 23}));
  // The last section: each earlier section's id and the CRC-32 of its
  // payload as the loader sees it (inflated). Raw captures carry none.
  const Section& sums = st.sections.back();
  ASSERT_EQ(sums.payload.size(), 19u * 8);
  for (size_t i = 0; i < 19; i++) {
    const Section& sec = st.sections[i];
    Bytes plain = sec.payload;
    // Encoding 1 is zlib. Summing the inflated bytes ties the checksum to the content and not to
    // how well it was compressed.
    if (sec.encoding == 1) plain = inflate(sec.payload);
    EXPECT_EQ(rd32(&sums.payload[i * 8]), sec.id) << i;
    EXPECT_EQ(rd32(&sums.payload[i * 8 + 4]), crc32_compute(plain.data(), plain.size())) << "section " << sec.id;
  }
  EXPECT_EQ(find(parse(save(true)), 23), nullptr);

  // Compressed sinks: the 1024-byte scratchpad goes through zlib, the
  // 12-byte interrupt section is stored. Raw captures compress nothing.
  EXPECT_EQ(find(st, 3)->encoding, 1u);
  EXPECT_EQ(find(st, 4)->encoding, 0u);
  EXPECT_EQ(find(st, 4)->payload.size(), 12u);
  for (const Section& s : parse(save(true)).sections) EXPECT_EQ(s.encoding, 0u) << "section " << s.id;
}

TEST_F(StateStream, CpuSectionCarriesTheLeadingBitCountOfLzcs) {
  // LZCR counts the leading bits that equal the top bit. 0x00012345 starts with three zero digits
  // (12 bits) and then 0001 (3 more), giving 15; 0xFFFF0000 has 16 leading ones; all zeros and all
  // ones both give 32.
  struct {
    uint32_t lzcs, lzcr;
  } cases[] = {{0x00012345u, 15}, {0xFFFF0000u, 16}, {0, 32}, {0xFFFFFFFFu, 32}, {0x80000000u, 1}};
  for (auto& c : cases) {
    cpu.gte_data[30] = c.lzcs;
    cpu.gte_data[31] = 0x77;  // a stale backing word is not copied
    Stream st = parse(save(true));
    const uint8_t* words = find(st, 1)->payload.data();
    ASSERT_EQ(find(st, 1)->payload.size(), 524u);
    // The section is 131 words long. 35 + 32 = 67 words come before the data registers, so
    // register 30 is word 97 and register 31 is word 98.
    EXPECT_EQ(rd32(words + 4 * (35 + 32 + 30)), c.lzcs);
    EXPECT_EQ(rd32(words + 4 * (35 + 32 + 31)), c.lzcr) << std::hex << c.lzcs;
  }
}

TEST_F(StateStream, RawCapturesCopyOnlyDirtyVramRows) {
  uint8_t* buf = nullptr;
  size_t cap = 0, size = 0;
  // All calls share buf and cap, so from the second call on the writer gets its own earlier buffer
  // back and can reuse it.
  auto capture = [&]() {
    EXPECT_EQ(boot_state_capture_raw(&cpu, kBios, kEntry, &buf, &cap, &size), 1);
    return Bytes(buf, buf + size);
  };
  Bytes first = capture();
  // SetUp() reset the mirror, so there is nothing to compare with and all 512 rows are copied.
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  EXPECT_EQ(cap % 65536, 0u);
  uint8_t* kept = buf;

  Bytes second = capture();
  // Nothing was drawn since, so no row is copied, yet the section is still complete, as the
  // comparison below shows.
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  EXPECT_EQ(find(parse(second), 8)->payload, find(parse(first), 8)->payload);
  EXPECT_EQ(buf, kept);  // the buffer was reused

  // Ten rows from 300 on are touched, so exactly ten are copied. The other 502 have to be right
  // from before, which the comparison with the live VRAM proves.
  fill_vram(16, 300, 16, 10, 0xFF0000);
  Bytes third = capture();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 10u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  const Stream st = parse(third);
  const Bytes& vram = find(st, 8)->payload;
  // 512 rows of 2048 bytes, that is 1024 pixels of 16 bits each.
  ASSERT_EQ(vram.size(), 1048576u);
  EXPECT_EQ(std::memcmp(vram.data(), gpu_get_vram(), vram.size()), 0);

  // Without the mirror the next capture has to copy everything again, although the VRAM has not
  // changed.
  boot_state_vram_mirror_reset();
  capture();
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  std::free(buf);

  // The buffer and its capacity are both set or both empty.
  uint8_t one = 0;
  uint8_t* half = &one;
  size_t zero = 0, some = 64;
  uint8_t* none = nullptr;
  // First a buffer with capacity 0, then a null buffer with capacity 64; both calls must fail.
  EXPECT_EQ(boot_state_capture_raw(&cpu, kBios, kEntry, &half, &zero, &size), 0);
  EXPECT_EQ(boot_state_capture_raw(&cpu, kBios, kEntry, &none, &some, &size), 0);
}

TEST_F(StateStream, WriteLoadWriteGivesIdenticalBytes) {
  fntrace_restore_game_started(1);
  interrupts_set_cycles_since_vblank(4321);
  Bytes a = save();
  const CPUState before = cpu;
  perturb();
  // perturb() has just set this latch to the value the stream holds. It is cleared again, or the
  // check after the load would pass without a restore.
  fntrace_restore_game_started(0);
  g_boot_state_cpu_timing_restored = 0;
  ASSERT_EQ(load(a), 1);
  EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
  EXPECT_TRUE(fntrace_is_game_started());
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 4321u);
  EXPECT_EQ(cpu.gte_ready, psx_cycle_count + 100);
  EXPECT_EQ(std::memcmp(cpu.r, before.r, sizeof cpu.r), 0);
  // Equal bytes after a second write mean that every part the writer covers came back, including
  // those not checked one by one above.
  EXPECT_EQ(save(), a);

  // Raw streams load the same way; a resume check that refuses the pc makes
  // the load fail after the state was applied.
  Bytes raw = save(true);
  perturb();
  EXPECT_EQ(boot_state_load_buffer_checked(raw.data(), raw.size(), kBios, kEntry, &cpu,
                                           [](uint32_t) { return 0; }),
            0);
  // The checked load returned 0, yet the state equals the stream again: this failure does not undo
  // what was applied.
  EXPECT_EQ(save(true), raw);
}

TEST_F(StateStream, ReasonsNameTheBiosThenTheCodegenHash) {
  Bytes s = save(false, 0x11111111u);
  // The fifth header word is the codegen hash. Together with the foreign bios value it yields two
  // reasons in one text, joined by a comma in a fixed order.
  wr32(&s[16], g_psx_codegen_hash ^ 1);
  char reason[256];
  EXPECT_EQ(boot_state_check_buffer(s.data(), s.size(), 0x22222222u, kEntry, reason, sizeof reason), 0);
  char want[256];
  std::snprintf(want, sizeof want, "bios=11111111(want 22222222),codegen_hash=%08X(want %08X)",
                g_psx_codegen_hash ^ 1, g_psx_codegen_hash);
  EXPECT_STREQ(reason, want);
  // 20 bytes are less than the 36-byte header, so no field is compared and the only reason is the
  // truncation.
  EXPECT_EQ(boot_state_check_buffer(s.data(), 20, 0, 0, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing_or_truncated");
  s = save();
  EXPECT_EQ(boot_state_check_buffer(s.data(), s.size(), kBios, kEntry, reason, sizeof reason), 1);
  // The buffer still held the previous reason, so this also shows that success empties it.
  EXPECT_STREQ(reason, "");
}

TEST_F(StateStream, CorruptStreamsAreRefusedWithTheMachineUntouched) {
  // A raw stream has no checksum table, so an edited section is not caught by a checksum and each
  // case has to be refused by the check it is named after.
  const Bytes good = save(true);
  const Stream st = parse(good);
  // The machine now differs from the stream. If a refused stream were applied even in part, the
  // machine would move back towards it and no longer match the copy taken next.
  perturb();
  const Bytes machine = save(true);
  const CPUState regs = cpu;

  auto edit = [&](auto change) {
    Stream s = st;
    change(s);
    return assemble(s);
  };
  // Removes by id rather than by position, since the two do not run in step.
  auto drop = [](Stream& s, uint32_t id) {
    for (size_t i = 0; i < s.sections.size(); i++)
      if (s.sections[i].id == id) s.sections.erase(s.sections.begin() + i);
  };
  const uint32_t ram_bytes = memory_get_ram_bytes();
  // 40 MiB of zeros deflate to very little. One such section stays below the 64 MiB total, two
  // declare 80 MiB and exceed it.
  const Bytes zeros40(40u << 20, 0);
  const Bytes bomb = zlib_payload(40u << 20, zeros40);
  Bytes short_header = good;
  // The stream header, the whole first section (16 + 524 bytes) and then 8 of the 16 bytes of the
  // next section header.
  short_header.resize(36 + 16 + 524 + 8);
  Bytes past_end = good;
  // The last payload is 48 bytes long and its length field starts 8 bytes ahead of it, so this
  // turns 48 into 49.
  wr32(&past_end[good.size() - 48 - 8], 49);  // the last section (CPU timing) claims one byte more
  Bytes huge_length = good;
  // The upper half of the first section's 64-bit length; a reader that looked at the lower half
  // alone would still see a valid 524.
  wr32(&huge_length[36 + 12], 1);  // 2^32 + 524 bytes
  Bytes no_sections = good;
  wr32(&no_sections[28], 0);
  Bytes many_sections = good;
  wr32(&many_sections[28], 257);

  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"encoding 2", edit([](Stream& s) { s.sections[5].encoding = 2; })},
      {"short section header", short_header},
      {"payload past the end", past_end},
      {"payload length above 64 MiB", huge_length},
      {"section count 0", no_sections},
      {"section count 257", many_sections},
      {"inflate size mismatch",
       edit([&](Stream& s) {
         Section& ram = s.sections[1];
         // Declares the full RAM size but holds 4096 bytes less, so the deflated data is valid in
         // itself and only the sizes disagree.
         ram.payload = zlib_payload(ram_bytes, Bytes(ram.payload.begin(), ram.payload.end() - 4096));
         ram.encoding = 1;
       })},
      {"duplicate 18", edit([](Stream& s) { s.sections.push_back({18, 0, {1, 0, 0, 0}}); })},
      {"game started 2", edit([](Stream& s) { s.sections[16].payload = {2, 0, 0, 0}; })},
      {"version 9 without 18", edit([&](Stream& s) { drop(s, 18); })},
      {"22 in version 9", edit([](Stream& s) { s.sections.push_back({22, 0, {1, 2, 3, 4}}); })},
      {"RAM of the wrong size", edit([](Stream& s) { s.sections[1].payload.resize(4096); })},
      {"missing RAM", edit([&](Stream& s) { drop(s, 2); })},
      {"RAM declaring 64 MiB", edit([](Stream& s) {
         s.sections[1].encoding = 1;
         s.sections[1].payload = zlib_payload(64u << 20, Bytes(64, 0));
       })},
      {"inflate bomb over 64 MiB in all", edit([&](Stream& s) {
         s.sections.push_back({40, 1, bomb});
         s.sections.push_back({41, 1, bomb});
       })},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(c.stream), 0) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << c.name << ": " << err;
    // The first newline is also the last character, so the refusal is exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": one line, got " << err;
    // Compared inside EXPECT_TRUE, a failure prints the case name and not megabytes of stream.
    EXPECT_TRUE(save(true) == machine) << c.name << " changed the machine";
    // The comparison stops at read32, so that member and whatever follows it are left out.
    EXPECT_EQ(std::memcmp(&cpu, &regs, offsetof(CPUState, read32)), 0) << c.name;
  }
}

// A section changed and rebuilt with valid lengths (stored or deflated
// again) no longer matches the checksum the writer added: the load is
// refused before anything changes. A stream without the checksums (an older
// writer's) still loads.
TEST_F(StateStream, ChangedSectionsOfAChecksummedStreamAreRefusedBeforeAnythingChanges) {
  // Written compressed, not raw, because only this form carries the checksum table.
  const Bytes good = save();
  const Stream st = parse(good);
  perturb();
  const Bytes machine = save(true);
  const CPUState regs = cpu;
  // Falls back to index 0 when the id is missing, so it is to be used with ids that the writer is
  // known to emit.
  auto index_of = [&](uint32_t id) {
    for (size_t i = 0; i < st.sections.size(); i++)
      if (st.sections[i].id == id) return i;
    return size_t(0);
  };
  auto edit = [&](auto change) {
    Stream s = st;
    change(s);
    return assemble(s);
  };
  struct Case {
    const char* name;
    Bytes stream;
  } cases[] = {
      {"a timer byte changed", edit([&](Stream& s) { s.sections[index_of(5)].payload[0] ^= 1; })},
      {"RAM changed and deflated again", edit([&](Stream& s) {
         Section& ram = s.sections[index_of(2)];
         Bytes data = inflate(ram.payload);
         data[0x4000] ^= 0x40;
         ram.payload = zlib_payload(uint32_t(data.size()), data);
       })},
      {"a checksum naming another section", edit([](Stream& s) { s.sections.back().payload[0] ^= 1; })},
      {"a checksum table one entry short", edit([](Stream& s) { s.sections.back().payload.resize(18 * 8); })},
      {"the checksums not last", edit([](Stream& s) { s.sections.push_back({40, 0, Bytes(3, 1)}); })},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(c.stream), 0) << c.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": one line, got " << err;
    EXPECT_TRUE(save(true) == machine) << c.name << " changed the machine";
    EXPECT_EQ(std::memcmp(&cpu, &regs, offsetof(CPUState, read32)), 0) << c.name;
  }
  Stream old = st;
  // assemble() lowers the section count to match, so the stream is simply one without a table.
  old.sections.pop_back();
  EXPECT_EQ(load(assemble(old)), 1) << "without the checksums";
  // The load just above put the state back, so it has to be changed again for the next load to
  // prove anything.
  perturb();
  EXPECT_EQ(load(good), 1);
  EXPECT_EQ(memory_get_ram_ptr()[0x1234], inflate(st.sections[index_of(2)].payload)[0x1234]);
}

TEST_F(StateStream, LoaderAcceptsUnknownShortAndOlderSections) {
  const Stream st = parse(save(true));
  struct Case {
    const char* name;
    Stream stream;
    uint32_t vblank_cycles;
  } cases[] = {{"unknown section 40", st, 999}, {"8-byte interrupt section", st, 0}, {"version 8 without 18", st, 999}};
  // Two sections with the same unknown id, one deflated and one stored with an odd length of 3: an
  // unknown id is skipped, even when repeated.
  cases[0].stream.sections.push_back({40, 1, zlib_payload(16, Bytes(16, 9))});
  cases[0].stream.sections.push_back({40, 0, Bytes(3, 1)});
  Bytes& irq = cases[1].stream.sections[3].payload;
  // The third word, the cycles since vblank, is cut off. The loader then has to set 0 and not keep
  // the 1234 that perturb() leaves behind.
  irq.resize(8);
  // The second header word is the version. Lowering it to 8 is what makes the missing section 18
  // acceptable.
  wr32(&cases[2].stream.header[4], 8);
  cases[2].stream.sections.erase(cases[2].stream.sections.begin() + 16);
  // 999 differs from the 1234 of perturb(), so the value after the load can only come from the
  // stream.
  wr32(cases[0].stream.sections[3].payload.data() + 8, 999);
  wr32(cases[2].stream.sections[3].payload.data() + 8, 999);
  for (const Case& c : cases) {
    Bytes s = assemble(c.stream);
    // Bytes after the counted sections are not read.
    s.insert(s.end(), {1, 2, 3, 4, 5, 6, 7});
    perturb();
    EXPECT_EQ(load(s), 1) << c.name;
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), c.vblank_cycles) << c.name;
    EXPECT_EQ(memory_get_ram_ptr()[0x1234], st.sections[1].payload[0x1234]) << c.name;
  }
}

TEST_F(StateStream, CpuTimingFlagFollowsTheLastLoadedStream) {
  // A load that is never resynced (a rollback) leaves the flag set; the
  // next stream without CPU timing must still have its timing reset.
  Stream st = parse(save(true));
  ASSERT_EQ(load(assemble(st)), 1);
  ASSERT_EQ(g_boot_state_cpu_timing_restored, 1);
  st.sections.erase(st.sections.end() - 1);  // CPU timing, the last section
  // A raw stream has nineteen sections, so eighteen remain.
  ASSERT_EQ(st.sections.size(), 18u);
  ASSERT_EQ(load(assemble(st)), 1);
  EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);
  // Far in the future on purpose: since the flag is 0, the resync has to pull this deadline back
  // to the current cycle.
  cpu.muldiv_ready = psx_cycle_count + 1000000;
  psx_cycles_resync_after_restore(&cpu);
  EXPECT_EQ(cpu.muldiv_ready, psx_cycle_count);
}

TEST_F(StateStream, FilesAreReplacedWholeAndReadBack) {
  auto dir = std::filesystem::temp_directory_path() / ("kestrova_state_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "slot1.pst").string();
  {
    // An older, longer file at the path is replaced whole.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 8 MiB is more than the state needs, so a writer that merely overwrote the start would leave
    // a longer file, and the size check below would fail.
    Bytes junk(8u << 20, 0xEE);
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, path.c_str()), 1);
  Bytes a = save();
  EXPECT_EQ(std::filesystem::file_size(path), a.size());
  perturb();
  ASSERT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &cpu), 1);
  EXPECT_EQ(save(), a);
  // The parent directory does not exist; the save reports failure by returning 0.
  EXPECT_EQ(boot_state_save(&cpu, kBios, kEntry, (dir / "no/such/dir.pst").string().c_str()), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load((dir / "absent.pst").string().c_str(), kBios, kEntry, &cpu), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("boot_state: reject — missing "), std::string::npos) << err;
  // 10 bytes cannot hold the header, so the size is reported before any content is looked at.
  std::filesystem::resize_file(path, 10);
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &cpu), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("boot_state: reject — bad size 10 for "), std::string::npos) << err;

  // The boot capture writes once when armed, and never when not.
  std::string boot = (dir / "boot.pst").string();
  boot_state_trigger_capture(&cpu);
  boot_state_set_capture(boot.c_str(), kBios, kEntry);
  boot_state_trigger_capture(&cpu);
  EXPECT_TRUE(std::filesystem::exists(boot));
  // The file is removed so that a second write would be visible: the capture disarmed itself after
  // the first.
  std::filesystem::remove(boot);
  boot_state_trigger_capture(&cpu);
  EXPECT_FALSE(std::filesystem::exists(boot));
  std::filesystem::remove_all(dir);
}

TEST_F(StateStream, RingCapturesLoadBackAndEvictTheOldest) {
  // Room for two captures, so the third save has to push out tick 1.
  RbeSnapRing* ring = rbe_snap_ring_create(2);
  ASSERT_NE(ring, nullptr);
  for (uint32_t tick = 1; tick <= 3; tick++) {
    // The tick is stored in a register too, so the state loaded below tells which capture it came
    // from.
    cpu.r[2] = tick;
    ASSERT_EQ(psx_capture_ring_save(ring, tick, &cpu, kBios, kEntry), 1);
  }
  size_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(ring, 1, &size), nullptr);
  // The bytes are not freed here and are used before the ring is destroyed, as they belong to it.
  const uint8_t* two = rbe_snap_ring_peek(ring, 2, &size);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(boot_state_load_buffer(two, size, kBios, kEntry, &cpu), 1);
  EXPECT_EQ(cpu.r[2], 2u);
  rbe_snap_ring_destroy(ring);
}

}  // namespace
