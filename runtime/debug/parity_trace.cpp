// Parity and device traces (see parity_trace.h). Rings indexed by sequence
// modulo their size, allocated once at the first arm and never freed.
#include "runtime/debug/parity_trace.h"

#include "runtime/core/core_hooks.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/frame_counter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Keeps a ring of scheduler and call records for one guest thread, a matching ring of watched
// reads, and a ring of device events, and serves them through JSON debug commands. The store hook
// notes who last wrote each watched word in s_last, and parity_trace_record copies those notes
// beside the current values. Configuring, arming, resetting and freezing all go through
// refresh_write_watch, which keeps the core's write flag in step with s_cfg. Arming must come
// first, since the recorders return early without a ring. Counters run on without wrapping, so a
// sequence number also tells whether its record is still held.
struct ParityConfig {
  uint32_t tcb = 0, trigger = 0, epc_offset = 136, state_offset = 0;
  uint32_t watch[kParityWatches] = {};
  int count = 0;
  int armed = 0, frozen = 0;
};
struct LastWrite {
  uint32_t pc;
  uint64_t cycle;
  uint32_t frame, tcb;
};

ParityConfig s_cfg;
// Slot i belongs to s_cfg.watch[i], so the notes lose their meaning once the watch list changes.
LastWrite s_last[kParityWatches];
ParityRecord* s_ring = nullptr;
ParityRecord* s_reads = nullptr;
// Records ever made, and so also the sequence number the next record will take.
uint64_t s_seq = 0, s_read_seq = 0;
// The current TCB as the last record saw it (the store path has no reader
// of guest memory).
uint32_t s_cur_tcb = 0;

DeviceRecord* s_dev = nullptr;
uint64_t s_dev_seq = 0;
int s_dev_armed = 0;

// Must run after any change to armed, frozen or the watch count, or the core's flag goes stale.
// The hook itself stays installed; the flag alone is switched.
void refresh_write_watch() {
  g_parity_write_hook = [](uint32_t ram_offset, int size, uint32_t pc) {
    const uint32_t lo = ram_offset, hi = ram_offset + uint32_t(size ? size : 1);
    for (int i = 0; i < s_cfg.count; ++i) {
      // Drops the segment bits so the address compares with a RAM offset: 0x801FEB78 becomes
      // 0x001FEB78.
      const uint32_t w = s_cfg.watch[i] & 0x1FFFFFFFu;
      // Half-open ranges overlap: a one-byte write at w+3 hits the word, one at w+4 does not.
      if (lo < w + 4 && w < hi)
        s_last[i] = LastWrite{pc, psx_cycle_count, uint32_t(s_frame_count), s_cur_tcb};
    }
  };
  g_parity_write_watch = s_cfg.armed && !s_cfg.frozen && s_cfg.count > 0 ? 1 : 0;
}

// A ring that was obtained is kept when the other allocation fails, so a later arm retries just
// the missing one.
bool ensure_parity_rings() {
  if (!s_ring) s_ring = static_cast<ParityRecord*>(std::calloc(kParityRing, sizeof(ParityRecord)));
  if (!s_reads) s_reads = static_cast<ParityRecord*>(std::calloc(kParityRing, sizeof(ParityRecord)));
  return s_ring && s_reads;
}

template <class R>
const R* held(const R* ring, uint64_t total, uint32_t size, uint64_t seq) {
  // The subtraction comes after the seq >= total test, so it cannot wrap. With size 131072 and
  // total 131080, sequence 8 is the oldest held; 7 is already overwritten.
  if (!ring || seq >= total || total - seq > size) return nullptr;
  return &ring[seq % size];
}

}  // namespace

void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                         const uint32_t* watches, int count) {
  count = std::clamp(count, 0, kParityWatches);
  s_cfg.tcb = tcb;
  s_cfg.trigger = trigger;
  s_cfg.epc_offset = epc_offset;
  s_cfg.state_offset = state_offset;
  std::memset(s_cfg.watch, 0, sizeof s_cfg.watch);
  for (int i = 0; i < count; ++i) s_cfg.watch[i] = watches[i];
  s_cfg.count = count;
  // The old notes describe the previous addresses. The rings, the counters and the frozen state
  // are left as they are.
  std::memset(s_last, 0, sizeof s_last);
  refresh_write_watch();
}

int parity_trace_arm(int flag) {
  // A failed allocation leaves the armed state unchanged. Disarming needs no ring and keeps the
  // records readable.
  if (flag && !ensure_parity_rings()) return 0;
  s_cfg.armed = flag ? 1 : 0;
  refresh_write_watch();
  return 1;
}

