// Freeze heartbeat, freeze classification and freeze dumps (see
// freeze_heartbeat.h).
//
// Threads: the heartbeat thread samples, classifies and writes; it reads the
// emulation thread's counters without locks (relaxed loads; a torn or stale
// value costs one odd sample, never a crash) and never calls anything that
// changes emulation state (the timers are peeked, not caught up). The pause
// flag is set by the main thread. One dump is written at a time (an atomic
// flag; a second writer fails at once). freeze_check runs on the emulation
// thread like every command.
//
// Files: psx_freeze_heartbeat.json is replaced each tick through a new
// temporary file without a disk sync (it is rewritten ten times a second);
// a dump goes to a name that does not exist yet and never replaces a file.
// Both live in the crash module's folder.
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/freeze_heartbeat.h"

#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/interrupts_neighbours.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/debug/crash_trace.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/debug/guest_cycle_profile.h"
#include "runtime/gpu/mdec.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/psx_precise_slice.h"
#include "runtime/platform/platform_crash.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/platform/platform_time.h"
#include "runtime/sio/sio.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// At one sample per tick the ring spans about 6.4 seconds (64 x 100 ms), somewhat more when a tick
// itself takes long.
constexpr int kRingSamples = 64;
constexpr uint64_t kTickUs = 100000;  // 100 ms
// The wait between ticks is split into slices of this length, 20 to a tick, and the stop flag is
// tested between them.
constexpr uint64_t kStopSliceUs = 5000;
// Upper limit for the whole heartbeat text. The file is written from memory in one go, so text
// that does not fit is cut back or dropped, never half written.
constexpr size_t kHeartbeatBytes = 64 * 1024;
constexpr size_t kDumpBufferBytes = 64 * 1024;
constexpr int kStackFrames = 128;
constexpr int kStackSamples = 8;
constexpr const char* kHeartbeatName = "psx_freeze_heartbeat.json";

// Takes a reference so that the load goes to the counter itself. Use it for plain counters the
// emulation thread may be changing; relaxed order says nothing about how two counters read in
// succession relate.
template <class T>
T rl(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}

char s_backend[32] = "psx-runtime";
std::atomic<int> s_started{0};
// Set once by the exit handler. The thread tests it before each tick and between sleep slices.
std::atomic<int> s_stopping{0};
std::atomic<uint64_t> s_thread_tid{0};
PlatThread* s_thread = nullptr;
std::atomic<int> s_paused{0};
// Kernel id of the thread that called freeze_heartbeat_start. Stack captures aim at it; while it
// is 0 no stacks are captured.
std::atomic<uint64_t> s_main_tid{0};
// Besides keeping to one dump at a time, this flag guards s_dump_buf, s_stack_pcs and
// s_stack_counts, which are static and shared by every dump. They may be touched only while it is
// held.
std::atomic<int> s_dump_busy{0};
std::atomic<int> s_fatal_dumped{0};
// Advances for every file name tried, not for every dump written, so two dumps in the same second
// still get different names.
std::atomic<uint32_t> s_dump_seq{0};
// Heartbeat thread only (tests tick on their own thread instead).
FreezeHbSample s_ring[kRingSamples];
// Number of samples ever taken, and so the index of the next slot before the modulo. The newest
// sample is at (s_tick - 1) % kRingSamples.
uint64_t s_tick = 0;
// How many of the newest samples count as valid. A pause sets it to 0 while s_tick runs on, which
// discards the history without clearing the slots.
std::atomic<int> s_ring_count{0};
std::atomic<int> s_last_kind{0};
FreezeDumpPolicy s_policy;
// Copies of the policy's counters, stored at the end of each unpaused tick. The header reads these
// instead of s_policy, because a fatal dump can be written from another thread. A dump therefore
// shows the totals from before its own result.
std::atomic<int> s_policy_written{0}, s_policy_failed{0}, s_policy_suppressed{0};
char s_hb_text[kHeartbeatBytes];
char s_dump_buf[kDumpBufferBytes];
uint64_t s_stack_pcs[kStackSamples][kStackFrames];
int s_stack_counts[kStackSamples];

// ---- output to a buffer or a stream -----------------------------------------------------

struct Out {
  FILE* f = nullptr;
  char* buf = nullptr;
  size_t cap = 0, len = 0;
  // For a buffer, a set flag makes later writes do nothing until the caller clears it. For a
  // stream it only records that a write failed, and later writes are still tried.
  bool over = false;
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Bytes left including the terminator. A stream has no limit of its own, so it reports the
  // largest size_t.
  size_t room() const { return buf ? (cap > len ? cap - len : 0) : size_t(-1); }
};

// In a buffer each call is all or nothing: text that does not fit is removed by putting the
// terminator back at len. Because n must stay below cap - len, len never reaches cap and the text
// stays terminated.
void Out::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (f) {
    if (std::vfprintf(f, fmt, ap) < 0) over = true;
  } else if (!over) {
    int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
    if (n < 0 || size_t(n) >= cap - len) {
      over = true;
      buf[len] = 0;
    } else {
      len += size_t(n);
    }
  }
  va_end(ap);
}

