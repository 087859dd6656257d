// Lockstep check (see lockstep.h).
//
// The trace is a fixed array; a 65537th record sets the overflow flag and
// nothing more is recorded. The replay side of the block and function
// checks is the interpreter's one-instruction executor, run on a copy of
// the context recorded at the start; the interpreter's pending load, its
// refusal record and the last store pc are saved around it, so a replay
// leaves no trace in the live interpreter.
//
// A kept divergence stops further checks of its kind until the process ends.
#include "runtime/overlay/lockstep.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/platform/json_out.h"

// Memory accesses of native code are recorded in one trace, then the code is replayed and its
// accesses are compared with the records in order. g_ls_mode drives the hooks: 0 passes through, 1
// appends, 2 feeds recorded values back and checks. Three users share the trace and must exclude
// one another: the block check, closed by the next block start; the function check, from
// ls_func_enter through the first block start to ls_func_exit; and the shadow pair, whose caller
// drives the replay. A kept divergence stops its check until ls_reset.
int g_ls_mode;
// Raised together with mode 2; ls_at_leader and ls_func_enter test it so that a replay cannot
// start another check.
int g_ls_replay_active;
// Nesting count of ls_suppress_begin and ls_suppress_end; the latter does not take it below 0.
int g_ls_suppress_record;

namespace {

constexpr uint32_t kTraceRecords = 65536;
constexpr uint32_t kDivTraceRecords = 48;
constexpr uint32_t kBlockReplayInsns = 512;
constexpr uint32_t kFuncReplaySteps = 250000;

struct LsRecord {
  uint8_t kind;  // 0 read, 1 write
  uint8_t size;
  uint32_t addr;
  uint32_t value;
};

LsRecord s_ls_trace[kTraceRecords];
// s_ls_trace_idx is the next record a replay will consume; it advances when kind, size and address
// match.
uint32_t s_ls_trace_n, s_ls_trace_idx;
int s_ls_overflow;

// Mismatch of the current replay.
int s_ls_mismatch;
// Kinds set by the hooks: 1 read address, 2 write address, 3 write value. Expected is what the
// replay did, actual is what the recording holds.
uint32_t s_ls_m_kind, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act;
uint32_t s_ls_cur_pc;
// Raised when a replay makes an access after the last record has been consumed.
int s_ls_replay_done;

// Block check.
uint32_t s_ls_frame_lo, s_ls_frame_hi;
int s_ls_record_only;
CPUState s_ls_R0;
uint32_t s_ls_block;
// 1 while the block at s_ls_block is being recorded and still has to be closed by the next block
// start.
int s_ls_prev_valid;
// One form for both checks: where is the block start or the function entry, and reg is filled for
// a general register difference, else 0.
struct Divergence {
  int found;
  uint32_t kind, frame, where, pc, addr, expected, actual, reg;
};
Divergence s_ls_div;
uint64_t s_ls_blocks_checked;
LsRecord s_ls_div_trace[kDivTraceRecords];
uint32_t s_ls_div_trace_n, s_ls_div_idx;

// Function check.
uint32_t s_lsf_frame_lo, s_lsf_frame_hi;
// s_lsf_active spans entry to exit, while s_lsf_recording begins later, at the first block start
// inside the function.
int s_lsf_record_only, s_lsf_active, s_lsf_recording, s_lsf_saw_irq;
uint32_t s_lsf_entry, s_lsf_start, s_lsf_frame;
CPUState s_lsf_R0;
Divergence s_lsf_div;
uint64_t s_lsf_segments, s_lsf_skip_irq, s_lsf_skip_overflow, s_lsf_skip_unhandled, s_lsf_skip_conflict,
    s_lsf_skip_disabled;
uint32_t s_lsf_trace_ops, s_lsf_replay_ops, s_lsf_steps;
LsRecord s_lsf_div_trace[kDivTraceRecords];
uint32_t s_lsf_div_trace_n, s_lsf_div_idx;

// Shadow record and replay: 0 none, 1 recording, 2 replaying.
int s_ls_shadow_owner;
int s_ls_shadow_saw_exception;
int s_ls_unreplayable;

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }
inline uint32_t frame_now() { return (uint32_t)s_frame_count; }

