// Device inspection commands over the server of a headless run: a guest
// program clears an ordering table, sends DMA to the GPU, runs root counter
// 1 to its interrupt and writes I_MASK; the replies show what it did.
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
// Replies keep their key order, which the tests check.
using json = nlohmann::ordered_json;

namespace {

// Reads a reply's hex text into a number, so registers can be compared by value and masked. Base
// 16 accepts text with or without the 0x prefix. A value that is not a JSON string, or text with
// no hex digits, throws and so fails the test that asked.
uint32_t hex(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

// Lists an object's member names in the order the object holds them. That is the order of the
// reply's text because json here is ordered_json; the plain json type would sort the names, and
// the key lists in these tests would no longer match. A null value gives an empty list.
std::vector<std::string> keys(const json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
}
using Keys = std::vector<std::string>;

// A headless run of one guest program with its debug server, shared by the
// tests of a suite: started on first use, quit at the suite's end.
struct ProgramRun {
    // Stays 0 until start picks a free port; ask and stop then talk to that port.
    int port = 0;
    // Also serves as the flag for a live run: null before start, when the guest file is missing,
    // and after stop. The fixtures' SetUp tests it to skip. Allocated in start and deleted in
    // stop, which first collects the result.
    std::future<PlatProcessResult>* run = nullptr;

    // Launches the program on a background thread and returns once the frame wait is over, so the
    // tests can talk to its server while it runs. Does nothing when the guest file does not exist:
    // run stays null and the suite's tests are skipped. The extra arguments are placed before the
    // guest's path, which goes last.
    void start(const std::string& exe, const std::vector<std::string>& extra = {}) {
        if (!fs::exists(exe)) return;
        port = debug_free_port();
        // The lambda captures this local copy by value, so the thread does not read the object's
        // own members while the tests use them.
        const int p = port;
        // The async policy forces a new thread at once. With the default policy the call could be
        // put off until get() in stop, and the frame wait below would have no program to talk to.
        run = new std::future<PlatProcessResult>(std::async(std::launch::async, [exe, p, extra] {
            PlatProcessResult r;
            std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(p)};
            argv.insert(argv.end(), extra.begin(), extra.end());
            argv.push_back(exe);
            // A failed run is turned into exit code -2, so it surfaces in stop, where the code
            // must be 0, together with whatever output was collected.
            if (!plat_process_run(argv,
                                  {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=200000", "SDL_VIDEODRIVER=dummy",
                                   "SDL_AUDIODRIVER=dummy"},
                                  300000, &r))
                r.exit_code = -2;
            return r;
        }));
        // Has to follow the launch above, since it asks the server of the program that the thread
        // starts. Tests rely on the guest having had these frames to do its work before their
        // first question.
        debug_wait_frame(port, 30);
    }
    // Quits the program; its output, which must hold the ready line.
    void stop(const char* ready) {
        // A suite whose guest file was missing has no process to quit and no output to check.
        if (!run) return;
        // Quit has to be sent before get(): get() waits for the process to end, and a headless
        // guest left alone would keep it waiting. The reply itself is not examined; the exit code
        // below tells whether the quit worked.
        debug_ask(port, "{\"cmd\":\"quit\",\"id\":99}");
        // Waits for the thread and moves the result out. A future gives its result once, so the
        // object is of no further use and is deleted below.
        PlatProcessResult r = run->get();
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(ready), std::string::npos) << r.output;
        delete run;
        // Back to null, so a second stop returns at once instead of reading a deleted future.
        run = nullptr;
    }
    // Sends one request line and parses the first line of the answer; if there is no newline the
    // whole text is parsed. Exceptions are off, so an empty or broken answer comes back as a
    // discarded value, which the polling loop in CdromRun checks for. The id in a request is
    // echoed in its reply.
    json ask(const std::string& req) const {
        std::string r = debug_exchange(port, req + "\n");
        return json::parse(r.substr(0, r.find('\n')), nullptr, false);
    }
};

// One program run serves the whole suite, which is why the run is a static member started and
// stopped by the suite-level hooks. State changed by one test stays for the next: the DMA trace is
// cleared by its test and the freeze frame stays set, so a new test must not count on either being
// fresh.
class DevicesRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prog_.start(kestrova_testdata("guest/dev_probe.exe")); }
    static void TearDownTestSuite() { prog_.stop("dev_probe ready"); }
    // Skipping here, before each test body, keeps the tests from asking a server that was not
    // started.
    void SetUp() override {
        if (!prog_.run) GTEST_SKIP() << "guest toolchain not installed";
    }
    static json ask(const std::string& req) { return prog_.ask(req); }
    static ProgramRun prog_;
};
ProgramRun DevicesRun::prog_;

// Checks the registers left behind by finished transfers: channel 6, which clears the ordering
// table, and channel 2's walk along the table, reported under gpu_ot.
TEST_F(DevicesRun, DmaStateShowsTheOrderingTableClearAndTheGpuWalk) {
    json s = ask("{\"cmd\":\"dma_state\",\"id\":2}");
    ASSERT_EQ(s["ok"], true) << s.dump();
    EXPECT_EQ(keys(s), (Keys{"id", "ok", "dpcr", "dicr", "channels", "gpu_ot", "gpu_ot_chcr", "gpu_ot_cancels"}));
    ASSERT_EQ(s["channels"].size(), 7u);
    const json& c6 = s["channels"][6];
    EXPECT_EQ(keys(c6), (Keys{"ch", "madr", "bcr", "chcr", "active", "remaining_words", "cycles_accum"}));
    EXPECT_EQ(c6["ch"], 6);
    // The mask keeps the 24 address bits. The clear works downwards from the table's last entry:
    // with 16 words of 4 bytes, 0x10003C - 15 * 4 = 0x100000 is the table's lowest entry.
    EXPECT_EQ(hex(c6["madr"]) & 0xFFFFFFu, 0x10003Cu) << c6.dump();
    EXPECT_EQ(hex(c6["bcr"]), 16u) << c6.dump();
    // Bits 24 (busy) and 28 (trigger) must both be clear, which means the transfer has finished.
    // Bit 1, checked next, is the backward step that a table clear uses.
    EXPECT_EQ(hex(c6["chcr"]) & 0x11000000u, 0u) << c6.dump();
    EXPECT_EQ(hex(c6["chcr"]) & 2u, 2u) << c6.dump();
    EXPECT_GE(s["gpu_ot"]["starts"].get<uint64_t>(), 1u) << s.dump();
    EXPECT_GE(s["gpu_ot"]["completes"].get<uint64_t>(), 1u) << s.dump();
    // The walk visits one node for each of the 16 entries the clear linked together.
    EXPECT_EQ(s["gpu_ot"]["nodes_last"], 16) << s.dump();
    // Both numbers come from the same reply, so they must agree whether or not a walk was
    // cancelled.
    EXPECT_EQ(s["gpu_ot_cancels"].size(), s["gpu_ot_chcr"]["cancel_ring_count"].get<size_t>());
}

