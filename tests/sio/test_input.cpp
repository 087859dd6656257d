// Host input: key bindings, the gamepad mapping file, stick conversion,
// player devices over virtual gamepads, the local mouse policy, mod sources
// and transforms, pad shortcuts and the event pump.
#include "runtime/platform/sdl3_layer.h"
#include "runtime/host/host_events.h"
#include "runtime/sio/input_config.h"
#include "runtime/sio/jogcon_ffb.h"
#include "runtime/sio/keybinds.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/pad_external_input.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"

#include <gtest/gtest.h>

#include <climits>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folder name holds the process id and the test name, so parallel test programs and different
// tests do not share files. Whatever an earlier run left there is removed first, which the
// missing-file tests depend on.
fs::path fresh_dir(const char* name) {
    fs::path d = fs::temp_directory_path() / ("kestrova_input_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// A file that cannot be opened gives an empty string, so callers check for text instead of an
// error. Binary mode keeps the bytes exactly as written for the comparisons.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Opening for output truncates, so a test can call this repeatedly on one path and each load sees
// just the latest text.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// Bit mask of held mouse buttons that fake_mouse() hands to the key bindings. Bit 0 is the left
// button, so the value 1 presses Mouse1. SetUp clears it because it outlives a single test.
uint32_t g_mouse_buttons = 0;
uint32_t fake_mouse() { return g_mouse_buttons; }

// Key states indexed by SDL scancode, nonzero meaning held. The tests use 4 for A, 20 for Q, 27
// for X, 40 for Return and 80 for the left arrow.
struct Keys {
    uint8_t k[512] = {};
};

// SDL with the dummy drivers: no window, virtual gamepads only.
class Sdl : public ::testing::Test {
protected:
    // The order matters: the video driver is chosen before SDL starts, the player state is reset
    // before the fake keyboard and mouse are hooked up, and the configuration is loaded last from
    // an empty folder, so each test begins with freshly written default files.
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(sdl3::Init(sdl3::kInitGamepad | sdl3::kInitEvents)) << sdl3::GetError();
        sio_init();
        player_input_reset_all();
        player_input_reload_env();
        // The array is handed over once and then changed in place: tests write keys_.k and the
        // next sampling sees it. TearDown must unhook it before the fixture is destroyed.
        player_input_set_keyboard_state(keys_.k);
        psx_keybinds_set_mouse_state_fn(fake_mouse);
        g_mouse_buttons = 0;
        // controller_map is global, so sources added by an earlier test would otherwise still be
        // present when this one loads its configuration.
        for (PsxButtonMap& e : controller_map) e.sources.clear();
        dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The program path need not exist. The tests find keybinds.ini and input.ini in the same
        // folder as this name.
        std::string prog = (dir_ / "kestrova").string();
        load_input_config(prog.c_str());
        psx_keybinds_clear_session_players();
    }
    // Player state and the pointers into the fixture are dropped first, then the virtual pads go
    // while SDL is still running, and the folder is removed last.
    void TearDown() override {
        player_input_reset_all();
        player_input_set_keyboard_state(nullptr);
        psx_keybinds_set_mouse_state_fn(nullptr);
        for (sdl3::JoystickID id : pads_) sdl3::DetachVirtualJoystick(id);
        drain();
        sdl3::Quit();
        fs::remove_all(dir_);
    }
    // The arrival events are drained here, so a later drain_host_events() deals with what the test
    // itself causes. The id is remembered so that TearDown can detach the pad.
    sdl3::JoystickID attach(const char* name = "Test Pad") {
        sdl3::JoystickID id = sdl3::AttachVirtualGamepad(name);
        EXPECT_NE(id, 0);
        pads_.push_back(id);
        drain();
        return id;
    }
    // Unlike attach(), this leaves the removal event in the queue, because the unplug test wants
    // drain_host_events() to find it. Forgetting the id keeps TearDown from detaching the same pad
    // twice.
    void detach(sdl3::JoystickID id) {
        sdl3::DetachVirtualJoystick(id);
        pads_.erase(std::remove(pads_.begin(), pads_.end(), id), pads_.end());
    }
    void drain() {
        sdl3::Event e;
        while (sdl3::PollEvent(&e)) {
        }
    }
    // SDL applies a virtual joystick's new state when joysticks are next updated, so without the
    // pump the following read would still see the old button.
    void set_button(sdl3::JoystickID id, int b, bool down) {
        sdl3::SetJoystickVirtualButton(id, b, down);
        sdl3::PumpEvents();
    }
    // Axes follow SDL's gamepad order: 0 and 1 are the left stick's X and Y, 4 and 5 the left and
    // right triggers. Negative Y is up. The pump is needed for the same reason as in set_button().
    void set_axis(sdl3::JoystickID id, int a, int16_t v) {
        sdl3::SetJoystickVirtualAxis(id, a, v);
        sdl3::PumpEvents();
    }
    Keys keys_;
    fs::path dir_;
    // Pads still attached; TearDown detaches whatever remains here.
    std::vector<sdl3::JoystickID> pads_;
};

}  // namespace

// ---- key bindings --------------------------------------------------------------

TEST_F(Sdl, MissingKeybindsFileIsWrittenWithFiveIdenticalPlayers) {
    // The test writes no file itself: the text comes from the configuration loading in SetUp,
    // which ran in an empty folder.
    std::string text = slurp(dir_ / "keybinds.ini");
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // file begins with the heading.
    EXPECT_EQ(text.rfind("# Tolvane Keyboard Keybinds (keyboard -> DualShock).\n", 0), 0u);
    size_t sections = 0;
    // Stepping one character past each match makes the search move on; otherwise it would find the
    // same section forever.
    for (size_t pos = 0; (pos = text.find("[player", pos)) != std::string::npos; ++pos) ++sections;
    EXPECT_EQ(sections, 5u);
    EXPECT_NE(text.find("\ncross     = X\n"), std::string::npos);
    EXPECT_NE(text.find("\nselect    = Right Shift\n"), std::string::npos);
    EXPECT_NE(text.find("\nrs_up     = None\n"), std::string::npos);
    EXPECT_NE(text.find("[player5]\n"), std::string::npos);
}

