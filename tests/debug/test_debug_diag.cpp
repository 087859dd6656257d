// Presentation diagnostics: the span and frame-stamp rings, the latency
// ring, the frame trace, the present-image ring and GPU timeline, and their
// debug commands over a real loopback server (this thread polls).
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_trace.h"
#include "runtime/debug/host_span.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/debug/present_rings.h"
#include "runtime/gpu/gpu.h"
#include "tests/debug/debug_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---- span and stamp rings -------------------------------------------------------------

TEST(HostSpan, OnlySpansOfFiftyMicrosecondsOrMoreAreRecorded) {
    // No reset is called for the span ring, so earlier tests may have filled it; the checks
    // compare with the total at the start. That total is also the sequence number the next span
    // gets.
    const uint64_t before = host_span_total();
    // The arguments are kind, start, duration and a free value. 49 µs returns 0 and leaves the
    // total alone, while 50 µs is the first duration that is kept.
    EXPECT_EQ(host_span_record(kHostSpanDiscRead, 100, 49, 7), 0);
    EXPECT_EQ(host_span_total(), before);
    EXPECT_EQ(host_span_record(kHostSpanDiscRead, 100, 50, 7), 1);
    ASSERT_EQ(host_span_total(), before + 1);
    HostSpan s;
    ASSERT_TRUE(host_span_get(before, &s));
    EXPECT_EQ(s.seq, before);
    EXPECT_EQ(s.duration_us, 50u);
    EXPECT_EQ(s.arg, 7u);
    EXPECT_STREQ(host_span_kind_name(s.kind), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
    // Not yet made, and a clock that went backwards.
    EXPECT_FALSE(host_span_get(before + 1, &s));
    // The start lies a second in the future, so end minus start would be negative. In unsigned
    // arithmetic that would wrap to a huge duration; the expected result is that nothing is
    // recorded.
    EXPECT_EQ(host_span_end(kHostSpanModWork, host_clock_us() + 1000000, 0), 0);
    // A span longer than 32 bits of microseconds saturates.
    ASSERT_EQ(host_span_record(kHostSpanModWork, 0, 1ull << 40, 0), 1);
    ASSERT_TRUE(host_span_get(host_span_total() - 1, &s));
    // Truncation would give 0 here, since the low 32 bits of 2^40 are all zero, so the clamp is
    // what keeps a very long span from looking like a short one.
    EXPECT_EQ(s.duration_us, 0xFFFFFFFFu);
}

// Writers on several threads with a reader beside them: every span read
// back is whole (its fields agree with each other), never torn.
TEST(HostSpan, ConcurrentWritersNeverYieldATornSpan) {
    constexpr int kThreads = 4, kPerThread = 60000;
    std::atomic<bool> done{false};
    std::atomic<uint64_t> checked{0}, bad{0};
    const uint64_t base = host_span_total(), stamp_base = host_frame_stamp_total();
    std::thread reader([&] {
        // One more pass after the writers are done, so that a reader the
        // scheduler kept waiting still reads the newest spans.
        for (bool last = false; !last;) {
            // The flag is read before the pass, not after it. A pass that sees true therefore
            // starts after every writer has been joined and is sure to find finished spans.
            last = done.load();
            const uint64_t total = host_span_total();
            // Looks at the newest 256 spans at most and never below base, because spans from other
            // tests don't follow the pattern checked here. The test on total keeps the unsigned
            // subtraction from wrapping.
            for (uint64_t q = std::max(base, total > 256 ? total - 256 : 0); q < total; ++q) {
                HostSpan s;
                // A failed read is allowed and is not counted as bad: the slot may have been
                // reused or be in the middle of a write. Only a read that claims success must be
                // whole.
                if (!host_span_get(q, &s)) continue;
                ++checked;
                // Both values are recomputed from start_us exactly as the writer made them. For
                // start 1000 the duration must be 50 + 1000 % 977 = 73, so fields mixed from two
                // spans would disagree.
                if (s.seq != q || s.arg != uint32_t(s.start_us ^ 0x5A5A5A5Au) ||
                    s.duration_us != 50u + uint32_t(s.start_us % 977u))
                    ++bad;
            }
            HostFrameStamp st;
            const uint64_t ft = host_frame_stamp_total();
            // The stamps use the same idea with v2 as v1 with its low 16 bits inverted. Requiring
            // ft to be above stamp_base leaves out stamps of earlier tests, which need not match.
            if (ft > stamp_base && host_frame_stamp_get(ft - 1, &st) && st.v2 != (st.v1 ^ 0xFFFFu)) ++bad;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                uint64_t start = uint64_t(t) * 1000000u + uint64_t(i);
                // Every duration is at least 50, so no span falls under the recording threshold;
                // the final count of 4 x 60000 depends on that. The start ranges of the threads
                // are a million apart and never overlap.
                host_span_record(kHostSpanModWork, start, 50 + start % 977u, uint32_t(start ^ 0x5A5A5A5Au));
                if (i % 64 == 0) host_frame_stamp(uint64_t(i), uint32_t(i), uint32_t(i) ^ 0xFFFFu);
            }
        });
    for (auto& w : writers) w.join();
    // Set only after the writers are joined, and before joining the reader, which would otherwise
    // loop forever.
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0u);
    // Without this the test could pass with a reader that never managed to read a span.
    EXPECT_GT(checked.load(), 0u);
    EXPECT_GE(host_span_total(), uint64_t(kThreads) * kPerThread);
}

