// R3000 interpreter for guest code outside the translated image.
//
// What it models: the R3000A integer core as the console runs it: every
// instruction of the primary, SPECIAL, REGIMM, COP0 and COP2 groups, the
// branch delay slot (the slot runs before the transfer; an exception there
// reports the branch in EPC with CAUSE.BD, and the target in TAR with
// CAUSE.BT when taken), the load delay slot (a loaded value, or one read
// from COP0/COP2, becomes visible to the second instruction after the load;
// an instruction in the slot that writes the same register wins over the
// load), the exceptions (address error on fetch, load and store, overflow,
// system call, breakpoint, reserved instruction, coprocessor unusable,
// interrupts), the multiply unit's busy time and the GTE through its entry
// points.
//
// Who calls it: the guest dispatcher (dirty_ram_dispatch), the precise block
// slicer (exec_one_fetched) and render passes (dirty_ram_run_span), all on
// the main thread that runs the guest. No locks.
//
// Invariants a change must keep:
// - r[0] is 0 after every instruction.
// - Every hand-back commits the pending load; the run always leaves ctx->pc
//   where execution continues.
// - A store always goes through the context's write slots (devices and the
//   code-page tracker see it); only RAM loads and fetches are inline.
// - With the empty translated image (dirty_ram_translation_empty) nothing
//   native can take any address, so the run follows every transfer, enters
//   exceptions and interrupts in place, and never hands back to the
//   dispatcher except at the instruction guard, an expected return address,
//   a refusal, or (while the BIOS hook is installed) a transfer to the A, B
//   or C vector or the BIOS's shell entry, which the hook answers first. A trap with no guest handler at the vector (the vector
//   word reads 0) stops the machine with a report instead; a system call
//   with no handler goes to the core's (which serves the critical-section
//   calls).
// - With a translated image, reserved opcodes are refused (the dispatcher
//   reports a jump into data), the load delay is modelled only in BIOS and
//   kernel code, and code that is not changed is handed back.
// - Mod hooks reach in through pointers and flags the mod runtime installs:
//   instruction, immediate and draw-distance sites marked in
//   g_psx_mod_site_bits (the decoded path hands them to the general
//   executor), function-entry hooks asked at a dispatch entry, at a call (a
//   call then takes the general executor) and at a transfer into changed
//   code, and the memory remapping of every load and store (the decoded path
//   is off while one is active).
// - Cycles of register-only instructions gather in s_cyc_acc and are
//   charged before any access, trap, transfer or hand-back.
#include "runtime/overlay/dirty_ram_interp.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/core/traps.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/overlay/lockstep.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/psx_precise_slice.h"
#include "runtime/overlay/psx_segment_miss.h"
#include "runtime/overlay/translated_image.h"
#include "runtime/platform/platform_thread.h"

// The message of the last fatal guest trap the interpreter met.
char g_dirty_ram_fatal_msg[128];

// Arms the return-from-exception escape of the core's exception delivery
// (joins with that work; until then nothing is armed).
uint32_t psx_rfe_mark_escape() __attribute__((weak));

// ---------------------------------------------------------------------------
// Module state

int g_dirty_interp_active;
int g_psx_mod_instruction_hooks;
void (*g_psx_mod_instruction_fn)(CPUState* ctx, uint32_t pc, uint32_t word);
uint32_t g_psx_mod_site_bits[(8u << 20) / 4 / 32];
int g_psx_mod_immediate_live;
uint32_t (*g_psx_mod_immediate_patch_fn)(uint32_t pc, uint32_t word);
int g_psx_draw_distance_clamp_live;
int (*g_psx_draw_distance_clamp_fn)(uint32_t pc, uint32_t word, uint32_t* reg, int32_t* bound);
int g_psx_mod_function_entry_hooks;
int (*g_psx_mod_function_entry_fn)(CPUState* ctx, uint32_t target);
int (*g_psx_mod_function_replacement_fn)(CPUState* ctx, uint32_t target);
int g_psx_mod_memory_hooks;
uint32_t (*g_psx_mod_memory_address_fn)(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
int g_exec_phase;
uint32_t g_dirty_interp_chain_target;
uint32_t g_dirty_safe_resume_pc;
int g_cosim_dirty_pump_site;

int g_unsupported_seen;
uint32_t g_unsupported_pc;
uint32_t g_unsupported_insn;
const char* g_unsupported_reason = "";

const char* g_dirty_ram_last_unsupported_reason = "";
uint32_t g_dirty_ram_last_unsupported_insn;
uint32_t g_dirty_ram_last_unsupported_pc;
uint32_t g_dirty_ram_last_unsupported_insns;
uint32_t g_dirty_ram_last_unsupported_entry;
uint32_t g_dirty_ram_last_unsupported_entry_ra;
uint32_t g_dirty_ram_last_unsupported_entry_sp;
uint64_t g_dirty_ram_unsupported_midblock;

uint64_t g_dirty_ram_insns_run;
uint64_t g_dirty_ram_blocks_run;
uint64_t g_dirty_ram_spin_iterations;
uint64_t g_dirty_ram_native_handoffs;
uint64_t g_dirty_ram_guard_yields;
uint64_t g_dirty_ram_aborts;
uint64_t g_dirty_window_dispatches;
uint64_t g_dirty_pump_count;
uint64_t g_dirty_pump_max_gap_insns;
uint64_t g_async_rfe_fire_count;
uint64_t g_sentinel_reach_dirty;
uint64_t g_sentinel_reach_traps;
uint32_t g_sentinel_reach_async;
uint64_t g_dirty_exceptions_entered;

uint64_t g_pczero_count;
int g_pczero_latched;
uint32_t g_pczero_addr;
uint32_t g_pczero_ra;

DirtyRamPcEntry g_dirty_ram_pc_table[kDirtyRamPcTableEntries];

DirtyInsnRecord g_dirty_insn_rec;
uint64_t g_dirty_insn_total;
DirtyFlowRecord g_dirty_flow_rec;
uint64_t g_dirty_flow_total;
DirtyBlockRecord g_dirty_block_rec;
uint64_t g_dirty_block_total;
uint32_t g_dirty_insn_gate_lo, g_dirty_insn_gate_hi, g_dirty_insn_gate_span;
int g_insn_log_frozen;
uint32_t g_insn_freeze_addr, g_insn_freeze_nth = 1, g_insn_freeze_count;
uint32_t g_dirty_ram_dispatch_pc_bitmap[kDirtyRamWordBitmapWords];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][kDirtyRamWordBitmapWords];
uint32_t g_dirty_ram_exec_pc_bitmap[kDirtyRamWordBitmapWords];
uint32_t g_dirty_ram_exec_page_bitmap[kDirtyRamPageBitmapWords];
uint32_t g_dirty_ram_dispatch_page_bitmap[kDirtyRamPageBitmapWords];

// The pending load (the interpreter's own load delay slot). Between two
// instructions at most one load is in flight; its age is always "issued by
// the previous instruction".
static int s_ld_pend_armed;
static int s_ld_pend_age;
static uint32_t s_ld_pend_rt;
static uint32_t s_ld_pend_val;

static uint32_t s_span_lo, s_span_hi;
static DirtyRamSpanFailure s_span_failure;

static uint32_t s_interp_entry_poll;
static uint64_t s_last_dirty_irq_pump_insns;
static uint64_t s_last_pump_cycle = ~0ull;
static uint32_t s_last_pump_pc;

// Per-instruction scratch: the register the instruction wrote, whether it
// raised an exception or was refused, and the delay-slot context.
// The three are cleared together before every instruction.
static struct {
  uint32_t wr;
  int exc;
  int refused;
} s_ins;
static int s_in_delay;
static uint32_t s_branch_pc;
static uint32_t s_branch_target;
static int s_branch_taken;
// Set when an MTC0 made an interrupt deliverable; the run pumps at the next pc.
static int s_irq_armed_by_mtc0;
// The decoded path's batched interlock step is valid (see the decoded fast
// path); anything that may touch the interlock state clears it.
static int s_quiet;

// Modelled per instruction (see dirty_ram_translation_empty): the load delay
// slot everywhere, or only in BIOS and kernel code.
static int s_all_interp;

static constexpr uint32_t kExcVectorRam = 0x80000080;
static constexpr uint32_t kExcVectorRom = 0xBFC00180;
static constexpr uint32_t kExcReturnSentinel = 0x80000048;
static constexpr uint32_t kSrIec = 1u << 0;
static constexpr uint32_t kSrKuc = 1u << 1;
static constexpr uint32_t kSrBev = 1u << 22;
static constexpr uint32_t kSrCu0 = 1u << 28;
static constexpr uint32_t kCauseBd = 1u << 31;
static constexpr uint32_t kCauseBt = 1u << 30;
static constexpr uint32_t kSrUnusedBits = 0x0D8000C0u;  // bits 6-7, 23-24, 26-27 read as zero
static constexpr uint32_t kCop0Tar = 6;
static constexpr uint32_t kCop0PridValue = 2;  // the console CPU's revision word
static constexpr uint64_t kInsnGuard = 1000000;
static constexpr uint32_t kPumpGapInsns = 4095;

enum : uint32_t {
  kExcInt = 0,
  kExcAdEL = 4,
  kExcAdES = 5,
  kExcSys = 8,
  kExcBp = 9,
  kExcRI = 10,
  kExcCpU = 11,
  kExcOvf = 12,
};

// ---------------------------------------------------------------------------
// Small helpers

static inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// User mode (SR.KUc) reaches only KUSEG: anything above is an address error.
static inline int user_bad(CPUState* ctx, uint32_t addr) {
  return (ctx->cop0[kCop0Sr] & kSrKuc) && (addr & 0x80000000u);
}

static inline int in_exception() { return (int)psx_get_in_exception(); }

static inline int call_bail_pending() { return g_psx_call_bail != 0; }

// The empty image's built-in backend only forwards to the dispatcher, so an
// active backend with no translated BIOS code still counts as empty. Its
// kernel bodies describe the system's own BIOS, which the interpreter runs:
// a built-in backend with an empty BIOS table has no native kernel code.
int dirty_ram_translation_empty() {
  return g_psx_game_text_bytes == 0 && psx_dispatch_tables_empty() &&
         (psx_bios_kernel_body_count == 0 || psx_bios_image.bundled);
}

// Inline RAM: KUSEG/KSEG0/KSEG1 addresses whose physical address falls in
// the 8 MB RAM window (2 MB RAM is mirrored across it).
// The RAM base and mask are fetched once per entry (the RAM size changes
// only between sessions).
static uint8_t* s_ram;
static uint32_t s_ram_mask;
// With the load-delay cost model on, word, half and byte loads charge their
// own step and region latency (psx_cyc_load_*), like the generated code.
static int s_timed_loads;

static inline void icache_mode_refresh();
// Idle-loop notes are made here when the empty image keeps the interrupt
// check from running (see idle_note_transfer).
static int s_idle_notes;

static inline void cache_ram() {
  s_ram = g_psx_ram;
  s_ram_mask = g_psx_ram_mask;
  s_timed_loads = psx_load_delay_enabled();
  icache_mode_refresh();
  s_idle_notes = s_all_interp && psx_idle_skip_is_enabled();
}

// The store's pc for the debug server's write traces (translated code keeps
// g_debug_last_store_pc itself): set only while the server's hooks run, so
// an interpreted store pays one flag test otherwise.
static inline __attribute__((always_inline)) void note_store_pc(uint32_t pc) {
  if (__builtin_expect(g_debug_fp_on, 0)) g_debug_last_store_pc = pc;
}

// Loads may be served from RAM inline unless the lockstep check, data-shard
// recording, a read watch or DMA needs to see them.
static inline int inline_loads_ok() {
  return !(g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active | g_dma_exec_depth);
}

static inline uint8_t* ram_at(uint32_t addr, uint32_t* off) {
  if (addr >= 0xC0000000u) return nullptr;
  uint32_t p = phys(addr);
  if (p >= 0x800000u) return nullptr;
  *off = p & s_ram_mask;
  return s_ram;
}

// A code word: RAM inline, elsewhere through the read slot.
static inline uint32_t load32(CPUState* ctx, uint32_t addr) {
  uint32_t off;
  if (uint8_t* ram = ram_at(addr, &off)) {
    uint32_t v;
    memcpy(&v, ram + off, 4);
    return v;
  }
  return ctx->read32(addr);
}

// Cycle charge through the same batched path the generated code uses.
static inline void charge(uint32_t n) { psx_cyc_charge(n); }

// Registers an instruction names, for the interlock counters: role bits
// per primary opcode and per SPECIAL function (1 rs, 2 rt, 4 rd, 8 r31).
struct RoleTables {
  uint8_t primary[64];
  uint8_t special[64];
  constexpr RoleTables() : primary(), special() {
    primary[1] = 1;
    primary[3] = 8;
    primary[4] = primary[5] = 3;
    primary[6] = primary[7] = 1;
    for (int i = 8; i <= 14; i++) primary[i] = 3;
    primary[15] = 2;
    for (int i = 32; i <= 38; i++) primary[i] = 1;
    for (int i = 40; i <= 43; i++) primary[i] = 3;
    primary[46] = 3;
    special[0] = special[2] = special[3] = 6;
    special[4] = special[6] = special[7] = 7;
    special[8] = special[9] = 5;
    special[16] = special[18] = 4;
    special[17] = special[19] = 1;
    for (int i = 24; i <= 27; i++) special[i] = 3;
    for (int i = 32; i <= 39; i++) special[i] = 7;
    special[42] = special[43] = 7;
  }
};
static constexpr RoleTables kRoles;

// The interlock step before each instruction is the generated code's
// (psx_cyc_step over the registers the instruction names), with its one
// cycle gathered in s_cyc_acc: register-only instructions and RAM loads add
// to it, and it is charged (cyc_flush) before anything that can observe or
// move guest time: a device access, a store, the multiply unit, the GTE, a
// trap, a control transfer (the end of a block, as translated code charges
// it) and every hand-back.
static uint32_t s_cyc_acc;

static inline void cyc_flush() {
  if (uint32_t n = s_cyc_acc) {
    s_cyc_acc = 0;
    psx_cyc_charge(n);
  }
}

static inline void cycle_step(CPUState* ctx, uint32_t insn, uint32_t info) {
  uint8_t* st = ctx->ld_stall;
  // The counters are ld_stall[0..32]; the register numbers stored next to
  // them are read before the counters are written.
  uint32_t si = psx_ld_index(ctx->ld_stall_reg);
  uint32_t pr = ctx->ld_pending_reg;
  uint32_t s = st[si];
  if (s) st[si] = (uint8_t)(s - 1);
  else s_cyc_acc++;
  // Clear the counters of the registers the instruction names. Counter 0 is
  // the sink of register 0 (never cleared): the roles the instruction lacks
  // store there and it is put back.
  uint32_t role = info & 15u;
  // JAL, and BLTZAL / BGEZAL (REGIMM with rt 16 or 17).
  uint32_t link = (role & 8u) | ((insn & 0xFC1E0000u) == 0x04100000u);
  uint8_t sink = st[0];
  if (role & 1u) st[(insn >> 21) & 31] = 0;
  if (role & 2u) st[(insn >> 16) & 31] = 0;
  if (role & 4u) st[(insn >> 11) & 31] = 0;
  if (link) st[31] = 0;
  st[0] = sink;
  uint32_t p = psx_ld_index(pr);
  st[p] = (uint8_t)ctx->ld_pending_cycles;
  ctx->ld_last_reg = (uint8_t)p;
  if (pr != kPsxLdNoReg) {
    ctx->ld_pending_reg = kPsxLdNoReg;
    ctx->ld_stall_reg |= (uint8_t)(p & 31);
  }
}

// Instructions whose effects stay in registers (and loads, which flush
// themselves when they leave RAM) need no exact time (1). Branches and jumps
// (2) charge what gathered once it reaches kCycFlushAtBranch cycles, so a
// loop that only computes still lets the devices move; the interrupt pump
// after a transfer charges everything first.
struct QuietTables {
  uint8_t primary[64];
  uint8_t special[64];
  constexpr QuietTables() : primary(), special() {
    for (int i = 8; i <= 15; i++) primary[i] = 1;
    for (int i = 0x20; i <= 0x26; i++) primary[i] = 1;
    for (int i = 1; i <= 7; i++) primary[i] = 2;
    special[0x08] = special[0x09] = 2;
    special[0x00] = special[0x02] = special[0x03] = 1;
    special[0x04] = special[0x06] = special[0x07] = 1;
    special[0x11] = special[0x13] = 1;
    for (int f = 0x20; f <= 0x27; f++) special[f] = 1;
    special[0x2A] = special[0x2B] = 1;
  }
};
static constexpr QuietTables kQuiet;

static constexpr uint32_t kCycFlushAtBranch = 32;

// Both tables in one byte per opcode, looked up once per instruction:
// bits 0-3 the register roles, bits 4-5 the time class, bit 6 a data load.
struct InfoTables {
  uint8_t primary[64];
  uint8_t special[64];
  constexpr InfoTables() : primary(), special() {
    for (int i = 0; i < 64; i++) {
      primary[i] = (uint8_t)(kRoles.primary[i] | (kQuiet.primary[i] << 4) | ((i >= 0x20 && i <= 0x26) ? 64 : 0));
      special[i] = (uint8_t)(kRoles.special[i] | (kQuiet.special[i] << 4));
    }
  }
};
static constexpr InfoTables kInfo;
constexpr uint32_t kInfoTimedLoad = 64;

static inline uint32_t insn_info(uint32_t insn) {
  uint32_t op = insn >> 26;
  return op ? kInfo.primary[op] : kInfo.special[insn & 63];
}


static void refuse(uint32_t pc, uint32_t insn, const char* reason) {
  g_dirty_ram_aborts++;
  g_unsupported_seen = 1;
  g_unsupported_pc = pc;
  g_unsupported_insn = insn;
  g_unsupported_reason = reason;
  s_ins.refused = 1;
}

// ---------------------------------------------------------------------------
// Exceptions and interrupts

void dirty_ram_enter_exception(CPUState* ctx, uint32_t code, uint32_t epc, int in_delay_slot) {
  uint32_t* c0 = ctx->cop0;
  uint32_t cause = c0[kCop0Cause] & 0x0000FF00u;  // IP and software bits stay
  cause |= (code & 31) << 2;
  if (in_delay_slot) {
    cause |= kCauseBd;
    epc = s_branch_pc;
    if (s_branch_taken) {
      cause |= kCauseBt;
      c0[kCop0Tar] = s_branch_target;
    }
  }
  c0[kCop0Cause] = cause;
  c0[kCop0Epc] = epc;
  uint32_t sr = c0[kCop0Sr];
  c0[kCop0Sr] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
  ctx->pc = (sr & kSrBev) ? kExcVectorRom : kExcVectorRam;
  g_dirty_exceptions_entered++;
}

int dirty_ram_irq_deliverable(CPUState* ctx) {
  uint32_t* c0 = ctx->cop0;
  uint32_t cause = c0[kCop0Cause] & ~(1u << 10);
  if (psx_irq_stat() & psx_irq_mask()) cause |= 1u << 10;
  c0[kCop0Cause] = cause;
  uint32_t sr = c0[kCop0Sr];
  return (sr & kSrIec) && (sr & cause & 0xFF00u) ? 1 : 0;
}

// Commits the pending load before an exception or hand-back: the load
// completes while the handler runs.
static inline void ld_commit(CPUState* ctx) {
  if (s_ld_pend_armed) {
    s_ld_pend_armed = 0;
    if (s_ld_pend_rt) ctx->r[s_ld_pend_rt] = s_ld_pend_val;
  }
}

// With the empty image the interrupt check does not run, so a queued save
// or load, and rewind's and rollback's captures and loads, are served here: the core's
// safe point at the same resume points (no load in flight).
static void safe_point_pump(CPUState* ctx, uint32_t pc, int site) {
  if (!(g_psx_savestate_pending | g_psx_rewind_pending | g_psx_netplay_pending) || s_ld_pend_armed) return;
  cyc_flush();
  uint32_t save_pc = g_dirty_safe_resume_pc;
  int save_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = pc;
  g_cosim_dirty_pump_site = site;
  ctx->pc = pc;
  psx_safe_point_run(ctx, pc, kSafePointSiteResume);
  g_dirty_safe_resume_pc = save_pc;
  g_cosim_dirty_pump_site = save_site;
}

// The GTE command at pc, when there is one and SR (as the interrupt found
// it) enables the GTE, executed for the interrupt taken on it.
static void gte_command_on_interrupt(CPUState* ctx, uint32_t pc, uint32_t sr) {
  if ((pc & 3) || !(sr & (1u << 30))) return;
  uint32_t w = load32(ctx, pc);
  if ((w & 0xFE000000u) == 0x4A000000u) gte_execute(ctx, w & 0x1FFFFFFu);
}

static int pump_irq(CPUState* ctx, uint32_t pc, int site) {
  cyc_flush();
  if (s_all_interp) safe_point_pump(ctx, pc, site);
  if (s_all_interp && !((ctx->cop0[kCop0Sr] & kSrIec) && (ctx->cop0[kCop0Sr] & 0xFF00u))) {
    // Interrupts are off: nothing can be taken here.
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    ctx->pc = pc;
    return 0;
  }
  uint32_t save_pc = g_dirty_safe_resume_pc;
  int save_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = pc;
  g_cosim_dirty_pump_site = site;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  s_last_pump_cycle = psx_cycle_count;
  s_last_pump_pc = phys(pc);
  int moved = 0;
  if (!s_all_interp) {
    ctx->pc = pc;
    const uint64_t seq = g_irqctx_seq;
    psx_check_interrupts(ctx);
    moved = ctx->pc != pc;
    // The core delivered an interrupt with EPC at a GTE command. On the CPU
    // the command executes all the same, and the BIOS handlers step over it
    // on return; without this it would not run at all. Here it runs after
    // the handler, which changes nothing the guest sees: a handler that
    // uses the GTE must leave its registers as it found them (the code it
    // interrupted may be in the middle of any calculation). A handler that
    // switches threads leaves through the scheduler and never gets here.
    if (g_irqctx_seq != seq) {
      const IrqContextRecord& rec = g_irqctx_ring[seq % kIrqCtxRingRecords];
      if (rec.epc == pc) gte_command_on_interrupt(ctx, pc, rec.sr);
    }
  } else if (!in_exception() && dirty_ram_irq_deliverable(ctx)) {
    ld_commit(ctx);
    // An interrupt that arrives on a GTE command lets the command execute
    // although EPC points at it; exception handlers step over it on return.
    gte_command_on_interrupt(ctx, pc, ctx->cop0[kCop0Sr]);
    dirty_ram_enter_exception(ctx, kExcInt, pc, 0);
    psx_irq_note_in_place_entry();
    moved = 1;
  } else {
    ctx->pc = pc;
  }
  g_dirty_safe_resume_pc = save_pc;
  g_cosim_dirty_pump_site = save_site;
  s_quiet = 0;
  return moved;
}

// With the empty image nothing but SR gates delivery: IEc off or no IM bit
// set means no pump can take anything.
static inline int irq_may_fire(CPUState* ctx) {
  uint32_t sr = ctx->cop0[kCop0Sr];
  return !s_all_interp || ((sr & kSrIec) && (sr & 0xFF00u));
}

