// A netplay match from the command line: the configuration the start-up
// fills (clamps, the session value from the committed plan), and two
// programs on 127.0.0.1 with the demo disc that start a LAN match and
// print the same build identity, plus the words of a start that cannot
// bind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_match.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/sw_renderer.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "launcher/netplay/ae_np_launch.h"
#include "runtime/host/host_launcher.h"
#include "runtime/host/host_netplay.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_video.h"
#include "runtime/host/host_session.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_socket.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"
#include "tests/net/vask_loopback.h"
#include "tests/scratch_dir.h"

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string testdata(const std::string& rel) {
    const char* d = std::getenv("KESTROVA_TEST_DATA");
    return std::string(d ? d : "testdata") + "/" + rel;
}

// Kill time-outs of the programs: only a bound for a run that hangs, far
// above what a loaded machine needs (the frame limits and the tests' quit
// requests end the runs).
constexpr unsigned kRunKillMs = 180000, kSeatKillMs = 420000;

// One program run in its own folder (its cards and save states land
// there), bounded by a frame limit and a kill time-out.
PlatProcessResult run_in(const fs::path& dir, std::vector<std::string> args) {
    fs::create_directories(dir);
    std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--memcard-dir", dir.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    PlatProcessResult r;
    EXPECT_TRUE(plat_process_run(argv, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_TEST_MAX_FRAMES=90"},
                                 kRunKillMs, &r));
    return r;
}

// A loopback TCP port no one listens on, other than `not_this`.
int free_debug_port(int not_this = 0) {
    for (int port = debug_free_port(), i = 0; port && i < 400; ++i, ++port) {
        if (port == not_this) continue;
        const int fd = plat_socket_listen_loopback(port, 1, nullptr, nullptr);
        if (fd < 0) continue;
        plat_socket_close(fd);
        return port;
    }
    return 0;
}

// One match program: a seat with its own debug server, bounded by a frame
// limit and a kill time-out.
std::future<PlatProcessResult> run_seat(const fs::path& dir, int debug_port, std::vector<std::string> args,
                                        unsigned max_frames = 200000, unsigned timeout_ms = kSeatKillMs,
                                        std::vector<std::string> extra_env = {}, const std::string& netns = "",
                                        bool headless = true) {
    fs::create_directories(dir);
    std::vector<std::string> argv;
    if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
    // A seat handed a lobby's launch record reads it on the launcher's path,
    // which keeps the player's choices beside the program: that seat runs a
    // copy of its own, so nothing it keeps reaches the other tests.
    if (headless) {
        argv.push_back(KESTROVA_PROGRAM);
        argv.push_back("--headless");
    } else {
        kestrova_place_program(KESTROVA_PROGRAM, dir / "kestrova");
        argv.push_back((dir / "kestrova").string());
    }
    for (const std::string& a : {std::string("--memcard-dir"), dir.string(), std::string("--debug-port"),
                                 std::to_string(debug_port)})
        argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_SERVER=1",
                                 "PSX_TEST_MAX_FRAMES=" + std::to_string(max_frames)};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return std::async(std::launch::async, [argv, env, timeout_ms] {
        PlatProcessResult r;
        if (!plat_process_run(argv, env, timeout_ms, &r)) r.exit_code = -2;
        return r;
    });
}

bool answered_ok(const nlohmann::json& j) { return j.is_object() && j.value("ok", false); }

// Debug ports of programs that run in a network namespace of the test's,
// by port: their servers listen on that namespace's loopback.
std::map<int, std::string> s_port_netns;

// One request to a program's debug server, from inside its namespace when
// it has one (a thread of its own enters it; the test's threads stay out).
// Runs work on a thread of its own inside network namespace ns (here, for
// an empty name): false when the namespace could not be entered. Sockets
// it makes stay in that namespace after it returns.
bool in_netns(const std::string& ns, const std::function<void()>& work) {
    if (ns.empty()) {
        work();
        return true;
    }
    bool in = false;
    const std::string path = "/var/run/netns/" + ns;
    std::thread t([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        in = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (in) work();
    });
    t.join();
    return in;
}

nlohmann::json ask(int port, const std::string& request) {
    const auto it = s_port_netns.find(port);
    nlohmann::json out = nlohmann::json::value_t::discarded;
    in_netns(it == s_port_netns.end() ? "" : it->second, [&] { out = debug_ask(port, request); });
    return out;
}

// A bound on the waits for a seat that only a hang reaches (the seats'
// kill time-out is longer still).
constexpr auto kSeatHang = std::chrono::seconds(300);

// Whether the seat's program still runs.
bool running(const std::future<PlatProcessResult>& seat) {
    return seat.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

// Waits until the seat's debug server answers. A match's seat answers only
// once the match runs (its first frame barrier waits for the peer without
// serving requests), which on a loaded machine can take long: the wait
// lasts while the seat runs, and ends at once when it stopped.
bool server_up(int port, const std::future<PlatProcessResult>& seat) {
    for (const auto until = std::chrono::steady_clock::now() + kSeatHang; std::chrono::steady_clock::now() < until;) {
        if (answered_ok(ask(port, "{\"cmd\":\"frame\",\"id\":1}"))) return true;
        if (seat.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) return false;
    }
    return false;
}

// A wait that lasts while the seats run. A loaded machine runs them several
// times slower than an idle one, and a load's transfer can hold both still
// (their debug servers silent) for longer than any fixed time; a match that
// truly stands still is ended by the seats' own watchdogs (link, admit and
// transfer stalls, a departed peer). So the bound is only on the whole wait,
// for a hang.
class SeatWait {
 public:
    SeatWait(std::initializer_list<const std::future<PlatProcessResult>*> seats) : seats_(seats) {}
    bool going() const {
        if (std::chrono::steady_clock::now() - start_ >= kSeatHang) return false;
        for (const std::future<PlatProcessResult>* s : seats_)
            if (!running(*s)) return false;
        return true;
    }

 private:
    std::vector<const std::future<PlatProcessResult>*> seats_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The tick through which a status answer says the digests are resolved
// (0 for no answer).
uint32_t resolved_through(const nlohmann::json& j) { return answered_ok(j) ? j.value("resolved_through", 0u) : 0u; }

// The seat's netplay status once its tick reaches the target (the last
// answer when a seat ended first).
nlohmann::json status_at_tick(int port, uint32_t tick, const SeatWait& wait) {
    nlohmann::json j;
    while (wait.going()) {
        j = ask(port, "{\"cmd\":\"netplay_status\",\"id\":1}");
        if (answered_ok(j) && j.value("tick", 0u) >= tick) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return j;
}

uint32_t ram_word(int port, uint32_t addr) {
    char req[96];
    std::snprintf(req, sizeof req, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x%08X\",\"len\":4}", addr);
    const nlohmann::json j = ask(port, req);
    if (!answered_ok(j)) return 0xDEADBEEFu;
    const std::string h = j["hex"].get<std::string>();  // bytes in memory order
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint32_t(std::stoul(h.substr(size_t(i) * 2, 2), nullptr, 16));
    return v;
}

// The end of a two-seat netpad match: the host's netplay status once its
// digests are resolved through tick 600 (with `both`, the guest's too; else
// the guest's is asked once after), both machines' count and checksum, and
// both runs once each seat was asked to quit.
struct MatchEnd {
    nlohmann::json host_status, guest_status;
    uint32_t counts[2] = {}, sums[2] = {};
    bool host_quit = false;  // the host answered its quit
    // Both seats still played the match when the test ended it (once one
    // quits, the other may end on its departure before its own quit comes).
    bool both_active = false;
    PlatProcessResult h, g;
};

MatchEnd end_match(int da, int db, std::future<PlatProcessResult>& host, std::future<PlatProcessResult>& guest,
                   bool both) {
    MatchEnd e;
    for (SeatWait wait{&host, &guest}; wait.going();) {
        e.host_status = ask(da, "{\"cmd\":\"netplay_status\",\"id\":3}");
        if (both) e.guest_status = ask(db, "{\"cmd\":\"netplay_status\",\"id\":3}");
        if (resolved_through(e.host_status) >= 600u && (!both || resolved_through(e.guest_status) >= 600u)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!both) e.guest_status = ask(db, "{\"cmd\":\"netplay_status\",\"id\":3}");
    for (int i = 0; i < 2; ++i) {
        e.counts[i] = ram_word(i ? db : da, 0x80100000u);
        e.sums[i] = ram_word(i ? db : da, 0x80100004u);
    }
    e.both_active = ask(da, "{\"cmd\":\"netplay_status\",\"id\":5}").value("active", false) &&
                    ask(db, "{\"cmd\":\"netplay_status\",\"id\":5}").value("active", false);
    e.host_quit = answered_ok(ask(da, "{\"cmd\":\"quit\",\"id\":4}"));
    // The guest may already be ending on the host's departure.
    ask(db, "{\"cmd\":\"quit\",\"id\":4}");
    e.h = host.get();
    e.g = guest.get();
    return e;
}

std::string identity_line(const std::string& out) {
    std::smatch m;
    static const std::regex re("tolvane: execution=(interpreter|translated) identity=[0-9a-f]{64}\n");
    return std::regex_search(out, m, re) ? m.str() : "";
}

}  // namespace

TEST(NetplayStartup, ConfigurationFromTheCommandLineAndTheCommittedPlan) {
    const std::string fp = "00112233445566778899aabbccddeeff00112233445566778899aabbccdd0001";
    struct Case {
        const char* what;
        const char* slots_env;  // PSX_NET_SLOTS
        uint32_t cycle_scale;
        int seats;
        const char* session_value;
    };
    const Case cases[] = {
        {"scale 1 keeps the fingerprint", "", 1, 2, "00112233445566778899aabbccddeeff00112233445566778899aabbccdd0001"},
        {"scale 2 changes its last word", "7", 2, 4, "00112233445566778899aabbccddeeff00112233445566778899aabbccdd0003"},
        {"one seat becomes two", "1", 3, 2, "00112233445566778899aabbccddeeff00112233445566778899aabbccdd0002"},
    };
    mod_runtime_note_committed_plan(fp);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.slots_env[0])
            setenv("PSX_NET_SLOTS", k.slots_env, 1);
        else
            unsetenv("PSX_NET_SLOTS");
        psx_guest_cycle_scale_set(k.cycle_scale);
        HostOptions o;
        o.netplay = true;
        o.has_net_bind = true;
        o.net_bind = "127.0.0.1:7000";
        o.has_net_slot = true;
        o.net_slot = 1;
        o.has_net_delay = true;
        o.net_delay = 6;
        PsxNetplayConfig c;
        std::string why;
        ASSERT_TRUE(host_netplay_config(o, &c, &why)) << why;
        EXPECT_EQ(c.enabled, 1);
        EXPECT_EQ(c.local_slot, 1);
        EXPECT_EQ(c.input_delay, 6);
        EXPECT_EQ(c.seats, k.seats);
        EXPECT_EQ(c.input_player, 0);  // no local device: player 1
        EXPECT_STREQ(c.bind, "127.0.0.1:7000");
        EXPECT_STREQ(c.session_value, k.session_value);
    }
    unsetenv("PSX_NET_SLOTS");
    psx_guest_cycle_scale_set(1);
    // Without a plan the session value is empty; a match without a bind is
    // refused before it starts.
    mod_runtime_note_committed_plan("");
    HostOptions o;
    o.netplay = true;
    o.has_net_bind = true;
    PsxNetplayConfig c;
    std::string why;
    EXPECT_FALSE(host_netplay_config(o, &c, &why));
    EXPECT_NE(why.find("--net-bind"), std::string::npos) << why;
    EXPECT_STREQ(c.session_value, "");
    EXPECT_EQ(host_netplay_session_value("abc", 2), "abc");
    // Without a plan a scale other than 1 still tells the seats apart.
    EXPECT_EQ(host_netplay_session_value("", 1), "");
    EXPECT_EQ(host_netplay_session_value("", 2), std::string(63, '0') + "2");
    EXPECT_EQ(host_netplay_session_value("", 12), std::string(63, '0') + "c");
}

TEST(NetplayStartup, CommandLineValuesAreCheckedWhenParsed) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"--netplay", "--net-slot", "1", "--net-session-id", "4294967295", "--net-peer", "127.0.0.1:9"}, true, ""},
        {{"--net-slot", "one"}, false, "--net-slot must be a whole number"},
        {{"--net-delay", "3x"}, false, "--net-delay must be a whole number"},
        {{"--net-session-id", "-1"}, false, "--net-session-id must be a number"},
        {{"--net-session-id", "4294967296"}, false, "--net-session-id must be a number"},
        {{"--net-bind", std::string(64, '1')}, false, "at most 63 characters"},
        {{"--net-peer"}, false, "needs a value"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = k.args;
        std::vector<char*> argv{const_cast<char*>("kestrova")};
        for (std::string& a : args) argv.push_back(a.data());
        HostOptions o;
        std::string err;
        EXPECT_EQ(host_parse_command_line(int(argv.size()), argv.data(), &o, &err), k.ok) << k.args[0];
        if (!k.ok) {
            EXPECT_NE(err.find(k.error), std::string::npos) << err;
        } else {
            EXPECT_TRUE(o.netplay);
            EXPECT_EQ(o.net_slot, 1);
            EXPECT_EQ(o.net_session_id, 4294967295u);
            EXPECT_EQ(o.net_peer, "127.0.0.1:9");
            EXPECT_TRUE(o.unavailable.empty());
        }
    }
}

