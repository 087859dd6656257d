// Render-pass rules: planned phases against budgets, the pass-cost model,
// frame selection and generation slots, the store rule per device class, and
// the VRAM policy with its journal.
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/render_pass_plan.h"
#include "runtime/gpu/render_pass_vram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A phase is a candidate's distance from the flip as a share of the interval, in 65536ths. With
// the next time at 0.5, a period of 1 and an interval of 4, the first is 0.5 / 4 * 65536 = 8192
// and the following ones are 16384 apart.
TEST(RenderPassPlan, PhasesFollowTheCandidatesAndTheBudget) {
  struct Case {
    const char* what;
    // In order: next time, period, flip time, interval, cost of one pass (0 is unknown), budget
    // (-1 is unlimited) and the caller's capacity.
    RenderPassPlanInput in;
    std::vector<uint32_t> phases;
    uint32_t candidates;
  };
  // Thinning keeps the picks spread out instead of taking the first ones. Cost 1 with budget 2
  // allows two of the four candidates, the second and the fourth; a capacity of 1 picks the third.
  // The candidate count stays 4, as it is taken before thinning.
  const Case cases[] = {
      {"unlimited", {0.5, 1, 0, 4, 0, -1, 16}, {8192, 24576, 40960, 57344}, 4},
      {"two fit the budget: thinned evenly", {0.5, 1, 0, 4, 1, 2, 16}, {24576, 57344}, 4},
      {"caller capacity thins too", {0.5, 1, 0, 4, 0, -1, 1}, {40960}, 4},
      {"unknown cost, zero budget", {0.5, 1, 0, 4, 0, 0, 16}, {}, 4},
      {"unknown cost, some budget: one pass", {0.5, 1, 0, 4, 0, 0.1, 16}, {40960}, 4},
      {"cost above the budget", {0.5, 1, 0, 4, 3, 2, 16}, {}, 4},
      // next_time at the flip moves one period on; a candidate on the flip is never planned.
      {"start at the flip", {0, 1, 0, 4, 0, -1, 16}, {16384, 32768, 49152}, 3},
      {"phase below 1/64 skipped", {0.01, 1, 0, 1, 0, -1, 16}, {}, 0},
      {"next time past the interval", {5, 1, 0, 4, 0, -1, 16}, {}, 0},
      {"bad period", {0.5, 0, 0, 4, 0, -1, 16}, {}, 0},
      {"time not finite", {NAN, 1, 0, 4, 0, -1, 16}, {}, 0},
      {"no capacity", {0.5, 1, 0, 4, 0, -1, 0}, {}, 0},
  };
  for (const Case& c : cases) {
    uint32_t out[16] = {};
    // Starts at 99 so that the cases expecting 0 also show that the count is written when the
    // input is rejected.
    uint32_t candidates = 99;
    uint32_t n = render_pass_plan_phases(&c.in, out, &candidates);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.phases) << c.what;
    EXPECT_EQ(candidates, c.candidates) << c.what;
  }
  // Many candidates: at most 16 phases, never 0 or 65536.
  RenderPassPlanInput dense{0.001, 0.01, 0, 1, 0, -1, 16};
  uint32_t out[16];
  uint32_t candidates = 0;
  ASSERT_EQ(render_pass_plan_phases(&dense, out, &candidates), 16u);
  // About a hundred times fit into the interval at a period of 0.01, but the candidate count stops
  // at 64.
  EXPECT_EQ(candidates, 64u);
  // The same range that a plain pass request accepts as its phase.
  for (uint32_t v : out) EXPECT_TRUE(v >= 1 && v <= 65535);
}