TEST_F(DevicesRun, DmaTraceDumpClampsItsCountAndClears) {
    // Asks for more than the dump may return: 20000 against the limit of 16384 checked below.
    json all = ask("{\"cmd\":\"dma_trace_dump\",\"id\":3,\"count\":20000}");
    ASSERT_EQ(all["ok"], true) << all.dump();
    EXPECT_EQ(keys(all), (Keys{"id", "ok", "total", "oldest", "entries", "emitted"}));
    EXPECT_LE(all["emitted"].get<int>(), 16384);
    EXPECT_EQ(all["emitted"].get<size_t>(), all["entries"].size());
    // Three transfers, each traced at its start and completion, in sequence.
    bool otc_start = false, ll_start = false, block_start = false;
    uint64_t prev = 0;
    // One pass checks that the sequence numbers have no gaps and looks for the three expected
    // transfers. The first entry has no predecessor, so it is used for the key check instead.
    for (size_t i = 0; i < all["entries"].size(); ++i) {
        const json& e = all["entries"][i];
        if (i == 0)
            EXPECT_EQ(keys(e), (Keys{"seq", "frame", "kind", "ch", "words", "madr", "bcr", "chcr", "dpcr",
                                     "dicr_before", "dicr_after", "i_stat_before", "i_stat_after", "func", "pc"}));
        else
            EXPECT_EQ(e["seq"].get<uint64_t>(), prev + 1);
        prev = e["seq"].get<uint64_t>();
        // Completion records take part in the sequence check above but not in the search, which
        // identifies a transfer by the registers it was started with.
        if (e["kind"] != "start") continue;
        if (e["ch"] == 6 && e["words"] == 16) otc_start = true;
        // In CHCR, bit 24 starts the transfer, bit 0 means from RAM to the device, and bits 9 and
        // 10 pick the sync mode. 0x01000401 has mode 2, a linked list; 0x01000201 on the next line
        // has mode 1, blocks, here with 3 words in total.
        if (e["ch"] == 2 && hex(e["chcr"]) == 0x01000401u) ll_start = true;
        if (e["ch"] == 2 && hex(e["chcr"]) == 0x01000201u && e["words"] == 3) block_start = true;
    }
    EXPECT_TRUE(otc_start && ll_start && block_start) << all.dump();
    // A count of 0 may yield at most one record, and that record must be the newest one, the same
    // as the last of the full dump. This holds because the guest starts no further transfer
    // between the two asks.
    json one = ask("{\"cmd\":\"dma_trace_dump\",\"id\":4,\"count\":0}");
    EXPECT_LE(one["entries"].size(), 1u);
    EXPECT_EQ(one["entries"].back(), all["entries"].back());

    // Comes after the last comparison with the traced entries, since it empties the ring for the
    // rest of the run. Comparing whole ordered objects checks the order of the keys as well as
    // their values. The totals of 0 below also need the guest to have finished its transfers.
    EXPECT_EQ(ask("{\"cmd\":\"dma_trace_clear\",\"id\":5}"), json::parse("{\"id\":5,\"ok\":true}"));
    json empty = ask("{\"cmd\":\"dma_trace_dump\",\"id\":6}");
    EXPECT_EQ(empty["total"], 0);
    EXPECT_EQ(empty["emitted"], 0);
}

TEST_F(DevicesRun, TimerOneHoldsItsTargetAndMode) {
    json t = ask("{\"cmd\":\"timers_state\",\"id\":7}");
    ASSERT_EQ(t["timers"].size(), 3u) << t.dump();
    const json& t1 = t["timers"][1];
    EXPECT_EQ(keys(t1), (Keys{"ch", "counter", "mode", "target", "irq_line", "frac"}));
    EXPECT_EQ(t1["target"], 0x1234);
    // Bits 3, 4 and 6 make 0x58: restart at the target, interrupt at the target, and repeat. Bits
    // 10 and up are masked out because they report the interrupt request and the reached flags,
    // which change while the timer runs.
    EXPECT_EQ(hex(t1["mode"]) & 0x3FFu, 0x58u) << t1.dump();
    // Six characters are the 0x prefix and four digits, so small values are padded with zeros.
    EXPECT_EQ(t1["mode"].get<std::string>().size(), 6u);
    // The counter restarts at its target, so it cannot be read above 0x1234.
    EXPECT_LE(t1["counter"].get<int>(), 0x1234);

    json c = ask("{\"cmd\":\"cycles_to_next_event\",\"id\":8}");
    EXPECT_EQ(keys(c), (Keys{"id", "ok", "i_stat", "i_mask", "cycles_to_next_event", "timers", "cdrom", "dma", "sio"}));
    // 0x20 is bit 5, the interrupt line of root counter 1.
    EXPECT_EQ(hex(c["i_mask"]), 0x20u) << c.dump();
    // Only the timers' line is unmasked: the rest have nothing to raise.
    EXPECT_LT(c["timers"].get<uint32_t>(), 0xFFFFFFFFu) << c.dump();
    EXPECT_EQ(c["dma"].get<uint32_t>(), 0xFFFFFFFFu) << c.dump();
    // The overall figure is the nearest of the sources. 0xFFFFFFFF stands for no event, so with
    // the timers as the one source due, their distance is the answer.
    EXPECT_EQ(c["cycles_to_next_event"], c["timers"]) << c.dump();
}

TEST_F(DevicesRun, InterruptStateAndItsRings) {
    json s = ask("{\"cmd\":\"irq_state\",\"id\":9}");
    EXPECT_EQ(keys(s), (Keys{"id", "ok", "i_stat", "i_mask", "pending", "cop0_sr", "IEc", "IM2", "BEV", "dpcr",
                             "dicr"}));
    // The three values come from one reply and so from one moment; reading them in separate asks
    // could straddle an interrupt. IEc is likewise bit 0 of the status register in the same reply.
    EXPECT_EQ(hex(s["pending"]), hex(s["i_stat"]) & hex(s["i_mask"]));
    EXPECT_EQ(s["IEc"].get<uint32_t>(), hex(s["cop0_sr"]) & 1u);

    json all = ask("{\"cmd\":\"imask_trace\",\"id\":10,\"count\":4096}");
    EXPECT_EQ(keys(all), (Keys{"id", "ok", "bit7_sets", "bit7_clears", "total", "count", "entries"}));
    // Bit 7 of I_MASK enables the controller and memory card interrupt. The guest sets it and
    // later clears it, so both kinds of change must appear in the trace.
    EXPECT_GE(all["bit7_sets"].get<int>(), 1);
    json b7c = ask("{\"cmd\":\"imask_trace\",\"id\":11,\"count\":4096,\"only_b7c\":1}");
    ASSERT_FALSE(b7c["entries"].empty()) << all.dump();
    for (const json& e : b7c["entries"]) EXPECT_EQ(e["b7c"], 1) << e.dump();
    const json& last = b7c["entries"].back();
    EXPECT_EQ(keys(last), (Keys{"old", "new", "func", "pc", "w", "b7s", "b7c", "exc"}));
    // 0x0A0 has bits 7 and 5 set; clearing bit 7 leaves 0x020, the mask that the timer test finds
    // in force. The values are printed with three digits, and w is the width of the store in bits.
    EXPECT_EQ(last["old"], "0x0A0");
    EXPECT_EQ(last["new"], "0x020");
    EXPECT_EQ(last["w"], 32);

    json ring = ask("{\"cmd\":\"irqctx_ring\",\"id\":12,\"count\":4096}");
    EXPECT_EQ(keys(ring), (Keys{"id", "ok", "total", "entries", "emitted"}));
    // The upper frame bound is inclusive: records of frame 10 itself are allowed.
    json upto = ask("{\"cmd\":\"irqctx_ring\",\"id\":13,\"count\":4096,\"frame_hi\":10}");
    for (const json& e : upto["entries"]) EXPECT_LE(e["frame"].get<int>(), 10) << e.dump();
    EXPECT_LE(upto["emitted"].get<int>(), ring["emitted"].get<int>() + 0);
    size_t early = 0;
    // Adds 1 for each record at or before frame 10, to get the number the bounded ask should find
    // in the same ring.
    for (const json& e : ring["entries"]) early += e["frame"].get<int>() <= 10;
    EXPECT_LE(upto["entries"].size(), early + 4);  // the ring may have grown between the two asks

    // The huge count is cut to 512 entries for this ring.
    json sp = ask("{\"cmd\":\"sp_ring\",\"id\":14,\"count\":99999}");
    EXPECT_EQ(keys(sp), (Keys{"id", "ok", "total", "entries"}));
    EXPECT_LE(sp["entries"].size(), 512u);
}

