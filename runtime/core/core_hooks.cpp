// The core-owned hooks (see core_hooks.h).
#include "runtime/core/core_hooks.h"

#include <cstdio>
#include <cstdlib>

CPUState* debug_cpu_ptr;
uint32_t g_debug_current_func_addr;
int g_ram_read_watch_active;
int g_shadow_mmio_watch;
int g_fntrace_game_started;

constinit PsxTraceHooks g_psx_trace_hooks = {};
constinit PsxGpuHooks g_psx_gpu_hooks = {};
constinit PsxFingerprintHooks g_psx_fp_hooks = {};
int g_debug_fp_on;

void (*g_psx_pgxp_invalidate_hook)(uint32_t addr);
int g_psx_card_write_watch_armed;
int g_parity_write_watch;
void (*g_parity_write_hook)(uint32_t ram_offset, int size, uint32_t pc);
int (*g_psx_card_write_watch_hook)(uint32_t ram_offset, uint32_t value, int size);

void psx_core_fatal_halt(const char* message) {
  if (g_psx_trace_hooks.fatal_halt) g_psx_trace_hooks.fatal_halt(message);
  std::fprintf(stderr, "FATAL: %s\n", message ? message : "(fatal)");
  std::fflush(stderr);
  std::exit(1);
}