// Fills one ring slot. The diagnostics calls get null for the values the sample does not keep, and
// timer 1 is only peeked, so sampling does not advance it.
void take_sample(FreezeHbSample* s) {
  uint64_t reentry = 0;
  psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &reentry);
  int pending = 0, countdown = 0, card = 0;
  uint16_t stat = 0, ctrl = 0;
  sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
  uint16_t t1 = 0;
  uint64_t t1_fired = 0;
  timers_peek(1, &t1, nullptr, nullptr, &t1_fired);
  s->frame = rl(s_frame_count);
  s->cycle = rl(psx_cycle_count);
  s->exc_reentry = reentry;
  s->dirty_insns = rl(g_dirty_ram_insns_run);
  s->cur_fn = rl(g_debug_current_func_addr);
  s->store_pc = rl(g_debug_last_store_pc);
  s->i_stat = psx_irq_stat();
  s->sio_stat = stat;
  s->sio_ctrl = ctrl;
  s->in_exc = uint8_t(psx_get_in_exception() ? 1 : 0);
  s->mc_max = uint8_t(sio_get_mc_max_state());
  s->wall = plat_wall_seconds();
  s->tcp_ms = debug_server_get_tcp_stall_ms();
  s->t1_count = t1;
  s->t1_irq_fired = t1_fired;
  s->gcp_total = guest_cycle_profile_total();
}

// The interrupt module's and the serial port's freeze counters.
struct Diag {
  uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
  uint32_t dispatches = 0, in_exc = 0;
  int pending = 0, countdown = 0, card = 0;
  uint16_t stat = 0, ctrl = 0;
};
// Gathers both sets of counters in one place for the header and for freeze_check. The fields start
// at zero.
Diag read_diag() {
  Diag d;
  psx_get_freeze_diag(&d.checks, &d.dispatches, &d.in_exc, &d.cooldown, &d.entries, &d.reentry);
  sio_get_freeze_diag(&d.pending, &d.countdown, &d.stat, &d.ctrl, &d.card);
  return d;
}

// The header keys of the heartbeat file; dump leaves out the post-exception,
// SIO interrupt, timer, bail-top and return-address keys.
void write_header(Out& o, bool dump) {
  const Diag d = read_diag();
  const uint64_t checks = d.checks, cooldown = d.cooldown, entries = d.entries, reentry = d.reentry;
  const uint32_t dispatches = d.dispatches, in_exc = d.in_exc;
  const int pending = d.pending, countdown = d.countdown, card = d.card;
  const uint16_t stat = d.stat, ctrl = d.ctrl;
  o.printf("  \"backend\": \"%s\",\n  \"wall_clock_epoch\": %lld,\n  \"frame_count\": %llu,\n"
           "  \"psx_cycle_count\": %llu,\n  \"current_func\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n"
           "  \"total_checks\": %llu,\n  \"dispatch_count\": %u,\n  \"in_exception\": %u,\n",
           s_backend, (long long)plat_wall_seconds(), (unsigned long long)rl(s_frame_count),
           (unsigned long long)rl(psx_cycle_count), rl(g_debug_current_func_addr), rl(g_debug_last_store_pc),
           (unsigned long long)checks, dispatches, in_exc);
  if (!dump) o.printf("  \"post_exception_cooldown\": %llu,\n", (unsigned long long)cooldown);
  o.printf("  \"exception_entries\": %llu,\n  \"exception_reentry_blocks\": %llu,\n", (unsigned long long)entries,
           (unsigned long long)reentry);
  if (!dump) o.printf("  \"sio_irq_pending\": %d,\n  \"sio_irq_countdown\": %d,\n", pending, countdown);
  o.printf("  \"sio_stat\": \"0x%04X\",\n  \"sio_ctrl\": \"0x%04X\",\n  \"sio_card_active\": %d,\n"
           "  \"i_stat\": \"0x%08X\",\n  \"i_mask\": \"0x%08X\",\n  \"mc_max_state\": %u,\n  \"tx_writes\": %u,\n"
           "  \"dirty_ram_blocks\": %llu,\n  \"dirty_ram_insns\": %llu,\n  \"dirty_pump_max_gap_insns\": %llu,\n"
           "  \"dirty_pump_count\": %llu,\n",
           stat, ctrl, card, psx_irq_stat(), psx_irq_mask(), sio_get_mc_max_state(), sio_get_tx_writes(),
           (unsigned long long)rl(g_dirty_ram_blocks_run), (unsigned long long)rl(g_dirty_ram_insns_run),
           (unsigned long long)rl(g_dirty_pump_max_gap_insns), (unsigned long long)rl(g_dirty_pump_count));
  // Timer 1 with two fields picked out of its mode word: bits 8-9 as the clock source and bit 4 as
  // interrupt on target. A mode of 0x0110 gives t1_clock_src 1 and t1_irq_on_target 1.
  if (!dump) {
    uint16_t count = 0, target = 0;
    uint32_t mode = 0;
    uint64_t fired = 0;
    timers_peek(1, &count, &target, &mode, &fired);
    // The ledger keeps the guest sp of a bail site, not the host sp (0).
    uint32_t top_site = 0, top_pc = 0, top_guest_sp = 0;
    uint64_t top_count = 0;
    psx_bail_ledger_top(&top_site, &top_pc, &top_guest_sp, nullptr, &top_count);
    o.printf("  \"t1_count\": %u,\n  \"t1_target\": %u,\n  \"t1_mode\": \"0x%04X\",\n  \"t1_clock_src\": %u,\n"
             "  \"t1_irq_on_target\": %u,\n  \"t1_irq_fired\": %llu,\n"
             "  \"bail_top_site_ra\": \"0x%08X\",\n  \"bail_top_wild_pc\": \"0x%08X\",\n"
             "  \"bail_top_site_sp\": \"0x%08X\",\n  \"bail_top_guest_sp\": \"0x%08X\",\n  \"bail_top_count\": %llu,\n",
             count, target, mode, (mode >> 8) & 3, (mode >> 4) & 1, (unsigned long long)fired, top_site, top_pc, 0u,
             top_guest_sp, (unsigned long long)top_count);
  }
  o.printf("  \"bail_unique_keys\": %u,\n  \"bail_first_site_ra\": \"0x%08X\",\n  \"bail_first_wild_pc\": \"0x%08X\",\n"
           "  \"bail_first_frame\": %u,\n  \"bail_first_in_exc\": %u,\n",
           rl(s_bail_unique), rl(g_bail_first_site_ra), rl(g_bail_first_wild_pc), rl(g_bail_first_frame),
           rl(g_bail_first_in_exc));
  if (!dump)
    o.printf("  \"ra_tw_latched\": %u,\n  \"ra_tw_site\": \"0x%08X\",\n  \"ra_tw_pc\": \"0x%08X\",\n"
             "  \"ra_tw_prev_ra\": \"0x%08X\",\n  \"ra_tw_frame\": %u,\n  \"ra_tw_in_exc\": %u,\n  \"ra_tw_sp\": \"0x%08X\",\n",
             rl(g_ra_tw_latched), rl(g_ra_tw_site), rl(g_ra_tw_pc), rl(g_ra_tw_prev_ra), rl(g_ra_tw_frame),
             rl(g_ra_tw_in_exc), rl(g_ra_tw_sp));
  uint64_t irq_delivered = 0;
  psx_interrupt_check_path_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &irq_delivered);
  // Loaded once, so the null test and the text use the same pointer even if the reason is set
  // meanwhile.
  const char* fatal = g_psx_fatal_reason.load();
  char fatal_text[512];
  if (fatal) {
    // Twelve bytes smaller than fatal_text, which leaves room for the two quotes around the
    // longest escaped reason: 499 characters, 2 quotes and the terminator make 502.
    char esc[500];
    json_escape_string(esc, sizeof esc, fatal);
    std::snprintf(fatal_text, sizeof fatal_text, "\"%s\"", esc);
  } else {
    // Without quotes, so readers get a JSON null and not the string "null".
    std::snprintf(fatal_text, sizeof fatal_text, "null");
  }
  o.printf("  \"vblank_raise_count\": %llu,\n  \"vblank_deliver_count\": %llu,\n  \"vblank_ack_count\": %llu,\n"
           "  \"irq_deliver_count\": %llu,\n  \"tcp_send_stall_ms\": %llu,\n  \"tcp_clients_dropped\": %llu,\n"
           "  \"bail_first\": %llu,\n  \"bail_resolved\": %llu,\n  \"bail_flattened\": %llu,\n  \"bail_anomaly\": %llu,\n"
           "  \"automatic_freeze_dumps\": %d,\n  \"failed_freeze_dumps\": %d,\n  \"suppressed_freeze_events\": %d,\n"
           "  \"automatic_freeze_dump_limit\": %d,\n  \"fatal\": %s,\n",
           (unsigned long long)interrupts_vblank_raise_count(), (unsigned long long)interrupts_vblank_deliver_count(),
           (unsigned long long)rl(g_vblank_ack_count), (unsigned long long)irq_delivered,
           (unsigned long long)debug_server_get_tcp_stall_ms(), (unsigned long long)debug_server_get_tcp_drops(),
           (unsigned long long)rl(g_psx_bail_first), (unsigned long long)rl(g_psx_bail_resolved),
           (unsigned long long)rl(g_psx_bail_flattened), (unsigned long long)rl(g_psx_bail_anomaly),
           s_policy_written.load(), s_policy_failed.load(), s_policy_suppressed.load(), kFreezeAutoDumpLimit,
           fatal_text);
}

