// Primitive tags of the widescreen engine: packets in guest RAM tagged by
// their node address, looked up while the same command runs (the GP0
// command state set as the GPU core sets it), with freshness, collisions,
// fingerprints and the acceptance rules of every tagger.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/gte/widescreen/widescreen_internal.h"
#include "tests/gte/widescreen_fixture.h"

namespace {

// Exercises the widescreen engine from both ends: a packet or linked list is written to guest RAM,
// tagged by address or scanned by the prepass, and then looked up as if the GPU were running that
// node. The order matters, since a tag takes its fingerprint from the words in RAM and a lookup
// compares it with the words in the GP0 command buffer. Cases share the global frame counter, the
// GP0 command state and the engine's settings, so they move the counter forward to age old tags
// and compare statistics with an earlier snapshot. Later cases check the coordinates that come out
// of the squeeze, down to pixels in VRAM.
constexpr uint32_t kNode = 0x80040000u;
constexpr uint32_t kStride = 4096u * 4u;  // nodes 16 KB apart share a home slot

// Boots in mode 1 (projection) before each case; a case that needs native wide or another aspect
// calls gpu_ws_configure itself. TearDown also clears the GP0 source address, so the next case
// does not start on a node left over from this one.
struct WsTags : ::testing::Test {
  CPUState ctx{};
  void SetUp() override { ws_test_boot_wide(&ctx, 1); }
  void TearDown() override { ws_test_end_wide(); }
  // Runs the packet and returns the anchor found for it. The value 9 stands for "no tag", as it
  // lies outside the real anchors -1, 0 and 1.
  static int hud_anchor_of(uint32_t a, const std::vector<uint32_t>& words) {
    ws_test_execute(a, words);
    int anchor = 9;
    return ws_explicit_hud_anchor_ex(&anchor, nullptr) ? anchor : 9;
  }
  static WsTagStats stats() {
    WsTagStats s{};
    gpu_ws_get_tag_stats(&s, nullptr);
    return s;
  }
};

const std::vector<uint32_t> kRect = {0x60FFFFFFu, 0x00100008u, 0x000A0028u};  // 40 x 10 at (8, 16)

// With a count of 0 the null pointer must not be read; the result is the fixed hash of no words.
TEST_F(WsTags, EmptyPacketHash) { EXPECT_EQ(ws_packet_hash(nullptr, 0), 0x44BD2BD473CCF799ull); }

TEST_F(WsTags, HudAnchorIsFreshForThreeFramesThenStale) {
  ws_test_packet(kNode, kRect);
  // An anchor below -1 is stored as -1, which the loop below reads back.
  gpu_ws_tag_hud_prim(kNode, -5);
  const WsTagStats before = stats();
  // Lookups at ages 0, 1 and 2 hit. The last increment makes the age 3, where the same lookup
  // misses and counts as stale instead of as a hit.
  for (int age = 0; age < 3; age++) {
    EXPECT_EQ(hud_anchor_of(kNode, kRect), -1) << "age " << age;
    s_frame_count++;
  }
  EXPECT_EQ(hud_anchor_of(kNode, kRect), 9);
  EXPECT_EQ(stats().stale, before.stale + 1);
  EXPECT_EQ(stats().hit, before.hit + 3);

  // Tagged again later: the same slot is refreshed.
  gpu_ws_tag_hud_prim_projected(kNode, 1);
  // The command state must be set again before the lookup, which reads the running node's address
  // and words from it rather than taking them as arguments.
  ws_test_execute(kNode, kRect);
  int anchor = 0, projected = 0;
  ASSERT_EQ(ws_explicit_hud_anchor_ex(&anchor, &projected), 1);
  EXPECT_EQ(anchor, 1);
  EXPECT_EQ(projected, 1);
}

TEST_F(WsTags, ChangedWordsFailTheFingerprint) {
  ws_test_packet(kNode, kRect);
  gpu_ws_tag_hud_prim(kNode, 1);
  const uint64_t before = stats().guard_mismatch;
  // Only the executed words change; the packet in RAM and the tag stay as they were. The address
  // therefore still matches, and the miss can come only from the fingerprint.
  std::vector<uint32_t> other = kRect;
  other[0] = 0x60FF0000u;  // another colour
  EXPECT_EQ(hud_anchor_of(kNode, other), 9);
  EXPECT_EQ(stats().guard_mismatch, before + 1);
}

// A refused tag still counts as a call, so tag_calls and tag_rejected both rise by one. The third
// case uses a good address, which leaves the mode as the reason.
TEST_F(WsTags, RejectedAddressesAndModes) {
  ws_test_packet(kNode, kRect);
  struct Case {
    const char* what;
    uint32_t addr;
    int mode;
  } cases[] = {{"0xFFFFFFFC", 0xFFFFFFFCu, 1}, {"unaligned", kNode + 2, 1}, {"mode off, no squeeze", kNode, 0}};
  for (const Case& k : cases) {
    gpu_ws_configure(16, 9, 0, 0, k.mode);
    const WsTagStats before = stats();
    gpu_ws_tag_hud_prim(k.addr, 1);
    EXPECT_EQ(stats().tag_calls, before.tag_calls + 1) << k.what;
    EXPECT_EQ(stats().tag_rejected, before.tag_rejected + 1) << k.what;
  }
  // Mode 1 is restored first, so that the miss below shows an empty table and not merely a
  // disabled lookup.
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(hud_anchor_of(kNode, kRect), 9) << "nothing was tagged";
}

// Fills the eight places open to one home slot and adds a ninth key, to pin which entry gives way.
// In the first round all eight are fresh and the home entry is lost. In the second, stale entries
// exist, so the last of them is taken and the home entry survives.
TEST_F(WsTags, NineCollidingKeys) {
  for (int stale = 0; stale < 2; stale++) {
    // The second round needs a fresh boot of its own, because the fixture calls SetUp only once
    // per test.
    SetUp();
    s_frame_count += 1000;  // older tags of other cases are stale
    for (uint32_t i = 0; i < 9; i++) ws_test_packet(kNode + i * kStride, kRect);
    for (uint32_t i = 0; i < 8; i++) gpu_ws_tag_hud_prim(kNode + i * kStride, 1);
    if (stale) {
      // Three frames is the exact age at which a tag goes stale, so only the entry tagged again on
      // the next line is still fresh.
      s_frame_count += 3;
      gpu_ws_tag_hud_prim(kNode, 1);  // the home entry refreshed; the seven others stale
    }
    gpu_ws_tag_hud_prim(kNode + 8 * kStride, 1);
    EXPECT_EQ(hud_anchor_of(kNode + 8 * kStride, kRect), 1) << "the ninth is found";
    if (stale) {
      EXPECT_EQ(hud_anchor_of(kNode, kRect), 1) << "home kept";
      EXPECT_EQ(hud_anchor_of(kNode + 7 * kStride, kRect), 9) << "the last stale entry replaced";
    } else {
      EXPECT_EQ(hud_anchor_of(kNode, kRect), 9) << "home replaced when all are fresh";
      EXPECT_EQ(hud_anchor_of(kNode + 7 * kStride, kRect), 1);
    }
  }
}

// Covers the limits of two effect tags. A repeat width must lie in 1 to 4096, the rectangle may be
// at most 256 wide, and its texture span must end by 256: 56 + 200 = 256 passes, 100 + 200 = 300
// does not.
TEST_F(WsTags, RepeatRectAndRadialScaleLimits) {
  gpu_ws_configure(16, 9, 0, 0, 2);  // native wide: effect tags
  struct Rect {
    const char* what;
    int width;
    uint32_t u, w;
    bool tagged;
  } rects[] = {{"width 64", 64, 0, 64, true},          {"repeat width 0", 0, 0, 64, false},
               {"repeat width 4097", 4097, 0, 64, false}, {"rect 257 wide", 64, 0, 257, false},
               {"u + width past 256", 64, 100, 200, false}, {"u + width 256", 64, 56, 200, true}};
  for (const Rect& k : rects) {
    // The node is the same for each case, so the earlier tag must age out; otherwise a rejected
    // case could still find the tag of the one before it.
    s_frame_count += 10;
    const std::vector<uint32_t> words = {0x64808080u, 0x00100008u, 0x7F000000u | k.u, (16u << 16) | k.w};
    ws_test_packet(kNode, words);
    gpu_ws_tag_repeat_rect(kNode, k.width);
    ws_test_execute(kNode, words);
    const WsRectTag* t = ws_rect_tag_lookup(0);
    EXPECT_EQ(t != nullptr, k.tagged) << k.what;
    if (t) EXPECT_EQ(t->param, uint32_t(k.width));
  }
  // A flat quad of 16 x 16 at the origin: the command word, then the corners top left, top right,
  // bottom left and bottom right, five words in all.
  const std::vector<uint32_t> quad = {0x28000000u, 0, 0x10u, 0x00100000u, 0x00100010u};
  ws_test_packet(kNode, quad);
  // The accepted scale comes last, after values below and above the range, infinity and NaN. NaN
  // == 2.0f is false, so the comparison below also expects no tag for it.
  for (float scale : {0.5f, 64.5f, std::numeric_limits<float>::infinity(), std::nanf(""), 2.0f}) {
    s_frame_count += 10;
    gpu_ws_tag_radial_screen_mask_quad(kNode, scale);
    ws_test_execute(kNode, quad);
    const WsRadialMaskTag* t = ws_radial_mask_lookup();
    EXPECT_EQ(t != nullptr, scale == 2.0f) << scale;
    if (t) EXPECT_EQ(t->scale, 2.0f);
  }
}

// Just the low two bits of the side count: 5 reads back as 1, and 4 as 0, the same as no edge.
TEST_F(WsTags, RevealEdgeSides) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  const std::vector<uint32_t> quad = {0x28000000u, 0, 0x10u, 0x00100000u, 0x00100010u};
  ws_test_packet(kNode, quad);
  struct Case {
    int side, code;
  } cases[] = {{0, 0}, {4, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 1}};
  for (const Case& k : cases) {
    s_frame_count += 10;  // earlier tags are stale
    gpu_ws_tag_reveal_edge_quad(kNode, k.side);
    ws_test_execute(kNode, quad);
    EXPECT_EQ(ws_nw_reveal_edges(5), k.code) << "side " << k.side;
  }
  // The tag of side 5 is still fresh here, so the 0 comes from asking for 9 words while the tagged
  // quad has 5.
  EXPECT_EQ(ws_nw_reveal_edges(9), 0) << "another word count";
}

