// The interpreter at widescreen cull sites: each instruction kind with and
// without its site, on the decoded fast path and the general executor, and
// the cached automatic-cull classification of the code around a compare.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"
#include "tests/overlay/guest_asm.h"

namespace {

using namespace guest_asm;

// Each test assembles a few MIPS words in guest RAM, registers the address of one of them in a
// widescreen site table, dispatches the interpreter and reads the answer from guest registers or
// RAM. The expected numbers mostly come from one margin of 53 columns, which the fixture pins
// before a test starts. Site tables, hooks and the fast path switch are global state, so a test
// that loops over cases calls SetUp itself to return to a known start. Code and data sit in
// separate ranges, so a guest store cannot change the instructions under test.
constexpr uint32_t kCode = 0x80010000;
constexpr uint32_t kEnd = 0x80011000;
constexpr uint32_t kData = 0x80020000;
constexpr uint32_t kSite = kCode & 0x1FFFFFFF;

// Empties the tables through a null list with count 0 and turns both automatic hooks off. The
// backdrop sites are not among them, so the test that sets those resets them itself.
void clear_sites() {
  gpu_ws_set_cull_screen_x_sites(nullptr, 0);
  gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
  gpu_ws_set_slti_lower_cull_sites(nullptr, 0);
  gpu_ws_set_negsub_cull_sites(nullptr, 0);
  gpu_ws_set_vxrange_cull_sites(nullptr, 0);
  gpu_ws_set_depth_cull_sites(nullptr, 0);
  gpu_ws_set_plane_nx_sites(nullptr, 0);
  gpu_ws_set_xclip_load_sites(nullptr, 0);
  gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 320);
  gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_angle_sites(nullptr, nullptr, 0);
  gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
  gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  gpu_ws_set_auto_hooks(0, 0);
}

// Runs around every test, and the tables of cases also call SetUp directly before each pass, so it
// has to work repeatedly without a TearDown in between.
struct WsInterp : ::testing::Test {
  CPUState c{};
  void SetUp() override {
    boot_core(&c);
    gpu_init();
    gpu_write_gp1(0x08000001u);  // 320 wide: H = 160
    clear_sites();
    gpu_ws_configure(16, 9, 0, 0, 0);  // 16:9 bounds, margin from the override
    // 53 is what 16:9 adds per side to a 320-wide 4:3 picture: 320 * 4 / 3 = 426, and (426 - 320)
    // / 2 = 53. Fixing it keeps the expected values below exact.
    gpu_ws_set_margin_override(53);
  }
  void TearDown() override {
    clear_sites();
    gpu_ws_set_margin_override(-1);
    gpu_ws_configure(4, 3, 0, 0, 0);
    // SetUp does not touch this switch, so a test that left it at 0 would pass the general
    // executor on to the next one.
    dirty_ram_set_fast_path(1);
  }
  // Overwrites only the words given, starting at kCode. Anything placed further on with put stays,
  // which the automatic-cull tests need for their height compare.
  int run(std::initializer_list<uint32_t> words) {
    put(kCode, words);
    return dirty_ram_dispatch(&c, kCode, kEnd);
  }
};

// The setters take a pointer and a count, so the single site is an array of one. It holds the full
// 0x80010000 address.
const uint32_t kSiteList[1] = {kCode};

// An ALU or load instruction at kCode writing v0, and how its site is set.
struct AluCase {
  const char* what;
  // s goes to a0 and t to a1. t is also written to kData, so a load case puts the address in s and
  // the loaded value in t.
  uint32_t insn, s, t;
  // Receives the instruction word because some setters want the word expected at the site as well
  // as its address.
  std::function<void(uint32_t insn)> site;
  uint32_t with_site, without;
};

