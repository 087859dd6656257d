// Rewind on the real machine modules: the settings and their tables, the
// capture cadence, eviction, pictures, browser navigation with explicit
// millisecond times, loading an entry, a refused load and the panel pixels.
#include "runtime/state/psx_rewind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/state/rbe_snap_ring.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/host/host_osd.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "tests/state/machine_boot.h"

namespace {

constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;
constexpr uint32_t kGoodPc = 0x80010040u;
const char* const kVars[] = {"PSX_REWIND", "PSX_REWIND_INTERVAL", "PSX_REWIND_FMV_INTERVAL", "PSX_REWIND_DEPTH"};

class Rewind : public ::testing::Test {
 protected:
  CPUState cpu{};

  void SetUp() override {
    boot_whole_machine(&cpu);
    boot_state_vram_mirror_reset();
    psx_irq_clear_resume_latches();
    psx_rewind_reset_for_test();
    for (const char* v : kVars) unsetenv(v);
    host_osd_reset();
    cpu.pc = kGoodPc;
    // A 320 x 240 picture from the VRAM origin.
    for (uint32_t w : {0x03000000u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u}) gpu_write_gp1(w);
  }
  void TearDown() override {
    psx_rewind_reset_for_test();
    for (const char* v : kVars) unsetenv(v);
  }
  // Rewind on with the given interval and depth through the environment.
  void start(const char* interval = "1", const char* depth = nullptr) {
    setenv("PSX_REWIND", "1", 1);
    setenv("PSX_REWIND_INTERVAL", interval, 1);
    if (depth) setenv("PSX_REWIND_DEPTH", depth, 1);
    testing::internal::CaptureStderr();
    psx_rewind_configure(kBios, kEntry);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_rewind_enabled(), 1);
  }
  // One frame and the interrupt check after it.
  void frame() {
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, kGoodPc);
  }
  void open_shown() {
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1180);
    ASSERT_EQ(psx_rewind_slide(), 1.0f);
  }
};

TEST_F(Rewind, EnvironmentAndSetterTables) {
  struct Case {
    const char* var;
    const char* value;
    uint32_t interval, fmv, depth;
  } cases[] = {
      {"PSX_REWIND_INTERVAL", "10", 8, 4, 50},  {"PSX_REWIND_INTERVAL", "11", 12, 4, 50},
      {"PSX_REWIND_INTERVAL", "0", 1, 4, 50},   {"PSX_REWIND_INTERVAL", "-5", 15, 4, 50},
      {"PSX_REWIND_INTERVAL", "x7", 1, 4, 50},  {"PSX_REWIND_DEPTH", "75", 15, 4, 50},
      {"PSX_REWIND_DEPTH", "76", 15, 4, 100},   {"PSX_REWIND_DEPTH", "3", 15, 4, 50},
      {"PSX_REWIND_DEPTH", "-1", 15, 4, 200},   {"PSX_REWIND_FMV_INTERVAL", "0", 15, 1, 50},
      {"PSX_REWIND_FMV_INTERVAL", "99", 15, 16, 50},
  };
  for (const Case& c : cases) {
    psx_rewind_reset_for_test();
    for (const char* v : kVars) unsetenv(v);
    setenv(c.var, c.value, 1);
    EXPECT_EQ(psx_rewind_enabled(), 0) << "off without PSX_REWIND or a setting";
    EXPECT_EQ(psx_rewind_interval(), c.interval) << c.var << "=" << c.value;
    EXPECT_EQ(psx_rewind_fmv_interval(), c.fmv) << c.var << "=" << c.value;
    EXPECT_EQ(psx_rewind_depth(), c.depth) << c.var << "=" << c.value;
  }
  // The setters snap the same way.
  const uint32_t intervals[][2] = {{0, 1}, {2, 1}, {3, 4}, {10, 8}, {13, 12}, {14, 15}, {999, 15}};
  for (const auto& i : intervals) {
    psx_rewind_set_interval(i[0]);
    EXPECT_EQ(psx_rewind_interval(), i[1]) << i[0];
  }
  const uint32_t depths[][2] = {{0, 50}, {75, 50}, {76, 100}, {125, 100}, {126, 150}, {176, 200}, {5000, 200}};
  for (const auto& d : depths) {
    psx_rewind_set_depth(d[0]);
    EXPECT_EQ(psx_rewind_depth(), d[1]) << d[0];
  }
}

