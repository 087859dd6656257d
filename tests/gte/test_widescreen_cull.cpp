// The widescreen engine's cull margin and evaluators, angle widening and the
// aspect cone, and the split-screen detector with the local viewport layout,
// driven through the GPU core's own display registers and drawing areas.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/gte/widescreen/widescreen_internal.h"
#include "tests/core/core_fixture.h"

namespace {

// Fixture that puts the widescreen engine's global state at a known start: 320-wide display,
// widescreen reset, no margin override, gameplay on, no aspect cone and no split screen seen. The
// settings live outside the fixture object, so they would otherwise carry from test to test.
// Several tests call SetUp() again inside a loop to start each case from that same state.
struct WsCull : ::testing::Test {
  CPUState ctx{};
  void SetUp() override {
    boot_core(&ctx);
    gpu_init();
    display(1);
    s_frame_count = 9000;
    gpu_ws_reset();
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_full_2d(1);  // gameplay: projection mode widens
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_local_view_scope(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, 0);
    // The split detector remembers recent frames, so a split drawn by an earlier test or loop pass
    // could still count. Twelve empty frames exceed the eight for which a half stays remembered.
    for (int i = 0; i < 12; i++) split_trace_end_frame();  // ages back to 255
  }
  // Puts back 4:3 with widescreen off and drops the override, viewport and cone, so that later
  // tests in the same process do not inherit them.
  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, 0);
  }
  // Horizontal resolution field: 0 256, 1 320, 2 512, 3 640 wide.
  static void display(uint32_t hres) {
    // GP1(08h) sets the display mode, with the horizontal resolution in its low bits. GP1(03h)
    // with parameter 0 then switches the display on.
    gpu_write_gp1(0x08000000u | hres);
    gpu_write_gp1(0x03000000u);
  }
  // Both corners are inclusive, as in the GPU's E3h and E4h commands: x in bits 0 to 9, y from bit
  // 10. A right edge of 319 therefore means 320 columns.
  static void area(int left, int top, int right, int bottom) {
    gpu_write_gp0(0xE3000000u | (uint32_t(top) << 10) | uint32_t(left));
    gpu_write_gp0(0xE4000000u | (uint32_t(bottom) << 10) | uint32_t(right));
  }
  // One frame of a split screen drawn with the halves asked for (W = 640).
  static void split_frame(bool left, bool right) {
    // The halves are announced only through drawing areas; nothing is drawn. The detector judges
    // them when the frame is closed, so the areas must come first.
    if (left) area(0, 0, 319, 239);
    if (right) area(320, 0, 639, 239);
    split_trace_end_frame();
  }
};

// ---- margin -------------------------------------------------------------------------------------

TEST_F(WsCull, MarginFollowsOverrideOwnViewAndDisplayWidth) {
  // A 16:9 picture is 4/3 as wide as 4:3, so each side gains a sixth of the display: 320 / 6 =
  // 53.3 gives 53, and 640 / 6 = 106.7 gives 107. The 320-unit form scales that back, 107 * 320 /
  // 640 = 53.5, and rounds to 54. An override of -1 means none; 0 is a real value and forces no
  // margin.
  struct Case {
    const char* what;
    int mode, num, den, hres, override_px, view_only, scope;
    int32_t margin, margin_320;
  } cases[] = {
      {"off", 0, 4, 3, 1, -1, 0, 0, 0, 0},
      {"16:9 projection, 320 wide", 1, 16, 9, 1, -1, 0, 0, 53, 53},
      {"16:9 projection, 640 wide", 1, 16, 9, 3, -1, 0, 0, 107, 54},
      {"override 0 in native wide", 2, 16, 9, 1, 0, 0, 0, 0, 0},
      {"override 40 with widescreen off", 0, 4, 3, 1, 40, 0, 0, 40, 40},
      {"own view outside its pass", 1, 16, 9, 1, -1, 1, 0, 0, 0},
      {"own view inside its pass", 1, 16, 9, 1, -1, 1, 1, 53, 53},
      {"native wide 16:9: the extra columns per side", 2, 16, 9, 1, -1, 0, 0, 53, 53},
  };
  for (const Case& k : cases) {
    // Each row starts from the full default state, so a row's override or scope cannot leak into
    // the next one.
    SetUp();
    display(uint32_t(k.hres));
    gpu_ws_configure(k.num, k.den, 0, 0, k.mode);
    gpu_ws_set_margin_override(k.override_px);
    gpu_ws_set_local_view_only(k.view_only);
    gpu_ws_set_local_view_scope(k.scope);
    EXPECT_EQ(psx_ws_x_margin(), k.margin) << k.what;
    EXPECT_EQ(psx_ws_x_margin_320(), k.margin_320) << k.what;
  }
  // Without gameplay the scene is presented 4:3: no margin.
  SetUp();
  // The projection mode is configured as in the 53-column row, so the zero comes from the gameplay
  // switch alone.
  gpu_ws_set_full_2d(0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_x_margin(), 0);
}