TEST_F(DevicesRun, VblankRateCountsTheRunsVblanks) {
    json v = ask("{\"cmd\":\"vblank_rate\",\"id\":50}");
    ASSERT_EQ(v["ok"], true) << v.dump();
    EXPECT_EQ(keys(v), (Keys{"id", "ok", "cycle_paced_raise", "delivered", "pollhack_raise", "doff_min", "doff_max",
                             "doff_cnt", "video_standard", "vblank_cycles", "hblank_cycles", "lines_per_frame",
                             "video_standard_changes"}));
    EXPECT_GT(v["cycle_paced_raise"].get<uint64_t>(), 0u) << v.dump();
    // An interrupt must be raised before it can be delivered, so delivered may lag behind but not
    // exceed the raised count.
    EXPECT_LE(v["delivered"].get<uint64_t>(), v["cycle_paced_raise"].get<uint64_t>());
    EXPECT_EQ(v["pollhack_raise"], 0);
    const bool pal = v["video_standard"] == "PAL";
    // The CPU clock of 33868800 Hz gives the frame lengths: / 50 = 677376 for PAL and / 60 =
    // 564480 otherwise. Dividing by the lines per frame and dropping the fraction gives the line
    // lengths below: 677376 / 314 = 2157 and 564480 / 263 = 2146.
    EXPECT_EQ(v["vblank_cycles"], pal ? 677376 : 564480);
    EXPECT_EQ(v["hblank_cycles"], pal ? 2157 : 2146);
    EXPECT_EQ(v["lines_per_frame"], pal ? 314 : 263);
}

// Goes through the setting's states in order: unset (-1), 0 and a real frame. The first
// expectation needs a run in which no freeze frame has been set yet. Both -1 and 0 leave the
// capture running.
TEST_F(DevicesRun, CaptureFreezeStoresItsFrame) {
    json r = ask("{\"cmd\":\"capture_freeze\",\"id\":15}");
    EXPECT_EQ(keys(r), (Keys{"id", "ok", "freeze_frame", "cur_frame", "frozen"}));
    EXPECT_EQ(r["freeze_frame"], -1);
    EXPECT_EQ(r["frozen"], 0);
    json z = ask("{\"cmd\":\"capture_freeze\",\"id\":16,\"frame\":0}");
    EXPECT_EQ(z["freeze_frame"], 0);
    EXPECT_EQ(z["frozen"], 0);
    // Frame 5 has already passed, since start waits for a later one, so the freeze is in force as
    // soon as it is set.
    json f = ask("{\"cmd\":\"capture_freeze\",\"id\":17,\"frame\":5}");
    EXPECT_EQ(f["freeze_frame"], 5);
    EXPECT_EQ(f["frozen"], 1) << f.dump();
    // An ask without a frame reads the setting and leaves it alone. The value stays for the rest
    // of the run.
    EXPECT_EQ(ask("{\"cmd\":\"capture_freeze\",\"id\":18}")["freeze_frame"], 5);
}

// Checks the shape of the replies, not the amounts. An empty ring passes too, as long as emitted
// agrees with the list.
TEST_F(DevicesRun, HoldRingsAnswerWithTheirKeys) {
    json h = ask("{\"cmd\":\"dma_hold_stats\",\"id\":19}");
    EXPECT_EQ(keys(h), (Keys{"id", "ok", "frame", "count", "held_cycles", "host_us", "words", "steps", "exc_count",
                             "exc_held_cycles", "exc_host_us"}));
    json r = ask("{\"cmd\":\"dma_hold_ring\",\"id\":20,\"count\":100000,\"frame_lo\":0}");
    EXPECT_EQ(keys(r), (Keys{"id", "ok", "total", "entries", "emitted"}));
    EXPECT_EQ(r["emitted"].get<size_t>(), r["entries"].size());
}

// Runs a guest from a disc image, so the program is loaded through the emulated drive and the
// histories also hold the loader's own reads. The tests look at the newest records or ask for
// sector 1234, which the program itself reads.
class CdromRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prog_.start(kestrova_testdata("cd_probe_disc/cd_probe_disc.cue"));
        // Without a running program the loop below would poll a dead port until its deadline.
        if (!prog_.run) return;
        // The loader reads the program first; wait for the program's own read and Pause.
        for (const auto until = std::chrono::steady_clock::now() + test_wait::kHang;
             std::chrono::steady_clock::now() < until;) {
            // Two conditions together mark the end of the program's work: the newest command is
            // 0x09 (Pause) without parameters, and sector 1234 is in the history. A Pause alone
            // could be the loader's. If the deadline passes, the loop simply ends and the tests
            // report what is missing.
            json h = prog_.ask("{\"cmd\":\"cdrom_command_history\",\"id\":1,\"count\":1}");
            if (!h.is_discarded() && !h["entries"].empty() && h["entries"][0]["cmd"] == "0x09" &&
                h["entries"][0]["params"].empty() && prog_.ask("{\"cmd\":\"cdrom_sector_history\",\"id\":1,\"lba\":1234}")["emitted"] == 1)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    static void TearDownTestSuite() { prog_.stop("cd_probe ready"); }
    void SetUp() override {
        if (!prog_.run) GTEST_SKIP() << "guest toolchain not installed";
    }
    static json ask(const std::string& req) { return prog_.ask(req); }
    static ProgramRun prog_;
};
ProgramRun CdromRun::prog_;

