// Host span and frame-stamp rings (see host_span.h).
#include "runtime/debug/host_span.h"

#include "runtime/platform/host_time.h"
#include "runtime/platform/platform_process.h"
#include "runtime/platform/platform_thread.h"

#include <atomic>

namespace {

// Times host work and stamps host frames into two rings that share one slot-claiming scheme. A
// span starts with a host_clock_us reading and ends in host_span_record, which tags it with the
// frame and thread left by the latest host_frame_stamp. Neither side waits for a busy slot: a
// writer drops its record and a reader reports failure. Sequence numbers can therefore have gaps,
// and readers must accept a false result for a number below the total.
bool claim(std::atomic<uint32_t>& busy) {
  uint32_t expected = 0;
  return busy.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void release(std::atomic<uint32_t>& busy) { busy.store(0, std::memory_order_release); }

// A ring of N records written from any thread: the writer takes a sequence
// number, claims its slot by the busy flag (a busy slot drops the record)
// and writes only when the slot holds no newer sequence; the reader copies
// under the same flag and checks the stored sequence.
template <typename T, uint32_t N>
struct ClaimRing {
  struct Slot {
    std::atomic<uint32_t> busy;
    std::atomic<uint64_t> seq1;  // sequence + 1; 0 while never written
    T rec;
  };
  Slot slots[N];
  std::atomic<uint64_t> seq{0};

  // The claimed slot of a new sequence (*out_seq), or null when dropped.
  Slot* begin(uint64_t* out_seq) {
    // The number is used up even when the record is then dropped, so total() counts attempts, not
    // stored records.
    const uint64_t q = seq.fetch_add(1, std::memory_order_acq_rel);
    Slot& slot = slots[q % N];
    if (!claim(slot.busy)) return nullptr;
    // A writer delayed for a full lap must not replace newer data: in the span ring, sequences 5
    // and 65541 share slot 5, and if 65541 was committed first, seq1 is 65542 > 6 and record 5 is
    // dropped.
    if (slot.seq1.load(std::memory_order_relaxed) > q + 1) {
      release(slot.busy);
      return nullptr;
    }
    *out_seq = q;
    return &slot;
  }
  static void commit(Slot* slot, uint64_t q) {
    // The sequence is stored before the flag is released, so whoever claims the slot next sees the
    // record and its number together.
    slot->seq1.store(q + 1, std::memory_order_relaxed);
    release(slot->busy);
  }
  uint64_t total() const { return seq.load(std::memory_order_acquire); }
  bool get(uint64_t q, T* out) {
    const uint64_t t = total();
    if (q >= t || t - q > N) return false;
    Slot& slot = slots[q % N];
    // The reader holds the same flag while copying, so a writer that meets it here loses its
    // record.
    if (!claim(slot.busy)) return false;
    const bool ok = slot.seq1.load(std::memory_order_relaxed) == q + 1;
    if (ok && out) *out = slot.rec;
    release(slot.busy);
    return ok;
  }
};

ClaimRing<HostSpan, kHostSpanSlots> s_spans;
ClaimRing<HostFrameStamp, kHostFrameStampSlots> s_frames;
std::atomic<uint32_t> s_cur_frame{0};
std::atomic<uint64_t> s_emu_tid{0};

std::atomic<uint64_t> s_epoch{0};  // counter reading of the first call, + 1
thread_local uint64_t t_tid = 0;

// The caller's thread id, read once per thread.
uint64_t thread_token() {
  // The added 1 keeps 0 free to mean "not read yet"; s_emu_tid also starts at 0, so no thread
  // matches it before the first frame stamp.
  if (!t_tid) t_tid = plat_thread_self_id() + 1;
  return t_tid;
}

}  // namespace

uint64_t host_clock_us() {
  static const uint64_t freq = [] {
    uint64_t f = psx_host_perf_frequency();
    return f ? f : 1;
  }();
  uint64_t now = psx_host_perf_counter();
  uint64_t epoch = s_epoch.load(std::memory_order_acquire);
  if (epoch == 0) {
    uint64_t expected = 0;
    // If several threads make the first call, one exchange wins and the reload gives them all the
    // same epoch. A thread whose own reading was earlier than the winner's gets 0 from the check
    // below.
    s_epoch.compare_exchange_strong(expected, now + 1, std::memory_order_acq_rel);
    epoch = s_epoch.load(std::memory_order_acquire);
  }
  uint64_t base = epoch - 1;
  if (now <= base) return 0;
  uint64_t d = now - base;
  // Whole seconds and the remainder are scaled apart, so the product does not overflow on long
  // runs: at 10 MHz, d = 25000000 gives 2 * 1000000 + 5000000 * 1000000 / 10000000 = 2500000.
  return d / freq * 1000000ull + d % freq * 1000000ull / freq;
}

const char* host_span_kind_name(int kind) {
  static const char* const kNames[] = {"none",           "autocapture_tick",  "provider_poll",   "publish_commit",
                                       "loader_rescan",  "dll_register",      "lazy_load",       "capture_on_dma",
                                       "capture_before_dma", "ac_request",    "ac_done_join",    "ac_prepare_image",
                                       "ac_child",       "overlay_dispatch",  "mod_work",        "frame_present",
                                       "disc_read"};
  return kind >= 0 && kind <= 16 ? kNames[kind] : "?";
}

uint64_t host_span_begin() { return host_clock_us(); }

int host_span_record(int kind, uint64_t start_us, uint64_t duration_us, uint32_t arg) {
  if (duration_us < kHostSpanMinUs) return 0;
  uint64_t seq = 0;
  auto* slot = s_spans.begin(&seq);
  if (!slot) return 0;
  HostSpan& sp = slot->rec;
  sp.seq = seq;
  sp.start_us = start_us;
  sp.duration_us = duration_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(duration_us);
  sp.frame = s_cur_frame.load(std::memory_order_relaxed);
  sp.arg = arg;
  sp.kind = uint16_t(kind);
  sp.on_emu_thread = thread_token() == s_emu_tid.load(std::memory_order_relaxed) ? 1 : 0;
  s_spans.commit(slot, seq);
  return 1;
}

int host_span_end(int kind, uint64_t start_us, uint32_t arg) {
  const uint64_t now = host_clock_us();
  // Without this check the unsigned difference would wrap into a huge duration.
  if (now < start_us) return 0;
  return host_span_record(kind, start_us, now - start_us, arg);
}

uint64_t host_span_total() { return s_spans.total(); }
bool host_span_get(uint64_t seq, HostSpan* out) { return s_spans.get(seq, out); }

void host_frame_stamp(uint64_t frame, uint32_t v1, uint32_t v2) {
  // Thread and frame are published before the slot is claimed, so spans get the new values even
  // when this stamp is dropped.
  s_emu_tid.store(thread_token(), std::memory_order_relaxed);
  s_cur_frame.store(uint32_t(frame), std::memory_order_relaxed);
  uint64_t seq = 0;
  auto* slot = s_frames.begin(&seq);
  if (!slot) return;
  HostFrameStamp& st = slot->rec;
  st.seq = seq;
  st.time_us = host_clock_us();
  st.frame = uint32_t(frame);
  st.v1 = v1;
  st.v2 = v2;
  st.page_faults = uint32_t(plat_process_page_faults());
  st.read_kib = uint32_t(plat_process_read_bytes() / 1024);
  s_frames.commit(slot, seq);
}

uint64_t host_frame_stamp_total() { return s_frames.total(); }
bool host_frame_stamp_get(uint64_t seq, HostFrameStamp* out) { return s_frames.get(seq, out); }

uint32_t host_span_current_frame() { return s_cur_frame.load(std::memory_order_relaxed); }

void host_sampler_start() {}
int host_sampler_supported() { return 0; }
const void* host_sampler_image_base() { return nullptr; }
uint64_t host_sampler_sequence() { return 0; }
