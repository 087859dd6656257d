// Debug server, trace rings and crash reporting: the hooks the machine core
// feeds. The bodies in debug_server.cpp are stubs until the debug server lands;
// every hook is safe to call at any time and has no effect on guest state.
#pragma once
#include <cstdint>

struct CPUState;

// Context registered by the debug server (null while it is not running).
extern CPUState* debug_cpu_ptr;
// Guest function being run (for trace records).
extern uint32_t g_debug_current_func_addr;
// Non-zero while a RAM read watch is armed; the RAM read fast path is off then.
extern int g_ram_read_watch_active;
// Weight added to the second register-access counter per access.
extern int g_shadow_mmio_watch;

void device_trace_note(uint32_t source, uint32_t value);
// Runtime event ring. Kinds: 1 IRQ_DELIVER, 2 IRQ_GATE, 3 ISTAT_RAISE, 4 ISTAT_CHANGE,
// 5 DMA_KICK, 6 DMA_DONE, 8 DMA_SCHED, 9 ENQ, 10 DEQ.
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint64_t aux);

void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, int size);
void debug_server_trace_mmio_write(uint32_t phys);
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
void debug_server_poll();
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t status);

// 1 once the function-entry recorder has seen the title start.
int fntrace_is_game_started();
void parity_trace_note_write(uint32_t ram_offset, int size, uint32_t pc);
void starvation_watchdog_check();
void starvation_ring_pc_sample();
void gpu_timeline_note(int kind, uint32_t a, uint32_t b);

// Records which path started the process exit, for the crash report.
void psx_crash_trace_set_exit_origin(const char* origin);
// Dispatch and thread trace hooks.
void fntrace_record(CPUState* ctx, uint32_t target);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_log_thread_event(uint32_t kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb,
                                   uint32_t value);
int parity_trace_is_armed();
typedef uint32_t (*parity_read_word_fn)(void* ctx, uint32_t addr);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                         parity_read_word_fn read_word, void* ctx);
// Dispatch trace ring (never filled: the sequence stays 0).
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
// Writes psx_last_run_report.json with the given reason.
void psx_crash_trace_dump(const char* reason, const void* extra);
// Never returns. Without a running debug server the process ends with exit status 1.
[[noreturn]] void psx_fatal_halt(const char* message);
