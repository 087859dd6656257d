// The guest traces on a running program (trace_probe: rounds of stores,
// loads, an I_STAT read, a timer interrupt and calls that the host starts):
// the read, write, register-access and boot write traces, their range
// lists, the event ring and the device trace.
#include "tests/debug/debug_client.h"
#include "tests/debug/program_spawn.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using namespace program_spawn;
using nlohmann::json;

// One spawned guest program and the port its debug server listens on. The test function ends the
// program and removes the folder itself; nothing here does so on destruction.
struct Probe {
    int port = 0;
    pid_t pid = -1;
    fs::path dir;
    uint32_t step = 0;  // address of trace_probe_step
    json ask(const std::string& r) { return debug_ask(port, r); }
    // Starts round n and waits for its end (30 s at most).
    bool round(uint32_t n) {
        char req[128];
        // Storing n at 800A0000 starts the round, and the guest answers by putting the same number
        // at 800A0004. A refused store returns false at once and doesn't wait.
        std::snprintf(req, sizeof req, "{\"id\":1,\"cmd\":\"write_ram\",\"addr\":\"800A0000\",\"val\":\"%X\"}", n);
        if (ask(req)["ok"] != true) return false;
        char want[16];
        // The answer word is compared as text, so round 1 waits for "0x00000001". Each round of
        // one program needs a number different from the last, or the old answer word would end the
        // wait before the new round has run.
        std::snprintf(want, sizeof want, "0x%08X", n);
        return test_wait::until([&] {
            json w = ask("{\"id\":2,\"cmd\":\"mem_words\",\"addr\":\"800A0004\",\"count\":1}");
            return w["words"].is_array() && w["words"][0] == want;
        }, std::chrono::milliseconds(10));
    }
};