// Each row gives one evaluator's operands and its answers at margins 53 and 0. An upper limit
// grows by the margin: 372 < 320 + 53 holds, 373 does not. A lower one drops by it: -80 < -20 - 53
// holds, -50 does not. Range tests move both ends: -10 + 53 = 43 lies below 320 + 106. Wrappers
// around one-operand evaluators ignore b.
TEST_F(WsCull, EvaluatorsAtMargin53AndAtZero) {
  struct Case {
    const char* what;
    uint32_t (*eval)(uint32_t, uint32_t);
    uint32_t a, b, at_53, at_0;
  } cases[] = {
      {"slti 373", psx_ws_cull_slti, 373, 320, 0, 0},
      {"slti 372", psx_ws_cull_slti, 372, 320, 1, 0},
      {"slti lower", psx_ws_cull_slti_lower, uint32_t(-80), 0xFFEC, 1, 1},
      {"slti lower kept", psx_ws_cull_slti_lower, uint32_t(-50), 0xFFEC, 0, 1},
      {"sltiu high half 1, low -10", psx_ws_cull_sltiu, 0x0001FFF6, 320, 1, 0},
      {"vxrange", psx_ws_cull_vxrange, 0xFFE0, 320, 1, 0},
      {"bltz -53", [](uint32_t x, uint32_t) { return psx_ws_cull_bltz(x); }, uint32_t(-53), 0, 0, 1},
      {"bltz -54", [](uint32_t x, uint32_t) { return psx_ws_cull_bltz(x); }, uint32_t(-54), 0, 1, 1},
      {"bgez -53", [](uint32_t x, uint32_t) { return psx_ws_cull_bgez(x); }, uint32_t(-53), 0, 1, 0},
      {"bltz_hi", [](uint32_t x, uint32_t) { return psx_ws_cull_bltz_hi(x); }, uint32_t(-(53 << 16)), 0, 0, 1},
      {"sltu band", psx_ws_cull_sltu_band, 0xFFF0, 100, 1, 0},
      {"sltu band below -4M", psx_ws_cull_sltu_band, uint32_t(uint16_t(-213)), 100, 0, 0},
      {"lui_hi 0", [](uint32_t i, uint32_t) { return psx_ws_cull_lui_hi(i); }, 0, 0, 0, 0},
      {"lui_hi 0xFFC0", [](uint32_t i, uint32_t) { return psx_ws_cull_lui_hi(i); }, 0xFFC0, 0, uint32_t(-117) << 16,
       0xFFC00000},
      {"lui_hi 0x0010", [](uint32_t i, uint32_t) { return psx_ws_cull_lui_hi(i); }, 0x0010, 0, 69u << 16,
       0x00100000},
      {"clip_edge 320", psx_ws_clip_edge_x, 320, 320, 373, 320},
      {"clip_edge 319", psx_ws_clip_edge_x, 319, 320, 319, 319},
      {"clip_edge 0", psx_ws_clip_edge_x, 0, 320, uint32_t(-53), 0},
      {"screen bound -100", [](uint32_t v, uint32_t) { return psx_ws_screen_x_bound(v); }, uint32_t(-100), 0,
       uint32_t(-153), uint32_t(-100)},
      {"screen bound 0", [](uint32_t v, uint32_t) { return psx_ws_screen_x_bound(v); }, 0, 0, 0, 0},
      {"xclip", [](uint32_t v, uint32_t) { return psx_ws_xclip_bound(v); }, 1000, 0, 0x7FFFFFFF, 1000},
      {"sxy_and x -20", psx_ws_cull_sxy_and, 0x80008000, 0xFFEC, 0, 0x8000},
      {"sxy_and x -60", psx_ws_cull_sxy_and, 0x80008000, 0xFFC4, 0x8000, 0x8000},
      {"scale saturates", psx_ws_cull_scale, 0x7FFFFFFF, 100, 0x7FFFFFFF, 0x7FFFFFFF},
      {"scale 100 of 160", psx_ws_cull_scale, 100, 160, 133, 100},
      {"keep result", psx_ws_cull_keep_result, 0, 1, 1, 0},
      {"masked reject", psx_ws_masked_reject, 0x10, 0x01, 0, 1},
  };
  // The column at margin 0 is the plain comparison or the unchanged value, so a row also shows
  // that an evaluator has no effect when there is nothing to widen.
  for (int m : {53, 0}) {
    gpu_ws_set_margin_override(m);
    for (const Case& k : cases) EXPECT_EQ(k.eval(k.a, k.b), m ? k.at_53 : k.at_0) << k.what << " at M " << m;
  }
  // Player bound in 320 units, depth and plane with the target aspect.
  gpu_ws_configure(16, 9, 0, 0, 0);
  // Widescreen mode is 0 here, yet the override makes the margin nonzero and the bounds follow the
  // configured 16:9 aspect.
  gpu_ws_set_margin_override(53);
  // The bound sits in the high half: 0x00A0 is 160, and 160 + 53 = 213 = 0x00D5.
  EXPECT_EQ(psx_ws_player_x_bound(0x00A00000), 0x00D50000u);
  // Depth grows by 4/3, 1000 to 1333, with the sign kept; the plane's x component shrinks by 3/4,
  // 1000 to 750.
  EXPECT_EQ(psx_ws_depth_bound(1000), 1333u);
  EXPECT_EQ(psx_ws_depth_bound(uint32_t(-1000)), uint32_t(-1333));
  EXPECT_EQ(psx_ws_plane_nx(1000), 750u);
  // The activation guard adds to the margin, 53 + 4 = 57. It is cleared again below because
  // neither SetUp nor TearDown sets it by name.
  gpu_ws_set_activation_guard_pixels(4);
  EXPECT_EQ(psx_ws_activation_margin(), 57);
  gpu_ws_set_activation_guard_pixels(0);
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(psx_ws_activation_margin(), 0);
  // The aspect is still 16:9, but with a margin of 0 the depth bound stays as given.
  EXPECT_EQ(psx_ws_depth_bound(1000), 1000u);
}