// Two kinds of tag sit on one node and the mode decides which counts. Projection accepts the plain
// screen tag, native wide accepts only the one left by the sprite hook.
TEST_F(WsTags, NativeWideCountsOnlySpriteHookTags) {
  ws_test_packet(kNode, kRect);
  const uint32_t anchor_addr = 0x80050000u;
  // The pivot is the low half-word read as signed: 0xFFF0 is -16. The hook takes it from the
  // address given to gpu_ws_configure.
  psx_write_word(anchor_addr, 0x0000FFF0u);  // pivot -16
  gpu_ws_configure(16, 9, anchor_addr, 0, 1);
  gpu_ws_tag_screen_prim(kNode, 160);
  ws_test_execute(kNode, kRect);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "projection: the verified tag of the node";
  int pivot = 0;
  EXPECT_EQ(ws_tagged_anchor(&pivot), 1);
  EXPECT_EQ(pivot, 160);
  ASSERT_NE(ws_screen_tag(), nullptr);
  gpu_ws_configure(16, 9, anchor_addr, 0, 2);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "native wide: verified tags do not count";
  // The hook finds the node to tag in guest register 4, so this must be set before the call.
  ctx.r[4] = kNode;
  psx_ws_sprite_tag(0, &ctx);
  EXPECT_EQ(psx_ws_prim_is_tagged(), 1) << "native wide: the sprite hook's tag";
  // Back in projection the hook's tag has replaced the earlier one on this node: the pivot is now
  // -16 and no longer 160.
  gpu_ws_configure(16, 9, anchor_addr, 0, 1);
  EXPECT_EQ(ws_tagged_anchor(&pivot), 1);
  EXPECT_EQ(pivot, -16);
}

