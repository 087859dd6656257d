// Background layers (extra columns, moved streams and start columns, the
// packet cap, layer views with pads, host packets, the ring refill from a
// tile map in guest RAM and its validation) and the engine's read-out (the
// debug record, role statistics and the census with its CSV dump). 16:9 on
// a 320-wide display gives 53 extra columns per side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/gte/widescreen/widescreen_internal.h"
#include "tests/gte/widescreen_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLayers = 0x80050000u, kRing = 0x80060000u, kMapSize = 0x80070000u, kLayerStride = 0x80070004u;
constexpr uint32_t kMap = 0x80080000u, kTiles = 0x80090000u, kArena = 0x80100000u;
constexpr uint32_t kCap = 1500;

struct WsBg2d : ::testing::Test {
  CPUState ctx{};
  void SetUp() override {
    ws_test_boot_wide(&ctx, 2);
    gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kLayerStride, 64, 1, 84, kCap);
    gp0_cmd_source_addr = 0xFFFFFFFFu;
  }
  void TearDown() override {
    gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_bg2d_set_parent_links(1);
    gpu_ws_qzv6_set_freshfix(1);
    gpu_ws_set_manual_view_anchor(0, 0);
    ws_test_end_wide();
  }
  // Layer 0's record: scroll, map span and flags.
  static void layer(int16_t x, int16_t y, uint8_t c0, uint8_t c1, uint8_t flags) {
    psx_write_half(kLayers + 10, uint16_t(x));
    psx_write_half(kLayers + 14, uint16_t(y));
    psx_write_byte(kLayers + 77, c0);
    psx_write_byte(kLayers + 78, c1);
    psx_write_byte(kLayers + 82, flags);
  }
  // An 8-column map of tiles 1 to 4; each tile cell holds tile << 8 | row << 4 | column.
  static void tile_map() {
    psx_write_word(0x1F800104u, kMap);
    psx_write_word(0x1F800108u, kTiles);
    psx_write_byte(kMapSize, 8);
    psx_write_half(kLayerStride, 0);
    for (uint32_t i = 0; i < 64; i++) psx_write_byte(kMap + i, uint8_t(i % 4 + 1));
    for (uint32_t t = 1; t <= 4; t++)
      for (uint32_t r = 0; r < 16; r++)
        for (uint32_t c = 0; c < 16; c++) psx_write_half(kTiles + t * 512 + r * 32 + c * 2, t << 8 | r << 4 | c);
    for (uint32_t i = 0; i < 64 * 32 + 16; i++) psx_write_half(kRing + 2 * i, 0xFFFF);
  }
  // The map's cell for world pixel x and ring cell row (map column folded
  // into the 8 columns).
  static uint16_t want(int x, int cell_row) {
    const int mc = (x >> 8) % 8, mr = cell_row >> 4;
    const uint32_t tile = uint32_t(mr * 8 + mc) % 4 + 1;
    return uint16_t(tile << 8 | uint32_t(cell_row & 15) << 4 | uint32_t((x >> 4) & 15));
  }
  static uint16_t cell(int x, int row) { return uint16_t(psx_read_half(kRing + 2 * ((row % 32) * 64 + ((x >> 4) & 63)))); }
};

