/*
 * Checks the emulated memory map through the guest access functions: RAM mirrors, scratchpad,
 * BIOS, register window, mod windows, and the paths that divert or drop an access. Tests on the
 * fixture boot the core first, then store at one address and read back through another address or
 * width. The runtime's counters are global, so checks compare them with a value read beforehand.
 * The DMA depth, lockstep mode and cache isolation bit change where an access goes; the tests
 * clear the global flags again because later accesses depend on them.
 */
#include <gtest/gtest.h>

#include "runtime/core/guest_tty.h"
#include "runtime/core/timers.h"
#include "tests/core/core_fixture.h"
#include "runtime/gpu/gpu.h"

namespace {

class Memory : public ::testing::Test {
 protected:
  // The access functions take no context, yet the isolation test steers them through ctx.cop0. The
  // object given to boot_core must therefore stay alive while a test makes accesses.
  CPUState ctx;
  void SetUp() override { boot_core(&ctx); }
};

// With 2 MB active the address is folded by 0x1FFFFF, so 0x80600010 and 0x00400010 both reach
// offset 0x10. Words are little-endian: of 0xCAFEBABE, the halfword at +2 is 0xCAFE and the byte
// at +1 is 0xBA.
TEST_F(Memory, RamMirrorsFollowTheActiveSize) {
  psx_write_word(0x00000010, 0xCAFEBABE);
  for (uint32_t a : {0x00200010u, 0x00400010u, 0x00600010u, 0x80600010u, 0xA0000010u, 0x80000010u})
    EXPECT_EQ(psx_read_word(a), 0xCAFEBABEu) << std::hex << a;
  EXPECT_EQ(psx_read_half(0x80200012), 0xCAFEu);
  EXPECT_EQ(psx_read_byte(0xA0600011), 0xBAu);
  // RAM_SIZE is plain storage: the BIOS's SetMem value 0x888 (2 MB bank) and
  // even 0 leave the mirrors as the session's RAM size set them.
  for (uint32_t v : {0x888u, 0u}) {
    psx_write_word(0x1F801060, v);
    EXPECT_EQ(psx_read_word(0x1F801060), v);
    EXPECT_EQ(psx_read_word(0x80600010), 0xCAFEBABEu) << std::hex << v;
  }

  // Boots again with 8 MB. The mask grows to 0x7FFFFF, so 0x00200010 no longer folds onto 0x10 and
  // the two words keep separate values.
  boot_core(&ctx, true);
  EXPECT_TRUE(psx_ram_8mb_active());
  EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
  psx_write_word(0x00000010, 1);
  psx_write_word(0x00200010, 2);
  EXPECT_EQ(psx_read_word(0x80000010), 1u);
  EXPECT_EQ(psx_read_word(0x80200010), 2u);
  // The size request is kept outside ctx, so it is withdrawn here to keep it from reaching a later
  // test.
  psx_ram_reset_size_request();
}

TEST_F(Memory, ScratchpadBiosAndCacheControl) {
  // Offset 0x3FC is the last word of the 1 KB scratchpad. Its lowest byte, 0x44, is stored first,
  // and the upper halfword 0x1122 is at 0x3FE.
  psx_write_word(0x1F8003FC, 0x11223344);
  EXPECT_EQ(psx_read_word(0x9F8003FC), 0x11223344u);
  EXPECT_EQ(psx_read_half(0x1F8003FE), 0x1122u);
  EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FC], 0x44);
  // BIOS: readable at every segment, writes dropped and counted.
  const uint8_t* rom = memory_get_bios_ptr();
  // Builds the little-endian word by hand. The top byte is cast first because shifting a promoted
  // int of 0x80 or more by 24 would overflow it.
  uint32_t w = rom[0x100] | rom[0x101] << 8 | rom[0x102] << 16 | (uint32_t)rom[0x103] << 24;
  EXPECT_EQ(psx_read_word(0xBFC00100), w);
  EXPECT_EQ(psx_read_word(0x1FC00100), w);
  uint64_t dropped = g_unmapped_writes;
  psx_write_word(0xBFC00100, 0);
  EXPECT_EQ(psx_read_word(0xBFC00100), w);
  EXPECT_EQ(g_unmapped_writes, dropped + 1);
  // 0x1FC00000 plus the 512 KB ROM is 0x1FC80000, the first address after it.
  EXPECT_EQ(psx_read_word(0x1FC80000), 0u);
  // KSEG2: only the cache-control word exists.
  psx_write_word(0xFFFE0130, 0x1E988);
  EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
  // Ignored KSEG2 accesses have their own pair of counters, apart from the unmapped ones.
  uint64_t r = g_kseg2_ignored_reads, wr = g_kseg2_ignored_writes;
  EXPECT_EQ(psx_read_word(0xFFFE0000), 0u);
  psx_write_word(0xFFFE0004, 5);
  EXPECT_EQ(g_kseg2_ignored_reads, r + 1);
  EXPECT_EQ(g_kseg2_ignored_writes, wr + 1);
}

