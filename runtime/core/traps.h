// Scheduler run loop, guest traps and system calls.
//
// psx_scheduler_run is where start-up hands over the CPU context; the guest
// runs inside it until its code ends, the player returns to the lobby or a
// fatal fault stops the machine. The scheduler owns the long-jump target
// g_scheduler_jmpbuf: BIOS thread switches (HLE scheduler mode), resumes
// after a state restore and the return to the lobby abandon the host frames
// of the running guest code through it, and the scheduler then resets the
// dispatcher, cycle-batch and device-service state those frames held.
//
// Also here: the traps generated code raises (SYSCALL, BREAK, overflow,
// misaligned access), targets without a generated function, the bail ledger,
// the return-address tripwire, psx_crash.txt and the fatal halt.
// Emulation thread only.
#pragma once
#include <csetjmp>
#include <cstdint>

struct CPUState;

// Exception-return sentinel: the address at which a guest exception handler
// is considered finished.
constexpr uint32_t kPsxExceptionReturnPc = 0x80000048;

enum : int32_t {
  kSchedEscapeNone = 0,
  kSchedEscapeThreadSwitch = 1,
  kSchedEscapeResumeAt = 2,
  kSchedEscapeGuestFinished = 3,
  kSchedEscapeReturnToLobby = 4,
  kSchedEscapeFatal = 5,
};

struct PsxSchedEscape {
  int32_t kind;
  uint32_t new_tcb;
  uint32_t resume_pc;
};
extern PsxSchedEscape g_sched_escape;
extern jmp_buf g_scheduler_jmpbuf;
extern int g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern uint32_t g_sched_top_level_resume;
extern uint32_t g_sched_restore_edge_check;

constexpr uint32_t kSchedEscapeRingEntries = 256;
struct PsxSchedEscapeRingEntry {
  uint32_t seq, frame, kind, current_tcb, target_tcb, zero, pc, ra, sp;
};
extern PsxSchedEscapeRingEntry g_sched_escape_ring[kSchedEscapeRingEntries];
extern uint64_t g_sched_escape_seq;

// Why the last trap left pc at 0.
enum : uint32_t {
  kPc0ReasonNone = 0,
  kPc0ReasonSwitchToSelf = 1,
  kPc0ReasonThreadFiberReturn = 2,
  kPc0ReasonCriticalSection = 3,
  kPc0ReasonUnknownTarget = 4,
};
extern uint32_t g_pc0_reason;
extern uint32_t g_return_to_lobby_req;

// Bail ledger.
constexpr uint32_t kBailLedgerEntries = 1024;
struct PsxBailLedgerEntry {
  uint32_t site, pc, sp, ra;
  uint64_t count;
  uint32_t first_frame;
  uint8_t used;
};
extern PsxBailLedgerEntry g_bail_ledger[kBailLedgerEntries];
extern uint32_t s_bail_unique;
extern uint32_t g_bail_first_site_ra, g_bail_first_site_sp, g_bail_first_wild_pc, g_bail_first_guest_sp,
    g_bail_first_frame, g_bail_first_in_exc;
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_frame, g_ra_tw_in_exc,
    g_ra_tw_sp;

// Sentinel bookkeeping of targets reached at the exception-return address.
extern uint32_t g_async_rfe_resume_pc;

// Runs the guest. 0 when it ended with nothing to resume, 3 or 4 when an
// escape of that kind ended it.
int psx_scheduler_run(CPUState* ctx);
void psx_request_return_to_lobby();
int psx_return_to_lobby_requested();
void psx_clear_return_to_lobby();
// After a state restore, while the scheduler runs: continue at pc.
void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();
// 1 unless pc is 0 or the exception-return sentinel.
int psx_is_dispatchable(uint32_t pc);
int psx_hle_scheduler_enabled();
void psx_hle_scheduler_set_default(int flag);

// SYSCALL (function number in a0): 0 = returned with pc 0, 1 = pc set or control moved.
int psx_syscall(CPUState* ctx);
[[noreturn]] void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState* ctx);
void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc);
// A target for which no generated function exists: decodes simple RAM
// trampolines, fails fast or abandons the call.
void psx_unknown_dispatch(CPUState* ctx, uint32_t addr, uint32_t phys);

void psx_bail_record(uint32_t site, uint32_t site_sp, uint32_t pc, uint32_t guest_sp);
// Largest-count used entry (out-parameters optional, 0 when empty); returns the used count.
uint32_t psx_bail_ledger_top(uint32_t* site, uint32_t* pc, uint32_t* sp, uint32_t* ra, uint64_t* count);
void psx_bail_ledger_reset();
void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);

// Writes text to psx_crash.txt (overwritten) through a temporary file.
void psx_crash_write(const char* text);
// psx_crash.txt with the one-line message, then the fatal halt.
[[noreturn]] void psx_fatal_guest_fault(const char* message);
// The crash file's path (default "psx_crash.txt" in the working folder).
void psx_crash_set_path(const char* path);
const char* psx_crash_path();

// Cleared switch caches, for tests and session start.
void psx_traps_reset_env_cache();
// Appends an escape-ring entry for a thread switch from one TCB to another.
void psx_sched_escape_ring_note(CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb);
