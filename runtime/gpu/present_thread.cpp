// The present thread and its slot queue (see present_thread.h).
#include "runtime/gpu/present_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/platform/platform_thread.h"

namespace {

// Passes finished pictures from the rendering thread to a second thread that shows them, using a
// small slot table and a ring of slot indices under s_mu. pt_start launches present_main and waits
// for its context; pt_submit queues the current slot and picks a free one; present_main takes
// slots off the ring, calls the present callback and frees them. Two condition variables carry the
// wake-ups, one in each direction. pt_stop lets the ring run empty before it joins the thread.
constexpr int kMaxSlots = 4;

struct Slot {
  int state;       // 0 free, 1 drawn, 2 queued, 3 shown
  void* fence;     // the renderer's fence while queued
  void* ret_fence; // the present callback's fence after it was shown
};

std::mutex s_mu;
std::condition_variable s_cv_thread;    // wakes the present thread
std::condition_variable s_cv_renderer;  // a slot became free / start result
PlatThread* s_thread = nullptr;
PtConfig s_cfg{};
Slot s_slots[kMaxSlots];
// A slot is queued at most once at a time, so kMaxSlots places cannot overflow.
int s_queue[kMaxSlots];
int s_qhead = 0, s_qcount = 0;
int s_cur = -1;
int s_running = 0;
int s_quit = 0;
int s_start_state = 0;  // 0 pending, 1 ok, -1 failed
PtStats s_stats{};

uint64_t now_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

void present_main(void*) {
  plat_thread_raise_priority();
  const int ok = s_cfg.ctx(s_cfg.user, 1) ? 1 : 0;
  {
    std::lock_guard<std::mutex> lock(s_mu);
    s_start_state = ok ? 1 : -1;
  }
  s_cv_renderer.notify_all();
  if (!ok) return;
  for (;;) {
    int slot = -1;
    void* fence = nullptr;
    {
      std::unique_lock<std::mutex> lock(s_mu);
      // s_quit alone does not end the loop: pictures still queued are taken first, and the thread
      // leaves once the ring is empty.
      s_cv_thread.wait(lock, [] { return s_qcount > 0 || s_quit; });
      if (s_qcount == 0) break;  // quitting with nothing left to show
      slot = s_queue[s_qhead];
      s_qhead = (s_qhead + 1) % kMaxSlots;
      s_qcount--;
      // State 3 keeps pt_submit from choosing this slot while the callback works on it without the
      // lock.
      s_slots[slot].state = 3;
      fence = s_slots[slot].fence;
      s_slots[slot].fence = nullptr;
    }
    const uint64_t t0 = now_ns();
    // Runs outside the mutex, so the renderer can go on submitting while a swap blocks.
    void* ret = s_cfg.present(s_cfg.user, slot, fence);
    const uint64_t dt = now_ns() - t0;
    {
      std::lock_guard<std::mutex> lock(s_mu);
      s_slots[slot].ret_fence = ret;
      s_slots[slot].state = 0;
      s_stats.presents++;
      s_stats.swap_ns_total += dt;
      if (dt > s_stats.swap_ns_max) s_stats.swap_ns_max = dt;
    }
    s_cv_renderer.notify_all();
  }
  // Every fence still held goes back to the owner of the context.
  for (int i = 0; i < s_cfg.slots; i++) {
    void* f[2] = {s_slots[i].fence, s_slots[i].ret_fence};
    s_slots[i].fence = s_slots[i].ret_fence = nullptr;
    for (void* x : f)
      if (x && s_cfg.dispose) s_cfg.dispose(s_cfg.user, x);
  }
  // The context is released last, because the dispose calls above run on this thread while it is
  // still bound.
  s_cfg.ctx(s_cfg.user, 0);
}

}  // namespace

