// Hooks the machine core calls upward. The core owns them: plain globals the
// layers above (the debug server, the GPU, the geometry and card modules)
// fill at start-up, so that the core includes no header of theirs. A null
// hook means nobody listens, and each call below then does what the empty
// hook would have done.
//
// Emulation thread only. The per-store hooks are tested as plain globals and
// cost no call while unset.
#pragma once
#include <cstdint>

struct CPUState;

// --- state the debug server sets and the core reads ---

// Context registered by the debug server (null while it is not running).
extern CPUState* debug_cpu_ptr;
// Guest function being run (for trace records).
extern uint32_t g_debug_current_func_addr;
// Non-zero while a RAM read watch is armed; the RAM read fast path is off then.
extern int g_ram_read_watch_active;
// Weight added to the second register-access counter per access.
extern int g_shadow_mmio_watch;

// --- trace and service calls of the debug server ---

struct PsxTraceHooks {
  void (*device_note)(uint32_t source, uint32_t value);
  void (*event)(uint32_t kind, uint32_t detail);
  void (*event_aux)(uint32_t kind, uint32_t detail, uint64_t aux);
  // RAM loads while g_ram_read_watch_active (any width).
  void (*ram_read_watch)(uint32_t ram_offset, uint32_t value, int size);
  void (*poll)();
  void (*restore_event)(uint32_t kind, uint32_t pc, uint32_t status);
  void (*thread_event)(uint32_t kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb, uint32_t value);
  void (*watchdog)();
  void (*pc_sample)();
  // Must not return.
  void (*fatal_halt)(const char* message);
  // The host's VBlank counter.
  uint64_t (*frame_count)();
  // The dispatcher's function-entry record, before each dispatched target.
  void (*fn_entry)(CPUState* ctx, uint32_t target);
};
extern PsxTraceHooks g_psx_trace_hooks;

inline void psx_trace_device_note(uint32_t source, uint32_t value) {
  if (g_psx_trace_hooks.device_note) g_psx_trace_hooks.device_note(source, value);
}
inline void psx_trace_event(uint32_t kind, uint32_t detail) {
  if (g_psx_trace_hooks.event) g_psx_trace_hooks.event(kind, detail);
}
inline void psx_trace_event_aux(uint32_t kind, uint32_t detail, uint64_t aux) {
  if (g_psx_trace_hooks.event_aux) g_psx_trace_hooks.event_aux(kind, detail, aux);
}
inline void psx_trace_ram_read_watch(uint32_t ram_offset, uint32_t value, int size) {
  if (g_psx_trace_hooks.ram_read_watch) g_psx_trace_hooks.ram_read_watch(ram_offset, value, size);
}
inline void psx_trace_poll() {
  if (g_psx_trace_hooks.poll) g_psx_trace_hooks.poll();
}
inline void psx_trace_restore_event(uint32_t kind, uint32_t pc, uint32_t status) {
  if (g_psx_trace_hooks.restore_event) g_psx_trace_hooks.restore_event(kind, pc, status);
}
inline void psx_trace_thread_event(uint32_t kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb,
                                   uint32_t value) {
  if (g_psx_trace_hooks.thread_event) g_psx_trace_hooks.thread_event(kind, ctx, from_tcb, to_tcb, value);
}
inline void psx_trace_watchdog() {
  if (g_psx_trace_hooks.watchdog) g_psx_trace_hooks.watchdog();
}
inline void psx_trace_pc_sample() {
  if (g_psx_trace_hooks.pc_sample) g_psx_trace_hooks.pc_sample();
}
inline void psx_trace_fn_entry(CPUState* ctx, uint32_t target) {
  if (g_psx_trace_hooks.fn_entry) g_psx_trace_hooks.fn_entry(ctx, target);
}
inline uint64_t psx_trace_frame_count() { return g_psx_trace_hooks.frame_count ? g_psx_trace_hooks.frame_count() : 0; }
// Ends the process through the debug server's halt (crash report, waiting
// for a debugger) or, without one, with the message and exit status 1.
[[noreturn]] void psx_core_fatal_halt(const char* message);