// The retained samples, oldest first, one per line.
void write_ring(Out& o) {
  const int n = s_ring_count.load();
  o.printf("[\n");
  for (int i = 0; i < n; ++i) {
    // s_tick is already one past the newest sample. With s_tick 70 and n 64 the loop starts at 70
    // - 64 = 6 and ends at 69, which is slot 5, so the order holds across the wrap.
    const FreezeHbSample& s = s_ring[(s_tick - uint64_t(n) + uint64_t(i)) % kRingSamples];
    o.printf("    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
             "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
             "\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
             (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cycle,
             (unsigned long long)s.exc_reentry, (unsigned long long)s.dirty_insns, s.cur_fn, s.store_pc, s.i_stat,
             s.sio_stat, s.sio_ctrl, s.in_exc, s.mc_max, s.t1_count, (unsigned long long)s.t1_irq_fired,
             (unsigned long long)s.tcp_ms, i + 1 < n ? "," : "");
  }
  o.printf("  ]");
}

struct PeekCtx {
  Out* o;
  // Peeks written so far; it decides whether a comma goes before the next one.
  int n;
};
// Callback for psx_crash_ram_peeks that writes one named range as hex. A range outside RAM is
// still listed, with len 0 and empty hex, and one that runs past the end of RAM is shortened.
void peek_json(const char* name, uint32_t addr, uint32_t len, void* vctx) {
  PeekCtx* c = static_cast<PeekCtx*>(vctx);
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t ram_size = memory_get_ram_size();
  // Drops the top three address bits, so the cached and uncached views of RAM lead to the same
  // bytes: 0x80012340 and 0xA0012340 both become 0x00012340.
  const uint32_t phys = addr & 0x1FFFFFFFu;
  uint32_t avail = 0, off = 0;
  if (ram && ram_size && phys < 0x00800000u && len) {
    // Folds the mirrors of RAM within the first 8 MB onto the real array; the mask needs a
    // ram_size that is a power of two. With 2 MB, physical 0x00212340 becomes offset 0x00012340.
    off = phys & (ram_size - 1);
    avail = ram_size - off;
  }
  if (len > avail) len = avail;
  c->o->printf("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", c->n++ ? "," : "", name, addr, len);
  // Holds 64 bytes as 128 digits plus the terminator. Longer ranges go out in several such pieces,
  // so the range length does not affect the buffer.
  char hex[129];
  for (uint32_t i = 0; i < len;) {
    uint32_t k = 0;
    for (; k < 64 && i < len; ++k, ++i) std::snprintf(hex + 2 * k, 3, "%02x", ram[off + i]);
    hex[2 * k] = 0;
    c->o->printf("%s", hex);
  }
  c->o->printf("\"}");
}

// CPU, scratchpad and RAM peeks; zeros without a guest context.
void write_cpu_section(Out& o) {
  const CPUState* c = debug_cpu_ptr;
  static const CPUState kZero{};
  const CPUState& cpu = c ? *c : kZero;
  const uint32_t sr = cpu.cop0[kCop0Sr];
  // iec is bit 0 of the status register, the current interrupt enable. im2 is bit 10, the mask bit
  // for the hardware interrupt line.
  o.printf("  \"cpu\": {\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
           "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
           cpu.pc, cpu.hi, cpu.lo, sr, cpu.cop0[kCop0Cause], cpu.cop0[kCop0Epc], sr & 1, (sr >> 10) & 1);
  for (int i = 0; i < 32; ++i) o.printf("%s\"0x%08X\"", i ? "," : "", cpu.r[i]);
  o.printf("]},\n  \"scratchpad\": \"");
  const uint8_t* sp = memory_get_scratchpad_ptr();
  char hex[129];
  // Sixteen rounds of 64 bytes cover the 1 KB scratchpad. A missing scratchpad pointer gives 2048
  // zero digits, so the string keeps its length.
  for (int i = 0; i < 1024; i += 64) {
    for (int k = 0; k < 64; ++k) std::snprintf(hex + 2 * k, 3, "%02x", sp ? sp[i + k] : 0);
    o.printf("%s", hex);
  }
  o.printf("\",\n  \"ram_peeks\": {");
  PeekCtx ctx{&o, 0};
  psx_crash_ram_peeks(peek_json, &ctx);
  o.printf("}\n");
}

// Builds the text in s_hb_text and replaces the file only when the text is complete. Without an
// output folder it does nothing. The write result is ignored because the next tick writes again.
void write_heartbeat_file() {
  const int dir = psx_crash_output_dir();
  if (dir < 0) return;
  Out o;
  o.buf = s_hb_text;
  o.cap = sizeof s_hb_text;
  o.printf("{\n");
  write_header(o, false);
  o.printf("  \"ring\": ");
  write_ring(o);
  if (o.room() >= 64) {
    // The CPU section is optional. If it does not fit, the text is cut back to this point,
    // including the comma already written, and the object is closed after the ring.
    const size_t before = o.len;
    o.printf(",\n");
    write_cpu_section(o);
    if (o.over) {
      o.over = false;
      o.len = before;
      o.buf[o.len] = 0;
      o.printf("\n");
    }
  } else {
    o.printf("\n");
  }
  o.printf("}\n");
  if (o.over) return;
  plat_file_replace_at(dir, kHeartbeatName, s_hb_text, o.len, kPlatReplaceKeepSpecial);
}

// Stack frames as [{"depth","addr","symbol","displacement","module","rva"}].
void write_stack(Out& o, const uint64_t* pcs, int n) {
  o.printf("[");
  for (int i = 0; i < n; ++i) {
    const char *sym = "", *mod = "";
    uint64_t disp = 0, rva = 0;
    plat_symbolise(pcs[i], &sym, &disp, &mod, &rva);
    o.printf("%s{\"depth\":%d,\"addr\":\"0x%016llX\"", i ? "," : "", i, (unsigned long long)pcs[i]);
    auto clean = [](const char* s, char* out, size_t cap) {
      size_t k = 0;
      for (; *s && k + 1 < cap; ++s, ++k) {
        unsigned char ch = static_cast<unsigned char>(*s);
        out[k] = ch == '"' || ch == '\\' || ch < 0x20 ? '_' : char(ch);
      }
      out[k] = 0;
    };
    char text[512];
    if (sym[0]) {
      clean(sym, text, sizeof text);
      o.printf(",\"symbol\":\"%s\",\"displacement\":%llu", text, (unsigned long long)disp);
    }
    if (mod[0]) {
      clean(mod, text, sizeof text);
      o.printf(",\"module\":\"%s\",\"rva\":\"0x%llX\"", text, (unsigned long long)rva);
    }
    o.printf("}");
  }
  o.printf("]");
}

}  // namespace

