// Scheduler run loop, traps and system calls (see traps.h).
//
// The long jump into psx_scheduler_run skips every host frame above it, so
// no object with a destructor may live in a frame between the scheduler and
// the guest code that escapes; whatever state those frames held is reset in
// reset_after_escape. All fatal paths write psx_crash.txt (through a
// temporary file and a rename) and end in psx_core_fatal_halt.
#include "runtime/core/traps.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_file.h"

PsxSchedEscape g_sched_escape;
jmp_buf g_scheduler_jmpbuf;
int g_in_scheduler_run;
// Thread to go back to when the dispatched guest code returns to psx_scheduler_run, which clears
// it to 0 as it makes that switch.
uint32_t g_sched_return_tcb;
uint32_t g_sched_top_level_resume;
// One-shot request from psx_scheduler_resume_at: the run loop clears it and then checks for
// interrupts once before it dispatches the resumed address.
uint32_t g_sched_restore_edge_check;
PsxSchedEscapeRingEntry g_sched_escape_ring[kSchedEscapeRingEntries];
uint64_t g_sched_escape_seq;
uint32_t g_pc0_reason;
uint32_t g_return_to_lobby_req;
PsxBailLedgerEntry g_bail_ledger[kBailLedgerEntries];
uint32_t s_bail_unique;
// Keeps the g_bail_first_* values at the first bail recorded since the last psx_bail_ledger_reset.
static uint32_t s_bail_first_latched;
uint32_t g_bail_first_site_ra, g_bail_first_site_sp, g_bail_first_wild_pc, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;
uint32_t g_async_rfe_resume_pc;
uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;

static int s_hle_sched_env = -1;  // -1 unread, 0/1 set by the variable, 2 unset (take the default)
static int s_hle_sched_default = 1;
static int s_fail_fast = -1;
static int s_adel_reports;
static char s_crash_path[512] = "psx_crash.txt";

// Time stamp for the escape ring, the bail ledger and the tripwire: the vblank count, cut to 32
// bits.
static uint32_t video_frame() { return (uint32_t)interrupts_vblank_raise_count(); }

// Makes the next query read the environment again. The default set through
// psx_hle_scheduler_set_default and the crash path are kept.
void psx_traps_reset_env_cache() {
  s_hle_sched_env = -1;
  s_fail_fast = -1;
  s_adel_reports = 0;
}

// ---- crash file and fatal halt ----

void psx_crash_set_path(const char* path) {
  // A null or empty path selects the default name; one longer than 511 characters is cut.
  snprintf(s_crash_path, sizeof s_crash_path, "%s", path && path[0] ? path : "psx_crash.txt");
}
const char* psx_crash_path() { return s_crash_path; }

// A failed write is only reported on stderr, so the fatal paths still reach their halt.
void psx_crash_write(const char* text) {
  if (!plat_file_replace(s_crash_path, text, strlen(text)))
    fprintf(stderr, "tolvane: could not write %s\n", s_crash_path);
}

void psx_fatal_guest_fault(const char* message) {
  // The line (with its newline) is what the crash file holds.
  char buf[1024];
  // The file gets at most 1023 characters, newline included, while the halt below receives the
  // whole message without the added newline.
  snprintf(buf, sizeof buf, "%s\n", message);
  psx_crash_write(buf);
  psx_core_fatal_halt(message);
}

// Declared apart from its definition because GCC does not accept an attribute after the parameter
// list of a function definition.
[[noreturn]] static void fatalf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void fatalf(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  psx_fatal_guest_fault(buf);
}

// ---- scheduler ----

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != kPsxExceptionReturnPc; }

int psx_hle_scheduler_enabled() {
  if (s_hle_sched_env < 0) {
    const char* v = getenv("PSX_HLE_SCHEDULER");
    // Only the first character counts: "0" gives 0, "1" or "no" gives 1, and an unset or empty
    // variable gives 2, which defers to the default. The result is cached until
    // psx_traps_reset_env_cache.
    s_hle_sched_env = (v && v[0]) ? (v[0] != '0') : 2;
  }
  return s_hle_sched_env == 2 ? s_hle_sched_default : s_hle_sched_env;
}

// Also takes effect after the variable has been read, because the default is looked up on each
// query and not cached with it.
void psx_hle_scheduler_set_default(int flag) { s_hle_sched_default = flag ? 1 : 0; }

