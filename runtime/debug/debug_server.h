// Debug server, trace rings and crash reporting: the hooks the machine core
// feeds, and the local JSON debug server.
//
// The server listens on 127.0.0.1 only. A tool connects, sends one request
// line ({"id":7,"cmd":"read_ram","addr":"0x80010000","len":16}), reads the
// reply lines and the server closes the connection. An I/O thread owns the
// sockets; every command runs on the emulation thread inside
// debug_server_poll, so handlers touch guest state without locks. Hooks that
// feed rings nobody reads in this build are empty and safe to call at any time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/core/core_hooks.h"
#include "runtime/platform/json_out.h"

struct CPUState;

// The debug state the core reads (debug_cpu_ptr, g_debug_current_func_addr,
// g_ram_read_watch_active, g_shadow_mmio_watch), the register-access,
// dispatch and store trace points, and the hooks through which the core
// reaches this server are the core's: see core_hooks.h.

// An interrupt raised, for the device trace (recorded while it is armed).
void device_trace_note(uint32_t source, uint32_t value);
// Runtime event ring (event_ring.h). Kinds: 1 IRQ_DELIVER, 2 IRQ_GATE, 3 ISTAT_RAISE, 4 ISTAT_CHANGE,
// 5 DMA_KICK, 6 DMA_DONE, 8 DMA_SCHED, 9 ENQ, 10 DEQ.
void event_ring_record(uint32_t kind, uint32_t detail);
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint64_t aux);

// A RAM load while the read watch is on: the access recorder's read window
// (word loads) and the read trace.
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value, int size);
void debug_server_poll();
// A context restore (an exception escape) for the restore trace ring: kind
// 1 state-restore escape, 2 exception return, 3 handler resume, 4 handler
// return; pc where it goes, status the escape's jump value.
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t status);

// The title's game proper has started (the latch, its inline query and the
// title's entry g_fntrace_game_entry_phys are the machine core's, in
// core_hooks.h): latched the first time a dispatch or the interpreter enters
// the title's entry point (start-up names it), and saved and restored with
// machine states.
// Start-up: clears the latch and sets the title's entry (the range is not used).
void fntrace_set_game_range(uint32_t entry, uint32_t range);
// A state load: the latch as the state had it.
void fntrace_restore_game_started(int flag);
// The game-started check for an entry of target, called by the dispatcher's
// trace and by the interpreter: on the first entry of the title it sets the
// latch, clears the dirty-RAM image baseline and the low boot scratch, tells
// the CD-ROM drive and fires the armed boot-state capture.
void fntrace_game_started_check(CPUState* ctx, uint32_t target);
inline void fntrace_maybe_mark_game_started(CPUState* ctx, uint32_t target) {
  if (!g_fntrace_game_started && g_fntrace_game_entry_phys) fntrace_game_started_check(ctx, target);
}
// Guest function entries and returns of the code the interpreter runs in
// place (the flag g_fntrace_hooks is the core's, in core_hooks.h). The
// refresh sets it non-zero while anything reads them (the debug server runs,
// a trace target or the instruction freeze is armed), and to
// kFntraceHooksCallsOnly when only the text translation reads them: only
// calls (JAL, JALR linking r31) need reporting then.
void fntrace_hooks_refresh();
// A call (JAL, JALR linking r31) to target after its delay slot, returning to ra.
void fntrace_interp_call(CPUState* ctx, uint32_t target, uint32_t ra);
// JR to target (via_ra: through r31): the return of the matching entry when
// target is its return address and sp is as at its entry.
void fntrace_interp_return(CPUState* ctx, uint32_t target, int via_ra);
// J to target: a tail call when sp and ra are as at the innermost entry.
void fntrace_interp_jump(CPUState* ctx, uint32_t target);
void starvation_watchdog_check();
void starvation_ring_pc_sample();
void gpu_timeline_note(int kind, uint32_t a, uint32_t b);