TEST_F(Memory, UnmappedAccessesReadTheirFillAndAreCounted) {
  struct Case {
    uint32_t addr;
    uint32_t fill;
  } cases[] = {
      {0x00800000, 0},           // past main RAM's 8 MB window
      {0x9F000000, 0xFFFFFFFF},  // expansion region 1, nothing allocated
      {0x1F100000, 0xFFFFFFFF},  // expansion region 1 past the mod window
      {0xBF7FFFFC, 0xFFFFFFFF},  // last word of expansion region 1
      {0x1F800400, 0},           // after the 1 KB scratchpad
      {0x1F804000, 0},           // past the register window
      {0x1FA00000, 0},           // between the register window and the BIOS
      {0x1FE00000, 0},           // past the BIOS
  };
  for (const Case& c : cases) {
    uint64_t r = g_unmapped_reads, w = g_unmapped_writes;
    EXPECT_EQ(psx_read_word(c.addr), c.fill) << std::hex << c.addr;
    // The byte read returns the full 32-bit fill, so expansion region 1 gives 0xFFFFFFFF here and
    // not 0xFF.
    EXPECT_EQ(psx_read_byte(c.addr), c.fill) << std::hex << c.addr;
    psx_write_word(c.addr, 0x12345678);
    psx_write_byte(c.addr, 0x12);
    EXPECT_EQ(psx_read_word(c.addr), c.fill) << std::hex << c.addr;
    // Each case makes three reads (word, byte, word again) and two writes, hence the differences
    // of 3 and 2.
    EXPECT_EQ(g_unmapped_reads - r, 3u) << std::hex << c.addr;
    EXPECT_EQ(g_unmapped_writes - w, 2u) << std::hex << c.addr;
  }
}

TEST_F(Memory, ModWindowsMapOnlyTheirUsedPrefix) {
  EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
  EXPECT_EQ(psx_read_half(0x1F000000), 0xFFFFFFFFu);
  EXPECT_EQ(psx_read_byte(0x9F000000), 0xFFFFFFFFu);
  EXPECT_EQ(psx_read_word(0x00800000), 0u);
  EXPECT_EQ(psx_read_word(0x01000000), 0u);

  // Only 6 bytes become mapped. The word at +0 fits, the word at +4 would need bytes 4 to 7, and
  // the halfword at +4 ends exactly at 6. That halfword reading 0 shows the dropped store left no
  // partial data behind.
  uint32_t a = psx_mod_memory_alloc(6, 4);
  EXPECT_EQ(a, 0x9F000000u);
  psx_write_word(a, 0xA5A5A5A5);
  EXPECT_EQ(psx_read_word(a), 0xA5A5A5A5u);
  psx_write_word(a + 4, 0x12345678);  // straddles the used end: dropped
  EXPECT_EQ(psx_read_word(a + 4), 0xFFFFFFFFu);
  EXPECT_EQ(psx_read_half(a + 4), 0u);

  // The window begins at physical 0x00800000, so the KSEG0 store at +12, its last word, is visible
  // through the low address too.
  uint32_t g = psx_mod_gpu_dma_memory_alloc(16, 16);
  EXPECT_EQ(g, 0x80800000u);
  psx_write_word(g + 12, 77);
  EXPECT_EQ(psx_read_word(0x00800000 + 12), 77u);
  // Zero sizes and alignments that are not a power of two are refused with 0, an address that lies
  // in neither window.
  EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(4, 3), 0u);
}