TEST_F(WsBg2d, ExtraColumnsStreamsAndTheCap) {
  // A right reveal of 53 pixels is 4 columns: the streams move by 64.
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164);
  EXPECT_EQ(psx_ws_qzv6_bg_stream_right(100), 164);
  EXPECT_EQ(psx_ws_bg2d_stream_left(100), 36);
  EXPECT_EQ(psx_ws_bg2d_startx(100), 36);
  EXPECT_EQ(psx_ws_qzv6_bg_startx(100), 36);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
  EXPECT_EQ(psx_ws_qzv6_bg_cols(21), 29);
  EXPECT_EQ(psx_ws_bg2d_startcol(2, 0x3F), 62);
  EXPECT_EQ(psx_ws_qzv6_bg_startcol(2), 62);
  EXPECT_EQ(psx_ws_bg2d_undercap(1400, 800), 1) << "the raised cap";
  EXPECT_EQ(psx_ws_qzv6_bg_undercap(1499), 1);
  EXPECT_EQ(psx_ws_qzv6_bg_undercap(1500), 0);
  EXPECT_EQ(psx_ws_qzv6_bg_bufbase(0x80012345u), 0x80012345u);

  struct Arena {
    uint32_t base, size;
    bool on;
  } arenas[] = {{kArena, 64, true}, {kArena + 16, 64, false}, {kArena, 16, false}, {kArena, 32, true}};
  for (const Arena& a : arenas) {
    gpu_ws_bg2d_set_host_arena(a.base, a.size);
    EXPECT_EQ(ws_bg2d_host_arena_on(), a.on ? 1 : 0) << std::hex << a.base << " " << a.size;
    // With the arena the title's values stand: 900 < 800 fails even widened.
    EXPECT_EQ(psx_ws_bg2d_undercap(900, 800), a.on ? 0 : 1);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), a.on ? 100 : 164);
    EXPECT_EQ(psx_ws_bg2d_cols(21), a.on ? 21 : 29);
  }
  gpu_ws_bg2d_set_host_arena(0, 0);

  // Closed gates: projection mode, a display wider than 384.
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100);
  EXPECT_EQ(psx_ws_bg2d_undercap(900, 800), 0);
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_write_gp1(0x08000002u);  // 512 wide
  EXPECT_EQ(psx_ws_bg2d_startcol(2, 0x3F), 2);
  EXPECT_EQ(psx_ws_bg2d_stream_left(100), 100);
}