TEST_F(CdromRun, SectorHistorySelectsTheReadSectorByNumberOrHexText) {
    json all = ask("{\"cmd\":\"cdrom_sector_history\",\"id\":1,\"count\":8192}");
    ASSERT_EQ(all["ok"], true) << all.dump();
    EXPECT_EQ(keys(all), (Keys{"id", "ok", "total", "oldest", "entries", "emitted"}));
    json dec = ask("{\"cmd\":\"cdrom_sector_history\",\"id\":2,\"lba\":1234}");
    // A number is taken as decimal and a text as hex: 0x4D2 = 4 * 256 + 13 * 16 + 2 = 1234, so
    // both asks must select the same records.
    json hexq = ask("{\"cmd\":\"cdrom_sector_history\",\"id\":3,\"lba\":\"4D2\"}");
    ASSERT_GE(dec["emitted"].get<int>(), 1) << all.dump().substr(0, 2000);
    EXPECT_EQ(dec["entries"], hexq["entries"]);
    const json& e = dec["entries"][0];
    EXPECT_EQ(keys(e), (Keys{"seq", "lba", "size", "frame", "mode", "have_raw", "raw_mode", "xa_file", "xa_channel",
                             "xa_submode", "xa_coding", "data_delivered", "xa_audio_delivered", "skip_reason",
                             "bytes_len", "hex"}));
    EXPECT_EQ(e["lba"], 1234);
    EXPECT_EQ(e["data_delivered"], 1);
    // The padding file's text, as the disc writer put it there.
    EXPECT_EQ(e["hex"].get<std::string>().substr(0, 16), "50414444494e472e") << e.dump();
    // Two hex digits for each stored byte.
    EXPECT_EQ(e["hex"].get<std::string>().size(), 2u * e["bytes_len"].get<size_t>());
    // A sector that was not read gives an empty list, not an error.
    json none = ask("{\"cmd\":\"cdrom_sector_history\",\"id\":4,\"lba\":99999}");
    EXPECT_EQ(none["emitted"], 0);

    // Needs sector 1234 to be the last one read, which the wait in SetUpTestSuite ensures. Eight
    // bytes give the 16 digits compared below.
    json dump = ask("{\"cmd\":\"cdrom_sector_dump\",\"id\":5,\"offset\":0,\"len\":8}");
    EXPECT_EQ(keys(dump), (Keys{"id", "ok", "current", "last", "offset", "len", "hex"}));
    EXPECT_EQ(dump["last"]["lba"], 1234) << dump.dump();
    EXPECT_EQ(dump["hex"], "50414444494e472e") << dump.dump();
}

TEST_F(CdromRun, StateHistoriesAndTraceShowTheRead) {
    json s = ask("{\"cmd\":\"cdrom_state\",\"id\":6}");
    ASSERT_EQ(s["ok"], true) << s.dump();
    EXPECT_EQ(s["has_disc"], 1);
    EXPECT_EQ(s["last_sector"]["lba"], 1234) << s.dump();
    EXPECT_EQ(s["read_msf"].size(), 3u);
    EXPECT_EQ(keys(s["pending"]), (Keys{"cmd", "active", "delay", "phase"}));
    EXPECT_EQ(keys(s).back(), "i_stat");

    json h = ask("{\"cmd\":\"cdrom_command_history\",\"id\":7,\"count\":8192}");
    ASSERT_EQ(h["ok"], true) << h.dump();
    // Keeps the records of executed commands, since the history holds other kinds as well.
    std::vector<std::string> cmds;
    for (const json& e : h["entries"])
        if (e["kind"] == "exec") cmds.push_back(e["cmd"].get<std::string>());
    // The program's GetStat, Setmode, Setloc, ReadN and Pause end the history, in the order sent.
    ASSERT_GE(cmds.size(), 5u);
    // Compares the tail alone: the commands before it belong to the loader and their number is not
    // fixed here.
    EXPECT_EQ(Keys(cmds.end() - 5, cmds.end()), (Keys{"0x01", "0x0E", "0x02", "0x06", "0x09"})) << h.dump().substr(0, 3000);
    // Third from the end is Setloc, with ReadN and Pause after it.
    const json& setloc = h["entries"][h["entries"].size() - 3];
    // Minute, second and frame in BCD: 00:18:34 is 18 * 75 + 34 = 1384 frames, and taking off the
    // 150 frames of lead-in gives sector 1234.
    EXPECT_EQ(setloc["params"], json::parse("[\"0x00\",\"0x18\",\"0x34\"]")) << setloc.dump();

    json t = ask("{\"cmd\":\"cdrom_trace_dump\",\"id\":8,\"count\":100000}");
    ASSERT_EQ(t["ok"], true);
    EXPECT_LE(t["emitted"].get<int>(), 65536);
    EXPECT_EQ(t["emitted"].get<size_t>(), t["entries"].size());
    // The total of 0 on the next ask relies on the drive being idle after the Pause. The read log
    // asked for below is kept apart from this trace and still holds its entry.
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_trace_clear\",\"id\":9}"), json::parse("{\"id\":9,\"ok\":true}"));
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_trace_dump\",\"id\":10}")["total"], 0);

    json log = ask("{\"cmd\":\"cd_read_log\",\"id\":11,\"lba_lo\":1234,\"lba_hi\":1234}");
    EXPECT_EQ(keys(log), (Keys{"id", "ok", "total", "count", "entries"}));
    ASSERT_EQ(log["count"], 1) << log.dump();
    EXPECT_EQ(log["entries"][0]["size"], 2048);
}

TEST_F(CdromRun, DmaHistoryRecordsTheSectorTransfer) {
    json h = ask("{\"cmd\":\"dma_cdrom_history\",\"id\":40,\"count\":1,\"newest\":1}");
    ASSERT_EQ(h["ok"], true) << h.dump();
    EXPECT_EQ(keys(h), (Keys{"id", "ok", "total", "oldest", "entries", "emitted"}));
    ASSERT_EQ(h["emitted"], 1) << h.dump();
    const json& e = h["entries"][0];
    EXPECT_EQ(keys(e), (Keys{"seq", "frame_start", "frame_end", "start_addr", "final_addr", "requested_words",
                             "moved_words", "bcr", "chcr", "dpcr", "dicr_start", "dicr_end", "i_stat_start",
                             "i_stat_end", "func", "pc", "lba", "sector_size", "sector_read_pos_start",
                             "sector_read_pos_end", "mode", "sector_available_start", "sector_available_end",
                             "completed", "first_words", "last_words"}));
    // Sequence numbers start at 0, so the newest record's number is one less than the total.
    EXPECT_EQ(e["seq"].get<int64_t>(), h["total"].get<int64_t>() - 1);
    EXPECT_EQ(e["lba"], 1234) << e.dump();
    EXPECT_EQ(e["sector_size"], 2048);
    // 512 words of 4 bytes are the 2048 data bytes of one sector. The same length shows in the
    // address difference, where final_addr is the address just past the last word, and in the read
    // position moving from 0 to 2048.
    EXPECT_EQ(e["requested_words"], 512);
    EXPECT_EQ(e["moved_words"], 512);
    EXPECT_EQ(e["completed"], 1);
    EXPECT_EQ(hex(e["final_addr"]) - hex(e["start_addr"]), 2048u);
    EXPECT_EQ(e["sector_read_pos_start"], 0);
    EXPECT_EQ(e["sector_read_pos_end"], 2048);
    EXPECT_EQ(e["mode"].get<std::string>().size(), 4u);
    ASSERT_EQ(e["first_words"].size(), 16u);
    // The word is little-endian, so its lowest byte, 0x50, is the first byte of the sector.
    EXPECT_EQ(e["first_words"][0], "0x44444150");  // "PADD", the padding file's first bytes
    EXPECT_EQ(e["last_words"].size(), 16u);
    EXPECT_GE(e["frame_end"].get<int64_t>(), e["frame_start"].get<int64_t>());
    // Without `newest` the dump starts at the oldest kept record; a frame range past the run keeps nothing.
    json old = ask("{\"cmd\":\"dma_cdrom_history\",\"id\":41,\"count\":0}");
    // A count of 0 is raised to one record here.
    ASSERT_EQ(old["emitted"], 1) << old.dump();
    EXPECT_EQ(old["entries"][0]["seq"], old["oldest"]);
    EXPECT_EQ(ask("{\"cmd\":\"dma_cdrom_history\",\"id\":42,\"frame_lo\":100000000}")["emitted"], 0);
}

