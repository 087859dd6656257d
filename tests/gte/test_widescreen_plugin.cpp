// The built-in widescreen plugin on synthetic title memory: ordering tables
// and primitive buffers written into guest RAM, the plugin's callbacks
// called as the mod runtime calls them, and what it did read back from the
// engine's tags and the mod counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/gte/widescreen/widescreen_plugin.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/mods/mod_plugins.h"
#include "tests/gte/widescreen_fixture.h"

namespace {

constexpr uint32_t kCtx[2] = {0x800C6E88u, 0x800CEBF8u};
constexpr uint32_t kBuffer = 0x80100000u;
constexpr uint32_t kHudIndex = 100;
constexpr uint32_t kIconTable = 0x80180000u;
constexpr uint32_t kIcons = 0x80190000u;

uint32_t sxy(int x, int y) { return (uint32_t(uint16_t(int16_t(y))) << 16) | uint16_t(int16_t(x)); }

struct Quad {
  int x0, y0, x1, y1;
};

// Words of a textured four-point polygon over the box (after the header).
std::vector<uint32_t> ft4(Quad q, uint16_t tpage = 0x0010, uint16_t clut = 0x1234, bool single_texel = false) {
  const uint32_t uv[4] = {0x0000, single_texel ? 0x0000u : 0x0010u, single_texel ? 0x0000u : 0x1000u,
                          single_texel ? 0x0000u : 0x1010u};
  return {0x2C808080u,
          sxy(q.x0, q.y0),
          (uint32_t(clut) << 16) | uv[0],
          sxy(q.x1, q.y0),
          (uint32_t(tpage) << 16) | uv[1],
          sxy(q.x0, q.y1),
          uv[2],
          sxy(q.x1, q.y1),
          uv[3]};
}
// A flat four-point polygon, semi-transparent or opaque.
std::vector<uint32_t> f4(Quad q, bool semi) {
  return {semi ? 0x2A000000u : 0x28000000u, sxy(q.x0, q.y0), sxy(q.x1, q.y0), sxy(q.x0, q.y1), sxy(q.x1, q.y1)};
}

struct Packet {
  uint32_t addr;
  std::vector<uint32_t> words;
};

// Links the packets in order from the table entry at entry_addr; the last
// one ends the list (or links to tail).
void link(uint32_t entry_addr, const std::vector<Packet>& packets, uint32_t tail = 0xFFFFFFu) {
  psx_write_word(entry_addr, packets.empty() ? tail : (packets[0].addr & 0xFFFFFFu));
  for (size_t i = 0; i < packets.size(); i++) {
    const uint32_t next = i + 1 < packets.size() ? (packets[i + 1].addr & 0xFFFFFFu) : tail;
    psx_write_word(packets[i].addr, (uint32_t(packets[i].words.size()) << 24) | next);
    for (size_t k = 0; k < packets[i].words.size(); k++)
      psx_write_word(packets[i].addr + 4 + 4 * uint32_t(k), packets[i].words[k]);
  }
}

uint32_t last_entry(int c) { return kCtx[c] + 0x70 + 0x7D6C; }
uint32_t hud_entry(int c) { return kCtx[c] + 0x70 + 4 * kHudIndex; }
uint32_t at40(int k) { return kBuffer + 40 * uint32_t(k); }
uint32_t slot(int s) { return kBuffer + 80 * uint32_t(s); }

uint64_t counter(const char* what) {
  static PsxModCounter all[kPsxModCounterCap];
  const int n = psx_mod_counters_snapshot(all, kPsxModCounterCap, nullptr, nullptr);
  const std::string name = std::string("kestrova.widescreen.") + what;
  for (int i = 0; i < n; i++)
    if (name == all[i].name) return all[i].count;
  return 0;
}

struct WsPlugin : ::testing::Test {
  CPUState ctx{};
  const ModPluginEntry* ws = nullptr;
  const ModPluginEntry* cull = nullptr;

