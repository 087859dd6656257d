// Function-entry trace, called by the dispatcher at the start of every
// dispatch before the target runs, and by the interpreter for every call it
// runs in place. It feeds the dispatch tail and the stack-domain ring, runs
// the per-entry hooks of the mod runtime, the text translation and the
// parity trace, latches the moment the title's own code first runs ("game
// started"), freezes the interpreter's instruction record on a call into
// the lowest page, and records entries of armed targets into the large
// function-entry ring.
//
// Beside it, the interpreter's call and return hooks feed the function entry
// and exit rings through a shadow call stack: an entry pushes its return
// address and sp; a JR to the return address of an entry with the same sp
// is that entry's exit.
//
// Emulation thread only; nothing here allocates or locks on the hook paths.
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/traps.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/disc/cdrom.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/translated_image.h"
#include "runtime/state/boot_state_capture_jobs.h"
#include "runtime/text/text_xlate.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// The dispatch tail and the stack-domain ring (read by the crash report);
// their records are in debug_internal.h.
DispTailEntry g_disp_tail[kDispTail];
uint64_t g_disp_tail_seq;
SpDomEntry g_spdom_ring[kSpDomRing];
uint64_t g_spdom_seq;

FntraceEntry* g_fntrace_ring;
uint64_t g_fntrace_seq;
FnTraceState s_fn;

namespace {

uint32_t s_spdom_prev_sp;
int s_hooks_text_only;  // the interpreter's call hooks serve only the text translation
uint64_t s_last_flattened;
int s_env_all = -1;  // PSX_FNTRACE_ALL, read at the first entry

// The shadow call stack of the function entry ring.
constexpr int kFnStackMax = 1024;
constexpr int kFnReturnSearch = 64;
struct FnFrame {
  uint32_t ra, sp, func;
  uint64_t entry_seq;  // kFnNoExit when the entry was filtered out
};
FnFrame s_fn_stack[kFnStackMax];

uint32_t guest_word(uint32_t addr) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram || (addr & 0x1F800000u)) return 0;
  uint32_t w;
  std::memcpy(&w, ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask & ~3u), 4);
  return w;
}

uint32_t parity_read(void*, uint32_t addr) { return guest_word(addr); }

}  // namespace

bool fntrace_ring_ensure() {
  if (!g_fntrace_ring) g_fntrace_ring = static_cast<FntraceEntry*>(std::calloc(kFntraceRing, sizeof(FntraceEntry)));
  return g_fntrace_ring != nullptr;
}

void fntrace_hooks_refresh() {
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  const int recorders = listening || fntrace_arm_count() || fntrace_arm_records_all() || g_insn_freeze_addr;
  // The text translation acts at function entries, so while it is on the
  // interpreter must report every call; with nothing else reading them,
  // its calls go to the translation alone (the interpreter feeds none of
  // the rings while the hooks are off either).
  s_hooks_text_only = !recorders && text_xlate_entry_hook_wanted();
  g_fntrace_hooks = recorders ? 1 : s_hooks_text_only ? kFntraceHooksCallsOnly : 0;
}

void fntrace_set_game_range(uint32_t entry, uint32_t) {
  g_fntrace_game_started = 0;
  g_fntrace_game_entry_phys = entry & 0x1FFFFFFFu;
}

void fntrace_restore_game_started(int flag) { g_fntrace_game_started = flag ? 1 : 0; }

void fntrace_game_started_check(CPUState* ctx, uint32_t target) {
  if (g_fntrace_game_started || !g_fntrace_game_entry_phys) return;
  // The entry itself, or (with a translated image) any translated title
  // function whose code is still the code that was translated: a title that
  // was started before the trace saw its entry is still recognised.
  bool entered = (target & 0x1FFFFFFFu) == g_fntrace_game_entry_phys ||
                 (dirty_ram_text_image_registered() && psx_game_address_in_text(target) &&
                  psx_game_text_native_ok(target));
  if (!entered) return;
  g_fntrace_game_started = 1;
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  cdrom_notify_game_started();
  // The executable the BIOS loaded is in RAM now: the mod plan's writes.
  mod_runtime_on_executable_loaded();
  boot_state_trigger_capture(ctx);
}

void fntrace_clear() { g_fntrace_seq = 0; }