void parity_trace_reset() {
  if (s_ring) std::memset(s_ring, 0, size_t(kParityRing) * sizeof(ParityRecord));
  if (s_reads) std::memset(s_reads, 0, size_t(kParityRing) * sizeof(ParityRecord));
  s_seq = s_read_seq = 0;
  // This is the one place that unfreezes; arming again after a trigger does not. The configuration
  // and the armed state survive a reset.
  s_cfg.frozen = 0;
  std::memset(s_last, 0, sizeof s_last);
  refresh_write_watch();
}

int parity_trace_is_armed() { return s_cfg.armed; }
int parity_trace_is_frozen() { return s_cfg.frozen; }
uint64_t parity_trace_total() { return s_seq; }
const ParityRecord* parity_trace_get(uint64_t seq) { return held(s_ring, s_seq, kParityRing, seq); }

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         parity_read_word_fn read_word, void* ctx) {
  if (!s_cfg.armed || s_cfg.frozen || !s_ring || !read_word) return;
  // The word at this address points to another word, which holds the current TCB; a zero pointer
  // counts as no TCB.
  const uint32_t cur_ptr = read_word(ctx, 0x80000108u);
  const uint32_t cur = cur_ptr ? read_word(ctx, cur_ptr) : 0;
  // Set before the thread filter, so writes made by other threads are noted under their own TCB
  // and not the watched one.
  s_cur_tcb = cur;
  // Records of other threads take no sequence number, and cannot fire the trigger either.
  if (s_cfg.tcb && cur != s_cfg.tcb) return;
  const uint32_t tcb = s_cfg.tcb ? s_cfg.tcb : cur;
  ParityRecord& r = s_ring[s_seq % kParityRing];
  // Clears what the previous lap left, so watch slots beyond the count read as zero.
  r = ParityRecord{};
  r.seq = s_seq++;
  r.frame = uint32_t(s_frame_count);
  r.kind = kind;
  r.cycle = psx_cycle_count;
  r.cur_tcb = cur;
  r.pc = pc;
  r.ra = ra;
  r.sp = sp;
  // With TCB 0xA000E35C and offset 136 this reads 0xA000E3E4. Without any TCB both fields stay 0.
  r.epc = tcb ? read_word(ctx, tcb + s_cfg.epc_offset) : 0;
  r.state = tcb ? read_word(ctx, tcb + s_cfg.state_offset) : 0;
  r.target = target;
  for (int i = 0; i < s_cfg.count; ++i) {
    r.w[i] = read_word(ctx, s_cfg.watch[i]);
    r.wwpc[i] = s_last[i].pc;
    r.wwcy[i] = s_last[i].cycle;
    r.wwf[i] = s_last[i].frame;
    r.wwt[i] = s_last[i].tcb;
  }
  // Tested once the record is complete, so the triggering event is the last one in the ring. Its
  // original kind is replaced by the trigger kind.
  if (s_cfg.trigger && target == s_cfg.trigger) {
    r.kind = kParityTrigger;
    s_cfg.frozen = 1;
    // Stops the write notes as well, so they keep the state of the moment of the trigger.
    refresh_write_watch();
  }
}

// One read makes at most one record: if it overlaps several watched words, the lowest index takes
// it. The value is stored as passed in, even for a read that covers part of the word.
void parity_trace_note_read(uint32_t phys, int size, uint32_t pc, uint32_t value) {
  if (!s_cfg.armed || s_cfg.frozen || !s_reads) return;
  const uint32_t lo = phys & 0x1FFFFFFFu, hi = lo + uint32_t(size ? size : 1);
  for (int i = 0; i < s_cfg.count; ++i) {
    const uint32_t w = s_cfg.watch[i] & 0x1FFFFFFFu;
    if (!(lo < w + 4 && w < hi)) continue;
    ParityRecord& r = s_reads[s_read_seq % kParityRing];
    r = ParityRecord{};
    r.seq = s_read_seq++;
    r.frame = uint32_t(s_frame_count);
    r.cycle = psx_cycle_count;
    // Taken from the last parity_trace_record call that got past its guards, as no guest memory
    // reader is available here.
    r.cur_tcb = s_cur_tcb;
    r.pc = pc;
    r.target = phys;
    r.w[i] = value;
    return;
  }
}

uint64_t parity_trace_reads_total() { return s_read_seq; }
const ParityRecord* parity_trace_reads_get(uint64_t seq) { return held(s_reads, s_read_seq, kParityRing, seq); }

int device_trace_arm(int flag) {
  if (flag && !s_dev) s_dev = static_cast<DeviceRecord*>(std::calloc(kDeviceRing, sizeof(DeviceRecord)));
  if (flag && !s_dev) return 0;
  // Reached only when disarming or when the ring exists, so a failed arm changes nothing.
  s_dev_armed = flag ? 1 : 0;
  return 1;
}