// With the empty image the interpreter takes interrupts itself and the
// interrupt check, which notes idle loops when nothing is pending, does not
// run; each control transfer is noted here the way that check would.
static inline void idle_note_transfer(CPUState* ctx, uint32_t pc) {
  if (__builtin_expect(!s_idle_notes, 1)) return;
  if ((psx_irq_stat() & psx_irq_mask() & kIrqLineMask) || (ctx->cop0[kCop0Sr] & ctx->cop0[kCop0Cause] & 0x300u)) return;
  cyc_flush();
  psx_idle_note_check(ctx, pc);
  s_quiet = 0;
}

int dirty_ram_pump_irq(CPUState* ctx, uint32_t pc, int site) {
  s_all_interp = dirty_ram_translation_empty();
  return pump_irq(ctx, pc, site);
}

static inline int pumped_here(uint32_t pc) { return s_last_pump_cycle == psx_cycle_count && s_last_pump_pc == phys(pc); }

// ---------------------------------------------------------------------------
// Code classification

static inline int addr_dirty(uint32_t addr) {
  if (s_all_interp) return 1;
  return dirty_ram_is_dirty(phys(addr));
}

static inline int in_span(uint32_t addr) {
  uint32_t p = phys(addr);
  return s_span_hi && p >= s_span_lo && p < s_span_hi;
}

// The first word of a target the dispatcher knows nothing about must look
// like an instruction before the target is taken as code.
static int word_decodable(uint32_t w) {
  if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
  uint32_t op = w >> 26;
  if (op == 0) {
    switch (w & 63) {
      case 0: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 12: case 13:
      case 16: case 17: case 18: case 19: case 24: case 25: case 26: case 27:
      case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
        return 1;
      default:
        return 0;
    }
  }
  if (op == 1) {
    uint32_t rt = (w >> 16) & 31;
    return rt == 0 || rt == 1 || rt == 16 || rt == 17;
  }
  return (op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 ||
         op == 48 || op == 50 || op == 56 || op == 58;
}

static inline uint32_t fetch(CPUState* ctx, uint32_t pc) { return load32(ctx, pc); }

// Hot loops find their word already marked: the page bit is set with it.
static inline void mark_executed_off(uint32_t off) {
  uint32_t w = off >> 2;
  uint32_t& word = g_dirty_ram_exec_pc_bitmap[w >> 5];
  uint32_t bit = 1u << (w & 31);
  if (__builtin_expect(word & bit, 1)) return;
  word |= bit;
  uint32_t pg = off >> 12;
  g_dirty_ram_exec_page_bitmap[pg >> 5] |= 1u << (pg & 31);
}

static inline void mark_executed(uint32_t pc) {
  uint32_t off;
  if (ram_at(pc, &off)) mark_executed_off(off);
}

// The load delay is modelled for every address with the empty image, else
// only for BIOS code and the kernel's first 64 KB of RAM (the code that was
// written with the slot in mind and is not translated).
static inline int delay_modelled(uint32_t pc) {
  if (s_all_interp) return 1;
  uint32_t p = phys(pc);
  return p < 0x10000u || (p >= 0x1FC00000u && p < 0x1FC80000u);
}

// ---------------------------------------------------------------------------
// One instruction

static int exec_insn(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next_pc, uint32_t info);
// MULT, MULTU, DIV, DIVU (function codes 0x18-0x1B): HI and LO, and the unit
// started for its latency. Division does not trap: by zero and 0x80000000 by
// -1 give fixed results.
static inline __attribute__((always_inline)) void muldiv_start(CPUState* ctx, uint32_t funct, uint32_t s, uint32_t t) {
  uint32_t lat = kPsxDivLatencyCycles;
  if (funct == 0x18) {
    int64_t p = (int64_t)(int32_t)s * (int32_t)t;
    ctx->lo = (uint32_t)p;
    ctx->hi = (uint32_t)((uint64_t)p >> 32);
    lat = psx_mult_latency_s((int32_t)s);
  } else if (funct == 0x19) {
    uint64_t p = (uint64_t)s * t;
    ctx->lo = (uint32_t)p;
    ctx->hi = (uint32_t)(p >> 32);
    lat = psx_mult_latency_u(s);
  } else if (funct == 0x1A) {
    int32_t n = (int32_t)s, dv = (int32_t)t;
    if (dv == 0) {
      ctx->lo = n < 0 ? 1u : 0xFFFFFFFFu;
      ctx->hi = (uint32_t)n;
    } else if ((uint32_t)n == 0x80000000u && dv == -1) {
      ctx->lo = 0x80000000u;
      ctx->hi = 0;
    } else {
      ctx->lo = (uint32_t)(n / dv);
      ctx->hi = (uint32_t)(n % dv);
    }
  } else if (t == 0) {
    ctx->lo = 0xFFFFFFFFu;
    ctx->hi = s;
  } else {
    ctx->lo = s / t;
    ctx->hi = s % t;
  }
  psx_muldiv_set(ctx, lat);
}

template <bool kLoop>
static inline __attribute__((always_inline)) int exec_body(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next_pc,
                                                           uint32_t info);

// Instruction fetch timing through the instruction-cache model: a cached
// word that hits costs nothing; a miss (or an uncached fetch) charges.
// Whether the model runs (1), is off or replaying (0), or is undecided (-1):
// taken at every entry, and again after an undecided fetch.
static int32_t s_icache_mode;
// Fetches that went to the model (misses and uncached fetches), so that a
// polling loop is counted only over rounds whose fetches all hit.
static uint64_t s_icache_misses;

// The tags the decoded path compares a fetch with: the cache's own while the
// model runs, else a table that matches no fetch address (every entry 1), so
// that a hit is one compare and every other fetch goes on to the mode test.
struct NoIcacheTags {
  uint32_t tag[kIcacheEntries];
  constexpr NoIcacheTags() : tag() {
    for (uint32_t& t : tag) t = 1;
  }
};
static constexpr NoIcacheTags kNoIcacheTags;
static const uint32_t* s_icache_tags = kNoIcacheTags.tag;

static inline void icache_mode_refresh() {
  s_icache_mode = g_ls_replay_active ? 0 : g_psx_icache_active;
  s_icache_tags = s_icache_mode > 0 ? g_psx_icache_tv : kNoIcacheTags.tag;
}

static inline void icache_step(CPUState* ctx, uint32_t pc) {
  int32_t mode = s_icache_mode;
  if (__builtin_expect(mode > 0, 1) && g_psx_icache_tv[(pc >> 2) & (kIcacheEntries - 1)] == pc) return;
  if (__builtin_expect(mode == 0, 0)) return;
  cyc_flush();
  s_icache_misses++;
  psx_icache_fetch(ctx, pc);
  icache_mode_refresh();
}

// A plugin's instruction callback at a marked site runs before the
// instruction executes (it may change registers the instruction reads).
// A mod immediate patch then gives the word that runs.
// A draw-distance clamp acts only inside the translated text (the sites
// are the title's).
static __attribute__((noinline)) void draw_distance_clamp(CPUState* ctx, uint32_t pc, uint32_t insn) {
  uint32_t reg = 0;
  int32_t bound = 0;
  if (!g_psx_draw_distance_clamp_fn || !psx_game_address_in_text(pc) ||
      !g_psx_draw_distance_clamp_fn(pc, insn, &reg, &bound) || reg == 0 || reg > 31)
    return;
  if ((int32_t)ctx->r[reg] > bound) ctx->r[reg] = (uint32_t)bound;
}

static inline uint32_t mod_instruction_step(CPUState* ctx, uint32_t pc, uint32_t insn) {
  if (__builtin_expect((g_psx_mod_instruction_hooks | g_psx_mod_immediate_live | g_psx_draw_distance_clamp_live) != 0,
                       0) &&
      psx_mod_pc_may_be_site(pc)) {
    if (g_psx_mod_instruction_hooks && g_psx_mod_instruction_fn) g_psx_mod_instruction_fn(ctx, pc, insn);
    if (g_psx_mod_immediate_live && g_psx_mod_immediate_patch_fn) insn = g_psx_mod_immediate_patch_fn(pc, insn);
    if (g_psx_draw_distance_clamp_live) draw_distance_clamp(ctx, pc, insn);
  }
  return insn;
}

// The mod function-entry hooks and replacements (while any is active):
// non-zero when one took the entry.
// pc is cleared for the hook (a plain return leaves it 0) and put back when
// none took the entry.
static inline int mod_function_entry(CPUState* ctx, uint32_t target) {
  if (__builtin_expect(!g_psx_mod_function_entry_hooks, 1)) return 0;
  const uint32_t pc = ctx->pc;
  ctx->pc = 0;
  if ((g_psx_mod_function_entry_fn && g_psx_mod_function_entry_fn(ctx, target)) ||
      (g_psx_mod_function_replacement_fn && g_psx_mod_function_replacement_fn(ctx, target)))
    return 1;
  ctx->pc = pc;
  return 0;
}

// The effective address of a load or store after the mods' remapping.
static inline __attribute__((always_inline)) uint32_t mod_ea(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t a) {
  if (__builtin_expect(g_psx_mod_memory_hooks != 0, 0) && g_psx_mod_memory_address_fn)
    return g_psx_mod_memory_address_fn(ctx, pc, insn, a);
  return a;
}

static inline int step(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next_pc) {
  insn = mod_instruction_step(ctx, pc, insn);
  icache_step(ctx, pc);
  uint32_t info = insn_info(insn);
  if (!(s_timed_loads && (info & kInfoTimedLoad))) cycle_step(ctx, insn, info);
  mark_executed(pc);
  return exec_insn(ctx, pc, insn, next_pc, info);
}

// Fetch, bitmap mark and execute, with the RAM address computed once.
static inline __attribute__((always_inline)) int fetch_step(CPUState* ctx, uint32_t pc, uint32_t* next_pc) {
  uint32_t off;
  uint32_t insn;
  if (uint8_t* ram = ram_at(pc, &off)) {
    memcpy(&insn, ram + off, 4);
    mark_executed_off(off);
  } else {
    insn = ctx->read32(pc);
  }
  insn = mod_instruction_step(ctx, pc, insn);
  icache_step(ctx, pc);
  uint32_t info = insn_info(insn);
  if (!(s_timed_loads && (info & kInfoTimedLoad))) cycle_step(ctx, insn, info);
  return exec_body<true>(ctx, pc, insn, next_pc, info);
}

int exec_one_fetched(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next_pc) {
  s_all_interp = dirty_ram_translation_empty();
  cache_ram();
  s_ins.refused = 0;
  int r = step(ctx, pc, insn, next_pc);
  cyc_flush();
  return r;
}

static void fetch_fault(CPUState* ctx, uint32_t pc);

int dirty_ram_exec_at(CPUState* ctx, uint32_t pc, uint32_t* next_pc) {
  s_all_interp = dirty_ram_translation_empty();
  cache_ram();
  s_ins.refused = 0;
  s_ins.exc = 0;
  g_dirty_ram_insns_run++;
  if ((pc & 3) || user_bad(ctx, pc)) {
    fetch_fault(ctx, pc);
    s_ins.exc = 1;
    *next_pc = ctx->pc;
    return 1;
  }
  int r = step(ctx, pc, fetch(ctx, pc), next_pc);
  cyc_flush();
  s_irq_armed_by_mtc0 = 0;  // the caller checks for interrupts itself
  return r;
}

int dirty_ram_last_refused() { return s_ins.refused; }
int dirty_ram_last_raised() { return s_ins.exc; }

static int raise_exc(CPUState* ctx, uint32_t code, uint32_t pc);

// The delay slot's fetch from outside KUSEG in user mode (a branch at
// 0x7FFFFFFC): an address error of the slot, so EPC names the branch with
// CAUSE.BD, and BadVaddr the slot.
static __attribute__((noinline)) int slot_fetch_fault(CPUState* ctx, uint32_t slot_pc) {
  ctx->cop0[kCop0BadVaddr] = slot_pc;
  int save = s_in_delay;
  s_in_delay = 1;
  raise_exc(ctx, kExcAdEL, slot_pc);
  s_in_delay = save;
  return 1;
}

static inline __attribute__((always_inline)) int delay_slot_step(CPUState* ctx, uint32_t slot_pc) {
  if (__builtin_expect(user_bad(ctx, slot_pc), 0)) return slot_fetch_fault(ctx, slot_pc);
  uint32_t off, w;
  uint8_t* ram = ram_at(slot_pc, &off);
  if (ram) memcpy(&w, ram + off, 4);
  else w = ctx->read32(slot_pc);
  // Time class 2 is exactly the branches and jumps (primary 1-7, JR, JALR).
  uint32_t info = insn_info(w);
  if (__builtin_expect(((info >> 4) & 3u) == 2u, 0)) {
    refuse(slot_pc, w, "control-transfer in delay slot");
    return 1;
  }
  if (ram) mark_executed_off(off);
  g_dirty_ram_insns_run++;
  int save = s_in_delay;
  s_in_delay = 1;
  uint32_t np;
  mod_instruction_step(ctx, slot_pc, w);
  icache_step(ctx, slot_pc);
  if (!(s_timed_loads && (info & kInfoTimedLoad))) cycle_step(ctx, w, info);
  int r = exec_body<false>(ctx, slot_pc, w, &np, info);
  s_in_delay = save;
  return r;
}

// (For translated code, which takes interrupts at its own checks after the
// slot: an MTC0 or RFE here arms nothing, as in a taken branch's slot.)
// A fault in the slot reports the branch word before it in EPC with
// CAUSE.BD, as the CPU does (the interpreter's own branch record holds no
// branch here).
int exec_delay_slot(CPUState* ctx, uint32_t slot_pc) {
  const int save = s_branch_taken;
  const uint32_t save_pc = s_branch_pc;
  s_branch_taken = 1;
  s_branch_pc = slot_pc - 4;
  const int r = delay_slot_step(ctx, slot_pc);
  s_branch_taken = save;
  s_branch_pc = save_pc;
  return r;
}

// Runs a guest call through the active backend from interpreted code.
// Exit code of the last guest call made through the dispatcher: 11 a bail
// is pending, 12 the callee left pc set, 13 a plain return (269 when the
// interrupt pump at the return address redirected).
uint32_t g_nl_exit_code;
// Nesting of translated functions entered from interpreted code.
int g_mixed_depth;

static int dispatch_nonlocal_call(CPUState* ctx, uint32_t target, uint32_t ra, uint32_t* next_pc) {
  int phase = g_exec_phase;
  g_exec_phase = 3;
  ctx->pc = 0;
  psx_dispatch_call(ctx, target, ra);
  g_exec_phase = phase;
  if (call_bail_pending()) {
    g_nl_exit_code = 11;
    return 1;
  }
  if (ctx->pc) {
    g_nl_exit_code = 12;
    return 1;
  }
  g_nl_exit_code = 13;
  if (dirty_ram_pump_boundary(ctx, ra, 5)) {
    g_nl_exit_code = 13 + 256;
    return 1;
  }
  ctx->pc = 0;
  *next_pc = ra;
  return 0;
}

static void site_note(DirtyRamSiteStats* st);

// Host-stack guard of translated functions entered from interpreted code:
// on unless PSX_MIXED_OWNER begins with "0"; the limit in KB from
// PSX_MIXED_STACK_KB (700 by default, at least 64). Read once.
static int s_mixed_owner = -1;
static uint32_t s_mixed_stack_kb;

static void mixed_owner_read() {
  const char* e = getenv("PSX_MIXED_OWNER");
  s_mixed_owner = !(e && e[0] == '0');
  e = getenv("PSX_MIXED_STACK_KB");
  long kb = (e && *e) ? strtol(e, nullptr, 10) : 700;
  s_mixed_stack_kb = kb < 64 ? 64u : (uint32_t)kb;
}

// Runs the translated function at target (an unchanged entry) with the
// nesting count, the function check and the phase around it.
static int run_compiled(CPUState* ctx, uint32_t target) {
  int phase = g_exec_phase;
  g_mixed_depth++;
  ls_func_enter(target, ctx);
  g_exec_phase = 3;
  int r = psx_dispatch_game_compiled(ctx, target);
  g_exec_phase = phase;
  ls_func_exit(target, ctx, r);
  g_mixed_depth--;
  return r;
}

int interp_enter_compiled(CPUState* ctx, uint32_t target) {
  if (!psx_game_text_native_ok(target)) return 0;
  if (s_mixed_owner < 0) mixed_owner_read();
  // Too deep on the host stack: unwind the nested host calls and restart
  // the call at the target instead of growing the stack further.
  if (s_mixed_owner && plat_thread_stack_used_kb() > s_mixed_stack_kb) {
    ctx->pc = target;
    g_psx_call_bail = 1;
    return 1;
  }
  if (target == 0x8001A954u) site_note(&g_site_interp);
  return run_compiled(ctx, target);
}

int psx_call_contract(CPUState* ctx, uint32_t expected_ra, uint32_t expected_sp) {
  if (call_bail_pending()) {
    if (ctx->pc == expected_ra && ctx->r[29] == expected_sp) {
      g_psx_call_bail = 0;
      g_psx_bail_resolved++;
      ctx->pc = 0;
      return 0;
    }
    return 1;
  }
  if (ctx->r[29] == expected_sp && ctx->r[31] == expected_ra) return 0;
  g_psx_call_bail = 1;
  g_psx_bail_first++;
  return 1;
}

int dirty_ram_pump_boundary(CPUState* ctx, uint32_t pc, int site) {
  if (call_bail_pending()) return 1;
  int moved = pump_irq(ctx, pc, site);
  if (call_bail_pending()) return 1;
  if (moved && ctx->pc && phys(ctx->pc) != phys(pc)) return 1;
  if (moved && !ctx->pc) g_async_rfe_fire_count++;
  ctx->pc = pc;
  return 0;
}

// After a callee that ran natively: checks the call contract and pumps at
// the return address; 0 when the interpreted caller goes on at ra.
static int native_call_returned(CPUState* ctx, uint32_t ra, uint32_t sp0, uint32_t* next_pc) {
  g_dirty_ram_native_handoffs++;
  if (call_bail_pending()) return 1;
  if (psx_call_contract(ctx, ra, sp0)) {
    ctx->pc = ctx->r[31];
    return 1;
  }
  if (dirty_ram_pump_boundary(ctx, ra, 5)) return 1;
  ctx->pc = 0;
  *next_pc = ra;
  return 0;
}

// A call (JAL, JALR linking r31) after its delay slot: native code takes the
// callee when it can, else it is interpreted in place.
// With the empty image only an override, a native shard or a mod
// function-entry hook can take a callee.
static __attribute__((noinline)) int override_call(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t sp0,
                                                   uint32_t* next_pc) {
  cyc_flush();
  s_quiet = 0;
  ctx->pc = 0;
  if (g_psx_func_override_hook && g_psx_func_override_hook(ctx, phys(target)))
    return native_call_returned(ctx, pc + 8, sp0, next_pc);
  // A native shard function that left pc set goes on there, and so does
  // a mod function-entry hook or replacement that took the callee.
  if (overlay_loader_call_native(ctx, target) || mod_function_entry(ctx, target)) {
    if (ctx->pc) {
      g_dirty_ram_native_handoffs++;
      return 1;
    }
    return native_call_returned(ctx, pc + 8, sp0, next_pc);
  }
  ctx->pc = target;
  return 1;
}

static int do_call(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t sp0, int is_jal, uint32_t* next_pc) {
  if (s_all_interp && !g_psx_func_override_hook && !g_psx_mod_function_entry_hooks &&
      !overlay_loader_is_candidate(target)) {
    ctx->pc = target;
    return 1;
  }
  // Precise slicing, a lockstep replay and span runs follow the callee in place.
  if (in_span(pc) || g_precise_mode || g_ls_replay_active) {
    ctx->pc = target;
    return 1;
  }
  if (s_all_interp) return override_call(ctx, pc, target, sp0, next_pc);
  cyc_flush();
  uint32_t ra = pc + 8;
  ctx->pc = 0;
  // The override returned: a plain return to r31.
  if (g_psx_func_override_hook && g_psx_func_override_hook(ctx, phys(target)))
    return native_call_returned(ctx, ra, sp0, next_pc);
  // A translated callee that left pc set goes on there.
  if (interp_enter_compiled(ctx, target) || overlay_loader_call_native(ctx, target)) {
    if (ctx->pc) {
      g_dirty_ram_native_handoffs++;
      return 1;
    }
    return native_call_returned(ctx, ra, sp0, next_pc);
  }
  uint32_t off = phys(target) & (s_ram_mask);
  int plain = off <= 0xFFFFu || !addr_dirty(target);
  if (!plain && is_jal) {
    uint32_t w = fetch(ctx, target);
    if (!word_decodable(w)) plain = 1;
  }
  if (plain) return dispatch_nonlocal_call(ctx, target, ra, next_pc);
  ctx->pc = target;
  return 1;
}

// The load issued by the instruction before the current one: it lands
// after the current instruction unless that one writes the register itself.
static int s_prev_armed;
static uint32_t s_prev_rt, s_prev_val;

static inline void settle(CPUState* ctx) {
  if (!s_prev_armed) return;
  s_prev_armed = 0;
  uint32_t prt = s_prev_rt;
  if (prt && s_ins.wr != prt && !(s_ld_pend_armed && s_ld_pend_rt == prt)) ctx->r[prt] = s_prev_val;
}

static inline void set_reg(CPUState* ctx, uint32_t d, uint32_t v) {
  ctx->r[d] = v;
  s_ins.wr = d;
}

// Precision shadow hooks. Each is behind one test of g_pgxp_active, so with
// the shadow off an instruction pays a predicted branch at most; the
// decoded fast path pays nothing (it has a copy without hooks).
#define PGXP_HOOK(call)                                   \
  do {                                                    \
    if (__builtin_expect(g_pgxp_active != 0, 0)) call; \
  } while (0)

// The ALU hook with the operands as the shadow takes them, from the rs and
// rt values the instruction read (MFHI, MFLO, MTHI, MTLO: result is the
// moved value).
static __attribute__((noinline)) void pgxp_alu_hook(CPUState* ctx, uint32_t insn, uint32_t result, uint32_t s,
                                                    uint32_t t) {
  const uint32_t op = insn >> 26;
  uint32_t a = s, b = t;
  if (op == 0) {
    const uint32_t fn = insn & 63;
    if (fn <= 0x07) {  // shifts: the shifted value, then the amount or the rs value
      a = t;
      b = fn <= 0x03 ? (insn >> 6) & 31 : s;
    } else if (fn >= 0x10 && fn <= 0x13) {
      a = result;
      b = 0;
    } else if (fn == 0x2A || fn == 0x2B) {
      a = b = 0;
    }
  } else if (op == 0x08 || op == 0x09) {
    b = (uint32_t)(int32_t)(int16_t)insn;
  } else if (op >= 0x0C && op <= 0x0E) {
    b = insn & 0xFFFFu;
  } else {  // SLTI, SLTIU, LUI, COP0 reads
    a = b = 0;
  }
  psx_pgxp_alu(ctx, insn, result, a, b);
}

// A register result of an ALU instruction; s and t are read before the write.
static inline __attribute__((always_inline)) void set_alu(CPUState* ctx, uint32_t insn, uint32_t d, uint32_t v,
                                                          uint32_t s, uint32_t t) {
  set_reg(ctx, d, v);
  PGXP_HOOK(pgxp_alu_hook(ctx, insn, v, s, t));
}

// A guest exception handler is installed when the general vector holds code
// (the vector of a machine with nothing loaded reads as zeros).
static inline uint32_t vector_of(CPUState* ctx) {
  return (ctx->cop0[kCop0Sr] & kSrBev) ? kExcVectorRom : kExcVectorRam;
}
static int handler_installed(CPUState* ctx) { return ctx->read32(vector_of(ctx)) != 0; }

static const char* exc_name(uint32_t code) {
  switch (code) {
    case kExcAdEL: return "address error (load/fetch)";
    case kExcAdES: return "address error (store)";
    case kExcRI: return "reserved instruction";
    case kExcCpU: return "coprocessor unusable";
    default: return "exception";
  }
}

// With no handler to run, the trap stops the machine with a report instead
// of running whatever zeros lie at the vector.
[[noreturn]] static __attribute__((noinline)) void no_handler_stop(CPUState* ctx, uint32_t code, uint32_t pc) {
  ctx->pc = pc;
  if (code == kExcOvf) psx_arith_overflow(ctx);
  char msg[128];
  snprintf(msg, sizeof msg, "%s @ PC=0x%08X (BadVaddr 0x%08X) with no exception handler", exc_name(code), pc,
           ctx->cop0[kCop0BadVaddr]);
  psx_fatal_guest_fault(msg);
}

// A fetch from a misaligned address, or from outside KUSEG in user mode.
static __attribute__((noinline)) void fetch_fault(CPUState* ctx, uint32_t pc) {
  ctx->cop0[kCop0BadVaddr] = pc;
  ld_commit(ctx);
  if (!handler_installed(ctx)) no_handler_stop(ctx, kExcAdEL, pc);
  dirty_ram_enter_exception(ctx, kExcAdEL, pc, 0);
}

static __attribute__((noinline)) int raise_exc(CPUState* ctx, uint32_t code, uint32_t pc) {
  cyc_flush();
  s_ld_pend_armed = 0;
  s_ins.wr = 0;
  settle(ctx);
  if (!handler_installed(ctx)) no_handler_stop(ctx, code, pc);
  dirty_ram_enter_exception(ctx, code, pc, s_in_delay);
  s_ins.exc = 1;
  ctx->r[0] = 0;
  return 1;
}

static int raise_cpu(CPUState* ctx, uint32_t n, uint32_t pc) {
  raise_exc(ctx, kExcCpU, pc);
  ctx->cop0[kCop0Cause] |= (n & 3) << 28;
  return 1;
}

static int raise_addr(CPUState* ctx, uint32_t code, uint32_t pc, uint32_t addr) {
  ctx->cop0[kCop0BadVaddr] = addr;
  return raise_exc(ctx, code, pc);
}

// A faulting timed load still takes its instruction step.
static int load_fault(CPUState* ctx, uint32_t insn, uint32_t pc, uint32_t addr) {
  if (s_timed_loads) cycle_step(ctx, insn, insn_info(insn));
  return raise_addr(ctx, kExcAdEL, pc, addr);
}

static __attribute__((noinline)) int refuse_at(CPUState* ctx, uint32_t pc, uint32_t insn, const char* reason) {
  settle(ctx);
  refuse(pc, insn, reason);
  ctx->pc = pc;
  return 1;
}

// An opcode the CPU does not have. With the empty image nothing else could
// run this code, so the guest gets the R3000's reserved-instruction
// exception; with a translated image the word is refused, which lets the
// dispatcher report a jump into data as an unknown target.
static int reserved(CPUState* ctx, uint32_t pc, uint32_t insn, const char* reason) {
  if (s_all_interp) return raise_exc(ctx, kExcRI, pc);
  return refuse_at(ctx, pc, insn, reason);
}

// Loaded values (and COP reads) go through the delay slot where it is modelled.
static inline void load_result(CPUState* ctx, uint32_t pc, uint32_t d, uint32_t v) {
  if (!d) return;
  if (delay_modelled(pc)) {
    s_ld_pend_armed = 1;
    s_ld_pend_age = 0;
    s_ld_pend_rt = d;
    s_ld_pend_val = v;
  } else {
    set_reg(ctx, d, v);
  }
}

// Word, half or byte data load with the cycle model's timing.
static inline __attribute__((always_inline)) uint32_t data_load(CPUState* ctx, uint32_t addr, int size, uint32_t rt, uint32_t read_mask) {
  uint32_t off;
  uint8_t* ram = inline_loads_ok() ? ram_at(addr, &off) : nullptr;
  if (!ram) cyc_flush();
  if (s_timed_loads) {
    if (size == 1) return psx_cyc_load_byte(ctx, addr, rt, read_mask);
    if (!ram) return size == 4 ? (psx_is_irq_word(addr) ? psx_cyc_load_irq_word(ctx, addr, rt, read_mask)
                                                        : psx_cyc_load_word_slow(ctx, addr, rt, read_mask))
                               : psx_cyc_load_half_slow(ctx, addr, rt, read_mask) & 0xFFFFu;
    psx_cyc_load_word_timing_only(ctx, addr, rt, read_mask);
  }
  if (!ram) return size == 4 ? ctx->read32(addr) : size == 2 ? ctx->read16(addr) & 0xFFFFu : ctx->read8(addr) & 0xFFu;
  if (size == 4) {
    uint32_t v;
    memcpy(&v, ram + off, 4);
    return v;
  }
  if (size == 2) {
    uint16_t v;
    memcpy(&v, ram + off, 2);
    return v;
  }
  return ram[off];
}


// ---------------------------------------------------------------------------
// Widescreen cull sites
//
// The widescreen engine names the title's on-screen cull and clip decisions
// by guest pc (physical) and often by the instruction word too; at such a
// site the engine's widened result replaces the guest's. The word matched is
// the one executed. All of it sits behind one flag (any site configured, or
// automatic culling on) and a per-word bitmap of configured addresses, so
// other code pays one predicted branch per instruction kind that may be a
// site. Automatic culling classifies the code around an SLTI, SLTIU or BLTZ
// (a window of up to 257 words) and caches the answer per pc, code
// generation and word, so a rewritten instruction is classified again.

namespace {

struct WsClass {
  uint32_t pc, word;
  int gen;
  uint8_t valid, result;
};
constexpr uint32_t kWsClassEntries = 8192;
WsClass s_ws_cull_cache[kWsClassEntries];
WsClass s_ws_bltz_cache[kWsClassEntries];

// The words of the window around pc (RAM only): from 512 bytes before it to
// 512 bytes after it, inside RAM. Returns the count, *index the pc's word.
int ws_window(uint32_t pc, uint32_t* out, int* index) {
  uint32_t off;
  uint8_t* ram = ram_at(pc, &off);
  if (!ram) return 0;
  off &= ~3u;
  const uint32_t size = s_ram_mask + 1;
  const uint32_t lo = (off > 512 ? off : 512) - 512;
  const uint32_t hi = off + 516 < size ? off + 516 : size;
  const int n = int((hi - lo) / 4);
  memcpy(out, ram + lo, size_t(n) * 4);
  *index = int((off - lo) / 4);
  return n;
}

int ws_classify(WsClass* cache, uint32_t pc, uint32_t word, bool bltz) {
  WsClass& e = cache[(pc >> 2) & (kWsClassEntries - 1)];
  if (e.valid && e.pc == pc && e.word == word && e.gen == g_dirty_ram_code_gen) return e.result;
  uint32_t win[257];
  int index = 0;
  const int n = ws_window(pc, win, &index);
  // A BLTZ counts when its code has a screen cull and the branch itself has
  // the cull's shape.
  int r = n == 0 ? 0 : psx_ws_func_has_screen_cull(win, n);
  if (r && bltz) r = psx_ws_cull_bltz_at(win, n, index);
  e = WsClass{pc, word, g_dirty_ram_code_gen, 1, uint8_t(r)};
  return r;
}

}  // namespace

// Whether the instruction at the address lies in code with a screen-space
// cull (a width and a height compare in its window); cached per pc.
bool ws_cull_site(uint32_t addr) {
  uint32_t off;
  uint8_t* ram = ram_at(addr, &off);
  if (!ram) return false;
  uint32_t w;
  memcpy(&w, ram + (off & ~3u), 4);
  return ws_classify(s_ws_cull_cache, phys(addr), w, false) != 0;
}

// The guest word at a fold address as the executed code sees it.
uint32_t sxy_fold_word(CPUState*, uint32_t addr) {
  const uint32_t off = phys(addr);
  if (off > 0x7FFFFFu || !g_psx_ram) return 0xFFFFFFFFu;
  uint32_t v;
  memcpy(&v, g_psx_ram + ((off & g_psx_ram_mask) & ~3u), 4);
  return v;
}

static uint32_t ws_fold_reader(uint32_t addr) { return sxy_fold_word(nullptr, addr); }

// An SLTI or SLTIU with a width immediate while automatic culling is on.
static inline int ws_auto_compare(uint32_t insn) {
  const uint32_t op = insn >> 26;
  return (op == 0x0A || op == 0x0B) && g_ws_interp_auto && psx_ws_is_cull_w_imm(int32_t(insn & 0xFFFF));
}

// A BLTZ whose cached classification says it is no cull branch.
static inline int ws_bltz_known_plain(uint32_t pc, uint32_t insn) {
  const WsClass& e = s_ws_bltz_cache[(phys(pc) >> 2) & (kWsClassEntries - 1)];
  return e.valid && !e.result && e.pc == phys(pc) && e.word == insn && e.gen == g_dirty_ram_code_gen;
}

// The instruction forms a backdrop bound can take: ADDI, ADDIU, ADDU, OR.
static inline int ws_bd_form(uint32_t insn) {
  const uint32_t op = insn >> 26, fn = insn & 63;
  return op == 0x08 || op == 0x09 || (op == 0 && (fn == 0x21 || fn == 0x25));
}

namespace {
struct WsBdClass {
  uint32_t pc, word;
  int gen;
  uint8_t valid, kind;
  int16_t param;
};
WsBdClass s_ws_bd_cache[kWsClassEntries];
}  // namespace

// The cached backdrop kind of the instruction at pc (physical).
static int ws_bd_classify(uint32_t pc, uint32_t word, int* param) {
  WsBdClass& e = s_ws_bd_cache[(pc >> 2) & (kWsClassEntries - 1)];
  if (!(e.valid && e.pc == pc && e.word == word && e.gen == g_dirty_ram_code_gen)) {
    uint32_t win[258];
    int index = 0, p = 0;
    const int n = ws_window(pc, win, &index);
    const int k = n == 0 ? 0 : psx_ws_backdrop_kind_at(win, n, index, &p);
    e = WsBdClass{pc, word, g_dirty_ram_code_gen, 1, uint8_t(k), int16_t(p)};
  }
  *param = e.param;
  return e.kind;
}

// A RAM word or byte for the backdrop record (0 outside RAM).
static uint32_t ws_bd_ram_word(uint32_t a) {
  uint32_t off, v = 0;
  uint8_t* ram = ram_at(a & ~3u, &off);
  if (ram) memcpy(&v, ram + (off & ~3u), 4);
  return v;
}
static uint32_t ws_bd_ram_byte(uint32_t a) { return (ws_bd_ram_word(a) >> ((a & 3) * 8)) & 0xFF; }

// A backdrop bound at pc: the widened value of the instruction's source.
static int ws_backdrop_rewrite(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* out) {
  int param = 0;
  const int kind = ws_bd_classify(phys(pc), insn, &param);
  if (kind == 0) return 0;
  const uint32_t* r = ctx->r;
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
  const uint32_t src = op != 0 ? r[rs] + (uint32_t)(int32_t)(int16_t)(insn & 0xFFFF) : rt != 0 ? r[rt] : r[rs];
  g_ws_bd_from_interp = 1;
  const int32_t v = psx_ws_backdrop_value(int32_t(src), kind == 2, param);
  g_ws_bd_from_interp = 0;
  const uint32_t n = r[23] & 0xFFFF;
  psx_ws_backdrop_ring_note(phys(pc), kind, param, int32_t(src), v, int32_t(ctx->read32(0x1F800174u)),
                            int32_t(ws_bd_ram_byte(r[16] + 3)), int32_t(n), r[20], r[16]);
  if (n >= 1 && n <= 256) {
    g_ws_backdrop_lo = r[20];
    g_ws_backdrop_hi = r[20] + ws_bd_ram_word(r[20] + 4 * n + 1024);
  }
  *out = uint32_t(v);
  return 1;
}

// May the word at pc be a site (or an automatic-cull candidate)?
static inline int ws_candidate(uint32_t pc, uint32_t insn) {
  if (ws_pc_may_be_site(pc)) return 1;
  if (g_ws_interp_backdrop && ws_bd_form(insn)) return 1;
  if (!g_ws_interp_auto) return 0;
  const uint32_t op = insn >> 26;
  if (op == 1) return ((insn >> 16) & 31) == 0 && !ws_bltz_known_plain(pc, insn);
  return (op == 0x0A || op == 0x0B) && psx_ws_is_cull_w_imm(int32_t(insn & 0xFFFF));
}

// The register result of an ALU instruction at a site (v: the guest's).
static __attribute__((noinline)) uint32_t ws_alu(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t v) {
  if (!ws_candidate(pc, insn)) return v;
  if (g_ws_interp_backdrop && ws_bd_form(insn) && psx_ws_backdrop_preload()) {
    uint32_t widened = 0;
    if (ws_backdrop_rewrite(ctx, pc, insn, &widened)) return widened;
  }
  const uint32_t* r = ctx->r;
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
  const uint32_t zimm = insn & 0xFFFFu, simm = (uint32_t)(int32_t)(int16_t)zimm;
  const uint32_t p = phys(pc);
  uint32_t out = 0;
  if (op == 0) {
    switch (insn & 63) {
      case 0x22:
      case 0x23:
        if (rs == 0 && psx_ws_is_cull_negsub_site(p)) return 0u - r[rt] - (uint32_t)psx_ws_x_margin();
        return v;
      case 0x24: {
        const uint32_t vr = (uint32_t)psx_ws_sxy_cull_vertex_reg(p, insn, ws_fold_reader);
        if (vr == 0) return v;
        if (vr == rt) return psx_ws_cull_sxy_and(r[rs], r[rt]);
        if (vr == rs) return psx_ws_cull_sxy_and(r[rt], r[rs]);
        return v;
      }
      case 0x2A:
        if (psx_ws_cull_scale_site(p, insn, r[rs], r[rt], &out)) return out;
        if (psx_ws_aspect_cone_site(ctx, p, insn, v, &out)) return out;
        if (psx_ws_cull_keep_site(p, insn, v, &out)) return out;
        return v;
      case 0x2B:
        if (psx_ws_cull_packed_x_site(p, insn, r[rs], r[rt], &out)) return out;
        if (psx_ws_cull_scale_site(p, insn, r[rs], r[rt], &out)) return out;
        if (psx_ws_cull_keep_site(p, insn, v, &out)) return out;
        if (psx_ws_is_cull_screen_x_site(p)) return psx_ws_cull_sltu_band(r[rs], r[rt]);
        return v;
      default:
        return v;
    }
  }
  switch (op) {
    case 0x08:
    case 0x09:
      if (psx_ws_angle_site(p, insn, &out)) return out;
      if (op == 0x09 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(p, insn)) return psx_ws_screen_x_bound(simm);
      if (psx_ws_is_cull_bias_lower_site(p)) return r[rs] + simm - (uint32_t)psx_ws_activation_margin();
      if (psx_ws_is_cull_bias_site(p)) return r[rs] + simm + (uint32_t)psx_ws_activation_margin();
      return v;
    case 0x0A: {
      if (psx_ws_aspect_cone_site(ctx, p, insn, v, &out)) return out;
      if (psx_ws_cull_keep_site(p, insn, v, &out)) return out;
      if (psx_ws_is_cull_depth_site(p)) return (int32_t)r[rs] < (int32_t)psx_ws_depth_bound(simm) ? 1u : 0u;
      const int screen_x = psx_ws_is_cull_screen_x_site(p);
      if (zimm != 0 || !screen_x) {
        if (psx_ws_is_cull_slti_lower_site(p)) return psx_ws_cull_slti_lower(r[rs], zimm);
        if (psx_ws_is_cull_slti_site(p)) return psx_ws_cull_slti(r[rs], zimm);
        if (ws_auto_compare(insn) && ws_cull_site(pc)) return psx_ws_cull_slti(r[rs], zimm);
        return v;
      }
      return psx_ws_cull_bltz_hi(r[rs]);
    }
    case 0x0B:
      if (psx_ws_cull_keep_site(p, insn, v, &out)) return out;
      if (psx_ws_is_cull_depth_site(p)) return r[rs] < psx_ws_depth_bound(simm) ? 1u : 0u;
      if (psx_ws_is_cull_vxrange_site(p)) return psx_ws_cull_vxrange(r[rs], zimm);
      if (psx_ws_is_cull_range_site(p)) return r[rs] < simm + 2u * (uint32_t)psx_ws_activation_margin() ? 1u : 0u;
      if (psx_ws_is_cull_screen_x_site(p)) return psx_ws_cull_sltiu(r[rs], zimm);
      if (ws_auto_compare(insn) && ws_cull_site(pc)) return psx_ws_cull_sltiu(r[rs], zimm);
      return v;
    case 0x0D:
      if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(p, insn)) return psx_ws_screen_x_bound(zimm);
      return v;
    case 0x0F:
      if (psx_ws_is_signed_x_bound_site(p, insn)) return psx_ws_player_x_bound(zimm << 16);
      if (psx_ws_is_cull_screen_x_site(p)) return psx_ws_cull_lui_hi(zimm);
      return v;
    default:
      return v;
  }
}