// Uses no fixture because it loads the ROM itself. Of a 600 KB file only the first
// kPsxBiosRomBytes count: the last ROM byte still follows the i * 7 + 3 pattern at its offset, and
// the checksum is the wrapping 32-bit sum of the little-endian words.
TEST(MemoryBios, LoadRulesAndChecksum) {
  std::string big = write_test_bios(600 * 1024, "big.bin");
  memory_init(big.c_str());
  const uint8_t* rom = memory_get_bios_ptr();
  EXPECT_EQ(rom[kPsxBiosRomBytes - 1], (uint8_t)((kPsxBiosRomBytes - 1) * 7 + 3));
  uint32_t sum = 0;
  for (uint32_t i = 0; i < kPsxBiosRomBytes; i += 4)
    sum += rom[i] | rom[i + 1] << 8 | rom[i + 2] << 16 | (uint32_t)rom[i + 3] << 24;
  EXPECT_EQ(memory_get_bios_checksum(), sum);

  std::string small = write_test_bios(256 * 1024, "small.bin");
  // EXPECT_EXIT runs the load in a child process, so its exit(1) does not end the test run.
  EXPECT_EXIT(memory_init(small.c_str()), ::testing::ExitedWithCode(1), "FATAL: BIOS file .* is 262144 bytes");
  EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), ::testing::ExitedWithCode(1),
              "FATAL: cannot open BIOS file: /nonexistent/bios.bin");
}

TEST_F(Memory, RegisterReadRoutingAndOpenBus) {
  struct Case {
    uint32_t addr;
    int size;
    bool counted;
  };
  // The access width is part of the routing. Each case reads 0, and the last field says whether
  // that read also raises the open-bus counter.
  const Case cases[] = {
      {0x1F801814, 2, true},   // GPUSTAT halfword
      {0x1F801814, 1, true},   // GPUSTAT byte
      {0x1F801800, 2, true},   // CD-ROM halfword
      {0x1F801064, 4, true},   // beyond RAM_SIZE
      {0x1F801130, 4, true},   // gap after the timers
      {0x1F801100, 1, true},   // timer byte
      {0x1F801C00, 1, true},   // SPU byte
      {0x1F802000, 4, false},  // expansion 2 word: 0, not counted
      {0x1F802000, 1, false},
      {0x1F802000, 2, true},
  };
  for (const Case& c : cases) {
    uint64_t before = g_io_openbus_reads;
    uint32_t v = c.size == 4 ? psx_read_word(c.addr) : c.size == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
    EXPECT_EQ(v, 0u) << std::hex << c.addr;
    EXPECT_EQ(g_io_openbus_reads - before, c.counted ? 1u : 0u) << std::hex << c.addr << " size " << c.size;
  }
  EXPECT_EQ(psx_read_word(0x1F801814), gpu_read_gpustat());  // GPUSTAT word reaches the GPU
  // Slot 0 of the access counter is raised by register reads.
  uint64_t n = g_mmio_access_count[0];
  psx_read_word(0x1F8010F0);
  EXPECT_EQ(g_mmio_access_count[0], n + 1);
  EXPECT_EQ(psx_read_word(0x1F8010F0), kDmaDpcrReset);
  EXPECT_EQ(psx_read_half(0x1F8010F2), kDmaDpcrReset >> 16);
  EXPECT_EQ(psx_read_byte(0x1F8010F1), (kDmaDpcrReset >> 8) & 0xFF);
}

