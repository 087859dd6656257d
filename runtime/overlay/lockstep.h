// Lockstep check: proves that native code (translated blocks and functions,
// native overlay shards) does what the interpreter does with the same inputs.
//
// One side runs while every guest memory access it makes is recorded in a
// trace; the other side then runs the same code from a copy of the CPU
// context in replay mode: its reads are fed from the trace, its writes do not
// reach memory, and every read address, write address and written value is
// compared with the trace.
//
// Three users share the one trace:
// - the block check (ls_at_leader at block starts of translated code) and
//   the function check (ls_func_enter/ls_func_exit around a translated
//   function entered from the interpreter): native code records, the
//   interpreter replays, and the first divergence is kept for the debug
//   server;
// - the shadow record and replay of the native shard loader: the
//   interpreter records, the shard replays.
//
// Main (emulation) thread only. The memory paths test g_ls_mode (and
// g_ls_replay_active) and pay nothing more while both are 0.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// 0 off, 1 record, 2 replay.
extern int g_ls_mode;
// 1 during any replay.
extern int g_ls_replay_active;
// Nesting count that stops recording (the debug server raises it while it
// serves a request).
extern int g_ls_suppress_record;

// Memory path hooks. Record: appends the access and returns value. Replay:
// the read returns the recorded value of the next record (0 on a mismatch
// or when the trace is used up); the write is compared and not performed.
uint32_t ls_read_hook(uint32_t addr, int size, uint32_t value);
void ls_write_hook(uint32_t addr, int size, uint32_t value);
// Raw stores that bypass the hooks spoil a shadow recording.
void ls_shadow_record_unreplayable();
// The guest entered an exception (interrupt delivery).
void ls_note_exception_entry();

// Block and function check windows (first and last frame, inclusive; a last
// frame of 0 switches the check off) and their record-only switches.
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int on);

// Block-start hook for translated code; returns ctx. Nothing else in this
// build calls it.
CPUState* ls_at_leader(uint32_t block_pc, CPUState* ctx);
// Around a translated function run from the interpreter; result is the
// translated dispatcher's.
void ls_func_enter(uint32_t addr, CPUState* ctx);
void ls_func_exit(uint32_t addr, CPUState* ctx, int result);

// Shadow record and replay (the shard loader's shadow check).
// 1 when a recording started (refused while any owner, mode, replay,
// function check or block recording is active).
int ls_shadow_record_begin();
// Ends the recording: the number of records and whether an exception was
// seen; 1 when the recording can be replayed.
int ls_shadow_record_end(uint32_t* records, int* saw_exception);
// 1 when a replay of the last usable recording started.
int ls_shadow_replay_begin();
// Ends the replay: position reached, mismatch kind (0 none, 1 read address,
// 2 write address, 3 write value), pc, address, expected (the replaying
// side's) and actual (the recorded) value; 1 when the replay matched and
// consumed every record. Any pointer may be null.
int ls_shadow_replay_end(uint32_t* position, uint32_t* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort();

void ls_suppress_begin();
void ls_suppress_end();

// JSON objects of the first block and function divergences (snprintf-like:
// the length written, the text always terminated).
int ls_get_diverge_json(char* buf, size_t size);
int ls_get_func_json(char* buf, size_t size);

// Divergence kinds of the two checks.
enum : uint32_t {
  kLsBlockNone = 0,
  kLsBlockWriteVal = 4,
  kLsBlockReadAddr = 5,
  kLsBlockWriteAddr = 6,
  kLsBlockTraceExhausted = 7,
};
enum : uint32_t {
  kLsFuncNone = 0,
  kLsFuncGpr = 1,
  kLsFuncHi = 2,
  kLsFuncLo = 3,
  kLsFuncPc = 4,
  kLsFuncWriteVal = 5,
  kLsFuncReadAddr = 6,
  kLsFuncWriteAddr = 7,
  kLsFuncTraceExhausted = 8,
  kLsFuncTraceLeftover = 9,
  kLsFuncPathCap = 10,
  kLsFuncUnsupported = 11,
};

// First divergence and counters of the function check (for tests and the
// debug server).
struct LsFuncStatus {
  int found;
  uint32_t kind, frame, entry, pc, addr, expected, actual, reg;
  uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
  uint32_t trace_ops, replay_ops, steps;
};
void ls_func_status(LsFuncStatus* out);
struct LsBlockStatus {
  int found;
  uint32_t kind, frame, block, pc, addr, expected, actual, reg;
  uint64_t blocks_checked;
  uint32_t trace_n;  // trace records kept with the divergence
};
void ls_block_status(LsBlockStatus* out);
// Forgets divergences, counters and windows (tests).
void ls_reset();