TEST_F(Rewind, EnvironmentOverridesSettingsAndLaterSettingsApplyAtOnce) {
  setenv("PSX_REWIND_INTERVAL", "12", 1);
  setenv("PSX_REWIND", "0", 1);
  psx_rewind_set_enabled(1);
  psx_rewind_set_interval(4);
  psx_rewind_set_depth(150);
  psx_rewind_configure(kBios, kEntry);
  EXPECT_EQ(psx_rewind_enabled(), 0);  // "0" switches it off over the setting
  EXPECT_EQ(psx_rewind_interval(), 12u);
  EXPECT_EQ(psx_rewind_depth(), 150u);
  psx_rewind_set_enabled(1);  // the environment still wins
  psx_rewind_configure(kBios, kEntry);
  EXPECT_EQ(psx_rewind_enabled(), 0);
  psx_rewind_set_interval(8);  // after resolution: at once, no environment
  EXPECT_EQ(psx_rewind_interval(), 8u);

  psx_rewind_reset_for_test();
  unsetenv("PSX_REWIND");
  psx_rewind_configure(kBios, kEntry);
  EXPECT_EQ(psx_rewind_enabled(), 0);
  psx_rewind_set_enabled(1);
  testing::internal::CaptureStderr();
  psx_rewind_configure(kBios, kEntry);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_rewind_enabled(), 1);
}

TEST_F(Rewind, DefaultsLogTheirSpan) {
  setenv("PSX_REWIND", "1", 1);
  testing::internal::CaptureStderr();
  psx_rewind_configure(kBios, kEntry);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tolvane: rewind on (interval=15 fmv=4 depth=50 ~12.5s)"), std::string::npos) << err;
  EXPECT_EQ(psx_rewind_snap_count(), 0);
  EXPECT_EQ(rbe_snap_ring_capacity(psx_rewind_ring()), 50u);
}

