// Guest-call dispatcher (see dispatch.h). Two entry points reach
// psx_dispatch_impl through the BIOS backend's slots: a plain dispatch (run
// until the code returns with pc 0) and a call dispatch (run until the
// callee returns to a given return address on the caller's stack).
//
// A nested call that ends without returning to its caller "bails": the bail
// flag travels outward through the host frames of nested dispatches until
// one of them recognises its own return, or the outermost level flattens it
// and carries on at the new pc. Emulation thread only.
#include "runtime/core/dispatch.h"
#include "runtime/overlay/translated_image.h"

#include "runtime/core/bios_hle.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/core/traps.h"
#include "runtime/core/vsync_query_hle.h"
#include "runtime/core/core_hooks.h"
#include "runtime/overlay/overlay_stubs.h"

int32_t g_psx_dispatch_depth;
uint32_t g_psx_call_bail;
uint64_t g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened;
// Bails found still set at exception entry (counted by interrupt delivery).
uint64_t g_psx_bail_anomaly;
uint64_t g_dispatch_static_hits;
psx_dispatch_hook_fn g_psx_bios_hle_hook;
psx_bios_vector_fn g_psx_bios_vector_hook;
psx_dispatch_hook_fn g_psx_func_override_hook;

// Address windows (physical).
constexpr uint32_t kShellRamLo = 0x30000, kShellRamHi = 0x43D43;      // BIOS shell running from RAM
constexpr uint32_t kShellKeyDelta = 0x1FBDA500;                        // RAM shell -> ROM key
constexpr uint32_t kShellKeyLo = kShellRamLo + kShellKeyDelta, kShellKeyHi = kShellRamHi + kShellKeyDelta;
constexpr uint32_t kShellCanonicalDelta = 0x60425B00;                  // ROM key -> KSEG0 RAM address
constexpr uint32_t kKernelCopyLo = 0x1FC1E4D4, kKernelCopyHi = 0x1FC22B73;  // kernel copy inside ROM
constexpr uint32_t kKernelCopyDelta = 0x1FC1DFD4;                      // ROM -> RAM key
constexpr uint32_t kKernelKeyLo = 0x500, kKernelKeyHi = 0x4B9F;
constexpr uint32_t kTitleTextLo = 0x10000, kTitleTextHi = 0xC3FFF;

static const PsxBiosDispatchRow* s_bios_rows;
static uint32_t s_bios_count;
static const uint16_t* s_game_index;
static const GameDispatchEntry* s_game_rows;
static uint32_t s_game_row_count;
static const CodeRange* s_game_ranges;
static uint32_t s_game_range_count;

void psx_dispatch_install_bios_table(const PsxBiosDispatchRow* rows, uint32_t count) {
  s_bios_rows = rows;
  s_bios_count = rows ? count : 0;
}

int psx_dispatch_tables_empty() { return s_bios_count == 0 && s_game_row_count == 0; }

void psx_dispatch_install_game_tables(const uint16_t* index, const GameDispatchEntry* rows, uint32_t row_count,
                                      const CodeRange* ranges, uint32_t range_count) {
  s_game_index = index;
  s_game_rows = rows;
  s_game_row_count = rows ? row_count : 0;
  s_game_ranges = ranges;
  s_game_range_count = ranges ? range_count : 0;
}

// The title text window exists only when the image translated title code;
// with the empty image no address is title text, so nothing is routed as
// "changed title code" and every RAM target goes through the table lookup
// (which finds nothing) to the interpreter.
int psx_game_address_in_text(uint32_t addr) {
  if (!s_game_index) return 0;
  uint32_t p = addr & 0x1FFFFFFFu;
  return p >= kTitleTextLo && p <= kTitleTextHi;
}

static const GameDispatchEntry* game_row(uint32_t addr) {
  if ((addr & 3) || !s_game_index) return nullptr;
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p < kGameIndexLo || p > kGameIndexHi) return nullptr;
  uint32_t idx = s_game_index[(p - kGameIndexLo) >> 2];
  if (idx == 0 || idx > s_game_row_count) return nullptr;
  return &s_game_rows[idx - 1];
}

int psx_game_is_function_entry(uint32_t addr) {
  const GameDispatchEntry* r = game_row(addr);
  return r && r->addr == addr;
}

