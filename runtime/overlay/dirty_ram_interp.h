// R3000 interpreter for guest code outside the translated image: code loaded
// or written into RAM at run time, code whose RAM changed after translation,
// and, with the empty translated image, every guest program.
//
// Entered from the guest dispatcher (or the direct-start run loop) through
// dirty_ram_dispatch with a target address; interprets until the code reaches
// a point that native execution can take again, and always hands back with
// the context's pc set. Main (emulation) thread only, no locks.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// Results of dirty_ram_dispatch.
enum : int {
  kDirtyRamNotHandled = 0,  // the first instruction was refused or the target is not code
  kDirtyRamHandled = 1,     // ran; pc = next address (0 = plain return)
  kDirtyRamRefused = -1,    // an instruction part-way through the run was refused; pc = that instruction
  kDirtyRamFatal = -2,      // the guest hit a fatal trap (BREAK, SYSCALL with no handler); pc = that instruction
};

// Mod instruction hooks. The mod runtime sets g_psx_mod_instruction_hooks
// while any plugin instruction site is active, one bit per word of the 8 MB
// RAM window in g_psx_mod_site_bits for the physical address of each site,
// and g_psx_mod_instruction_fn, which the interpreter calls with the pc and
// the fetched word before executing an instruction at a marked address (the
// callback checks the expected word itself).
extern int g_psx_mod_instruction_hooks;
extern void (*g_psx_mod_instruction_fn)(CPUState* ctx, uint32_t pc, uint32_t word);
extern uint32_t g_psx_mod_site_bits[(8u << 20) / 4 / 32];
// Mod immediate patches: while g_psx_mod_immediate_live is set, the marked
// sites' words go through g_psx_mod_immediate_patch_fn (pc, word) before
// they run, which gives the word with the chosen immediate (or the word).
// The sites are marked in g_psx_mod_site_bits as the instruction sites are.
extern int g_psx_mod_immediate_live;
extern uint32_t (*g_psx_mod_immediate_patch_fn)(uint32_t pc, uint32_t word);
// Draw-distance clamps: while g_psx_draw_distance_clamp_live is set, the
// marked sites inside the translated text ask g_psx_draw_distance_clamp_fn
// (pc, word, out register, out bound), non-zero at a clamp site, and the
// register is clamped to at most the bound before the instruction runs.
// The sites are marked in g_psx_mod_site_bits as well.
extern int g_psx_draw_distance_clamp_live;
extern int (*g_psx_draw_distance_clamp_fn)(uint32_t pc, uint32_t word, uint32_t* reg, int32_t* bound);
// Mod function-entry hooks and replacements: while
// g_psx_mod_function_entry_hooks is set, a guest function entry the
// interpreter reaches (a dispatch into it, a call it makes, a transfer it
// follows into changed code) is offered to g_psx_mod_function_entry_fn,
// then to g_psx_mod_function_replacement_fn (context, target): non-zero
// when one took the entry, with pc where execution goes on (0: a plain
// return to r31).
extern int g_psx_mod_function_entry_hooks;
extern int (*g_psx_mod_function_entry_fn)(CPUState* ctx, uint32_t target);
extern int (*g_psx_mod_function_replacement_fn)(CPUState* ctx, uint32_t target);
// Mod memory remapping: while g_psx_mod_memory_hooks is set, the effective
// address of every load and store goes through g_psx_mod_memory_address_fn
// (context, pc, word, address), which gives the address to use.
extern int g_psx_mod_memory_hooks;
extern uint32_t (*g_psx_mod_memory_address_fn)(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
inline int psx_mod_pc_may_be_site(uint32_t pc) {
  const uint32_t w = (pc & 0x7FFFFFu) >> 2;
  return (g_psx_mod_site_bits[w >> 5] >> (w & 31)) & 1;
}

// Runs guest code from target. ret is the expected return address of a call
// dispatch, 0 for a plain dispatch.
int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t ret);

// Executes one instruction at pc (with its delay slot when it branches).
// Returns 0 when execution falls through (*next_pc = pc + 4, or pc + 8 after
// a branch not taken), 1 when the instruction transferred control, raised an
// exception, was refused or ended the run (ctx->pc = where to go on).
int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next_pc);
// Fetches and executes the instruction at pc; a misaligned pc raises the
// fetch address error instead. Counts the instruction.
int dirty_ram_exec_at(CPUState* ctx, uint32_t pc, uint32_t* next_pc);
// Whether the last exec_one_fetched refused its instruction (the reason is
// in g_unsupported_reason) or entered a guest exception.
int dirty_ram_last_refused();
int dirty_ram_last_raised();
// Runs (1) or skips (0) the decoded fast path of the run loop; skipped,
// every instruction goes through the general executor. The default is on
// unless PSX_INTERP_FAST begins with "0". The two give the same guest run
// cycle for cycle (tests compare them).
void dirty_ram_set_fast_path(int on);
// Counts (1) or runs one by one (0) the rounds of polling loops that the
// decoded path finds repeating exactly (g_dirty_ram_spin_iterations counts
// them). The default is on unless PSX_INTERP_SPIN begins with "0". The two
// give the same guest run cycle for cycle.
void dirty_ram_set_spin(int on);
// Fetches and executes the delay-slot instruction at slot_pc; a control
// transfer there is refused. Returns the slot instruction's result.
int exec_delay_slot(CPUState* ctx, uint32_t slot_pc);

