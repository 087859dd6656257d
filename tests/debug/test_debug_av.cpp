// Sound, MDEC and GTE inspection commands over a loopback socket, with this
// test's main thread as the emulation thread; the sound unit, the decoder
// and the coprocessor are driven directly.
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_video.h"
#include "runtime/spu/spu.h"
#include "runtime/xr/psx_openxr.h"
#include "tests/core/core_fixture.h"
#include "tests/debug/debug_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <future>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One CPU state serves the whole suite. The debug server is given its address at suite start, the
// GTE test passes it to the coprocessor calls, and the trace tests set r[31] in it to plant a
// return address they later find in the replies.
CPUState g_ctx;

// Core, GPU, decoder and server start once per suite, not once per test, so counters, rings and
// switches carry over from one test to the next. That is why tests either reset what they measure,
// compare against a total read beforehand, or put a changed setting back at the end.
class DebugAv : public ::testing::Test {
 protected:
  // Opening the server fills in port_, which ask() needs, so it has to happen before the first
  // request. The returned directory is where the tests later look for files named by relative
  // paths in requests.
  static void SetUpTestSuite() {
    boot_core(&g_ctx);
    gpu_init();
    mdec_init();
    out_dir_ = debug_test_server_open("dbgav", 19, &port_);
    debug_server_set_cpu(&g_ctx);
  }
  static void TearDownTestSuite() { debug_test_server_close(out_dir_); }
  // Sends one JSON request and returns the parsed reply. Requests are answered from
  // debug_server_poll(), which belongs to the main thread, so a plain blocking exchange here would
  // wait for a reply that the same thread has to produce.
  static json ask(const std::string& request) {
    // The lambda holds the request by reference, which works because f.get() below ends the
    // exchange before ask() returns. Waiting one millisecond per round keeps the poll loop from
    // spinning at full speed.
    auto f = std::async(std::launch::async, [&] { return debug_exchange(port_, request + "\n"); });
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) debug_server_poll();
    std::string r = f.get();
    // Just the first line is parsed; without a newline, find() gives npos and the whole text is
    // taken. Passing false turns off exceptions, so bad JSON comes back as a discarded value that
    // the next check reports along with the raw reply.
    json j = json::parse(r.substr(0, r.find('\n')), nullptr, false);
    // This has to be EXPECT: the ASSERT macros return without a value and do not compile in a
    // function that returns json.
    EXPECT_FALSE(j.is_discarded()) << request << " -> " << r;
    return j;
  }
  static inline fs::path out_dir_;
  static inline int port_ = 0;
};

// Voice 0 plays a one-block looping square wave from sound RAM 0x1000 for
// 4410 samples.
void play_tone() {
  spu_init();
  // Time is set and caught up before any register is written, so the stretch that plays the tone
  // is the one added after key on.
  psx_cycle_count = 1000;
  spu_catch_up();
  uint8_t b[16] = {0x02, 0x07};  // shift 2, filter 0; loop start, end, repeat
  // Packs 28 four-bit samples from byte 2 on, low nibble first. The first 14 are 4 and the rest
  // 12, which is -4 as a signed nibble, so bytes 2 to 8 are 0x44 and bytes 9 to 15 are 0xCC. With
  // shift 2 the levels are +0x1000 and -0x1000. The |= relies on the array's tail being zeroed by
  // its initializer.
  for (int i = 0; i < 28; i++) b[2 + i / 2] |= uint8_t((i < 14 ? 4 : 12) << ((i & 1) * 4));
  std::memcpy(spu_get_ram() + 0x1000, b, sizeof b);
  auto w = [](uint32_t a, uint32_t v) { spu_write(a, v); };
  w(0x1F801DAA, 0x8000);  // SPU on
  // Main volume left and right, then the same for voice 0. Both stages have to be up, or the
  // output would stay silent and the peak and non-zero checks would fail.
  w(0x1F801D80, 0x3FFF);
  w(0x1F801D82, 0x3FFF);
  w(0x1F801C00, 0x3FFF);
  w(0x1F801C02, 0x3FFF);
  // Pitch 0x1000 steps one source sample per output sample, so the 28-sample block repeats at
  // 44100 / 28 = 1575 Hz.
  w(0x1F801C04, 0x1000);      // pitch
  // The start register counts in units of 8 bytes, so byte address 0x1000 is written as 0x200, the
  // value spu_voices reports back.
  w(0x1F801C06, 0x1000 / 8);  // start
  w(0x1F801C08, 0x00FF);
  w(0x1F801C0A, 0x1FC0);
  // Key on comes last because it starts the voice from the registers written above.
  w(0x1F801D88, 1);  // key on voice 0
  // 4410 samples are a tenth of a second at 44100 Hz. Adding to the counter merely lets time pass;
  // the catch-up that follows makes the sound unit work through it.
  psx_cycle_count += 4410ull * kSpuCyclesPerSample;
  spu_catch_up();
}

// Reads four bytes as a little-endian number, for example 44 AC 00 00 as 0xAC44 = 44100. Each char
// goes through uint8_t first, since a signed char of 0x80 or more would otherwise smear its sign
// over the upper bits. The caller makes sure that at + 3 lies inside the string.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

TEST_F(DebugAv, ToneShowsInStatusVoicesEventsAndRam) {
  // Events from earlier tests would otherwise come first, and the check that event 0 is this
  // tone's key on would fail.
  spu_event_reset();
  play_tone();
  json st = ask(R"({"id":1,"cmd":"spu_status"})");
  ASSERT_TRUE(st["ok"].get<bool>()) << st;
  EXPECT_EQ(st["ctrl"], 0x8000);
  // The mask has one bit per voice, so voice 0 alone gives 1. Six hex digits cover the 24 voices.
  EXPECT_EQ(st["active_mask"], "0x000001");
  EXPECT_GE(st["key_on_count"].get<int>(), 1);
  EXPECT_GT(st["nonzero_frames"].get<uint64_t>(), 0u);
  EXPECT_GT(st["peak"].get<uint32_t>(), 0u);

  json vs = ask(R"({"id":2,"cmd":"spu_voices"})");
  // An ASSERT, because the lines below index into the array and a const-size assumption about it
  // should stop the test here.
  ASSERT_EQ(vs["voices"].size(), 24u) << vs;
  EXPECT_EQ(vs["voices"][0]["active"], 1);
  EXPECT_EQ(vs["voices"][0]["pitch"], 0x1000);
  EXPECT_EQ(vs["voices"][0]["start"], 0x200);
  EXPECT_EQ(vs["voices"][1]["active"], 0);

  json ev = ask(R"({"id":3,"cmd":"spu_events","count":4096})");
  ASSERT_GE(ev["events"].size(), 2u) << ev;
  EXPECT_EQ(ev["events"][0]["kind"], 1);  // key on, then the loop ends
  EXPECT_EQ(ev["events"][0]["v"], 0);
  // More than two events may exist, and the count in the request limits how many come back.
  EXPECT_EQ(ask(R"({"id":3,"cmd":"spu_events","count":2})")["events"].size(), 2u);
  ask(R"({"id":4,"cmd":"spu_events_reset"})");
  EXPECT_EQ(ask(R"({"id":5,"cmd":"spu_events"})")["count"], 0);

  json ram = ask(R"({"id":6,"cmd":"spu_ram","addr":"0x1000","len":4})");
  EXPECT_EQ(ram["addr"], "0x01000");
  // The first four bytes of the block play_tone() copied there: shift and filter 02, flags 07,
  // then two bytes of the positive half of the wave.
  EXPECT_EQ(ram["hex"], "02074444") << ram;
  // Lengths are held to 1..4096 and default to 16. The last case is limited by memory instead:
  // sound RAM ends at 0x80000, and 0x80000 - 0x7FFF8 leaves 8 of the 64 bytes asked for.
  struct { const char* req; int len; } lens[] = {
      {R"({"id":7,"cmd":"spu_ram","len":5000})", 4096},
      {R"({"id":8,"cmd":"spu_ram","len":0})", 1},
      {R"({"id":9,"cmd":"spu_ram"})", 16},
      {R"({"id":10,"cmd":"spu_ram","addr":"0x7FFF8","len":64})", 8},  // cut at the end of sound RAM
  };
  for (const auto& c : lens) {
    json r = ask(c.req);
    EXPECT_EQ(r["len"], c.len) << c.req;
    // Two hex digits stand for one byte, so the text has to match the length that was reported
    // after clamping.
    EXPECT_EQ(r["hex"].get<std::string>().size(), size_t(c.len) * 2) << c.req;
  }
}

