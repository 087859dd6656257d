#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/spu/spu.h"
#include "tests/core/core_fixture.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0, kDicr = 0x1F8010F4;
uint32_t madr(int ch) { return 0x1F801080 + 16 * ch; }
uint32_t bcr(int ch) { return madr(ch) + 4; }
uint32_t chcr(int ch) { return madr(ch) + 8; }
constexpr uint32_t kAllEnabled = kDmaDpcrReset | 0x08888888u;
constexpr uint32_t kBusy = 1u << 24, kFromRam = 1, kSync1 = 1u << 9, kSync2 = 2u << 9, kStepBack = 2;

class Dma : public ::testing::Test {
 protected:
  CPUState ctx;
  void SetUp() override {
    boot_core(&ctx);
    psx_irq_set_state(0, 0);
    dma_write(kDpcr, kAllEnabled);
  }
  bool dma_irq() { return psx_irq_stat() & (1u << kIrqDma); }
};

TEST_F(Dma, ResetValuesAndOpenBus) {
  dma_init();
  EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
  EXPECT_EQ(dma_read(kDicr), 0u);
  uint64_t r = g_io_openbus_reads, w = g_io_openbus_writes;
  EXPECT_EQ(dma_read(0x1F8010F8), 0u);
  dma_write(0x1F8010FC, 1);
  EXPECT_EQ(g_io_openbus_reads, r + 1);
  EXPECT_EQ(g_io_openbus_writes, w + 1);
  EXPECT_EQ(dma_read(madr(2) + 12), 0u);
}

TEST_F(Dma, DicrFlagsAndMasterInterrupt) {
  dma_write(kDicr, 0x00800000u | (1u << 18));
  // GPU block transfer of zero words completes at once.
  dma_write(bcr(2), 0x00010000);
  dma_write(chcr(2), kBusy | kSync1 | kFromRam);
  EXPECT_EQ(dma_read(kDicr), 0x84840000u);
  EXPECT_TRUE(dma_irq());
  const DmaTraceRecord* ring;
  uint64_t seq = dma_debug_get_trace(&ring);
  ASSERT_GE(seq, 3u);
  EXPECT_EQ(ring[(seq - 3) % kDmaTraceRecords].kind, 87u);  // DICR write
  EXPECT_EQ(ring[(seq - 2) % kDmaTraceRecords].kind, 83u);  // start
  EXPECT_EQ(ring[(seq - 1) % kDmaTraceRecords].kind, 67u);  // completion
  EXPECT_EQ(ring[(seq - 1) % kDmaTraceRecords].dicr_after, 0x84840000u);
  EXPECT_EQ(dma_read(chcr(2)) & kBusy, 0u);
  psx_irq_set_state(0, 0);
  dma_write(chcr(2), kBusy | kSync1 | kFromRam);  // second completion before the acknowledge
  EXPECT_FALSE(dma_irq());
  dma_write(kDicr, 0x04000000u | 0x00800000u | (1u << 18));  // write 1 to acknowledge
  EXPECT_EQ(dma_read(kDicr), 0x00840000u);
  dma_write(kDicr, 0x8000);  // force
  EXPECT_TRUE(dma_irq());
  EXPECT_EQ(dma_read(kDicr), 0x80008000u);
  // A masked write of the upper half leaves the force bit and stored low bits alone.
  dma_write_masked(kDicr, 0x007F0000u, 0xFFFF0000u);
  EXPECT_EQ(dma_read(kDicr), 0x807F8000u);
}

TEST_F(Dma, OrderingTableClear) {
  dma_write(kDicr, 0x00800000u | (1u << 22));
  dma_write(madr(6), 0x100010);
  dma_write(bcr(6), 3);
  dma_write(chcr(6), kBusy | kStepBack);
  EXPECT_EQ(psx_read_word(0x100010), 0x10000Cu);
  EXPECT_EQ(psx_read_word(0x10000C), 0x100008u);
  EXPECT_EQ(psx_read_word(0x100008), 0xFFFFFFu);
  EXPECT_EQ(dma_read(madr(6)), 0x100010u);
  EXPECT_TRUE(dma_read(kDicr) & (1u << 30));
  EXPECT_TRUE(dma_irq());
}