void clear_trace() {
  s_ls_trace_n = 0;
  s_ls_trace_idx = 0;
  s_ls_overflow = 0;
}

// Rewinds the replay position but leaves the records, so a finished recording can be replayed.
void clear_mismatch() {
  s_ls_trace_idx = 0;
  s_ls_mismatch = 0;
  s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
  s_ls_replay_done = 0;
}

void append(uint8_t kind, int size, uint32_t addr, uint32_t value) {
  if (s_ls_trace_n >= kTraceRecords) {
    s_ls_overflow = 1;
    return;
  }
  s_ls_trace[s_ls_trace_n++] = LsRecord{kind, (uint8_t)size, addr, value};
}

void mismatch(uint32_t kind, uint32_t expected, uint32_t actual, uint32_t addr) {
  // The first mismatch is kept, since later ones may merely follow from it.
  if (s_ls_mismatch) return;
  s_ls_mismatch = 1;
  s_ls_m_kind = kind;
  s_ls_m_pc = s_ls_cur_pc;
  s_ls_m_addr = addr;
  s_ls_m_exp = expected;
  s_ls_m_act = actual;
}

// A RAM address a check may start at: above the first 64 KB, inside RAM.
bool checkable(uint32_t addr) {
  uint32_t p = phys(addr);
  return p > 0xFFFFu && p < memory_get_ram_size();
}

// The live interpreter's state a replay must not disturb.
struct InterpState {
  int unsupported_seen;
  uint32_t unsupported_pc, unsupported_insn;
  const char* unsupported_reason;
  uint32_t last_store_pc;
  DirtyRamLoadDelay ld;
};
InterpState save_interp() {
  InterpState s{g_unsupported_seen, g_unsupported_pc, g_unsupported_insn, g_unsupported_reason, g_debug_last_store_pc,
                {}};
  dirty_ram_ld_delay_save(&s.ld);
  // The pending load is dropped once saved, so the replay does not begin with a load that belongs
  // to the live interpreter.
  dirty_ram_ld_delay_discard();
  return s;
}
void restore_interp(const InterpState& s) {
  g_unsupported_seen = s.unsupported_seen;
  g_unsupported_pc = s.unsupported_pc;
  g_unsupported_insn = s.unsupported_insn;
  g_unsupported_reason = s.unsupported_reason;
  g_debug_last_store_pc = s.last_store_pc;
  dirty_ram_ld_delay_restore(&s.ld);
}

void begin_replay() {
  clear_mismatch();
  g_ls_mode = 2;
  g_ls_replay_active = 1;
}
void end_replay() {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
}

void keep_trace(LsRecord* out, uint32_t* n) {
  *n = s_ls_trace_n < kDivTraceRecords ? s_ls_trace_n : kDivTraceRecords;
  // The first 48 records are kept wherever the mismatch lies, so the index stored beside them can
  // point beyond the copy.
  memcpy(out, s_ls_trace, *n * sizeof(LsRecord));
}