TEST_F(DebugAv, AudioWavWritesTheTapAndRefusesBadRequests) {
  play_tone();
  json stats = ask(R"({"id":1,"cmd":"audio_stats"})");
  ASSERT_EQ(stats["taps"].size(), 3u) << stats;
  EXPECT_EQ(stats["taps"][0]["name"], "spu_out");
  // The clock does not advance between here and the WAV request, so the same total is expected
  // again as tap_total.
  const uint64_t total = stats["taps"][0]["frames"].get<uint64_t>();
  ASSERT_GT(total, 0u);
  EXPECT_TRUE(stats["out"].contains("mode"));

  json w = ask(R"({"id":2,"cmd":"audio_wav","path":"tone.wav"})");
  ASSERT_TRUE(w["ok"].get<bool>()) << w;
  EXPECT_EQ(w["tap_total"], total);
  const uint64_t frames = w["frames"].get<uint64_t>();
  // The tap is a ring, so a dump holds at most its capacity even when more frames have passed
  // through.
  EXPECT_EQ(frames, std::min<uint64_t>(total, kAudioTraceTapFrames));
  std::ifstream in(out_dir_ / "tone.wav", std::ios::binary);
  std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A canonical WAV header takes 44 bytes, and a stereo frame of 16-bit samples takes 4. The
  // ASSERT also protects the fixed offsets read below.
  ASSERT_EQ(f.size(), 44 + frames * 4);
  EXPECT_EQ(f.substr(0, 4), "RIFF");
  EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(f, 24), 44100u);
  // Offset 40 is the size of the data chunk in bytes, which excludes the header.
  EXPECT_EQ(le32(f, 40), frames * 4);
  // The channel count is a 16-bit field at offset 22. le32 also picks up the low half of the
  // sample rate behind it, which the mask removes.
  EXPECT_EQ(le32(f, 22) & 0xFFFF, 2u);
  bool nonzero = false;
  // Stops at the first non-zero sample byte, enough to show that the tone and not silence was
  // written.
  for (size_t i = 44; i < f.size() && !nonzero; ++i) nonzero = f[i] != 0;
  EXPECT_TRUE(nonzero);

  // The newest 100 frames, then a window from a given start.
  EXPECT_EQ(ask(R"({"id":3,"cmd":"audio_wav","path":"part.wav","count":100})")["frames"], 100);
  // Starting ten frames before the total leaves exactly ten to write, so start counts frames since
  // the tap began, not positions in the ring.
  json from = ask(R"({"id":4,"cmd":"audio_wav","path":"from.wav","start":)" + std::to_string(total - 10) + "}");
  EXPECT_EQ(from["frames"], 10) << from;

  // Tap 3 is one past the last of the three taps, 0 to 2, and the huge start lies beyond what was
  // recorded. Both share one error text with an empty ring.
  struct { const char* req; const char* err; } bad[] = {
      {R"({"id":5,"cmd":"audio_wav"})", "missing path"},
      {R"({"id":6,"cmd":"audio_wav","path":"t.wav","tap":3})", "dump failed (bad tap/path or empty ring)"},
      {R"({"id":7,"cmd":"audio_wav","path":"t.wav","start":999999999})", "dump failed (bad tap/path or empty ring)"},
  };
  for (const auto& c : bad) {
    json r = ask(c.req);
    EXPECT_FALSE(r["ok"].get<bool>());
    EXPECT_EQ(r["err"], c.err) << c.req;
  }
  json up = ask(R"({"id":8,"cmd":"audio_wav","path":"../a.wav"})");
  EXPECT_FALSE(up["ok"].get<bool>());
  EXPECT_TRUE(up["err"].is_string()) << up;
  // Looks for the file outside the output directory as well as at the reply: a refusal that had
  // still written the file would be caught here. The next line does the same for the refused t.wav
  // requests.
  EXPECT_FALSE(fs::exists(out_dir_.parent_path() / "a.wav"));
  EXPECT_FALSE(fs::exists(out_dir_ / "t.wav"));

  json ae = ask(R"({"id":9,"cmd":"audio_events","count":3})");
  EXPECT_TRUE(ae["events"].is_array()) << ae;
  // The count is an upper limit; fewer events, or none, are also accepted.
  EXPECT_LE(ae["count"].get<int>(), 3);
}

constexpr uint32_t kMdecData = 0x1F801820;

// One 24-bit macroblock of six blocks holding a DC term only.
void decode_flat_macroblock() {
  // The command word asks for a macroblock decode at 24-bit depth, and its low half announces 6
  // parameter words. That is 12 halfwords, the number the state command reports as expected and
  // received.
  mdec_write(kMdecData, 0x30000006u);
  // One word per block: the low halfword holds quantizer scale 1 in its top six bits and the DC
  // value 0x20, the high halfword 0xFE00 ends the block. Six blocks, two for colour and four for
  // brightness, make one macroblock.
  for (int b = 0; b < 6; ++b) mdec_write(kMdecData, (1u << 10 | 0x20) | 0xFE00u << 16);
}

TEST_F(DebugAv, MdecStateAndTraceShowADecode) {
  // The decoder's counters and the trace start from nothing, so the exact totals below hold
  // whatever ran before.
  mdec_debug_clear();
  ASSERT_TRUE(ask(R"({"id":1,"cmd":"mdec_trace_clear"})")["ok"].get<bool>());
  json empty = ask(R"({"id":2,"cmd":"mdec_trace"})");
  EXPECT_EQ(empty["total"], 0);
  EXPECT_EQ(empty["emitted"], 0);

  decode_flat_macroblock();
  json st = ask(R"({"id":3,"cmd":"mdec_state"})");
  ASSERT_TRUE(st["ok"].get<bool>()) << st;
  EXPECT_EQ(st["command"], "0x30000006");
  EXPECT_EQ(st["expected_halfwords"], 12);
  EXPECT_EQ(st["input_count"], 12);
  EXPECT_EQ(st["decode_macroblocks"], 1);
  EXPECT_EQ(st["decode_stop_reason"], 3);
  // One entry for the command and one for the finished decode; the six data words add none of
  // their own.
  EXPECT_EQ(st["trace_total"], 2);

  json tr = ask(R"({"id":4,"cmd":"mdec_trace"})");
  ASSERT_EQ(tr["entries"].size(), 2u) << tr;
  EXPECT_EQ(tr["total"], 2);
  EXPECT_EQ(tr["oldest"], 0);
  EXPECT_EQ(tr["entries"][0]["kind"], "cmd_begin");
  EXPECT_EQ(tr["entries"][0]["value"], "0x30000006");
  EXPECT_EQ(tr["entries"][1]["kind"], "decode_done");
  EXPECT_EQ(tr["entries"][1]["macroblocks"], 1);
  // The sequence window (text or number) and the count select entries.
  json one = ask(R"({"id":5,"cmd":"mdec_trace","seq_lo":"0x1"})");
  // Sequence numbers start at 0 after a clear, so a lower bound of 1 drops cmd_begin and keeps
  // decode_done. The text "0x1" is read as a number and echoed as 1.
  ASSERT_EQ(one["entries"].size(), 1u) << one;
  EXPECT_EQ(one["seq_lo"], 1);
  EXPECT_EQ(one["entries"][0]["kind"], "decode_done");
  EXPECT_EQ(ask(R"({"id":6,"cmd":"mdec_trace","count":1})")["emitted"], 1);
  // The upper bound is inclusive, and 0 counts as a real bound: entry 0 still comes back.
  EXPECT_EQ(ask(R"({"id":7,"cmd":"mdec_trace","seq_hi":0})")["emitted"], 1);

  ask(R"({"id":8,"cmd":"mdec_trace_clear"})");
  EXPECT_EQ(ask(R"({"id":9,"cmd":"mdec_trace"})")["total"], 0);
}