TEST_F(Dma, StartConditions) {
  dma_write(kDpcr, 0);  // every channel disabled
  dma_write(bcr(6), 1);
  dma_write(madr(6), 0x2000);
  dma_write(chcr(6), kBusy);
  EXPECT_TRUE(dma_read(chcr(6)) & kBusy);
  EXPECT_EQ(psx_read_word(0x2000), 0u);
  dma_write(kDpcr, kAllEnabled);  // the enable starts the waiting channel
  EXPECT_EQ(psx_read_word(0x2000), 0xFFFFFFu);
  EXPECT_EQ(dma_read(chcr(6)) & kBusy, 0u);
  psx_write_word(0x2000, 0);
  psx_write_half(chcr(6), 0);  // the low half does not reach bit 24: nothing starts
  EXPECT_EQ(psx_read_word(0x2000), 0u);
  psx_write_half(chcr(6) + 2, kBusy >> 16);  // the high half starts it
  EXPECT_EQ(psx_read_word(0x2000), 0xFFFFFFu);
  EXPECT_EQ(dma_read(chcr(6)) & kBusy, 0u);
}

// The controller starts a channel once both its start bit and its DPCR
// enable hold, whichever came last: the same transfer programmed in either
// order moves the same data, completes as long after the later write and
// sets the same DICR flag.
TEST_F(Dma, ChannelStartedBeforeItsEnableRunsWhenDpcrEnablesIt) {
  struct Case {
    int ch;
    uint32_t madr, bcr, chcr;
  };
  const Case cases[] = {
      {4, 0x3000, 0x00010010, kBusy | kSync1 | kFromRam},  // SPU block upload
      {2, 0x1000, 0, kBusy | kSync2 | kFromRam},           // GPU linked list
      {6, 0x2010, 5, kBusy | kStepBack},                   // ordering-table clear
  };
  struct Outcome {
    std::vector<uint32_t> data;
    std::vector<uint8_t> snapshot;  // right after the later write
    uint64_t cycles;
    uint32_t dicr, chcr;
    uint32_t starts;  // start records in the trace
  };
  auto run = [&](const Case& c, bool enable_last) {
    SetUp();
    gpu_init();
    spu_init();
    for (uint32_t i = 0; i < 16; i++) psx_write_word(0x3000 + 4 * i, 0xA5000000u | i);
    psx_write_word(0x1000, 0x03001100);  // fill 16x1 at (16, 16) with red, then the end node
    psx_write_word(0x1004, 0x020000FFu);
    psx_write_word(0x1008, 0x00100010u);
    psx_write_word(0x100C, 0x00010010u);
    psx_write_word(0x1100, 0x00FFFFFF);
    psx_write_half(0x1F801DA6, 0x100);  // SPU transfer address 0x800
    dma_write(kDicr, 0x00800000u | (1u << (16 + c.ch)));
    const uint32_t enable = 8u << (4 * c.ch);
    if (enable_last) dma_write(kDpcr, kAllEnabled & ~enable);
    dma_write(madr(c.ch), c.madr);
    dma_write(bcr(c.ch), c.bcr);
    if (enable_last) {
      dma_write(chcr(c.ch), c.chcr);
      EXPECT_EQ(dma_read(chcr(c.ch)), c.chcr) << c.ch;  // waits for the enable
    }
    uint64_t t0 = psx_get_cycle_count();
    if (enable_last) dma_write(kDpcr, kAllEnabled);
    else dma_write(chcr(c.ch), c.chcr);
    Outcome o;
    o.cycles = psx_get_cycle_count() - t0;
    o.snapshot.resize(kDmaSnapshotBytes);
    dma_snapshot_write(o.snapshot.data());
    const DmaTraceRecord* ring;
    uint64_t seq = dma_debug_get_trace(&ring);
    o.starts = 0;
    for (uint64_t i = 0; i < seq; i++) o.starts += ring[i % kDmaTraceRecords].kind == 83;
    while (dma_read(chcr(c.ch)) & kBusy) {
      uint32_t d = dma_cycles_to_internal_event();
      if (d == 0xFFFFFFFFu) break;
      o.cycles += d;
      dma_advance(d);
    }
    o.dicr = dma_read(kDicr);
    o.chcr = dma_read(chcr(c.ch));
    if (c.ch == 4) {
      o.data.resize(17);
      spu_ram_peek(0x800, o.data.data(), 17 * 4);
    } else if (c.ch == 2) {
      for (int x = 15; x <= 32; x++) o.data.push_back(gpu_vram_peek(x, 16));
    } else {
      for (uint32_t a = 0x1FFC; a <= 0x2014; a += 4) o.data.push_back(psx_read_word(a));
    }
    return o;
  };
  for (const Case& c : cases) {
    Outcome usual = run(c, false), late = run(c, true);
    EXPECT_EQ(late.data, usual.data) << c.ch;
    EXPECT_EQ(late.cycles, usual.cycles) << c.ch;
    EXPECT_EQ(late.dicr, usual.dicr) << c.ch;
    EXPECT_EQ(late.snapshot, usual.snapshot) << c.ch;
    EXPECT_EQ(late.starts, 1u) << c.ch;
    EXPECT_EQ(usual.starts, 1u) << c.ch;
    EXPECT_EQ(late.chcr & kBusy, 0u) << c.ch;
    EXPECT_EQ(late.dicr, 0x80800000u | (1u << (16 + c.ch)) | (1u << (24 + c.ch))) << c.ch;
  }
  // What the usual order moves, so the comparison above is not of two no-ops.
  Outcome spu = run(cases[0], false);
  EXPECT_EQ(spu.cycles, 16u * 48);
  EXPECT_EQ(spu.data[15], 0xA500000Fu);
  EXPECT_EQ(spu.data[16], 0u);
  Outcome gpu = run(cases[1], false);
  EXPECT_EQ(gpu.data.front(), 0u);
  EXPECT_NE(gpu.data[1], 0u);
  EXPECT_EQ(gpu.data[16], gpu.data[1]);
  EXPECT_EQ(gpu.data.back(), 0u);
  Outcome otc = run(cases[2], false);
  EXPECT_EQ(otc.data, (std::vector<uint32_t>{0, 0xFFFFFF, 0x2000, 0x2004, 0x2008, 0x200C, 0}));
}

