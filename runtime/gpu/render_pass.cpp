// Render-pass transactions. A pass is checked (arguments, session state,
// the renderer's availability), the renderer opens its pass target, the
// machine is checkpointed (CPU context, RAM, scratchpad, instruction-cache
// tags, interrupt and timer state, DMA, counters and the host's nesting
// state; the GPU core, the GTE precision layer, the guest-time freeze and the
// mod arenas keep their own copies), guest time is frozen under a cycle
// watchdog, the caller's draw callback runs guest code, and the checkpoint
// is put back. With PSX_RENDER_PASS_VERIFY a state hash before and after
// proves that nothing leaked.
//
// Invariants:
// - every exit after the renderer target opened closes it; every exit after
//   the checkpoint restores it; the guest never observes a pass;
// - the abort target is armed only while the draw callback runs; the
//   watchdog and the device-read gate jump to it from deep inside guest
//   code, so no frame between the callback and those points may hold an
//   object with a destructor, and render_transaction keeps what it needs
//   after the jump in module state;
// - faults (watchdog overruns, refused device reads, refused VRAM writes)
//   that add up to 8 switch passes off until the next session.
//
// Emulation thread only. The RAM and DMA copies are kept between passes and
// only grown.
#include "runtime/gpu/render_pass.h"

#include "runtime/checksum/fnv1a.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/device_table.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/timers.h"
#include "runtime/debug/frame_trace.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gpu/render_pass_internal.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/lockstep.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/overlay/psx_precise_slice.h"
#include "runtime/platform/host_time.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

RenderPassStats s_stats;
RenderStereoStats s_stereo;
uint64_t s_plan_serial;
int s_capture_only, s_capture_pair;
// Set when an eye succeeds and its checkpoint may serve the next eye; read in step 7 of
// render_transaction.
int s_baseline_ready;
int s_pair_busy;
// The eye being traced, 0 or 1, or -1 outside a traced eye. Each exit of render_transaction that
// follows its setting puts it back to -1.
int s_sub_eye = -1;
uint32_t s_sub_open;
uint64_t s_sub_ticks[29];

GpuHostHooks g_gpu_host_hooks;