TEST_F(Sdl, KeybindsSecondBindingAliasesDefaultsAndRebinding) {
    // One file covers several cases: player 1 has a key plus a mouse button on Cross and a line
    // without an equals sign, player 2 unbinds its inputs using different spellings of none and an
    // empty value, and the last section has an unknown name.
    write_file(dir_ / "keybinds.ini",
               "[player1]\n"
               "cross = X, Mouse1\n"
               "ls_left = Left\n"
               "ls_right = A\n"
               "bogus line\n"
               "[player2]\n"
               "up = None\ndown = none\nleft=\nright = None\ncross=None\ncircle=None\nsquare=None\ntriangle=None\n"
               "l1=None\nr1=None\nl2=None\nr2=None\nl3=None\nr3=None\nstart=None\nselect=None\n"
               "ls_up=None\nls_down=None\nls_left=None\nls_right=None\n"
               "[garbage]\ncross = Z\n");
    // Loads again, because SetUp has already filled the tables from the default file.
    psx_keybinds_init((dir_ / "kestrova").string().c_str());
    // Either the X key or the left mouse button press Cross.
    keys_.k[27] = 1;
    // Pad words are active low: 0xFFFF means nothing is pressed and a pressed button clears its
    // bit. Cross is 0x4000, so the expected word is 0xBFFF.
    EXPECT_EQ(psx_keybinds_pad_word(keys_.k, 1), 0xFFFF & ~0x4000);
    keys_.k[27] = 0;
    g_mouse_buttons = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys_.k, 1), 0xFFFF & ~0x4000);
    g_mouse_buttons = 0;
    // A player with every input unbound gets the default map back.
    EXPECT_EQ(psx_keybinds_get_button(2, 4), 27);
    // Lines under an unknown section are ignored.
    EXPECT_EQ(psx_keybinds_get_button(3, 4), 27);
    // Both directions held: right wins.
    uint8_t sticks[4] = {128, 128, 128, 128};
    // Scancode 80 is the left arrow, bound to ls_left above, and 4 is A, bound to ls_right. The
    // result 255 is full right, and the right stick's X stays at its centre of 128.
    keys_.k[80] = keys_.k[4] = 1;
    psx_keybinds_sticks(keys_.k, 1, sticks);
    EXPECT_EQ(sticks[0], 255);
    EXPECT_EQ(sticks[2], 128);
    // Rebinding Q as R1 removes it from L1.
    psx_keybinds_set_button(1, 9, 20);
    // Player 1's section has no l1 line, so L1 still had its default Q, scancode 20. Giving Q to
    // input 9, R1, must clear input 8, and 0 is the code for unbound.
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, 9), 20);
    // Out-of-range arguments.
    EXPECT_EQ(psx_keybinds_pad_word(keys_.k, 6), 0xFFFF);
    // Without a keyboard array nothing counts as held, so the word is the released one.
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    // Mouse buttons are numbered after the 512 scancodes: rmb is 512 + 3 = 515 and Mouse5 is 512 +
    // 5 = 517. An unknown name gives 0, the unbound code.
    EXPECT_EQ(psx_keybinds_code_from_name("rmb"), 515);
    EXPECT_EQ(psx_keybinds_code_from_name("Mouse5"), 517);
    EXPECT_EQ(psx_keybinds_code_from_name("no such key"), 0);
}

// Unknown keys in either file bind nothing: the tables match those loaded without them.
TEST_F(Sdl, UnknownKeysChangeNoBinding) {
    const std::string prog = (dir_ / "kestrova").string();
    // Loads a file with the extra lines between two valid ones, so a bad line that also spoiled
    // the line after it would show up in circle. The codes are returned by value because the next
    // call overwrites both the file and the global tables.
    auto keybinds = [&](const char* extra) {
        write_file(dir_ / "keybinds.ini", std::string("[player1]\ncross = X\n") + extra + "circle = C\n");
        psx_keybinds_init(prog.c_str());
        std::vector<int> codes;
        // Five players with 20 inputs and two codes each make 200 values, so a stray binding in
        // another player's table is noticed too.
        for (int player = 1; player <= 5; ++player) {
            for (int i = 0; i < 20; ++i) {
                codes.push_back(psx_keybinds_get_button(player, i));
                codes.push_back(psx_keybinds_get_button_alt(player, i));
            }
        }
        return codes;
    };
    EXPECT_EQ(keybinds("bogus = Z\ncrosss = V\n"), keybinds(""));
    // The counterpart to the check above: a known key does change the result, which proves that
    // the comparison can detect a difference.
    EXPECT_NE(keybinds("square = V\n"), keybinds(""));

    auto mappings = [&](const char* extra) {
        // The extra lines go into both the general section and the device section, since each
        // fills its own map.
        write_file(dir_ / "input.ini", std::string("[controller]\nenabled = yes\n[mapping]\ncross = a\n") + extra +
                                           "[mapping.abcdef]\ncross = b\n" + extra);
        load_input_config(prog.c_str());
        PlayerInput p;
        // The device id selects the [mapping.abcdef] section when controller_map_for() looks up
        // this player's map.
        std::strcpy(p.device_guid, "abcdef");
        std::vector<std::vector<PsxButtonSource>> out;
        for (const auto& entry : controller_map) out.push_back(entry.sources);
        for (const auto& entry : controller_map_for(&p)) out.push_back(entry.sources);
        return out;
    };
    EXPECT_EQ(mappings("foo = x\ncross_ = y\n"), mappings(""));
    EXPECT_NE(mappings("square = y\n"), mappings(""));
}

