// State and helpers shared by the debug server's command files (emulation
// thread only).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/debug/debug_server.h"

// A command handler: request id and the whole request line.
typedef void (*DebugCommandFn)(int id, const char* request);
struct DebugCommand {
  const char* name;
  DebugCommandFn fn;
};
// Each command file's table, ended by a null name.
extern const DebugCommand g_debug_control_commands[];
extern const DebugCommand g_debug_memory_commands[];
extern const DebugCommand g_debug_image_commands[];
extern const DebugCommand g_debug_status_commands[];
extern const DebugCommand g_debug_input_commands[];
extern const DebugCommand g_debug_overlay_commands[];
extern const DebugCommand g_debug_bios_commands[];
extern const DebugCommand g_debug_trace_commands[];
extern const DebugCommand g_debug_present_commands[];
extern const DebugCommand g_debug_av_commands[];
extern const DebugCommand g_debug_device_commands[];
extern const DebugCommand g_debug_cdrom_commands[];
extern const DebugCommand g_debug_sio_commands[];
extern const DebugCommand g_debug_check_commands[];
extern const DebugCommand g_debug_freeze_commands[];
extern const DebugCommand g_debug_event_commands[];
extern const DebugCommand g_debug_parity_commands[];
extern const DebugCommand g_debug_gl_commands[];
extern const DebugCommand g_debug_gl_rth_commands[];
extern const DebugCommand g_debug_pgxp_commands[];
extern const DebugCommand g_debug_mem_trace_commands[];
extern const DebugCommand g_debug_code_watch_commands[];
extern const DebugCommand g_debug_shard_commands[];
extern const DebugCommand g_debug_gl_present_commands[];
extern const DebugCommand g_debug_vk_commands[];
extern const DebugCommand g_debug_xr_commands[];
extern const DebugCommand g_debug_texture_commands[];
extern const DebugCommand g_debug_render_pass_commands[];
extern const DebugCommand g_debug_ws_commands[];
// Adds a table of the layer above (the host's own commands), looked up after
// the tables above; a table already added is not added twice. Called from
// static initialisers, before the server serves a request. False when the
// room for tables (16) is used up.
bool debug_server_add_commands(const DebugCommand* table);
// True for a command name that has no handler in this build; the dispatcher
// answers it with "<name> is not available in this build".
bool debug_command_unbuilt(const char* name);

// "{"id":N,"ok":false,"error":"MESSAGE"}" (the message is escaped).
void debug_reply_error(int id, const char* message);
// Address field: hexadecimal text with or without "0x" (an unquoted number
// is decimal). False when the key is absent or holds no hexadecimal number.
bool debug_read_addr(const char* request, const char* key, uint32_t* out);
// A numeric field given as text or number (base detected); def when absent or bad.
uint64_t debug_field_u64(const char* req, const char* key, uint64_t def);
// A decimal field a float holds: 1 read into *out, 0 absent, -1 anything
// else (text, "nan", "inf", out of a float's range; *out unchanged).
int debug_field_float(const char* req, const char* key, float* out);
// True when the key is present in the request.
bool debug_has_field(const char* request, const char* key);

// Reply text builders for command files: printf-style append (one piece
// is cut at 1 KB), and room reserved up front (false when it cannot be had).
void debug_appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool debug_reserve(std::string& out, size_t bytes);
// "{"id":N,"ok":false,"error":"oom"}": a dump's reply buffer could not be had.
void debug_reply_oom(int id);
// The oldest sequence number a ring of size records that has written total
// still holds (older ones are overwritten).
inline uint64_t debug_ring_oldest(uint64_t total, uint32_t size) { return total > size ? total - size : 0; }
// First sequence number of the newest count records of that ring.
inline uint64_t debug_ring_first(uint64_t total, uint32_t size, uint32_t count) {
  const uint64_t oldest = debug_ring_oldest(total, size);
  return total - oldest > count ? total - count : oldest;
}
// Starts a ring dump's reply in out: bytes reserved, then
// {"id":N,"ok":true,"total":T,"oldest":O,"entries":[ for that ring. False,
// with the oom reply sent, when the room cannot be had.
bool debug_ring_reply_begin(std::string& out, int id, uint64_t total, uint32_t size, size_t bytes);

