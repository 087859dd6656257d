// The debug server over a real loopback socket, with this test's main thread
// acting as the emulation thread (it calls debug_server_poll while a client
// thread talks to the server).
#include "runtime/sio/memcard.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/checksum/crc32.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/platform/launch_timing.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_present.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_savestate_menu.h"
#include "tests/debug/debug_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Guest CPU state shared by the whole suite. The server keeps working with this object after
// debug_server_set_cpu, so it has static storage, and tests plant register values in it directly
// before they ask for them.
CPUState g_ctx;

// Fixture that opens one server for the whole suite, so guest RAM, VRAM, the frame counter, added
// command tables and written files carry over from one test to the next. Tests therefore measure
// against s_frame_count or a total read first, and set up the display or RAM contents they depend
// on themselves.
class DebugServer : public ::testing::Test {
protected:
    // Memory, GPU and the CPU state are ready before the server opens, because its commands read
    // them as soon as a request is polled.
    static void SetUpTestSuite() {
        memory_init(nullptr);
        gpu_init();
        std::memset(&g_ctx, 0, sizeof g_ctx);
        debug_server_set_cpu(&g_ctx);
        // Fills port_ and returns the folder that relative paths in file commands resolve against;
        // tests look for the written files there.
        out_dir_ = debug_test_server_open("debug", 7, &port_);
    }
    static void TearDownTestSuite() { debug_test_server_close(out_dir_); }
    // Runs before each test. The fatal assertion skips the test body when the server is not
    // listening. The reply timeout is server state that outlives a test, and one test lowers it to
    // 300 ms, so the long limit is put back here.
    void SetUp() override {
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        ASSERT_TRUE(listening);
        debug_server_set_reply_timeout_ms(30000);
    }

    // One request while this thread serves polls; the raw reply text.
    static std::string ask(const std::string& bytes, bool close_early = false) {
        return debug_exchange_polled(port_, bytes, close_early);
    }
    // Sends one request with its line feed and parses the reply up to the first line feed; without
    // one, find gives npos and the whole text is taken. Parsing runs with exceptions off, so an
    // empty or broken reply becomes a discarded value that is reported together with the request.
    static json ask_json(const std::string& request) {
        std::string r = ask(request + "\n");
        json j = json::parse(r.substr(0, r.find('\n')), nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << request << " -> " << r;
        return j;
    }

    // Static, because the suite set-up fills them and the static helpers and the client threads'
    // lambdas use them without a fixture object.
    static inline fs::path out_dir_;
    static inline int port_ = 0;
};

// Compares whole reply texts, byte for byte, so a change in field order, spacing or the final line
// feed of these answers fails here.
TEST_F(DebugServer, ProtocolAnswersEveryRequestWithItsOwnReply) {
    struct Case {
        std::string line;
        std::string want;
    };
    // The id rules show in the numbers: a request without an id is answered with 0, and the quoted
    // "010" comes back as 8, read as octal because of its leading zero. The I/O thread's ping
    // answer carries 0 even though 5 was sent. An empty want means the connection ends without any
    // text, as for the empty line.
    const Case cases[] = {
        // A JSON ping is answered by the I/O thread.
        {"{\"cmd\":\"ping\",\"id\":5}", "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n"},
        // A line that merely mentions ping is not a ping.
        {"{\"cmd\":\"no_such\",\"note\":\"ping\",\"id\":3}", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"no_such\",\"x\":\"\\\"ping\\\"\"}", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"no_such\",\"id\":\"010\"}\r", "{\"id\":8,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"frame\"", "{\"id\":0,\"ok\":false,\"error\":\"malformed JSON request\"}\n"},
        {"{\"cmd\":\"synth_recurse\"}", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.line + "\n"), c.want) << c.line;

    // Bare words typed by hand run the table's command.
    EXPECT_EQ(ask("frame  \r\n"), "{\"id\":0,\"ok\":true,\"frame\":" + std::to_string(s_frame_count) + "}\n");
    // Typed as a bare word, ping goes through the polled command table instead of the I/O thread's
    // shortcut, which is why this reply carries the frame number and the miss counter.
    json ping = json::parse(ask("ping\n"));
    EXPECT_EQ(ping["frame"], s_frame_count);
    EXPECT_EQ(ping.count("dispatch_miss_total"), 1u);

    // An over-long line is refused, not cut and run.
    std::string big = "{\"cmd\":\"write_ram\",\"addr\":\"0x80010000\",\"val\":\"0x55\",\"pad\":\"" +
                      std::string(9000, 'x') + "\"}\n";
    json j = json::parse(ask(big));
    EXPECT_EQ(j["ok"], false);
    EXPECT_NE(j["error"].get<std::string>().find("too long"), std::string::npos);
    // The write_ram fields stand before the padding, so a line cut at the limit would still have
    // named a complete write. A byte other than 0x55 shows that nothing ran.
    EXPECT_NE(psx_read_byte(0x80010000) & 0xFF, 0x55u);

    // A client that closes before its line feed gets nothing and the next one is served.
    EXPECT_EQ(ask("{\"cmd\":\"frame\"}", true), "");
    // The echoed 9 proves that this is the reply to the new request and not a late answer to the
    // one whose client went away.
    EXPECT_EQ(ask_json("{\"cmd\":\"frame\",\"id\":9}")["id"], 9);
}

// Command names match exactly: a shortened name, upper case, a trailing blank, an empty name and a
// missing cmd field all end in the same error.
TEST_F(DebugServer, CommandsWithoutAHandlerHereSayTheyAreNotAvailable) {
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        // Names that are no command at all.
        {"{\"cmd\":\"gpu_stat\"}", "unknown command"},
        {"{\"cmd\":\"GPU_STATE\"}", "unknown command"},
        {"{\"cmd\":\"gpu_state \"}", "unknown command"},
        {"{\"cmd\":\"\"}", "unknown command"},
        {"{\"id\":2}", "unknown command"},
    };
    for (const Case& c : cases) {
        json j = ask_json(c.line);
        EXPECT_EQ(j["ok"], false) << c.line;
        EXPECT_EQ(j["error"], c.error) << c.line;
    }
    EXPECT_EQ(ask_json("{\"cmd\":\"gpu_state\",\"id\":4}")["id"], 4);
}

// The layer above adds its own tables: their names answer once added, a
// built-in name keeps its built-in handler, a table is kept once however
// often it is added, and the room for tables ends with a refusal that
// leaves the tables already added answering.
TEST_F(DebugServer, TablesAddedFromAboveAnswerAfterTheBuiltInOnes) {
    // The pair of null pointers ends the table. The lambdas capture nothing, so they convert to
    // plain handler pointers. The table is static because this test does not take it out again and
    // later requests can still reach it. Its second name, frame, collides with a built-in command
    // on purpose.
    static const DebugCommand kProbe[] = {
        {"added_probe", [](int id, const char*) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"added\":1}", id); }},
        {"frame", [](int id, const char*) { debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadowed\":1}", id); }},
        {nullptr, nullptr},
    };
    // Asked before the table is added, to show that the name is not already known; otherwise the
    // answer after adding it would prove nothing.
    EXPECT_EQ(ask_json("{\"cmd\":\"added_probe\"}")["error"], "unknown command");
    ASSERT_TRUE(debug_server_add_commands(kProbe));
    // The same table a second time reports success without being stored twice, while a null table
    // is refused.
    EXPECT_TRUE(debug_server_add_commands(kProbe));
    EXPECT_FALSE(debug_server_add_commands(nullptr));
    EXPECT_EQ(ask_json("{\"cmd\":\"added_probe\",\"id\":3}"), json::parse(R"({"id":3,"ok":true,"added":1})"));
    const json frame = ask_json("{\"cmd\":\"frame\"}");
    EXPECT_EQ(frame.count("shadowed"), 0u) << frame.dump();
    EXPECT_EQ(frame["frame"], s_frame_count);

    // Distinct empty tables until the room is used up.
    static const DebugCommand kEmpty[20][1] = {};
    // Each kEmpty row is zero-filled, so it consists of just the end marker and adds no names.
    // Twenty separate rows are needed because the same address again would be accepted without
    // using room. The loop stops at the first refusal. The room stays used up afterwards, so a
    // test that adds a table of its own has to run before this one.
    int added = 0;
    while (added < 20 && debug_server_add_commands(kEmpty[added])) ++added;
    EXPECT_LT(added, 20) << "the room for tables never ran out";
    EXPECT_FALSE(debug_server_add_commands(kEmpty[19]));
    EXPECT_EQ(ask_json("{\"cmd\":\"added_probe\"}")["added"], 1);
    EXPECT_EQ(ask_json("{\"cmd\":\"no_such\"}")["error"], "unknown command");
}

// Without the host (its hooks left unfilled) the answers that carry host
// facts are those of a run without a window, never a crash.
TEST_F(DebugServer, AnswersWithoutTheHostAreThoseOfARunWithoutAWindow) {
    // Copies the hooks when it is constructed and puts them back in its destructor, so they return
    // even when a fatal assertion leaves the test early. It has to exist before the hooks are
    // cleared.
    struct Restore {
        DebugHostHooks saved = g_debug_host_hooks;
        ~Restore() { g_debug_host_hooks = saved; }
    } restore;
    g_debug_host_hooks = DebugHostHooks{};
    struct Case {
        const char* request;
        const char* key;
        // Held as JSON so that one table can expect texts, numbers and null: the nullptr in the
        // stack_profile row stands for a JSON null, not for a missing key.
        json want;
    };
    const Case cases[] = {
        {R"({"cmd":"dynres_force","scale":2})", "error", "dynamic resolution is not on"},
        {R"({"cmd":"dynres"})", "enabled", 0},
        {R"({"cmd":"stack_profile"})", "sp", nullptr},
        {R"({"cmd":"present_shot","path":"unhosted.png"})", "error", "present_shot unavailable (headless)"},
        {R"({"cmd":"present_shot_seq"})", "seq", 0},
        {R"({"cmd":"present_shot_seq"})", "wrote", 0},
        {R"({"cmd":"ws_nw","on":1})", "native_wide", 0},
    };
    for (const Case& c : cases) {
        const json j = ask_json(c.request);
        // Fatal on purpose: indexing a const JSON object with a key it lacks is undefined in this
        // library, so the next line may run only once the key is known to be there.
        ASSERT_TRUE(j.contains(c.key)) << c.request << " -> " << j.dump();
        EXPECT_EQ(j[c.key], c.want) << c.request << " -> " << j.dump();
    }
    EXPECT_FALSE(fs::exists(out_dir_ / "unhosted.png"));
}

