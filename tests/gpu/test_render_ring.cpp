// The render thread's command ring with a test executor: commit order across
// the wrap, oversize refusals, back-pressure when the ring or the frames in
// flight are full, the context hand-over of acquire and release, frame
// markers and the tick. Also built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/gpu/gpu_render_thread.h"

namespace {

struct Exec {
  std::atomic<uint32_t> next{0};
  std::atomic<uint32_t> bad{0};
  std::atomic<uint64_t> executed{0};
  std::atomic<int> gate{1};  // 0 blocks the executor
  std::mutex mu;
  std::vector<std::pair<std::thread::id, int>> ctx_calls;
  std::atomic<int> on_render_in_exec{0};
  std::atomic<uint64_t> ticks{0};
};

void exec_record(void* user, const RtRecordHeader* h, const void* payload) {
  Exec* e = static_cast<Exec*>(user);
  while (!e->gate.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  uint32_t v = 0;
  if (h->payload_bytes >= 4) std::memcpy(&v, payload, 4);
  // Every payload byte after the value repeats its low byte.
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  for (uint32_t i = 4; i < h->payload_bytes; i++)
    if (p[i] != static_cast<uint8_t>(v)) e->bad++;
  if (h->size != ((h->payload_bytes + 31) & ~15u)) e->bad++;
  if (v != e->next.load()) e->bad++;
  e->next.store(v + 1);
  e->executed++;
  if (rt_on_render_thread()) e->on_render_in_exec.store(1);
}

int ctx_cb(void* user, int make_current) {
  Exec* e = static_cast<Exec*>(user);
  std::lock_guard<std::mutex> lock(e->mu);
  e->ctx_calls.emplace_back(std::this_thread::get_id(), make_current);
  return 1;
}

uint64_t tick_cb(void* user, uint64_t) {
  static_cast<Exec*>(user)->ticks++;
  return 0;
}

struct RenderRing : ::testing::Test {
  Exec e;
  void start(uint64_t bytes, int frames = 2) {
    RtConfig c{bytes, frames, exec_record, ctx_cb, &e, tick_cb};
    ASSERT_EQ(rt_start(&c), 1);
    ASSERT_TRUE(rt_running());
  }
  void TearDown() override {
    e.gate.store(1);
    rt_stop();
    EXPECT_FALSE(rt_running());
  }
  // One record of n payload bytes carrying value v.
  static bool record(uint32_t v, uint32_t n) {
    uint8_t* p = static_cast<uint8_t*>(rt_cmd_begin(7, 0, n));
    if (!p) return false;
    std::memset(p, static_cast<uint8_t>(v), n);
    std::memcpy(p, &v, 4);
    rt_cmd_commit();
    return true;
  }
  // Acquiring drains the ring.
  static void drain() {
    rt_acquire("drain");
    rt_release();
  }
};

TEST_F(RenderRing, RecordsArriveInCommitOrderAcrossTheWrap) {
  start(4096);
  const uint32_t sizes[] = {4, 100, 333, 17, 1000, 64, 2000};
  uint32_t v = 0;
  for (int round = 0; round < 300; round++)
    for (uint32_t n : sizes) ASSERT_TRUE(record(v++, n));
  drain();
  EXPECT_EQ(e.executed.load(), v);
  EXPECT_EQ(e.bad.load(), 0u);
  EXPECT_EQ(e.on_render_in_exec.load(), 1);
  EXPECT_FALSE(rt_on_render_thread());
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.records, v);
  EXPECT_LE(s.high_water, 4096u);
}

TEST_F(RenderRing, RefusalsAndOneOpenReservation) {
  start(4096);
  EXPECT_EQ(rt_cmd_begin(7, 0, 2033), nullptr);  // 2064 bytes: over half
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.oversize, 1u);
  EXPECT_EQ(rt_cmd_begin(0, 0, 8), nullptr);  // opcode 0 is the ring's
  void* a = rt_cmd_begin(7, 0, 2032);         // exactly half
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(rt_cmd_begin(7, 0, 8), nullptr);  // one open at a time
  uint32_t v = 0;
  std::memcpy(a, &v, 4);
  std::memset(static_cast<uint8_t*>(a) + 4, 0, 2028);
  rt_cmd_commit();
  rt_cmd_commit();  // nothing open: nothing
  drain();
  EXPECT_EQ(e.executed.load(), 1u);
  rt_get_stats(&s);
  EXPECT_EQ(s.oversize, 1u);
}