// A narrow store replaces only its own lane of the 32-bit register: 0xAA at +2 turns 0x11223344
// into 0x11AA3344, and 0x56 at +1 turns the timer target 0x1234 into 0x5634.
TEST_F(Memory, RegisterWritesMergeLanes) {
  psx_write_word(0x1F801000, 0x11223344);
  psx_write_byte(0x1F801002, 0xAA);
  EXPECT_EQ(psx_read_word(0x1F801000), 0x11AA3344u);
  psx_write_half(0x1F801062, 0xBEEF);
  EXPECT_EQ(psx_read_word(0x1F801060), 0xBEEF0000u);
  psx_write_half(0x1F8010F2, 0x0000);
  EXPECT_EQ(psx_read_word(0x1F8010F0), kDmaDpcrReset & 0xFFFF);
  psx_write_word(0x1F801108, 0x1234);     // timer 0 target
  psx_write_byte(0x1F801109, 0x56);       // byte write merges with the register's value
  EXPECT_EQ(psx_read_word(0x1F801108), 0x5634u);
  // Three stores follow but only the first two are counted, because a word store to expansion 2 is
  // ignored without a trace.
  uint64_t open = g_io_openbus_writes;
  psx_write_half(0x1F801810, 1);           // GP0 halfword
  psx_write_byte(0x1F801C00, 1);           // SPU byte
  psx_write_word(0x1F802000, 1);           // expansion 2 word: ignored
  EXPECT_EQ(g_io_openbus_writes, open + 2);
  psx_guest_tty_reset();
  for (char ch : std::string("hi\n")) psx_write_byte(0x1F802023, (uint8_t)ch);
  uint8_t out[8];
  EXPECT_EQ(psx_guest_tty_snapshot(out, sizeof out, nullptr), 3u);
  EXPECT_EQ(out[0], 'h');
}

TEST_F(Memory, InterruptRegisterWrites) {
  psx_irq_set_mask_raw(0);
  uint32_t idx0, count0;
  // The index taken before the store is the ring slot that the next mask write fills, so the new
  // record is read at idx0.
  memory_get_imask_trace(&idx0, &count0);
  psx_write_byte(0x1F801075, 0x01);
  EXPECT_EQ(psx_irq_mask(), 0x100u);
  uint32_t idx, count;
  const PsxImaskTraceRecord* ring = memory_get_imask_trace(&idx, &count);
  EXPECT_EQ(count, count0 + 1);
  EXPECT_EQ(ring[idx0].width_bits, 8);
  EXPECT_EQ(ring[idx0].new_mask, 0x100u);
  psx_irq_set_mask_raw(0x7FF);
  // The byte lands in bits 8 to 15 and the low byte survives: 0x7FF becomes 0x1FF.
  psx_write_byte(0x1F801075, 0x01);
  EXPECT_EQ(psx_irq_mask(), 0x1FFu);
  // Only changes of bit 7 count. From 0x1FF, writing 0 clears it once and writing all ones sets it
  // once; the mask keeps just 11 bits, 0x7FF.
  uint32_t set0 = memory_get_imask_bit7_set_count(), clr0 = memory_get_imask_bit7_clear_count();
  psx_write_half(0x1F801074, 0x000);
  psx_write_word(0x1F801074, 0xFFFFFFFF);
  EXPECT_EQ(psx_irq_mask(), 0x7FFu);
  EXPECT_EQ(memory_get_imask_bit7_clear_count(), clr0 + 1);
  EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + 1);

  psx_irq_set_state(0x7FF, 0);
  psx_write_half(0x1F801072, 0);  // upper lane: no I_STAT bits there
  EXPECT_EQ(psx_irq_stat(), 0x7FFu);
  uint64_t acks = g_vblank_ack_count;
  // A status write is ANDed with the pending bits: 0x7FF & 0x5 leaves 0x5. Bit 0 stays pending, so
  // no VBlank acknowledge is counted until the write of 0 clears it.
  psx_write_word(0x1F801070, 0x5u);  // zeros acknowledge
  EXPECT_EQ(psx_irq_stat(), 0x5u);
  EXPECT_EQ(g_vblank_ack_count, acks);
  psx_write_half(0x1F801070, 0);
  EXPECT_EQ(psx_irq_stat(), 0u);
  EXPECT_EQ(g_vblank_ack_count, acks + 1);
}