TEST_F(CdromRun, InstantRateIsClampedAndBurstsCountTheRead) {
    // Pairs of the value sent and the value kept: the range is 1 to 4096, and zero or a negative
    // number becomes 1.
    const std::pair<int, int> cases[] = {{5000, 4096}, {0, 1}, {-3, 1}, {16, 16}};
    for (auto [n, want] : cases)
        EXPECT_EQ(ask("{\"cmd\":\"cdrom_instant_rate\",\"id\":12,\"n\":" + std::to_string(n) + "}"),
                  json::parse("{\"id\":12,\"ok\":true,\"instant_max_per_frame\":" + std::to_string(want) + "}"));
    // The last case above set 16, yet an ask without n answers 1. Unlike capture_freeze, this
    // command does not report the previous setting when its argument is left out.
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_instant_rate\",\"id\":13}")["instant_max_per_frame"], 1);
    json b = ask("{\"cmd\":\"cdrom_bursts\",\"id\":14}");
    EXPECT_EQ(keys(b), (Keys{"id", "ok", "total", "instant_max_per_frame", "bursts"}));
    ASSERT_GE(b["bursts"].size(), 1u) << b.dump();
    const json& first = b["bursts"][0];
    // Both end frames count: a burst from frame 10 to frame 12 spans 3 frames.
    EXPECT_EQ(first["frames"].get<int>(), first["end_frame"].get<int>() - first["start_frame"].get<int>() + 1);
    EXPECT_GE(first["sectors"].get<int>(), 1);

    json tm = ask("{\"cmd\":\"cdrom_timing\",\"id\":15}");
    // Index 2 is the first key after id and ok.
    EXPECT_EQ(keys(tm)[2], "stream_starts") << tm.dump();
    EXPECT_GE(tm["data_sectors"].get<int>(), 1) << tm.dump();
    json td = ask("{\"cmd\":\"cdrom_timing_dump\",\"id\":16,\"lba_lo\":1234,\"lba_hi\":1234}");
    ASSERT_GE(td["entries"].size(), 1u) << td.dump();
    EXPECT_EQ(td["entries"][0]["lba"], 1234);
    // The reset comes last, after the checks that need the recorded timings. Its own reply already
    // shows the cleared count.
    EXPECT_EQ(ask("{\"cmd\":\"cdrom_timing\",\"id\":17,\"reset\":1}")["records"], 0);
}

// Compares the whole reply: with no overwrite counted, the first and last records stay at zero.
TEST_F(CdromRun, OverwriteCountsNothingForAProgramThatAcknowledgesEachResponse) {
    EXPECT_EQ(ask("{\"cmd\":\"cd_overwrite\",\"id\":43}"),
              json::parse("{\"id\":43,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,"
                          "\"frame\":0},\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}"));
}

// Shares one run of a guest that keeps polling the pad. The rings go on growing between two asks,
// so the tests compare values within one reply or look records up by their sequence number.
class SioRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prog_.start(kestrova_testdata("guest/pad_echo.exe")); }
    static void TearDownTestSuite() { prog_.stop(""); }
    void SetUp() override {
        if (!prog_.run) GTEST_SKIP() << "guest toolchain not installed";
    }
    static json ask(const std::string& req) { return prog_.ask(req); }
    static ProgramRun prog_;
};
ProgramRun SioRun::prog_;

TEST_F(SioRun, TraceHoldsThePadPollAndWindowsCentreOnOneByte) {
    json t = ask("{\"cmd\":\"sio_trace\",\"id\":1,\"count\":100000000}");
    ASSERT_EQ(t["ok"], true) << t.dump().substr(0, 500);
    EXPECT_EQ(keys(t), (Keys{"id", "ok", "total", "count", "entries"}));
    EXPECT_EQ(t["count"], t["total"]);  // a huge count is clamped to what the ring holds
    ASSERT_GE(t["entries"].size(), 5u);
    EXPECT_EQ(keys(t["entries"][0]), (Keys{"seq", "tx", "rx", "mc_pre", "mc_post", "dev_pre", "dev_post", "ctrl",
                                           "func", "abort", "irq_cd", "in_exc", "ctr", "sr", "slot0", "slot1"}));
    // A poll: 01h selects the pad, 42h reads it, and the pad's ID byte is followed by 5Ah.
    int64_t poll = -1;
    const json& e = t["entries"];
    // Looks for three bytes in a row and stops at the first match. The number kept is that of the
    // middle byte, 42h, so that a window of one on each side covers the three. The i + 2 bound
    // keeps the look-ahead inside the list.
    for (size_t i = 0; i + 2 < e.size() && poll < 0; ++i)
        if (e[i]["tx"] == "0x01" && e[i + 1]["tx"] == "0x42" && e[i + 2]["rx"] == "0x5A") poll = e[i + 1]["seq"];
    ASSERT_GE(poll, 0) << t.dump().substr(0, 3000);

    json w = ask("{\"cmd\":\"sio_trace_window\",\"id\":2,\"seq\":" + std::to_string(poll) +
                 ",\"before\":1,\"after\":1}");
    EXPECT_EQ(keys(w), (Keys{"id", "ok", "total", "oldest", "seq", "entries", "emitted"}));
    ASSERT_EQ(w["emitted"], 3) << w.dump();
    EXPECT_EQ(w["entries"][0]["tx"], "0x01");
    EXPECT_EQ(w["entries"][1]["seq"], poll);
    // A window reaching past both ends lists only what the ring holds.
    json wide = ask("{\"cmd\":\"sio_trace_window\",\"id\":3,\"seq\":1,\"before\":2000000000,\"after\":2000000000}");
    // The limits are compared within one reply because the ring may have grown since the first
    // ask. The first entry must be the oldest record still held, even though the window reaches
    // far before it.
    EXPECT_LE(wide["emitted"].get<int64_t>(), wide["total"].get<int64_t>());
    EXPECT_EQ(wide["entries"][0]["seq"], wide["oldest"]);
    json missing = ask("{\"cmd\":\"sio_trace_window\",\"id\":4}");
    EXPECT_EQ(missing, json::parse("{\"id\":4,\"ok\":false,\"error\":\"missing seq\"}"));
}