TEST_F(Sdl, SuppressedKeyReadsReleasedUntilLetGo) {
    keys_.k[27] = 1;
    // The key is already down when it is suppressed, as when the press that made a choice in a
    // menu must not reach the game.
    psx_keybinds_suppress_control(1, 27);
    EXPECT_EQ(psx_keybinds_pad_word(keys_.k, 1), 0xFFFF);
    // The second read shows that merely sampling the pad does not end the suppression while the
    // key is still held.
    EXPECT_EQ(psx_keybinds_pad_word(keys_.k, 1), 0xFFFF);
    keys_.k[27] = 0;
    // This sample sees the key up. After it the suppression is over, and the next press counts as
    // Cross again.
    EXPECT_EQ(psx_keybinds_pad_word(keys_.k, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 0);
    keys_.k[27] = 1;
    EXPECT_EQ(psx_keybinds_pad_word(keys_.k, 1), 0xFFFF & ~0x4000);
}

// ---- input.ini -------------------------------------------------------------------

TEST_F(Sdl, MissingInputIniIsCreatedWithTheExactDefaultText) {
    std::string text = slurp(dir_ / "input.ini");
    EXPECT_EQ(text, input_config_default_text());
    // Counts line ends, so adding or removing a line of the default text has to be matched here.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 37);
    EXPECT_NE(text.find("; Axis capture may append +/\xE2\x88\x92; both forms are accepted."), std::string::npos);
    EXPECT_NE(text.find("rs_right = rightx+\n"), std::string::npos);
    // Index 4 is Cross, as in the key bindings. Its default is one source, gamepad button 0.
    ASSERT_EQ(controller_map[4].sources.size(), 1u);
    EXPECT_EQ(controller_map[4].sources[0], (PsxButtonSource{kSourceButton, 0}));
}

TEST(InputIni, SourceListParsing) {
    struct Case {
        const char* text;
        std::vector<PsxButtonSource> want;
    };
    // Each expected pair is a source kind and an index: kind 1 is a button, 2 an axis pushed
    // positive and 3 an axis pushed negative. So "lefttrigger-" is {3, 4} and "rt" is {2, 5}. A
    // bare "leftx" gives nothing because it has no direction, a sign after a button is ignored,
    // and duplicates are kept.
    const Case cases[] = {
        {"a, B ,dpadup", {{1, 0}, {1, 1}, {1, 11}}},
        {"lefttrigger-", {{3, 4}}},
        {"rt", {{2, 5}}},
        {"leftx", {}},
        {"lefty-, rightx+", {{3, 1}, {2, 2}}},
        {"lsup, rsright", {{3, 1}, {2, 2}}},
        {"none, disabled, , bogus", {}},
        {"a+", {{1, 0}}},
        {"-", {}},
        {"start,start", {{1, 6}, {1, 6}}},
        {"misc1", {{1, 15}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << c.text;
}

TEST_F(Sdl, InputIniSwitchesDeadzonesCommentsAndDeviceSections) {
    struct Case {
        const char* controller;
        bool mappings_on;
        int deadzone;
    };
    // The deadzone is limited to 0..32767, so -5 becomes 0 and 99999 becomes 32767, while text
    // that is no number gives 0. An unrecognised switch value such as "maybe" leaves the mappings
    // on, and "OFF" works in capitals.
    const Case cases[] = {
        {"enabled = maybe\ndeadzone = -5\n", true, 0},
        {"enabled = OFF\ndeadzone = 99999\n", false, 32767},
        {"enabled = yes\ndeadzone = abc\n", true, 0},
    };
    for (const Case& c : cases) {
        // The device section is written in capitals, but the lookups below use "abcdef", so
        // section names must be matched without regard to case. The text after the semicolon must
        // not add a source to Cross.
        write_file(dir_ / "input.ini", std::string("[controller]\n") + c.controller +
                                           "[mapping]\ncross = a ; and more\n"
                                           "[MAPPING.ABCDEF]\ncross = b\n");
        load_input_config((dir_ / "kestrova").string().c_str());
        EXPECT_EQ(controller_deadzone, c.deadzone) << c.controller;
        EXPECT_EQ(controller_map[4].sources.size(), c.mappings_on ? 1u : 0u) << c.controller;
        // The device's map is stored even in the case where mappings are switched off; the general
        // map is empty then.
        ASSERT_EQ(controller_maps_by_guid.count("abcdef"), 1u);
        PlayerInput p;
        std::strcpy(p.device_guid, "abcdef");
        const PsxControllerMap& m = controller_map_for(&p);
        if (c.mappings_on) {
            EXPECT_EQ(m[4].sources, (std::vector<PsxButtonSource>{{1, 1}}));
        }
    }
}

// ---- stick conversion ----------------------------------------------------------

TEST(Stick, ConversionWorkedValues) {
    struct Case {
        int x, y, dz, anti, ox, oy;
    };
    // The centre is 128. With deadzone 3277, x = 16384 lies (16384 - 3277) / (32767 - 3277), about
    // 0.444, of the way out, and 0.444 * 127 is about 56, hence 184. A full diagonal gives 37 on
    // both axes instead of 0, because the length of the stick vector is limited, not each axis.
    const Case cases[] = {
        {32767, 0, 3277, 0, 255, 128},   {16384, 0, 3277, 0, 184, 128},     {3277, 0, 3277, 0, 128, 128},
        {-32768, -32768, 3277, 0, 37, 37}, {3300, 0, 3277, 8000, 159, 128}, {32767, 32767, 32767, 0, 128, 128},
        {3300, 0, 3277, -50, 128, 128},  {3300, 0, 3277, 32767, 255, 128}, {0, 0, 0, 0, 128, 128},
    };
    for (const Case& c : cases) {
        // No row expects 0, so an output that the conversion failed to write makes the comparison
        // fail.
        uint8_t ox = 0, oy = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.anti, &ox, &oy);
        EXPECT_EQ(ox, c.ox) << c.x << "," << c.y << " dz " << c.dz << " anti " << c.anti;
        EXPECT_EQ(oy, c.oy) << c.x << "," << c.y;
    }
}

TEST(Jogcon, TurningTheSettingOffClearsForceStateAndOpenNeedsAJoystick) {
    // Player index 1 is used on purpose: switching the setting off must clear the force state of a
    // player other than the first.
    g_players[1].force_active = 1;
    g_players[1].last_constant_level = 100;
    psx_jogcon_ffb_set_player_enabled(1);
    EXPECT_EQ(psx_jogcon_ffb_player_enabled(), 1);
    psx_jogcon_ffb_set_player_enabled(0);
    EXPECT_EQ(g_players[1].force_active, 0u);
    EXPECT_EQ(g_players[1].last_constant_level, 0);
    PsxJogconHaptic h;
    // A leftover id must not survive a failed open, or a later play could address an effect that
    // does not exist. The value -1 stands for no effect.
    h.constant_id = 5;
    EXPECT_EQ(psx_jogcon_haptic_open(&h, nullptr), 0);
    EXPECT_EQ(h.constant_id, -1);
    EXPECT_EQ(h.device, nullptr);
}

namespace {
// A fake force-feedback device that records what the backend asks of it.
struct FakeHaptic {
    bool constant = true, spring = true;
    std::vector<std::string> log;
} g_fake;
// A non-null marker that the fakes never dereference; it only has to differ from "no device".
sdl3::Haptic* const kFakeDevice = reinterpret_cast<sdl3::Haptic*>(0x1000);
sdl3::Haptic* fake_open(sdl3::Joystick*) { return kFakeDevice; }
void fake_close(sdl3::Haptic*) { g_fake.log.push_back("close"); }
bool fake_supports(sdl3::Haptic*, uint32_t type) { return type == sdl3::kHapticConstant ? g_fake.constant : g_fake.spring; }
// The returned ids are fixed, 1 for the constant force and 2 for the spring, so the ids in later
// log lines tell which effect was addressed.
int fake_create(sdl3::Haptic*, uint32_t type, uint32_t length_ms, int16_t) {
    g_fake.log.push_back("create " + std::to_string(type) + " " + std::to_string(length_ms));
    return type == sdl3::kHapticConstant ? 1 : 2;
}
bool fake_run(sdl3::Haptic*, int id, uint32_t, uint32_t length_ms, int16_t level) {
    g_fake.log.push_back("run " + std::to_string(id) + " " + std::to_string(length_ms) + " " + std::to_string(level));
    return true;
}
bool fake_stop(sdl3::Haptic*, int id) {
    g_fake.log.push_back("stop " + std::to_string(id));
    return true;
}
bool fake_stop_all(sdl3::Haptic*) {
    g_fake.log.push_back("stop all");
    return true;
}
// The entries are filled by position and must stay in the order in which PsxHapticOps declares
// them.
const PsxHapticOps kFakeOps = {fake_open, fake_close, fake_supports, fake_create, fake_run, fake_stop, fake_stop_all};
}  // namespace

TEST(Jogcon, ForceCommandsReachTheDeviceAndMissingEffectsAreHandled) {
    // The table is global, so the test puts nullptr back at its end.
    psx_jogcon_set_haptic_ops(&kFakeOps);
    sdl3::Joystick* joy = reinterpret_cast<sdl3::Joystick*>(0x2000);
    // A wheel without spring support keeps only the constant force.
    g_fake = FakeHaptic{};
    g_fake.spring = false;
    PsxJogconHaptic h;
    ASSERT_EQ(psx_jogcon_haptic_open(&h, joy), 1);
    EXPECT_EQ(h.constant_id, 1);
    EXPECT_EQ(h.spring_id, -1);
    PsxJogconHapticBackend b;
    psx_jogcon_haptic_backend(&b, &h);
    // The first value is the constant force level and the second the spring coefficient. This
    // device has no spring, so the 300 leaves no trace in the log.
    PsxJogconFfb push{-1200, 300};
    b.play(b.context, &push, 50);
    PsxJogconFfb rest{0, 0};
    b.play(b.context, &rest, 50);
    // The effect is created once with a length of 120 and then run for the 50 that was passed to
    // play. A level of zero stops the effect instead of running it at zero strength.
    EXPECT_EQ(g_fake.log, (std::vector<std::string>{"create 1 120", "run 1 50 -1200", "stop 1"}));
    psx_jogcon_haptic_close(&h);
    EXPECT_EQ(h.device, nullptr);

    // Both effects: the spring plays with its coefficient.
    g_fake = FakeHaptic{};
    ASSERT_EQ(psx_jogcon_haptic_open(&h, joy), 1);
    PsxJogconFfb spring{0, 700};
    psx_jogcon_haptic_backend(&b, &h);
    b.play(b.context, &spring, 80);
    EXPECT_EQ(g_fake.log.back(), "run 2 80 700");
    // The constant level is 0, so effect 1 is stopped before the spring, effect 2, runs. Only the
    // last two entries are checked because the open logged its create calls first.
    EXPECT_EQ(g_fake.log[g_fake.log.size() - 2], "stop 1");

    // Turning the setting off while a force plays stops it at once.
    g_players[0].jogcon_haptic = h;
    g_players[0].force_active = 1;
    psx_jogcon_ffb_set_player_enabled(1);
    g_fake.log.clear();
    testing::internal::CaptureStderr();
    psx_jogcon_ffb_set_player_enabled(0);
    // The repeated call must do nothing: the checks below expect a single "stop all" and a single
    // message.
    psx_jogcon_ffb_set_player_enabled(0);
    std::string msg = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_fake.log, (std::vector<std::string>{"stop all"}));
    EXPECT_EQ(msg, "tolvane: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    // Takes the fake device out of the global player again, so later tests do not find it there.
    g_players[0].jogcon_haptic = PsxJogconHaptic{};

    // A device with neither effect is not kept.
    g_fake = FakeHaptic{};
    g_fake.constant = g_fake.spring = false;
    // The device is opened before its effects are queried, so a refusal has to close it again.
    // That is the single "close" in the log.
    EXPECT_EQ(psx_jogcon_haptic_open(&h, joy), 0);
    EXPECT_EQ(g_fake.log, (std::vector<std::string>{"close"}));
    EXPECT_EQ(h.device, nullptr);
    psx_jogcon_set_haptic_ops(nullptr);
}

// ---- gamepad evaluation over a virtual gamepad ---------------------------------

TEST_F(Sdl, MapEvaluationDigitalVersusAnalog) {
    sdl3::JoystickID id = attach();
    sdl3::Gamepad* pad = sdl3::OpenGamepad(id);
    ASSERT_NE(pad, nullptr);
    apply_sources_to_map("up", "dpup, lefty-");
    apply_sources_to_map("l2", "lefttrigger-");
    // -20000 on axis 1 is up, well beyond the deadzone of 3277.
    set_axis(id, 1, -20000);
    // L2 is bound to the negative direction of this axis, so a trigger pulled fully positive must
    // not press it. The expected words below clear the Up bit and nothing else.
    set_axis(id, 4, 32767);
    // The left stick presses Up (and its d-pad alias) only in digital evaluation.
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, 0, 3277, 0) & 0xFFFF, 0xFFFFu & ~0x0010u);
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, 1, 3277, 0) & 0xFFFF, 0xFFFFu);
    set_axis(id, 1, 0);
    // With the stick back at rest, Up now comes from the d-pad button, which counts in analog
    // evaluation as well.
    set_button(id, 11, true);
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, 1, 3277, 0), 0xFFFFFFFFu & ~0x0010u);
    // A claimed button is skipped.
    EXPECT_EQ(controller_pad_buttons(controller_map, pad, 1, 3277, 1u << 11), 0xFFFFFFFFu);
    EXPECT_EQ(controller_pad_buttons(controller_map, nullptr, 1, 3277, 0), 0xFFFFFFFFu);
    // ls_up bound to a button makes the left stick emulated.
    uint8_t out[4];
    // Button 11 is still held from above, so the emulated stick goes fully up, which is 0.
    apply_sources_to_map("ls_up", "dpup");
    controller_map_sticks(controller_map, pad, 3277, out);
    EXPECT_EQ(out[1], 0);
    // Bound to its own axis again, the stick is read directly. Axis 1 is at rest, so Y is 128
    // although the d-pad button is still down.
    apply_sources_to_map("ls_up", "lefty-");
    set_axis(id, 0, 32767);
    controller_map_sticks(controller_map, pad, 3277, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 128);
    sdl3::CloseGamepad(pad);
}