TEST_F(Rewind, CadenceFirstFrameThenEveryIntervalFasterDuringMovies) {
  setenv("PSX_REWIND_FMV_INTERVAL", "2", 1);
  start("4");
  EXPECT_EQ(psx_rewind_note_frame(), 1);  // the first eligible frame at once
  EXPECT_EQ(g_psx_rewind_pending, 1u);
  psx_rewind_poll(&cpu, kGoodPc);
  ASSERT_EQ(psx_rewind_snap_count(), 1);
  EXPECT_EQ(g_psx_rewind_pending, 0u);
  EXPECT_EQ(psx_rewind_tick_at(0), 1u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(psx_rewind_note_frame(), 0) << i;
  EXPECT_EQ(psx_rewind_note_frame(), 1);
  psx_rewind_poll(&cpu, kGoodPc);
  EXPECT_EQ(psx_rewind_tick_at(1), 5u);

  gpu_write_gp1(0x08000010u);  // 24-bit display: the movie cadence
  EXPECT_EQ(psx_rewind_note_frame(), 0);
  EXPECT_EQ(psx_rewind_note_frame(), 1);
  psx_rewind_poll(&cpu, kGoodPc);
  EXPECT_EQ(psx_rewind_tick_at(2), 7u);
  gpu_write_gp1(0x08000000u);
  // A decoded MDEC macroblock counts as a movie too.
  mdec_write(0x1F801820u, 0x30000006u);  // decode, 15-bit, six words
  for (int i = 0; i < 6; i++) mdec_write(0x1F801820u, 0xFE000000u | 0x0400u);  // each block: DC then end
  ASSERT_EQ(mdec_recently_active(8), 1);
  EXPECT_EQ(psx_rewind_note_frame(), 0);
  EXPECT_EQ(psx_rewind_note_frame(), 1);
  psx_rewind_poll(&cpu, kGoodPc);
  EXPECT_EQ(psx_rewind_tick_at(3), 9u);
  mdec_init();
  ASSERT_EQ(mdec_recently_active(8), 0);

  // A capture that cannot find a resume point stays due.
  psx_rewind_note_frame();
  psx_rewind_note_frame();
  psx_rewind_note_frame();
  EXPECT_EQ(psx_rewind_note_frame(), 1);
  psx_rewind_poll(nullptr, 0);
  EXPECT_EQ(psx_rewind_snap_count(), 4);
  psx_rewind_poll(&cpu, kGoodPc);
  EXPECT_EQ(psx_rewind_snap_count(), 5);
  EXPECT_EQ(psx_rewind_tick_at(4), 13u);

  // Nothing is due and the counter stands while open or blocked.
  ASSERT_EQ(psx_rewind_toggle(), 1);
  for (int i = 0; i < 8; i++) EXPECT_EQ(psx_rewind_note_frame(), 0);
  psx_rewind_set_title_blocked(1);
  EXPECT_EQ(psx_rewind_is_open(), 0);  // blocking closes the browser
  for (int i = 0; i < 8; i++) EXPECT_EQ(psx_rewind_note_frame(), 0);
  EXPECT_EQ(psx_rewind_toggle(), 0);
  psx_rewind_set_title_blocked(0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(psx_rewind_note_frame(), 0);
  EXPECT_EQ(psx_rewind_note_frame(), 1);
  psx_rewind_poll(&cpu, kGoodPc);
  EXPECT_EQ(psx_rewind_tick_at(5), 17u);

  // A discard empties the history; the next frame is due at once.
  EXPECT_EQ(psx_rewind_discard_history(), 6);
  EXPECT_EQ(rbe_snap_ring_count(psx_rewind_ring()), 0u);
  EXPECT_EQ(psx_rewind_note_frame(), 1);
}

TEST_F(Rewind, FullHistoryEvictsTheOldestAndReusesItsPicture) {
  start("1", "50");
  for (int i = 0; i < 50; i++) frame();
  ASSERT_EQ(psx_rewind_snap_count(), 50);
  const uint32_t second = psx_rewind_tick_at(1);
  const RewindThumb* oldest = psx_rewind_thumb_at(0);
  frame();
  EXPECT_EQ(psx_rewind_snap_count(), 50);
  EXPECT_EQ(psx_rewind_tick_at(0), second);
  EXPECT_EQ(psx_rewind_tick_at(49), 51u);
  EXPECT_EQ(psx_rewind_selected(), 49);
  EXPECT_EQ(psx_rewind_thumb_at(49), oldest);
  EXPECT_EQ(psx_rewind_thumb_at(49)->tick, 51u);
  EXPECT_EQ(rbe_snap_ring_count(psx_rewind_ring()), 50u);
  size_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(psx_rewind_ring(), 1, &size), nullptr);
}

TEST_F(Rewind, PicturesFollowTheDisplayAndAreBlankWhileItIsOff) {
  start();
  fill_vram(0, 0, 640, 480, 0x0000FF);  // red
  gpu_write_gp1(0x03000001u);
  frame();
  ASSERT_EQ(psx_rewind_snap_count(), 1);  // still a snapshot
  const RewindThumb* t = psx_rewind_thumb_at(0);
  EXPECT_EQ(t->tick, 1u);
  for (uint32_t p : t->pixels) ASSERT_EQ(p, 0u);
  gpu_write_gp1(0x03000000u);
  frame();
  t = psx_rewind_thumb_at(1);
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const uint32_t red = gpu_display_pixel_argb(&d, 0, 0) | 0xFF000000u;
  EXPECT_GT(red & 0x00FF0000u, 0x00800000u);
  EXPECT_EQ(t->pixels[0], red);
  EXPECT_EQ(t->pixels[kRewindThumbW * kRewindThumbH - 1], red);
}

TEST_F(Rewind, NavigationWithExplicitTimes) {
  start();
  for (int i = 0; i < 5; i++) frame();
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_selected(), 4);
  psx_rewind_nav_held(1, 0, 0, 0, 1000);  // held when opening: inert
  EXPECT_EQ(psx_rewind_selected(), 4);
  psx_rewind_nav_held(0, 0, 0, 0, 1008);
  const struct {
    uint32_t ms;
    int sel;
  } steps[] = {{2000, 3}, {2279, 3}, {2280, 2}, {2349, 2}, {2350, 1}, {2420, 0}, {2490, 0}};
  for (const auto& s : steps) {
    psx_rewind_nav_held(1, 0, 0, 0, s.ms);
    EXPECT_EQ(psx_rewind_selected(), s.sel) << s.ms;
  }
  psx_rewind_nav_held(0, 0, 0, 0, 2500);
  psx_rewind_nav_held(0, 1, 0, 0, 2510);
  EXPECT_EQ(psx_rewind_selected(), 1);
  EXPECT_EQ(psx_rewind_move(10), 5);
  EXPECT_EQ(psx_rewind_selected(), 4);
  // Accept and cancel together close without a load.
  psx_rewind_nav_held(0, 0, 1, 1, 2600);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_load_pending(), 0);
  psx_rewind_nav_held(0, 0, 0, 0, 2700);  // ignored while closed
  // Accept with no entries keeps the browser open.
  psx_rewind_discard_history();
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_nav_held(0, 0, 0, 0, 3000);
  psx_rewind_nav_held(0, 0, 1, 0, 3010);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  EXPECT_EQ(psx_rewind_accept(), 0);
  EXPECT_EQ(psx_rewind_cancel(), 1);
}