const char* freeze_wedge_kind_name(int kind) {
  switch (kind) {
    case kWedgeNone: return "none";
    case kWedgeHardFreeze: return "hard_freeze";
    case kWedgeReentryStorm: return "reentry_storm";
    case kWedgeSlowFrames: return "slow_frames";
    case kWedgeFatal: return "fatal";
    case kWedgeSpinFreeze: return "spin_freeze";
    default: return "unknown";
  }
}

// Judges the newest kFreezeClassifyWindow samples of w, which must be oldest first; fewer samples
// give kWedgeNone. The tests run from the plainest sign to the weakest: no frames, too many
// blocked exceptions, few frames, then frames that advance while the code stands still. Without
// probes the last verdict rests on the samples alone.
int freeze_wedge_classify(const FreezeHbSample* w, int n, const FreezeClassifyProbes* probes) {
  if (n < kFreezeClassifyWindow) return kWedgeNone;
  w += n - kFreezeClassifyWindow;
  const FreezeHbSample& first = w[0];
  const FreezeHbSample& last = w[kFreezeClassifyWindow - 1];
  // The signed difference also makes a frame counter that went backwards count as no progress.
  const int64_t frames = int64_t(last.frame - first.frame);
  if (frames <= 0) return kWedgeHardFreeze;
  const uint64_t reentry = last.exc_reentry - first.exc_reentry;
  // The limit grows with the frames in the window: over 12 frames, more than 240000 blocked
  // reentries make a storm. The no-frames case has returned already, so the limit is never zero.
  if (reentry > uint64_t(frames) * 20000u) return kWedgeReentryStorm;
  if (frames < 10) return kWedgeSlowFrames;
  // A spin needs all three values unchanged in every sample, not just at both ends. One differing
  // sample is enough to show that the guest code is moving.
  for (int i = 1; i < kFreezeClassifyWindow; ++i)
    if (w[i].dirty_insns != first.dirty_insns || w[i].cur_fn != first.cur_fn || w[i].store_pc != first.store_pc)
      return kWedgeNone;
  // Compiled guest code can run without changing the three sampled values. More than 8 different
  // functions in the cycle profile over the same span count as progress.
  if (probes && probes->fn_diversity && probes->fn_diversity(first.gcp_total, last.gcp_total, probes->ctx) > 8)
    return kWedgeNone;
  // Video decoding can keep one loop busy for a long time while frames go on, so recent decoder
  // activity also rules out a spin.
  if (probes && probes->mdec_active && probes->mdec_active(uint32_t(frames + 1), probes->ctx)) return kWedgeNone;
  return kWedgeSpinFreeze;
}