// Upper bounds grow and lower bounds fall by the margin: SLTI 350 < 320 is 0, but 350 < 373 is 1,
// and -50 < -20 is 1, but -50 < -73 is 0. Biases work alike, 10 + 5 + 53 = 68. Not every kind
// shifts by 53: the plane load turns 1000 into 750, and SLTI against 0 at a screen_x site gives 0
// even for -100, which is beyond the margin.
TEST_F(WsInterp, EachKindTakesTheWidenedResultOnlyAtItsSite) {
  // The result that the keep site forces: 5 < 3 is 0, yet the site yields 1. It is a named
  // variable because the setter takes its address.
  const uint32_t one = 1;
  const AluCase cases[] = {
      {"subu negsub", R(0x23, v0, zero, a1), 0, 10, [](uint32_t) { gpu_ws_set_negsub_cull_sites(kSiteList, 1); },
       uint32_t(-63), uint32_t(-10)},
      {"slt keep", R(0x2A, v0, a0, a1), 5, 3,
       [&](uint32_t w) { gpu_ws_set_cull_keep_sites(kSiteList, &w, &one, 1); }, 1, 0},
      {"sltu screen_x band", R(0x2B, v0, a0, a1), 0xFFF0, 100,
       [](uint32_t) { gpu_ws_set_cull_screen_x_sites(kSiteList, 1); }, 1, 0},
      {"slti", I(0x0A, v0, a0, 320), 350, 0,
       [](uint32_t) { gpu_ws_set_explicit_cull_sites(nullptr, 0, kSiteList, 1, nullptr, 0); }, 1, 0},
      {"slti lower", I(0x0A, v0, a0, 0xFFEC), uint32_t(-50), 0,
       [](uint32_t) { gpu_ws_set_slti_lower_cull_sites(kSiteList, 1); }, 0, 1},
      {"slti depth", I(0x0A, v0, a0, 1000), 1200, 0, [](uint32_t) { gpu_ws_set_depth_cull_sites(kSiteList, 1); }, 1,
       0},
      {"slti 0 at screen_x", I(0x0A, v0, a0, 0), uint32_t(-100), 0,
       [](uint32_t) { gpu_ws_set_cull_screen_x_sites(kSiteList, 1); }, 0, 1},
      {"sltiu screen_x", I(0x0B, v0, a0, 320), 0x0001FFF6, 0,
       [](uint32_t) { gpu_ws_set_cull_screen_x_sites(kSiteList, 1); }, 1, 0},
      {"sltiu vxrange", I(0x0B, v0, a0, 320), 0xFFE0, 0, [](uint32_t) { gpu_ws_set_vxrange_cull_sites(kSiteList, 1); },
       1, 0},
      {"sltiu range", I(0x0B, v0, a0, 320), 330, 0,
       [](uint32_t) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, kSiteList, 1); }, 1, 0},
      {"addiu bias", I(0x09, v0, a0, 5), 10, 0,
       [](uint32_t) { gpu_ws_set_explicit_cull_sites(kSiteList, 1, nullptr, 0, nullptr, 0); }, 68, 15},
      {"addi bias lower", I(0x08, v0, a0, 5), 10, 0, [](uint32_t) { gpu_ws_set_bias_lower_cull_sites(kSiteList, 1); },
       uint32_t(-38), 15},
      {"addiu signed x bound", I(0x09, v0, zero, 0xFF9C), 0, 0,
       [](uint32_t w) { gpu_ws_set_signed_x_bound_sites(kSiteList, &w, 1); }, uint32_t(-153), uint32_t(-100)},
      {"ori signed x bound", I(0x0D, v0, zero, 100), 0, 0,
       [](uint32_t w) { gpu_ws_set_signed_x_bound_sites(kSiteList, &w, 1); }, 153, 100},
      {"lui screen_x", I(0x0F, v0, 0, 0xFFC0), 0, 0, [](uint32_t) { gpu_ws_set_cull_screen_x_sites(kSiteList, 1); },
       uint32_t(-117) << 16, 0xFFC00000},
      {"lui player bound", I(0x0F, v0, 0, 0x00A0), 0, 0,
       [](uint32_t w) { gpu_ws_set_signed_x_bound_sites(kSiteList, &w, 1); }, 0x00D50000, 0x00A00000},
      {"addiu angle", I(0x09, v0, zero, 512), 0, 0, [](uint32_t w) { gpu_ws_set_angle_sites(kSiteList, &w, 1); }, 604,
       512},
      {"lw plane_nx", I(0x23, v0, a0, 0), kData, 1000, [](uint32_t) { gpu_ws_set_plane_nx_sites(kSiteList, 1); }, 750,
       1000},
      {"lw xclip", I(0x23, v0, a0, 0), kData, 1000, [](uint32_t) { gpu_ws_set_xclip_load_sites(kSiteList, 1); },
       0x7FFFFFFF, 1000},
      {"lw clip edge", I(0x23, v0, a0, 0), kData, 320,
       [](uint32_t) { gpu_ws_set_clip_edge_x_load_sites(kSiteList, 1, 320); }, 373, 320},
      {"lh clip edge", I(0x21, v0, a0, 0), kData, 0,
       [](uint32_t) { gpu_ws_set_clip_edge_x_load_sites(kSiteList, 1, 320); }, uint32_t(-53), 0},
      {"lhu clip edge", I(0x25, v0, a0, 0), kData, 320,
       [](uint32_t) { gpu_ws_set_clip_edge_x_load_sites(kSiteList, 1, 320); }, 373, 320},
  };
  for (int fast = 0; fast < 2; fast++) {
    for (const AluCase& k : cases) {
      for (int with = 0; with < 2; with++) {
        // Drops the site of the previous pass. Without this the pass with no site could still see
        // the old one, as all cases share kCode.
        SetUp();
        // Has to be set in each pass before the dispatch, since it selects which of the two
        // execution paths is being checked.
        dirty_ram_set_fast_path(fast);
        if (with) k.site(k.insn);
        c.r[a0] = k.s;
        c.r[a1] = k.t;
        psx_write_word(kData, k.t);
        // The result is read two instructions on, past any load delay.
        ASSERT_EQ(run({k.insn, NOP, NOP}), kDirtyRamHandled) << k.what;
        EXPECT_EQ(c.r[v0], with ? k.with_site : k.without)
            << k.what << (with ? " at its site" : " without a site") << (fast ? " (fast path)" : "");
      }
    }
  }
}