// Opens path (relative to the output folder) for writing. Absolute paths,
// ".." and files this server did not create are refused. Null with a
// message in *err. The bytes go to a temporary file beside the name, which
// debug_close_output moves into place: a run killed mid-write leaves the
// earlier file whole, and whatever was put in place of a name the server
// wrote (a hard link elsewhere) is replaced, never written through.
FILE* debug_open_output(const char* path, const char** err);
// Closes a file of debug_open_output and, with keep, renames it over its
// name. False when a write, the close or the rename failed, or keep is
// false: the temporary file is then removed and the name left as it was.
bool debug_close_output(FILE* f, bool keep = true);
// False with the message debug_open_output would give when path is refused
// by its name or names a file this server did not create. For a write that
// happens later, so a bad path is refused at the request.
bool debug_output_path_ok(const char* path, const char** err);
// The output folder becomes the working folder when none was set (the
// server's start).
void debug_output_dir_default();

// The full name of the preset file rel names in the first shader folder
// that holds it as a regular file (rel relative, without "..", no link on
// the way); false when none does.
bool debug_shader_preset_path(const char* rel, std::string* full);

// Creates the folder name (one component, no separator, not "." or "..")
// inside the output folder through the file system; an existing folder is
// no error. False with a message in *err.
bool debug_make_output_folder(const char* name, const char** err);

// Publishes the reply built so far and waits (bounded) until it was sent.
void debug_server_flush_reply();

// ---- frame ring, RAM snapshot slots, access recorder -------------------------
constexpr uint32_t kFrameRingSize = 36000;
struct FrameRecord {
  uint32_t frame;
  int32_t verify;
  int32_t diff_count;
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t cop0_sr, cop0_cause, cop0_epc;
  uint32_t i_stat, i_mask;
  uint16_t disp_x, disp_y, disp_w, disp_h, disp_disabled;
  uint16_t pad_buttons, sio_stat, sio_ctrl;
  uint32_t dispatch_count;
  uint64_t total_dispatches;
  char last_func[32];
  uint32_t snapshot_addr[4];
  uint8_t snapshot_bytes[4][128];
  uint8_t reserved[128];
};
extern FrameRecord* s_frame_history;
extern uint64_t s_history_count;
extern uint32_t s_snapshot_addrs[4];
extern uint32_t s_snapshot_active[4];
// Record for frame f when it is still held, else null.
const FrameRecord* debug_frame_get(uint64_t f);

constexpr uint32_t kRecCapacity = 400000;
struct RecEntry {
  uint32_t kind, addr, val, pc, ra;
  uint64_t cycle;
};
extern int64_t s_rec_frame;
extern RecEntry* s_rec_buf;
extern uint32_t s_rec_count;
extern uint32_t s_rec_overflow;

// BIOS table call ring (psx_bioscall_record) and its unique table.
constexpr uint32_t kBioscallRing = 65536;
constexpr uint32_t kBioscallUnique = 2048;
struct BioscallEntry {
  uint32_t w[8];  // table, index, function, a0..a3, ra
  uint32_t func, frame;
  uint8_t in_exc;
};
struct BioscallUnique {
  uint32_t k0, k1;  // table, index
  uint64_t count;
};
extern BioscallEntry* s_bioscall_ring;
extern uint64_t s_bioscall_seq;
extern BioscallUnique* s_bioscall_unique;
extern int s_bioscall_unique_count;

// Unknown-dispatch counters and unique table (by physical address).
extern uint64_t s_unknown_seq;
extern int s_unknown_unique_count;
constexpr uint32_t kUnknownRing = 65536;
constexpr uint32_t kUnknownUnique = 1024;
struct UnknownUnique {
  uint32_t phys;
  uint64_t count;  // 0 = empty slot
};
extern UnknownUnique s_unknown_unique[kUnknownUnique];
// Counts phys in the unique table (a full table drops it).
void debug_unknown_unique_count(uint32_t phys);

