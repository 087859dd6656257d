// Debug server hooks beyond the frame recorder: the environment probes read at
// every start, input overrides and the input route for the pad path, the pc
// probe and cycle watch fed by the dispatch hook, the display and fingerprint
// rings of the frame recorder, the trace rings and their freeze-dump
// emitters, and the phase sampler thread.
//
// Everything runs on the emulation thread except the phase sampler, which
// reads the guest's phase and last function without locks and keeps its
// counters with relaxed atomic stores (a lost increment is acceptable).
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_png.h"
#include "runtime/debug/present_rings.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/gte/pgxp.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_memory.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/platform_time.h"
#include "runtime/sio/sio.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// Settings from environment variables and from the server land in the shared state below, and the
// hooks act on it as the guest runs. debug_hooks_start allocates the rings before it installs the
// fingerprint hooks, which then mix each store, dispatch and device access into running lanes.
// debug_hooks_record_frame closes a frame by copying the lanes and the display into their rings.
// The dispatch hook feeds the pc probe, the cycle watch and the one-shot break, and
// g_debug_dispatch_watch must be refreshed whenever one of them is armed or disarmed. The input
// getters consume a frame of their override on each call, so they are to be called once per frame.
DebugInputOverrides s_input;
InputRoute s_input_route;
PcProbe s_pc_probe;
CycWatch s_cyc_watch;
DispRingSlot s_disp_ring[kDispRingSlots];
// A lane added to kFpLanes needs its own kFpInit here; without one it would start at 0, while a
// reset after a savestate load sets all lanes to kFpInit.
uint64_t s_fp[kFpLanes] = {kFpInit, kFpInit, kFpInit, kFpInit, kFpInit};
// Counts for the current frame only: debug_hooks_record_frame copies them into the frame's record
// and then clears them.
uint32_t s_fp_counts[kFpCounts];
// Null until allocate_trace_rings has run; debug_hooks_record_frame records no fingerprint while
// it is null.
FpRecord* s_fp_ring = nullptr;
uint64_t s_fp_head = 0, s_fp_total = 0;
int s_fp_reset_on_load = 0;
TraceRing s_trace_rings[kRingCount];
DebugTraceRange s_wtrace_ranges[kWtraceMaxRanges];
int s_wtrace_range_count = 0;
// One built-in range plus at most eight from PSX_WTRACE_BOOT_RANGES. parse_boot_ranges enforces
// the same limit of eight, so the two must change together.
DebugTraceRange s_wtrace_boot_ranges[1 + 8];
int s_wtrace_boot_range_count = 0;
DebugTraceRange s_wtrace_trans_ranges[1 + 8];
int s_wtrace_trans_range_count = 0;
DebugTraceRange s_mmio_read_ranges[2];
int s_wtrace_env_ranges = 0;
char s_wtrace_env_error[96] = "";
// The full span is the default, and read_fn_filter goes back to it when its text is missing or
// malformed.
uint32_t s_fn_filter_lo = 0, s_fn_filter_hi = 0xFFFFFFFFu;

namespace {

// Drops the top three address bits, so that the cached and uncached mirrors compare equal:
// 0x80044580 and 0xA0044580 both become 0x00044580.
constexpr uint32_t kPhys = 0x1FFFFFFFu;

// ---- number parsing ---------------------------------------------------------------------

// Whole text a number (base detected, no sign).
bool parse_whole(const char* text, unsigned long long* out) {
  if (!text) return false;
  while (*text == ' ' || *text == '\t') ++text;
  // strtoull accepts a sign and would turn "-1" into a huge positive number, so signs are refused
  // before it is called.
  if (!*text || *text == '-' || *text == '+') return false;
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Only blanks may follow the number: "12 " is accepted and "12x" is not.
  if (*end) return false;
  *out = v;
  return true;
}

// Leading number at *p (base detected, no sign); advances *p.
bool parse_lead(const char** p, uint32_t* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t') ++s;
  // Asking for a digit rules out a sign, an empty string and any further white space that strtoull
  // would skip.
  if (!std::isdigit((unsigned char)*s)) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, 0);
  // On failure *p stays where it was, since it is advanced only after this check.
  if (errno || end == s || v > 0xFFFFFFFFull) return false;
  *out = uint32_t(v);
  *p = end;
  return true;
}

// ---- environment probes -----------------------------------------------------------------