TEST_F(Dma, DpcrReenableDuringAPendingCompletionMovesNothingAgain) {
  for (uint32_t i = 0; i < 16; i++) psx_write_word(0x3000 + 4 * i, 0xB6000000u | i);
  spu_init();
  psx_write_half(0x1F801DA6, 0x100);
  dma_write(kDicr, 0x00800000u | (1u << 20));
  dma_write(madr(4), 0x3000);
  dma_write(bcr(4), 0x00010010);
  dma_write(chcr(4), kBusy | kSync1 | kFromRam);
  const DmaTraceRecord* ring;
  uint64_t starts = dma_debug_get_trace(&ring);
  dma_advance(100);
  dma_write(kDpcr, kAllEnabled & ~(8u << 16));
  dma_write(kDpcr, kAllEnabled);
  psx_write_half(kDpcr + 2, (kAllEnabled >> 16) & ~8u);  // the same by 16-bit stores
  psx_write_half(kDpcr + 2, kAllEnabled >> 16);
  EXPECT_EQ(dma_debug_get_trace(&ring), starts);  // no second start record
  EXPECT_EQ(dma_read(madr(4)), 0x3040u);
  uint32_t sound[17] = {};
  spu_ram_peek(0x800, sound, sizeof sound);
  EXPECT_EQ(sound[15], 0xB600000Fu);
  EXPECT_EQ(sound[16], 0u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 16u * 48 - 100);
  dma_advance(16 * 48 - 100);
  EXPECT_EQ(dma_read(chcr(4)) & kBusy, 0u);
  EXPECT_TRUE(dma_irq());
}

TEST_F(Dma, OneDpcrWriteStartsChannelsInPriorityOrder) {
  dma_write(kDpcr, 0);
  dma_write(bcr(2), 0x00010000);  // GPU block of no words: completes at once
  dma_write(chcr(2), kBusy | kSync1 | kFromRam);
  dma_write(madr(5), 0x4000);
  dma_write(bcr(5), 1);
  dma_write(chcr(5), kBusy);
  dma_write(madr(6), 0x5000);
  dma_write(bcr(6), 1);
  dma_write(chcr(6), kBusy | kStepBack);
  const DmaTraceRecord* ring;
  uint64_t seq0 = dma_debug_get_trace(&ring);
  // Priorities: GPU 1, PIO 3, OTC 1: GPU and OTC tie and the higher channel goes first.
  dma_write(kDpcr, 0x08000000u | 1u << 24 | 0x00800000u | 3u << 20 | 0x00000800u | 1u << 8);
  uint64_t seq = dma_debug_get_trace(&ring);
  std::vector<uint32_t> started;
  for (uint64_t i = seq0; i < seq; i++)
    if (ring[i % kDmaTraceRecords].kind == 83) started.push_back(ring[i % kDmaTraceRecords].channel);
  EXPECT_EQ(started, (std::vector<uint32_t>{6, 2, 5}));
  EXPECT_EQ(psx_read_word(0x5000), 0xFFFFFFu);
  for (int ch : {2, 5, 6}) EXPECT_EQ(dma_read(chcr(ch)) & kBusy, 0u) << ch;
}