// An estimate of 0 means unknown. Three valid samples seed it with their median, later ones move
// it by a quarter of the difference, and now and then it is dropped and measured anew.
TEST(RenderPassPlan, CostModelSeedsWithTheMedianAndBacksOffItsRemeasures) {
  RenderPassCostModel m{};
  m = render_pass_cost_add(m, 9.0, 0);
  m = render_pass_cost_add(m, 1.0, 0);
  // Two samples are not enough for a median, so the cost is still unknown.
  EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
  m = render_pass_cost_add(m, -1.0, 0);  // ignored
  m = render_pass_cost_add(m, NAN, 0);
  m = render_pass_cost_add(m, 2.0, 0);
  // The valid samples are 9, 1 and 2, with 2 as the median. Had the negative or the NaN sample
  // counted, the seed would have come too early.
  EXPECT_EQ(render_pass_cost_estimate(&m), 2.0);
  m = render_pass_cost_add(m, 6.0, 0);
  // 2 + (6 - 2) / 4 = 3.
  EXPECT_EQ(render_pass_cost_estimate(&m), 3.0);
  // Eight unsettled samples are skipped, the ninth is taken.
  for (int i = 0; i < 8; i++) m = render_pass_cost_add(m, 100.0, 1);
  EXPECT_EQ(render_pass_cost_estimate(&m), 3.0);
  m = render_pass_cost_add(m, 7.0, 1);
  // The ninth unsettled sample counts like a normal one: 3 + (7 - 3) / 4 = 4. Without this a run
  // that never settles would keep an old estimate for good.
  EXPECT_EQ(render_pass_cost_estimate(&m), 4.0);
  // The 30th plan since a sample starts a re-measure; a cost as high as
  // before doubles the wait (60 plans), a cost that fell brings back 30.
  for (int i = 0; i < 29; i++) EXPECT_EQ(render_pass_cost_note_plan(&m), 0);
  EXPECT_EQ(render_pass_cost_note_plan(&m), 1);
  // A re-measure throws the estimate away, so three new samples are needed before a cost is known
  // again.
  EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
  for (double s : {4.0, 4.0, 4.0}) m = render_pass_cost_add(m, s, 0);
  EXPECT_EQ(m.remeasure_interval, 60u);
  int plans = 0;
  while (!render_pass_cost_note_plan(&m)) plans++;
  // The loop does not count the call that ends it, hence the 1 added.
  EXPECT_EQ(plans + 1, 60);
  for (double s : {4.0, 4.0, 4.0}) m = render_pass_cost_add(m, s, 0);
  EXPECT_EQ(m.remeasure_interval, 120u);
  render_pass_cost_note_plan(&m);
  // Set past the interval of 120 by hand, so the next plan starts a re-measure without a long
  // loop.
  m.plans_since_sample = 200;
  EXPECT_EQ(render_pass_cost_note_plan(&m), 1);
  for (double s : {1.0, 1.0, 1.0}) m = render_pass_cost_add(m, s, 0);
  // The cost fell from 4 to 1. An interval of 0 stands for the basic wait of 30 plans.
  EXPECT_EQ(m.remeasure_interval, 0u);
  // Built by hand close to the end of the back-off: the same cost as the reference doubles 480 to
  // 960.
  RenderPassCostModel high{};
  high.reference = 1.0;
  high.remeasure_interval = 480;
  for (double s : {1.0, 1.0, 1.0}) high = render_pass_cost_add(high, s, 0);
  EXPECT_EQ(high.remeasure_interval, 960u);
}

TEST(RenderPassPlan, BudgetAndAverage) {
  // Sum of the first two values times the share: (3 + 5) * 0.5 = 4. Below, a negative part counts
  // as 0 and a share of 2 as 1, giving 5, and (30 + 50) * 0.5 = 40 is cut to the third argument,
  // 10.
  EXPECT_EQ(render_pass_budget(3, 5, 100, 0.5), 4.0);
  EXPECT_EQ(render_pass_budget(-3, 5, 100, 2.0), 5.0);
  EXPECT_EQ(render_pass_budget(30, 50, 10, 0.5), 10.0);
  EXPECT_EQ(render_pass_budget(3, 5, 0, 0.5), 0.0);
  EXPECT_EQ(render_pass_budget(3, 5, 10, 0), 0.0);
  // Moves a quarter of the way: 4 + (8 - 4) / 4 = 5. An average of 0 takes the first sample whole,
  // and a negative or infinite sample changes nothing.
  EXPECT_EQ(render_pass_ema(4, 8), 5.0);
  EXPECT_EQ(render_pass_ema(0, 8), 8.0);
  EXPECT_EQ(render_pass_ema(4, -1), 4.0);
  EXPECT_EQ(render_pass_ema(4, INFINITY), 4.0);
}

