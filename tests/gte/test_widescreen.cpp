// The widescreen engine: site tables and their limits, the GTE stamps, the
// frame-by-frame scene decision and the native-wide geometry, driven through
// the GPU core's own display registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/gte/widescreen/widescreen_internal.h"
#include "tests/core/core_fixture.h"

namespace {

constexpr uint32_t kGate = 0x80010000u;  // a guest word the gameplay gate reads

struct WsEngine : ::testing::Test {
  CPUState ctx{};
  void SetUp() override {
    boot_core(&ctx);
    gpu_init();
    gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
    gpu_write_gp1(0x03000000u);  // display on
    s_frame_count = 5000;
    gpu_ws_reset();
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_world_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_gte_sxy_tracking(0);
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_set_wide_renderer(nullptr);
  }
  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_wide_renderer(nullptr);
  }
  // Gameplay through the state gate, so that only 3D evidence decides.
  void gameplay_gate() {
    static const uint32_t values[1] = {7};
    psx_write_word(kGate, 7);
    gpu_ws_set_gameplay_state_gate(kGate, values, 1);
  }
  void next_frame() { s_frame_count++; }
  void overhang_frame() {
    for (int i = 0; i < 4; i++) ws_note_polygon_overhang(-60, 100);
  }
};

// ---- site tables -------------------------------------------------------------------------------

TEST_F(WsEngine, ExplicitListsStorePhysicalSortedDistinctAddresses) {
  const uint32_t kseg[2] = {0x80012340u, 0xA0012340u};
  EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(kseg, 2), 1);
  EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80012340u), 1);
  EXPECT_EQ(psx_ws_is_cull_screen_x_site(0xA0012340u), 1);
  EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x00012340u), 1);
  EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80012344u), 0);

  const uint32_t desc[3] = {0x80030000u, 0x80020000u, 0x80010000u};
  EXPECT_EQ(gpu_ws_set_bias_lower_cull_sites(desc, 3), 3);
  for (uint32_t a : desc) EXPECT_EQ(psx_ws_is_cull_bias_lower_site(a), 1);

  // Over the cap: the first 256 given are kept (then sorted), with the message.
  std::vector<uint32_t> many;
  for (int i = 0; i < 300; i++) many.push_back(0x80100000u - 4u * uint32_t(i));
  testing::internal::CaptureStderr();
  gpu_ws_set_explicit_cull_sites(many.data(), 300, nullptr, 0, nullptr, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[widescreen] bias_sites: 300 sites exceed the interpreter cap of 256"), std::string::npos);
  EXPECT_EQ(psx_ws_is_cull_bias_site(many[0]), 1);
  EXPECT_EQ(psx_ws_is_cull_bias_site(many[255]), 1);
  EXPECT_EQ(psx_ws_is_cull_bias_site(many[256]), 0);

  EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(kseg, -1), 0);
  EXPECT_EQ(psx_ws_is_cull_screen_x_site(0x80012340u), 0);
  gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
}

TEST_F(WsEngine, ConfigureReducesTheCompressionRatio) {
  struct Case {
    int num, den, mode, xnum, xden, wider;
  } cases[] = {
      {0, 0, 1, 1, 1, 0},    // defaults to 4:3
      {16, 9, 1, 3, 4, 1},   // projection squeeze
      {16, 9, 2, 1, 1, 1},   // native wide keeps the projection
      {21, 9, 1, 4, 7, 1},
  };
  for (const Case& c : cases) {
    gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
    int xn, xd;
    gpu_ws_get_compression(&xn, &xd);
    EXPECT_EQ(xn, c.xnum) << c.num << ":" << c.den;
    EXPECT_EQ(xd, c.xden) << c.num << ":" << c.den;
    EXPECT_EQ(gpu_ws_wider_than_43(), c.wider);
  }
}

uint32_t s_mem[4];
uint32_t read_fake(uint32_t addr) { return s_mem[(addr >> 2) & 3]; }