// Goes through the states in order: refusals without a pack, the defaults, then a configured pack.
// The shutdown at the end returns to having no pack.
TEST_F(DebugServer, HdTexturesNeedsAConfiguredPackAndEscapesItsTexts) {
    EXPECT_EQ(ask_json("{\"cmd\":\"hd_textures\",\"id\":3,\"dump\":1}")["error"],
              "no texture pack is configured; enable the mod and click Play");
    // There is no pack here either, yet the answer is the range error and not the one about the
    // pack, so the value check comes first.
    EXPECT_EQ(ask_json("{\"cmd\":\"hd_textures\",\"id\":4,\"replacements\":3}")["error"],
              "replacements and dump must be 0 or 1");
    json none = ask_json("{\"cmd\":\"hd_textures\",\"id\":5}");
    EXPECT_EQ(none["ok"], true) << none.dump();
    EXPECT_EQ(none["root"], "");
    EXPECT_EQ(none["active"], false);
    EXPECT_EQ(none["format"], 0);
    EXPECT_EQ(none["diagnostic"], "");
    // Without uploads the reply still holds an array, an empty one, so a client can loop over it
    // without testing for null.
    json up = ask_json("{\"cmd\":\"hd_uploads\",\"id\":6,\"x\":3,\"y\":4}");
    EXPECT_EQ(up["count"], 0) << up.dump();
    EXPECT_TRUE(up["uploads"].is_array() && up["uploads"].empty()) << up.dump();
    // A pack folder whose name needs escaping comes back as it is.
    const std::string root = (out_dir_ / "pa\"ck\\dir").string();
    char err[256] = "";
    // Returns 1 on success; on failure the text in err becomes the test's message. The folder
    // itself has not been created, so the path alone is enough here.
    ASSERT_EQ(gpu_hd_textures_configure(root.c_str(), 0, 0, err, sizeof err), 1) << err;
    json on = ask_json("{\"cmd\":\"hd_textures\",\"id\":7,\"dump\":1}");
    // The folder's last name holds a quote and a backslash. Sent unescaped they would break the
    // reply's JSON; here the parser has undone the escapes and the text must equal the original
    // path.
    EXPECT_EQ(on["root"], root) << on.dump();
    EXPECT_EQ(on["dump"], true) << on.dump();
    EXPECT_EQ(on["active"], true) << on.dump();
    EXPECT_EQ(on["format"], 2) << on.dump();
    // Drops the pack again, since the configuration belongs to the process and not to this test.
    gpu_hd_textures_shutdown();
}