TEST_F(DebugAv, GteStateShowsRegistersAfterCommands) {
  // The execution counter is not reset here, so the test compares with its value from before.
  const uint64_t before = ask(R"({"id":1,"cmd":"gte_state"})")["gte_exec"].get<uint64_t>();
  gte_write_ctrl(&g_ctx, 26, 0x00000123);  // H
  // A screen coordinate register packs Y in the upper half and X in the lower one. With (0, 0),
  // (16, 0) and (0, 16), NCLIP gives 16 * 16 = 256, which is the 0x00000100 found in data register
  // 24.
  gte_write_data(&g_ctx, 12, 0x00000000);  // SXY0
  gte_write_data(&g_ctx, 13, 0x00000010);  // SXY1 (16, 0)
  gte_write_data(&g_ctx, 14, 0x00100000);  // SXY2 (0, 16)
  gte_execute(&g_ctx, 0x01400006);         // NCLIP: 16 * 16
  json st = ask(R"({"id":1,"cmd":"gte_state"})");
  ASSERT_TRUE(st["ok"].get<bool>()) << st;
  ASSERT_EQ(st["gte_ctrl"].size(), 32u);
  ASSERT_EQ(st["gte_data"].size(), 32u);
  EXPECT_EQ(st["gte_ctrl"][26], "0x00000123");
  EXPECT_EQ(st["gte_data"][13], "0x00000010");
  EXPECT_EQ(st["gte_data"][24], "0x00000100");  // MAC0
  // The NCLIP counts; register moves do not.
  EXPECT_EQ(st["gte_exec"].get<uint64_t>(), before + 1);
}

// Which entries these rings hold depends on what ran earlier, so the checks stop at the reply's
// fields and types. The one value tested is the negative offset, which is raised to 0.
TEST_F(DebugAv, GteRingDumpsAnswerTheirShape) {
  json latch = ask(R"({"id":1,"cmd":"gte_latch_dump","count":8})");
  EXPECT_TRUE(latch["entries"].is_array()) << latch;
  EXPECT_TRUE(latch.contains("latch_total") && latch.contains("emitted"));
  json fs = ask(R"({"id":2,"cmd":"gte_frame_stats"})");
  EXPECT_TRUE(fs["frames"].is_array()) << fs;
  json in = ask(R"({"id":3,"cmd":"gte_intpl_dump","offset":-5})");
  EXPECT_EQ(in["offset"], 0) << in;
  EXPECT_TRUE(in["entries"].is_array() && in.contains("total"));
  json rtp = ask(R"({"id":4,"cmd":"gte_ring_dump"})");
  EXPECT_TRUE(rtp["entries"].is_array() && rtp.contains("total")) << rtp;
}

TEST_F(DebugAv, NclipStatsResetAnswersTheCountsFromBefore) {
  gte_nclip_stats_reset();
  // Two notes for the same address have to collapse into one site with a count of 2, not two
  // sites.
  gte_nclip_zero_positive(0, 0x80012340);
  gte_nclip_zero_positive(0, 0x80012340);
  // Reset and mode change arrive in one request, yet the answer describes the state before either.
  // A caller can therefore read and clear the counts in one step without losing them.
  json a = ask(R"({"id":1,"cmd":"nclip_stats","reset":1,"exact":0})");
  ASSERT_EQ(a["sites"].size(), 1u) << a;
  EXPECT_EQ(a["sites"][0][0], "0x80012340");
  EXPECT_EQ(a["sites"][0][1], 2);
  EXPECT_EQ(a["exact"], 1);  // the mode from before the change
  // The empty lists prove the earlier reset took effect, and exact 0 is the mode that request had
  // set. This request switches exact back to 1, which the last check reads directly from the
  // engine.
  json b = ask(R"({"id":2,"cmd":"nclip_stats","exact":1})");
  EXPECT_TRUE(b["sites"].empty()) << b;
  EXPECT_TRUE(b["funcs"].empty());
  EXPECT_EQ(b["hits"], 0);
  EXPECT_EQ(b["exact"], 0);
  EXPECT_EQ(gte_nclip_exact_enabled(), 1);
}

TEST_F(DebugAv, TextureFilterAndScanlineSwitches) {
  // Remembered so that the filter can be put back; the switch is global and would otherwise affect
  // later tests.
  const int before = gr_texture_filter();
  EXPECT_EQ(ask(R"({"id":1,"cmd":"texture_filter","mode":1})")["mode"], 1);
  // Without a mode the command changes nothing and only reports, so the 1 set just before must
  // still be there.
  EXPECT_EQ(ask(R"({"id":2,"cmd":"texture_filter"})")["mode"], 1);
  EXPECT_EQ(ask(R"({"id":3,"cmd":"texture_filter","mode":0})")["mode"], 0);
  gr_set_texture_filter(before);

  psx_video_set_scanlines(0, 0.5);
  // The steps build on each other and must stay in this order. After 1 and 30 are set, an
  // out-of-range pct or on leaves its own value alone; the ends of the range, 0 and 100, are
  // accepted, and an absent field keeps what the step before had set.
  struct { const char* req; int on, pct; } steps[] = {
      {R"({"id":4,"cmd":"scanline","on":1,"pct":30})", 1, 30},
      {R"({"id":5,"cmd":"scanline","pct":101})", 1, 30},  // out of range keeps the strength
      {R"({"id":6,"cmd":"scanline","on":-1,"pct":-1})", 1, 30},
      {R"({"id":7,"cmd":"scanline","on":0,"pct":0})", 0, 0},
      {R"({"id":8,"cmd":"scanline","pct":100})", 0, 100},
  };
  for (const auto& c : steps) {
    json r = ask(c.req);
    EXPECT_EQ(r["scanlines"], c.on) << c.req;
    EXPECT_EQ(r["strength_pct"], c.pct) << c.req;
  }
  psx_video_set_scanlines(0, 0.5);
}

TEST_F(DebugAv, PresentRingListsTheNewestEvents) {
  // The total counts every event since the process began, so sequence numbers below are relative
  // to it.
  const uint64_t base = present_ring_total();
  // Kinds 0 to 4 with widths 320 to 324. Asking for three returns kinds 2, 3 and 4, oldest first,
  // so index 2 is the newest, with sequence base + 4 and width 324.
  for (int i = 0; i < 5; ++i) present_ring_commit(uint8_t(i), uint16_t(320 + i), 240, 320);
  json r = ask(R"({"id":1,"cmd":"present_ring","n":3})");
  ASSERT_EQ(r["total"], base + 5) << r;
  ASSERT_EQ(r["events"].size(), 3u);
  const json& last = r["events"][2];
  EXPECT_EQ(last[0], base + 4);
  EXPECT_EQ(last[2], "?");  // kind 4 has no name
  EXPECT_EQ(last[3], 324);
  // Events are plain arrays read by position, so a column added or moved changes what each index
  // means to a client.
  EXPECT_EQ(last.size(), 14u);
  EXPECT_EQ(r["events"][0][2], "wide");
  EXPECT_EQ(r["events"][1][2], "canonical");

  // The widescreen columns come from the engine's debug record.
  gpu_write_gp1(0x08000001u);  // 320 wide
  gpu_ws_set_full_2d(1);
  // Widening 320 from 4:3 to 16:9 gives 320 * 4 / 3 = 426 whole pixels, the width passed to the
  // commit below. Column 6 is then the margin on one side: (426 - 320) / 2 = 53.
  gpu_ws_configure(16, 9, 0, 0, 2);
  present_ring_commit(kPresentWide, 320, 240, 426);
  const json wide = ask(R"({"id":2,"cmd":"present_ring","n":1})")["events"][0];
  EXPECT_EQ(wide[6], 53) << wide;
  EXPECT_EQ(wide[8], 1) << "game mode";
  EXPECT_EQ(wide[9], 0) << "not native 4:3";
  EXPECT_GT(wide[10].get<int>(), 0) << "no tag yet";
  // Back to 4:3 with the full-2D flag off, because later tests expect the widescreen state to be
  // inactive.
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_full_2d(0);
}