TEST_F(WsEngine, SxyFoldMatchesOnlyWhileItsPatternIsLive) {
  const int folds[1] = {3};
  const uint32_t addrs[1][4] = {{0x80000000u, 0x80000004u, 0x80000008u, 0}};
  const uint32_t expected[1][4] = {{0x11, 0x22, 0x33, 0}};
  const uint8_t regs[1][4] = {{8, 9, 10, 0}};
  const uint32_t consumer[1] = {0x8000000Cu}, consumer_word[1] = {0x44};
  ASSERT_EQ(gpu_ws_set_sxy_cull_sites(folds, addrs, expected, regs, consumer, consumer_word, 1), 1);
  s_mem[0] = 0x11, s_mem[1] = 0x22, s_mem[2] = 0x33, s_mem[3] = 0x44;
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80000004u, 0x22, read_fake), 9);
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80000004u, 0x23, read_fake), 0);
  s_mem[3] = 0x45;  // an overlay replaced the consumer
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80000004u, 0x22, read_fake), 0);
  const int bad[1] = {5};
  EXPECT_EQ(gpu_ws_set_sxy_cull_sites(bad, addrs, expected, regs, consumer, consumer_word, 1), 0);
}

TEST_F(WsEngine, GatesImmediatesAndRefusedTables) {
  const uint32_t values[2] = {1, 2};
  EXPECT_EQ(ws_state_gate_passes(0, values, 2), 1);  // values but no address
  psx_write_word(kGate, 2);
  EXPECT_EQ(ws_state_gate_passes(kGate, values, 2), 1);
  psx_write_word(kGate, 3);
  EXPECT_EQ(ws_state_gate_passes(kGate, values, 2), 0);

  const int32_t heights[3] = {200, 201, 202};
  const int32_t* h = nullptr;
  const int n_before = ws_cull_h_imms(&h);
  const std::vector<int32_t> h_before(h, h + n_before);
  gpu_ws_set_cull_imms(nullptr, 0, heights, 3);
  EXPECT_EQ(psx_ws_is_cull_w_imm(320), 1);  // widths unchanged
  EXPECT_EQ(psx_ws_is_cull_w_imm(321), 1);
  ASSERT_EQ(ws_cull_h_imms(&h), 3);  // heights replaced
  EXPECT_EQ(h[0], 200);
  EXPECT_EQ(h[2], 202);
  const int32_t widths[1] = {256};
  gpu_ws_set_cull_imms(widths, 1, nullptr, 0);
  EXPECT_EQ(psx_ws_is_cull_w_imm(320), 0);
  EXPECT_EQ(psx_ws_is_cull_w_imm(256), 1);
  ASSERT_EQ(ws_cull_h_imms(&h), 3);  // a width list alone keeps the heights
  const int32_t restore[2] = {320, 321};
  gpu_ws_set_cull_imms(restore, 2, h_before.data(), n_before);

  // Bad tables from a mod are refused with a message; the old ones stay.
  std::vector<uint32_t> a(300, 0), e(300, 0), m(300, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(gpu_ws_set_masked_reject_sites(a.data(), e.data(), m.data(), 300), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("tolvane: invalid masked reject site count 300"),
            std::string::npos);
  const uint32_t sites[1] = {0x80001000u}, blez[1] = {0x18800004u}, addiu[1] = {0x24840001u};
  const uint32_t odd[1] = {0x80001002u};
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(sites, blez, 1), 1);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(sites, addiu, 1), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(odd, blez, 1), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_sites(sites, blez, 257), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80001000u, blez[0]), 1);  // old table kept
  EXPECT_EQ(psx_mod_set_native_wide_nclip_previous_site(0x80002000u, blez[0]), 0);
  EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(sites, blez, 1), 1);
  const uint32_t blez_r0[1] = {0x18000004u};  // rs = 0 is not a zero test of a value
  EXPECT_EQ(psx_mod_set_native_wide_nclip_zero_sites(sites, blez_r0, 1), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(WsEngine, GteStampsLastEightFrames) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);  // gameplay, so the stamp is taken
  gpu_ws_set_gte_sxy_tracking(1);
  gpu_ws_note_gte_sxy(10, 20);
  s_frame_count += 8;
  EXPECT_EQ(gpu_ws_gte_sxy_recent(10, 20), 1);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(11, 20), 0);
  s_frame_count += 1;
  EXPECT_EQ(gpu_ws_gte_sxy_recent(10, 20), 0);
  // Nothing is stamped without compression (native wide, or 4:3).
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_note_gte_sxy(30, 40);
  EXPECT_EQ(gpu_ws_gte_sxy_recent(30, 40), 0);
}