// Roles set in the same frame add up on one record, so world and HUD anchor are both present at
// first. The first role tag of a later frame clears the record, or a reused node would keep the
// world mark of its last use.
TEST_F(WsTags, RolesOfANewFrameStartAfresh) {
  gpu_ws_tag_world_primitive(kNode, 1);
  gpu_ws_tag_hud_primitive(kNode, 1);
  ws_test_execute(kNode, kRect);
  const WsPrimitiveRole* r = ws_primitive_role();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->world, 1);
  EXPECT_EQ(r->hud_anchor, 1);
  s_frame_count++;
  gpu_ws_tag_hud_primitive(kNode, 0);
  r = ws_primitive_role();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->world, 0);
  EXPECT_EQ(r->hud_anchor, 0);
}

TEST_F(WsTags, GpuResetDropsPacketTags) {
  ws_test_packet(kNode, kRect);
  gpu_ws_tag_hud_prim(kNode, 1);
  ASSERT_EQ(hud_anchor_of(kNode, kRect), 1);
  gpu_reset();
  // Sets mode 1 again after the reset. The frame counter has not moved either, so neither the mode
  // nor age explains the miss; the tag itself is gone.
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(hud_anchor_of(kNode, kRect), 9);
}

// Corners run 0-1 along one horizontal edge and 2-3 along the other. Mirrored quads pass, while a
// right edge that leans from 10 to 12, a zero width or a zero height fails.
TEST_F(WsTags, AxisAlignedQuads) {
  struct Case {
    int x[4], y[4], want;
  } cases[] = {{{0, 10, 0, 10}, {0, 0, 5, 5}, 1},
               {{10, 0, 10, 0}, {5, 5, 0, 0}, 1},
               {{0, 10, 0, 12}, {0, 0, 5, 5}, 0},
               {{0, 0, 0, 0}, {0, 0, 5, 5}, 0},
               {{0, 10, 0, 10}, {0, 0, 0, 0}, 0}};
  for (const Case& k : cases) EXPECT_EQ(ws_axis_aligned_quad(k.x, k.y), k.want);
}

}  // namespace

// ---- auto-UI transforms (16:9 projection: squeeze 3/4) ------------------------------------------

