// The function-entry trace and the trace commands: the program runs a guest
// program of nested calls, a tail call and a recursion headless with its
// debug server, and the test reads the rings while it runs.
#include "runtime/platform/platform_process.h"
#include "tests/debug/debug_client.h"
#include "tests/guest_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Takes the digits with or without a 0x prefix, as stoul in base 16 accepts both. A field that is
// missing or not a string makes get throw, which ends the test at that point.
uint32_t hex(const json& v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }
// Always 0x and eight upper-case digits, so 0x1234 becomes 0x00001234. The list of armed targets
// is compared as text with this form, so a change here breaks that check.
std::string hexs(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The guest program's published entry addresses.
struct Fns {
    // The order matters: the test fills this by position from words 0 to 5 of the table.
    uint32_t outer, inner, tailer, leaf, fact, loop;
};

class FnTraceProgram : public ::testing::Test {
protected:
    // `fields` is a run of JSON members without braces, spliced into the request as it stands. A
    // reply that does not parse is recorded as a failure but the test goes on. The id 7 comes back
    // in the reply, and one check compares a whole reply including it.
    json ask(const std::string& cmd, const std::string& fields = "") {
        std::string line = "{\"id\":7,\"cmd\":\"" + cmd + "\"" + (fields.empty() ? "" : "," + fields) + "}";
        json j = debug_ask(port_, line);
        EXPECT_FALSE(j.is_discarded()) << line;
        return j;
    }
    // Scratchpad word i of the program's table.
    uint32_t word(int i) {
        // Goes past ask() on purpose: while the program is still starting, a failed request is
        // normal and must not count as a test failure. Failure reads as 0, the same as a word not
        // yet written, so the caller can simply poll.
        json m = debug_ask(port_, "{\"id\":1,\"cmd\":\"mem_words\",\"addr\":\"" +
                                      hexs(0x1F800000u + 4u * uint32_t(i)) + "\",\"count\":1}");
        return m.is_object() && m.value("ok", false) ? hex(m["words"][0]) : 0;
    }
    // Asks again until the answer satisfies `done` or ten seconds pass: the
    // guest runs at whatever speed the machine allows.
    template <class Done>
    json ask_until(const std::string& cmd, const std::string& fields, Done done) {
        // The last answer is returned even when `done` never held, so callers check the result
        // again afterwards.
        json j;
        for (int i = 0; i < 500; ++i) {
            j = ask(cmd, fields);
            if (done(j)) break;
            pause_ms(20);
        }
        return j;
    }
    int port_ = 0;
};

TEST_F(FnTraceProgram, RingsFollowCallsReturnsTailCallsAndRecursion) {
    std::string exe = kestrova_testdata("guest/fn_calls.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    port_ = debug_free_port();
    ASSERT_NE(port_, 0);
    // The process call blocks, so it runs on its own thread while this one asks questions. The
    // future of std::async also waits in its destructor: an ASSERT that leaves the test early
    // still waits for the process call to return, which keeps the captured `exe` and `port_` alive
    // for it.
    auto run = std::async(std::launch::async, [&] {
        PlatProcessResult r;
        std::vector<std::string> argv{KESTROVA_PROGRAM, "--headless", "--debug-port", std::to_string(port_), exe};
        // A run that fails here gets exit code -2, so the check for 0 at the end of the test
        // reports it.
        if (!plat_process_run(argv, {"PSX_DEBUG_SERVER=1", "PSX_TEST_MAX_FRAMES=2000000", "SDL_VIDEODRIVER=dummy",
                                     "SDL_AUDIODRIVER=dummy"},
                              90000, &r))
            r.exit_code = -2;
        return r;
    });
    Fns f{};
    // Polls for up to about 30 seconds (1500 pauses of 20 ms). A nonzero loop address is taken as
    // the sign that the table is filled; only then are words 0 to 4 read.
    for (int i = 0; i < 1500 && !(f.loop = word(5)); ++i) pause_ms(20);
    ASSERT_NE(f.loop, 0u) << "the program did not publish its table";
    f = Fns{word(0), word(1), word(2), word(3), word(4), f.loop};

    // The seam checks answer on a headless run: nothing armed, nothing found.
    json ls = ask("lockstep");
    EXPECT_EQ(ls["lockstep"]["found"], false) << ls.dump();
    EXPECT_EQ(ls["lockstep"]["kind"], "none");
    json lsf = ask("lockstep_func", "\"record_only\":1");
    EXPECT_EQ(lsf["lockstep_func"]["segments_checked"], 0) << lsf.dump();
    json sm = ask("segment_misses");
    EXPECT_EQ(sm["total"], 0) << sm.dump();
    EXPECT_TRUE(sm["summary"].empty());
    EXPECT_EQ(ask("segment_misses", "\"tail\":5000")["tail"], 0);
    json fo = ask("func_override");
    EXPECT_EQ(fo["count"], 0) << fo.dump();
    EXPECT_TRUE(fo["overrides"].empty());
    json xa = ask("xprobe_arm", "\"frame_trip\":1000000,\"warmup\":3");
    EXPECT_EQ(xa["frame_trip"], 1000000);
    EXPECT_EQ(xa["warmup"], 3);
    json xw = ask("xprobe_watch");
    EXPECT_EQ(xw["count"], 0);
    EXPECT_NE(xw["note"].get<std::string>().find("no targets watched"), std::string::npos);
    xw = ask("xprobe_watch", "\"targets\":[\"" + hexs(f.inner) + "\",\"0x1234\"]");
    EXPECT_EQ(xw["count"], 2) << xw.dump();
    // The watch list holds physical addresses: the mask drops the top three bits, so 0x80010000
    // would be listed as 0x00010000.
    EXPECT_EQ(hex(xw["watching"][0]), f.inner & 0x1FFFFFFFu);
    json xp = ask("xprobe");
    EXPECT_EQ(xp["xprobe"]["tripped"], 0) << xp.dump();
    EXPECT_EQ(xp["xprobe"]["frame_trip"], 1000000);
    EXPECT_TRUE(xp["xprobe"]["watched"].empty());

    // One armed callee: only its entries, with its arguments and one sp.
    EXPECT_EQ(ask("fntrace_arm", "\"target\":\"" + hexs(f.inner) + "\"")["armed"], 1);
    // Waits for several calls, not just one, because the checks below need both first arguments,
    // 0x11 and 0x12, in the ring.
    ask_until("fntrace_dump", "\"count\":1", [](const json& j) { return j.value("total", 0) >= 8; });
    json d = ask("fntrace_dump", "\"count\":200");
    ASSERT_GT(d["emitted"].get<int>(), 0) << d.dump();
    std::set<uint32_t> a0s, sps;
    for (const json& e : d["entries"]) {
        EXPECT_EQ(hex(e["target"]), f.inner);
        a0s.insert(hex(e["a0"]));
        EXPECT_EQ(hex(e["a1"]), 0x22u);
        EXPECT_EQ(hex(e["a2"]), 0x33u);
        EXPECT_EQ(hex(e["a3"]), 0x44u);
        sps.insert(hex(e["sp"]));
    }
    EXPECT_EQ(a0s, (std::set<uint32_t>{0x11, 0x12}));
    EXPECT_EQ(sps.size(), 1u);
    // A window of sequence numbers comes oldest first.
    uint64_t total = d["total"];
    // `total` is the number the next entry will get and seq_hi is exclusive. With total = 8 the
    // window is 5 up to 8 and gives entries 5, 6 and 7.
    json w = ask("fntrace_dump", "\"seq_lo\":\"" + std::to_string(total - 3) + "\",\"seq_hi\":\"" +
                                     std::to_string(total) + "\"");
    ASSERT_EQ(w["emitted"], 3);
    EXPECT_EQ(w["entries"][0]["seq"], total - 3);
    EXPECT_EQ(w["entries"][2]["seq"], total - 1);

    // 32 targets at most; "FFFFFFFF" records everything and keeps the count.
    ask("fntrace_arm_clear");
    // Targets 0 to 31 fill the list, the last being 0x8010007C; the 33rd, 0x80100080, must not be
    // added.
    for (uint32_t i = 0; i < 33; ++i) ask("fntrace_arm", "\"target\":\"" + hexs(0x80100000u + 4 * i) + "\"");
    json armed = ask("fntrace_armed");
    EXPECT_EQ(armed["count"], 32);
    EXPECT_EQ(armed["targets"][31], hexs(0x80100000u + 4 * 31));
    ask("fntrace_arm_clear");
    EXPECT_EQ(ask("fntrace_arm", "\"target\":\"FFFFFFFF\"")["armed"], 0);
    // Drops what was recorded under earlier targets, so the dumps below show only the
    // record-everything mode.
    ask("fntrace_clear");
    std::set<uint32_t> targets;
    // The set is rebuilt on each poll, so all five functions must show up within one dump of 400
    // entries. `all` is const, and reading a missing key of a const json is undefined, hence the
    // contains() test first.
    ask_until("fntrace_dump", "\"count\":400", [&](const json& all) {
        targets.clear();
        if (all.contains("entries"))
            for (const json& e : all["entries"]) targets.insert(hex(e["target"]));
        for (uint32_t t : {f.outer, f.inner, f.tailer, f.leaf, f.fact})
            if (!targets.count(t)) return false;
        return true;
    });
    for (uint32_t t : {f.outer, f.inner, f.tailer, f.leaf, f.fact}) EXPECT_TRUE(targets.count(t)) << hexs(t);
    EXPECT_EQ(ask("fntrace_arm", "\"target\":\"0\""), json::parse("{\"id\":7,\"ok\":true}"));

    // The filter keeps the bound it is not given.
    ask("fn_filter", "\"lo\":\"" + hexs(f.inner) + "\"");
    json fl = ask("fn_filter", "\"hi\":\"" + hexs(f.inner + 4) + "\"");
    EXPECT_EQ(hex(fl["lo"]), f.inner);
    EXPECT_EQ(hex(fl["hi"]), f.inner + 4);
    EXPECT_EQ(fl["active"], 1);
    // Entries of other functions recorded before the filter was set would fail the check below.
    ask("fn_clear");
    ask_until("fn_entry_dump", "\"count\":1", [](const json& j) { return j.value("emitted", 0) > 0; });
    json only = ask("fn_entry_dump", "\"count\":100");
    ASSERT_GT(only["emitted"].get<int>(), 0);
    for (const json& e : only["entries"]) EXPECT_EQ(hex(e["func"]), f.inner);
    EXPECT_GT(ask("fn_stats")["direct_filtered"].get<uint64_t>(), 0u);

    // Everything: entries and exits pair up through the shadow stack.
    ask("fn_filter", "\"lo\":\"0\",\"hi\":\"FFFFFFFF\"");
    ask("fn_clear");
    // The thresholds match the windows read below: 2000 entries and 1500 exits. The uint64_t(0)
    // defaults make value() return 64 bits; a plain 0 would cut the counter to an int.
    json st = ask_until("fn_stats", "", [](const json& j) {
        return j.value("entry_total", uint64_t(0)) > 2000u && j.value("exit_total", uint64_t(0)) > 1500u &&
               j.value("tail_calls", uint64_t(0)) > 0u;
    });
    uint64_t et = st["entry_total"], xt = st["exit_total"];
    // Must stop the test here: et - 2000 is unsigned, and with et = 1999 it would wrap to a huge
    // sequence number.
    ASSERT_GT(et, 2000u);
    EXPECT_GT(st["tail_calls"].get<uint64_t>(), 0u);
    // Returns of calls made before the clear find no entry.
    EXPECT_LE(st["unmatched_returns"].get<uint64_t>(), 8u);
    EXPECT_EQ(st["stack_overflows"], 0);
    // Both windows end at totals from the same fn_stats answer, while the guest runs on. Each exit
    // in the window had therefore already happened when the entries are read, so its entry can
    // carry the matching exit_seq.
    json ents = ask("fn_entry_dump", "\"seq_lo\":\"" + std::to_string(et - 2000) + "\",\"seq_hi\":\"" +
                                         std::to_string(et) + "\",\"count\":2048");
    json exits = ask("fn_exit_dump", "\"seq_lo\":\"" + std::to_string(xt - 1500) + "\",\"seq_hi\":\"" +
                                         std::to_string(xt) + "\",\"count\":2048");
    ASSERT_EQ(ents["emitted"], 2000);
    ASSERT_EQ(exits["emitted"], 1500);
    std::map<uint64_t, json> by_seq;
    std::set<uint32_t> fact_depths;
    for (const json& e : ents["entries"]) {
        by_seq[e["seq"]] = e;
        if (hex(e["func"]) == f.fact) fact_depths.insert(e["depth"].get<uint32_t>());
    }
    EXPECT_EQ(fact_depths.size(), 5u);  // fact(5) down to fact(1), one level each
    int paired = 0, outer_seen = 0, fact_top = 0;
    for (const json& x : exits["entries"]) {
        auto it = by_seq.find(x["entry_seq"]);
        // Entries and exits are numbered separately and the windows do not cover exactly the same
        // calls; an exit whose entry is older than the entry window is passed over.
        if (it == by_seq.end()) continue;
        const json& e = it->second;
        ++paired;
        EXPECT_EQ(e["exit_seq"], x["seq"]);
        EXPECT_EQ(e["func"], x["func"]);
        EXPECT_EQ(e["depth"], x["depth"]);
        if (hex(x["func"]) == f.outer) {
            ++outer_seen;
            EXPECT_EQ(hex(x["v0"]), 0x33u);
        }
        // The set is sorted, so its first element is the shallowest depth, that of the outermost
        // call: fact(5) = 5*4*3*2*1 = 120.
        if (hex(x["func"]) == f.fact && x["depth"] == *fact_depths.begin()) {
            ++fact_top;
            EXPECT_EQ(hex(x["v0"]), 120u);
        }
        if (hex(x["func"]) == f.tailer) EXPECT_EQ(hex(x["v0"]), 107u);  // returned by the jumped-to leaf
    }
    EXPECT_GT(paired, 1000);
    // Without these two counts the return value checks in the loop could pass by never running.
    EXPECT_GT(outer_seen, 0);
    EXPECT_GT(fact_top, 0);
    // The count is held to 1 through 256: 1000 gives 256 and 0 gives 1. These entries are a
    // shorter form without the depth.
    json tail = ask("fn_entry_tail", "\"count\":1000");
    EXPECT_EQ(tail["emitted"], 256);
    EXPECT_FALSE(tail["entries"][0].contains("depth"));
    EXPECT_EQ(ask("fn_entry_tail", "\"count\":0")["emitted"], 1);
    EXPECT_EQ(ask("fn_disable")["active"], 0);

    // Instruction record inside the gate only; the freeze at the third entry.
    json rec0 = ask("dirty_insn_log");
    EXPECT_EQ(rec0["total"], 0);
    EXPECT_EQ(rec0["entries"], json::array());
    ask("dirty_insn_gate", "\"lo\":\"" + hexs(f.outer) + "\",\"hi\":\"" + hexs(f.inner) + "\"");
    // The freeze address need not lie inside the gate. One fact(5) enters the function five times,
    // so the third hit comes soon.
    ask("insn_freeze", "\"addr\":\"" + hexs(f.fact) + "\",\"nth\":3");
    json fs1 = ask_until("insn_freeze_status", "", [](const json& j) { return j.value("frozen", 0) == 1; });
    EXPECT_EQ(fs1["frozen"], 1);
    EXPECT_GE(fs1["count"].get<uint32_t>(), 3u);
    EXPECT_EQ(fs1["nth"], 3);
    json rec1 = ask("dirty_insn_log");
    ASSERT_EQ(rec1["emitted"], 1);
    uint32_t pc = hex(rec1["entries"][0]["pc"]);
    EXPECT_TRUE(pc >= f.outer && pc < f.inner) << hexs(pc);
    pause_ms(50);
    EXPECT_EQ(ask("dirty_insn_log")["entries"][0]["seq"], rec1["entries"][0]["seq"]);  // frozen
    EXPECT_EQ(ask("dirty_insn_log", "\"pc_lo\":\"" + hexs(f.inner) + "\"")["emitted"], 0);
    // Arming a new address lifts the current freeze and, as this one is not reached, the log keeps
    // running.
    ask("insn_freeze", "\"addr\":\"" + hexs(f.loop - 4) + "\"");  // never entered
    // Taken while the log stood still, so any higher number proves that recording has resumed.
    const uint64_t seq1 = fs1.value("insn_log_seq", uint64_t(0));
    json fs2 = ask_until("insn_freeze_status", "",
                         [&](const json& j) { return j.value("insn_log_seq", uint64_t(0)) > seq1; });
    EXPECT_EQ(fs2["frozen"], 0);
    EXPECT_GT(fs2["insn_log_seq"].get<uint64_t>(), fs1["insn_log_seq"].get<uint64_t>());

    // The block and instruction records as files in the output folder only.
    std::string bfile = "fn_block_" + std::to_string(::getpid()) + ".json";
    json bd = ask("dirty_block_dump_file", "\"path\":\"" + bfile + "\"");
    EXPECT_EQ(bd["ok"], true) << bd.dump();
    std::ifstream in(bfile);
    // With exceptions off, a missing or broken file gives a discarded value, which the ASSERT
    // below reports.
    json arr = json::parse(in, nullptr, false);
    ASSERT_TRUE(arr.is_array());
    EXPECT_EQ(arr.size(), bd["entries"].get<size_t>());
    fs::remove(bfile);
    EXPECT_EQ(ask("dirty_insn_dump_file", "\"path\":\"/tmp/x.json\"")["ok"], false);

    // Per-pc listing past its matches.
    json ds = ask("dirty_ram_stats", "\"skip\":1000000");
    // Skipping past the end still counts the matches and repeats the full skip value; only the
    // list is empty.
    EXPECT_GT(ds["per_pc_matching"].get<uint64_t>(), 0u);
    EXPECT_EQ(ds["per_pc_skipped"], 1000000);
    EXPECT_EQ(ds["per_pc_emitted"], 0);
    EXPECT_EQ(ds["per_pc"], json::array());

    // Phase profile and the switches.
    EXPECT_EQ(ask("phase_profile", "\"window\":100")["window_s"], 62);
    EXPECT_EQ(ask("phase_hot", "\"set\":\"static\"")["set"], "static");
    EXPECT_EQ(ask("phase_hot", "\"set\":\"gpu\"")["set"], "native");
    json sh = ask("data_shards", "\"enable\":2");
    EXPECT_TRUE(sh.contains("enabled") && sh.contains("poison_stale")) << sh.dump();
    EXPECT_EQ(ask("data_shards", "\"enable\":0")["enabled"], 0);
    json vq = ask("vsync_query_hle", "\"enable\":0");
    EXPECT_TRUE(vq.contains("extra_horizon_cycles")) << vq.dump();
    EXPECT_EQ(vq["enabled"], 0);
    json cd = ask("warm_cd_route", "\"enable\":0");
    EXPECT_TRUE(cd.contains("consumer_wait_cycles")) << cd.dump();
    json dst = ask("dispatch_stats");
    EXPECT_TRUE(dst.contains("segment_miss_unique")) << dst.dump();

    // A call to physical address 0 freezes the instruction log, and the
    // armed ring stops with it.
    ask("fntrace_arm", "\"target\":\"FFFFFFFF\"");
    // This is scratchpad word 8 (0x20 / 4), beyond the six table words read above; the guest takes
    // it as the signal to make the call.
    ask("write_ram", "\"addr\":\"0x1F800020\",\"val\":\"1\"");
    ask_until("insn_freeze_status", "", [](const json& j) { return j.value("frozen", 0) == 1; });
    EXPECT_EQ(ask("insn_freeze_status")["frozen"], 1);
    uint64_t frozen_total = ask("fntrace_dump", "\"count\":1")["total"];
    pause_ms(50);
    json last = ask("fntrace_dump", "\"count\":1");
    EXPECT_EQ(last["total"], frozen_total);
    // Physical 0 appears as its cached-segment address 0x80000000. As the newest entry, it shows
    // that the ring took in the call that froze it and nothing after.
    EXPECT_EQ(hex(last["entries"][0]["target"]), 0x80000000u);

    // Has to come before run.get(), which blocks until the program has ended.
    ask("quit");
    PlatProcessResult r = run.get();
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