// 0x0000FFEC & 0x80008000 leaves 0x8000, the sign bit of x = -20. With the fold registered the
// result is 0, because -20 lies within the 53 extra columns.
TEST_F(WsInterp, AndAtAVertexFoldClearsTheOffScreenBit) {
  // The fold: the AND, two more words and the consumer, all as configured.
  const uint32_t and_word = R(0x24, v0, a0, a1), w1 = I(0x09, t3, t3, 0), w2 = I(0x09, t3, t3, 1),
                 w3 = I(0x09, t3, t3, 2);
  for (int with = 0; with < 2; with++) {
    SetUp();
    // These words lie apart from the AND to show that a fold need not be contiguous. They match
    // the expected words registered below.
    put(kCode + 0x100, {w1, w2, w3});
    if (with) {
      // Three of the four slots in each row are used; the last stays 0. The consumer and its word
      // are passed separately.
      const int folds[1] = {3};
      const uint32_t addrs[1][4] = {{kCode, kCode + 0x100, kCode + 0x104, 0}};
      const uint32_t expected[1][4] = {{and_word, w1, w2, 0}};
      const uint8_t regs[1][4] = {{a1, 0, 0, 0}};
      const uint32_t consumer = kCode + 0x108;
      ASSERT_EQ(gpu_ws_set_sxy_cull_sites(folds, addrs, expected, regs, &consumer, &w3, 1), 1);
    }
    c.r[a0] = 0x80008000u;
    c.r[a1] = 0x0000FFECu;  // SXY with x = -20
    run({and_word});
    EXPECT_EQ(c.r[v0], with ? 0u : 0x8000u);
  }
}

