// Cross-call probe (see dirty_ram_xprobe.h).
#include "runtime/overlay/dirty_ram_xprobe.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/core_hooks.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/platform/json_out.h"
#include "runtime/platform/platform_thread.h"

namespace {

// Each note about a call to a watched address goes two ways: into running totals for the current
// video frame and into a ring of single crossings. When a note arrives with a new frame number,
// the finished totals move to a summary ring and counting starts afresh. Ring slots come from
// growing sequence counters taken modulo the ring size, so old entries are overwritten. After
// recording, the note tests the armed thresholds and may halt the system. The JSON view reads the
// same rings and adds the frame still open.
constexpr int kWatchMax = 32;
constexpr uint32_t kSumRing = 512;
constexpr uint32_t kDetRing = 16384;
constexpr uint32_t kDetailBefore = 24;
constexpr uint32_t kA954 = 0x0001A954u;
constexpr uint8_t kOpRes = 6;

uint32_t s_xprobe_watch[kWatchMax];
int s_xprobe_watch_n;
int s_xprobe_watch_env_done;
int g_xprobe_env_done;
int g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup;
int s_xprobe_tripped;

// The frame being summarised.
int64_t s_xf_frame = -1;
// Cycle count at the frame's first noted crossing, not at the start of the frame itself.
uint64_t s_xf_cyc_start;
uint32_t s_xf_crossings, s_xf_a954;
int32_t s_xf_depth_max;
uint32_t s_xf_stk_max_kb;
uint64_t s_xf_first_det;  // sequence of the open frame's first crossing record
// Stays -1 until set, and is then kept; the JSON prints it through uint32_t, so an unset value
// shows as 4294967295.
int64_t s_xf_first_depth_frame = -1;
uint64_t s_xf_first_depth_cycle;

struct FrameSummary {
  uint32_t frame, crossings, a954;
  int32_t depth_max;
  uint32_t stk_max_kb;
  uint64_t cycles;
};
FrameSummary g_xsum[kSumRing];
uint64_t g_xsum_seq;

struct Crossing {
  uint32_t frame;
  uint64_t cycle;
  uint32_t src, tgt, data, sp, ra, stk_kb, i_stat, i_mask;
  uint16_t depth;
  uint8_t op, site;
};
Crossing g_xdet[kDetRing];
uint64_t g_xdet_seq;

const char* const kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// Addresses are reduced to physical form, so 0x8001A954 is kept as 0x0001A954 and compares equal
// to a masked call target. Base 0 makes strtoul read a leading 0 as octal: 010 becomes 8.
// Duplicates are stored again and use up a place.
void watch_parse(const char* text) {
  s_xprobe_watch_n = 0;
  if (!text) return;
  const char* p = text;
  while (s_xprobe_watch_n < kWatchMax) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') p++;
    // Demanding a digit also keeps out signs, which strtoul would accept.
    if (!isdigit((unsigned char)*p)) break;
    char* end = nullptr;
    unsigned long v = strtoul(p, &end, 0);
    if (end == p) break;
    s_xprobe_watch[s_xprobe_watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
    p = end;
  }
}

void env_once() {
  // dirty_ram_xprobe_watch_set raises this flag too, which keeps the environment from replacing a
  // list set by hand.
  if (!s_xprobe_watch_env_done) {
    s_xprobe_watch_env_done = 1;
    watch_parse(getenv("PSX_XPROBE_WATCH"));
  }
  if (g_xprobe_env_done) return;
  g_xprobe_env_done = 1;
  struct {
    const char* name;
    int* value;
  } vars[] = {{"PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip},
              {"PSX_XPROBE_STK_KB", &g_xprobe_stk_kb},
              {"PSX_XPROBE_WARMUP", &g_xprobe_warmup}};
  for (auto& v : vars) {
    const char* e = getenv(v.name);
    // An unset or empty variable leaves the value as it is; text that does not start with a number
    // becomes 0.
    if (e && *e) *v.value = atoi(e);
  }
}

bool watched(uint32_t p) {
  for (int i = 0; i < s_xprobe_watch_n; i++)
    if (s_xprobe_watch[i] == p) return true;
  return false;
}

// The cycle span ends at the moment of this call, so for a finished frame it reaches up to the
// first crossing of the next noted frame.
FrameSummary open_summary() {
  return FrameSummary{(uint32_t)s_xf_frame, s_xf_crossings,   s_xf_a954,
                      s_xf_depth_max,       s_xf_stk_max_kb, psx_get_cycle_count() - s_xf_cyc_start};
}

}  // namespace

void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t source, int phase) {
  env_once();
  const uint32_t t = target & 0x1FFFFFFFu;
  if (!watched(t)) return;
  const uint32_t frame = (uint32_t)s_frame_count;
  const uint64_t now = psx_get_cycle_count();
  if (s_xf_frame == (int64_t)frame) {
    s_xf_crossings++;
    if (t == kA954) s_xf_a954++;
    if (g_mixed_depth > s_xf_depth_max) s_xf_depth_max = g_mixed_depth;
    if (g_mixed_depth > 0 && s_xf_first_depth_frame < 0) {
      s_xf_first_depth_frame = frame;
      s_xf_first_depth_cycle = now;
    }
  } else {
    // The old totals must be stored before they are overwritten below, since open_summary reads
    // them. Frames without a watched crossing get no summary, so frame numbers in the ring can
    // jump.
    if (s_xf_frame >= 0) g_xsum[g_xsum_seq++ % kSumRing] = open_summary();
    s_xf_frame = frame;
    s_xf_cyc_start = now;
    s_xf_depth_max = 0;
    s_xf_stk_max_kb = 0;
    s_xf_crossings = 1;
    s_xf_a954 = t == kA954 ? 1 : 0;
    // Taken before this crossing is written, so it is the sequence number the record below
    // receives.
    s_xf_first_det = g_xdet_seq;
  }
  const uint32_t stk = plat_thread_stack_used_kb();
  if (stk > s_xf_stk_max_kb) s_xf_stk_max_kb = stk;
  // Phase 0 keeps r4, the first argument register, and phase 1 keeps r2, the return value. Without
  // a context the register fields are 0.
  const uint32_t* r = ctx ? ctx->r : nullptr;
  Crossing& c = g_xdet[g_xdet_seq++ % kDetRing];
  c = Crossing{frame,
               now,
               source,
               target,
               r ? (phase ? r[2] : r[4]) : 0,
               r ? r[29] : 0,
               r ? r[31] : 0,
               stk,
               psx_irq_stat(),
               psx_irq_mask(),
               (uint16_t)(g_mixed_depth < 0 ? 0 : g_mixed_depth > 65535 ? 65535 : g_mixed_depth),
               kOpRes,
               (uint8_t)(20 + (phase ? 1 : 0))};
  // Crossings during warmup are recorded but cannot trip: with a warmup of 300, frame 299 returns
  // here and frame 300 is tested.
  if (s_xprobe_tripped || (int64_t)frame < (int64_t)g_xprobe_warmup) return;
  // Both limits are exclusive: with frame_trip 100, the 101st crossing of one frame trips. A call
  // noted before and after counts as two.
  if ((g_xprobe_frame_trip > 0 && s_xf_crossings > (uint32_t)g_xprobe_frame_trip) ||
      (g_xprobe_stk_kb > 0 && stk > (uint32_t)g_xprobe_stk_kb)) {
    // Set before the halt call, so later notes stop at the test above until the probe is armed
    // again.
    s_xprobe_tripped = 1;
    psx_core_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold — see "
        "xprobe rings)");
  }
}

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
  s_xprobe_tripped = 0;
  g_xprobe_frame_trip = frame_trip;
  g_xprobe_stk_kb = stk_kb;
  g_xprobe_warmup = warmup;
}