TEST_F(SioRun, StateShowsThePortAfterThePadPolls) {
    json s = ask("{\"cmd\":\"sio_state\",\"id\":24}");
    EXPECT_EQ(keys(s), (Keys{"id", "ok", "sio_stat", "sio_ctrl", "sio_rx", "pad_buttons", "mc_probes", "mc_acks",
                             "mc_cmds", "mc_reads", "mc_read_done", "mc_last_caller", "mc_aborts", "mc_abort_state",
                             "mc_abort_ctrl", "mc_max_state", "tx_writes", "tx_gated", "last_ctrl_on_tx"}));
    // One poll of a digital pad is five bytes: the address, the command and three more to clock
    // out the ID end and the buttons.
    EXPECT_GE(s["tx_writes"].get<uint32_t>(), 5u) << s.dump();
    EXPECT_EQ(s["sio_ctrl"].get<std::string>().size(), 6u);
    // The guest talks to the pad and not to a card, so the card counters stay at 0, here and in
    // the audit below.
    EXPECT_EQ(s["mc_reads"], 0);

    json p = ask("{\"cmd\":\"pace_state\",\"id\":27}");
    EXPECT_EQ(keys(p), (Keys{"id", "ok", "sio_model", "sio_quantum_cycles", "timing_active", "shift_active",
                             "shift_remaining", "tx_buffered", "ack_active", "ack_remaining", "bus_owner",
                             "bus_byte_index", "tx_writes_buffered", "tx_writes_dropped_busy",
                             "tx_writes_dropped_cross_device", "tx_buffer_promoted", "tx_buffer_promoted_during_card",
                             "pad_byte_processed_in_card_data", "cross_device_pad_during_card"}));
    EXPECT_EQ(p["sio_model"], "cycle_paced");
    // The owner depends on the moment of the ask: a poll may be under way or the bus may be idle.
    EXPECT_TRUE(p["bus_owner"] == "none" || p["bus_owner"] == "pad") << p.dump();

    json a = ask("{\"cmd\":\"sio_arm_audit\",\"id\":28}");
    EXPECT_EQ(keys(a), (Keys{"id", "ok", "countdown_after_last_card", "by_device"}));
    EXPECT_EQ(keys(a["by_device"]), (Keys{"none", "pad", "card"}));
    EXPECT_EQ(keys(a["by_device"]["pad"]), (Keys{"tx_total", "armed", "no_ack", "no_ackirqen", "ctrl_last",
                                                 "stat_pre_last", "stat_post_last"}));
    EXPECT_EQ(a["by_device"]["card"]["tx_total"], 0) << a.dump();
}

TEST_F(SioRun, InterruptRingNamesThePadAndCardRingsStayEmpty) {
    json all = ask("{\"cmd\":\"sio_irq_dump\",\"id\":20,\"count\":16}");
    EXPECT_EQ(keys(all), (Keys{"id", "ok", "total", "shown", "src_filter", "entries", "emitted"}));
    ASSERT_GE(all["emitted"].get<int>(), 1) << all.dump();
    const json& e = all["entries"][0];
    EXPECT_EQ(keys(e), (Keys{"seq", "src", "slot", "delay", "byte_seq", "mc_state", "active_device", "ctrl", "func",
                             "counter_7514", "i_stat_before", "i_stat_after"}));
    EXPECT_EQ(e["src"], "pad") << e.dump();
    // Bit 7 of I_STAT is the controller and memory card interrupt, which must be set once the
    // pad's acknowledge has been raised.
    EXPECT_EQ(hex(e["i_stat_after"]) & 0x80u, 0x80u) << e.dump();
    const int64_t b = e["byte_seq"].get<int64_t>();
    // A window of 0 on each side selects the interrupts of exactly this byte. The number is taken
    // from the dump above, so the record is known to exist.
    json win = ask("{\"cmd\":\"sio_irq_window\",\"id\":25,\"byte_seq\":" + std::to_string(b) +
                   ",\"before\":0,\"after\":0}");
    EXPECT_EQ(keys(win), (Keys{"id", "ok", "total", "available", "byte_seq", "src_filter", "entries", "emitted"}));
    ASSERT_GE(win["emitted"].get<int>(), 1) << win.dump();
    for (const json& w : win["entries"]) EXPECT_EQ(w["byte_seq"], b) << w.dump();
    EXPECT_EQ(ask("{\"cmd\":\"sio_irq_window\",\"id\":26}"),
              json::parse("{\"id\":26,\"ok\":false,\"error\":\"missing byte_seq\"}"));
    // Source 1 is the card. The filter is echoed in the reply, and the list is empty because the
    // guest sends the card nothing.
    json card = ask("{\"cmd\":\"sio_irq_dump\",\"id\":21,\"count\":16,\"src\":1}");
    EXPECT_EQ(card["emitted"], 0) << card.dump();
    EXPECT_EQ(card["src_filter"], 1);
    json txn = ask("{\"cmd\":\"card_txn_dump\",\"id\":22}");
    EXPECT_EQ(txn, json::parse("{\"id\":22,\"ok\":true,\"total_closed\":0,\"open\":false,\"slot_filter\":-1,"
                               "\"count\":0,\"entries\":[],\"emitted\":0}"));
    json h = ask("{\"cmd\":\"card_handoff\",\"id\":23}");
    EXPECT_EQ(keys(h), (Keys{"id", "ok", "armed", "total", "count", "entries"}));
}

TEST_F(SioRun, CardBufferDumpChecksItsRangeAndShowsTheImage) {
    json st = ask("{\"cmd\":\"mc_status\",\"id\":5}");
    ASSERT_EQ(st["ok"], true) << st.dump();
    EXPECT_EQ(keys(st), (Keys{"id", "ok", "slot0", "slot1"}));
    EXPECT_EQ(keys(st["slot0"]), (Keys{"present", "dirty", "path", "magic", "magic_hex", "flush_result"}));
    for (int slot = 0; slot < 2; ++slot) {
        json d = ask("{\"cmd\":\"card_buffer_dump\",\"id\":6,\"slot\":" + std::to_string(slot) + ",\"len\":2}");
        // This run is given no card folder of its own, so a slot may or may not hold a card.
        // Either state is accepted, but the dump has to agree with what mc_status said.
        if (st["slot" + std::to_string(slot)]["present"] == 1) {
            EXPECT_EQ(d["hex"], "4d43") << d.dump();  // "MC", the card image's first frame
            EXPECT_EQ(st["slot" + std::to_string(slot)]["magic"], "MC");
        } else {
            EXPECT_EQ(d["error"], "slot empty or read failed") << d.dump();
        }
    }
    // Each pair is a request and its expected error. A card image is 128 * 1024 = 131072 bytes, so
    // that offset is the first one outside it. In the last case the offset is valid, but 131000 +
    // 100 = 131100 runs past the end.
    const std::pair<const char*, const char*> bad[] = {
        {"\"slot\":2", "bad slot"},          {"\"slot\":-1", "bad slot"},
        {"\"offset\":-1", "bad offset"},     {"\"offset\":131072", "bad offset"},
        {"\"len\":0", "bad len"},            {"\"offset\":131000,\"len\":100", "bad len"},
    };
    for (auto [keys_text, err] : bad) {
        json d = ask(std::string("{\"cmd\":\"card_buffer_dump\",\"id\":7,") + keys_text + "}");
        EXPECT_EQ(d["error"], err) << keys_text;
    }
    json rs = ask("{\"cmd\":\"card_read_summary\",\"id\":8}");
    EXPECT_EQ(keys(rs), (Keys{"id", "ok", "count", "cap", "entries"}));
    EXPECT_EQ(ask("{\"cmd\":\"card_read_summary_reset\",\"id\":9}"), json::parse("{\"id\":9,\"ok\":true}"));
    EXPECT_EQ(ask("{\"cmd\":\"card_read_summary\",\"id\":10}")["count"], 0);
    json dw = ask("{\"cmd\":\"card_data_writes\",\"id\":11}");
    EXPECT_EQ(keys(dw), (Keys{"id", "ok", "total_seq", "avail", "count", "entries"}));
}