  void SetUp() override {
    ws_test_boot_wide(&ctx, 2);
    ws_test_native_wide_scene();
    psx_mod_counters_reset();
    ws = mod_plugin_find(kWidescreenPluginId);
    cull = mod_plugin_find(kWidescreenTrackCullId);
    ASSERT_TRUE(ws && cull);
    ws->session_reset();
    for (int c = 0; c < 2; c++) {
      psx_write_word(last_entry(c), 0xFFFFFFu);
      psx_write_word(hud_entry(c), 0xFFFFFFu);
    }
    psx_write_word(0x800C1F58u, kBuffer);
    psx_write_word(0x800E2E08u, 0x01000200u);
    psx_write_word(0x800C3CB8u, kCtx[0]);
    psx_write_word(0x800C2CC8u, kHudIndex);
    psx_write_half(0x800C21FAu, 1);  // no minimap
  }
  void TearDown() override {
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_set_margin_override(-1);
    ws->session_reset();
    ws_test_end_wide();
  }
  static void menu_state() {
    psx_write_word(0x800D6980u, 0);
    psx_write_word(0x800C3CA0u, 1);
  }
  static void gameplay_state() {
    psx_write_word(0x800D6980u, 1);
    psx_write_word(0x800C3CA0u, 0);
    psx_write_word(0x800D6A10u, 1);
  }
  void menus(const char* value) { EXPECT_EQ(ws->option_changed("widescreen-menus", value), 1); }
  void hud(const char* value) { EXPECT_EQ(ws->option_changed("edge-hud", value), 1); }
  // The HUD anchor the engine holds for the packet at a (9: none).
  static int anchor_of(uint32_t a) {
    const uint32_t n = psx_read_word(a) >> 24;
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < n; i++) words.push_back(psx_read_word(a + 4 + 4 * i));
    ws_test_execute(a, words);
    int anchor = 9;
    return ws_explicit_hud_anchor_ex(&anchor, nullptr) ? anchor : 9;
  }
};

TEST_F(WsPlugin, RegisteredAtStaticInitialisation) {
  EXPECT_TRUE(g_widescreen_plugin_registered);
  EXPECT_TRUE(ws->activation && ws->vblank && ws->option_changed && ws->session_reset);
  ASSERT_EQ(cull->instruction_sites.size(), 4u);
  EXPECT_EQ(cull->instruction_sites[0].address, 0x8007EC9Cu);
  EXPECT_EQ(cull->instruction_sites[0].expected_word, 0x0580FFC9u);
  EXPECT_EQ(cull->instruction_sites[3].expected_word, 0x0580FFD6u);
  EXPECT_EQ(ws->option_changed("other", "true"), 0);
  EXPECT_GT(gpu_ws_configured_x_reveal(), 0);
}

// Recognised menus: wide from the second frame, 4:3 again on the first
// frame that is not recognised; edge quads tagged and parked logos hidden.
TEST_F(WsPlugin, MenusGoWideFromTheirSecondFrame) {
  menu_state();
  menus("true");
  gpu_ws_set_native_scene_predicate(widescreen_force_native_43);
  const uint32_t right_logo = at40(2), left_alone = at40(3);
  std::vector<Packet> list = {
      {at40(0), f4({-10, 0, 20, 240}, true)},                      // a veil over the left edge
      {at40(1), ft4({500, 0, 530, 240}, 0x10, 0x1234, true)},      // a single-texel strip
      {right_logo, ft4({600, 10, 788, 33}, 0x004E, 0x5CA0)},       // a logo parked off the right edge
      {left_alone, ft4({200, 10, 388, 33}, 0x004E, 0x5CA0)},       // the same logo on screen
      {at40(4), ft4({100, 100, 200, 150})},                        // ordinary centred art
  };
  link(last_entry(0), list);
  const int frames[] = {1, 0};  // the native-4:3 answer after each frame
  for (int expected : frames) {
    ws->vblank();
    EXPECT_EQ(widescreen_force_native_43(), expected);
  }
  EXPECT_EQ(counter("menu.tagged"), 4u);
  EXPECT_EQ(counter("menu.logo_hidden"), 2u);
  EXPECT_EQ(anchor_of(right_logo), 1);
  EXPECT_EQ(anchor_of(left_alone), 9);

  // An opaque panel touching the left edge: not a menu that can go wide.
  list.push_back({at40(5), f4({0, 0, 40, 240}, false)});
  link(last_entry(0), list);
  ws->vblank();
  EXPECT_EQ(widescreen_force_native_43(), 1);
  EXPECT_EQ(counter("menu.native_43"), 1u);
  list.pop_back();
  link(last_entry(0), list);
  ws->vblank();
  EXPECT_EQ(widescreen_force_native_43(), 1);  // the count starts again
  ws->vblank();
  EXPECT_EQ(widescreen_force_native_43(), 0);

  // "True" is not "true": menus stay 4:3.
  menus("True");
  ws->vblank();
  ws->vblank();
  EXPECT_EQ(widescreen_force_native_43(), 1);
  // Gameplay is never forced to 4:3.
  gameplay_state();
  EXPECT_EQ(widescreen_force_native_43(), 0);
}