TEST_F(Dma, DelayedCompletions) {
  struct Case {
    int ch;
    uint32_t bcr, chcr, cycles;
  };
  const Case cases[] = {
      {2, 100, kBusy | kFromRam, 100},           // GPU manual from RAM: one cycle per word
      {4, 0x00010010, kBusy | kFromRam | kSync1, 768},  // SPU: 48 cycles per word
  };
  for (const Case& c : cases) {
    SetUp();
    dma_write(kDicr, 0x00800000u | (1u << (16 + c.ch)));
    dma_write(madr(c.ch), 0x3000);
    dma_write(bcr(c.ch), c.bcr);
    dma_write(chcr(c.ch), c.chcr);
    EXPECT_EQ(dma_cycles_to_internal_event(), c.cycles) << c.ch;
    dma_advance(c.cycles - 1);
    EXPECT_TRUE(dma_read(chcr(c.ch)) & kBusy) << c.ch;
    EXPECT_FALSE(dma_irq());
    dma_advance(1);
    EXPECT_EQ(dma_read(chcr(c.ch)) & kBusy, 0u) << c.ch;
    EXPECT_TRUE(dma_irq()) << c.ch;
  }
  // During a render pass the same transfer completes at once.
  SetUp();
  g_psx_render_pass_active = 1;
  dma_write(bcr(2), 100);
  dma_write(chcr(2), kBusy | kFromRam);
  g_psx_render_pass_active = 0;
  EXPECT_EQ(dma_read(chcr(2)) & kBusy, 0u);
}

// Block mode counts BCR's block count down to 0 as the blocks go; the other
// modes leave BCR as written.
TEST_F(Dma, BlockModeCountsTheBlocksDown) {
  struct Case {
    int ch;
    uint32_t bcr, chcr, cycles, bcr_after;
  };
  const Case cases[] = {
      {2, 0x00030002, kBusy | kSync1 | kFromRam, 6, 0x00000002},       // GPU block
      {4, 0x00020010, kBusy | kSync1 | kFromRam, 32 * 48, 0x00000010},  // SPU write
      {5, 0x00040001, kBusy | kSync1 | kFromRam, 0, 0x00000001},       // PIO
      {2, 0x00030002, kBusy | kFromRam, 2, 0x00030002},                // GPU manual mode
      {6, 0x00000003, kBusy | kStepBack, 0, 0x00000003},               // ordering-table clear
  };
  for (const Case& c : cases) {
    SetUp();
    dma_write(madr(c.ch), 0x3000);
    dma_write(bcr(c.ch), c.bcr);
    dma_write(chcr(c.ch), c.chcr);
    dma_advance(c.cycles);
    EXPECT_EQ(dma_read(chcr(c.ch)) & kBusy, 0u) << c.ch;
    EXPECT_EQ(dma_read(bcr(c.ch)), c.bcr_after) << c.ch << " " << std::hex << c.chcr;
  }
}

TEST_F(Dma, GpuLinkedListWalks) {
  psx_write_word(0x1000, 0x02001100);  // two words, next node 0x1100
  psx_write_word(0x1004, 0xE1000000);
  psx_write_word(0x1008, 0xE2000000);
  psx_write_word(0x1100, 0x00FFFFFF);  // end
  dma_write(kDicr, 0x00800000u | (1u << 18));
  dma_write(madr(2), 0x1000);
  dma_write(bcr(2), 0);
  uint64_t c0 = psx_get_cycle_count();
  dma_write(chcr(2), kBusy | kSync2 | kFromRam);
  EXPECT_FALSE(dma_gpu_linked_list_active());
  EXPECT_EQ(dma_read(chcr(2)) & kBusy, 0u);
  EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
  EXPECT_TRUE(dma_read(kDicr) & (1u << 26));
  EXPECT_GT(psx_get_cycle_count(), c0);  // the CPU was held while the list was walked
  DmaGpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.walks, 1u);
  EXPECT_EQ(st.last_nodes, 2u);
  EXPECT_EQ(st.last_words, 2u);
  DmaHoldStats hold;
  EXPECT_EQ(dma_debug_get_gpu_hold(&hold, nullptr), 1u);
}