// Counts the distinct functions among profile samples gcp_lo up to but not including gcp_hi. It
// stops at 9, since the caller only asks whether there are more than 8; a result of 9 means at
// least 9.
int freeze_window_fn_diversity(uint64_t gcp_lo, uint64_t gcp_hi) {
  constexpr uint64_t kMaxScan = 65536;
  // Keeps the newest 65536 samples of a longer span, which bounds the time spent on the heartbeat
  // thread.
  if (gcp_hi > gcp_lo + kMaxScan) gcp_lo = gcp_hi - kMaxScan;
  uint32_t seen[9];
  int n = 0;
  for (uint64_t s = gcp_lo; s < gcp_hi && n <= 8; ++s) {
    GcpSample g;
    // Samples that can no longer be read, and those with flag bit 0 set, are skipped. One without
    // a function address is counted under its disp value.
    if (!guest_cycle_profile_get(s, &g) || (g.flags & 1)) continue;
    const uint32_t fn = g.fn ? g.fn : g.disp;
    int k = 0;
    while (k < n && seen[k] != fn) ++k;
    if (k == n) seen[n++] = fn;
  }
  return n;
}

// Turns the verdict of each tick into at most one dump request per episode and returns the kind to
// dump, or 0. An episode starts with the first bad tick and ends after kFreezeQuietTicksToEnd
// quiet ticks; any freeze verdict in between restarts that count. The caller must report the
// outcome of each granted request through freeze_dump_policy_record_result.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, int kind, int fatal_set) {
  // A fatal stop has its own dump through freeze_heartbeat_fatal_dump. The episode state is left
  // as it was.
  if (fatal_set || kind == kWedgeFatal) return 0;
  if (kind == kWedgeNone) {
    if (p->episode_active && ++p->quiet_ticks >= kFreezeQuietTicksToEnd) {
      p->episode_active = 0;
      p->episode_kind = 0;
      p->quiet_ticks = 0;
    }
    return 0;
  }
  if (kind != kWedgeHardFreeze && kind != kWedgeReentryStorm && kind != kWedgeSlowFrames && kind != kWedgeSpinFreeze)
    return 0;
  p->quiet_ticks = 0;
  if (p->episode_active) {
    // Within an episode only an escalation to a hard freeze counts.
    if (kind != kWedgeHardFreeze || p->episode_kind == kWedgeHardFreeze) return 0;
    p->episode_kind = kind;
  } else {
    p->episode_active = 1;
    p->episode_kind = kind;
  }
  // Hard freezes have a latch of their own, so an earlier dump for slow frames does not use up the
  // one for a later hard freeze. Example: slow frames are dumped, the same episode turns into a
  // hard freeze, and a second dump is granted; slow frames in a later episode are only counted as
  // suppressed.
  const int latched = kind == kWedgeHardFreeze ? p->hard_latch : p->other_latch;
  if (latched) {
    ++p->suppressed;
    return 0;
  }
  p->pending_kind = kind;
  return kind;
}

// A success latches the group of the kind, hard or other, so that group gets no second automatic
// dump.
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int kind, int ok) {
  p->pending_kind = 0;
  const bool hard = kind == kWedgeHardFreeze;
  if (ok) {
    (hard ? p->hard_latch : p->other_latch) = 1;
    ++p->dumps_written;
    return;
  }
  ++p->dumps_failed;
  // Ending the episode lets the next bad tick open a new one and ask again. Without this a failed
  // write would not be retried until the freeze had passed.
  p->episode_active = 0;
  p->episode_kind = 0;
  p->quiet_ticks = 0;
  int32_t& failures = hard ? p->hard_failures : p->other_failures;
  // The third failure in a group latches it as a success would, so an unwritable folder does not
  // cost an attempt at every tick.
  if (++failures >= 3) (hard ? p->hard_latch : p->other_latch) = 1;
}