TEST_F(WsBg2d, LayerViewsPadsAndHostPackets) {
  gpu_ws_set_manual_view_anchor(1, 0);
  // A map only 256 wide on the 426-wide picture: 85 columns of pad each
  // side, with a host arena only.
  layer(0, 0, 0, 0, 0x80);
  gpu_ws_bg2d_begin_view_layer(0, 0x80040000u, 1);
  WsView v{};
  ws_bg2d_layer_view(&v, 0);
  EXPECT_EQ(v.left_pad, 0) << "no arena: the frame's view";
  EXPECT_EQ(v.left_reveal, 53);
  gpu_ws_bg2d_set_host_arena(kArena, 256);
  EXPECT_EQ(gpu_ws_bg2d_get_view(0, &v), 320);
  EXPECT_EQ(v.left_pad, 85);
  EXPECT_EQ(v.right_pad, 85);
  EXPECT_EQ(v.left_reveal, 0);
  EXPECT_EQ(v.right_reveal, 0);
  EXPECT_EQ(v.shift, 85 - 53);
  EXPECT_EQ(gpu_ws_bg2d_get_view(0, nullptr), 0);
  gpu_ws_bg2d_set_host_arena(0, 0);

  // A visible window inside a 1024-wide span shares the extra columns by
  // the room on each side.
  struct Case {
    int16_t x;
    int left, right, shift;
  } cases[] = {{100, 53, 53, 0}, {20, 20, 86, -33}, {700, 102, 4, 49}};
  for (const Case& c : cases) {
    layer(c.x, 0, 0, 3, 0x80);
    ws_bg2d_layer_view(&v, 0);
    EXPECT_EQ(v.left_reveal, c.left) << c.x;
    EXPECT_EQ(v.right_reveal, c.right) << c.x;
    EXPECT_EQ(v.shift, c.shift) << c.x;
  }
  // A layer that follows its parent takes the frame's view.
  layer(20, 0, 0, 3, 0x00);
  ws_bg2d_layer_view(&v, 0);
  EXPECT_EQ(v.left_reveal, 53);

  // The stored layer view answers for packets in its range this frame and
  // the next, and its columns move the hooks.
  layer(20, 0, 0, 3, 0x80);
  EXPECT_EQ(psx_ws_bg2d_stream_left(100), 100 - 32) << "20 revealed: 2 columns";
  EXPECT_EQ(psx_ws_bg2d_stream_right(100), 100 + 96) << "86 revealed: 6 columns";
  gpu_ws_bg2d_end_view_layer(0, 0x80040100u);
  EXPECT_EQ(ws_view_layer, -1);
  gp0_cmd_source_addr = 0x80040084u;
  s_frame_count++;
  ws_view_packet(&v);
  EXPECT_EQ(v.shift, -33);
  gp0_cmd_source_addr = 0x80040104u;
  ws_view_packet(&v);
  EXPECT_EQ(v.shift, 0) << "outside the range";
  s_frame_count++;
  gp0_cmd_source_addr = 0x80040084u;
  ws_view_packet(&v);
  EXPECT_EQ(v.shift, 0) << "two frames old";
  EXPECT_EQ(gpu_ws_bg2d_host_generation(), 1u);

  // Host packets: a slot boundary in the arena whose tag word, bit 31
  // cleared, is a layer tag.
  gpu_ws_bg2d_set_host_arena(kArena, 128);
  const uint32_t slot = kArena + 32;
  psx_write_word(slot + 0x10, 0x0000FFF0u);  // x -16 for the second tag
  psx_write_word(slot + 0x14, 8);
  psx_write_word(slot + 0x18, 4);
  struct Tag {
    uint32_t tag, source;
    uint32_t want;
  } tags[] = {{0xD6364247u, slot + 4, slot & 0x1FFFFFFFu}, {0x56364248u, slot + 4, slot & 0x1FFFFFFFu},
              {0x56364249u, slot + 4, 0},                  {0x56364247u, slot + 8, 0},
              {0x56364247u, kArena + 0x84, 0},             {0x56364247u, 0xFFFFFFFFu, 0}};
  for (const Tag& t : tags) {
    psx_write_word(slot + 0x1C, t.tag);
    psx_write_word(kArena + 0x80 + 0x1C, t.tag);  // past the arena's last slot
    gp0_cmd_source_addr = t.source;
    EXPECT_EQ(ws_bg2d_host_packet(), t.want) << std::hex << t.tag << " " << t.source;
  }
  psx_write_word(slot + 0x1C, 0x56364248u);
  gp0_cmd_source_addr = slot + 4;
  ws_view_packet(&v);
  EXPECT_EQ(v.left_reveal, -16 + 53 - 8);
  EXPECT_EQ(v.right_reveal, 106 - 29 - 8 - 4);
  EXPECT_EQ(v.shift, -16);
  EXPECT_EQ(v.left_pad, 8);
  EXPECT_EQ(v.right_pad, 4);
}