namespace {

constexpr uint64_t kWatchdogDefaultCycles = 8000000, kWatchdogMinCycles = 1000;
constexpr uint64_t kSpanInsnLimit = 1000000;
constexpr uint32_t kFaultsToDisable = 8;
constexpr uint32_t kMessagesShown = 4;
constexpr uint64_t kHashBasis = 0x14650fb0739d0383ull;
constexpr size_t kAbortDetailBytes = 192;

// ---- renderer -------------------------------------------------------------------------
const RenderPassRendererOps* s_ops_override;

// Looked up at each call, so a table installed by render_pass_set_renderer takes effect at once,
// and passing null there returns to the GL table.
const RenderPassRendererOps& ops() { return s_ops_override ? *s_ops_override : g_gl_render_pass_ops; }

// A renderer may leave table entries null. A missing availability check counts as not ready, so
// that kind of pass is refused instead of being started.
int r_unavailable(int kind) {
  const RenderPassRendererOps& o = ops();
  int (*fn)() = kind == kRenderKindPass         ? o.pass_unavailable
                : kind == kRenderKindStereo     ? o.stereo_unavailable
                : kind == kRenderKindLocalView  ? o.local_view_unavailable
                                                : o.local_pair_unavailable;
  return fn ? fn() : kRenderPassNotReady;
}
void r_begin_diag(RenderPassRendererDiag* out) {
  *out = RenderPassRendererDiag{};
  if (ops().pass_begin_diag) ops().pass_begin_diag(out);
}
uint64_t r_leaks() { return ops().pass_leaks ? ops().pass_leaks() : 0; }
int r_verify_vram() { return ops().pass_verify_vram ? ops().pass_verify_vram() : 1; }
// Without the operation, discarding an eye succeeds and keeping one fails, because there is
// nothing that could have stored the picture.
int r_stereo_end(int eye, int keep) { return ops().stereo_end ? ops().stereo_end(eye, keep) : !keep; }
int r_local_view_end(int commit) { return ops().local_view_end ? ops().local_view_end(commit) : 0; }
void r_pass_end(uint32_t phase, int keep) {
  if (ops().pass_end) ops().pass_end(phase, keep);
}
void r_scene_prims(uint32_t* prims, uint32_t* tex) {
  *prims = *tex = 0;
  if (ops().scene_prim_counts) ops().scene_prim_counts(prims, tex);
}
uint64_t r_uploaded() { return ops().uploaded_pixels ? ops().uploaded_pixels() : 0; }

// ---- checkpoint -----------------------------------------------------------------------
// The host's nesting state around guest code: taken at the checkpoint, at an
// abort and after a verified span, and compared.
struct HostNestingRecord {
  int32_t call_unit_depth;
  int32_t dma_exec_depth;
  int32_t dma_cur_ch;
  int32_t host_store_depth;
  uint32_t dma_cur_madr, dma_cur_bcr, dma_initiator_pc;
  int32_t interp_active;
  int32_t exec_phase;
  int32_t precise_mode;
  uint32_t safe_resume_pc;
  DirtyRamLoadDelay ld_delay;
  uint32_t native_depth, native_inprogress;
  void (*flush_hook)();
  ModFunctionEntryContext mod_context;
  int32_t host_call_depth;
  GteRenderPose pose;
  uint32_t span_lo, span_hi;
};

// The fixed-size part of the checkpoint; RAM and DMA state sit in s_ram_copy and s_dma_copy. There
// is one instance, so passes can't nest, which s_nesting enforces through the status check.
struct Checkpoint {
  CPUState cpu;
  uint8_t scratchpad[kPsxScratchpadBytes];
  uint32_t icache_tv[kIcacheEntries];
  uint32_t i_stat, i_mask;
  uint32_t cycles_since_vblank;
  uint16_t timer_counts[3], timer_targets[3];
  uint32_t timer_modes[3], timer_toggles[3], timer_fractions[3];
  // Sizes at the time of saving. The restore copies by them, and a pair's later eye compares them
  // with the present sizes before it reuses the buffers.
  uint32_t dma_bytes, ram_bytes;
  uint64_t store_count, mmio_count[2];
  uint32_t last_store_pc, current_func;
  int32_t dispatch_depth;
  uint32_t call_bail;
  HostNestingRecord nesting;
};

Checkpoint s_ck;
uint8_t* s_ram_copy;
size_t s_ram_copy_cap;
uint8_t* s_dma_copy;
uint32_t s_dma_copy_bytes;
PsxCycleSpanSave s_freeze;

int s_nesting;
CPUState* s_pass_cpu;
// True only while s_abort_jmp refers to a live render_transaction frame inside its draw callback.
// Jumping at another time would use a dead or stale target.
int s_abort_armed;
jmp_buf s_abort_jmp;
// Remembers a refused read independently of the jump, so the pass fails even if control comes back
// normally.
int s_device_read_fault;
int s_local_scope;
uint64_t s_leaks_before;
// Set by a successful plan and cleared by the first pass whose target opens, so that pass alone is
// announced to the renderer as the start of a generation.
int s_open_generation;
uint32_t s_plan_period = 2;
// With the three values below, a signature of the state the last pass left behind. If plan, cycle
// count and store count still agree, the next begin is told that it may reuse what the renderer
// holds.
int s_restored_valid;
uint64_t s_restored_plan, s_restored_cycle, s_restored_stores;
char s_abort_detail[kAbortDetailBytes];
int s_baseline_state = -1;  // PSX_STEREO_BASELINE: -1 unread
int s_verify = -1;          // PSX_RENDER_PASS_VERIFY: -1 unread
uint64_t s_watchdog_limit;  // 0 until the first pass
int s_netplay_allowed;
double s_ms_per_tick, s_us_per_tick;
RenderPassAttempt s_attempt;

// What the transaction carries across the abort jump (module state, not
// locals, so that nothing depends on what setjmp kept in registers).
struct PassRun {
  uint64_t t_start, t_span, t_span_end, t_end, t_restore;
  uint64_t span_start_cycle;
  uint64_t pre_hash;
  int result;
  int baseline_used;
  int traced;
  uint32_t prims0, tex0;
  uint64_t uploads0;
};
PassRun s_run;

void take_nesting(HostNestingRecord* r) {
  std::memset(r, 0, sizeof *r);
  r->call_unit_depth = g_call_unit_depth;
  r->dma_exec_depth = g_dma_exec_depth;
  r->dma_cur_ch = g_dma_cur_ch;
  r->host_store_depth = g_host_store_depth;
  r->dma_cur_madr = g_dma_cur_madr;
  r->dma_cur_bcr = g_dma_cur_bcr;
  r->dma_initiator_pc = g_dma_initiator_pc;
  r->interp_active = g_dirty_interp_active;
  r->exec_phase = g_exec_phase;
  r->precise_mode = g_precise_mode;
  r->safe_resume_pc = g_dirty_safe_resume_pc;
  dirty_ram_ld_delay_save(&r->ld_delay);
  overlay_loader_native_nesting(&r->native_depth, &r->native_inprogress);
  r->flush_hook = g_overlay_flush_pending_cycles;
  mod_runtime_function_entry_context_save(&r->mod_context);
  r->host_call_depth = psx_snapshot_host_call_depth();
  gte_render_pose_get(&r->pose);
  dirty_ram_span_get(&r->span_lo, &r->span_hi);
}

// The comparison of a verified span: everything but the pose and the DMA
// transfer words, which a balanced span may legitimately leave changed
// (the restore puts them back either way).
bool nesting_balanced(const HostNestingRecord& a, const HostNestingRecord& b) {
  // The pending load delay and the safe resume address are not compared here either; abort_detail
  // reports on the load delay after an abort.
  return a.call_unit_depth == b.call_unit_depth && a.dma_exec_depth == b.dma_exec_depth &&
         a.dma_cur_ch == b.dma_cur_ch && a.host_store_depth == b.host_store_depth &&
         a.interp_active == b.interp_active && a.exec_phase == b.exec_phase && a.precise_mode == b.precise_mode &&
         a.native_depth == b.native_depth && a.native_inprogress == b.native_inprogress &&
         a.flush_hook == b.flush_hook && a.span_lo == b.span_lo && a.span_hi == b.span_hi &&
         a.mod_context.depth == b.mod_context.depth && a.mod_context.current_plugin == b.mod_context.current_plugin &&
         a.mod_context.replacement_depth == b.mod_context.replacement_depth &&
         a.host_call_depth == b.host_call_depth;
}

// Needed above all after an abort: the jump skips the code that would have lowered these depths
// and flags on the way out, so they are set from the record instead of being unwound.
void restore_nesting(const HostNestingRecord& r) {
  g_call_unit_depth = r.call_unit_depth;
  g_dma_exec_depth = r.dma_exec_depth;
  g_dma_cur_ch = r.dma_cur_ch;
  g_host_store_depth = r.host_store_depth;
  g_dma_cur_madr = r.dma_cur_madr;
  g_dma_cur_bcr = r.dma_cur_bcr;
  g_dma_initiator_pc = r.dma_initiator_pc;
  g_dirty_interp_active = r.interp_active;
  g_exec_phase = r.exec_phase;
  g_precise_mode = r.precise_mode;
  g_dirty_safe_resume_pc = r.safe_resume_pc;
  dirty_ram_ld_delay_restore(&r.ld_delay);
  overlay_loader_set_native_nesting(r.native_depth, r.native_inprogress);
  g_overlay_flush_pending_cycles = r.flush_hook;
  mod_runtime_function_entry_context_restore(&r.mod_context);
  psx_snapshot_host_call_restore(r.host_call_depth);
  gte_render_pose_set(&r.pose);
  dirty_ram_span_set(r.span_lo, r.span_hi);
}

// The full checkpoint; the failure name, or null.
const char* checkpoint_take(CPUState* cpu) {
  const uint32_t ram_bytes = memory_get_ram_bytes();
  if (s_ram_copy_cap < ram_bytes) {
    // The result goes to a temporary because a failed realloc leaves the old block allocated;
    // s_ram_copy and its capacity still describe it.
    uint8_t* grown = (uint8_t*)std::realloc(s_ram_copy, ram_bytes);
    if (!grown) return "checkpoint_ram";
    s_ram_copy = grown;
    s_ram_copy_cap = ram_bytes;
  }
  if (!s_dma_copy) {
    uint32_t n = dma_snapshot_bytes();
    // malloc(0) may return null, which the next line would take for a failed allocation.
    s_dma_copy = (uint8_t*)std::malloc(n ? n : 1);
    if (!s_dma_copy) return "checkpoint_dma";
    s_dma_copy_bytes = n;
  }
  if (!gpu_pass_checkpoint_save()) return "checkpoint_gpu";
  std::memcpy(&s_ck.cpu, cpu, sizeof(CPUState));
  std::memcpy(s_ram_copy, memory_get_ram_ptr(), ram_bytes);
  std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), kPsxScratchpadBytes);
  std::memcpy(s_ck.icache_tv, g_psx_icache_tv, sizeof s_ck.icache_tv);
  s_ck.i_stat = psx_irq_stat();
  s_ck.i_mask = psx_irq_mask();
  s_ck.cycles_since_vblank = interrupts_get_cycles_since_vblank();
  timers_get_snapshot(s_ck.timer_counts, s_ck.timer_modes, s_ck.timer_targets, s_ck.timer_toggles,
                      s_ck.timer_fractions);
  s_ck.dma_bytes = s_dma_copy_bytes;
  s_ck.ram_bytes = ram_bytes;
  dma_snapshot_write(s_dma_copy);
  s_ck.store_count = g_guest_store_count;
  s_ck.mmio_count[0] = g_mmio_access_count[0];
  s_ck.mmio_count[1] = g_mmio_access_count[1];
  s_ck.last_store_pc = g_debug_last_store_pc;
  s_ck.current_func = g_debug_current_func_addr;
  s_ck.dispatch_depth = g_psx_dispatch_depth;
  s_ck.call_bail = g_psx_call_bail;
  take_nesting(&s_ck.nesting);
  gte_precision_checkpoint_begin();
  return nullptr;
}