void fntrace_record(CPUState* ctx, uint32_t target) {
  mod_runtime_on_dispatch(target);
  const uint32_t sp = ctx ? ctx->r[29] : 0, ra = ctx ? ctx->r[31] : 0;
  const uint64_t cycle = psx_get_cycle_count();
  g_disp_tail[g_disp_tail_seq++ % kDispTail] = DispTailEntry{cycle, target, ra, sp};
  if (ctx) {
    if (s_spdom_prev_sp && ((s_spdom_prev_sp ^ sp) > 0xFFFFu)) {
      uint32_t tcbp = guest_word(0x108);
      SpDomEntry& e = g_spdom_ring[g_spdom_seq % kSpDomRing];
      e = SpDomEntry{g_spdom_seq, cycle, s_spdom_prev_sp, sp, target, ra, tcbp ? guest_word(tcbp) : 0,
                     uint32_t(s_frame_count)};
      ++g_spdom_seq;
    }
    s_spdom_prev_sp = sp;
    text_xlate_on_dispatch(ctx, target);
  }
  if (parity_trace_is_armed()) parity_trace_record(0, target, ra, sp, target, parity_read, nullptr);
  if (g_psx_bail_flattened != s_last_flattened) {
    s_last_flattened = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, sp, target, ra);
  }
  fntrace_maybe_mark_game_started(ctx, target);
  const int was_frozen = g_insn_log_frozen;
  if ((target & 0x1FFFFFFFu) < 0x40u) g_insn_log_frozen = 1;
  if (s_env_all < 0) {
    const char* v = std::getenv("PSX_FNTRACE_ALL");
    s_env_all = v && *v && v[0] != '0';
    if (s_env_all) fntrace_arm(0xFFFFFFFFu);
  }
  if (was_frozen || !ctx || !(fntrace_arm_records_all() || fntrace_arm_has(target))) return;
  call_focus_record(ctx, target);
  if (!g_fntrace_ring) return;
  const uint32_t* r = ctx->r;
  g_fntrace_ring[g_fntrace_seq++ % kFntraceRing] =
      FntraceEntry{uint32_t(s_frame_count), target, r[31], r[4], r[5], r[6], r[7], r[19], r[29]};
}

// ---- function entry and exit rings -------------------------------------------------------

static __attribute__((noinline)) void interp_call_recorded(CPUState* ctx, uint32_t target, uint32_t ra);

// The text-only case stays a bare tail call: it runs for every call the
// interpreter makes while a translation table is loaded.
void fntrace_interp_call(CPUState* ctx, uint32_t target, uint32_t ra) {
  if (s_hooks_text_only) {
    if (ctx) text_xlate_on_dispatch(ctx, target);
    return;
  }
  interp_call_recorded(ctx, target, ra);
}

static void interp_call_recorded(CPUState* ctx, uint32_t target, uint32_t ra) {
  fntrace_record(ctx, target);
  if (g_callret_armed) callret_note_call(ctx, target, ra);
  ++s_fn.direct_seen;
  if (!ctx) {
    ++s_fn.direct_no_cpu;
    return;
  }
  if (!s_fn.active) return;
  TraceRing& ring = s_trace_rings[kRingFnEntry];
  const uint32_t* r = ctx->r;
  uint64_t seq = kFnNoExit;
  if (target >= s_fn_filter_lo && target < s_fn_filter_hi) {
    if (ring.buf) {
      seq = ring.total++;
      static_cast<FnEntryRecord*>(ring.buf)[seq % ring.capacity] =
          FnEntryRecord{seq,   target, ra,    r[4],  r[5],  r[6],  r[7], r[9], r[16], r[17], r[18], r[19],
                        uint32_t(s_fn.stack_top), uint32_t(s_frame_count), kFnNoExit};
    }
  } else {
    ++s_fn.direct_filtered;
  }
  if (s_fn.stack_top >= kFnStackMax) {
    ++s_fn.stack_overflows;
    return;
  }
  s_fn_stack[s_fn.stack_top++] = FnFrame{ra, r[29], target, seq};
}

void fntrace_interp_return(CPUState* ctx, uint32_t target, int via_ra) {
  if (g_callret_armed) callret_note_return(ctx, target);
  if (!s_fn.active || !ctx) return;
  const uint32_t sp = ctx->r[29];
  int low = s_fn.stack_top > kFnReturnSearch ? s_fn.stack_top - kFnReturnSearch : 0;
  for (int i = s_fn.stack_top - 1; i >= low; --i) {
    const FnFrame& f = s_fn_stack[i];
    if (f.ra != target || f.sp != sp) continue;
    // Frames above the match were left without their own return.
    s_fn.stack_top = i;
    if (f.entry_seq == kFnNoExit) return;
    TraceRing& out = s_trace_rings[kRingFnExit];
    if (!out.buf) return;
    const uint64_t seq = out.total++;
    static_cast<FnExitRecord*>(out.buf)[seq % out.capacity] =
        FnExitRecord{seq, f.entry_seq, f.func, ctx->r[2], ctx->r[3], uint32_t(i), uint32_t(s_frame_count)};
    TraceRing& in = s_trace_rings[kRingFnEntry];
    if (in.buf) {
      FnEntryRecord& e = static_cast<FnEntryRecord*>(in.buf)[f.entry_seq % in.capacity];
      if (e.seq == f.entry_seq) e.exit_seq = seq;
    }
    return;
  }
  if (via_ra) ++s_fn.unmatched_returns;
}

void fntrace_interp_jump(CPUState* ctx, uint32_t) {
  // The caller's frame is torn down and its return address restored: the
  // jump hands the return to another function.
  if (!s_fn.active || !ctx || s_fn.stack_top <= 0) return;
  const FnFrame& f = s_fn_stack[s_fn.stack_top - 1];
  if (ctx->r[29] == f.sp && ctx->r[31] == f.ra) ++s_fn.tail_calls;
}

void fn_trace_clear() {
  const int32_t active = s_fn.active;
  s_fn = FnTraceState{};
  s_fn.active = active;
  for (int k : {int(kRingFnEntry), int(kRingFnExit)}) {
    TraceRing& r = s_trace_rings[k];
    if (r.buf)
      std::memset(r.buf, 0, size_t(r.capacity) * (k == kRingFnEntry ? sizeof(FnEntryRecord) : sizeof(FnExitRecord)));
    r.total = 0;
  }
}