// A site evaluator returns whether the address and instruction word match a registered site, and
// writes the comparison's result through the out pointer. The two must not be confused: a matched
// site can return 1 and still write 0.
TEST_F(WsCull, SiteMatchingEvaluatorsCompareAddressAndWord) {
  gpu_ws_set_margin_override(53);
  const uint32_t addr = 0x80012000u, sltu = 0x0085102Bu, slt = 0x0085102Au, one = 1;
  ASSERT_EQ(gpu_ws_set_packed_x_sites(&addr, &sltu, 1), 1);
  uint32_t out = 7;
  // x = -30 and 300 in the high halves: -53 <= -30 < 353.
  EXPECT_EQ(psx_ws_cull_packed_x_site(addr, sltu, 0xFFE20000u, 0x012C0000u, &out), 1);
  EXPECT_EQ(out, 1u);
  // A bound of 0 is not widened: -30 would pass against 0 + 53, yet the answer is 0.
  EXPECT_EQ(psx_ws_cull_packed_x_site(addr, sltu, 0xFFE20000u, 0, &out), 1);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(psx_ws_cull_packed_x_site(addr, sltu + 1, 0, 0, &out), 0) << "another word";
  EXPECT_EQ(psx_ws_cull_packed_x_site(addr + 4, sltu, 0, 0, &out), 0) << "another address";
  // The out pointer may be null; the match is still reported.
  EXPECT_EQ(psx_ws_cull_packed_x_site(addr, sltu, 0, 0, nullptr), 1);

  const int32_t half = 160;
  ASSERT_EQ(gpu_ws_set_cull_scale_sites(&addr, &slt, &one, &half, 1), 1);
  EXPECT_EQ(psx_ws_cull_scale_site(addr, slt, 150, 120, &out), 1);  // 150 < 120 * 213 / 160 = 159
  EXPECT_EQ(out, 1u);
  gpu_ws_set_margin_override(0);
  // Without a margin the limit is 120 again, so 150 fails, but the site still matches and returns
  // 1.
  EXPECT_EQ(psx_ws_cull_scale_site(addr, slt, 150, 120, &out), 1);
  EXPECT_EQ(out, 0u);
}