// ---- scene decision ----------------------------------------------------------------------------

TEST_F(WsEngine, ModeZeroNeverPresentsNative) {
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  EXPECT_EQ(ws_native_wide_active(), 0);
  EXPECT_EQ(ws_nw_extra(), 0);
  EXPECT_EQ(ws_nw_present_width(), 320);
}

TEST_F(WsEngine, SustainedOverhangLatchesAndFallsOffSevenFramesLater) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gameplay_gate();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // no evidence yet
  overhang_frame();  // one frame alone does not switch the latch on
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  next_frame();
  next_frame();
  overhang_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  next_frame();
  overhang_frame();  // second consecutive frame: sustained
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  EXPECT_EQ(ws_native_wide_active(), 1);
  // Evaluated every frame: the sustained stamp refreshes the latch for six
  // frames, after which it holds for six more.
  int off_after = -1;
  for (int i = 1; i <= 20; i++) {
    next_frame();
    if (gpu_ws_present_native_43()) {
      off_after = i;
      break;
    }
  }
  EXPECT_EQ(off_after, 13);
}

TEST_F(WsEngine, FortyEightVerticesKeepTheLatchOn) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gameplay_gate();
  overhang_frame();
  next_frame();
  overhang_frame();
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  for (int i = 0; i < 100; i++) {
    next_frame();
    for (int k = 0; k < 16; k++) psx_ws_note_gte_project(3);
    ASSERT_EQ(gpu_ws_present_native_43(), 0) << "frame " << i;
  }
  // 48 vertices alone do not switch a fallen latch back on.
  for (int i = 0; i < 8; i++) next_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  for (int k = 0; k < 16; k++) psx_ws_note_gte_project(3);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsEngine, GteGameModeNeedsThreeVerticesAndHoldsFortyFiveFrames) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_gte_game_mode(1);
  psx_ws_note_gte_project(1);
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_game_mode(), 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_game_mode(), 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  s_frame_count += 45;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  s_frame_count += 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsEngine, SpriteTagsCountAsGameplayForThreeFrames) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  ws_note_sprite_tag();
  s_frame_count += 2;
  EXPECT_EQ(ws_game_mode(), 1);
  s_frame_count += 1;
  EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(WsEngine, TwentyFourBitDisplayIsAMovieFrame) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  next_frame();  // the movie test is cached per frame
  gpu_write_gp1(0x08000011u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_write_gp1(0x08000001u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // same frame: cached
  next_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsEngine, MdecDecodeWithinThirtyFramesIsAMovieFrame) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  mdec_init();
  mdec_write(0x1F801820u, 0x30000006u);  // decode, 15-bit, six words
  for (int i = 0; i < 6; i++) mdec_write(0x1F801820u, 0xFE000000u | 0x0400u);
  const uint64_t ten_ms = kPsxCpuClockHz / 100;  // the decoder's activity unit
  const uint64_t decoded = psx_cycle_count;
  psx_cycle_count = decoded + 30 * ten_ms;
  next_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  psx_cycle_count = decoded + 31 * ten_ms;
  next_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  mdec_init();
}

// Rectangles covering only the 4:3 area, drawn first, then a polygon.
void backdrop_frame() {
  for (int y = 0; y < 240; y += 16) ws_bdx_note_command(0x60, 0, y, 320, 16, 1);
  ws_bdx_note_command(0x20, 0, 0, 0, 0, 0);
}