void device_trace_reset() {
  if (s_dev) std::memset(s_dev, 0, size_t(kDeviceRing) * sizeof(DeviceRecord));
  s_dev_seq = 0;
}

int device_trace_is_armed() { return s_dev_armed; }
uint64_t device_trace_total() { return s_dev_seq; }
const DeviceRecord* device_trace_get(uint64_t seq) { return held(s_dev, s_dev_seq, kDeviceRing, seq); }

void device_trace_note(uint32_t source, uint32_t detail) {
  if (!s_dev_armed || !s_dev) return;
  DeviceRecord& r = s_dev[s_dev_seq % kDeviceRing];
  // The slot is chosen before the increment, and braces evaluate left to right, so seq and slot
  // agree.
  r = DeviceRecord{s_dev_seq++, psx_cycle_count, uint32_t(s_frame_count), source, detail};
}

const char* device_trace_source_name(uint32_t source) {
  static const char* const kNames[] = {"vblank", "gpu",  "cdrom", "dma",  "timer0", "timer1",
                                       "timer2", "sio0", "sio1",  "spu",  "pio"};
  return source < 11 ? kNames[source] : "?";
}

namespace {

const char* parity_kind_name(uint32_t kind) {
  static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < 7 ? kNames[kind] : "?";
}

// Parses base 16 with or without a 0x prefix. Unset, empty, unparsable or over 32 bits gives the
// default; text after the digits is ignored.
uint32_t env_hex(const char* name, uint32_t def) {
  const char* v = std::getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  unsigned long long x = std::strtoull(v, &end, 16);
  return end != v && x <= 0xFFFFFFFFull ? uint32_t(x) : def;
}

}  // namespace