// Records which path started the process exit, for the crash report.
void psx_crash_trace_set_exit_origin(const char* origin);
// Dispatch trace hook.
void fntrace_record(CPUState* ctx, uint32_t target);
// A thread event of the core's scheduler for the thread trace ring: the kind,
// the current and target thread control blocks and the pc involved.
void debug_server_log_thread_event(uint32_t kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb,
                                   uint32_t value);
// The parity trace (parity_trace.h): armed flag and the record of a dispatch
// or scheduler event.
int parity_trace_is_armed();
typedef uint32_t (*parity_read_word_fn)(void* ctx, uint32_t addr);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value,
                         parity_read_word_fn read_word, void* ctx);
// Dispatch trace ring (never filled: the sequence stays 0).
uint64_t crash_trace_dispatch_seq_get();
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
// Writes psx_last_run_report.json with the given reason (see crash_trace.h).
// extra is null, or the fault (PlatFaultInfo) when a fault handler calls it.
void psx_crash_trace_dump(const char* reason, const void* extra);
// Never returns. Without a running debug server the process ends with exit status 1.
[[noreturn]] void psx_fatal_halt(const char* message);

// ---- start, stop, policy ------------------------------------------------------------
// Request flag of the built-in debug-server mod; returns the flag.
int debug_server_request(int on);
// PSX_DEBUG_SERVER "0" (off) or "1" (on) decides; anything else leaves it to
// the request flag.
int debug_server_requested();
// Starts or stops the server as debug_server_requested says; port 0 keeps the
// default (4370). Called once by start-up after the devices exist.
void debug_server_apply_request(int port);
// Starts listening (no effect while listening). A positive port replaces the
// default. Failures leave the server off with a message on standard output.
void debug_server_init(int port);
void debug_server_shutdown();
// Each pointer may be null: listening flag, port, last start-up error.
void debug_server_get_status(int* listening, int* port, int* error);
// 1 only while a client stays connected; never in this design.
int debug_server_is_connected();
// The guest CPU context for the handlers. A context also installs the guest
// cycle profile on the scheduler's sample hook and the kernel trace feeders
// on the core's vector-call and thread-context hooks.
void debug_server_set_cpu(CPUState* cpu);
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();

// Folder that the file-writing commands write into (paths in requests are
// relative to it). Defaults to the working directory at the first start.
void debug_server_set_output_dir(const char* dir);
// The folders post_shader may load presets from (a copy of the count
// names; null or 0 clears them). With none, it loads nothing.
void debug_server_set_shader_folders(const char* const* dirs, int count);
// The full name of an existing folder given relative to the output folder
// (no absolute path, no "..", no link on the way), written into out; false
// when refused or when it does not fit.
bool debug_output_folder(const char* rel, char* out, size_t size);
// How long the I/O thread waits for the emulation thread to answer before it
// sends the busy answer (30 s by default).
void debug_server_set_reply_timeout_ms(int ms);

// ---- request readers and reply writers (for command handlers) ----------------------
// Integer field: number, or a string with base detection ("0x10", "010", "12").
int json_get_int(const char* request, const char* key, int def);
// Text of a field (null when absent): a string value as is, a non-negative
// whole number as "0x%llX", any other value as its JSON text; cut to size-1.
const char* json_get_str(const char* request, const char* key, char* out, size_t size);
// json_escape_string: the JSON string escape (json_out.h).
// Appends ["0x%08X",...] at *pos; always closes the bracket.
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, int count);
// Reply lines; ignored outside a command handler.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint64_t debug_server_get_tcp_stall_ms();
uint64_t debug_server_get_tcp_drops();

// ---- per-frame and state hooks -------------------------------------------------------
// Records the frame ring entry of the frame that just ended and advances the
// frame counter; the host calls it once per guest VBlank.
void debug_server_record_frame();
void debug_server_check_watchpoints();
// Called per dispatched target: feeds the cycle watch and the pc probe, then
// the dirty-code break; 1 when the break latched. Callers test
// g_debug_dispatch_watch (the core's flag, in core_hooks.h) first: non-zero
// while any of them is armed.
int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu);
// Recomputes g_debug_dispatch_watch after arming or disarming a watch.
void debug_dispatch_watch_refresh();
// A state load: a route waiting for it starts, and the fingerprint restarts
// when it is set to reset on load.
void debug_server_note_savestate_loaded();
// Freezes the diagnostic rings at this frame (once until released).
void debug_server_capture_mark();
int debug_capture_frozen();