namespace {

using WsUi = WsTags;

// Distances from the pivot are multiplied by 3/4: 2 gives 1.5 and rounds to 2, and -2 mirrors it
// to -2, so the shapes on both sides of a pivot stay symmetric. About 320, the point 220 is 100 to
// the left and becomes 75, hence 245.
TEST_F(WsUi, SqueezeRoundsHalfAwayFromZeroOnBothSides) {
  struct Case {
    int32_t v, want;
  } cases[] = {{2, 2}, {-2, -2}, {1, 1}, {-1, -1}, {100, 75}, {-100, -75}, {0, 0}};
  for (const Case& k : cases) EXPECT_EQ(ws_squeeze_about(k.v, 0), k.want) << k.v;
  EXPECT_EQ(ws_squeeze_about(220, 320), 245);
  // A width of 1 gives 0.75 and must not round away to nothing.
  EXPECT_EQ(ws_squeezed_width(1), 1);
  EXPECT_EQ(ws_squeezed_width(40), 30);
  // The shift is a quarter of the distance to the centre: 0 is 160 away, which gives -40, and the
  // centre itself does not move.
  EXPECT_EQ(ws_projected_hud_shift(0), -40);
  EXPECT_EQ(ws_projected_hud_shift(160), 0);
}

// Anchors -1, 0 and 1 squeeze about 0, 160 and 320; for the centre, 120 is 40 short of 160 and
// ends 30 short, at 130. A projected tag only shifts, 100 - 40 = 60, and keeps its full width of
// 40.
TEST_F(WsUi, ExplicitHudAnchorsSqueezeTowardTheirEdge) {
  struct Case {
    int anchor, projected;
    int32_t x, want_x, want_w;
  } cases[] = {{-1, 0, 100, 75, 30}, {1, 0, 220, 245, 30}, {0, 0, 120, 130, 30}, {-1, 1, 100, 60, 40}};
  for (const Case& k : cases) {
    s_frame_count += 10;
    const std::vector<uint32_t> rect = {0x60FFFFFFu, (16u << 16) | uint32_t(k.x), (10u << 16) | 40u};
    ws_test_packet(kNode, rect);
    if (k.projected)
      gpu_ws_tag_hud_prim_projected(kNode, k.anchor);
    else
      gpu_ws_tag_hud_prim(kNode, k.anchor);
    ws_test_execute(kNode, rect);
    int32_t x = k.x, y = 16, w = 40, h = 10;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, k.want_x) << "anchor " << k.anchor << (k.projected ? " projected" : "");
    EXPECT_EQ(w, k.want_w);
    EXPECT_EQ(y, 16);
    EXPECT_EQ(h, 10);
  }
  // Native wide: no squeeze, nothing changes.
  gpu_ws_configure(16, 9, 0, 0, 2);
  // The last case's tag is still fresh and its packet is still the current command, so the refusal
  // comes from the mode alone.
  int32_t x = 100, y = 16, w = 40, h = 10;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 0);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(w, 40);
}

// With no tag to go by, the sprite's centre picks the pivot. At x 102 the centre is 106, left of
// 106.67, so 102 * 3/4 = 76.5 rounds to 77. At x 103 it is 107, and 57 left of 160 becomes 42.75,
// giving 117.
TEST_F(WsUi, UntaggedSpritesGoToTheNearestThird) {
  gpu_ws_configure(16, 9, 0, 1, 1);  // hud_sprt_squash on
  // No source node means no tag can match, which leaves the choice to the sprite's position.
  gp0_cmd_source_addr = 0xFFFFFFFFu;
  struct Case {
    int32_t x, size, want_x, want_w;
  } cases[] = {
      {102, 8, 77, 6},   // centre left of the one-third line: the left edge
      {103, 8, 117, 6},  // on or right of it: the centre
      {300, 8, 305, 6},  // the right third: the right edge
      {50, 1, 38, 1},    // a 1-pixel sprite stays 1 wide
  };
  for (const Case& k : cases) {
    int32_t x = k.x, y = 0;
    // The return value is the new width, and 0 means the sprite was left alone.
    EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, k.size, k.size), k.want_w) << k.x;
    EXPECT_EQ(x, k.want_x) << k.x;
  }
  gpu_ws_configure(16, 9, 0, 0, 1);
  int32_t x = 102, y = 0;
  EXPECT_EQ(ws_sprt_fixed_transform(&x, &y, 8, 8), 0) << "hud_sprt_squash off";
  EXPECT_EQ(x, 102);
}

// The screen tag squeezes about its pivot 160: 100 is 60 away and lands 45 away, at 115. The
// stretched tag over 0 to 320 squeezes from 0 instead, so 320 becomes 240.
TEST_F(WsUi, ScreenTaggedQuadsSqueezeAboutTheirPivotOrSpan) {
  const std::vector<uint32_t> quad = {0x28FFFFFFu, 100u, 140u, (20u << 16) | 100u, (20u << 16) | 140u};
  ws_test_packet(kNode, quad);
  gpu_ws_tag_screen_prim(kNode, 160);
  ws_test_execute(kNode, quad);
  int32_t x[4] = {100, 140, 100, 140};
  ws_screen_transform_quad(x);
  EXPECT_EQ(x[0], 115);
  EXPECT_EQ(x[1], 145);
  s_frame_count++;
  // Replaces the tag on the same node with unchanged words, so the command state set above still
  // matches it.
  gpu_ws_tag_stretched_prim(kNode, 0, 320, 0, 0);
  int32_t s[4] = {0, 100, 320, 160};
  ws_screen_transform_quad(s);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 75);
  EXPECT_EQ(s[2], 240);
  EXPECT_EQ(s[3], 120);
}