static void escape_ring_note(CPUState* ctx, uint32_t from, uint32_t to) {
  // The mask works as a modulo because the ring size, 256, is a power of two: sequence number 300
  // lands in slot 44 and overwrites entry 44.
  PsxSchedEscapeRingEntry& e = g_sched_escape_ring[g_sched_escape_seq & (kSchedEscapeRingEntries - 1)];
  e = PsxSchedEscapeRingEntry{(uint32_t)g_sched_escape_seq, video_frame(), 1, from, to, 0,
                              ctx ? ctx->pc : 0, ctx ? ctx->r[31] : 0, ctx ? ctx->r[29] : 0};
  g_sched_escape_seq++;
}

void psx_sched_escape_ring_note(CPUState* ctx, uint32_t from, uint32_t to) { escape_ring_note(ctx, from, to); }

// What the host frames abandoned by the long jump held.
static void reset_after_escape() {
  psx_snapshot_host_call_reset();
  ModFunctionEntryContext empty{};
  psx_core_mod_context_restore(&empty);
  overlay_loader_shadow_scheduler_escape_fixup();
  g_psx_call_bail = 0;
  g_psx_dispatch_depth = 0;
  psx_in_device_service = 0;
  g_call_unit_depth = 0;
  g_psx_cyc_bb_defer = 0;
  g_psx_cyc_batch = 0;
  if (g_psx_cyc_local_acc) {
    *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
  }
}

// Each pass picks a target from g_sched_escape or the current thread's TCB, dispatches it, and
// when it returns looks for something else to resume. The escape record is a global because the
// long jump itself carries only the value 1.
int psx_scheduler_run(CPUState* ctx) {
  g_in_scheduler_run = 1;
  g_sched_escape.kind = kSchedEscapeNone;
  // Yields 0 on the direct call and 1 after each long jump, which then enters the loop afresh.
  // Whoever jumps must fill g_sched_escape first, since the loop decides from that record alone.
  if (setjmp(g_scheduler_jmpbuf) != 0) reset_after_escape();
  for (;;) {
    uint32_t target;
    int32_t kind = g_sched_escape.kind;
    if (kind == kSchedEscapeGuestFinished || kind == kSchedEscapeReturnToLobby) {
      g_in_scheduler_run = 0;
      return kind;
    }
    if (kind == kSchedEscapeFatal) {
      g_in_scheduler_run = 0;
      psx_fatal_guest_fault("scheduler: structured FATAL escape");
    }
    // The other kinds, and a resume with address 0, fall to the else branch, which continues the
    // current thread.
    if (kind == kSchedEscapeResumeAt && g_sched_escape.resume_pc) {
      uint32_t pc = g_sched_escape.resume_pc;
      // Consumed before dispatch, so that a later pass does not resume at the same address again.
      g_sched_escape.kind = kSchedEscapeNone;
      ctx->pc = pc;
      psx_irq_arm_compiled_resume_pc(pc);
      if (g_sched_restore_edge_check) {
        g_sched_restore_edge_check = 0;
        psx_check_interrupts_dispatch_entry(ctx, pc);
      }
      target = pc;
    } else {
      uint32_t cur = psx_sched_current_tcb(ctx);
      if (psx_tcb_valid(ctx, cur)) {
        // Reloads the thread's saved context from its TCB and yields the address to continue at.
        // Without a valid current TCB, the guest starts at ctx->pc as it stands.
        uint32_t pc = psx_restore_context_from_tcb(ctx, cur);
        if (!psx_is_dispatchable(pc))
          fatalf("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur, pc);
        ctx->pc = pc;
        target = pc;
      } else {
        target = ctx->pc;
      }
      g_sched_escape.kind = kSchedEscapeNone;
    }

    // Comes back only when the guest code returns normally; an escape lands at the setjmp above
    // instead.
    psx_dispatch(ctx, target);

    uint32_t back = g_sched_return_tcb;
    uint32_t cur = psx_sched_current_tcb(ctx);
    if (psx_tcb_valid(ctx, back) && back != cur) {
      // The thread a ChangeThread started has returned: resume the one it left.
      g_sched_return_tcb = 0;
      // Must precede the next pass, which reads the thread to restore from the current TCB and not
      // from the new_tcb stored in the escape record.
      psx_sched_set_current_tcb(ctx, back);
      g_sched_escape = PsxSchedEscape{kSchedEscapeThreadSwitch, back, 0};
      escape_ring_note(ctx, cur, back);
      continue;
    }
    uint32_t pc = 0;
    // A recovered address of 0 counts as no recovery, and the run then ends.
    if (psx_core_netplay_recover_null_pc(ctx, &pc) && pc) {
      g_sched_escape = PsxSchedEscape{kSchedEscapeResumeAt, 0, pc};
      continue;
    }
    // This ending is recorded as kind 3 but returns 0; the value 3 is returned only when an escape
    // of that kind reaches the top of the loop.
    g_sched_escape.kind = kSchedEscapeGuestFinished;
    g_in_scheduler_run = 0;
    return 0;
  }
}

void psx_request_return_to_lobby() {
  // Set before the jump, which does not return to the caller. Outside a run only this flag is
  // left, for psx_return_to_lobby_requested to report.
  g_return_to_lobby_req = 1;
  if (g_in_scheduler_run) {
    g_sched_escape = PsxSchedEscape{kSchedEscapeReturnToLobby, 0, 0};
    longjmp(g_scheduler_jmpbuf, 1);
  }
}
int psx_return_to_lobby_requested() { return g_return_to_lobby_req != 0; }
void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }

