// Session start-up: the command line, SYSTEM.CNF, and the program run end to
// end on guest programs and discs the build makes (direct start through the
// interpreter), including the refusals a player can meet.
#include "runtime/core/idle_skip.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/disc/cdrom.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_savestate.h"
#include "runtime/host/host_services.h"
#include "runtime/host/host_session.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_time.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/player_input.h"
#include "runtime/spu/audio_out.h"
#include "runtime/state/savestate.h"
#include "tests/guest_run.h"
#include "tools/mdec_still.h"
#include "tools/mdecenc.h"
#include "tests/debug/debug_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string testdata(const std::string& rel) {
    const char* d = std::getenv("KESTROVA_TEST_DATA");
    return std::string(d ? d : "testdata") + "/" + rel;
}

fs::path scratch() {
    fs::path d = fs::temp_directory_path() / ("kestrova_host_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// The least a game.toml holds: the title's [game] and [recompiler] tables.
constexpr const char* kMinimalGameToml =
    "[game]\nname = \"T\"\nexe = \"TITLE.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
    "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n";

PlatProcessResult run_as(const std::string& program, const std::vector<std::string>& args,
                         std::vector<std::string> env = {}) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    PlatProcessResult r;
    EXPECT_TRUE(plat_process_run(argv, env, 300000, &r));
    return r;
}

PlatProcessResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    return run_as(KESTROVA_PROGRAM, args, std::move(env));
}

bool parse(std::vector<std::string> args, HostOptions* o, std::string* err) {
    std::vector<char*> argv{const_cast<char*>("kestrova")};
    for (std::string& a : args) argv.push_back(a.data());
    return host_parse_command_line(int(argv.size()), argv.data(), o, err);
}

}  // namespace

TEST(CommandLine, PositionalAndNamedOptions) {
    HostOptions o;
    std::string err;
    ASSERT_TRUE(parse({"game.cue", "bios.bin", "--headless", "--memcard-dir", "cards", "--window-title", "T"}, &o, &err));
    EXPECT_EQ(o.disc, "game.cue");
    EXPECT_EQ(o.bios, "bios.bin");
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.memcard_dir, "cards");
    EXPECT_EQ(o.window_title, "T");
    EXPECT_TRUE(o.unavailable.empty());

    struct Bad {
        std::vector<std::string> args;
        const char* needle;
    };
    const Bad bad[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--disc"}, "needs a value"},
        {{"--renderer", "glide"}, "--renderer must be"},
        {{"--debug-port", "70000"}, "--debug-port must be"},
        {{"a.cue", "--disc", "b.cue"}, "given twice"},
        {{"a", "b", "c"}, "too many arguments"},
    };
    for (const Bad& b : bad) {
        HostOptions x;
        std::string e;
        EXPECT_FALSE(parse(b.args, &x, &e));
        EXPECT_NE(e.find(b.needle), std::string::npos) << e;
    }
    HostOptions n;
    ASSERT_TRUE(parse({"a.cue", "--netplay", "--net-peer", "1.2.3.4", "--netplay-query", "q.json", "--launcher",
                       "--renderer", "opengl"},
                      &n, &err));
    EXPECT_TRUE(n.unavailable.empty());
    EXPECT_EQ(n.netplay_query, "q.json");
    EXPECT_TRUE(n.launcher);
    EXPECT_FALSE(n.no_launcher);
    EXPECT_TRUE(n.netplay);
    EXPECT_EQ(n.net_peer, "1.2.3.4");
    EXPECT_EQ(n.renderer, "opengl");
    HostOptions h;
    ASSERT_TRUE(parse({"a.cue", "--headless-opengl"}, &h, &err));
    EXPECT_TRUE(h.headless);
    EXPECT_TRUE(h.headless_opengl);
    EXPECT_TRUE(h.unavailable.empty());
}

// A title's game.toml choices reach the drive, idle-loop skipping and the
// guest clock.
TEST(TitleRuntime, DriveSpeedRoutesIdleSkipAndClockScaleReachTheirOwners) {
    struct Case {
        const char* speed;
        int divisor;
    };
    const Case cases[] = {{"instant", 0}, {"4x", 4}, {"2x", 2}, {"8x", 1}};
    for (const Case& c : cases) {
        cdrom_init(nullptr);
        TolvaneV4::RuntimeConfig rt;
        rt.has_disc_speed = true;
        rt.disc_speed = c.speed;
        host_apply_title_runtime(rt);
        CdDebugSnapshot snap;
        cdrom_debug_snapshot(&snap);
        EXPECT_EQ(snap.speed_divisor, c.divisor) << c.speed;
    }
    unsetenv("PSX_IDLE_SKIP");
    unsetenv("PSX_GUEST_CYCLE_SCALE");
    cdrom_init(nullptr);
    TolvaneV4::RuntimeConfig rt;
    rt.has_instant_max_per_frame = true;
    rt.instant_max_per_frame = 64;
    rt.warm_cd_routes.push_back({100, {100, 101, 102}, 16});
    rt.idle_skip = true;
    rt.guest_cycle_scale = 3;
    rt.guest_cycle_scale_gate.push_back({0x80001000, 4, 0xFFFFFFFFu, 7});
    host_apply_title_runtime(rt);
    EXPECT_EQ(cdrom_get_instant_rate(), 64);
    char json[4096];
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"routes\":1"), std::string::npos) << json;
    EXPECT_EQ(g_idle_skip_enabled, 1);
    EXPECT_EQ(psx_guest_cycle_scale_config(), 3u);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // held at 1 until a VBlank finds the predicate true
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
    g_idle_skip_enabled = -1;
}