TEST_F(DebugServer, CardBufferDumpReadsAPresentCardAndRefusesAnEmptySlot) {
    const fs::path cards = out_dir_ / "cards";
    fs::create_directories(cards);
    // The second value tells whether a card is in the slot: 1 gives slot 0 a card, 0 leaves slot 1
    // empty.
    const MemcardSlotSpec specs[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(cards.string().c_str(), specs);
    // 4d 43 are the ASCII letters MC, which open the header block of a formatted PlayStation
    // memory card, so two bytes are enough to show that the card's real contents were read.
    EXPECT_EQ(ask_json("{\"cmd\":\"card_buffer_dump\",\"id\":1,\"slot\":0,\"len\":2}")["hex"], "4d43");
    EXPECT_EQ(ask_json("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"slot\":1}"),
              json::parse("{\"id\":2,\"ok\":false,\"error\":\"slot empty or read failed\"}"));
    // Lets go of the cards in the test folder, so the slots do not stay attached to these files.
    memcard_shutdown();
}

// Separates the two threads' work: a ping is answered with no poll at all, and a client that sends
// nothing holds up neither the accept loop nor the polled commands.
TEST_F(DebugServer, PingNeedsNoPollAndASilentClientDoesNotBlockOthers) {
    // Nobody polls: the I/O thread still answers a ping.
    EXPECT_EQ(debug_exchange(port_, "{\"cmd\":\"ping\"}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");

    // launch::async forces a real thread. A deferred task would not run beside the second client,
    // and the waiting loop below would never see it become ready.
    auto silent = std::async(std::launch::async, [] { return debug_exchange(port_, ""); });
    // Gives the silent client time to connect first; without the pause the second client might be
    // ahead of it and the timing would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ask_json("{\"cmd\":\"frame\",\"id\":4}")["id"], 4);
    // A server held by the silent client would answer only after its 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    while (silent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) debug_server_poll();
    // The silent client is not merely dropped: once its waiting time is over it gets an error line
    // that says why. The loop above polled meanwhile, so the server kept being served.
    json s = json::parse(silent.get());
    EXPECT_EQ(s["ok"], false);
    EXPECT_NE(s["error"].get<std::string>().find("no request line"), std::string::npos);
}

// A connection is served only when the socket at its other end belongs to
// this program's user, over IPv4 and over a v4-mapped IPv6 address alike;
// another user's is refused with one line before any request is read.
// Running as another user needs the superuser; without it only this
// program's user is tried.
std::string exchange_as(int port, uid_t uid, bool v6) {
    // The pipe brings the child's received text back. A separate process is used because changing
    // the user would otherwise apply to the whole test program.
    int out[2];
    if (pipe(out) != 0) return "<no pipe>";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        // The group is changed first, because after setuid has given up the superuser the process
        // may no longer change its group. The exit codes 2 to 5 tell the failing step apart. _exit
        // skips the exit handlers and the buffered output inherited from the parent.
        if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
        int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        bool up = false;
        if (v6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(uint16_t(port));
            // The v4-mapped form of the loopback address lets an IPv6 socket reach the server's
            // IPv4 listener, so the server sees the same peer through another address family.
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
            up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        if (!up) _exit(3);
        const char ping[] = "{\"cmd\":\"ping\"}\n";
        // The length leaves out the string's terminating null; the request ends with its line
        // feed.
        if (write(fd, ping, sizeof ping - 1) != ssize_t(sizeof ping - 1)) _exit(4);
        char buf[512];
        // Copies until read returns 0, which happens once the server has closed the connection, so
        // a refusal and a normal answer are collected the same way.
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            if (write(out[1], buf, size_t(n)) != n) _exit(5);
        _exit(0);
    }
    // The parent must give up its own writing end. While any copy of it stays open, the read loop
    // below would not see the end of the data and would hang after the child has finished.
    close(out[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    // Called after the pipe is drained: a child blocked on a full pipe could not exit, and waiting
    // for it first would lock both. It also removes the finished child from the process table.
    waitpid(child, &status, 0);
    // A child that failed or was killed is marked in the returned text, so the caller can tell a
    // refused connection from a helper that never got that far.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) got += "<child failed>";
    return got;
}

TEST_F(DebugServer, OnlyConnectionsFromThisProgramsUserAreServed) {
    const uid_t me = geteuid(), other = 65534;
    struct Case {
        uid_t uid;
        bool v6;
        bool served;
    } cases[] = {{me, false, true}, {me, true, true}, {other, false, false}, {other, true, false}};
    for (const Case& c : cases) {
        // Switching to another uid takes the superuser, so those two rows are skipped for an
        // ordinary user and the test then covers this user's rows.
        if (c.uid != me && me != 0) continue;
        const std::string r = exchange_as(port_, c.uid, c.v6);
        const std::string what = std::string(c.uid == me ? "this user" : "another user") + (c.v6 ? " over v6" : "");
        EXPECT_EQ(r.find("<child failed>"), std::string::npos) << what;
        // Compares a found pong with the expected outcome in one step: present for a served user,
        // absent for a refused one.
        EXPECT_EQ(r.find("\"pong\":true") != std::string::npos, c.served) << what << ": " << r;
        if (!c.served) {
            EXPECT_NE(r.find("another user"), std::string::npos) << what << ": " << r;
            // One line feed means one line: the refusal and nothing after it, although the client
            // had also sent a valid ping.
            EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 1) << what << ": " << r;
        }
    }
}

// Idle connections (opened, nothing sent) cannot hold the server: with 33
// of them open, more than it keeps waiting, a client with a request is
// still answered at once.
TEST_F(DebugServer, IdleConnectionsDoNotStallANewClient) {
    std::vector<int> idle;
    for (int i = 0; i < 33; i++) {
        const int fd = plat_socket_connect_loopback(port_);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
    }
    // Lets the server take in the idle connections before the clock starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    // A ping is used because the I/O thread answers it by itself; no poll is needed in this test.
    EXPECT_EQ(debug_exchange(port_, "{\"cmd\":\"ping\"}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // Held by the idle ones, the answer would come after their 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    for (int fd : idle) plat_socket_close(fd);
}

TEST_F(DebugServer, AfterATimeOutTheNextClientGetsItsOwnAnswer) {
    // Short enough to time out quickly. It is set back to 30 seconds further down, before the next
    // polled request.
    debug_server_set_reply_timeout_ms(300);
    // Nobody polls, so the first request times out.
    EXPECT_EQ(debug_exchange(port_, "{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"0x80020000\",\"val\":\"0x77\"}\n"),
              "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    // The emulation thread catches up with the old request...
    debug_server_poll();
    // Giving up on the reply does not cancel the request. The write took effect at the next poll,
    // so a client that sees the time-out cannot conclude that nothing was changed.
    EXPECT_EQ(psx_read_byte(0x80020000) & 0xFF, 0x77u);
    // ...and its reply never reaches the next client.
    debug_server_set_reply_timeout_ms(30000);
    // A leftover reply would show id 1 and have no frame field, so the two checks below tell both
    // mix-ups apart.
    json j = ask_json("{\"cmd\":\"frame\",\"id\":2}");
    EXPECT_EQ(j["id"], 2);
    EXPECT_EQ(j.count("frame"), 1u);
}

// Builds up a few known bytes, reads them back through the different number notations, then shows
// that refused writes leave them unchanged.
TEST_F(DebugServer, RamAndRegisters) {
    // write_ram stores one byte, so of 1AB the low byte AB remains.
    EXPECT_EQ(ask_json("{\"cmd\":\"write_ram\",\"addr\":\"80010000\",\"val\":\"1AB\"}")["ok"], true);
    // 2147549185 is 0x80010001, one past the byte written above, so the three bytes from
    // 0x80010000 now read ab 0a 0b. The mixed-case hex digits are accepted.
    EXPECT_EQ(ask_json("{\"cmd\":\"write_bulk\",\"addr\":2147549185,\"hex\":\"0A0b\"}")["ok"], true);
    // Quoted hex with or without 0x and an unquoted decimal name the same address.
    for (const char* a : {"\"0x80010000\"", "\"80010000\"", "2147549184"}) {
        json j = ask_json(std::string("{\"cmd\":\"read_ram\",\"id\":6,\"addr\":") + a + ",\"len\":3}");
        EXPECT_EQ(j["hex"], "ab0a0b") << a;
        EXPECT_EQ(j["addr"], "0x80010000");
    }
    // A length of 0 is raised to one byte and not answered with an empty text.
    EXPECT_EQ(ask_json("{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":0}")["hex"], "ab");
    // A fraction is cut to its whole part; a number past int is a bad value (the default).
    EXPECT_EQ(ask_json("{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":2.9}")["hex"], "ab0a");
    // The 16 words are the default count. 2147483648 is one more than the largest 32-bit int, and
    // the two huge values check that an out-of-range number is not converted to an int first.
    for (const char* count : {"1e300", "-1e300", "2147483648.0"})
        EXPECT_EQ(ask_json(std::string("{\"cmd\":\"mem_words\",\"addr\":\"80010000\",\"count\":") + count + "}")["words"].size(), 16u)
            << count;
    json w = ask_json("{\"cmd\":\"mem_words\",\"addr\":\"80010000\",\"count\":2}");
    // The word is read in the guest's little-endian order: the bytes ab 0a 0b 00 make 0x000B0AAB.
    EXPECT_EQ(w["words"][0], "0x000B0AAB");

    struct Bulk {
        const char* body;
        const char* error;  // null: accepted
    };
    // Main RAM ends at 801FFFFF, so one byte there is accepted and two are refused. The row with
    // zz00 gets the range error, so the range is checked before the digits. 4294967296 is 2 to the
    // power 32, one past the largest address, and three hex digits fail because they do not make
    // whole bytes.
    const Bulk bulk[] = {
        {"\"addr\":\"0x\",\"hex\":\"00\"", "bad addr"},
        {"\"addr\":\"123456789\",\"hex\":\"00\"", "bad addr"},
        {"\"addr\":\"0x800100000\",\"hex\":\"00\"", "bad addr"},
        {"\"addr\":4294967296,\"hex\":\"00\"", "bad addr"},
        {"\"addr\":0,\"hex\":\"00\"", nullptr},
        {"\"addr\":\"80010000\",\"hex\":\"ABC\"", "hex must contain 1 to 1024 complete bytes"},
        {"\"addr\":\"80010000\",\"hex\":\"\"", "hex must contain 1 to 1024 complete bytes"},
        {"\"addr\":\"801FFFFF\",\"hex\":\"00\"", nullptr},
        {"\"addr\":\"801FFFFF\",\"hex\":\"0000\"", "write outside contiguous main RAM"},
        {"\"addr\":\"1F800000\",\"hex\":\"00\"", "write outside contiguous main RAM"},
        {"\"addr\":\"801FFFFF\",\"hex\":\"zz00\"", "write outside contiguous main RAM"},
        {"\"addr\":\"80010000\",\"hex\":\"0g\"", "bad hex"},
        {"\"x\":1", "missing or invalid hex string"},
    };
    for (const Bulk& b : bulk) {
        json j = ask_json(std::string("{\"cmd\":\"write_bulk\",") + b.body + "}");
        if (b.error)
            EXPECT_EQ(j["error"], b.error) << b.body;
        else
            EXPECT_EQ(j["ok"], true) << b.body;
    }
    // Several refused rows aimed at this address; the two bytes from the start of the test must
    // still be there.
    EXPECT_EQ(ask_json("{\"cmd\":\"read_ram\",\"addr\":\"80010000\",\"len\":2}")["hex"], "ab0a") << "refused writes wrote";
    EXPECT_EQ(ask_json("{\"cmd\":\"read_ram\"}")["error"], "missing addr");
    // Not JSON at all (a leading zero): refused before any command runs.
    EXPECT_EQ(ask_json("{\"cmd\":\"write_bulk\",\"addr\":010,\"hex\":\"00\"}")["error"], "malformed JSON request");
    EXPECT_EQ(ask_json("{\"cmd\":\"write_ram\",\"addr\":\"80010000\"}")["error"], "missing val");

    // Written straight into the shared CPU state. get_registers must show these values, so the
    // handler reads the object given to debug_server_set_cpu.
    g_ctx.r[4] = 0x12345678;
    g_ctx.pc = 0x80010040;
    g_ctx.hi = 7;
    json r = ask_json("{\"cmd\":\"get_registers\",\"id\":11}");
    EXPECT_EQ(r["id"], 11);
    // Fatal, because the next line indexes the array. The values are texts padded to eight hex
    // digits, as the 7 in hi shows.
    ASSERT_EQ(r["gpr"].size(), 32u);
    EXPECT_EQ(r["gpr"][4], "0x12345678");
    EXPECT_EQ(r["pc"], "0x80010040");
    EXPECT_EQ(r["hi"], "0x00000007");
}

// Records three frames with one snapshot slot armed, then looks at that history through the
// single-frame, range and file-dump views.
TEST_F(DebugServer, ControlFramesSnapshotsAndWatch) {
    // The synchronous stepping commands answer that they are gone.
    for (const char* c : {"pause", "continue", "step", "run_to_frame"}) {
        json j = ask_json(std::string("{\"cmd\":\"") + c + "\"}");
        EXPECT_EQ(j["ok"], false);
        EXPECT_NE(j["error"].get<std::string>().find(std::string(c) + " is removed"), std::string::npos);
    }
    // Frames come from the per-VBlank recorder; a snapshot slot captures RAM.
    psx_host_write_byte(0x80030010, 0x5A);
    // Set before the frames are recorded, because a frame holds the snapshot data of the slots
    // that were active when it was recorded.
    EXPECT_EQ(ask_json("{\"cmd\":\"set_snapshot\",\"slot\":1,\"addr\":\"80030000\"}")["ok"], true);
    // The three calls below record frames first, first + 1 and first + 2, and leave the counter at
    // first + 3. That is why newest is first + 2 and a request for first + 3 finds nothing.
    uint64_t first = s_frame_count;
    // Put in place before recording: get_frame must return the value captured with the frame.
    g_ctx.cop0[kCop0Sr] = 0x40000401;
    for (int i = 0; i < 3; ++i) debug_server_record_frame();
    EXPECT_EQ(ask_json("{\"cmd\":\"frame\"}")["frame"], first + 3);
    json h = ask_json("{\"cmd\":\"history\"}");
    EXPECT_EQ(h["newest"], first + 2);
    json f = ask_json("{\"cmd\":\"get_frame\",\"frame\":" + std::to_string(first + 1) + "}");
    EXPECT_EQ(f["cop0_sr"], "0x40000401");
    EXPECT_EQ(f["verify_pass"], -1);
    json rr = ask_json("{\"cmd\":\"read_frame_ram\",\"frame\":" + std::to_string(first) + ",\"addr\":\"80030010\",\"len\":1}");
    EXPECT_EQ(rr["hex"], "5a");
    // The slot starts at 80030000 and was given no length. Offset 10h was captured, while offset
    // 90h lies beyond the default size and is answered with an error instead of other data.
    EXPECT_EQ(ask_json("{\"cmd\":\"read_frame_ram\",\"frame\":" + std::to_string(first) + ",\"addr\":\"80030090\"}")["error"],
              "address not in any snapshot region for this frame");
    EXPECT_EQ(ask_json("{\"cmd\":\"get_frame\",\"frame\":" + std::to_string(first + 3) + "}")["error"], "frame not in buffer");
    EXPECT_EQ(ask_json("{\"cmd\":\"frame_range\",\"start\":10,\"end\":209}")["error"], "max 200 frames per request");
    EXPECT_EQ(ask_json("{\"cmd\":\"frame_range\",\"start\":10,\"end\":208}")["frames"].size(), 199u);
    // A start past the end is an empty window and not an error.
    EXPECT_EQ(ask_json("{\"cmd\":\"frame_range\",\"start\":5,\"end\":4}")["frames"], json::array());
    // A window ending at the largest frame number ends too.
    for (const char* c : {"frame_range", "frame_timeseries"}) {
        // 2147483647 is the largest int, so a loop that counts an int up until it passes the end
        // would overflow and not stop. Two entries must come back even though no such frames were
        // recorded.
        json top = ask_json(std::string("{\"cmd\":\"") + c + "\",\"start\":2147483646,\"end\":2147483647}");
        // The two commands name their arrays differently: frames for frame_range, ts for the time
        // series.
        json& items = top[std::string(c) == "frame_range" ? "frames" : "ts"];
        ASSERT_EQ(items.size(), 2u) << c;
        if (std::string(c) == "frame_range") {
            EXPECT_EQ(items[1]["frame"], 2147483647);
        }
    }
    // The freeze dump's view of the same ring: the newest two, oldest first.
    FILE* tf = std::tmpfile();
    // The dump writes to a stdio stream, so a temporary file stands in for the freeze report. The
    // buffer below starts zeroed and is filled to one byte less than its size, so the text is
    // terminated for the parser.
    debug_server_freeze_dump_frame_history_json(tf, 2);
    std::rewind(tf);
    char text[4096] = {};
    EXPECT_GT(std::fread(text, 1, sizeof text - 1, tf), 0u);
    std::fclose(tf);
    json dump = json::parse(text);
    ASSERT_EQ(dump.size(), 2u);
    EXPECT_EQ(dump[0]["frame"], first + 1);
    EXPECT_EQ(dump[1]["sr"], "0x40000401");
    for (const char* slot : {"4", "-1"})
        EXPECT_EQ(ask_json(std::string("{\"cmd\":\"set_snapshot\",\"slot\":") + slot + ",\"addr\":\"100\"}")["error"],
                  "invalid slot (0-3)");
    // Address 0 switches the slot off, which also keeps the frames of later tests free of this
    // snapshot.
    EXPECT_EQ(ask_json("{\"cmd\":\"set_snapshot\",\"slot\":1,\"addr\":\"0\"}")["ok"], true);
    EXPECT_EQ(ask_json("{\"cmd\":\"get_snapshots\"}")["snapshots"][1]["active"], 0);

    // A watch could never report here (no connection outlives its request): it says so.
    json w = ask_json("{\"cmd\":\"watch\",\"addr\":\"80030010\"}");
    // Refusing at once is the useful answer, since a client that got an ok would wait for reports
    // that cannot arrive.
    EXPECT_EQ(w["ok"], false);
    EXPECT_NE(w["error"].get<std::string>().find("not available in this build"), std::string::npos);
    EXPECT_EQ(ask_json("{\"cmd\":\"unwatch\",\"addr\":\"80030010\"}")["error"], "watchpoint not found");
    EXPECT_EQ(ask_json("{\"cmd\":\"watch\"}")["error"], "missing addr");
}

// The break works once per arming: the range holds lo but not hi, a hit stores the target and
// stack pointer and disarms it, and arming again clears the stored hit but not the count.
TEST_F(DebugServer, DirtyBreakArmsLatchesAndClears) {
    EXPECT_EQ(ask_json("{\"cmd\":\"dirty_break_range\",\"lo\":\"80010010\",\"hi\":\"80010010\"}")["error"],
              "invalid range");
    EXPECT_EQ(ask_json("{\"cmd\":\"dirty_break_range\",\"lo\":\"80010010\"}")["error"], "missing hi");
    json arm = ask_json("{\"cmd\":\"dirty_break_range\",\"lo\":\"0x80010000\",\"hi\":\"80010010\"}");
    EXPECT_EQ(arm["active"], true);
    EXPECT_EQ(arm["hi"], "0x80010010");
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010, &g_ctx), 0);  // hi is outside
    // Register 29 is the MIPS stack pointer. It is set before the hit because the hit stores its
    // value for dirty_break_state.
    g_ctx.r[29] = 0x801FFF00;
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010008, &g_ctx), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010008, &g_ctx), 0);  // disarmed by the hit
    json st = ask_json("{\"cmd\":\"dirty_break_state\"}");
    EXPECT_EQ(st["active"], false);
    EXPECT_EQ(st["target"], "0x80010008");
    EXPECT_EQ(st["sp"], "0x801FFF00");
    // Remembered because the count runs on through arming and clearing; the test compares with
    // this value and does not assume a total.
    const uint64_t hits = st["hits"];
    // The reply does not matter here; arming is done for its effect on the stored target.
    ask_json("{\"cmd\":\"dirty_break_range\",\"lo\":\"0x80010000\",\"hi\":\"80010010\"}");
    EXPECT_EQ(ask_json("{\"cmd\":\"dirty_break_state\"}")["target"], "0x00000000");  // latch cleared, count kept
    EXPECT_EQ(ask_json("{\"cmd\":\"dirty_break_clear\"}")["ok"], true);
    json cleared = ask_json("{\"cmd\":\"dirty_break_state\"}");
    EXPECT_EQ(cleared["active"], false);
    EXPECT_EQ(cleared["hits"], hits);
}

TEST_F(DebugServer, RecorderTakesReadsOfTheArmedFrameInTheReadWindow) {
    // Without a read window arming would record nothing: refused.
    json no = ask_json("{\"cmd\":\"record_frame\",\"frame\":3}");
    EXPECT_EQ(no["ok"], false);
    EXPECT_NE(no["error"].get<std::string>().find("no read window"), std::string::npos);
    // The read window and the armed frame come from the environment at start;
    // a restart binds the same port again.
    debug_server_shutdown();
    // Set after the old server is down and before the new one starts, as the values are read at
    // start. They are removed right after, so no later start in this process picks them up.
    setenv("PSX_READ_WATCH", "0x1000,0x1010", 1);
    setenv("PSX_RECORD_FRAME", std::to_string(s_frame_count).c_str(), 1);
    // The fixture's port number is reused so that port_ stays right for this test and the ones
    // that follow.
    debug_server_init(port_);
    unsetenv("PSX_READ_WATCH");
    unsetenv("PSX_RECORD_FRAME");
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    ASSERT_TRUE(listening);
    // The window was given as 0x1000 to 0x1010 and this address still falls in it, so the
    // 0x80000000 segment bits do not count in the comparison. This host write does not appear in
    // the record; the read after it does.
    psx_host_write_byte(0x80001008, 0x42);
    psx_read_word(0x80001008);
    psx_read_word(0x80001010);  // outside the window
    json d = ask_json("{\"cmd\":\"record_frame_dump\"}");
    ASSERT_EQ(d["total"], 1) << d.dump();
    EXPECT_EQ(d["entries"][0]["kind"], "ramr");
    EXPECT_EQ(d["entries"][0]["val"], "0x00000042");
    // The kind acts as a filter: the one entry is of another kind, so the list is empty.
    EXPECT_EQ(ask_json("{\"cmd\":\"record_frame_dump\",\"kind\":3}")["entries"], json::array());
    // Re-arming for another frame clears the recorder.
    json r = ask_json("{\"cmd\":\"record_frame\",\"frame\":-5}");
    // Any negative frame asked for here, such as -5, is reported as -1, the state with no frame
    // armed.
    EXPECT_EQ(r["armed_frame"], -1);
    EXPECT_EQ(ask_json("{\"cmd\":\"record_frame_dump\"}")["total"], 0);
    // Only one listener per port.
    EXPECT_LT(plat_socket_listen_loopback(port_, 1, nullptr, nullptr), 0);
}

// A 320x240 15-bit display at VRAM 0,0 with a known pattern.
void setup_display() {
    // The reset comes first because it puts the display registers back to their defaults and would
    // undo the settings that follow.
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x05000000u);
    // The horizontal range runs from 260h to C60h, which is 2560 video clocks; at 8 clocks per dot
    // in this mode that makes 320 dots.
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x010u);
    gpu_write_gp1(0x03000000u);  // display on
    uint16_t* vram = gpu_get_vram();
    // Red follows x, green follows y and blue follows x + y, 5 bits each, so a picture shifted by
    // a column or a row shows other colours. At x 5, y 17 the pixel holds red 5, green 17 and blue
    // 22. The pattern repeats after 32 dots.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t((x & 31) | ((y & 31) << 5) | (((x + y) & 31) << 10));
}

TEST_F(DebugServer, ScreenshotIsAValidPngOfTheDisplay) {
    setup_display();
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // The display size is confirmed first, so a wrong register setting is not mistaken for a wrong
    // screenshot.
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    json j = ask_json("{\"cmd\":\"screenshot\",\"id\":3,\"path\":\"shot.png\"}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["width"], 320);
    EXPECT_EQ(j["path"], "shot.png");
    int w = 0, h = 0, n = 0;
    // The last argument asks for three channels whatever the file holds, so the pixel offsets
    // below can count 3 bytes per dot.
    unsigned char* px = stbi_load((out_dir_ / "shot.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Compares the first and last row and column, where an off-by-one would show, and one point
    // inside. The expected colour comes from the GPU's own conversion.
    for (int y : {0, 17, 239})
        for (int x : {0, 5, 319}) {
            uint8_t r, g, b;
            gpu_display_pixel_rgb(&info, uint32_t(x), uint32_t(y), &r, &g, &b);
            const unsigned char* p = px + (y * w + x) * 3;
            EXPECT_EQ(p[0], r);
            EXPECT_EQ(p[1], g);
            EXPECT_EQ(p[2], b);
        }
    stbi_image_free(px);
    // The server may overwrite its own file; other commands write there too.
    EXPECT_EQ(ask_json("{\"cmd\":\"screenshot_file\",\"path\":\"shot.png\"}")["ok"], true);
    // With no enlarged rendering in use here, the high-resolution command delivers the plain
    // picture and says so with scale 1.
    json hi = ask_json("{\"cmd\":\"screenshot_hires\",\"path\":\"hires.png\"}");
    EXPECT_EQ(hi["scale"], 1);
    EXPECT_EQ(hi["width"], 320);
    // Without a path the command falls back to its own file name and reports it. The picture
    // covers 512 by 240 dots, independent of the display width.
    EXPECT_EQ(ask_json("{\"cmd\":\"dump_buffer\",\"y\":16}")["path"], "psx_buffer.png");
    unsigned char* buf = stbi_load((out_dir_ / "psx_buffer.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 240);
    stbi_image_free(buf);
}

// The capture shows the visible window: with GP1(06h) = CA0220h (320 dots,
// 40h clocks early) column 0 is VRAM x 8; a 640x480 24-bit interlaced
// picture comes out whole, both fields.
TEST_F(DebugServer, ScreenshotShowsTheVisibleWindow) {
    setup_display();
    // Starting 40h clocks early means 64 / 8 = 8 dots lie left of the visible edge, so column 0
    // shows VRAM x 8 and column 5 shows x 13.
    gpu_write_gp1(0x06000000u | 0xCA0220u);
    ASSERT_EQ(ask_json("{\"cmd\":\"screenshot_file\",\"path\":\"win.png\"}")["ok"], true);
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load((out_dir_ / "win.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 320);
    // A 5-bit colour becomes 8 bits by repeating its top bits at the bottom: 8 gives 64 | 2 = 66,
    // and 13 below gives 104 | 3 = 107.
    EXPECT_EQ(px[0], (8 << 3) | (8 >> 2));        // red of VRAM (8, 0)
    EXPECT_EQ(px[3 * 5], (13 << 3) | (13 >> 2));  // column 5: VRAM x 13
    stbi_image_free(px);

    uint16_t* vram = gpu_get_vram();
    // The expected value of byte x in row y. Multiples of 7 repeat after 256 bytes, so x >> 8 is
    // added to make a row that is off by 256 bytes stand out.
    auto byte_at = [](int x, int y) { return uint8_t(x * 7 + y * 13 + (x >> 8)); };
    // A 24-bit row takes 640 * 3 = 1920 bytes, which is 960 VRAM cells and fits the 1024 of a
    // line. Two bytes go into a cell, the lower one first, so colours straddle cell borders.
    for (int y = 0; y < 480; ++y)
        for (int b = 0; b < 640 * 3; b += 2)
            vram[y * 1024 + b / 2] = uint16_t(byte_at(b, y) | byte_at(b + 1, y) << 8);
    gpu_write_gp1(0x08000037u);
    gpu_write_gp1(0x07000000u | 0x07E018u);
    // Back to the standard horizontal range, which the first half of the test had moved. At this
    // width a dot takes 4 clocks, so the same 2560 clocks hold 640 dots.
    gpu_write_gp1(0x06000000u | 0xC60u << 12 | 0x260u);
    json j = ask_json("{\"cmd\":\"screenshot_file\",\"path\":\"big.png\"}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["width"], 640);
    EXPECT_EQ(j["height"], 480);
    px = stbi_load((out_dir_ / "big.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // Mismatches are counted and checked once, since a check per byte could print up to 640 * 480
    // * 3 = 921600 failures.
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int b = 0; b < 640 * 3; ++b) wrong += px[y * 640 * 3 + b] != byte_at(b, y);
    EXPECT_EQ(wrong, 0);
    stbi_image_free(px);
}

TEST_F(DebugServer, FileCommandsStayInTheOutputFolder) {
    setup_display();
    // The file comes from the test and not from the server, so the server has no record of having
    // written it and must not replace it. The temporary stream is closed at the end of the
    // statement.
    std::ofstream(out_dir_ / "theirs.png") << "not ours";
    fs::create_directories(out_dir_ / "sub");
    struct Case {
        const char* path;
        const char* error;
    };
    // The row with backslashes reaches the server as sub\..\x.png, so a backslash counts as a
    // separator too. A path that ends in a slash names no file. The folder that does not exist is
    // not created; opening the file fails instead.
    const Case cases[] = {
        {"/tmp/abs.png", "path must be relative"},
        {"../up.png", "path must be relative"},
        {"sub/../../up.png", "path must be relative"},
        {"sub\\\\..\\\\x.png", "path must be relative"},
        {"sub/", "path must be relative"},
        {"theirs.png", "file exists and was not written by the debug server"},
        {"nosuchdir/x.png", "cannot open file"},
    };
    for (const Case& c : cases) {
        json j = ask_json(std::string("{\"cmd\":\"screenshot_file\",\"path\":\"") + c.path + "\"}");
        EXPECT_EQ(j["ok"], false) << c.path;
        // rfind with position 0 tests for a beginning, so an error may go on after the expected
        // words.
        EXPECT_EQ(j["error"].get<std::string>().rfind(c.error, 0), 0u) << c.path << ": " << j.dump();
    }
    std::string theirs;
    // Read back to show that the refused request neither emptied nor replaced the file.
    std::getline(std::ifstream(out_dir_ / "theirs.png"), theirs);
    EXPECT_EQ(theirs, "not ours");
    EXPECT_FALSE(fs::exists(out_dir_.parent_path() / "up.png"));
    EXPECT_EQ(ask_json("{\"cmd\":\"screenshot_file\",\"path\":\"sub/in.png\"}")["ok"], true);

    // Commands this state cannot serve say so (the software renderer has a
    // wide compositor, but no native-wide frame is drawn here).
    EXPECT_EQ(ask_json("{\"cmd\":\"wide_shot\"}")["error"],
              "native-wide not engaged (extra=0; need a wide game frame)");
    EXPECT_EQ(ask_json("{\"cmd\":\"overlay_image\",\"panel\":\"rewind\",\"path\":\"o.png\"}")["error"],
              "overlay is not open");
    EXPECT_EQ(ask_json("{\"cmd\":\"overlay_image\",\"panel\":\"x\",\"path\":\"o.png\"}")["error"],
              "panel must be save_states or rewind");
    EXPECT_EQ(ask_json("{\"cmd\":\"overlay_image\",\"panel\":\"rewind\"}")["error"], "panel and path required");
    // The rewind strip while it is shown, and the status of its history.
    psx_rewind_reset_for_test();
    // The variable is needed just while the rewind is configured and is removed again so that
    // later configurations do not see it.
    setenv("PSX_REWIND", "1", 1);
    psx_rewind_configure(1, 0x80010000u);
    unsetenv("PSX_REWIND");
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_EQ(ask_json("{\"cmd\":\"overlay_image\",\"panel\":\"rewind\",\"path\":\"o.png\"}")["error"],
              "overlay is not open");  // the slide has not started
    // Two ticks are needed: the first gives the slide its starting time, the second moves it on by
    // 180, after which there is a strip to draw.
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1180);
    json img = ask_json("{\"cmd\":\"overlay_image\",\"panel\":\"rewind\",\"path\":\"rw.png\"}");
    EXPECT_EQ(img["ok"], true) << img.dump();
    EXPECT_EQ(img["width"], 640);
    EXPECT_EQ(img["height"], 176);
    int iw = 0, ih = 0, ic = 0;
    stbi_uc* decoded = stbi_load((out_dir_ / "rw.png").c_str(), &iw, &ih, &ic, 3);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(iw, 640);
    EXPECT_EQ(ih, 176);
    EXPECT_EQ(decoded[0], 0x10);  // the background's red
    stbi_image_free(decoded);
    // The save-state menu's picture while it is open, and both menus' status.
    EXPECT_EQ(ask_json("{\"cmd\":\"overlay_image\",\"panel\":\"save_states\",\"path\":\"o.png\"}")["error"],
              "overlay is not open");
    // Slot 15 is asked for, but the status further down reports 11, the value the menu limits it
    // to.
    psx_savestate_menu_set_state(1, 15);
    psx_savestate_menu_set_unavailable("NO");
    json menu = ask_json("{\"cmd\":\"overlay_image\",\"panel\":\"save_states\",\"path\":\"ss.png\"}");
    EXPECT_EQ(menu["width"], 640) << menu.dump();
    EXPECT_EQ(menu["height"], 480);
    json os = ask_json("{\"cmd\":\"overlay_status\"}");
    EXPECT_EQ(os["save_menu_open"], true) << os.dump();
    EXPECT_EQ(os["save_slot"], 11);
    EXPECT_EQ(os["save_unavailable"], true);
    // Still open from the toggle above: the two overlays report their state independently of each
    // other.
    EXPECT_EQ(os["rewind_open"], true);
    EXPECT_EQ(os["rewind_blocked"], false);
    // Both overlays are process-wide state, so this and the rewind reset below keep them from
    // appearing in later tests.
    psx_savestate_menu_reset_for_test();
    json st = ask_json("{\"cmd\":\"rewind_status\"}");
    EXPECT_EQ(st["enabled"], true) << st.dump();
    EXPECT_EQ(st["open"], true);
    EXPECT_EQ(st["title_blocked"], false);
    EXPECT_EQ(st["snaps"], 0);
    psx_rewind_reset_for_test();
    g_headless = 1;  // no window to read back
    EXPECT_EQ(ask_json("{\"cmd\":\"present_shot\"}")["error"],
              "present_shot unavailable (headless)");
    // Must be put back, since a later test takes present shots through a real window and would be
    // refused.
    g_headless = 0;

    // The display stays off after this test; later tests that take screenshots call setup_display,
    // which switches it on again. The refusal must not leave a file behind either.
    gpu_write_gp1(0x03000001u);  // display off
    EXPECT_EQ(ask_json("{\"cmd\":\"screenshot_file\",\"path\":\"off.png\"}")["error"], "display disabled");
    EXPECT_FALSE(fs::exists(out_dir_ / "off.png"));
}

// A folder link inside the output folder leads nowhere: every command that
// writes a file refuses a path through it (at any depth), and writes nothing
// where it points; plain sub-folders keep working for the same commands.
TEST_F(DebugServer, OutputCommandsRefusePathsThroughFolderLinks) {
    setup_display();
    // Gives host_osd_shot something to draw. With no text it would fail for that reason and the
    // plain path check below would not pass.
    host_osd_set_status("ST");
    // The suffix is added to the folder's full name, so this folder lies beside the output folder
    // and not in it.
    const fs::path outside = out_dir_.string() + "_outside";
    fs::create_directories(outside);
    fs::create_directories(out_dir_ / "plain" / "deeper");
    std::error_code ec;
    fs::create_directory_symlink(outside, out_dir_ / "link", ec);
    fs::create_directory_symlink(outside, out_dir_ / "plain" / "link2", ec);
    // Points to a folder inside the output folder and is refused all the same: the rule looks at
    // the link, not at where it leads.
    fs::create_directory_symlink(out_dir_ / "plain", out_dir_ / "inward", ec);
    const char* commands[] = {"screenshot", "screenshot_file", "screenshot_hires", "dump_buffer", "host_osd_shot"};
    for (const char* cmd : commands) {
        for (const char* path : {"link/x.png", "plain/link2/x.png", "inward/x.png"}) {
            json j = ask_json(std::string("{\"cmd\":\"") + cmd + "\",\"path\":\"" + path + "\"}");
            EXPECT_EQ(j["ok"], false) << cmd << " " << path;
            EXPECT_EQ(j["error"].get<std::string>().rfind("path leads through a link", 0), 0u)
                << cmd << " " << path << ": " << j.dump();
        }
        // The same command with a nested real folder must succeed; without this the refusals could
        // come from sub-folders being rejected altogether.
        const std::string mine = std::string("plain/deeper/") + cmd + ".png";
        json ok = ask_json(std::string("{\"cmd\":\"") + cmd + "\",\"path\":\"" + mine + "\"}");
        EXPECT_EQ(ok["ok"], true) << cmd << ": " << ok.dump();
        EXPECT_TRUE(fs::exists(out_dir_ / mine)) << mine;
    }
    // A shot written later is refused at the request.
    json j = ask_json("{\"cmd\":\"present_shot\",\"path\":\"link/x.png\"}");
    EXPECT_EQ(j["error"].get<std::string>().rfind("path leads through a link", 0), 0u) << j.dump();
    // A return of 0 means that no shot is waiting, so the next present has nothing to write.
    EXPECT_EQ(present_shot_take(nullptr, 0), 0) << "a refused path was staged";
    // Checked on the folder itself, because a file could have been written in spite of an error
    // reply.
    EXPECT_TRUE(fs::is_empty(outside));
    host_osd_set_status(nullptr);
    fs::remove_all(outside);
}

// post_shader loads presets from the shader folders only: a relative name
// found in one of them, never an absolute path, ".." or a name through a
// folder link. A preset that does not parse is reported without its words.
TEST_F(DebugServer, PostShaderReadsPresetsFromTheShaderFoldersOnly) {
    // The first folder holds the broken preset and the link, the second the good one, so loading
    // soft.pfx also shows that the search goes on to the second folder.
    const fs::path first = out_dir_.string() + "_shaders_a", second = out_dir_.string() + "_shaders_b";
    const fs::path outside = out_dir_.string() + "_not_shaders";
    for (const fs::path& p : {first, second, outside}) fs::create_directories(p);
    std::ofstream(second / "soft.pfx") << "pfx 1\npass a\nshader builtin:blur\n";
    std::ofstream(first / "secret.pfx") << "pfx 1\npass a\nshader builtin:blur\nsecretword here\n";
    std::ofstream(outside / "far.pfx") << "pfx 1\npass a\nshader builtin:blur\n";
    fs::create_directory_symlink(outside, first / "link");
    // list holds pointers into these strings, so dirs has to stay alive as long as list is in use.
    const std::string dirs[] = {first.string(), second.string()};
    const char* list[] = {dirs[0].c_str(), dirs[1].c_str()};
    debug_server_set_shader_folders(list, 2);
    auto ask_path = [&](const std::string& p) {
        return ask_json("{\"cmd\":\"post_shader\",\"id\":4,\"path\":\"" + p + "\"}");
    };
    // The first three names lead to a preset that exists and is well formed, so their refusal
    // comes from the path rule. All four get the same text, so the reply does not reveal whether a
    // file exists elsewhere.
    for (const std::string& bad : {(outside / "far.pfx").string(), std::string("../") + outside.filename().string() +
                                       "/far.pfx", std::string("link/far.pfx"), std::string("missing.pfx")}) {
        json j = ask_path(bad);
        EXPECT_EQ(j["ok"], false) << bad << ": " << j.dump();
        EXPECT_EQ(j["error"], "path must name a preset file inside a shader folder") << bad;
    }
    json j = ask_path("soft.pfx");
    EXPECT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["loaded"], 1) << j.dump();
    EXPECT_EQ(j["path"], (second / "soft.pfx").string());
    // The first three lines are valid and the fourth is not. The reply reports the failure, and
    // the whole reply is searched for the offending word so that file contents cannot leak through
    // any field.
    j = ask_path("secret.pfx");
    EXPECT_EQ(j["loaded"], 0) << j.dump();
    EXPECT_EQ(j.dump().find("secretword"), std::string::npos) << j.dump();
    EXPECT_EQ(j["status"].get<std::string>().rfind("not loaded", 0), 0u) << j.dump();
    // An empty path is not an error but leaves no preset loaded.
    EXPECT_EQ(ask_path("")["loaded"], 0);
    // Taken back before the folders are deleted and before dirs goes out of scope.
    debug_server_set_shader_folders(nullptr, 0);
    for (const fs::path& p : {first, second, outside}) fs::remove_all(p);
}

// Width, height and the first pixel of a PNG in the output folder; 0 x 0 when it does not decode.
struct PngLook {
    int w = 0, h = 0;
    unsigned char rgb[3] = {};
};
PngLook look_at(const fs::path& file) {
    PngLook l;
    int n = 0;
    unsigned char* px = stbi_load(file.string().c_str(), &l.w, &l.h, &n, 3);
    // Returns a fresh object so that nothing the decoder left in the sizes of a broken file
    // reaches the caller.
    if (!px) return PngLook{};
    std::memcpy(l.rgb, px, 3);
    stbi_image_free(px);
    return l;
}

// An image the server wrote earlier is written again through a temporary
// file renamed over its name: a hard link put in its place (to a file
// outside the folder) is replaced, never written through, and nothing
// temporary is left behind.
TEST_F(DebugServer, AFileWrittenAgainReplacesItsNameAndNeverWritesThroughALink) {
    setup_display();
    host_osd_set_status("ST");
    const char* commands[] = {"screenshot", "screenshot_file", "screenshot_hires", "dump_buffer", "host_osd_shot"};
    for (const char* cmd : commands) {
        const std::string name = std::string("again_") + cmd + ".png";
        const fs::path victim = out_dir_.string() + "_victim_" + cmd;
        std::ofstream(victim) << "victim";
        const std::string ask_text = std::string("{\"cmd\":\"") + cmd + "\",\"path\":\"" + name + "\"}";
        // The first request makes the server the writer of this name. Without it the second one
        // would be refused as a file that the server did not write, and the replacement would not
        // be reached.
        ASSERT_EQ(ask_json(ask_text)["ok"], true) << cmd;
        fs::remove(out_dir_ / name);
        // A hard link is the same file under a second name. Opening it for writing would empty the
        // victim, and a check for symbolic links would not notice it.
        fs::create_hard_link(victim, out_dir_ / name);
        json j = ask_json(ask_text);
        EXPECT_EQ(j["ok"], true) << cmd << ": " << j.dump();
        std::string kept;
        std::getline(std::ifstream(victim), kept);
        EXPECT_EQ(kept, "victim") << cmd << " wrote through the link";
        // Shows that the name now belongs to a new file, so the link itself was replaced; the line
        // after it confirms that the new file is a readable picture.
        EXPECT_FALSE(fs::equivalent(victim, out_dir_ / name)) << cmd;
        EXPECT_GT(look_at(out_dir_ / name).w, 0) << cmd;
        fs::remove(victim);
    }
    // The renamed temporary files would carry .tmp. in their names. The folder is scanned once,
    // after all five commands.
    for (const auto& e : fs::directory_iterator(out_dir_))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    host_osd_set_status(nullptr);
}

TEST_F(DebugServer, HostOsdShotWritesTheOnScreenText) {
    // Clears any text an earlier test left, so that the request below finds no image to write.
    host_osd_reset();
    EXPECT_EQ(ask_json("{\"cmd\":\"host_osd_shot\"}")["error"], "need path");
    EXPECT_EQ(ask_json("{\"cmd\":\"host_osd_shot\",\"path\":\"osd.png\"}")["error"], "no host OSD text image");
    EXPECT_FALSE(fs::exists(out_dir_ / "osd.png"));
    host_osd_set_status("ST");
    EXPECT_EQ(ask_json("{\"cmd\":\"host_osd_shot\",\"path\":\"../osd.png\"}")["error"].get<std::string>().rfind(
                  "path must be relative", 0),
              0u);
    json j = ask_json("{\"cmd\":\"host_osd_shot\",\"id\":7,\"path\":\"osd.png\"}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["id"], 7);
    // Two characters of 16 pixels plus the margins, on the OSD's dark grey.
    EXPECT_EQ(j["width"], 40);
    EXPECT_EQ(j["height"], 24);
    // The file must agree with the size given in the reply, and its first pixel lies in the
    // margin, so it shows the background and not a letter.
    PngLook l = look_at(out_dir_ / "osd.png");
    EXPECT_EQ(l.w, 40);
    EXPECT_EQ(l.h, 24);
    EXPECT_EQ(l.rgb[0], 0x20);
    EXPECT_EQ(l.rgb[2], 0x20);
    host_osd_set_status(nullptr);
}

// A present shot has two stages: the request checks the path and stages it, the next present
// writes the file. The sequence number links the two.
TEST_F(DebugServer, PresentShotIsWrittenAtTheNextPresent) {
    std::ofstream(out_dir_ / "theirs_present.png") << "not ours";
    // Refused at the request, before anything is staged.
    const std::pair<const char*, const char*> refused[] = {
        {"../p.png", "path must be relative"},
        {"theirs_present.png", "file exists and was not written by the debug server"},
    };
    for (const auto& [path, error] : refused) {
        json j = ask_json(std::string("{\"cmd\":\"present_shot\",\"path\":\"") + path + "\"}");
        EXPECT_EQ(j["error"].get<std::string>().rfind(error, 0), 0u) << path << ": " << j.dump();
    }
    EXPECT_EQ(present_shot_take(nullptr, 0), 0) << "a refused path was staged";

    // The dummy video driver allows a window without a screen. SDL reads the variable when it
    // starts, so it is set before Init.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_TRUE(sdl3::Init(sdl3::kInitVideo | sdl3::kInitEvents)) << sdl3::GetError();
    sdl_window = sdl3::CreateWindow("t", 640, 480, sdl3::kWindowCreateHidden);
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    json staged = ask_json("{\"cmd\":\"present_shot\",\"id\":5,\"path\":\"present.png\"}");
    ASSERT_EQ(staged["ok"], true) << staged.dump();
    EXPECT_EQ(staged["staged"], true);
    EXPECT_EQ(staged["path"], "present.png");
    EXPECT_FALSE(fs::exists(out_dir_ / "present.png"));  // nothing until the present
    // The status reports the sequence number of the last finished shot, so it must differ from the
    // staged one until the present has happened.
    EXPECT_NE(ask_json("{\"cmd\":\"present_shot_seq\"}")["seq"], staged["seq"]);
    // Runs one present on this thread, which takes the staged path and writes the file before it
    // returns; the request after it can therefore check the result without waiting.
    rewind_pause_present();
    json done = ask_json("{\"cmd\":\"present_shot_seq\"}");
    EXPECT_EQ(done["seq"], staged["seq"]);
    EXPECT_EQ(done["wrote"], 1);
    PngLook l = look_at(out_dir_ / "present.png");
    EXPECT_EQ(l.w, 640);
    EXPECT_EQ(l.h, 480);
    // The same path again: the server may overwrite its own file.
    ASSERT_EQ(ask_json("{\"cmd\":\"present_shot\",\"path\":\"present.png\"}")["ok"], true);
    rewind_pause_present();
    EXPECT_EQ(ask_json("{\"cmd\":\"present_shot_seq\"}")["wrote"], 1);
}

}  // namespace

namespace {

// The environment overrides the program's request only with the exact text 0 or 1. A value such as
// 01 counts as unset, so there the request decides.
TEST(DebugServerPolicy, EnvironmentDecidesOnlyOnExactZeroOrOne) {
    struct Case {
        const char* env;  // null: unset
        int request;
        int want;
    };
    const Case cases[] = {{"0", 1, 0}, {"1", 0, 1}, {"01", 0, 0}, {"01", 1, 1}, {nullptr, 1, 1}, {nullptr, 0, 0}};
    for (const Case& c : cases) {
        if (c.env)
            setenv("PSX_DEBUG_SERVER", c.env, 1);
        else
            unsetenv("PSX_DEBUG_SERVER");
        debug_server_request(c.request);
        EXPECT_EQ(debug_server_requested(), c.want) << (c.env ? c.env : "(unset)") << " request " << c.request;
    }
    unsetenv("PSX_DEBUG_SERVER");
    // Leaves neither the variable nor the request set for the tests that follow.
    debug_server_request(0);
}

// Uses plain TEST because it starts and stops a server of its own. Google Test runs the fixture's
// tests as one group, so the shared server is closed before or opened after this one.
TEST(DebugServerPolicy, ASecondStartChangesNothing) {
    int port = 0, listening = 0;
    // A port may be taken, so up to 200 are tried. The formula keeps them from 21000 to 49999, and
    // the process id gives test runs in parallel different starting points.
    for (int i = 0; i < 200 && !listening; ++i) {
        debug_server_init(21000 + int((::getpid() * 3 + i * 151) % 29000));
        debug_server_get_status(&listening, &port, nullptr);
    }
    ASSERT_TRUE(listening);
    // Asks for another port while the server runs. The call must neither move it nor stop it, so
    // the port read back is the first one.
    debug_server_init(port + 1);
    int again = 0;
    debug_server_get_status(nullptr, &again, nullptr);
    EXPECT_EQ(again, port);
    debug_server_shutdown();
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_FALSE(listening);
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"ping\"}\n"), "<no connect>");
}

TEST(DebugHelpers, TraceRangesAndEscaping) {
    struct Case {
        const char* text;
        int want;
        uint32_t lo0, hi0;
    };
    // A comma parts the two ends and a semicolon the ranges; blanks are allowed and numbers may be
    // hex or decimal. The result is the count of ranges, -1 for a bad or reversed range, and -2
    // when there are more than the array's two. An address such as 0x80001000 is stored as 0x1000,
    // without its segment bits.
    const Case cases[] = {
        {"", 0, 0, 0},
        {"0x1000,0x2000", 1, 0x1000, 0x2000},
        {" 0x80001000 , 0x80002000 ; 16,32", 2, 0x1000, 0x2000},
        {"0x2000,0x1000", -1, 0, 0},
        {"-1,5", -1, 0, 0},
        {"1,2;3", -1, 0, 0},
        {"1,2;3,4;5,6", -2, 1, 2},
    };
    for (const Case& c : cases) {
        DebugTraceRange r[2] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, r, 2), c.want) << c.text;
        // The stored range is compared only for rows that expect success; in the others lo0 and
        // hi0 have no effect.
        if (c.want > 0) {
            EXPECT_EQ(r[0].lo, c.lo0) << c.text;
            EXPECT_EQ(r[0].hi, c.hi0) << c.text;
        }
    }
    char out[16];
    json_escape_string(out, sizeof out, "a\"b\\c\x01");
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u0001");
    // With room for 8, one escape of 6 characters and the terminating null fit. The second one is
    // dropped whole, since half an escape would make the JSON invalid.
    json_escape_string(out, 8, "\x01\x02");
    EXPECT_STREQ(out, "\\u0001");  // the second item does not fit
    // One entry takes 12 characters with its quotes. Two of them with comma, brackets and null
    // need 28; a third adds 13 and makes 41, one too many for 40. It is left out and the array is
    // still closed properly.
    char words[40];
    size_t pos = 0;
    const uint32_t w[3] = {1, 2, 3};
    append_word_array(words, sizeof words, &pos, w, 3);
    EXPECT_STREQ(words, "[\"0x00000001\",\"0x00000002\"]");
}

// A fatal fault with the server listening halts the guest but keeps answering
// requests, until a client ends the process with quit: with the fault's
// non-zero status.
TEST_F(DebugServer, FatalHaltKeepsTheServerAnswering) {
    // The threadsafe style starts the test program afresh for the child, which then opens a server
    // with its own threads. A bare fork would carry over just the calling thread and leave the
    // server without its I/O thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {
                // The client thread is started before the halt because psx_fatal_halt does not
                // return. It sends without polling: the halted main thread has to serve the
                // request itself.
                std::string r = debug_exchange(port_, "{\"id\":7,\"cmd\":\"frame\"}\n");
                // Goes to stderr because the death test matches its pattern against that stream,
                // and it is flushed before quit ends the process.
                std::fprintf(stderr, "reply %s", r.c_str());
                std::fflush(stderr);
                debug_exchange(port_, "{\"cmd\":\"quit\"}\n");
            }).detach();
            psx_fatal_halt("test fault");
        },
        ::testing::ExitedWithCode(1),
        "FATAL: test fault .* emulation halted; TCP debug server stays live on port [0-9]+ for post-mortem ring "
        "queries[.](.|\n)*reply [{]\"id\":7,\"ok\":true,\"frame\":");
}

}  // namespace