TEST_F(SioRun, RegisterWriteRingsFollowThePadPoll) {
    json t = ask("{\"cmd\":\"sio_pc_trace\",\"id\":30,\"count\":100000000}");
    ASSERT_EQ(t["ok"], true) << t.dump().substr(0, 500);
    EXPECT_EQ(keys(t), (Keys{"id", "ok", "total", "available", "entries"}));
    EXPECT_EQ(t["entries"].size(), t["available"].get<size_t>());  // a huge count is clamped to the ring
    ASSERT_GE(t["entries"].size(), 5u);
    EXPECT_EQ(keys(t["entries"][0]), (Keys{"seq", "pc", "func", "addr", "value", "byte_seq"}));
    // The poll writes the data register (01h, 42h, ...) and the control register.
    bool data42 = false, ctrl = false;
    for (const json& e : t["entries"]) {
        const uint32_t a = hex(e["addr"]);
        // Every traced store must fall in the serial port's 16 bytes of registers: 0x1F801040 is
        // the data register and 0x1F80104A the control register.
        EXPECT_TRUE(a >= 0x1F801040u && a < 0x1F801050u) << e.dump();
        data42 |= a == 0x1F801040u && e["value"] == "0x0042";
        ctrl |= a == 0x1F80104Au;
    }
    EXPECT_TRUE(data42 && ctrl) << t.dump().substr(0, 2000);
    // Address filter: a range holding no store site leaves nothing.
    json none = ask("{\"cmd\":\"sio_pc_trace\",\"id\":31,\"addr_lo\":\"FFFFFFF0\",\"addr_hi\":\"FFFFFFF0\"}");
    EXPECT_EQ(none["entries"].size(), 0u) << none.dump().substr(0, 300);

    const json& last = t["entries"].back();
    const int64_t b = last["byte_seq"].get<int64_t>();
    json w = ask("{\"cmd\":\"sio_pc_window\",\"id\":32,\"byte_seq\":" + std::to_string(b) + ",\"before\":0,\"after\":0}");
    EXPECT_EQ(keys(w), (Keys{"id", "ok", "total", "available", "byte_seq", "entries", "emitted"}));
    ASSERT_GE(w["emitted"].get<int>(), 1) << w.dump();
    EXPECT_EQ(w["entries"].size(), w["emitted"].get<size_t>());
    for (const json& e : w["entries"]) EXPECT_EQ(e["byte_seq"], b) << e.dump();
    // A window wide enough for the whole ring must list everything available. Both numbers come
    // from the same reply, so writes made since the earlier asks do not matter.
    json wide = ask("{\"cmd\":\"sio_pc_window\",\"id\":33,\"byte_seq\":0,\"before\":2000000000,\"after\":2000000000}");
    EXPECT_EQ(wide["emitted"], wide["available"]) << wide.dump().substr(0, 300);

    json c = ask("{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":34,\"count\":4}");
    EXPECT_EQ(keys(c), (Keys{"id", "ok", "total", "available", "entries"}));
    ASSERT_EQ(c["entries"].size(), 4u) << c.dump();
    EXPECT_EQ(keys(c["entries"][0]), (Keys{"seq", "pc", "func", "value", "byte_seq", "cpu_pc", "ra", "sp", "v0", "v1",
                                           "a0", "a1", "a2", "a3", "sr", "epc", "istat", "imask", "width", "in_exc",
                                           "ctr"}));
    // Entries run from oldest to newest, so the last of the four carries the highest number, total
    // - 1.
    EXPECT_EQ(c["entries"][3]["seq"].get<int64_t>(), c["total"].get<int64_t>() - 1);
    const json& ce = c["entries"][3];
    json cw = ask("{\"cmd\":\"sio_ctrl_reg_window\",\"id\":35,\"byte_seq\":" + std::to_string(ce["byte_seq"].get<int64_t>()) +
                  ",\"before\":0,\"after\":0}");
    EXPECT_EQ(keys(cw), (Keys{"id", "ok", "total", "available", "byte_seq", "entries", "emitted"}));
    ASSERT_GE(cw["emitted"].get<int>(), 1) << cw.dump();
    bool held = false;  // the program keeps polling, so later writes of the same byte may follow
    for (const json& e : cw["entries"]) held |= e["seq"] == ce["seq"];
    EXPECT_TRUE(held) << cw.dump();
    // Both window commands need a byte to centre on, so leaving it out is answered with an error
    // instead of a default.
    for (const char* missing : {"sio_pc_window", "sio_ctrl_reg_window"})
        EXPECT_EQ(ask(std::string("{\"cmd\":\"") + missing + "\",\"id\":36}"),
                  json::parse("{\"id\":36,\"ok\":false,\"error\":\"missing byte_seq\"}"));
    EXPECT_EQ(ask("{\"cmd\":\"sio_ctrl_reg_clear\",\"id\":37}"), json::parse("{\"id\":37,\"ok\":true}"));
    json after = ask("{\"cmd\":\"sio_ctrl_reg_trace\",\"id\":38}");
    // Only writes made since the clear remain, numbered from 0 again.
    EXPECT_LT(after["total"].get<int64_t>(), c["total"].get<int64_t>()) << after.dump().substr(0, 300);
    if (!after["entries"].empty()) EXPECT_EQ(after["entries"][0]["seq"], 0);
}

// A memory-card sector read through the BIOS, on cards of the run's own.
class CardRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes that run at the same time from sharing
        // cards.
        cards_ = fs::temp_directory_path() / ("kestrova_card_run_" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left. The folder has to exist,
        // and be empty, before the program starts and is pointed at it.
        fs::remove_all(cards_);
        fs::create_directories(cards_);
        prog_.start(kestrova_testdata("guest/card_probe.exe"), {"--memcard-dir", cards_.string()});
    }
    static void TearDownTestSuite() {
        // The program has to end before its folder is removed: stop waits for the process, so
        // nothing is using the card files any more. When the suite was skipped, stop returns at
        // once and the folder is still cleaned up.
        prog_.stop("card_probe ready");
        fs::remove_all(cards_);
    }
    void SetUp() override {
        if (!prog_.run) GTEST_SKIP() << "guest toolchain not installed";
    }
    static json ask(const std::string& req) { return prog_.ask(req); }
    static ProgramRun prog_;
    static fs::path cards_;
};
ProgramRun CardRun::prog_;
fs::path CardRun::cards_;

TEST_F(CardRun, ReadSummaryShowsTheSectorTheBiosRead) {
    json rs = ask("{\"cmd\":\"card_read_summary\",\"id\":1}");
    ASSERT_EQ(rs["ok"], true) << rs.dump();
    EXPECT_EQ(keys(rs), (Keys{"id", "ok", "count", "cap", "entries"}));
    ASSERT_GE(rs["count"].get<int>(), 1) << rs.dump();
    // The newest record, the last sector the guest had the BIOS read.
    const json& r = rs["entries"].back();
    EXPECT_EQ(keys(r), (Keys{"seq", "cyc", "slot", "cmd", "sector", "checksum", "data_idx", "current_func",
                             "last_store_pc", "dest_ram", "data_peek"}));
    EXPECT_EQ(r["slot"], 0);
    // 0x52 is the card's read command. A data_idx of 128 means that all the bytes of one sector
    // were transferred.
    EXPECT_EQ(r["cmd"], "0x52");
    EXPECT_EQ(r["sector"], 0);
    EXPECT_EQ(r["data_idx"], 128);
    // This command prints capital digits, while card_buffer_dump below prints small ones, hence
    // the two spellings of the same two bytes.
    EXPECT_EQ(r["data_peek"].get<std::string>().substr(0, 4), "4D43") << r.dump();  // "MC"
    json d = ask("{\"cmd\":\"card_buffer_dump\",\"id\":2,\"len\":2}");
    EXPECT_EQ(d["hex"], "4d43") << d.dump();
    json txn = ask("{\"cmd\":\"card_txn_dump\",\"id\":3}");
    // A closed transaction shows that the exchange with the card ran to its end and was not left
    // open.
    EXPECT_GE(txn["total_closed"].get<int>(), 1) << txn.dump().substr(0, 500);
}