// Does not return while the scheduler runs. psx_scheduler_run clears the escape record on entry,
// so a resume requested before the run starts is not carried into it.
void psx_scheduler_resume_at(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) fatalf("savestate restore: non-dispatchable resume PC 0x%08X", pc);
  // Stays set until psx_scheduler_top_level_resume_clear; the run loop does not touch it.
  g_sched_top_level_resume = 1;
  g_sched_restore_edge_check = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  g_sched_escape = PsxSchedEscape{kSchedEscapeResumeAt, 0, pc};
  if (g_in_scheduler_run) longjmp(g_scheduler_jmpbuf, 1);
}

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume != 0; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }

// ---- system calls and traps ----

int psx_syscall(CPUState* ctx) {
  // A reference, so the changes below go straight into the guest's status register.
  uint32_t& sr = ctx->cop0[kCop0Sr];
  uint32_t fn = ctx->r[4];
  switch (fn) {
    case 1:  // EnterCriticalSection
      // v0 gets the previous interrupt-enable bit: with SR 0x401 the guest sees 1 and SR becomes
      // 0x400.
      ctx->r[2] = sr & 1;
      sr &= ~1u;
      g_pc0_reason = kPc0ReasonCriticalSection;
      ctx->pc = 0;
      return 0;
    case 2:  // ExitCriticalSection
      // Sets the global enable (bit 0) and the mask bit of the hardware interrupt line (bit 10)
      // together; with either one clear, no device interrupt would be taken.
      sr |= 0x401;
      g_pc0_reason = kPc0ReasonCriticalSection;
      ctx->pc = 0;
      return 0;
    case 3:
      return psx_change_thread(ctx);
    default:
      break;
  }
  // A zero word at the general exception vector is taken to mean that no handler is installed, so
  // the call stops here instead of running an empty vector.
  if (ctx->read32(0x80000080u) == 0) fatalf("SYSCALL %u with no handler @ PC=0x%08X", fn, ctx->pc);
  ctx->cop0[kCop0Epc] = ctx->pc;
  // The exception code occupies bits 2 to 6, so code 8 is stored as 0x20; the other Cause bits are
  // kept.
  ctx->cop0[kCop0Cause] = (ctx->cop0[kCop0Cause] & ~0x7Cu) | 0x20;  // code 8
  // Pushes the three-level mode and interrupt-enable stack as the CPU does on an exception: low
  // bits 0x15 become 0x14, so the handler starts in kernel mode with interrupts off and the old
  // state one level up.
  sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3C);
  // SR bit 22 selects the vector in ROM over the one in RAM.
  psx_dispatch(ctx, (sr & (1u << 22)) ? 0xBFC00180u : 0x80000080u);
  return 1;
}

void psx_break(CPUState* ctx, uint32_t code, uint32_t pc) {
  (void)ctx;
  fatalf("BREAK @ PC=0x%08X, code=0x%05X", pc, code);
}

void psx_arith_overflow(CPUState* ctx) { fatalf("OVERFLOW @ PC=0x%08X", ctx->pc); }

