// The present thread's slot queue with plain callbacks (no GL): slot order,
// the wait for a free slot, fences handed back, and the refusals of start.
#include "runtime/gpu/present_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Fake {
  std::mutex mu;
  std::vector<int> shown;
  std::atomic<int> hold{1};  // the first present blocks while set
  std::atomic<int> in_present{0};
  std::atomic<int> disposed{0};
  int ctx_calls[2] = {0, 0};
};
Fake* g;

int ctx(void*, int bind) {
  g->ctx_calls[bind ? 1 : 0]++;
  return 1;
}
void* present(void*, int slot, void*) {
  g->in_present = 1;
  while (g->hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> lock(g->mu);
  g->shown.push_back(slot);
  return reinterpret_cast<void*>(uintptr_t(0x100 + slot));
}
void dispose(void*, void*) { g->disposed++; }

TEST(PresentThread, TheThirdSubmitOfThreeSlotsWaitsForTheShownSlot) {
  Fake f;
  g = &f;
  PtConfig bad{5, ctx, present, dispose, nullptr};
  EXPECT_EQ(pt_start(&bad), 0);
  bad.slots = 1;
  EXPECT_EQ(pt_start(&bad), 0);
  PtConfig none{3, nullptr, present, dispose, nullptr};
  EXPECT_EQ(pt_start(&none), 0);
  EXPECT_EQ(pt_submit(nullptr, nullptr, nullptr), UINT32_MAX);
  EXPECT_EQ(pt_current(), -1);
  PtConfig cfg{3, ctx, present, dispose, nullptr};
  ASSERT_EQ(pt_start(&cfg), 1);
  EXPECT_EQ(pt_start(&cfg), 0) << "already running";
  EXPECT_EQ(f.ctx_calls[1], 1);
  EXPECT_EQ(pt_current(), 0);
  EXPECT_EQ(pt_submit(nullptr, nullptr, nullptr), 1u);  // slot 0 is being shown (held)
  while (!f.in_present.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pt_submit(nullptr, nullptr, nullptr), 2u);  // slot 1 queued
  EXPECT_EQ(pt_slot_state(0), 3);
  EXPECT_EQ(pt_slot_state(1), 2);
  std::atomic<int> third{-2};
  void* back = nullptr;
  std::atomic<int> submitting{0};
  std::thread t([&] {
    submitting = 1;
    third = int(pt_submit(nullptr, &back, nullptr));
  });
  // The pause counts from the submit's start: a thread started late on a
  // busy machine would find the slot freed and not wait.
  for (int i = 0; i < 20000 && !submitting.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(third.load(), -2) << "no slot was free: the submit must wait";
  f.hold = 0;
  t.join();
  EXPECT_EQ(third.load(), 0);
  EXPECT_EQ(back, reinterpret_cast<void*>(0x100)) << "the fence slot 0 was shown with comes back";
  PtStats st{};
  pt_get_stats(&st);
  EXPECT_EQ(st.submits, 3u);
  EXPECT_EQ(st.waits, 1u);
  EXPECT_EQ(st.slots, 3);
  EXPECT_EQ(pt_stop(), 1);
  EXPECT_EQ(pt_stop(), 0);
  EXPECT_EQ(f.ctx_calls[0], 1);
  std::lock_guard<std::mutex> lock(f.mu);
  EXPECT_EQ(f.shown, (std::vector<int>{0, 1, 2})) << "queued slots are shown before the thread ends";
  EXPECT_EQ(f.disposed.load(), 2) << "fences of slots 1 and 2 were still held";
}

}  // namespace