TEST_F(Memory, InterruptWordShortReadMatchesTheGeneralRead) {
  // The test accepts the KUSEG, KSEG0 and KSEG1 forms of the two registers but rejects neighbours,
  // KSEG2 and RAM addresses with the same low bits.
  for (uint32_t a : {0x1F801070u, 0x1F801074u, 0x9F801070u, 0xBF801074u})
    EXPECT_TRUE(psx_is_irq_word(a)) << std::hex << a;
  for (uint32_t a : {0x1F80106Cu, 0x1F801078u, 0xFF801070u, 0x00801070u, 0x1F801170u})
    EXPECT_FALSE(psx_is_irq_word(a)) << std::hex << a;
  psx_irq_set_state(0x405, 0x0C1);
  for (uint32_t a : {0x1F801070u, 0x9F801074u, 0xBF801070u}) {
    uint64_t n = g_mmio_access_count[0];
    uint32_t general = psx_read_word(a);
    EXPECT_EQ(g_mmio_access_count[0], n + 1);
    // The short read must return the same value and also count as a register access, or the
    // counter would differ between the two paths. Address bit 2 selects mask over status.
    EXPECT_EQ(psx_read_irq_word(a), general) << std::hex << a;
    EXPECT_EQ(g_mmio_access_count[0], n + 2);
    EXPECT_EQ(general, (a & 4u) ? 0x0C1u : 0x405u);
  }
}

TEST_F(Memory, IsolatedCacheDropsGuestStoresOnly) {
  psx_write_word(0x80001000, 0x1111);
  // Status bit 16 isolates the cache: CPU stores are dropped while reads still see RAM. A nonzero
  // DMA depth or the host write function bypasses that check.
  ctx.cop0[kCop0Sr] |= 0x10000;
  psx_write_word(0x80001000, 0x2222);
  EXPECT_EQ(psx_read_word(0x80001000), 0x1111u);
  g_dma_exec_depth = 1;
  psx_write_word(0x80001000, 0x3333);
  g_dma_exec_depth = 0;
  EXPECT_EQ(psx_read_word(0x80001000), 0x3333u);
  psx_host_write_word(0x80001000, 0x4444);
  EXPECT_EQ(psx_read_word(0x80001000), 0x4444u);
  // With the scratchpad enabled and the code cache off, isolated stores reach the scratchpad.
  ctx.cop0[kCop0Sr] &= ~0x10000u;
  psx_write_word(0xFFFE0130, 0x80);
  ctx.cop0[kCop0Sr] |= 0x10000;
  // The store goes to scratchpad offset 0x104 instead of RAM, where the same address still reads
  // 0.
  psx_write_word(0x00000104, 0xABCD);
  EXPECT_EQ(memory_get_scratchpad_ptr()[0x104], 0xCD);
  EXPECT_EQ(psx_read_word(0x104), 0u);
}

TEST_F(Memory, LockstepReplayKeepsMemory) {
  psx_write_word(0x2000, 5);
  // In mode 2 neither the store nor the load touches RAM, so the 5 is still there once the mode is
  // cleared.
  g_ls_mode = 2;
  psx_write_word(0x2000, 6);
  EXPECT_EQ(psx_read_word(0x2000), 0u);  // the replay hook answers
  g_ls_mode = 0;
  EXPECT_EQ(psx_read_word(0x2000), 5u);
}