TEST(TraceProgram, TracesOfStoresLoadsRegisterReadsAndInterrupts) {
    const std::string exe = kestrova_testdata("guest/trace_probe.exe");
    if (!fs::exists(exe)) GTEST_SKIP() << "guest toolchain not installed";
    Probe p;
    p.port = debug_free_port();
    ASSERT_NE(p.port, 0);
    p.dir = fresh_dir("traces");
    // The boot range is set in the environment because it must hold from the first store on.
    // 90000-90100 are the physical addresses of the range that later requests write as
    // 80090000-80090100.
    p.pid = spawn_program(p.dir, exe, {"--debug-port", std::to_string(p.port)},
                          {"PSX_DEBUG_SERVER=1", "PSX_WTRACE_BOOT_RANGES=90000-90100", "PSX_DEVTRACE=1"});
    ASSERT_GT(p.pid, 0);
    const std::string out = wait_output(p.dir, "\n", "trace_probe ready step=");
    ASSERT_NE(out, "") << slurp(p.dir / "out.txt");
    // Ten characters are the "0x" prefix and eight digits; base 16 accepts the prefix.
    p.step = uint32_t(std::stoul(out.substr(out.find("step=") + 5, 10), nullptr, 16));
    ASSERT_NE(p.step, 0u);
    char step[16], step_end[16];
    // The text has no "0x", since requests take it bare and expected replies put the prefix in
    // front. It stays upper case and eight digits wide to match the replies exactly.
    std::snprintf(step, sizeof step, "%08X", p.step);
    std::snprintf(step_end, sizeof step_end, "%08X", p.step + 4);

    // Code watches: the cycle watch keeps at most 1024 hits; the call-return
    // watch takes a window; call focus follows an armed function-entry target.
    json cw = p.ask(std::string("{\"id\":30,\"cmd\":\"cyc_watch\",\"pc\":\"") + step + "\",\"n\":5000}");
    EXPECT_EQ(cw["max_hits"], 1024) << cw.dump();
    // An empty window is a valid request that leaves the watch off, while a lo without a hi is an
    // error. The two are told apart by "armed" and "ok".
    json empty = p.ask(std::string("{\"id\":31,\"cmd\":\"callret_watch\",\"lo\":\"") + step + "\",\"hi\":\"" + step + "\"}");
    EXPECT_EQ(empty["armed"], false);
    EXPECT_EQ(empty["note"], "empty window (hi <= lo) - NOT recording");
    json lo_only = p.ask(std::string("{\"id\":32,\"cmd\":\"callret_watch\",\"lo\":\"") + step + "\"}");
    EXPECT_EQ(lo_only["ok"], false);
    EXPECT_EQ(lo_only["error"], "lo without hi");
    // The end is exclusive, so step to step + 4 covers just the entry address of the function.
    json armed = p.ask(std::string("{\"id\":33,\"cmd\":\"callret_watch\",\"lo\":\"") + step + "\",\"hi\":\"" + step_end + "\"}");
    EXPECT_EQ(armed["armed"], true) << armed.dump();
    EXPECT_EQ(p.ask(std::string("{\"id\":34,\"cmd\":\"fntrace_arm\",\"target\":\"") + step + "\"}")["ok"], true);

    // Ranges: the write range goes after the 22 built-in ones; the read
    // range is stored as its physical form.
    json w = p.ask("{\"id\":3,\"cmd\":\"wtrace_arm\",\"lo\":\"0x80090000\",\"hi\":\"0x80090100\"}");
    // Slots count from 0, so the built-in ranges hold 0 to 21 and the first free one is 22. The
    // reply drops the segment bits: 0x80090000 comes back as 0x00090000.
    EXPECT_EQ(w["slot"], 22) << w.dump();
    EXPECT_EQ(w["lo"], "0x00090000");
    json r = p.ask("{\"id\":4,\"cmd\":\"rtrace_arm\",\"lo\":\"0x80090000\",\"hi\":\"0x80090040\"}");
    EXPECT_EQ(r["lo"], "0x00090000") << r.dump();
    EXPECT_EQ(p.ask("{\"id\":5,\"cmd\":\"rtrace_stats\"}")["total"], 0);
    // All watches and ranges are armed before this round, and it is the only one this program
    // runs. The exact counts below, 18 stores and 20 calls, depend on both.
    ASSERT_TRUE(p.round(1));

    json wd = p.ask("{\"id\":6,\"cmd\":\"wtrace_dump\",\"addr_lo\":\"80090000\",\"addr_hi\":\"80090100\",\"count\":64}");
    ASSERT_EQ(wd["ok"], true) << wd.dump();
    ASSERT_EQ(wd["emitted"], 18) << wd.dump();  // 16 words, a halfword and a byte
    // Entries come in store order: entry 5 is address 0x00090014 with the value 0x00010005. The
    // old value is zero because this is the first round; another round would find the words
    // already filled.
    for (int i = 0; i < 16; ++i) {
        const json& e = wd["entries"][size_t(i)];
        char addr[16], nv[16];
        std::snprintf(addr, sizeof addr, "0x%08X", 0x90000u + 4u * unsigned(i));
        std::snprintf(nv, sizeof nv, "0x%08X", 0x10000u | unsigned(i));
        EXPECT_EQ(e["addr"], addr);
        EXPECT_EQ(e["old"], "0x00000000");
        EXPECT_EQ(e["new"], nv);
        EXPECT_NE(e["pc"], "0x00000000");
        EXPECT_EQ(e["w"], 4);
        EXPECT_EQ(e["dma_ch"], -1);
    }
    // A halfword's value is still printed eight digits wide, and "w" tells how many bytes were
    // stored.
    EXPECT_EQ(wd["entries"][16]["w"], 2);
    EXPECT_EQ(wd["entries"][16]["new"], "0x0000BEE1");
    // The newest two only.
    json newest = p.ask("{\"id\":7,\"cmd\":\"wtrace_dump\",\"addr_lo\":\"80090000\",\"addr_hi\":\"80090100\",\"count\":2,\"newest\":1}");
    // The two newest of the 18 are the halfword and the byte. They are still listed oldest first,
    // so the byte is entry 1.
    ASSERT_EQ(newest["emitted"], 2);
    EXPECT_EQ(newest["entries"][1]["w"], 1);

    json rd = p.ask("{\"id\":8,\"cmd\":\"rtrace_dump\"}");
    ASSERT_EQ(rd["ok"], true);
    // A lower bound, as only the 16 word loads are certain. The first value read is what the first
    // store wrote, so the loads follow the stores.
    EXPECT_GE(rd["emitted"].get<int>(), 16) << rd.dump().substr(0, 400);
    EXPECT_EQ(rd["entries"][0]["val"], "0x00010000");
    json md = p.ask("{\"id\":9,\"cmd\":\"mmio_dump\",\"addr\":\"1F801070\"}");
    ASSERT_EQ(md["ok"], true);
    EXPECT_GT(md["emitted"].get<int>(), 0);
    EXPECT_EQ(md["entries"][0]["addr"], "0x1F801070");

    json bs = p.ask("{\"id\":10,\"cmd\":\"wtrace_boot_summary\",\"addr_lo\":\"80090000\",\"addr_hi\":\"80090100\"}");
    ASSERT_EQ(bs["ok"], true) << bs.dump();
    // The summary has one entry for each address, not for each store. Both counts are 18 only
    // because the round stores to each address once.
    EXPECT_EQ(bs["distinct"], 18);
    EXPECT_EQ(bs["entries"][0]["addr"], "0x00090000");
    EXPECT_EQ(bs["entries"][0]["writes"], 1);
    EXPECT_EQ(bs["entries"][0]["first_new"], "0x00010000");
    EXPECT_EQ(bs["entries"][0]["transition_count"], 1);
    json bst = p.ask("{\"id\":11,\"cmd\":\"wtrace_boot_stats\"}");
    EXPECT_EQ(bst["env_ranges"], 1) << bst.dump();
    EXPECT_EQ(bst["full"], false);

    // The event ring shows the timer interrupt raised and delivered.
    json ev = p.ask("{\"id\":12,\"cmd\":\"event_ring_tail\",\"n\":4000}");
    ASSERT_EQ(ev["ok"], true);
    // The ring holds other events too, so the loop only looks for one of each kind and doesn't
    // check their order.
    bool raise = false, deliver = false;
    for (const json& e : ev["ring"]["events"]) {
        raise |= e["kind"] == "ISTAT_RAISE";
        deliver |= e["kind"] == "IRQ_DELIVER";
    }
    EXPECT_TRUE(raise && deliver) << ev.dump().substr(0, 600);
    // The device trace: timer 1 events only, within a cycle window.
    json all = p.ask("{\"id\":13,\"cmd\":\"devtrace_dump\",\"src\":5}");
    ASSERT_GT(all["emitted"].get<int>(), 0) << all.dump().substr(0, 300);
    // Using one event's cycle as both ends of the window shows that both bounds are inclusive;
    // with an exclusive end nothing would come back.
    const uint64_t cyc = all["events"][0]["cycle"].get<uint64_t>();
    json win = p.ask("{\"id\":14,\"cmd\":\"devtrace_dump\",\"src\":5,\"cyc_lo\":\"" + std::to_string(cyc) +
                     "\",\"cyc_hi\":\"" + std::to_string(cyc) + "\"}");
    ASSERT_GE(win["emitted"].get<int>(), 1);
    for (const json& e : win["events"]) {
        EXPECT_EQ(e["src"], "timer1");
        EXPECT_EQ(e["cycle"], cyc);
    }

    json cd = p.ask("{\"id\":40,\"cmd\":\"cyc_watch_dump\"}");
    ASSERT_EQ(cd["hits"], 20) << cd.dump().substr(0, 300);  // the 20 calls of the round
    EXPECT_EQ(cd["armed"], 1);
    EXPECT_LT(cd["entries"][0]["cycles"].get<uint64_t>(), cd["entries"][19]["cycles"].get<uint64_t>());
    // Without lo and hi the same command changes nothing and returns what was recorded.
    json cr = p.ask("{\"id\":41,\"cmd\":\"callret_watch\"}");
    ASSERT_EQ(cr["total"], 20) << cr.dump().substr(0, 400);
    EXPECT_EQ(cr["entries"][0]["tgt"], std::string("0x") + step);
    EXPECT_EQ(cr["entries"][0]["path"], "interp");
    EXPECT_EQ(cr["entries"][0]["sp_a"], cr["entries"][0]["sp_b"]);
    EXPECT_EQ(cr["entries"][0]["pc_a"], cr["entries"][0]["ra_b"]);
    EXPECT_EQ(p.ask("{\"id\":42,\"cmd\":\"callret_watch\",\"disarm\":1}")["armed"], false);
    json cf = p.ask("{\"id\":43,\"cmd\":\"call_focus_dump\",\"count\":100}");
    ASSERT_EQ(cf["emitted"], 20) << cf.dump().substr(0, 300);
    EXPECT_EQ(cf["entries"][0]["func"], std::string("0x") + step);
    // Entry 3 holding the argument 3 ties the order of the entries to the order of the calls.
    EXPECT_EQ(cf["entries"][3]["a0"], "0x00000003");
    EXPECT_EQ(p.ask("{\"id\":44,\"cmd\":\"call_focus_stats\"}")["total"], 20);
    json pp = p.ask("{\"id\":45,\"cmd\":\"pc_probe_arm\"}");
    EXPECT_EQ(pp["error"], "pc_probe_arm needs pcs=... and/or nd_intro=1..5");

    // Range lists: 8 read ranges at most, 64 write ranges; deleting slot 0
    // moves the rest down; a range with lo equal to hi empties the list.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(p.ask("{\"id\":15,\"cmd\":\"rtrace_arm\",\"lo\":\"100\",\"hi\":\"200\"}")["ok"], true);
    // The range armed before the round takes the first place and the loop the other seven. Equal
    // ranges aren't merged, so seven copies of one range fill the list.
    json ninth = p.ask("{\"id\":16,\"cmd\":\"rtrace_arm\",\"lo\":\"100\",\"hi\":\"200\"}");
    EXPECT_EQ(ninth["error"], "max ranges reached");
    // Slot 22 is in use, so 23 to 63 are left. Each gets its own lo, 1023 for slot 23, so that a
    // shift of the list can be seen.
    for (int i = 23; i < 64; ++i) {
        json a = p.ask("{\"id\":17,\"cmd\":\"wtrace_arm\",\"lo\":\"" + std::to_string(1000 + i) + "\",\"hi\":\"2000\"}");
        ASSERT_EQ(a["slot"], i) << a.dump();
    }
    EXPECT_EQ(p.ask("{\"id\":18,\"cmd\":\"wtrace_arm\",\"lo\":\"1\",\"hi\":\"2\"}")["error"], "max ranges reached");
    json before = p.ask("{\"id\":19,\"cmd\":\"wtrace_ranges\"}");
    ASSERT_EQ(before["count"], 64);
    EXPECT_EQ(p.ask("{\"id\":20,\"cmd\":\"wtrace_del\",\"slot\":0}")["ok"], true);
    json after = p.ask("{\"id\":21,\"cmd\":\"wtrace_ranges\"}");
    ASSERT_EQ(after["count"], 63);
    EXPECT_EQ(after["ranges"][0]["lo"], before["ranges"][1]["lo"]);
    EXPECT_EQ(after["ranges"][1]["lo"], before["ranges"][2]["lo"]);
    EXPECT_EQ(after["ranges"][0]["slot"], 0);
    // With 63 ranges left, the last slot is 62. A request without a slot is refused as well and
    // doesn't fall back to slot 0.
    EXPECT_EQ(p.ask("{\"id\":22,\"cmd\":\"wtrace_del\",\"slot\":63}")["error"], "invalid slot");
    EXPECT_EQ(p.ask("{\"id\":23,\"cmd\":\"wtrace_del\"}")["error"], "invalid slot");
    EXPECT_EQ(p.ask("{\"id\":24,\"cmd\":\"wtrace_range\",\"lo\":\"5000\",\"hi\":\"5000\"}")["ok"], true);
    EXPECT_EQ(p.ask("{\"id\":25,\"cmd\":\"wtrace_ranges\"}")["count"], 0);
    EXPECT_EQ(p.ask("{\"id\":26,\"cmd\":\"wtrace_arm\",\"lo\":\"5000\"}")["error"], "missing hi");

    EXPECT_EQ(p.ask("{\"id\":98,\"cmd\":\"quit\"}")["ok"], true);
    int status = wait_status(p.pid);
    // The exit code has a meaning only if the process ended by itself, so WIFEXITED is tested
    // first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The parity trace armed from start-up for every thread with the step
    // function as its trigger: the first call freezes it.
    Probe q;
    q.port = debug_free_port();
    // The second program's folder lies inside the first one's, so the single remove_all at the end
    // clears both.
    q.dir = p.dir / "parity";
    fs::create_directories(q.dir);
    q.pid = spawn_program(q.dir, exe, {"--debug-port", std::to_string(q.port)},
                          {"PSX_DEBUG_SERVER=1", "PSX_PARITY_TRACE=1", "PSX_PARITY_TCB=0",
                           std::string("PSX_PARITY_TRIGGER=") + step});
    ASSERT_GT(q.pid, 0);
    const std::string qout = wait_output(q.dir, "\n", "trace_probe ready step=");
    ASSERT_NE(qout, "");
    EXPECT_NE(qout.find("tolvane: parity trace ARMED tcb=0x00000000 trigger=0x" + std::string(step)), std::string::npos)
        << qout;
    EXPECT_NE(qout.find("tolvane: device-event trace ARMED"), std::string::npos);
    ASSERT_TRUE(q.round(1));
    json pc1 = q.ask("{\"id\":50,\"cmd\":\"parity_ctl\"}");
    EXPECT_EQ(pc1["armed"], 1);
    EXPECT_EQ(pc1["frozen"], 1) << pc1.dump();
    json pd = q.ask("{\"id\":51,\"cmd\":\"parity_dump\",\"count\":4}");
    ASSERT_GT(pd["emitted"].get<int>(), 0) << pd.dump().substr(0, 300);
    // The trigger record freezes the trace, so it must be the newest entry. The assertion before
    // keeps an empty dump from turning into index -1.
    const json& last = pd["entries"][size_t(pd["emitted"].get<int>() - 1)];
    EXPECT_EQ(last["kind"], "trigger");
    EXPECT_EQ(last["target"], std::string("0x") + step);
    EXPECT_EQ(last["w"].size(), 6u);
    // This round calls the trigger function again; an unchanged total shows that the frozen trace
    // ignores it.
    ASSERT_TRUE(q.round(2));
    EXPECT_EQ(q.ask("{\"id\":52,\"cmd\":\"parity_ctl\"}")["total"], pc1["total"]);
    json reset = q.ask("{\"id\":53,\"cmd\":\"parity_ctl\",\"reset\":1}");
    EXPECT_EQ(reset["frozen"], 0);
    EXPECT_EQ(reset["total"], 0);
    EXPECT_EQ(q.ask("{\"id\":99,\"cmd\":\"quit\"}")["ok"], true);
    status = wait_status(q.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    fs::remove_all(p.dir);
}

}  // namespace