// ---- player devices ------------------------------------------------------------

TEST_F(Sdl, UnpluggedGamepadReassignsSurvivorToItsOwnSlot) {
    sdl3::JoystickID a = attach();
    sdl3::JoystickID b = attach();
    g_players[0].kind = g_players[1].kind = kPlayerGamepad;
    refresh_player_devices();
    EXPECT_EQ(g_players[0].instance, a);
    EXPECT_EQ(g_players[1].instance, b);
    // The first player's pad goes away. The second player must keep pad b in its own slot instead
    // of handing it to player 1.
    detach(a);
    EXPECT_EQ(drain_host_events(), 1);
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[1].instance, b);
}

TEST_F(Sdl, WantedGuidMissingTakesFallbackAndWheelBecomesJogcon) {
    attach("LOGITECH G29 Racing Wheel");
    // No attached pad has this id, so the refresh takes the one that is there, and the player's
    // device id changes to match it.
    player_input_apply_source(&g_players[0], "0300deadbeef");
    g_players[0].mode = 2;
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_STRNE(g_players[0].device_guid, "0300deadbeef");
    EXPECT_EQ(g_players[0].wheel, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 2);  // the pad kind: JogCon
}

TEST_F(Sdl, SyntheticGamepadInputReachesSioAndKeyboardAdds) {
    sdl3::JoystickID id = attach();
    g_players[0].kind = kPlayerGamepad;
    g_players[0].mode = 2;
    refresh_player_devices();
    set_button(id, 0, true);  // south: Cross
    keys_.k[40] = 1;          // Return: Start
    sample_pad_into_sio();
    // Cross from the pad and Start from the keyboard are both cleared, giving 0xBFF7: the keyboard
    // still adds its keys when the player uses a gamepad.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x4000 & ~0x0008);
    // Player 2 has no device: its pad is left alone.
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
}