TEST(RenderPassPlan, SelectionPicksNeighboursAndBlends) {
  // The entries lie at 0.25, 0.5 and 0.75 of the interval.
  const uint32_t pos[] = {16384, 32768, 49152};
  struct Case {
    double position;
    uint32_t first, second;
    float blend;
  };
  // Before the first entry and after the last one there is no second neighbour, so that entry is
  // held. The two near cases are 1/512 of a gap away from an entry and snap to it, which avoids a
  // blend with next to no share of one image.
  const Case cases[] = {
      {0.1, 0, 0, 0},
      {0.25, 0, 0, 0},                          // on the first entry
      {0.5, 1, 1, 0},                           // exactly on an entry
      {0.375, 0, 1, 0.5f},                      // halfway
      {0.5 - 0.25 / 512, 1, 1, 0},              // within 1/256 of the next entry
      {0.25 + 0.25 / 512, 0, 0, 0},             // within 1/256 past an entry
      {0.9, 2, 2, 0},                           // past the end
  };
  for (const Case& c : cases) {
    // Values no case expects, so an output left unwritten is noticed.
    uint32_t a = 9, b = 9;
    float t = -1;
    ASSERT_EQ(render_pass_select(pos, 3, c.position, &a, &b, &t), 1);
    EXPECT_EQ(a, c.first) << c.position;
    EXPECT_EQ(b, c.second) << c.position;
    EXPECT_FLOAT_EQ(t, c.blend) << c.position;
  }
  uint32_t a, b;
  float t;
  EXPECT_EQ(render_pass_select(nullptr, 3, 0.5, &a, &b, &t), 0);
  // Position 4.0 is still accepted further down and 4.5 is not, so positions have an upper limit
  // and do not clamp without end.
  EXPECT_EQ(render_pass_gen_select(pos, 3, 4.5, &a, &b, &t), 0);
  EXPECT_EQ(render_pass_gen_select(pos, 3, NAN, &a, &b, &t), 0);
  EXPECT_EQ(render_pass_gen_select(pos, 3, 4.0, &a, &b, &t), 1);
  // Mode 1 holds the earlier entry: at 0.375, where the table above blends entries 0 and 1 by
  // half, it gives entry 0 alone.
  ASSERT_EQ(render_pass_gen_select_mode(pos, 3, 0.375, 1, &a, &b, &t), 1);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(t, 0.0f);
}

TEST(RenderPassPlan, GenerationSlotsFlipKeysAndPairFreshness) {
  const uint64_t stamps[4] = {5, 3, 3, 9};
  // The first argument is a mask of the slots to consider, one bit each. Slots 1 and 2 share the
  // lowest stamp, 3, and the lower index wins.
  EXPECT_EQ(render_pass_generation_oldest(0b1111, stamps, 4), 1);  // first on equal stamps
  EXPECT_EQ(render_pass_generation_oldest(0b1001, stamps, 4), 0);
  EXPECT_EQ(render_pass_generation_oldest(0, stamps, 4), -1);
  // Slots 0 and 2 are taken in mask 0b0101, so 1 is the first free one. The current slot is never
  // chosen, since it may still be shown; with a single slot, which is also the current one, the
  // answer is -1.
  EXPECT_EQ(render_pass_generation_write(0, 0b0101, stamps, 4), 1);  // first free that is not current
  EXPECT_EQ(render_pass_generation_write(1, 0b1111, stamps, 4), 2);  // oldest except the current
  EXPECT_EQ(render_pass_generation_write(0, 0b1, stamps, 1), -1);
  EXPECT_EQ(render_pass_generation_write(0, 0, stamps, 0), -1);
  // k2 equals k1, k3 differs in the second element and k4 in the last.
  const int32_t k1[5] = {1, 2, 3, 4, 5}, k2[5] = {1, 2, 3, 4, 5}, k3[5] = {1, 7, 3, 4, 5}, k4[5] = {1, 2, 3, 4, 6};
  EXPECT_EQ(render_pass_gen_flip_matches(0, k1, k2), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(1, k1, k2), 0);
  // Mode 1 wants the second element to differ and the others to match; equal keys, which mode 0
  // accepts, are turned down.
  EXPECT_EQ(render_pass_gen_flip_matches(1, k1, k3), 1);
  EXPECT_EQ(render_pass_gen_flip_matches(1, k1, k4), 0);
  // A pair stays fresh for 24 periods, the last tick included: 1000 + 2400 passes and 3401 does
  // not. A time before the pair's own stamp is not fresh either.
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000 + 24 * 100, 100), 1);
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1001 + 24 * 100, 100), 0);
  EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 999, 100), 0);
}

struct DeviceWrite {
  uint32_t addr, value;
  int size;
};
// Global because the device callback has no user pointer through which a test could pass its own
// list.
std::vector<DeviceWrite> g_device_writes;
void record_write(uint32_t addr, uint32_t value, int size) { g_device_writes.push_back({addr, value, size}); }