TEST_F(WsBg2d, RefillFromTheTileMapAndValidate) {
  tile_map();
  layer(300, 100, 0, 7, 0x80);
  // The first column hook of a frame refills: 4 + 21 + 4 columns from
  // x = 236, 18 rows from ring row (100 - 16) / 16 = 5.
  s_frame_count++;
  EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
  EXPECT_EQ(gpu_ws_qzv6_refill_cols(), 29);
  for (int col : {-4, 0, 10, 24})
    for (int row : {5, 15, 16, 22}) EXPECT_EQ(cell(300 + 16 * col, row), want(300 + 16 * col, row)) << col << "," << row;
  EXPECT_EQ(cell(300 - 16 * 5, 5), 0xFFFF) << "left of the extra columns";
  EXPECT_EQ(cell(300, 4), 0xFFFF) << "above the rows";
  EXPECT_EQ(cell(300, 23), 0xFFFF) << "below the rows";
  int bad = -1;
  EXPECT_EQ(gpu_ws_qzv6_validate(&bad), 21 * 18);
  EXPECT_EQ(bad, 0);
  psx_write_half(kRing + 2 * (6 * 64 + ((300 >> 4) & 63)), 0x1234);
  EXPECT_EQ(gpu_ws_qzv6_validate(&bad), 21 * 18);
  EXPECT_EQ(bad, 1);

  // Once per frame; the fix switched off or no tile base writes nothing.
  psx_write_half(kRing + 2 * (6 * 64 + ((300 >> 4) & 63)), 0x1234);
  EXPECT_EQ(psx_ws_bg2d_cols(21), 29);
  EXPECT_EQ(cell(300, 6), 0x1234);
  gpu_ws_qzv6_set_freshfix(0);
  s_frame_count++;
  psx_ws_bg2d_startcol(0, 0x3F);
  EXPECT_EQ(cell(300, 6), 0x1234);
  gpu_ws_qzv6_set_freshfix(1);
  psx_write_word(0x1F800108u, 0);
  psx_ws_qzv6_bg_refill_all();
  EXPECT_EQ(cell(300, 6), 0x1234);
  EXPECT_EQ(gpu_ws_qzv6_refill_cols(), 0);
  psx_write_word(0x1F800108u, kTiles);

  // Map columns past the span fold back into it; columns left of x 0 are
  // cleared.
  layer(1900, 100, 0, 7, 0x80);
  psx_ws_qzv6_bg_refill_all();
  EXPECT_EQ(cell(2108, 10), want(2108 - 2048, 10)) << "map column 8 is column 0";
  layer(20, 100, 0, 7, 0x80);
  psx_ws_qzv6_bg_refill_all();
  EXPECT_EQ(cell(-44, 5), 0) << "x -44 is ring column 61";
  EXPECT_EQ(cell(-44, 22), 0);
  EXPECT_EQ(gpu_ws_qzv6_refill_cols(), 26) << "three of the 29 columns lie left of the map";
  // Y 10: 17 rows from ring row 0.
  layer(300, 10, 0, 7, 0x80);
  psx_ws_qzv6_bg_refill_all();
  EXPECT_EQ(cell(300, 0), want(300, 0));
  EXPECT_EQ(cell(300, 16), want(300, 16));
}

// Rows from a start row of 31 go on at rows 0, 1, ... of the same ring
// instead of running into whatever follows it.
TEST_F(WsBg2d, RefillRowsWrapInsideTheRing) {
  tile_map();
  const uint32_t after = kRing + 64 * 32 * 2;
  for (uint32_t i = 0; i < 16; i++) psx_write_half(after + 2 * i, 0xBEEF);
  layer(0, 512, 0, 7, 0x80);  // (512 - 16) / 16 = ring row 31
  psx_ws_qzv6_bg_refill_all();
  EXPECT_EQ(cell(0, 31), want(0, 31));
  EXPECT_EQ(cell(0, 32), want(0, 32)) << "cell row 32 is ring row 0";
  EXPECT_EQ(cell(16, 16 + 32), want(16, 48));
  for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(psx_read_half(after + 2 * i), 0xBEEFu) << i;
  int bad = -1;
  EXPECT_EQ(gpu_ws_qzv6_validate(&bad), 21 * 18);
  EXPECT_EQ(bad, 0);
}

// A layer that follows its parent scrolls by both records' scrolls.
TEST_F(WsBg2d, RefillAddsTheParentScroll) {
  gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kLayerStride, 64, 2, 84, kCap);
  tile_map();
  for (uint32_t i = 0; i < 64 * 32; i++) psx_write_half(kRing + 64 * 64 + 2 * i, 0xFFFF);
  layer(100, 100, 0, 7, 0x80);
  const uint32_t rec1 = kLayers + 84;
  psx_write_half(rec1 + 10, 256);
  psx_write_half(rec1 + 14, 0);
  psx_write_byte(rec1 + 77, 0);
  psx_write_byte(rec1 + 78, 7);
  psx_write_byte(rec1 + 82, 0x00);  // parent layer 0
  auto cell1 = [](int x, int row) {
    return uint16_t(psx_read_half(kRing + 64 * 64 + 2 * ((row % 32) * 64 + ((x >> 4) & 63))));
  };
  psx_ws_qzv6_bg_refill_all();
  EXPECT_EQ(cell1(356, 5), want(356, 5)) << "x 256 + 100, rows from (0 + 100 - 16) / 16";
  EXPECT_EQ(cell1(356, 0), 0xFFFF);
  gpu_ws_bg2d_set_parent_links(0);
  psx_ws_qzv6_bg_refill_all();
  EXPECT_EQ(cell1(256, 0), want(256, 0)) << "its own scroll: 17 rows from row 0";
}