namespace {

// Whole contents of a file, read in binary so that no byte is changed. A missing file gives an
// empty string, which then fails the comparison in the caller.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

// Each maximal run of dirty pages from the start page becomes one file named
// by the CRC of its bytes, written once.
TEST_F(DebugServer, OverlayDumpWritesEachDirtyRunOnceInsideItsFolder) {
    uint8_t* ram = memory_get_ram_ptr();
    // Multiples of 7 repeat after 256 bytes, which would make the pages identical. Adding the page
    // number gives them different contents and so different checksums and file names.
    for (uint32_t i = 0; i < 0x100000; ++i) ram[i] = uint8_t(i * 7 + (i >> 12));
    uint32_t bits[kDirtyBitmapWords] = {};
    // One bit stands for a 4 KiB page, 32 to a word: page 200 is bit 8 of word 6.
    for (uint32_t page : {2u, 3u, 5u, 200u}) bits[page / 32] |= 1u << (page % 32);
    dirty_ram_set_bitmap_words(bits, kDirtyBitmapWords);
    struct Want {
        uint32_t addr, size;
    };
    // Pages 2 and 3 touch and form one run of 0x2000 bytes; page 4 is not marked, so page 5 stands
    // alone; page 200 begins at 200 * 0x1000 = 0xC8000.
    const Want want[] = {{0x2000, 0x2000}, {0x5000, 0x1000}, {0xC8000, 0x1000}};

    // The start is given as 0 because the default one lies above the first two runs.
    json j = ask_json("{\"cmd\":\"overlay_dump\",\"lo\":\"0\",\"dir\":\"ovl\"}");
    ASSERT_EQ(j["ok"], true) << j.dump();
    ASSERT_EQ(j["regions"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const json& r = j["regions"][i];
        char addr[16], crc[16], file[16];
        const uint32_t c = crc32_compute(ram + want[i].addr, want[i].size);
        std::snprintf(addr, sizeof addr, "0x%08X", want[i].addr);
        std::snprintf(crc, sizeof crc, "0x%08X", c);
        std::snprintf(file, sizeof file, "%08X.bin", c);
        EXPECT_EQ(r["addr"], addr);
        EXPECT_EQ(r["size"], want[i].size);
        EXPECT_EQ(r["crc32"], crc);
        EXPECT_EQ(r["file"], file);
        EXPECT_EQ(slurp(out_dir_ / "ovl" / file), std::string(reinterpret_cast<char*>(ram + want[i].addr), want[i].size));
    }
    // A file already written is not written again; the default start is RAM offset 0x98000.
    const fs::path kept = out_dir_ / "ovl" / j["regions"][2]["file"].get<std::string>();
    // Different contents under the old name: if the server wrote the run again, this text would be
    // gone.
    std::ofstream(kept, std::ios::binary | std::ios::trunc) << "kept";
    // Started at 0x98000, which is page 152, the dump reaches just the run at page 200. It must
    // describe that run as before, although it does not write it.
    json d = ask_json("{\"cmd\":\"overlay_dump\",\"dir\":\"ovl\"}");
    ASSERT_EQ(d["regions"].size(), 1u);
    EXPECT_EQ(d["regions"][0], j["regions"][2]);
    EXPECT_EQ(slurp(kept), "kept");

    // Nothing dirty from the start page: only the folder.
    json e = ask_json("{\"cmd\":\"overlay_dump\",\"lo\":\"0x100000\",\"dir\":\"none\"}");
    // 0x100000 is page 256, past the last marked one. An empty array is the answer, and the folder
    // is created nevertheless.
    EXPECT_EQ(e["regions"], json::array());
    EXPECT_TRUE(fs::is_directory(out_dir_ / "none"));
    EXPECT_TRUE(fs::is_empty(out_dir_ / "none"));
    // The folder is one name inside the output folder.
    for (const char* dir : {"../up", "a/b", "..", "/tmp", "c:x", ""}) {
        json b = ask_json(std::string("{\"cmd\":\"overlay_dump\",\"dir\":\"") + dir + "\"}");
        EXPECT_EQ(b["error"], "dir must be one folder name inside the debug output folder") << dir;
    }
    EXPECT_FALSE(fs::exists(out_dir_.parent_path() / "up"));
    // The bitmap belongs to the process, so the invented dirty pages are cleared before other
    // tests run.
    std::memset(bits, 0, sizeof bits);
    dirty_ram_set_bitmap_words(bits, kDirtyBitmapWords);
}

TEST_F(DebugServer, LoadTransitionsGranularityAndFixedAnswers) {
    // 600 notes are more than the 512 the ring holds, so the limit below is really reached. The
    // first argument alternates and the last note has i = 599, which is where the load_run of 599
    // comes from.
    for (int i = 0; i < 600; ++i) load_transition_note(uint8_t(i & 1), 1, 0, uint16_t(i));
    const uint64_t total = load_transition_total();
    // A count of 0 is raised to 1 and gives the newest edge. Sequence numbers start at 0, so that
    // one carries total - 1.
    json one = ask_json("{\"cmd\":\"load_transitions\",\"count\":0}");
    EXPECT_EQ(one["total"], total);
    ASSERT_EQ(one["edges"].size(), 1u);
    EXPECT_EQ(one["edges"][0]["seq"], total - 1);
    EXPECT_EQ(one["edges"][0]["load_run"], 599);
    EXPECT_EQ(one["edges"][0]["read"], 1);
    // A count above the ring's size is cut to 512, and the oldest remaining edge comes first.
    json all = ask_json("{\"cmd\":\"load_transitions\",\"count\":10000}");
    ASSERT_EQ(all["edges"].size(), 512u);
    EXPECT_EQ(all["edges"][0]["seq"], total - 512);
    EXPECT_EQ(ask_json("{\"cmd\":\"load_transitions\"}")["edges"].size(), 128u);

    struct Mode {
        const char* request;
        const char* granularity;
    };
    // Only the exact lower-case word selects the conservative mode; anything else means normal.
    // The last row leaves the global flag at 0 for later tests.
    const Mode modes[] = {{"{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"conservative\"}", "conservative"},
                          {"{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"CONSERVATIVE\"}", "normal"},
                          {"{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"fast\"}", "normal"}};
    for (const Mode& m : modes) {
        EXPECT_EQ(ask_json(m.request)["event_granularity"], m.granularity) << m.request;
        EXPECT_EQ(g_event_step_conservative, std::strcmp(m.granularity, "conservative") == 0 ? 1u : 0u);
    }
    EXPECT_EQ(ask_json("{\"cmd\":\"overlay_native_event_granularity\"}")["error"],
              "missing mode (conservative|normal)");
    EXPECT_EQ(ask_json("{\"cmd\":\"overlay_static_entries\"}")["error"],
              "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");

    // A route holds 4096 steps.
    ASSERT_EQ(ask_json("{\"cmd\":\"input_route_clear\"}")["ok"], true);
    // Fills the route one step per request until it is full. The assertion is fatal so that an
    // early failure does not repeat thousands of times.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(ask_json("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":1}")["steps"], i + 1);
    EXPECT_EQ(ask_json("{\"cmd\":\"input_route_append\",\"frames\":1,\"buttons\":1}")["error"], "input route is full");
    EXPECT_EQ(ask_json("{\"cmd\":\"input_route_clear\"}")["ok"], true);
    EXPECT_EQ(ask_json("{\"cmd\":\"input_route_status\"}")["steps"], 0);
}

// The resident record of the mods: a count must be positive; without a
// resident call there are no events and no packs.
TEST_F(DebugServer, ResidentCommandsAnswerTheRecord) {
    for (const char* count : {"0", "-3"})
        EXPECT_EQ(ask_json(std::string("{\"cmd\":\"resident_events\",\"count\":") + count + "}")["error"],
                  "count must be positive");
    // A negative frame_lo is accepted as a lower bound, unlike a count that is not positive.
    json e = ask_json("{\"cmd\":\"resident_events\",\"id\":3,\"frame_lo\":-5}");
    EXPECT_EQ(e["ok"], true) << e;
    EXPECT_EQ(e["id"], 3);
    EXPECT_TRUE(e["events"].is_array() && e["events"].empty()) << e;
    EXPECT_EQ(e["total"], 0);
    json s = ask_json("{\"cmd\":\"resident_status\"}");
    EXPECT_EQ(s["ok"], true) << s;
    EXPECT_TRUE(s["packs"].is_array() && s["packs"].empty()) << s;
}

// Mod commands: the name and the argument text are required; a name no
// active plugin registered answers -1 with its reply.
TEST_F(DebugServer, ModCmdNeedsANameAndArguments) {
    EXPECT_EQ(ask_json("{\"cmd\":\"mod_cmd\",\"id\":4}")["error"], "name required");
    EXPECT_EQ(ask_json("{\"cmd\":\"mod_cmd\",\"name\":\"\"}")["error"], "name required");
    EXPECT_EQ(ask_json("{\"cmd\":\"mod_cmd\",\"name\":\"fixture.echo\"}")["error"], "unknown mod command");
    // With both texts present the request itself counts as served, so ok is true; that no plugin
    // knows the name shows in the result of -1 and the reply text.
    json j = ask_json("{\"cmd\":\"mod_cmd\",\"id\":5,\"name\":\"fixture.echo\",\"args\":\"hello\"}");
    EXPECT_EQ(j["ok"], true) << j;
    EXPECT_EQ(j["result"], -1);
    EXPECT_EQ(j["reply"], "unknown mod command");
}

// The mods' named counters: names, counts and frames as added, in first-use order.
TEST_F(DebugServer, ModCountersListTheNamedCounters) {
    // The counters are shared by the process, so they are emptied before and after; otherwise the
    // index checks would depend on what ran earlier.
    psx_mod_counters_reset();
    psx_mod_counter_add("test.a", 2);
    psx_mod_counter_add("test.\"b\"", 1);
    // Adds to the counter made two lines up: 2 + 3 gives the 5 checked below, and the name keeps
    // its first place. The name with quotes in between tests the escaping.
    psx_mod_counter_add("test.a", 3);
    json j = ask_json("{\"cmd\":\"mod_counters\",\"id\":7}");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["id"], 7);
    ASSERT_EQ(j["counters"].size(), 2u);
    EXPECT_EQ(j["counters"][0]["name"], "test.a");
    EXPECT_EQ(j["counters"][0]["count"], 5);
    EXPECT_EQ(j["counters"][1]["name"], "test.\"b\"");
    EXPECT_EQ(j["overflow"], 0);
    EXPECT_TRUE(j.contains("frame"));
    psx_mod_counters_reset();
}

// Launch timings: the newest records oldest first, with their nesting,
// labels as the ring holds them, and the count clamped to 1..256.
TEST_F(DebugServer, LaunchTimingsListTheRingsNewestRecords) {
    // Longer than a record's label can be: the ring keeps 63 of the 70 characters and marks the
    // record as truncated.
    const std::string long_id(70, 'p');
    {
        // A scope writes its record when it ends. The inner one therefore comes before the outer
        // one, although it started later.
        TolvaneV4::HostLaunchTimingScope outer(TolvaneV4::kHostLaunchStageOverlayJoin);
        {
            TolvaneV4::HostLaunchTimingScope inner(TolvaneV4::kHostLaunchStagePrepareMedia, long_id, "tex\"ture");
            // Marks the scope as successful. The outer scope is left without this call, which is
            // why its record shows ok as false.
            inner.complete();
        }
    }
    const json all = ask_json("{\"cmd\":\"host_launch_timings\",\"id\":3}");
    ASSERT_EQ(all["ok"], true) << all.dump();
    EXPECT_EQ(all["id"], 3);
    EXPECT_EQ(all["clock"], "steady_us");
    EXPECT_EQ(all["nested_durations_overlap"], true);
    EXPECT_EQ(all["capacity"], 256);
    const uint64_t total = all["total"];
    ASSERT_GE(total, 2u);
    // Records pushed out of the ring are counted here: with 300 in total and room for 256 it would
    // be 44.
    EXPECT_EQ(all["overwritten"], total > 256 ? total - 256 : 0);
    const json& e = all["entries"];
    ASSERT_EQ(e.size(), std::min<uint64_t>(total, 256));
    const json& inner = e[e.size() - 2];
    const json& outer = e[e.size() - 1];
    EXPECT_EQ(inner["seq"], total - 2);
    EXPECT_EQ(outer["seq"], total - 1);
    // The stage is sent as its number, 5 here and 12 for the outer scope, so renumbering the
    // stages changes the replies clients see and fails here.
    EXPECT_EQ(inner["stage"], 5);
    EXPECT_EQ(inner["parent_id"], outer["scope_id"]);
    EXPECT_EQ(inner["ok"], true);
    EXPECT_EQ(inner["package"], std::string(63, 'p'));
    EXPECT_EQ(inner["feature"], "tex\"ture");
    EXPECT_EQ(inner["labels_truncated"], true);
    EXPECT_EQ(outer["stage"], 12);
    EXPECT_EQ(outer["ok"], false);
    EXPECT_EQ(outer["package"], "");
    EXPECT_EQ(outer["labels_truncated"], false);
    EXPECT_GE(inner["start_us"].get<uint64_t>(), outer["start_us"].get<uint64_t>());
    EXPECT_GE(outer["duration_us"].get<uint64_t>(), inner["duration_us"].get<uint64_t>());
    // 0 and -4 are raised to 1, so all three requests return the newest record.
    for (const char* count : {"0", "-4", "1"}) {
        const json one = ask_json(std::string("{\"cmd\":\"host_launch_timings\",\"count\":") + count + "}");
        ASSERT_EQ(one["entries"].size(), 1u) << count;
        EXPECT_EQ(one["entries"][0]["seq"], total - 1) << count;
    }
    EXPECT_EQ(ask_json("{\"cmd\":\"host_launch_timings\",\"count\":100000}")["entries"].size(), e.size());
}

// Outside a match the netplay status says so, with every field present.
TEST_F(DebugServer, NetplayStatusOutsideAMatch) {
    json j = ask_json("{\"cmd\":\"netplay_status\",\"id\":3}");
    EXPECT_EQ(j["ok"], true) << j;
    EXPECT_EQ(j["active"], false);
    EXPECT_EQ(j["rollback"], false);
    EXPECT_EQ(j["stall"], "inactive");
    EXPECT_EQ(j["tick"], 0);
    EXPECT_EQ(j["desync"], false);
    // For these fields just their presence is checked, so a client can read them without first
    // asking whether a match is on.
    for (const char* k : {"host", "architecture", "max_players", "players", "resolved_through", "remote_lead",
                          "desync_tick", "local_hash", "remote_hash"})
        EXPECT_TRUE(j.contains(k)) << k;
}

// The fingerprint ring gets one record per recorded frame: hashes chained
// from the start (or the last reset), counts of that frame.
TEST_F(DebugServer, FrameFingerprintFollowsStoresAndRegisterAccesses) {
    // With reset_on_load armed, the note about a loaded state empties the ring and restarts the
    // hash chains. The test uses that as its reset, here and before the second run.
    ASSERT_EQ(ask_json("{\"cmd\":\"frame_fingerprint\",\"reset_on_load\":1}"),
              json::parse("{\"id\":0,\"ok\":true,\"armed\":1}"));
    debug_server_note_savestate_loaded();
    EXPECT_EQ(ask_json("{\"cmd\":\"frame_fingerprint\"}"),
              json::parse("{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}"));
    // The same three frames twice: frame k makes k RAM stores and one register write.
    auto frames = [] {
        for (uint32_t k = 1; k <= 3; ++k) {
            // Frame 2, for example, stores 200 and 201 in two neighbouring words. The number of
            // stores and their values both differ between frames.
            for (uint32_t i = 0; i < k; ++i) psx_write_word(0x80100000u + 4 * i, k * 100 + i);
            psx_write_word(0x1F801074u, 0);  // I_MASK
            debug_server_record_frame();
        }
    };
    const uint64_t f0 = s_frame_count;
    frames();
    json a = ask_json("{\"cmd\":\"frame_fingerprint\"}");
    EXPECT_EQ(a["total"], 3);
    EXPECT_EQ(a["available"], 3);
    ASSERT_EQ(a["entries"].size(), 3u);
    for (uint32_t k = 1; k <= 3; ++k) {
        const json& e = a["entries"][k - 1];
        EXPECT_EQ(e["frame"], f0 + k - 1);
        EXPECT_EQ(e["wc"], k);
        EXPECT_EQ(e["mc"], 1);
        EXPECT_EQ(e["sc"], 0);
        // Hashes are sent as text: 0x and 16 hex digits make 18 characters. A 64-bit JSON number
        // could lose digits in some clients.
        EXPECT_EQ(e["wr"].get<std::string>().size(), 18u);
    }
    EXPECT_NE(a["entries"][0]["wr"], a["entries"][1]["wr"]);
    // Frames 1 and 2 made the same register write, yet their hashes differ, because each one
    // continues from the hash before it.
    EXPECT_NE(a["entries"][0]["mmio"], a["entries"][1]["mmio"]);
    EXPECT_EQ(a["entries"][0]["sp"], a["entries"][2]["sp"]);  // no sound register written
    // After a reset the same activity gives the same hashes.
    debug_server_note_savestate_loaded();
    // The frame counter has moved on meanwhile, so equal hashes also show that the frame number
    // does not go into them.
    frames();
    json b = ask_json("{\"cmd\":\"frame_fingerprint\"}");
    ASSERT_EQ(b["entries"].size(), 3u);
    for (int k = 0; k < 3; ++k)
        for (const char* key : {"wr", "ws", "mmio", "pc", "wc", "mc"})
            EXPECT_EQ(b["entries"][k][key], a["entries"][k][key]) << key << k;
    // Frame range and count pick the newest records in the range.
    json r = ask_json("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":" + std::to_string(s_frame_count - 3) +
                      ",\"frame_hi\":" + std::to_string(s_frame_count - 2) + "}");
    // Both ends of the range are included: from the counter minus 3 to the counter minus 2 gives
    // two records.
    ASSERT_EQ(r["entries"].size(), 2u);
    EXPECT_EQ(r["entries"][1]["frame"], s_frame_count - 2);
    // A count of 0 is raised to 1, which returns the record of the last recorded frame, one below
    // the counter.
    json c = ask_json("{\"cmd\":\"frame_fingerprint\",\"count\":0}");
    ASSERT_EQ(c["entries"].size(), 1u);
    EXPECT_EQ(c["entries"][0]["frame"], s_frame_count - 1);
    // The ring holds 32768 records.
    for (int i = 0; i < 32770; ++i) debug_server_record_frame();
    json big = ask_json("{\"cmd\":\"frame_fingerprint\",\"count\":100000}");
    // 32770 frames are two more than the ring holds, so it has wrapped. The entries still run from
    // oldest to newest, with the last recorded frame at the end.
    EXPECT_EQ(big["available"], 32768);
    EXPECT_EQ(big["entries"].size(), 32768u);
    EXPECT_EQ(big["entries"][32767]["frame"], s_frame_count - 1);
}