// Replays the recorded block from its start until the next pc is end_pc.
void block_replay(uint32_t end_pc) {
  static CPUState c;
  c = s_ls_R0;
  InterpState saved = save_interp();
  begin_replay();
  uint32_t pc = 0x80000000u | phys(s_ls_block);
  for (uint32_t i = 0; i < kBlockReplayInsns; i++) {
    s_ls_cur_pc = pc;
    uint32_t next = pc + 4;
    int r = dirty_ram_exec_at(&c, pc, &next);
    // Tested before pc moves on, so s_ls_cur_pc still names the instruction that failed.
    if (s_ls_mismatch || s_ls_replay_done || r) break;
    pc = next;
    // Tested after an instruction has run, so a block that branches back to its own start is
    // replayed once instead of ending at step 0.
    if (phys(pc) == phys(end_pc)) break;
  }
  end_replay();
  // Registers are not compared in the block check, so a load left pending by the replay is
  // dropped; func_replay writes it back instead.
  dirty_ram_ld_delay_discard();
  restore_interp(saved);
  s_ls_blocks_checked++;
  if (!(s_ls_mismatch || s_ls_replay_done)) return;
  keep_trace(s_ls_div_trace, &s_ls_div_trace_n);
  s_ls_div_idx = s_ls_trace_idx;
  if (s_ls_div.found) return;
  uint32_t kind = !s_ls_mismatch      ? kLsBlockTraceExhausted
                  : s_ls_m_kind == 1 ? kLsBlockReadAddr
                  : s_ls_m_kind == 2 ? kLsBlockWriteAddr
                                     : kLsBlockWriteVal;
  s_ls_div = Divergence{1, kind, frame_now(), s_ls_block, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0};
  // mismatch() did not run when the trace ran out, so the pc is taken from the instruction being
  // replayed.
  if (!s_ls_mismatch) s_ls_div.pc = s_ls_cur_pc;
}

void func_diverge(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t expected, uint32_t actual, uint32_t reg,
                  uint32_t steps) {
  if (s_lsf_div.found) return;
  // The frame is the one seen at ls_func_enter, whereas the block check stores the frame in which
  // it replays.
  s_lsf_div = Divergence{1, kind, s_lsf_frame, s_lsf_entry, pc, addr, expected, actual, reg};
  s_lsf_trace_ops = s_ls_trace_n;
  s_lsf_replay_ops = s_ls_trace_idx;
  s_lsf_steps = steps;
  keep_trace(s_lsf_div_trace, &s_lsf_div_trace_n);
  s_lsf_div_idx = s_ls_trace_idx;
}

// Replays the recorded function from its first block start to the pc the
// native run ended at, then compares the registers with the native result.
void func_replay(const CPUState* native) {
  static CPUState c;
  c = s_lsf_R0;
  c.pc = s_lsf_start;
  // A plain return (pc 0) ends at the return address.
  const uint32_t end = native->pc ? native->pc : native->r[31];
  InterpState saved = save_interp();
  begin_replay();
  uint32_t pc = s_lsf_start, steps = 0;
  uint32_t kind = 0, d_pc = 0, d_addr = 0, d_exp = 0, d_act = 0;
  for (;;) {
    // Bounds a replay whose path does not reach end; expected then holds the wanted pc and actual
    // the pc where it stopped.
    if (steps >= kFuncReplaySteps) {
      kind = kLsFuncPathCap, d_pc = pc, d_exp = end, d_act = pc;
      break;
    }
    s_ls_cur_pc = pc;
    uint32_t next = pc + 4;
    int r = dirty_ram_exec_at(&c, pc, &next);
    steps++;
    // Tested before the mismatch, so an instruction the interpreter refuses is reported as such
    // and not as a difference in memory accesses.
    if (dirty_ram_last_refused()) {
      kind = kLsFuncUnsupported, d_pc = pc, d_act = g_unsupported_insn;
      break;
    }
    if (s_ls_mismatch) {
      kind = s_ls_m_kind == 1 ? kLsFuncReadAddr : s_ls_m_kind == 2 ? kLsFuncWriteAddr : kLsFuncWriteVal;
      d_pc = s_ls_m_pc, d_addr = s_ls_m_addr, d_exp = s_ls_m_exp, d_act = s_ls_m_act;
      break;
    }
    if (s_ls_replay_done) {
      kind = kLsFuncTraceExhausted, d_pc = pc, d_exp = s_ls_trace_n, d_act = s_ls_trace_idx;
      break;
    }
    // On a nonzero result the next pc is taken from the context, otherwise from next, which was
    // preset to pc + 4.
    pc = r ? c.pc : next;
    if (phys(pc) == phys(end)) {
      // Arriving at the end with records unused means the native run made more accesses: 10
      // recorded and 8 consumed gives expected 10 and actual 8.
      if (s_ls_trace_idx != s_ls_trace_n) kind = kLsFuncTraceLeftover, d_pc = pc, d_exp = s_ls_trace_n, d_act = s_ls_trace_idx;
      break;
    }
  }
  end_replay();
  // A load from the last instruction may still be pending. It has to reach c.r before the
  // registers are compared, and before restore_interp puts the live pending load back.
  dirty_ram_ld_delay_flush(c.r);
  restore_interp(saved);
  s_lsf_segments++;
  if (kind) return func_diverge(kind, d_pc, d_addr, d_exp, d_act, 0, steps);
  // The lowest-numbered differing register is reported; HI and LO are looked at once all 32 agree.
  for (uint32_t i = 0; i < 32; i++)
    if (c.r[i] != native->r[i]) return func_diverge(kLsFuncGpr, pc, 0, c.r[i], native->r[i], i, steps);
  if (c.hi != native->hi) return func_diverge(kLsFuncHi, pc, 0, c.hi, native->hi, 0, steps);
  if (c.lo != native->lo) return func_diverge(kLsFuncLo, pc, 0, c.lo, native->lo, 0, steps);
  if (phys(pc) != phys(end)) return func_diverge(kLsFuncPc, pc, 0, pc, end, 0, steps);
}

