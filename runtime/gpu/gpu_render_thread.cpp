// The render thread and its command ring (see gpu_render_thread.h).
#include "runtime/gpu/gpu_render_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/platform/platform_thread.h"

namespace {

// Single-producer ring buffer that passes render commands from the emulation thread to the thread
// that executes them. The producer reserves a record, fills its payload and commits it, which
// advances the head; render_main executes records in order and advances the tail behind them. Head
// and tail are byte counts that only grow while the thread runs, so head minus tail is the fill
// level and the mask turns either into an offset. Acquire drains the ring and parks the render
// thread so that the caller can use the renderer itself, and release lets it go on. The parking,
// start and stop flags are shared under s_mu.
constexpr uint32_t kWakeRecords = 256;
// Compared with "greater than", so 131072 unsignalled bytes (128 KiB) trigger a wake. Smaller
// batches go unsignalled and are found when the render thread's idle wait runs out.
constexpr uint64_t kWakeBytes = 131071;

// Each group below sits on cache lines of its own: what the render thread
// writes (the tail after every record, its counts after every run), what
// the producer writes for every record, the head between them, and what
// both only read while the thread runs. A line written by one thread and
// read by the other for every record would cost both a miss each time.
template <class T>
struct alignas(64) OwnLine {
  T v{};
};

struct alignas(64) Fixed {
  RtConfig cfg{};
  uint8_t* buf = nullptr;
  uint64_t mask = 0;
  std::atomic<int> running{0};
};
Fixed s_fixed;
RtConfig& s_cfg = s_fixed.cfg;
uint8_t*& s_buf = s_fixed.buf;
uint64_t& s_mask = s_fixed.mask;
std::atomic<int>& s_running = s_fixed.running;
PlatThread* s_thread = nullptr;

OwnLine<std::atomic<uint64_t>> s_head_line;
std::atomic<uint64_t>& s_head = s_head_line.v;  // published

// Producer side (emulation thread).
struct alignas(64) Producer {
  uint64_t reserve = 0;  // end of the open reservation
  int open = 0;
  uint32_t seq = 0;
  uint32_t since_wake_records = 0;
  uint64_t since_wake_bytes = 0;
  // The tail as the producer last read it: room it shows is there for sure.
  uint64_t tail_seen = 0;
  // Visible to all threads, unlike t_holder: while it is 1, rt_cmd_begin refuses records from any
  // caller.
  std::atomic<int> held{0};
  std::atomic<uint64_t> records{0}, bytes{0};
};
Producer s_producer;
uint64_t& s_reserve = s_producer.reserve;
int& s_open = s_producer.open;
uint32_t& s_seq = s_producer.seq;
uint32_t& s_since_wake_records = s_producer.since_wake_records;
uint64_t& s_since_wake_bytes = s_producer.since_wake_bytes;
uint64_t& s_tail_seen = s_producer.tail_seen;
std::atomic<int>& s_held = s_producer.held;
std::atomic<uint64_t>& s_records = s_producer.records;
std::atomic<uint64_t>& s_bytes = s_producer.bytes;
// Per thread, so only the thread that acquired can release, and a nested acquire on it returns at
// once.
thread_local int t_holder = 0;
thread_local int t_on_render = 0;

// Consumer side (render thread).
struct alignas(64) Consumer {
  std::atomic<uint64_t> tail{0}, busy_ns{0}, idle_ns{0}, high_water{0}, frames_consumed{0};
};
Consumer s_consumer;
std::atomic<uint64_t>& s_tail = s_consumer.tail;
std::atomic<uint64_t>& s_busy_ns = s_consumer.busy_ns;
std::atomic<uint64_t>& s_idle_ns = s_consumer.idle_ns;
std::atomic<uint64_t>& s_high_water = s_consumer.high_water;
std::atomic<uint64_t>& s_frames_consumed = s_consumer.frames_consumed;

alignas(64) std::mutex s_mu;
std::condition_variable s_cv_render;    // the render thread waits here
std::condition_variable s_cv_producer;  // the producer waits here
std::atomic<int> s_producer_waiting{0};
// All guarded by s_mu. s_start_state is 0 until the render thread reports 1 for ready or -1 for a
// failed context.
int s_park_req = 0, s_parked = 0, s_stop = 0, s_start_state = 0;
// Each release starts a new generation; the thread parks once per
// generation, so an acquire right after a release finds it drained anew.
uint64_t s_park_gen = 0, s_parked_gen = 0;

std::atomic<uint64_t> s_frames_produced{0};
// Time of the next tick in rt_now_ns terms; 0 means none is armed.
std::atomic<uint64_t> s_tick_armed{0};

// Statistics: written by one side each, read with relaxed loads.
std::atomic<uint64_t> s_acquires{0}, s_releases{0}, s_oversize{0};
std::atomic<uint64_t> s_bp_waits{0}, s_bp_ns{0}, s_full_waits{0}, s_full_ns{0}, s_acquire_ns{0};

RtAcquireEvent s_events[64];
uint64_t s_event_n = 0;

void add(std::atomic<uint64_t>& a, uint64_t v) { a.fetch_add(v, std::memory_order_relaxed); }
// A count only the producer writes: no locked add, which would wait for the
// head's store to reach a line the render thread is reading.
void bump(std::atomic<uint64_t>& a, uint64_t v) {
  a.store(a.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}

// Taking the mutex matters: render_main checks the head and starts waiting under the same lock, so
// this notify cannot fall between the two and be lost.
void wake_render() {
  std::lock_guard<std::mutex> lock(s_mu);
  s_cv_render.notify_one();
}

// The producer waits (under the mutex, in short slices) until cond holds.
template <class Cond>
uint64_t producer_wait(Cond cond) {
  const uint64_t t0 = rt_now_ns();
  std::unique_lock<std::mutex> lock(s_mu);
  // Set before cond is first tested, while the render thread stores the tail before it reads this
  // flag. With sequentially consistent order, at least one side sees the other's store, so
  // progress is not missed.
  s_producer_waiting.store(1);
  while (!cond()) {
    // Wakes the render thread on each pass, since it may be sleeping on records that were
    // committed without a wake.
    s_cv_render.notify_one();
    s_cv_producer.wait_for(lock, std::chrono::milliseconds(1));
  }
  s_producer_waiting.store(0);
  return rt_now_ns() - t0;
}

void consumer_advanced() {
  // Runs after every record, so the mutex is touched only when a producer is really waiting.
  if (s_producer_waiting.load()) {
    std::lock_guard<std::mutex> lock(s_mu);
    s_cv_producer.notify_all();
  }
}

uint64_t run_tick(uint64_t now) {
  const uint64_t armed = s_tick_armed.load();
  if (!armed || !s_cfg.tick || now < armed) return armed;
  // Disarmed before the callback runs, so that a time armed from inside the callback survives. The
  // returned time goes through rt_tick_at, where the earlier of the two wins.
  s_tick_armed.store(0);
  const uint64_t next = s_cfg.tick(s_cfg.user, now);
  if (next) rt_tick_at(next);
  return s_tick_armed.load();
}

void render_main(void*) {
  t_on_render = 1;
  const int ok = s_cfg.ctx ? s_cfg.ctx(s_cfg.user, 1) : 1;
  {
    std::lock_guard<std::mutex> lock(s_mu);
    s_start_state = ok ? 1 : -1;
    s_cv_producer.notify_all();
  }
  if (!ok) return;
  uint64_t tail = s_tail.load(std::memory_order_relaxed);
  for (;;) {
    // Pairs with the release store of the head: record bytes below this value are fully written.
    const uint64_t head = s_head.load(std::memory_order_acquire);
    if (tail != head) {
      // The most the ring held: what the render thread finds waiting.
      if (head - tail > s_high_water.load(std::memory_order_relaxed))
        s_high_water.store(head - tail, std::memory_order_relaxed);
      const uint64_t t0 = rt_now_ns();
      while (tail != head) {
        const RtRecordHeader* h = reinterpret_cast<const RtRecordHeader*>(s_buf + (tail & s_mask));
        // Opcode 0 never reaches exec. It marks either a frame end, which is counted, or filler at
        // the ring's end, which is only stepped over.
        if (h->opcode != 0)
          s_cfg.exec(s_cfg.user, h, h + 1);
        else if (h->flags & kRtFlagFrame)
          s_frames_consumed.fetch_add(1);
        tail += h->size;
        // From here the producer may overwrite the record, so this must come after exec has
        // finished with the payload.
        s_tail.store(tail, std::memory_order_seq_cst);
        consumer_advanced();
      }
      add(s_busy_ns, rt_now_ns() - t0);
      continue;
    }
    const uint64_t armed = run_tick(rt_now_ns());
    std::unique_lock<std::mutex> lock(s_mu);
    // Checked again under the mutex because records may have arrived during the tick. Parking and
    // stopping below are therefore reached only with every published record executed.
    if (s_head.load(std::memory_order_acquire) != tail) continue;
    if (s_park_req) {
      // The context is let go before s_parked is announced, because the acquiring thread binds it
      // as soon as it sees that.
      if (s_cfg.ctx) s_cfg.ctx(s_cfg.user, 0);
      const uint64_t gen = s_park_gen;
      s_parked_gen = gen;
      s_parked = 1;
      s_cv_producer.notify_all();
      // Waits for a new generation and not for s_park_req to clear: a quick second acquire could
      // set the request again before this thread wakes.
      s_cv_render.wait(lock, [gen] { return s_park_gen != gen; });
      s_parked = 0;
      lock.unlock();
      if (s_cfg.ctx) s_cfg.ctx(s_cfg.user, 1);
      continue;
    }
    if (s_stop) break;
    // Idle until woken, or until the armed tick (whole milliseconds, at
    // least one).
    const uint64_t t0 = rt_now_ns();
    uint64_t ms = 4;
    if (armed) {
      const uint64_t ahead = armed > t0 ? armed - t0 : 0;
      // Rounds up so the wait does not end before the tick: 2300000 ns ahead gives 3 ms. An
      // overdue tick gives 0, raised to 1 below.
      ms = (ahead + 999999) / 1000000;
      ms = ms < 1 ? 1 : ms;
    }
    s_cv_render.wait_for(lock, std::chrono::milliseconds(ms));
    add(s_idle_ns, rt_now_ns() - t0);
  }
  if (s_cfg.ctx) s_cfg.ctx(s_cfg.user, 0);
}

}  // namespace

uint64_t rt_now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int rt_start(const RtConfig* config) {
  // The size must be a power of two, from 4096 bytes to 4 GiB, because offsets are taken with a
  // mask of size minus 1.
  if (s_running.load() || !config || !config->exec || config->ring_bytes < 4096 ||
      (config->ring_bytes & (config->ring_bytes - 1)) || config->ring_bytes > (1ull << 32))
    return 0;
  s_buf = static_cast<uint8_t*>(std::calloc(1, config->ring_bytes));
  if (!s_buf) return 0;
  s_cfg = *config;
  // A negative limit would turn into a huge unsigned number in rt_frame_end and never hold the
  // producer back.
  if (s_cfg.frames_in_flight < 1) s_cfg.frames_in_flight = 1;
  s_mask = config->ring_bytes - 1;
  s_head.store(0);
  s_tail.store(0);
  s_tail_seen = 0;
  s_reserve = 0;
  s_open = 0;
  s_seq = 0;
  s_since_wake_records = 0;
  s_since_wake_bytes = 0;
  s_frames_produced.store(0);
  s_frames_consumed.store(0);
  s_tick_armed.store(0);
  for (std::atomic<uint64_t>* a : {&s_records, &s_bytes, &s_acquires, &s_releases, &s_oversize, &s_bp_waits, &s_bp_ns,
                                   &s_full_waits, &s_full_ns, &s_acquire_ns, &s_busy_ns, &s_idle_ns, &s_high_water})
    a->store(0);
  s_event_n = 0;
  s_park_req = s_parked = s_stop = s_start_state = 0;
  s_park_gen = s_parked_gen = 0;
  s_thread = plat_thread_start(render_main, nullptr, "render");
  if (!s_thread) {
    std::free(s_buf);
    s_buf = nullptr;
    return 0;
  }
  {
    std::unique_lock<std::mutex> lock(s_mu);
    // Waits for the thread's own report, so a context that fails to bind makes rt_start return 0
    // with the thread joined and the ring freed.
    s_cv_producer.wait(lock, [] { return s_start_state != 0; });
  }
  if (s_start_state < 0) {
    plat_thread_join(s_thread);
    s_thread = nullptr;
    std::free(s_buf);
    s_buf = nullptr;
    return 0;
  }
  s_running.store(1);
  return 1;
}

void rt_stop() {
  if (!s_running.load()) return;
  // A parked thread waits for a new generation and does not look at s_stop, so joining without
  // this release would hang.
  if (t_holder) rt_release();
  if (s_open) rt_cmd_commit();
  {
    std::lock_guard<std::mutex> lock(s_mu);
    s_stop = 1;
    s_cv_render.notify_one();
  }
  // The thread leaves its loop only once the ring is drained, so committed records still execute.
  // The buffer is freed after the join because exec reads payloads in place.
  plat_thread_join(s_thread);
  s_thread = nullptr;
  s_running.store(0);
  std::free(s_buf);
  s_buf = nullptr;
}

void* rt_cmd_begin(uint16_t opcode, uint16_t flags, uint32_t payload_bytes) {
  if (!s_running.load() || s_held.load() || s_open || opcode == 0) return nullptr;
  const uint64_t N = s_mask + 1;
  // Adds the 16-byte header and rounds up to 16: a 20-byte payload takes 48 bytes. Every record
  // start thus stays 16-byte aligned within the ring.
  const uint64_t need = (static_cast<uint64_t>(payload_bytes) + 31) & ~15ull;
  // Filler is always shorter than the record it makes way for, so with this cap both together fit
  // an empty ring and the wait below can end.
  if (need > N / 2) {
    add(s_oversize, 1);
    return nullptr;
  }
  const uint64_t head = s_head.load(std::memory_order_relaxed);
  const uint64_t off = head & s_mask;
  // A record is never split across the ring's end. With N 4096, offset 4064 and need 48, 32 bytes
  // become filler and the record starts at offset 0.
  const uint64_t filler = off + need > N ? N - off : 0;
  const uint64_t total = filler + need;
  // The cached tail can only lag, so it understates the room. The shared one is read only when the
  // cached one shows too little.
  if (N - (head - s_tail_seen) < total) s_tail_seen = s_tail.load();
  if (N - (head - s_tail_seen) < total) {
    add(s_full_waits, 1);
    add(s_bp_waits, 1);
    const uint64_t ns = producer_wait([&] { return N - (head - s_tail.load()) >= total; });
    add(s_full_ns, ns);
    add(s_bp_ns, ns);
    s_tail_seen = s_tail.load();
  }
  uint64_t at = head;
  if (filler) {
    RtRecordHeader* f = reinterpret_cast<RtRecordHeader*>(s_buf + off);
    *f = RtRecordHeader{static_cast<uint32_t>(filler), 0, 0, 0, s_seq++};
    at += filler;
  }
  RtRecordHeader* h = reinterpret_cast<RtRecordHeader*>(s_buf + (at & s_mask));
  *h = RtRecordHeader{static_cast<uint32_t>(need), opcode, flags, payload_bytes, s_seq++};
  // The head stays put until commit, so neither the filler nor the half-written record is visible
  // to the render thread.
  s_reserve = at + need;
  s_open = 1;
  return h + 1;
}

void rt_cmd_commit() {
  if (!s_open) return;
  const uint64_t head = s_head.load(std::memory_order_relaxed);
  const uint64_t size = s_reserve - head;
  s_open = 0;
  // Publishes filler and record in one step; the payload must not be written after this.
  s_head.store(s_reserve, std::memory_order_release);
  bump(s_records, 1);
  bump(s_bytes, size);
  s_since_wake_records++;
  s_since_wake_bytes += size;
  if (s_since_wake_records >= kWakeRecords || s_since_wake_bytes > kWakeBytes) {
    s_since_wake_records = 0;
    s_since_wake_bytes = 0;
    wake_render();
  }
}

void rt_frame_end() {
  if (!s_running.load()) return;
  // With the ring bypassed, the frame counts as produced and consumed at once, which leaves the
  // number of frames ahead unchanged.
  if (s_held.load()) {
    s_frames_produced.fetch_add(1);
    s_frames_consumed.fetch_add(1);
    return;
  }
  if (s_open) rt_cmd_commit();
  // The marker: a bare header, with a filler first at the ring's end.
  const uint64_t N = s_mask + 1;
  const uint64_t head = s_head.load(std::memory_order_relaxed);
  const uint64_t off = head & s_mask;
  const uint64_t filler = off + 16 > N ? N - off : 0;
  if (N - (head - s_tail_seen) < filler + 16) s_tail_seen = s_tail.load();
  if (N - (head - s_tail_seen) < filler + 16) {
    add(s_full_waits, 1);
    add(s_bp_waits, 1);
    const uint64_t ns = producer_wait([&] { return N - (head - s_tail.load()) >= filler + 16; });
    add(s_full_ns, ns);
    add(s_bp_ns, ns);
    s_tail_seen = s_tail.load();
  }
  uint64_t at = head;
  if (filler) {
    *reinterpret_cast<RtRecordHeader*>(s_buf + off) = RtRecordHeader{static_cast<uint32_t>(filler), 0, 0, 0, s_seq++};
    at += filler;
  }
  *reinterpret_cast<RtRecordHeader*>(s_buf + (at & s_mask)) = RtRecordHeader{16, 0, kRtFlagFrame, 0, s_seq++};
  // Counted before the marker is published, so the render thread cannot count the frame as
  // consumed first.
  s_frames_produced.fetch_add(1);
  s_head.store(at + 16, std::memory_order_release);
  s_since_wake_records = 0;
  s_since_wake_bytes = 0;
  wake_render();
  const uint64_t limit = static_cast<uint64_t>(s_cfg.frames_in_flight);
  // With a limit of 2, ending a third frame while none is consumed blocks until the first marker
  // has been passed.
  if (s_frames_produced.load() - s_frames_consumed.load() > limit) {
    add(s_bp_waits, 1);
    add(s_bp_ns, producer_wait([&] { return s_frames_produced.load() - s_frames_consumed.load() <= limit; }));
  }
}

int rt_frames_ahead() {
  if (!s_running.load()) return 0;
  const uint64_t p = s_frames_produced.load(), c = s_frames_consumed.load();
  // The two counters are read one after the other, so the consumed count can come out larger; that
  // reads as 0.
  return p > c ? static_cast<int>(p - c) : 0;
}

void rt_acquire(const char* reason) {
  // The render thread must not get further, as it would wait for itself to park.
  if (!s_running.load() || t_on_render || t_holder) return;
  const uint64_t t0 = rt_now_ns();
  {
    std::unique_lock<std::mutex> lock(s_mu);
    s_park_req = 1;
    s_cv_render.notify_one();
    // The generation test rejects a stale park: after a release, s_parked may still be 1 until the
    // render thread wakes, but its generation is one behind.
    s_cv_producer.wait(lock, [] { return s_parked != 0 && s_parked_gen == s_park_gen; });
  }
  if (s_cfg.ctx) s_cfg.ctx(s_cfg.user, 1);
  t_holder = 1;
  s_held.store(1);
  const uint64_t waited = rt_now_ns() - t0;
  add(s_acquires, 1);
  add(s_acquire_ns, waited);
  // Keeps the latest 64 acquires, overwriting the oldest.
  RtAcquireEvent& e = s_events[s_event_n++ % 64];
  e.frame = s_frames_produced.load();
  e.wait_ns = waited;
  std::snprintf(e.reason, sizeof e.reason, "%s", reason ? reason : "");
}

void rt_release() {
  if (!t_holder) return;
  // The context is unbound here before the render thread is woken, since that thread binds it
  // again right after leaving its wait.
  if (s_cfg.ctx) s_cfg.ctx(s_cfg.user, 0);
  t_holder = 0;
  s_held.store(0);
  add(s_releases, 1);
  std::lock_guard<std::mutex> lock(s_mu);
  s_park_req = 0;
  s_park_gen++;
  s_cv_render.notify_one();
}

int rt_held() { return t_holder; }
int rt_on_render_thread() { return t_on_render; }
int rt_running() { return s_running.load(std::memory_order_relaxed); }

void rt_tick_at(uint64_t ns) {
  if (!ns) return;
  uint64_t cur = s_tick_armed.load();
  // The earliest time wins: with 500 armed, 800 changes nothing and 300 replaces it. A failed
  // exchange reloads cur, so the comparison is made afresh.
  while ((cur == 0 || ns < cur) && !s_tick_armed.compare_exchange_weak(cur, ns)) {
  }
}

uint64_t rt_render_idle_ns() { return s_idle_ns.load(std::memory_order_relaxed); }
uint64_t rt_backpressure_events() { return s_bp_waits.load(std::memory_order_relaxed); }

// Counters are loaded one by one while both threads may be running, so the figures need not belong
// to the same instant.
void rt_get_stats(RtStats* out) {
  if (!out) return;
  out->records = s_records.load();
  out->bytes = s_bytes.load();
  out->frames_produced = s_frames_produced.load();
  out->frames_consumed = s_frames_consumed.load();
  out->acquires = s_acquires.load();
  out->releases = s_releases.load();
  out->oversize = s_oversize.load();
  out->backpressure_waits = s_bp_waits.load();
  out->backpressure_ns = s_bp_ns.load();
  out->ring_full_waits = s_full_waits.load();
  out->ring_full_ns = s_full_ns.load();
  out->acquire_ns = s_acquire_ns.load();
  out->busy_ns = s_busy_ns.load();
  out->idle_ns = s_idle_ns.load();
  out->high_water = s_high_water.load();
  out->held = s_held.load();
  out->frames_in_flight = s_cfg.frames_in_flight;
}

int rt_acquire_events(RtAcquireEvent* out, int max) {
  if (!out || max <= 0) return 0;
  const uint64_t have = s_event_n < 64 ? s_event_n : 64;
  const int n = static_cast<int>(have < static_cast<uint64_t>(max) ? have : static_cast<uint64_t>(max));
  // Copies the newest n events, oldest of them first. After 70 acquires with max 10, it reads
  // slots 60 to 63 and then 0 to 5.
  for (int i = 0; i < n; i++) out[i] = s_events[(s_event_n - static_cast<uint64_t>(n) + i) % 64];
  return n;
}
