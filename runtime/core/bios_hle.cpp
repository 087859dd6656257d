// BIOS high-level emulation (see bios_hle.h). The two anchors come from the
// active BIOS backend: the shell entry (boot skip) and the return address
// inside DeliverEvent, which a guest event handler returns to. Without an
// anchor the matching tier stays off and the translated BIOS runs as is.
#include "runtime/core/bios_hle.h"

#include "runtime/core/core_hooks.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/overlay/overlay_stubs.h"

// The two tiers are separate switches: this one answers event calls, the next skips the shell.
// Each is on only if it was asked for and its anchor is not 0.
static int s_call_hle_on;
static int s_boot_skip_on;
static int s_shell_skipped;
static HleCallRecord s_ring[kHleRingRecords];
// Counts records ever stored, not slots. Record seq sits in slot seq & (kHleRingRecords - 1),
// which works only while the ring size is a power of two.
static uint64_t s_ring_seq;
static PsxShellExecFn s_shell_exec;

static uint32_t shell_anchor() { return psx_bios_image.shell_entry; }
static uint32_t deliver_anchor() { return psx_bios_image.deliver_event_ret; }

// With no tier on and no shell function waiting, the hook is null. Call this after each change to
// one of the three, or dispatch would stay attached or detached wrongly.
static void install_hook() {
  g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on || s_shell_exec) ? bios_hle_dispatch : nullptr;
}

void psx_bios_hle_configure(int hle, int boot_skip) {
  s_call_hle_on = hle && deliver_anchor() != 0;
  s_boot_skip_on = boot_skip && shell_anchor() != 0;
  s_shell_skipped = 0;
  install_hook();
}

// Without a shell address the dispatcher could never reach fn, so it is dropped instead of keeping
// the hook installed for nothing.
void psx_bios_hle_set_shell_exec(PsxShellExecFn fn) {
  s_shell_exec = shell_anchor() ? fn : nullptr;
  install_hook();
}