void read_initial_pad_type() {
  const char* v = std::getenv("PSX_DEBUG_INITIAL_PAD_TYPE");
  if (!v) return;
  unsigned long long t;
  // t is compared only when parsing succeeded, so it is never read unset.
  if (!parse_whole(v, &t) || t > 2) {
    std::fprintf(stderr, "tolvane: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
    return;
  }
  s_input.pad_type = int(t);
  s_input.port1_word = 0xFFFF;
  // A frame count of 0 means no countdown: override_word keeps returning the word until something
  // replaces it.
  s_input.port1_frames = 0;
  // Four axes of one byte each, all 0x80, the middle of a byte's range;
  // debug_server_get_axis_override unpacks them.
  s_input.axis = 0x80808080u;
  s_input.axis_valid = 1;
  std::printf("tolvane: debug cold-boot pad type=%ld\n", long(t));
  std::fflush(stdout);
}

void read_pc_probe() {
  std::memset(&s_pc_probe, 0, sizeof s_pc_probe);
  // This has to follow the clear, which would leave a limit of 0 and so no samples.
  s_pc_probe.sample_max = 48;
  if (const char* v = std::getenv("PSX_ND_INTRO_PROBE")) {
    unsigned long long k;
    if (parse_whole(v, &k) && k != 0) {
      size_t n = 0;
      // Values above 5 are treated as 1, and 1 falls to the default set in pc_probe_builtin_set.
      const uint32_t* set = pc_probe_builtin_set(k > 5 ? 1 : int(k), &n);
      for (size_t i = 0; i < n; ++i) pc_probe_add(set[i]);
    }
  }
  if (const char* v = std::getenv("PSX_PC_PROBE")) {
    char buf[512];
    // strtok writes into the text it splits, so it works on a copy. The copy holds the first 511
    // characters.
    std::snprintf(buf, sizeof buf, "%s", v);
    for (char* tok = std::strtok(buf, ", \t\n\r"); tok; tok = std::strtok(nullptr, ", \t\n\r")) {
      unsigned long long pc;
      // A token that is not a whole 32-bit number is skipped and the rest of the list is still
      // used.
      if (parse_whole(tok, &pc) && pc <= 0xFFFFFFFFull) pc_probe_add(uint32_t(pc));
    }
  }
  if (s_pc_probe.n_pcs > 0) {
    // Arming here does not update g_debug_dispatch_watch; that takes a later
    // debug_dispatch_watch_refresh, such as the one in debug_hooks_start.
    s_pc_probe.armed = 1;
    std::printf("tolvane: pc_probe armed (%d pcs)\n", s_pc_probe.n_pcs);
    std::fflush(stdout);
  }
}

void read_cyc_watch() {
  std::memset(&s_cyc_watch, 0, sizeof s_cyc_watch);
  uint32_t n = 16;
  if (const char* v = std::getenv("PSX_CYC_WATCH_N")) {
    unsigned long long x;
    // Clamped to 1..kCycWatchMaxHits, so 0 becomes 1. Unreadable text leaves the 16 set above.
    if (parse_whole(v, &x)) n = x > kCycWatchMaxHits ? kCycWatchMaxHits : x < 1 ? 1 : uint32_t(x);
  }
  s_cyc_watch.max_hits = n;
  const char* v = std::getenv("PSX_CYC_WATCH");
  if (!v) return;
  const char* p = v;
  uint32_t anchor = 0, end = 0;
  // The text is "pc" or "pc-end". Each early return leaves the watch cleared and unarmed.
  if (!parse_lead(&p, &anchor)) return;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '-') {
    ++p;
    if (!parse_lead(&p, &end)) return;
    while (*p == ' ' || *p == '\t') ++p;
  }
  // Trailing text or an anchor of 0 refuses the whole setting. Without an end part, end is still
  // 0, which cyc_watch_arm takes as a single-address watch.
  if (*p || !anchor) return;
  cyc_watch_arm(anchor, end, n);
  std::printf("tolvane: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, end, s_cyc_watch.max_hits);
  std::fflush(stdout);
}

void read_fn_filter() {
  // The full range is restored first, so each early return below leaves the filter open rather
  // than half set.
  s_fn_filter_lo = 0;
  s_fn_filter_hi = 0xFFFFFFFFu;
  const char* v = std::getenv("PSX_FN_FILTER");
  if (!v) return;
  const char* p = v;
  uint32_t lo, hi;
  if (!parse_lead(&p, &lo)) return;
  while (*p == ' ' || *p == '\t') ++p;
  // Any one of these four separators may stand between the bounds; the numbers themselves need a
  // 0x prefix to be read as hexadecimal.
  if (*p != '-' && *p != ',' && *p != ':' && *p != ';') return;
  ++p;
  if (!parse_lead(&p, &hi)) return;
  while (*p == ' ' || *p == '\t') ++p;
  // Both bounds are stored together, and only when nothing follows them and lo is below hi.
  if (*p || !(lo < hi)) return;
  s_fn_filter_lo = lo;
  s_fn_filter_hi = hi;
}

// "lo-hi,lo-hi" in hexadecimal; false with the reason for the whole list.
bool parse_boot_ranges(const char* text, DebugTraceRange* out, int* count, char* why, size_t why_size) {
  int n = 0;
  const char* p = text;
  auto blanks = [&] {
    while (*p == ' ' || *p == '\t') ++p;
  };
  blanks();
  // Empty or blank text is a valid list of no ranges, not an error.
  if (!*p) {
    *count = 0;
    return true;
  }
  for (;;) {
    blanks();
    // Counted from 1 for the messages, so the first range is reported as "range 1".
    const int index = n + 1;
    // Tested before the next range is read, so a ninth entry is refused whatever it contains.
    if (n >= 8) {
      std::snprintf(why, why_size, "more than %d ranges", 8);
      return false;
    }
    char* end = nullptr;
    if (!std::isxdigit((unsigned char)*p)) goto syntax;
    {
      // lo and hi live in an inner block that ends before the syntax label, because C++ does not
      // allow a goto to jump past an initialised variable that is still in scope. Base 16 accepts
      // an optional 0x, so "79EB0" and "0x79EB0" are the same.
      unsigned long long lo = std::strtoull(p, &end, 16);
      p = end;
      blanks();
      if (*p != '-') goto syntax;
      ++p;
      blanks();
      if (!std::isxdigit((unsigned char)*p)) goto syntax;
      unsigned long long hi = std::strtoull(p, &end, 16);
      p = end;
      if (lo > 0xFFFFFFFFull || hi > 0xFFFFFFFFull) goto syntax;
      // Masking comes before the comparison. 80079EB0-80079EC0 is stored as 0x79EB0-0x79EC0, while
      // 0-20000000 is refused because its upper bound masks to 0.
      uint32_t plo = uint32_t(lo) & kPhys, phi = uint32_t(hi) & kPhys;
      if (!(phi > plo)) {
        std::snprintf(why, why_size, "range %d: hi must exceed lo (physical)", index);
        return false;
      }
      // Entries are written as they are read, so after a false return out may hold some ranges
      // while *count is untouched; a caller must then ignore both.
      out[n++] = DebugTraceRange{plo, phi};
    }
    blanks();
    if (!*p) break;
    if (*p != ',') goto syntax;
    // After a comma another range must follow: "10-20," fails with an error for range 2.
    ++p;
    continue;
  syntax:
    std::snprintf(why, why_size, "range %d: expected hex lo-hi", index);
    return false;
  }
  *count = n;
  return true;
}

void setup_write_ranges() {
  static const DebugTraceRange kBuiltin[kWtraceBuiltinRanges] = {
      {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},
      {0x1B6810, 0x1B6830}, {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},
      {0x7520, 0x7524},     {0x74A4, 0x74A8},     {0x75C0, 0x75C8},     {0x74B8, 0x74C0},
      {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},   {0x97420, 0x97430},
      {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
      {0x13AF50, 0x13AF60}, {0x7260, 0x7270}};
  std::memcpy(s_wtrace_ranges, kBuiltin, sizeof kBuiltin);
  s_wtrace_range_count = kWtraceBuiltinRanges;
  // The boot and transition traces start from the first built-in range.
  s_wtrace_boot_ranges[0] = kBuiltin[0];
  s_wtrace_trans_ranges[0] = kBuiltin[0];
  // The counts are set, not added to, so a second start does not pile the extra ranges on top of
  // the old ones.
  s_wtrace_boot_range_count = 1;
  s_wtrace_trans_range_count = 1;
  s_mmio_read_ranges[0] = DebugTraceRange{0x1F801800, 0x1F801804};
  s_mmio_read_ranges[1] = DebugTraceRange{0x1F801070, 0x1F801078};
  const char* v = std::getenv("PSX_WTRACE_BOOT_RANGES");
  if (!v) return;
  DebugTraceRange extra[8];
  int n = 0;
  char why[64];
  // One bad entry refuses the whole list, and the built-in ranges set above stay in force. The
  // reason is also kept in s_wtrace_env_error.
  if (!parse_boot_ranges(v, extra, &n, why, sizeof why)) {
    std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "%s", why);
    std::printf("tolvane: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", why);
    std::fflush(stdout);
    return;
  }
  for (int i = 0; i < n; ++i) {
    // The extras take indexes 1 to 8 behind the built-in range, in the boot and transition lists
    // alike.
    s_wtrace_boot_ranges[s_wtrace_boot_range_count++] = extra[i];
    s_wtrace_trans_ranges[s_wtrace_trans_range_count++] = extra[i];
  }
  s_wtrace_env_ranges = n;
}

// ---- function-trace arming ---------------------------------------------------------------

uint32_t s_arm_targets[32];
int s_arm_count = 0;
int s_arm_record_all = 0;

// ---- trace rings -------------------------------------------------------------------------

struct RingSpec {
  uint32_t capacity;
  size_t record;
};
// Indexed by ring number, so the order must follow the kRing constants. The record size must be
// that of the type its recorder and dump code use, as the buffers are untyped.
const RingSpec kRingSpecs[kRingCount] = {
    {262144, sizeof(WtraceRecord)},   {262144, sizeof(WtraceRecord)},  {4194304, sizeof(WtraceAllRecord)},
    {1048576, sizeof(WtraceRecord)},  {262144, sizeof(FnEntryRecord)}, {262144, sizeof(FnExitRecord)},
    {1048576, kCallFocusRecordBytes}, {4096, 64},                      {262144, sizeof(MmioRecord)},
    {524288, sizeof(Gp1Record)},      {262144, sizeof(ReadRecord)},    {262144, sizeof(ReadRecord)}};

// Rings that record every access of their kind while the server runs, with
// nothing to arm: they are full within seconds of play, so their pages are
// committed when they are allocated. Left to fault in one page at a time, the
// all-writes ring (128 MiB) costs the interpreter about 4% of its speed until
// its first 4,194,304 records have been written.
bool ring_always_on(int ring) { return ring == kRingWtraceAll || ring == kRingMmioWrite; }

bool allocate_trace_rings() {
  // calloc: the pages of the other rings are only backed once a recorder
  // writes to them.
  for (int i = 0; i < kRingCount; ++i) {
    // A buffer survives from one start to the next and is allocated only once.
    TraceRing& r = s_trace_rings[i];
    if (!r.buf) {
      r.buf = std::calloc(kRingSpecs[i].capacity, kRingSpecs[i].record);
      // Rings allocated so far are kept on failure, so a later attempt goes on from the missing
      // one.
      if (!r.buf) return false;
      r.capacity = kRingSpecs[i].capacity;
      if (ring_always_on(i)) plat_memory_commit(r.buf, size_t(r.capacity) * kRingSpecs[i].record);
    }
    // Resetting the total is enough to empty a reused ring: readers go no further back than total,
    // so old records are not reached.
    r.total = 0;
  }
  if (!s_fp_ring) {
    s_fp_ring = static_cast<FpRecord*>(std::calloc(kFpRingSlots, sizeof(FpRecord)));
    if (!s_fp_ring) return false;
  }
  return true;
}

// First sequence number of the newest min(n, held) records.
uint64_t newest_start(const TraceRing& r, int n) {
  // With total 300000, capacity 262144 and n 100, the result is 299900. An n of 0 or less gives
  // total itself, an empty span, and a large n stops at the oldest record still held.
  uint64_t held = r.total < r.capacity ? r.total : r.capacity;
  uint64_t take = n > 0 ? (uint64_t(n) < held ? uint64_t(n) : held) : 0;
  return r.total - take;
}

// ---- phase sampler --------------------------------------------------------------------------

constexpr int kPhaseBuckets = 64;
// Size of each hot-address table. hot_count and debug_phase_hot_count share it and the probe
// limit, and both must use the same values to find each other's entries.
constexpr uint32_t kHotSlots = 4096;
constexpr int kHotProbe = 16;
// The second each bucket currently holds, which tells a live bucket from one left over from 64 or
// more seconds ago.
std::atomic<uint64_t> s_phase_sec[kPhaseBuckets];
std::atomic<uint32_t> s_phase_total[kPhaseBuckets], s_phase_interp[kPhaseBuckets], s_phase_native[kPhaseBuckets],
    s_phase_static[kPhaseBuckets], s_phase_gpu[kPhaseBuckets], s_phase_exc[kPhaseBuckets];
std::atomic<uint64_t> s_phase_samples_all, s_phase_interp_all, s_phot_native_total, s_phot_static_total;
// The s_phot_ arrays count addresses sampled in native code, the s_phots_ arrays those in static
// code.
std::atomic<uint32_t> s_phot_addr[kHotSlots], s_phot_cnt[kHotSlots], s_phot_drops;
std::atomic<uint32_t> s_phots_addr[kHotSlots], s_phots_cnt[kHotSlots], s_phots_drops;

template <class T>
void bump(std::atomic<T>& a) {
  // A separate load and store is cheaper than an atomic add, but is exact only with a single
  // writer.
  a.store(a.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void hot_count(std::atomic<uint32_t>* addr, std::atomic<uint32_t>* cnt, std::atomic<uint32_t>& drops, uint32_t a) {
  // Dividing by 4 drops the low bits that are 0 in word-aligned code addresses, and the
  // multiplication spreads neighbours apart: address 4 starts at slot 2481 and address 8 at slot
  // 866.
  uint32_t slot = ((a / 4) * 0x9E3779B1u) % kHotSlots;
  for (int i = 0; i < kHotProbe; ++i, slot = (slot + 1) % kHotSlots) {
    // A count of 0 marks a free slot. Entries are never removed, so the search for an address can
    // end at the first free slot.
    uint32_t c = cnt[slot].load(std::memory_order_relaxed);
    if (c && addr[slot].load(std::memory_order_relaxed) == a) {
      cnt[slot].store(c + 1, std::memory_order_relaxed);
      return;
    }
    if (!c) {
      addr[slot].store(a, std::memory_order_relaxed);
      cnt[slot].store(1, std::memory_order_relaxed);
      return;
    }
  }
  // All 16 slots tried belong to other addresses; the sample is counted as dropped and evicts
  // nothing.
  bump(drops);
}

void phase_sampler_main(void*) {
  for (;;) {
    plat_sleep_us(1000);
    // Reading through volatile pointers makes the loop fetch the values anew on each pass, since
    // other code changes them while this thread sleeps.
    const volatile int* phase = &g_exec_phase;
    const volatile uint32_t* last_fn = &g_psx_last_fn_entry;
    // Nanoseconds divided by 1000000 give the milliseconds that debug_phase_sample expects.
    debug_phase_sample(plat_time_ns() / 1000000u, *phase, psx_get_in_exception() ? 1 : 0,
                       overlay_loader_native_inprogress(), *last_fn);
  }
}

void start_phase_sampler() {
  static bool started = false;
  if (started) return;
  PlatThread* t = plat_thread_start(phase_sampler_main, nullptr, "psx-dbg-phase");
  // started stays false when the thread cannot be created, so the next start tries again.
  if (!t) return;
  // The thread's loop has no exit, so there is nothing to join.
  plat_thread_detach(t);
  started = true;
}

// ---- input route -------------------------------------------------------------------------

// The route's word for port while a route for it runs, else -2.
int route_word(int port) {
  InputRoute& r = s_input_route;
  // -2 tells the caller to fall back to the plain override word, and none of the route is used up
  // by such a call.
  if (!r.active || r.wait_load || r.port != port || s_frame_count < r.start_frame) return -2;
  // A loop and not a test, so that steps of 0 frames are skipped. With steps of 2 and 3 frames,
  // the first two calls return step 0 and the third moves on to step 1.
  while (r.remaining == 0) {
    if (++r.index >= r.count) {
      r.active = 0;
      return -2;
    }
    r.remaining = r.steps[r.index].frames;
  }
  // Each call spends one frame of the step, so a second call in the same frame would run the route
  // too fast.
  --r.remaining;
  return r.steps[r.index].buttons;
}

int override_word(int* word, int* frames) {
  if (*word < 0) return -1;
  // Copied before the countdown, so the last frame still gets the word: with a frame count of 2,
  // two calls return it and the third returns -1.
  int w = *word;
  if (*frames > 0 && --*frames == 0) *word = -1;
  return w;
}

}  // namespace

// ---- environment and start --------------------------------------------------------------------

void debug_hooks_read_environment() {
  read_initial_pad_type();
  read_pc_probe();
  read_cyc_watch();
  read_fn_filter();
}

// The fingerprint feeds the core's access paths call once the server runs.
static void debug_fp_note_store_slow(uint32_t addr, uint32_t value, int size);
static void debug_fp_note_ram_store_slow(uint32_t addr, uint32_t ram_offset, uint32_t value, int size, int dma_ch);
static void debug_fp_note_dispatch_slow(uint32_t pc);
static void debug_fp_note_mmio_slow(uint32_t addr, uint32_t value, int size, int write);

bool debug_hooks_start() {
  start_phase_sampler();
  // The rings come before the hooks, so a failed allocation returns with no fingerprint hook
  // installed and the feed flag untouched.
  if (!allocate_trace_rings()) return false;
  g_psx_fp_hooks = {debug_fp_note_store_slow, debug_fp_note_ram_store_slow, debug_fp_note_dispatch_slow,
                    debug_fp_note_mmio_slow};
  // Raised only after the hook table is filled, so that the flag never announces hooks that are
  // not there yet.
  g_debug_fp_on = 1;
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
  pgxp_set_trace_sources(&g_debug_last_store_pc, &s_frame_count);
  // The ranges must be in place before mem_trace_ranges_changed announces them.
  setup_write_ranges();
  mem_trace_ranges_changed();
  // Picks up a pc probe that was armed from the environment without a refresh of its own.
  debug_dispatch_watch_refresh();
  fntrace_hooks_refresh();
  g_gpu_gp1_write_hook = debug_gp1_record;
  return true;
}

// Two addresses are special: 0 clears the list and the record-all flag, and 0xFFFFFFFF sets that
// flag and leaves the list alone. Any other value is added once. When 32 targets are armed, a
// further one is dropped without a message.
void fntrace_arm(uint32_t addr) {
  if (addr == 0) {
    fntrace_arm_clear();
  } else if (addr == 0xFFFFFFFFu) {
    s_arm_record_all = 1;
  } else {
    for (int i = 0; i < s_arm_count; ++i)
      if (s_arm_targets[i] == addr) return;
    if (s_arm_count < 32) s_arm_targets[s_arm_count++] = addr;
  }
  // Needed for every kind of arming but not for a clear, which records nothing.
  if (addr) fntrace_ring_ensure();
  fntrace_hooks_refresh();
}

void fntrace_arm_clear() {
  s_arm_count = 0;
  s_arm_record_all = 0;
  fntrace_hooks_refresh();
}

// Compares the address as given, without masking: a target armed as 0x80044580 does not match
// 0x00044580.
bool fntrace_arm_has(uint32_t target) {
  for (int i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == target) return true;
  return false;
}

int fntrace_arm_count() { return s_arm_count; }
// 0 can serve as the out-of-range answer because fntrace_arm never stores it as a target.
uint32_t fntrace_arm_get(int i) { return i >= 0 && i < s_arm_count ? s_arm_targets[i] : 0; }
int fntrace_arm_records_all() { return s_arm_record_all; }

void fntrace_arm_from_env(const char* name) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (!v) return;
  // strtok writes into its text, and the environment's own string must not be changed.
  std::string text(v);
  for (char* tok = std::strtok(text.data(), " \t\r\n,;"); tok; tok = std::strtok(nullptr, " \t\r\n,;")) {
    if (strcasecmp(tok, "ALL") == 0) {
      fntrace_arm(0xFFFFFFFFu);
      continue;
    }
    unsigned long long a;
    // A token of 0 goes through as well and clears whatever the tokens before it armed, so order
    // matters in the list.
    if (parse_whole(tok, &a) && a <= 0xFFFFFFFFull) fntrace_arm(uint32_t(a));
  }
}

// ---- pc probe and cycle watch ---------------------------------------------------------------------

const uint32_t* pc_probe_builtin_set(int k, size_t* n) {
  static const uint32_t kSet2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                                   0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
  static const uint32_t kSet3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                                   0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
  static const uint32_t kSet4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                                   0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
  static const uint32_t kSet5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                                   0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};
  static const uint32_t kSetOther[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                                       0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
  switch (k) {
    // Each entry is 4 bytes, so the size divided by 4 is the number of addresses: 32 / 4 = 8 for
    // this set.
    case 2: *n = sizeof kSet2 / 4; return kSet2;
    case 3: *n = sizeof kSet3 / 4; return kSet3;
    case 4: *n = sizeof kSet4 / 4; return kSet4;
    case 5: *n = sizeof kSet5 / 4; return kSet5;
    // Takes 1 and any number without a set of its own, so the result is never null.
    default: *n = sizeof kSetOther / 4; return kSetOther;
  }
}

void pc_probe_add(uint32_t pc) {
  PcProbe& p = s_pc_probe;
  // Stored in physical form, as pc_probe_observe masks its target too; a pc then matches through
  // whichever mirror it is run.
  uint32_t phys = pc & kPhys;
  // A pc that masks to 0 or finds the table full is ignored.
  if (!phys || p.n_pcs >= kPcProbeSlots) return;
  for (int i = 0; i < p.n_pcs; ++i)
    if (p.slots[i].pc == phys) return;
  std::memset(&p.slots[p.n_pcs], 0, sizeof p.slots[0]);
  p.slots[p.n_pcs++].pc = phys;
}

void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t n) {
  CycWatch& w = s_cyc_watch;
  w.anchor = anchor;
  w.end = end;
  w.anchor_phys = anchor & kPhys;
  w.end_phys = end & kPhys;
  // An end of 0 selects the single-address mode, which logs cycle counts; otherwise the watch
  // measures the span from anchor to end.
  w.region = end != 0;
  w.max_hits = n > kCycWatchMaxHits ? kCycWatchMaxHits : n < 1 ? 1 : n;
  // Arming again starts afresh: old hits are forgotten and a span in progress is dropped.
  w.hits = 0;
  w.have_last = 0;
  w.in_span = 0;
  w.armed = 1;
  debug_dispatch_watch_refresh();
}