// Runs the whole path through the GP0 port instead of a faked command state. The box at x 8, 40
// wide, becomes x 6, 30 wide, so columns 6 to 35 are white and both neighbours stay black.
TEST_F(WsUi, GpuDrawsAnAnchoredHudBoxSqueezed) {
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
  gpu_write_gp0(0xE5000000u);
  gpu_write_gp0(0x02000000u);  // black
  gpu_write_gp0(0);
  gpu_write_gp0((240u << 16) | 320u);
  const std::vector<uint32_t> rect = {0x60FFFFFFu, (16u << 16) | 8u, (10u << 16) | 40u};
  ws_test_packet(kNode, rect);
  gpu_ws_tag_hud_prim(kNode, -1);
  // The source is the address of the first command word, one word past the node's header, as in
  // ws_test_execute.
  gpu_set_gp0_source(kNode + 4);
  for (uint32_t w : rect) gpu_write_gp0(w);
  EXPECT_EQ(gpu_vram_peek(6, 20), 0x7FFFu);
  EXPECT_EQ(gpu_vram_peek(35, 20), 0x7FFFu);
  EXPECT_EQ(gpu_vram_peek(36, 20), 0u) << "30 wide from x 6";
  EXPECT_EQ(gpu_vram_peek(5, 20), 0u);
}

}  // namespace

// ---- display-list prepass ---------------------------------------------------------------------