void dirty_ram_xprobe_thresholds(int* frame_trip, int* stk_kb, int* warmup) {
  if (frame_trip) *frame_trip = g_xprobe_frame_trip;
  if (stk_kb) *stk_kb = g_xprobe_stk_kb;
  if (warmup) *warmup = g_xprobe_warmup;
}

void dirty_ram_xprobe_watch_set(const char* text) {
  s_xprobe_watch_env_done = 1;
  watch_parse(text);
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* addr) {
  if (index < 0 || index >= s_xprobe_watch_n) return 0;
  if (addr) *addr = s_xprobe_watch[index];
  return 1;
}

int dirty_ram_xprobe_watch_count() { return s_xprobe_watch_n; }

using Out = OverlayJsonOut;

int dirty_ram_xprobe_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  buf[0] = 0;
  env_once();
  Out o{buf, size, 0};
  o.put(
      "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
      "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
      s_xprobe_tripped, (uint32_t)s_xf_frame, g_mixed_depth, (uint32_t)s_xf_first_depth_frame,
      (unsigned long long)s_xf_first_depth_cycle, g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);

  // Oldest record still in the ring: after 20000 crossings that is 20000 - 16384 = 3616.
  const uint64_t det_lo = g_xdet_seq > kDetRing ? g_xdet_seq - kDetRing : 0;
  o.put("    \"watched\": [");
  bool first = true;
  // 240 bytes is more than the longest entry of this format, so an entry is left out rather than
  // cut.
  for (uint64_t s = det_lo; s < g_xdet_seq && o.left() >= 240; s++) {
    const Crossing& c = g_xdet[s % kDetRing];
    // Records marked kOpRes are shown even if their address has since left the watch list.
    if (c.op != kOpRes && !watched(c.tgt & 0x1FFFFFFFu)) continue;
    o.put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
          "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
          first ? "" : ",", c.frame, (unsigned long long)c.cycle, c.op < 7 ? kOpNames[c.op] : "?", c.site, c.src,
          c.tgt, c.data, c.sp, c.ra, c.depth, c.stk_kb);
    first = false;
  }
  o.put("],\n");

  // The open frame is shown after the stored ones without being stored.
  const bool open = s_xf_frame >= 0;
  // With a frame open one place is given up, so stored summaries and the open one together stay
  // within 512.
  const uint32_t shown_max = open ? kSumRing - 1 : kSumRing;
  const uint64_t held = g_xsum_seq < shown_max ? g_xsum_seq : shown_max;
  o.put("    \"summary\": [");
  first = true;
  auto put_sum = [&](const FrameSummary& f) {
    o.put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", first ? "" : ",", f.frame,
          f.crossings, f.a954, f.depth_max, f.stk_max_kb, (unsigned long long)f.cycles);
    first = false;
  };
  for (uint64_t s = g_xsum_seq - held; s < g_xsum_seq && o.left() >= 160; s++) put_sum(g_xsum[s % kSumRing]);
  if (open && o.left() >= 160) put_sum(open_summary());
  o.put("],\n");

  // Detail begins 24 records before the open frame's first crossing, so 100 gives 76. The test
  // against kDetailBefore keeps the unsigned subtraction from wrapping, and the next step moves
  // the start up to the oldest record held.
  uint64_t from = open ? (s_xf_first_det > kDetailBefore ? s_xf_first_det - kDetailBefore : 0)
                       : (g_xdet_seq > kDetailBefore ? g_xdet_seq - kDetailBefore : 0);
  if (from < det_lo) from = det_lo;
  o.put("    \"detail\": [");
  first = true;
  for (uint64_t s = from; s < g_xdet_seq && o.left() >= 240; s++) {
    const Crossing& c = g_xdet[s % kDetRing];
    o.put("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
          "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\",\"imk\":\"0x%X\"}",
          first ? "" : ",", c.frame, (unsigned long long)c.cycle, c.op < 6 ? kOpNames[c.op] : "?", c.site, c.src,
          c.tgt, c.data, c.sp, c.ra, c.depth, c.stk_kb, c.i_stat, c.i_mask);
    first = false;
  }
  o.put("]\n  }");
  return (int)o.n;
}