TEST(HostSpan, FrameStampsCarryTheFrameTheValuesAndTheThread) {
    const uint64_t before = host_frame_stamp_total();
    // Stamping does more than store a record: it sets the current frame and makes the calling
    // thread count as the emulation thread, which the spans below rely on.
    host_frame_stamp(42, 5, 6);
    HostFrameStamp st;
    ASSERT_TRUE(host_frame_stamp_get(before, &st));
    EXPECT_EQ(st.frame, 42u);
    EXPECT_EQ(st.v1, 5u);
    EXPECT_EQ(st.v2, 6u);
    EXPECT_GT(st.page_faults, 0u);
    EXPECT_EQ(host_span_current_frame(), 42u);
    // A span from this thread is on the emulation thread now, one from another is not.
    host_span_record(kHostSpanModWork, 1, 60, 0);
    // Joined at once so that the order of the two spans is fixed: this thread's span is second to
    // last and the other thread's is last.
    std::thread([] { host_span_record(kHostSpanModWork, 2, 60, 0); }).join();
    HostSpan a, b;
    ASSERT_TRUE(host_span_get(host_span_total() - 2, &a));
    ASSERT_TRUE(host_span_get(host_span_total() - 1, &b));
    EXPECT_EQ(a.on_emu_thread, 1u);
    EXPECT_EQ(a.frame, 42u);
    EXPECT_EQ(b.on_emu_thread, 0u);
}

// ---- latency ring ----------------------------------------------------------------------

json latency_summary(int window = 240) {
    // The buffer has to hold the whole summary, since parse throws on text that was cut short. The
    // window limits how many recent frames go into the statistics.
    char buf[2048];
    latency_ring_summary_json(buf, sizeof buf, window);
    return json::parse(buf);
}

TEST(LatencyRing, EmptyRingOneFrameAndAnUnpresentedFrame) {
    latency_ring_reset_for_test();
    json s = latency_summary();
    EXPECT_EQ(s["frames"], 0);
    EXPECT_EQ(s["backend"], "?");
    EXPECT_EQ(s["present_mode"], 1);
    for (const char* k : {"frame_period", "input_to_swap", "swap_block", "input_to_paced"}) {
        EXPECT_EQ(s[k]["n"], 0) << k;
        EXPECT_EQ(s[k]["max_us"], 0.0) << k;
    }
    char list[256];
    latency_ring_dump_json(list, sizeof list, 0);
    EXPECT_STREQ(list, "[]");

    // One frame: no period (its predecessor is missing), one sample of each interval.
    latency_ring_frame_begin();
    latency_ring_mark(kLatencyPaced);
    latency_ring_mark(kLatencySwapBegin);
    latency_ring_mark(kLatencySwapEnd);
    latency_ring_mark(4);  // ignored
    s = latency_summary(0);
    EXPECT_EQ(s["frames"], 1);
    // A period needs the frame before it, so n frames in an otherwise empty ring give n - 1
    // periods, here none.
    EXPECT_EQ(s["frame_period"]["n"], 0);
    for (const char* k : {"input_to_swap", "swap_block", "input_to_paced"}) {
        EXPECT_EQ(s[k]["n"], 1) << k;
        // With a single sample the minimum, maximum, percentiles and mean must all be that sample.
        EXPECT_EQ(s[k]["min_us"], s[k]["max_us"]) << k;
        EXPECT_EQ(s[k]["p50_us"], s[k]["p95_us"]) << k;
        EXPECT_EQ(s[k]["mean_us"], s[k]["max_us"]) << k;
    }
    // A second frame that was never presented.
    latency_ring_frame_begin();
    latency_ring_mark(kLatencyPaced);
    s = latency_summary();
    EXPECT_EQ(s["frame_period"]["n"], 1);
    // An interval is sampled only for frames that have both of its marks. Both frames were paced,
    // but only the first was swapped, hence 1 here and 2 for input_to_paced.
    EXPECT_EQ(s["swap_block"]["n"], 1);
    EXPECT_EQ(s["input_to_paced"]["n"], 2);
    // A negative count still lists both frames, oldest first.
    latency_ring_dump_json(list, sizeof list, -5);
    json l = json::parse(list);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0]["f"], 0);
    // Times are relative to the start of the frame, so the input time is 0. A mark that was never
    // made shows as -1, which keeps it apart from a real time of 0.
    EXPECT_EQ(l[0]["input"], 0.0);
    EXPECT_GE(l[0]["swap_end"].get<double>(), 0.0);
    EXPECT_EQ(l[1]["swap_begin"], -1.0);
    EXPECT_EQ(l[1]["swap_end"], -1.0);
}