// Writes one complete dump and returns 1, or returns 0 when there is no folder, another dump is
// running or the file could not be finished. From the point where the busy flag is taken, every
// path must reach the store at the end, or no later dump could start.
int freeze_dump_write(int kind) {
  const int dir = psx_crash_output_dir();
  if (dir < 0) return 0;
  int expected = 0;
  if (!s_dump_busy.compare_exchange_strong(expected, 1)) return 0;
  // Main-thread stacks first, close to the moment the freeze was seen.
  int samples = 0;
  bool single = false;
  const uint64_t main_tid = s_main_tid.load();
  // A thread does not capture its own stack here; a dump written on the main thread has empty
  // stack lists.
  const bool off_main = main_tid && main_tid != plat_thread_kernel_id();
  if (kind == kWedgeHardFreeze && off_main) {
    // One stack is enough when no frame completes. A failed capture is stored as 0 frames, so the
    // loops that print it see an empty list.
    s_stack_counts[0] = std::max(0, plat_stack_capture(main_tid, s_stack_pcs[0], kStackFrames, 50));
    samples = 1;
    single = true;
  } else if ((kind == kWedgeReentryStorm || kind == kWedgeSlowFrames || kind == kWedgeSpinFreeze) && off_main) {
    // The main thread still moves in these kinds, so eight stacks taken 2 ms apart show which code
    // it keeps returning to.
    for (int i = 0; i < kStackSamples; ++i) {
      if (i) plat_sleep_us(2000);
      s_stack_counts[i] = std::max(0, plat_stack_capture(main_tid, s_stack_pcs[i], kStackFrames, 50));
    }
    samples = kStackSamples;
  }
  // The hooks are optional; a host without them reports 0 for both values.
  const DebugHostHooks& host = g_debug_host_hooks;
  const uint64_t slow = host.present_slow_count ? host.present_slow_count() : 0;
  const int vsync_off = host.present_vsync_disabled ? host.present_vsync_disabled() : 0;
  char name[128];
  // Each try draws a new sequence number. After 65 names the last one is kept even if it exists;
  // the commit below refuses to overwrite, so the result is then a failed dump.
  for (int tries = 0;; ++tries) {
    std::snprintf(name, sizeof name, "psx_freeze_dump_%s_%lld_%u.json", s_backend, (long long)plat_wall_seconds(),
                  s_dump_seq.fetch_add(1));
    if (!plat_file_exists_at(dir, name) || tries >= 64) break;
  }
  PlatReplaceFile r;
  int ok = 0;
  if (plat_file_replace_begin(dir, name, &r) == kPlatReplaceOk) {
    FILE* f = plat_file_replace_stream(&r);
    if (!f) {
      plat_file_replace_abort(&r);
    } else {
      // Must come before the first write to the stream. The buffer is in use until fclose, which
      // happens while the busy flag is still held.
      std::setvbuf(f, s_dump_buf, _IOFBF, sizeof s_dump_buf);
      Out o;
      o.f = f;
      o.printf("{\n");
      write_header(o, true);
      o.printf("  \"present_slow_count\": %llu,\n  \"present_vsync_disabled\": %d,\n  \"wedge_kind\": %d,\n"
               "  \"wedge_kind_name\": \"%s\",\n",
               (unsigned long long)slow, vsync_off, kind,
               freeze_wedge_kind_name(kind));
      // These figures repeat the caps of the emitter table below as literal text, so a change
      // there has to be made here too.
      o.printf("  \"caps\": {\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
               "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
      o.printf("  \"heartbeat_ring\": ");
      write_ring(o);
      struct Emitter {
        const char* name;
        void (*fn)(FILE*, int);
        int cap;
      } const emitters[] = {
          {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
          {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
          {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
          {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
          {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
          {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
          {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
          {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144},
      };
      // The emitters write to the same FILE that o uses, so the pieces stay in order. Each key
      // brings its own leading comma, because the ring before it ends without one.
      for (const Emitter& e : emitters) {
        o.printf(",\n  \"%s\": ", e.name);
        e.fn(f, e.cap);
      }
      o.printf(",\n  \"main_stack\": ");
      // A hard freeze fills main_stack and leaves the samples list empty; the other sampled kinds
      // do the reverse. Both keys are present in every dump.
      if (single) write_stack(o, s_stack_pcs[0], s_stack_counts[0]);
      else o.printf("[]");
      o.printf(",\n  \"main_stack_samples\": [");
      for (int i = 0; !single && i < samples; ++i) {
        if (i) o.printf(",");
        write_stack(o, s_stack_pcs[i], s_stack_counts[i]);
      }
      o.printf("],\n");
      write_cpu_section(o);
      o.printf("}\n");
      // Checks the stream as a whole: o.over covers the writes made here, ferror also those of the
      // emitters, and the flush brings out errors still held back by the buffer.
      const bool bad = o.over || std::fflush(f) != 0 || std::ferror(f);
      const bool closed = std::fclose(f) == 0;
      // fclose has closed the descriptor too. The old number must not stay in r, since another
      // thread may be given the same one for a different file.
      r.fd = -1;
      if (bad || !closed) plat_file_replace_abort(&r);
      else ok = plat_file_replace_commit(&r, kPlatReplaceNoClobber | kPlatReplaceKeepSpecial) == kPlatReplaceOk;
    }
  }
  s_dump_busy.store(0);
  return ok;
}

// One round: sample, classify, perhaps dump, then write the heartbeat file. The slot is filled
// before s_tick moves on, which the index arithmetic in write_ring relies on. A dump runs inside
// the tick, so sampling stands still until it is done.
void freeze_heartbeat_tick() {
  FreezeHbSample& s = s_ring[s_tick % kRingSamples];
  take_sample(&s);
  ++s_tick;
  int kind = kWedgeNone;
  // Frames do not advance during a pause, which would look like a hard freeze. Dropping the
  // history means that a full new window is needed after resuming before anything is classified.
  // The heartbeat file is still written.
  if (s_paused.load()) {
    s_ring_count.store(0);
    s_last_kind.store(0);
  } else {
    int n = std::min(kRingSamples, s_ring_count.load() + 1);
    s_ring_count.store(n);
    if (n >= kFreezeClassifyWindow) {
      // The classifier wants consecutive samples, oldest first, but the newest ones may wrap
      // around the end of the ring, so they are copied out.
      FreezeHbSample window[kFreezeClassifyWindow];
      for (int i = 0; i < kFreezeClassifyWindow; ++i)
        window[i] = s_ring[(s_tick - kFreezeClassifyWindow + uint64_t(i)) % kRingSamples];
      FreezeClassifyProbes probes{
          [](uint64_t lo, uint64_t hi, void*) { return freeze_window_fn_diversity(lo, hi); },
          [](uint32_t frames, void*) { return mdec_recently_active(frames); }, nullptr};
      kind = freeze_wedge_classify(window, kFreezeClassifyWindow, &probes);
    }
    const int granted = freeze_dump_policy_observe(&s_policy, kind, g_psx_fatal_reason.load() != nullptr);
    if (granted) {
      // Holds the kind of the last granted dump, not the verdict of the last tick, and is set
      // before the dump is written.
      s_last_kind.store(granted);
      freeze_dump_policy_record_result(&s_policy, granted, freeze_dump_write(granted));
    }
    s_policy_written.store(s_policy.dumps_written);
    s_policy_failed.store(s_policy.dumps_failed);
    s_policy_suppressed.store(s_policy.suppressed);
  }
  write_heartbeat_file();
}

namespace {

void heartbeat_thread(void*) {
  s_thread_tid.store(plat_thread_kernel_id());
  // Gives this thread its own signal stack, so a fault handler has room to run even if the normal
  // stack is exhausted. It is released on the same thread after the loop.
  plat_fault_thread_altstack();
  while (!s_stopping.load()) {
    freeze_heartbeat_tick();
    // In slices, so a stop at exit waits a few milliseconds, not a tick.
    for (uint64_t slept = 0; slept < kTickUs && !s_stopping.load(); slept += kStopSliceUs) plat_sleep_us(kStopSliceUs);
  }
  plat_fault_thread_altstack_release();
}

// At exit: the thread ends and gives its signal stack back (an exit from the
// thread itself, which cannot wait for itself, leaves it running).
void stop_at_exit() {
  // Also covers a second call, since s_thread is cleared after the join.
  if (!s_thread || s_thread_tid.load() == plat_thread_kernel_id()) return;
  s_stopping.store(1);
  plat_thread_join(s_thread);
  s_thread = nullptr;
}

}  // namespace

// Call it on the emulation thread: the caller's id becomes the target of the stack captures. Later
// calls do nothing. The name, the thread id and the capture support are set up before the thread
// starts, because its first tick may already use them.
void freeze_heartbeat_start(const char* backend) {
  if (s_started.exchange(1)) return;
  if (backend && backend[0]) std::snprintf(s_backend, sizeof s_backend, "%s", backend);
  s_main_tid.store(plat_thread_kernel_id());
  plat_stack_capture_install();
  s_thread = plat_thread_start(heartbeat_thread, nullptr, "psx-heartbeat");
  if (s_thread) std::atexit(stop_at_exit);
}

void freeze_heartbeat_set_paused(int flag) { s_paused.store(flag ? 1 : 0); }

void freeze_heartbeat_fatal_dump(const char*) {
  // The exchange lets only the first call through, so a fatal error raised again while the dump is
  // being written does not start another.
  if (s_fatal_dumped.exchange(1)) return;
  freeze_dump_write(kWedgeFatal);
}

int freeze_heartbeat_ring_count() { return s_ring_count.load(); }
int freeze_heartbeat_last_kind() { return s_last_kind.load(); }
FreezeDumpPolicy freeze_heartbeat_policy() { return s_policy; }

// Leaves the pause flag, the thread and the dump sequence as they are, so dumps made after a reset
// still get new numbers. The old samples stay in the ring but no longer count.
void freeze_heartbeat_reset_for_test() {
  s_ring_count.store(0);
  s_last_kind.store(0);
  s_tick = 0;
  s_policy = FreezeDumpPolicy{};
  s_policy_written.store(0);
  s_policy_failed.store(0);
  s_policy_suppressed.store(0);
  s_fatal_dumped.store(0);
}

// ---- freeze_check --------------------------------------------------------------------------

namespace {

void cmd_freeze_check(int id, const char* req) {
  int window = json_get_int(req, "window", 256);
  // The upper bound equals the size of bins. Even if every entry names a different function, the
  // histogram cannot run past the array.
  window = std::clamp(window, 1, 65536);
  const Diag d = read_diag();
  const uint64_t checks = d.checks, cooldown = d.cooldown, entries = d.entries, reentry = d.reentry;
  const uint32_t dispatches = d.dispatches, in_exc = d.in_exc;
  const int pending = d.pending, countdown = d.countdown, card = d.card;
  const uint16_t stat = d.stat, ctrl = d.ctrl;
  const SioIrqEntry* irq_ring = nullptr;
  uint32_t irq_idx = 0;
  const uint32_t sio_irq_total = sio_get_irq_ring(&irq_ring, &irq_idx);
  uint64_t ng_depth = 0, ng_rfe = 0, ng_esc = 0, ng_iec = 0;
  psx_interrupt_nestgate_diag(&ng_depth, &ng_rfe, &ng_esc, &ng_iec);
  // The newest window function entries: bounds and a histogram.
  const TraceRing& ring = s_trace_rings[kRingFnEntry];
  const FnEntryRecord* recs = static_cast<const FnEntryRecord*>(ring.buf);
  uint32_t fmin = 0, fmax = 0;
  struct Bin {
    uint32_t func;
    uint32_t count;
  };
  // Half a megabyte, too much for a stack. Static storage works because the command runs on one
  // thread only, and nbins starts at 0 each time, so old contents are not read.
  static Bin bins[65536];
  int nbins = 0;
  if (recs && ring.capacity) {
    // Sequence number of the oldest entry to look at. The modulo below turns sequence numbers into
    // slots.
    const uint64_t first = debug_ring_first(ring.total, ring.capacity, uint32_t(window));
    bool any = false;
    for (uint64_t s = first; s < ring.total; ++s) {
      const uint32_t fn = recs[s % ring.capacity].func;
      if (!any || fn < fmin) fmin = fn;
      if (!any || fn > fmax) fmax = fn;
      any = true;
      int k = 0;
      while (k < nbins && bins[k].func != fn) ++k;
      if (k == nbins) bins[nbins++] = Bin{fn, 0};
      ++bins[k].count;
    }
    // Busiest functions first, so a full reply loses the rarest ones. Equal counts are ordered by
    // address, which keeps the output repeatable.
    std::sort(bins, bins + nbins,
              [](const Bin& a, const Bin& b) { return a.count != b.count ? a.count > b.count : a.func < b.func; });
  }
  char buf[8192];
  Out o;
  o.buf = buf;
  o.cap = sizeof buf;
  // The counters are read directly here, without rl, since this command runs on the thread that
  // changes them.
  o.printf("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
           "\"dispatch_count\":%u,\"in_exception\":%u,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
           "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,"
           "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\","
           "\"i_mask\":\"0x%08X\",",
           id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)checks, dispatches, in_exc,
           (unsigned long long)cooldown, (unsigned long long)entries, (unsigned long long)reentry, pending, countdown,
           stat, ctrl, card, psx_irq_stat(), psx_irq_mask());
  o.printf("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%d,"
           "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":%u,"
           "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
           "\"dirty_ram_guard_yields\":%llu,\"slice_fired\":%llu,\"slice_irq_taken\":%llu,"
           "\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\",\"slice_first_insn\":\"0x%08X\","
           "\"slice_committed\":%u,\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\","
           "\"slice_entry_deliverable\":%d,",
           g_async_rfe_resume_pc, g_dirty_safe_resume_pc, g_async_rfe_resume_pc ? 1 : 0,
           (unsigned long long)g_async_rfe_fire_count, (unsigned long long)g_sentinel_reach_dirty,
           (unsigned long long)g_sentinel_reach_traps, g_sentinel_reach_async,
           (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
           (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
           (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken, g_slice_last_block,
           g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
           g_slice_last_imask, g_slice_last_sr, g_slice_entry_deliverable);
  o.printf("\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%d,\"mc_max_state\":%u,\"mc_aborts\":%u,"
           "\"mc_read_done\":%u,\"tx_writes\":%u,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,"
           "\"step_count\":0,\"run_to\":0,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\","
           "\"recent_func_max\":\"0x%08X\",\"recent_total\":%llu,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\","
           "\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":0,\"pczero_async_rfe\":0,\"pczero_dirty_safe\":0,"
           "\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
           "\"hist\":[",
           (unsigned long long)ring.total, sio_irq_total, sio_get_seq(), sio_get_mc_max_state(),
           sio_get_mc_abort_count(), sio_get_mc_read_done(), sio_get_tx_writes(),
           (unsigned long long)psx_cycle_count, (unsigned long long)s_frame_count, s_paused.load(),
           debug_server_is_connected(), window, fmin, fmax, (unsigned long long)ring.total,
           (unsigned long long)g_pczero_count, g_pczero_addr, g_pczero_ra, (unsigned long long)ng_depth,
           (unsigned long long)ng_rfe, (unsigned long long)ng_esc, (unsigned long long)ng_iec);
  // The longest entry, with its comma and a count of 65536, takes 36 bytes. Stopping below 64
  // leaves at least 28 after the last one, enough for the closing brackets.
  for (int i = 0; i < nbins && !o.over && o.room() >= 64; ++i)
    o.printf("%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", bins[i].func, bins[i].count);
  o.over = false;
  o.printf("]}");
  debug_server_send_line(buf);
}

}  // namespace

// The pair of nulls marks the end of the table.
const DebugCommand g_debug_freeze_commands[] = {
    {"freeze_check", cmd_freeze_check},
    {nullptr, nullptr},
};