namespace {

void cyc_watch_observe(uint32_t target) {
  CycWatch& w = s_cyc_watch;
  const uint64_t now = psx_get_cycle_count();
  // The same target at the same cycle count is taken as one dispatch reported twice and counted
  // once.
  if (w.have_last && w.last_target == target && w.last_cycle == now) return;
  w.have_last = 1;
  w.last_target = target;
  w.last_cycle = now;
  const uint32_t phys = target & kPhys;
  if (w.region) {
    // Each pass through the anchor restarts the span, so an end is measured from the latest anchor
    // before it.
    if (phys == w.anchor_phys) {
      w.in_span = 1;
      w.span_start = now;
      return;
    }
    // An end address with no anchor seen since the last hit is ignored.
    if (phys != w.end_phys || !w.in_span) return;
    w.in_span = 0;
    // Elapsed cycles: a span begun at 1000 and ended at 1500 is logged as 500. The single-address
    // mode below logs the absolute count.
    w.entries[w.hits++] = CycWatchHit{target, now - w.span_start};
  } else {
    if (phys != w.anchor_phys) return;
    w.entries[w.hits++] = CycWatchHit{target, now};
  }
  // Disarming at the limit keeps hits from passing max_hits, which cyc_watch_arm has clamped to
  // kCycWatchMaxHits.
  if (w.hits >= w.max_hits) w.armed = 0;
}

void pc_probe_observe(uint32_t target, const CPUState* cpu) {
  PcProbe& p = s_pc_probe;
  const uint32_t phys = target & kPhys;
  for (int i = 0; i < p.n_pcs; ++i) {
    PcProbeSlot& s = p.slots[i];
    if (s.pc != phys) continue;
    // By the MIPS register numbering, r8 is t0, r30 is fp and r2 is v0. Without a CPU state they
    // read as 0, and the hit then counts under t0_zero.
    const uint32_t t0 = cpu ? cpu->r[8] : 0, fp = cpu ? cpu->r[30] : 0, v0 = cpu ? cpu->r[2] : 0;
    const uint32_t frame = uint32_t(s_frame_count);
    ++s.count;
    if (t0) ++s.t0_nonzero;
    else ++s.t0_zero;
    s.last_t0 = t0;
    s.last_fp = fp;
    s.last_v0 = v0;
    s.last_frame = frame;
    // The first hits are kept, not the newest: once the limit is reached, only the counters and
    // the last values go on changing.
    if (p.samples_n < p.sample_max && p.samples_n < kPcProbeSampleCap)
      p.samples[p.samples_n++] = PcProbeSample{target, frame, t0, fp, v0, 0, 0, 0, 0};
    // pc_probe_add admits no duplicates, so no later slot can match.
    return;
  }
}

}  // namespace