// A 320 x 240 15-bit display at VRAM (0, 0).
void show_display() {
  // The reset has to come first, since it would undo the display settings that follow.
  gpu_write_gp1(0x00000000);
  gpu_write_gp1(0x03000000);  // display on
  gpu_write_gp1(0x08000001);  // 320 wide, 240 lines
  gpu_write_gp1(0x05000000);  // origin 0, 0
  // The range runs from 0x260 to 0xC60 in video clocks. Its 2560 clocks at 8 per pixel are 320
  // pixels.
  gpu_write_gp1(0x06C60260);  // horizontal range
  gpu_write_gp1(0x07040010);  // vertical range: 240 lines
  gpu_write_gp0(0xE1000400);  // drawing to the displayed area allowed
  // Drawing area from (0, 0) to (1023, 511), the whole of VRAM, with a zero drawing offset, so
  // coordinates in the tests are VRAM coordinates.
  gpu_write_gp0(0xE3000000);
  gpu_write_gp0(0xE4000000 | (511u << 10) | 1023u);
  gpu_write_gp0(0xE5000000);
}

void fill(uint32_t bgr, int x, int y, int w, int h) {
  // The colour has red in its low byte, so 0x0000FF is red and 0xFF0000 is blue. The fill command
  // works in steps of 16 pixels: X is rounded down and the width up.
  gpu_write_gp0(0x02000000 | bgr);
  gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
  gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
}

TEST_F(DebugAv, DrawingShowsInOpcodesVramAndQuads) {
  // Initializing again empties the opcode counts, which the first request confirms before anything
  // is drawn.
  gpu_init();
  json none = ask(R"({"id":1,"cmd":"gpu_opcodes"})");
  EXPECT_TRUE(none["opcodes"].is_object() && none["opcodes"].empty()) << none;
  show_display();
  fill(0x0000FF, 16, 8, 16, 2);  // red
  json ops = ask(R"({"id":2,"cmd":"gpu_opcodes"})");
  EXPECT_EQ(ops["opcodes"]["0x02"], 1) << ops;

  // Starts one pixel left of the fill, so each of the two rows reads black, red, red. Full red 255
  // becomes 255 >> 3 = 31, printed as 001f, with four hex digits per pixel.
  json px = ask(R"({"id":3,"cmd":"vram_peek","x":15,"y":8,"w":3,"h":2})");
  EXPECT_EQ(px["hex"], "0000001f001f0000001f001f") << px;
  json wide = ask(R"({"id":4,"cmd":"vram_peek","w":200,"h":2})");
  // The width is cut from 200 to 128, and the text length follows the reduced size: 128 * 2 pixels
  // of 4 digits.
  EXPECT_EQ(wide["w"], 128);
  EXPECT_EQ(wide["hex"].get<std::string>().size(), 128u * 2 * 4);

  json st = ask(R"({"id":8,"cmd":"gpu_state"})");
  EXPECT_EQ(st["width"], 320) << st;
  EXPECT_EQ(st["height"], 240);
  EXPECT_EQ(st["depth"], 15);
  EXPECT_EQ(st["disabled"], 0);
  EXPECT_EQ(st["gp0_fill"], 1);
  EXPECT_EQ(st["draw_area"], json::parse("[0,0,1023,511]"));
  EXPECT_EQ(st["v_display"], json::parse("[16,256]"));
  EXPECT_EQ(st["ws"]["active"], 0);
  EXPECT_EQ(st["ws"]["backdrop"]["x"].size(), 2u);

  json vi = ask(R"({"id":9,"cmd":"video_info"})");
  EXPECT_EQ(vi["backend"], "software") << vi;
  EXPECT_EQ(vi["dynamic"], 0);
  EXPECT_EQ(vi["gl"], 0);
  EXPECT_EQ(vi["display_w"], 320);
  EXPECT_EQ(vi["internal_lines"], 240);

  EXPECT_EQ(ask(R"({"id":10,"cmd":"gpu_frame_dump"})")["error"], "missing frame");
  // A count of 0 is raised to 1, while the list stays empty because nothing is held for that
  // frame.
  json fd = ask(R"({"id":11,"cmd":"gpu_frame_dump","frame":3,"count":0})");
  EXPECT_EQ(fd["count"], 1) << fd;
  EXPECT_TRUE(fd["entries"].empty());

  json rs = ask(R"({"id":5,"cmd":"gpu_ring_stats"})");
  EXPECT_EQ(rs["total"], 0);
  EXPECT_EQ(rs["max_words"], 12);

  // Capture has to be requested before the quad is sent, as it applies to what is drawn
  // afterwards.
  ASSERT_TRUE(ask(R"({"id":6,"cmd":"capture_quads"})")["ok"].get<bool>());
  // Eight words alternate colour and position, with the first colour sharing its word with the
  // command. Positions hold Y in the upper half, so 0x00000008 is (8, 0) and 0x00080000 is (0, 8).
  // The reply flattens them to x, y pairs in the same order.
  gpu_write_gp0(0x38FF0000);  // shaded quad: blue, green, red, white
  gpu_write_gp0(0x00000000);
  gpu_write_gp0(0x0000FF00);
  gpu_write_gp0(0x00000008);
  gpu_write_gp0(0x000000FF);
  gpu_write_gp0(0x00080000);
  gpu_write_gp0(0x00FFFFFF);
  gpu_write_gp0(0x00080008);
  json q = ask(R"({"id":7,"cmd":"get_quads"})");
  ASSERT_EQ(q["count"], 1) << q;
  EXPECT_EQ(q["quads"][0]["v"], json::parse("[0,0,8,0,0,8,8,8]"));
  EXPECT_EQ(q["quads"][0]["c"][0], "0xFF0000");
  EXPECT_EQ(q["quads"][0]["c"][3], "0xFFFFFF");
}