int psx_bios_hle_enabled() { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled() { return s_boot_skip_on; }
int psx_bios_hle_boot_turbo_active() { return s_boot_skip_on && !fntrace_is_game_started(); }
const char* psx_bios_hle_backend_name() { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

uint64_t psx_hle_ring_seq() { return s_ring_seq; }

const HleCallRecord* psx_hle_ring_entry(uint64_t seq) {
  // Refuses records not yet stored and those already overwritten; only the last kHleRingRecords
  // numbers can be read.
  if (seq >= s_ring_seq || s_ring_seq - seq > kHleRingRecords) return nullptr;
  return &s_ring[seq & (kHleRingRecords - 1)];
}

static uint32_t current_tcb(CPUState* ctx) {
  // The word at physical 0x108 is itself a pointer, so two reads are needed. Masking with
  // 0x1FFFFFFF removes the segment bits; a pointer beyond RAM gives 0 instead of a stray read.
  uint32_t ptr = ctx->read32(0xA0000108u);
  if ((ptr & 0x1FFFFFFFu) >= memory_get_ram_size()) return 0;
  return ctx->read32(0xA0000000u | (ptr & 0x1FFFFFFFu));
}

static void hle_record(uint32_t table, uint32_t fn, CPUState* ctx, uint32_t result, uint8_t kind) {
  uint64_t now = psx_cycle_count;
  uint32_t tcb = current_tcb(ctx);
  uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
  const uint32_t* r = ctx->r;
  // A call equal to one of the last eight records only raises its repeat count and last cycle. A
  // guest polling a few events in a loop thus doesn't flush the ring. The kinds are 0 for passed
  // on to the BIOS, 1 for answered here and 2 for the shell skip.
  for (uint64_t back = 1; back <= 8 && back <= s_ring_seq; back++) {
    HleCallRecord& e = s_ring[(s_ring_seq - back) & (kHleRingRecords - 1)];
    if (e.table == table && e.fn == fn && e.a0 == r[4] && e.a1 == r[5] && e.a2 == r[6] && e.a3 == r[7] &&
        e.ra == r[31] && e.result == result && e.tcb == tcb && e.kind == kind && e.in_exception == in_exc) {
      e.repeat++;
      e.last_cycle = now;
      return;
    }
  }
  HleCallRecord& e = s_ring[s_ring_seq & (kHleRingRecords - 1)];
  e = HleCallRecord{s_ring_seq, now, now, table, fn, r[4], r[5], r[6], r[7], r[31], result, 1, tcb, kind, in_exc};
  s_ring_seq++;
}

struct EventArray {
  uint32_t base;
  uint32_t blocks;
};

static uint32_t ev_read(CPUState* ctx, const EventArray& ev, uint32_t i, uint32_t word) {
  return ctx->read32(ev.base + i * kEventBlockBytes + word * 4);
}
static void ev_write(CPUState* ctx, const EventArray& ev, uint32_t i, uint32_t word, uint32_t v) {
  ctx->write32(ev.base + i * kEventBlockBytes + word * 4, v);
}
enum { kEvClass = 0, kEvStatus = 1, kEvSpec = 2, kEvMode = 3, kEvHandler = 4 };

static void charge(uint32_t n) { psx_cpu_charge(n); }

// One B0 event call; 1 with *v0 when handled.
static int b0_event_call(CPUState* ctx, const EventArray& ev, uint32_t fn, uint32_t* v0) {
  uint32_t a0 = ctx->r[4];
  switch (fn) {
    case 7: {  // DeliverEvent(class, spec)
      uint32_t anchor = deliver_anchor();
      for (uint32_t i = 0; i < ev.blocks; i++) {
        // The scan doesn't stop at the first match: each enabled block with this class and spec
        // gets the event.
        if (ev_read(ctx, ev, i, kEvStatus) != kEventStatusEnabled || ev_read(ctx, ev, i, kEvClass) != a0 ||
            ev_read(ctx, ev, i, kEvSpec) != ctx->r[5])
          continue;
        uint32_t mode = ev_read(ctx, ev, i, kEvMode);
        if (mode == kEventModeMarkDelivered) {
          ev_write(ctx, ev, i, kEvStatus, kEventStatusDelivered);
        } else if (mode == kEventModeCallHandler) {
          uint32_t handler = ev_read(ctx, ev, i, kEvHandler);
          if (handler && anchor) {
            // The handler is guest code run from inside this call. It returns to the anchor, so ra
            // is replaced for its run and put back afterwards, together with the execution phase;
            // otherwise the caller would return to the wrong place.
            uint32_t saved_ra = ctx->r[31];
            int saved_phase = g_exec_phase;
            ctx->r[31] = anchor;
            g_exec_phase = 3;
            psx_dispatch_call(ctx, handler, anchor);
            ctx->r[31] = saved_ra;
            g_exec_phase = saved_phase;
          }
        }
      }
      charge(36 + 12 * ev.blocks);
      *v0 = 0;
      return 1;
    }
    case 8: {  // OpenEvent(class, spec, mode, handler)
      for (uint32_t i = 0; i < ev.blocks; i++) {
        // Takes the first free block and leaves it disabled until call 12 enables it. Block 3
        // yields the handle 0xF1000003 and costs 46 + 18 = 64; a full array yields 0xFFFFFFFF.
        if (ev_read(ctx, ev, i, kEvStatus) != kEventStatusFree) continue;
        ev_write(ctx, ev, i, kEvClass, ctx->r[4]);
        ev_write(ctx, ev, i, kEvSpec, ctx->r[5]);
        ev_write(ctx, ev, i, kEvMode, ctx->r[6]);
        ev_write(ctx, ev, i, kEvHandler, ctx->r[7]);
        ev_write(ctx, ev, i, kEvStatus, kEventStatusDisabled);
        charge(46 + 6 * i);
        *v0 = 0xF1000000u | i;
        return 1;
      }
      charge(40 + 6 * ev.blocks);
      *v0 = 0xFFFFFFFFu;
      return 1;
    }
    case 9:
    case 11:
    case 12:
    case 13: {
      // Event handles carry the block index in their low half; one past the
      // array would write outside the kernel's table, so it is ignored.
      uint32_t i = a0 & 0xFFFF;
      int ok = i < ev.blocks;
      uint32_t st = ok ? ev_read(ctx, ev, i, kEvStatus) : 0;
      if (fn == 9) {
        if (ok) ev_write(ctx, ev, i, kEvStatus, kEventStatusFree);
        charge(36);
        *v0 = 1;
      } else if (fn == 11) {
        *v0 = 0;
        // A successful test uses up the delivery: the block goes back to enabled and the next test
        // gives 0 until the event is delivered again.
        if (st == kEventStatusDelivered) {
          ev_write(ctx, ev, i, kEvStatus, kEventStatusEnabled);
          *v0 = 1;
        }
        charge(40);
      } else {
        // A zero status stands for a handle outside the array or a block whose status word is 0;
        // neither is changed, though the call still returns 1.
        if (st) ev_write(ctx, ev, i, kEvStatus, fn == 12 ? kEventStatusEnabled : kEventStatusDisabled);
        charge(40);
        *v0 = 1;
      }
      return 1;
    }
    default:
      return 0;
  }
}

// Returns 1 when the call was dealt with here and 0 to let the translated BIOS run it. The A0 and
// C0 tables are only recorded.
int bios_hle_dispatch(CPUState* ctx, uint32_t phys) {
  if (phys == 0xA0 || phys == 0xC0) {
    hle_record(phys, ctx->r[9], ctx, 0, 0);
    return 0;
  }
  uint32_t shell = shell_anchor();
  if (shell && phys == shell) {
    if (PsxShellExecFn exec = s_shell_exec) {
      // Cleared before exec runs, so the function is used once, and a new one that exec sets is
      // not wiped afterwards.
      s_shell_exec = nullptr;
      install_hook();
      exec(ctx);
      return 1;
    }
    // The skip happens once per configure call and only before the game starts; later arrivals run
    // the real shell.
    if (!s_boot_skip_on || s_shell_skipped || fntrace_is_game_started()) return 0;
    s_shell_skipped = 1;
    ctx->r[2] = 0;
    hle_record(shell, ctx->r[9], ctx, 0, 2);
    return 1;
  }
  if (phys != 0xB0) return 0;
  uint32_t fn = ctx->r[9];
  if (s_call_hle_on) {
    // Read anew on each call, as the table lives in guest memory. The second word is a size in
    // bytes, hence the division. A zero base or an implausible count sends the call to the BIOS.
    EventArray ev{ctx->read32(0x80000120u), ctx->read32(0x80000124u) / kEventBlockBytes};
    uint32_t v0 = 0;
    if (ev.base && ev.blocks >= 1 && ev.blocks <= kEventMaxBlocks && b0_event_call(ctx, ev, fn, &v0)) {
      ctx->r[2] = v0;
      hle_record(0xB0, fn, ctx, v0, 1);
      return 1;
    }
  }
  // Recorded before the BIOS has run the call, so the result field is 0 here and not the real
  // return value.
  hle_record(0xB0, fn, ctx, 0, 0);
  return 0;
}