// Register-access, dispatch and store trace points, asked on every device
// register access, table dispatch and guest store. They feed the debug
// server's per-frame fingerprint and its write and register-access traces:
// the debug module fills the hooks and sets g_debug_fp_on when its server
// starts; until then each costs one flag test.
struct PsxFingerprintHooks {
  void (*store)(uint32_t addr, uint32_t value, int size);  // every guest store ram_store does not see
  // Each store landing in main RAM, before it lands (RAM still holds the old
  // value): addr as the guest gave it, its RAM offset, and the DMA channel of
  // a DMA write, else -1. It is that store's only hook, so the most common
  // store pays one call.
  void (*ram_store)(uint32_t addr, uint32_t ram_offset, uint32_t value, int size, int dma_ch);
  void (*dispatch)(uint32_t pc);
  void (*mmio)(uint32_t addr, uint32_t value, int size, int write);
};
extern PsxFingerprintHooks g_psx_fp_hooks;
extern int g_debug_fp_on;
inline void debug_server_fp_note_store(uint32_t addr, uint32_t value, int size) {
  if (g_debug_fp_on) g_psx_fp_hooks.store(addr, value, size);
}
inline void debug_server_fp_note_ram_store(uint32_t addr, uint32_t ram_offset, uint32_t value, int size,
                                           int dma_ch) {
  if (g_debug_fp_on) g_psx_fp_hooks.ram_store(addr, ram_offset, value, size, dma_ch);
}
inline void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, int size) {
  if (g_debug_fp_on) g_psx_fp_hooks.mmio(addr, value, size, 0);
}
inline void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, int size = 4) {
  if (g_debug_fp_on) g_psx_fp_hooks.mmio(addr, value, size, 1);
}
inline void debug_server_trace_dispatch(uint32_t pc) {
  if (g_debug_fp_on) g_psx_fp_hooks.dispatch(pc);
}
// 1 once the title's entry has been entered (latched by the debug module's
// function-entry check, saved with machine states). Asked on every guest RAM
// store, so the query is one inline flag load.
extern int g_fntrace_game_started;
inline int fntrace_is_game_started() { return g_fntrace_game_started; }
// Guest RAM stores for the parity trace's watched words: the debug module
// sets the hook and the flag while the trace is armed with watches; until
// then each store pays one flag test.
extern int g_parity_write_watch;
extern void (*g_parity_write_hook)(uint32_t ram_offset, int size, uint32_t pc);
inline void parity_trace_note_write(uint32_t ram_offset, int size, uint32_t pc) {
  if (g_parity_write_watch) g_parity_write_hook(ram_offset, size, pc);
}

// --- per-store hooks of devices ---

// Precise-vertex cache: a DMA or host store over a RAM or scratchpad word.
extern void (*g_psx_pgxp_invalidate_hook)(uint32_t addr);
// Memory-card data watch: called on guest RAM stores only while armed.
extern int g_psx_card_write_watch_armed;
extern int (*g_psx_card_write_watch_hook)(uint32_t ram_offset, uint32_t value, int size);

// --- the GPU's part in VBlank and in render passes ---

// What a store made while a render pass re-runs guest code may touch.
struct RenderPassStoreTarget {
  uint8_t* ram;
  uint32_t ram_size;  // a power of two
  uint8_t* scratchpad;
  uint32_t scratchpad_size;
  int isolated;  // the store already went to the instruction-cache model
  void (*mmio_write)(uint32_t addr, uint32_t value, int size);
};
struct PsxGpuHooks {
  void (*vblank_tick)();
  void (*vblank_flush_present)();
  void (*vblank_clear_deferred_present)();
  // Null: every read allowed / every store left to the caller (-1).
  int (*render_pass_mmio_read_allowed)(uint32_t phys, int size);
  int (*render_pass_store_to)(const RenderPassStoreTarget* desc, uint32_t addr, uint32_t value, int size);
};
extern PsxGpuHooks g_psx_gpu_hooks;
