// The save-state menu and rewind browser loops on a scripted SDL event
// queue (dummy video driver) with a fake millisecond clock: each sleep of a
// loop advances the clock and plays the script's steps that fell due.
#include "runtime/host/host_pause_menus.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/gpu/gpu.h"
#include "runtime/host/host_events.h"
#include "runtime/host/host_frame.h"
#include "runtime/host/host_keymap.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_services.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/input_config.h"
#include "runtime/sio/keybinds.h"
#include "runtime/sio/player_input.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_savestate_menu.h"
#include "runtime/state/savestate.h"
#include "tests/state/machine_boot.h"

namespace fs = std::filesystem;

namespace {

constexpr int kF7 = 64, kF8 = 65, kRight = 79, kLeft = 80, kEsc = 41, kX = 27;
constexpr int32_t kKeyF7 = 0x40000000 | kF7, kKeyF8 = 0x40000000 | kF8;

struct Step {
  uint64_t at;
  std::function<void()> run;
};

uint64_t g_now = 0;
uint8_t g_keys[512];
std::vector<Step> g_script;
int g_netplay = 0, g_host = 1;
size_t g_sleeps = 0;

uint64_t fake_now() { return g_now; }
void fake_sleep(uint32_t ms) {
  g_now += ms;
  ++g_sleeps;
  for (Step& s : g_script)
    if (s.run && s.at <= g_now) {
      auto run = std::move(s.run);
      s.run = nullptr;
      run();
    }
  // A loop that never closes ends the test instead of hanging it.
  if (g_sleeps > 5000) {
    host_savestate_menu_set_open(false, 0);
    if (psx_rewind_is_open()) psx_rewind_cancel();
  }
}
int fake_netplay() { return g_netplay; }
int fake_host() { return g_host; }

// Sets the key in the keyboard state and queues its event.
void press(int scancode, int32_t key, bool down, bool repeat = false, uint16_t mod = 0) {
  g_keys[scancode] = down ? 1 : 0;
  sdl3::Event e;
  e.type = down ? sdl3::kEventKeyDown : sdl3::kEventKeyUp;
  e.scancode = scancode;
  e.key = key;
  e.repeat = repeat ? 1 : 0;
  e.mod = mod;
  sdl3::PushEvent(e);
}
void tap(char c) {
  int sc = c == '=' ? 46 : c == '0' ? 39 : c == 's' ? 22 : c == 'l' ? 15 : 0;
  press(sc, c, true);
  press(sc, c, false);
}

class PauseMenus : public ::testing::Test {
 protected:
  CPUState cpu{};
  fs::path dir;

  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitEvents | sdl3::kInitGamepad)) << sdl3::GetError();
    boot_whole_machine(&cpu);
    boot_state_vram_mirror_reset();
    psx_irq_clear_resume_latches();
    psx_rewind_reset_for_test();
    savestate_reset_for_test();
    psx_savestate_menu_reset_for_test();
    host_osd_reset();
    host_keymap_load(nullptr);
    player_input_reset_all();
    std::memset(g_keys, 0, sizeof g_keys);
    player_input_set_keyboard_state(g_keys);
    g_now = 100000;
    g_script.clear();
    g_netplay = 0;
    g_host = 1;
    g_sleeps = 0;
    PauseMenuHooks hooks = {fake_now, fake_sleep, fake_netplay, fake_host};
    pause_menus_set_hooks(&hooks);
    savestate_menu_slot = 0;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    dir = fs::temp_directory_path() / ("kestrova_menus_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    savestate_configure((dir / "states").c_str(), 0x1234ABCDu, 0x80010000u, "openbios", 0x1234ABCDu);
    cpu.pc = 0x80010040u;
  }
  void TearDown() override {
    host_savestate_menu_set_open(false, 0);
    pause_menus_set_hooks(nullptr);
    player_input_set_keyboard_state(nullptr);
    player_input_reset_all();
    savestate_reset_for_test();
    psx_rewind_reset_for_test();
    sdl3::Event e;
    while (sdl3::PollEvent(&e)) {
    }
    sdl3::Quit();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Opens the menu with F7 still held, as the game's key handling does.
  void open_menu() {
    g_keys[kF7] = 1;
    host_savestate_menu_set_open(true, kKeyF7);
    savestate_menu_sync_overlay();
  }
  void at(uint64_t offset, std::function<void()> fn) { g_script.push_back({g_now + offset, std::move(fn)}); }
  // Writes a state into the selected slot through a save and one poll.
  void save_slot_file() {
    ASSERT_EQ(savestate_request_save(savestate_menu_slot), 1);
    savestate_poll(&cpu, cpu.pc);
    ASSERT_EQ(savestate_slot_exists(savestate_menu_slot), 1);
  }
  void run_menu() { savestate_menu_host_pause_loop(); }
  std::string msg() { return pause_menus_last_message(); }
};