// The flag is true while at least one of the three users needs dispatches reported. Code that
// changes one of their armed states has to call this, or that user may see nothing.
void debug_dispatch_watch_refresh() {
  g_debug_dispatch_watch = s_cyc_watch.armed || s_pc_probe.armed || s_dirty_break.active;
}

int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
  // The watch and the probe run before the break test, so they see each target passed in, whether
  // or not it breaks.
  if (s_cyc_watch.armed) cyc_watch_observe(target);
  if (s_pc_probe.armed) pc_probe_observe(target, cpu);
  DirtyBreak& b = s_dirty_break;
  // lo is included and hi is not, and the target is compared unmasked.
  if (!b.active || target < b.lo || target >= b.hi) {
    // cyc_watch_observe may just have disarmed itself, so the flag is worked out again even
    // without a break.
    debug_dispatch_watch_refresh();
    return 0;
  }
  ++b.hits;
  // The break fires once and must be armed again for the next stop.
  b.active = 0;
  b.target = target;
  // Register 31 holds the return address, 4 to 7 the first four arguments and 29 the stack
  // pointer; each is recorded as 0 when there is no CPU state.
  b.ra = cpu ? cpu->r[31] : 0;
  b.a0 = cpu ? cpu->r[4] : 0;
  b.a1 = cpu ? cpu->r[5] : 0;
  b.a2 = cpu ? cpu->r[6] : 0;
  b.a3 = cpu ? cpu->r[7] : 0;
  b.sp = cpu ? cpu->r[29] : 0;
  b.frame = uint32_t(s_frame_count);
  debug_dispatch_watch_refresh();
  return 1;
}