TEST(LatencyRing, LongListsAreCutAsValidJsonAndTheBackendNameIsShort) {
    latency_ring_reset_for_test();
    for (int i = 0; i < 5000; ++i) {
        latency_ring_frame_begin();
        latency_ring_mark(kLatencySwapBegin);
    }
    static char list[16384];
    // The buffer is far too small for the frames asked for. The list must stop after a whole entry
    // and still be closed, and the returned length must stay below the buffer size.
    int n = latency_ring_dump_json(list, sizeof list, 5000);
    EXPECT_LT(n, int(sizeof list));
    // Parsing without exceptions turns broken JSON into a discarded value, so a bad cut shows up
    // as a failed assertion.
    json l = json::parse(list, nullptr, false);
    ASSERT_FALSE(l.is_discarded());
    EXPECT_GT(l.size(), 50u);
    EXPECT_LT(l.size(), 4096u);
    EXPECT_EQ(l[0]["f"], 5000 - 5000 + 904);  // 4096 still held of 5000
    // The name is cut to 15 characters, and the null that follows leaves it as it was.
    latency_ring_set_backend("abcdefghijklmnopqrst");
    latency_ring_set_backend(nullptr);
    latency_ring_set_present_mode(0);
    json s = latency_summary();
    EXPECT_EQ(s["backend"], "abcdefghijklmno");
    EXPECT_EQ(s["present_mode"], 0);
    EXPECT_EQ(s["frames"], 5000);
    // Every frame in the window of 240 still has its predecessor in the ring, so there are 240
    // periods and not 239.
    EXPECT_EQ(s["frame_period"]["n"], 240);
}

// ---- frame trace -----------------------------------------------------------------------

uint64_t s_fake_ms = 0;
// Stands in for the real clock, so that open times and pair ages in the traces are exact numbers
// set by the test.
uint64_t fake_clock() { return s_fake_ms; }

// Puts the trace into a known state: enabled, empty, on the fake clock at 0. The variables must be
// set before configure reads them. They stay set afterwards, so a test that wants the trace off
// has to change them itself.
void trace_start(const char* cap = nullptr) {
    setenv("PSX_FRAME_TRACE", "1", 1);
    if (cap) setenv("PSX_FRAME_TRACE_CAP", cap, 1);
    else unsetenv("PSX_FRAME_TRACE_CAP");
    psx_frame_trace_configure_from_env();
    psx_frame_trace_set_clock(fake_clock);
    psx_frame_trace_reset();
    s_fake_ms = 0;
}

json trace_json(int max = 0) {
    // The first call, with no buffer, only measures. The length excludes the terminator, so one
    // byte is added for the second call and removed again before parsing.
    int n = psx_frame_trace_to_json(nullptr, 0, max);
    std::string s(size_t(n) + 1, '\0');
    EXPECT_EQ(psx_frame_trace_to_json(s.data(), n + 1, max), n);
    s.resize(size_t(n));
    return json::parse(s);
}

TEST(FrameTrace, OffUnlessTheEnvironmentSaysSo) {
    // The null entry stands for an unset variable. The value 0yes counts as off as well, although
    // it is not a plain zero.
    for (const char* v : {static_cast<const char*>(nullptr), "", "0", "0yes"}) {
        if (v) setenv("PSX_FRAME_TRACE", v, 1);
        else unsetenv("PSX_FRAME_TRACE");
        psx_frame_trace_configure_from_env();
        psx_frame_trace_reset();
        EXPECT_EQ(psx_frame_trace_enabled(), 0);
        EXPECT_EQ(psx_frame_trace_open(), 0);
        // A commit with no open record must be harmless and leave the count at 0.
        psx_frame_trace_commit();
        json j = trace_json();
        EXPECT_EQ(j["enabled"], 0);
        EXPECT_EQ(j["count"], 0);
        EXPECT_TRUE(j["records"].empty());
    }
}