void checkpoint_restore(CPUState* cpu) {
  gpu_pass_checkpoint_restore();
  dma_snapshot_read(s_dma_copy, s_ck.dma_bytes);
  timers_set_snapshot(s_ck.timer_counts, s_ck.timer_modes, s_ck.timer_targets, s_ck.timer_toggles,
                      s_ck.timer_fractions);
  interrupts_set_cycles_since_vblank(s_ck.cycles_since_vblank);
  psx_irq_set_state(s_ck.i_stat, s_ck.i_mask);
  std::memcpy(memory_get_ram_ptr(), s_ram_copy, s_ck.ram_bytes);
  std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, kPsxScratchpadBytes);
  std::memcpy(g_psx_icache_tv, s_ck.icache_tv, sizeof s_ck.icache_tv);
  std::memcpy(cpu, &s_ck.cpu, sizeof(CPUState));
  // Comes after both the interrupt registers and the CPU context are back. Run earlier, its effect
  // on the context would be overwritten by the copy above.
  psx_irq_refresh_cause_ip2();
  // The raw copies above bypass the guest store path, so the counter is put back by hand.
  // render_transaction later compares it to detect guest stores between two passes.
  g_guest_store_count = s_ck.store_count;
  g_mmio_access_count[0] = s_ck.mmio_count[0];
  g_mmio_access_count[1] = s_ck.mmio_count[1];
  g_debug_last_store_pc = s_ck.last_store_pc;
  g_debug_current_func_addr = s_ck.current_func;
  g_psx_dispatch_depth = s_ck.dispatch_depth;
  g_psx_call_bail = s_ck.call_bail;
  restore_nesting(s_ck.nesting);
  render_pass_mod_arenas_rollback();
  gte_precision_checkpoint_rollback();
}

// ---- state hash -----------------------------------------------------------------------
uint64_t hash_bytes_one_at_a_time(uint64_t h, const void* p, size_t n) { return fnv1a64(h, p, n); }

// An empty section or a failed allocation leaves the hash as it was, so verification loses
// coverage of that section instead of stopping the pass.
uint64_t hash_section(uint64_t h, uint32_t bytes, void (*write)(uint8_t*)) {
  if (!bytes) return h;
  uint8_t* buf = (uint8_t*)std::malloc(bytes);
  if (!buf) return h;
  write(buf);
  h = fnv1a64_words(h, buf, bytes);
  std::free(buf);
  return h;
}
void write_mdec(uint8_t* b) { mdec_snapshot_write(b); }

// Sections are chained, so their order is part of the value. The hash has meaning only against
// another one from the same run, taken before and after a pass.
uint64_t state_hash(const CPUState* cpu) {
  uint64_t h = kHashBasis;
  h = fnv1a64_words(h, cpu->r, sizeof cpu->r);
  h = hash_bytes_one_at_a_time(h, &cpu->hi, 4);
  h = hash_bytes_one_at_a_time(h, &cpu->lo, 4);
  h = fnv1a64_words(h, cpu->cop0, sizeof cpu->cop0);
  h = fnv1a64_words(h, cpu->gte_data, sizeof cpu->gte_data);
  h = fnv1a64_words(h, cpu->gte_ctrl, sizeof cpu->gte_ctrl);
  h = fnv1a64_words(h, memory_get_ram_ptr(), memory_get_ram_bytes());
  h = fnv1a64_words(h, memory_get_scratchpad_ptr(), kPsxScratchpadBytes);
  h = fnv1a64_word(h, render_pass_mod_arenas_hash());
  h = fnv1a64_words(h, g_psx_icache_tv, sizeof g_psx_icache_tv);
  uint32_t irq[2] = {psx_irq_stat(), psx_irq_mask()};
  h = hash_bytes_one_at_a_time(h, irq, sizeof irq);
  uint32_t csv = interrupts_get_cycles_since_vblank();
  h = hash_bytes_one_at_a_time(h, &csv, sizeof csv);
  // The cycle count is part of the state, so the hash after a pass can match only once the freeze
  // has ended and guest time stands where it did.
  h = fnv1a64_word(h, psx_get_cycle_count());
  uint8_t gcs[kPsxGcsSnapshotBytes];
  psx_guest_cycle_scale_snapshot(gcs);
  h = fnv1a64_words(h, gcs, sizeof gcs);
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fractions[3];
  timers_get_snapshot(counts, modes, targets, toggles, fractions);
  for (int i = 0; i < 3; i++) {
    h = fnv1a64_word(h, counts[i]);
    h = fnv1a64_word(h, modes[i]);
    h = fnv1a64_word(h, targets[i]);
    h = fnv1a64_word(h, toggles[i]);
    h = fnv1a64_word(h, fractions[i]);
  }
  // The DMA section joins once a checkpoint has allocated its buffer. Both hashes of a pass are
  // taken after that point, so they cover the same sections.
  if (s_dma_copy) {
    uint32_t n = dma_snapshot_bytes();
    uint8_t* buf = n ? (uint8_t*)std::malloc(n) : nullptr;
    if (buf) {
      dma_snapshot_write(buf);
      h = fnv1a64_words(h, buf, n);
      std::free(buf);
    }
  }
  h = fnv1a64_word(h, gpu_pass_state_hash());
  // The drive's, the sound unit's and the serial port's sections, through
  // the device table.
  for (PsxStateSection s : {kStateSectionCdrom, kStateSectionSpu, kStateSectionSio}) {
    const PsxStateSectionOps& section = g_psx_state_sections[s];
    if (section.bytes && section.write) h = hash_section(h, section.bytes(), section.write);
  }
  h = hash_section(h, mdec_snapshot_bytes(), write_mdec);
  return h;
}

// ---- settings ---------------------------------------------------------------------------
bool verify_on() {
  if (s_verify < 0) {
    const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
    // Only the first character counts: unset, empty or starting with 0 means off. The answer is
    // cached and survives render_pass_reset_session.
    s_verify = v && v[0] && v[0] != '0';
  }
  return s_verify == 1;
}