// Both ends are included, so a window of 100 to 102 covers three frames; hi 0 switches the check
// off.
bool in_window(uint32_t f, uint32_t lo, uint32_t hi) { return hi != 0 && f >= lo && f <= hi; }

}  // namespace

// ---------------------------------------------------------------------------
// Memory path hooks

uint32_t ls_read_hook(uint32_t addr, int size, uint32_t value) {
  if (g_ls_mode == 1) {
    append(0, size, addr, value);
    return value;
  }
  if (g_ls_mode != 2) return value;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = 1;
    return 0;
  }
  const LsRecord& r = s_ls_trace[s_ls_trace_idx];
  if (r.kind == 0 && r.size == size && r.addr == addr) {
    s_ls_trace_idx++;
    // The replay gets the value as recorded, because memory may already hold later writes of the
    // native run.
    return r.value;
  }
  // Kind and size count too: a read of size 2 replayed with size 4 at the same address ends here
  // with equal expected and actual addresses.
  mismatch(1, addr, r.addr, addr);
  return 0;
}

void ls_write_hook(uint32_t addr, int size, uint32_t value) {
  if (g_ls_mode == 1) {
    append(1, size, addr, value);
    return;
  }
  if (g_ls_mode != 2) return;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = 1;
    return;
  }
  const LsRecord& r = s_ls_trace[s_ls_trace_idx];
  if (r.kind != 1 || r.size != size || r.addr != addr) {
    mismatch(2, addr, r.addr, addr);
    return;
  }
  // Consumed before the value is compared, so after a value mismatch the position is one past the
  // record, while after an address mismatch it is at the record.
  s_ls_trace_idx++;
  if (r.value != value) mismatch(3, value, r.value, addr);
}

void ls_shadow_record_unreplayable() {
  if (s_ls_shadow_owner == 1) s_ls_unreplayable = 1;
}

// The function check is dropped at its exit once this was seen; a shadow recording merely reports
// it to its caller.
void ls_note_exception_entry() {
  if (s_lsf_active) s_lsf_saw_irq = 1;
  if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = 1;
}

// ---------------------------------------------------------------------------
// Windows