int pt_start(const PtConfig* config) {
  if (!config || !config->ctx || !config->present) return 0;
  if (config->slots < 2 || config->slots > kMaxSlots) return 0;
  {
    std::lock_guard<std::mutex> lock(s_mu);
    if (s_running || s_thread) return 0;
    // Copied before the thread exists, so present_main can read the configuration without the
    // lock.
    s_cfg = *config;
    for (Slot& s : s_slots) s = Slot{0, nullptr, nullptr};
    // Slot 0 starts as the current one, so the renderer has a place to draw before its first
    // submit.
    s_slots[0].state = 1;
    s_cur = 0;
    s_qhead = s_qcount = 0;
    s_quit = 0;
    s_start_state = 0;
    s_stats = PtStats{};
    s_stats.slots = config->slots;
  }
  s_thread = plat_thread_start(present_main, nullptr, "present");
  if (!s_thread) return 0;
  std::unique_lock<std::mutex> lock(s_mu);
  // Waiting here lets a context failure reach the caller as 0. In that case present_main returns
  // by itself and only has to be joined.
  s_cv_renderer.wait(lock, [] { return s_start_state != 0; });
  if (s_start_state < 0) {
    lock.unlock();
    plat_thread_join(s_thread);
    s_thread = nullptr;
    s_cur = -1;
    return 0;
  }
  s_running = 1;
  return 1;
}

uint32_t pt_submit(void* fence, void** out_fence, uint64_t* out_wait_ns) {
  if (out_fence) *out_fence = nullptr;
  if (out_wait_ns) *out_wait_ns = 0;
  void* give_back = nullptr;
  int next = -1;
  {
    std::unique_lock<std::mutex> lock(s_mu);
    if (!s_running || s_cur < 0) return UINT32_MAX;
    const int n = s_cfg.slots;
    Slot& cur = s_slots[s_cur];
    cur.state = 2;
    cur.fence = fence;
    s_queue[(s_qhead + s_qcount) % kMaxSlots] = s_cur;
    s_qcount++;
    if (s_qcount > s_stats.queued_high) s_stats.queued_high = s_qcount;
    s_stats.submits++;
    s_cv_thread.notify_one();
    // Searches from the slot after the current one and wraps: with three slots and slot 2 current
    // it tries 0, then 1. The slot just queued is never tried.
    auto find_free = [&] {
      for (int k = 1; k < n; k++) {
        const int i = (s_cur + k) % n;
        if (s_slots[i].state == 0) return i;
      }
      return -1;
    };
    next = find_free();
    if (next < 0) {
      const uint64_t t0 = now_ns();
      // The wait releases the mutex, which the present thread needs to mark a slot free. The
      // predicate also stores the index it found in next.
      s_cv_renderer.wait(lock, [&] { return (next = find_free()) >= 0; });
      const uint64_t waited = now_ns() - t0;
      s_stats.waits++;
      s_stats.wait_ns += waited;
      if (out_wait_ns) *out_wait_ns = waited;
    }
    s_slots[next].state = 1;
    s_cur = next;
    give_back = s_slots[next].ret_fence;
    s_slots[next].ret_fence = nullptr;
  }
  // Done after the mutex is released, so a slow dispose callback does not hold up the present
  // thread.
  if (give_back) {
    if (out_fence)
      *out_fence = give_back;
    else if (s_cfg.dispose)
      s_cfg.dispose(s_cfg.user, give_back);
  }
  return uint32_t(next);
}

int pt_current() {
  std::lock_guard<std::mutex> lock(s_mu);
  return s_running ? s_cur : -1;
}

int pt_slot_state(int slot) {
  std::lock_guard<std::mutex> lock(s_mu);
  if (!s_running || slot < 0 || slot >= s_cfg.slots) return -1;
  return s_slots[slot].state;
}

int pt_stop() {
  {
    std::lock_guard<std::mutex> lock(s_mu);
    if (!s_running) return 0;
    s_quit = 1;
  }
  s_cv_thread.notify_all();
  // Joined without holding the mutex: present_main needs it to empty the ring, and holding it here
  // would deadlock.
  plat_thread_join(s_thread);
  std::lock_guard<std::mutex> lock(s_mu);
  s_thread = nullptr;
  s_running = 0;
  s_cur = -1;
  return 1;
}

void pt_get_stats(PtStats* out) {
  if (!out) return;
  std::lock_guard<std::mutex> lock(s_mu);
  *out = s_stats;
  // After a stop this still reports the slot count of the last run; before any start it is 0.
  out->slots = s_running ? s_cfg.slots : s_stats.slots;
}