// ---- input overrides ------------------------------------------------------------------------

int debug_server_get_input_override() {
  // A running route wins over the plain word, whose countdown stands still meanwhile.
  int w = route_word(1);
  if (w != -2) return w;
  return override_word(&s_input.port1_word, &s_input.port1_frames);
}

int debug_server_get_input_override_port2() {
  int w = route_word(2);
  if (w != -2) return w;
  return override_word(&s_input.port2_word, &s_input.port2_frames);
}

int debug_server_get_axis_override(uint8_t out[4]) {
  if (!s_input.axis_valid) return 0;
  // The lowest byte comes first: 0x11223344 gives 0x44, 0x33, 0x22, 0x11.
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(s_input.axis >> (8 * i));
  return 1;
}

int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt) {
  // Returns 0 and writes nothing when no host state is set; otherwise a caller may pass null for
  // any part it does not need.
  if (!s_input.host_valid) return 0;
  if (buttons) *buttons = s_input.host_buttons;
  if (axes) std::memcpy(axes, s_input.host_axes, 4);
  if (lt) *lt = s_input.host_lt;
  if (rt) *rt = s_input.host_rt;
  return 1;
}

int debug_server_get_trigger_override(uint8_t* lt, uint8_t* rt) {
  if (!s_input.trig_valid) return 0;
  if (lt) *lt = s_input.trig_l;
  if (rt) *rt = s_input.trig_r;
  return 1;
}