TEST_F(Memory, PeekWord) {
  psx_write_word(0x1FFFFC, 9);
  uint32_t v = 0;
  // Returns 1 only for aligned words in RAM, scratchpad or BIOS; registers and KSEG2 give 0. A
  // null output pointer just asks whether the address is readable.
  EXPECT_EQ(psx_peek_word(0x801FFFFC, &v), 1);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(psx_peek_word(0x801FFFFE, &v), 0);  // misaligned
  EXPECT_EQ(psx_peek_word(0xFFFE0130, &v), 0);
  EXPECT_EQ(psx_peek_word(0x1F8003FC, nullptr), 1);
  EXPECT_EQ(psx_peek_word(0x1F800400, nullptr), 0);
  EXPECT_EQ(psx_peek_word(0xBFC7FFFC, nullptr), 1);
  EXPECT_EQ(psx_peek_word(0x1F801070, nullptr), 0);
}

// Read slots that count their calls, to see which reads left the fast path.
int g_slot_calls;
// Forwards to the general read, so the values stay right while the call is counted.
uint32_t counting_read32(uint32_t a) {
  g_slot_calls++;
  return psx_read_word(a);
}
uint32_t counting_read16(uint32_t a) {
  g_slot_calls++;
  return psx_read_half(a);
}

TEST_F(Memory, InlineRamReadFastPathConditions) {
  ctx.read32 = counting_read32;
  ctx.read16 = counting_read16;
  psx_write_word(0x1FFFF8, 0x01020304);
  g_slot_calls = 0;
  EXPECT_EQ(psx_native_span_word(&ctx, 0x801FFFF8), 0x01020304u);
  EXPECT_EQ(psx_native_span_half(&ctx, 0x801FFFFA), 0x0102u);
  EXPECT_EQ(g_slot_calls, 0);
  // A word at offset 0x1FFFFD would end at 0x200000, one byte past 2 MB. The next two addresses
  // are not RAM, so all three reads go through the slot.
  psx_native_span_word(&ctx, 0x801FFFFD);  // within the last three bytes of the mask
  psx_native_span_word(&ctx, 0xC0000000);
  psx_native_span_word(&ctx, 0x1F800000);
  EXPECT_EQ(g_slot_calls, 3);
  // Any one of these flags alone must force the slot call; a fast read would bypass the handling
  // it asks for.
  int* flags[] = {&g_ls_mode, &g_ls_replay_active, &g_ram_read_watch_active, &g_ds_recording};
  for (int* f : flags) {
    g_slot_calls = 0;
    *f = 1;
    psx_native_span_word(&ctx, 0x80000000);
    *f = 0;
    EXPECT_EQ(g_slot_calls, 1);
  }
  g_slot_calls = 0;
  g_dma_exec_depth = 1;
  psx_native_span_half(&ctx, 0x80000000);
  g_dma_exec_depth = 0;
  EXPECT_EQ(g_slot_calls, 1);
}

TEST_F(Memory, UnalignedWordHelpers) {
  // The bytes from 0x100 are 11 22 33 44. At offset 1, lwl puts bytes 0 to 1 in the upper half and
  // lwr puts bytes 1 to 3 in the low 24 bits, each keeping the rest of the register. swl then
  // stores AABB in bytes 0 to 1, and swr at offset 2 stores CCDD in bytes 2 to 3.
  psx_write_word(0x100, 0x44332211);
  EXPECT_EQ(psx_lwl(&ctx, 0x101, 0xAABBCCDD), 0x2211CCDDu);
  EXPECT_EQ(psx_lwr(&ctx, 0x101, 0xAABBCCDD), 0xAA443322u);
  psx_swl(&ctx, 0x101, 0xAABBCCDD);
  EXPECT_EQ(psx_read_word(0x100), 0x4433AABBu);
  psx_swr(&ctx, 0x102, 0xAABBCCDD);
  EXPECT_EQ(psx_read_word(0x100), 0xCCDDAABBu);
}

}  // namespace