TEST(RenderPassStore, EachStoreIsPerformedOrDroppedByItsDeviceClass) {
  std::vector<uint8_t> ram(2 * 1024 * 1024), scratch(1024);
  // The 0 is the cache isolation flag, switched on at the end of the test.
  RenderPassStoreTarget t{ram.data(), uint32_t(ram.size()), scratch.data(), 1024, 0, record_write};
  struct Case {
    uint32_t addr, value;
    int size;
    int cls;
    bool reaches_device;
  };
  // Width and value decide as well as the address. At 0x1F801810 a word passes and a byte is
  // dropped; at 0x1F801814 the value 0x04000001 passes and 0x03000000 does not.
  const Case cases[] = {
      {0x1F801C00, 0x3FFF, 2, kRenderPassClassSpu, false},  // SPU main volume
      {0x1F801800, 0x01, 1, kRenderPassClassCdrom, false},
      {0x1F801110, 0, 4, kRenderPassClassTimers, false},
      {0x1F801100, 0, 4, kRenderPassAllowed, true},  // inside the DMA control range's reach
      {0x1F801080, 0, 4, kRenderPassClassDma, false},
      {0x1F8010A4, 0, 4, kRenderPassAllowed, true},
      {0x1F8010F4, 0, 4, kRenderPassAllowed, true},
      {0x1F801074, 0, 4, kRenderPassAllowed, true},
      {0x1F801810, 0x28000000, 4, kRenderPassAllowed, true},
      {0x1F801810, 0x28, 1, kRenderPassClassGpu, false},
      {0x1F801814, 0x04000001, 4, kRenderPassAllowed, true},
      {0x1F801814, 0x10000007, 4, kRenderPassAllowed, true},
      {0x1F801814, 0x03000000, 4, kRenderPassClassGpu, false},
      {0x1F801040, 0, 1, kRenderPassClassOther, false},  // SIO
      {0x1F000000, 0, 4, kRenderPassClassOther, false},  // expansion
      {0xBFC00000, 0, 4, kRenderPassClassOther, false},  // BIOS
      {0xFFFE0130, 0, 4, kRenderPassClassOther, false},
      {0x1F804000, 0, 4, kRenderPassClassOther, false},
  };
  for (const Case& c : cases) {
    g_device_writes.clear();
    EXPECT_EQ(render_pass_store_to(&t, c.addr, c.value, c.size), c.cls) << std::hex << c.addr;
    // The class lookup and the store must agree on what is allowed, or a store could be counted
    // one way and carried out the other.
    EXPECT_EQ(render_pass_mmio_class(c.addr & 0x1FFFFFFF, c.value, c.size) == kRenderPassAllowed,
              c.cls == kRenderPassAllowed)
        << std::hex << c.addr;
    // Fatal because the next check reads the first element.
    ASSERT_EQ(g_device_writes.size(), c.reaches_device ? 1u : 0u) << std::hex << c.addr;
    if (c.reaches_device) {
      EXPECT_EQ(g_device_writes[0].addr, c.addr & 0x1FFFFFFF);
    }
  }
  // RAM stores fold by the RAM size: a KSEG1 address 6 MB in lands on the first 2 MB.
  EXPECT_EQ(render_pass_store_to(&t, 0xA0600010, 0x11223344, 4), kRenderPassAllowed);
  // 0x600010 modulo the 2 MB RAM size is 0x10. The bytes are stored little-endian, so 0x44 comes
  // first and 0x11 last.
  EXPECT_EQ(ram[0x10], 0x44);
  EXPECT_EQ(ram[0x13], 0x11);
  // A halfword at the last of the 1024 scratchpad bytes: the low byte fits, and the high byte 0xBB
  // has no place.
  EXPECT_EQ(render_pass_store_to(&t, 0x1F8003FF, 0xBBAA, 2), kRenderPassAllowed);
  EXPECT_EQ(scratch[0x3FF], 0xAA);  // not past the end
  // An isolated cache takes the store: nothing reaches RAM.
  t.isolated = 1;
  // Still reported as allowed, although no memory changes.
  EXPECT_EQ(render_pass_store_to(&t, 0x80000020, 0xFF, 1), kRenderPassAllowed);
  EXPECT_EQ(ram[0x20], 0);
}