// The taken decision of a branch at a site (taken: the guest's).
static __attribute__((noinline)) int ws_branch(CPUState* ctx, uint32_t pc, uint32_t insn, int taken) {
  if (!ws_candidate(pc, insn)) return taken;
  const uint32_t* r = ctx->r;
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
  const uint32_t p = phys(pc);
  const int keep = psx_ws_is_cull_branch_keep_site(p);
  switch (op) {
    case 0x01:
      if (rt == 0) {
        if (psx_ws_is_cull_bltz_site(p))
          taken = (int)psx_ws_cull_bltz(r[rs]);
        else if (psx_ws_is_cull_screen_x_site(p))
          taken = (int)psx_ws_cull_bltz_hi(r[rs]);
        else if (psx_ws_auto_cull_on() && ws_classify(s_ws_bltz_cache, p, insn, true))
          taken = (int)psx_ws_cull_bltz(r[rs]);
      } else if (rt == 1 && psx_ws_is_cull_bgez_site(p)) {
        taken = (int)psx_ws_cull_bgez(r[rs]);
      }
      if (keep && taken && psx_ws_x_margin() >= 1) taken = 0;
      taken = psx_ws_masked_reject_site(p, insn, r[rs], taken);
      return psx_ws_nclip_branch(p, insn, r[rs], taken);
    case 0x04:
      if (keep && taken && psx_ws_x_margin() > 0) taken = 0;
      return taken;
    case 0x05:
      if (keep && taken && psx_ws_x_margin() >= 1) taken = 0;
      return psx_ws_masked_reject_site(p, insn, r[rs], taken);
    case 0x06:
    case 0x07:
      if (keep && taken && psx_ws_x_margin() >= 1) taken = 0;
      return psx_ws_nclip_branch(p, insn, r[rs], taken);
    default:
      return taken;
  }
}

// A loaded value at a load site (LW, LH, LHU).
static __attribute__((noinline)) uint32_t ws_load(uint32_t pc, uint32_t insn, uint32_t v) {
  if (!ws_pc_may_be_site(pc)) return v;
  const uint32_t p = phys(pc);
  if ((insn >> 26) == 0x23) {
    if (psx_ws_is_local_viewport_width_site(p)) return psx_ws_local_viewport_width(v);
    if (psx_ws_is_cull_plane_nx_site(p)) return psx_ws_plane_nx(v);
    if (psx_ws_is_cull_xclip_load_site(p)) return psx_ws_xclip_bound(v);
  }
  if (psx_ws_is_cull_clip_edge_x_load_site(p)) return psx_ws_clip_edge_x(v, (uint32_t)psx_ws_clip_edge_width());
  return v;
}

#define WS_ALU(v) (__builtin_expect(g_ws_interp_hooks != 0, 0) ? ws_alu(ctx, pc, insn, (v)) : (v))
#define WS_BR(t) (__builtin_expect(g_ws_interp_hooks != 0, 0) ? ws_branch(ctx, pc, insn, (t)) : (t))

// Branch or jump: the delay slot runs first (it still sees loads landing
// after the branch), then the transfer.
static inline __attribute__((always_inline)) int transfer_body(CPUState* ctx, uint32_t pc, uint32_t target, int taken,
                                                               uint32_t* next_pc) {
  settle(ctx);
  ctx->r[0] = 0;
  uint32_t sb_pc = s_branch_pc, sb_t = s_branch_target;
  int sb_k = s_branch_taken;
  s_branch_pc = pc;
  s_branch_target = target;
  s_branch_taken = taken;
  delay_slot_step(ctx, pc + 4);
  s_branch_pc = sb_pc;
  s_branch_target = sb_t;
  s_branch_taken = sb_k;
  if (s_ins.refused) {
    ctx->pc = pc;
    return 1;
  }
  if (s_ins.exc) return 1;
  if (!taken) {
    *next_pc = pc + 8;
    return 0;
  }
  ctx->pc = target;
  *next_pc = target;
  return 1;
}

static __attribute__((noinline)) int transfer(CPUState* ctx, uint32_t pc, uint32_t target, int taken, uint32_t* next_pc) {
  return transfer_body(ctx, pc, target, taken, next_pc);
}

// The run loop's copy of the executor reaches its one inline transfer
// through a shared tail; the others call it out of line.
#define BRANCH(t, k)                 \
  do {                               \
    br_target = (t);                 \
    br_taken = (k);                  \
    if constexpr (kLoop) goto branch; \
    res = transfer(ctx, pc, br_target, br_taken, next_pc); \
  } while (0)

// An interrupt that an MTC0 or RFE makes deliverable is taken before the
// next instruction. In a taken branch's delay slot that is the target, where
// the transfer's own pump takes it; anywhere else (a branch not taken goes
// on after its slot) the run loop pumps at the next pc.
static inline int irq_arm_here() { return !s_in_delay || !s_branch_taken; }