// ---- auto screen-cull detection -------------------------------------------------------------------

TEST_F(WsCull, AutoCullWindows) {
  const uint32_t slti321 = 0x28820141u, slti224 = 0x286300E0u, slti320 = 0x28820140u, bltz = 0x04800003u,
                 sltiu320 = 0x2C820140u;
  const uint32_t addu = 0x00852021u;  // ADDU a0, a0, a1
  const uint32_t subu = 0x00852023u;  // SUBU a0, a0, a1 (same rs and rt)
  const uint32_t bltz_a0 = 0x04800003u;
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int has_cull, bltz_at, index;
  } cases[] = {
      {"width and height", {slti320, 0, slti224}, 1, 0, 0},
      {"width only", {slti320, sltiu320}, 0, 0, 0},
      {"height only", {slti224}, 0, 0, 0},
      {"bltz with a width compare in its slot", {slti224, bltz, slti321}, 1, 1, 1},
      {"bltz without", {slti224, bltz, 0, slti321}, 1, 0, 1},
      {"addu, bltz, subu, width compare", {slti224, addu, bltz_a0, 0, subu, 0, slti320}, 1, 1, 2},
      {"subu too far from its compare", {slti224, addu, bltz_a0, subu, 0, 0, slti320}, 1, 0, 2},
      {"index past the end", {slti224, slti320}, 1, 0, 5},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(psx_ws_func_has_screen_cull(k.words.data(), int(k.words.size())), k.has_cull) << k.what;
    EXPECT_EQ(psx_ws_cull_bltz_at(k.words.data(), int(k.words.size()), k.index), k.bltz_at) << k.what;
  }
}

// ---- angle widening and the aspect cone -----------------------------------------------------------