TEST_F(Sdl, HoldPadsEnvironmentWins) {
    setenv("PSX_HOLD_PADS", "8", 1);
    // The value is read from the environment at reload, so a changed variable has no effect until
    // this call.
    player_input_reload_env();
    env_pad_hold_apply();
    // The number is used as the raw pad word, not as a mask of buttons to press: slot 0 reads
    // exactly 0x0008. The other slot is left alone.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0x0008);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    setenv("PSX_HOLD_PADS", "-8", 1);
    player_input_reload_env();
    // Puts the released word back, so that a rejected negative value can be told apart from the
    // hold applied before.
    sio_set_pad_state_slot(0, 0xFFFF);
    env_pad_hold_apply();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    // The next test's SetUp reads the environment again in this process and would otherwise pick
    // up the hold.
    unsetenv("PSX_HOLD_PADS");
}

static uint32_t policy_returns_3(const PSXModControllerPolicyQuery*) { return 3; }
// Returns the digital answer only when the query carries the expected size of 48, so the type
// check in the test also verifies how the query is filled in.
static uint32_t policy_digital(const PSXModControllerPolicyQuery* q) { return q->struct_size == 48 ? 2 : 1; }

TEST_F(Sdl, ControllerPolicyDecidesModeAndBadResultKeepsHostMode) {
    g_players[0].kind = kPlayerKeyboard;
    PadSources src{1, 1, 0};
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(4, policy_digital, 1, 0), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, policy_returns_3, 1, 0), 1);
    // The policy's answer 3 is not a valid mode, so the mode passed in by the host, 1, stays in
    // force.
    EXPECT_EQ(controller_policy_resolve_mode(0, 1, 1, src, &g_players[0], 0xFFFF, nullptr), 1u);
    // Replaces the earlier policy of the same slot; the captured pad must then be digital, type 0.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, policy_digital, 1, 1), 1);
    PsxNetPad pad;
    ASSERT_EQ(capture_pad_slot_view(0, &pad, 0, 0), 1);
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(psx_mod_set_controller_mode_override(0, 3), 0);
}

