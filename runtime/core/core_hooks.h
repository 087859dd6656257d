// Hooks the machine core calls upward. The core owns them: plain globals the
// layers above fill at start-up, so that the core and the interpreter include
// no header of theirs. Who fills what:
// - the debug server: the trace and service calls, the fingerprint and store
//   trace points, the function-entry hooks of the interpreter and its
//   safe-point service;
// - the GPU: its part in VBlank and in render passes, and the local-view
//   scope the mod runtime reads; the geometry and card
//   modules: the per-store hooks;
// - save states, rewind and the self-check: their safe-point services, the
//   pending flags and the self-check's state query;
// - netplay: its queries, its pump and its safe-point service (rollback);
// - the mod runtime: its queries, its function-entry context and its guest
//   function plugins.
// Each module fills its hooks from a static initialiser of its own file, so a
// program that links the module has them before main runs. A null hook means
// nobody listens, and each call below then does what the empty hook would
// have done: the answer of the module's do-nothing body.
//
// Emulation thread only. The per-store hooks and the flags the interpreter
// tests per transfer are plain globals and cost no call while unset.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// The host's VBlank counter: advanced by one first thing in every guest
// VBlank by the debug server's frame record, read by every ring that stamps
// its records with the frame.
extern uint64_t s_frame_count;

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
  void (*restore_event)(uint32_t kind, uint32_t pc, uint32_t status);
  void (*thread_event)(uint32_t kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb, uint32_t value);
  void (*watchdog)();
  void (*pc_sample)();
  // Must not return.
  void (*fatal_halt)(const char* message);
  // The dispatcher's function-entry record, before each dispatched target.
  void (*fn_entry)(CPUState* ctx, uint32_t target);
  // The GPU timeline ring (kind 4: a linked-list walk starts, 5: it ends).
  void (*gpu_timeline)(int kind, uint32_t a, uint32_t b);
  // The parity trace: armed, and the record of a dispatch or scheduler
  // event (read_word reads guest words through ctx).
  int (*parity_armed)();
  void (*parity_record)(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                        uint32_t (*read_word)(void* ctx, uint32_t addr), void* ctx);
  // The dispatch tail the crash report shows: its sequence and one entry.
  uint64_t (*dispatch_seq)();
  uint32_t (*dispatch_at)(uint32_t index);
  // A dispatch to an address nothing serves; the run report (psx_last_run_report.json).
  void (*unknown_dispatch)(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
  void (*crash_report)(const char* reason);
  // The interpreter's function-entry hooks (see g_fntrace_hooks), the
  // game-started check and the dispatch watches (see g_debug_dispatch_watch).
  void (*game_started_check)(CPUState* ctx, uint32_t target);
  void (*interp_call)(CPUState* ctx, uint32_t target, uint32_t ra);
  void (*interp_return)(CPUState* ctx, uint32_t target, int via_ra);
  void (*interp_jump)(CPUState* ctx, uint32_t target);
  void (*interp_hooks_refresh)();
  int (*dispatch_watch)(uint32_t target, CPUState* ctx);
  // The host span ring: host work timed in microseconds (its clock, and a
  // span of a kind from start_us to now). Called from any thread; the
  // overlay services time their loads and captures with it.
  uint64_t (*clock_us)();
  int (*span_end)(int kind, uint64_t start_us, uint32_t arg);
  // A native BIOS module's probe record, and a save state restoring whether
  // the game had started (the function-entry trace's gate).
  void (*probe)(uint32_t a, uint32_t b);
  void (*restore_game_started)(int started);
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
inline void psx_trace_gpu_timeline(int kind, uint32_t a, uint32_t b) {
  if (g_psx_trace_hooks.gpu_timeline) g_psx_trace_hooks.gpu_timeline(kind, a, b);
}
inline void psx_trace_parity(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                             uint32_t (*read_word)(void* ctx, uint32_t addr), void* ctx) {
  if (g_psx_trace_hooks.parity_armed && g_psx_trace_hooks.parity_armed())
    g_psx_trace_hooks.parity_record(kind, pc, ra, sp, value, read_word, ctx);
}
// Without the debug server the tail is empty (sequence 0).
inline uint64_t psx_trace_dispatch_seq() { return g_psx_trace_hooks.dispatch_seq ? g_psx_trace_hooks.dispatch_seq() : 0; }
inline uint32_t psx_trace_dispatch_at(uint32_t index) {
  return g_psx_trace_hooks.dispatch_at ? g_psx_trace_hooks.dispatch_at(index) : 0;
}
inline void psx_trace_unknown_dispatch(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  if (g_psx_trace_hooks.unknown_dispatch) g_psx_trace_hooks.unknown_dispatch(addr, phys, ra, a0, a1);
}
inline void psx_trace_crash_report(const char* reason) {
  if (g_psx_trace_hooks.crash_report) g_psx_trace_hooks.crash_report(reason);
}
// Without the debug server the clock reads 0 and no span is kept.
inline uint64_t psx_trace_span_begin() { return g_psx_trace_hooks.clock_us ? g_psx_trace_hooks.clock_us() : 0; }
inline uint64_t psx_trace_clock_us() { return psx_trace_span_begin(); }
inline void psx_trace_span_end(int kind, uint64_t start_us, uint32_t arg) {
  if (g_psx_trace_hooks.span_end) g_psx_trace_hooks.span_end(kind, start_us, arg);
}
inline void psx_trace_probe(uint32_t a, uint32_t b) {
  if (g_psx_trace_hooks.probe) g_psx_trace_hooks.probe(a, b);
}
inline void psx_trace_restore_game_started(int started) {
  if (g_psx_trace_hooks.restore_game_started) g_psx_trace_hooks.restore_game_started(started);
}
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
// Physical address of the title's entry (the debug module's function-entry
// trace sets it at start-up); 0 while none is set. Until the title has
// started, every target the interpreter reaches goes to the game-started
// check.
extern uint32_t g_fntrace_game_entry_phys;
inline void psx_trace_game_started_check(CPUState* ctx, uint32_t target) {
  if (!g_fntrace_game_started && g_fntrace_game_entry_phys && g_psx_trace_hooks.game_started_check)
    g_psx_trace_hooks.game_started_check(ctx, target);
}
// Guest function entries and returns of the code the interpreter runs in
// place. g_fntrace_hooks is non-zero while anything reads them (the debug
// module sets it); the interpreter tests it once per transfer and calls the
// hooks only then. kFntraceHooksCallsOnly: only calls (JAL, JALR linking
// r31) need reporting.
constexpr int kFntraceHooksCallsOnly = 2;
extern int g_fntrace_hooks;
inline void psx_trace_interp_call(CPUState* ctx, uint32_t target, uint32_t ra) {
  if (g_psx_trace_hooks.interp_call) g_psx_trace_hooks.interp_call(ctx, target, ra);
}
inline void psx_trace_interp_return(CPUState* ctx, uint32_t target, int via_ra) {
  if (g_psx_trace_hooks.interp_return) g_psx_trace_hooks.interp_return(ctx, target, via_ra);
}
inline void psx_trace_interp_jump(CPUState* ctx, uint32_t target) {
  if (g_psx_trace_hooks.interp_jump) g_psx_trace_hooks.interp_jump(ctx, target);
}
// Something the function-entry hooks read changed (the instruction freeze):
// the debug module recomputes g_fntrace_hooks.
inline void psx_trace_interp_hooks_refresh() {
  if (g_psx_trace_hooks.interp_hooks_refresh) g_psx_trace_hooks.interp_hooks_refresh();
}
// Non-zero while a dispatch watch of the debug server (cycle watch, pc
// probe, dirty-code break) is armed; the target then goes to the watch,
// which answers 1 when the break latched.
extern int g_debug_dispatch_watch;
inline int psx_trace_dispatch_watch(uint32_t target, CPUState* ctx) {
  return g_psx_trace_hooks.dispatch_watch ? g_psx_trace_hooks.dispatch_watch(target, ctx) : 0;
}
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

// --- the safe-point service list ---

// The services that act only where the guest stands at a safe resume point
// (between instructions, no load in flight, the resume pc known): each may
// save the machine, or load a machine state and resume it through the
// scheduler's long jump (so its frames hold plain data only), or run debug
// commands that change devices. Each module fills its own slot; the slot
// fixes where the service runs in each site's order, so the order of the
// modules' start-up does not matter.
enum PsxSafePointService : int {
  kSafePointSavestate = 0,  // the queued save or load
  kSafePointNetplay,        // rollback's snapshot and load
  kSafePointSelfcheck,      // the determinism self-check's snapshot or load
  kSafePointRewind,         // rewind's capture or load
  kSafePointDebug,          // the debug server's command poll (ignores ctx and pc)
  kSafePointServices,
};
typedef void (*PsxSafePointFn)(CPUState* ctx, uint32_t resume_pc);
extern PsxSafePointFn g_psx_safe_points[kSafePointServices];
void psx_safe_point_register(PsxSafePointService service, PsxSafePointFn fn);

// Where a safe point is served, and so which services run, in this order:
enum PsxSafePointSite : int {
  // The interrupt check, a save or load queued: save states.
  kSafePointSiteQueued = 0,
  // The interrupt check's full path: save states, netplay, the self-check, rewind.
  kSafePointSiteCheck,
  // The interrupt check's periodic maintenance: as the full path, then the debug server.
  kSafePointSiteMaintenance,
  // The interrupt check's periodic debug poll: the debug server.
  kSafePointSiteDebug,
  // The interpreter's resume points (the interrupt check does not run with
  // the empty translated image): rewind while g_psx_rewind_pending, save
  // states, netplay while g_psx_netplay_pending, the self-check.
  kSafePointSiteResume,
};
void psx_safe_point_run(CPUState* ctx, uint32_t resume_pc, PsxSafePointSite site);

// Non-zero while the guest's block edges should reach a safe point: bit 0
// while a save or load request is queued (save states), bit 1 while the
// self-check waits for a block edge.
extern uint32_t g_psx_savestate_pending;
// 1 while a rewind capture is due or a rewind load is queued.
extern uint32_t g_psx_rewind_pending;
// 1 while the rollback engine has a snapshot capture due.
extern uint32_t g_psx_netplay_pending;
// Set by the machine-state loader when the loaded state carried CPU timing;
// the core's timing reset after a restore keeps the context's timing then.
extern int g_boot_state_cpu_timing_restored;

// --- state, netplay and mod queries ---

struct PsxStateHooks {
  int (*selfcheck_enabled)();  // null: 0
  // 1 while the self-check records or replays frames it already ran: their
  // output is held back like a rollback re-run's. Null: 0.
  int (*selfcheck_resim_active)();
  // The drive mounted disc disc_index of a multi-disc set (0: a single
  // disc): the save-state slots are kept apart per disc. Null: nothing.
  void (*savestate_disc_scope)(int disc_index);
  // The pads while the self-check runs: 1 while its replay holds them, a
  // word its button-mash test forces (1 when it forced one), and the pads it
  // records as they are read. Null: 0, 0, nothing.
  int (*selfcheck_input_locked)();
  int (*selfcheck_mash_override)(uint16_t* word);
  void (*selfcheck_note_pad)(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
  // 1 while the rewind browser is open. Null: 0.
  int (*rewind_open)();
};
extern PsxStateHooks g_psx_state_hooks;
inline int psx_core_selfcheck_enabled() {
  return g_psx_state_hooks.selfcheck_enabled ? g_psx_state_hooks.selfcheck_enabled() : 0;
}
inline int psx_core_selfcheck_resim_active() {
  return g_psx_state_hooks.selfcheck_resim_active ? g_psx_state_hooks.selfcheck_resim_active() : 0;
}
inline void psx_core_savestate_disc_scope(int disc_index) {
  if (g_psx_state_hooks.savestate_disc_scope) g_psx_state_hooks.savestate_disc_scope(disc_index);
}
inline int psx_core_selfcheck_input_locked() {
  return g_psx_state_hooks.selfcheck_input_locked ? g_psx_state_hooks.selfcheck_input_locked() : 0;
}
inline int psx_core_selfcheck_mash_override(uint16_t* word) {
  return g_psx_state_hooks.selfcheck_mash_override ? g_psx_state_hooks.selfcheck_mash_override(word) : 0;
}
inline void psx_core_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                                        int type) {
  if (g_psx_state_hooks.selfcheck_note_pad) g_psx_state_hooks.selfcheck_note_pad(port, buttons, lx, ly, rx, ry, type);
}
inline int psx_core_rewind_open() { return g_psx_state_hooks.rewind_open ? g_psx_state_hooks.rewind_open() : 0; }

// --- the simulation mode ---

// What the devices must know of netplay: whether the machine runs alone,
// locked to its peers in a match, or re-runs frames of a match after the
// rollback engine loaded a snapshot (output is then held back: the frames
// were shown once already). Netplay moves the mode, and only through
// psx_sim_mode_enter; the devices and the core read it, never netplay.
// Read on hot paths (per draw, per sample block), so it is a plain global.
enum PsxSimMode : int {
  kSimLive = 0,  // no match
  kSimLocked,    // a match runs at its tip
  kSimRerun,     // a match re-runs frames after a rollback load
};
extern PsxSimMode g_psx_sim_mode;
inline PsxSimMode psx_sim_mode() { return g_psx_sim_mode; }
// 1 while a match runs (re-running or not).
inline int psx_sim_locked() { return g_psx_sim_mode != kSimLive ? 1 : 0; }
// 1 while frames are being re-run.
inline int psx_sim_rerun() { return g_psx_sim_mode == kSimRerun ? 1 : 0; }
// The one transition. A re-run starts and ends inside a match: the move
// from kSimLive straight to kSimRerun is refused (0); every other move is
// taken (1).
int psx_sim_mode_enter(PsxSimMode to);

// What became of a match's save or load request: taken (it runs), busy
// (another save, load or card transfer is still settling: nothing was
// started, ask again later) or refused (a guest, or a slot this match cannot
// use).
enum : int { kNetplayRequestTaken = 1, kNetplayRequestBusy = -1, kNetplayRequestRefused = -2 };

struct PsxNetplayHooks {
  // Services the session (datagrams in and out); asked only while a match
  // runs.
  void (*pump)();
  // When the guest returned to the scheduler with nothing to resume, the
  // rollback engine may supply a pc (non-zero result and *pc); null: 0.
  int (*recover_null_pc)(CPUState* ctx, uint32_t* pc);
  // What the devices and the services below netplay ask of the match (each
  // null: the answer without a match). 1 while a match runs and this peer
  // holds slot 0.
  int (*is_host)();
  // The host's save or shared load of a slot, taken to every seat at one
  // tick. The answer is one of kNetplayRequest* below, or 0 when no running
  // match takes requests (the offline request applies).
  int (*request_save)(int slot);
  int (*request_load)(int slot);
  // The current simulation tick (0 without a match).
  uint32_t (*sim_tick)();
  // The resume pc of the rollback engine's newest snapshot, the last known
  // good block pc after a load (0 while no engine runs).
  uint32_t (*snapshot_resume_pc)();
  // A render pass drew the local view the match asked for.
  void (*local_view_drawn)();
  // 1 while the CD bisect diagnostics are on: the drive logs its commands.
  int (*cd_bisect_active)();
  // The match's status as JSON members (no braces) into out, with snprintf
  // semantics: the debug server's netplay status.
  int (*status_json)(char* out, size_t cap);
  // The Start-button diagnostics the pad sampling feeds while playing
  // alone (the samples print "0", "1" or, when negative, "na").
  int (*start_bisect_enabled)();
  void (*start_bisect_log)(const char* source, int64_t tick, int64_t host, int64_t capture, int64_t debounce,
                           int64_t serial, int64_t latch, int64_t tip_hold, int64_t resim);
  int (*start_consumer_enabled)();
  uint32_t (*start_consumer_offline_frame)(uint64_t frame);
  void (*start_consumer_note)(int slot, uint64_t frame, uint16_t buttons);
};
extern PsxNetplayHooks g_psx_netplay_hooks;
inline int psx_core_netplay_active() { return psx_sim_locked(); }
inline void psx_core_netplay_pump() {
  if (g_psx_netplay_hooks.pump) g_psx_netplay_hooks.pump();
}
// The overlay loader loads nothing new while frames are re-run.
inline int psx_core_netplay_is_resimulating() { return psx_sim_rerun(); }
inline int psx_core_netplay_recover_null_pc(CPUState* ctx, uint32_t* pc) {
  return g_psx_netplay_hooks.recover_null_pc ? g_psx_netplay_hooks.recover_null_pc(ctx, pc) : 0;
}
inline int psx_core_netplay_is_host() { return g_psx_netplay_hooks.is_host ? g_psx_netplay_hooks.is_host() : 0; }
inline int psx_core_netplay_request_save(int slot) {
  return g_psx_netplay_hooks.request_save ? g_psx_netplay_hooks.request_save(slot) : 0;
}
inline int psx_core_netplay_request_load(int slot) {
  return g_psx_netplay_hooks.request_load ? g_psx_netplay_hooks.request_load(slot) : 0;
}
inline uint32_t psx_core_netplay_sim_tick() { return g_psx_netplay_hooks.sim_tick ? g_psx_netplay_hooks.sim_tick() : 0; }
inline uint32_t psx_core_netplay_snapshot_resume_pc() {
  return g_psx_netplay_hooks.snapshot_resume_pc ? g_psx_netplay_hooks.snapshot_resume_pc() : 0;
}
inline void psx_core_netplay_local_view_drawn() {
  if (g_psx_netplay_hooks.local_view_drawn) g_psx_netplay_hooks.local_view_drawn();
}
inline int psx_core_netplay_cd_bisect_active() {
  return g_psx_netplay_hooks.cd_bisect_active ? g_psx_netplay_hooks.cd_bisect_active() : 0;
}
inline int psx_core_start_bisect_enabled() {
  return g_psx_netplay_hooks.start_bisect_enabled ? g_psx_netplay_hooks.start_bisect_enabled() : 0;
}
inline void psx_core_start_bisect_log(const char* source, int64_t tick, int64_t host, int64_t capture,
                                      int64_t debounce, int64_t serial, int64_t latch, int64_t tip_hold,
                                      int64_t resim) {
  if (g_psx_netplay_hooks.start_bisect_log)
    g_psx_netplay_hooks.start_bisect_log(source, tick, host, capture, debounce, serial, latch, tip_hold, resim);
}
inline int psx_core_start_consumer_enabled() {
  return g_psx_netplay_hooks.start_consumer_enabled ? g_psx_netplay_hooks.start_consumer_enabled() : 0;
}
inline uint32_t psx_core_start_consumer_offline_frame(uint64_t frame) {
  return g_psx_netplay_hooks.start_consumer_offline_frame ? g_psx_netplay_hooks.start_consumer_offline_frame(frame)
                                                          : 0;
}
inline void psx_core_start_consumer_note(int slot, uint64_t frame, uint16_t buttons) {
  if (g_psx_netplay_hooks.start_consumer_note) g_psx_netplay_hooks.start_consumer_note(slot, frame, buttons);
}

// The mod runtime's function-entry context, saved around a nested guest
// call (an exception handler) and put back when it ends or escapes.
struct ModFunctionEntryContext {
  int depth;
  int current_plugin;
  int replacement_depth;
};
// Non-zero while any mod guest-function plugin exists (the mod runtime sets
// it); the dispatcher asks the plugins only then.
extern int g_psx_mod_guest_functions;
// Non-zero while a render pass draws a local view, a local pair's eye or a
// netplay pass (the GPU's render passes set it with their local scope; the
// GPU's psx_mod_local_view_scope answers the same). The mod runtime, which
// lies below the GPU, reads it here: its dispatchers then run only the hooks
// of plugins made for local views.
extern int g_psx_mod_local_view_scope;
struct PsxModHooks {
  // 0 when no mod call is serviced inside a host output scope, else the
  // code the mod-interface setters return to refuse the call. Null: 0.
  int (*host_output_scope)();
  // A mod function-entry hook, override or replacement is executing. Null:
  // a running guest function override (func_override_active).
  bool (*function_entry_active)();
  void (*context_save)(ModFunctionEntryContext* out);       // null: an empty context
  void (*context_restore)(const ModFunctionEntryContext* in);  // null: nothing
  // Runs a plugin registered for the guest function; non-zero when it
  // replaced the call. Null: 0.
  int (*dispatch_guest_function)(CPUState* ctx, uint32_t target);
};
extern PsxModHooks g_psx_mod_hooks;
inline int psx_core_mod_host_output_scope() {
  return g_psx_mod_hooks.host_output_scope ? g_psx_mod_hooks.host_output_scope() : 0;
}
bool psx_core_mod_function_entry_active();
inline void psx_core_mod_context_save(ModFunctionEntryContext* out) {
  if (g_psx_mod_hooks.context_save) g_psx_mod_hooks.context_save(out);
  else if (out) *out = ModFunctionEntryContext{};
}
inline void psx_core_mod_context_restore(const ModFunctionEntryContext* in) {
  if (g_psx_mod_hooks.context_restore) g_psx_mod_hooks.context_restore(in);
}
inline int psx_core_mod_dispatch_guest_function(CPUState* ctx, uint32_t target) {
  return g_psx_mod_hooks.dispatch_guest_function ? g_psx_mod_hooks.dispatch_guest_function(ctx, target) : 0;
}