namespace {

// The casts to 16 bits come before the shift and the OR, so a negative x cannot spill its sign
// bits into y.
uint32_t XY(int x, int y) { return (uint32_t(uint16_t(y)) << 16) | uint32_t(uint16_t(x)); }
std::vector<uint32_t> rect(int x, int y, int w, int h) { return {0x60808080u, XY(x, y), XY(w, h)}; }
// The CLUT goes in the upper half of the texture word; the texture coordinates stay 0.
std::vector<uint32_t> sprite(int x, int y, int w, int h, uint32_t clut) {
  return {0x64808080u, XY(x, y), clut << 16, XY(w, h)};
}
// Corners go top left, top right, bottom left, bottom right, the order the GPU expects for a quad,
// not a walk around its outline.
std::vector<uint32_t> flat_quad(int l, int t, int r, int b) {
  return {0x28404040u, XY(l, t), XY(r, t), XY(l, b), XY(r, b)};
}
std::vector<uint32_t> triangle(int x0, int y0, int x1, int y1, int x2, int y2) {
  return {0x20404040u, XY(x0, y0), XY(x1, y1), XY(x2, y2)};
}

// A linked list in guest RAM: one node per entry (an empty entry is a
// link node), 64 bytes apart.
struct List {
  static constexpr uint32_t kBase = 0x80060000u;
  std::vector<std::vector<uint32_t>> nodes;
  List& empty() {
    nodes.push_back({});
    return *this;
  }
  List& prim(const std::vector<uint32_t>& w) {
    nodes.push_back(w);
    return *this;
  }
  // A 64-byte node has room for its header and 15 command words; a longer primitive would run into
  // the next node.
  static uint32_t addr(size_t i) { return kBase + 64u * uint32_t(i); }
  // Writes the nodes and then runs the prepass, which must come last because it reads the finished
  // list from RAM. Calling it again restores words a test has changed and records the items anew.
  uint32_t write() const {
    for (size_t i = 0; i < nodes.size(); i++) {
      // Links hold just the low 24 address bits, and 0xFFFFFF ends the list.
      const uint32_t next = i + 1 < nodes.size() ? addr(i + 1) & 0xFFFFFF : 0xFFFFFF;
      psx_write_word(addr(i), (uint32_t(nodes[i].size()) << 24) | next);
      for (size_t k = 0; k < nodes[i].size(); k++) psx_write_word(addr(i) + 4 + 4 * uint32_t(k), nodes[i][k]);
    }
    gpu_ws_prepass_linked_list(kBase);
    return kBase;
  }
};

// Adds the automatic UI squeeze to the wide setup and switches it off again before the base class
// tears down. The stats() here hides the one in WsTags, so these cases read prepass counters and
// not tag counters.
struct WsPrepass : WsTags {
  void SetUp() override {
    WsTags::SetUp();
    gpu_ws_set_auto_ui_squash(1);
    gpu_ws_set_auto_ui_in_place(0);
  }
  void TearDown() override {
    gpu_ws_set_auto_ui_squash(0);
    WsTags::TearDown();
  }
  // Returns a copy, so a test can keep the result while later lists run the prepass again.
  static std::vector<WsUiItem> items() {
    int n = 0;
    const WsUiItem* it = ws_ui_prepass_items(&n);
    return std::vector<WsUiItem>(it, it + n);
  }
  static WsUiPrepassStats stats() {
    WsUiPrepassStats s{};
    ws_ui_prepass_stats(&s);
    return s;
  }
};

// Each link node opens the next layer, counted from 0. The last rectangle follows the second link,
// so its rank is 1, and the small one before that link is refused for its rank although its size
// would do.
TEST_F(WsPrepass, OnlyTheTopDrawingLayerBecomesUi) {
  List().empty().prim(triangle(0, 0, 300, 0, 0, 200)).prim(rect(20, 120, 40, 10)).empty().prim(rect(8, 8, 40, 10))
      .write();
  std::vector<WsUiItem> it = items();
  ASSERT_EQ(it.size(), 1u);
  EXPECT_EQ(it[0].x, 8);
  EXPECT_EQ(it[0].rank, 1);
  EXPECT_EQ(stats().rank, 1);
  EXPECT_EQ(stats().rejects.rank, 1u) << "the lower layer's rectangle";
  EXPECT_EQ(stats().rejects.too_big, 1u) << "the 3D triangle";
  // Primitives before the first link node have no rank.
  List().prim(rect(8, 8, 40, 10)).empty().write();
  // With no rank there is no top layer to choose: no items are made, and the rank reads 0xFFFF.
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(stats().rank, 0xFFFF);
}

// The UI-group fragment of the debug server: complete entries only, the
// lists closed however small the buffer.
TEST_F(WsPrepass, UiGroupFragment) {
  auto fragment = [](int size) {
    // The fill byte is not zero, so a missing terminator would show. The extra byte past the
    // stated size keeps the check itself inside the buffer.
    std::vector<char> buf(size_t(size) + 1, '\xAA');
    const int n = psx_ws_ui_groups_json(buf.data(), size);
    EXPECT_LT(n, size);
    EXPECT_EQ(buf[size_t(n)], '\0');
    // The output is a list of members without braces, so they are added here. The last argument
    // turns parse exceptions off, and a cut-off fragment then shows up as a discarded value.
    return nlohmann::json::parse("{" + std::string(buf.data(), size_t(n)) + "}", nullptr, false);
  };
  nlohmann::json none = fragment(4096);
  ASSERT_FALSE(none.is_discarded());
  EXPECT_EQ(none["n"], 0);
  // The JSON gives a missing rank as -1, where the statistics use 0xFFFF.
  EXPECT_EQ(none["rank"], -1);
  EXPECT_EQ(none["join_gap"], 24);
  EXPECT_TRUE(none["rank_dropped"].empty());
  EXPECT_TRUE(none["items"].empty());

  List().empty().prim(rect(20, 120, 40, 10)).empty().prim(rect(8, 8, 40, 10)).prim(rect(100, 200, 30, 20)).write();
  nlohmann::json all = fragment(1 << 16);
  ASSERT_FALSE(all.is_discarded());
  EXPECT_EQ(all["n"], 2);
  EXPECT_EQ(all["rank"], 1);
  EXPECT_EQ(all["active"], 1);
  ASSERT_EQ(all["items"].size(), 2u);
  EXPECT_EQ(all["items"][0]["op"], "60");
  EXPECT_EQ(all["items"][0]["family"], 2);
  // The band comes from the vertical centre: y 200 plus half the height of 20 is 210, and 210 / 24
  // is 8 in whole numbers.
  EXPECT_EQ(all["items"][1]["band"], (200 + 10) / 24);
  ASSERT_EQ(all["rank_dropped"].size(), 1u);
  EXPECT_EQ(all["rank_dropped"][0]["x"], 20);
  // Under 220 bytes of room after the header: no item is started.
  char probe[1 << 16];
  psx_ws_ui_groups_json(probe, sizeof probe);
  // Measures the text before the first list, so the small buffer leaves room for the dropped entry
  // but not for an item. The count n still says 2, as it does not depend on how many entries fit.
  const int header = int(std::string(probe).find("\"rank_dropped\""));
  nlohmann::json small = fragment(header + 200);
  ASSERT_FALSE(small.is_discarded());
  EXPECT_EQ(small["n"], 2);
  EXPECT_EQ(small["rank_dropped"].size(), 1u);
  EXPECT_TRUE(small["items"].empty());
}

// The icon covers x 10 to 70 and y 10 to 30. Lower-layer parts join it if they contain it, or if
// they are small and touch it: y 30 counts, y 35 does not. In its own layer a triangle joins only
// when it lies inside the icon, so one reaching x 90 stays out.
TEST_F(WsPrepass, BackingPanelsAndEnclosedParts) {
  const std::vector<uint32_t> icon = rect(10, 10, 60, 20);
  struct Case {
    const char* what;
    std::vector<uint32_t> below, beside;
    int items, backing, enclosed;
  } cases[] = {
      {"a panel that contains the icon", flat_quad(0, 0, 100, 60), {}, 2, 1, 0},
      {"a wide panel that only touches it", flat_quad(0, 30, 100, 40), {}, 1, 0, 0},
      {"a small part that touches it", rect(40, 30, 30, 8), {}, 2, 1, 0},
      {"a small part 5 below it", rect(40, 35, 30, 8), {}, 1, 0, 0},
      {"an enclosed triangle", {}, triangle(15, 12, 60, 12, 15, 28), 2, 0, 1},
      {"a triangle past the icon", {}, triangle(50, 15, 90, 15, 50, 29), 1, 0, 0},
  };
  for (const Case& k : cases) {
    List l;
    l.empty();
    if (!k.below.empty()) l.prim(k.below);
    // This second link node puts the icon in a higher layer than the part written before it.
    l.empty().prim(icon);
    if (!k.beside.empty()) l.prim(k.beside);
    l.write();
    const WsUiPrepassStats st = stats();
    EXPECT_EQ(st.item_count, k.items) << k.what;
    EXPECT_EQ(st.rejects.backing_panels, uint32_t(k.backing)) << k.what;
    EXPECT_EQ(st.rejects.enclosed_parts, uint32_t(k.enclosed)) << k.what;
  }
}

// Gaps run from edge to edge. The first glyph ends at x 18, so a neighbour at 42 is 24 away and
// joins, while one at 43 does not. For unlike keys the vertical limit is 4: from y 20 to 24 joins,
// to 25 does not.
TEST_F(WsPrepass, GroupsJoinNeighboursByKeyAndGap) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> prims;
    bool joined;
  } cases[] = {
      {"glyphs 24 apart", {sprite(10, 10, 8, 8, 7), sprite(42, 10, 8, 8, 7)}, true},
      {"glyphs 25 apart", {sprite(10, 10, 8, 8, 7), sprite(43, 10, 8, 8, 7)}, false},
      {"other keys 4 below", {rect(10, 10, 10, 10), rect(30, 24, 10, 8)}, true},
      {"other keys 5 below", {rect(10, 10, 10, 10), rect(30, 25, 10, 8)}, false},
  };
  for (const Case& k : cases) {
    List l;
    l.empty();
    for (const auto& p : k.prims) l.prim(p);
    l.write();
    std::vector<WsUiItem> it = items();
    ASSERT_EQ(it.size(), 2u) << k.what;
    // Items of one group carry the same root, so comparing roots tells whether they were joined.
    EXPECT_EQ(it[0].root == it[1].root, k.joined) << k.what;
  }
}