// The executor body: inlined into the run loop, and called out of line
// (exec_insn) for delay slots and single steps.
template <bool kLoop>
static inline __attribute__((always_inline)) int exec_body(CPUState* ctx, uint32_t pc, uint32_t insn,
                                                           uint32_t* next_pc, uint32_t info) {
  uint32_t* r = ctx->r;
  uint32_t* c0 = ctx->cop0;
  const uint32_t op = insn >> 26;
  const uint32_t rs = (insn >> 21) & 31;
  const uint32_t rt = (insn >> 16) & 31;
  const uint32_t rd = (insn >> 11) & 31;
  const uint32_t sa = (insn >> 6) & 31;
  const uint32_t imm = insn & 0xFFFFu;
  const uint32_t simm = (uint32_t)(int32_t)(int16_t)imm;

  // The load issued by the previous instruction lands after this one.
  if ((s_prev_armed = s_ld_pend_armed)) {
    s_prev_rt = s_ld_pend_rt;
    s_prev_val = s_ld_pend_val;
    s_ld_pend_armed = 0;
  }
  s_ins.wr = 0;
  s_ins.exc = 0;
  s_ins.refused = 0;
  *next_pc = pc + 4;
  uint32_t q = (info >> 4) & 3u;
  if (q == 0 || (q == 2 && s_cyc_acc >= kCycFlushAtBranch)) cyc_flush();
  if (insn == 0) {  // NOP (SLL r0, r0, 0): only the landing load
    settle(ctx);
    r[0] = 0;
    return 0;
  }

  int res = 0;
  // Branch and jump: target, condition, and for a call (1 JALR, 2 JAL)
  // the stack pointer before the call.
  uint32_t br_target = 0, sp0 = 0;
  int br_taken = 0, br_call = 0;
  switch (op) {
    case 0x00: {  // SPECIAL
      switch (insn & 63) {
        case 0x00: set_alu(ctx, insn, rd, r[rt] << sa, r[rs], r[rt]); break;
        case 0x02: set_alu(ctx, insn, rd, r[rt] >> sa, r[rs], r[rt]); break;
        case 0x03: set_alu(ctx, insn, rd, (uint32_t)((int32_t)r[rt] >> sa), r[rs], r[rt]); break;
        case 0x04: set_alu(ctx, insn, rd, r[rt] << (r[rs] & 31), r[rs], r[rt]); break;
        case 0x06: set_alu(ctx, insn, rd, r[rt] >> (r[rs] & 31), r[rs], r[rt]); break;
        case 0x07: set_alu(ctx, insn, rd, (uint32_t)((int32_t)r[rt] >> (r[rs] & 31)), r[rs], r[rt]); break;
        case 0x08: {  // JR
          BRANCH(r[rs], 1);
          break;
        }
        case 0x09: {  // JALR
          uint32_t target = r[rs];
          sp0 = r[29];
          set_reg(ctx, rd, pc + 8);
          br_call = rd == 31;
          BRANCH(target, 1);
          if (res && !s_ins.exc && !s_ins.refused && br_call) res = do_call(ctx, pc, target, sp0, 0, next_pc);
          break;
        }
        case 0x0C: {  // SYSCALL
          // The guest's own handler takes it in place; without one (or with
          // translated BIOS code) the core's system call runs it.
          if (s_all_interp && handler_installed(ctx)) return raise_exc(ctx, kExcSys, pc);
          settle(ctx);
          ctx->pc = pc;
          int moved = psx_syscall(ctx);
          r[0] = 0;
          if (!moved && !ctx->pc) return 0;
          return 1;
        }
        case 0x0D: {  // BREAK
          if (handler_installed(ctx)) return raise_exc(ctx, kExcBp, pc);
          settle(ctx);
          psx_break(ctx, (insn >> 6) & 0xFFFFFu, pc);
        }
        case 0x10: psx_muldiv_stall(ctx); set_alu(ctx, insn, rd, ctx->hi, 0, 0); break;
        case 0x11: ctx->hi = r[rs]; PGXP_HOOK(pgxp_alu_hook(ctx, insn, r[rs], 0, 0)); break;
        case 0x12: psx_muldiv_stall(ctx); set_alu(ctx, insn, rd, ctx->lo, 0, 0); break;
        case 0x13: ctx->lo = r[rs]; PGXP_HOOK(pgxp_alu_hook(ctx, insn, r[rs], 0, 0)); break;
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B:
          muldiv_start(ctx, insn & 63, r[rs], r[rt]);
          PGXP_HOOK(psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, r[rs], r[rt]));
          break;
        case 0x20: {
          uint32_t a = r[rs], b = r[rt], s = a + b;
          if (~(a ^ b) & (a ^ s) & 0x80000000u) return raise_exc(ctx, kExcOvf, pc);
          set_alu(ctx, insn, rd, s, a, b);
          break;
        }
        case 0x21: set_alu(ctx, insn, rd, WS_ALU(r[rs] + r[rt]), r[rs], r[rt]); break;
        case 0x22: {
          uint32_t a = r[rs], b = r[rt], s = a - b;
          if ((a ^ b) & (a ^ s) & 0x80000000u) return raise_exc(ctx, kExcOvf, pc);
          set_alu(ctx, insn, rd, WS_ALU(s), a, b);
          break;
        }
        case 0x23: set_alu(ctx, insn, rd, WS_ALU(r[rs] - r[rt]), r[rs], r[rt]); break;
        case 0x24: set_alu(ctx, insn, rd, WS_ALU(r[rs] & r[rt]), r[rs], r[rt]); break;
        case 0x25: set_alu(ctx, insn, rd, WS_ALU(r[rs] | r[rt]), r[rs], r[rt]); break;
        case 0x26: set_alu(ctx, insn, rd, r[rs] ^ r[rt], r[rs], r[rt]); break;
        case 0x27: set_alu(ctx, insn, rd, ~(r[rs] | r[rt]), r[rs], r[rt]); break;
        case 0x2A: set_alu(ctx, insn, rd, WS_ALU((int32_t)r[rs] < (int32_t)r[rt] ? 1u : 0u), 0, 0); break;
        case 0x2B: set_alu(ctx, insn, rd, WS_ALU(r[rs] < r[rt] ? 1u : 0u), 0, 0); break;
        default: return reserved(ctx, pc, insn, "SPECIAL function");
      }
      break;
    }
    case 0x01: {  // REGIMM
      if (rt != 0 && rt != 1 && rt != 16 && rt != 17) {
        return refuse_at(ctx, pc, insn, "REGIMM rt");
      }
      int32_t v = (int32_t)r[rs];  // compared before the link is written
      int taken = WS_BR((rt & 1) ? v >= 0 : v < 0);
      if (rt & 16) set_reg(ctx, 31, pc + 8);
      BRANCH(pc + 4 + (simm << 2), taken);
      break;
    }
    case 0x02: BRANCH(((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2), 1); break;
    case 0x03: {
      uint32_t target = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
      sp0 = r[29];
      set_reg(ctx, 31, pc + 8);
      br_call = 2;
      BRANCH(target, 1);
      if (res && !s_ins.exc && !s_ins.refused) res = do_call(ctx, pc, target, sp0, 1, next_pc);
      break;
    }
    case 0x04: BRANCH(pc + 4 + (simm << 2), WS_BR(r[rs] == r[rt])); break;
    case 0x05: BRANCH(pc + 4 + (simm << 2), WS_BR(r[rs] != r[rt])); break;
    case 0x06: BRANCH(pc + 4 + (simm << 2), WS_BR((int32_t)r[rs] <= 0)); break;
    case 0x07: BRANCH(pc + 4 + (simm << 2), WS_BR((int32_t)r[rs] > 0)); break;
    case 0x08: {
      uint32_t a = r[rs], s = a + simm;
      if (~(a ^ simm) & (a ^ s) & 0x80000000u) return raise_exc(ctx, kExcOvf, pc);
      set_alu(ctx, insn, rt, WS_ALU(s), a, 0);
      break;
    }
    case 0x09: set_alu(ctx, insn, rt, WS_ALU(r[rs] + simm), r[rs], 0); break;
    case 0x0A: set_alu(ctx, insn, rt, WS_ALU((int32_t)r[rs] < (int32_t)simm ? 1u : 0u), 0, 0); break;
    case 0x0B: set_alu(ctx, insn, rt, WS_ALU(r[rs] < simm ? 1u : 0u), 0, 0); break;
    case 0x0C: set_alu(ctx, insn, rt, r[rs] & imm, r[rs], 0); break;
    case 0x0D: set_alu(ctx, insn, rt, WS_ALU(r[rs] | imm), r[rs], 0); break;
    case 0x0E: set_alu(ctx, insn, rt, r[rs] ^ imm, r[rs], 0); break;
    case 0x0F: set_alu(ctx, insn, rt, WS_ALU(imm << 16), 0, 0); break;
    case 0x10: {  // COP0
      // (Registers 16-31 read as garbage words in any mode.)
      if ((c0[kCop0Sr] & kSrKuc) && !(c0[kCop0Sr] & kSrCu0) && !(rs == 0 && rd >= 16)) return raise_cpu(ctx, 0, pc);
      if (rs == 0 || rs == 2) {
        // Registers 0-2, 4, 10 and the control set do not exist.
        if (rs == 2 || rd <= 2 || rd == 4 || rd == 10) return raise_exc(ctx, kExcRI, pc);
        const uint32_t v = rd == kCop0Prid ? kCop0PridValue : c0[rd];
        load_result(ctx, pc, rt, v);
        PGXP_HOOK(pgxp_alu_hook(ctx, insn, v, 0, 0));
        ctx->ld_pending_cycles = 0;
        ctx->ld_pending_reg = (uint8_t)rt;
      } else if (rs == 4 || rs == 6) {
        if (rs == 6) return raise_exc(ctx, kExcRI, pc);
        // CAUSE takes only its software bits; SR drops its unused bits; TAR,
        // BadVaddr, EPC and PRID are read-only.
        if (rd == kCop0Cause) c0[rd] = (c0[rd] & ~0x300u) | (r[rt] & 0x300u);
        else if (rd == kCop0Sr) c0[rd] = r[rt] & ~kSrUnusedBits;
        else if (rd != kCop0Tar && rd != kCop0BadVaddr && rd != kCop0Epc && rd != kCop0Prid) c0[rd] = r[rt];
        if ((rd == kCop0Sr || rd == kCop0Cause) && irq_arm_here() && dirty_ram_irq_deliverable(ctx)) s_irq_armed_by_mtc0 = 1;
      } else if (rs == 16) {
        uint32_t f = insn & 63;
        if (f == 16) {
          uint32_t sr = c0[kCop0Sr];
          c0[kCop0Sr] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
          if (!s_all_interp && psx_rfe_mark_escape) psx_rfe_mark_escape();
          psx_irq_note_in_place_exit();
          if (irq_arm_here() && dirty_ram_irq_deliverable(ctx)) s_irq_armed_by_mtc0 = 1;
        } else if (f == 1 || f == 2 || f == 6 || f == 8) {
          return raise_exc(ctx, kExcRI, pc);  // no TLB on this CPU
        } else {
          return refuse_at(ctx, pc, insn, "COP0 op");
        }
      } else if (rs == 8) {
        return raise_cpu(ctx, 0, pc);  // BC0F, BC0T: not in this CPU
      } else {
        return refuse_at(ctx, pc, insn, "COP0 op");
      }
      break;
    }
    case 0x30:
    case 0x38:
      return raise_cpu(ctx, 0, pc);  // LWC0, SWC0: not in this CPU
    case 0x12: {  // COP2 (GTE)
      if (!(c0[kCop0Sr] & (1u << 30))) return raise_cpu(ctx, 2, pc);
      if (rs & 0x10) {
        gte_execute(ctx, insn & 0x1FFFFFFu);
      } else if (rs == 0) {
        psx_gte_read(ctx, rt);
        uint32_t v = gte_read_data(ctx, rd);
        load_result(ctx, pc, rt, v);
        PGXP_HOOK(psx_pgxp_cop2(ctx, insn, v, 0));
      } else if (rs == 2) {
        psx_gte_read(ctx, rt);
        uint32_t v = gte_read_ctrl(ctx, rd);
        load_result(ctx, pc, rt, v);
        PGXP_HOOK(psx_pgxp_cop2(ctx, insn, v, 0));
      } else if (rs == 4) {
        psx_gte_stall(ctx);
        gte_write_data(ctx, rd, r[rt]);
        PGXP_HOOK(psx_pgxp_cop2(ctx, insn, r[rt], 0));
      } else if (rs == 6) {
        psx_gte_stall(ctx);
        gte_write_ctrl(ctx, rd, r[rt]);
        PGXP_HOOK(psx_pgxp_cop2(ctx, insn, r[rt], 0));
      } else if (rs == 8) {
        // BC2F, BC2T: the GTE's condition line always reads false.
        if (s_in_delay) return refuse_at(ctx, pc, insn, "control-transfer in delay slot");
        BRANCH(pc + 4 + (simm << 2), !(rt & 1));
      } else {
        return refuse_at(ctx, pc, insn, "COP2 op");
      }
      break;
    }
    case 0x11:
    case 0x13:
    case 0x31:
    case 0x33:
    case 0x39:
    case 0x3B: {  // COP1, COP3 and their loads and stores: no such coprocessors
      uint32_t n = op & 3;
      if (!(c0[kCop0Sr] & (1u << (28 + n)))) return raise_cpu(ctx, n, pc);
      return raise_exc(ctx, kExcRI, pc);
    }
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: {
      uint32_t a = mod_ea(ctx, pc, insn, r[rs] + simm);
      uint32_t v;
      uint32_t mask = (1u << rs) | (1u << rt);
      if (op == 0x23) {
        if ((a & 3) || user_bad(ctx, a)) return load_fault(ctx, insn, pc, a);
        v = data_load(ctx, a, 4, rt, mask);
      } else if (op == 0x21 || op == 0x25) {
        if ((a & 1) || user_bad(ctx, a)) return load_fault(ctx, insn, pc, a);
        v = data_load(ctx, a, 2, rt, mask);
        if (op == 0x21) v = (uint32_t)(int32_t)(int16_t)v;
      } else {
        if (user_bad(ctx, a)) return load_fault(ctx, insn, pc, a);
        v = data_load(ctx, a, 1, rt, mask);
        if (op == 0x20) v = (uint32_t)(int32_t)(int8_t)v;
      }
      if (__builtin_expect(g_ws_interp_hooks != 0, 0) && op != 0x20 && op != 0x24) v = ws_load(pc, insn, v);
      load_result(ctx, pc, rt, v);
      PGXP_HOOK(psx_pgxp_load(ctx, insn, a, v));
      break;
    }
    case 0x22: case 0x26: {  // LWL, LWR: merge into the register with an in-flight load of it landed
      uint32_t a = mod_ea(ctx, pc, insn, r[rs] + simm);
      if (user_bad(ctx, a)) return load_fault(ctx, insn, pc, a);
      // The load before lands at once (the merge needs its value), so the
      // instruction after this one sees it while this merge is in flight.
      if (s_prev_armed && s_prev_rt == rt) {
        r[rt] = s_prev_val;
        s_prev_armed = 0;
      }
      uint32_t cur = r[rt];
      uint32_t w = data_load(ctx, a & ~3u, 4, rt, (1u << rs) | (1u << rt));
      uint32_t sh = (a & 3u) * 8;
      uint32_t v = op == 0x22 ? (cur & (0x00FFFFFFu >> sh)) | (w << (24 - sh))
                              : (cur & ~(0xFFFFFFFFu >> sh)) | (w >> sh);
      load_result(ctx, pc, rt, v);
      PGXP_HOOK(psx_pgxp_load(ctx, insn, a, v));
      break;
    }
    case 0x28: {
      uint32_t a = mod_ea(ctx, pc, insn, r[rs] + simm);
      if (user_bad(ctx, a)) return raise_addr(ctx, kExcAdES, pc, a);
      note_store_pc(pc);
      ctx->write8(a, r[rt] & 0xFFu);
      PGXP_HOOK(psx_pgxp_store(ctx, insn, a, r[rt] & 0xFFu));
      break;
    }
    case 0x29: {
      uint32_t a = mod_ea(ctx, pc, insn, r[rs] + simm);
      if ((a & 1) || user_bad(ctx, a)) return raise_addr(ctx, kExcAdES, pc, a);
      note_store_pc(pc);
      uint32_t hv = r[rt] & 0xFFFFu;
      // A backdrop site stores the widened x.
      if (__builtin_expect(g_ws_interp_hooks != 0, 0) && ws_pc_may_be_site(pc) && psx_ws_is_backdrop_site(pc))
        hv = uint32_t(psx_ws_backdrop_x(int16_t(hv))) & 0xFFFFu;
      ctx->write16(a, hv);
      PGXP_HOOK(psx_pgxp_store(ctx, insn, a, hv));
      break;
    }
    case 0x2B: {
      uint32_t a = mod_ea(ctx, pc, insn, r[rs] + simm);
      if ((a & 3) || user_bad(ctx, a)) return raise_addr(ctx, kExcAdES, pc, a);
      note_store_pc(pc);
      ctx->write32(a, r[rt]);
      PGXP_HOOK(psx_pgxp_store(ctx, insn, a, r[rt]));
      break;
    }
    case 0x2A: case 0x2E: {
      uint32_t a = mod_ea(ctx, pc, insn, r[rs] + simm);
      if (user_bad(ctx, a)) return raise_addr(ctx, kExcAdES, pc, a);
      uint32_t al = a & ~3u;
      cyc_flush();
      uint32_t w = inline_loads_ok() ? load32(ctx, al) : ctx->read32(al);
      uint32_t sh = (a & 3u) * 8;
      uint32_t v = r[rt];
      if (op == 0x2A) w = (w & (uint32_t)(0xFFFFFF00ull << sh)) | (v >> (24 - sh));
      else w = (w & ~(0xFFFFFFFFu << sh)) | (v << sh);
      note_store_pc(pc);
      ctx->write32(al, w);
      PGXP_HOOK(psx_pgxp_store(ctx, insn, a, v));
      break;
    }
    case 0x32: {  // LWC2
      if (!(c0[kCop0Sr] & (1u << 30))) return raise_cpu(ctx, 2, pc);
      uint32_t a = mod_ea(ctx, pc, insn, r[rs] + simm);
      if ((a & 3) || user_bad(ctx, a)) return raise_addr(ctx, kExcAdEL, pc, a);
      psx_gte_stall(ctx);
      uint32_t w = psx_cyc_lwc2_read(ctx, a);
      gte_write_data(ctx, rt, w);
      PGXP_HOOK(psx_pgxp_cop2(ctx, insn, w, a));
      break;
    }
    case 0x3A: {  // SWC2
      if (!(c0[kCop0Sr] & (1u << 30))) return raise_cpu(ctx, 2, pc);
      uint32_t a = mod_ea(ctx, pc, insn, r[rs] + simm);
      if ((a & 3) || user_bad(ctx, a)) return raise_addr(ctx, kExcAdES, pc, a);
      psx_gte_stall(ctx);
      uint32_t w = gte_read_data(ctx, rt);
      note_store_pc(pc);
      ctx->write32(a, w);
      gte_precision_store_word(ctx, a, rt);
      PGXP_HOOK(psx_pgxp_cop2(ctx, insn, w, a));
      break;
    }
    default:
      return reserved(ctx, pc, insn, "primary opcode");
  }
  settle(ctx);
  r[0] = 0;
  return res;
branch:
  __attribute__((unused));
  if constexpr (kLoop) {
    res = transfer_body(ctx, pc, br_target, br_taken, next_pc);
    if (br_call && res && !s_ins.exc && !s_ins.refused) res = do_call(ctx, pc, br_target, sp0, br_call == 2, next_pc);
  }
  settle(ctx);
  r[0] = 0;
  return res;
}
#undef BRANCH


static __attribute__((noinline)) int exec_insn(CPUState* ctx, uint32_t pc, uint32_t insn, uint32_t* next_pc,
                                               uint32_t info) {
  return exec_body<false>(ctx, pc, insn, next_pc, info);
}
// ---------------------------------------------------------------------------
// Decoded fast path
//
// The run loop keeps each RAM instruction word decoded once, in a table by
// RAM offset (so by code page). The entry keeps the complement of the word
// it was decoded from, and a fetch decodes again (and marks the word
// executed) when that no longer matches the live word, so a write that
// bypasses the write paths (a host copy, a state load) is caught. A store
// through the write paths (CPU stores, DMA) into an executed page drops the
// entry of the word it hits with the word's executed bit
// (dirty_ram_decoded_forget), and so does every other clearing of executed
// bits: an entry that matches its live word always belongs to a word marked
// executed, so a fetch that finds it needs no look at the mark. The zeroed
// entry reads as the word 0xFFFFFFFF decoded as "slow", which is what that
// word is (the general executor, which runs it, marks it).
//
// The common instructions (register ALU forms, immediates, RAM loads, stores,
// branches and jumps with a simple delay slot) run here with exactly the
// steps of the general executor below in the same order: instruction-cache
// fetch, the interlock step, the pending-load hand-over, the same flush
// points and the same timed-load calls. Anything else, and any case a
// pre-check rejects (a fault, a trap, an address off main RAM), goes to the
// general executor before any state changed.
//
// The interlock step is batched while the interlock state is quiet: no load
// pending and every counter zero. Then the step of an instruction that does
// not load only adds its cycle (clearing counters that are zero and retiring
// no load change nothing), so a straight-line run costs one add per
// instruction into s_cyc_acc, which is charged at the same points as before.
// Only loads and the general executor can leave the quiet state; a main-RAM
// load made from it goes through states whose steps are known as well (see
// kIlLoaded) before it is quiet again.

enum : uint8_t {
  kSlow = 0,
  // Register results (d.rd is the destination, rt for the immediate forms).
  kSll, kSrl, kSra, kSllv, kSrlv, kSrav, kMthi, kMtlo,
  kAdd, kAddu, kSub, kSubu, kAnd, kOr, kXor, kNor, kSlt, kSltu,
  kAddi, kAddiu, kSlti, kSltiu, kAndi, kOri, kXori, kLui,
  // The multiply unit (d.rd the destination of a move from it).
  kMfhi, kMflo, kMult, kMultu, kDiv, kDivu,
  // Memory.
  kLb, kLh, kLw, kLbu, kLhu, kSb, kSh, kSw,
  // Transfers (kBeq is the first).
  kBeq, kBne, kBlez, kBgtz, kBltz, kBgez, kBltzal, kBgezal, kJ, kJal, kJr, kJalr,
};

struct DecodedInsn {
  uint32_t nword;  // ~word: the zeroed table holds the decode of 0xFFFFFFFF (slow)
  uint8_t kind;
  uint8_t rs, rt, rd;
};
static_assert(sizeof(DecodedInsn) == 8, "one decoded word is 8 bytes");

// One entry per word of the 8 MB RAM window (2 MB RAM uses the first quarter).
static DecodedInsn s_decoded[(8u << 20) / 4];

// Decoding and the batched step can be switched off to run every
// instruction through the general executor (for comparison in tests).
static int s_fast_off = -1;
void dirty_ram_set_fast_path(int on) { s_fast_off = on ? 0 : 1; }
static inline int fast_path_on() {
  if (__builtin_expect(s_fast_off < 0, 0)) {
    const char* e = getenv("PSX_INTERP_FAST");
    s_fast_off = (e && e[0] == '0') ? 1 : 0;
  }
  return !s_fast_off;
}