// The list walker follows 24-bit node pointers wherever RAM or the mod
// GPU-data window answers: above 2 MB when the RAM is 8 MB, into the window
// from a RAM node and back. A pointer with bit 23 set that lands in neither
// stops the walk, like the end marker. Each list is walked once with the CPU
// held and once step by step through a state save and load at every step.
TEST_F(Dma, GpuLinkedListFollowsPointersIntoAllTheRamAndTheGpuDataWindow) {
  struct Case {
    const char* name;
    bool ram_8mb;
    uint32_t start, fill_node, fill_next;  // the node that fills 16x1 at (16, 16)
    uint32_t nodes;
  };
  constexpr uint32_t kWin = 0x80800000;  // the first allocation of the window
  const Case cases[] = {
      {"above 2 MB in 8 MB of RAM", true, 0x80300000, 0x80300000, 0xFFFFFF, 1},
      {"starts in the window, ends in RAM", false, kWin + 0x10, kWin + 0x10, 0x001100, 2},
      {"from RAM into the window", false, 0x80001000, kWin + 0x10, 0xFFFFFF, 2},
      {"bit 23 outside the window ends", false, 0x80001000, 0x80001000, 0x80F000, 1},
  };
  for (const Case& c : cases)
    for (bool stepped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (stepped ? ", stepped" : ", held"));
      boot_core(&ctx, c.ram_8mb);
      psx_irq_set_state(0, 0);
      dma_write(kDpcr, kAllEnabled);
      gpu_init();
      ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(0x100, 4), kWin);
      const uint32_t fill[] = {0x03u << 24 | c.fill_next, 0x020000FFu, 0x00100010u, 0x00010010u};
      for (uint32_t i = 0; i < 4; i++) psx_write_word(c.fill_node + 4 * i, fill[i]);
      psx_write_word(0x80001100, 0x00FFFFFF);
      if (c.start != c.fill_node) psx_write_word(c.start, c.fill_node & 0xFFFFFF);
      dma_write(kDicr, 0x00800000u | (1u << 18));
      dma_write(madr(2), c.start & 0xFFFFFF);
      g_event_step_conservative = stepped;  // no hold: dma_advance walks the list
      dma_write(chcr(2), kBusy | kSync2 | kFromRam);
      g_event_step_conservative = 0;
      EXPECT_EQ(dma_gpu_linked_list_active(), stepped);
      for (int i = 0; i < 64 && dma_gpu_linked_list_active(); i++) {
        uint8_t snap[kDmaSnapshotBytes];
        dma_snapshot_write(snap);
        ASSERT_EQ(dma_snapshot_read(snap, kDmaSnapshotBytes), 1);
        dma_advance(1);
      }
      EXPECT_EQ(dma_read(chcr(2)) & kBusy, 0u);
      EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
      EXPECT_TRUE(dma_read(kDicr) & (1u << 26));
      DmaGpuOtStats st;
      dma_debug_get_gpu_ot_stats(&st);
      EXPECT_EQ(st.last_nodes, c.nodes);
      EXPECT_EQ(st.last_words, 3u);
      EXPECT_EQ(gpu_vram_peek(15, 16), 0u);
      EXPECT_NE(gpu_vram_peek(16, 16), 0u);
      EXPECT_EQ(gpu_vram_peek(31, 16), gpu_vram_peek(16, 16));
      EXPECT_EQ(gpu_vram_peek(32, 16), 0u);
    }
  boot_core(&ctx);
}