TEST(NetplayProgram, HostAndGuestStartALanMatchAsTheSameBuild) {
    const std::string cue = testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_program");
    const int pa = vask_test::free_port();
    int pb = vask_test::free_port();
    while (pb == pa) pb = vask_test::free_port();
    const std::string a = vask_test::loopback_text(pa), b = vask_test::loopback_text(pb);
    auto host = std::async(std::launch::async, [&] {
        return run_in(dir / "host", {"--netplay", "--net-slot", "0", "--net-bind", a, cue});
    });
    auto guest = std::async(std::launch::async, [&] {
        return run_in(dir / "guest",
                      {"--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer", a, cue});
    });
    const PlatProcessResult h = host.get(), g = guest.get();
    // Both stop at the same frame limit; the seat that gets there second,
    // at most the input delay behind, may already have seen the other leave,
    // which ends it with the match-ended status a few frames short.
    for (const PlatProcessResult* r : {&h, &g}) {
        if (r->exit_code == 0) continue;
        EXPECT_EQ(r->exit_code, kHostExitNetplay) << r->output;
        EXPECT_NE(r->output.find("The match ended: the other player left"), std::string::npos) << r->output;
        const size_t at = r->output.find("tolvane: ran ");
        ASSERT_NE(at, std::string::npos) << r->output;
        EXPECT_GE(std::atoi(r->output.c_str() + at + 13), 80) << r->output;
    }
    EXPECT_TRUE(h.exit_code == 0 || g.exit_code == 0) << h.output << g.output;
    for (const PlatProcessResult* r : {&h, &g})
        EXPECT_NE(r->output.find("psx_netplay: started transport=lan"), std::string::npos) << r->output;
    EXPECT_NE(identity_line(h.output), "") << h.output;
    EXPECT_EQ(identity_line(h.output), identity_line(g.output));
    // The guest played in its sandbox, and the run ended in order.
    EXPECT_NE(g.output.find("tolvane: netplay guest sandbox -> "), std::string::npos) << g.output;
    EXPECT_NE(g.output.find("tolvane: ran "), std::string::npos) << g.output;
    EXPECT_NE(h.output.find("tolvane: netplay software GPU (CPU-authoritative VRAM; sim scale 1)"), std::string::npos)
        << h.output;
}

TEST(NetplayProgram, AStartThatCannotBindSaysWhyAndFails) {
    const std::string cue = testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_program");
    const vask_test::Peer held;  // holds its port
    struct Case {
        std::string bind;
        std::string words;
    };
    const Case cases[] = {
        {"nowhere", "tolvane: Netplay could not start: \"nowhere\" is not an address and a port to listen on."},
        {vask_test::loopback_text(held.port), "tolvane: Netplay could not open UDP port " + std::to_string(held.port) +
                              " on 127.0.0.1 (system error 98). Another program or the operating system holds that "
                              "port. Choose another port and start again."},
    };
    for (const Case& k : cases) {
        const PlatProcessResult r = run_in(dir / "refused", {"--netplay", "--net-bind", k.bind, cue});
        EXPECT_EQ(r.exit_code, kHostExitNetplay) << r.output;
        EXPECT_NE(r.output.find(k.words), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("psx_netplay: started"), std::string::npos) << r.output;
    }
}

// The ICE path from the command line: without TURN the program refuses
// the online connection (unless STUN-only is allowed), and relay-only needs
// TURN too. The STUN server is always named, so nothing is looked up
// outside; a TURN password given alone is printed nowhere.
TEST(NetplayProgram, AnIceStartWithoutTurnSaysWhyAndFails) {
    const std::string cue = testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_program_ice");
    constexpr const char* kPass = "program-pw-41d9";
    struct Case {
        std::vector<std::string> env;
        std::string line;
    };
    const Case cases[] = {
        {{}, "psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:19302"},
        {{"PSX_NET_ALLOW_STUN_ONLY=1", "PSX_NET_FORCE_TURN=1"},
         "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or PSX_NET_TURN_*)"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_TEST_MAX_FRAMES=90",
                                     "PSX_NET_TRANSPORT=ice", "PSX_NET_STUN_HOST=127.0.0.1",
                                     std::string("PSX_NET_TURN_PASS=") + kPass};
        env.insert(env.end(), k.env.begin(), k.env.end());
        fs::create_directories(dir / "ice");
        PlatProcessResult r;
        ASSERT_TRUE(plat_process_run({KESTROVA_PROGRAM, "--headless", "--memcard-dir", (dir / "ice").string(),
                                      "--netplay", "--net-bind", "127.0.0.1:0", cue},
                                     env, kRunKillMs, &r));
        EXPECT_EQ(r.exit_code, kHostExitNetplay) << r.output;
        EXPECT_NE(r.output.find(k.line), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("tolvane: Netplay could not start the online connection."), std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find(kPass), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("psx_netplay: started"), std::string::npos) << r.output;
    }
}

// A match that fails ends the program with a failure status; the player's
// own end (Escape, closing the window, quitting) is a success. Either way
// the reason's words are printed and the match is shut down first.
TEST(NetplayProgram, SoftExitEndsWithTheReasonsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* reason;
        int code;
        const char* words;
    };
    const Case cases[] = {
        {"netplay_peer_disconnect", kHostExitNetplay, "tolvane: The match ended: the other player left or stopped responding."},
        {"netplay_admit_stall", kHostExitNetplay, "tolvane: The match ended: the players' games stopped running in step."},
        {"netplay_escape", kHostExitOk, "tolvane: netplay match ended \\(netplay_escape\\)"},
        {"menu_quit", kHostExitOk, "tolvane: netplay match ended \\(menu_quit\\)"},
    };
    for (const Case& k : cases)
        EXPECT_EXIT(netplay_soft_exit(k.reason), ::testing::ExitedWithCode(k.code), k.words) << k.reason;
}

// A match the launcher negotiated ends without ending the process: the
// reason's words are printed and the return to the launcher's room is
// requested (from outside the guest's run, soft exit returns to its caller).
// The spent record then no longer stands for a command-line match, so the
// session loop opens the launcher again; a command-line match keeps it.
TEST(NetplayProgram, SoftExitOfALauncherMatchGoesBackToTheRoom) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HostOptions o;
    o.netplay = true;
    o.net_launch.valid = 1;
    PsxNetplayConfig c;
    host_netplay_config(o, &c, nullptr);
    psx_clear_return_to_lobby();
    testing::internal::CaptureStderr();
    netplay_soft_exit("netplay_peer_disconnect");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("tolvane: The match ended: the other player left or stopped responding."), std::string::npos)
        << log;
    EXPECT_TRUE(psx_return_to_lobby_requested());
    EXPECT_STREQ(host_netplay_exit_reason(), "netplay_peer_disconnect");
    psx_clear_return_to_lobby();
    host_launcher_back_to_room(&o);
    EXPECT_FALSE(o.net_launch.valid);
    EXPECT_FALSE(o.netplay);
    // A command-line match: nothing to give back, and the match stays.
    HostOptions cli;
    cli.netplay = true;
    host_launcher_back_to_room(&cli);
    EXPECT_TRUE(cli.netplay);
    EXPECT_TRUE(host_launcher_skipped(cli, false));
    host_netplay_config(cli, &c, nullptr);
    EXPECT_EXIT(netplay_soft_exit("netplay_peer_disconnect"), ::testing::ExitedWithCode(kHostExitNetplay),
                "the other player left");
}

// At a match start the software rasterizer's VRAM becomes the authority;
// a run without OpenGL presents it with the software renderer at scale 1,
// and the mode stays locked once taken.
TEST(NetplayProgram, MatchStartForcesTheSoftwareGpu) {
    const int headless = g_headless;
    g_headless = 1;
    sw_set_faithful_authority(0);
    psx_netplay_set_force_sw_gpu(psx_frontend_netplay_force_sw_gpu);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    std::snprintf(c.bind, sizeof c.bind, "%s", "127.0.0.1:0");
    testing::internal::CaptureStderr();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("tolvane: netplay software GPU (CPU-authoritative VRAM; sim scale 1)"), std::string::npos) << log;
    int gl_present = -1;
    EXPECT_EQ(psx_frontend_netplay_sw_gpu_locked(&gl_present), 1);
    EXPECT_EQ(gl_present, 0);
    EXPECT_EQ(sw_faithful_authority(), 1);
    EXPECT_EQ(gr_scale(), 1);
    host_netplay_end();
    EXPECT_EQ(psx_frontend_netplay_sw_gpu_locked(nullptr), 1);  // for the rest of the process
    psx_netplay_set_force_sw_gpu(nullptr);
    g_headless = headless;
}