TEST_F(PauseMenus, DigitKeysSelectSlotsAndOpeningKeyClosesOnlyAfterRelease) {
  open_menu();
  at(8, [] { tap('='); });
  at(16, [] { EXPECT_EQ(savestate_menu_slot, 11); int slot = -1; psx_savestate_menu_get_state(nullptr, &slot, nullptr); EXPECT_EQ(slot, 11); tap('0'); });
  // The opening key repeats and is pressed again while still held: ignored.
  at(24, [] { EXPECT_EQ(savestate_menu_slot, 9); press(kF7, kKeyF7, true, true); press(kF7, kKeyF7, true); });
  at(40, [] { EXPECT_TRUE(host_savestate_menu_open()); press(kF7, kKeyF7, false); });
  at(48, [] { press(kF7, kKeyF7, true); });
  run_menu();
  EXPECT_FALSE(host_savestate_menu_open());
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
  EXPECT_EQ(msg(), "Save states closed");
  EXPECT_EQ(savestate_menu_slot, 9);  // kept for the next opening
  EXPECT_LT(g_sleeps, 20u);
  // Leaving arms the guard.
  EXPECT_EQ(g_savestate_input_guard_min_until, g_now + 90);
  EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700);
}

// F7 pressed and released between two frames: the game's event drain sees
// both, opens the menu on the press, and the next F7 press closes it.
TEST_F(PauseMenus, F7TappedWithinOneFrameOpensAndTheNextTapCloses) {
  press(kF7, kKeyF7, true);
  press(kF7, kKeyF7, false);
  ASSERT_EQ(drain_host_events(), 1);
  ASSERT_TRUE(host_savestate_menu_open());
  at(8, [] {
    press(kF7, kKeyF7, true);
    press(kF7, kKeyF7, false);
  });
  run_menu();
  EXPECT_FALSE(host_savestate_menu_open());
  EXPECT_EQ(msg(), "Save states closed");
  EXPECT_LT(g_sleeps, 20u);
}

TEST_F(PauseMenus, ArrowsWrapAndHeldRightRepeatsEvery160ms) {
  open_menu();
  press(kF7, kKeyF7, false);
  press(kLeft, 0x40000000 | kLeft, true);  // slot 0 -> 11 at once
  uint64_t t0 = g_now;
  at(8, [] { EXPECT_EQ(savestate_menu_slot, 11); press(kLeft, 0x40000000 | kLeft, false); });
  // Right from 11 wraps to 0 at once, then every 160 ms while held.
  at(16, [] { press(kRight, 0x40000000 | kRight, true); });
  std::vector<std::pair<uint64_t, int>> seen;
  for (uint64_t t = 24; t <= 400; t += 8)
    at(t, [&seen, t0] { seen.push_back({g_now - t0, savestate_menu_slot}); });
  at(408, [] { press(kRight, 0x40000000 | kRight, false); });
  at(424, [] { press(kRight, 0x40000000 | kRight, true); });  // a new press steps at once
  at(432, [] { EXPECT_EQ(savestate_menu_slot, 3); press(kRight, 0x40000000 | kRight, false); });
  // Next and previous together move forward.
  at(448, [] { g_keys[kLeft] = g_keys[kRight] = 1; });
  at(456, [] { EXPECT_EQ(savestate_menu_slot, 4); g_keys[kLeft] = g_keys[kRight] = 0; press(kEsc, 27, true); });
  run_menu();
  ASSERT_FALSE(seen.empty());
  // Each step of the script runs before the poll of its time: Right is
  // polled first at 16 ms (slot 0), then steps at 176 and 336.
  for (auto [t, slot] : seen) {
    int want = t <= 176 ? 0 : t <= 336 ? 1 : 2;
    EXPECT_EQ(slot, want) << t;
  }
  EXPECT_EQ(msg(), "Save states closed");
}