TEST_F(RenderRing, AFullRingCountsBackPressure) {
  start(4096);
  e.gate.store(0);
  // The gate opens once the producer had to wait (20 s at most): a fixed
  // pause could end before a slow producer ever filled the ring.
  std::thread opener([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rt_backpressure_events() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e.gate.store(1);
  });
  uint32_t v = 0;
  for (int i = 0; i < 64; i++) ASSERT_TRUE(record(v++, 200));  // 14 KiB through 4 KiB
  opener.join();
  drain();
  EXPECT_EQ(e.executed.load(), v);
  EXPECT_EQ(e.bad.load(), 0u);
  RtStats s;
  rt_get_stats(&s);
  EXPECT_GE(s.ring_full_waits, 1u);
  EXPECT_GE(rt_backpressure_events(), 1u);
  EXPECT_GT(s.ring_full_ns, 0u);
}

TEST_F(RenderRing, AcquireMovesTheContextToTheCallerAndReleaseGivesItBack) {
  start(65536);
  ASSERT_TRUE(record(0, 8));
  {
    std::lock_guard<std::mutex> lock(e.mu);
    ASSERT_EQ(e.ctx_calls.size(), 1u);
    EXPECT_NE(e.ctx_calls[0].first, std::this_thread::get_id());
    EXPECT_EQ(e.ctx_calls[0].second, 1);
  }
  const std::thread::id render = e.ctx_calls[0].first;
  EXPECT_FALSE(rt_held());
  rt_acquire("test_acquire");
  EXPECT_TRUE(rt_held());
  EXPECT_EQ(e.executed.load(), 1u);  // drained first
  EXPECT_EQ(rt_cmd_begin(7, 0, 8), nullptr);  // the holder runs directly
  {
    std::lock_guard<std::mutex> lock(e.mu);
    ASSERT_EQ(e.ctx_calls.size(), 3u);
    EXPECT_EQ(e.ctx_calls[1], std::make_pair(render, 0));
    EXPECT_EQ(e.ctx_calls[2], std::make_pair(std::this_thread::get_id(), 1));
  }
  rt_acquire("again");  // already held: nothing
  rt_release();
  EXPECT_FALSE(rt_held());
  ASSERT_TRUE(record(1, 8));
  drain();
  {
    std::lock_guard<std::mutex> lock(e.mu);
    ASSERT_GE(e.ctx_calls.size(), 5u);
    EXPECT_EQ(e.ctx_calls[3], std::make_pair(std::this_thread::get_id(), 0));
    EXPECT_EQ(e.ctx_calls[4], std::make_pair(render, 1));
  }
  RtAcquireEvent ev[4];
  const int n = rt_acquire_events(ev, 4);
  ASSERT_GE(n, 1);
  EXPECT_STREQ(ev[0].reason, "test_acquire");
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.acquires, s.releases);
}

TEST_F(RenderRing, FramesAheadFollowTheMarkers) {
  start(65536, 2);
  e.gate.store(0);
  uint32_t v = 0;
  ASSERT_TRUE(record(v++, 8));
  rt_frame_end();
  ASSERT_TRUE(record(v++, 8));
  rt_frame_end();
  EXPECT_EQ(rt_frames_ahead(), 2);
  const uint64_t bp = rt_backpressure_events();
  // The gate opens once the third frame waits (20 s at most).
  std::thread opener([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (rt_backpressure_events() == bp && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e.gate.store(1);
  });
  ASSERT_TRUE(record(v++, 8));
  rt_frame_end();  // a third frame in flight: waits for the thread
  opener.join();
  EXPECT_GE(rt_backpressure_events(), bp + 1);
  EXPECT_LE(rt_frames_ahead(), 2);
  drain();
  for (int i = 0; i < 10000 && rt_frames_ahead() > 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(rt_frames_ahead(), 0);
  // While held a frame only counts.
  rt_acquire("frames");
  rt_frame_end();
  EXPECT_EQ(rt_frames_ahead(), 0);
  rt_release();
  RtStats s;
  rt_get_stats(&s);
  EXPECT_EQ(s.frames_produced, 4u);
  EXPECT_EQ(s.frames_consumed, 4u);
}

TEST_F(RenderRing, TheTickRunsAtItsTime) {
  start(65536);
  rt_tick_at(rt_now_ns() + 2000000);
  for (int i = 0; i < 20000 && e.ticks.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(e.ticks.load(), 1u);
  rt_tick_at(0);  // nothing
  EXPECT_GT(rt_render_idle_ns(), 0u);
}

TEST(RenderRingStopped, EverythingAnswersAsStopped) {
  EXPECT_FALSE(rt_running());
  EXPECT_EQ(rt_cmd_begin(7, 0, 8), nullptr);
  rt_acquire("x");
  EXPECT_FALSE(rt_held());
  EXPECT_EQ(rt_frames_ahead(), 0);
  RtConfig bad{3000, 2, exec_record, nullptr, nullptr, nullptr};
  EXPECT_EQ(rt_start(&bad), 0);  // not a power of two
}

}  // namespace