TEST_F(WsEngine, ShortBackdropTwiceVetoesWidening) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gameplay_gate();
  overhang_frame();
  next_frame();
  overhang_frame();
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  next_frame();
  backdrop_frame();
  next_frame();
  backdrop_frame();
  WsDebugInfo d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.backdrop.veto, 1);
  EXPECT_EQ(d.backdrop.canon_pct, 100);
  EXPECT_EQ(d.backdrop.short_rects, 1u);
  // The sustained overhang is recent but heavy GTE work is missing.
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  for (int k = 0; k < 171; k++) psx_ws_note_gte_project(3);
  overhang_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // 512 in one frame only
  next_frame();
  backdrop_frame();
  for (int k = 0; k < 171; k++) psx_ws_note_gte_project(3);
  overhang_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

TEST_F(WsEngine, FullBackdropRaisesNoVeto) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  for (int f = 0; f < 2; f++) {
    next_frame();
    for (int y = 0; y < 240; y += 16) ws_bdx_note_command(0x60, -60, y, 440, 16, 1);
    ws_bdx_note_command(0x20, 0, 0, 0, 0, 0);
    ws_bdx_note_command(0x60, 0, 0, 1, 1, 1);  // after the polygon: not sampled
  }
  WsDebugInfo d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.backdrop.full, 1u);
  EXPECT_EQ(d.backdrop.short_rects, 0u);
  EXPECT_EQ(d.backdrop.veto, 0);
  EXPECT_EQ(d.backdrop.rects, 15u);
}

// ---- GPU snapshots -----------------------------------------------------------------------------

// A vetoed backdrop overruled by sustained overhang and heavy GTE work: the
// latch, the stamps and the backdrop record all matter to the next frames.
void vetoed_scene_with_heavy_3d() {
  gpu_ws_configure(16, 9, 0, 0, 2);
  static const uint32_t values[1] = {7};
  psx_write_word(kGate, 7);
  gpu_ws_set_gameplay_state_gate(kGate, values, 1);
  auto heavy_frame = [] {
    s_frame_count++;
    backdrop_frame();
    for (int k = 0; k < 171; k++) psx_ws_note_gte_project(3);
    for (int i = 0; i < 4; i++) ws_note_polygon_overhang(-60, 100);
  };
  heavy_frame();
  heavy_frame();
  heavy_frame();
}

// Ten frames that only repeat the short backdrop: the decision per frame.
std::vector<int> decay_script() {
  std::vector<int> out;
  for (int i = 0; i < 10; i++) {
    s_frame_count++;
    backdrop_frame();
    out.push_back(gpu_ws_present_native_43());
  }
  return out;
}

std::vector<uint8_t> gpu_snapshot() {
  std::vector<uint8_t> snap(gpu_snapshot_bytes());
  EXPECT_EQ(gpu_snapshot_write(snap.data()), snap.size());
  return snap;
}

// Byte offset of the widescreen word count: it follows the packet source and
// precedes the CLUT cache record (16 bytes and 256 entries), the staged
// upload count (0 here) and VRAM.
size_t ws_block(const std::vector<uint8_t>& snap) {
  return snap.size() - 2 * kGpuVramWords - 4 - 512 - 16 - 4 * (1 + kWsStateWords);
}

void put32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
  ASSERT_LE(at + 4, v->size());
  for (int i = 0; i < 4; i++) (*v)[at + i] = uint8_t(x >> (8 * i));
}