TEST_F(PauseMenus, SaveLoadRefusalsAndNetplayGuest) {
  open_menu();
  press(kF7, kKeyF7, false);
  savestate_menu_slot = 2;
  at(8, [] { tap('l'); });  // empty slot 3: stays open
  at(16, [this] {
    EXPECT_EQ(msg(), "Slot 3 is empty");
    EXPECT_TRUE(host_savestate_menu_open());
    tap('s');
  });
  run_menu();
  EXPECT_FALSE(host_savestate_menu_open());
  EXPECT_EQ(savestate_pending(), 1);
  SavestateStatus st;
  savestate_get_status(&st);
  EXPECT_EQ(st.last_slot, 2);
  EXPECT_EQ(st.last_load, 0);
  savestate_poll(&cpu, cpu.pc);
  ASSERT_EQ(savestate_slot_exists(2), 1);
  g_script.clear();

  // L now queues a load of the saved slot and closes.
  open_menu();
  press(kF7, kKeyF7, false);
  at(8, [] { tap('l'); });
  run_menu();
  EXPECT_FALSE(host_savestate_menu_open());
  savestate_get_status(&st);
  EXPECT_EQ(st.last_load, 1);
  EXPECT_EQ(st.pending, 1);

  // A netplay guest can neither save nor load; the overlay says why.
  savestate_reset_for_test();
  g_netplay = 1;
  g_host = 0;
  open_menu();
  EXPECT_STREQ(psx_savestate_menu_unavailable(), "ONLY THE NETPLAY HOST CAN SAVE OR LOAD");
  press(kF7, kKeyF7, false);
  at(8, [] { tap('s'); });
  at(16, [this] { EXPECT_EQ(msg(), "Save states are host-only in netplay"); press(kEsc, 27, true); });
  run_menu();
  EXPECT_EQ(savestate_pending(), 0);
  g_netplay = 0;
  savestate_menu_sync_overlay();
  EXPECT_STREQ(psx_savestate_menu_unavailable(), "");

  // Blocked for the title: refused with its message and said on the image.
  savestate_set_title_blocked(1);
  savestate_menu_sync_overlay();
  EXPECT_STREQ(psx_savestate_menu_unavailable(), "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE");
  EXPECT_EQ(savestate_menu_submit(0), 0);
  EXPECT_EQ(msg(), "Save states are unavailable in this game mode");
  savestate_set_title_blocked(0);
}

TEST_F(PauseMenus, GuardHoldsWhileCrossIsHeldButNeverPast700ms) {
  // Player 1 on the keyboard with Cross on X.
  player_input_apply_source(&g_players[0], "keyboard");
  int cross = -1;
  for (int i = 0; i < psx_keybinds_button_count(); ++i)
    if (std::strcmp(psx_keybinds_button_name(i), "cross") == 0) cross = i;
  ASSERT_GE(cross, 0);
  psx_keybinds_set_button(1, cross, kX);
  save_slot_file();
  open_menu();
  press(kF7, kKeyF7, false);
  at(8, [] { g_keys[kX] = 1; });  // Cross loads the selected slot
  run_menu();
  ASSERT_FALSE(host_savestate_menu_open());
  uint64_t armed = g_now;
  const struct {
    uint64_t after;
    bool cross;
    bool active;
  } table[] = {{50, false, true}, {200, true, true}, {699, true, true}, {700, true, false}};
  for (const auto& c : table) {
    g_now = armed + c.after;
    g_keys[kX] = c.cross ? 1 : 0;
    EXPECT_EQ(savestate_input_guard_active(), c.active) << c.after;
  }
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
  // Released between the ends: the guard ends at once.
  g_keys[kX] = 0;
  g_savestate_input_guard_min_until = g_now + 90;
  g_savestate_input_guard_max_until = g_now + 700;
  g_now += 100;
  EXPECT_FALSE(savestate_input_guard_active());
  EXPECT_EQ(g_savestate_input_guard_max_until, 0u);
  psx_keybinds_reset_player(1);

  // Any button of a gamepad no player holds keeps the guard on too.
  sdl3::JoystickID id = sdl3::AttachVirtualGamepad("Loose Pad");
  ASSERT_NE(id, 0);
  sdl3::SetJoystickVirtualButton(id, 12, true);
  sdl3::PumpEvents();
  g_savestate_input_guard_min_until = g_now;
  g_savestate_input_guard_max_until = g_now + 600;
  g_now += 10;
  EXPECT_TRUE(savestate_input_guard_active());
  sdl3::SetJoystickVirtualButton(id, 12, false);
  sdl3::PumpEvents();
  EXPECT_FALSE(savestate_input_guard_active());
  sdl3::DetachVirtualJoystick(id);
}