TEST_F(Rewind, LoadingEntryKDropsTheNewerOnesAndRestoresTheMachine) {
  start();
  uint8_t* ram = memory_get_ram_ptr();
  uint16_t* vram = gpu_get_vram();
  uint16_t vram_at[5];
  for (int i = 0; i < 5; i++) {
    ram[0x4000] = uint8_t(0x10 + i);
    fill_vram(16, 16, 16, 16, uint32_t(0x08 * (i + 1)));
    vram_at[i] = vram[16 * 1024 + 16];
    frame();
  }
  const uint16_t vram_at_2 = vram_at[2];
  ASSERT_EQ(psx_rewind_snap_count(), 5);
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-2);
  ASSERT_EQ(psx_rewind_accept(), 1);
  EXPECT_EQ(psx_rewind_is_open(), 0);
  ram[0x4000] = 0x99;
  fill_vram(16, 16, 16, 16, 0xFFFFFF);
  // Not at a safe resume point: the load waits for a later poll.
  g_cosim_dirty_pump_site = 5;
  psx_rewind_poll(&cpu, kGoodPc);
  g_cosim_dirty_pump_site = 0;
  EXPECT_EQ(psx_rewind_load_pending(), 1);
  EXPECT_EQ(ram[0x4000], 0x99);
  psx_rewind_poll(&cpu, kGoodPc);  // outside the scheduler the resume only arms it
  EXPECT_EQ(psx_rewind_load_pending(), 0);
  EXPECT_EQ(ram[0x4000], 0x12);
  EXPECT_EQ(vram[16 * 1024 + 16], vram_at_2);
  EXPECT_EQ(psx_rewind_snap_count(), 3);
  EXPECT_EQ(rbe_snap_ring_count(psx_rewind_ring()), 3u);
  EXPECT_EQ(psx_rewind_tick_at(2), 3u);
  EXPECT_EQ(psx_rewind_selected(), 2);
  frame();  // recording goes on from the loaded tick
  EXPECT_EQ(psx_rewind_snap_count(), 4);
  EXPECT_EQ(psx_rewind_tick_at(3), 4u);
}

TEST_F(Rewind, RefusedLoadRestoresTheMachineAndShowsNothing) {
  start();
  frame();
  frame();
  size_t size = 0;
  uint8_t* snap = const_cast<uint8_t*>(rbe_snap_ring_peek(psx_rewind_ring(), 1, &size));
  ASSERT_NE(snap, nullptr);
  snap[8] ^= 0xFF;  // another BIOS
  ASSERT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_move(-1);
  ASSERT_EQ(psx_rewind_accept(), 1);
  host_osd_reset();
  memory_get_ram_ptr()[0x4000] = 0x77;
  cpu.r[5] = 0xABCD;
  psx_rewind_poll(&cpu, kGoodPc);
  EXPECT_EQ(psx_rewind_load_pending(), 0);
  EXPECT_EQ(memory_get_ram_ptr()[0x4000], 0x77);
  EXPECT_EQ(cpu.r[5], 0xABCDu);
  EXPECT_EQ(cpu.pc, kGoodPc);
  EXPECT_EQ(psx_rewind_snap_count(), 2);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(host_osd_image(&px, &w, &h), 0);  // no "Rewind loaded"
}