int debug_server_get_pad_type_override() { return s_input.pad_type; }

int debug_server_get_pad_connected_override(int slot) {
  // -1 means no override, and is also the answer for a slot other than 0 or 1.
  return slot == 0 || slot == 1 ? s_input.connected[slot] : -1;
}

int debug_server_turbo_enabled() { return s_input.turbo; }

void debug_server_apply_input_overrides() {
  for (int slot = 0; slot < 2; ++slot) {
    int c = debug_server_get_pad_connected_override(slot);
    if (c >= 0) sio_set_pad_connected(slot, c);
  }
  int t = debug_server_get_pad_type_override();
  // The pad type and the sticks are overridden for the first pad only; connection and buttons for
  // both.
  if (t >= 0) sio_request_pad_type(0, t);
  uint8_t axes[4];
  if (debug_server_get_axis_override(axes)) sio_set_pad_sticks(0, axes[0], axes[1], axes[2], axes[3]);
  // The host may sample twice in one frame (low-latency input): the words
  // and their frame counts advance once per frame.
  static uint64_t words_frame = ~0ull;
  static int w1 = -1, w2 = -1;
  // A second call in the same frame reuses w1 and w2, so the route and the countdowns do not
  // advance again.
  if (words_frame != s_frame_count) {
    words_frame = s_frame_count;
    w1 = debug_server_get_input_override();
    w2 = debug_server_get_input_override_port2();
  }
  // -1 means no override, so that pad's state is left as it was.
  if (w1 >= 0) sio_set_pad_state_slot(0, uint16_t(w1));
  if (w2 >= 0) sio_set_pad_state_slot(1, uint16_t(w2));
}

void debug_server_note_savestate_loaded() {
  InputRoute& r = s_input_route;
  // A route armed to wait for a load starts here, at its first step, with the current frame as its
  // start.
  if (r.active && r.wait_load) {
    r.wait_load = 0;
    r.index = 0;
    // With no steps this is 0, and the next route_word call ends the route.
    r.remaining = r.count > 0 ? r.steps[0].frames : 0;
    r.start_frame = s_frame_count;
  }
  // On request the lanes, counts and ring restart, so later fingerprints depend only on what
  // happens after the load.
  if (s_fp_reset_on_load) {
    for (uint64_t& l : s_fp) l = kFpInit;
    std::memset(s_fp_counts, 0, sizeof s_fp_counts);
    s_fp_head = 0;
    s_fp_total = 0;
  }
}

// ---- display and fingerprint rings ------------------------------------------------------------

const DispRingSlot* debug_disp_ring_get(uint64_t f) {
  const DispRingSlot& s = s_disp_ring[f % kDispRingSlots];
  // Frames kDispRingSlots apart share a slot, so the stored frame number must match; a frame that
  // has been overwritten, or was never captured, gives null.
  return s.valid && s.vram && s.frame == uint32_t(f) ? &s : nullptr;
}

void debug_hooks_record_frame(uint64_t frame) {
  static int ring_on = -1;
  // The variable is read once, on the first call. Only the exact text "0" turns the ring off.
  if (ring_on < 0) {
    const char* v = std::getenv("PSX_DISPLAY_RING");
    ring_on = !(v && std::strcmp(v, "0") == 0);
  }
  if (ring_on && !debug_capture_frozen()) {
    DispRingSlot& s = s_disp_ring[frame % kDispRingSlots];
    // Cleared before anything else, so the slot reads as empty if the display is off or the buffer
    // cannot be allocated.
    s.valid = 0;
    s.frame = uint32_t(frame);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    const uint16_t* vram = gpu_get_vram();
    if (!d.display_disabled && d.width > 0 && d.height > 0 && vram) {
      // 1024 x 512 pixels of 2 bytes, 1 MiB for each slot, allocated on first use and then kept
      // for reuse.
      if (!s.vram) s.vram = static_cast<uint16_t*>(std::malloc(1024u * 512u * 2u));
      if (s.vram) {
        // While the OpenGL surfaces hold newer drawing the CPU copy is
        // stale: the renderer reads back only what it drew since the last
        // read-back (nothing on an unchanged frame). A 24-bit display is
        // kept on the CPU side and needs none. While the render thread runs
        // a read-back would take its context away for the whole next frame
        // (nothing would be recorded), so the ring keeps the published copy.
        if (!d.depth24 && !rt_running()) gpu_vram_sync_cpu();
        // y goes in the upper 16 bits and x in the lower: x 320, y 240 gives 0x00F00140.
        gpu_timeline_note(8, (uint32_t(d.y) << 16) | (uint32_t(d.x) & 0xFFFFu), uint32_t(frame));
        s.disp = GpuDisplayInfoCopy{d.x, d.y, d.width, d.height, d.depth24, d.interlace, d.pal, d.display_disabled};
        std::memcpy(s.vram, vram, 1024u * 512u * 2u);
        // Set last, when both the display settings and the pixels are in place.
        s.valid = 1;
      }
    }
  }
  // Fingerprints are recorded whether or not the display ring is on or frozen.
  if (s_fp_ring) {
    FpRecord& r = s_fp_ring[s_fp_head % kFpRingSlots];
    r.frame = uint32_t(frame);
    uint64_t fold = 0;
    for (int i = 0; i < kFpLanes; ++i) {
      r.lanes[i] = s_fp[i];
      // The xor of all lanes gives one value to compare first; the separate lanes then show which
      // kind of activity differs.
      fold ^= s_fp[i];
    }
    r.fold = fold;
    std::memcpy(r.counts, s_fp_counts, sizeof r.counts);
    // Only the counts restart with each frame. The lanes run on, and since each mixing step is
    // reversible for a given word, two runs whose lane differs keep differing as long as they are
    // fed the same words.
    std::memset(s_fp_counts, 0, sizeof s_fp_counts);
    r.cycle = psx_get_cycle_count();
    ++s_fp_head;
    ++s_fp_total;
  }
}