void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc) {
  // Reports are capped: a misaligned access in a loop would otherwise bury
  // the first, most useful report.
  if (s_adel_reports >= 3) return;
  s_adel_reports++;
  char buf[1024];
  int n = snprintf(buf, sizeof buf,
                   "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                   "  Callback table at 0x800DFEE0:",
                   addr, pc, ctx->r[31], ctx->r[2], ctx->r[4], ctx->r[25], s_adel_reports);
  // snprintf returns the length it wanted to write, so n can pass the end of the buffer once text
  // is cut; the bound ends the loop before that offset is used.
  for (int i = 0; i < 11 && n < (int)sizeof buf; i++)
    n += snprintf(buf + n, sizeof buf - n, " [%d]=0x%08X", i, ctx->read32(0x800DFEE0u + 4 * i));
  if (n < (int)sizeof buf)
    snprintf(buf + n, sizeof buf - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", ctx->read32(0x800DFF0Cu),
             ctx->r[16], ctx->r[17], ctx->r[18]);
  psx_fatal_guest_fault(buf);
}

static int fail_fast() {
  if (s_fail_fast < 0) {
    const char* v = getenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    // On by default: only a value starting with '0' turns it off.
    s_fail_fast = !(v && v[0] == '0');
  }
  return s_fail_fast;
}

[[noreturn]] static void misaligned_target(CPUState* ctx, uint32_t addr) {
  constexpr size_t kReportBytes = 16384;
  static char buf[kReportBytes];
  int n = snprintf(buf, kReportBytes,
                   "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                   "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
                   "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
                   "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
                   "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                   addr, addr & ~3u, addr & 0x1FFFFFFFu, ctx->pc, ctx->r[31], ctx->r[25], ctx->r[2], ctx->r[4],
                   ctx->r[5], ctx->r[6], ctx->r[7], ctx->cop0[kCop0Epc], ctx->cop0[kCop0Sr], ctx->cop0[kCop0Cause]);
  // Space left, or 0 once n has passed the end; given 0, snprintf writes nothing.
  auto room = [&]() { return n < (int)kReportBytes ? kReportBytes - n : 0; };
  uint64_t seq = psx_trace_dispatch_seq();
  // With 100 dispatches so far, entries 68 to 99 are listed, oldest first; with 5, entries 0 to 4.
  int shown = seq < 32 ? (int)seq : 32;
  n += snprintf(buf + n, room(), "\n  dispatch_tail (last %d of %llu):\n", shown, (unsigned long long)seq);
  for (int i = 0; i < shown && room(); i++)
    n += snprintf(buf + n, room(), "    [%3d] 0x%08X\n", i, psx_trace_dispatch_at((uint32_t)(seq - shown + i)));
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t size = memory_get_ram_size();
  // Looks for the words in RAM that may have supplied the bad target, both as given and aligned:
  // 0x80012346 is searched for together with 0x80012344. At most 16 hits are listed for each.
  uint32_t values[2] = {addr, addr & ~3u};
  for (uint32_t v : values) {
    if (!room()) break;
    n += snprintf(buf + n, room(), "\n  RAM scan for 0x%08X:\n", v);
    int found = 0;
    for (uint32_t o = 0; o + 4 <= size && found < 16 && room(); o += 4) {
      uint32_t w;
      memcpy(&w, ram + o, 4);
      if (w != v) continue;
      n += snprintf(buf + n, room(), "    RAM[0x%08X] = 0x%08X\n", o + 0x80000000u, w);
      found++;
    }
    if (!found && room()) n += snprintf(buf + n, room(), "    (not found in live PSX RAM)\n");
  }
  fputs(buf, stderr);
  // Written directly because psx_fatal_guest_fault would cut the report to its 1024-byte buffer.
  psx_crash_write(buf);
  psx_core_fatal_halt("DISPATCH FATAL: misaligned target");
}

enum : uint32_t { kOpSpecial = 0, kOpJ = 2, kOpAddiu = 9, kOpOri = 13, kOpLui = 15, kOpLw = 35 };
static uint32_t op_of(uint32_t w) { return w >> 26; }
static uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
static uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
static uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
// Sign-extends the immediate as addiu and lw do: 0xFFFC becomes 0xFFFFFFFC.
static uint32_t imm_s(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF); }
static int is_jr(uint32_t w, uint32_t rs) { return op_of(w) == kOpSpecial && (w & 0x3F) == 8 && rs_of(w) == rs; }