// A branch at kCode whose taken flag shows in t1 (skipped when taken).
struct BranchCase {
  const char* what;
  uint32_t insn, s, t;
  std::function<void(uint32_t insn)> site;
  // Both flags mean "taken". A widened cull branch usually turns from taken to not taken, so the
  // object is kept.
  bool with_site, without;
};

// BLTZ on -53 is taken natively but not when the bound moves to -53, while BGEZ on -40 becomes
// taken. For the masked rejects the mask is 1: 0x10 shares no bit with it and falls through, while
// 0x80000001 has bit 0 set and is still taken.
TEST_F(WsInterp, BranchesTakeTheWidenedDecisionOnlyAtTheirSite) {
  const uint32_t mask = 0x01;
  const BranchCase cases[] = {
      {"bltz", I(0x01, 0, a0, 2), uint32_t(-53), 0,
       [](uint32_t) { gpu_ws_set_branch_cull_sites(kSiteList, 1, nullptr, 0, nullptr, 0); }, false, true},
      {"bltz screen_x", I(0x01, 0, a0, 2), uint32_t(-100), 0,
       [](uint32_t) { gpu_ws_set_cull_screen_x_sites(kSiteList, 1); }, false, true},
      {"bgez", I(0x01, 1, a0, 2), uint32_t(-40), 0,
       [](uint32_t) { gpu_ws_set_branch_cull_sites(nullptr, 0, kSiteList, 1, nullptr, 0); }, true, false},
      {"bgezal keep", I(0x01, 17, a0, 2), 5, 0,
       [](uint32_t) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, kSiteList, 1); }, false, true},
      {"beq keep", B(0x04, a0, a1, 2), 5, 5,
       [](uint32_t) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, kSiteList, 1); }, false, true},
      {"bne keep", B(0x05, a0, a1, 2), 5, 6,
       [](uint32_t) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, kSiteList, 1); }, false, true},
      {"blez keep", B(0x06, a0, 0, 2), 0, 0,
       [](uint32_t) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, kSiteList, 1); }, false, true},
      {"bgtz keep", B(0x07, a0, 0, 2), 1, 0,
       [](uint32_t) { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, kSiteList, 1); }, false, true},
      {"bne masked reject", B(0x05, a0, a1, 2), 0x10, 0,
       [&](uint32_t w) { gpu_ws_set_masked_reject_sites(kSiteList, &w, &mask, 1); }, false, true},
      {"bltz masked reject", I(0x01, 0, a0, 2), 0x80000001u, 0,
       [&](uint32_t w) { gpu_ws_set_masked_reject_sites(kSiteList, &w, &mask, 1); }, true, true},
  };
  for (int fast = 0; fast < 2; fast++) {
    for (const BranchCase& k : cases) {
      for (int with = 0; with < 2; with++) {
        SetUp();
        dirty_ram_set_fast_path(fast);
        if (with) k.site(k.insn);
        c.r[a0] = k.s;
        c.r[a1] = k.t;
        // An offset of 2 counts from the delay slot at kCode + 4, so the target is kCode + 12. A
        // taken branch skips the t1 write and leaves the 0 it held before; t2 is written either
        // way.
        run({k.insn, I(0x09, t0, zero, 1), I(0x09, t1, zero, 1), I(0x09, t2, zero, 1)});
        const bool want = with ? k.with_site : k.without;
        EXPECT_EQ(c.r[t1], want ? 0u : 1u)
            << k.what << (with ? " at its site" : " without a site") << (fast ? " (fast path)" : "");
        // Shows that execution reached the branch target, so a t1 of 0 cannot come from a run that
        // stopped early.
        EXPECT_EQ(c.r[t2], 1u);
      }
    }
  }
}