// ---- fingerprint accumulators -------------------------------------------------------------

namespace {

// One xor and one multiply per 32-bit word into a 64-bit lane: the store
// path pays a few cycles per store while the server runs.
inline uint64_t fp_mix(uint64_t h, uint32_t x) { return (h ^ x) * 0x100000001B3ull; }

}  // namespace

static void debug_fp_note_store_slow(uint32_t addr, uint32_t value, int size) {
  // The size is folded into the top bits of the address, where 4 becomes 0x80000000 and 2 becomes
  // 0x40000000, so equal values stored with different widths give different lanes.
  s_fp[kFpStores] = fp_mix(fp_mix(s_fp[kFpStores], addr ^ (uint32_t(size) << 29)), value);
  mem_trace_note_store(addr, value, size);
}

// A store into main RAM: the store lane, the RAM-write lane, the all-writes
// trace and the range traces in one call.
static void debug_fp_note_ram_store_slow(uint32_t addr, uint32_t ram_offset, uint32_t value, int size,
                                         int dma_ch) {
  s_fp[kFpStores] = fp_mix(fp_mix(s_fp[kFpStores], addr ^ (uint32_t(size) << 29)), value);
  // This lane takes the offset within RAM, so it does not depend on which mirror address was used.
  s_fp[kFpRamWrites] = fp_mix(fp_mix(s_fp[kFpRamWrites], ram_offset), value);
  ++s_fp_counts[kFcRamWrites];
  // dma_ch goes only to the traces; it does not enter the lanes.
  mem_trace_note_ram_store(addr, ram_offset, value, size, dma_ch);
}

static void debug_fp_note_dispatch_slow(uint32_t pc) {
  // The pc is mixed unmasked, so the same code run through another mirror gives a different lane.
  s_fp[kFpPcs] = fp_mix(s_fp[kFpPcs], pc);
  ++s_fp_counts[kFcPcs];
}

static void debug_fp_note_mmio_slow(uint32_t addr, uint32_t value, int size, int write) {
  // Bit 31 separates writes from reads, which are mixed into the same lane.
  s_fp[kFpMmio] = fp_mix(fp_mix(s_fp[kFpMmio], addr ^ (uint32_t(write) << 31)), value);
  ++s_fp_counts[kFcMmio];
  if (write) mem_trace_note_mmio_write(addr, value);
  else mem_trace_note_mmio_read(addr, value, size);
  // Writes to the sound registers, 0x1F801C00 to 0x1F801FFF, go into the SPU lane in addition to
  // the device lane.
  if (write && addr >= 0x1F801C00u && addr < 0x1F802000u) {
    s_fp[kFpSpu] = fp_mix(fp_mix(s_fp[kFpSpu], addr), value);
    ++s_fp_counts[kFcSpu];
  }
}

// ---- phase sampler counters -----------------------------------------------------------------