TEST_F(WsCull, AngleWidening) {
  struct Case {
    int32_t a, m, want;
  } cases[] = {{512, 53, 604}, {1000, 53, 1006}, {1023, 53, 1023}, {2000, 53, 1023},
               {-5, 53, 1023}, {0, 53, 0},       {512, 0, 512}};
  for (const Case& k : cases) EXPECT_EQ(psx_ws_widen_angle_q12(k.a, k.m), k.want) << k.a << " at " << k.m;

  const uint32_t addr = 0x80013000u, addiu = 0x24020200u;  // ADDIU v0, zero, 512
  // The site form takes its angle from the immediate of the ADDIU word itself, 0x0200 = 512.
  gpu_ws_set_angle_sites(&addr, &addiu, 1);
  uint32_t out = 0;
  gpu_ws_set_margin_override(53);
  ASSERT_EQ(psx_ws_angle_site(addr, addiu, &out), 1);
  EXPECT_EQ(out, 604u);
  gpu_ws_set_margin_override(0);
  ASSERT_EQ(psx_ws_angle_site(addr, addiu, &out), 1);
  EXPECT_EQ(out, 512u);
  WsAngleStats st{};
  gpu_ws_get_angle_stats(&st);
  // Only calls through the site are counted; the seven direct calls above leave the statistics
  // alone. The call at margin 0 is the one counted as identity.
  EXPECT_EQ(st.calls, 2u);
  EXPECT_EQ(st.identity_43, 1u);
  EXPECT_EQ(st.max_vanilla, 512);
  EXPECT_EQ(st.max_widened, 604);
}

// The arguments are the offset to the point, the forward vector, the cone's cosine and the margin.
// A cosine of 724 with 1024 as one is 45 degrees, so 1000 ahead allows 1000 to the side. Margin 53
// raises that to 1000 * 213 / 160 = 1331, which takes in 1200.
TEST_F(WsCull, ConeMembership) {
  // Forward along +X; the point 1000 ahead and 1200 to the side.
  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 4096, 0, 0, 1, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(100, 0, 0, 4096, 0, 0, 1023, 0), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 1200, 0, 4096, 0, 0, 724, 0), 0);
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 1200, 0, 4096, 0, 0, 724, 53), 1);
  EXPECT_EQ(psx_ws_aspect_cone_contains(-1000, 0, 0, 4096, 0, 0, 724, 53), 0) << "behind";
  // The same 1200 along z stays outside: only the horizontal extent widens.
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 1200, 4096, 0, 0, 724, 53), 0) << "vertical stays";
  EXPECT_EQ(psx_ws_aspect_cone_contains(1000, 0, 0, 4096, 0, 0, 0, 53), 0) << "no cosine";
}

// Adds one armed cone site and the guest memory it reads. With the 45-degree cone and the object
// 1000 ahead, the lateral limit is 1000 * (160 + margin) / 160, which explains the distances the
// tests pick.
struct WsCone : WsCull {
  static constexpr uint32_t kForward = 0x80030000u, kObject = 0x80031000u, kQueue = 0x80032000u;
  static constexpr uint32_t kSite = 0x80014000u;
  static constexpr uint32_t kSlt = 0x0085102Au;
  // Writes the forward vector as three halfwords and gives the object type 3, then registers the
  // site. The type mask has bit 3 set, which ties that object to the first queue; the other queues
  // stay zero. The site names registers 4 to 7 as the sources of the object and its three offsets.
  void arm(bool guard, uint32_t hysteresis) {
    psx_write_half(kForward, 4096);
    psx_write_half(kForward + 2, 0);
    psx_write_half(kForward + 4, 0);
    psx_write_byte(kObject + 8, 3);  // object type 3
    WsAspectConeConfig c{};
    c.forward_addr = kForward;
    c.forward_offsets[0] = 0, c.forward_offsets[1] = 2, c.forward_offsets[2] = 4;
    c.object_type_offset = 8;
    c.hysteresis_pixels = hysteresis;
    c.queue_reserve = 4;
    c.queue_count_addrs[0] = kQueue;
    c.queue_capacities[0] = 24;
    c.queue_type_masks[0] = 1u << 3;
    const WsAspectConeSite site{kSite & 0x1FFFFFFF, kSlt, 724, 4, 5, 6, 7, uint8_t(guard)};
    gpu_ws_set_aspect_cone(&c, &site, 1);
  }
  // The decision for the object 1000 ahead and `lateral` to the side
  // (vanilla 1: the title would cull it).
  uint32_t at(int lateral) {
    // Every decision falls in a frame of its own.
    s_frame_count++;
    return psx_ws_aspect_cone_result(kSite, 1, kObject, 1000, lateral, 0);
  }
  // The tests below pin the indices: 1 counts 4:3 calls, 2 objects the title keeps, 3 those inside
  // the widened cone, 4 those let in by the guard, 5 those held by the band, 6 culls and 7 queue
  // rejections.
  uint64_t counter(int i) {
    WsAspectConeSiteDebug d{};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, &d), 1);
    return d.counters[i];
  }
};