// Two programs play netpad in delay-sync, each driven by its own debug
// server's route on port 1: both machines read the same pads every frame,
// so they count the same frames and fold the same checksum; the digests
// agree. Quitting the host ends the guest with the peer-disconnect words.
TEST(NetplayProgram, DelaySyncMatchRunsBothMachinesOnTheSameInputs) {
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_delay_sync");
    const int pa = vask_test::free_port();
    int pb = vask_test::free_port();
    while (pb == pa) pb = vask_test::free_port();
    const int da = free_debug_port(), db = free_debug_port(da);
    ASSERT_NE(da, 0);
    ASSERT_NE(db, 0);
    const std::string a = vask_test::loopback_text(pa), b = vask_test::loopback_text(pb);
    auto host = run_seat(dir / "host", da, {"--netplay", "--net-slot", "0", "--net-bind", a, "--net-delay", "2", exe});
    auto guest = run_seat(dir / "guest", db,
                          {"--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer", a, "--net-delay", "2", exe});
    // Each seat presses its own pattern on its port 1.
    struct Route {
        int port;
        const std::future<PlatProcessResult>* seat;
        std::vector<std::pair<int, int>> steps;  // frames, buttons
    };
    const Route routes[] = {{da, &host, {{20, 0xFFBF}, {15, 0xFFFF}, {40, 0xEFFF}, {30, 0xFFF7}}},
                            {db, &guest, {{25, 0xFF7F}, {10, 0xDFFF}, {35, 0xFFFF}, {50, 0xFFEF}}}};
    for (const Route& r : routes) {
        ASSERT_TRUE(server_up(r.port, *r.seat)) << r.port;
        for (auto [frames, buttons] : r.steps) {
            const nlohmann::json j = debug_ask(r.port, "{\"cmd\":\"input_route_append\",\"frames\":" +
                                                           std::to_string(frames) +
                                                           ",\"buttons\":" + std::to_string(buttons) + "}");
            EXPECT_TRUE(answered_ok(j)) << j;
        }
        EXPECT_TRUE(answered_ok(debug_ask(r.port, "{\"cmd\":\"input_route_start\",\"port\":1}")));
    }
    const nlohmann::json hs = status_at_tick(da, 720, {&host, &guest}), gs = status_at_tick(db, 720, {&host, &guest});
    const uint32_t counts[2] = {ram_word(da, 0x80100000u), ram_word(db, 0x80100000u)};
    const uint32_t sums[2] = {ram_word(da, 0x80100004u), ram_word(db, 0x80100004u)};
    const nlohmann::json hs2 = debug_ask(da, "{\"cmd\":\"netplay_status\",\"id\":3}");
    EXPECT_TRUE(answered_ok(debug_ask(da, "{\"cmd\":\"quit\",\"id\":4}")));
    const PlatProcessResult h = host.get(), g = guest.get();
    for (const nlohmann::json* st : {&hs, &gs}) {
        ASSERT_FALSE(st->is_discarded()) << h.output << g.output;
        EXPECT_EQ((*st)["active"], true) << *st;
        EXPECT_EQ((*st)["rollback"], false) << *st;
        EXPECT_EQ((*st)["desync"], false) << *st;
        EXPECT_GE((*st)["tick"].get<uint32_t>(), 720u) << *st;
    }
    EXPECT_EQ(hs["host"], true);
    EXPECT_EQ(gs["host"], false);
    ASSERT_TRUE(answered_ok(hs2)) << hs2;
    EXPECT_GE(hs2.value("resolved_through", 0u), 600u) << hs2;
    EXPECT_EQ(counts[0], 600u);
    EXPECT_EQ(counts[1], 600u);
    EXPECT_EQ(sums[0], sums[1]);
    EXPECT_EQ(h.output.find("FIRST CORE DIVERGE"), std::string::npos) << h.output;
    EXPECT_EQ(g.output.find("FIRST CORE DIVERGE"), std::string::npos) << g.output;
    EXPECT_NE(g.exit_code, 0) << g.output;
    EXPECT_NE(g.output.find("tolvane: The match ended: the other player left or stopped responding."),
              std::string::npos)
        << g.output;
}

