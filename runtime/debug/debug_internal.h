// State and helpers shared by the debug server's command files (emulation
// thread only).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// "{"id":N,"ok":false,"error":"MESSAGE"}" (the message is escaped).
void debug_reply_error(int id, const char* message);
// Address field: hexadecimal text with or without "0x" (an unquoted number
// is decimal). False when the key is absent or holds no hexadecimal number.
bool debug_read_addr(const char* request, const char* key, uint32_t* out);
// True when the key is present in the request.
bool debug_has_field(const char* request, const char* key);

// Opens path (relative to the output folder) for writing. Absolute paths,
// ".." and files this server did not create are refused. Null with a
// message in *err.
FILE* debug_open_output(const char* path, const char** err);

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

// Unknown-dispatch counters.
extern uint64_t s_unknown_seq;
extern int s_unknown_unique_count;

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