TEST_F(Dma, LoopingLinkedListEndsAtTheNodeLimit) {
  psx_write_word(0x2000, 0x00002000);  // a node that points to itself
  dma_write(madr(2), 0x2000);
  g_psx_render_pass_active = 1;  // walked to the end at once
  dma_write(chcr(2), kBusy | kSync2 | kFromRam);
  g_psx_render_pass_active = 0;
  EXPECT_FALSE(dma_gpu_linked_list_active());
  EXPECT_EQ(dma_read(chcr(2)) & kBusy, 0u);
  EXPECT_EQ(dma_read(madr(2)), 0x2000u);  // where it stopped
  DmaGpuOtStats st;
  dma_debug_get_gpu_ot_stats(&st);
  EXPECT_EQ(st.last_nodes, kDmaGpuNodeLimit + 1);
}

TEST_F(Dma, MdecInputMovesInBurstsAsCreditAllows) {
  mdec_init();
  psx_write_word(0x1F801820, 0x40000000);  // set quant table: MDEC waits for 16 words
  ASSERT_TRUE(mdec_dma_write_ready());
  dma_write(kDicr, 0x00800000u | (1u << 16));
  dma_write(madr(0), 0x5000);
  dma_write(bcr(0), 0x00010010);
  dma_write(chcr(0), kBusy | kSync1 | kFromRam);
  EXPECT_EQ(dma_cycles_to_internal_event(), 16u);
  dma_advance(15);  // 15 words affordable: below the 16-word burst
  EXPECT_TRUE(dma_read(chcr(0)) & kBusy);
  EXPECT_EQ(dma_read(madr(0)), 0x5000u);
  dma_advance(1);
  EXPECT_EQ(dma_read(chcr(0)) & kBusy, 0u);
  EXPECT_EQ(dma_read(madr(0)), 0x5040u);
  EXPECT_EQ(dma_read(bcr(0)), 0x00000010u);
  EXPECT_FALSE(mdec_dma_write_ready());
  EXPECT_TRUE(dma_irq());
}

TEST_F(Dma, MdecBlockGoesInOnChannelZeroAndComesOutOnChannelOne) {
  // Tables and the decode command by the CPU, as titles do: a scale table
  // whose first row is the hardware's, a luminance quantiser of 2, then one
  // DC-only 8-bit unsigned block (DC 100 decodes to 153 in every sample).
  mdec_init();
  psx_write_word(0x1F801824, 0x80000000u);
  psx_write_word(0x1F801824, 0x60000000u);
  psx_write_word(0x1F801820, 0x60000000u);
  for (int i = 0; i < 32; i++) psx_write_word(0x1F801820, 0x5A825A82u);
  psx_write_word(0x1F801820, 0x40000000u);
  for (int i = 0; i < 16; i++) psx_write_word(0x1F801820, 0x02020202u);
  psx_write_word(0x1F801820, 0x28000001u);
  psx_write_word(0x5000, 0xFE00u << 16 | 1u << 10 | 100u);
  for (int i = 0; i < 16; i++) psx_write_word(0x6000 + 4 * i, 0);

  dma_write(kDicr, 0x00800000u | (3u << 16));
  dma_write(madr(0), 0x5000);
  dma_write(bcr(0), 0x00010001);
  dma_write(chcr(0), kBusy | kSync1 | kFromRam);
  dma_write(madr(1), 0x6000);
  dma_write(bcr(1), 0x00010010);
  dma_write(chcr(1), kBusy | kSync1);
  dma_advance(16 * 14 + 1);
  EXPECT_EQ(dma_read(chcr(0)) & kBusy, 0u);
  EXPECT_EQ(dma_read(chcr(1)) & kBusy, 0u);
  EXPECT_EQ(dma_read(madr(1)), 0x6040u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(psx_read_word(0x6000 + 4 * i), 0x99999999u) << i;
  EXPECT_FALSE(mdec_dma_read_ready());
  EXPECT_EQ(dma_read(kDicr) & 0x03000000u, 0x03000000u);
}

TEST_F(Dma, SpuTransfersOnChannelFourReachSoundRamAndComeBack) {
  for (uint32_t i = 0; i < 16; i++) psx_write_word(0x3000 + 4 * i, 0xC0DE0000u | i);
  psx_write_half(0x1F801DA6, 0x100);  // transfer address 0x800
  dma_write(madr(4), 0x3000);
  dma_write(bcr(4), 0x00010010);
  dma_write(chcr(4), kBusy | kSync1 | kFromRam);
  dma_advance(16 * 48);
  EXPECT_EQ(dma_read(chcr(4)) & kBusy, 0u);
  EXPECT_EQ(dma_read(madr(4)), 0x3040u);
  uint32_t sound[16] = {};
  ASSERT_EQ(spu_ram_peek(0x800, sound, sizeof sound), sizeof sound);
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(sound[i], 0xC0DE0000u | i) << i;

  psx_write_half(0x1F801DA6, 0x100);
  dma_write(madr(4), 0x4000);
  dma_write(bcr(4), 0x00010010);
  dma_write(chcr(4), kBusy | kSync1);
  dma_advance(16 * 48);
  EXPECT_EQ(dma_read(chcr(4)) & kBusy, 0u);
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(psx_read_word(0x4000 + 4 * i), 0xC0DE0000u | i) << i;
}

TEST_F(Dma, CancelStopsAnMdecJobWithoutInterrupt) {
  dma_write(kDicr, 0x00800000u | (1u << 16));
  dma_write(bcr(0), 0x00020010);
  dma_write(chcr(0), kBusy | kSync1 | kFromRam);
  uint8_t snap[kDmaSnapshotBytes];
  dma_snapshot_write(snap);
  EXPECT_EQ(snap[92], 1);  // MDEC-in job active
  EXPECT_EQ(snap[94], 0x20);
  dma_write(chcr(0), kSync1 | kFromRam);
  dma_snapshot_write(snap);
  EXPECT_EQ(snap[92], 0);
  EXPECT_FALSE(dma_irq());
  EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0u);
}

