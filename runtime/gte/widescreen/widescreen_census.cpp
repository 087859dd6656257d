// Widescreen engine: the census, one row per drawing command GP0 processing
// executes, in a ring of 2^21 rows (48 MiB) taken when the debug server
// starts and kept for the rest of the run. Tuning a title's widescreen
// tables starts from which packet drew what where; a debug-server client
// writes a range of frames out as CSV. Recording is a fixed 24-byte store per
// command, with no formatting; until the ring exists the recorder's one flag
// is off, so a player's process carries none of it. Emulation thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/memory.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/widescreen/widescreen_internal.h"

namespace {

struct WsCensusRow {
  uint32_t frame, src_addr;
  int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
  uint8_t opcode, tagged;
};
static_assert(sizeof(WsCensusRow) == 24, "a census row is 24 bytes");

constexpr uint64_t kRows = uint64_t(1) << 21;
// The title's camera position: halfwords in the scratchpad.
constexpr uint32_t kCamX = 0x176, kCamY = 0x186;

WsCensusRow* ws_census = nullptr;
uint64_t ws_census_seq = 0;
int ws_census_wanted = 1;  // recording is on from the ring's start unless switched off

// The sign-extended 11-bit x of a vertex word (y: the word shifted by 16).
inline int vertex_x(uint32_t w) { return int((w & 0x7FF) ^ 0x400) - 0x400; }

int16_t scratch_half(const uint8_t* sp, uint32_t off) { return int16_t(uint16_t(sp[off] | sp[off + 1] << 8)); }

}  // namespace

int ws_census_on = 0;

int ws_census_allocate() {
  if (!ws_census) {
    // Zeroed by writing every page now, so no later row waits for the
    // system to supply a fresh page.
    ws_census = static_cast<WsCensusRow*>(std::malloc(kRows * sizeof(WsCensusRow)));
    if (!ws_census) return 0;
    std::memset(static_cast<void*>(ws_census), 0, kRows * sizeof(WsCensusRow));
    ws_census_on = ws_census_wanted;
  }
  return 1;
}

void ws_census_record() {
  if (!ws_census) return;
  const uint32_t op = gp0_cmd_buf[0] >> 24;
  const int x = vertex_x(gp0_cmd_buf[1]);
  int lo = x, hi = x;
  if (op >= 0x20 && op <= 0x3F) {
    const uint32_t n = (op & 0x08) ? 4 : 3, stride = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
    for (uint32_t i = 1; i < n; i++) {
      const int vx = vertex_x(gp0_cmd_buf[1 + i * stride]);
      lo = vx < lo ? vx : lo;
      hi = vx > hi ? vx : hi;
    }
  }
  const uint32_t src = gp0_cmd_source_addr;
  const uint8_t* sp = memory_get_scratchpad_ptr();
  const WsCensusRow row{uint32_t(s_frame_count), src, scratch_half(sp, kCamX), scratch_half(sp, kCamY), int16_t(x),
                        int16_t(vertex_x(gp0_cmd_buf[1] >> 16)), int16_t(lo), int16_t(hi), int16_t(draw_area_left),
                        uint8_t(op), uint8_t(g_ws.mode != 0 && src != 0xFFFFFFFFu ? psx_ws_prim_is_tagged() : 0)};
  ws_census[ws_census_seq & (kRows - 1)] = row;
  ws_census_seq++;
}

int gpu_ws_census_set(int on) {
  ws_census_wanted = on ? 1 : 0;
  ws_census_on = ws_census && ws_census_wanted ? 1 : 0;
  return ws_census_wanted;
}

uint64_t gpu_ws_census_seq() { return ws_census_seq; }

uint64_t gpu_ws_census_ring_bytes() { return ws_census ? kRows * sizeof(WsCensusRow) : 0; }

uint32_t gpu_ws_census_dump(uint32_t lo, uint32_t hi, const char* path) {
  if (!ws_census) return 0;
  const char* why = nullptr;
  std::FILE* f = debug_open_output(path, &why);
  if (!f) return 0xFFFFFFFFu;
  bool ok = std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f) >= 0;
  uint32_t written = 0;
  for (uint64_t s = ws_census_seq > kRows ? ws_census_seq - kRows : 0; ok && s < ws_census_seq; s++) {
    const WsCensusRow& r = ws_census[s & (kRows - 1)];
    if (r.frame < lo || r.frame > hi) continue;
    ok = std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y, r.x, r.y,
                      r.xmin, r.xmax, r.base_x, unsigned(r.opcode), unsigned(r.tagged)) >= 0;
    written++;
  }
  ok = debug_close_output(f, ok);
  return ok ? written : 0xFFFFFFFFu;
}