uint64_t watchdog_limit() {
  // Zero can stand for unread because the parser never returns less than kWatchdogMinCycles.
  if (!s_watchdog_limit) {
    int lowered = 0;
    s_watchdog_limit = render_pass_watchdog_parse(std::getenv("PSX_RENDER_PASS_WATCHDOG"), &lowered);
    if (lowered)
      std::fprintf(stderr, "tolvane: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                   (unsigned long long)s_watchdog_limit);
  }
  return s_watchdog_limit;
}

// The two named modes are tested before the numeric split. Of the eye modes, 2 and 3 form the
// local pair and 0 and 1 the stereo pair; the low bit is the eye index in both.
int kind_of(int mode) {
  if (mode == kRenderModePlain) return kRenderKindPass;
  if (mode == kRenderModeLocalView) return kRenderKindLocalView;
  return mode >= 2 ? kRenderKindLocalPair : kRenderKindStereo;
}

bool is_eye(int mode) { return mode >= 0 && mode <= 3; }

double ms_since(uint64_t from, uint64_t to) { return (double)(to - from) * s_ms_per_tick; }
// A running average that takes the first sample whole and then gives each new one a tenth of the
// weight: 10 ms followed by a 20 ms sample becomes 11 ms.
double average(double old_value, double sample) { return old_value > 0.0 ? sample * 0.1 + old_value * 0.9 : sample; }

// Keeps a copy in the statistics, because s_attempt is cleared when the next attempt starts.
void refuse(const char* reason, int status) {
  s_attempt.reason = reason;
  s_attempt.status = status;
  s_stats.last_refusal = s_attempt;
}

// ---- faults -----------------------------------------------------------------------------
void append_detail(size_t* len, const char* fmt, long long a, long long b, int two) {
  if (*len >= kAbortDetailBytes - 1) return;
  char item[64];
  if (two) std::snprintf(item, sizeof item, fmt, a, b);
  else std::snprintf(item, sizeof item, fmt, a);
  int n = std::snprintf(s_abort_detail + *len, kAbortDetailBytes - *len, "%s%s", *len ? ", " : "", item);
  // snprintf returns the length it wanted, not what it wrote. Clamping to 191 keeps the next
  // offset inside the buffer and makes the check at the top skip further items.
  if (n > 0) *len = *len + (size_t)n < kAbortDetailBytes ? *len + (size_t)n : kAbortDetailBytes - 1;
}

// Builds the abort detail; 1 when anything differed.
int abort_detail(const HostNestingRecord& now, int32_t bb_defer_now) {
  const HostNestingRecord& ck = s_ck.nesting;
  size_t len = 0;
  s_abort_detail[0] = '\0';
  if (bb_defer_now != s_freeze.bb_defer)
    append_detail(&len, "cycle deferral %+lld", (long long)bb_defer_now - s_freeze.bb_defer, 0, 0);
  if (now.call_unit_depth != ck.call_unit_depth)
    append_detail(&len, "call unit %+lld", (long long)now.call_unit_depth - ck.call_unit_depth, 0, 0);
  if (now.native_depth != ck.native_depth)
    append_detail(&len, "shard stack %+lld", (long long)now.native_depth - (long long)ck.native_depth, 0, 0);
  if (now.flush_hook != ck.flush_hook) append_detail(&len, "shard cycle hook", 0, 0, 0);
  if (now.dma_exec_depth != ck.dma_exec_depth)
    append_detail(&len, "DMA depth %+lld", (long long)now.dma_exec_depth - ck.dma_exec_depth, 0, 0);
  if (now.host_store_depth != ck.host_store_depth)
    append_detail(&len, "host store depth %+lld", (long long)now.host_store_depth - ck.host_store_depth, 0, 0);
  if (now.interp_active != ck.interp_active) append_detail(&len, "interpreter flag", 0, 0, 0);
  if (now.precise_mode != ck.precise_mode) append_detail(&len, "precise flag", 0, 0, 0);
  if (now.exec_phase != ck.exec_phase) append_detail(&len, "exec phase %lld->%lld", now.exec_phase, ck.exec_phase, 1);
  if (now.ld_delay.armed != ck.ld_delay.armed || now.ld_delay.rt != ck.ld_delay.rt ||
      now.ld_delay.value != ck.ld_delay.value || now.ld_delay.age != ck.ld_delay.age)
    append_detail(&len, "pending load", 0, 0, 0);
  if (now.mod_context.depth != ck.mod_context.depth)
    append_detail(&len, "mod entries %+lld", (long long)now.mod_context.depth - ck.mod_context.depth, 0, 0);
  if (now.mod_context.current_plugin != ck.mod_context.current_plugin) append_detail(&len, "mod owner", 0, 0, 0);
  if (now.mod_context.replacement_depth != ck.mod_context.replacement_depth)
    append_detail(&len, "mod completion context", 0, 0, 0);
  if (now.host_call_depth != ck.host_call_depth)
    append_detail(&len, "host adapter depth %lld->%lld", ck.host_call_depth, now.host_call_depth, 1);
  if (now.span_hi != ck.span_hi) append_detail(&len, "guest span", 0, 0, 0);
  return len > 0;
}

void note_fault(const char* reason) {
  s_stats.faults++;
  if (s_stats.faults <= kMessagesShown)
    std::fprintf(stderr, "tolvane: render pass rolled back (%s%s%s)\n", reason,
                 s_abort_detail[0] ? "; restored skipped exits: " : "", s_abort_detail);
  // Cleared even when nothing was printed, so that a later fault of another sort doesn't show this
  // one's detail.
  s_abort_detail[0] = '\0';
  // Leaks are summed by the renderer's count, not once per pass: 3 overruns, 1 device read and a
  // single pass that adds 4 leaks reach the limit of 8.
  if (s_stats.watchdog + s_stats.vram_leaks + s_stats.device_reads >= kFaultsToDisable && !s_stats.disabled) {
    s_stats.disabled = 1;
    std::fprintf(stderr, "tolvane: render passes disabled for this session after %u faults\n", kFaultsToDisable);
  }
}

// Does not return while the callback runs. Otherwise it does nothing, so callers must finish their
// bookkeeping first and still have a sensible path after it.
void jump_to_abort() {
  if (!s_abort_armed) return;
  s_abort_armed = 0;
  std::longjmp(s_abort_jmp, 1);
}

void watchdog_overrun() {
  // The counters are set before the jump because nothing after it runs; account uses
  // watchdog_fired to name the fault.
  s_stats.watchdog++;
  s_stats.watchdog_fired = 1;
  if (s_stats.watchdog <= kMessagesShown && s_pass_cpu)
    std::fprintf(stderr, "tolvane: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->r[31], g_debug_last_store_pc);
  jump_to_abort();
}

void close_sub_stages() {
  s_sub_open = 0;
  std::memset(s_sub_ticks, 0, sizeof s_sub_ticks);
}

// The flag lives in three places, the mod runtime's and the widescreen code's included. Going
// through this function keeps them in step.
void set_local_scope(int on) {
  s_local_scope = on;
  g_psx_mod_local_view_scope = on;  // the mod runtime's copy (core_hooks.h)
  gpu_ws_set_local_view_scope(on);
}

// Accounting of a pass that did not end as a successful local view (eyes
// count as passes too; only a plain pass notes its cost and presents).
void account(int mode, int result, uint64_t new_leaks) {
  // One fault is noted per pass, with leaks ahead of the watchdog and the watchdog ahead of device
  // reads. A callback that merely declined matches none of these and adds no fault.
  const bool plain = mode == kRenderModePlain;
  if (plain && ops().pass_note_cost) ops().pass_note_cost(s_run.t_restore - s_run.t_start);
  if (result) {
    s_stats.passes++;
  } else if (new_leaks) {
    note_fault("VRAM write outside the pass rect");
  } else if (s_stats.watchdog_fired) {
    note_fault("guest-cycle watchdog");
  } else if (s_device_read_fault) {
    note_fault("read from an uncheckpointed device");
  }
  s_stats.watchdog_fired = 0;
  if (plain && ops().pass_service_presents) ops().pass_service_presents();
}

}  // namespace

// ---- public -------------------------------------------------------------------------------

uint64_t render_pass_watchdog_parse(const char* text, int* lowered) {
  // The variable can only lower the limit. "500000" gives 500000 and sets `lowered`; "500" is
  // under the minimum, "8000000" is not below the default and "5000x" has trailing text, so all
  // three give the default.
  if (lowered) *lowered = 0;
  if (!text || !*text) return kWatchdogDefaultCycles;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end || v < kWatchdogMinCycles || v >= kWatchdogDefaultCycles) return kWatchdogDefaultCycles;
  if (lowered) *lowered = 1;
  return v;
}