TEST_F(WsPlugin, MenuWalkLimitsAndBadPointers) {
  menu_state();
  menus("true");
  struct Case {
    const char* what;
    std::vector<Packet> list;
    uint32_t tail;
  };
  // An edge quad the scan lists, then an ordinary packet whose link is bad.
  const std::vector<Packet> list = {{at40(0), ft4({-20, 0, 20, 240}, 0x10, 0x1234, true)},
                                    {at40(1), ft4({100, 100, 200, 150})}};
  const Case cases[] = {
      {"a packet linked to itself (the walk runs out)", list, at40(1) & 0xFFFFFFu},
      {"an address beyond 2 MB", list, 0x200000u},
      {"a misaligned address", list, 0x100002u},
  };
  uint64_t aborts = 0;
  for (const Case& c : cases) {
    link(last_entry(0), c.list, c.tail);
    ws->vblank();
    EXPECT_EQ(counter("menu.walk_abort"), ++aborts) << c.what;
    EXPECT_EQ(counter("menu.native_43"), aborts) << c.what;
    EXPECT_EQ(counter("menu.tagged"), 0u) << c.what;
  }
  // A primitive buffer outside RAM is refused before any walk.
  link(last_entry(0), {});
  psx_write_word(0x800C1F58u, 0x801FC184u);
  ws->vblank();
  EXPECT_EQ(counter("menu.native_43"), aborts + 1);
  EXPECT_EQ(counter("menu.walk_abort"), aborts);
}

// The gameplay HUD: layout recognised, edge elements and the minimap anchored.
struct WsPluginHud : WsPlugin {
  static constexpr Quad kLayout[3] = {{28, 16, 256, 31}, {258, 16, 486, 31}, {396, 220, 476, 242}};
  std::vector<Packet> hud_list(bool full_layout = true) {
    std::vector<Packet> list;
    for (int i = 0; i < (full_layout ? 3 : 2); i++) list.push_back({slot(10 + i), ft4(kLayout[i])});
    list.push_back({slot(60), ft4({10, 10, 50, 40})});     // top left
    list.push_back({slot(61), ft4({300, 10, 340, 40})});   // top right
    list.push_back({slot(62), ft4({400, 220, 450, 240})});  // bottom right
    list.push_back({slot(63), ft4({10, 100, 50, 140})});   // mid-screen: stays
    list.push_back({slot(105), ft4({10, 10, 18, 18})});    // small, far from the map
    list.push_back({slot(110), ft4({300, 160, 308, 168})});  // a marker on the map
    list.push_back({slot(120), ft4({302, 169, 310, 177})});  // the two icons
    list.push_back({slot(121), ft4({296, 166, 306, 172})});
    return list;
  }
  static void minimap() {
    psx_write_half(0x800C21FAu, 0);
    psx_write_word(0x800C3E44u, 2);
    psx_write_word(0x800C2CB4u, kIconTable);
    psx_write_word(0x800C2CB8u, 300);
    psx_write_word(0x800C2CBCu, 150);
    const struct {
      uint16_t w, h;
      int dx, dy;
    } icons[2] = {{8, 8, 2, 3}, {10, 6, -4, 0}};
    for (uint32_t i = 0; i < 2; i++) {
      const uint32_t rec = kIcons + 32 * i;
      psx_write_word(kIconTable + 4800 + 12 * i, rec);
      psx_write_half(rec + 4, icons[i].w);
      psx_write_half(rec + 6, icons[i].h);
      psx_write_word(rec + 12, (uint32_t(icons[i].dy & 0xFFF) << 16) | uint32_t(icons[i].dx & 0xFFF));
    }
  }
};

TEST_F(WsPluginHud, EdgeElementsAndTheMinimapAreAnchored) {
  gameplay_state();
  hud("true");
  minimap();
  link(hud_entry(0), hud_list(), (kCtx[0] + 0x70 + 4 * (kHudIndex - 1)) & 0xFFFFFFu);  // into the table: the end
  ws->vblank();
  EXPECT_EQ(counter("hud.tagged"), 6u);
  EXPECT_EQ(counter("hud.no_layout"), 1u);  // the other context draws no HUD
  EXPECT_EQ(counter("hud.map_mismatch"), 0u);
  const struct {
    int slot, anchor;
  } expect[] = {{60, -1}, {61, 1}, {62, 1}, {63, 9}, {105, 9}, {110, -1}, {120, -1}, {121, -1}, {10, 9}};
  for (const auto& e : expect) EXPECT_EQ(anchor_of(slot(e.slot)), e.anchor) << "slot " << e.slot;
}