void ls_set_window(uint32_t lo, uint32_t hi) {
  s_ls_frame_lo = lo;
  s_ls_frame_hi = hi;
}
void ls_set_record_only(int on) { s_ls_record_only = on != 0; }
void ls_func_set_window(uint32_t lo, uint32_t hi) {
  s_lsf_frame_lo = lo;
  s_lsf_frame_hi = hi;
}
void ls_func_set_record_only(int on) { s_lsf_record_only = on != 0; }

// ---------------------------------------------------------------------------
// Block check

CPUState* ls_at_leader(uint32_t block_pc, CPUState* ctx) {
  // An open function check comes first: no block recording starts until it is closed, and block
  // starts after the first leave its recording alone.
  if (s_lsf_active) {
    // The function check records from the function's first block start.
    if (!s_lsf_recording && !s_lsf_div.found && !g_ls_mode && ctx) {
      s_lsf_R0 = *ctx;
      clear_trace();
      s_lsf_start = 0x80000000u | phys(block_pc);
      s_lsf_recording = 1;
      g_ls_mode = 1;
    }
    return ctx;
  }
  if (s_ls_frame_hi == 0 || s_ls_div.found || !ctx || g_ls_replay_active) return ctx;
  if (!in_window(frame_now(), s_ls_frame_lo, s_ls_frame_hi)) {
    // Leaving the window with a block open drops that recording without a replay.
    if (s_ls_prev_valid) {
      s_ls_prev_valid = 0;
      g_ls_mode = 0;
    }
    return ctx;
  }
  // The block recorded last ends where this one starts, so block_pc serves as the end address for
  // its replay. Recording is switched off first, and begin_replay then sets mode 2.
  if (s_ls_prev_valid) {
    s_ls_prev_valid = 0;
    g_ls_mode = 0;
    if (s_ls_record_only) {
      s_ls_blocks_checked++;
    } else {
      block_replay(block_pc);
      if (s_ls_div.found) return ctx;
    }
  }
  // A new recording can start only now, after the previous block was replayed, because clear_trace
  // discards the records both would use.
  if (g_ls_mode || s_ls_shadow_owner || !checkable(block_pc)) return ctx;
  s_ls_R0 = *ctx;
  clear_trace();
  s_ls_block = block_pc;
  s_ls_prev_valid = 1;
  g_ls_mode = 1;
  return ctx;
}

// ---------------------------------------------------------------------------
// Function check

void ls_func_enter(uint32_t addr, CPUState* ctx) {
  if (s_lsf_frame_hi == 0 || s_lsf_div.found || !ctx) return;
  // A function entered while another check holds the trace is counted and not checked; this
  // includes callees of the function being checked.
  if (g_ls_replay_active || g_ls_mode || s_lsf_active) {
    s_lsf_skip_conflict++;
    return;
  }
  if (psx_get_in_exception()) {
    s_lsf_skip_irq++;
    return;
  }
  uint32_t f = frame_now();
  if (!in_window(f, s_lsf_frame_lo, s_lsf_frame_hi)) {
    s_lsf_skip_disabled++;
    return;
  }
  if (phys(addr) < 0x10000u || phys(addr) >= memory_get_ram_size()) return;
  s_lsf_entry = addr;
  s_lsf_frame = f;
  s_lsf_saw_irq = 0;
  s_lsf_active = 1;
  // Recording waits for ls_at_leader, which takes the context and the start pc at the first block
  // start.
  s_lsf_recording = 0;
}

// An exit closes whatever function check is open. One for a different address, such as a callee's,
// discards it as a conflict; otherwise the first reason that applies in the chain below is
// counted, and a replay follows only if none does.
void ls_func_exit(uint32_t addr, CPUState* ctx, int result) {
  if (!s_lsf_active) return;
  g_ls_mode = 0;
  s_lsf_active = 0;
  const int recorded = s_lsf_recording;
  s_lsf_recording = 0;
  if (addr != s_lsf_entry) {
    s_lsf_skip_conflict++;
  } else if (!recorded || !result || !ctx) {
    s_lsf_skip_unhandled++;
  } else if (s_lsf_saw_irq) {
    s_lsf_skip_irq++;
  } else if (s_ls_overflow) {
    s_lsf_skip_overflow++;
  } else if (s_lsf_record_only) {
    // Counted as a segment although nothing was compared, as in the record-only block check.
    s_lsf_segments++;
  } else {
    func_replay(ctx);
  }
}