// Peers running different programs start differently: their first
// frames' digests differ and both end with the boot-mismatch words.
TEST(NetplayProgram, PeersRunningDifferentProgramsEndWithTheBootMismatch) {
    const std::string exe = testdata("guest/netpad.exe"), other = testdata("guest/ws_project.exe");
    if (!fs::exists(exe) || !fs::exists(other)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_boot_mismatch");
    const int pa = vask_test::free_port();
    int pb = vask_test::free_port();
    while (pb == pa) pb = vask_test::free_port();
    const int da = free_debug_port(), db = free_debug_port(da);
    const std::string a = vask_test::loopback_text(pa), b = vask_test::loopback_text(pb);
    auto host = run_seat(dir / "host", da, {"--netplay", "--net-slot", "0", "--net-bind", a, exe}, 200000, kRunKillMs);
    auto guest = run_seat(dir / "guest", db, {"--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer", a, other},
                          200000, kRunKillMs);
    const PlatProcessResult h = host.get(), g = guest.get();
    const std::string words =
        "tolvane: The match ended: the players' consoles started differently (different BIOS image or boot settings).";
    // One side sees the mismatch first and leaves; the other may see it or
    // the departure first.
    const bool h_boot = h.output.find(words) != std::string::npos, g_boot = g.output.find(words) != std::string::npos;
    EXPECT_TRUE(h_boot || g_boot) << h.output << g.output;
    EXPECT_EQ(h.exit_code, kHostExitNetplay) << h.output;
    EXPECT_EQ(g.exit_code, kHostExitNetplay) << g.output;
}

// One seat's title runs its guest clock at another scale: the content
// check refuses the match on both and names both session values (the
// committed plan, its last word XORed with the scale on the scaled seat).
TEST(NetplayProgram, PeersAtDifferentCycleScalesAreRefusedAtTheContentCheckWithBothPlansNamed) {
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_content_mismatch");
    const std::string title =
        "[game]\nname = \"T\"\nexe = \"TITLE.EXE\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\n"
        "text_size = \"1000\"\nstack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    fs::create_directories(dir / "host");
    fs::create_directories(dir / "guest");
    std::ofstream(dir / "host/game.toml") << title;
    std::ofstream(dir / "guest/game.toml") << title << "[timing]\nguest_cycle_scale = 2\n";
    const int pa = vask_test::free_port();
    int pb = vask_test::free_port();
    while (pb == pa) pb = vask_test::free_port();
    const int da = free_debug_port(), db = free_debug_port(da);
    const std::string a = vask_test::loopback_text(pa), b = vask_test::loopback_text(pb);
    auto host = run_seat(dir / "host", da,
                         {"--game", (dir / "host/game.toml").string(), "--netplay", "--net-slot", "0", "--net-bind", a,
                          exe},
                         200000, kRunKillMs);
    auto guest = run_seat(dir / "guest", db,
                          {"--game", (dir / "guest/game.toml").string(), "--netplay", "--net-slot", "1", "--net-bind",
                           b, "--net-peer", a, exe},
                          200000, kRunKillMs);
    const PlatProcessResult h = host.get(), g = guest.get();
    const size_t at = h.output.find("tolvane: mod plan ");
    ASSERT_NE(at, std::string::npos) << h.output;
    const std::string plan = h.output.substr(at + 18, 64);
    char last[9];
    std::snprintf(last, sizeof last, "%08x", unsigned(std::stoul(plan.substr(56), nullptr, 16) ^ 2u));
    const std::string scaled = plan.substr(0, 56) + last;
    const std::string words =
        "tolvane: The match ended: the players' games differ (mods, their options or the media); choose the same ones "
        "and start again.";
    const std::string check = "tolvane: the content check refused the match: this program plays mod plan ";
    EXPECT_NE(h.output.find(check + plan + ", seat 2 plays " + scaled), std::string::npos) << h.output;
    EXPECT_NE(g.output.find(check + scaled + ", seat 1 plays " + plan), std::string::npos) << g.output;
    for (const PlatProcessResult* r : {&h, &g}) {
        EXPECT_EQ(r->exit_code, kHostExitNetplay) << r->output;
        EXPECT_NE(r->output.find(words), std::string::npos) << r->output;
    }
}

namespace {

// Each seat presses its own pattern on its port 1 through its debug
// server's route.
void start_routes(int host_port, const std::future<PlatProcessResult>& host, int guest_port,
                  const std::future<PlatProcessResult>& guest) {
    struct Route {
        int port;
        const std::future<PlatProcessResult>* seat;
        std::vector<std::pair<int, int>> steps;  // frames, buttons
    };
    const Route routes[] = {
        {host_port, &host, {{20, 0xFFBF}, {15, 0xFFFF}, {40, 0xEFFF}, {30, 0xFFF7}, {25, 0xFFFF}, {35, 0xFFDF}}},
        {guest_port, &guest, {{25, 0xFF7F}, {10, 0xDFFF}, {35, 0xFFFF}, {50, 0xFFEF}, {20, 0xFFFB}}}};
    // The debug server answers while a seat waits for its match too; the
    // routes start once both seats have run a second of the match, as they
    // did when the server only answered between frames (a rollback seat
    // cannot yet mend a press it mispredicted in the first ticks).
    for (const Route& r : routes) {
        ASSERT_TRUE(server_up(r.port, *r.seat)) << r.port;
        const nlohmann::json st = status_at_tick(r.port, 60, {&host, &guest});
        ASSERT_GE(answered_ok(st) ? st.value("tick", 0u) : 0u, 60u) << r.port << " " << st;
    }
    for (const Route& r : routes) {
        for (auto [frames, buttons] : r.steps) {
            const nlohmann::json j = ask(r.port, "{\"cmd\":\"input_route_append\",\"frames\":" +
                                                           std::to_string(frames) +
                                                           ",\"buttons\":" + std::to_string(buttons) + "}");
            EXPECT_TRUE(answered_ok(j)) << j;
        }
        EXPECT_TRUE(answered_ok(ask(r.port, "{\"cmd\":\"input_route_start\",\"port\":1}")));
    }
}

// Two programs play netpad in rollback mode at delay 0 on 127.0.0.1, each
// with its own route, extra environment for both: both machines end with
// the same count and checksum, the digests agree, and episodes ran.
// Where the two seats run: both on 127.0.0.1, or each in its own network
// namespace (its address there), started through ip netns exec.
struct Placement {
    std::string host_ns, guest_ns;
    std::string host_ip = "127.0.0.1", guest_ip = "127.0.0.1";
};

void rollback_match(const char* name, const std::vector<std::string>& host_env,
                    const std::vector<std::string>& guest_env, const Placement& where = {}) {
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir(name);
    const bool netns = !where.host_ns.empty();
    int pa = netns ? 7777 : vask_test::free_port();
    int pb = netns ? 7777 : vask_test::free_port();
    while (!netns && pb == pa) pb = vask_test::free_port();
    const int da = free_debug_port(), db = free_debug_port(da);
    ASSERT_NE(da, 0);
    ASSERT_NE(db, 0);
    if (netns) {
        s_port_netns[da] = where.host_ns;
        s_port_netns[db] = where.guest_ns;
    }
    const std::string a = where.host_ip + ":" + std::to_string(pa), b = where.guest_ip + ":" + std::to_string(pb);
    // Off loopback a match needs its key: both seats read it from one file
    // named in their environment.
    std::vector<std::string> host_all = host_env, guest_all = guest_env;
    if (netns) {
        const fs::path key = dir / "match.key";
        std::ofstream(key) << "rollback-across-namespaces-key\n";
        host_all.push_back("PSX_NET_KEY_FILE=" + key.string());
        guest_all.push_back("PSX_NET_KEY_FILE=" + key.string());
    }
    auto host = run_seat(dir / "host", da, {"--netplay", "--net-slot", "0", "--net-bind", a, "--net-delay", "0", exe},
                         200000, kSeatKillMs, host_all, where.host_ns);
    auto guest = run_seat(dir / "guest", db,
                          {"--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer", a, "--net-delay", "0", exe},
                          200000, kSeatKillMs, guest_all, where.guest_ns);
    start_routes(da, host, db, guest);
    if (testing::Test::HasFatalFailure()) {
        ask(da, "{\"cmd\":\"quit\",\"id\":4}");
        ask(db, "{\"cmd\":\"quit\",\"id\":4}");
        const PlatProcessResult h = host.get(), g = guest.get();
        s_port_netns.erase(da);
        s_port_netns.erase(db);
        FAIL() << "a seat's debug server never answered\n" << h.output << "\n----\n" << g.output;
    }
    const nlohmann::json hs = status_at_tick(da, 720, {&host, &guest}), gs = status_at_tick(db, 720, {&host, &guest});
    // The count and checksum once both have resolved their digests past 600.
    auto [hs2, gs2, counts, sums, host_quit, both_active, h, g] = end_match(da, db, host, guest, true);
    EXPECT_TRUE(host_quit);
    // KESTROVA_TEST_KEEP_LOGS names a folder that keeps the runs' words.
    if (const char* keep = std::getenv("KESTROVA_TEST_KEEP_LOGS")) {
        std::ofstream(fs::path(keep) / (std::string(name) + "_host.log")) << h.output;
        std::ofstream(fs::path(keep) / (std::string(name) + "_guest.log")) << g.output;
    }
    for (const nlohmann::json* st : {&hs, &gs}) {
        ASSERT_FALSE(st->is_discarded()) << h.output << g.output;
        EXPECT_EQ((*st)["active"], true) << *st;
        EXPECT_EQ((*st)["rollback"], true) << *st;
        EXPECT_EQ((*st)["desync"], false) << *st;
        EXPECT_GE((*st)["tick"].get<uint32_t>(), 720u) << *st;
    }
    for (const nlohmann::json* st : {&hs2, &gs2}) EXPECT_GE(st->value("resolved_through", 0u), 600u) << *st;
    EXPECT_EQ(counts[0], 600u);
    EXPECT_EQ(counts[1], 600u);
    EXPECT_EQ(sums[0], sums[1]);
    const std::string episodes = "tolvane: rb episode open ";
    EXPECT_TRUE(h.output.find(episodes) != std::string::npos || g.output.find(episodes) != std::string::npos)
        << h.output << g.output;
    for (const PlatProcessResult* r : {&h, &g}) {
        EXPECT_NE(r->output.find("tolvane: netplay mode=rollback"), std::string::npos) << r->output;
        EXPECT_EQ(r->output.find("episode abort"), std::string::npos) << r->output;
        // A misprediction mended by its replay is no divergence.
        EXPECT_EQ(r->output.find("FIRST CORE DIVERGE"), std::string::npos) << r->output;
    }
    s_port_netns.erase(da);
    s_port_netns.erase(db);
}

const std::vector<std::string> kLossyLink{"PSX_NET_MODE=rollback", "VASK_SIM_LATENCY_MS=40", "VASK_SIM_JITTER_MS=10",
                                          "VASK_SIM_LOSS_PCT=10"};

}  // namespace

// What a stranger on the machine sends at a keyed match: BYE, HELLO (one
// of wire version 3), INPUT and STATE_BEGIN datagrams naming the seats, as
// the protocol frames them but without the match key.
static std::vector<vask_test::Bytes> forged_datagrams(uint8_t slot, uint8_t seats = 2) {
    std::vector<vask_test::Bytes> out;
    const uint32_t magic = kVaskProtoMagic;
    for (uint32_t sid : {1u, psx_mod_netplay_session_id(1u)}) {
        uint8_t b[kVaskMaxDatagramBytes];
        auto add = [&](int n) {
            if (n > 0) out.emplace_back(b, b + n);
        };
        add(vask_proto_encode_bye(b, sizeof b, magic, sid, slot));
        int n = vask_proto_encode_hello(b, sizeof b, magic, sid, slot, seats, 2);
        b[13] = 3;  // the wire version
        const uint32_t c = vask_proto_checksum(b, size_t(n) - 4);
        for (int i = 0; i < 4; ++i) b[n - 4 + i] = uint8_t(c >> (8 * i));
        add(n);
        add(vask_proto_encode_hello(b, sizeof b, magic, sid, slot, seats, 2));
        vask_input_entry frames[4] = {};
        for (uint32_t t = 0; t < 4; ++t) frames[t] = vask_input_entry{200 + t, 8, {0x12, 0x34, 0x56}, 1};
        add(vask_proto_encode_input(b, sizeof b, magic, sid, slot, 0, 203, frames, 4));
        add(vask_proto_encode_state_begin(b, sizeof b, magic, sid, slot, 2, 0, 77, 4096, 0x1234));
    }
    return out;
}

namespace {

// A stranger to a match, made inside a network namespace (here, for an
// empty name): a UDP socket of its own, and (with root) a raw socket that
// writes datagrams under any source address and port it names.
class Stranger {
 public:
    explicit Stranger(const std::string& ns) : ns_(ns) {
        in_netns(ns, [&] {
            udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            raw_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        });
    }
    ~Stranger() {
        if (udp_ >= 0) ::close(udp_);
        if (raw_ >= 0) ::close(raw_);
    }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;
    bool can_forge_sources() const { return raw_ >= 0; }

    bool send(const std::string& ip, int port, const vask_test::Bytes& d) const {
        const sockaddr_in to = address(ip, port);
        return ::sendto(udp_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               ssize_t(d.size());
    }
    // The datagram as if from from_ip:from_port: its IPv4 and UDP headers
    // are written here (the kernel fills in the header checksum; the UDP
    // checksum is left out, as IPv4 allows).
    bool send_as(const std::string& from_ip, int from_port, const std::string& ip, int port,
                 const vask_test::Bytes& d) const {
        uint8_t packet[sizeof(iphdr) + sizeof(udphdr) + kVaskMaxDatagramBytes] = {};
        if (raw_ < 0 || d.size() > kVaskMaxDatagramBytes) return false;
        const size_t n = sizeof(iphdr) + sizeof(udphdr) + d.size();
        iphdr ip_header{};
        ip_header.version = 4;
        ip_header.ihl = 5;
        ip_header.ttl = 64;
        ip_header.protocol = IPPROTO_UDP;
        ip_header.tot_len = htons(uint16_t(n));
        ip_header.saddr = address(from_ip, 0).sin_addr.s_addr;
        ip_header.daddr = address(ip, 0).sin_addr.s_addr;
        udphdr udp_header{};
        udp_header.source = htons(uint16_t(from_port));
        udp_header.dest = htons(uint16_t(port));
        udp_header.len = htons(uint16_t(sizeof(udphdr) + d.size()));
        std::memcpy(packet, &ip_header, sizeof ip_header);
        std::memcpy(packet + sizeof ip_header, &udp_header, sizeof udp_header);
        std::memcpy(packet + sizeof ip_header + sizeof udp_header, d.data(), d.size());
        const sockaddr_in to = address(ip, port);
        return ::sendto(raw_, packet, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) == ssize_t(n);
    }
    // Whether a socket of the stranger's binds the address beside its owner
    // (with address reuse asked for, as a thief would).
    bool binds(const std::string& ip, int port) const {
        bool bound = false;
        in_netns(ns_, [&] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            const sockaddr_in at = address(ip, port);
            bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
            ::close(fd);
        });
        return bound;
    }

 private:
    static sockaddr_in address(const std::string& ip, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return a;
    }
    std::string ns_;
    int udp_ = -1, raw_ = -1;
};

// A keyed match (the key from a file on both seats) while a stranger
// beside the host floods both seats with forged datagrams (BYE, HELLO, a
// wire-version HELLO, INPUT, STATE_BEGIN), sends the same under each
// seat's own address to the other one (forged sources) and tries to bind
// the host's port: the match runs both machines on the same inputs to the
// end, and each seat's netplay_status counts what it dropped. Where a
// link drops some datagrams (share_lost_pct), the counts are held to what
// could have arrived.
void keyed_match_with_stranger(const char* name, const Placement& where = {}, int share_lost_pct = 0) {
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir(name);
    fs::create_directories(dir);
    const fs::path key = dir / "match.key";
    std::ofstream(key) << "  a key for this one match  \n";
    const bool netns = !where.host_ns.empty();
    const int pa = netns ? 7777 : vask_test::free_port();
    int pb = netns ? 7777 : vask_test::free_port();
    while (!netns && pb == pa) pb = vask_test::free_port();
    const int da = free_debug_port(), db = free_debug_port(da);
    ASSERT_NE(da, 0);
    ASSERT_NE(db, 0);
    if (netns) {
        s_port_netns[da] = where.host_ns;
        s_port_netns[db] = where.guest_ns;
    }
    const std::string a = where.host_ip + ":" + std::to_string(pa), b = where.guest_ip + ":" + std::to_string(pb);
    auto host = run_seat(dir / "host", da, {"--netplay", "--net-slot", "0", "--net-bind", a, "--net-key-file", key.string(), exe},
                         200000, kSeatKillMs, {}, where.host_ns);
    auto guest = run_seat(dir / "guest", db,
                          {"--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer", a, "--net-key-file",
                           key.string(), exe},
                          200000, kSeatKillMs, {}, where.guest_ns);
    start_routes(da, host, db, guest);
    const Stranger stranger(where.host_ns);
    if (netns) {
        EXPECT_TRUE(stranger.can_forge_sources()) << "no raw socket in the namespace";
    }
    const auto to_host = forged_datagrams(1), to_guest = forged_datagrams(0);
    size_t sent_host = 0, sent_guest = 0, forged_sources = 0;
    nlohmann::json hs;
    bool bound_beside = false;
    for (SeatWait wait{&host, &guest}; wait.going();) {
        for (const auto& d : to_host) sent_host += stranger.send(where.host_ip, pa, d);
        for (const auto& d : to_guest) sent_guest += stranger.send(where.guest_ip, pb, d);
        // "From the guest" to the host and "from the host" to the guest.
        for (const auto& d : to_host)
            if (stranger.send_as(where.guest_ip, pb, where.host_ip, pa, d)) ++sent_host, ++forged_sources;
        for (const auto& d : to_guest)
            if (stranger.send_as(where.host_ip, pa, where.guest_ip, pb, d)) ++sent_guest, ++forged_sources;
        bound_beside = bound_beside || stranger.binds(where.host_ip, pa);
        hs = ask(da, "{\"cmd\":\"netplay_status\",\"id\":1}");
        if (answered_ok(hs) && hs.value("tick", 0u) >= 720u) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const nlohmann::json gs = status_at_tick(db, 720, {&host, &guest});
    auto [hs2, gs2, counts, sums, host_quit, both_active, h, g] = end_match(da, db, host, guest, false);
    EXPECT_TRUE(host_quit);
    EXPECT_TRUE(both_active) << "a seat had ended before the test ended the match";
    s_port_netns.erase(da);
    s_port_netns.erase(db);
    EXPECT_FALSE(bound_beside) << "another socket bound the match's port";
    EXPECT_GT(sent_host, 0u);
    EXPECT_GT(sent_guest, 0u);
    if (stranger.can_forge_sources()) {
        EXPECT_GT(forged_sources, 0u);
    }
    for (const nlohmann::json* st : {static_cast<const nlohmann::json*>(&hs), &gs}) {
        ASSERT_TRUE(answered_ok(*st)) << h.output << g.output;
        EXPECT_EQ((*st)["desync"], false) << *st;
        EXPECT_GE((*st)["tick"].get<uint32_t>(), 720u) << *st;
    }
    EXPECT_GE(resolved_through(hs2), 600u) << hs2;
    EXPECT_EQ(counts[0], 600u);
    EXPECT_EQ(counts[1], 600u);
    EXPECT_EQ(sums[0], sums[1]);
    ASSERT_TRUE(answered_ok(gs2)) << gs2;
    EXPECT_EQ(hs2["keyed"], true) << hs2;
    EXPECT_EQ(gs2["keyed"], true) << gs2;
    // A lossy link loses the stranger's datagrams as it loses the seats'.
    const size_t keep_pct = size_t(100 - 2 * share_lost_pct);
    EXPECT_GE(hs2["dropped"]["unauthenticated"].get<size_t>() * 100, sent_host * keep_pct) << hs2;
    EXPECT_GE(gs2["dropped"]["unauthenticated"].get<size_t>() * 100, sent_guest * keep_pct) << gs2;
    for (const PlatProcessResult* r : {&h, &g}) {
        EXPECT_EQ(r->output.find("savestate: LOADED"), std::string::npos) << r->output;
        EXPECT_EQ(r->output.find("speaks wire version"), std::string::npos) << r->output;
        EXPECT_EQ(r->output.find("a key for this one match"), std::string::npos) << "the key was printed";
    }
}

}  // namespace

TEST(NetplayProgram, AKeyedMatchIgnoresAStrangersForgedDatagrams) {
    keyed_match_with_stranger("netplay_keyed_stranger");
}

namespace {

// A stand-in for the lobby server's input relay on 127.0.0.1: every
// datagram goes on, unchanged, to every other address that has sent one.
class InputRelay {
 public:
    InputRelay() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        timeval tv{0, 50000};  // the loop looks at its stop flag this often
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { run(); });
    }
    ~InputRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

 private:
    void run() {
        std::vector<sockaddr_in> seen;
        uint8_t buf[2048];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            auto same = [&](const sockaddr_in& x) {
                return x.sin_addr.s_addr == from.sin_addr.s_addr && x.sin_port == from.sin_port;
            };
            if (std::none_of(seen.begin(), seen.end(), same)) seen.push_back(from);
            for (const sockaddr_in& to : seen)
                if (!same(to)) ::sendto(fd_, buf, size_t(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// A match launched from an online lobby room through hand-off records (the
// server's seat and launch messages, and the signal that brought the room
// host's match key) over the server's input relay: both seats are keyed,
// and a stranger's datagrams that the relay passes on are dropped and
// counted while the match runs to its end on the same inputs.
TEST(NetplayProgram, ALobbyMatchHandedOverWithTheHostsKeyIsKeyedOnBothSeats) {
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_lobby_keyed");
    fs::create_directories(dir);
    const InputRelay relay;
    ASSERT_NE(relay.port(), 0);
    uint8_t raw[32];
    ASSERT_EQ(vask_os_random_bytes(raw, sizeof raw), 0);
    std::string key;
    for (uint8_t b : raw) key += "0123456789abcdef"[b >> 4], key += "0123456789abcdef"[b & 15];
    const std::string slots = R"("slots":[{"slot":0,"player_id":"p1"},{"slot":1,"player_id":"p2"}])";
    auto record = [&](const char* who, const char* op, int local_slot) {
        const fs::path p = dir / (std::string(who) + ".json");
        std::ofstream(p) << R"({"handoff_player_id":")" << who << R"(","handoff_seat":{"op":")" << op
                         << R"(","lobby_id":"L1","host_player_id":"p1","local_slot":)" << local_slot
                         << R"(,"spectator_relay_base":0,"player_count":2,"max_slots":2,)" << slots
                         << R"(,"match_caps":{}},"handoff_match_key":{"op":"signal","from_player_id":"p1",)"
                         << R"("type":103,"flag":0,"text":")" << key << R"("},"handoff_launch":{"op":"launch",)"
                         << R"("session_id":77,"player_count":2,"max_slots":2,"relay_endpoint":"127.0.0.1:)"
                         << relay.port() << "\"," << slots << "}}";
        return "VELMOR_NETPLAY_LAUNCH=" + p.string();
    };
    const int da = free_debug_port(), db = free_debug_port(da);
    ASSERT_NE(da, 0);
    ASSERT_NE(db, 0);
    auto host = run_seat(dir / "host", da, {exe}, 200000, kSeatKillMs, {"PSX_NO_LAUNCHER=", record("p1", "created", 0)},
                         "", false);
    auto guest = run_seat(dir / "guest", db, {exe}, 200000, kSeatKillMs, {"PSX_NO_LAUNCHER=", record("p2", "joined", 1)},
                          "", false);
    start_routes(da, host, db, guest);
    const Stranger stranger("");
    const auto forged = forged_datagrams(1);
    size_t sent = 0;
    nlohmann::json hs;
    for (SeatWait wait{&host, &guest}; wait.going();) {
        for (const auto& d : forged) sent += stranger.send("127.0.0.1", relay.port(), d);
        hs = ask(da, "{\"cmd\":\"netplay_status\",\"id\":1}");
        if (answered_ok(hs) && hs.value("tick", 0u) >= 720u) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const nlohmann::json gs = status_at_tick(db, 720, {&host, &guest});
    auto [hs2, gs2, counts, sums, host_quit, both_active, h, g] = end_match(da, db, host, guest, false);
    EXPECT_TRUE(host_quit);
    EXPECT_TRUE(both_active) << "a seat had ended before the test ended the match";
    ASSERT_TRUE(answered_ok(hs2)) << h.output;
    ASSERT_TRUE(answered_ok(gs2)) << g.output;
    for (const nlohmann::json* st : {&hs2, &gs2}) {
        EXPECT_EQ((*st)["architecture"], "server_relay") << *st;
        EXPECT_EQ((*st)["keyed"], true) << *st;
        EXPECT_EQ((*st)["desync"], false) << *st;
    }
    EXPECT_GE(gs.value("tick", 0u), 720u) << gs;
    EXPECT_EQ(counts[0], 600u);
    EXPECT_EQ(counts[1], 600u);
    EXPECT_EQ(sums[0], sums[1]);
    EXPECT_GT(sent, 0u);
    // The relay passes the stranger's datagrams to both seats.
    EXPECT_GE(hs2["dropped"]["unauthenticated"].get<size_t>(), sent) << hs2;
    EXPECT_GE(gs2["dropped"]["unauthenticated"].get<size_t>(), sent) << gs2;
    for (const PlatProcessResult* r : {&h, &g}) {
        EXPECT_NE(r->output.find("netplay handoff: "), std::string::npos) << r->output;
        EXPECT_EQ(r->output.find(key), std::string::npos) << "the key was printed";
    }
}

// Three seats (the host a hub) with one key while a stranger sends BYE,
// HELLO (a flood, and one of wire version 3) and INPUT naming seat 1 to the
// host and forged datagrams to both guests: every seat runs to its end on
// the same inputs, nobody leaves, and the host counts what it dropped.
TEST(NetplayProgram, AKeyedHubOfThreeSeatsKeepsItsSeatsFromAStranger) {
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_keyed_hub");
    fs::create_directories(dir);
    const fs::path key = dir / "match.key";
    std::ofstream(key) << "three seats, one key\n";
    int ports[3], dbg[3];
    for (int i = 0; i < 3; ++i) {
        do ports[i] = vask_test::free_port();
        while ((i > 0 && ports[i] == ports[0]) || (i > 1 && ports[i] == ports[1]));
        dbg[i] = free_debug_port(i ? dbg[i - 1] : 0);
        // Nothing listens on the first two yet: the third is looked for past them.
        for (int p = std::max(dbg[0], dbg[1]) + 1; i == 2 && dbg[2] == dbg[0] && p < 65536; ++p) {
            const int fd = plat_socket_listen_loopback(p, 1, nullptr, nullptr);
            if (fd < 0) continue;
            plat_socket_close(fd);
            dbg[2] = p;
        }
        ASSERT_NE(dbg[i], 0);
    }
    ASSERT_NE(dbg[2], dbg[0]);
    const std::string a = vask_test::loopback_text(ports[0]);
    std::vector<std::future<PlatProcessResult>> seats;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> args{"--netplay", "--net-slot", std::to_string(i), "--net-bind",
                                      vask_test::loopback_text(ports[i]), "--net-key-file", key.string()};
        if (i) args.insert(args.end(), {"--net-peer", a});
        args.push_back(exe);
        seats.push_back(run_seat(dir / ("seat" + std::to_string(i)), dbg[i], args, 200000, kSeatKillMs,
                                 {"PSX_NET_SLOTS=3"}));
    }
    start_routes(dbg[0], seats[0], dbg[1], seats[1]);
    const vask_test::Peer stranger;
    const auto to_host = forged_datagrams(1, 3), to_guest = forged_datagrams(0, 3);
    size_t sent_host = 0;
    nlohmann::json hs;
    for (SeatWait wait{&seats[0], &seats[1], &seats[2]}; wait.going();) {
        for (int k = 0; k < 4; ++k)
            for (const auto& d : to_host) stranger.send(ports[0], d), ++sent_host;
        for (const auto& d : to_guest) stranger.send(ports[1], d), stranger.send(ports[2], d);
        hs = ask(dbg[0], "{\"cmd\":\"netplay_status\",\"id\":1}");
        if (answered_ok(hs) && hs.value("tick", 0u) >= 720u) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    nlohmann::json st[3];
    uint32_t counts[3], sums[3];
    for (int i = 0; i < 3; ++i) st[i] = status_at_tick(dbg[i], 720, {&seats[0], &seats[1], &seats[2]});
    for (int i = 0; i < 3; ++i) {
        counts[i] = ram_word(dbg[i], 0x80100000u);
        sums[i] = ram_word(dbg[i], 0x80100004u);
    }
    const nlohmann::json hs2 = ask(dbg[0], "{\"cmd\":\"netplay_status\",\"id\":3}");
    // Every seat still plays the match when the test ends it: the seats quit
    // one after another, and those still running then see the others leave.
    bool all_active = true;
    for (int i = 0; i < 3; ++i)
        all_active = all_active && ask(dbg[i], "{\"cmd\":\"netplay_status\",\"id\":5}").value("active", false);
    for (int i = 0; i < 3; ++i) ask(dbg[i], "{\"cmd\":\"quit\",\"id\":4}");
    std::string outputs;
    for (auto& f : seats) outputs += f.get().output + "\n----\n";
    EXPECT_TRUE(all_active) << outputs;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(answered_ok(st[i])) << i << "\n" << outputs;
        EXPECT_EQ(st[i]["desync"], false) << st[i];
        EXPECT_GE(st[i]["tick"].get<uint32_t>(), 720u) << st[i];
        EXPECT_EQ(counts[i], 600u) << i;
        EXPECT_EQ(sums[i], sums[0]) << i;
    }
    ASSERT_TRUE(answered_ok(hs2)) << hs2;
    EXPECT_EQ(hs2["max_players"], 3) << hs2;
    EXPECT_GE(hs2["dropped"]["unauthenticated"].get<size_t>(), sent_host) << hs2;
    EXPECT_EQ(outputs.find("speaks wire version"), std::string::npos) << outputs;
}

// Off loopback a seat without a key cannot join; a key file that gives
// no key stops the start instead of opening the match.
TEST(NetplayProgram, AMatchBeyondLoopbackNeedsAKey) {
    const std::string cue = testdata("demo/demo.cue");
    if (!fs::exists(cue)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_needs_key");
    const std::string bind = "0.0.0.0:" + std::to_string(vask_test::free_port());
    const PlatProcessResult guest =
        run_in(dir / "guest", {"--netplay", "--net-slot", "1", "--net-bind", bind, "--net-peer", "127.0.0.1:9", cue});
    EXPECT_EQ(guest.exit_code, kHostExitNetplay) << guest.output;
    EXPECT_NE(guest.output.find("Netplay needs the host's match key"), std::string::npos) << guest.output;
    fs::create_directories(dir);
    std::ofstream(dir / "empty.key") << "\n";
    for (const fs::path& f : {dir / "empty.key", dir / "missing.key"}) {
        const PlatProcessResult r =
            run_in(dir / "host", {"--netplay", "--net-bind", bind, "--net-key-file", f.string(), cue});
        EXPECT_NE(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find("--net-key-file: no match key could be read"), std::string::npos) << r.output;
    }
}

// SIGTERM while a seat waits on its match (a guest whose host never
// answers, a host whose guest never comes): netplay_status answers during
// the wait, and the stop ends the run at once with its summary and status 0,
// long before the 30 s link time-out would.
TEST(NetplayProgram, AStopSignalEndsAWaitingMatchAndStatusAnswersMeanwhile) {
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_stop_waiting");
    struct Case {
        const char* name;
        bool guest;
    };
    for (const Case k : {Case{"guest", true}, Case{"host", false}}) {
        const fs::path seat = dir / k.name;
        fs::create_directories(seat);
        const fs::path pid_file = seat / "pid";
        fs::remove(pid_file);
        const int port = free_debug_port();
        ASSERT_NE(port, 0);
        const std::string bind = vask_test::loopback_text(vask_test::free_port());
        std::string cmd = "echo $$ > '" + pid_file.string() + "'; exec '" + KESTROVA_PROGRAM +
                          "' --headless --memcard-dir '" + seat.string() + "' --debug-port " + std::to_string(port) +
                          " --netplay --net-bind " + bind;
        if (k.guest) cmd += " --net-slot 1 --net-peer " + vask_test::loopback_text(vask_test::free_port());
        cmd += " '" + exe + "'";
        auto run = std::async(std::launch::async, [cmd] {
            PlatProcessResult r;
            if (!plat_process_run({"/bin/sh", "-c", cmd},
                                  {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_DEBUG_SERVER=1"}, kRunKillMs,
                                  &r))
                r.exit_code = -2;
            return r;
        });
        // The seat is in its wait once the status says the match is on
        // and no tick has run.
        nlohmann::json st;
        int answers = 0;
        for (int i = 0; i < 3000 && answers < 3; ++i) {
            st = ask(port, "{\"cmd\":\"netplay_status\",\"id\":1}");
            if (answered_ok(st) && st.value("active", false)) ++answers;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(answers, 3) << k.name << ": " << st;
        EXPECT_EQ(st.value("tick", 1u), 0u) << st;
        long pid = 0;
        std::ifstream(pid_file) >> pid;
        ASSERT_GT(pid, 0) << k.name;
        const auto t0 = std::chrono::steady_clock::now();
        ::kill(pid_t(pid), SIGTERM);
        const PlatProcessResult r = run.get();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_LT(secs, 15.0) << k.name << " ended by the link time-out, not the signal";
        EXPECT_NE(r.output.find("tolvane: stop requested (SIGTERM)"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("tolvane: guest state at exit:"), std::string::npos) << r.output;
    }
}

// The link simulator on both sides: 40 ± 10 ms and 10 % loss.
TEST(NetplayProgram, RollbackMatchUnderDelayAndLossRunsBothMachinesOnTheSameInputs) {
    rollback_match("netplay_rollback", kLossyLink, kLossyLink);
}

// The host's determinism self-test rewinds every 40 ticks on top of it.
TEST(NetplayProgram, RollbackDeterminismSelfTestKeepsTheMachinesEqual) {
    std::vector<std::string> host_env = kLossyLink;
    host_env.push_back("PSX_RB_DET_SELFTEST=40");
    rollback_match("netplay_rollback_selftest", host_env, kLossyLink);
}

namespace {

// Two network namespaces of this test. Switched: each with a tap device on
// its own vde_switch; the switches are linked through wirefilter (30 +- 10
// ms each way) and nftables drops 10 % of the UDP datagrams each namespace
// receives. Plain: joined by a veth pair, with no delay or loss of their
// own. Either way `cut` makes nftables drop every UDP datagram the second
// one receives until `mend`. Everything is started here and stopped by id
// at the end.
class NetnsLink {
 public:
    enum Kind { kSwitched, kPlain };
    NetnsLink(const fs::path& dir, Kind kind) : dir_(dir) {
        const std::string tag = std::to_string(::getpid());
        const std::string prefix = kind == kSwitched ? "kvrb" : "kvo";
        a_ = prefix + "A" + tag;
        b_ = prefix + "B" + tag;
        net_ = kind == kSwitched ? "10.117.0." : "10.118.0.";
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        std::string script =
            "set -e\n"
            "ip netns add " + a_ + "\nip netns add " + b_ + "\n"
            "ip -n " + a_ + " link set lo up\nip -n " + b_ + " link set lo up\n";
        if (kind == kPlain) {
            script += "ip -n " + a_ + " link add veth0 type veth peer name veth1 netns " + b_ + "\n"
                      "ip -n " + a_ + " addr add 10.118.0.1/24 dev veth0\nip -n " + a_ + " link set veth0 up\n"
                      "ip -n " + b_ + " addr add 10.118.0.2/24 dev veth1\nip -n " + b_ + " link set veth1 up\n";
        } else {
            script +=
                "ip netns exec " + a_ + " vde_switch -s " + d + "/swa -t tapa -d -p " + d + "/swa.pid\n"
                "ip netns exec " + b_ + " vde_switch -s " + d + "/swb -t tapb -d -p " + d + "/swb.pid\n"
                // Each switch is up once its control socket and its tap device are
                // there (it makes the device after the socket); the bound is for a
                // switch that hangs.
                "for i in $(seq 1200); do [ -S " + d + "/swa/ctl ] && [ -S " + d + "/swb/ctl ] && ip -n " + a_ +
                " link show tapa >/dev/null 2>&1 && ip -n " + b_ + " link show tapb >/dev/null 2>&1 && break; sleep 0.1; done\n"
                "ip -n " + a_ + " addr add 10.117.0.1/24 dev tapa\nip -n " + a_ + " link set tapa up\n"
                "ip -n " + b_ + " addr add 10.117.0.2/24 dev tapb\nip -n " + b_ + " link set tapb up\n"
                "dpipe vde_plug " + d + "/swa = wirefilter -d 30+10 = vde_plug " + d + "/swb > " + d +
                "/wire.log 2>&1 < /dev/null &\n"
                "echo $! > " + d + "/wire.pid\n"
                "for ns in " + a_ + " " + b_ + "; do\n"
                "  ip netns exec $ns nft add table inet kvrb\n"
                "  ip netns exec $ns nft add chain inet kvrb input '{ type filter hook input priority 0; }'\n"
                "  ip netns exec $ns nft add rule inet kvrb input meta l4proto udp numgen random mod 100 lt 10 drop\n"
                "done\n";
        }
        ok_ = run(script);
    }
    ~NetnsLink() {
        const std::string d = dir_.string();
        // The link (dpipe leads its own process group) by its group, the
        // switches by their ids.
        run("[ -f " + d + "/wire.pid ] && kill -- -$(cat " + d + "/wire.pid) 2>/dev/null\n"
            "for f in " + d + "/swa.pid " + d + "/swb.pid; do [ -f $f ] && kill $(cat $f) "
            "2>/dev/null; done\n"
            "ip netns del " + a_ + " 2>/dev/null\nip netns del " + b_ + " 2>/dev/null\ntrue\n");
    }
    NetnsLink(const NetnsLink&) = delete;
    NetnsLink& operator=(const NetnsLink&) = delete;
    bool cut() {
        return run("set -e\nip netns exec " + b_ + " nft add table inet kvout\n" + "ip netns exec " + b_ +
                   " nft add chain inet kvout input '{ type filter hook input priority 0; }'\n" +
                   "ip netns exec " + b_ + " nft add rule inet kvout input meta l4proto udp drop\n");
    }
    bool mend() { return run("ip netns exec " + b_ + " nft delete table inet kvout\n"); }
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    Placement placement() const { return Placement{a_, b_, net_ + "1", net_ + "2"}; }

 private:
    bool run(const std::string& script) {
        PlatProcessResult r;
        const bool done = plat_process_run({"sh", "-c", script}, {}, 60000, &r) && r.exit_code == 0;
        if (!done) why_ = r.output;
        return done;
    }
    fs::path dir_;
    std::string a_, b_, net_;
    bool ok_ = false;
    std::string why_;
};

}  // namespace

// The same match across two network namespaces linked by a virtual switch
// pair with 30 +- 10 ms of delay and 10 % of UDP dropped by nftables.
TEST(NetplayProgram, RollbackMatchAcrossNamespacesWithDelayAndLoss) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    for (const char* tool : {"/usr/bin/vde_switch", "/usr/bin/wirefilter", "/usr/bin/dpipe", "/usr/sbin/nft"})
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: run tools/setup.sh";
    const NetnsLink link(test_scratch_dir("netplay_rollback_netns") / "link", NetnsLink::kSwitched);
    ASSERT_TRUE(link.ok()) << link.why();
    rollback_match("netplay_rollback_netns", {"PSX_NET_MODE=rollback"}, {"PSX_NET_MODE=rollback"}, link.placement());
}

// The stranger's attacks on a keyed match across the same two namespaces:
// the stranger runs beside the host, and what it sends the guest (its own
// datagrams and those under the host's address) crosses the link.
TEST(NetplayProgram, AKeyedMatchAcrossNamespacesIgnoresAStrangersForgedDatagrams) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    for (const char* tool : {"/usr/bin/vde_switch", "/usr/bin/wirefilter", "/usr/bin/dpipe", "/usr/sbin/nft"})
        ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: run tools/setup.sh";
    const NetnsLink link(test_scratch_dir("netplay_keyed_stranger_netns") / "link", NetnsLink::kSwitched);
    ASSERT_TRUE(link.ok()) << link.why();
    keyed_match_with_stranger("netplay_keyed_stranger_netns", link.placement(), 10);
}

// A delay-sync match whose guest hears nothing for 3 s (its link cut by
// nftables, the liveness time-out raised to 10 s) takes up where it
// stopped once the link is back, and both machines end with one count and
// checksum; both debug servers answer while the match waits.
TEST(NetplayProgram, DelaySyncMatchResumesAfterAnOutage) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(fs::exists("/usr/sbin/nft")) << "nft is missing: run tools/setup.sh";
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_outage");
    NetnsLink pair(dir / "link", NetnsLink::kPlain);
    ASSERT_TRUE(pair.ok()) << pair.why();
    const Placement where = pair.placement();
    const int da = free_debug_port(), db = free_debug_port(da);
    s_port_netns[da] = where.host_ns;
    s_port_netns[db] = where.guest_ns;
    const std::string a = where.host_ip + ":7777", b = where.guest_ip + ":7777";
    // Off loopback a match needs its key: both seats read it from one file.
    const fs::path key = dir / "match.key";
    fs::create_directories(dir);
    std::ofstream(key) << "outage-across-namespaces-key\n";
    const std::vector<std::string> env{"PSX_NET_LIVENESS_MS=10000", "PSX_NET_KEY_FILE=" + key.string()};
    auto host = run_seat(dir / "host", da, {"--netplay", "--net-slot", "0", "--net-bind", a, exe}, 200000,
                         kSeatKillMs, env, where.host_ns);
    auto guest = run_seat(dir / "guest", db, {"--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer", a, exe},
                          200000, kSeatKillMs, env, where.guest_ns);
    start_routes(da, host, db, guest);
    const nlohmann::json early = status_at_tick(db, 100, {&host, &guest});
    const bool cut = pair.cut();
    // Both servers answer while the guest hears nothing for 3 s.
    int answers = 0, silent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        for (int port : {da, db}) (answered_ok(ask(port, "{\"cmd\":\"netplay_status\",\"id\":5}")) ? answers : silent)++;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const nlohmann::json stopped = ask(db, "{\"cmd\":\"netplay_status\",\"id\":6}");
    const bool mended = pair.mend();
    const nlohmann::json hs = status_at_tick(da, 720, {&host, &guest}), gs = status_at_tick(db, 720, {&host, &guest});
    auto [hs2, gs2, counts, sums, host_quit, both_active, h, g] = end_match(da, db, host, guest, true);
    s_port_netns.erase(da);
    s_port_netns.erase(db);
    ASSERT_TRUE(cut && mended) << pair.why();
    EXPECT_GT(answers, 0);
    EXPECT_EQ(silent, 0);
    ASSERT_TRUE(answered_ok(early) && answered_ok(stopped)) << early << stopped << h.output << g.output;
    // The outage began inside netpad's counted frames and held the guest still.
    EXPECT_LT(stopped.value("tick", 0u), 600u) << stopped;
    for (const nlohmann::json* st : {&hs, &gs}) {
        EXPECT_GE(st->value("tick", 0u), 720u) << *st << h.output << g.output;
        EXPECT_EQ(st->value("desync", true), false) << *st;
    }
    for (const nlohmann::json* st : {&hs2, &gs2}) EXPECT_GE(st->value("resolved_through", 0u), 600u) << *st;
    EXPECT_EQ(counts[0], 600u);
    EXPECT_EQ(counts[1], 600u);
    EXPECT_EQ(sums[0], sums[1]);
    for (const PlatProcessResult* r : {&h, &g}) {
        EXPECT_EQ(r->output.find("FIRST CORE DIVERGE"), std::string::npos) << r->output;
        EXPECT_EQ(r->output.find("the other player left or stopped responding"), std::string::npos) << r->output;
    }
}

namespace {

// A slot's file under a seat's save folder: the host's own (outside the
// match sandbox) or the guest's sandboxed one.
fs::path slot_file(const fs::path& dir, bool sandbox, int slot = 0) {
    char name[16];
    std::snprintf(name, sizeof name, "slot%02d.pst", slot);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string p = it->path().generic_string();
        const bool in_sandbox = p.find("/netplay/") != std::string::npos;
        if (in_sandbox == sandbox && p.size() > 10 && p.compare(p.size() - 10, 10, name) == 0)
            return it->path();
    }
    return {};
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The host's save during a match is written by both seats at one tick, and
// equal files need no transfer; a load of that slot applies on both and
// they run on equal. The guest's own request is refused as host-only.
TEST(NetplayProgram, SaveAndLoadDuringAMatchReachBothSeatsAtOneTick) {
    const std::string exe = testdata("guest/netpad.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    const fs::path dir = test_scratch_dir("netplay_save_load");
    const int da = free_debug_port();
    ASSERT_NE(da, 0);
    // Slot 1 comes from an offline run of the host's: the guest lacks it.
    {
        auto offline = run_seat(dir / "host", da, {exe}, 200000, kSeatKillMs);
        if (server_up(da, offline)) {
            for (const SeatWait wait{&offline}; wait.going();) {
                const nlohmann::json f = debug_ask(da, "{\"cmd\":\"frame\",\"id\":1}");
                if ((answered_ok(f) ? f.value("frame", 0) : 0) >= 120) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            debug_ask(da, "{\"cmd\":\"savestate\",\"id\":2,\"op\":\"save\",\"slot\":1}");
            // The program writes the slot at a frame's end: its file is
            // there before the quit.
            const auto until = std::chrono::steady_clock::now() + kSeatHang;
            while (std::chrono::steady_clock::now() < until && running(offline) &&
                   slot_file(dir / "host", false, 1).empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        debug_ask(da, "{\"cmd\":\"quit\",\"id\":3}");
        offline.get();
    }
    // The match's ports are picked only now: picked before the offline run,
    // they stayed unbound all through it, and any other program on the
    // machine could take them meanwhile.
    const int pa = vask_test::free_port();
    int pb = vask_test::free_port();
    while (pb == pa) pb = vask_test::free_port();
    const int db = free_debug_port(da);
    ASSERT_NE(db, 0);
    const std::string a = vask_test::loopback_text(pa), b = vask_test::loopback_text(pb);
    auto host = run_seat(dir / "host", da, {"--netplay", "--net-slot", "0", "--net-bind", a, "--net-delay", "2", exe},
                         200000, kSeatKillMs);
    auto guest = run_seat(dir / "guest", db,
                          {"--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer", a, "--net-delay", "2", exe},
                          200000, kSeatKillMs);
    const bool up = server_up(da, host) && server_up(db, guest);
    nlohmann::json refused, saved, early, loaded, loaded1, hs, gs, hs1, gs1;
    fs::path hf, gf;
    uint32_t words[2] = {0, 0}, words1[2] = {0, 0};
    if (up) {
        status_at_tick(da, 300, {&host, &guest});
        refused = debug_ask(db, "{\"cmd\":\"savestate\",\"id\":5,\"op\":\"save\",\"slot\":0}");
        saved = debug_ask(da, "{\"cmd\":\"savestate\",\"id\":6,\"op\":\"save\",\"slot\":0}");
        // A load while that save still settles: not started, so "busy".
        early = debug_ask(da, "{\"cmd\":\"savestate\",\"id\":12,\"op\":\"load\",\"slot\":0}");
        const auto until = std::chrono::steady_clock::now() + kSeatHang;
        while (std::chrono::steady_clock::now() < until && running(host) && running(guest)) {
            hf = slot_file(dir / "host", false);
            gf = slot_file(dir / "guest", true);
            if (!hf.empty() && !gf.empty() && file_bytes(hf) == file_bytes(gf)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The save settles (the guest's acknowledgement comes in) before the
        // next request is taken: half a second of the match's ticks, which a
        // loaded machine runs slower.
        const nlohmann::json written = ask(da, "{\"cmd\":\"netplay_status\",\"id\":7}");
        status_at_tick(da, (answered_ok(written) ? written.value("tick", 0u) : 0u) + 30, {&host, &guest});
        const nlohmann::json now = ask(da, "{\"cmd\":\"netplay_status\",\"id\":7}");
        const uint32_t at = answered_ok(now) ? now.value("tick", 0u) : 0u;
        loaded = debug_ask(da, "{\"cmd\":\"savestate\",\"id\":8,\"op\":\"load\",\"slot\":0}");
        hs = status_at_tick(da, at + 500, {&host, &guest});
        gs = status_at_tick(db, at + 500, {&host, &guest});
        words[0] = ram_word(da, 0x80100000u);
        words[1] = ram_word(db, 0x80100000u);
        const uint32_t at1 = debug_ask(da, "{\"cmd\":\"netplay_status\",\"id\":10}").value("tick", 0u);
        loaded1 = debug_ask(da, "{\"cmd\":\"savestate\",\"id\":11,\"op\":\"load\",\"slot\":1}");
        hs1 = status_at_tick(da, at1 + 500, {&host, &guest});
        gs1 = status_at_tick(db, at1 + 500, {&host, &guest});
        words1[0] = ram_word(da, 0x80100000u);
        words1[1] = ram_word(db, 0x80100000u);
    }
    ask(da, "{\"cmd\":\"quit\",\"id\":9}");
    const PlatProcessResult h = host.get(), g = guest.get();
    ASSERT_TRUE(up) << h.output << "\n----\n" << g.output;
    EXPECT_EQ(refused.value("error", ""), "savestate refused (netplay guest; host-only)") << refused;
    EXPECT_TRUE(answered_ok(saved)) << saved;
    // Only a machine so loaded that the save settled before the next request
    // could take the load; then it must really have started.
    if (answered_ok(early))
        EXPECT_NE(h.output.find("tolvane: netplay load slot=0 — hash probe"), std::string::npos) << h.output;
    else
        EXPECT_EQ(early.value("error", ""), "busy") << early;
    EXPECT_TRUE(answered_ok(loaded)) << loaded;
    ASSERT_FALSE(hf.empty()) << h.output;
    ASSERT_FALSE(gf.empty()) << g.output;
    EXPECT_EQ(file_bytes(hf), file_bytes(gf));
    EXPECT_NE(h.output.find("tolvane: netplay save slot=0 — hashes match, skip transfer"), std::string::npos)
        << h.output;
    EXPECT_EQ(h.output.find("save slot=0 — transferring"), std::string::npos) << h.output;
    EXPECT_EQ(h.output.find("load slot=0 — transferring"), std::string::npos) << h.output;
    EXPECT_NE(h.output.find("tolvane: netplay load slot=0 — hashes match, applying"), std::string::npos) << h.output;
    for (const PlatProcessResult* r : {&h, &g})
        EXPECT_NE(r->output.find("peer ready, resuming lockstep"), std::string::npos) << r->output;
    EXPECT_GE(hs.value("tick", 0u), 800u) << hs << "\n" << h.output;
    EXPECT_GE(gs.value("tick", 0u), 800u) << gs << "\n" << g.output;
    EXPECT_EQ(words[0], words[1]);
    // The slot the guest lacks is sent, then applied on both.
    EXPECT_TRUE(answered_ok(loaded1)) << loaded1;
    EXPECT_NE(h.output.find("tolvane: netplay load slot=1 — transferring"), std::string::npos) << h.output;
    EXPECT_NE(g.output.find("tolvane: netplay guest load slot=1 — hash miss, waiting for transfer"),
              std::string::npos)
        << g.output;
    EXPECT_NE(g.output.find("tolvane: netplay load slot=1 — applying after transfer"), std::string::npos) << g.output;
    EXPECT_GE(hs1.value("tick", 0u), 800u) << hs1 << "\n" << h.output;
    EXPECT_GE(gs1.value("tick", 0u), 800u) << gs1 << "\n" << g.output;
    EXPECT_EQ(words1[0], words1[1]);
    EXPECT_NE(words1[0], 0xDEADBEEFu);
}

namespace {

// A raw card image whose bytes follow a seed.
std::string card_image(uint8_t seed) {
    std::string img(131072, '\0');
    for (size_t i = 0; i < img.size(); ++i) img[i] = char(uint8_t(seed + i * 7 + (i >> 9)));
    return img;
}

void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

struct CardRun {
    PlatProcessResult host, guest;
};

// A short delay-sync match of two seats with the given card files (an
// empty text: no file).
CardRun card_match(const char* name, const std::string& host_card1, const std::string& guest_card1,
                   std::vector<std::string> env = {}) {
    const std::string exe = testdata("guest/netpad.exe");
    const fs::path dir = test_scratch_dir("netplay_cards") / name;
    if (!host_card1.empty()) write_file(dir / "host" / "card1.mcd", host_card1);
    if (!guest_card1.empty()) write_file(dir / "guest" / "card1.mcd", guest_card1);
    const int pa = vask_test::free_port();
    int pb = vask_test::free_port();
    while (pb == pa) pb = vask_test::free_port();
    const int da = free_debug_port(), db = free_debug_port(da);
    const std::string a = vask_test::loopback_text(pa), b = vask_test::loopback_text(pb);
    auto host = run_seat(dir / "host", da, {"--netplay", "--net-slot", "0", "--net-bind", a, "--net-delay", "2", exe},
                         240, kRunKillMs, env);
    auto guest = run_seat(dir / "guest", db,
                          {"--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer", a, "--net-delay", "2", exe},
                          240, kRunKillMs, env);
    return CardRun{host.get(), guest.get()};
}

}  // namespace

// The memory-card phase: equal cards make the match ready after the probe;
// a guest with other cards plays on sandboxed copies of the host's; the
// players' own card files are left as they were.
TEST(NetplayProgram, TheHostsCardsReachTheGuestsSandboxAndOwnCardsStayUnchanged) {
    if (!fs::exists(testdata("guest/netpad.exe"))) GTEST_SKIP() << "guest toolchain not installed";
    const std::string a = card_image(1), b = card_image(77);
    {
        const CardRun r = card_match("netplay_cards_equal", a, a);
        EXPECT_EQ(r.host.output.find("MEMCARD"), std::string::npos) << r.host.output;
        for (const PlatProcessResult* p : {&r.host, &r.guest})
            EXPECT_NE(p->output.find("tolvane: netplay"), std::string::npos) << p->output;
        const fs::path dir = test_scratch_dir("netplay_cards") / "netplay_cards_equal";
        EXPECT_EQ(file_bytes(dir / "host" / "card1.mcd"), a);
        EXPECT_EQ(file_bytes(dir / "guest" / "card1.mcd"), a);
    }
    {
        const CardRun r = card_match("netplay_cards_differ", a, b);
        const fs::path dir = test_scratch_dir("netplay_cards") / "netplay_cards_differ";
        fs::path sandboxed;
        for (auto it = fs::recursive_directory_iterator(dir / "guest"); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename() == "card1.mcd" && it->path().parent_path().filename() == "netplay")
                sandboxed = it->path();
        ASSERT_FALSE(sandboxed.empty()) << r.guest.output;
        EXPECT_EQ(file_bytes(sandboxed), a) << r.guest.output;
        EXPECT_EQ(file_bytes(dir / "host" / "card1.mcd"), a);
        EXPECT_EQ(file_bytes(dir / "guest" / "card1.mcd"), b);
    }
    {
        // The guest lends its card 1: the host plays it as its card 2, in
        // its sandbox.
        const CardRun r = card_match("netplay_cards_guest", a, b, {"PSX_NET_GUEST_MEMCARD=1"});
        const fs::path dir = test_scratch_dir("netplay_cards") / "netplay_cards_guest";
        EXPECT_NE(r.host.output.find("tolvane: netplay MEMCARD upload — seat 1 card installed as slot 2"),
                  std::string::npos)
            << r.host.output;
        fs::path lent;
        for (auto it = fs::recursive_directory_iterator(dir / "host"); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename() == "guest_card2.mcd") lent = it->path();
        ASSERT_FALSE(lent.empty()) << r.host.output;
        EXPECT_EQ(file_bytes(lent), b);
        EXPECT_EQ(file_bytes(dir / "host" / "card1.mcd"), a);
        EXPECT_EQ(file_bytes(dir / "guest" / "card1.mcd"), b);
    }
}

namespace {

// Back in the launcher after a lobby match: the spent record is dropped and
// the room is readied for a rematch (no pending launch, no session BIOS
// token); after a local game nothing is touched.
TEST(NetplayStartup, BackToTheRoomAfterALobbyMatchPreparesTheRematch) {
    HostOptions local;
    g_lnch_pending_direct_launch.valid = 1;
    ae_np_set_session_bios_token("openbios", 0);
    host_launcher_back_to_room(&local);
    EXPECT_EQ(g_lnch_pending_direct_launch.valid, 1);
    EXPECT_STREQ(g_lnch_session_bios, "openbios");

    HostOptions match;
    match.net_launch.valid = 1;
    match.net_launch.session_id = 7;
    match.net_launch_ice_hub = 1;
    host_launcher_back_to_room(&match);
    EXPECT_EQ(match.net_launch.valid, 0);
    EXPECT_EQ(match.net_launch.session_id, 0u);
    EXPECT_EQ(match.net_launch_ice_hub, 0);
    EXPECT_EQ(g_lnch_pending_direct_launch.valid, 0);
    EXPECT_STREQ(g_lnch_session_bios, "");
}

// A launcher's negotiated records, as the LAN room fills them, go over the
// command line's values.
TEST(NetplayStartup, LaunchRecordsGoOverTheCommandLine) {
    VelmorLauncherCNetplayLaunch host = {};
    host.valid = 1;
    host.slot = 0;
    host.input_player = -1;
    std::snprintf(host.host_endpoint, sizeof host.host_endpoint, "0.0.0.0:7790");
    host.session_id = 5;
    host.input_delay = 6;
    host.input_prediction = 10;
    host.players = 3;
    host.slot_count = 2;
    host.slot_mask = 3;
    host.rollback = 1;
    host.guest_memcard_active = 1;
    host.slot_plan_present = 1;
    for (int& s : host.slot_seats) s = -1;
    host.slot_seats[0] = 0;
    host.slot_seats[1] = 2;
    VelmorLauncherCNetplayLaunch guest = host;
    guest.slot = 1;
    std::snprintf(guest.host_endpoint, sizeof guest.host_endpoint, "0.0.0.0:0");
    std::snprintf(guest.guest_endpoint, sizeof guest.guest_endpoint, "10.0.0.2:7790");
    for (const VelmorLauncherCNetplayLaunch* l : {&host, &guest}) {
        HostOptions o;
        o.has_net_bind = true;
        o.net_bind = "127.0.0.1:7000";
        o.has_net_slot = true;
        o.net_slot = 3;
        o.net_launch = *l;
        PsxNetplayConfig c;
        std::string why;
        ASSERT_TRUE(host_netplay_config(o, &c, &why)) << why;
        EXPECT_EQ(c.enabled, 1);
        EXPECT_EQ(c.local_slot, l->slot);
        EXPECT_STREQ(c.bind, l->host_endpoint);
        EXPECT_STREQ(c.peer, l->guest_endpoint);
        EXPECT_EQ(c.seats, 3);
        EXPECT_EQ(c.player_count, 2);
        EXPECT_EQ(c.occupied_mask, 3u);
        EXPECT_EQ(c.session_id, 5u);
        EXPECT_EQ(c.mode, 1);
        EXPECT_EQ(c.guest_memcard, 1);
        EXPECT_EQ(c.input_delay, 6);
        EXPECT_EQ(c.prediction, 10);
        EXPECT_EQ(c.port_map_valid, 1);
        EXPECT_EQ(c.port_of_slot[0], 0);
        EXPECT_EQ(c.port_of_slot[1], 2);
        EXPECT_EQ(c.port_of_slot[2], -1);
    }
}

// --netplay-query is answered before anything else: no window, no disc.
TEST(NetplayProgram, HandOffQueryIsAnsweredWithoutASession) {
    const fs::path dir = test_scratch_dir("netplay_query");
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char* query;
        std::string want_prefix;
        const char* want_part;
    };
    const std::string head = "{\"v\":1,\"engine\":\"tolvane\",\"handoff\":1";
    const std::string disc = testdata("demo/demo.cue");
    const Case cases[] = {
        {"{\"handoff_query\":\"weather\"}", head + ",\"error\":\"unknown query\"}\n", ""},
        {"{\"handoff_query\":\"settle\",\"handoff_player_id\":\"p1\"}", head + ",\"error\":\"", "the launch record has no seat"},
        {"{\"handoff_query\":\"identity\"}", head + ",\"join_fields\":{\"disc_fp\":\"",
         "\"disc_detail\":\"\",\"ready\":{\"op\":\"set_ready\""},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        const fs::path q = dir / ("q" + std::to_string(n++) + ".json");
        { std::ofstream(q) << k.query; }
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--netplay-query", q.string()};
        if (std::string(k.query).find("identity") != std::string::npos && fs::exists(disc)) argv.push_back(disc);
        PlatProcessResult r;
        ASSERT_TRUE(plat_process_run(argv, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + dir.string()},
                                     60000, &r));
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::ifstream in(q.string() + ".answer", std::ios::binary);
        const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(answer.rfind(k.want_prefix, 0), 0u) << answer;
        EXPECT_NE(answer.find(k.want_part), std::string::npos) << answer;
        EXPECT_EQ(answer.substr(answer.size() < 2 ? 0 : answer.size() - 2), "}\n") << answer;
    }
}

}  // namespace