std::vector<std::vector<int>> g_margin_clears;
void record_margin_clear(int base_x, int first_row, int rows, uint16_t colour, int flags) {
  g_margin_clears.push_back({base_x, first_row, rows, colour, flags});
}

// With the clear-reveal option the stage set-up clears the margins of every
// displayed buffer, once a frame, unless host packets draw the layers.
TEST_F(WsBg2d, StageInitClearsTheDisplayedBuffersMargins) {
  GpuRenderBackend table = *gr_current();
  table.wide_clear_margins = record_margin_clear;
  gr_register_backend(kGrBackendOpenGl, &table);
  gr_set_backend(kGrBackendOpenGl);
  gpu_write_gp1(0x05000000u);        // display at x 0
  gpu_write_gp1(0x05000000u | 320);  // then at x 320
  psx_ws_qzv6_bg_stage_init();
  EXPECT_TRUE(g_margin_clears.empty()) << "clear-reveal off";
  gpu_ws_set_clear_reveal(1);
  psx_ws_qzv6_bg_stage_init();
  psx_ws_qzv6_bg_stage_init();
  EXPECT_EQ(g_margin_clears, (std::vector<std::vector<int>>{{0, 0, 512, 0, 3}, {320, 0, 512, 0, 3}}));
  s_frame_count++;
  gpu_ws_bg2d_set_host_arena(kArena, 64);
  psx_ws_qzv6_bg_stage_init();
  EXPECT_EQ(g_margin_clears.size(), 2u);
  gpu_ws_set_clear_reveal(0);
  gr_set_backend(kGrBackendSoftware);
  gr_register_backend(kGrBackendOpenGl, nullptr);
}

TEST_F(WsBg2d, DebugRecordAndRoleStatistics) {
  WsDebugInfo d{};
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.mode, 2);
  EXPECT_EQ(d.configured, 0) << "native wide does not squeeze";
  EXPECT_EQ(d.nw_extra, 106);
  EXPECT_EQ(d.view_left, 53);
  EXPECT_EQ(d.view_right, 53);
  EXPECT_EQ(d.view_anchor, 0);
  EXPECT_EQ(d.cur_frame, s_frame_count);
  EXPECT_EQ(d.auto_ui.ot_rank, 0xFFFFFFFFu);
  gpu_ws_set_manual_view_anchor(1, 20);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.view_anchor, 1);
  EXPECT_EQ(d.view_shift, 20);
  EXPECT_EQ(d.view_left, 73);
  gpu_ws_bg2d_begin_view_layer(0, 0x80040000u, 0);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.bg2d_generations, 1u);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_get_debug(&d);
  EXPECT_EQ(d.configured, 1);
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(d.squash[0], 3);
  EXPECT_EQ(d.squash[1], 4);
  EXPECT_EQ(d.nw_extra, 0);
  gpu_ws_get_debug(nullptr);

  WsTagStats hud{}, world{};
  hud.hit = world.hit = 7;
  gpu_ws_tag_hud_primitive(0x80040000u, 1);
  gpu_ws_tag_world_primitive(0x80040010u, 1);
  gpu_ws_get_role_stats(&hud, &world);
  EXPECT_EQ(hud.hit + hud.tag_calls + hud.last_tag_frame, 0u);
  EXPECT_EQ(world.hit + world.tag_calls + world.last_tag_frame, 0u);
}

