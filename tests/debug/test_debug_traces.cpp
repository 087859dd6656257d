// The guest trace rings in process: the event ring, the parity and device
// traces.
#include "runtime/debug/debug_server.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/event_ring.h"
#include "runtime/debug/parity_trace.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"
#include "tests/debug/debug_client.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using nlohmann::json;

namespace {

// Resident size of this process in KiB.
long resident_kib() {
    // The line reads like "VmRSS:    5120 kB". Six characters skip the label, and atol passes over
    // the blanks and stops at the unit. The result is -1 if the line isn't found.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The trace rings that only debug commands read (sound events, serial
// bytes, audio taps and events, the widescreen census, the runtime events:
// about 110 MiB)
// cost a player's process nothing: the devices start and record without
// them, and they come with the debug server, whose recorders then fill them.
// (CTest runs each test in a process of its own, so none is there before.)
TEST(TraceRings, APlayersProcessCarriesNoneUntilTheDebugServerStarts) {
    // This is measured before any device starts. Resident size counts only pages that have been
    // touched, so the loop below calls each recorder many times: a ring that existed would be
    // written to and show up in the difference.
    const long before = resident_kib();
    spu_init();
    sio_init();
    audio_trace_init();
    int16_t pcm[64] = {};
    for (int i = 0; i < 1000; ++i) {
        spu_event_record(1, 2, uint32_t(i));
        audio_trace_pcm(0, pcm, 32);
        audio_trace_event(2, 1, 1);
        ws_census_note();
        event_ring_record(kEventIrqDeliver, 1);
    }
    const long grown = resident_kib() - before;
    // The 4 MiB leave room for the devices' own state but are far below the size of the rings.
    EXPECT_LT(grown, 4096) << "KiB taken by the devices' start without the server";
    // Zero totals show that the records were dropped, not counted or kept for later.
    EXPECT_EQ(spu_event_total(), 0u);
    EXPECT_EQ(event_ring_total(), 0u);
    EXPECT_EQ(gpu_ws_census_ring_bytes(), 0u);
    AudioTraceEvent ev[4];
    EXPECT_EQ(audio_trace_events_get(ev, 4), 0u);
    // A null ring pointer is how the serial trace says that it has no ring; the same call must
    // give a real pointer once the server runs.
    const SioTraceEntry* ring = nullptr;
    sio_get_trace(&ring, nullptr);
    EXPECT_EQ(ring, nullptr);

    const int port = debug_test_server_start(23);
    ASSERT_NE(port, 0);
    sio_get_trace(&ring, nullptr);
    EXPECT_NE(ring, nullptr);
    EXPECT_GT(gpu_ws_census_ring_bytes(), 0u);
    // One record of each kind after the start must give totals of exactly one. A larger total
    // would mean that some of the thousand earlier calls had been counted.
    spu_event_record(1, 2, 7);
    audio_trace_event(2, 1, 1);
    ws_census_note();
    event_ring_record(kEventIrqDeliver, 1);
    EXPECT_EQ(spu_event_total(), 1u);
    EXPECT_EQ(event_ring_total(), 1u);
    ASSERT_EQ(audio_trace_events_get(ev, 4), 1u) << "only what came after the ring";
    EXPECT_EQ(gpu_ws_census_seq(), 1u);
    debug_server_shutdown();
}

TEST(EventRing, RecordsKeepAnEightBitDetailAndDumpOldestFirst) {
    // Without this call there is no ring and records are dropped without a sign, so the totals
    // below would stay 0.
    ASSERT_EQ(event_ring_allocate(), 1);  // as the debug server starts it
    event_ring_clear();
    char buf[4096];
    event_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "{\"total\":0,\"events\":[]}");
    // Only the low eight bits of a detail are kept: 256 becomes 0 and 0x1FF becomes 0xFF. Kind 99
    // has no name and is printed as "NONE", but it is still recorded.
    struct Case {
        uint32_t kind, detail;
        uint64_t aux;
        const char* name;
        uint32_t want_detail;
    } cases[] = {
        {kEventIrqDeliver, 256, 0x1234, "IRQ_DELIVER", 0},
        {kEventIstatRaise, 5, 0, "ISTAT_RAISE", 5},
        {kEventDeq, 0x1FF, 0x100000002ull, "DEQ", 0xFF},
        {99, 1, 0, "NONE", 1},
    };
    for (const Case& c : cases) event_ring_record_aux(c.kind, c.detail, c.aux);
    ASSERT_EQ(event_ring_total(), 4u);
    event_ring_dump_json(buf, sizeof buf, 3);
    // Parsing without exceptions turns broken JSON into a discarded value, so the failure message
    // can show the text.
    json j = json::parse(buf, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << buf;
    EXPECT_EQ(j["total"], 4);
    ASSERT_EQ(j["events"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // A count of 3 takes the newest three of four records, so the dump begins with sequence 1,
        // which is cases[1].
        const Case& c = cases[i + 1];
        EXPECT_EQ(j["events"][i]["seq"], i + 1);
        EXPECT_EQ(j["events"][i]["kind"], c.name);
        EXPECT_EQ(j["events"][i]["detail"], c.want_detail);
        EXPECT_EQ(j["events"][i]["mode"], "STATIC");
    }
    EXPECT_EQ(j["events"][1]["aux"], "0x00000002");  // aux is 32 bits wide
    EXPECT_EQ(event_ring_get(0)->detail, 0);
    // A small buffer stops before an entry that might not fit.
    char small[700];
    // Four entries are asked for, but the dump must also keep room to close the array and the
    // object. The result is shorter, yet still valid JSON.
    event_ring_dump_json(small, sizeof small, 4);
    json s = json::parse(small, nullptr, false);
    ASSERT_FALSE(s.is_discarded()) << small;
    EXPECT_EQ(s["events"].size(), 1u);
    // The ring keeps the newest 65,536.
    for (uint32_t i = 0; i < kEventRingEntries; ++i) event_ring_record(kEventEnq, i);
    // The four records from above and 65,536 new ones make sequences 0 to 65539. The ring keeps 4
    // to 65539, so 3 is the newest one lost.
    EXPECT_EQ(event_ring_get(3), nullptr);
    EXPECT_NE(event_ring_get(4), nullptr);
    event_ring_clear();
    EXPECT_EQ(event_ring_total(), 0u);
}

// Guest words for the parity trace: a map with 0 for anything unset.
std::map<uint32_t, uint32_t> g_words;
// The trace reads guest memory through this callback, so the test can change what it sees by
// editing g_words. The context pointer is unused, and the records below pass null for it.
uint32_t read_word(void*, uint32_t addr) {
    auto it = g_words.find(addr);
    return it == g_words.end() ? 0 : it->second;
}

TEST(ParityTrace, WatchedThreadRecordsUntilTheTriggerFreezesIt) {
    constexpr uint32_t kTcb = 0xA000E35Cu, kOther = 0xA000E400u, kTrigger = 0x800CD3F8u;
    // The current thread is found through two loads: 0x80000108 holds 0x80001000, and that word
    // holds kTcb. The word at kTcb is the state and the one 136 bytes further on is the epc.
    // Changing the word at 0x80001000 is therefore enough to switch threads.
    g_words = {{0x80000108u, 0x80001000u}, {0x80001000u, kTcb}, {kTcb + 136, 0x80012340u}, {kTcb, 0x4000u},
               {0x801FEB78u, 7}};
    const uint32_t watches[2] = {0x801FEB78u, 0x8006D9ACu};
    parity_trace_reset();
    parity_trace_config(kTcb, kTrigger, 136, 0, watches, 2);
    ASSERT_TRUE(parity_trace_arm(1));
    EXPECT_EQ(parity_trace_is_armed(), 1);
    // A store over the first watched word (RAM offset) is remembered with its pc.
    ASSERT_EQ(g_parity_write_watch, 1);
    // The two bytes at 0x001FEB7A lie inside the watched word 0x001FEB78 to 0x001FEB7B, so an
    // overlap counts, not just an equal address. The store at 0 touches neither watched word,
    // which is why wwpc[1] stays 0.
    parity_trace_note_write(0x001FEB7Au, 2, 0x80020000u);
    parity_trace_note_write(0x00000000u, 4, 0x80030000u);
    parity_trace_record(kParityDispatch, 0x80010000u, 0x80010100u, 0x801FFF00u, 0x80010000u, read_word, nullptr);
    ASSERT_EQ(parity_trace_total(), 1u);
    const ParityRecord* r = parity_trace_get(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->cur_tcb, kTcb);
    EXPECT_EQ(r->epc, 0x80012340u);
    EXPECT_EQ(r->state, 0x4000u);
    // The value comes from read_word when the record is made; the noted store supplied only its
    // pc.
    EXPECT_EQ(r->w[0], 7u);
    EXPECT_EQ(r->wwpc[0], 0x80020000u);
    EXPECT_EQ(r->wwpc[1], 0u);
    // Another thread current: no record.
    g_words[0x80001000u] = kOther;
    parity_trace_record(kParityDispatch, 0x80010000u, 0, 0, 0x80010000u, read_word, nullptr);
    EXPECT_EQ(parity_trace_total(), 1u);
    g_words[0x80001000u] = kTcb;
    // The trigger target: the record's kind becomes trigger and nothing follows.
    parity_trace_record(kParityChangeThread, 0x80010000u, 0, 0, kTrigger, read_word, nullptr);
    // The record was passed as kParityChangeThread. Its last address equals the configured
    // trigger, and that replaces the kind.
    EXPECT_EQ(parity_trace_get(1)->kind, kParityTrigger);
    EXPECT_EQ(parity_trace_is_frozen(), 1);
    // Freezing also drops the write watch, so stores are no longer noted although nobody disarmed
    // the trace.
    EXPECT_EQ(g_parity_write_watch, 0);
    parity_trace_record(kParityDispatch, 0x80010000u, 0, 0, 0x80010000u, read_word, nullptr);
    EXPECT_EQ(parity_trace_total(), 2u);
    parity_trace_reset();
    EXPECT_EQ(parity_trace_is_frozen(), 0);
    EXPECT_EQ(parity_trace_total(), 0u);
    // The reset clears the records and the frozen state; the explicit disarm makes sure that the
    // write watch is off for whatever runs next in this process.
    parity_trace_arm(0);
    EXPECT_EQ(g_parity_write_watch, 0);
}

// One server serves all tests of this fixture. Rings, ranges and armed watches are global, so each
// test clears what it counts on and undoes what it armed.
class GuestTraceServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { port_ = debug_test_server_start(41); }
    static int port_;
};
int GuestTraceServer::port_ = 0;

// Device events filtered by source and cycle window.
TEST_F(GuestTraceServer, DevtraceDumpKeepsOneSourceWithinTheCycleWindow) {
    ASSERT_NE(port_, 0);
    // Reset and arm go in one request, so the total of 5 below counts nothing older.
    json ctl = debug_ask_polled(port_, "{\"id\":1,\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":1}");
    EXPECT_EQ(ctl["armed"], 1);
    const struct {
        uint64_t cycle;
        uint32_t src, detail;
    } events[] = {{100, 5, 1}, {200, 4, 2}, {300, 5, 3}, {400, 5, 4}, {500, 0, 5}};
    for (const auto& e : events) {
        // device_trace_note takes no time; the event gets its stamp from psx_cycle_count, which
        // must be set first.
        psx_cycle_count = e.cycle;
        device_trace_note(e.src, e.detail);
    }
    json d = debug_ask_polled(port_, "{\"id\":2,\"cmd\":\"devtrace_dump\",\"src\":5,\"cyc_lo\":\"150\",\"cyc_hi\":\"450\"}");
    ASSERT_TRUE(d["ok"] == true) << d.dump();
    EXPECT_EQ(d["total"], 5);
    // Of the source 5 events, cycle 100 lies before the window while 300 and 400 lie inside.
    // Cycles 200 and 500 belong to other sources. The total ignores the filter and stays 5.
    ASSERT_EQ(d["emitted"], 2);
    EXPECT_EQ(d["events"][0]["detail"], 3);
    EXPECT_EQ(d["events"][1]["detail"], 4);
    EXPECT_EQ(d["events"][0]["src"], "timer1");
    json p = debug_ask_polled(port_, "{\"id\":3,\"cmd\":\"parity_ctl\"}");
    EXPECT_EQ(p["ok"], true);
    json t = debug_ask_polled(port_, "{\"id\":4,\"cmd\":\"event_ring_tail\",\"n\":2}");
    EXPECT_TRUE(t["ring"]["events"].is_array()) << t.dump();
    debug_ask_polled(port_, "{\"id\":5,\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":0}");
    // The cycle counter is global, so it goes back to 0 for later tests.
    psx_cycle_count = 0;
}

// Ring statistics: an empty read ring, then 262,145 recorded reads (one more
// than it holds).
TEST_F(GuestTraceServer, ReadRingStatisticsCountPastItsCapacity) {
    ASSERT_NE(port_, 0);
    EXPECT_EQ(debug_ask_polled(port_, "{\"id\":1,\"cmd\":\"rtrace_clear\"}")["ok"], true);
    json s = debug_ask_polled(port_, "{\"id\":2,\"cmd\":\"rtrace_stats\"}");
    EXPECT_EQ(s["total"], 0);
    // An empty ring reports 0 for both numbers, the same as a ring holding only record 0; the
    // total tells the two apart.
    EXPECT_EQ(s["oldest_seq"], 0);
    EXPECT_EQ(s["newest_seq"], 0);
    EXPECT_EQ(s["capacity"], 262144);
    json a = debug_ask_polled(port_, "{\"id\":3,\"cmd\":\"rtrace_arm\",\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}");
    ASSERT_EQ(a["lo"], "0x00010000") << a.dump();
    // Masking with 0xFC walks through the 64 words from 0x10000 to 0x100FC and stays on each for
    // four reads in a row.
    for (uint32_t i = 0; i < 262145; ++i) debug_server_trace_ram_read_watch(0x10000u + (i & 0xFC), i, 4);
    debug_server_trace_ram_read_watch(0x20000u, 1, 4);  // outside the range
    s = debug_ask_polled(port_, "{\"id\":4,\"cmd\":\"rtrace_stats\"}");
    EXPECT_EQ(s["total"], 262145);
    // The reads are numbered 0 to 262144. The last one overwrote number 0, so 1 is the oldest
    // still held.
    EXPECT_EQ(s["oldest_seq"], 1);
    EXPECT_EQ(s["newest_seq"], 262144);
    EXPECT_EQ(s["ranges"], 1);
    json d = debug_ask_polled(port_, "{\"id\":5,\"cmd\":\"rtrace_dump\",\"addr\":\"0x80010004\",\"frame_lo\":0}");
    EXPECT_EQ(d["available"], 262144);
    // Offset 4 is read for i = 4 to 7 of every 256, which is one read in 64, or 4096 in all. The
    // overwritten read and the one that replaced it are both at offset 0, so they don't change
    // this count.
    EXPECT_EQ(d["emitted"], 262144 / 64);
    EXPECT_EQ(d["entries"][0]["addr"], "0x00010004");
    EXPECT_EQ(debug_ask_polled(port_, "{\"id\":6,\"cmd\":\"rtrace_clear\"}")["ok"], true);
    // The count is set directly and not by a command, so mem_trace_ranges_changed has to be called
    // after it to make the change known.
    s_rtrace_range_count = 0;
    mem_trace_ranges_changed();
}

// event_ring_dump writes into the debug output folder only.
TEST_F(GuestTraceServer, EventRingDumpStaysInTheOutputFolder) {
    ASSERT_NE(port_, 0);
    event_ring_clear();
    event_ring_record(kEventDmaKick, 2);
    event_ring_record(kEventDmaDone, 2);
    // The process id in the name keeps test processes running at the same time from writing each
    // other's file.
    const std::string name = "event_ring_test_" + std::to_string(::getpid()) + ".json";
    json ok = debug_ask_polled(port_, "{\"id\":1,\"cmd\":\"event_ring_dump\",\"path\":\"" + name + "\"}");
    EXPECT_EQ(ok["entries"], 2) << ok.dump();
    EXPECT_EQ(ok["file"], name);
    std::ifstream f(name);
    json arr = json::parse(f, nullptr, false);
    // The file is a bare array of events, unlike event_ring_dump_json, which wraps the array in an
    // object with a total.
    ASSERT_TRUE(arr.is_array());
    EXPECT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[1]["kind"], "DMA_DONE");
    std::remove(name.c_str());
    // A path that climbs out of the folder and an absolute one get the same error as a file that
    // can't be opened.
    for (const char* bad : {"../event_ring_escape.json", "/tmp/event_ring_abs.json"}) {
        json e = debug_ask_polled(port_, std::string("{\"id\":2,\"cmd\":\"event_ring_dump\",\"path\":\"") + bad + "\"}");
        EXPECT_EQ(e["error"], "event_ring file open failed") << bad;
    }
    json c = debug_ask_polled(port_, "{\"id\":3,\"cmd\":\"event_ring_clear\"}");
    EXPECT_EQ(c["cleared"], true);
    EXPECT_EQ(event_ring_total(), 0u);
}

// Arming errors and clamps of the code watches.
TEST_F(GuestTraceServer, CodeWatchArmingClampsAndRefuses) {
    ASSERT_NE(port_, 0);
    // The request list shows how input is adjusted: of three pcs with one repeated, two are kept;
    // a sample count of 99 becomes 64; a hit limit of 0 becomes 1 and 5000 becomes 1024. Missing
    // arguments give an error text instead.
    struct Case {
        const char* request;
        const char* key;
        json want;
    } cases[] = {
        {"{\"id\":1,\"cmd\":\"pc_probe_arm\"}", "error", "pc_probe_arm needs pcs=... and/or nd_intro=1..5"},
        {"{\"id\":1,\"cmd\":\"pc_probe_arm\",\"pcs\":[]}", "error", "pc_probe_arm needs pcs=... and/or nd_intro=1..5"},
        {"{\"id\":1,\"cmd\":\"pc_probe_arm\",\"pcs\":[\"80010000\",\"80010000\",\"80010040\"],\"n\":99}", "n_pcs", 2},
        {"{\"id\":1,\"cmd\":\"pc_probe_arm\",\"nd_intro\":2}", "n_pcs", 8},
        {"{\"id\":1,\"cmd\":\"pc_probe_arm\",\"pcs\":[\"80010000\"],\"n\":99}", "sample_max", 64},
        {"{\"id\":1,\"cmd\":\"cyc_watch\"}", "error", "cyc_watch requires pc"},
        {"{\"id\":1,\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"n\":5000}", "max_hits", 1024},
        {"{\"id\":1,\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"n\":0}", "max_hits", 1},
        {"{\"id\":1,\"cmd\":\"cyc_watch\",\"pc\":\"80010000\",\"end\":\"80010100\"}", "region", 1},
        {"{\"id\":1,\"cmd\":\"callret_watch\",\"lo\":\"0x80010000\",\"hi\":\"0x80010000\"}", "armed", false},
        {"{\"id\":1,\"cmd\":\"callret_watch\",\"lo\":\"0\"}", "note", "disarmed (legacy lo=0 spelling; prefer disarm=true)"},
        {"{\"id\":1,\"cmd\":\"call_focus_stats\"}", "capacity", 1048576},
    };
    for (const Case& c : cases) {
        json j = debug_ask_polled(port_, c.request);
        EXPECT_EQ(j[c.key], c.want) << c.request << " -> " << j.dump();
    }
    // The rows leave the pc probe and the cycle watch armed, so both are cleared here. The
    // call-return watch was already disarmed by the row with lo 0.
    debug_ask_polled(port_, "{\"id\":1,\"cmd\":\"pc_probe_clear\"}");
    debug_ask_polled(port_, "{\"id\":1,\"cmd\":\"cyc_watch_clear\"}");
}

}  // namespace