TEST_F(DebugAv, DisplayRingKeepsFramesAndWritesThem) {
  gpu_init();
  // Each request lacks one field. The error names that field before the ring is searched, so these
  // work with no frame recorded.
  struct { const char* req; const char* error; } early[] = {
      {R"({"id":1,"cmd":"display_ring_get","path":"f.png"})", "missing frame"},
      {R"({"id":2,"cmd":"display_ring_get","frame":1})", "missing path"},
      {R"({"id":3,"cmd":"display_ring_aux","frame":1})", "missing path"},
  };
  for (const auto& c : early) EXPECT_EQ(ask(c.req)["error"], c.error) << c.req;
  show_display();
  fill(0x00FF00, 0, 0, 320, 240);  // green
  // Frames 1000 and 1064 both leave 40 when divided by the 64 slots, so the second record replaces
  // the first. Asking for frame 1000 must then fail and not return the blue picture under the old
  // number.
  debug_hooks_record_frame(1000);
  fill(0xFF0000, 0, 0, 320, 240);  // blue
  debug_hooks_record_frame(1000 + 64);  // same slot

  json st = ask(R"({"id":4,"cmd":"display_ring_stats"})");
  EXPECT_EQ(st["capacity"], 64);
  EXPECT_GE(st["valid"].get<int>(), 1);
  EXPECT_EQ(st["newest_frame"], 1064);
  EXPECT_EQ(ask(R"({"id":5,"cmd":"display_ring_get","frame":1000,"path":"f.png"})")["error"],
            "frame not in display ring");

  json g = ask(R"({"id":6,"cmd":"display_ring_get","frame":1064,"path":"f.png"})");
  ASSERT_TRUE(g["ok"].get<bool>()) << g;
  EXPECT_EQ(g["width"], 320);
  EXPECT_EQ(g["height"], 240);
  std::ifstream png(out_dir_ / "f.png", std::ios::binary);
  std::string p((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  // Stored deflate blocks: the first row's pixels, as the display shows
  // them, follow the filter byte.
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  uint8_t rgb[3];
  gpu_display_pixel_rgb(&d, 0, 0, rgb, rgb + 1, rgb + 2);
  // One picture row is a filter byte of 0 followed by 320 RGB triples, 961 bytes. Stored blocks
  // are not compressed, so the row can be searched for directly in the file.
  std::string row(1, '\0');
  for (int i = 0; i < 320; ++i) row.append(reinterpret_cast<const char*>(rgb), 3);
  // Blue has to be present in the expected row; otherwise a black picture could satisfy the search
  // below.
  EXPECT_NE(rgb[2], 0);
  EXPECT_NE(p.find(row), std::string::npos);
  EXPECT_EQ(p.substr(0, 8), "\x89PNG\r\n\x1A\n");

  fill(0x0000FF, 0, 0, 16, 1);  // after the record: not in the copy
  json a = ask(R"({"id":7,"cmd":"display_ring_aux","frame":1064,"path":"f.vram"})");
  ASSERT_TRUE(a["ok"].get<bool>()) << a;
  // VRAM is 1024 x 512 halfwords, so 524288 words and a file of exactly one megabyte.
  EXPECT_EQ(a["vram_words"], 524288);
  std::ifstream raw(out_dir_ / "f.vram", std::ios::binary);
  std::string v((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
  ASSERT_EQ(v.size(), 1024u * 1024u);
  const uint16_t* vram = gpu_get_vram();
  size_t differ = 0;
  // Rebuilds each halfword from its low and high byte and compares it with live VRAM. The live
  // memory has moved on by the late fill, so a difference of exactly 16 pixels shows that the file
  // came from the recorded copy.
  for (size_t i = 0; i < 524288; ++i)
    differ += (uint16_t(uint8_t(v[i * 2]) | uint8_t(v[i * 2 + 1]) << 8) != vram[i]);
  EXPECT_EQ(differ, 16u);  // the fill drawn after the record (width rounded to 16)
  EXPECT_FALSE(ask(R"({"id":8,"cmd":"display_ring_aux","frame":1064,"path":"../x.vram"})")["ok"].get<bool>());
}

TEST_F(DebugAv, VideoSetChecksItsRanges) {
  // Saved first and applied again at the end, since the accepted cases really change the video
  // settings.
  PsxHostVideoSettings before{};
  psx_video_current(&before);
  // The cases sit on both sides of each limit: 8640 passes and 8641 fails, -2 passes and -3 fails,
  // 0 fails between the two valid groups. Supersample goes from 1000 to 4000, and a request with
  // neither field is refused.
  struct { const char* fields; bool ok; } cases[] = {
      {"", false},
      {R"(,"internal_resolution":0)", false},
      {R"(,"internal_resolution":8641)", false},
      {R"(,"internal_resolution":-3)", false},
      {R"(,"supersample":999)", false},
      {R"(,"supersample":4001)", false},
      {R"(,"internal_resolution":1)", true},
      {R"(,"internal_resolution":-1)", true},
      {R"(,"internal_resolution":-2)", true},
      {R"(,"internal_resolution":8640)", true},
      {R"(,"internal_resolution":2,"supersample":1000)", true},
      {R"(,"supersample":4000)", true},
  };
  for (const auto& c : cases) {
    // The fields are spliced in after the command, so each non-empty case starts with its own
    // comma.
    json r = ask(std::string(R"({"id":1,"cmd":"video_set")") + c.fields + "}");
    EXPECT_EQ(r["ok"].get<bool>(), c.ok) << c.fields << " -> " << r;
    if (c.ok) EXPECT_TRUE(r.contains("restart") && r.contains("applied_internal_resolution")) << r;
  }
  EXPECT_EQ(ask(R"({"id":2,"cmd":"video_set","internal_resolution":0})")["error"],
            "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
  json r = ask(R"({"id":3,"cmd":"video_set","internal_resolution":480,"supersample":2000})");
  EXPECT_EQ(r["internal_resolution"], 480);
  EXPECT_EQ(r["supersample"], 2000);
  psx_video_apply_live(&before);
}

TEST_F(DebugAv, Gp1WritesAppearInTheGp1Trace) {
  const uint64_t base = ask(R"({"id":1,"cmd":"gp1_dump","count":1})")["total"].get<uint64_t>();
  // Register 31 is the MIPS return address. The trace takes its "ra" column from the CPU state, so
  // a known value here makes the entries recognisable.
  g_ctx.r[31] = 0x80012344;
  gpu_write_gp1(0x03000001);
  gpu_write_gp1(0x08000001);
  gpu_write_gp1(0x05000000);
  // The listing runs oldest first, so the large count is there to reach the three new writes at
  // its end. They carry sequence numbers base to base + 2.
  json all = ask(R"({"id":2,"cmd":"gp1_dump","count":524288})");
  ASSERT_EQ(all["total"], base + 3) << all;
  ASSERT_GE(all["entries"].size(), 3u);
  const json& last = all["entries"][all["entries"].size() - 1];
  EXPECT_EQ(last["val"], "0x05000000");
  EXPECT_EQ(last["ra"], "0x80012344");
  EXPECT_EQ(last["seq"], base + 2);
  // The newest flag reverses the order, so the last write comes first.
  json newest = ask(R"({"id":3,"cmd":"gp1_dump","count":2,"newest":1})");
  ASSERT_EQ(newest["emitted"], 2) << newest;
  EXPECT_EQ(newest["entries"][0]["val"], "0x05000000");
  EXPECT_EQ(newest["entries"][1]["val"], "0x08000001");
  // The frame number needs 32 unsigned bits; read as a signed 32-bit value it would turn negative
  // and let entries through.
  EXPECT_EQ(ask(R"({"id":4,"cmd":"gp1_dump","frame_lo":4000000000})")["emitted"], 0);
}

TEST_F(DebugAv, DispRingListsTheNewestEntries) {
  // Two more records than the 128 the reply can hold. The last has i = 129 = 0x81, so its target
  // is 0x80020000 + 0x204 and its return address 0x80010081. With a count of 2 the first entry is
  // i = 128, target 0x80020200.
  for (uint32_t i = 0; i < 130; ++i) {
    g_ctx.r[31] = 0x80010000 + i;
    fntrace_record(&g_ctx, 0x80020000 + i * 4);
  }
  json r = ask(R"({"id":1,"cmd":"disp_ring","count":500})");
  const uint64_t total = r["total"].get<uint64_t>();
  ASSERT_GE(total, 130u) << r;
  ASSERT_EQ(r["entries"].size(), 128u);  // clamped to the ring
  const json& last = r["entries"][127];
  EXPECT_EQ(last["seq"], total - 1);
  EXPECT_EQ(last["target"], "0x80020204");
  EXPECT_EQ(last["ra"], "0x80010081");
  json two = ask(R"({"id":2,"cmd":"disp_ring","count":2})");
  ASSERT_EQ(two["entries"].size(), 2u);
  EXPECT_EQ(two["entries"][0]["target"], "0x80020200");
}

// The precision shadow's commands: the store ring refuses before any arming,
// "pgxp" switches corrections and reports them, the statistics, shadow slots
// and rings list what the shadow holds.
TEST_F(DebugAv, PgxpCommandsSwitchAndReport) {
  // This must be asked before the engine is first switched on in this process, since the next
  // request arms it and the refusal can no longer be seen.
  json refused = ask(R"({"id":1,"cmd":"pgxp_store_ring"})");
  EXPECT_EQ(refused["error"], "pgxp store ring not allocated (engine never armed)") << refused;
  json on = ask(R"({"id":2,"cmd":"pgxp","geometry":1,"cpu_mode":1,"tolerance":1.25})");
  EXPECT_EQ(on["enabled"], 1) << on;
  EXPECT_EQ(on["active"], 1);
  EXPECT_EQ(on["cpu_mode"], 1);
  EXPECT_DOUBLE_EQ(on["tolerance"].get<double>(), 1.25);
  // A tolerance that is no finite decimal is refused before any switch changes.
  for (const char* t : {"\"abc\"", "\"nan\"", "\"inf\"", "1e300", "\"1.5x\""}) {
    // Each bad request also carries cpu_mode 0. The mode is still 1 afterwards, which shows the
    // tolerance is checked before any field is applied. 1e300 is a valid double but lies beyond
    // the range of a float.
    json bad = ask(std::string(R"({"id":2,"cmd":"pgxp","cpu_mode":0,"tolerance":)") + t + "}");
    EXPECT_EQ(bad["error"], "tolerance must be a decimal number") << t << " " << bad;
  }
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  EXPECT_FLOAT_EQ(pgxp_tolerance(), 1.25f);
  EXPECT_EQ(ask(R"({"id":2,"cmd":"pgxp","tolerance":-1})")["tolerance"], -1.0) << "negative turns the test off";
  pgxp_set_tolerance(1.25f);
  json gc = ask(R"({"id":3,"cmd":"geom_correction"})");
  EXPECT_EQ(gc["geometry_correction"], 1) << gc;
  EXPECT_EQ(gc["texture_correction"], 0);
  EXPECT_EQ(gc["pgxp"]["enabled"], 1);
  EXPECT_TRUE(gc["pgxp"]["word"].contains("no_z"));
  // Texture correction alone.
  json tex = ask(R"({"id":4,"cmd":"pgxp","texture":1})");
  EXPECT_EQ(ask(R"({"id":5,"cmd":"geom_correction"})")["texture_correction"], 1) << tex;
  // Sending only the texture field must leave the geometry switch as it was.
  EXPECT_EQ(gte_geometry_correction_enabled(), 1);
  // A precise word stored through the hooks shows in the shadow and the store ring.
  pgxp_test_seed_gte_sxy(2, 0x00320064, 0x648000, 0x320000, 7, 1);
  // The instruction word is a store of GTE data register 14, SXY2, with primary opcode 0x3A. Its
  // packed value 0x00320064 is (100, 50), while the seeded precise X 0x648000 is 100.5 in 16.16
  // form: the fraction that the packed word loses and the shadow keeps.
  psx_pgxp_cop2(nullptr, (0x3Au << 26) | (14u << 16), 0x00320064, 0x80040000);
  json slots = ask(R"({"id":6,"cmd":"pgxp_shadow","addr":"0x80040000","count":2})");
  ASSERT_EQ(slots["slots"].size(), 2u) << slots;
  EXPECT_EQ(slots["slots"][0]["key"], "0x80040000");
  EXPECT_EQ(slots["slots"][0]["live"], 1);
  EXPECT_EQ(slots["slots"][0]["x16"], 0x648000);
  EXPECT_EQ(slots["slots"][0]["z"], 7);
  // The second slot belongs to the next word, 0x80040004, which nothing has stored to. The
  // untracked lookup further down relies on this too.
  EXPECT_EQ(slots["slots"][1]["live"], 0);
  json regs = ask(R"({"id":7,"cmd":"pgxp_shadow","space":"gte","index":12,"count":40})");
  // Registers end at 31, so starting at 12 the count of 40 is cut to 32 - 12 = 20.
  EXPECT_EQ(regs["slots"].size(), 20u) << "GTE data registers 12-31";
  json stores = ask(R"({"id":8,"cmd":"pgxp_store_ring","addr_lo":"0x80040000","addr_hi":"0x80040003"})");
  ASSERT_EQ(stores["count"], 1) << stores;
  EXPECT_EQ(stores["stores"][0]["op"], 0x3A);
  EXPECT_EQ(stores["stores"][0]["a"], "0x80040000");
  EXPECT_EQ(ask(R"({"id":9,"cmd":"pgxp_store_ring","pc":"0x1234"})")["count"], 0);
  // A word lookup without the depth lands in the miss ring by its reason.
  pgxp_test_seed_gte_sxy(2, 0x00320064, 0x648000, 0x320000, 0, 1);
  // Stores to the same address again, now from a register seeded with depth 0, so the slot is
  // tracked but has no depth. The two lookups below then miss for different reasons, and the ring
  // lists them in the order they were made.
  psx_pgxp_cop2(nullptr, (0x3Au << 26) | (14u << 16), 0x00320064, 0x80040000);
  pgxp_load_precise_word(0x80040000, 0x00320064, nullptr, nullptr, nullptr);
  pgxp_load_precise_word(0x80040004, 0x1, nullptr, nullptr, nullptr);
  json misses = ask(R"({"id":10,"cmd":"pgxp_miss_ring","count":2})");
  ASSERT_EQ(misses["entries"].size(), 2u) << misses;
  EXPECT_EQ(misses["entries"][0]["reason"], "no_z");
  EXPECT_EQ(misses["entries"][1]["reason"], "untracked");
  EXPECT_EQ(ask(R"({"id":11,"cmd":"pgxp_tri_ring"})")["count"], 0);
  // Both corrections go off again, so tests that follow run without the shadow.
  ask(R"({"id":12,"cmd":"pgxp","geometry":0,"texture":0})");
  EXPECT_EQ(pgxp_enabled(), 0);
}

TEST_F(DebugAv, ResidentCommandsAnswer) {
  for (const char* name : {"resident_events", "resident_status"}) {
    json r = ask(std::string(R"({"id":1,"cmd":")") + name + "\"}");
    EXPECT_EQ(r["ok"], true) << r;
  }
}

// The stereo bridge without a headset: enabling is refused, disabling
// answers the status, and the snapshots keep their shapes.
TEST_F(DebugAv, OpenXRCommandsAnswerWithoutAHeadset) {
  // No runtime can answer: the manifest variable names a missing file.
  setenv("XR_RUNTIME_JSON", "/nonexistent/kestrova_no_runtime.json", 1);
  // The same test serves builds with and without OpenXR. Enabling is refused in both; the stage
  // name and the failure details depend on this flag.
  const bool loader = psx_openxr_compiled_in() != 0;
  EXPECT_EQ(ask(R"({"id":1,"cmd":"openxr_control","enable":1})")["error"],
            "OpenXR enable refused (not compiled or rendering)");
  if (loader) {
    // Read before the disable request, which clears the last failure. OpenXR error results are
    // negative, and rfind with position 0 is a starts-with test on their names.
    json failed = ask(R"({"id":9,"cmd":"openxr_stats"})");
    EXPECT_EQ(failed["last_failure"], "create_instance") << failed;
    EXPECT_LT(failed["last_failure_result"], 0);
    EXPECT_EQ(failed["last_failure_text"].get<std::string>().rfind("XR_ERROR_", 0), 0u) << failed;
  }
  json off = ask(R"({"id":2,"cmd":"openxr_control","enable":0})");
  EXPECT_EQ(off["ok"], true) << off;
  EXPECT_EQ(off["stage"], loader ? "off" : "not_compiled");
  EXPECT_EQ(off["compiled"], loader ? 1 : 0);
  EXPECT_EQ(off["last_failure"], "");
  EXPECT_EQ(off["eyes"].size(), 2u);
  EXPECT_EQ(off["surface_failures"], 0);
  json stats = ask(R"({"id":3,"cmd":"openxr_stats"})");
  EXPECT_EQ(stats["stage"], off["stage"]) << stats;
  EXPECT_EQ(stats["enabled"], 0);

  json views = ask(R"({"id":4,"cmd":"openxr_views"})");
  ASSERT_EQ(views["eyes"].size(), 2u) << views;
  EXPECT_EQ(views["eyes"][1]["eye"], 1);
  // Nine values are a 3 x 3 rotation matrix, beside three of translation and four of projection,
  // for each of the two eyes.
  EXPECT_EQ(views["eyes"][0]["rotation_q12"].size(), 9u);
  EXPECT_EQ(views["eyes"][0]["translation"].size(), 3u);
  EXPECT_EQ(views["eyes"][0]["projection_q16"].size(), 4u);

  json in = ask(R"({"id":5,"cmd":"openxr_input"})");
  EXPECT_EQ(in["ok"], true) << in;
  EXPECT_EQ(in["stick"].size(), 2u);
  EXPECT_EQ(in["buttons_active"].size(), 2u);
  EXPECT_EQ(in["p1_source"], 0);

  json hands = ask(R"({"id":6,"cmd":"openxr_hands"})");
  EXPECT_EQ(hands["age_ms"], 0xFFFFFFFFu) << hands;
  ASSERT_EQ(hands["pose"].size(), 2u);
  EXPECT_EQ(hands["pose"][1].size(), 2u);
  EXPECT_EQ(hands["origin_orientation_xyzw"].size(), 4u);
  // Recentering is observed through this counter: one request must raise it by exactly one.
  const uint64_t seq = hands["sequence"];
  ask(R"({"id":7,"cmd":"openxr_control","recenter":1})");
  EXPECT_EQ(ask(R"({"id":8,"cmd":"openxr_hands"})")["sequence"], seq + 1);
}

// The widescreen margin override, one aspect-cone site's counters and the
// split-screen state of the GPU snapshot.
TEST_F(DebugAv, WidescreenMarginConeSiteAndSplitState) {
  EXPECT_EQ(ask(R"({"id":1,"cmd":"ws_margin"})")["error"], "missing value (>=0 to force, -1 to clear)");
  json m = ask(R"({"id":2,"cmd":"ws_margin","value":40})");
  EXPECT_EQ(m["override"], 40) << m;
  EXPECT_EQ(m["x_margin"], 40);
  EXPECT_EQ(m["activation_margin"], 40);
  // With the override gone the margin is computed again, and at 4:3 that gives 0.
  json off = ask(R"({"id":3,"cmd":"ws_margin","value":-1})");
  EXPECT_EQ(off["override"], -1) << off;
  EXPECT_EQ(off["x_margin"], 0);

  EXPECT_EQ(ask(R"({"id":4,"cmd":"ws_aspect_cone_site"})")["error"], "missing address");
  EXPECT_EQ(ask(R"({"id":5,"cmd":"ws_aspect_cone_site","address":"80014000"})")["error"],
            "aspect-cone site not configured");
  // The site is given as 0x00014000 but called and queried as 0x80014000, the same memory seen
  // through the cached segment, so the lookup has to ignore the segment bits. The object outlives
  // its use, as the table is cleared before the test ends.
  const WsAspectConeSite site{0x00014000u, 0x0085102Au, 724, 4, 5, 6, 7, 0};
  gpu_ws_set_aspect_cone(nullptr, &site, 1);
  psx_ws_aspect_cone_result(0x80014000u, 1, 0, 0, 0, 0);  // widescreen off: the title's answer
  json c = ask(R"({"id":6,"cmd":"ws_aspect_cone_site","address":"80014000"})");
  EXPECT_EQ(c["address"], "0x80014000") << c;
  EXPECT_EQ(c["calls"], 1);
  EXPECT_EQ(c["identity_43"], 1);
  EXPECT_EQ(c["queue_reject"], 0);
  gpu_ws_set_aspect_cone(nullptr, nullptr, 0);

  gpu_init();
  gpu_write_gp1(0x08000003u);  // 640 wide
  gpu_write_gp1(0x03000000u);
  // Two drawing areas in one frame, x 0 to 319 and x 320 to 639, each 240 lines high: the left and
  // right halves of a 640-pixel screen.
  gpu_write_gp0(0xE3000000u);
  gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
  gpu_write_gp0(0xE3000000u | 320u);
  gpu_write_gp0(0xE4000000u | (239u << 10) | 639u);
  // The halves are judged at the end of a frame, so this comes before the state is read. Age 0
  // means that each half was seen in the frame just closed.
  split_trace_end_frame();
  json st = ask(R"({"id":7,"cmd":"gpu_state"})");
  EXPECT_EQ(st["vertical_split"]["active"], 1) << st;
  EXPECT_EQ(st["vertical_split"]["left_age"], 0);
  EXPECT_EQ(st["vertical_split"]["right_age"], 0);
}

}  // namespace

// The widescreen tuning and read-out commands with their refusals.
TEST_F(DebugAv, WidescreenCommandsAndTheirErrors) {
  // Compares the whole reply, so an extra or renamed field fails as well. It also expects the
  // untouched defaults, which is why it comes before the request that changes them.
  json dome = ask(R"({"id":1,"cmd":"ws_dome"})");
  EXPECT_EQ(dome, json::parse(R"({"id":1,"ok":true,"on":1,"num":16,"den":9})"));
  EXPECT_EQ(ask(R"({"id":1,"cmd":"ws_dome","on":0,"num":21,"den":9})")["num"], 21);
  json probe = ask(R"({"id":2,"cmd":"ws_dome_probe","on":1,"thr":1000})");
  EXPECT_EQ(probe["n"], 0) << probe;
  EXPECT_TRUE(probe["funcs"].is_array());
  ask(R"({"id":2,"cmd":"ws_dome_probe","on":0})");
  EXPECT_EQ(ask(R"({"id":3,"cmd":"ws_far_threshold","t":700})")["threshold"], 700);
  json far = ask(R"({"id":3,"cmd":"ws_far_threshold"})");
  EXPECT_EQ(far["threshold"], 700) << "absent: unchanged";
  EXPECT_TRUE(far.contains("sz_far"));
  ask(R"({"id":3,"cmd":"ws_far_threshold","t":900})");

  // Addresses are read as hex with or without the 0x prefix, and come back without it.
  json dbg = ask(R"({"id":4,"cmd":"ws_dbg_stretch","mode":7,"pct":150,"lo":"80010000","hi":"0x80020000","clut":"7fc0"})");
  EXPECT_EQ(dbg["mode"], 7) << dbg;
  EXPECT_EQ(dbg["pct"], 150);
  EXPECT_EQ(dbg["lo"], "80010000");
  EXPECT_EQ(dbg["hi"], "80020000");
  EXPECT_EQ(dbg["clut"], "7fc0");
  // Reads the engine's own variable, so the command must have changed the renderer and not merely
  // echoed the request.
  EXPECT_EQ(g_dbg_mode, 7);
  EXPECT_EQ(ask(R"({"id":4,"cmd":"ws_dbg_stretch","mode":0,"pct":0})")["mode"], 0);
  json bs = ask(R"({"id":5,"cmd":"ws_backdrop_stretch","on":0,"pct":120,"thresh":30,"mode":0})");
  EXPECT_EQ(bs["on"], 0) << bs;
  EXPECT_EQ(bs["pct"], 120);
  EXPECT_EQ(bs["thresh"], 30);
  EXPECT_EQ(bs["mode"], 0);
  EXPECT_TRUE(bs["dbg"].contains("wide_w"));
  bs = ask(R"({"id":5,"cmd":"ws_backdrop_stretch","on":1,"pct":0,"thresh":24,"mode":1})");
  EXPECT_EQ(bs["on"], 1);
  EXPECT_EQ(g_ws_bd_phase_mode, 1);

  json nw = ask(R"({"id":6,"cmd":"ws_nw"})");
  for (const char* k : {"native_wide", "mode", "nw_extra", "projection_correction", "projection_vertices",
                        "nclip_rescues", "oversize_triangles"})
    EXPECT_TRUE(nw.contains(k)) << k << " " << nw;
  EXPECT_EQ(ask(R"({"id":6,"cmd":"ws_nw","projection_correction":1})")["projection_correction"], 1);
  EXPECT_EQ(ask(R"({"id":6,"cmd":"ws_nw","projection_correction":0})")["projection_correction"], 0);

  json tags = ask(R"({"id":7,"cmd":"ws_tag_stats"})");
  for (const char* k : {"hud", "background", "hud_roles", "world_roles"})
    EXPECT_TRUE(tags[k].contains("guard_mismatch")) << k << " " << tags;
  EXPECT_EQ(tags["world_roles"]["hit"], 0);

  EXPECT_EQ(ask(R"({"id":8,"cmd":"ws_census"})")["error"], "missing start/end (or action on|off)");
  // A start without an end gets the same refusal as neither; the pair is needed for a dump.
  EXPECT_EQ(ask(R"({"id":8,"cmd":"ws_census","start":3})")["error"], "missing start/end (or action on|off)");
  EXPECT_EQ(ask(R"({"id":8,"cmd":"ws_census","action":"off"})")["on"], 0);
  json on = ask(R"({"id":8,"cmd":"ws_census","action":"on"})");
  EXPECT_EQ(on["on"], 1);
  const uint64_t seq = on["seq"].get<uint64_t>();
  // One white rectangle in three words: command with colour, position (8, 8), and size 40 x 10
  // from 0x000A0028. Turning the census on a second time is used to read the sequence, which must
  // have grown by one primitive.
  for (uint32_t w : {0x60FFFFFFu, 0x00080008u, 0x000A0028u}) gpu_write_gp0(w);
  EXPECT_EQ(ask(R"({"id":8,"cmd":"ws_census","action":"on"})")["seq"], seq + 1);
  // The range 0 to 4294967295 spans 32 bits, so frame numbers do not limit the dump and the path
  // alone causes the refusal.
  EXPECT_EQ(ask(R"({"id":8,"cmd":"ws_census","start":0,"end":4294967295,"out":"../c.csv"})")["error"],
            "census dump: cannot open file");
  json dump = ask(R"({"id":8,"cmd":"ws_census","start":0,"end":4294967295,"out":"census_av.csv"})");
  EXPECT_GE(dump["rows"].get<int>(), 1) << dump;
  std::ifstream csv(out_dir_ / "census_av.csv");
  std::string header;
  std::getline(csv, header);
  // The column order is what readers of the file depend on, so the header is compared as a whole.
  EXPECT_EQ(header, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");

  EXPECT_EQ(ask(R"({"id":9,"cmd":"ws_aspect","num":16})")["error"], "need num>0 den>0 (4 3 = squash off)");
  EXPECT_EQ(ask(R"({"id":9,"cmd":"ws_aspect","num":16,"den":0})")["error"], "need num>0 den>0 (4 3 = squash off)");
  EXPECT_EQ(ask(R"({"id":9,"cmd":"ws_aspect","num":4,"den":3})"), json::parse(R"({"id":9,"ok":true,"num":4,"den":3})"));

  EXPECT_EQ(ask(R"({"id":10,"cmd":"ws_aspect_cone_site"})")["error"], "missing address");
  EXPECT_EQ(ask(R"({"id":10,"cmd":"ws_aspect_cone_site","address":"80012340"})")["error"],
            "aspect-cone site not configured");

  EXPECT_EQ(ask(R"({"id":11,"cmd":"ws_margin"})")["error"], "missing value (>=0 to force, -1 to clear)");
  EXPECT_EQ(ask(R"({"id":11,"cmd":"ws_margin","value":20})")["override"], 20);
  EXPECT_EQ(gpu_ws_margin_override(), 20);
  json cleared = ask(R"({"id":11,"cmd":"ws_margin","value":-1})");
  EXPECT_EQ(cleared["override"], -1) << cleared;
  EXPECT_EQ(cleared["x_margin"], 0);

  json ui = ask(R"({"id":12,"cmd":"ws_ui_groups"})");
  EXPECT_EQ(ui["ok"], true) << ui;
  EXPECT_TRUE(ui["items"].is_array());
  EXPECT_TRUE(ui.contains("rejected"));

  EXPECT_EQ(ask(R"({"id":13,"cmd":"qzv6_freshfix","on":0})")["freshfix"], 0);
  EXPECT_EQ(gpu_ws_qzv6_freshfix_get(), 0);
  json fix = ask(R"({"id":13,"cmd":"qzv6_freshfix","on":1,"validate":1})");
  EXPECT_EQ(fix["freshfix"], 1) << fix;
  EXPECT_GE(fix["validate_bad"].get<int>(), 0);
  // Validation runs only on request; -1 tells "not run" apart from a run that found 0 bad entries.
  EXPECT_EQ(ask(R"({"id":13,"cmd":"qzv6_freshfix"})")["validate_bad"], -1);
}

// The native-wide HUD tag-rectangle switch, the backdrop margin mode and the
// backdrop event ring.
TEST_F(DebugAv, WidescreenHudModeBackdropMarginAndRing) {
  EXPECT_EQ(ask(R"({"id":1,"cmd":"ws_hud_mode"})")["error"], "missing tag_rects (0|1)");
  EXPECT_EQ(ask(R"({"id":2,"cmd":"ws_hud_mode","tag_rects":1})")["tag_rects"], 1);
  EXPECT_EQ(gpu_ws_nw_hud_tag_rects(), 1);
  EXPECT_EQ(ask(R"({"id":3,"cmd":"ws_hud_mode","tag_rects":0})")["tag_rects"], 0);

  // Zero comes last on purpose of the check after the loop: a request without m must still report
  // 0, the value left by the final case.
  struct Case {
    int m;
    const char* mode;
  } cases[] = {{-2, "adaptive"}, {-1, "whole-row"}, {12, "widen-cols"}, {0, "off"}};
  for (const Case& c : cases) {
    json r = ask(std::string(R"({"id":4,"cmd":"ws_backdrop_margin","m":)") + std::to_string(c.m) + "}");
    EXPECT_EQ(r["margin"], c.m) << r;
    EXPECT_EQ(r["mode"], c.mode);
  }
  EXPECT_EQ(ask(R"({"id":5,"cmd":"ws_backdrop_margin"})")["margin"], 0) << "absent: unchanged";

  psx_ws_backdrop_ring_note(0x80012340u, 2, 320, 100, 153, 0, 0, 0, 0, 0);
  json ring = ask(R"({"id":6,"cmd":"ws_backdrop_ring"})");
  ASSERT_TRUE(ring["ring"].is_object()) << ring;
  EXPECT_GE(ring["ring"]["seq"].get<unsigned>(), 1u);
  // The ring may already hold older entries, so the test looks at the last one, where the newest
  // is placed. The 153 passed to the note comes back as "fin".
  EXPECT_EQ(ring["ring"]["ents"].back()["pc"], "80012340");
  EXPECT_EQ(ring["ring"]["ents"].back()["fin"], 153);
}