void debug_phase_sample(uint64_t tick_ms, int phase, int in_exc, uint32_t native_fn, uint32_t static_fn) {
  const uint64_t second = tick_ms / 1000;
  // Second 130 uses bucket 2, as 130 % 64 = 2, the same bucket as seconds 66 and 2.
  const int b = int(second % kPhaseBuckets);
  // The first sample of a new second claims the bucket and clears the counts left by the older
  // one.
  if (s_phase_sec[b].load(std::memory_order_relaxed) != second) {
    s_phase_sec[b].store(second, std::memory_order_relaxed);
    for (auto* c : {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
      c[b].store(0, std::memory_order_relaxed);
  }
  bump(s_phase_total[b]);
  bump(s_phase_samples_all);
  // An unlisted phase counts only in the totals, so the four phase counts can add up to less than
  // the total.
  switch (phase) {
    case 1:
      bump(s_phase_interp[b]);
      bump(s_phase_interp_all);
      break;
    case 2:
      bump(s_phase_native[b]);
      bump(s_phot_native_total);
      hot_count(s_phot_addr, s_phot_cnt, s_phot_drops, native_fn);
      break;
    case 3:
      bump(s_phase_static[b]);
      bump(s_phot_static_total);
      hot_count(s_phots_addr, s_phots_cnt, s_phots_drops, static_fn);
      break;
    case 4:
      bump(s_phase_gpu[b]);
      break;
    default:
      break;
  }
  // Counted beside the phase, not instead of it, so this number overlaps the others.
  if (in_exc) bump(s_phase_exc[b]);
}

void debug_phase_counters(PhaseCounters* out) {
  // The values are loaded one by one while the sampler runs, so they may differ by a sample from
  // each other.
  out->samples_all = s_phase_samples_all.load(std::memory_order_relaxed);
  out->interp_all = s_phase_interp_all.load(std::memory_order_relaxed);
  out->native_total = s_phot_native_total.load(std::memory_order_relaxed);
  out->static_total = s_phot_static_total.load(std::memory_order_relaxed);
  out->native_drops = s_phot_drops.load(std::memory_order_relaxed);
  out->static_drops = s_phots_drops.load(std::memory_order_relaxed);
}

bool debug_phase_bucket(uint64_t second, uint32_t out[6]) {
  const int b = int(second % kPhaseBuckets);
  // False means that the second had no samples or that its bucket now holds another second.
  if (s_phase_sec[b].load(std::memory_order_relaxed) != second) return false;
  int i = 0;
  // The order fixes the layout of out: total, interpreter, native, static, GPU, exception.
  for (auto* c : {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
    out[i++] = c[b].load(std::memory_order_relaxed);
  return true;
}

uint32_t debug_phase_hot_slot(int table, uint32_t slot, uint32_t* addr) {
  std::atomic<uint32_t>* a = table ? s_phots_addr : s_phot_addr;
  std::atomic<uint32_t>* c = table ? s_phots_cnt : s_phot_cnt;
  // For a slot past the end, *addr is left unwritten; the 0 returned means an empty slot.
  if (slot >= kHotSlots) return 0;
  *addr = a[slot].load(std::memory_order_relaxed);
  return c[slot].load(std::memory_order_relaxed);
}

uint32_t debug_phase_hot_count(int table, uint32_t addr) {
  std::atomic<uint32_t>* a = table ? s_phots_addr : s_phot_addr;
  std::atomic<uint32_t>* c = table ? s_phots_cnt : s_phot_cnt;
  // Must stay the same hash and probe walk as in hot_count, or recorded addresses would not be
  // found.
  uint32_t slot = ((addr / 4) * 0x9E3779B1u) % kHotSlots;
  for (int i = 0; i < kHotProbe; ++i, slot = (slot + 1) % kHotSlots)
    if (c[slot].load() && a[slot].load() == addr) return c[slot].load();
  return 0;
}

// ---- small hooks ------------------------------------------------------------------------------

void debug_server_log_call_entry_fn(uint32_t addr) { g_psx_last_fn_entry = addr; }
void debug_server_log_call_entry_cpu(CPUState*, uint32_t) {}
void debug_server_cyc_observe(uint32_t) {}
void debug_server_wait_if_paused() {}

int ce_profile_json(char* buf, size_t size) {
  int n = std::snprintf(buf, size, "{\"cur_frame\":%u,\"frames\":[]}", 4294967295u);
  // snprintf returns the length it would have needed, so a cut result is reported as the size - 1
  // characters that fit: a size of 10 returns 9.
  return n < 0 ? 0 : (size && size_t(n) >= size ? int(size - 1) : n);
}

// ---- freeze-dump emitters of the trace rings ---------------------------------------------------

void debug_server_freeze_dump_wtrace_all_json(FILE* f, int n) {
  if (!f) return;
  const TraceRing& r = s_trace_rings[kRingWtraceAll];
  std::fputc('[', f);
  bool first = true;
  // Without a buffer the loop does not run and the output is an empty array.
  for (uint64_t s = r.buf ? newest_start(r, n) : r.total; r.buf && s < r.total; ++s) {
    const WtraceAllRecord& e = static_cast<const WtraceAllRecord*>(r.buf)[s % r.capacity];
    // A slot whose stored number is not the one expected does not hold this record and is left
    // out.
    if (e.seq != s) continue;
    // The comma depends on what has been written, not on the position, because records can be
    // skipped.
    std::fprintf(f,
                 "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"frame\":%u,\"w\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, e.addr, e.new_val, e.pc, e.ra, e.frame, e.width);
    first = false;
  }
  std::fputc(']', f);
}

void debug_server_freeze_dump_wtrace_json(FILE* f, int n) {
  if (!f) return;
  const TraceRing& r = s_trace_rings[kRingWtrace];
  std::fputc('[', f);
  bool first = true;
  // Walks from oldest to newest, so the output is in order of sequence number.
  for (uint64_t s = r.buf ? newest_start(r, n) : r.total; r.buf && s < r.total; ++s) {
    const WtraceRecord& e = static_cast<const WtraceRecord*>(r.buf)[s % r.capacity];
    if (e.seq != s) continue;
    std::fprintf(f,
                 "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                 "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                 "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.ra, e.func, e.pc,
                 e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.width);
    first = false;
  }
  std::fputc(']', f);
}

void debug_server_freeze_dump_fn_entry_json(FILE* f, int n) {
  if (!f) return;
  const TraceRing& r = s_trace_rings[kRingFnEntry];
  std::fputc('[', f);
  bool first = true;
  for (uint64_t s = r.buf ? newest_start(r, n) : r.total; r.buf && s < r.total; ++s) {
    const FnEntryRecord& e = static_cast<const FnEntryRecord*>(r.buf)[s % r.capacity];
    // The same check as in the write dumps; it relies on the recorder storing the sequence number
    // in each record.
    if (e.seq != s) continue;
    std::fprintf(f,
                 "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.frame);
    first = false;
  }
  std::fputc(']', f);
}

// ---- capture mark -------------------------------------------------------------------------------

int s_capture_frozen = 0;
// Counts accepted marks only; neither a mark while frozen nor a release changes it.
uint64_t s_capture_mark_count = 0;
uint64_t s_capture_mark_frame = 0;
char s_capture_wide_path[512];
int s_capture_wide_ok = 0;

int debug_capture_frozen() { return s_capture_frozen; }

// Counts the mark, writes the wide screenshot when the renderer has a wide
// surface, and freezes the present-image ring and the GPU timeline (the
// display ring stops taking frames while frozen).
void debug_server_capture_mark() {
  // A mark while frozen is ignored, so the first capture stays as it is until
  // debug_server_capture_release.
  if (s_capture_frozen) return;
  ++s_capture_mark_count;
  s_capture_mark_frame = s_frame_count;
  // The name is relative to the working directory: frame 1234 gives capture_mark_1234_wide.png.
  std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                (unsigned long long)s_capture_mark_frame);
  // The write is attempted only when a wide surface is supported; a null result from it counts as
  // success.
  s_capture_wide_ok = gr_wide_supported() && write_wide_png(s_capture_wide_path, nullptr, nullptr) == nullptr;
  s_capture_frozen = 1;
  present_image_ring_set_frozen(true);
  gpu_timeline_set_frozen(true);
}

void debug_server_capture_release() {
  // Recording resumes, while the mark's count, frame and path remain readable.
  s_capture_frozen = 0;
  present_image_ring_set_frozen(false);
  gpu_timeline_set_frozen(false);
}