// ---- pad shortcuts and the event pump --------------------------------------------

TEST_F(Sdl, PadShortcutCodes) {
    sdl3::JoystickID id = attach();
    g_players[0].kind = kPlayerGamepad;
    refresh_player_devices();
    struct Step {
        int button;
        bool down;
        int shortcut, code;
        bool want;
    };
    // Codes from 1000 up are button masks: 1272 is 1000 + 256 + 16, right stick click (button 8)
    // with Back (button 4). Codes from 100 are axis directions: 112 is axis 6, negative. Small
    // codes are a button number plus one, so 9 is button 8 and needs Back. The steps build on each
    // other, and -1 changes no button.
    const Step steps[] = {
        {8, true, kShortcutRewind, 1272, false},   // right stick click alone
        {4, true, kShortcutRewind, 1272, true},    // with Back
        {-1, false, kShortcutRewind, 1000, false}, // unbound chord
        {-1, false, kShortcutRewind, 112, false},  // axis 6 does not exist
        {-1, false, kShortcutRewind, 9, true},     // Back + button 8
        {-1, false, kShortcutRewind, 0, false},
    };
    for (const Step& s : steps) {
        if (s.button >= 0) set_button(id, s.button, s.down);
        EXPECT_EQ(hotkey_shortcut_down(s.shortcut, s.code), s.want) << s.code;
    }
    // A single-button chord needs Back unless the shortcut is direct.
    set_button(id, 4, false);
    EXPECT_FALSE(hotkey_shortcut_down(kShortcutFastForward, 1000 + (1 << 8)));
    // The mask has one bit for each shortcut, so this lets fast forward alone work without Back.
    g_direct_shortcut_allowed = 1u << kShortcutFastForward;
    EXPECT_TRUE(hotkey_shortcut_down(kShortcutFastForward, 1000 + (1 << 8)));
    set_axis(id, 5, 20000);
    set_button(id, 4, true);
    // 111 is 100 + 2 * 5 + 1, axis 5 positive. The 110 below is the same axis negative, which a
    // trigger at 20000 does not satisfy.
    EXPECT_TRUE(hotkey_shortcut_down(kShortcutFastForward, 111));  // axis 5 positive
    EXPECT_FALSE(hotkey_shortcut_down(kShortcutFastForward, 110));
}

TEST_F(Sdl, RemovingAnUnusedGamepadChangesNothingAndDebugPushesNeedKnownNames) {
    attach();
    sdl3::JoystickID unused = attach();
    g_players[0].kind = kPlayerGamepad;
    refresh_player_devices();
    sdl3::JoystickID mine = g_players[0].instance;
    sdl3::Event e;
    // The event is pushed by hand and names the pad that no player uses, so player 1's device must
    // stay the same.
    e.type = sdl3::kEventGamepadRemoved;
    e.which = unused;
    ASSERT_TRUE(sdl3::PushEvent(e));
    EXPECT_EQ(drain_host_events(), 1);
    EXPECT_EQ(g_players[0].instance, mine);
    EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1), 0);
    EXPECT_EQ(psx_debug_push_host_button("nosuchbutton", 1), 0);
    EXPECT_EQ(psx_debug_push_host_key("Return", 1), 1);
    // Mouse coordinates at the int limits arrive clamped, not wrapped.
    drain();
    EXPECT_EQ(psx_debug_push_host_mouse(INT_MAX, INT_MIN, 0), 1);
    sdl3::Event m;
    ASSERT_TRUE(sdl3::PollEvent(&m));
    EXPECT_EQ(m.type, sdl3::kEventMouseMotion);
    // The limit is 2 to the power 24, up to which a float holds each whole number exactly.
    EXPECT_EQ(m.x, float(1 << 24));
    EXPECT_EQ(m.y, -float(1 << 24));
    drain();
    char buf[64];
    EXPECT_EQ(psx_debug_toggle_key("x", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "unavailable (debug tools not built)");
}

// ---- mod sources and transforms --------------------------------------------------

namespace {
int g_source_calls = 0;
// Reports off-centre sticks together with analog 0, so the 128s expected by the test can come only
// from the centring done for a digital pad.
int source_analog_off(uint32_t, PSXModControllerState* s) {
    ++g_source_calls;
    s->buttons = 0xFFFF & ~0x4000;
    s->lx = 0;
    s->ly = 255;
    s->analog = 0;
    return 1;
}
// Claims success with a wrong struct size, which the sampler has to detect by itself.
int source_invalid(uint32_t, PSXModControllerState* s) {
    s->struct_size = 5;
    return 1;
}
// Answers as type 3, a negCon pad. The test expects lx and the three negcon values in the pad's
// four stick bytes: 10, 20, 30 and 40 in lx, ly, rx and ry.
int xf_accept(const PSXModPadFrame*, PSXModPadOutput* out, const PSXModPadTransform*, const PSXModPadOutput*) {
    out->buttons = 0x0000;
    out->type = 3;
    out->lx = 10;
    out->negcon_l = 20;
    out->negcon_i = 30;
    out->negcon_ii = 40;
    return 1;
}
int g_resets = 0, g_folds = 0, g_guard = 0;
int ops_guard(void*) { return g_guard; }
int ops_local(void*, int, PsxNetPad* pad, int) {
    *pad = PsxNetPad{};
    pad->valid = 1;
    pad->type = 1;
    return 1;
}
void ops_reset(void*) { ++g_resets; }
void ops_fold(void*, int, int, uint16_t, uint8_t*, uint8_t*) { ++g_folds; }
// Forwards to the real transform registry, so the resolve test runs whatever was registered for
// the slot.
int ops_xf(void*, int slot, const PSXModPadFrame* f, const PSXModPadOutput* p, PSXModPadOutput* o) {
    return mod_pad_transform_run(slot, f, p, o);
}
}  // namespace