TEST(FrameTrace, CapacityFromTheEnvironment) {
    // Values below 64 are refused, others are rounded up to a power of two and capped at 4096: 100
    // becomes 128, 5000 becomes 4096. The C prefixes apply, so 0x10000 is 65536 and is capped, and
    // 0200 is octal for 128.
    const struct {
        const char* cap;
        uint32_t want;
    } cases[] = {{"63", 2048}, {"64", 64}, {"100", 128}, {"5000", 4096}, {"0x10000", 4096}, {"0200", 128}};
    for (const auto& c : cases) {
        // Each case starts from the default capacity: 63 must keep 2048.
        trace_start("2048");
        trace_start(c.cap);
        EXPECT_EQ(psx_frame_trace_capacity(), c.want) << c.cap;
    }
}

TEST(FrameTrace, RingKeepsTheNewestAndCountsDropped) {
    trace_start("2048");
    // One record more than the ring holds. Sequence numbers start at 1, so record 1 is
    // overwritten, the oldest left is 2 and the dropped count is 1.
    for (int i = 0; i < 2049; ++i) {
        ASSERT_EQ(psx_frame_trace_open(), 1);
        EXPECT_EQ(psx_frame_trace_open(), 0);  // a second open changes nothing
        psx_frame_trace_add(1, 10);
        psx_frame_trace_commit();
    }
    EXPECT_EQ(psx_frame_trace_committed(), 2049u);
    EXPECT_EQ(psx_frame_trace_dropped(), 1u);
    json j = trace_json();
    EXPECT_EQ(j["count"], 2049);
    EXPECT_EQ(j["dropped"], 1);
    ASSERT_EQ(j["records"].size(), 2048u);
    EXPECT_EQ(j["records"][0]["seq"], 2);
    // A limit picks the newest records but still lists them oldest first: 2047, 2048, 2049. The
    // raw read below keeps the same order, with the newest in the last place.
    j = trace_json(3);
    ASSERT_EQ(j["records"].size(), 3u);
    EXPECT_EQ(j["records"][0]["seq"], 2047);
    EXPECT_EQ(j["records"][2]["seq"], 2049);
    std::vector<FrameTraceRecord> raw(8);
    EXPECT_EQ(psx_frame_trace_read(raw.data(), 8), 8);
    EXPECT_EQ(raw[7].seq, 2049u);
    EXPECT_EQ(psx_frame_trace_read(nullptr, 8), 0);
}

TEST(FrameTrace, RecordFieldsFlagsAndPairAge) {
    trace_start();
    // No stage time and not shed: no telemetry; shed without stage time: counted normally.
    psx_frame_trace_open();
    psx_frame_trace_commit();
    psx_frame_trace_open();
    // The second argument comes back as the shed count. It sets the shed flag (4) and keeps this
    // record, which has no stage time either, from counting as missing telemetry.
    psx_frame_trace_attempt(9, 2, 30);
    psx_frame_trace_commit();
    EXPECT_EQ(psx_frame_trace_missing(), 1u);
    // A publish at 1000 ms, then a stale pair at 1040 ms with a long reason.
    s_fake_ms = 1000;
    psx_frame_trace_open();
    // Times added to one stage are summed. Two times 3000000000 is more than 32 bits hold, so the
    // stage must stay at 4294967295 and not wrap.
    psx_frame_trace_add(0, 3000000000ull);
    psx_frame_trace_add(0, 3000000000ull);
    psx_frame_trace_add(29, 5);  // out of range: ignored
    psx_frame_trace_result(1, 77, -1, nullptr);
    psx_frame_trace_draw(1, 11, 4);
    // Only 1 is accepted as an eye here, besides what other calls may use: the 99 primitives for
    // eye 2 must not show up, and the total stays 11.
    psx_frame_trace_draw(2, 99, 99);
    psx_frame_trace_commit();
    s_fake_ms = 900;  // the clock going back never lowers open_ms
    psx_frame_trace_open();
    // The clock moves on after the record was opened. Its open_ms stays at 1000 because the time
    // is taken at open, not at commit.
    s_fake_ms = 1040;
    psx_frame_trace_commit();
    psx_frame_trace_open();
    psx_frame_trace_add(2, 1);
    psx_frame_trace_result(0, 0, 1, "abcdefghijklmnopqrstuvwxyz0123");
    psx_frame_trace_commit();
    json r = trace_json()["records"];
    ASSERT_EQ(r.size(), 5u);
    // 128 is no_telemetry, the eighth name in the flag list checked at the end of this test; the
    // names follow the bits from the lowest up.
    EXPECT_EQ(r[0]["flags"], 128);
    EXPECT_EQ(r[0]["pair_age_ms"], 0);
    EXPECT_EQ(r[0]["eye_failed"], -1);
    EXPECT_EQ(r[1]["flags"], 4);
    EXPECT_EQ(r[1]["shed"], 2);
    EXPECT_EQ(r[2]["stages_us"]["guest_sim"], 4294967295u);
    EXPECT_EQ(r[2]["flags"], 1);
    EXPECT_EQ(r[2]["source"], 1);
    EXPECT_EQ(r[2]["pair_id"], 77);
    EXPECT_EQ(r[2]["prims_r"], 11);
    EXPECT_EQ(r[2]["prims"], 11);
    EXPECT_EQ(r[2]["prims_l"], 0);
    EXPECT_EQ(r[3]["open_ms"], 1000);
    EXPECT_EQ(r[4]["open_ms"], 1040);
    // The age counts from the open time of the last published record: 1040 - 1000 = 40. The first
    // record has 0 because nothing had been published yet.
    EXPECT_EQ(r[4]["pair_age_ms"], 40);
    EXPECT_EQ(r[4]["flags"], 2 | 8);
    EXPECT_EQ(r[4]["eye_failed"], 1);
    // The reason is cut to 23 characters, a to w.
    EXPECT_EQ(r[4]["failure"], "abcdefghijklmnopqrstuvw");
    char names[96];
    EXPECT_STREQ(psx_frame_trace_flag_names(0x3FF, names, sizeof names),
                 "published|stale|shed|failed|xr_empty|scene|io|no_telemetry|baseline_reused|xr_repeat");
    EXPECT_STREQ(psx_frame_trace_stage_name(28), "game_select");
    EXPECT_STREQ(psx_frame_trace_stage_name(29), "?");
}