// Runs a translated function from interpreted code when target is the entry
// of an unchanged one; nonzero when it ran (or when the host stack guard
// turned the call into a bail that restarts at target).
int interp_enter_compiled(CPUState* ctx, uint32_t target);
// Call contract after a native callee returned: sp and ra as before the call.
// 0 when kept (or a pending bail resolved), 1 when a bail is pending.
int psx_call_contract(CPUState* ctx, uint32_t expected_ra, uint32_t expected_sp);
// Pumps interrupts at pc; 1 when a bail is pending or the check moved pc away.
int dirty_ram_pump_boundary(CPUState* ctx, uint32_t pc, int site);

// Runs the code in [start, end) for a render pass; 1 when pc reached end.
int dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t insn_budget);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);

struct DirtyRamSpanFailure {
  uint32_t reason;  // 1 pc 0, 2 left the window, 3 bail, 4 budget, 5 refused, 6 bad arguments, 7 callee went elsewhere
  uint32_t pc, start, end, ra, last_pc;
  uint64_t insns;
};
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out);

// The interpreter's own load-delay slot (render transactions save and
// restore it around a checkpoint; a state load discards it).
struct DirtyRamLoadDelay {
  uint32_t rt;
  uint32_t value;
  int age;
  int armed;
};
void dirty_ram_ld_delay_save(DirtyRamLoadDelay* out);
void dirty_ram_ld_delay_restore(const DirtyRamLoadDelay* in);
void dirty_ram_ld_delay_discard();
// Commits the pending load into the register array; returns the register
// written (0 = none).
uint32_t dirty_ram_ld_delay_flush(uint32_t* regs);
void dirty_ram_irq_ambient_resync_after_restore();
int dirty_ram_interp_is_active();
int psx_exec_phase();
// The debug server's call-return watch: set while its window records; the
// interpreter's call and return hooks then report to it.
extern int g_callret_armed;
int callret_armed();

// The translated image holds no code at all and no BIOS backend is active
// (the build ships the empty image): every address is code outside the
// translation, pages and calls never hand back, exceptions, system calls and
// interrupts are entered in place on the context (the guest's own handler at
// the vector runs interpreted), and the load delay slot is modelled for all
// code.
int dirty_ram_translation_empty();

// Enters a guest exception on the context as the R3000 does: EPC (the branch
// when the faulting instruction sits in a delay slot, with CAUSE.BD), CAUSE
// code, the SR mode stack push, and pc = the general vector (0x80000080, or
// 0xBFC00180 with SR.BEV).
void dirty_ram_enter_exception(CPUState* ctx, uint32_t code, uint32_t epc, int in_delay_slot);

// Interrupt pump: when an interrupt is pending and deliverable at pc (CAUSE
// IP and SR IM overlap, SR.IEc set; CAUSE.IP2 follows I_STAT AND I_MASK),
// enters it with EPC = pc. Returns 1 when pc moved to the handler.
int dirty_ram_pump_irq(CPUState* ctx, uint32_t pc, int site);
// 1 when an interrupt is pending and deliverable (refreshes CAUSE.IP2).
int dirty_ram_irq_deliverable(CPUState* ctx);

// Entry statistics of one fixed guest address: entries per video frame.
struct DirtyRamSiteFrame {
  uint32_t frame;
  uint32_t count;
  uint64_t cycle;
};
struct DirtyRamSiteStats {
  uint32_t cur_frame;
  uint32_t cur_count;
  uint32_t max_per_frame;
  uint32_t history_count;  // finished frames recorded (the ring keeps the last 32)
  DirtyRamSiteFrame history[32];
};
// Dispatch entries at 0x8001A954 and 0x80046264, and translated-function
// entries at 0x8001A954 from interpreted code.
extern DirtyRamSiteStats g_site_dd954, g_site_dd264, g_site_interp;
// Writes one site as "  \"name\": {...},\n" with its finished frames oldest
// first; returns the length written.
int site_json(char* buf, size_t size, const char* name, const DirtyRamSiteStats* site);
// The three sites as JSON members.
int dirty_ram_re954_json(char* buf, size_t size);