TEST_F(Dma, SnapshotRoundTripAndRefusal) {
  dma_write(madr(4), 0x1234);
  dma_write(kDicr, 0x00850000u);
  dma_write(bcr(2), 50);
  dma_write(chcr(2), kBusy | kFromRam);  // leaves a delayed completion pending
  std::vector<uint8_t> a(kDmaSnapshotBytes);
  dma_snapshot_write(a.data());
  EXPECT_EQ(dma_snapshot_bytes(), 253u);
  dma_init();
  ASSERT_EQ(dma_snapshot_read(a.data(), kDmaSnapshotBytes), 1);
  std::vector<uint8_t> b(kDmaSnapshotBytes);
  dma_snapshot_write(b.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(dma_read(madr(4)), 0x1234u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 50u);

  EXPECT_EQ(dma_snapshot_read(a.data(), kDmaSnapshotBytes - 1), 0);
  std::vector<uint8_t> bad = a;
  bad[0] = 0x77;  // a field before the bad one: must not be applied
  bad[147] = 4;   // walker phase above 3
  EXPECT_EQ(dma_snapshot_read(bad.data(), kDmaSnapshotBytes), 0);
  bad = a;
  bad[0] = 0x77;
  bad[146 + 4 + 16] = 1;  // word index 1 above a node word count of 0
  EXPECT_EQ(dma_snapshot_read(bad.data(), kDmaSnapshotBytes), 0);
  dma_snapshot_write(b.data());
  EXPECT_EQ(a, b);
}

TEST_F(Dma, HostCdromWrite) {
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(dma_host_cdrom_write(0x4000, data, 6, 7), 0);
  EXPECT_EQ(dma_host_cdrom_write(0x4002, data, 8, 7), 0);
  EXPECT_EQ(dma_host_cdrom_write(0x4000, nullptr, 8, 7), 0);
  EXPECT_EQ(dma_host_cdrom_write(0x1FFFFC, data, 8, 7), 0);
  EXPECT_EQ(psx_read_word(0x4000), 0u);
  EXPECT_EQ(dma_host_cdrom_write(0x4000, nullptr, 0, 7), 1);
  EXPECT_EQ(dma_host_cdrom_write(0x80004000, data, 8, 7), 1);
  EXPECT_EQ(psx_read_word(0x4004), 0x08070605u);
  int32_t tag;
  uint32_t addr, len;
  ASSERT_EQ(cd_dma_log_get_total(), 1u);
  cd_dma_log_get_entry(0, &tag, &addr, &len);
  EXPECT_EQ(tag, 7);
  EXPECT_EQ(addr, 0x4000u);
  EXPECT_EQ(len, 8u);
  cd_dma_log_get_entry(1, &tag, &addr, &len);
  EXPECT_EQ(tag, -1);
  EXPECT_EQ(g_dma_exec_depth, 0);
}

}  // namespace