TEST(FrameTrace, ChromeAndCsvExports) {
    trace_start();
    s_fake_ms = 7;
    psx_frame_trace_open();
    psx_frame_trace_add(0, 500);
    psx_frame_trace_add(2, 200);
    // The quote and the newline have to be escaped in the JSON; the note is read back below to
    // show that it survives unchanged.
    psx_frame_trace_note("a\"b\nc");
    psx_frame_trace_commit();
    int n = psx_frame_trace_to_chrome_json(nullptr, 0, 0);
    std::string s(size_t(n) + 1, '\0');
    psx_frame_trace_to_chrome_json(s.data(), n + 1, 0);
    s.resize(size_t(n));
    json c = json::parse(s);
    ASSERT_EQ(c["traceEvents"].size(), 2u);
    EXPECT_EQ(c["traceEvents"][0]["name"], "guest_sim");
    EXPECT_EQ(c["traceEvents"][0]["ts"], 7000);
    EXPECT_EQ(c["traceEvents"][1]["name"], "eye_begin_l");
    // Stages are laid end to end from the open time. 7 ms is 7000 µs, and the first stage takes
    // 500 µs, so the second starts at 7500.
    EXPECT_EQ(c["traceEvents"][1]["ts"], 7500);
    EXPECT_EQ(c["traceEvents"][1]["dur"], 200);
    EXPECT_EQ(trace_json()["records"][0]["note"], "a\"b\nc");
    // A small buffer gets a cut, terminated text and the full length back.
    char small[16];
    EXPECT_EQ(psx_frame_trace_to_chrome_json(small, sizeof small, 0), n);
    EXPECT_EQ(std::strlen(small), 15u);
    // A size of 0 measures only when the buffer is null. With a real buffer, or with a negative
    // size, the result is 0.
    EXPECT_EQ(psx_frame_trace_to_json(small, 0, 0), 0);
    EXPECT_EQ(psx_frame_trace_to_json(nullptr, -1, 0), 0);
    n = psx_frame_trace_to_csv(nullptr, 0, 0);
    std::string csv(size_t(n) + 1, '\0');
    psx_frame_trace_to_csv(csv.data(), n + 1, 0);
    EXPECT_EQ(csv.substr(0, 9), "seq,open_");
    // The row starts with sequence 1 and open time 7. The -1 is the failed eye, meaning none, and
    // the empty quotes are the missing failure reason.
    EXPECT_NE(csv.find("\n1,7,0,0,0,0,0,0,-1,\"\",0,0,"), std::string::npos) << csv;
}

// ---- present-image ring and GPU timeline ---------------------------------------------------