TEST_F(WsEngine, SnapshotCarriesTheSceneIntoALaterSession) {
  vetoed_scene_with_heavy_3d();
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  WsDebugInfo before;
  gpu_ws_get_debug(&before);
  ASSERT_EQ(before.backdrop.veto, 1);
  const std::vector<uint8_t> snap = gpu_snapshot();
  const std::vector<int> want = decay_script();
  ASSERT_NE(want, std::vector<int>(10, 0));  // the latch falls off inside the script

  gpu_reset();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // a reset forgets the evidence
  s_frame_count += 100000;  // loaded in another session
  ASSERT_EQ(gpu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
  WsDebugInfo after;
  gpu_ws_get_debug(&after);
  EXPECT_EQ(uint32_t(after.cur_frame) - after.last_tag_frame, uint32_t(before.cur_frame) - before.last_tag_frame);
  EXPECT_EQ(uint32_t(after.cur_frame) - after.last_world3d_frame, uint32_t(before.cur_frame) - before.last_world3d_frame);
  EXPECT_EQ(uint32_t(after.cur_frame) - after.last_ovh_frame, uint32_t(before.cur_frame) - before.last_ovh_frame);
  EXPECT_EQ(uint32_t(after.cur_frame) - after.backdrop.last_short, uint32_t(before.cur_frame) - before.backdrop.last_short);
  EXPECT_EQ(after.gte_verts, before.gte_verts);
  EXPECT_EQ(after.ovh_prims, 0u) << "the previous frame's overhang count is not carried";
  EXPECT_EQ(after.backdrop.veto, 1);
  EXPECT_EQ(after.backdrop.evaluations, before.backdrop.evaluations);
  EXPECT_EQ(after.backdrop.short_frames, before.backdrop.short_frames);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  EXPECT_EQ(decay_script(), want);
}

TEST_F(WsEngine, PreviousSnapshotVersionLoadsWithTheEngineReset) {
  vetoed_scene_with_heavy_3d();
  gpu_write_gp0(0x020000F8u);  // a fill, to see VRAM come back
  gpu_write_gp0(0x00000000u);
  gpu_write_gp0(0x00010010u);
  const std::vector<uint8_t> snap = gpu_snapshot();
  // The same section as version 2 wrote it: no widescreen words, and one
  // register fewer (the last, the texture-disable permission).
  std::vector<uint8_t> old(snap.begin(), snap.begin() + long(ws_block(snap)));
  old.insert(old.end(), snap.begin() + long(ws_block(snap) + 4 * (1 + kWsStateWords)), snap.end());
  const uint32_t regs = uint32_t(old[8]) | uint32_t(old[9]) << 8;
  old.erase(old.begin() + long(12 + 4 * (regs - 1)), old.begin() + long(12 + 4 * regs));
  put32(&old, 8, regs - 1);
  put32(&old, 4, 2);
  EXPECT_EQ(gpu_snapshot_len_ok(uint32_t(old.size())), 1);
  EXPECT_EQ(gpu_snapshot_len_ok(uint32_t(snap.size())), 1);
  EXPECT_EQ(gpu_snapshot_len_ok(uint32_t(old.size() - 4)), 0);
  std::vector<uint8_t> old_as_new = old;
  put32(&old_as_new, 4, 3);  // a version with widescreen words, without them
  EXPECT_EQ(gpu_snapshot_read(old_as_new.data(), uint32_t(old_as_new.size())), 0);

  gpu_reset();
  vetoed_scene_with_heavy_3d();
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  ASSERT_EQ(gpu_snapshot_read(old.data(), uint32_t(old.size())), 1);
  EXPECT_EQ(vram[0], 0x001F);
  WsDebugInfo d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.backdrop.veto, 0);
  EXPECT_EQ(d.backdrop.evaluations, 0u);
  EXPECT_EQ(uint32_t(d.cur_frame) - d.last_ovh_frame, 1000u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

// Widescreen words are outside input: ones that would index past the
// detector's masks, divide by zero or give flags other values are refused,
// and a refused section changes nothing.
TEST_F(WsEngine, SnapshotRefusesBadWidescreenWords) {
  vetoed_scene_with_heavy_3d();
  const std::vector<uint8_t> snap = gpu_snapshot();
  const size_t count = ws_block(snap);
  struct Case {
    int word;  // index among the widescreen words (-1: their count)
    uint32_t value;
  } cases[] = {{-1, kWsStateWords - 1}, {-1, kWsStateWords + 1}, {15, 2}, {19, 5},
               {28, 1025},               {30, 33},                {29, 0},  {24, 0x7FFFFFFFu}};
  gpu_reset();
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = snap;
    put32(&bad, count + 4 * size_t(c.word + 1), c.value);
    EXPECT_EQ(gpu_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << c.word;
  }
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // still the reset state
  WsDebugInfo d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.backdrop.evaluations, 0u);
  std::vector<uint8_t> counted = snap;  // the same offsets carry plain counts
  put32(&counted, count + 4 * 3, 77);   // vertices of the previous frame
  ASSERT_EQ(gpu_snapshot_read(counted.data(), uint32_t(counted.size())), 1);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.gte_verts, 77u);
  ASSERT_EQ(gpu_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
}

int s_retained = 0;
int retained() { return s_retained; }

TEST_F(WsEngine, RetainedPredicateHoldsTheDecision) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gameplay_gate();
  psx_mod_set_retained_scene_predicate(retained);
  s_retained = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // no evidence: held as native
  overhang_frame();
  next_frame();
  overhang_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);  // evidence changed, decision held
  // Leaving a held native decision forgets the evidence gathered under it.
  s_retained = 0;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  WsDebugInfo d;
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.ovh_prims, 0u);
  next_frame();
  overhang_frame();
  next_frame();
  overhang_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // 1 holds the wide decision even when the gate says not gameplay.
  s_retained = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  psx_write_word(kGate, 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // 2 holds it while the display origin stays, and drops it when it moves.
  s_retained = 2;
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_write_gp1(0x05000000u | (240u << 10));  // double buffering flips
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  // A movie frame forces 1 and disarms; the held result then is 1.
  psx_write_word(kGate, 7);
  s_retained = 1;
  next_frame();
  gpu_write_gp1(0x08000011u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  gpu_write_gp1(0x08000001u);
  next_frame();
  overhang_frame();
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsEngine, NativeScenePredicateComesFirst) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(ws_native_wide_active(), 1);
  EXPECT_EQ(ws_nw_extra(), 106);
  gpu_ws_set_native_scene_predicate([] { return 1; });
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  EXPECT_EQ(ws_native_wide_active(), 0);
  EXPECT_EQ(ws_nw_extra(), 0);
  EXPECT_EQ(ws_nw_present_width(), 320);
}