static __attribute__((noinline)) void decode_word(DecodedInsn* d, uint32_t w) {
  uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
  uint8_t k = kSlow;
  uint32_t dst = rt;
  if (op == 0) {
    dst = rd;
    switch (w & 63) {
      case 0x00: k = kSll; break;
      case 0x02: k = kSrl; break;
      case 0x03: k = kSra; break;
      case 0x04: k = kSllv; break;
      case 0x06: k = kSrlv; break;
      case 0x07: k = kSrav; break;
      case 0x08: k = kJr; break;
      case 0x09: k = kJalr; break;
      case 0x10: k = kMfhi; break;
      case 0x11: k = kMthi; break;
      case 0x12: k = kMflo; break;
      case 0x13: k = kMtlo; break;
      case 0x18: k = kMult; break;
      case 0x19: k = kMultu; break;
      case 0x1A: k = kDiv; break;
      case 0x1B: k = kDivu; break;
      case 0x20: k = kAdd; break;
      case 0x21: k = kAddu; break;
      case 0x22: k = kSub; break;
      case 0x23: k = kSubu; break;
      case 0x24: k = kAnd; break;
      case 0x25: k = kOr; break;
      case 0x26: k = kXor; break;
      case 0x27: k = kNor; break;
      case 0x2A: k = kSlt; break;
      case 0x2B: k = kSltu; break;
      default: break;
    }
  } else if (op == 1) {
    if (rt == 0) k = kBltz;
    else if (rt == 1) k = kBgez;
    else if (rt == 16) k = kBltzal;
    else if (rt == 17) k = kBgezal;
  } else {
    static constexpr uint8_t kPrimary[64] = {
        kSlow, kSlow, kJ,     kJal,   kBeq,  kBne,  kBlez, kBgtz,   // 0x00
        kAddi, kAddiu, kSlti, kSltiu, kAndi, kOri,  kXori, kLui,    // 0x08
        kSlow, kSlow, kSlow,  kSlow,  kSlow, kSlow, kSlow, kSlow,   // 0x10
        kSlow, kSlow, kSlow,  kSlow,  kSlow, kSlow, kSlow, kSlow,   // 0x18
        kLb,   kLh,   kSlow,  kLw,    kLbu,  kLhu,  kSlow, kSlow,   // 0x20
        kSb,   kSh,   kSlow,  kSw,    kSlow, kSlow, kSlow, kSlow,   // 0x28
    };
    k = op < 0x30 ? kPrimary[op] : (uint8_t)kSlow;
  }
  d->kind = k;
  d->rs = (uint8_t)rs;
  d->rt = (uint8_t)rt;
  d->rd = (uint8_t)dst;
  d->nword = ~w;
}

// One past the highest entry ever decoded (entries above it are zero).
static uint32_t s_decoded_top;

void dirty_ram_decoded_forget(uint32_t first_word, uint32_t words) {
  if (first_word >= s_decoded_top) return;
  if (words > s_decoded_top - first_word) words = s_decoded_top - first_word;
  if (words == 1) s_decoded[first_word] = DecodedInsn{};
  else memset(&s_decoded[first_word], 0, (size_t)words * sizeof s_decoded[0]);
}

// A mod instruction or immediate site decodes as slow, so the decoded path hands it to
// the general executor, which runs the mod's callback first. (The mod
// runtime forgets the entries of its sites when it marks or clears them.)
static inline void mod_site_defer(DecodedInsn* d, uint32_t i) {
  if (__builtin_expect((g_psx_mod_instruction_hooks | g_psx_mod_immediate_live | g_psx_draw_distance_clamp_live) != 0,
                       0) &&
      ((g_psx_mod_site_bits[i >> 5] >> (i & 31)) & 1))
    d->kind = kSlow;
}

static __attribute__((noinline)) void decode_entry(DecodedInsn* d, uint32_t w) {
  uint32_t i = (uint32_t)(d - s_decoded);
  if (i >= s_decoded_top) s_decoded_top = i + 1;
  decode_word(d, w);
  mod_site_defer(d, i);
}

// The decoded form of the instruction fetched from RAM offset off (w is the
// live word), marking it executed.
static inline __attribute__((always_inline)) const DecodedInsn* decoded_fetch(uint32_t off, uint32_t w) {
  DecodedInsn* d = &s_decoded[off >> 2];
  if (__builtin_expect(d->nword != ~w, 0)) {
    decode_entry(d, w);
    mark_executed_off(off);
  }
  return d;
}

// The decoded form of the RAM word at offset off (w is the live word) when
// its table entry does not match it. A word marked executed is decoded into
// the table; one not marked is decoded aside, so the table keeps only the
// entries of marked words.
static __attribute__((noinline)) DecodedInsn decoded_miss(uint32_t off, uint32_t w) {
  DecodedInsn* d = &s_decoded[off >> 2];
  uint32_t i = off >> 2;
  if (g_dirty_ram_exec_pc_bitmap[i >> 5] & (1u << (i & 31))) {
    decode_entry(d, w);
    return *d;
  }
  DecodedInsn aside;
  decode_word(&aside, w);
  mod_site_defer(&aside, i);
  return aside;
}

// (s_quiet, declared at the top: the quiet interlock state is no load
// pending, every register counter zero and the selecting byte a register
// number, so the counter of "no register", index 32, is never selected.)

// Whether the counters of registers 0 to 31 are all zero (read as words).
static inline int interlock_counters_zero(const CPUState* ctx) {
  uint64_t a, b, c, e;
  memcpy(&a, ctx->ld_stall, 8);
  memcpy(&b, ctx->ld_stall + 8, 8);
  memcpy(&c, ctx->ld_stall + 16, 8);
  memcpy(&e, ctx->ld_stall + 24, 8);
  return (a | b | c | e) == 0;
}

static inline int interlock_quiet(const CPUState* ctx) {
  // The step's retire of "no load" writes these two; they must already hold
  // the values it would write.
  if (ctx->ld_pending_reg != kPsxLdNoReg || ctx->ld_stall_reg >= 32 || ctx->ld_last_reg != kPsxLdNoReg ||
      ctx->ld_stall[32] != (uint8_t)ctx->ld_pending_cycles)
    return 0;
  return interlock_counters_zero(ctx);
}

// Whether the state is the loaded one (kIlLoaded): a load pending into a
// register, every register counter zero and none selected.
static inline int interlock_loaded(const CPUState* ctx) {
  return ctx->ld_pending_reg < 32 && ctx->ld_stall_reg == 0 && interlock_counters_zero(ctx);
}

// The interlock step of a decoded instruction that is not a timed load.
static int s_quiet_maybe;
// Set by a timed load that left the state unknown: the next step looks
// whether it is the loaded state (kIlLoaded).
static int s_loaded_maybe;

// Besides quiet (1), s_quiet names the states a main-RAM load made from the
// quiet state goes through, where the step is known without the general
// one. Each leaves the interlock state exactly as the general step would.
enum : int {
  kIlLoaded = 3,   // the load pending, every counter zero, none selected
  kIlRetired = 4,  // the load retired into its register's counter, selected
  kIlCredit = 2,   // as quiet, but the selected counter is not zero
};

// Whether the instruction w names register x (0 < x < 32) for the interlock
// counters (the roles of cycle_step).
static inline int names_reg(uint32_t w, uint32_t x) {
  uint32_t role = insn_info(w) & 15u;
  uint32_t link = (role & 8u) | ((w & 0xFC1E0000u) == 0x04100000u);
  return ((role & 1u) && ((w >> 21) & 31) == x) || ((role & 2u) && ((w >> 16) & 31) == x) ||
         ((role & 4u) && ((w >> 11) & 31) == x) || (link && x == 31);
}

static inline __attribute__((always_inline)) void loaded_step(CPUState* ctx) {
  // The selected counter (of no register) is zero: the cycle is charged,
  // and the load retires into its register's counter, which is selected.
  uint32_t rt = ctx->ld_pending_reg;
  s_cyc_acc++;
  ctx->ld_stall[rt] = (uint8_t)ctx->ld_pending_cycles;
  ctx->ld_last_reg = (uint8_t)rt;
  ctx->ld_pending_reg = kPsxLdNoReg;
  ctx->ld_stall_reg = (uint8_t)rt;
  s_quiet = kIlRetired;
}

static inline __attribute__((always_inline)) void known_step(CPUState* ctx, uint32_t w, int q) {
  uint8_t* st = ctx->ld_stall;
  // The selected counter takes the cycle (or it is charged) and is cleared
  // when the instruction names its register; the sink is never cleared.
  uint32_t sel = ctx->ld_stall_reg;
  uint32_t c = st[sel];
  if (c) c--;
  else s_cyc_acc++;
  if (c && sel && names_reg(w, sel)) c = 0;
  st[sel] = (uint8_t)c;
  if (q == kIlRetired) {
    // The retire of "no load".
    st[32] = (uint8_t)ctx->ld_pending_cycles;
    ctx->ld_last_reg = kPsxLdNoReg;
  }
  s_quiet = c ? kIlCredit : 1;
}

// The decoded run counts its instructions in a register and adds them to
// g_dirty_ram_insns_run only before anything else can look at the count:
// every call that can reach a device, a hook or another run (a memory
// access, the multiply unit, a charge, a cache refill, the hand-over after a
// transfer) and the run's end. The count is the same wherever it is read;
// only the increments no longer wait on each other through memory (which
// cost about 5% of the run's time). The cycles of quiet interlock steps are
// kept the same way and added to s_cyc_acc at the same points, so every
// charge of s_cyc_acc (cyc_flush) and every look at it sees the whole sum.
struct RunPending {
  uint32_t insns = 0;
  uint32_t cyc = 0;  // quiet steps' cycles not yet in s_cyc_acc
};

static inline __attribute__((always_inline)) void run_settle(RunPending& rp) {
  g_dirty_ram_insns_run += rp.insns;
  rp.insns = 0;
  s_cyc_acc += rp.cyc;
  rp.cyc = 0;
}

static inline __attribute__((always_inline)) void fast_cycle_step(CPUState* ctx, uint32_t w, RunPending& rp) {
  int q = s_quiet;
  if (__builtin_expect(q == 1, 1)) {
    rp.cyc++;
    return;
  }
  if (q == kIlLoaded) {
    loaded_step(ctx);
    return;
  }
  if (q) {
    known_step(ctx, w, q);
    return;
  }
  // After a timed load made from an unknown state, the loaded state may
  // hold: looked at here, one instruction later, for the same reason.
  if (s_loaded_maybe) {
    s_loaded_maybe = 0;
    if (interlock_loaded(ctx)) {
      s_quiet = kIlLoaded;
      loaded_step(ctx);
      return;
    }
  }
  // The state turns quiet once the selected counter ran out with no load
  // pending; every counter is looked at then, one instruction later (so the
  // wide reads do not wait on the byte writes of the step).
  if (s_quiet_maybe) {
    s_quiet_maybe = 0;
    if ((s_quiet = interlock_quiet(ctx))) {
      s_cyc_acc++;
      return;
    }
  }
  cycle_step(ctx, w, insn_info(w));
  s_quiet_maybe = ctx->ld_pending_reg == kPsxLdNoReg && !ctx->ld_stall[psx_ld_index(ctx->ld_stall_reg)];
}

// Instruction-cache fetch timing, as icache_step (the tag of a word is at
// byte offset pc & 0xFFC of s_icache_tags; pc is aligned, so it never
// matches the table of no tags).
static_assert(kIcacheEntries * 4 == 0x1000, "one tag per word of a 4 KB cache");

static inline __attribute__((always_inline)) void fast_icache(CPUState* ctx, uint32_t pc, RunPending& rp) {
  uint32_t tag;
  memcpy(&tag, reinterpret_cast<const char*>(s_icache_tags) + (pc & 0xFFCu), 4);
  if (__builtin_expect(tag == pc, 1)) return;
  if (s_icache_mode == 0) return;
  run_settle(rp);
  cyc_flush();
  s_icache_misses++;
  psx_icache_fetch(ctx, pc);
  icache_mode_refresh();
  // (A miss clears the selected counter and selects none.)
  if (s_quiet > 1) s_quiet = 0;
}

// The address bits a memory kind must have clear (its alignment).
struct AlignTable {
  uint8_t mask[64] = {};
  constexpr AlignTable() {
    mask[kLw] = mask[kSw] = 3;
    mask[kLh] = mask[kLhu] = mask[kSh] = 1;
  }
};
static constexpr AlignTable kAlign;

// Memory kinds run here only for an aligned address: 0 no (a fault), 1 a
// main-RAM load read inline (*off set) or a store, 2 a load through the
// general timed or slot path. (The decoded path runs in kernel mode only,
// where every address may be touched: a switch to user mode is an RFE or
// an MTC0, which the general executor runs, and the run loop checks the
// mode before it enters the decoded path again.)
static inline __attribute__((always_inline)) int mem_ok(uint8_t k, uint32_t a, uint32_t* off) {
  if (a & kAlign.mask[k]) return 0;
  if (k >= kSb) return 1;
  if (!inline_loads_ok() || a >= 0xC0000000u || (a & 0x1FFFFFFFu) >= 0x800000u) return 2;
  *off = a & s_ram_mask;
  return 1;
}

// psx_cpu_charge(a) then psx_cpu_charge(b), with the tests the two share
// made once while the clock runs unscaled and unstepped and no device is
// due after the first (devices never read the interlock state the caller
// sets around the charges).
static inline __attribute__((always_inline)) void cpu_charge_pair(uint32_t a, uint32_t b) {
  if (__builtin_expect(g_psx_gcs_recip_q16 == kPsxQ16One && !(g_ls_replay_active | g_event_step_conservative), 1)) {
    uint32_t batch = g_psx_cyc_batch;
    if (__builtin_expect(batch + a >= batch, 1)) {
      if (batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
      }
      psx_cycle_count += batch + a;
      if (__builtin_expect(psx_in_device_service || psx_cycle_count < psx_next_service_cycle, 1)) {
        psx_cycle_count += b;
        if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
        return;
      }
      psx_devices_service_to_now();
      psx_cpu_charge(b);
      return;
    }
  }
  psx_cpu_charge(a);
  psx_cpu_charge(b);
}

// The timed load's steps for main RAM from a state other than quiet (out of
// the run loop: loads made from the quiet state are the common case).
static __attribute__((noinline)) void timed_load_steps_after(CPUState* ctx, uint32_t rt, uint32_t mask) {
  if (s_quiet == kIlLoaded) {
    // A load in the delay slot of a load: the selected counter (of no
    // register) is zero, so the instruction's cycle is charged; the load
    // before retires into its counter, which the steps clear again, so
    // every counter stays zero; the latency has no two cycles (a load
    // retired); the new load is left pending, none selected.
    const uint32_t pr = ctx->ld_pending_reg;
    ctx->ld_last_reg = (uint8_t)(rt == pr ? 0 : pr);
    ctx->ld_pending_cycles = (int32_t)kPsxRamLoadLatency;
    cpu_charge_pair(1, kPsxRamLoadLatency);
    ctx->ld_pending_reg = (uint8_t)rt;
  } else if (s_quiet > 1) {
    // After a load retired (kIlRetired, kIlCredit): no load pending and
    // every counter zero but the selected one, which takes the cycle
    // (the cycle is charged when it is zero) and is then cleared; the
    // retire of "no load"; the latency with its two cycles; the load
    // left pending, none selected: the loaded state.
    uint8_t* st = ctx->ld_stall;
    const uint32_t sel = ctx->ld_stall_reg;
    const uint32_t c = st[sel];
    st[sel] = 0;
    st[32] = (uint8_t)ctx->ld_pending_cycles;
    ctx->ld_last_reg = (uint8_t)kPsxLdNoReg;
    ctx->ld_stall_reg = 0;
    ctx->ld_pending_cycles = (int32_t)kPsxRamLoadLatency;
    if (c) psx_cpu_charge(kPsxRamLoadLatency + 2);
    else cpu_charge_pair(1, kPsxRamLoadLatency + 2);
    ctx->ld_pending_reg = (uint8_t)rt;
    s_quiet = kIlLoaded;
  } else {
    psx_timed_load_steps(ctx, rt, mask, false, kPsxRamLoadLatency);
    s_quiet = 0;
    s_loaded_maybe = 1;
  }
}

// A load with its timing (where as mem_ok gives it); the value becomes the
// pending load.
static inline __attribute__((always_inline)) void fast_load(CPUState* ctx, const DecodedInsn* d, uint32_t w,
                                                           uint32_t a, uint32_t off, int where, RunPending& rp) {
  uint32_t rt = d->rt;
  uint32_t mask = (1u << d->rs) | (1u << rt);
  uint8_t k = d->kind;
  uint32_t v;
  if (__builtin_expect(where == 2, 0)) {
    // Off main RAM (or while loads must be seen): the general executor's
    // load, which charges what gathered first.
    if (!s_timed_loads) fast_cycle_step(ctx, w, rp);
    run_settle(rp);
    v = data_load(ctx, a, k == kLw ? 4 : (k == kLh || k == kLhu) ? 2 : 1, rt, mask);
    s_quiet = 0;
  } else if (s_timed_loads) {
    // The timed load's steps for main RAM (the region latency is fixed; the
    // poll-proof extra cycles take the general path).
    if (__builtin_expect(g_psx_poll_proof == 0, 1)) {
      if (s_quiet == 1) {
        // The steps from the quiet state, where every counter they read or
        // clear is zero and the retire of "no load" changes nothing: the
        // instruction's cycle, the latency with its two cycles for no load
        // retired, and the load left pending with every counter zero and
        // none selected.
        ctx->ld_stall_reg = 0;
        ctx->ld_pending_cycles = (int32_t)kPsxRamLoadLatency;
        cpu_charge_pair(1, kPsxRamLoadLatency + 2);
        ctx->ld_pending_reg = (uint8_t)rt;
        s_quiet = kIlLoaded;
      } else {
        timed_load_steps_after(ctx, rt, mask);
      }
    } else {
      psx_cyc_load_word_timing_only(ctx, a, rt, mask);
      s_quiet = 0;
    }
  } else {
    fast_cycle_step(ctx, w, rp);
  }
  if (where == 2) {
  } else if (k == kLw) {
    memcpy(&v, s_ram + off, 4);
  } else if (k == kLh || k == kLhu) {
    uint16_t h;
    memcpy(&h, s_ram + off, 2);
    v = h;
  } else {
    v = s_ram[off];
  }
  if (k == kLb) v = (uint32_t)(int32_t)(int8_t)v;
  else if (k == kLh) v = (uint32_t)(int32_t)(int16_t)v;
  if (rt) {
    s_ld_pend_armed = 1;
    s_ld_pend_age = 0;
    s_ld_pend_rt = rt;
    s_ld_pend_val = v;
  }
}

// The value a decoded store writes (and hands to the precision shadow).
static inline __attribute__((always_inline)) uint32_t store_value(uint8_t k, uint32_t v) {
  return k == kSw ? v : k == kSh ? v & 0xFFFFu : v & 0xFFu;
}

// A store through the write slot of its size, or, for a plain store to main
// RAM while that slot is the console's own, the store path's plain steps
// here (only the store's own slot would be called, so only it is compared).
static inline __attribute__((always_inline)) void fast_store(CPUState* ctx, const DecodedInsn* d, uint32_t a,
                                                            uint32_t pc) {
  cyc_flush();
  note_store_pc(pc);
  uint32_t v = ctx->r[d->rt];
  uint32_t o;
  if (d->kind == kSw) {
    if (ctx->write32 == psx_write_word && psx_ram_store_plain(a, &o)) psx_ram_store_plain_write(o, v, 4);
    else ctx->write32(a, v);
  } else if (d->kind == kSh) {
    if (ctx->write16 == psx_write_half && psx_ram_store_plain(a, &o)) psx_ram_store_plain_write(o, v & 0xFFFFu, 2);
    else ctx->write16(a, v & 0xFFFFu);
  } else {
    if (ctx->write8 == psx_write_byte && psx_ram_store_plain(a, &o)) psx_ram_store_plain_write(o, v & 0xFFu, 1);
    else ctx->write8(a, v & 0xFFu);
  }
}

// The load issued by the instruction before: it lands after this one unless
// this one wrote the register (or loads it again).
static inline __attribute__((always_inline)) void land(CPUState* ctx, uint32_t prt, uint32_t pval, uint32_t wr) {
  if (prt && prt != wr && !(s_ld_pend_armed && s_ld_pend_rt == prt)) ctx->r[prt] = pval;
}

// The register kinds a delay slot runs here: those that cannot trap.
constexpr uint64_t kSlotAlu = (((1ull << (kLui + 1)) - 1) & ~((1ull << kSll) - 1)) &
                              ~((1ull << kAdd) | (1ull << kSub) | (1ull << kAddi));

// Kinds that may stand at a widescreen site: at a possible site they go to
// the general executor, which asks the widescreen engine.
static constexpr uint64_t kWsKinds =
    (1ull << kSub) | (1ull << kSubu) | (1ull << kAddu) | (1ull << kOr) | (1ull << kAnd) | (1ull << kSlt) | (1ull << kSltu) | (1ull << kAddi) |
    (1ull << kAddiu) | (1ull << kSlti) | (1ull << kSltiu) | (1ull << kOri) | (1ull << kLui) | (1ull << kLw) |
    (1ull << kLh) | (1ull << kLhu) | (1ull << kSh) | (1ull << kBeq) | (1ull << kBne) | (1ull << kBlez) | (1ull << kBgtz) |
    (1ull << kBltz) | (1ull << kBgez) | (1ull << kBltzal) | (1ull << kBgezal);
static_assert(kBgezal < 64, "decoded kinds fit the widescreen mask");

static inline int ws_fast_defer(uint8_t k, uint32_t pc, uint32_t w) {
  return ((kWsKinds >> k) & 1) && ws_candidate(pc, w);
}

// A load or store in a transfer's delay slot: its address and where mem_ok
// puts it, found before the transfer changes anything and used when the slot
// runs. (Kept here rather than in fast_step's frame, where the register forms
// in the slot, the common ones, would carry them too.)
static struct {
  uint32_t a, off;
  int where;
} s_slot_access;

// fast_step's result for a load that ran with the NOP in its delay slot.
constexpr int kFastPaired = 2;