// The widened limit is 1331. The band of 20 pixels moves it to 1000 * 233 / 160 = 1456, but only
// for an object that was visible before. So 1400 is kept after 1300 and culled after 1500.
TEST_F(WsCone, HysteresisKeepsWhatWasSeenAndForgetsWhatLeftTheBand) {
  arm(false, 20);
  gpu_ws_set_margin_override(53);
  EXPECT_EQ(at(1300), 0u);  // inside the widened cone
  EXPECT_EQ(counter(3), 1u);
  EXPECT_EQ(at(1400), 0u);  // past it but inside the band of something seen
  EXPECT_EQ(counter(5), 1u);
  EXPECT_EQ(at(1500), 1u);  // past the band: culled and forgotten
  EXPECT_EQ(at(1400), 1u);  // the band no longer holds it
  EXPECT_EQ(counter(6), 2u);
  // A title result of 0 is passed through even at 5000 to the side: the cone can only rescue
  // objects, not cull more of them.
  EXPECT_EQ(psx_ws_aspect_cone_result(kSite, 0, kObject, 1000, 5000, 0), 0u) << "the title keeps it";
  EXPECT_EQ(counter(2), 1u);
}

TEST_F(WsCone, QueueGuardRejectsNearAFullQueue) {
  arm(true, 0);
  gpu_ws_set_cull_guard_pixels(20);
  // Without the guard the limit is 1331, with it 1456. At 1350 the object is visible only because
  // of the guard, so the queue is consulted.
  gpu_ws_set_margin_override(73);  // 53 of widening plus the guard
  for (uint16_t n : {uint16_t(20), uint16_t(19)}) {
    psx_write_half(kQueue, n);
    // The capacity is 24 with 4 places reserved, so 20 entries are already too many and 19 still
    // leave room.
    EXPECT_EQ(at(1350), n == 20 ? 1u : 0u) << "queue count " << n;
  }
  EXPECT_EQ(counter(7), 1u);
  EXPECT_EQ(counter(4), 1u);
  EXPECT_EQ(at(1300), 0u) << "inside the cone without the guard: no queue test";
  WsDebugInfo d{};
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_get_debug(&d);
  // The high-water mark keeps the largest count seen, 20, although the queue held 19 afterwards.
  EXPECT_EQ(d.aspect_cone.queue_highwater[0], 20u);
}

TEST_F(WsCone, AFourThreeCallForgetsTheMemory) {
  arm(false, 200);
  gpu_ws_set_margin_override(53);
  EXPECT_EQ(at(1300), 0u);
  EXPECT_EQ(at(1400), 0u);  // held by the band
  // A margin of 0 must also drop the visibility memory. Otherwise the last check would still find
  // 1400 inside the wide band of 200 pixels and keep the object.
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(at(1400), 1u);  // 4:3: the title's answer
  EXPECT_EQ(counter(1), 1u);
  gpu_ws_set_margin_override(53);
  EXPECT_EQ(at(1400), 1u) << "starts as not visible again";
}