TEST_F(CardRun, CardTraceHoldsTheReadsBytes) {
    json t = ask("{\"cmd\":\"card_trace_dump\",\"id\":4,\"count\":100000000}");
    ASSERT_EQ(t["ok"], true) << t.dump().substr(0, 500);
    EXPECT_EQ(keys(t), (Keys{"id", "ok", "total", "count", "filtered", "entries"}));
    EXPECT_EQ(t["count"].get<size_t>(), t["entries"].size());
    EXPECT_EQ(t["filtered"], 0);
    // A sector read is 140 bytes: 81h, 52h, two ID bytes, the sector
    // number, acknowledges, 128 data bytes, checksum and end byte.
    ASSERT_GE(t["entries"].size(), 140u) << t.dump().substr(0, 500);
    EXPECT_EQ(keys(t["entries"][0]), (Keys{"seq", "tx", "rx", "mc_pre", "mc_post", "dev_pre", "dev_post", "ctrl",
                                           "func", "abort", "irq_cd", "in_exc", "ctr", "sr", "slot0", "slot1"}));
    bool address = false, read = false;
    uint64_t prev = 0;
    for (size_t i = 0; i < t["entries"].size(); ++i) {
        const json& e = t["entries"][i];
        // Device 2 is the card. Either side may hold it, because the address byte selects the card
        // only as it is processed, and the end of the exchange releases it.
        EXPECT_TRUE(e["dev_pre"] == 2 || e["dev_post"] == 2) << e.dump();
        // Strictly rising but not consecutive: the numbers may have gaps where bytes did not
        // belong to the card.
        if (i) EXPECT_GT(e["seq"].get<uint64_t>(), prev);
        prev = e["seq"].get<uint64_t>();
        address |= e["tx"] == "0x81";
        // The value 0x52 counts only in state 1, right after the address byte, so that a data byte
        // of the same value is not taken for the command.
        read |= e["tx"] == "0x52" && e["mc_pre"] == 1;
    }
    EXPECT_TRUE(address && read) << t.dump().substr(0, 1000);
    json few = ask("{\"cmd\":\"card_trace_dump\",\"id\":5,\"count\":3}");
    ASSERT_EQ(few["entries"].size(), 3u);
    // A short dump keeps the newest bytes, so its last entry equals the last of the full dump.
    // This needs the card to be idle between the two asks.
    EXPECT_EQ(few["entries"][2], t["entries"].back());
    // A range that holds no function leaves every card byte out.
    json none = ask("{\"cmd\":\"card_trace_dump\",\"id\":6,\"count\":10,\"addr_lo\":\"FFFFFFF0\","
                    "\"addr_hi\":\"FFFFFFF0\"}");
    EXPECT_EQ(none["count"], 0);
    // The filter goes through the whole trace: every card byte is counted as left out, although
    // the ask allowed just 10 entries.
    EXPECT_EQ(none["filtered"].get<size_t>(), t["entries"].size());
}

TEST_F(CardRun, CardManagerRingKeepsTheExchangeAndClears) {
    json m = ask("{\"cmd\":\"card_mgr_trace\",\"id\":7,\"count\":100000}");
    ASSERT_EQ(m["ok"], true) << m.dump().substr(0, 500);
    EXPECT_EQ(keys(m), (Keys{"id", "ok", "total", "oldest", "entries"}));
    ASSERT_GE(m["entries"].size(), 2u) << m.dump().substr(0, 500);
    // Equal numbers mean that nothing has been overwritten, so the first entry can be expected to
    // have sequence number 0.
    EXPECT_EQ(m["entries"].size(), m["total"].get<size_t>());
    EXPECT_EQ(keys(m["entries"][0]),
              (Keys{"seq", "src", "rep", "frame", "func", "pc", "ra", "a0", "a1", "a2", "a3", "v0", "t0", "t1",
                    "s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c", "s7264", "s74bc",
                    "s7500", "s7504", "s7508", "s750c", "s7510", "s7514", "s7518", "s751c", "s7520", "s7528",
                    "s752c", "s7558", "s7568", "s756c"}));
    EXPECT_EQ(m["entries"][0]["seq"], 0);
    EXPECT_EQ(m["entries"][0]["src"], 1) << "the first record is the address byte's write";
    const int64_t total = m["total"].get<int64_t>();
    json newest = ask("{\"cmd\":\"card_mgr_trace\",\"id\":8,\"count\":2,\"newest\":1}");
    ASSERT_EQ(newest["entries"].size(), 2u);
    EXPECT_EQ(newest["entries"][1]["seq"].get<int64_t>(), total - 1);
    // The bound is exclusive: before 1 leaves just record 0, so one entry comes back although two
    // were asked for.
    json older = ask("{\"cmd\":\"card_mgr_trace\",\"id\":9,\"count\":2,\"newest\":1,\"before\":1}");
    ASSERT_EQ(older["entries"].size(), 1u) << older.dump().substr(0, 300);
    EXPECT_EQ(older["entries"][0]["seq"], 0);
    // Placed last because it empties the ring that the checks above read. The card trace is a
    // separate ring with its own test.
    EXPECT_EQ(ask("{\"cmd\":\"card_mgr_clear\",\"id\":10}"), json::parse("{\"id\":10,\"ok\":true}"));
    json cleared = ask("{\"cmd\":\"card_mgr_trace\",\"id\":11}");
    EXPECT_EQ(cleared["total"], 0);
    EXPECT_EQ(cleared["entries"].size(), 0u);
}

TEST_F(CardRun, BurstStatsCountTheTimeWalk) {
    json b = ask("{\"cmd\":\"sio_burst_stats\",\"id\":12}");
    ASSERT_EQ(b["ok"], true) << b.dump();
    EXPECT_EQ(keys(b), (Keys{"id", "ok", "calls", "iters_total", "iter_max", "break_idle", "break_mode_clear",
                             "break_capped", "fires_in_burst", "last_iters", "last_break_reason"}));
    EXPECT_GE(b["calls"].get<uint64_t>(), 1u) << b.dump();
    // Each call ends for exactly one of three reasons, so the three counters add up to the number
    // of calls.
    EXPECT_EQ(b["calls"].get<uint64_t>(), b["break_idle"].get<uint64_t>() + b["break_mode_clear"].get<uint64_t>() +
                                              b["break_capped"].get<uint64_t>());
    EXPECT_GE(b["iters_total"].get<uint64_t>(), 140u) << "every byte of the sector read completes in a walk";
    // The longest single walk is part of the total, so it cannot exceed it.
    EXPECT_GE(b["iters_total"].get<uint64_t>(), b["iter_max"].get<uint64_t>());
    const std::string reason = b["last_break_reason"];
    EXPECT_TRUE(reason == "idle" || reason == "mode_clear" || reason == "capped") << reason;
}

}  // namespace