// The pad shortcut that opened the menu closes it only after it was seen
// released; Circle closes it too.
TEST_F(PauseMenus, PadShortcutClosesAfterReleaseAndCircleCloses) {
  constexpr int kBack = 4, kShoulder = 9, kEast = 1;
  fs::create_directories(dir);
  load_input_config((dir / "kestrova").c_str());  // the default button map
  sdl3::JoystickID id = sdl3::AttachVirtualGamepad("Menu Pad");
  ASSERT_NE(id, 0);
  g_players[0].kind = kPlayerGamepad;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  const int codes[4] = {0, 1 + kShoulder, 0, 0};  // Back + left shoulder
  host_set_pad_hotkeys(codes);
  auto button = [id](int b, bool down) {
    sdl3::SetJoystickVirtualButton(id, b, down);
    sdl3::PumpEvents();
  };
  button(kBack, true);
  button(kShoulder, true);
  host_savestate_menu_set_open(true, 0);  // as the host frame opens it
  at(40, [] { EXPECT_TRUE(host_savestate_menu_open()); });
  at(48, [button] { button(kShoulder, false); });
  at(64, [button] { EXPECT_TRUE(host_savestate_menu_open()); button(kShoulder, true); });
  run_menu();
  EXPECT_FALSE(host_savestate_menu_open());
  EXPECT_EQ(msg(), "Save states closed");
  EXPECT_LT(g_sleeps, 20u);
  button(kShoulder, false);
  button(kBack, false);

  g_script.clear();
  host_savestate_menu_set_open(true, 0);
  at(16, [button] { button(kEast, true); });
  run_menu();
  EXPECT_FALSE(host_savestate_menu_open());
  EXPECT_LT(g_sleeps, 30u);
  button(kEast, false);
  const int none[4] = {0, 0, 0, 0};
  host_set_pad_hotkeys(none);
  player_input_reset_all();
  sdl3::DetachVirtualJoystick(id);
}

TEST_F(PauseMenus, RewindLoopFeedsTheBrowserAndF8Closes) {
  setenv("PSX_REWIND", "1", 1);
  setenv("PSX_REWIND_INTERVAL", "1", 1);
  testing::internal::CaptureStderr();
  psx_rewind_configure(0x1234ABCDu, 0x80010000u);
  testing::internal::GetCapturedStderr();
  unsetenv("PSX_REWIND");
  unsetenv("PSX_REWIND_INTERVAL");
  for (int i = 0; i < 4; ++i) {
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, cpu.pc);
  }
  ASSERT_EQ(psx_rewind_toggle(), 1);
  ASSERT_EQ(psx_rewind_selected(), 3);
  at(8, [] { g_keys[kLeft] = 1; });
  at(16, [] { EXPECT_EQ(psx_rewind_selected(), 2); g_keys[kLeft] = 0; });
  at(24, [] { g_keys[kRight] = 1; });
  at(32, [] { EXPECT_EQ(psx_rewind_selected(), 3); g_keys[kRight] = 0; });
  at(40, [] { press(kF8, kKeyF8, true); });
  rewind_host_pause_loop();
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_load_pending(), 0);
  EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700);

  // Escape cancels; Return confirms a load of the selection.
  ASSERT_EQ(psx_rewind_toggle(), 1);
  at(8, [] { g_keys[kEsc] = 1; });
  rewind_host_pause_loop();
  EXPECT_EQ(psx_rewind_is_open(), 0);
  g_keys[kEsc] = 0;
  ASSERT_EQ(psx_rewind_toggle(), 1);
  at(8, [] { g_keys[kLeft] = 1; });
  at(16, [] { g_keys[kLeft] = 0; g_keys[40] = 1; });
  rewind_host_pause_loop();
  g_keys[40] = 0;
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_load_pending(), 1);

  psx_mod_set_rewind_blocked(1);
  EXPECT_EQ(psx_rewind_title_blocked(), 1);
  psx_mod_set_rewind_blocked(0);
  EXPECT_EQ(psx_rewind_title_blocked(), 0);
}

}  // namespace