// One instruction (with its delay slot for a transfer) through the decoded
// path. Returns -1 when it must go to the general executor (nothing changed
// yet), kFastPaired when a load ran with the NOP after it, else
// the executor's result. kPgxp: the copy that runs the precision shadow's
// hooks (chosen while the shadow is active); kWs: the copy that asks the
// widescreen engine about its sites (chosen while it has any).
template <bool kPgxp, bool kWs>
static inline __attribute__((always_inline)) int fast_step(CPUState* ctx, uint32_t pc, uint32_t off, uint32_t w,
                                                          uint32_t* next_pc, uint64_t n, uint32_t ret,
                                                          RunPending& rp) {
  // (A device served while the instruction runs may write its word by DMA,
  // which drops the entry: what is read of an entry after anything that can
  // serve devices (an instruction-cache miss, a charge, an access) is read
  // from a copy taken before, so the instruction runs as fetched.)
  const DecodedInsn* d = decoded_fetch(off, w);
  uint8_t k = d->kind;
  if (kWs && ws_fast_defer(k, pc, w)) return -1;
  uint32_t* r = ctx->r;
  // The operands as the instruction reads them (for the shadow's hooks).
  uint32_t pre_s = 0, pre_t = 0;
  if constexpr (kPgxp) {
    pre_s = r[d->rs];
    pre_t = r[d->rt];
  }
  // The load issued by the instruction before (its register, 0 for none).
  uint32_t prt, pval;
  // A transfer's condition, target and link (computed in the dispatch below,
  // with the registers as the transfer reads them).
  uint32_t link = 0, target = 0;
  int taken = 1;
  {
    // Register results: one dispatch on the kind computes the result (a
    // trapping overflow goes to the general executor), then the steps.
    uint32_t v, dst = d->rd;
#define FAST_IMM (w & 0xFFFFu)
#define FAST_SIMM ((uint32_t)(int32_t)(int16_t)w)
#define FAST_SA ((w >> 6) & 31)
    switch (k) {
      case kSll: v = r[d->rt] << FAST_SA; break;
      case kSrl: v = r[d->rt] >> FAST_SA; break;
      case kSra: v = (uint32_t)((int32_t)r[d->rt] >> FAST_SA); break;
      case kSllv: v = r[d->rt] << (r[d->rs] & 31); break;
      case kSrlv: v = r[d->rt] >> (r[d->rs] & 31); break;
      case kSrav: v = (uint32_t)((int32_t)r[d->rt] >> (r[d->rs] & 31)); break;
      case kMthi: ctx->hi = r[d->rs]; v = 0; dst = 0; break;
      case kMtlo: ctx->lo = r[d->rs]; v = 0; dst = 0; break;
      case kAdd: {
        uint32_t a = r[d->rs], b = r[d->rt];
        v = a + b;
        if (~(a ^ b) & (a ^ v) & 0x80000000u) return -1;
        break;
      }
      case kAddu: v = r[d->rs] + r[d->rt]; break;
      case kSub: {
        uint32_t a = r[d->rs], b = r[d->rt];
        v = a - b;
        if ((a ^ b) & (a ^ v) & 0x80000000u) return -1;
        break;
      }
      case kSubu: v = r[d->rs] - r[d->rt]; break;
      case kAnd: v = r[d->rs] & r[d->rt]; break;
      case kOr: v = r[d->rs] | r[d->rt]; break;
      case kXor: v = r[d->rs] ^ r[d->rt]; break;
      case kNor: v = ~(r[d->rs] | r[d->rt]); break;
      case kSlt: v = (int32_t)r[d->rs] < (int32_t)r[d->rt] ? 1u : 0u; break;
      case kSltu: v = r[d->rs] < r[d->rt] ? 1u : 0u; break;
      case kAddi: {
        uint32_t a = r[d->rs];
        v = a + FAST_SIMM;
        if (~(a ^ FAST_SIMM) & (a ^ v) & 0x80000000u) return -1;
        break;
      }
      case kAddiu: v = r[d->rs] + FAST_SIMM; break;
      case kSlti: v = (int32_t)r[d->rs] < (int32_t)FAST_SIMM ? 1u : 0u; break;
      case kSltiu: v = r[d->rs] < FAST_SIMM ? 1u : 0u; break;
      case kAndi: v = r[d->rs] & FAST_IMM; break;
      case kOri: v = r[d->rs] | FAST_IMM; break;
      case kXori: v = r[d->rs] ^ FAST_IMM; break;
      case kLui: v = FAST_IMM << 16; break;
#undef FAST_IMM
#undef FAST_SIMM
#undef FAST_SA
      case kLb: case kLh: case kLw: case kLbu: case kLhu: case kSb: case kSh: case kSw: goto memory;
      case kMfhi: case kMflo: case kMult: case kMultu: case kDiv: case kDivu: goto muldiv;
      case kSlow: return -1;
#define FAST_BTARGET (pc + 4 + ((uint32_t)(int32_t)(int16_t)(w & 0xFFFFu) << 2))
#define FAST_JTARGET (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2))
      case kBeq: taken = r[d->rs] == r[d->rt]; target = FAST_BTARGET; goto transfer;
      case kBne: taken = r[d->rs] != r[d->rt]; target = FAST_BTARGET; goto transfer;
      case kBlez: taken = (int32_t)r[d->rs] <= 0; target = FAST_BTARGET; goto transfer;
      case kBgtz: taken = (int32_t)r[d->rs] > 0; target = FAST_BTARGET; goto transfer;
      case kBltz: taken = (int32_t)r[d->rs] < 0; target = FAST_BTARGET; goto transfer;
      case kBgez: taken = (int32_t)r[d->rs] >= 0; target = FAST_BTARGET; goto transfer;
      case kBltzal: taken = (int32_t)r[d->rs] < 0; target = FAST_BTARGET; link = 31; goto transfer;
      case kBgezal: taken = (int32_t)r[d->rs] >= 0; target = FAST_BTARGET; link = 31; goto transfer;
      case kJ: target = FAST_JTARGET; goto transfer;
      case kJal: target = FAST_JTARGET; link = 31; goto transfer;
      case kJr: target = r[d->rs]; goto transfer;
      case kJalr: target = r[d->rs]; link = d->rd; goto transfer;
#undef FAST_BTARGET
#undef FAST_JTARGET
      default: __builtin_unreachable();  // (every kind is above)
    }
    fast_icache(ctx, pc, rp);
    fast_cycle_step(ctx, w, rp);
    *next_pc = pc + 4;
    // (r0 is written only with 0: a store to it every step would make each
    // later read of r0 wait for it.)
    v = dst ? v : 0;
    if (__builtin_expect(s_ld_pend_armed, 0)) {
      s_ld_pend_armed = 0;
      prt = s_ld_pend_rt;
      r[dst] = v;
      if (prt != dst) r[prt] = s_ld_pend_val;
    } else {
      r[dst] = v;
    }
    // (A write to r0, a NOP above all, leaves no shadow to update.)
    if constexpr (kPgxp) {
      if (dst || k == kMthi || k == kMtlo) pgxp_alu_hook(ctx, w, (k == kMthi || k == kMtlo) ? pre_s : v, pre_s, pre_t);
    }
    return 0;
  }
memory: {
    const DecodedInsn dm = *d;
    d = &dm;
    prt = s_ld_pend_armed ? s_ld_pend_rt : 0;
    pval = s_ld_pend_val;
    uint32_t a = r[d->rs] + (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu), moff = 0;
    int where = mem_ok(k, a, &moff);
    if (!where) return -1;
    run_settle(rp);
    fast_icache(ctx, pc, rp);
    *next_pc = pc + 4;
    if (k <= kLhu) {
      s_ld_pend_armed = 0;
      fast_load(ctx, d, w, a, moff, where, rp);
      land(ctx, prt, pval, 0);
      if constexpr (kPgxp) {
        if (d->rt) psx_pgxp_load(ctx, w, a, s_ld_pend_val);
      } else {
        // A NOP in the load's delay slot, decoded and marked before, runs
        // here with the steps the run loop would give it (the caller
        // allows it when neither the expected return nor the instruction
        // guard falls on the NOP, n counting the run's instructions before
        // the load): the fetch, the step, the load landing.
        const uint32_t npc = pc + 4;
        if (n + 1 < kInsnGuard && npc != ret && (npc & 0x7FFFFCu) &&
            npc - g_dirty_insn_gate_lo >= g_dirty_insn_gate_span) {
          const uint32_t noff = npc & s_ram_mask;
          uint32_t nw;
          memcpy(&nw, s_ram + noff, 4);
          if (nw == 0 && s_decoded[noff >> 2].nword == ~0u && s_decoded[noff >> 2].kind != kSlow) {
            r[0] = 0;
            rp.insns++;
            fast_icache(ctx, npc, rp);
            fast_cycle_step(ctx, 0, rp);
            *next_pc = npc + 4;
            if (s_ld_pend_armed) {
              s_ld_pend_armed = 0;
              r[s_ld_pend_rt] = s_ld_pend_val;
            }
            r[0] = 0;
            return kFastPaired;
          }
        }
      }
    } else {
      fast_cycle_step(ctx, w, rp);
      run_settle(rp);
      s_ld_pend_armed = 0;
      fast_store(ctx, d, a, pc);
      if constexpr (kPgxp) psx_pgxp_store(ctx, w, a, store_value(k, pre_t));
      if (prt) r[prt] = pval;
    }
    r[0] = 0;
    return 0;
  }
muldiv: {
    // The general executor's steps: the charge of what gathered, then the
    // wait for the unit (a move from it) or the unit started.
    const uint32_t s = r[d->rs], t = r[d->rt];
    uint32_t dst = d->rd;
    // (This settle and the slot store's first one are covered by later
    // ones; without them the run loop ran about 14% slower in alternating
    // runs, from the code the compiler then laid out, so they stay.)
    run_settle(rp);
    fast_icache(ctx, pc, rp);
    fast_cycle_step(ctx, w, rp);
    *next_pc = pc + 4;
    prt = s_ld_pend_armed ? s_ld_pend_rt : 0;
    pval = s_ld_pend_val;
    s_ld_pend_armed = 0;
    run_settle(rp);
    cyc_flush();
    if (k == kMfhi || k == kMflo) {
      psx_muldiv_stall(ctx);
      uint32_t v = k == kMfhi ? ctx->hi : ctx->lo;
      r[dst] = v;
      if constexpr (kPgxp) pgxp_alu_hook(ctx, w, v, 0, 0);
    } else {
      muldiv_start(ctx, w & 63, s, t);
      if constexpr (kPgxp) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, s, t);
      dst = 0;
    }
    if (prt && prt != dst) r[prt] = pval;
    r[0] = 0;
    return 0;
  }
transfer:
  prt = s_ld_pend_armed ? s_ld_pend_rt : 0;
  pval = s_ld_pend_val;
  // Transfers: the condition with the registers before the pending load
  // lands, the link, then the delay slot.
  uint32_t slot_pc = pc + 4;
  // (pc is a main-RAM address below 0xC0000000, as the run loop checked: the
  // slot is one too unless it is the first word past the 8 MB window.)
  if (slot_pc & 0x1F800000u) return -1;
  uint32_t soff = slot_pc & s_ram_mask;
  uint32_t sw;
  memcpy(&sw, s_ram + soff, 4);
  // The slot's decoded form, read once into a copy (a device served below
  // may drop the entry): the table's when it matches the live word (a NOP's
  // too, once made below), else decoded aside.
  DecodedInsn* const se = &s_decoded[soff >> 2];
  DecodedInsn sv;
  memcpy(&sv, se, sizeof sv);
  if (__builtin_expect(sv.nword != ~sw, 0)) sv = decoded_miss(soff, sw);
  const uint8_t sk = sv.kind;
  // (No widescreen site is a NOP, which decodes as SLL.)
  if (kWs && ws_fast_defer(sk, slot_pc, sw)) return -1;
  // A slot that is not a register form that cannot trap runs here only as a
  // load or store whose address (with the registers as the slot will see
  // them: the link and the landed load) passes mem_ok.
  if (!((kSlotAlu >> sk) & 1)) {
    if (sk < kLb || sk > kSw) return -1;
    const uint32_t srs = sv.rs;
    const uint32_t base = (link && srs == link) ? pc + 8 : (prt && srs == prt) ? pval : r[srs];
    s_slot_access.a = base + (uint32_t)(int32_t)(int16_t)(sw & 0xFFFFu);
    s_slot_access.where = mem_ok(sk, s_slot_access.a, &s_slot_access.off);
    if (!s_slot_access.where) return -1;
  }
  // With the empty image a call is a jump in place; otherwise calls go to
  // the general executor (native callees, the call contract).
  // So do calls while an override table is installed.
  if ((k == kJal || (k == kJalr && link == 31)) &&
      (!s_all_interp || g_psx_func_override_hook || g_psx_mod_function_entry_hooks ||
       overlay_loader_is_candidate(target)))
    return -1;
  fast_icache(ctx, pc, rp);
  fast_cycle_step(ctx, w, rp);
  s_ld_pend_armed = 0;
  s_ins.exc = 0;
  if (s_cyc_acc + rp.cyc >= kCycFlushAtBranch) {
    run_settle(rp);
    cyc_flush();
  }
  if (link) r[link] = pc + 8;
  if (prt && prt != link) r[prt] = pval;
  r[0] = 0;
  // The delay slot. (A word whose decoded form is in the table is marked
  // executed already: an entry is kept only for a marked word, and every
  // clear of the mark drops it. A NOP slot's entry is made here.)
  if (__builtin_expect(se->nword != ~sw, 0)) {
    mark_executed_off(soff);
    if (!sw) decode_entry(se, 0);
  }
  rp.insns++;
  fast_icache(ctx, slot_pc, rp);
  if (sw == 0) {
    // A NOP (SLL $0, $0, 0), the most common slot: only its step.
    fast_cycle_step(ctx, sw, rp);
  } else if (sk <= kLui) {
    // (The kinds of kSlotAlu: none between kLui and the memory kinds get here.)
    fast_cycle_step(ctx, sw, rp);
    uint32_t pre_ss = 0, pre_st = 0;
    if constexpr (kPgxp) {
      pre_ss = r[sv.rs];
      pre_st = r[sv.rt];
    }
    uint32_t v;
#define SLOT_S r[sv.rs]
#define SLOT_T r[sv.rt]
#define SLOT_IMM (sw & 0xFFFFu)
#define SLOT_SIMM ((uint32_t)(int32_t)(int16_t)sw)
#define SLOT_SA ((sw >> 6) & 31)
    switch (sk) {
      case kSll: v = SLOT_T << SLOT_SA; break;
      case kSrl: v = SLOT_T >> SLOT_SA; break;
      case kSra: v = (uint32_t)((int32_t)SLOT_T >> SLOT_SA); break;
      case kSllv: v = SLOT_T << (SLOT_S & 31); break;
      case kSrlv: v = SLOT_T >> (SLOT_S & 31); break;
      case kSrav: v = (uint32_t)((int32_t)SLOT_T >> (SLOT_S & 31)); break;
      case kAddu: v = SLOT_S + SLOT_T; break;
      case kSubu: v = SLOT_S - SLOT_T; break;
      case kAnd: v = SLOT_S & SLOT_T; break;
      case kOr: v = SLOT_S | SLOT_T; break;
      case kXor: v = SLOT_S ^ SLOT_T; break;
      case kNor: v = ~(SLOT_S | SLOT_T); break;
      case kSlt: v = (int32_t)SLOT_S < (int32_t)SLOT_T ? 1u : 0u; break;
      case kSltu: v = SLOT_S < SLOT_T ? 1u : 0u; break;
      case kAddiu: v = SLOT_S + SLOT_SIMM; break;
      case kSlti: v = (int32_t)SLOT_S < (int32_t)SLOT_SIMM ? 1u : 0u; break;
      case kSltiu: v = SLOT_S < SLOT_SIMM ? 1u : 0u; break;
      case kAndi: v = SLOT_S & SLOT_IMM; break;
      case kOri: v = SLOT_S | SLOT_IMM; break;
      case kXori: v = SLOT_S ^ SLOT_IMM; break;
      case kLui: v = SLOT_IMM << 16; break;
      case kMthi: v = ctx->hi = SLOT_S; goto slot_hilo;
      case kMtlo: v = ctx->lo = SLOT_S; goto slot_hilo;
      default: __builtin_unreachable();  // (the kinds of kSlotAlu)
    }
#undef SLOT_S
#undef SLOT_T
#undef SLOT_IMM
#undef SLOT_SIMM
#undef SLOT_SA
    r[sv.rd] = v;
  slot_hilo:
    if constexpr (kPgxp) {
      r[0] = 0;
      if (sv.rd || sk == kMthi || sk == kMtlo) pgxp_alu_hook(ctx, sw, v, pre_ss, pre_st);
    }
  } else if (sk <= kLhu) {
    run_settle(rp);
    const uint32_t sa = s_slot_access.a;
    fast_load(ctx, &sv, sw, sa, s_slot_access.off, s_slot_access.where, rp);
    if constexpr (kPgxp) {
      if (sv.rt) psx_pgxp_load(ctx, sw, sa, s_ld_pend_val);
    }
  } else {
    run_settle(rp);
    const uint32_t sa = s_slot_access.a;
    fast_cycle_step(ctx, sw, rp);
    run_settle(rp);
    fast_store(ctx, &sv, sa, slot_pc);
    if constexpr (kPgxp) psx_pgxp_store(ctx, sw, sa, store_value(sk, r[sv.rt]));
  }
  r[0] = 0;
  if (!taken) {
    *next_pc = pc + 8;
    return 0;
  }
  ctx->pc = target;
  *next_pc = target;
  return 1;
}

// ---------------------------------------------------------------------------
// Pending load operations

void dirty_ram_ld_delay_save(DirtyRamLoadDelay* out) {
  out->rt = s_ld_pend_rt;
  out->value = s_ld_pend_val;
  out->age = s_ld_pend_age;
  out->armed = s_ld_pend_armed;
}
void dirty_ram_ld_delay_restore(const DirtyRamLoadDelay* in) {
  s_ld_pend_rt = in->rt & 31;
  s_ld_pend_val = in->value;
  s_ld_pend_age = in->age;
  s_ld_pend_armed = in->armed;
}
void dirty_ram_ld_delay_discard() { s_ld_pend_armed = 0; }
uint32_t dirty_ram_ld_delay_flush(uint32_t* regs) {
  if (!s_ld_pend_armed) return 0;
  s_ld_pend_armed = 0;
  if (!s_ld_pend_rt) return 0;
  regs[s_ld_pend_rt] = s_ld_pend_val;
  return s_ld_pend_rt;
}

void dirty_ram_irq_ambient_resync_after_restore() {
  s_interp_entry_poll = 0;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}
int dirty_ram_interp_is_active() { return g_dirty_interp_active; }
int psx_exec_phase() { return g_exec_phase; }
int g_callret_armed;
int callret_armed() { return g_callret_armed; }

// ---------------------------------------------------------------------------
// Site statistics

DirtyRamSiteStats g_site_dd954, g_site_dd264, g_site_interp;

// One entry at the site in the current video frame; a new frame closes the
// previous one into the history.
static void site_note(DirtyRamSiteStats* st) {
  uint32_t frame = (uint32_t)interrupts_vblank_raise_count();
  if (frame != st->cur_frame) {
    if (st->cur_count) {
      st->history[st->history_count % 32] = DirtyRamSiteFrame{st->cur_frame, st->cur_count, psx_cycle_count};
      st->history_count++;
      if (st->cur_count > st->max_per_frame) st->max_per_frame = st->cur_count;
    }
    st->cur_frame = frame;
    st->cur_count = 0;
  }
  st->cur_count++;
}

// Appends with snprintf semantics; keeps n at the buffer's end once full.
static int put(char* buf, size_t size, int n, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
static int put(char* buf, size_t size, int n, const char* fmt, ...) {
  if ((size_t)n >= size) return n;
  va_list ap;
  va_start(ap, fmt);
  int k = vsnprintf(buf + n, size - (size_t)n, fmt, ap);
  va_end(ap);
  if (k < 0) return n;
  return (size_t)(n + k) >= size ? (int)size - 1 : n + k;
}

int site_json(char* buf, size_t size, const char* name, const DirtyRamSiteStats* st) {
  if (!buf || !size) return 0;
  buf[0] = 0;
  int n = put(buf, size, 0, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
              st->max_per_frame, st->cur_frame, st->cur_count);
  uint32_t have = st->history_count < 32 ? st->history_count : 32;
  for (uint32_t i = 0; i < have; i++) {
    if (size - (size_t)n < 96) break;
    const DirtyRamSiteFrame& h = st->history[(st->history_count - have + i) % 32];
    n = put(buf, size, n, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", h.frame, h.count,
            (unsigned long long)h.cycle);
  }
  return put(buf, size, n, "]},\n");
}

int dirty_ram_re954_json(char* buf, size_t size) {
  int n = site_json(buf, size, "reentry_interp_8001A954", &g_site_interp);
  n += site_json(buf + n, size - (size_t)n, "dispatch_8001A954", &g_site_dd954);
  n += site_json(buf + n, size - (size_t)n, "dispatch_80046264", &g_site_dd264);
  return n;
}

// ---------------------------------------------------------------------------
// Entry table

static DirtyRamPcEntry* table_entry(uint32_t p) {
  uint32_t key = p ? p : 0x80000000u;  // physical 0 is a real entry; 0 marks a free slot
  uint32_t h = (uint32_t)(key * 0x9E3779B1u) & (kDirtyRamPcTableEntries - 1);
  for (uint32_t i = 0; i < 128; i++) {
    DirtyRamPcEntry* e = &g_dirty_ram_pc_table[(h + i) & (kDirtyRamPcTableEntries - 1)];
    if (e->pc == key) return e;
    if (e->pc == 0) {
      e->pc = key;
      return e;
    }
  }
  return nullptr;
}

static void set_dispatch_bits(uint32_t target) {
  uint32_t w = (phys(target) & 0x7FFFFFu) >> 2;
  uint32_t bit = 1u << (w & 31);
  g_dirty_ram_dispatch_pc_bitmap[w >> 5] |= bit;
  uint32_t seg = target >= 0xA0000000u ? 2 : target >= 0x80000000u ? 1 : 0;
  g_dirty_ram_dispatch_seg_bitmap[seg][w >> 5] |= bit;
  uint32_t pg = w >> 10;
  g_dirty_ram_dispatch_page_bitmap[pg >> 5] |= 1u << (pg & 31);
}

// ---------------------------------------------------------------------------
// Dispatcher entry

static int recursion_limit() {
  static int lim = -1;
  if (lim < 0) {
    const char* e = getenv("PSX_RECURSION_LIMIT");
    lim = (e && *e) ? atoi(e) : 256;
    if (lim < 32) lim = 32;
  }
  return lim;
}

static int entry_poll_enabled() {
  static int on = -1;
  if (on < 0) {
    const char* e = getenv("PSX_DIRTY_ENTRY_POLL");
    on = !(e && e[0] == '0');
  }
  return on;
}

static int finish(CPUState* ctx, int result, int phase, int active) {
  cyc_flush();
  if (result == kDirtyRamHandled && ctx->pc == 0) {
    g_pczero_count++;
    if (!g_pczero_latched) {
      g_pczero_latched = 1;
      g_pczero_addr = g_dirty_interp_chain_target;
      g_pczero_ra = ctx->r[31];
    }
  }
  uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
  if (result == kDirtyRamHandled && gap > kPumpGapInsns) {
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    g_dirty_pump_count++;
    uint32_t pc = ctx->pc;
    if (pc && !pumped_here(pc)) {
      ld_commit(ctx);
      pump_irq(ctx, pc, 6);
      if (!ctx->pc) {
        ctx->pc = pc;
        g_async_rfe_fire_count++;
      }
    }
  }
  g_exec_phase = phase;
  g_dirty_interp_active = active;
  return result;
}

static int interpret(CPUState* ctx, uint32_t target, uint32_t ret, int above_kernel, DirtyRamPcEntry* ent);

// The instruction freeze counts entries of its address.
static inline void freeze_note(uint32_t target) {
  if (__builtin_expect(g_insn_freeze_addr != 0, 0) && phys(target) == g_insn_freeze_addr &&
      ++g_insn_freeze_count >= g_insn_freeze_nth)
    g_insn_log_frozen = 1;
}

int dirty_ram_dispatch(CPUState* ctx, uint32_t target, uint32_t ret) {
  if (g_psx_dispatch_depth > recursion_limit()) {
    static int tripped;
    if (!tripped) {
      tripped = 1;
      psx_core_fatal_halt(
          "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for the "
          "recursing PC)");
    }
  }
  s_all_interp = dirty_ram_translation_empty();
  cache_ram();
  int phase = g_exec_phase, active = g_dirty_interp_active;
  g_exec_phase = 1;
  g_dirty_interp_active = 1;
  if (target == 0x8001A954u) site_note(&g_site_dd954);
  else if (target == 0x80046264u) site_note(&g_site_dd264);

  // The translated exception handler returns through this address.
  if (!s_all_interp && target == kExcReturnSentinel) {
    g_sentinel_reach_dirty++;
    if (!in_exception()) g_sentinel_reach_traps++;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    ctx->pc = 0;
    if (in_exception()) {
      g_exec_phase = phase;
      g_dirty_interp_active = active;
      psx_exception_longjmp();
    }
    if (g_async_rfe_resume_pc) {
      ctx->pc = g_async_rfe_resume_pc;
      g_async_rfe_fire_count++;
    }
    return finish(ctx, kDirtyRamHandled, phase, active);
  }

  uint32_t p = phys(target);
  if (!in_span(target) && !s_all_interp) {
    if (psx_game_text_native_ok(target)) {
      if (run_compiled(ctx, target)) return finish(ctx, kDirtyRamHandled, phase, active);
    } else if (psx_game_address_in_text(target)) {
      // A title-text target the tables may know in another segment.
      psx_segment_miss_note(target, psx_game_is_function_entry, ctx->r[31], ctx->r[29], (uint32_t)s_frame_count);
    }
    if (!psx_game_address_in_text(target) && !addr_dirty(target)) {
      // Unknown code: only the RAM windows outside the translation, and only
      // a word that decodes.
      uint32_t off = p & (s_ram_mask);
      if (p >= 0x800000u || off < 0x10000u) return finish(ctx, kDirtyRamNotHandled, phase, active);
      if (!word_decodable(fetch(ctx, target))) return finish(ctx, kDirtyRamNotHandled, phase, active);
      dirty_ram_mark_executable_range(off, 4);
    }
  }

  // Native shard code compiled from exactly the bytes at the target. With
  // the fingerprint log on, an exact entry's call is logged: the native run,
  // or the interpreted run from here at its end.
  uint32_t fp_snap[34];
  bool fp_entry = false;
  if (!in_span(target) && overlay_loader_is_candidate(target)) {
    fp_entry = overlay_fp_enabled();
    if (fp_entry) overlay_regs_snap(fp_snap, ctx);
    if (overlay_loader_dispatch(ctx, target)) {
      if (fp_entry) overlay_fp_log(target, fp_snap, ctx, 1);
      return finish(ctx, kDirtyRamHandled, phase, active);
    }
  }

  uint32_t off = p & (s_ram_mask);
  int above_kernel = p < 0x800000u ? off > 0xFFFFu : 1;
  if (p < 0x800000u) g_dirty_window_dispatches++;
  // A mod function-entry hook or replacement may take the entry (not inside
  // a span: a render pass re-runs the guest's own code).
  if (!in_span(target) && mod_function_entry(ctx, target)) return finish(ctx, kDirtyRamHandled, phase, active);
  DirtyRamPcEntry* ent = table_entry(p);
  if (ent) {
    ent->dispatches++;
    if (target != g_dirty_interp_chain_target) {
      ent->fresh_entries++;
      ent->last_ra = ctx->r[31];
    }
  }
  set_dispatch_bits(target);

  // Entry poll: an interrupt that became deliverable while native code ran.
  g_dirty_interp_chain_target = 0;
  if (entry_poll_enabled()) {
    uint32_t sr = ctx->cop0[kCop0Sr];
    int hot = (psx_irq_stat() & psx_irq_mask()) && !in_exception() && (sr & kSrIec) && (sr & (1u << 10));
    int cause_sw = (sr & kSrIec) && (sr & ctx->cop0[kCop0Cause] & 0x300u);
    if (hot || cause_sw || (++s_interp_entry_poll & 63) == 0) {
      if (pump_irq(ctx, target, 1) && ctx->pc && ctx->pc != target) {
        ld_commit(ctx);
        g_dirty_interp_chain_target = ctx->pc;
        return finish(ctx, kDirtyRamHandled, phase, active);
      }
    }
  }

  {
    const uint32_t* g = ctx->r;
    g_dirty_block_rec = DirtyBlockRecord{g_dirty_block_total++, target, g[31], g[4], g[5], g[6], g[7],
                                         g[8], g[9], g[10], g[29], (uint32_t)s_frame_count};
  }
  freeze_note(target);
  int r = interpret(ctx, target, ret, above_kernel, ent);
  if (fp_entry) overlay_fp_log(target, fp_snap, ctx, 0);
  return finish(ctx, r, phase, active);
}

// Entry of the current interpreted run (the flow record's pc).
static uint32_t s_run_entry;

static int end_run(CPUState* ctx, uint32_t pc, DirtyRamPcEntry* ent, uint64_t n) {
  cyc_flush();
  g_dirty_ram_blocks_run++;
  {
    DirtyFlowRecord& f = g_dirty_flow_rec;
    const uint32_t* r = ctx->r;
    f = DirtyFlowRecord{g_dirty_flow_total++, s_run_entry, pc, r[31], r[4], r[5], r[6], r[7], r[29],
                        (uint32_t)s_frame_count};
  }
  if (ent) ent->insns += n;
  ld_commit(ctx);
  ctx->pc = pc;
  g_dirty_interp_chain_target = pc;
  return kDirtyRamHandled;
}

// Every target the run reaches by a dispatch or a control transfer goes to
// the game-started check until the title has started (a boot program may
// jump to the title's entry without a dispatch), and to the debug server's
// watches while one is armed, with guest time charged.
static inline void watch_target(CPUState* ctx, uint32_t target) {
  psx_trace_game_started_check(ctx, target);
  if (!g_debug_dispatch_watch) return;
  cyc_flush();
  psx_trace_dispatch_watch(target, ctx);
  s_quiet = 0;
}

// Function entry and return hooks of a transfer the run follows in place:
// the transfer word w at pc went to target. Called only while
// g_fntrace_hooks is set; they read registers and touch no guest state.
static __attribute__((noinline)) void fn_transfer(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t target) {
  uint32_t op = w >> 26, fn = w & 63;
  if (op == 3) {
    if (target != (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2))) return;  // a native callee moved on
    freeze_note(target);
    psx_trace_interp_call(ctx, target, pc + 8);
  } else if (op == 0 && fn == 9 && ((w >> 11) & 31) == 31) {
    freeze_note(target);
    psx_trace_interp_call(ctx, target, pc + 8);
  } else if (op == 0 && fn == 8) {
    psx_trace_interp_return(ctx, target, ((w >> 21) & 31) == 31);
  } else if (op == 2) {
    psx_trace_interp_jump(ctx, target);
  }
}