void render_pass_set_renderer(const RenderPassRendererOps* o) { s_ops_override = o; }
const RenderPassRendererOps* render_pass_renderer() { return &ops(); }

double render_pass_ms_per_tick() {
  if (s_ms_per_tick <= 0.0) {
    uint64_t f = psx_host_perf_frequency();
    // Falls back to 1.0 when the host reports no frequency, which avoids a division by zero; times
    // are then plain ticks.
    s_ms_per_tick = f ? 1000.0 / (double)f : 1.0;
  }
  return s_ms_per_tick;
}
double render_pass_us_per_tick() {
  if (s_us_per_tick <= 0.0) {
    uint64_t f = psx_host_perf_frequency();
    s_us_per_tick = f ? 1000000.0 / (double)f : 1.0;
  }
  return s_us_per_tick;
}

void render_pass_flush_overlay_cycles() {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
}

int render_pass_baseline_enabled() {
  if (s_baseline_state < 0) {
    const char* v = std::getenv("PSX_STEREO_BASELINE");
    // On unless the variable starts with 0. A restore mismatch on a reused baseline also turns it
    // off, until the session reset makes it unread again.
    s_baseline_state = !(v && v[0] == '0');
  }
  return s_baseline_state;
}

// Returns the first obstacle found, so a disabled session hides every later reason. During
// netplay, plain and stereo passes need the opt-in; local views require netplay, and local pairs
// exclude it.
int render_transaction_status(int kind) {
  if (s_stats.disabled) return kRenderPassDisabled;
  const int netplay = psx_sim_locked();
  if (kind == kRenderKindLocalView && !netplay) return kRenderPassNotAllowed;
  if (kind == kRenderKindLocalPair && netplay) return kRenderPassNotAllowed;
  if ((kind == kRenderKindPass || kind == kRenderKindStereo) && netplay && !s_netplay_allowed)
    return kRenderPassNotAllowed;
  if (psx_sim_rerun() || psx_core_selfcheck_resim_active() || psx_core_rewind_open() || g_ls_mode ||
      g_ls_replay_active)
    return kRenderPassNotAllowed;
  if (g_gpu_host_hooks.presentation_fast_forward && g_gpu_host_hooks.presentation_fast_forward())
    return kRenderPassFastForward;
  if (int a = r_unavailable(kind)) return a;
  // A pass may not start inside another one, under frozen guest time, in an exception handler or
  // in the middle of a GPU linked-list transfer.
  if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active())
    return kRenderPassBusy;
  return kRenderPassOk;
}