int force_2d_child(const char* value) {
  if (value)
    setenv("PSX_WS_FORCE_2D", value, 1);
  else
    unsetenv("PSX_WS_FORCE_2D");
  gpu_ws_configure(16, 9, 0, 0, 1);
  const int first = ws_game_mode();
  setenv("PSX_WS_FORCE_2D", value && value[0] == '1' ? "0" : "1", 1);  // read once only
  return first * 2 + ws_game_mode();
}

TEST_F(WsEngine, Force2dIsReadOncePerRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(force_2d_child("1x")), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(std::exit(force_2d_child("0")), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(force_2d_child(nullptr)), testing::ExitedWithCode(0), "");
}

// ---- native-wide geometry ----------------------------------------------------------------------

struct Recorder {
  std::vector<std::string> calls;
};
Recorder s_rec;
const WsWideRenderer kRecorder = {
    [](int e, int s, int l, int r) {
      s_rec.calls.push_back("view " + std::to_string(e) + " " + std::to_string(s) + " " + std::to_string(l) + " " +
                            std::to_string(r));
    },
    [](int w, int o) { s_rec.calls.push_back("configure " + std::to_string(w) + " " + std::to_string(o)); },
    [](int x) { s_rec.calls.push_back("target " + std::to_string(x)); },
    [] { s_rec.calls.push_back("disable"); },
};

TEST_F(WsEngine, SyncTargetPushesTheWideConfiguration) {
  gpu_ws_set_wide_renderer(&kRecorder);
  gpu_ws_set_full_2d(1);
  struct Step {
    const char* what;
    void (*act)();
    std::vector<std::string> expect;
  } steps[] = {
      {"4:3", [] { gpu_ws_configure(4, 3, 0, 0, 0); }, {"view 0 0 0 0", "disable"}},
      {"16:9 native wide, drawing on the display", [] { gpu_ws_configure(16, 9, 0, 0, 2); },
       {"configure 426 53", "target 0"}},
      {"drawing area off the display, not a buffer",
       [] {
         gpu_write_gp0(0xE3000000u | (256u << 10) | 640u);
         gpu_write_gp0(0xE4000000u | (500u << 10) | 1000u);
       },
       {"configure 426 53", "disable", "configure 426 53", "disable"}},
      {"the display moves there: a known buffer",
       [] { gpu_write_gp1(0x05000000u | (256u << 10) | 640u); },
       {"configure 426 53", "target 640"}},
      {"native 4:3 scene", [] { gpu_ws_set_native_scene_predicate([] { return 1; }); },
       {}},
      {"resync in the native scene", [] { ws_nw_sync_target(); }, {"view 0 0 0 0", "disable"}},
  };
  for (auto& st : steps) {
    s_rec.calls.clear();
    st.act();
    EXPECT_EQ(s_rec.calls, st.expect) << st.what;
  }
}