TEST(ModInput, SourceAnalogOffCentresSticksCachesAndReleasesOnce) {
    mod_controller_source_reset();
    mod_controller_source_begin_frame();
    PSXModControllerState st;
    int released = 0;
    EXPECT_EQ(mod_controller_source_sample(0, &st, &released), 0);
    ASSERT_EQ(psx_mod_set_controller_source(0, source_analog_off), 1);
    g_source_calls = 0;
    ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(st.lx, 128u);
    EXPECT_EQ(st.ly, 128u);
    EXPECT_EQ(st.buttons, 0xFFFFu & ~0x4000u);
    // A second sample in the same frame must come from the cache; begin_frame is what makes the
    // source run again.
    mod_controller_source_sample(0, &st, &released);
    EXPECT_EQ(g_source_calls, 1);  // once per frame
    psx_mod_set_controller_source(0, nullptr);
    mod_controller_source_begin_frame();
    // The frame after the source was removed still delivers one neutral state marked as released,
    // so buttons it held do not stay down. The following frame reports no source.
    ASSERT_EQ(mod_controller_source_sample(0, &st, &released), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(st.buttons, 0xFFFFu);
    mod_controller_source_begin_frame();
    EXPECT_EQ(mod_controller_source_sample(0, &st, &released), 0);
}

TEST(ModInput, InvalidSourceStateIsNeutralAndLoggedEvery600Frames) {
    mod_controller_source_reset();
    psx_mod_set_controller_source(1, source_invalid);
    testing::internal::CaptureStderr();
    PSXModControllerState st;
    int released;
    // 1201 frames cover the first message and two full intervals: counts 1, 601 and 1201 are
    // logged, and a count of 2 must not appear.
    for (int i = 0; i < 1201; ++i) {
        mod_controller_source_begin_frame();
        mod_controller_source_sample(1, &st, &released);
        EXPECT_EQ(st.buttons, 0xFFFFu);
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("(1 so far)"), std::string::npos);
    EXPECT_NE(log.find("(601 so far)"), std::string::npos);
    EXPECT_NE(log.find("(1201 so far)"), std::string::npos);
    EXPECT_EQ(log.find("(2 so far)"), std::string::npos);
    mod_controller_source_reset();
}

TEST(ModInput, TransformRegistrationGuardAndNegconMouse) {
    mod_pad_transform_reset();
    PSXModPadTransform reg{24, 0x2, 0, 0, xf_accept};
    testing::internal::CaptureStderr();
    // The registration is refused with 0 and a message on stderr. It is accepted once
    // allowed_types and initial_type are changed below.
    EXPECT_EQ(psx_mod_set_pad_transform(0, &reg), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected"), std::string::npos);
    reg.allowed_types = 0xF;
    reg.initial_type = 1;
    ASSERT_EQ(psx_mod_set_pad_transform(0, &reg), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);

    PadExternalInputOps ops{};
    ops.guard_active = ops_guard;
    ops.capture_local = ops_local;
    ops.mouse_reset = ops_reset;
    ops.mouse_fold = ops_fold;
    ops.pad_transform = ops_xf;
    PsxNetPad pad;
    g_guard = 0;
    g_resets = g_folds = 0;
    ASSERT_EQ(pad_ext_resolve(&ops, 0, &pad), 1);
    EXPECT_EQ(pad.type, 3);
    EXPECT_EQ(pad.buttons, 0);
    EXPECT_EQ(pad.lx, 10);
    EXPECT_EQ(pad.ly, 20);
    EXPECT_EQ(pad.rx, 30);
    EXPECT_EQ(pad.ry, 40);
    EXPECT_EQ(g_folds, 0);  // a negCon pad never feeds the local mouse
    EXPECT_EQ(g_resets, 1);
    g_guard = 1;
    ASSERT_EQ(pad_ext_resolve(&ops, 1, &pad), 1);
    // With the guard active the pad reads as released, not as the 0x0000 that xf_accept would
    // write.
    EXPECT_EQ(pad.buttons, 0xFFFF);
    mod_pad_transform_reset();
}

TEST(ModInput, LiveStateNeedsEveryFlagClear) {
    PadExtLiveState s{};
    EXPECT_EQ(pad_ext_live(&s), 1);
    s.rewind_browser = 1;
    EXPECT_EQ(pad_ext_live(&s), 0);
    // A missing state counts as not live.
    EXPECT_EQ(pad_ext_live(nullptr), 0);
}

// ---- local mouse policy ------------------------------------------------------------

namespace {
// Kinds of the events sent to the mod, in order. The tests below rely on 0 being the reset, 1
// following a capture and 3 belonging to the hold control.
std::vector<uint32_t> g_events;
std::vector<std::string> g_notices;
bool g_capture_ok = true;
int g_allowed = 1;
uint32_t g_sample_x = 200;
int m_allowed(uint32_t) { return g_allowed; }
void m_event(const PsxLocalMouseEvent* e) { g_events.push_back(e->kind); }
void m_sample(uint64_t, PsxLocalMouseSample* s) {
    s->active = 1;
    s->x = g_sample_x;
    s->y = 100;
}
// Only taking the capture can fail; letting go succeeds in each case, as the policy's release path
// needs.
bool m_capture(void*, bool on) { return on ? g_capture_ok : true; }
void m_suppress(void*, int) {}
void m_notice(void*, const char* t) { g_notices.push_back(t); }

// The policy's times are in nanoseconds; multiplying by this turns milliseconds into them, so 1000
// * ms is one second.
constexpr uint64_t ms = 1000000ull;

// Starts with a policy installed and a host state in which capture is possible: active, focused
// and with a valid analog pad. Tests change single host fields and pass them on through update().
struct MouseFixture : ::testing::Test {
    psx::LocalMousePolicy pol{nullptr, m_capture, m_suppress, m_notice};
    PSXModMousePolicy rec{32, 1, m_allowed, m_event, m_sample};
    psx::LocalMouseHost host;
    void SetUp() override {
        // Cleared before install(), because the reset that install() sends is expected as the
        // first event.
        g_events.clear();
        g_notices.clear();
        g_capture_ok = true;
        g_allowed = 1;
        host.active = host.focused = host.pad_valid = host.pad_analog = 1;
        ASSERT_TRUE(pol.install(&rec));
    }
};
}  // namespace

TEST_F(MouseFixture, SecondInstallRefusedAndCaptureOnLeftPress) {
    EXPECT_FALSE(pol.install(&rec));
    // The host state has to be passed in before the press, since control() decides from the last
    // update.
    pol.update(1000 * ms, host);
    EXPECT_TRUE(pol.control(1000 * ms, 1000 * ms, psx::kMouseLeft, true, false));
    EXPECT_TRUE(pol.captured());
    uint8_t x = 128, y = 128;
    pol.sample(1001 * ms, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 100);
    // Motion stamped 300 ms before now ends the capture.
    pol.motion(700 * ms, 1000 * ms, 3, 4);
    EXPECT_FALSE(pol.captured());
    EXPECT_EQ(g_events.front(), 0u);  // install reset
    EXPECT_NE(std::find(g_events.begin(), g_events.end(), 1u), g_events.end());
}

TEST_F(MouseFixture, StartHeldBlocksCaptureAndSuspendsAcrossTransitions) {
    host.start_held = 1;
    pol.update(1000 * ms, host);
    EXPECT_FALSE(pol.control(1000 * ms, 1000 * ms, psx::kMouseLeft, true, false));
    EXPECT_FALSE(pol.captured());
    // Releases the button that was refused, so the press further down is a new one.
    pol.control(0, 1000 * ms, psx::kMouseLeft, false, false);

    ASSERT_TRUE(pol.persistent_capture(true));
    ASSERT_TRUE(pol.capture_across_transitions(true));
    host.start_held = 0;
    pol.update(1010 * ms, host);
    ASSERT_TRUE(pol.control(1010 * ms, 1010 * ms, psx::kMouseLeft, true, false));
    // With persistent capture on, letting go of the button does not end the capture.
    pol.control(1011 * ms, 1011 * ms, psx::kMouseLeft, false, false);
    EXPECT_TRUE(pol.captured());
    g_events.clear();
    host.start_held = 1;
    pol.update(1020 * ms, host);
    EXPECT_TRUE(pol.suspended());
    // The second update while Start is held must not send another reset: the list holds exactly
    // one event of kind 0, and resuming adds none.
    pol.update(1030 * ms, host);
    EXPECT_EQ(g_events, std::vector<uint32_t>{0});
    host.start_held = 0;
    pol.update(1040 * ms, host);
    EXPECT_FALSE(pol.suspended());
    EXPECT_TRUE(pol.captured());
    EXPECT_EQ(g_events, std::vector<uint32_t>{0});
}

TEST_F(MouseFixture, BoundHoldControlNoticeOnceAndHoldNeverReachesMod) {
    host.hold_bound = 1;
    pol.update(1000 * ms, host);
    // A second update with the same host state must not repeat the notice.
    pol.update(1001 * ms, host);
    EXPECT_EQ(g_notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    ASSERT_TRUE(pol.control(1002 * ms, 1002 * ms, psx::kMouseLeft, true, false));
    // The right button is the hold control. It is bound to the pad here, so the hold stays
    // inactive and event 3 is never sent.
    pol.control(1003 * ms, 1003 * ms, psx::kMouseRight, true, false);
    EXPECT_FALSE(pol.hold_active());
    EXPECT_EQ(std::find(g_events.begin(), g_events.end(), 3u), g_events.end());
}

TEST_F(MouseFixture, CaptureFailureNoticeOncePerLifetime) {
    g_capture_ok = false;
    pol.update(1000 * ms, host);
    // The press is still taken by the policy although the capture itself failed.
    EXPECT_TRUE(pol.control(1000 * ms, 1000 * ms, psx::kMouseLeft, true, false));
    EXPECT_FALSE(pol.captured());
    pol.control(1001 * ms, 1001 * ms, psx::kMouseLeft, false, false);
    // A fresh press fails again, but the notice has already been shown once and is not repeated.
    pol.control(1002 * ms, 1002 * ms, psx::kMouseLeft, true, false);
    EXPECT_EQ(g_notices, std::vector<std::string>{"Mouse capture failed; native controls remain active"});
}

TEST_F(MouseFixture, ReleaseSeenOnlyAtNextFrameEndsCapture) {
    pol.update(1000 * ms, host);
    ASSERT_TRUE(pol.control(1000 * ms, 1000 * ms, psx::kMouseLeft, true, false));
    // The release happened while the window was minimised; the frame's sync
    // notices the button is up.
    pol.update(1010 * ms, host);
    pol.sync_left(1010 * ms, false);
    EXPECT_FALSE(pol.captured());
}

TEST(LocalMouseGlue, RejectsInvalidRegistrationWithMessage) {
    // Makes sure no policy is installed, which the last check in this test depends on.
    psx_local_mouse_clear();
    PSXModMousePolicy bad{16, 0, m_allowed, m_event, m_sample};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&bad), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("struct_size 16 expected 32"), std::string::npos);
    // A null registration is reported as size 0.
    EXPECT_NE(log.find("struct_size 0 expected 32"), std::string::npos);
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 0);  // nothing installed
}