// Whether the transfer word w is a call (JAL, or JALR linking r31).
static inline bool fn_is_call(uint32_t w) {
  return (w >> 26) == 3 || ((w >> 26) == 0 && (w & 63) == 9 && ((w >> 11) & 31) == 31);
}
static inline __attribute__((always_inline)) void fn_hooks(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t target) {
  if (__builtin_expect(g_fntrace_hooks != 0, 0) && (g_fntrace_hooks != kFntraceHooksCallsOnly || fn_is_call(w)))
    fn_transfer(ctx, pc, w, target);
}

// A RAM word, 0 for any other address.
static inline uint32_t ram_word(uint32_t addr) {
  uint32_t off, v = 0;
  if (uint8_t* ram = ram_at(addr, &off)) memcpy(&v, ram + (off & ~3u), 4);
  return v;
}

// The instruction record of the instruction at pc, run by the general
// executor (r its result, next its fall-through pc).
static __attribute__((noinline)) void insn_record(CPUState* ctx, uint32_t pc, uint32_t before_s0, int r,
                                                  uint32_t next) {
  if (g_insn_log_frozen) return;
  const uint32_t* g = ctx->r;
  DirtyInsnRecord& e = g_dirty_insn_rec;
  e.seq = g_dirty_insn_total++;
  e.pc = pc;
  e.insn = fetch(ctx, pc);
  e.next_pc = r ? ctx->pc : next;
  e.target = r ? ctx->pc : 0;
  e.before_s0 = before_s0;
  e.after_s0 = g[16];
  e.sp = g[29];
  e.ra = g[31];
  e.v0 = g[2];
  e.v1 = g[3];
  e.a0 = g[4];
  e.a1 = g[5];
  e.a2 = g[6];
  e.a3 = g[7];
  e.t0 = g[8];
  e.t1 = g[9];
  e.t2 = g[10];
  e.at = g[1];
  e.k0 = g[26];
  e.k1 = g[27];
  // RAM only: a pointer read from guest memory must not reach a device register.
  uint32_t tcbp = ram_word(0x80000108u);
  e.current_tcb = tcbp ? ram_word(tcbp & ~3u) : 0;
  e.task_ptr = e.task_mode = e.task_submode = 0;
  e.frame = (uint32_t)s_frame_count;
  e.transferred = r ? 1u : 0u;
}

void dirty_insn_gate_set(uint32_t lo, uint32_t hi) {
  g_dirty_insn_gate_lo = lo;
  g_dirty_insn_gate_hi = hi;
  g_dirty_insn_gate_span = hi > lo ? hi - lo : 0;
}

void insn_freeze_set(uint32_t phys_addr, uint32_t nth) {
  g_insn_freeze_addr = phys(phys_addr);
  g_insn_freeze_nth = nth;
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  psx_trace_interp_hooks_refresh();
}

// The instruction guard: the run yields at pc after kInsnGuard instructions.
static int guard_yield(CPUState* ctx, uint32_t pc, DirtyRamPcEntry* ent, uint64_t n) {
  g_dirty_ram_last_unsupported_reason = "instruction guard";
  g_dirty_ram_last_unsupported_pc = pc;
  g_dirty_ram_last_unsupported_insn = fetch(ctx, pc);
  g_dirty_ram_guard_yields++;
  ld_commit(ctx);
  if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > kPumpGapInsns && pump_irq(ctx, pc, 4))
    return end_run(ctx, ctx->pc, ent, n);
  return end_run(ctx, pc, ent, n);
}

// Results of fast_run besides the executor's 0 and 1 (which leave the last
// instruction's hand-over to the run loop).
enum : int {
  kFastSlow = -1,   // the instruction at pc goes to the general executor
  kFastAgain = -2,  // pc moved on; the run loop starts over there
  kFastEnd = -3,    // the run ends at pc (an expected return address after a transfer)
  kFastGuard = -4,  // the instruction guard is reached with pc next
};

// The addresses the BIOS hook answers: the A, B and C vectors and the shell
// entry of the active backend.
static inline int bios_hook_target(uint32_t pc) {
  uint32_t p = phys(pc);
  return p == 0xA0u || p == 0xB0u || p == 0xC0u || (p == psx_bios_image.shell_entry && p != 0);
}

// ---------------------------------------------------------------------------
// Polling loops
//
// A short loop that only reads RAM or the interrupt controller and counts
// (a wait for an interrupt line, above all) repeats the same steps until a
// device event changes what it reads. Once three heads in a row show it
// repeating exactly, the iterations that cannot reach anything new are
// charged at once: every register, interlock, batch and clock value moves
// by the same amount each iteration, so k iterations move it k times that.
// Each iteration's interrupt-controller read would have left the devices
// lagging (nothing is due before the lag horizon); the next real read does
// all its bookkeeping again. The last iterations before an event, a counter
// reaching its bound, the instruction guard or anything watching run one by
// one as before.

constexpr uint32_t kSpinMaxWords = 16;
constexpr uint32_t kSpinMaxUnsteady = 64;
// Rounds compared: a loop whose cycles are charged in batches repeats only
// every few rounds (up to kSpinRing - 1; the gathered cycles are charged
// once they reach 32, the batch once it reaches 64).
constexpr uint32_t kSpinRing = 64;

struct SpinFixed {
  uint32_t hi, lo;
  uint64_t muldiv_ready, gte_ready;
  uint8_t ld_stall[33];
  uint8_t ld_stall_reg, ld_last_reg, ld_pending_reg;
  int32_t ld_pending_cycles;
  uint32_t cyc_acc, quiet, quiet_maybe, ld_armed, ld_age, ld_rt, ld_val, batch, batch_limit;
  uint64_t fast_limit;
  uint32_t sr, cause, epc, pump_pc;
  // Rounds with a refill in them took its cycles once, not every round.
  uint64_t icache_misses;
  // The last interrupt pump, counted back from now.
  uint64_t pump_insns_ago, pump_cycles_ago;
};

struct SpinSnap {
  uint32_t r[32];
  SpinFixed f;
  uint64_t cycles, insns, n, mmio0, mmio1;
};

static struct {
  uint32_t head, branch;   // the loop's first word and its backward transfer
  int state;               // 0 not known, -1 not a polling loop, else snaps taken
  uint32_t words[kSpinMaxWords];
  uint32_t len;            // words of the body (the transfer's delay slot last)
  uint32_t steps;          // of them, counted by the run (delay slots are not)
  uint32_t affine;         // registers counted by one ADDIU r, r, imm
  int32_t step[32];        // their step per iteration
  // Branches that compare a counted register with one the body does not write.
  uint32_t nbound;
  struct { uint8_t x, c, after_step; } bound[kSpinMaxWords];
  uint32_t loads;          // word indexes of loads
  SpinSnap snap[kSpinRing];  // the starts of the last rounds, newest at pos
  uint64_t key[kSpinRing];   // their gathered cycles and batch, compared first
  uint32_t pos, have;
  uint32_t unsteady;       // rounds in a row that repeated none before them
  uint64_t sleep_until;    // the loop is not looked at before this cycle
} s_spin;

static void spin_sleep(uint64_t until) {
  s_spin.sleep_until = until;
  s_spin.state = 0;
}

// Loops found not countable, by head, left alone for a while (code and
// what it does change seldom).
struct SpinRejected {
  uint32_t head, branch;
  uint64_t until;  // instruction count after which it is looked at again
};
static SpinRejected s_spin_rejected[256];
// The last loop spin_note_quick found there while another loop was the one
// looked at: it is answered again from this copy until spin_note runs (the
// only writer of the table and of the loop looked at) or the switch moves.
// (No head is ~0: heads are aligned.)
static SpinRejected s_spin_rejected_last = {~0u, ~0u, 0};

static int s_spin_off = -1;
void dirty_ram_set_spin(int on) {
  s_spin_off = on ? 0 : 1;
  s_spin_rejected_last.head = ~0u;
}
// A loop found not countable is looked at again after this many instructions.
constexpr uint64_t kSpinRetryInsns = 1ull << 22;

static void spin_take(SpinSnap* o, const CPUState* ctx, uint64_t n) {
  memcpy(o->r, ctx->r, sizeof o->r);
  SpinFixed& f = o->f;
  memset(&f, 0, sizeof f);  // (the padding is compared too)
  f.hi = ctx->hi;
  f.lo = ctx->lo;
  f.muldiv_ready = ctx->muldiv_ready;
  f.gte_ready = ctx->gte_ready;
  memcpy(f.ld_stall, ctx->ld_stall, sizeof f.ld_stall);
  f.ld_stall_reg = ctx->ld_stall_reg;
  f.ld_last_reg = ctx->ld_last_reg;
  f.ld_pending_reg = ctx->ld_pending_reg;
  f.ld_pending_cycles = ctx->ld_pending_cycles;
  f.cyc_acc = s_cyc_acc;
  f.quiet = (uint32_t)s_quiet;
  f.quiet_maybe = (uint32_t)s_quiet_maybe;
  f.ld_armed = (uint32_t)s_ld_pend_armed;
  f.ld_age = (uint32_t)s_ld_pend_age;
  f.ld_rt = s_ld_pend_rt;
  f.ld_val = s_ld_pend_val;
  f.batch = g_psx_cyc_batch;
  f.batch_limit = g_psx_cyc_batch_limit;
  f.fast_limit = g_psx_cycle_fast_limit;
  f.sr = ctx->cop0[kCop0Sr];
  f.cause = ctx->cop0[kCop0Cause];
  f.epc = ctx->cop0[kCop0Epc];
  f.icache_misses = s_icache_misses;
  if (irq_may_fire(const_cast<CPUState*>(ctx))) {
    // Each round's transfer pumps interrupts.
    f.pump_pc = s_last_pump_pc;
    f.pump_insns_ago = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    f.pump_cycles_ago = psx_cycle_count - s_last_pump_cycle;
  }
  o->cycles = psx_cycle_count;
  o->insns = g_dirty_ram_insns_run;
  o->n = n;
  o->mmio0 = g_mmio_access_count[0];
  o->mmio1 = g_mmio_access_count[1];
}

// Reads of the registers an instruction of the body takes.
static uint32_t spin_reads(const DecodedInsn& d) {
  uint8_t k = d.kind;
  uint32_t rs = 1u << d.rs, rt = 1u << d.rt;
  switch (k) {
    case kSll: case kSrl: case kSra: return rt;
    case kLui: return 0;
    case kAddiu: case kSlti: case kSltiu: case kAndi: case kOri: case kXori: return rs;
    case kLb: case kLh: case kLw: case kLbu: case kLhu: return rs;
    case kBlez: case kBgtz: case kBltz: case kBgez: return rs;
    case kJ: return 0;
    default: return rs | rt;  // register ALU forms, BEQ, BNE
  }
}

// Whether the body from head to the transfer at branch (and its slot) is a
// loop this can count; fills s_spin's description.
static bool spin_analyse(uint32_t head, uint32_t branch) {
  uint32_t len = (branch + 8 - head) / 4;
  if (branch < head || len > kSpinMaxWords || len < 2) return false;
  uint32_t off = phys(head) & s_ram_mask;
  if (phys(head) >= 0x800000u || off + 4 * len > s_ram_mask + 1) return false;
  DecodedInsn d[kSpinMaxWords];
  uint32_t writes = 0, counted = 0, twice = 0;
  s_spin.len = len;
  s_spin.steps = len;
  s_spin.nbound = 0;
  s_spin.loads = 0;
  for (uint32_t i = 0; i < len; i++) {
    memcpy(&s_spin.words[i], s_ram + off + 4 * i, 4);
    decode_word(&d[i], s_spin.words[i]);
    mod_site_defer(&d[i], (off >> 2) + i);  // a loop through a mod site is run, not counted
    uint8_t k = d[i].kind;
    bool last_transfer = i == len - 2;
    if (k == kSlow || (k >= kSb && k <= kSw) || k == kMthi || k == kMtlo || k == kAdd || k == kSub ||
        k == kAddi || (k >= kMfhi && k <= kDivu))
      return false;
    if (k >= kBeq) {
      // Conditional branches that do not link; the last transfer may be J.
      if (k == kBltzal || k == kBgezal || k == kJal || k == kJr || k == kJalr) return false;
      if (k == kJ && !last_transfer) return false;
      if (i >= len - 1) return false;
      s_spin.steps--;
    } else if (last_transfer) {
      return false;
    }
    if (k >= kLb && k <= kLhu) s_spin.loads |= 1u << i;
    uint32_t dst = (k >= kBeq) ? 0 : d[i].rd;
    if (k == kAddiu && dst && d[i].rs == dst) {
      if (counted & (1u << dst)) twice |= 1u << dst;
      counted |= 1u << dst;
      s_spin.step[dst] = (int32_t)(int16_t)(s_spin.words[i] & 0xFFFFu);
      continue;
    }
    if (dst) writes |= 1u << dst;
  }
  // A counted register is written only by its ADDIU and read only by
  // BEQ/BNE against a register the body never writes, once it steps by one.
  uint32_t affine = counted & ~twice & ~writes;
  if (counted != affine) return false;
  for (uint32_t i = 0; i < len; i++) {
    uint8_t k = d[i].kind;
    if (k == kAddiu && d[i].rd && d[i].rs == d[i].rd && (affine & (1u << d[i].rd))) continue;
    uint32_t rd_mask = spin_reads(d[i]) & affine;
    if (!rd_mask) continue;
    if (k != kBeq && k != kBne) return false;
    uint32_t x = d[i].rs, c = d[i].rt;
    if (!(affine & (1u << x))) {
      uint32_t t = x;
      x = c;
      c = t;
    }
    if ((affine & (1u << c)) || ((writes | affine) & (1u << c)) || c == x) return false;
    int32_t st = s_spin.step[x];
    if (st != 1 && st != -1) return false;
    uint8_t after = 0;
    for (uint32_t j = 0; j < i; j++)
      if (d[j].kind == kAddiu && d[j].rd == x && d[j].rs == x) after = 1;
    s_spin.bound[s_spin.nbound++] = {(uint8_t)x, (uint8_t)c, after};
  }
  s_spin.affine = affine;
  return true;
}

// Whether the loop went p times round from snapshot a to b and left
// everything but its counters and the clock as it was: then every further p
// rounds do the same (the body reads nothing else that can change
// meanwhile).
static bool spin_steady(const SpinSnap& a, const SpinSnap& b, uint32_t p) {
  if (memcmp(&a.f, &b.f, sizeof a.f)) return false;
  if (b.cycles == a.cycles || b.insns - a.insns != p * s_spin.len || b.n - a.n != p * s_spin.steps) return false;
  for (uint32_t i = 0; i < 32; i++) {
    uint32_t want = (s_spin.affine & (1u << i)) ? p * (uint32_t)s_spin.step[i] : 0u;
    if (b.r[i] - a.r[i] != want) return false;
  }
  return true;
}

// Whether nothing that watches single iterations is on.
static inline bool spin_unwatched(CPUState* ctx, uint32_t head) {
  (void)ctx;
  return !g_fntrace_hooks && !g_debug_dispatch_watch && !g_dirty_insn_gate_span &&
         !g_pgxp_active && inline_loads_ok() && !g_psx_cyc_local_acc && g_psx_cyc_bb_defer == 0 &&
         g_psx_poll_proof == 0 && !g_psx_savestate_pending && !g_psx_rewind_pending && !g_psx_netplay_pending &&
         (g_fntrace_game_started || !g_fntrace_game_entry_phys || phys(head) != g_fntrace_game_entry_phys);
}