// ---- watchpoints and dirty break ----------------------------------------------
struct Watchpoint {
  uint32_t addr;
  uint8_t last;
  uint32_t active;
};
extern Watchpoint s_watchpoints[8];
struct DirtyBreak {
  uint32_t lo, hi;
  int active;
  uint64_t hits;
  uint32_t target, ra, a0, a1, a2, a3, sp, frame;
};
extern DirtyBreak s_dirty_break;

// ---- input overrides and input route ---------------------------------------------
struct DebugInputOverrides {
  int port1_word = -1, port1_frames = 0;  // frames 0: held until cleared
  int port2_word = -1, port2_frames = 0;
  int pad_type = -1;                      // -1 automatic
  int connected[2] = {-1, -1};            // -1 automatic
  uint32_t axis = 0;                      // lx | ly << 8 | rx << 16 | ry << 24
  int axis_valid = 0;
  uint16_t host_buttons = 0xFFFF;
  uint8_t host_axes[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t host_lt = 0, host_rt = 0;
  int host_valid = 0;
  uint8_t trig_l = 0, trig_r = 0;
  int trig_valid = 0;
  int turbo = 0;
};
extern DebugInputOverrides s_input;

constexpr int kInputRouteSteps = 4096;
struct InputRouteStep {
  uint32_t frames;
  uint16_t buttons;
};
struct InputRoute {
  InputRouteStep steps[kInputRouteSteps];
  int count;
  int port;  // 1 or 2
  int active;
  int wait_load;
  uint64_t start_frame;
  int index;
  uint32_t remaining;
};
extern InputRoute s_input_route;

// ---- pc probe and cycle watch --------------------------------------------------------
constexpr int kPcProbeSlots = 16;
constexpr int kPcProbeSampleCap = 64;
struct PcProbeSlot {
  uint32_t pc;  // physical
  uint64_t count, t0_zero, t0_nonzero;
  uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
};
struct PcProbeSample {
  uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
struct PcProbe {
  int armed;
  int n_pcs;
  PcProbeSlot slots[kPcProbeSlots];
  int sample_max;
  int samples_n;
  PcProbeSample samples[kPcProbeSampleCap];
};
extern PcProbe s_pc_probe;
// Adds a pc (masked to 29 bits; zero, duplicates and a full table skipped).
void pc_probe_add(uint32_t pc);
// The built-in pc sets (1-5; 1 and any other number: the default set).
const uint32_t* pc_probe_builtin_set(int k, size_t* n);

// ---- call focus and call-return watch (code_watch.cpp) ---------------------------
constexpr size_t kCallFocusRecordBytes = 160;
// A call into one of the function-entry trace's armed targets.
void call_focus_record(const CPUState* ctx, uint32_t target);
// Interpreted calls and returns for the call-return watch (armed while
// g_callret_armed is set).
void callret_note_call(const CPUState* ctx, uint32_t target, uint32_t ra);
void callret_note_return(const CPUState* ctx, uint32_t target);

constexpr uint32_t kCycWatchMaxHits = 1024;
struct CycWatchHit {
  uint32_t pc;
  uint64_t cycles;
};
struct CycWatch {
  int armed;
  uint32_t anchor, end, anchor_phys, end_phys;
  int region;  // 1 when an end pc measures the span anchor..end
  uint32_t max_hits;
  uint32_t hits;
  CycWatchHit entries[kCycWatchMaxHits];
  uint32_t last_target;
  uint64_t last_cycle;
  int have_last;
  int in_span;
  uint64_t span_start;
};
extern CycWatch s_cyc_watch;
// Arms the watch at anchor (and end, 0 = none) keeping n hits (clamped 1..1024).
void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t n);

// ---- display and fingerprint rings -----------------------------------------------------
constexpr uint32_t kDispRingSlots = 64;
struct GpuDisplayInfoCopy {
  int x, y, width, height, depth24, interlace, pal, display_disabled;
};
struct DispRingSlot {
  uint32_t frame;
  uint8_t valid;
  GpuDisplayInfoCopy disp;
  uint16_t* vram;  // 1024 x 512 words
};
extern DispRingSlot s_disp_ring[kDispRingSlots];
// Slot of frame f when it holds a valid copy of that frame, else null.
const DispRingSlot* debug_disp_ring_get(uint64_t f);

constexpr uint32_t kFpRingSlots = 32768;
// Fingerprint accumulators: hashes chained over the whole run (restarted only
// by a reset on state load) and counts of the current frame.
enum : int { kFpRamWrites, kFpPcs, kFpStores, kFpMmio, kFpSpu, kFpLanes };
enum : int { kFcRamWrites, kFcPcs, kFcMmio, kFcSpu, kFpCounts };
constexpr uint64_t kFpInit = 0x14650FB0739D0383ull;
struct FpRecord {
  uint32_t frame;
  uint64_t lanes[kFpLanes];
  uint32_t counts[kFpCounts];
  uint64_t fold;
  uint64_t cycle;
};
extern uint64_t s_fp[kFpLanes];
extern uint32_t s_fp_counts[kFpCounts];
extern FpRecord* s_fp_ring;
extern uint64_t s_fp_head, s_fp_total;
extern int s_fp_reset_on_load;

// ---- trace rings (allocated at the first start, filled by later recorders) ------------
// One record of the write, transition and boot write traces.
struct WtraceRecord {
  uint64_t seq;
  uint32_t addr, old_val, new_val, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, frame, width;
  uint32_t s[6];        // s0-s5
  uint32_t stk20, stk40;  // stack words at sp + 0x20 and sp + 0x40
  int32_t dma_ch;       // DMA channel of a DMA write, else -1
};
struct WtraceAllRecord {
  uint64_t seq;
  uint32_t addr, new_val, pc, ra, frame, width;
};
struct FnEntryRecord {
  uint64_t seq;
  uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
  uint64_t exit_seq;  // kFnNoExit until the matching exit is seen
};
struct FnExitRecord {
  uint64_t seq, entry_seq;
  uint32_t func, v0, v1, depth, frame;
};
constexpr uint64_t kFnNoExit = ~0ull;
struct MmioRecord {
  uint64_t seq;
  uint32_t addr, value, pc, frame;
};
// One record of the read trace and the register-access (MMIO read) trace.
struct ReadRecord {
  uint64_t seq;
  uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame, width;
};
struct Gp1Record {
  uint64_t seq;
  uint32_t val, func, pc, cpu_pc, ra, sp, a0, a1, sr, epc, frame;
};
struct TraceRing {
  void* buf;
  uint32_t capacity;  // power of two except where the size is fixed otherwise
  uint64_t total;
};
enum : int {
  kRingWtrace, kRingWtraceBoot, kRingWtraceAll, kRingWtraceTransition, kRingFnEntry, kRingFnExit,
  kRingCallFocus, kRingEcb, kRingMmioWrite, kRingGp1, kRingMmioRead, kRingRtrace, kRingCount
};
extern TraceRing s_trace_rings[kRingCount];

constexpr int kWtraceBuiltinRanges = 22;
constexpr int kWtraceMaxRanges = 64;
extern DebugTraceRange s_wtrace_ranges[kWtraceMaxRanges];
extern int s_wtrace_range_count;
extern DebugTraceRange s_wtrace_boot_ranges[1 + 8];
extern int s_wtrace_boot_range_count;
extern DebugTraceRange s_wtrace_trans_ranges[1 + 8];
extern int s_wtrace_trans_range_count;
extern DebugTraceRange s_mmio_read_ranges[2];
// PSX_WTRACE_BOOT_RANGES as start-up took it: ranges added, refusal text.
extern int s_wtrace_env_ranges;
extern char s_wtrace_env_error[96];
constexpr int kRtraceMaxRanges = 8;
extern DebugTraceRange s_rtrace_ranges[kRtraceMaxRanges];
extern int s_rtrace_range_count;
// Boot write log: writes seen in its ranges (it keeps the first 262,144).
extern uint64_t s_wtrace_boot_seen;

// ---- memory traces (fed from the fingerprint hooks while the server runs) -----
// Rebuilds the page maps of the range lists after a change, and the core's
// RAM read watch flag (the read trace or the access recorder's window).
void mem_trace_ranges_changed();
void mem_trace_note_store(uint32_t addr, uint32_t value, int size);
// A store into main RAM: the all-writes record, then the range traces (the
// page map first, so a store outside every range costs one bit test).
void mem_trace_note_ram_store(uint32_t addr, uint32_t ram_offset, uint32_t value, int size, int dma_ch);
void mem_trace_note_ram_read(uint32_t ram_offset, uint32_t value, int size);
void mem_trace_note_mmio_read(uint32_t addr, uint32_t value, int size);
void mem_trace_note_mmio_write(uint32_t addr, uint32_t value);
// The access recorder's read window is set (PSX_READ_WATCH).
bool debug_read_window_active();
extern uint32_t s_fn_filter_lo, s_fn_filter_hi;

// ---- function entry and exit rings (fed by the interpreter's call hooks) ---------------
// Totals are the entry and exit rings' own; the shadow call stack's depth is stack_top.
struct FnTraceState {
  int32_t stack_top;
  uint64_t unmatched_returns, stack_overflows, tail_calls, direct_seen, direct_no_cpu, direct_filtered;
  int32_t active;
};
extern FnTraceState s_fn;
// Counters to 0, both rings zero-filled and the shadow stack emptied; the
// filter and active stay.
void fn_trace_clear();

// ---- dispatch tail: the last 128 traced function entries -------------------------------
struct DispTailEntry {
  uint64_t cycle;
  uint32_t target, ra, sp;
};
constexpr uint32_t kDispTail = 128;
extern DispTailEntry g_disp_tail[kDispTail];  // entry seq at seq % kDispTail
extern uint64_t g_disp_tail_seq;

// ---- function-entry ring of armed targets -------------------------------------------------
struct FntraceEntry {
  uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
};
constexpr uint32_t kFntraceRing = 4194304;
extern FntraceEntry* g_fntrace_ring;  // null until first armed
extern uint64_t g_fntrace_seq;
// Allocates the ring on first use; false when it cannot be had.
bool fntrace_ring_ensure();
// Whether target is one of the armed addresses.
bool fntrace_arm_has(uint32_t target);

// ---- phase sampler counters ----------------------------------------------------------
void debug_phase_sample(uint64_t tick_ms, int phase, int in_exc, uint32_t native_fn, uint32_t static_fn);
struct PhaseCounters {
  uint64_t samples_all, interp_all, native_total, static_total;
  uint32_t native_drops, static_drops;
};
void debug_phase_counters(PhaseCounters* out);
// Bucket of a second: the six counters, or false when the bucket holds another second.
bool debug_phase_bucket(uint64_t second, uint32_t out[6]);
// Count of address in a hot table (0 native, 1 translated).
uint32_t debug_phase_hot_count(int table, uint32_t addr);
// Slot of a hot table (4096 slots): its count (0 = empty) and address.
constexpr uint32_t kPhaseHotSlots = 4096;
uint32_t debug_phase_hot_slot(int table, uint32_t slot, uint32_t* addr);

// GP1 trace recorder (the GPU core's GP1 write hook).
void debug_gp1_record(uint32_t word);

// Called by debug_server_init: the environment probes of the pad, pc probe,
// cycle watch and function filter (before the socket is opened), then the
// phase sampler (first start only), the trace rings with their counters and
// ranges, and the function-trace arming.
void debug_hooks_read_environment();
bool debug_hooks_start();
// Display and fingerprint ring part of the frame recorder.
void debug_hooks_record_frame(uint64_t frame);

// ---- capture mark ----------------------------------------------------------------------
extern int s_capture_frozen;
extern uint64_t s_capture_mark_count;
extern uint64_t s_capture_mark_frame;
extern char s_capture_wide_path[512];
extern int s_capture_wide_ok;
// Unfreezes the rings a capture mark froze.
void debug_server_capture_release();

// ---- stack-region ring (fed at dispatch by the function-entry trace) ----------------------
// One record per dispatch at which the stack pointer moved to another 64 KB region.
struct SpDomEntry {
  uint64_t seq, cycle;
  uint32_t prev_sp, new_sp, target, ra, tcb, frame;
};
constexpr uint32_t kSpDomRing = 512;
extern SpDomEntry g_spdom_ring[kSpDomRing];
extern uint64_t g_spdom_seq;

// Capture freeze frame set by the debug server (-1 = none).
int64_t debug_capture_freeze_frame();