// Simple RAM trampolines (an overlay stub or a patched vector): 1 when pc
// was decoded.
static int decode_trampoline(CPUState* ctx, uint32_t addr) {
  uint32_t w0 = ctx->read32(addr), w1 = ctx->read32(addr + 4), w2 = ctx->read32(addr + 8);
  if (op_of(w0) == kOpJ) {
    // The jump keeps the top four bits of its own address: the word 0x08000400 at 0x80000080 leads
    // to 0x80001000.
    ctx->pc = ((w0 << 2) & 0x0FFFFFFCu) | (addr & 0xF0000000u);
    return 1;
  }
  if (op_of(w0) == kOpSpecial && (w0 & 0x3F) == 8) {
    ctx->pc = ctx->r[rs_of(w0)];
    return 1;
  }
  if (op_of(w0) == kOpAddiu && rs_of(w0) == 0 && is_jr(w1, rt_of(w0))) {
    // The word after jr sits in its delay slot and would run before the target, so its register
    // load is applied here. For example, addiu t2,0xB0 / jr t2 / addiu t1,0x3D gives pc 0xB0 with
    // t1 = 0x3D. Register 0 is skipped because it must stay 0.
    if (op_of(w2) == kOpAddiu && rs_of(w2) == 0 && rt_of(w2) != 0) ctx->r[rt_of(w2)] = imm_s(w2);
    ctx->pc = imm_s(w0);
    return 1;
  }
  if (op_of(w0) == kOpLui) {
    uint32_t rt = rt_of(w0);
    uint32_t hi = (w0 & 0xFFFF) << 16;
    uint32_t target;
    // addiu sign-extends and ori does not: after lui 0x8001, a low half of 0x8000 gives 0x80008000
    // with addiu but 0x80018000 with ori.
    if (op_of(w1) == kOpAddiu && rs_of(w1) == rt && rt_of(w1) == rt) target = hi + imm_s(w1);
    else if (op_of(w1) == kOpOri && rs_of(w1) == rt && rt_of(w1) == rt) target = hi | (w1 & 0xFFFF);
    else return 0;
    if (is_jr(w2, rt)) {
      ctx->pc = target;
      return 1;
    }
    // Jump table: sll rd, ri, 2 / add(u) rt, rt, rd / lw rt, off(rt) / [nop] / jr rt
    uint32_t w3 = ctx->read32(addr + 12), w4 = ctx->read32(addr + 16), w5 = ctx->read32(addr + 20);
    // Matters only when the word before it is a nop filling the load delay slot, which moves the
    // jr one word further.
    uint32_t w6 = ctx->read32(addr + 24);
    uint32_t rd = rd_of(w2), ri = rt_of(w2);
    int sll = op_of(w2) == kOpSpecial && (w2 & 0x3F) == 0 && ((w2 >> 6) & 31) == 2 && rs_of(w2) == 0;
    // Accepts add and addu with the operands in either order.
    int add = op_of(w3) == kOpSpecial && ((w3 & 0x3F) == 0x20 || (w3 & 0x3F) == 0x21) && rd_of(w3) == rt &&
              ((rs_of(w3) == rt && rt_of(w3) == rd) || (rs_of(w3) == rd && rt_of(w3) == rt));
    int lw = op_of(w4) == kOpLw && rs_of(w4) == rt && rt_of(w4) == rt;
    int jr = is_jr(w5, rt) || (w5 == 0 && is_jr(w6, rt));
    if (sll && add && lw && jr) {
      // Reads the table entry that the stub would load: base 0x80010000, index 3 and offset 0x10
      // read the word at 0x8001001C.
      ctx->pc = ctx->read32(target + 4 * ctx->r[ri] + imm_s(w4));
      return 1;
    }
  }
  return 0;
}