TEST(PresentImageRing, ThumbnailWidthRounding) {
    // The width is scaled for a height of 120, and halves round up: 321 x 240 gives 160.5 and so
    // 161. For 100 x 7 the result would be about 1714, which is capped at 720. A size of zero or
    // less gives 0.
    const struct {
        int w, h, want;
    } cases[] = {{320, 240, 160}, {640, 480, 160}, {368, 240, 184}, {1, 240, 1}, {100, 7, 720}, {321, 240, 161},
                 {319, 240, 160}, {0, 240, 0}, {320, 0, 0}, {-5, 240, 0}};
    for (const auto& c : cases) EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(PresentImageRing, PushesKeepColoursAndFreezeStopsThem) {
    present_rings_reset_for_test();
    ASSERT_TRUE(present_image_ring_accepting());
    // Left half red, right half blue, 320 x 240.
    std::vector<uint32_t> px(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) px[size_t(y) * 320 + size_t(x)] = x < 160 ? 0xFFFF0000u : 0xFF0000FFu;
    present_image_ring_push_argb(5, px.data(), 320, 240, 320);
    present_image_ring_push_argb(6, px.data(), 320, 240, 320);
    int w = 0, h = 0;
    uint32_t seq = 0;
    // Looks the image up by frame number. The sequence counts pushes from 1 after the reset, so
    // frame 6 is number 2. The pixels are a new array that the caller must free with delete[].
    uint8_t* rgb = present_image_ring_get_rgb(6, &w, &h, &seq);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(seq, 2u);
    // Stored colours lose their low bits: a full red or blue of 0xFF comes back as 0xF8 and a full
    // green as 0xFC.
    EXPECT_EQ(rgb[0], 0xF8);
    EXPECT_EQ(rgb[2], 0);
    // The last pixel of row 60, which lies in the blue half; the index is row times width plus
    // column, times 3 bytes.
    EXPECT_EQ(rgb[(60 * 160 + 159) * 3 + 2], 0xF8);
    delete[] rgb;
    // The 4-byte RGBA form, flipped.
    std::vector<uint8_t> rows(size_t(4) * 8 * 120, 0);
    for (int x = 0; x < 8; ++x) rows[size_t(119) * 32 + size_t(x) * 4 + 1] = 0xFF;  // last row green
    // These rows are already 120 high and 8 wide, at 4 bytes a pixel, hence the stride of 32. With
    // the flip, the green last row must come out on top.
    present_image_ring_push(7, rows.data(), 8, 32, true);
    rgb = present_image_ring_get_sequence_rgb(3, &w, &h, nullptr);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(rgb[1], 0xFC);  // the first row shown is the last stored
    delete[] rgb;
    present_image_ring_set_frozen(true);
    present_image_ring_push_argb(8, px.data(), 320, 240, 320);
    uint32_t lo = 0, hi = 0;
    int count = 0;
    // The push of frame 8 was dropped while frozen, so the ring still spans frames 5 to 7 with
    // three images.
    present_image_ring_span(&lo, &hi, &count);
    EXPECT_EQ(lo, 5u);
    EXPECT_EQ(hi, 7u);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(present_image_ring_get_rgb(8, &w, &h, nullptr), nullptr);
    // The ring is shared by the whole program, so the freeze is lifted before the test ends.
    present_image_ring_set_frozen(false);
}

TEST(GpuTimeline, AFrozenTimelineIgnoresNotes) {
    present_rings_reset_for_test();
    gpu_timeline_note(1, 1, 0);
    gpu_timeline_note(9, 0x10, 0x20);
    ASSERT_EQ(gpu_timeline_total(), 2u);
    gpu_timeline_set_frozen(true);
    gpu_timeline_note(6, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), 2u);
    gpu_timeline_set_frozen(false);
    GpuTimelineEvent e;
    ASSERT_TRUE(gpu_timeline_get(1, &e));
    EXPECT_EQ(e.kind, 9);
    EXPECT_EQ(e.value, 0x10u);
    EXPECT_STREQ(gpu_timeline_kind_name(9), "fill");
    EXPECT_STREQ(gpu_timeline_kind_name(10), "?");
    EXPECT_FALSE(gpu_timeline_get(2, &e));
    // Fills the ring once over. The total becomes the slot count plus 2, so events 0 and 1 are
    // overwritten and event 2 is the oldest still held.
    for (uint32_t i = 0; i < kGpuTimelineSlots; ++i) gpu_timeline_note(1, 0, 0);
    EXPECT_FALSE(gpu_timeline_get(1, &e));
    EXPECT_TRUE(gpu_timeline_get(2, &e));
}