// The group's centre picks the anchor: x 28 goes to the left edge, 292 to the right and 160 to the
// middle. Vertically, centre 105 is above 120 and takes the top, while 135 takes the bottom, 130 +
// 10 = 140.
TEST_F(WsPrepass, AnchorsByThirdsVerticalHalvesAndDensity) {
  List().empty().prim(rect(8, 100, 40, 10)).prim(rect(272, 130, 40, 10)).prim(rect(140, 20, 40, 10)).write();
  std::vector<WsUiItem> it = items();
  ASSERT_EQ(it.size(), 3u);
  EXPECT_EQ(it[0].anchor_x, 0);
  EXPECT_EQ(it[0].anchor_y, 100) << "upper half: its top";
  EXPECT_EQ(it[1].anchor_x, 320);
  EXPECT_EQ(it[1].anchor_y, 140) << "lower half: its bottom";
  EXPECT_EQ(it[2].anchor_x, 160);
  // At 32 items the screen counts as dense, and even the item at x 8 is anchored at the centre; 31
  // items still go by thirds.
  for (int n : {31, 32}) {
    List l;
    l.empty();
    // Columns are 26 pixels apart, past the join gap of 24, so a row does not merge into one wide
    // group whose centre would move the first item's anchor.
    for (int i = 0; i < n; i++) l.prim(rect(8 + (i % 8) * 36, 10 + (i / 8) * 30, 10, 10));
    l.write();
    EXPECT_EQ(stats().dense, n == 32 ? 1 : 0);
    EXPECT_EQ(items()[0].anchor_x, n == 32 ? 160 : 0);
  }
}

// Items describe the list as the prepass saw it, so a difference met while the list runs must
// discard them. Each part first writes the list again, because the change before it has emptied
// the items.
TEST_F(WsPrepass, ExecutionFindsItemsAndDiscardsThemOnChange) {
  List l;
  l.empty().prim(rect(8, 8, 40, 10));
  l.write();
  ASSERT_EQ(items().size(), 1u);
  ws_test_execute(List::addr(1), rect(8, 8, 40, 10));
  int32_t x = 8, y = 8, w = 40, h = 10;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
  EXPECT_EQ(x, 6);
  EXPECT_EQ(w, 30);
  // One changed word: discarded when the node runs (reason 5).
  const uint32_t why5 = stats().stale_why[5];
  psx_write_word(List::addr(1) + 4, 0x60FFFFFFu);
  gpu_ws_validate_linked_list_node(List::addr(1), 3);
  EXPECT_EQ(stats().stale_why[5], why5 + 1);
  EXPECT_TRUE(items().empty());
  // A relinked node: discarded at its header (reason 3).
  l.write();
  ASSERT_EQ(items().size(), 1u);
  const uint32_t why3 = stats().stale_why[3];
  // The link node was recorded as pointing to node 1; a header that now ends the list no longer
  // matches.
  gpu_ws_validate_linked_list_header(List::addr(0), 0x00FFFFFFu);
  EXPECT_EQ(stats().stale_why[3], why3 + 1);
  EXPECT_TRUE(items().empty());
  // A primitive whose words differ from its item's: discarded (reason 1).
  l.write();
  const uint32_t why1 = stats().stale_why[1];
  ws_test_execute(List::addr(1), rect(9, 8, 40, 10));
  EXPECT_EQ(ws_auto_ui_item(), nullptr);
  EXPECT_EQ(stats().stale_why[1], why1 + 1);
}