static const GameDispatchEntry* native_row(uint32_t addr, int full) {
  const GameDispatchEntry* r = game_row(addr);
  if (!r || r->addr != addr || r->range_count == 0) return nullptr;
  if ((uint64_t)r->range_first + r->range_count > s_game_range_count) return nullptr;
  const CodeRange* ranges = &s_game_ranges[r->range_first];
  int ok = full ? dirty_ram_text_native_ok_ranges(ranges, r->range_count)
                : dirty_ram_text_native_ok_ranges_from(ranges, r->range_count, addr);
  return ok ? r : nullptr;
}

int psx_game_text_native_ok(uint32_t addr) { return native_row(addr, 0) != nullptr; }
int psx_game_text_native_ok_full(uint32_t addr) { return native_row(addr, 1) != nullptr; }

int psx_dispatch_game_compiled(CPUState* ctx, uint32_t addr) {
  const GameDispatchEntry* r = native_row(addr, 0);
  if (!r) return 0;
  psx_check_interrupts_dispatch_entry(ctx, addr);
  ctx->pc = r->resume;
  if (!psx_vsync_query_hle_try(ctx, addr)) r->fn(ctx);
  return 1;
}

static const PsxBiosDispatchRow* bios_row(uint32_t key) {
  uint32_t lo = 0, hi = s_bios_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t k = s_bios_rows[mid].key;
    if (k == key) return &s_bios_rows[mid];
    if (k < key) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

static uint32_t sign16(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF); }

// The two usual shapes of an A0/B0/C0 vector trampoline: 2 for
// "lui t0, hi / addiu t0, t0, lo / jr t0 / nop", 1 for
// "addiu t0, zero, imm / jr t0 / nop", 0 for anything else. *target gets
// the function-table address the trampoline jumps to.
static int trampoline_shape(CPUState* ctx, uint32_t p, uint32_t* target) {
  uint32_t w0 = ctx->read32(p), w1 = ctx->read32(p + 4), w2 = ctx->read32(p + 8), w3 = ctx->read32(p + 12);
  if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
    *target = (w0 << 16) + sign16(w1);
    return 2;
  }
  if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
    *target = sign16(w0);
    return 1;
  }
  return 0;
}

// Runs a decoded trampoline; 1 when decoded (pc and t0 hold the function-table target).
static int vector_trampoline(CPUState* ctx, uint32_t p) {
  uint32_t target;
  int shape = trampoline_shape(ctx, p, &target);
  if (shape == 2) {
    static const uint32_t masks[4] = {0x100, 0x100, 0x101, 0x1};
    for (int i = 0; i < 4; i++) {
      psx_icache_fetch(ctx, p + 4 * i);
      psx_cyc_step(ctx, masks[i]);
    }
  } else if (shape == 1) {
    static const uint32_t masks[3] = {0x100, 0x101, 0x1};
    for (int i = 0; i < 3; i++) {
      psx_icache_fetch(ctx, p + 4 * i);
      psx_cyc_step(ctx, masks[i]);
    }
  } else {
    return 0;
  }
  ctx->r[8] = target;
  ctx->pc = target;
  if (g_psx_bios_vector_hook) g_psx_bios_vector_hook(ctx, p, ctx->r[9], target);
  return 1;
}

void psx_bios_vector_note(CPUState* ctx, uint32_t phys) {
  if (!g_psx_bios_vector_hook) return;
  uint32_t target = 0;
  trampoline_shape(ctx, phys, &target);
  g_psx_bios_vector_hook(ctx, phys, ctx->r[9], target);
}

// The interpreter's answer: handled or not. A fatal guest trap it met stops
// the machine here, with its message.
static int interp_dispatch(CPUState* ctx, uint32_t t, uint32_t ret) {
  int r = dirty_ram_dispatch(ctx, t, ret);
  if (r == kDirtyRamFatal) psx_fatal_guest_fault(g_dirty_ram_fatal_msg[0] ? g_dirty_ram_fatal_msg : "interpreter fatal trap");
  return r != kDirtyRamNotHandled;
}

static uint32_t table_key(uint32_t t, uint32_t p) {
  if ((t & 0x1F800000u) == 0) {
    uint32_t key = p & g_psx_ram_mask;
    if (key >= kShellRamLo && key <= kShellRamHi) key += kShellKeyDelta;
    return key;
  }
  if (p >= kKernelCopyLo && p <= kKernelCopyHi) return p - kKernelCopyDelta;
  if (p >= kShellRamLo && p <= kShellRamHi) return p + kShellKeyDelta;
  return p;
}