// Pad modes and devices the settings leave unset come from the title.
TEST(TitleRuntime, PadModesAndDevicesTheSettingsLeaveUnsetComeFromTheTitle) {
    struct Case {
        bool settings_mode;     // settings name port 1's mode (analog)
        bool title_modes;       // game.toml [controller] p1_mode digital
        const char* controller; // game.toml [runtime] controller, or null
        uint32_t want_mode;
    };
    const Case cases[] = {
        {false, false, nullptr, 1}, {false, true, nullptr, 2},  {true, true, nullptr, 1},
        {false, false, "digital", 2}, {false, true, "dualshock", 2}, {false, false, "dualshock", 1},
    };
    for (const Case& c : cases) {
        TolvaneV4::UserSettings u;
        u.pad_device[0] = u.pad_device[1] = "keyboard";
        if (c.settings_mode) u.has_pad_mode[0] = true, u.pad_mode[0] = 1;
        TolvaneV4::GameConfig game;
        game.runtime.has_pad_modes = c.title_modes;
        game.runtime.p1_mode = 2;
        game.runtime.has_controller = c.controller != nullptr;
        game.runtime.controller = c.controller ? c.controller : "";
        host_apply_players(u, &game);
        EXPECT_EQ(g_players[0].mode, c.want_mode) << c.settings_mode << c.title_modes << (c.controller ? c.controller : "");
    }
    // A device the settings do not name comes from the title; one they name stays.
    TolvaneV4::UserSettings u;
    TolvaneV4::GameConfig game;
    game.runtime.has_p2_device = true;
    game.runtime.p2_device = "keyboard";
    game.runtime.has_p1_device = true;
    game.runtime.p1_device = "none";
    u.has_pad_device[0] = true;
    u.pad_device[0] = "keyboard";
    host_apply_players(u, &game);
    EXPECT_EQ(g_players[0].kind, uint32_t(kPlayerKeyboard));
    EXPECT_EQ(g_players[1].kind, uint32_t(kPlayerKeyboard));
    host_apply_players(TolvaneV4::UserSettings(), nullptr);
    EXPECT_EQ(g_players[1].kind, uint32_t(kPlayerNone));
}

TEST(SystemCnf, BootLineToDiscPath) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"BOOT = cdrom:\\PSX.EXE;1\r\nTCB = 4\r\n", "PSX.EXE"},
        {"boot=cdrom:\\DIR\\MAIN.EXE;1", "DIR/MAIN.EXE"},
        {"TCB=4\nEVENT=10\n", ""},
        {"BOOT = cdrom:\\..\\ESCAPE.EXE;1", ""},
        {"BOOT =", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(host_system_cnf_boot_path(c.text), c.want) << c.text;
}

TEST(Program, GuestProgramRunsThroughTheInterpreterAndReportsDone) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    PlatProcessResult r = run({"--headless", exe}, {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("tty: DONE pass="), std::string::npos) << r.output;
}

