// Rumble and JogCon force feedback at VBlank, on a virtual gamepad that
// records the motor levels it is given and a fake wheel.
#include "runtime/host/host_mod_requests.h"
#include "runtime/host/host_rumble.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/jogcon_ffb.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Motors {
    uint16_t low, high;
    bool operator==(const Motors& o) const { return low == o.low && high == o.high; }
};

class Rumble : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(sdl3::Init(sdl3::kInitGamepad | sdl3::kInitEvents)) << sdl3::GetError();
        sio_init();
        player_input_reset_all();
        id_ = sdl3::AttachVirtualGamepad("Rumble Pad");
        ASSERT_NE(id_, 0);
        PlayerInput& p = g_players[0];
        p.kind = kPlayerGamepad;
        p.gamepad = sdl3::OpenGamepad(id_);
        ASSERT_NE(p.gamepad, nullptr);
        for (ModRumbleRequest& m : g_mod_rumble) m = ModRumbleRequest{};
    }
    void TearDown() override {
        close_player(&g_players[0]);
        player_input_reset_all();
        sdl3::DetachVirtualJoystick(id_);
        sdl3::Quit();
    }
    Motors motors() {
        Motors m{0xDEAD, 0xDEAD};
        sdl3::GetVirtualRumble(id_, &m.low, &m.high);
        return m;
    }
    sdl3::JoystickID id_ = 0;
};

TEST_F(Rumble, GuestMotorLevelsReachTheGamepad) {
    struct Step {
        uint8_t small, large;
        Motors expect;
    } steps[] = {
        {0, 0, {0, 0}},          // nothing sent while both motors are off
        {0, 128, {32896, 0}},    // large motor: level × 257
        {0, 128, {32896, 0}},    // kept alive
        {1, 128, {32896, 65535}},  // small motor: full or nothing
        {0, 0, {0, 0}},          // turning off stops the rumble
    };
    for (const Step& s : steps) {
        rumble_slot_apply(0, s.small, s.large);
        EXPECT_EQ(motors(), s.expect) << int(s.small) << "/" << int(s.large);
    }
    EXPECT_EQ(g_players[0].rumble_sent, 1);
    EXPECT_EQ(g_players[0].rumble_failed, 0);
}

TEST_F(Rumble, ModRequestLastsEightVblanksOverTheGuestValue) {
    // The guest's pads are not connected, so they ask for nothing.
    g_mod_rumble[0] = ModRumbleRequest{1, 200, 1, g_rumble_vblank};
    for (int i = 0; i < 8; ++i) {
        update_controller_rumble();
        ASSERT_EQ(motors(), (Motors{200 * 257, 65535})) << "vblank " << i;
    }
    update_controller_rumble();
    EXPECT_EQ(motors(), (Motors{0, 0}));
    // Through the mods' setter a strength above 255 rumbles at 255.
    ASSERT_EQ(psx_mod_set_host_rumble(0, 0, 300), 1);
    for (int i = 0; i < 8; ++i) {
        update_controller_rumble();
        ASSERT_EQ(motors(), (Motors{255 * 257, 0})) << "vblank " << i;
    }
    update_controller_rumble();
    EXPECT_EQ(motors(), (Motors{0, 0}));
}

TEST_F(Rumble, RejectedRumbleIsReportedOncePerSlot) {
    sdl3::SetVirtualRumbleAccepted(id_, false);
    testing::internal::CaptureStderr();
    rumble_slot_apply(0, 0, 50);
    rumble_slot_apply(0, 0, 50);
    rumble_slot_apply(0, 1, 90);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string msg = "tolvane runtime: controller for slot 1 rejected rumble:";
    size_t at = err.find(msg);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(msg, at + 1), std::string::npos) << err;
    EXPECT_EQ(g_players[0].rumble_failed, 1);
}