TEST(RenderPassVram, SixtyFourthEntrySavesTheWholeVramAndRollbackRestoresOldestLast) {
  std::vector<uint16_t> v(1024 * 512);
  // Gives neighbouring pixels different values, so a row or column restored to the wrong place
  // would show.
  for (size_t i = 0; i < v.size(); i++) v[i] = uint16_t(i * 7);
  const std::vector<uint16_t> original = v;
  RenderPassJournal j{};
  // Reaches over the left and bottom edges: columns -8 to 7 keep 8, and rows 500 to 539 keep the
  // 12 up to 511. The policy writes the clipped rectangle back through the pointers, and that is
  // what must be journalled.
  int32_t x = -8, y = 500, w = 16, h = 40;
  // Clipped to the VRAM, outside the pass rectangle: journal it.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 1, &x, &y, &w, &h), kRenderPassVramJournal);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 12);
  ASSERT_EQ(render_pass_journal_add(&j, v.data(), 1024, x, y, w, h), 0);
  int32_t ix = 2, iy = 502, iw = 4, ih = 4;  // inside a saved rectangle
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 1, &ix, &iy, &iw, &ih), kRenderPassVramAllow);
  int32_t px = 10, py = 10, pw = 5, ph = 5;  // inside the pass rectangle
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 0, &px, &py, &pw, &ph), kRenderPassVramAllow);
  // Now 40 wide, it leaves the saved columns 0 to 7. The flag before the pointers is 0, so it
  // cannot be journalled and is refused.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 0, &ix, &iy, &(iw = 40), &ih),
            kRenderPassVramRefuse);
  // Wholly outside the VRAM, so clipping leaves nothing to save or to protect.
  int32_t ex = 2000, ey = 0, ew = 5, eh = 5;
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 1, &ex, &ey, &ew, &eh), kRenderPassVramAllow);
  // Overlapping entries: the older one is written back last.
  ASSERT_EQ(render_pass_journal_add(&j, v.data(), 1024, 100, 100, 10, 10), 1);
  for (int r = 100; r < 110; r++)
    for (int c = 100; c < 110; c++) v[r * 1024 + c] = 0xAAAA;
  // This entry saves some 0xAAAA pixels in the overlap. Rolled back newest first, they are written
  // back and then replaced by the older entry's original ones; in the other order 0xAAAA would
  // remain.
  ASSERT_EQ(render_pass_journal_add(&j, v.data(), 1024, 105, 105, 10, 10), 2);
  for (int r = 105; r < 115; r++)
    for (int c = 105; c < 115; c++) v[r * 1024 + c] = 0xBBBB;
  // Fill to 63 entries; the next write outside saves everything as the 64th.
  while (j.count < 63) ASSERT_GE(render_pass_journal_add(&j, v.data(), 1024, 900, 0, 4, 4), 0);
  int32_t fx = 600, fy = 300, fw = 3, fh = 3;
  // With one slot left, the policy widens the 3 by 3 rectangle to the whole VRAM, since there
  // would be no room to journal a later write separately.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 1, &fx, &fy, &fw, &fh), kRenderPassVramJournal);
  EXPECT_EQ(fw, 1024);
  EXPECT_EQ(fh, 512);
  ASSERT_EQ(render_pass_journal_add(&j, v.data(), 1024, fx, fy, fw, fh), 63);
  int32_t lx = 700, ly = 400, lw = 9, lh = 9;
  // Everything is saved by now, so further writes need no entry of their own.
  EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, 1024, 512, 1, &lx, &ly, &lw, &lh), kRenderPassVramAllow);
  EXPECT_EQ(render_pass_journal_add(&j, v.data(), 1024, 0, 0, 4, 4), -1);
  EXPECT_EQ(render_pass_journal_add(&j, v.data(), 1024, 0, 0, 0, 4), -1);
  // Overwrites every pixel, so the comparison below passes just if the whole VRAM comes back from
  // the journal.
  for (size_t i = 0; i < v.size(); i++) v[i] = 0x1234;
  render_pass_journal_rollback(&j, v.data(), 1024);
  // Rollback empties the journal but keeps its buffers, which are released by the separate free
  // call.
  EXPECT_EQ(j.count, 0);
  EXPECT_EQ(v, original);
  EXPECT_NE(j.buffer[0], nullptr);  // kept for reuse
  render_pass_journal_free(&j);
  EXPECT_EQ(j.buffer[0], nullptr);
  EXPECT_EQ(j.capacity[63], 0u);
}

}  // namespace
