// The slot menu's model and its 640 x 480 picture: clamping, redraw only on
// change, the shown slots and counter, the unavailable text, pixels at the
// layout's coordinates, thumbnails and dates of saved slots, and a PNG of
// the open menu with three saved slots whose checksum is kept.
#include "runtime/state/psx_savestate_menu.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/checksum/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_png.h"
#include "runtime/gpu/gpu.h"
#include "runtime/host/host_keymap.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/state/panel_draw.h"
#include "runtime/state/savestate.h"
#include "tests/state/machine_boot.h"

namespace fs = std::filesystem;

namespace {

const uint32_t* image() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  return px;
}
uint32_t at(const uint32_t* px, int x, int y) { return px[y * 640 + x]; }
// Whether any pixel of the rectangle has the colour.
bool any(const uint32_t* px, int x0, int y0, int x1, int y1, uint32_t c) {
  for (int y = y0; y <= y1; y++)
    for (int x = x0; x <= x1; x++)
      if (at(px, x, y) == c) return true;
  return false;
}

class SlotMenu : public ::testing::Test {
 protected:
  CPUState cpu{};
  fs::path dir;
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    boot_whole_machine(&cpu);
    boot_state_vram_mirror_reset();
    psx_irq_clear_resume_latches();
    savestate_reset_for_test();
    psx_savestate_menu_reset_for_test();
    host_keymap_load(nullptr);
    dir = fs::temp_directory_path() / ("kestrova_slotmenu_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    savestate_configure((dir / "states").c_str(), 0x1234ABCDu, 0x80010000u, "openbios", 0x1234ABCDu);
    cpu.pc = 0x80010040u;
  }
  void TearDown() override {
    psx_savestate_menu_reset_for_test();
    savestate_reset_for_test();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A saved slot whose picture is a flat colour of VRAM.
  void save(int slot, uint32_t bgr) {
    for (uint32_t w : {0x03000000u, 0x05000000u, 0x06C60260u, 0x07040010u, 0x08000001u}) gpu_write_gp1(w);
    fill_vram(0, 0, 640, 480, bgr);
    ASSERT_EQ(savestate_request_save(slot), 1);
    savestate_poll(&cpu, cpu.pc);
    ASSERT_EQ(savestate_slot_exists(slot), 1);
    ASSERT_EQ(savestate_capture_thumb(slot), 1);
    // A fixed date so that the picture is the same on every run.
    char p[700];
    ASSERT_EQ(savestate_slot_path(slot, p, sizeof p), 1);
    struct timespec times[2] = {{1767225600 + slot * 60, 0}, {1767225600 + slot * 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p, times, 0), 0);
    psx_savestate_menu_note_slots_changed();
  }
};

TEST_F(SlotMenu, StateClampsAndRedrawsOnlyOnChange) {
  const uint32_t* px = nullptr;
  int w = 5, h = 5;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  const struct {
    int in, out;
  } clamps[] = {{15, 11}, {-3, 0}, {5, 5}};
  for (auto c : clamps) {
    EXPECT_EQ(psx_savestate_menu_set_state(1, c.in), 1);
    int open = 0, slot = -1, un = -1;
    psx_savestate_menu_get_state(&open, &slot, &un);
    EXPECT_EQ(slot, c.out) << c.in;
    EXPECT_EQ(open, 1);
    EXPECT_EQ(un, 0);
  }
  image();
  int n = psx_savestate_menu_redraws();
  psx_savestate_menu_set_state(1, 5);
  image();
  EXPECT_EQ(psx_savestate_menu_redraws(), n);
  EXPECT_EQ(psx_savestate_menu_set_unavailable("NOPE"), 4);
  EXPECT_EQ(psx_savestate_menu_set_unavailable("NOPE"), 0);
  image();
  image();
  EXPECT_EQ(psx_savestate_menu_redraws(), n + 1);
  n = psx_savestate_menu_redraws();
  psx_savestate_menu_note_slots_changed();
  image();
  savestate_set_disc_scope(2);  // another disc: other slot files
  image();
  savestate_set_disc_scope(0);
  EXPECT_EQ(psx_savestate_menu_redraws(), n + 2);
  EXPECT_EQ(psx_savestate_menu_set_unavailable(nullptr), 0);  // cleared: nothing copied
  int un = -1;
  psx_savestate_menu_get_state(nullptr, nullptr, &un);
  EXPECT_EQ(un, 0);
  EXPECT_STREQ(psx_savestate_menu_unavailable(), "");
  EXPECT_EQ(psx_savestate_menu_set_state(0, 5), 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

TEST_F(SlotMenu, LayoutCounterAndUnavailableText) {
  // The counter row "01-03 / 12" for slots 0 and 1, "10-12 / 12" for 11:
  // the text's set pixels in its colour, no other pixel of the row in it.
  const struct {
    int slot;
    const char* text;
  } counters[] = {{0, "01-03 / 12"}, {1, "01-03 / 12"}, {5, "05-07 / 12"}, {11, "10-12 / 12"}};
  for (const auto& c : counters) {
    psx_savestate_menu_set_state(1, c.slot);
    const uint32_t* px = image();
    std::vector<uint32_t> want(640 * 8, 0);
    PanelCanvas scratch{want.data(), 640, 8};
    panel_text(scratch, 24, 0, c.text, 1);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 200; x++)
        ASSERT_EQ(at(px, x, 42 + y) == 0xFF7F8796u, want[y * 640 + x] == 1) << c.slot << " at " << x << "," << y;
  }

  psx_savestate_menu_set_state(1, 0);
  const uint32_t* px = image();
  EXPECT_EQ(at(px, 600, 300), 0xFF191D27u);  // the third box
  EXPECT_EQ(at(px, 0, 0), 0xFF171B25u);
  EXPECT_EQ(at(px, 639, 479), 0xFF171B25u);
  EXPECT_EQ(at(px, 5, 200), 0xFF0F1118u);
  EXPECT_TRUE(any(px, 24, 14, 200, 29, 0xFFFFD24Du));   // title
  EXPECT_TRUE(any(px, 432, 18, 500, 25, 0xFFB8BDC8u));  // "F7 MENU"
  // Selected first box: gold outline, its fill; the next box grey.
  EXPECT_EQ(at(px, 28, 58), 0xFFFFD24Du);
  EXPECT_EQ(at(px, 611, 165), 0xFFFFD24Du);
  EXPECT_EQ(at(px, 600, 70), 0xFF2B2830u);
  EXPECT_EQ(at(px, 28, 172), 0xFF303746u);
  EXPECT_EQ(at(px, 600, 184), 0xFF191D27u);
  // Empty slot picture and its outline, "NEW" and "SELECT".
  EXPECT_EQ(at(px, 146, 61), 0xFF3A4352u);
  EXPECT_EQ(at(px, 150, 65), 0xFF242A35u);
  EXPECT_TRUE(any(px, 197, 104, 220, 111, 0xFF707887u));
  EXPECT_TRUE(any(px, 524, 140, 571, 147, 0xFFFFD24Du));
  EXPECT_TRUE(any(px, 306, 100, 370, 107, 0xFFFFFFFFu));  // "NEW SLOT" in the selected date colour
  // Signs of the key help.
  EXPECT_EQ(at(px, 41, 427), 0xFFD7DCE6u);
  EXPECT_EQ(at(px, 35, 433), 0xFFD7DCE6u);
  EXPECT_EQ(at(px, 34, 426), 0xFF171B25u);
  EXPECT_EQ(at(px, 141, 433), 0xFF5FA8FFu);
  EXPECT_EQ(at(px, 233, 427), 0xFFFF7EB6u);
  EXPECT_EQ(at(px, 234, 428), 0xFFFF7EB6u);
  EXPECT_EQ(at(px, 239, 433), 0xFF171B25u);
  EXPECT_EQ(at(px, 337, 426), 0xFFFF6B6Bu);
  EXPECT_EQ(at(px, 337, 433), 0xFF171B25u);
  EXPECT_TRUE(any(px, 156, 428, 187, 435, 0xFFE2E5EBu));
  EXPECT_TRUE(any(px, 32, 454, 500, 461, 0xFFB8BDC8u));

  psx_savestate_menu_set_unavailable("ONLY THE NETPLAY HOST CAN SAVE OR LOAD");
  px = image();
  EXPECT_FALSE(any(px, 156, 428, 187, 435, 0xFFE2E5EBu));  // LOAD greyed
  EXPECT_TRUE(any(px, 156, 428, 187, 435, 0xFF707887u));
  EXPECT_TRUE(any(px, 254, 428, 285, 435, 0xFF707887u));    // SAVE greyed
  EXPECT_TRUE(any(px, 352, 428, 383, 435, 0xFFE2E5EBu));    // BACK stays
  EXPECT_FALSE(any(px, 32, 454, 600, 461, 0xFFB8BDC8u));    // key help replaced
  EXPECT_TRUE(any(px, 32, 454, 340, 461, 0xFFFFD24Du));
}

TEST_F(SlotMenu, SavedSlotsShowThumbnailAndDateAndThePngIsKept) {
  save(0, 0x0000FF);  // red
  save(1, 0x00FF00);  // green
  save(2, 0xFF0000);  // blue
  psx_savestate_menu_set_state(1, 1);
  const uint32_t* px = image();
  // Reduced to 136 x 102 with alpha forced opaque; a saved slot has a date.
  for (int r : {0, 101})
    for (int c : {0, 135}) {
      EXPECT_EQ(at(px, 146 + c, 61 + r) >> 24, 0xFFu);
      EXPECT_NE(at(px, 146 + c, 61 + r), 0xFF242A35u);
    }
  EXPECT_EQ(at(px, 281, 61 + 114), at(px, 146, 61 + 114));
  EXPECT_NE(at(px, 150, 65), at(px, 150, 65 + 114));  // slot 1 red, slot 2 green
  EXPECT_FALSE(any(px, 197, 104, 220, 111, 0xFF707887u));  // no "NEW"
  EXPECT_TRUE(any(px, 306, 100 + 114, 430, 107 + 114, 0xFFFFFFFFu));  // selected date
  EXPECT_TRUE(any(px, 306, 100, 430, 107, 0xFFB2B8C2u));

  std::vector<uint8_t> rgb(640 * 480 * 3);
  for (int i = 0; i < 640 * 480; i++) {
    rgb[i * 3] = uint8_t(px[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(px[i]);
  }
  const std::string path = (dir / "slot_menu.png").string();
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(png_write_channels(f, rgb.data(), 640, 480, 3), 1);
  std::fclose(f);
  if (const char* keep = std::getenv("KESTROVA_KEEP_PNG")) fs::copy_file(path, keep, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(fs::file_size(path) > 640u * 480u * 3u);
  // The picture as looked at; a layout change shows up here.
  EXPECT_EQ(crc32_compute(reinterpret_cast<const uint8_t*>(px), 640 * 480 * 4), 234807589u);
}

}  // namespace