// Status of the interpreter as a JSON fragment (snprintf semantics).
int dirty_ram_debug_json(char* buf, size_t cap);

// Module state read by the interrupt code, the slicer and the debug server.
extern int g_dirty_interp_active;
extern int g_exec_phase;
extern uint32_t g_dirty_interp_chain_target;
extern uint32_t g_dirty_safe_resume_pc;
extern int g_cosim_dirty_pump_site;

extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char* g_unsupported_reason;

extern const char* g_dirty_ram_last_unsupported_reason;
extern uint32_t g_dirty_ram_last_unsupported_insn;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_entry;
extern uint32_t g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp;
extern uint64_t g_dirty_ram_unsupported_midblock;

// Text of the last fatal guest trap ("BREAK @ PC=...", "SYSCALL ... with no handler ...").
extern char g_dirty_ram_fatal_msg[128];
extern uint32_t g_nl_exit_code;
extern int g_mixed_depth;
extern uint64_t g_dirty_ram_insns_run;
extern uint64_t g_dirty_ram_blocks_run;
// Iterations of polling loops counted at once instead of run one by one.
extern uint64_t g_dirty_ram_spin_iterations;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_aborts;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_async_rfe_fire_count;
extern uint64_t g_sentinel_reach_dirty;
extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
extern uint64_t g_dirty_exceptions_entered;

extern uint64_t g_pczero_count;
extern int g_pczero_latched;
extern uint32_t g_pczero_addr;
extern uint32_t g_pczero_ra;

// One entry of the interpreted-entry table (open addressing by physical pc).
struct DirtyRamPcEntry {
  uint32_t pc;  // physical entry address, 0 = free
  uint32_t last_ra;
  uint64_t dispatches;
  uint64_t insns;
  uint64_t fresh_entries;
};
constexpr uint32_t kDirtyRamPcTableEntries = 0x40000;
extern DirtyRamPcEntry g_dirty_ram_pc_table[kDirtyRamPcTableEntries];

// One bit per guest word of an 8 MB physical range.
constexpr uint32_t kDirtyRamWordBitmapWords = (8u << 20) / 4 / 32;
constexpr uint32_t kDirtyRamPageBitmapWords = (8u << 20) / 4096 / 32;
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[kDirtyRamWordBitmapWords];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][kDirtyRamWordBitmapWords];
extern uint32_t g_dirty_ram_exec_pc_bitmap[kDirtyRamWordBitmapWords];
extern uint32_t g_dirty_ram_exec_page_bitmap[kDirtyRamPageBitmapWords];
// Drops the interpreter's decoded forms of the RAM words [first_word,
// first_word + words) (word indexes of RAM offsets). Whoever clears executed
// bits calls it for the same words.
void dirty_ram_decoded_forget(uint32_t first_word, uint32_t words);
// Pages that may hold dispatch bits (a store into an executed page clears
// the dispatch words only where this is set).
extern uint32_t g_dirty_ram_dispatch_page_bitmap[kDirtyRamPageBitmapWords];

// ---------------------------------------------------------------------------
// Last records and the instruction freeze (read by the debug commands)
//
// Each record holds the newest event of its kind only; its total counts
// every record taken. The instruction record is taken for pcs inside the
// gate [g_dirty_insn_gate_lo, g_dirty_insn_gate_lo + g_dirty_insn_gate_span)
// (empty by default), and no longer replaced while g_insn_log_frozen is
// set. The flow record is the last hand-back of an interpreted run (pc is
// the run's entry, target where execution goes on); the block record the
// last dispatch into the interpreter.
struct DirtyInsnRecord {
  uint64_t seq;
  uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
  uint32_t current_tcb, task_ptr, task_mode, task_submode, frame, transferred;
};
struct DirtyFlowRecord {
  uint64_t seq;
  uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct DirtyBlockRecord {
  uint64_t seq;
  uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyInsnRecord g_dirty_insn_rec;
extern uint64_t g_dirty_insn_total;
extern DirtyFlowRecord g_dirty_flow_rec;
extern uint64_t g_dirty_flow_total;
extern DirtyBlockRecord g_dirty_block_rec;
extern uint64_t g_dirty_block_total;
extern uint32_t g_dirty_insn_gate_lo, g_dirty_insn_gate_hi, g_dirty_insn_gate_span;
// Sets the gate to [lo, hi) (empty when hi <= lo).
void dirty_insn_gate_set(uint32_t lo, uint32_t hi);

// Instruction freeze: the nth entry of the physical freeze address (a
// dispatch into the interpreter or a call it runs in place) sets the
// frozen flag; the function-entry trace also sets it.
extern int g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
// Sets address (physical; 0 = off) and nth, clears the count and the flag.
void insn_freeze_set(uint32_t phys_addr, uint32_t nth);