// A fake wheel that records the effects played on it.
std::vector<std::string> g_wheel;
sdl3::Haptic* wheel_open(sdl3::Joystick*) { return reinterpret_cast<sdl3::Haptic*>(0x1000); }
void wheel_close(sdl3::Haptic*) {}
bool wheel_supports(sdl3::Haptic*, uint32_t) { return true; }
int wheel_create(sdl3::Haptic*, uint32_t type, uint32_t, int16_t) { return type == sdl3::kHapticConstant ? 1 : 2; }
bool wheel_run(sdl3::Haptic*, int id, uint32_t, uint32_t ms, int16_t level) {
    g_wheel.push_back("run " + std::to_string(id) + " " + std::to_string(ms) + " " + std::to_string(level));
    return true;
}
bool wheel_stop(sdl3::Haptic*, int id) {
    g_wheel.push_back("stop " + std::to_string(id));
    return true;
}
bool wheel_stop_all(sdl3::Haptic*) {
    g_wheel.push_back("stop all");
    return true;
}
const PsxHapticOps kWheel = {wheel_open, wheel_close, wheel_supports, wheel_create, wheel_run, wheel_stop, wheel_stop_all};

TEST_F(Rumble, JogconMotorCommandsBecomeWheelForces) {
    psx_jogcon_set_haptic_ops(&kWheel);
    g_wheel.clear();
    testing::internal::CaptureStdout();
    struct Case {
        uint8_t command, strength, invert;
        std::vector<std::string> expect;
    } cases[] = {
        {2, 15, 0, {"run 1 120 -32767", "stop 2"}},  // force to the left at full strength
        {2, 15, 1, {"run 1 120 32767", "stop 2"}},   // reversed by the invert setting
        {1, 0x3F, 0, {"run 1 120 32767", "stop 2"}}, // only the low nibbles count
        {3, 8, 0, {"stop 1", "run 2 120 17475"}},    // spring
        {1, 0, 0, {"stop all"}},                     // no strength: stop
        {0, 9, 0, {}},                               // already stopped
    };
    for (const Case& c : cases) {
        g_wheel.clear();
        g_jogcon_ffb_invert = c.invert;
        jogcon_ffb_slot_apply(0, c.command, c.strength);
        EXPECT_EQ(g_wheel, c.expect) << int(c.command) << "/" << int(c.strength);
    }
    g_jogcon_ffb_invert = 0;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "tolvane runtime: EXPERIMENTAL JogCon force feedback on slot 1 (constant yes, spring yes)\n");
    EXPECT_EQ(g_players[0].force_active, 0u);
    close_player(&g_players[0]);
    psx_jogcon_set_haptic_ops(nullptr);
}

}  // namespace

#include "runtime/host/host_frame.h"
#include "runtime/host/host_present.h"

namespace {
int g_hook_runs = 0;
void count_hook() { ++g_hook_runs; }
}  // namespace

// Headless, the host frame runs input, audio and the mod hooks but neither
// rumble (without the trace) nor the present.
TEST_F(Rumble, HeadlessHostFrameSkipsRumbleAndPresent) {
    static bool registered = false;
    if (!registered) mod_register_frame_hook(count_hook);
    registered = true;
    g_mod_rumble[0] = ModRumbleRequest{1, 200, 1, g_rumble_vblank};
    g_headless = 1;
    uint64_t frame = host_frame_counter();
    int hooks = g_hook_runs;
    HostFrameResult r;
    sdl_vblank_present_body(&r);
    g_headless = 0;
    EXPECT_EQ(r.skip_present, 1);
    EXPECT_EQ(r.netplay_active, 0u);
    EXPECT_EQ(r.barrier_arg, 0xFFFFFFFFu);
    EXPECT_EQ(host_frame_counter(), frame + 1);
    EXPECT_EQ(g_hook_runs, hooks + 1);
    // Sound events from then on are stamped with the new frame.
    spu_event_ring_allocate();  // as the debug server starts it
    spu_event_record(1, 3, 0x1000);
    SpuEvent ev;
    ASSERT_EQ(spu_event_get(&ev, 1), 1u);
    EXPECT_EQ(ev.frame, uint32_t(frame + 1));
    EXPECT_EQ(g_players[0].rumble_sent, 0);
    EXPECT_EQ(motors(), (Motors{0, 0}));
}