TEST_F(WsEngine, NativeWideOffsetsAndHostBounds) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(ws_nw_configured_offset(), 53);
  EXPECT_EQ(gpu_ws_configured_x_reveal(), 53);
  EXPECT_EQ(ws_nw_extra(), 106);
  EXPECT_EQ(ws_nw_present_width(), 426);
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
  int l, r;
  draw_area_host_x_bounds(&l, &r);
  EXPECT_EQ(l, -53);
  EXPECT_EQ(r, 320 + 52);
  EXPECT_EQ(draw_area_out_rect(-60, 0, 8, 8), 0);
  EXPECT_EQ(draw_area_out_rect(-70, 0, 8, 8), 1);
  gpu_ws_configure(4, 3, 0, 0, 0);
  draw_area_host_x_bounds(&l, &r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 319);
}

TEST_F(WsEngine, CameraAndManualViewsShareTheExtraColumns) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  const uint32_t cam = 0x80020000u, lo = 0x80020002u, hi = 0x80020004u, active = 0x80020006u;
  gpu_ws_set_view_anchor(cam, lo, hi, active);
  psx_write_byte(active, 1);
  struct Case {
    int camera, min, max;
    WsView want;
  } cases[] = {
      {100, 0, 1000, {53, 53, 0, 0, 0}},
      {20, 0, 1000, {20, 86, -33, 0, 0}},
      {20, 0, 40, {20, 20, 0, 33, 33}},
  };
  for (const Case& c : cases) {
    psx_write_half(cam, uint16_t(c.camera));
    psx_write_half(lo, uint16_t(c.min));
    psx_write_half(hi, uint16_t(c.max));
    ws_view_sample();
    WsView v;
    ws_view_current(&v);
    EXPECT_EQ(v.left_reveal, c.want.left_reveal) << c.camera << " " << c.max;
    EXPECT_EQ(v.right_reveal, c.want.right_reveal) << c.camera << " " << c.max;
    EXPECT_EQ(v.shift, c.want.shift) << c.camera << " " << c.max;
    EXPECT_EQ(v.left_pad, c.want.left_pad) << c.camera << " " << c.max;
    EXPECT_EQ(v.right_pad, c.want.right_pad) << c.camera << " " << c.max;
  }
  // No camera update for two frames: the centred view.
  s_frame_count += 2;
  WsView v;
  ws_view_current(&v);
  EXPECT_EQ(v.shift, 0);
  EXPECT_EQ(v.left_reveal, 53);
  gpu_ws_set_view_anchor(0, 0, 0, 0);
  // A manual anchor is clamped to the per-side offset.
  gpu_ws_set_manual_view_anchor(1, 200);
  ws_view_current(&v);
  EXPECT_EQ(v.left_reveal, 106);
  EXPECT_EQ(v.right_reveal, 0);
  EXPECT_EQ(v.shift, 53);
  gpu_ws_set_manual_view_anchor(0, 0);
  ws_view_current(&v);
  EXPECT_EQ(v.shift, 0);
}

TEST_F(WsEngine, OversizedTrianglesAreRejectedWithoutPreciseConfirmation) {
  const int x[3] = {0, 1100, 0}, y[3] = {0, 0, 10};
  const int small[3] = {0, 1000, 0};
  EXPECT_EQ(gpu_triangle_rejected(small, y, 0, 2), 0);
  EXPECT_EQ(gpu_triangle_rejected(x, y, 0, 2), 1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  psx_mod_set_native_wide_projection_correction(1);
  EXPECT_EQ(gpu_triangle_rejected(x, y, 0, 2), 1);  // the software renderer
  psx_mod_set_native_wide_projection_correction(0);
}

}  // namespace