void psx_unknown_dispatch(CPUState* ctx, uint32_t addr, uint32_t phys) {
  // A nonzero pc on return names where to continue, while 0 abandons the call. The special
  // addresses are tested first, so they are neither decoded as trampolines nor reported as
  // unknown.
  if (addr == 0) {
    g_pc0_reason = kPc0ReasonUnknownTarget;
    ctx->pc = 0;
    return;
  }
  if (addr == kPsxExceptionReturnPc) {
    if (psx_get_in_exception()) {
      // Cleared before the jump, which leaves this function for good.
      ctx->pc = 0;
      psx_exception_longjmp();
    }
    g_sentinel_reach_traps++;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    // Reached outside an exception: continue at the recorded address if there is one, otherwise go
    // on to the general checks below.
    if (g_async_rfe_resume_pc) {
      g_async_rfe_fire_count++;
      ctx->pc = g_async_rfe_resume_pc;
      return;
    }
  }
  if ((phys & 0x1FFFFFFFu) == 0xE10) {
    ctx->pc = 0;
    return;
  }
  // Must come before the decoding, which reads instruction words from this address.
  if (addr & 3) misaligned_target(ctx, addr);
  if (decode_trampoline(ctx, addr)) return;
  psx_trace_unknown_dispatch(addr, phys, ctx->r[31], ctx->r[4], ctx->r[5]);
  if (fail_fast()) {
    psx_trace_crash_report("fail_fast_unknown_dispatch");
    fatalf("FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
           "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
           "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)",
           addr, phys, ctx->r[31], ctx->r[4], ctx->r[5]);
  }
  // With fail-fast off, the target has been traced and the call is abandoned in the same way as
  // for address 0.
  g_pc0_reason = kPc0ReasonUnknownTarget;
  ctx->pc = 0;
}

// ---- bail ledger and tripwire ----

void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t pc, uint32_t guest_sp) {
  if (!s_bail_first_latched) {
    s_bail_first_latched = 1;
    g_bail_first_site_ra = site;
    g_bail_first_site_sp = site_sp;
    g_bail_first_wild_pc = pc;
    g_bail_first_guest_sp = guest_sp;
    g_bail_first_frame = video_frame();
    g_bail_first_in_exc = psx_get_in_exception();
  }
  // Hashes the site and target pair to its first slot; the mask relies on the entry count being a
  // power of two.
  uint32_t home = ((site * 0x9E3779B1u) ^ (pc * 0x9E37u)) & (kBailLedgerEntries - 1);
  // Tries up to 16 slots and wraps at the end: home 1020 covers 1020 to 1023, then 0 to 11.
  // Entries are never removed singly, so the first unused slot proves that the pair is not stored
  // yet.
  for (uint32_t i = 0; i < 16; i++) {
    PsxBailLedgerEntry& e = g_bail_ledger[(home + i) & (kBailLedgerEntries - 1)];
    if (!e.used) {
      // The stack pointer and frame come from the pair's first bail; repeats only raise the count.
      e = PsxBailLedgerEntry{site, pc, guest_sp, site, 1, video_frame(), 1};
      s_bail_unique++;
      return;
    }
    if (e.site == site && e.pc == pc) {
      e.count++;
      return;
    }
  }
  // All 16 slots belong to other pairs, so the event is added to the home entry, whose count can
  // therefore include bails of pairs that found no room.
  g_bail_ledger[home].count++;
}

uint32_t psx_bail_ledger_top(uint32_t* site, uint32_t* pc, uint32_t* sp, uint32_t* ra, uint64_t* count) {
  const PsxBailLedgerEntry* best = nullptr;
  uint32_t used = 0;
  for (const PsxBailLedgerEntry& e : g_bail_ledger) {
    if (!e.used) continue;
    used++;
    // On equal counts the entry found first, at the lower index, wins.
    if (!best || e.count > best->count) best = &e;
  }
  if (site) *site = best ? best->site : 0;
  if (pc) *pc = best ? best->pc : 0;
  if (sp) *sp = best ? best->sp : 0;
  if (ra) *ra = best ? best->ra : 0;
  if (count) *count = best ? best->count : 0;
  return used;
}

void psx_bail_ledger_reset() {
  memset(g_bail_ledger, 0, sizeof g_bail_ledger);
  s_bail_unique = 0;
  // Lets the next bail overwrite the g_bail_first_* values, which keep their old contents until
  // then. The tripwire's latch is separate and is not reset here.
  s_bail_first_latched = 0;
}

void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site) {
  // Fires once, when ra has just become 1: a previous ra of 0x80012340 with r31 now 1 is recorded,
  // while a ra that was already 1 is ignored, so the entry points at the place where the value
  // first appeared.
  if (g_ra_tw_latched || ctx->r[31] != 1 || prev_ra == 1) return;
  g_ra_tw_latched = 1;
  g_ra_tw_site = site;
  g_ra_tw_prev_ra = prev_ra;
  g_ra_tw_pc = pc;
  g_ra_tw_frame = video_frame();
  g_ra_tw_in_exc = psx_get_in_exception();
  g_ra_tw_sp = ctx->r[29];
}