// ---------------------------------------------------------------------------
// Shadow record and replay

int ls_shadow_record_begin() {
  // The trace has one owner at a time, so a begin is refused while a block or function check is
  // open, even one that has not started recording.
  if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_lsf_active || s_ls_prev_valid) return 0;
  clear_trace();
  clear_mismatch();
  s_ls_unreplayable = 0;
  s_ls_shadow_saw_exception = 0;
  s_ls_shadow_owner = 1;
  g_ls_mode = 1;
  return 1;
}

int ls_shadow_record_end(uint32_t* records, int* saw_exception) {
  if (s_ls_shadow_owner != 1) return 0;
  g_ls_mode = 0;
  s_ls_shadow_owner = 0;
  if (records) *records = s_ls_trace_n;
  if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
  // An exception does not turn the result into 0; the caller has to look at saw_exception itself.
  return !s_ls_overflow && !s_ls_unreplayable;
}

int ls_shadow_replay_begin() {
  // The records are those left by the last recording, so the replay has to come before another
  // check records over them. A trace that overflowed or was marked unreplayable is refused.
  if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_ls_overflow || s_ls_unreplayable) return 0;
  // No pc is tracked during a shadow replay, so a mismatch reports pc 0.
  s_ls_cur_pc = 0;
  clear_mismatch();
  s_ls_shadow_owner = 2;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  return 1;
}

int ls_shadow_replay_end(uint32_t* position, uint32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual) {
  if (s_ls_shadow_owner != 2) return 0;
  if (position) *position = s_ls_trace_idx;
  if (kind) *kind = s_ls_mismatch ? s_ls_m_kind : 0;
  if (pc) *pc = s_ls_m_pc;
  if (addr) *addr = s_ls_m_addr;
  if (expected) *expected = s_ls_m_exp;
  if (actual) *actual = s_ls_m_act;
  // Success needs the whole trace consumed: with 10 records, position 8 and kind 0 the result is
  // 0, although no access differed.
  const int ok = !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_ls_shadow_owner = 0;
  return ok;
}

// Ends a shadow recording or replay without a verdict; the records themselves stay until the next
// clear_trace.
void ls_shadow_abort() {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_ls_shadow_owner = 0;
  s_ls_shadow_saw_exception = 0;
}

