// The core-owned hooks (see core_hooks.h).
#include "runtime/core/core_hooks.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/overlay/func_override.h"

// Gives storage to the hook tables, flags and pending words that the core reads, and holds the
// calls that are not inline in the header. Modules put their services into a table of slots, and a
// safe point then walks those slots in an order set by its site, not by registration. A null slot
// is passed over, so a program without a given module runs the same paths.
CPUState* debug_cpu_ptr;
uint32_t g_debug_current_func_addr;
int g_ram_read_watch_active;
int g_shadow_mmio_watch;
int g_fntrace_game_started;
uint32_t g_fntrace_game_entry_phys;
int g_fntrace_hooks;
int g_debug_dispatch_watch;
uint64_t s_frame_count;

// Constant initialisation puts the nulls in place before any dynamic initialiser runs, so a hook
// filled by another file's static initialiser is not wiped afterwards.
constinit PsxTraceHooks g_psx_trace_hooks = {};
constinit PsxGpuHooks g_psx_gpu_hooks = {};
constinit PsxFingerprintHooks g_psx_fp_hooks = {};
constinit PsxStateHooks g_psx_state_hooks = {};
constinit PsxNetplayHooks g_psx_netplay_hooks = {};
PsxSimMode g_psx_sim_mode = kSimLive;
constinit PsxModHooks g_psx_mod_hooks = {};
constinit PsxSafePointFn g_psx_safe_points[kSafePointServices] = {};
int g_debug_fp_on;

void (*g_psx_pgxp_invalidate_hook)(uint32_t addr);
int g_psx_card_write_watch_armed;
int g_parity_write_watch;
void (*g_parity_write_hook)(uint32_t ram_offset, int size, uint32_t pc);
int (*g_psx_card_write_watch_hook)(uint32_t ram_offset, uint32_t value, int size);

uint32_t g_psx_savestate_pending;
uint32_t g_psx_rewind_pending;
uint32_t g_psx_netplay_pending;
int g_boot_state_cpu_timing_restored;
int g_psx_mod_guest_functions;
int g_psx_mod_local_view_scope;

// The hook goes first; the message and exit status 1 are reached only when it is null or returns.
void psx_core_fatal_halt(const char* message) {
  if (g_psx_trace_hooks.fatal_halt) g_psx_trace_hooks.fatal_halt(message);
  std::fprintf(stderr, "FATAL: %s\n", message ? message : "(fatal)");
  std::fflush(stderr);
  std::exit(1);
}

// Without a mod runtime a running guest function override still counts as
// function-entry activity: a machine state taken inside one could not be
// resumed.
bool psx_core_mod_function_entry_active() {
  return g_psx_mod_hooks.function_entry_active ? g_psx_mod_hooks.function_entry_active()
                                               : func_override_active() != 0;
}

// An out-of-range service is ignored, a later registration replaces the earlier one, and null
// empties the slot.
void psx_safe_point_register(PsxSafePointService service, PsxSafePointFn fn) {
  if (service >= 0 && service < kSafePointServices) g_psx_safe_points[service] = fn;
}

static inline void serve(PsxSafePointService service, CPUState* ctx, uint32_t pc) {
  if (PsxSafePointFn fn = g_psx_safe_points[service]) fn(ctx, pc);
}

// A service that loads a state may leave by long jump, and the services after it are then not run
// in this pass.
void psx_safe_point_run(CPUState* ctx, uint32_t pc, PsxSafePointSite site) {
  switch (site) {
    case kSafePointSiteQueued:
      serve(kSafePointSavestate, ctx, pc);
      return;
    case kSafePointSiteCheck:
    case kSafePointSiteMaintenance:
      serve(kSafePointSavestate, ctx, pc);
      serve(kSafePointNetplay, ctx, pc);
      serve(kSafePointSelfcheck, ctx, pc);
      serve(kSafePointRewind, ctx, pc);
      if (site == kSafePointSiteMaintenance) serve(kSafePointDebug, ctx, pc);
      return;
    case kSafePointSiteDebug:
      serve(kSafePointDebug, ctx, pc);
      return;
    case kSafePointSiteResume:
      // Rewind is asked only while it has a capture due or a load queued.
      if (g_psx_rewind_pending) serve(kSafePointRewind, ctx, pc);
      serve(kSafePointSavestate, ctx, pc);
      // The flag is read after the save-state service returns, so it reflects anything that
      // service changed.
      if (g_psx_netplay_pending) serve(kSafePointNetplay, ctx, pc);
      serve(kSafePointSelfcheck, ctx, pc);
      return;
  }
}

// A refused move leaves the mode as it was. Re-entering the current mode returns 1, as does going
// from kSimRerun straight to kSimLive.
int psx_sim_mode_enter(PsxSimMode to) {
  if (to != kSimLive && to != kSimLocked && to != kSimRerun) return 0;
  if (g_psx_sim_mode == kSimLive && to == kSimRerun) return 0;
  g_psx_sim_mode = to;
  return 1;
}