// Counts iterations at once when the loop at head is steady. n: the run's
// instruction count (advanced with the iterations).
static __attribute__((noinline)) uint64_t spin_note(CPUState* ctx, uint32_t branch, uint32_t head, uint64_t n,
                                                    uint32_t ret) {
  if (__builtin_expect(s_spin_off < 0, 0)) {
    const char* e = getenv("PSX_INTERP_SPIN");
    s_spin_off = (e && e[0] == '0') ? 1 : 0;
  }
  if (s_spin_off) return n;
  s_spin_rejected_last.head = ~0u;
  // Nothing can be counted before the devices were serviced again.
  if (psx_cycle_count < s_spin.sleep_until && head == s_spin.head) return n;
  if (head != s_spin.head || branch != s_spin.branch) {
    s_spin.sleep_until = 0;
    auto& rej = s_spin_rejected[(head >> 2) & 255];
    if (rej.head == head && rej.branch == branch && g_dirty_ram_insns_run < rej.until) return n;
    s_spin.head = head;
    s_spin.branch = branch;
    s_spin.unsteady = 0;
    s_spin.state = spin_analyse(head, branch) ? 0 : -1;
    if (s_spin.state < 0) {
      rej.head = head;
      rej.branch = branch;
      rej.until = g_dirty_ram_insns_run + kSpinRetryInsns;
    }
  }
  if (s_spin.state < 0) return n;
  if ((ret && ret - head <= 4 * s_spin.len) || !spin_unwatched(ctx, head)) {
    s_spin.state = 0;
    return n;
  }
  if (s_spin.state != 1) s_spin.have = 0;
  s_spin.pos = (s_spin.pos + 1) % kSpinRing;
  SpinSnap& cur = s_spin.snap[s_spin.pos];
  spin_take(&cur, ctx, n);
  const uint64_t key = s_spin.key[s_spin.pos] = ((uint64_t)cur.f.batch << 32) | cur.f.cyc_acc;
  uint32_t period = 0;
  for (uint32_t p = 1; p <= s_spin.have && p < kSpinRing; p++) {
    uint32_t at = (s_spin.pos + kSpinRing - p) % kSpinRing;
    if (s_spin.key[at] == key && spin_steady(s_spin.snap[at], cur, p)) {
      period = p;
      break;
    }
  }
  if (s_spin.have < kSpinRing - 1) s_spin.have++;
  bool steady = period != 0;
  if (!steady && s_spin.have == kSpinRing - 1 && ++s_spin.unsteady >= kSpinMaxUnsteady) {
    // A loop that keeps changing in other ways is left alone from now on.
    auto& rej = s_spin_rejected[(head >> 2) & 255];
    rej.head = head;
    rej.branch = branch;
    rej.until = g_dirty_ram_insns_run + kSpinRetryInsns;
    s_spin.head = 0;
    s_spin.state = 0;
    return n;
  }
  s_spin.state = 1;
  if (!steady) return n;
  s_spin.unsteady = 0;
  const SpinSnap& prev = s_spin.snap[(s_spin.pos + kSpinRing - period) % kSpinRing];
  const uint64_t last_cycles = prev.cycles, last_mmio0 = prev.mmio0, last_mmio1 = prev.mmio1;
  // The body is still the analysed one and every fetch hits the cache.
  uint32_t off = phys(head) & s_ram_mask;
  if (memcmp(s_spin.words, s_ram + off, 4 * s_spin.len)) {
    s_spin.head = 0;
    s_spin.state = 0;
    return n;
  }
  if (s_icache_mode < 0) return n;
  if (s_icache_mode > 0)
    for (uint32_t i = 0; i < s_spin.len; i++) {
      uint32_t pc = head + 4 * i;
      if (g_psx_icache_tv[(pc >> 2) & (kIcacheEntries - 1)] != pc) return n;
    }
  // Loads read RAM inline or the interrupt controller's two words, at
  // addresses that do not change.
  for (uint32_t m = s_spin.loads; m; m &= m - 1) {
    uint32_t i = __builtin_ctz(m), w = s_spin.words[i];
    uint32_t a = ctx->r[(w >> 21) & 31] + (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu);
    uint32_t op = w >> 26;
    if (op == 0x23 && psx_is_irq_word(a)) {
      if (!s_timed_loads || !psx_irq_word_reads_plain()) return n;
      continue;
    }
    uint32_t align = op == 0x23 ? 3u : (op == 0x21 || op == 0x25) ? 1u : 0u;
    if ((a & align) || user_bad(ctx, a) || a >= 0xC0000000u || phys(a) >= 0x800000u) return n;
  }
  uint64_t horizon = psx_devices_lag_horizon();
  uint64_t cyc = cur.cycles - last_cycles;
  uint64_t now = psx_cycle_count + s_cyc_acc + g_psx_cyc_batch;
  uint64_t margin = cyc + 72;
  if (!horizon || now + margin >= horizon) {
    // The rounds up to the next service (or the horizon) run one by one.
    spin_sleep(horizon ? horizon : psx_next_service_cycle);
    return n;
  }
  uint64_t k = (horizon - now - margin) / cyc;
  // k counts groups of period rounds.
  if (n >= kInsnGuard) return n;
  uint64_t guard_room = (kInsnGuard - 1 - n) / (s_spin.steps * period);
  if (guard_room < 2) return n;
  if (k > guard_room - 2) k = guard_room - 2;
  for (uint32_t b = 0; b < s_spin.nbound; b++) {
    uint32_t x = s_spin.bound[b].x, c = s_spin.bound[b].c;
    int32_t st = s_spin.step[x];
    uint32_t e = ctx->r[x] + (s_spin.bound[b].after_step ? (uint32_t)st : 0u);
    uint32_t left = st == 1 ? ctx->r[c] - e : e - ctx->r[c];  // rounds until equal
    if (left < 2 * period) return n;
    if (k > (left - period) / period - 1) k = (left - period) / period - 1;
  }
  if (!k) return n;
  uint64_t rounds = k * period;
  for (uint32_t m = s_spin.affine; m; m &= m - 1) {
    uint32_t i = __builtin_ctz(m);
    ctx->r[i] += (uint32_t)((uint64_t)(uint32_t)s_spin.step[i] * rounds);
  }
  psx_cycle_count += cyc * k;
  g_dirty_ram_insns_run += (uint64_t)s_spin.len * rounds;
  n += (uint64_t)s_spin.steps * rounds;
  g_mmio_access_count[0] += (cur.mmio0 - last_mmio0) * k;
  g_mmio_access_count[1] += (cur.mmio1 - last_mmio1) * k;
  // The last interrupt pump moves with the rounds (at the same distance).
  if (irq_may_fire(ctx)) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run - cur.f.pump_insns_ago;
    s_last_pump_cycle = psx_cycle_count - cur.f.pump_cycles_ago;
  }
  g_dirty_ram_spin_iterations += rounds;
  spin_sleep(horizon);
  return n;
}

// The checks spin_note makes first, inline: most backward transfers are of
// loops already found not countable (or asleep), which need no call.
static inline __attribute__((always_inline)) uint64_t spin_note_quick(CPUState* ctx, uint32_t branch, uint32_t head,
                                                                      uint64_t n, uint32_t ret) {
  // (The last rejected loop first: the checks below would find it in the
  // table, as its head is not the one looked at.)
  if (head == s_spin_rejected_last.head && branch == s_spin_rejected_last.branch &&
      g_dirty_ram_insns_run < s_spin_rejected_last.until) {
    s_spin.sleep_until = 0;
    return n;
  }
  if (s_spin_off > 0) return n;
  if (s_spin_off == 0) {
    if (psx_cycle_count < s_spin.sleep_until && head == s_spin.head) return n;
    if (head == s_spin.head && branch == s_spin.branch) {
      if (s_spin.state < 0) return n;
    } else {
      auto& rej = s_spin_rejected[(head >> 2) & 255];
      if (rej.head == head && rej.branch == branch && g_dirty_ram_insns_run < rej.until) {
        if (head != s_spin.head) s_spin_rejected_last = rej;
        s_spin.sleep_until = 0;
        return n;
      }
    }
  }
  return spin_note(ctx, branch, head, n, ret);
}

// Runs decoded instructions from *pcp for as long as what follows each one
// is plain: a fall-through, or a transfer after which the run loop would only
// pump interrupts and go on. Counts every instruction it runs. Anything else
// goes back to the run loop: the last instruction's result (0 fall-through,
// 1 transfer, its hand-over not done; *pcp = its pc, *next_pc as the executor
// sets it) or one of the codes above.
template <bool kPgxp, bool kWs>
static __attribute__((noinline)) int fast_run(CPUState* ctx, uint32_t* pcp, uint32_t* next_pc, uint64_t* np_count,
                                              uint32_t ret) {
  uint32_t pc = *pcp;
  uint64_t n = *np_count;
  const uint64_t n0 = n;
  int res;
  RunPending rp;
  for (;;) {
    // The decoded path takes aligned main-RAM addresses below KSEG2.
    if (__builtin_expect(pc >= 0xC0000000u || (pc & 0x1F800003u), 0)) {
      res = n != n0 ? kFastAgain : kFastSlow;
      break;
    }
  straight:
    // Instructions inside the record gate go through the general executor.
    if (__builtin_expect(pc - g_dirty_insn_gate_lo < g_dirty_insn_gate_span, 0)) {
      res = n != n0 ? kFastAgain : kFastSlow;
      break;
    }
    // (The RAM mask is below 0x1FFFFFFF: it takes the physical address.)
    uint32_t off = pc & s_ram_mask, w, next;
    memcpy(&w, s_ram + off, 4);
    int r = fast_step<kPgxp, kWs>(ctx, pc, off, w, &next, n, ret, rp);
    if (r < 0) {
      res = kFastSlow;
      break;
    }
    if (r == kFastPaired) {
      // (The load's NOP ran too.)
      n++;
      r = 0;
    }
    n++;
    rp.insns++;
    // (A next pc here is never 0, so ret 0, no expected return, never
    // matches.)
    if (!r) {
      if (next == ret) {
        *next_pc = next;
        res = 0;
        break;
      }
      pc = next;
      if (__builtin_expect(n >= kInsnGuard, 0)) {
        res = kFastGuard;
        break;
      }
      // A fall-through (4 or 8 bytes on, every word before it checked) is
      // aligned and below KSEG2: only the end of the RAM window is left.
      if (__builtin_expect(!(pc & 0x1F800000u), 1)) goto straight;
      continue;
    }
    // The run loop's hand-over after a transfer, for the cases where it
    // only pumps interrupts.
    run_settle(rp);
    uint32_t np = ctx->pc;
    // A queued save or load is served by the run loop's own hand-over, and
    // so is a transfer to a BIOS vector or the shell entry while the BIOS
    // hook or the call listener is on.
    // So is a switch of the precision shadow or of the widescreen sites,
    // which pick another copy.
    // (The flags are tested together first, as one rare case, then one by
    // one: the compiler lays this out faster than a second test of the
    // BIOS target alone. The function hooks are rare too, and join the
    // first test.)
    const uintptr_t bios_hooks = (uintptr_t)g_psx_bios_hle_hook | (uintptr_t)g_psx_bios_vector_hook;
    if (__builtin_expect((g_psx_call_bail | (uint32_t)s_idle_notes | g_psx_savestate_pending |
                          (uint32_t)((g_pgxp_active != 0) != kPgxp) | (uint32_t)((g_ws_interp_hooks != 0) != kWs) |
                          (uint32_t)!np | (bios_hooks != 0) | (uint32_t)g_fntrace_hooks) != 0,
                         0)) {
      if (g_psx_call_bail || !np || s_idle_notes || g_psx_savestate_pending || (g_pgxp_active != 0) != kPgxp ||
          (g_ws_interp_hooks != 0) != kWs || (bios_hooks && bios_hook_target(np))) {
        *next_pc = next;
        res = 1;
        break;
      }
      fn_hooks(ctx, pc, w, np);
    }
    // (With the empty image nothing but SR gates delivery.)
    const uint32_t sr = ctx->cop0[kCop0Sr];
    if ((sr & kSrIec) && (sr & 0xFF00u)) {
      if (pump_irq(ctx, np, 1)) np = ctx->pc;
      // (A state the pump loads outside the scheduler's run comes back here
      // and may be in user mode, which the decoded path does not run.)
      if (__builtin_expect(ctx->cop0[kCop0Sr] & kSrKuc, 0)) {
        pc = np;
        res = kFastAgain;
        break;
      }
    }
    if (np == ret) {
      pc = np;
      res = kFastEnd;
      break;
    }
    if (__builtin_expect(g_debug_dispatch_watch != 0, 0)) {
      watch_target(ctx, np);
      // (The debugger may have put the CPU in user mode while paused.)
      if (ctx->cop0[kCop0Sr] & kSrKuc) {
        pc = np;
        res = kFastAgain;
        break;
      }
    } else {
      psx_trace_game_started_check(ctx, np);
    }
    if (np <= pc && pc - np < 4 * kSpinMaxWords) n = spin_note_quick(ctx, pc, np, n, ret);
    pc = np;
    if (__builtin_expect(n >= kInsnGuard, 0)) {
      res = kFastGuard;
      break;
    }
  }
  run_settle(rp);
  *pcp = pc;
  *np_count = n;
  return res;
}

static int interpret(CPUState* ctx, uint32_t target, uint32_t ret, int above_kernel, DirtyRamPcEntry* ent) {
  watch_target(ctx, target);
  s_run_entry = target;
  uint32_t pc = target;
  uint64_t n = 0;
  uint32_t last_page = ~0u;
  int last_dirty = 0;
  int entry_in_text = psx_game_address_in_text(target);
  // (A mod memory remapping sees every access: the general executor's.)
  const int fast = s_all_interp && !entry_in_text && !g_psx_mod_memory_hooks && fast_path_on();
  s_quiet = 0;
  if (s_spin.state > 0) s_spin.state = 0;
  s_spin.sleep_until = 0;
  for (;;) {
    if (__builtin_expect((pc & 3) || user_bad(ctx, pc), 0)) {
      // A jump to a misaligned address faults on the fetch, and so does a
      // fetch outside KUSEG in user mode.
      fetch_fault(ctx, pc);
      pc = ctx->pc;
      continue;
    }
    uint32_t next;
    int r = kFastSlow;
    // (An interrupt armed by an MTC0 before this run is pumped after the
    // next instruction, which the general executor runs.)
    // (User mode takes the general executor, whose fetches are checked.)
    if (__builtin_expect(fast && !s_irq_armed_by_mtc0 && !(ctx->cop0[kCop0Sr] & kSrKuc), 1)) {
      if (__builtin_expect(g_ws_interp_hooks != 0, 0))
        r = g_pgxp_active ? fast_run<true, true>(ctx, &pc, &next, &n, ret) : fast_run<false, true>(ctx, &pc, &next, &n, ret);
      else
        r = g_pgxp_active ? fast_run<true, false>(ctx, &pc, &next, &n, ret)
                          : fast_run<false, false>(ctx, &pc, &next, &n, ret);
      if (r == kFastAgain) continue;
      if (r == kFastEnd) return end_run(ctx, pc, ent, n);
      if (r == kFastGuard) return guard_yield(ctx, pc, ent, n);
    }
    if (r == kFastSlow) {
      if (__builtin_expect(pc - g_dirty_insn_gate_lo < g_dirty_insn_gate_span, 0)) {
        uint32_t s0 = ctx->r[16];
        r = fetch_step(ctx, pc, &next);
        insn_record(ctx, pc, s0, r, next);
      } else {
        r = fetch_step(ctx, pc, &next);
      }
      s_quiet = 0;
      g_dirty_ram_insns_run++;
      n++;
    }
    if (__builtin_expect(s_ins.refused, 0)) {
      s_ins.refused = 0;
      if (n == 1) {
        ctx->pc = pc;
        return kDirtyRamNotHandled;
      }
      g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
      g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
      g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
      g_dirty_ram_last_unsupported_insns = (uint32_t)n;
      g_dirty_ram_last_unsupported_entry = target;
      g_dirty_ram_last_unsupported_entry_ra = ctx->r[31];
      g_dirty_ram_last_unsupported_entry_sp = ctx->r[29];
      g_dirty_ram_unsupported_midblock++;
      end_run(ctx, pc, ent, n);
      return kDirtyRamRefused;
    }
    if (__builtin_expect(s_irq_armed_by_mtc0, 0)) {
      // MTC0 to SR or CAUSE (or RFE) made an interrupt deliverable: it is
      // taken before the next instruction.
      s_irq_armed_by_mtc0 = 0;
      uint32_t np = r ? ctx->pc : next;
      ld_commit(ctx);
      if (pump_irq(ctx, np, 1)) {
        if (!s_all_interp) return end_run(ctx, ctx->pc, ent, n);
        pc = ctx->pc;
        continue;
      }
      if (r) ctx->pc = np;
    }
    if (!r) {
      // Fall-through.
      if (entry_in_text && psx_game_text_native_ok(next)) {
        if (interp_enter_compiled(ctx, next)) {
          g_dirty_ram_native_handoffs++;
          g_dirty_ram_blocks_run++;
          if (ent) ent->insns += n;
          return kDirtyRamHandled;
        }
      }
      if (ret && next == ret) {
        if (!pumped_here(next)) {
          ld_commit(ctx);
          if (pump_irq(ctx, next, 2)) return end_run(ctx, ctx->pc, ent, n);
        }
        return end_run(ctx, next, ent, n);
      }
      if (!s_all_interp && phys(next) < 0x10000u && !s_ld_pend_armed && psx_kernel_patch_range_ends_at(phys(next)) &&
          psx_kernel_bless_dispatchable(phys(next))) {
        return end_run(ctx, next, ent, n);
      }
      if (!s_all_interp) {
        uint32_t page = phys(next) >> 12;
        if (page != last_page || !last_dirty) {
          last_page = page;
          last_dirty = addr_dirty(next);
          if (!last_dirty && !(psx_game_address_in_text(next) && !psx_game_text_native_ok(next))) {
            ld_commit(ctx);
            if (pump_irq(ctx, next, 3)) return end_run(ctx, ctx->pc, ent, n);
            return end_run(ctx, next, ent, n);
          }
        }
      }
      pc = next;
    } else {
      // Control transfer, exception or system call.
      if (call_bail_pending()) return end_run(ctx, ctx->pc, ent, n);
      if (!s_all_interp && g_rfe_escape_pending) {
        cyc_flush();
        psx_rfe_escape_check(ctx);
      }
      uint32_t np = ctx->pc;
      if (__builtin_expect(g_fntrace_hooks != 0, 0) && !s_ins.exc) fn_hooks(ctx, pc, fetch(ctx, pc), np);
      if (!np) return end_run(ctx, 0, ent, n);
      if (!s_ins.exc) idle_note_transfer(ctx, np);
      // A queued save or load (or a rewind capture) need not wait until
      // interrupts are enabled.
      if (__builtin_expect(g_psx_savestate_pending | g_psx_rewind_pending | g_psx_netplay_pending, 0) && !s_ins.exc && !irq_may_fire(ctx))
        safe_point_pump(ctx, np, 1);
      if (!s_ins.exc && irq_may_fire(ctx) && pump_irq(ctx, np, 1)) {
        if (!s_all_interp) return end_run(ctx, ctx->pc, ent, n);
        np = ctx->pc;
      } else if (!s_ins.exc && !ctx->pc) {
        g_async_rfe_fire_count++;
        ctx->pc = np;
      }
      if (ret && np == ret) return end_run(ctx, np, ent, n);
      // With the BIOS hook on, a transfer to a function vector or the shell
      // entry goes back to the dispatcher, which asks the hook first.
      if (__builtin_expect(g_psx_bios_hle_hook != nullptr, 0) && s_all_interp && bios_hook_target(np))
        return end_run(ctx, np, ent, n);
      // A vector call followed in place still reaches the call listener.
      if (g_psx_bios_vector_hook && s_all_interp && phys(np) - 0xA0u <= 0x20u && !(np & 0xFu))
        psx_bios_vector_note(ctx, phys(np));
      if (!s_all_interp) {
        if (!above_kernel || s_ins.exc) return end_run(ctx, np, ent, n);
        uint32_t off = phys(np) & (s_ram_mask);
        if (phys(np) < 0x800000u && off < 0x10000u) return end_run(ctx, np, ent, n);
        if (!addr_dirty(np) && !in_span(np)) return end_run(ctx, np, ent, n);
        const int native = (overlay_loader_is_candidate(np) && overlay_loader_dispatch(ctx, np)) ||
                           interp_enter_compiled(ctx, np);
        const int hooked = !native && mod_function_entry(ctx, np);
        if (native || hooked) {
          // A mod hook's plain return goes back to r31: the entry was a
          // transfer inside this run, not the dispatched function's return.
          if (hooked && !ctx->pc) ctx->pc = ctx->r[31];
          g_dirty_ram_native_handoffs++;
          g_dirty_ram_blocks_run++;
          if (ent) ent->insns += n;
          return kDirtyRamHandled;
        }
        last_page = ~0u;
      }
      watch_target(ctx, np);
      pc = np;
    }
    if (__builtin_expect(n >= kInsnGuard, 0)) return guard_yield(ctx, pc, ent, n);
  }
}

// ---------------------------------------------------------------------------
// Span runs

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
  *lo = s_span_lo;
  *hi = s_span_hi;
}
void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
  s_span_lo = lo;
  s_span_hi = hi;
}
void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) { *out = s_span_failure; }

static int span_fail(CPUState* ctx, uint32_t reason, uint32_t pc, uint32_t start, uint32_t end, uint32_t ra,
                     uint64_t insns) {
  s_span_lo = s_span_hi = 0;
  if (ctx) ld_commit(ctx);
  s_span_failure.reason = reason;
  s_span_failure.pc = pc;
  s_span_failure.start = start;
  s_span_failure.end = end;
  s_span_failure.ra = ra;
  s_span_failure.last_pc = ctx ? ctx->pc : 0;
  s_span_failure.insns = insns;
  return 0;
}

int dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget) {
  if (!ctx || (start & 3) || (end & 3) || s_span_hi || phys(start) >= phys(end) ||
      (start & 0xE0000000u) != (end & 0xE0000000u)) {
    if (s_span_hi) {
      s_span_failure = DirtyRamSpanFailure{6, start, start, end, 0, 0, 0};
      return 0;
    }
    return span_fail(ctx, 6, start, start, end, 0, 0);
  }
  s_span_lo = phys(start);
  s_span_hi = phys(end);
  ctx->pc = start;
  uint64_t base = g_dirty_ram_insns_run;
  uint32_t pc = start, ra = ctx->r[31];
  while (pc != end) {
    uint64_t ran = g_dirty_ram_insns_run - base;
    if (!pc) return span_fail(ctx, 1, pc, start, end, ra, ran);
    if (call_bail_pending()) return span_fail(ctx, 3, pc, start, end, ra, ran);
    if (ran > budget) return span_fail(ctx, 4, pc, start, end, ra, ran);
    if (in_span(pc)) {
      int r = dirty_ram_dispatch(ctx, pc, end);
      if (r != kDirtyRamHandled) return span_fail(ctx, 5, pc, start, end, ra, g_dirty_ram_insns_run - base);
      pc = ctx->pc;
      continue;
    }
    // Outside the window only as a call out of the span, returning into it.
    uint32_t site = ra - 8;
    int ok = in_span(site) && (in_span(ra) || ra == end);
    if (ok) {
      uint32_t w = fetch(ctx, site);
      ok = (w >> 26) == 3 || ((w >> 26) == 0 && (w & 63) == 9);
    }
    if (!ok) return span_fail(ctx, 2, pc, start, end, ra, ran);
    ctx->pc = 0;
    psx_dispatch_call(ctx, pc, ra);
    if (call_bail_pending()) return span_fail(ctx, 3, pc, start, end, ra, g_dirty_ram_insns_run - base);
    if (ctx->pc && ctx->pc != ra) return span_fail(ctx, 7, pc, start, end, ra, g_dirty_ram_insns_run - base);
    pc = ra;
    ra = ctx->r[31];
  }
  s_span_lo = s_span_hi = 0;
  ld_commit(ctx);
  ctx->pc = end;
  return 1;
}

// ---------------------------------------------------------------------------
// Status

int dirty_ram_debug_json(char* buf, size_t cap) {
  return snprintf(buf, cap,
                  "{\"active\":%d,\"phase\":%d,\"insns_run\":%llu,\"blocks_run\":%llu,\"native_handoffs\":%llu,"
                  "\"guard_yields\":%llu,\"aborts\":%llu,\"exceptions\":%llu,\"pump_count\":%llu,"
                  "\"pump_max_gap_insns\":%llu,\"unsupported_midblock\":%llu,\"last_unsupported\":{\"reason\":\"%s\","
                  "\"pc\":%u,\"insn\":%u,\"insns\":%u,\"entry\":%u},\"pczero_count\":%llu}",
                  g_dirty_interp_active, g_exec_phase, (unsigned long long)g_dirty_ram_insns_run,
                  (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_native_handoffs,
                  (unsigned long long)g_dirty_ram_guard_yields, (unsigned long long)g_dirty_ram_aborts,
                  (unsigned long long)g_dirty_exceptions_entered, (unsigned long long)g_dirty_pump_count,
                  (unsigned long long)g_dirty_pump_max_gap_insns, (unsigned long long)g_dirty_ram_unsupported_midblock,
                  g_dirty_ram_last_unsupported_reason, g_dirty_ram_last_unsupported_pc,
                  g_dirty_ram_last_unsupported_insn, g_dirty_ram_last_unsupported_insns,
                  g_dirty_ram_last_unsupported_entry, (unsigned long long)g_pczero_count);
}