void ls_suppress_begin() { g_ls_suppress_record++; }
void ls_suppress_end() {
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// ---------------------------------------------------------------------------
// Status and JSON

void ls_func_status(LsFuncStatus* out) {
  const Divergence& d = s_lsf_div;
  *out = LsFuncStatus{d.found,           d.kind,          d.frame,           d.where,
                      d.pc,              d.addr,          d.expected,        d.actual,
                      d.reg,             s_lsf_segments,  s_lsf_skip_irq,    s_lsf_skip_overflow,
                      s_lsf_skip_unhandled, s_lsf_skip_conflict, s_lsf_skip_disabled, s_lsf_trace_ops,
                      s_lsf_replay_ops,  s_lsf_steps};
}

void ls_block_status(LsBlockStatus* out) {
  const Divergence& d = s_ls_div;
  *out = LsBlockStatus{d.found, d.kind, d.frame, d.where, d.pc, d.addr, d.expected, d.actual, d.reg,
                       s_ls_blocks_checked, s_ls_div_trace_n};
}

// Windows return to 0, which leaves both checks off. Clearing the kept divergences lets them run
// again once a window is set.
void ls_reset() {
  ls_shadow_abort();
  clear_trace();
  clear_mismatch();
  s_ls_frame_lo = s_ls_frame_hi = 0;
  s_ls_record_only = 0;
  s_ls_prev_valid = 0;
  s_ls_div = Divergence{};
  s_ls_blocks_checked = 0;
  s_ls_div_trace_n = s_ls_div_idx = 0;
  s_lsf_frame_lo = s_lsf_frame_hi = 0;
  s_lsf_record_only = s_lsf_active = s_lsf_recording = s_lsf_saw_irq = 0;
  s_lsf_div = Divergence{};
  s_lsf_segments = s_lsf_skip_irq = s_lsf_skip_overflow = s_lsf_skip_unhandled = s_lsf_skip_conflict =
      s_lsf_skip_disabled = 0;
  s_lsf_trace_ops = s_lsf_replay_ops = s_lsf_steps = 0;
  s_lsf_div_trace_n = s_lsf_div_idx = 0;
  s_ls_unreplayable = 0;
}

namespace {

// The kind number is the index into these tables, so their order has to follow the kLsBlock and
// kLsFunc constants.
const char* const kBlockKinds[] = {"none",       "reg",       "hi",         "lo",
                                   "write-val",  "read-addr", "write-addr", "trace-exhausted",
                                   "compiled-extra-ops", "path-cap"};
const char* const kFuncKinds[] = {"none",      "gpr",        "hi",              "lo",
                                  "pc",        "write-val",  "read-addr",       "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

template <size_t N>
const char* kind_name(const char* const (&names)[N], uint32_t kind) {
  // A number outside the table reads as "none" instead of indexing past its end.
  return kind < N ? names[kind] : "none";
}

using Out = OverlayJsonOut;

void put_trace(Out& o, const LsRecord* t, uint32_t count) {
  o.put("\"trace\":[");
  // A record of kind 1, size 4, address 0x80012340 and value 42 prints as "W4:80012340=0000002A".
  // An entry stays below 48 bytes, so the loop stops before one would be cut.
  for (uint32_t i = 0; i < count && o.size - o.n >= 48; i++)
    o.put("%s\"%c%d:%08X=%08X\"", i ? "," : "", t[i].kind ? 'W' : 'R', (int)t[i].size, t[i].addr, t[i].value);
  o.put("]");
}

}  // namespace

int ls_get_diverge_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  Out o{buf, size, 0};
  buf[0] = 0;
  const Divergence& d = s_ls_div;
  o.put("{\"found\":%s,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%u,",
        d.found ? "true" : "false", kind_name(kBlockKinds, d.kind), d.frame, d.where, d.pc, d.addr, d.expected,
        d.actual, d.reg, (unsigned long long)s_ls_blocks_checked, s_ls_frame_lo, s_ls_frame_hi, s_ls_div_idx);
  put_trace(o, s_ls_div_trace, s_ls_div_trace_n);
  o.put("}");
  return (int)o.n;
}

int ls_get_func_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  Out o{buf, size, 0};
  buf[0] = 0;
  const Divergence& d = s_lsf_div;
  o.put("{\"found\":%s,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%u,",
        d.found ? "true" : "false", kind_name(kFuncKinds, d.kind), d.frame, d.where, d.pc, d.addr, d.expected,
        d.actual, d.reg, (unsigned long long)s_lsf_segments, (unsigned long long)s_lsf_skip_irq,
        (unsigned long long)s_lsf_skip_overflow, (unsigned long long)s_lsf_skip_unhandled,
        (unsigned long long)s_lsf_skip_conflict, (unsigned long long)s_lsf_skip_disabled, s_lsf_frame_lo,
        s_lsf_frame_hi, s_lsf_trace_ops, s_lsf_replay_ops, s_lsf_steps, s_lsf_div_idx);
  put_trace(o, s_lsf_div_trace, s_lsf_div_trace_n);
  o.put("}");
  return (int)o.n;
}