// Returns 1 only if the callback reported success and neither a fault, the renderer's close nor,
// for eyes, verification overruled it. The numbered steps depend on their order: each early exit
// undoes just what the steps before it have opened.
int render_transaction(CPUState* cpu, const RenderPassRequest* req, RenderPassDrawFn draw, void* user, int mode) {
  const int kind = kind_of(mode);
  const bool eye = is_eye(mode);
  const int e = mode & 1;
  // 1. The attempt record.
  std::memset(&s_attempt, 0, sizeof s_attempt);
  s_sub_eye = -1;
  close_sub_stages();
  // Counted before the checks, so refused requests get an attempt number too.
  s_attempt.attempt = ++s_stats.attempts;
  s_attempt.plan = s_plan_serial;
  s_attempt.guest_cycle = psx_get_cycle_count();
  // 2. Arguments.
  if (req && req->struct_size >= sizeof(RenderPassRequest)) {
    // The fields are read only when struct_size covers the whole request; a shorter one has just
    // its size recorded.
    s_attempt.struct_size = req->struct_size;
    s_attempt.arg = req->arg;
    s_attempt.x = req->x;
    s_attempt.y = req->y;
    s_attempt.w = req->w;
    s_attempt.h = req->h;
  } else if (req) {
    s_attempt.struct_size = req->struct_size;
  }
  if (!req || req->struct_size < sizeof(RenderPassRequest) || !cpu || !draw || !req->w || !req->h ||
      (mode == kRenderModePlain && (req->arg < 1 || req->arg > 65535))) {
    s_stats.refused_args++;
    refuse("arguments", render_transaction_status(kind));
    return 0;
  }
  const uint32_t arg = mode == kRenderModeLocalView ? 0 : req->arg;
  // 3. Status.
  if (int st = render_transaction_status(kind)) {
    s_stats.refused_status++;
    refuse("status", st);
    return 0;
  }
  // 4. Owed overlay cycles, the start time.
  render_pass_flush_overlay_cycles();
  // Read again because flushing the owed overlay cycles may have moved the count. The flush also
  // has to precede the checkpoint, so that those cycles belong to the guest and not to the pass.
  s_attempt.guest_cycle = psx_get_cycle_count();
  std::memset(&s_run, 0, sizeof s_run);
  s_run.t_start = psx_host_perf_counter();
  // Called for its side effect: ms_since uses the cached factor directly and would return zeros if
  // it had not been filled.
  render_pass_ms_per_tick();
  // 5. Trace baseline of an eye.
  if (eye && !s_capture_only && psx_frame_trace_enabled()) {
    r_scene_prims(&s_run.prims0, &s_run.tex0);
    s_run.uploads0 = r_uploaded();
    s_run.traced = 1;
    s_sub_eye = e;
  }
  // 6. The renderer's pass target.
  const int reuse = !s_open_generation && s_restored_valid && s_restored_plan == s_plan_serial &&
                    s_restored_cycle == psx_get_cycle_count() && s_restored_stores == g_guest_store_count;
  const RenderPassRendererOps& o = ops();
  int begun = 0;
  if (mode == kRenderModePlain)
    begun = o.pass_begin && o.pass_begin(req->x, req->y, req->w, req->h, s_open_generation, s_plan_period, reuse);
  else if (mode == kRenderModeLocalView)
    begun = o.local_view_begin && o.local_view_begin(req->x, req->y, req->w, req->h);
  else if (kind == kRenderKindLocalPair)
    begun = o.local_pair_begin && o.local_pair_begin(req->x, req->y, req->w, req->h, reuse);
  else
    begun = o.stereo_begin && o.stereo_begin(req->x, req->y, req->w, req->h, reuse);
  // No target is open and no checkpoint exists yet, so recording the renderer's reason is enough.
  // A generation opened by a plan stays open for the next attempt.
  if (!begun) {
    r_begin_diag(&s_attempt.gl);
    s_stats.refused_gl++;
    s_sub_eye = -1;
    refuse(s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin", s_attempt.gl.status);
    return 0;
  }
  s_open_generation = 0;
  // The leak counter is cumulative, so a pass is judged by the difference from this value.
  s_leaks_before = r_leaks();
  // 7. Checkpoint: a pair's later eye starts from the state the earlier one restored.
  const char* failure = nullptr;
  // The earlier eye has just restored the machine from s_ck and the RAM copy, so these still
  // describe the present state and copying all of RAM again can be skipped. A capture without its
  // pair flag takes the full path.
  if (eye && s_baseline_ready && render_pass_baseline_enabled() && !(s_capture_only && !s_capture_pair)) {
    // If a buffer is absent or a size has changed, the old copy can't be trusted to match and a
    // full checkpoint is taken. Otherwise only the GPU and precision checkpoints are opened anew.
    if (s_ram_copy && s_dma_copy && s_ck.ram_bytes == memory_get_ram_bytes() &&
        s_ck.dma_bytes == dma_snapshot_bytes()) {
      if (!gpu_pass_checkpoint_save()) failure = "checkpoint_gpu";
      else gte_precision_checkpoint_begin();
    } else {
      failure = checkpoint_take(cpu);
    }
    if (!failure) {
      s_run.baseline_used = 1;
      s_stereo.checkpoint_reuses++;
    }
  } else {
    failure = checkpoint_take(cpu);
    if (!failure) {
      s_stereo.checkpoint_saves++;
      s_stereo.checkpoint_ram_bytes += memory_get_ram_bytes();
    }
  }
  // The target from step 6 is open and must be closed without keeping the picture. There is no
  // complete checkpoint, so nothing is restored.
  if (failure) {
    r_begin_diag(&s_attempt.gl);
    s_stats.checkpoint_failures++;
    if (eye) r_stereo_end(e, 0);
    else if (mode == kRenderModeLocalView) r_local_view_end(0);
    else r_pass_end(0, 0);
    s_sub_eye = -1;
    refuse(failure, render_transaction_status(kind));
    return 0;
  }
  // 8. Projected geometry for eyes.
  if (eye && !s_capture_only && !gpu_render_projective_begin()) {
    r_begin_diag(&s_attempt.gl);
    r_stereo_end(e, 0);
    // From step 7 on, leaving early means restoring as well: the GPU and precision checkpoints are
    // open even though no guest code has run.
    checkpoint_restore(cpu);
    s_sub_eye = -1;
    refuse("projective_pgxp", render_transaction_status(kind));
    return 0;
  }
  // 9. The state before.
  s_run.pre_hash = verify_on() ? state_hash(cpu) : 0;
  // 10. The span starts.
  s_run.t_span = psx_host_perf_counter();
  // Makes render_transaction_status answer busy, so a pass requested from inside the callback is
  // refused before it can overwrite the single checkpoint and jump buffer.
  s_nesting = 1;
  s_device_read_fault = 0;
  s_run.span_start_cycle = psx_get_cycle_count();
  if (eye) {
    s_stereo.eye_cycle[e] = s_run.span_start_cycle;
    s_stereo.eye_hash[e] = s_run.pre_hash;
  }
  // 11, 12. Frozen guest time under the watchdog.
  psx_cycle_freeze_begin(&s_freeze, watchdog_limit(), watchdog_overrun);
  // 13. Local scope.
  if (mode == kRenderModeLocalView || kind == kRenderKindLocalPair ||
      (mode == kRenderModePlain && psx_sim_locked() && s_netplay_allowed))
    set_local_scope(1);
  // 14. Run, with the abort target armed around the callback only.
  if (setjmp(s_abort_jmp) == 0) {
    s_abort_armed = 1;
    s_pass_cpu = cpu;
    // The result goes to module state, since a local changed between setjmp and longjmp has no
    // dependable value after the jump.
    s_run.result = draw(cpu, user, arg) != 0;
    s_abort_armed = 0;
    if (!s_run.result) s_stats.declined++;
    if (verify_on()) {
      HostNestingRecord now;
      take_nesting(&now);
      // An unbalanced eye is dropped, while for the other modes the mismatch is only counted and
      // reported; the restore resets the nesting in either case.
      if (!nesting_balanced(now, s_ck.nesting)) {
        s_stats.verify_mismatch++;
        std::fprintf(stderr, "tolvane: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        if (eye) s_run.result = 0;
      }
    }
  } else {
    // 15. Aborted by the watchdog or the device-read gate.
    render_pass_flush_overlay_cycles();
    // Recorded before step 17 so that the comparison still sees which exits the jump skipped.
    HostNestingRecord now;
    take_nesting(&now);
    if (abort_detail(now, g_psx_cyc_bb_defer)) s_stats.nesting_repairs++;
    // Kept separately because note_fault clears s_abort_detail before a caller can ask for the
    // statistics.
    std::memcpy(s_stats.last_abort, s_abort_detail, sizeof s_stats.last_abort);
    s_run.result = 0;
  }
  // 16. Close.
  int result = s_run.result;
  close_sub_stages();
  // Has to be read before step 17 ends the freeze, after which the cycles spent by the span no
  // longer show in the count.
  s_stats.last_span_cycles = psx_get_cycle_count() - s_run.span_start_cycle;
  if (eye) gte_render_view_get(s_stereo.eye_view[e]);
  s_pass_cpu = nullptr;
  const uint64_t new_leaks = r_leaks() - s_leaks_before;
  // Overrules a callback that claims success: a refused read or a write outside the rectangle
  // means that the picture can't be relied on.
  if (s_device_read_fault || new_leaks) {
    result = 0;
    s_stats.vram_leaks += new_leaks;
  }
  s_run.t_span_end = psx_host_perf_counter();
  if (eye) {
    // The close is called for failed eyes too, with keep at 0. A kept eye that the renderer could
    // not store turns the whole pass into a failure.
    if (!r_stereo_end(e, result)) {
      s_stereo.reason = "eye_capture";
      result = 0;
    }
  } else if (mode == kRenderModeLocalView) {
    // The call stands first in the expression on purpose: with the operands swapped, a failed pass
    // would short-circuit and leave the view open.
    result = r_local_view_end(result) && result;
  } else {
    r_pass_end(result ? arg : 0, result);
  }
  s_run.t_end = psx_host_perf_counter();
  // 17. Restore.
  set_local_scope(0);
  // Harmless for modes that opened no scope, because it tests the open flag itself. It comes
  // before the restore, which rolls the precision layer back.
  gpu_render_projective_end();
  checkpoint_restore(cpu);
  // Guest time stays frozen until the machine is back, and s_nesting is cleared only afterwards,
  // so no new pass can start on a half-restored state.
  psx_cycle_freeze_end(&s_freeze);
  s_nesting = 0;
  // A local view that was committed changes what the renderer shows, so the next begin is not
  // offered reuse even if the guest's counters agree.
  s_restored_valid = !(mode == kRenderModeLocalView && result);
  s_restored_plan = s_plan_serial;
  s_restored_cycle = psx_get_cycle_count();
  s_restored_stores = g_guest_store_count;
  s_run.t_restore = psx_host_perf_counter();
  // 18. Phase averages.
  const double begin_ms = ms_since(s_run.t_start, s_run.t_span), span_ms = ms_since(s_run.t_span, s_run.t_span_end),
               end_ms = ms_since(s_run.t_span_end, s_run.t_end), restore_ms = ms_since(s_run.t_end, s_run.t_restore);
  s_stats.avg_begin_ms = average(s_stats.avg_begin_ms, begin_ms);
  s_stats.avg_span_ms = average(s_stats.avg_span_ms, span_ms);
  s_stats.avg_end_ms = average(s_stats.avg_end_ms, end_ms);
  s_stats.avg_restore_ms = average(s_stats.avg_restore_ms, restore_ms);
  // 19. Trace of the eye.
  if (s_run.traced) {
    // Each eye owns four consecutive trace stages for begin, span, end and restore: 2 to 5 for eye
    // 0 and 6 to 9 for eye 1.
    const unsigned base = e ? 6 : 2;
    const double us = 1000.0;
    psx_frame_trace_add(base + 0, (uint64_t)(begin_ms * us));
    psx_frame_trace_add(base + 1, (uint64_t)(span_ms * us));
    psx_frame_trace_add(base + 2, (uint64_t)(end_ms * us));
    psx_frame_trace_add(base + 3, (uint64_t)(restore_ms * us));
    uint32_t prims = 0, tex = 0;
    r_scene_prims(&prims, &tex);
    psx_frame_trace_draw(e, prims - s_run.prims0, tex - s_run.tex0);
    psx_frame_trace_eye_cycles(e, (uint32_t)s_stats.last_span_cycles);
    psx_frame_trace_gpu(2 * (r_uploaded() - s_run.uploads0), (uint32_t)new_leaks);
    s_sub_eye = -1;
    if (s_run.baseline_used) psx_frame_trace_flag(kFrameTraceBaselineReused);
  }
  s_sub_eye = -1;
  // 20. Verification.
  if (verify_on()) {
    // Taken after the restore and after the end of the freeze. Earlier, the cycle count alone
    // could make the two hashes differ.
    const uint64_t post = state_hash(cpu);
    s_stats.verify_checks++;
    if (post != s_run.pre_hash || !r_verify_vram()) {
      s_stats.verify_mismatch++;
      if (eye) {
        s_stereo.reason = "restore_verify";
        result = 0;
        // A stale baseline is one possible cause, so later eyes go back to a full checkpoint each,
        // until the session is reset.
        if (s_run.baseline_used && render_pass_baseline_enabled()) {
          s_baseline_state = 0;
          std::fprintf(stderr, "tolvane: pair baseline reuse disabled after a restore-verify mismatch\n");
        }
      }
      if (s_stats.verify_mismatch <= 8)
        std::fprintf(stderr, "tolvane: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                     (unsigned long long)s_run.pre_hash, (unsigned long long)post);
    }
  }
  // 21. The baseline for a pair's next eye.
  s_baseline_ready = eye && result && (!s_capture_only || s_capture_pair);
  // 22. Duration.
  s_stats.last_pass_ms = ms_since(s_run.t_start, psx_host_perf_counter());
  s_stats.avg_pass_ms = average(s_stats.avg_pass_ms, s_stats.last_pass_ms);
  // 23. Accounting.
  if (mode == kRenderModeLocalView && result) {
    // Returns before account, so a successful local view is not added to `passes`. It clears
    // watchdog_fired itself, which account would have done.
    s_stats.local_views++;
    psx_core_netplay_local_view_drawn();
    s_stats.watchdog_fired = 0;
    return 1;
  }
  account(mode, result, new_leaks);
  return result;
}

// Expects a physical address and refuses four register ranges while a pass runs. 0x1F801803 is the
// last address of the second range and is refused; 0x1F801810 lies between two ranges and is let
// through.
int render_pass_mmio_read_allowed(uint32_t phys, int size) {
  if (!g_psx_render_pass_active) return 1;
  const bool uncovered = (phys >= 0x1F801040u && phys <= 0x1F80105Fu) || (phys >= 0x1F801800u && phys <= 0x1F801803u) ||
                         (phys >= 0x1F801820u && phys <= 0x1F801827u) || (phys >= 0x1F801C00u && phys <= 0x1F801FFFu);
  if (!uncovered) return 1;
  s_stats.device_reads++;
  s_stats.last_device_read = phys;
  s_stats.last_device_read_width = (uint32_t)size;
  // Set before the jump. If the abort target is not armed, the caller gets 0 for the read and the
  // flag still fails the pass in step 16.
  s_device_read_fault = 1;
  if (s_stats.device_reads <= kMessagesShown && s_pass_cpu)
    std::fprintf(stderr,
                 "tolvane: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                 phys, s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->r[31], g_debug_last_store_pc);
  s_attempt.reason = "device_read";
  s_stats.last_refusal = s_attempt;
  jump_to_abort();
  return 0;
}

int psx_mod_render_pass(CPUState* cpu, const RenderPassRequest* request, RenderPassDrawFn draw, void* user) {
  return render_transaction(cpu, request, draw, user, kRenderModePlain);
}

int psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* request, RenderPassDrawFn draw, void* user) {
  s_stats.local_view_calls++;
  // The rectangle may touch the edges but not cross them: x = 1000 with w = 24 ends at 1024 and
  // passes, while w = 25 is refused.
  if (!request || request->struct_size < sizeof(RenderPassRequest) || (uint32_t)request->x + request->w > 1024 ||
      (uint32_t)request->y + request->h > 512) {
    // This refusal happens before render_transaction, so the record is cleared here to keep the
    // previous attempt's fields out of last_refusal.
    std::memset(&s_attempt, 0, sizeof s_attempt);
    if (request) s_attempt.struct_size = request->struct_size;
    s_stats.refused_args++;
    refuse("arguments", render_transaction_status(kRenderKindLocalView));
    return 0;
  }
  // Works on a copy, so that clearing arg doesn't alter the caller's request.
  RenderPassRequest r = *request;
  r.arg = 0;
  return render_transaction(cpu, &r, draw, user, kRenderModeLocalView);
}

int psx_mod_render_pass_status() { return render_transaction_status(kRenderKindPass); }
int psx_mod_render_local_view_status() { return render_transaction_status(kRenderKindLocalView); }

int psx_mod_set_render_pass_netplay(int allow) {
  // Read at each status check, so it takes effect from the next request; a session reset withdraws
  // it.
  s_netplay_allowed = allow ? 1 : 0;
  return 1;
}
int render_pass_netplay_enabled() { return s_netplay_allowed; }

int psx_mod_set_render_pass_flip(int on) {
  // Rejects values other than 0 and 1. Success means that the value was valid, not that the
  // renderer has such a setting.
  if (on != 0 && on != 1) return 0;
  if (ops().pass_set_flip_shown) ops().pass_set_flip_shown(on);
  return 1;
}

int render_pass_verification_enabled() { return verify_on() ? 1 : 0; }

void render_pass_get_stats(RenderPassStats* out) {
  if (!out) return;
  *out = s_stats;
  // These counters are kept outside s_stats by the code that drops the writes, so they are joined
  // in only when someone asks.
  std::memcpy(out->dropped, g_render_pass_dropped_writes, sizeof out->dropped);
}

int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t end) {
  if (!g_psx_render_pass_active || !cpu) return 0;
  // The instruction limit is separate from the cycle watchdog, which still applies and can leave
  // this call by a jump, in which case neither span counter moves.
  if (dirty_ram_run_span(cpu, start, end, kSpanInsnLimit)) {
    s_stats.spans_completed++;
    return 1;
  }
  s_stats.spans_failed++;
  return 0;
}

int psx_mod_render_view(const void* record) {
  if (!g_psx_render_pass_active || !record) return 0;
  GteRenderPose p;
  // The bytes are copied before the size field is looked at, so a record must span a whole
  // GteRenderPose. Working on the copy also removes any need for alignment.
  std::memcpy(&p, record, sizeof p);
  if ((uint32_t)p.size < sizeof p) return 0;
  // Both bounds are inclusive. The integer rotation and view are checked even if the double
  // versions are selected, since the whole record is handed over.
  for (int32_t v : p.rotation)
    if (v < -4096 || v > 4096) return 0;
  for (int32_t v : p.view)
    if (v < -65536 || v > 65536) return 0;
  if ((uint32_t)p.projective > 1 || p.h_ref > 65535) return 0;
  // The scales matter only in projective mode, so a record without it may leave them at zero.
  if (p.projective && (p.x_scale <= 0 || p.y_scale <= 0)) return 0;
  if ((uint32_t)p.use_double > 1) return 0;
  if (p.use_double) {
    // The finite test is needed beside the range test: comparisons with NaN are false, so a NaN
    // would pass the bound alone.
    for (double d : p.rotation_d)
      if (!std::isfinite(d) || std::fabs(d) > 1.001) return 0;
    for (double d : p.view_d)
      if (!std::isfinite(d) || std::fabs(d) > 65536.0) return 0;
  }
  gte_render_pose_set(&p);
  return 1;
}

int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
  if (!g_psx_render_pass_active) return 0;
  const int32_t v[3] = {x, y, z};
  gte_render_view_set(v);
  return 1;
}

int psx_mod_local_view_scope() { return s_local_scope; }

uint32_t psx_mod_render_pass_plan(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity) {
  // Cleared before the checks, so a refused or empty plan also cancels a generation that an
  // earlier plan left unopened.
  s_open_generation = 0;
  if (!phases || !capacity || period < 1 || period > 8 || lead > 8) return 0;
  if (render_transaction_status(kRenderKindPass)) return 0;
  if (!ops().pass_plan) return 0;
  uint32_t candidates = 0;
  const uint32_t n = ops().pass_plan(period, lead, phases, capacity, &candidates);
  s_stats.candidates += candidates;
  // A new serial makes the signature of the last restored pass stale, so the first pass of this
  // plan isn't offered reuse from the one before.
  if (n) {
    s_plan_serial++;
    s_plan_period = period;
    s_open_generation = 1;
    s_stats.plans++;
    s_stats.planned += n;
  } else if (candidates) {
    s_stats.empty_plans++;
  }
  return n;
}

int render_pass_dump_arm(const char* dir, int count) {
  return ops().pass_dump_arm ? ops().pass_dump_arm(dir, count) : 0;
}
int render_stereo_dump_arm(const char* dir, int count) {
  return ops().stereo_dump_arm ? ops().stereo_dump_arm(dir, count) : 0;
}
void render_pass_force_refuse(int on) {
  if (ops().pass_force_refuse) ops().pass_force_refuse(on);
}
void render_pass_plan_diag(RenderPassPlanDiag* out) {
  if (!out) return;
  *out = RenderPassPlanDiag{};
  if (ops().pass_plan_diag) ops().pass_plan_diag(out);
}

// Clearing the statistics also lifts the fault limit, since `disabled` lives there. The checkpoint
// buffers, the verify switch and the watchdog limit are kept for the life of the process.
void render_pass_reset_session() {
  psx_mod_set_render_projective(0);
  s_netplay_allowed = 0;
  s_stats = RenderPassStats{};
  std::memset(g_render_pass_dropped_writes, 0, sizeof g_render_pass_dropped_writes);
  s_open_generation = 0;
  s_device_read_fault = 0;
  s_restored_valid = 0;
  s_restored_plan = s_restored_cycle = s_restored_stores = 0;
  std::memset(&s_attempt, 0, sizeof s_attempt);
  s_stereo = RenderStereoStats{};
  s_stereo.current_eye = -1;
  s_pair_busy = 0;
  render_pair_reset_session();
  s_baseline_ready = 0;
  // Back to unread, so the environment is consulted again and a baseline switched off by a
  // mismatch gets another chance.
  s_baseline_state = -1;
  psx_frame_trace_configure_from_env();
  psx_frame_trace_set_clock(psx_host_mono_ms);
  psx_frame_trace_reset();
  if (ops().stereo_reset) ops().stereo_reset();
  if (ops().pass_set_flip_shown) ops().pass_set_flip_shown(0);
}

// ---- projected geometry of eyes -----------------------------------------------------------
// A mod switches projective rendering on for its passes; an eye then draws
// inside a PGXP projective scope (precise vertices and CPU mode for the
// eye's length), and the projection tracking follows either user of it.
namespace {
int s_render_projective;
PgxpProjectiveScope s_projective_scope;
}  // namespace

int gpu_render_projective_enabled() { return s_render_projective; }

void psx_mod_set_render_projective(int on) {
  s_render_projective = on ? 1 : 0;
  // Tracking has two users, so switching this one off must not stop it while the native wide
  // correction still needs it.
  pgxp_set_projection_tracking(gpu_ws_native_wide_projection_correction(nullptr) || s_render_projective);
}

int gpu_render_projective_begin() {
  // Having nothing to do counts as success: projective rendering is off, or the scope is open
  // already. Zero means that opening was tried and failed, and render_transaction then refuses the
  // eye.
  if (!s_render_projective || s_projective_scope.open) return 1;
  return pgxp_projective_scope_begin(&s_projective_scope) ? 1 : 0;
}

void gpu_render_projective_end() {
  if (s_projective_scope.open) pgxp_projective_scope_end(&s_projective_scope);
}

// Texture correction: perspective weights from precise vertex depths.
static int s_texture_correction = 0;

// The precision shadow runs while anything that reads it is on.
void gpu_pgxp_rederive_enable() {
  // Computed from all four users each time instead of being switched by one, so turning one
  // feature off can't take the shadow from another.
  pgxp_set_enabled(s_texture_correction || gpu_ws_precise_nclip_enabled() ||
                   gpu_ws_native_wide_projection_correction(nullptr) || gte_geometry_correction_enabled());
}

void gpu_texture_correction_set(int on) {
  // Must be set before the call below, which reads it to decide whether the shadow should run. If
  // the shadow stays off, the request is withdrawn, so the getter reports what is in effect and
  // not what was asked for.
  s_texture_correction = on ? 1 : 0;
  gpu_pgxp_rederive_enable();
  // Without the shadow there are no precise depths to correct with.
  if (s_texture_correction && !pgxp_enabled()) s_texture_correction = 0;
}

int gpu_texture_correction_enabled() { return s_texture_correction; }