TEST(GpuTimeline, TheGpuNotesVblankDisplayStartDrawAreaAndFills) {
    memory_init(nullptr);
    gpu_init();
    // Comes after the init calls, so that the events checked below start at index 0 whatever the
    // init noted.
    present_rings_reset_for_test();
    // Both coordinates are packed in one word, x in the low 10 bits and y from bit 10 up.
    gpu_write_gp1(0x05000000u | 100u << 10 | 64u);  // display start 64, 100
    gpu_write_gp0(0xE3000000u | 20u << 10 | 16u);   // draw area top-left 16, 20
    // A fill takes three words: colour, position and size, the last two with y or height in the
    // upper half. Position 32 and width 48 are multiples of 16, so the hardware's rounding of
    // fills changes nothing.
    gpu_write_gp0(0x02FFFFFFu);                     // fill at 32, 8 of 48 x 10
    gpu_write_gp0(8u << 16 | 32u);
    gpu_write_gp0(10u << 16 | 48u);
    gpu_vblank_tick();
    const struct {
        int kind;
        uint32_t value, aux;
    } want[] = {{2, 64, 100}, {3, 16, 20}, {9, 8u << 16 | 32u, 10u << 16 | 48u}, {1, 0, 0}};
    ASSERT_GE(gpu_timeline_total(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        GpuTimelineEvent e;
        ASSERT_TRUE(gpu_timeline_get(i, &e));
        EXPECT_EQ(e.kind, want[i].kind) << i;
        // The values of a vblank event are not compared; only its kind and place in the order
        // matter here.
        if (e.kind != 1) {
            EXPECT_EQ(e.value, want[i].value) << i;
            EXPECT_EQ(e.aux, want[i].aux) << i;
        }
    }
}

// ---- commands --------------------------------------------------------------------------

CPUState g_ctx;

// Runs one debug server for all tests of the suite, so ring contents and freeze states carry over
// from test to test unless a test resets them. Memory, GPU and CPU state are set up before the
// server opens. The CPU state is a global because the server is handed its address.
class DiagServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        memory_init(nullptr);
        gpu_init();
        std::memset(&g_ctx, 0, sizeof g_ctx);
        debug_server_set_cpu(&g_ctx);
        out_dir_ = debug_test_server_open("diag", 11, &port_);
    }
    static void TearDownTestSuite() { debug_test_server_close(out_dir_); }
    static json ask(const std::string& request) { return debug_test_ask(port_, request); }
    static inline fs::path out_dir_;
    static inline int port_ = 0;
};

TEST_F(DiagServer, HostSpanRingWindowAndHostProfile) {
    // Records 1000 spans more than the ring has slots, so the oldest are surely overwritten,
    // whatever earlier tests left.
    for (uint32_t i = 0; i < kHostSpanSlots + 1000; ++i) host_span_record(kHostSpanFramePresent, 1, 60, 3);
    const uint64_t total = host_span_total();
    // A count of 0 is raised to 1, so one event comes back.
    json j = ask("{\"cmd\":\"host_span_ring\",\"id\":1,\"n\":0}");
    EXPECT_EQ(j["total"], total);
    EXPECT_EQ(j["oldest"], total - kHostSpanSlots);
    EXPECT_EQ(j["events"].size(), 1u);
    // Span 0 is long gone, so the window starts at the oldest span still held. Each event is an
    // array with the sequence number first and the kind name second.
    j = ask("{\"cmd\":\"host_span_ring\",\"id\":2,\"from\":0,\"n\":2}");
    ASSERT_EQ(j["events"].size(), 2u);
    EXPECT_EQ(j["events"][0][0], total - kHostSpanSlots);
    EXPECT_EQ(j["events"][0][1], "frame_present");
    host_frame_stamp(3, 1, 2);
    j = ask("{\"cmd\":\"frame_wall_ring\",\"id\":3}");
    EXPECT_EQ(j["stride"], 6);
    // The stamps come as one flat list with six values per stamp, so its length must be a multiple
    // of the stride.
    EXPECT_EQ(j["f"].size() % 6, 0u);
    EXPECT_GE(j["f"].size(), 6u);
    j = ask("{\"cmd\":\"host_profile\",\"id\":4}");
    EXPECT_EQ(j["supported"], 0);
    EXPECT_EQ(j["seq"], 0);
    EXPECT_TRUE(j["top"].empty());
    EXPECT_TRUE(j["modules"].empty());
}