TEST_F(WsCone, SiteFormReadsTheSiteRegisters) {
  arm(false, 0);
  gpu_ws_set_margin_override(53);
  ctx.r[4] = kObject;
  ctx.r[5] = 1000;
  // The high half holds a stray 1, so reading the whole register would put the object far outside.
  // Taken as a halfword it is 1200, inside the limit of 1331.
  ctx.r[6] = 0x000104B0u;  // low half 1200
  ctx.r[7] = 0;
  uint32_t out = 9;
  ASSERT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, kSlt, 1, &out), 1);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, kSlt + 1, 1, &out), 0);
  // An instruction word of 0 matches on the address alone, and the out pointer may be null.
  EXPECT_EQ(psx_ws_aspect_cone_site(&ctx, kSite, 0, 1, nullptr), 1);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite + 4, nullptr), 0);
}

// ---- split screen and the local viewport ---------------------------------------------------------

TEST_F(WsCull, SplitIsSeenForEightFramesAfterTheRightHalfStops) {
  display(3);
  split_frame(true, true);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  for (int i = 1; i <= 8; i++) split_frame(true, false);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  split_frame(true, false);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  int active = 1, left = 0, right = 0;
  gpu_vertical_split_debug(&active, &left, &right);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 9);
}

TEST_F(WsCull, LeftHalfRightEdges) {
  display(3);  // W 640: A 20, B 320
  for (int edge : {318, 328, 340}) {
    // Without a fresh start the split accepted for 328 would be remembered for eight frames, and
    // the refusal of 340 would not show.
    SetUp();
    display(3);
    area(0, 0, edge, 239);
    area(320, 0, 639, 239);
    split_trace_end_frame();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), edge == 340 ? 0 : 1) << edge;
  }
}

TEST_F(WsCull, DisplaySizeChangeResetsTheAges) {
  display(3);
  split_frame(true, true);
  split_frame(true, false);
  // Had the ages survived the change of width, the right half would now be 2 frames old. Instead
  // it reads 255, never seen, while the left half of the new size was just drawn.
  display(2);  // 512 wide
  area(0, 0, 255, 239);
  split_trace_end_frame();
  int left = 0, right = 0;
  gpu_vertical_split_debug(nullptr, &left, &right);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 255);
}

TEST_F(WsCull, TwentyFourBitDisplayIsNeverSplit) {
  // Bits 0 and 1 select 640 columns and bit 4 the 24-bit colour depth. Both halves are then drawn
  // as in an accepted split, so only the depth can cause the refusal.
  gpu_write_gp1(0x08000013u);  // 640 wide, 24-bit
  gpu_write_gp1(0x03000000u);
  split_frame(true, true);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
}

// With the right-hand view selected, a split 640-wide display presents columns 320 to 639 over the
// full wide picture. 640 * 4 / 3 gives 853, (853 - 320) / 2 leaves 266 extra columns per side, and
// 320 + 2 * 266 = 852. Until a split has been seen the display keeps its full width.
TEST_F(WsCull, LocalViewportLayoutWidthsAndDivider) {
  display(3);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_netplay_local_viewport(1, 1);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0) << "no split seen yet";
  EXPECT_EQ(gpu_ws_display_width(), 640);
  split_frame(true, true);
  int x0 = 0, half = 0, wide = 0, per = 0;
  ASSERT_EQ(ws_local_viewport_layout(&x0, &half, &wide, &per), 1);
  EXPECT_EQ(x0, 320);
  EXPECT_EQ(half, 320);
  EXPECT_EQ(wide, 852);
  EXPECT_EQ(per, 266);
  EXPECT_EQ(gpu_ws_display_width(), 320);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 852);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), 320);
  // Culling now works from the centre of the 320-wide half, not of the 640-wide display.
  EXPECT_EQ(ws_cull_half_width(), 160);
  area(320, 0, 639, 239);
  int tx = 0;
  EXPECT_EQ(ws_local_viewport_draw_target(&tx), 1);
  EXPECT_EQ(tx, 320);
  // An area in the other player's half is not a target for the local view.
  area(0, 0, 300, 239);
  EXPECT_EQ(ws_local_viewport_draw_target(&tx), 0);

  gpu_ws_set_full_2d(1);
  // A divider is an opaque black bar straddling the split at x 320. The next three calls each
  // break one condition: colour, opacity and position.
  EXPECT_EQ(ws_local_viewport_divider(319, 0, 321, 240, 0x000000, 0), 1);
  EXPECT_EQ(ws_local_viewport_divider(319, 0, 321, 240, 0x808080, 0), 0) << "grey";
  EXPECT_EQ(ws_local_viewport_divider(319, 0, 321, 240, 0x000000, 1), 0) << "semi-transparent";
  EXPECT_EQ(ws_local_viewport_divider(300, 0, 321, 240, 0x000000, 0), 0) << "not at the split";

  gpu_ws_set_netplay_local_viewport(0, 0);
  EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
  EXPECT_EQ(gpu_ws_display_width(), 640);
}

