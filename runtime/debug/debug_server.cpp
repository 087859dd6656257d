// Debug server hooks (stub bodies until the debug server lands).
#include "runtime/debug/debug_server.h"

#include <cstdio>
#include <cstdlib>

CPUState* debug_cpu_ptr;
uint32_t g_debug_current_func_addr;
int g_ram_read_watch_active;
int g_shadow_mmio_watch;

void device_trace_note(uint32_t, uint32_t) {}
void event_ring_record(uint32_t, uint32_t) {}
void event_ring_record_aux(uint32_t, uint32_t, uint64_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_poll() {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
int fntrace_is_game_started() { return 0; }
void parity_trace_note_write(uint32_t, int, uint32_t) {}
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
void gpu_timeline_note(int, uint32_t, uint32_t) {}

void psx_crash_trace_set_exit_origin(const char*) {}
void fntrace_record(CPUState*, uint32_t) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
int parity_trace_is_armed() { return 0; }
void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, parity_read_word_fn, void*) {}
uint64_t crash_trace_dispatch_seq_get() { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }
void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_crash_trace_dump(const char*, const void*) {}

// The debug server is never running yet, so the halt ends the process.
void psx_fatal_halt(const char* message) {
  fprintf(stderr, "FATAL: %s\n", message ? message : "(fatal)");
  fflush(stderr);
  exit(1);
}