TEST_F(WsInterp, ASiteInADelaySlotIsWidenedToo) {
  for (int fast = 0; fast < 2; fast++) {
    SetUp();
    dirty_ram_set_fast_path(fast);
    // The site is the address of the slot itself, not of the branch that owns it.
    const uint32_t slot[1] = {kCode + 4};
    gpu_ws_set_explicit_cull_sites(nullptr, 0, slot, 1, nullptr, 0);
    c.r[a0] = 350;
    run({B(0x04, zero, zero, 2), I(0x0A, v0, a0, 320), NOP, NOP});
    EXPECT_EQ(c.r[v0], 1u);
  }
}

TEST_F(WsInterp, MarginZeroGivesTheGuestsAnswersAtEverySite) {
  // Replaces the 53 from SetUp. The site stays registered, but 350 < 320 + 0 is still false.
  gpu_ws_set_margin_override(0);
  gpu_ws_set_explicit_cull_sites(nullptr, 0, kSiteList, 1, nullptr, 0);
  c.r[a0] = 350;
  run({I(0x0A, v0, a0, 320)});
  EXPECT_EQ(c.r[v0], 0u);
}

// Automatic culling: a width compare in code that also compares against a
// screen height.
TEST_F(WsInterp, AutoCullWidensCompareAndBranchInScreenCullCode) {
  for (int on = 0; on < 2; on++) {
    SetUp();
    // The first argument switches automatic culling, the second automatic backdrop widening.
    gpu_ws_set_auto_hooks(on, 0);
    c.r[a0] = 350;
    c.r[a1] = uint32_t(-53);
    // SLTI against 320, a BLTZ whose slot compares against 321, and a
    // height compare (224) further on.
    put(kCode + 0x40, {I(0x0A, t3, t3, 224)});
    // The BLTZ is at kCode + 4, its slot at kCode + 8 and its target at kCode + 16, so only the t1
    // write is skipped when it is taken. The slot compare runs in both cases.
    run({I(0x0A, v0, a0, 320), I(0x01, 0, a1, 2), I(0x0A, v1, a0, 321), I(0x09, t1, zero, 1)});
    EXPECT_EQ(c.r[v0], on ? 1u : 0u);
    EXPECT_EQ(c.r[v1], on ? 1u : 0u);
    EXPECT_EQ(c.r[t1], on ? 1u : 0u) << "BLTZ -53 not taken when widened";
  }
  // Without a height compare in the window nothing is widened.
  SetUp();
  // The expected 0 depends on SetUp having dropped both the height compare and the cached answer
  // of the loop above; either one would widen 350 < 320 to 1.
  gpu_ws_set_auto_hooks(1, 0);
  c.r[a0] = 350;
  run({I(0x0A, v0, a0, 320)});
  EXPECT_EQ(c.r[v0], 0u);
}

TEST_F(WsInterp, ARewrittenCompareIsClassifiedAgain) {
  gpu_ws_set_auto_hooks(1, 0);
  c.r[a0] = 350;
  put(kCode + 0x40, {I(0x0A, t3, t3, 224)});
  run({I(0x0A, v0, a0, 320)});
  ASSERT_EQ(c.r[v0], 1u);
  // The height compare goes away: the same word keeps its cached answer...
  put(kCode + 0x40, {NOP});
  // A marker that neither outcome can produce, so the 1 checked next must come from the new
  // dispatch.
  c.r[v0] = 7;
  // Dispatches directly instead of through run, which would write the compare word again.
  dirty_ram_dispatch(&c, kCode, kEnd);
  EXPECT_EQ(c.r[v0], 1u);
  // ...and a rewritten compare is looked at again.
  c.r[v0] = 7;
  // Changing 320 to 321 makes it a different word. Even widened it would accept 350, so the 0
  // shows that the new classification found no height compare.
  run({I(0x0A, v0, a0, 321)});
  EXPECT_EQ(c.r[v0], 0u);
}

}  // namespace