TEST_F(WsCull, ProjectionWidthSite) {
  display(3);
  gpu_ws_configure(32, 9, 0, 0, 1);  // xnum 3, xden 8
  gpu_ws_set_netplay_local_viewport(1, 0);
  split_frame(true, true);
  // The half's width is scaled by 8/3: 320 * 8 / 3 = 853.3, given as 854. A width other than the
  // half's, such as 256, passes through unchanged.
  EXPECT_EQ(psx_ws_local_viewport_width(320), 854u);
  EXPECT_EQ(psx_ws_local_viewport_width(256), 256u);
  gpu_ws_set_netplay_local_viewport(0, 0);
  EXPECT_EQ(psx_ws_local_viewport_width(320), 320u);
}

// The GPU core draws the split divider flat, outside the wide target; a grey
// bar is an ordinary polygon.
int s_disables = 0;
// Stands in the renderer table as its only filled entry and counts how often the core switches the
// wide target off.
void count_disable() { s_disables++; }

TEST_F(WsCull, GpuDrawsTheBlackDividerOutsideTheWideTarget) {
  const WsWideRenderer ops{nullptr, nullptr, nullptr, count_disable};
  for (uint32_t colour : {0x000000u, 0x808080u}) {
    SetUp();
    display(3);
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_frame(true, true);
    // The last area set by split_frame is the right half, which would clip column 319 of the bar.
    // Opening the whole VRAM lets every column through.
    area(0, 0, 1023, 511);
    gpu_write_gp0(0x02FFFFFFu);  // white background
    gpu_write_gp0(0);
    gpu_write_gp0((240u << 16) | 640u);
    // The table goes in after the split frame and the fill, and the count is zeroed, so only the
    // polygon below can raise it.
    gpu_ws_set_wide_renderer(&ops);
    s_disables = 0;
    // A flat opaque four-point polygon from x 319 to 321 and y 0 to 240. Its right edge is
    // exclusive, so columns 319 and 320 are painted and 321 keeps the white background.
    gpu_write_gp0(0x28000000u | colour);
    gpu_write_gp0(319u);
    gpu_write_gp0(321u);
    gpu_write_gp0((240u << 16) | 319u);
    gpu_write_gp0((240u << 16) | 321u);
    const bool divider = colour == 0;
    EXPECT_EQ(s_disables > 0, divider) << std::hex << colour;
    // The grey 0x80 per channel becomes 0x10 in five bits, and 0x10 in all three channels packs to
    // 0x4210.
    EXPECT_EQ(gpu_vram_peek(319, 100), divider ? 0u : 0x4210u) << std::hex << colour;
    EXPECT_EQ(gpu_vram_peek(320, 100), divider ? 0u : 0x4210u);
    EXPECT_EQ(gpu_vram_peek(321, 100), 0x7FFFu);
    // The table is a local of this test, so it is unregistered before the test ends.
    gpu_ws_set_wide_renderer(nullptr);
  }
}

}  // namespace
