// Trace rings of the guest kernel, fed on the emulation thread: the event
// control block walk at the kernel's event calls (B0h 07h-0Dh), thread
// switches, context restores (exception escapes) and the callee-saved
// registers at every thread context save and restore. No ring takes a lock.
#pragma once
#include <cstdint>

#include "runtime/debug/debug_internal.h"

struct CPUState;

constexpr uint32_t kEvcbRingCap = 4096;
constexpr uint32_t kEvcbMaxEntries = 32;
struct EvcbSnapshot {
  uint64_t seq, fn_entry_seq;  // fn_entry_seq: the call's BIOS call ring sequence number
  uint8_t exit;  // 0 "entry", 1 "exit"
  uint32_t base, bytes, count, a0, a1, v0, counter_7514, flag_755a, flag_75c0, frame;
  uint32_t e[kEvcbMaxEntries][5];  // class, status, spec, mode, fhandler
};
struct EvcbWalk {
  EvcbSnapshot* ring;
  uint64_t total, entries, exits, unwound;
  int pending;
  uint32_t pending_sp;
  uint64_t pending_call;  // BIOS call ring sequence number of the open call
};
extern EvcbWalk g_evcb_walk;
// Reads the table now (seq and fn_entry_seq all ones, tag "entry").
void evcb_read_snapshot(CPUState* ctx, EvcbSnapshot* out);

constexpr uint32_t kThreadTraceCap = 65536;
struct ThreadTraceRecord {
  uint64_t seq;
  uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc;
  uint32_t ra, sp, a[4], s[4], sr, epc, frame;
  uint32_t saved_pc, saved_sp, saved_ra, saved_sr;
};
constexpr uint32_t kRestoreTraceCap = 65536;
struct RestoreTraceRecord {
  uint64_t seq, byte_seq;
  uint32_t kind, jmp, target, cpu_pc, func, store_pc;
  uint32_t ra, sp, v0, v1, a[4], s0, s1, sr, istat, imask, epc, frame;
  uint8_t in_exc;
};
constexpr uint32_t kSregTraceCap = 262144;
struct SregTraceRecord {
  uint64_t seq;
  uint32_t tcb, func, ra, sp, s[8], prev_s[4], a[4];
  uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
  uint32_t task_ptr, task_state, task_mode, task_submode, frame, reason;
};
extern TraceRing g_thread_trace, g_restore_trace, g_sreg_trace;
// Name of a thread or restore trace kind.
const char* thread_trace_kind_name(uint32_t kind);
const char* restore_trace_kind_name(uint32_t kind);

// Allocates the four rings once (server start); false when memory ran out.
bool kernel_trace_allocate();
// Installs the feeders on the core's hooks (the debug server learned the context).
void kernel_trace_install();
// Empties a ring (its total to 0); the sreg ring also forgets the last
// registers of each thread.
void kernel_trace_clear(TraceRing* ring);
// Feeders (also called directly by tests).
void kernel_trace_bios_call(CPUState* ctx, uint32_t table, uint32_t index, uint32_t target);
void kernel_trace_thread_ctx(CPUState* ctx, uint32_t tcb, uint32_t op);