namespace {

// A halfword store at a backdrop site writes the widened x (16:9 native
// wide on a 320-wide picture: 53 extra columns per side), on both paths;
// the same store elsewhere writes the value unchanged.
TEST_F(WsInterp, BackdropSiteStoresTheWidenedX) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  for (int fast = 0; fast < 2; fast++) {
    dirty_ram_set_fast_path(fast);
    for (int at_site = 0; at_site < 2; at_site++) {
      // SetUp is not called in this loop, so the pass without a site has to clear the list
      // explicitly.
      psx_ws_set_backdrop_sites(at_site ? kSiteList : nullptr, at_site);
      c.r[a0] = kData;
      c.r[v0] = 2;
      // Clears the previous pass's halfword, so a store that never happened cannot look like a
      // correct one.
      wr32(kData, 0);
      ASSERT_EQ(run({I(0x29, v0, a0, 0), NOP}), kDirtyRamHandled);
      uint16_t got = 0;
      memcpy(&got, memory_get_ram_ptr() + (kData & g_psx_ram_mask), 2);
      EXPECT_EQ(int16_t(got), at_site ? -50 : 2) << "fast " << fast << " site " << at_site;
    }
  }
  psx_ws_set_backdrop_sites(nullptr, 0);
  gpu_ws_set_full_2d(0);
}

}  // namespace

namespace {

// With auto backdrop on, the two bounds of "camera x / 80 + bound" code are
// widened: the adaptive margin of a 340-wide span is 57 columns (16:9 on a
// 320-wide picture), the left bound moves left, the right one right; a
// record of each goes to the backdrop ring.
TEST_F(WsInterp, AutoBackdropWidensTheBoundsOfACameraSpan) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  // Undoes the fixed 53 from SetUp so that the margin is worked out from the span instead.
  gpu_ws_set_margin_override(-1);
  const uint32_t t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12;
  // Divides by 80 with a multiplication: the high word of x * 0x66666667 is about x * 0.4, and the
  // shift right by 5 completes it. For 500 that is 200, then 6. The two ADDIUs add -10 and 330,
  // which makes the span 340 wide.
  const std::initializer_list<uint32_t> routine = {
      I(0x0F, t0, zero, 0x1F80), I(0x21, t1, t0, 0x176), I(0x0F, t2, zero, 0x6666), I(0x0D, t2, t2, 0x6667),
      R(0x18, zero, t1, t2),     NOP,                    R(0x10, t3, zero, zero), t4 << 11 | t3 << 16 | 5 << 6 | 3,
      I(0x09, a0, t4, 0xFFF6),   I(0x09, a1, t4, 330),   NOP,                      NOP};
  c.write16(0x1F800176u, 500);
  char before[64];
  // The ring may already hold records from earlier code, so the test compares counts before and
  // after rather than expecting a fixed total.
  psx_ws_backdrop_ring_json(before, sizeof before);
  for (int on = 0; on < 2; on++) {
    gpu_ws_set_auto_hooks(0, on);
    // Set again in each pass so that both start from the same value.
    g_ws_bd_margin = -2;
    ASSERT_EQ(run(routine), kDirtyRamHandled);
    // 500 / 80 = 6: bounds -4 and 336; widened 0 (clamped) and 393.
    EXPECT_EQ(c.r[a0], on ? 0u : uint32_t(-4));
    // Without the hook 6 + 330 = 336; with it 336 + 57 = 393. The left bound would be -4 - 57 =
    // -61 and stops at 0.
    EXPECT_EQ(c.r[a1], on ? 393u : 336u);
  }
  char after[64];
  psx_ws_backdrop_ring_json(after, sizeof after);
  // The count starts at the eighth character of the JSON text. It rises by 2, one record per bound
  // from the pass with the hook on; the other pass adds none.
  EXPECT_EQ(std::strtoul(after + 7, nullptr, 10), std::strtoul(before + 7, nullptr, 10) + 2);
  // TearDown restores neither this margin nor the full 2D setting, so both are reset here.
  g_ws_bd_margin = 0;
  gpu_ws_set_full_2d(0);
}

}  // namespace