TEST(Program, DiscBootsItsSystemCnfExecutable) {
    std::string cue = testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    PlatProcessResult r = run({"--headless", cue}, {"PSX_TEST_MAX_FRAMES=100"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("BIOS boot (OPENBIOS) of the disc"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(PSX.EXE)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tty: kestrova demo: scene"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("tolvane rumble:"), std::string::npos) << "headless runs skip rumble";
}

TEST(Program, HeadlessRumbleRunsWithTheTrace) {
    std::string cue = testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    PlatProcessResult r = run({"--headless", cue}, {"PSX_TEST_MAX_FRAMES=5", "PSX_RUMBLE_TRACE=1"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The first value of each slot is printed once; the pads never rumble.
    for (int slot = 1; slot <= 4; ++slot) {
        std::string line = "tolvane rumble: slot=" + std::to_string(slot) + " small=0 large=0 host=none\n";
        size_t at = r.output.find(line);
        EXPECT_NE(at, std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(line, at + 1), std::string::npos) << r.output;
    }
}

// A 512 KB image that is no known BIOS runs from its reset vector with a
// disc (here zeros: the CPU runs through them until the frame limit); an
// executable with it starts directly.
TEST(Program, ForeignBiosImageRunsFromItsResetVector) {
    std::string cue = testdata("demo/demo.cue"), exe = testdata("guest/hello.exe");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch();
    std::ofstream(d / "bios.bin", std::ios::binary) << std::string(524288, '\0');
    const std::string line = "(CRC-32 75660AAC) matches no backend: it runs in the interpreter from its reset vector";
    PlatProcessResult r = run({"--headless", "--bios", (d / "bios.bin").string(), cue}, {"PSX_TEST_MAX_FRAMES=3"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("BIOS boot (FILE)"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("started at"), std::string::npos) << r.output;
    r = run({"--headless", "--bios", (d / "bios.bin").string(), exe}, {"PSX_TEST_EXIT_ON_DONE=1"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("direct start of"), std::string::npos) << r.output;
    fs::remove_all(d);
}

TEST(Program, RefusalsGiveTheirMessageAndExitStatus) {
    fs::path d = scratch();
    std::ofstream(d / "junk.iso", std::ios::binary) << std::string(5000, 'x');
    std::ofstream(d / "bad.exe", std::ios::binary) << "PS-X EXE" << std::string(100, '\0');
    std::ofstream(d / "small.bin", std::ios::binary) << std::string(1000, '\0');
    fs::create_directories(d / "cards");
    std::ofstream(d / "missing.cue") << "FILE \"nothere.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* needle;
    };
    const Case cases[] = {
        {{"--headless"}, kHostExitNoDisc, "no disc given"},
        {{"--headless", (d / "nothere.cue").string()}, kHostExitNoDisc, "disc not found"},
        {{"--headless", (d / "junk.iso").string()}, kHostExitNoDisc, "junk.iso"},
        {{"--headless", (d / "missing.cue").string()}, kHostExitNoDisc, "cannot open disc image"},
        {{"--headless", (d / "bad.exe").string()}, kHostExitBadExe, "is not a usable PS-X EXE"},
        {{"--headless", "x.exe", (d / "small.bin").string()}, kHostExitBios, "is 1000 bytes"},
        {{"--headless", "x.exe", (d / "cards").string()}, kHostExitBios, "cannot read BIOS image"},
        {{"--headless", "x.exe", "--netplay-query"}, kHostExitUsage, "--netplay-query needs a value"},
        {{"--frobnicate"}, kHostExitUsage, "unknown option"},
    };
    for (const Case& c : cases) {
        PlatProcessResult r = run(c.args);
        EXPECT_EQ(r.exit_code, c.code) << r.output;
        EXPECT_NE(r.output.find(c.needle), std::string::npos) << r.output;
    }
    fs::remove_all(d);
}

// Hand-made executables whose header asks for memory outside RAM: start-up
// refuses each with the parser's message before anything is copied.
TEST(Program, ExecutablesReachingPastRamAreRefused) {
    fs::path d = scratch() / "exe_bounds";
    fs::create_directories(d);
    auto exe = [&](const char* name, uint32_t load, uint32_t size, uint32_t bss, uint32_t bss_size) {
        std::vector<uint8_t> b(2048 + std::max<uint32_t>(size, 4), 0);
        auto put = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
        };
        std::memcpy(b.data(), "PS-X EXE", 8);
        put(0x10, load);
        put(0x18, load);
        put(0x1C, size);
        put(0x28, bss);
        put(0x2C, bss_size);
        put(0x30, 0x801FFF00);
        fs::path p = d / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return p.string();
    };
    struct Case {
        std::string path;
        const char* needle;
    };
    const Case cases[] = {
        {exe("bss_past.exe", 0x80010000, 0x800, 0x801FFF00, 0x800000), "BSS section [0x801FFF00, 0x809FFF00)"},
        {exe("bss_wrap.exe", 0x80010000, 0x800, 0x80100000, 0xFFFFFFF0), "BSS section [0x80100000, 0x1800FFFF0)"},
        {exe("text_past.exe", 0x80100000, 0x180000, 0, 0), "Text section [0x80100000, 0x80280000)"},
        {exe("text_zero.exe", 0x80010000, 0, 0, 0), "Invalid file size: 0 bytes"},
    };
    for (const Case& c : cases) {
        PlatProcessResult r = run({"--headless", c.path}, {"PSX_TEST_MAX_FRAMES=5"});
        EXPECT_EQ(r.exit_code, kHostExitBadExe) << r.output;
        EXPECT_NE(r.output.find("is not a usable PS-X EXE: " + std::string(c.needle)), std::string::npos) << r.output;
    }
    fs::remove_all(d);
}

namespace {

struct RunSummary {
    unsigned long long frames = 0, audio = 0, audible = 0, hash = 0;
    int w = 0, h = 0;
    bool found = false;
};

RunSummary summary(const std::string& out) {
    RunSummary s;
    size_t p = out.find("tolvane: ran ");
    if (p == std::string::npos) return s;
    double secs, fps, speed, hz;
    s.found = std::sscanf(out.c_str() + p,
                          "tolvane: ran %llu frames in %lf s: %lf fps, speed %lfx of %lf Hz; audio %llu frames (%llu "
                          "audible); display %dx%d hash %llx",
                          &s.frames, &secs, &fps, &speed, &hz, &s.audio, &s.audible, &s.w, &s.h, &s.hash) == 10;
    return s;
}

}  // namespace

// A bare-metal program that starts its SPU DMA by enabling the channel in
// DPCR after the start bit: the sample reaches sound RAM (the program reads
// it back) and the voice playing it is heard.
TEST(Program, SoundUploadedByALateEnabledDmaIsAudible) {
    std::string exe = testdata("guest/spu_dma.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    PlatProcessResult r = run({"--headless", exe}, {"PSX_TEST_MAX_FRAMES=40"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("tty: DONE pass=6 fail=0"), std::string::npos) << r.output;
    RunSummary s = summary(r.output);
    ASSERT_TRUE(s.found) << r.output;
    EXPECT_GT(s.audible, 0u) << r.output;
}

TEST(Program, DemoDiscRunsHeadlessWithSoundAndPadInput) {
    std::string cue = testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch();
    const std::string dump = (d / "display.bin").string();
    auto demo = [&](const char* pads) {
        // The BIOS boot (title screen, disc reads) takes about 65 of the frames.
        std::vector<std::string> env{"PSX_TEST_MAX_FRAMES=170", "PSX_TEST_DISPLAY_DUMP=" + dump};
        if (pads) env.push_back(std::string("PSX_HOLD_PADS=") + pads);
        return run({"--headless", "--memcard-dir", d.string(), cue}, env);
    };
    PlatProcessResult idle = demo(nullptr);
    EXPECT_EQ(idle.exit_code, 0) << idle.output;
    EXPECT_NE(idle.output.find("loaded SPRITE.TXT from the disc"), std::string::npos) << idle.output;
    EXPECT_NE(idle.output.find("MDEC still decoded from STILL.MDC, 48x32 pixels in 6 macroblocks"), std::string::npos)
        << idle.output;
    RunSummary a = summary(idle.output);
    ASSERT_TRUE(a.found) << idle.output;
    EXPECT_EQ(a.frames, 170u);
    EXPECT_EQ(a.w, 320);
    EXPECT_EQ(a.h, 240);
    // 44100 Hz at 59.94 frames a second, and the tone is audible.
    EXPECT_NEAR(double(a.audio), 170 * 44100 / 59.94, 2000.0);
    EXPECT_GT(a.audible, a.audio / 2);
    // The expected picture: background, the second palette entry (green) in
    // the first box after one colour step, the sprite's yellow body at its
    // start position, the shaded triangle's interior, the MDEC still.
    {
        std::ifstream in(dump, std::ios::binary);
        uint32_t head[2] = {0, 0};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        ASSERT_EQ(head[0], 320u);
        ASSERT_EQ(head[1], 240u);
        std::vector<uint32_t> px(320 * 240);
        in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size() * 4));
        auto at = [&](int x, int y) { return px[size_t(y) * 320 + size_t(x)]; };
        auto ch = [](uint32_t p, int shift) { return int((p >> shift) & 0xFF); };
        EXPECT_EQ(at(2, 2), 0xFF101042u);  // rgb(16, 16, 64) through 15 bits
        uint32_t box = at(30, 210);
        EXPECT_GT(ch(box, 8), 0xF0);
        EXPECT_LT(ch(box, 16), 0x30);
        uint32_t body = at(144 + 16, 150 + 12);  // inside the 32x32 sprite
        EXPECT_GT(ch(body, 16), 0xF0);
        EXPECT_GT(ch(body, 8), 0xF0);
        EXPECT_LT(ch(body, 0), 0x30);
        EXPECT_NE(at(110, 100), at(2, 2));
        // The MDEC still in the top left corner matches the picture mkmdec
        // encoded: the 15-bit output drops 3 bits of each channel, the
        // quantiser and the shared chroma of 2x2 pixels cost up to 17 more.
        const int sx = 8, sy = 8;
        const int spots[][2] = {{0, 0}, {47, 0}, {0, 31}, {47, 31}, {24, 16}, {44, 2}, {13, 27}};
        for (const auto& s : spots) {
            MdecencRgb want = mdecenc_demo_still_pixel(s[0], s[1]);
            uint32_t got = at(sx + s[0], sy + s[1]);
            EXPECT_NEAR(ch(got, 16), want.r, 24) << s[0] << "," << s[1];
            EXPECT_NEAR(ch(got, 8), want.g, 24) << s[0] << "," << s[1];
            EXPECT_NEAR(ch(got, 0), want.b, 24) << s[0] << "," << s[1];
        }
        EXPECT_EQ(at(sx - 1, sy - 1), at(2, 2));
        EXPECT_EQ(at(sx + kMdecStillWidth, sy + kMdecStillHeight), at(2, 2));
    }

    // The same run is deterministic; holding Right on the pad moves the sprite.
    RunSummary again = summary(demo(nullptr).output);
    EXPECT_EQ(again.hash, a.hash);
    PlatProcessResult right = demo("FFDF");
    EXPECT_EQ(right.exit_code, 0) << right.output;
    RunSummary b = summary(right.output);
    ASSERT_TRUE(b.found) << right.output;
    EXPECT_NE(b.hash, a.hash);

    // With a (hidden) window the frames are paced and presented.
    PlatProcessResult windowed = run({"--hidden-window", "--memcard-dir", d.string(), cue}, {"PSX_TEST_MAX_FRAMES=10"});
    EXPECT_EQ(windowed.exit_code, 0) << windowed.output;
    EXPECT_NE(windowed.output.find("present cadence: wall-clock pacer"), std::string::npos) << windowed.output;
    fs::remove_all(d);
}

TEST(Program, GameTomlWithAnErrorStopsTheStart) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch();
    std::ofstream(d / "bad.toml") << "[game\nname = 1\n";
    PlatProcessResult r = run({"--headless", "--game", (d / "bad.toml").string(), exe});
    EXPECT_EQ(r.exit_code, kHostExitConfig) << r.output;
    EXPECT_NE(r.output.find("bad.toml"), std::string::npos) << r.output;
    r = run({"--headless", "--game", (d / "missing.toml").string(), exe});
    EXPECT_EQ(r.exit_code, kHostExitConfig) << r.output;
    fs::remove_all(d);
}

// SIGTERM and SIGINT end a headless run at its next frame, in order: the
// summary is printed and the cards are written. timeout(1) signals the child
// and then its group, so the run also shows that the one stop arriving twice
// is not taken for a second, forcing one.
TEST(Program, StopSignalsEndTheRunInOrder) {
    std::string cue = testdata("demo/demo.cue"), sio = testdata("guest/sio.exe");
    if (!fs::exists(cue) || !fs::exists(sio)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "signals";
    fs::remove_all(d);
    fs::create_directories(d);
    struct Case {
        const char* signal;
        std::string disc;
    };
    const Case cases[] = {{"TERM", cue}, {"INT", cue}, {"TERM", sio}};
    for (const Case& c : cases) {
        fs::remove(d / "card1.mcd");
        const uint64_t start = plat_time_ns();
        PlatProcessResult r = run_as("/usr/bin/timeout", {"-s", c.signal, "-k", "5", "2", KESTROVA_PROGRAM, "--headless",
                                                          "--memcard-dir", d.string(), c.disc});
        const double secs = double(plat_time_ns() - start) / 1e9;
        EXPECT_EQ(r.exit_code, 124) << r.output;
        EXPECT_LT(secs, 3.0) << c.signal;
        EXPECT_NE(r.output.find(std::string("tolvane: stop requested (SIG") + c.signal + ")"), std::string::npos)
            << r.output;
        EXPECT_TRUE(summary(r.output).found) << r.output;
    }
    // The sector the card test wrote reached the file.
    std::ifstream card(d / "card1.mcd", std::ios::binary);
    std::vector<char> sector(128);
    card.seekg(0x3F * 128);
    card.read(sector.data(), 128);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(uint8_t(sector[size_t(i)]), uint8_t(i * 3 + 1)) << i;
    fs::remove_all(d);
}

// --help prints the usage and every key with what it does, and exits 0; the
// README's table of keys holds the same rows, so neither drifts from the
// defaults of keybinds.ini and the hotkey map the help is made from.
TEST(Program, HelpListsTheKeysTheReadmeShows) {
    PlatProcessResult r = run({"--help"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.rfind("usage: kestrova", 0), 0u) << r.output;
    std::vector<std::string> rows;
    bool keys = false;
    std::istringstream help(r.output);
    for (std::string line; std::getline(help, line);) {
        if (line.rfind("Keys", 0) == 0) keys = true;
        if (!keys || line.rfind("  ", 0) != 0) continue;
        const size_t gap = line.find("  ", 2);
        ASSERT_NE(gap, std::string::npos) << line;
        const size_t what = line.find_first_not_of(' ', gap);
        rows.push_back("| " + line.substr(2, gap - 2) + " | " + line.substr(what) + " |");
    }
    std::ifstream in(KESTROVA_README);
    std::vector<std::string> table;
    bool in_keys = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "| Key | What it does |") in_keys = true;
        else if (in_keys && line.rfind("| ", 0) == 0) table.push_back(line);
        else if (in_keys && line.rfind("|---", 0) != 0) break;
    }
    EXPECT_EQ(table, rows);
    for (const char* row : {"| Alt+Return, Ctrl+F | switches between the window and fullscreen |",
                            "| F6 | turns scanlines on or off (OpenGL renderer) |", "| X | pad Cross (X) |"})
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
}

// The debug server's quit ends a run as a stop signal does: status 0, the
// summary, and the card the guest wrote on disk (its writer thread, which
// had work, must not hold the exit up).
TEST(Program, DebugQuitEndsTheRunInOrder) {
    std::string sio = testdata("guest/sio.exe");
    if (!fs::exists(sio)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "quit";
    fs::remove_all(d);
    fs::create_directories(d);
    const int port = debug_free_port();
    ASSERT_NE(port, 0);
    auto run = std::async(std::launch::async, [&] {
        return run_as(KESTROVA_PROGRAM, {"--headless", "--memcard-dir", d.string(), "--debug-port",
                                         std::to_string(port), sio},
                      {"PSX_DEBUG_SERVER=1"});
    });
    uint64_t frame = 0;
    for (int i = 0; i < 1500 && frame < 120; ++i) {
        nlohmann::json f = debug_ask(port, "{\"cmd\":\"frame\",\"id\":1}");
        if (!f.is_discarded() && f.value("ok", false)) frame = f["frame"].get<uint64_t>();
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(frame, 120u);
    debug_ask(port, "{\"cmd\":\"quit\",\"id\":2}");
    ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(summary(r.output).found) << r.output;
    std::ifstream card(d / "card1.mcd", std::ios::binary);
    std::vector<char> sector(128);
    card.seekg(0x3F * 128);
    card.read(sector.data(), 128);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(uint8_t(sector[size_t(i)]), uint8_t(i * 3 + 1)) << i;
    fs::remove_all(d);
}

// A card whose file cannot be written says so on screen once, and again
// only after a write worked in between.
TEST(Cards, AFailedWriteWarnsOnScreenOnce) {
    fs::path d = scratch() / "cardwarn";
    fs::remove_all(d);
    fs::create_directories(d);
    const MemcardSlotSpec specs[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(d.string().c_str(), specs);
    const uint8_t sector[128] = {1, 2, 3};
    const char* warning = "Memory card 1 could not be written: saves may be lost";
    struct Step {
        bool folder_usable;
        const char* shown;  // after the write and the frame's check
    } steps[] = {{false, warning}, {false, ""}, {true, ""}, {false, warning}};
    for (const Step& s : steps) {
        fs::remove_all(d);
        if (s.folder_usable) fs::create_directories(d);
        else std::ofstream(d) << "a file where the folder was";
        host_osd_reset();
        ASSERT_EQ(memcard_write_sector(0, 5, sector), 0);
        memcard_flush(0);
        host_memcard_watch();
        EXPECT_STREQ(host_osd_message(), s.shown) << s.folder_usable;
    }
    host_osd_reset();
    fs::remove_all(d);
}

// Settings too deep or too large to parse are set aside like a broken file
// (one message, defaults, the next start clean); such a game.toml stops the
// start with its message, like any game.toml the loader refuses.
TEST(Program, SettingsTooDeepOrTooLargeAreSetAsideAndGameTomlIsRefused) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "limits";
    fs::remove_all(d);
    fs::create_directories(d);
    kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
    const std::string texts[] = {"a = " + std::string(20000, '[') + "\n",
                                 "[video]\nvsync = 1\n#" + std::string(2u << 20, 'x') + "\n"};
    const std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600"};
    for (const std::string& text : texts) {
        std::ofstream(d / "settings.toml") << text;
        PlatProcessResult r = run_as((d / "kestrova").string(), {"--headless", "--memcard-dir", d.string(), exe}, env);
        EXPECT_EQ(r.exit_code, 0) << r.output.substr(0, 2000);
        size_t at = r.output.find("Settings file ignored");
        EXPECT_NE(at, std::string::npos) << r.output.substr(0, 2000);
        EXPECT_EQ(r.output.find("Settings file ignored", at + 1), std::string::npos);
        EXPECT_FALSE(fs::exists(d / "settings.toml"));
        EXPECT_EQ(fs::file_size(d / "settings.toml.bad"), text.size());
        r = run_as((d / "kestrova").string(), {"--headless", "--memcard-dir", d.string(), exe}, env);
        EXPECT_EQ(r.exit_code, 0) << r.output.substr(0, 2000);
        EXPECT_EQ(r.output.find("Settings file ignored"), std::string::npos) << r.output.substr(0, 2000);
        fs::remove(d / "settings.toml.bad");
    }
    for (const std::string& text : texts) {
        std::ofstream(d / "game.toml") << text << kMinimalGameToml;
        PlatProcessResult r = run({"--headless", "--game", (d / "game.toml").string(), exe}, env);
        EXPECT_EQ(r.exit_code, kHostExitConfig) << r.output.substr(0, 2000);
        EXPECT_NE(r.output.find("TOML syntax error in " + (d / "game.toml").string()), std::string::npos)
            << r.output.substr(0, 2000);
    }
    fs::remove_all(d);
}

TEST(Program, GameTomlDebugPortAndCardFolderAreUsedWithoutTheOptions) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "port";
    fs::create_directories(d);
    // Another test process may hold a port for a moment: a failed bind tries the next.
    bool listened = false;
    for (int attempt = 0; attempt < 5 && !listened; ++attempt) {
        const int port = 41000 + int((getpid() + attempt * 397) % 2000);
        std::ofstream(d / "game.toml") << kMinimalGameToml << "[runtime]\nmemcard_dir = \"cards\"\ndebug_port = "
                                       << port << "\n[audio]\nbuffer_ms = 250\n";
        PlatProcessResult r =
            run({"--headless", "--game", (d / "game.toml").string(), exe},
                {"PSX_DEBUG_SERVER=1", "PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (r.output.find("bind(" + std::to_string(port) + ") FAILED") != std::string::npos) continue;
        EXPECT_NE(r.output.find("LISTENING on 127.0.0.1:" + std::to_string(port)), std::string::npos) << r.output;
        listened = true;
    }
    EXPECT_TRUE(listened);
    // Its [runtime] memcard_dir holds the cards when neither the option nor the settings name one.
    EXPECT_TRUE(fs::exists(d / "cards" / "card1.mcd"));
    fs::remove_all(d);
}

// settings.toml beside the program (here a link to it in a scratch folder)
// places the memory cards and switches the card slots and JogCon feedback.
TEST(Program, PlayerSettingsPlaceTheCardsSwitchFeedbackAndABrokenFileIsSetAside) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "settings";
    fs::remove_all(d);
    fs::create_directories(d);
    kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
    std::ofstream(d / "settings.toml") << "[memcard]\ndir = \"cards\"\ncard1 = \"saves/mine.mcd\"\nenable2 = false\n"
                                          "[controller]\njogcon_force_feedback = true\n";
    PlatProcessResult r = run_as((d / "kestrova").string(), {"--headless", exe},
                                 {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(fs::file_size(d / "saves" / "mine.mcd"), 131072u);
    EXPECT_TRUE(fs::is_directory(d / "cards"));
    EXPECT_FALSE(fs::exists(d / "cards" / "card1.mcd"));
    EXPECT_FALSE(fs::exists(d / "cards" / "card2.mcd"));
    EXPECT_NE(r.output.find("JogCon wheel force feedback on (player setting)"), std::string::npos) << r.output;
    // Without the settings both cards sit in the folder --memcard-dir names.
    fs::remove(d / "settings.toml");
    r = run_as((d / "kestrova").string(), {"--headless", "--memcard-dir", (d / "other").string(), exe},
               {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(fs::exists(d / "other" / "card1.mcd"));
    EXPECT_TRUE(fs::exists(d / "other" / "card2.mcd"));
    // A settings file with a syntax error is set aside whole and ignored.
    const std::string broken = "[memcard\ncard1 = \"x.mcd\"\n";
    std::ofstream(d / "settings.toml.bad") << "older";
    std::ofstream(d / "settings.toml") << broken;
    r = run_as((d / "kestrova").string(), {"--headless", "--memcard-dir", (d / "other").string(), exe},
               {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(fs::exists(d / "settings.toml"));
    std::ifstream kept(d / "settings.toml.bad");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), broken);
    EXPECT_NE(r.output.find("The broken file was preserved as:\n" + (d / "settings.toml.bad").string()),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("The error is at line 1, column 1: "), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(d / "x.mcd"));
    fs::remove_all(d);
}

// Started through PATH (argument 0 a bare name) from another folder, the
// program reads the settings beside itself: a broken settings.toml where
// the player stands is neither read nor set aside.
TEST(Program, StartedThroughPathItUsesItsOwnFolderNotTheCurrentOne) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path d = scratch() / "through_path", bin = d / "bin", here = d / "here";
    fs::remove_all(d);
    fs::create_directories(bin);
    fs::create_directories(here);
    kestrova_place_program(KESTROVA_PROGRAM, bin / "kestrova");
    std::ofstream(bin / "settings.toml") << "[memcard]\ndir = \"cards\"\n";
    std::ofstream(here / "settings.toml") << "[memcard\n";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + bin.string() + ":/usr/bin:/bin");
    for (const char* e : {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_TEST_EXIT_ON_DONE=1",
                          "PSX_TEST_MAX_FRAMES=600"})
        env.emplace_back(e);
    PlatChildSpec spec;
    spec.argv = {"kestrova", "--headless", fs::absolute(exe).string()};
    spec.cwd = here.string();
    spec.env = &env;
    spec.timeout_ms = 60000;
    std::string err, out;
    PlatChild* c = plat_child_start(spec, &err);
    ASSERT_NE(c, nullptr) << err;
    char buf[4096];
    for (long n; (n = plat_child_read(c, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    EXPECT_EQ(plat_child_wait(c), 0) << out;
    plat_child_free(c);
    EXPECT_TRUE(fs::exists(bin / "cards" / "card1.mcd")) << out;
    EXPECT_TRUE(fs::exists(here / "settings.toml"));
    EXPECT_FALSE(fs::exists(here / "settings.toml.bad"));
    EXPECT_FALSE(fs::exists(here / "cards"));
    fs::remove_all(d);
}

// The built-in BIOS has both anchors: asking for the BIOS high-level tiers
// refuses neither, and the program runs on.
TEST(Program, BiosHleRequestsFindTheBuiltInAnchors) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch();
    for (const char* env : {"PSX_BIOS_HLE=0", "PSX_BIOS_HLE=1"}) {
        PlatProcessResult r = run({"--headless", "--memcard-dir", d.string(), exe}, {env, "PSX_TEST_EXIT_ON_DONE=1"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output.find("unavailable on OPENBIOS"), std::string::npos) << r.output;
    }
    fs::remove_all(d);
}

TEST(Program, GameOptionsBesideGameTomlAreArmed) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "opts";
    fs::create_directories(d);
    std::ofstream(d / "game.toml") << kMinimalGameToml;
    std::ofstream(d / "game_options.toml") << "[[option]]\nname = \"volume\"\naddr = \"80100000\"\nsize = 1\n";
    PlatProcessResult r = run({"--headless", "--game", (d / "game.toml").string(), "--memcard-dir", d.string(), exe},
                              {"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("game options persistence armed (1 field(s))"), std::string::npos) << r.output;
    // A bad declaration stops the start like a bad game.toml.
    std::ofstream(d / "game_options.toml") << "[[option]]\nname = \"v\"\naddr = \"1\"\nsize = 4\n";
    r = run({"--headless", "--game", (d / "game.toml").string(), exe});
    EXPECT_EQ(r.exit_code, kHostExitConfig) << r.output;
    EXPECT_NE(r.output.find("size must be 1 or 2"), std::string::npos) << r.output;
    fs::remove_all(d);
}

// The title's [video] table arms precision geometry for the session (with
// mod_only, nothing without a mod asking); the environment overrides it.
TEST(Program, VideoTableArmsPrecisionGeometry) {
    std::string exe = testdata("guest/hello.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "pgxp";
    fs::create_directories(d);
    struct Case {
        const char* video;
        const char* env;   // or null
        const char* line;  // null: nothing armed
    } cases[] = {
        {"geometry_correction = true\npgxp_cpu_mode = true\n", nullptr,
         "tolvane: PGXP geometry correction 1, texture correction 0, CPU mode 1, culling 0"},
        {"geometry_correction = true\npgxp_mod_only = true\n", nullptr, nullptr},
        {"perspective_texturing = true\n", "PSX_PERSPECTIVE_TEXTURING=0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.video);
        std::ofstream(d / "game.toml") << kMinimalGameToml << "[video]\n" << c.video;
        std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=600"};
        if (c.env) env.push_back(c.env);
        PlatProcessResult r =
            run({"--headless", "--game", (d / "game.toml").string(), "--memcard-dir", d.string(), exe}, env);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (c.line) {
            EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(r.output.find("tolvane: PGXP"), std::string::npos) << r.output;
        }
    }
    fs::remove_all(d);
}

// After a state is loaded the presentation and the audio clock start over.
TEST(Savestates, LoadRearmsPresentationAndAudioTiming) {
    s_frame_pacer = 12345;
    s_force_present_after_load = 0;
    g_audio_cycle_resync = 0;
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(s_frame_pacer, 0u);
    EXPECT_EQ(s_force_present_after_load, 1);
    EXPECT_EQ(g_audio_cycle_resync, 1);
}

// The widescreen engine through the whole program: a vertex 100 pixels right
// of the centre. At the defaults, and at 16:9 for a title with no gameplay
// evidence, the picture is the console's; a title whose GTE work counts as
// gameplay gets the 16:9 squeeze (100 becomes 75).
TEST(Program, WidescreenSqueezesOnlyGameplayScenes) {
    std::string exe = testdata("guest/ws_project.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "widescreen";
    fs::remove_all(d);
    fs::create_directories(d);
    kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
    const std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"};
    auto hash_of = [](const std::string& out) {
        const size_t at = out.find(" hash ");
        return at == std::string::npos ? std::string() : out.substr(at + 6, 16);
    };
    PlatProcessResult plain = run_as((d / "kestrova").string(), {"--headless", exe}, env);
    EXPECT_EQ(plain.exit_code, 0) << plain.output;
    EXPECT_NE(plain.output.find("ws_project sx=260"), std::string::npos) << plain.output;
    std::ofstream(d / "settings.toml") << "[video]\naspect_ratio = \"16:9\"\n";
    for (bool game_mode : {false, true}) {
        std::ofstream(d / "game.toml") << kMinimalGameToml << "[widescreen]\nnative_wide = false\ngte_game_mode = "
                                       << (game_mode ? "true" : "false") << "\n";
        PlatProcessResult r =
            run_as((d / "kestrova").string(), {"--headless", "--game", (d / "game.toml").string(), exe}, env);
        EXPECT_EQ(r.exit_code, 0) << r.output;
        if (game_mode) {
            EXPECT_NE(r.output.find("ws_project sx=235"), std::string::npos) << r.output;
            EXPECT_NE(hash_of(r.output), hash_of(plain.output));
        } else {
            EXPECT_NE(r.output.find("ws_project sx=260"), std::string::npos) << r.output;
            EXPECT_EQ(hash_of(r.output), hash_of(plain.output));
        }
    }
    fs::remove_all(d);
}

// The title's screen-edge compare widened through the whole program: the
// program's SLTI of 350 against 320, named in game.toml's slti_sites, answers
// 1 at 16:9 in gameplay; at 4:3, at 16:9 without gameplay evidence and off
// the site it keeps the console's 0.
TEST(Program, WidescreenWidensTheConfiguredScreenEdgeCompare) {
    std::string exe = testdata("guest/ws_project.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "widescreen_edge";
    fs::remove_all(d);
    fs::create_directories(d);
    kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
    const std::vector<std::string> env{"PSX_TEST_EXIT_ON_DONE=1", "PSX_TEST_MAX_FRAMES=3000"};
    PlatProcessResult plain = run_as((d / "kestrova").string(), {"--headless", exe}, env);
    ASSERT_EQ(plain.exit_code, 0) << plain.output;
    const size_t at = plain.output.find("ws_project edge=0 pc=0x");
    ASSERT_NE(at, std::string::npos) << plain.output;
    const std::string pc = plain.output.substr(at + 23, 8);
    struct Case {
        const char* what;
        const char* aspect;
        bool game_mode;
        std::string site;
        const char* want;
    } cases[] = {
        {"16:9 gameplay", "16:9", true, pc, "ws_project edge=1"},
        {"4:3", "4:3", true, pc, "ws_project edge=0"},
        {"16:9 without gameplay evidence", "16:9", false, pc, "ws_project edge=0"},
        {"16:9 gameplay off the site", "16:9", true, "80010000", "ws_project edge=0"},
    };
    for (const Case& k : cases) {
        std::ofstream(d / "settings.toml") << "[video]\naspect_ratio = \"" << k.aspect << "\"\n";
        std::ofstream(d / "game.toml") << kMinimalGameToml << "[widescreen]\nnative_wide = false\ngte_game_mode = "
                                       << (k.game_mode ? "true" : "false") << "\n[widescreen.cull]\nslti_sites = [\""
                                       << k.site << "\"]\n";
        PlatProcessResult r =
            run_as((d / "kestrova").string(), {"--headless", "--game", (d / "game.toml").string(), exe}, env);
        EXPECT_EQ(r.exit_code, 0) << k.what << "\n" << r.output;
        EXPECT_NE(r.output.find(k.want), std::string::npos) << k.what << "\n" << r.output;
    }
    fs::remove_all(d);
}

// The auto-UI squeeze through the whole program: the 3D scene's two 40-wide
// HUD boxes on the top ordering-table entry, at x 8 and x 272. At 16:9 in
// gameplay with auto_ui_squash the left one becomes 30 wide at x 6 (anchored
// at the left edge) and the right one moves to x 284 (the right edge); at
// 4:3 both stay.
TEST(Program, AutoUiSqueezesTheHudBoxesOfTheDisplayList) {
    std::string exe = testdata("guest/gte_scene.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    fs::path d = scratch() / "auto_ui";
    fs::remove_all(d);
    fs::create_directories(d);
    kestrova_place_program(KESTROVA_PROGRAM, d / "kestrova");
    const std::string dump = (d / "display.bin").string();
    std::ofstream(d / "game.toml") << kMinimalGameToml
                                   << "[widescreen]\nnative_wide = false\ngte_game_mode = true\nauto_ui_squash = true\n";
    // The first and last columns of row 12 in the box's colour (the white
    // box 0xE0E0E0 on the left, the red 0x2020E0 one on the right), in VRAM
    // columns: the displayed picture starts `shift` columns into VRAM.
    struct Spans {
        int white_hi, red_lo, red_hi;
    };
    auto spans = [&](const char* aspect) {
        std::ofstream(d / "settings.toml") << "[video]\naspect_ratio = \"" << aspect << "\"\n";
        PlatProcessResult r = run_as((d / "kestrova").string(), {"--headless", "--game", (d / "game.toml").string(), exe},
                                     {"PSX_TEST_MAX_FRAMES=120", "PSX_TEST_DISPLAY_DUMP=" + dump});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::ifstream in(dump, std::ios::binary);
        uint32_t head[2] = {0, 0};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        std::vector<uint32_t> px(size_t(head[0]) * head[1]);
        in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size() * 4));
        Spans sp{-1, -1, -1};
        for (int x = 0; x < int(head[0]) && head[1] > 12; x++) {
            const uint32_t p = px[size_t(12) * head[0] + size_t(x)];
            const int r8 = int((p >> 16) & 0xFF), g8 = int((p >> 8) & 0xFF);
            if (r8 > 0xC0 && g8 > 0xC0) sp.white_hi = x;
            if (r8 > 0xC0 && g8 < 0x40) {
                if (sp.red_lo < 0) sp.red_lo = x;
                sp.red_hi = x;
            }
        }
        return sp;
    };
    const Spans plain = spans("4:3");
    const int shift = 47 - plain.white_hi;  // the box ends at VRAM column 47
    EXPECT_EQ(plain.red_lo + shift, 272);
    EXPECT_EQ(plain.red_hi + shift, 311);
    const Spans wide = spans("16:9");
    EXPECT_EQ(wide.white_hi + shift, 35) << "30 wide from x 6";
    EXPECT_EQ(wide.red_lo + shift, 284);
    EXPECT_EQ(wide.red_hi + shift, 313);
    fs::remove_all(d);
}