TEST_F(DiagServer, CaptureMarkFreezesOnceUntilReleased) {
    present_rings_reset_for_test();
    json j = ask("{\"cmd\":\"capture_mark\",\"id\":1,\"op\":\"mark\"}");
    EXPECT_EQ(j["frozen"], 1);
    EXPECT_EQ(j["count"], 1);
    // rfind with position 0 only matches at the start, so this tests for the prefix.
    EXPECT_EQ(j["wide_path"].get<std::string>().rfind("capture_mark_", 0), 0u);
    EXPECT_TRUE(gpu_timeline_frozen());
    EXPECT_TRUE(present_image_ring_frozen());
    // A second mark while frozen is accepted but not counted, which leaves the first capture in
    // place.
    EXPECT_EQ(ask("{\"cmd\":\"capture_mark\",\"id\":2,\"op\":\"mark\"}")["count"], 1);
    j = ask("{\"cmd\":\"capture_mark\",\"id\":3,\"op\":\"release\"}");
    EXPECT_EQ(j["frozen"], 0);
    EXPECT_FALSE(gpu_timeline_frozen());
    EXPECT_FALSE(present_image_ring_frozen());
    // Without an op the command only reports the status. Releasing does not reset the count.
    EXPECT_EQ(ask("{\"cmd\":\"capture_mark\",\"id\":4}")["count"], 1);
    j = ask("{\"cmd\":\"capture_mark\",\"id\":5,\"op\":\"freeze\"}");
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], "op must be status|mark|release");
}

TEST_F(DiagServer, PresentImageRingGetAndGpuTimeline) {
    present_rings_reset_for_test();
    json j = ask("{\"cmd\":\"present_image_ring_get\",\"id\":1,\"path\":\"x.png\"}");
    EXPECT_EQ(j["error"], "need frame or sequence and path");
    j = ask("{\"cmd\":\"present_image_ring_get\",\"id\":2,\"frame\":9,\"path\":\"x.png\"}");
    EXPECT_EQ(j["error"], "image not in presented-image ring");
    std::vector<uint32_t> px(64 * 60, 0xFF00FF00u);
    // 64 x 60 is scaled up to a height of 120, so the saved picture is 128 wide.
    present_image_ring_push_argb(9, px.data(), 64, 60, 64);
    j = ask("{\"cmd\":\"present_image_ring_get\",\"id\":3,\"frame\":9,\"path\":\"/tmp/x.png\"}");
    EXPECT_EQ(j["ok"], false);  // outside the output folder
    j = ask("{\"cmd\":\"present_image_ring_get\",\"id\":4,\"sequence\":1,\"path\":\"thumb.png\"}");
    EXPECT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["width"], 128);
    EXPECT_EQ(j["height"], 120);
    int w = 0, h = 0, n = 0;
    // The relative path was resolved inside the output folder. Reading the file back checks the
    // written PNG itself, not only the reply.
    unsigned char* rgb = stbi_load((out_dir_ / "thumb.png").string().c_str(), &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb[1], 0xFC);
    stbi_image_free(rgb);
    j = ask("{\"cmd\":\"present_image_ring_stats\",\"id\":5}");
    EXPECT_EQ(j["count"], 1);
    EXPECT_EQ(j["newest"], 9);
    EXPECT_EQ(j["capacity"], 600);

    gpu_timeline_note(1, 0, 0);
    gpu_timeline_note(6, 3, 0);
    j = ask("{\"cmd\":\"gpu_timeline\",\"id\":6}");
    EXPECT_EQ(j["total"], 2);
    ASSERT_EQ(j["events"].size(), 2u);
    EXPECT_EQ(j["events"][0][3], "vblank");
    EXPECT_EQ(j["events"][1][3], "present");
    EXPECT_EQ(j["truncated"], false);
    EXPECT_EQ(ask("{\"cmd\":\"gpu_timeline\",\"id\":7,\"from\":5,\"to\":4}")["error"], "to < from");
}

TEST_F(DiagServer, LatencyAndFrameTraceReplies) {
    latency_ring_reset_for_test();
    latency_ring_frame_begin();
    json j = ask("{\"cmd\":\"latency\",\"id\":1,\"raw\":1}");
    EXPECT_EQ(j["summary"]["frames"], 1);
    EXPECT_EQ(j["frames"].size(), 1u);
    // The list of single frames is sent only when raw is asked for; otherwise the key is absent.
    EXPECT_EQ(ask("{\"cmd\":\"latency\",\"id\":2}").count("frames"), 0u);
    trace_start();
    psx_frame_trace_open();
    psx_frame_trace_add(3, 10);
    psx_frame_trace_commit();
    // A negative limit is reported back as 0, which means no limit: the one record is still
    // listed.
    j = ask("{\"cmd\":\"frame_trace\",\"id\":3,\"max\":-4}");
    EXPECT_EQ(j["enabled"], 1);
    EXPECT_EQ(j["count"], 1);
    EXPECT_EQ(j["max"], 0);
    EXPECT_EQ(j["format"], "json");
    EXPECT_EQ(j["trace"]["records"][0]["stages_us"]["eye_guest_l"], 10);
    j = ask("{\"cmd\":\"frame_trace\",\"id\":4,\"format\":\"chrome\"}");
    EXPECT_EQ(j["trace"]["traceEvents"].size(), 1u);
}

}  // namespace