TEST_F(Rewind, PanelPixelsAndVisibility) {
  start();
  for (int i = 0; i < 3; i++) {
    fill_vram(0, 0, 640, 480, uint32_t(0x40 << (8 * i)));
    frame();
  }
  const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
  int w = 1, h = 1;
  ASSERT_EQ(psx_rewind_toggle(), 1);
  EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);  // the slide has not started
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(psx_rewind_needs_present(), 1);
  psx_rewind_present_tick(1000);
  psx_rewind_present_tick(1090);
  EXPECT_FLOAT_EQ(psx_rewind_slide(), 0.75f);
  psx_rewind_present_tick(1180);
  EXPECT_EQ(psx_rewind_slide(), 1.0f);
  ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 176);
  auto at = [&](int x, int y) { return px[y * 640 + x]; };
  const uint32_t bg = 0xE0101218u;
  struct Point {
    int x, y;
    uint32_t argb;
  } points[] = {
      {0, 0, bg},             {639, 175, bg},
      {21, 156, 0xFFD7DCE6u}, {14, 163, 0xFFD7DCE6u}, {14, 156, bg},  // direction pad
      {120, 158, 0xFF5FA8FFu}, {119, 157, 0xFF5FA8FFu}, {130, 158, 0xFF5FA8FFu}, {125, 158, bg},  // cross
      {225, 155, 0xFFFF6B6Bu}, {231, 163, 0xFFFF6B6Bu}, {225, 163, bg}, {229, 163, bg},           // ring
      {257, 17, 0xFFFFD24Du},  {382, 112, 0xFFFFD24Du}, {259, 19, 0xFFFFD24Du},                   // selected frame
      {260, 20, psx_rewind_thumb_at(2)->pixels[0]},   {379, 109, psx_rewind_thumb_at(2)->pixels[0]},
      {153, 27, 0xFF3A3A3Au},  {154, 28, psx_rewind_thumb_at(1)->pixels[0]},                      // entry 1
      {48, 28, psx_rewind_thumb_at(0)->pixels[0]},
  };
  for (const Point& p : points) EXPECT_EQ(at(p.x, p.y), p.argb) << p.x << "," << p.y;
  EXPECT_NE(psx_rewind_thumb_at(2)->pixels[0], psx_rewind_thumb_at(1)->pixels[0]);
  auto count = [&](int x0, int x1, int y0, int y1, uint32_t c) {
    int n = 0;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) n += at(x, y) == c;
    return n;
  };
  EXPECT_GT(count(12, 59, 8, 15, 0xFFFFD24Du), 0);   // "REWIND"
  EXPECT_GT(count(120, 250, 8, 15, 0xFFE8E8E8u), 0);  // "3 / 3   F3"
  EXPECT_GT(count(36, 67, 159, 166, 0xFFE2E5EBu), 0);
  EXPECT_GT(count(512, 639, 159, 166, 0xFFAAAAAAu), 0);

  // Slid out: no image, nothing to present.
  EXPECT_EQ(psx_rewind_toggle(), 1);
  psx_rewind_present_tick(2000);
  psx_rewind_present_tick(2180);
  EXPECT_EQ(psx_rewind_slide(), 0.0f);
  EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(psx_rewind_needs_present(), 0);

  // With no entries the counter reads "NO SNAPSHOTS YET".
  psx_rewind_discard_history();
  open_shown();
  ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
  EXPECT_GT(count(120, 250, 8, 15, 0xFF888888u), 0);
  EXPECT_EQ(count(120, 250, 8, 15, 0xFFE8E8E8u), 0);
  EXPECT_EQ(at(260, 20), bg);
}

}  // namespace

// The browser's key with rewind off names where rewind is switched on.
TEST_F(Rewind, TheKeyWithRewindOffNamesWhereItIsSwitchedOn) {
  psx_rewind_configure(kBios, kEntry);
  ASSERT_EQ(psx_rewind_enabled(), 0);
  EXPECT_EQ(psx_rewind_toggle(), 0);
  ASSERT_NE(host_osd_message(), nullptr);
  EXPECT_STREQ(host_osd_message(), "Rewind is off \xE2\x80\x94 enable it in Mods > Rewind");
}