TEST_F(WsPluginHud, UnrecognisedFramesTagNothingOrOnlyTheEdges) {
  gameplay_state();
  hud("true");
  minimap();
  // Two of the three layout boxes: nothing.
  link(hud_entry(0), hud_list(false));
  ws->vblank();
  EXPECT_EQ(counter("hud.no_layout"), 2u);
  EXPECT_EQ(counter("hud.tagged"), 0u);

  // The icon run twice: no minimap tagging, the edges still anchored.
  std::vector<Packet> list = hud_list();
  list.push_back({slot(130), ft4({302, 169, 310, 177})});
  list.push_back({slot(131), ft4({296, 166, 306, 172})});
  link(hud_entry(0), list);
  psx_mod_counters_reset();
  ws->vblank();
  EXPECT_EQ(counter("hud.map_mismatch"), 1u);
  EXPECT_EQ(counter("hud.tagged"), 3u);

  // A bad link in the HUD list; a drawing context that is neither of the two.
  std::vector<Packet> bad = hud_list();
  link(hud_entry(0), bad, 0x100001u);
  psx_mod_counters_reset();
  ws->vblank();
  EXPECT_EQ(counter("hud.walk_abort"), 1u);
  EXPECT_EQ(counter("hud.tagged"), 0u);
  psx_write_word(0x800C3CB8u, kCtx[0] + 4);
  ws->vblank();
  EXPECT_EQ(counter("hud.bad_state"), 1u);

  // Off, or not in gameplay: not even looked at.
  psx_write_word(0x800C3CB8u, kCtx[0]);
  psx_mod_counters_reset();
  hud("false");
  ws->vblank();
  hud("true");
  menu_state();
  ws->vblank();
  EXPECT_EQ(counter("hud.tagged") + counter("hud.no_layout") + counter("hud.map_mismatch"), 0u);
}

// The cull branch: a BLTZ t4 whose polygon the widened screen shows is not taken.
TEST_F(WsPlugin, TrackCullKeepsWhatTheWidenedScreenShows) {
  gameplay_state();
  gpu_ws_set_margin_override(53);
  const PsxModInstructionFn fn = cull->instruction_sites[0].fn;
  struct Case {
    const char* what;
    uint32_t t4, s6;
    int x[3], y[3];
    uint32_t t4_after;
    const char* counted;
  };
  const Case cases[] = {
      {"left of the 4:3 screen, within M", 0x80000000u, 0x01000200u, {-40, -10, -30}, {100, 110, 120}, 0u, "cull.kept"},
      {"beyond M", 0x80000000u, 0x01000200u, {-60, -70, -80}, {100, 110, 120}, 0x80000000u, "cull.rejected"},
      {"right, within M", 0x80000007u, 0x01000200u, {560, 600, 570}, {10, 20, 30}, 7u, "cull.kept"},
      {"wholly below", 0x80000000u, 0x01000200u, {10, 20, 30}, {300, 280, 260}, 0x80000000u, "cull.rejected"},
      {"wholly above", 0x80000000u, 0x01000200u, {10, 20, 30}, {-5, -1, -9}, 0x80000000u, "cull.rejected"},
      {"another screen size", 0x80000000u, 0x00F00140u, {10, 20, 30}, {10, 20, 30}, 0x80000000u, "cull.stock_view"},
      {"a branch not taken", 5u, 0x01000200u, {-60, -70, -80}, {10, 20, 30}, 5u, nullptr},
  };
  for (const Case& c : cases) {
    psx_mod_counters_reset();
    CPUState cpu{};
    cpu.r[12] = c.t4;
    cpu.r[22] = c.s6;
    for (int i = 0; i < 3; i++) cpu.r[19 + i] = sxy(c.x[i], c.y[i]);
    fn(&cpu, 0x8007EC9Cu);
    EXPECT_EQ(cpu.r[12], c.t4_after) << c.what;
    if (c.counted) EXPECT_EQ(counter(c.counted), 1u) << c.what;
    EXPECT_EQ(cpu.r[19], sxy(c.x[0], c.y[0])) << c.what;  // nothing else is written
  }
  // In a menu the branch is left alone unless the menu is shown wide; no
  // margin: nothing at all.
  menu_state();
  CPUState cpu{};
  cpu.r[12] = 0x80000000u;
  cpu.r[22] = 0x01000200u;
  psx_mod_counters_reset();
  fn(&cpu, 0x8007EC9Cu);
  EXPECT_EQ(counter("cull.stock_view"), 1u);
  gpu_ws_set_margin_override(0);
  psx_mod_counters_reset();
  fn(&cpu, 0x8007EC9Cu);
  EXPECT_EQ(counter("cull.stock_view"), 0u);
  EXPECT_EQ(cpu.r[12], 0x80000000u);
}

}  // namespace