// ---- input overrides for the pad path ---------------------------------------------------
// Port words (-1 = none): the running input route's step, else the port's
// override, counting its frame limit down.
int debug_server_get_input_override();
int debug_server_get_input_override_port2();
// 1 with the outputs filled when the override is set.
int debug_server_get_axis_override(uint8_t out[4]);
int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt);
int debug_server_get_trigger_override(uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override();          // -1 automatic
int debug_server_get_pad_connected_override(int slot);  // -1 automatic, 0, 1
int debug_server_turbo_enabled();
// Applies the connected, pad-type, stick and port-word overrides to the
// serial port's pads; the host calls it after sampling its own input.
void debug_server_apply_input_overrides();

// ---- function-trace arming ------------------------------------------------------------
// 0 clears, 0xFFFFFFFF records all, else adds the target (at most 32).
void fntrace_arm(uint32_t addr);
void fntrace_arm_clear();
int fntrace_arm_count();
uint32_t fntrace_arm_get(int i);
int fntrace_arm_records_all();
// Function-entry ring sequence back to 0.
void fntrace_clear();
// Tokens of the variable: "ALL" (any case) or numbers (base detected).
void fntrace_arm_from_env(const char* name);

// ---- hooks kept for their callers --------------------------------------------------------
void debug_server_log_call_entry_fn(uint32_t addr);
// Appends a record (value as its pc, with the guest registers) to the probe ring.
void debug_server_log_probe(uint32_t kind, uint32_t value);
// Records one guest write to the SIO0 registers in the pc ring and, for the
// control register, in the control-register ring.
void debug_server_log_sio_write(uint32_t addr, uint32_t value, int width);
void debug_server_log_call_entry_cpu(CPUState* cpu, uint32_t target);
void debug_server_cyc_observe(uint32_t pc);
void debug_server_wait_if_paused();
// The call-entry profile (empty in this build); returns the length.
int ce_profile_json(char* buf, size_t size);
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();
// Unknown-dispatch ring, read by the crash report.
struct DebugUnknownDispatch {
  uint64_t seq;
  uint32_t target, from, ra, a0, a1, frame;
};
const DebugUnknownDispatch* crash_trace_unknown_get(uint32_t index);
uint64_t crash_trace_unknown_seq_get();
// One BIOS table call: table, index, table function, a0..a3, ra.
void psx_bioscall_record(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5,
                         uint32_t w6, uint32_t w7);
// Ranges "lo,hi;lo,hi" (base detected, masked to 29 bits, lo < hi): the count,
// 0 for an empty text, -1 for a syntax fault, -2 for more than max ranges.
struct DebugTraceRange {
  uint32_t lo, hi;
};
int psx_debug_parse_trace_ranges(const char* text, DebugTraceRange* out, int max);

// ---- freeze-dump emitters -----------------------------------------------------------
// Each writes a JSON array of the newest min(n, held) entries of one ring,
// oldest first, or "[]" when the ring is empty or not kept in this build; a
// null file writes nothing.
void debug_server_freeze_dump_frame_history_json(FILE* f, int n);
void debug_server_freeze_dump_wtrace_all_json(FILE* f, int n);
void debug_server_freeze_dump_wtrace_json(FILE* f, int n);
void debug_server_freeze_dump_sio_pc_json(FILE* f, int n);
void debug_server_freeze_dump_thread_trace_json(FILE* f, int n);
void debug_server_freeze_dump_restore_trace_json(FILE* f, int n);
void debug_server_freeze_dump_fn_entry_json(FILE* f, int n);
void debug_server_freeze_dump_dirty_block_json(FILE* f, int n);