TEST_F(WsPrepass, ListsPastEightThousandNodesAreCapped) {
  constexpr uint32_t kAt = 0x80100000u;
  // Writes 8193 header-only nodes, one over the limit. The list ends properly, so its length alone
  // trips the cap, and node_count 0 shows that no part of it is kept.
  for (uint32_t i = 0; i <= 8192; i++) psx_write_word(kAt + 4 * i, i == 8192 ? 0x00FFFFFFu : (kAt + 4 * (i + 1)) & 0xFFFFFF);
  gpu_ws_prepass_linked_list(kAt);
  EXPECT_EQ(stats().rejects.cap, 1u);
  EXPECT_EQ(stats().node_count, 0);
}

TEST_F(WsPrepass, ItemTransformsProportionalSizeFiltersAndSharedCopies) {
  // Builds a list with one rectangle, runs its node and transforms the same box. The box must
  // match the packet, or the item would be discarded before the transform.
  auto run_rect = [&](int x, int y, int w, int h, int32_t* out) {
    List().empty().prim(rect(x, y, w, h)).write();
    ws_test_execute(List::addr(1), rect(x, y, w, h));
    out[0] = x, out[1] = y, out[2] = w, out[3] = h;
    return ws_auto_ui_transform_rect(&out[0], &out[1], &out[2], &out[3]);
  };
  int32_t r[4];
  // 16:9: proportional is the plain squeeze.
  for (int prop = 0; prop < 2; prop++) {
    gpu_ws_set_auto_ui_proportional(prop);
    ASSERT_EQ(run_rect(8, 8, 40, 10, r), 1);
    EXPECT_EQ(r[0], 6);
    EXPECT_EQ(r[2], 30);
    EXPECT_EQ(r[3], 10);
  }
  // 21:9 (squeeze 4/7): proportional items also shrink about their anchor_y.
  gpu_ws_configure(21, 9, 0, 0, 1);
  gpu_ws_set_auto_ui_proportional(0);
  ASSERT_EQ(run_rect(8, 100, 40, 10, r), 1);
  EXPECT_EQ(r[0], 5);
  EXPECT_EQ(r[3], 10);
  // The extra factor p is about 0.873, so x shrinks by 4/7 * p, about 0.499, and y by p alone. At
  // 16:9 p is 1, which is why both settings agreed above.
  gpu_ws_set_auto_ui_proportional(1);
  ASSERT_EQ(run_rect(8, 100, 40, 10, r), 1);
  // p = sqrt(16/21): the edges 8 and 48 from the anchor 0 go to 4 and 24;
  // the height 10 below the anchor y (the top, 100) to 9.
  EXPECT_EQ(r[0], 4);
  EXPECT_EQ(r[2], 20);
  EXPECT_EQ(r[1], 100);
  EXPECT_EQ(r[3], 9);
  // Neither TearDown resets this setting, so the test puts it back itself.
  gpu_ws_set_auto_ui_proportional(0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  // Size filters: a rectangle over the display, or wider than half and taller
  // than a quarter, keeps its size even with an item.
  EXPECT_EQ(run_rect(200, 8, 100, 10, r), 1) << "wide but short: squeezed";
  // Shared copies: a quarter of the display left and right.
  ASSERT_EQ(run_rect(8, 8, 40, 10, r), 1);
  const int32_t plain = r[0];
  // Copy 0 moves the result left by 320 / 4 = 80 and copy 1 moves it right by as much: from 6 to
  // -74 and to 86.
  ws_shared_ui_copy = 0;
  ASSERT_EQ(run_rect(8, 8, 40, 10, r), 1);
  EXPECT_EQ(r[0], plain - 80);
  ws_shared_ui_copy = 1;
  ASSERT_EQ(run_rect(8, 8, 40, 10, r), 1);
  EXPECT_EQ(r[0], plain + 80);
  // -1 means no shared copy. It is a global that no TearDown restores, so later tests would
  // otherwise draw shifted.
  ws_shared_ui_copy = -1;
}

TEST_F(WsPrepass, SizeFiltersKeepBigRectanglesOnTheirItem) {
  // Items are made only for boxes that pass the prepass's own size test;
  // the transform's filters guard boxes that grew since (same words, larger
  // drawing): checked directly against a recorded item.
  List().empty().prim(rect(8, 8, 40, 10)).write();
  ws_test_execute(List::addr(1), rect(8, 8, 40, 10));
  int32_t x = 0, y = 0, w = 320, h = 240;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 0) << "covers the display";
  // Both limits must be passed for the box to keep its size: 200 is over 160 and 100 is over 60.
  // At a height of 50 only the width is over, and the box is squeezed again.
  x = 10, y = 10, w = 200, h = 100;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 0) << "wider than half, taller than a quarter";
  EXPECT_EQ(w, 200);
  x = 10, y = 10, w = 200, h = 50;
  EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
}

}  // namespace