// Runs one target (step 2 of the loop): on return pc says where to go on.
static void run_target(CPUState* ctx, uint32_t t, uint32_t ret) {
  uint32_t p = t & 0x1FFFFFFFu;
  if (g_psx_mod_guest_functions && psx_core_mod_dispatch_guest_function(ctx, t)) return;
  if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, p)) {
    ctx->pc = ctx->r[31];
    return;
  }
  if (((t & 0x1FFFFFEFu) == 0xA0 || p == 0xC0) && vector_trampoline(ctx, p)) return;
  if (g_psx_func_override_hook && g_psx_func_override_hook(ctx, p)) {
    ctx->pc = ctx->r[31];
    return;
  }
  int in_text = psx_game_address_in_text(t);
  if (p >= kShellRamLo && p <= kShellRamHi && in_text) {
    if ((fntrace_is_game_started() || dirty_ram_text_native_ok(p) == 1) && interp_dispatch(ctx, t, ret)) return;
  } else if (in_text && dirty_ram_is_dirty(p)) {
    if (interp_dispatch(ctx, t, ret)) return;
  }
  uint32_t key = table_key(t, p);
  const PsxBiosDispatchRow* row = bios_row(key);
  int kernel_key = key >= kKernelKeyLo && key <= kKernelKeyHi;
  if (row && kernel_key && !psx_kernel_bless_dispatchable(key)) row = nullptr;
  if (row) {
    g_debug_current_func_addr = key;
    debug_server_trace_dispatch(key);
    uint32_t canonical = kernel_key                                  ? key
                         : (key >= kShellKeyLo && key <= kShellKeyHi) ? key + kShellCanonicalDelta
                                                                      : key | 0xA0000000u;
    if ((t ^ canonical) > 0x1FFFFFFFu)
      psx_segment_miss_record_kind(t, canonical, ctx->r[31], ctx->r[29], (uint32_t)interrupts_vblank_raise_count(), 1);
    row->fn(ctx);
    g_dispatch_static_hits++;
    return;
  }
  if (interp_dispatch(ctx, t, ret)) return;
  psx_unknown_dispatch(ctx, t, key);
}

static int in_scratchpad(uint32_t sp) {
  uint32_t p = sp & 0x1FFFFFFFu;
  return p >= 0x1F800000u && p <= 0x1F8003FFu;
}

static uint32_t matched_return(CPUState* ctx, int32_t d, uint32_t ret) {
  g_psx_dispatch_depth--;
  ctx->pc = 0;
  if (d == 0) {
    psx_check_interrupts_at(ctx, ret);
    if (ctx->pc == ret) ctx->pc = 0;
  }
  return ctx->pc;
}

uint32_t psx_dispatch_impl(CPUState* ctx, uint32_t target, uint32_t ret) {
  const int32_t d = g_psx_dispatch_depth++;
  const uint32_t s0 = ctx->r[29];
  uint32_t t = target;
  for (;;) {
    psx_trace_fn_entry(ctx, t);
    ctx->pc = 0;
    run_target(ctx, t, ret);

    psx_rfe_escape_check(ctx);
    if (g_psx_call_bail) {
      if (ret && ctx->pc == ret && ctx->r[29] == s0) {
        g_psx_call_bail = 0;
        g_psx_bail_resolved++;
        return matched_return(ctx, d, ret);
      }
      if (d > 0) {
        g_psx_dispatch_depth--;
        return ctx->pc;
      }
      g_psx_call_bail = 0;
      g_psx_bail_flattened++;
      t = ctx->pc;
      continue;
    }
    if (ctx->pc) {
      if (ret && ctx->pc == ret) {
        uint32_t sp = ctx->r[29];
        if (sp == s0 || (in_scratchpad(sp) != in_scratchpad(s0) && ctx->r[31] == ret))
          return matched_return(ctx, d, ret);
      }
      t = ctx->pc;
      continue;
    }
    if (!ret) {
      g_psx_dispatch_depth--;
      if (d == 0) psx_check_interrupts(ctx);
      return ctx->pc;
    }
    if (ctx->r[29] == s0 && ctx->r[31] == ret) return matched_return(ctx, d, ret);
    ctx->pc = ctx->r[31];
    g_psx_call_bail = 1;
    g_psx_bail_first++;
    if (d > 0) {
      g_psx_dispatch_depth--;
      return ctx->pc;
    }
    g_psx_call_bail = 0;
    g_psx_bail_flattened++;
    t = ctx->pc;
  }
}