// The census records from the start: one row per drawing command, none for
// fills or environment commands.
TEST_F(WsBg2d, CensusRowsAndTheirDump) {
  const fs::path dir = fs::temp_directory_path() / ("kestrova_census_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  debug_server_set_output_dir(dir.string().c_str());
  EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "before.csv"), 0u) << "no ring yet";
  EXPECT_FALSE(fs::exists(dir / "before.csv"));
  ASSERT_EQ(ws_census_allocate(), 1);  // as the debug server starts it

  psx_write_half(0x1F800176u, uint16_t(-5));
  psx_write_half(0x1F800186u, 77);
  const uint32_t f1 = uint32_t(s_frame_count);
  const uint32_t words[] = {0x02000000u, 0, 0x00100010u,                                // fill
                            0xE1000000u,                                                 // environment
                            0x20FF0000u, 0x00100005u, 0x00200030u, 0x0030FFF0u,          // triangle
                            0x60FFFFFFu, 0x00080008u, 0x000A0028u};                      // rectangle
  for (uint32_t w : words) gpu_write_gp0(w);
  EXPECT_EQ(gpu_ws_census_seq(), 2u);
  ASSERT_EQ(gpu_ws_census_dump(f1, f1, "small.csv"), 2u);
  std::ifstream in(dir / "small.csv");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
  EXPECT_EQ(lines[1], std::to_string(f1) + ",0xFFFFFFFF,-5,77,5,16,-16,48,0,0x20,0");
  EXPECT_EQ(lines[2], std::to_string(f1) + ",0xFFFFFFFF,-5,77,8,8,8,8,0,0x60,0");

  // Switched off nothing is recorded; any non-zero switches on.
  EXPECT_EQ(gpu_ws_census_set(0), 0);
  gpu_write_gp0(0x60FFFFFFu), gpu_write_gp0(0), gpu_write_gp0(0x00010001u);
  EXPECT_EQ(gpu_ws_census_seq(), 2u);
  EXPECT_EQ(gpu_ws_census_set(2), 1);

  // 2^21 + 10 rows: the oldest ten are gone.
  s_frame_count++;
  const uint32_t f2 = uint32_t(s_frame_count);
  gp0_cmd_buf[0] = 0x60FFFFFFu;
  gp0_cmd_buf[1] = 0;
  for (int i = 0; i < 8; i++) ws_census_record();
  s_frame_count++;
  for (uint32_t i = 0; i < (1u << 21) - 10; i++) ws_census_record();
  s_frame_count++;
  const uint32_t f4 = uint32_t(s_frame_count);
  for (int i = 0; i < 10; i++) ws_census_record();
  EXPECT_EQ(gpu_ws_census_seq(), (1ull << 21) + 10);
  struct Range {
    uint32_t lo, hi, rows;
  } ranges[] = {{f1, f1, 0}, {f2, f2, 0}, {f4, f4, 10}, {f4, f2, 0}};
  for (const Range& r : ranges) {
    EXPECT_EQ(gpu_ws_census_dump(r.lo, r.hi, "ring.csv"), r.rows) << r.lo << ".." << r.hi;
    std::ifstream ring(dir / "ring.csv");
    uint32_t n = 0;
    while (std::getline(ring, line)) n++;
    EXPECT_EQ(n, r.rows + 1) << "the header and the rows";
  }

  // The file is the debug output folder's: no way out of it, nothing over a
  // file the server did not write.
  std::ofstream(dir / "theirs.csv") << "keep\n";
  const std::string up = "../census_up_" + std::to_string(::getpid()) + ".csv";
  const std::string absolute = (dir / "absolute.csv").string();
  for (const std::string& bad : {up, absolute, std::string("theirs.csv")})
    EXPECT_EQ(gpu_ws_census_dump(f4, f4, bad.c_str()), 0xFFFFFFFFu) << bad;
  EXPECT_FALSE(fs::exists(dir / up));
  EXPECT_FALSE(fs::exists(absolute));
  std::ifstream theirs(dir / "theirs.csv");
  std::getline(theirs, line);
  EXPECT_EQ(line, "keep");
  fs::remove_all(dir);
}

}  // namespace