void parity_trace_init_from_env() {
  const char* p = std::getenv("PSX_PARITY_TRACE");
  const bool parity = p && p[0] != '0';
  if (parity) {
    // These addresses apply when PSX_PARITY_WATCH is unset or empty.
    uint32_t watches[kParityWatches] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int count = kParityWatches;
    if (const char* w = std::getenv("PSX_PARITY_WATCH"); w && *w) {
      // A given list replaces the defaults entirely: "800CD3F8, 800CD3FC" leaves a count of 2.
      // Parsing stops at the first item that is not hexadecimal or after six.
      count = 0;
      const char* s = w;
      while (*s && count < kParityWatches) {
        char* end = nullptr;
        unsigned long long x = std::strtoull(s, &end, 16);
        if (end == s) break;
        watches[count++] = uint32_t(x);
        s = end;
        while (*s == ',' || *s == ' ') ++s;
      }
    }
    const uint32_t tcb = env_hex("PSX_PARITY_TCB", 0xA000E35Cu);
    const uint32_t trigger = env_hex("PSX_PARITY_TRIGGER", 0x800CD3F8u);
    // Configured before arming, so no record is taken under the zero defaults.
    parity_trace_config(tcb, trigger, 136, 0, watches, count);
    if (parity_trace_arm(1))
      std::printf("tolvane: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
  }
  if ((parity || std::getenv("PSX_DEVTRACE")) && device_trace_arm(1)) std::printf("tolvane: device-event trace ARMED\n");
  std::fflush(stdout);
}

// ---- commands ---------------------------------------------------------------------------------

namespace {

constexpr size_t kDumpReplyBytes = 12u * 1024 * 1024;

void cmd_parity_ctl(int id, const char* req) {
  // Reset comes before arm, so one request can clear the rings and start afresh. With neither
  // field the command just reports the state.
  if (json_get_int(req, "reset", 0)) parity_trace_reset();
  if (debug_has_field(req, "arm") && !parity_trace_arm(json_get_int(req, "arm", 0))) {
    debug_reply_oom(id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id, s_cfg.armed,
                        s_cfg.frozen, (unsigned long long)s_seq);
}

void cmd_devtrace_ctl(int id, const char* req) {
  if (json_get_int(req, "reset", 0)) device_trace_reset();
  if (debug_has_field(req, "arm") && !device_trace_arm(json_get_int(req, "arm", 0))) {
    debug_reply_oom(id);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, s_dev_armed,
                        (unsigned long long)s_dev_seq);
}

void append_words(std::string& out, const char* name, const uint32_t* w) {
  debug_appendf(out, ",\"%s\":[", name);
  for (int i = 0; i < kParityWatches; ++i) debug_appendf(out, "%s\"0x%08X\"", i ? "," : "", w[i]);
  out += ']';
}

// Compares the values alone; pc, ra, target and the last-writer notes may differ between records
// that count as equal.
bool same_state(const ParityRecord& a, const ParityRecord& b) {
  return a.epc == b.epc && a.state == b.state && std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

void cmd_parity_dump(int id, const char* req) {
  int count = json_get_int(req, "count", int(kParityRing));
  count = std::clamp(count, 0, int(kParityRing));
  const bool transitions = json_get_int(req, "transitions", 0) != 0;
  std::string out;
  if (!debug_reserve(out, kDumpReplyBytes)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%d,\"entries\":[", id,
                (unsigned long long)s_seq, s_cfg.armed, s_cfg.frozen, count);
  const uint64_t first = debug_ring_first(s_seq, kParityRing, uint32_t(count));
  int emitted = 0;
  // The 4096 bytes of slack leave room for one more entry and the closing text. A reply can
  // therefore end early, and "emitted" tells how many entries it holds.
  for (uint64_t s = first; s_ring && s < s_seq && out.size() + 4096 < kDumpReplyBytes; ++s) {
    const ParityRecord& r = s_ring[s % kParityRing];
    uint32_t reps = 1;
    // Other kinds are never merged, and they also end a run.
    if (transitions && r.kind == kParityDispatch) {
      // A run of dispatch records with one state collapses into its last.
      while (s + 1 < s_seq && s_ring[(s + 1) % kParityRing].kind == kParityDispatch &&
             same_state(r, s_ring[(s + 1) % kParityRing])) {
        ++s;
        ++reps;
      }
    }
    // Read again because s may have moved: dispatches 10 to 14 with equal state give one entry
    // with seq 14 and reps 5.
    const ParityRecord& e = s_ring[s % kParityRing];
    debug_appendf(out,
                  "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                  "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                  "\"target\":\"0x%08X\"",
                  emitted ? "," : "", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, reps,
                  parity_kind_name(e.kind), e.cur_tcb, e.pc, e.ra, e.sp, e.epc, e.state, e.target);
    append_words(out, "w", e.w);
    append_words(out, "wwpc", e.wwpc);
    out += ",\"wwcy\":[";
    for (int i = 0; i < kParityWatches; ++i) debug_appendf(out, "%s%llu", i ? "," : "", (unsigned long long)e.wwcy[i]);
    out += ']';
    out += ",\"wwf\":[";
    for (int i = 0; i < kParityWatches; ++i) debug_appendf(out, "%s%u", i ? "," : "", e.wwf[i]);
    out += ']';
    append_words(out, "wwt", e.wwt);
    out += '}';
    ++emitted;
  }
  debug_appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

void cmd_devtrace_dump(int id, const char* req) {
  int count = json_get_int(req, "count", 65536);
  count = std::clamp(count, 0, int(kDeviceRing));
  const uint64_t cyc_lo = debug_field_u64(req, "cyc_lo", 0);
  const uint64_t cyc_hi = debug_field_u64(req, "cyc_hi", ~0ull);
  // Presence is tested separately, so the -1 default of src never acts as a filter.
  const bool by_src = debug_has_field(req, "src");
  const uint32_t src = uint32_t(json_get_int(req, "src", -1));
  std::string out;
  if (!debug_reserve(out, kDumpReplyBytes)) {
    debug_reply_oom(id);
    return;
  }
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%d,\"events\":[", id,
                (unsigned long long)s_dev_seq, s_dev_armed, count);
  const uint64_t first = s_dev_seq > kDeviceRing ? s_dev_seq - kDeviceRing : 0;
  int emitted = 0;
  // Here count limits matching events and the scan starts at the oldest held, so a short count
  // returns the earliest matches. Raise cyc_lo to reach later ones.
  for (uint64_t s = first; s_dev && s < s_dev_seq && emitted < count && out.size() + 256 < kDumpReplyBytes; ++s) {
    const DeviceRecord& r = s_dev[s % kDeviceRing];
    // Both cycle bounds are inclusive, and the defaults let every cycle through.
    if (r.cycle < cyc_lo || r.cycle > cyc_hi || (by_src && r.source != src)) continue;
    debug_appendf(out, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                  emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.source,
                  device_trace_source_name(r.source), r.detail);
    ++emitted;
  }
  debug_appendf(out, "],\"emitted\":%d}", emitted);
  debug_server_send_line(out.c_str());
}

}  // namespace

// The null pair marks the end of the table, so new commands go above it.
const DebugCommand g_debug_parity_commands[] = {
    {"parity_ctl", cmd_parity_ctl},
    {"parity_dump", cmd_parity_dump},
    {"devtrace_ctl", cmd_devtrace_ctl},
    {"devtrace_dump", cmd_devtrace_dump},
    {nullptr, nullptr},
};
