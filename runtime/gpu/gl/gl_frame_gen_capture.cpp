// Frame generation's capture and planning on the render thread: the four
// command lists a guest frame is copied into, the triangle records taken for
// the camera fit, the rotation of lists at the guest's flips, and the plan
// made at every recorded present.
//
// Only the render thread runs this file (the executor calls gl_fg_capture
// before each command and gl_fg_present for each present while frame
// generation is on). Invariants: s_fg_cur names the list being written and
// is never s_fg_newer or s_fg_older; a list is complete only when every
// command of its frame was stored (s_fg_partial spoils the one in progress).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/frame_gen.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_frame_gen_reproject.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gpu_render_thread.h"

FgCmdList s_fg_l[kFgLists];
int s_fg_cur = 0, s_fg_newer = -1, s_fg_older = -1;
int s_fg_buf[4][4];
int s_fg_nbuf = 0, s_fg_cur_buf = -1;
FgRawPrim* s_fg_raw = nullptr;
uint32_t s_fg_nraw = 0;
static uint32_t s_fg_raw_cap = 0;
uint32_t s_fg_src_seen = 0;
int s_fg_have_last = 0, s_fg_last_dx = 0, s_fg_last_dy = 0, s_fg_vblanks = 0, s_fg_flip_vb = 0;
int s_fg_broken = 0, s_fg_partial = 0;

int s_fg_pending = 0, s_fg_k = 1, s_fg_n = 0, s_fg_pa = -1, s_fg_pb = -1;
uint64_t s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_t0 = 0, s_fg_due = 0;
uint8_t* s_fg_real_p = nullptr;
uint32_t s_fg_real_p_bytes = 0;
static uint32_t s_fg_real_p_cap = 0;
int s_fg_real_kept = 0, s_fg_capture_real = 0;
int s_fg_src_older = 0;

FgBreaker s_fg_brk;
int s_fg_brk_init = 0;
FgCeiling s_fg_ceil;
int s_fg_ceil_init = 0;
FgCostModel s_fg_cost;
int s_fg_cost_init = 0;
FgCamFit s_fg_fit;

// Per-primitive side state: precise coordinates (opcode 5), depths (39),
// the GTE source (38).
static float s_fg_pc[6];
static int s_fg_pc_valid = 0;
static float s_fg_dz[3];
static int s_fg_dz_valid = 0;
static uint32_t s_fg_src[21];
static int s_fg_src_valid = 0;
// Drawing state the records need, followed from the captured commands.
static int32_t s_fg_area[4] = {0, 0, 1023, 511};
static int32_t s_fg_state[kFgOpenState];
static uint32_t s_fg_mod_word = 0x808080;
// Vertex tags and scratch of the camera fit.
FgVertexTag* s_fg_verts = nullptr;
uint32_t s_fg_verts_cap = 0;
float* s_fg_px = nullptr;
float* s_fg_py = nullptr;
float s_fg_margin[16];

static int s_fg_fail_allocs = 0;

void gl_fg_fail_allocs(int n) { s_fg_fail_allocs = n; }

namespace {

constexpr uint64_t kListBytesStart = 1u << 20;
constexpr uint32_t kListOffsStart = 8192;
constexpr uint32_t kRawStart = 4096;
constexpr double kShare = 0.85;
constexpr double kRecent_s = 0.5;
constexpr float kSourceTolPx = 1.5f;

// Opcodes copied into a list: drawing and drawing state. VRAM transfers,
// copies, presents and the rest run uncaptured.
bool captured(uint16_t op) {
  return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
         op == 33 || op == 39 || op == 41;
}

uint32_t word(const void* p, uint32_t i) {
  uint32_t w;
  std::memcpy(&w, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return w;
}
float fword(const void* p, uint32_t i) {
  float f;
  std::memcpy(&f, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return f;
}

double guest_hz() {
  const double g = s_fg_guest_hz.load(std::memory_order_relaxed);
  return g > 1 ? g : 59.94;
}

// Grows a buffer to hold need bytes, doubling from start. 0 when it cannot.
template <typename T>
int grow(T** p, uint64_t* cap, uint64_t need, uint64_t start) {
  if (need <= *cap) return 1;
  uint64_t c = *cap ? *cap : start;
  while (c < need) c *= 2;
  if (s_fg_fail_allocs > 0) {
    s_fg_fail_allocs--;
    return 0;
  }
  void* n = std::realloc(*p, size_t(c) * sizeof(T));
  if (!n) return 0;
  *p = static_cast<T*>(n);
  *cap = c;
  return 1;
}

int grow32(uint32_t** p, uint32_t* cap, uint64_t need, uint32_t start) {
  uint64_t c = *cap;
  if (!grow(p, &c, need, start)) return 0;
  *cap = uint32_t(c);
  return 1;
}

void snapshot_open_state(int32_t* st) { std::memcpy(st, s_fg_state, sizeof s_fg_state); }

// The state a list starts from: the renderer's at the first list, then
// whatever the captured commands set.
void follow_state(uint16_t op, const void* p, uint32_t bytes) {
  int32_t* st = s_fg_state;
  switch (op) {
    case 1:
      if (bytes >= 8) st[0] = int32_t(word(p, 0)), st[1] = int32_t(word(p, 1) & 3);
      break;
    case 2:
      if (bytes >= 8) st[2] = int32_t(word(p, 0)), st[3] = int32_t(word(p, 1));
      break;
    case 3:
      if (bytes >= 4) {
        const uint32_t w = word(p, 0);
        st[4] = w & 31, st[5] = (w >> 5) & 31, st[6] = (w >> 10) & 31, st[7] = (w >> 15) & 31;
      }
      break;
    case 4:
      if (bytes >= 16) {
        for (int i = 0; i < 4; i++) st[8 + i] = int32_t(word(p, i));
        s_fg_mod_word = (word(p, 0) & 0xFF) | (word(p, 1) & 0xFF) << 8 | (word(p, 2) & 0xFF) << 16 |
                        (word(p, 3) ? 1u << 24 : 0);
      }
      break;
    case 20:
      if (bytes >= 16)
        for (int i = 0; i < 4; i++) s_fg_area[i] = st[12 + i] = int32_t(word(p, i));
      break;
    case 21:
      if (bytes >= 8) st[16] = int32_t(word(p, 0)), st[17] = int32_t(word(p, 1));
      break;
    case 23:
      if (bytes >= 16)
        for (int i = 0; i < 4; i++) st[20 + i] = int32_t(word(p, i));
      break;
    case 24:
      if (bytes >= 4) st[18] = 1, st[19] = int32_t(word(p, 0));
      break;
    case 25:
      st[18] = 0;
      break;
    case 33:
      if (bytes >= 12)
        for (int i = 0; i < 3; i++) st[24 + i] = int32_t(word(p, i));
      break;
    default:
      break;
  }
}

int list_append(FgCmdList* l, uint16_t op, uint16_t flags, const void* p, uint32_t bytes) {
  const uint64_t padded = (uint64_t(bytes) + 3) & ~uint64_t(3);
  if (!grow(&l->bytes, &l->cap, l->used + 8 + padded, kListBytesStart)) return 0;
  if (!grow32(&l->offs, &l->offs_cap, uint64_t(l->ncmd) + 1, kListOffsStart)) return 0;
  uint8_t* d = l->bytes + l->used;
  const uint32_t head = uint32_t(op) | uint32_t(flags) << 16;
  std::memcpy(d, &head, 4);
  std::memcpy(d + 4, &bytes, 4);
  if (bytes) std::memcpy(d + 8, p, bytes);
  if (padded > bytes) std::memset(d + 8 + bytes, 0, size_t(padded - bytes));
  l->offs[l->ncmd++] = uint32_t(l->used);
  l->used += 8 + padded;
  return 1;
}

// A triangle's record: positions from the payload or the precise state,
// the appearance hash, depths and the source when it matches.
void raw_prim(uint16_t op, const void* p, uint32_t bytes, int32_t cmd) {
  FgRawPrim r{};
  uint32_t hw[8];
  int nh = 0;
  int xs[3] = {}, ys[3] = {};
  double fx[3] = {}, fy[3] = {};
  bool have_f = false;
  auto pagepal = [](uint32_t clut_x, uint32_t clut_y, uint32_t page) {
    return (page & 0xFFFF) | (((clut_x / 16) & 0x3F) | (clut_y & 0x1FF) << 6) << 16;
  };
  switch (op) {
    case 9:
      if (bytes < 28) return;
      for (int k = 0; k < 3; k++) xs[k] = int32_t(word(p, 2 * k)), ys[k] = int32_t(word(p, 2 * k + 1));
      hw[nh++] = 9;
      hw[nh++] = word(p, 6);
      break;
    case 10:
      if (bytes < 36) return;
      for (int k = 0; k < 3; k++) xs[k] = int32_t(word(p, 3 * k)), ys[k] = int32_t(word(p, 3 * k + 1));
      hw[nh++] = 10;
      break;
    case 11:
      if (bytes < 60) return;
      for (int k = 0; k < 3; k++) xs[k] = int32_t(word(p, 4 * k)), ys[k] = int32_t(word(p, 4 * k + 1));
      hw[nh++] = 11;
      hw[nh++] = pagepal(word(p, 12), word(p, 13), word(p, 14));
      for (int k = 0; k < 3; k++) hw[nh++] = (word(p, 4 * k + 2) & 0xFFFF) | word(p, 4 * k + 3) << 16;
      hw[nh++] = s_fg_mod_word;
      break;
    case 12:
      if (bytes < 76) return;
      for (int k = 0; k < 3; k++) xs[k] = int32_t(word(p, 5 * k)), ys[k] = int32_t(word(p, 5 * k + 1));
      hw[nh++] = 12;
      hw[nh++] = pagepal(word(p, 15), word(p, 16), word(p, 17));
      for (int k = 0; k < 3; k++) hw[nh++] = (word(p, 5 * k + 2) & 0xFFFF) | word(p, 5 * k + 3) << 16;
      for (int k = 0; k < 3; k++) hw[nh++] = word(p, 5 * k + 4);
      break;
    case 28: {
      if (bytes < 216) return;
      double v[24];
      std::memcpy(v, p, sizeof v);
      const uint8_t* tail = static_cast<const uint8_t*>(p) + 192;
      hw[nh++] = 28;
      hw[nh++] = pagepal(word(tail, 1), word(tail, 2), word(tail, 0));
      for (int k = 0; k < 3; k++) {
        const double* q = v + 8 * k;
        const double w = q[2] != 0 ? q[2] : 1.0;
        fx[k] = q[0] / w, fy[k] = q[1] / w;
        hw[nh++] = (uint32_t(int32_t(std::floor(q[3] * 16))) & 0xFFFF) | uint32_t(int32_t(std::floor(q[4] * 16))) << 16;
      }
      for (int k = 0; k < 3; k++) {
        const double* q = v + 8 * k;
        const uint32_t c = uint32_t(std::clamp(q[5], 0.0, 1.0) * 255) | uint32_t(std::clamp(q[6], 0.0, 1.0) * 255) << 8 |
                           uint32_t(std::clamp(q[7], 0.0, 1.0) * 255) << 16;
        if (nh < 8) hw[nh++] = c;
      }
      have_f = true;
      break;
    }
    default:
      return;
  }
  r.cmd = cmd;
  r.seed = fg_hash(0x811C9DC5u, hw, size_t(nh));
  for (int k = 0; k < 3; k++) {
    if (s_fg_pc_valid) {
      r.sx[k] = s_fg_pc[2 * k], r.sy[k] = s_fg_pc[2 * k + 1];
    } else if (have_f) {
      r.sx[k] = float(fx[k]), r.sy[k] = float(fy[k]);
    } else {
      r.sx[k] = float(xs[k]), r.sy[k] = float(ys[k]);
    }
    r.depth[k] = s_fg_dz_valid && s_fg_dz[k] >= 1.0f ? s_fg_dz[k] : 0.0f;
  }
  if (s_fg_src_valid) {
    const float* sxy = reinterpret_cast<const float*>(&s_fg_src[3]);
    bool near = true;
    for (int k = 0; k < 3 && near; k++)
      near = std::fabs(sxy[2 * k] - r.sx[k]) <= kSourceTolPx && std::fabs(sxy[2 * k + 1] - r.sy[k]) <= kSourceTolPx;
    if (near) {
      for (int k = 0; k < 3; k++) r.key[k] = s_fg_src[k];
      for (int i = 0; i < 9; i++) r.cam[i] = float(int32_t(s_fg_src[9 + i]));
      for (int k = 0; k < 3; k++) r.h[k] = float(int32_t(s_fg_src[18 + k]));
    }
  }
  for (int i = 0; i < 4; i++) r.area[i] = s_fg_area[i];
  uint64_t cap = s_fg_raw_cap;
  if (!grow(&s_fg_raw, &cap, uint64_t(s_fg_nraw) + 1, kRawStart)) {
    s_fg_partial = 1;  // a frame without this triangle must not be replayed
    return;
  }
  s_fg_raw_cap = uint32_t(cap);
  s_fg_raw[s_fg_nraw++] = r;
}

// The breaker backs off shortly for reprojection, which costs little, and
// for longer for replay; it restarts when the method changes.
void breaker_setup() {
  if (s_fg_brk_init == s_fg_reproject + 1) return;
  if (s_fg_reproject)
    fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
  else
    fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
  s_fg_brk_init = s_fg_reproject + 1;
}

}  // namespace

void fg_stop_pending() {
  s_fg_pending = 0;
  if (s_fg_real_kept) fg_present_real();
}

// ---- Lists -------------------------------------------------------------------

void fg_list_open() {
  FgCmdList* l = &s_fg_l[s_fg_cur];
  l->used = 0;
  l->ncmd = 0;
  l->complete = 0;
  l->wide = 0;
  fg_prims_reset(&l->prims);
  snapshot_open_state(l->open_state);
  s_fg_nraw = 0;
  s_fg_pc_valid = 0;
  s_fg_src_valid = 0;
  s_fg_dz_valid = 0;
}

void fg_rotate() {
  FgCmdList* l = &s_fg_l[s_fg_cur];
  l->complete = 1;
  if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf) std::memcpy(l->disp, s_fg_buf[s_fg_cur_buf], sizeof l->disp);
  l->wide_w = g_wide_w;
  l->wide_off = g_wide_off;
  l->scale = s_out_scale;
  if (!grow32(reinterpret_cast<uint32_t**>(&l->cmd_prim), &l->cmd_prim_cap, l->ncmd, 1024)) {
    l->complete = 0;
  } else {
    for (uint32_t i = 0; i < l->ncmd; i++) l->cmd_prim[i] = -1;
    fg_prims_reset(&l->prims);
    const int X = l->disp[0], Y = l->disp[1], W = l->disp[2], H = l->disp[3];
    for (uint32_t i = 0; i < s_fg_nraw; i++) {
      const FgRawPrim& r = s_fg_raw[i];
      if (!(r.area[2] >= X && r.area[0] < X + W && r.area[3] >= Y && r.area[1] < Y + H)) continue;
      const uint32_t rel[4] = {uint32_t(r.area[0] - X), uint32_t(r.area[1] - Y), uint32_t(r.area[2] - X),
                               uint32_t(r.area[3] - Y)};
      FgPrim p{};
      p.cmd = uint32_t(r.cmd);
      p.hash = fg_hash(r.seed, rel, 4);
      p.rect_hash = fg_hash(0x811C9DC5u, rel, 4);
      p.bx0 = float(int32_t(rel[0])), p.by0 = float(int32_t(rel[1]));
      p.bx1 = float(int32_t(rel[2])), p.by1 = float(int32_t(rel[3]));
      for (int k = 0; k < 3; k++) {
        p.key[k] = r.key[k];
        p.sx[k] = r.sx[k] - float(X);
        p.sy[k] = r.sy[k] - float(Y);
        p.cx[k] = r.cam[3 * k], p.cy[k] = r.cam[3 * k + 1], p.cz[k] = r.cam[3 * k + 2];
        p.h[k] = r.h[k];
        p.depth[k] = r.depth[k];
      }
      if (!fg_prims_add(&l->prims, &p)) {
        l->complete = 0;
        break;
      }
      if (r.cmd >= 0 && uint32_t(r.cmd) < l->ncmd) l->cmd_prim[r.cmd] = int32_t(l->prims.count - 1);
    }
  }
  if (s_fg_partial) {
    s_fg_partial = 0;
    l->complete = 0;
  }
  s_fg_older = s_fg_newer;
  s_fg_newer = s_fg_cur;
  int next = -1;
  for (int i = 0; i < kFgLists && next < 0; i++) {
    if (i == s_fg_newer || i == s_fg_older) continue;
    if (s_fg_pending && (i == s_fg_pa || i == s_fg_pb)) continue;
    next = i;
  }
  if (next < 0) {
    // The pending pair holds the only free lists: give up its remaining frames.
    if (s_fg_n >= s_fg_k) s_fg_flushed.fetch_add(1, std::memory_order_relaxed);
    fg_stop_pending();
    for (int i = 0; i < kFgLists && next < 0; i++)
      if (i != s_fg_newer && i != s_fg_older) next = i;
  }
  s_fg_cur = next;
  fg_list_open();
}

void fg_capture_reset() {
  for (FgCmdList& l : s_fg_l) l.complete = 0;
  s_fg_newer = s_fg_older = -1;
  s_fg_have_last = 0;
  s_fg_cur_buf = -1;
  s_fg_partial = 0;
  s_fg_broken = 0;
  s_fg_pending = 0;
  s_fg_cur = 0;
  // The state a list opens with starts from the renderer's.
  s_fg_state[12] = s_fg_area[0] = s_area_x1;
  s_fg_state[13] = s_fg_area[1] = s_area_y1;
  s_fg_state[14] = s_fg_area[2] = s_area_x2;
  s_fg_state[15] = s_fg_area[3] = s_area_y2;
  s_fg_state[2] = s_mask_set, s_fg_state[3] = s_mask_check;
  fg_list_open();
}

void gl_fg_release(int with_gl) {
  fg_surfaces_free(with_gl);
  rp_release(with_gl);
  if (with_gl) {
    fg_real_free();
  } else {  // the context is gone: its names went with it
    s_fg_real_fbo = s_fg_real_tex = 0;
    s_fg_real_w = s_fg_real_h = 0;
    s_fg_real_kept = 0;
  }
  for (FgCmdList& l : s_fg_l) {
    std::free(l.bytes);
    std::free(l.offs);
    std::free(l.cmd_prim);
    fg_prims_free(&l.prims);
    l = FgCmdList{};
  }
  std::free(s_fg_raw);
  s_fg_raw = nullptr;
  s_fg_raw_cap = s_fg_nraw = 0;
  std::free(s_fg_real_p);
  s_fg_real_p = nullptr;
  s_fg_real_p_cap = s_fg_real_p_bytes = 0;
  std::free(s_fg_verts);
  std::free(s_fg_px);
  std::free(s_fg_py);
  s_fg_verts = nullptr;
  s_fg_px = s_fg_py = nullptr;
  s_fg_verts_cap = 0;
  s_fg_newer = s_fg_older = -1;
  s_fg_cur = 0;
}

// The render thread gives the context away: a pending plan ends (its held
// real frame shown first) and the next present starts the pairs afresh.
void gl_fg_note_broken() {
  if (s_fg_pending) {
    if (s_fg_k <= s_fg_n) s_fg_flushed.fetch_add(1, std::memory_order_relaxed);
    fg_stop_pending();
  }
  s_fg_broken = 1;
}

// ---- Capture of one command ------------------------------------------------

void gl_fg_capture(uint16_t op, uint16_t flags, const void* payload, uint32_t bytes) {
  if (op == 38) {
    if (bytes >= 84) {
      std::memcpy(s_fg_src, payload, 84);
      s_fg_src_seen++;
      s_fg_src_valid = 1;
    }
    return;
  }
  if (!captured(op)) return;
  // Which display buffer this command draws into.
  int px = -1, py = -1;
  if (op == 7 && bytes >= 8) {
    px = int32_t(word(payload, 0)), py = int32_t(word(payload, 1));
  } else if ((op >= 9 && op <= 17) || op == 28) {
    px = s_fg_area[0], py = s_fg_area[1];
  }
  if (px >= 0 && s_fg_nbuf > 0) {
    int target = -1;
    for (int i = 0; i < s_fg_nbuf && target < 0; i++) {
      const int* b = s_fg_buf[i];
      if (px >= b[0] && px < b[0] + b[2] && py >= b[1] && py < b[1] + b[3]) target = i;
    }
    if (target >= 0 && target != s_fg_cur_buf) {
      if (s_fg_cur_buf < 0) {
        fg_list_open();
        s_fg_partial = 0;
      } else {
        fg_rotate();
      }
      s_fg_cur_buf = target;
    }
  }
  FgCmdList* l = &s_fg_l[s_fg_cur];
  const int32_t cmd = int32_t(l->ncmd);
  const bool stored = list_append(l, op, flags, payload, bytes) != 0;
  // A command that cannot be stored runs uncaptured: the list would redraw
  // the frame with it missing, so the list is never used.
  if (!stored) s_fg_partial = 1;
  follow_state(op, payload, bytes);
  if (op == 5 && bytes >= 28) {
    s_fg_pc_valid = word(payload, 0) != 0;
    for (int i = 0; i < 6; i++) s_fg_pc[i] = float(int32_t(word(payload, 1 + i))) / 65536.0f;
    return;
  }
  if (op == 39 && bytes >= 16) {
    s_fg_dz_valid = word(payload, 0) != 0;
    for (int i = 0; i < 3; i++) s_fg_dz[i] = fword(payload, 1 + i);
    return;
  }
  if ((op >= 9 && op <= 12) || op == 28) {
    if (stored) raw_prim(op, payload, bytes, cmd);
    s_fg_pc_valid = 0;
    s_fg_dz_valid = 0;
    s_fg_src_valid = 0;
  }
}

// ---- Planning at a present -------------------------------------------------

namespace {

void keep_real_payload(const void* payload, uint32_t bytes) {
  if (bytes > s_fg_real_p_cap) {
    void* n = std::realloc(s_fg_real_p, bytes);
    if (!n) {
      s_fg_real_p_bytes = 0;
      return;
    }
    s_fg_real_p = static_cast<uint8_t*>(n);
    s_fg_real_p_cap = bytes;
  }
  std::memcpy(s_fg_real_p, payload, bytes);
  s_fg_real_p_bytes = bytes;
}

// Shows the real frame; with a plan its window picture is kept (and shown
// when the plan says) instead of swapped.
void show_real(uint16_t op, const void* payload, uint32_t bytes, int keep) {
  keep_real_payload(payload, bytes);
  s_fg_real_kept = 0;
  s_fg_capture_real = keep;
  rth_present_payload(op, payload);
  s_fg_capture_real = 0;
}

// The reason two lists cannot make a pair; null when they can.
const char* pair_reason(const FgCmdList* o, const FgCmdList* n) {
  if (!o || !o->complete) return "older list invalid";
  if (!n || !n->complete) return "newer list invalid";
  if (o->disp[2] != n->disp[2] || o->disp[3] != n->disp[3]) {
    std::snprintf(s_fg_noplan_why, sizeof s_fg_noplan_why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d",
                  o->disp[2], o->disp[3], o->disp[0], o->disp[1], n->disp[2], n->disp[3], n->disp[0], n->disp[1]);
    return s_fg_noplan_why;
  }
  if (o->wide_w != n->wide_w) return "wide width changed";
  if (o->scale <= 0 || n->scale <= 0) return "no scale";
  return nullptr;
}

void set_why(char* dst, size_t n, const char* why) {
  if (dst != why) std::snprintf(dst, n, "%s", why ? why : "");
}

int fit_lists(const FgCmdList* a, const FgCmdList* b, const FgCamParams* prm) {
  const uint32_t n = a->prims.count;
  if (n > s_fg_verts_cap) {
    void* v = std::realloc(s_fg_verts, size_t(n) * 3 * sizeof(FgVertexTag));
    if (!v) return 0;
    s_fg_verts = static_cast<FgVertexTag*>(v);
    void* x = std::realloc(s_fg_px, size_t(n) * 3 * sizeof(float));
    if (x) s_fg_px = static_cast<float*>(x);
    void* y = std::realloc(s_fg_py, size_t(n) * 3 * sizeof(float));
    if (y) s_fg_py = static_cast<float*>(y);
    if (!x || !y) return 0;
    s_fg_verts_cap = n;
  }
  const uint64_t t0 = fg_now_ns();
  const int ok = fg_cam_fit(&a->prims, &b->prims, prm, &s_fg_fit, s_fg_verts);
  s_fg_last_match_ms = double(fg_now_ns() - t0) / 1e6;
  return ok;
}

}  // namespace

int gl_fg_present(uint16_t op, const void* payload, uint32_t bytes, int behind) {
  if (bytes < 68) return 1;
  const uint64_t now = fg_now_ns();
  const double now_s = double(now) / 1e9;
  // 1. The display rectangle.
  int disp[4];
  for (int i = 0; i < 4; i++) disp[i] = int32_t(word(payload, 11 + i));
  if (op == 32) {
    // The wide present carries x, y, rows and smooth: the width is the
    // wide surface's centre.
    const int w = g_wide_w - 2 * g_wide_off;
    disp[3] = int32_t(word(payload, 13));
    disp[2] = w > 0 ? w : 320;
  }
  // 2. The GL context was taken away mid-generation: nothing recorded since
  // can pair with what came before.
  if (s_fg_broken) {
    s_fg_broken = 0;
    for (int i = 0; i < kFgLists; i++)
      if (i != s_fg_cur) s_fg_l[i].complete = 0;
    s_fg_have_last = 0;
    s_fg_partial = 1;
  }
  // 3. Display buffers.
  int found = -1;
  for (int i = 0; i < s_fg_nbuf && found < 0; i++)
    if (std::memcmp(s_fg_buf[i], disp, sizeof disp) == 0) found = i;
  for (int i = 0; i < s_fg_nbuf && found < 0; i++)
    if (s_fg_buf[i][0] == disp[0] && s_fg_buf[i][1] == disp[1]) {
      std::memcpy(s_fg_buf[i], disp, sizeof disp);
      found = i;
    }
  if (found < 0) {
    if (s_fg_nbuf == 4) {
      std::memmove(s_fg_buf[0], s_fg_buf[1], 3 * sizeof s_fg_buf[0]);
      s_fg_nbuf = 3;
      s_fg_cur_buf = -1;
    }
    std::memcpy(s_fg_buf[s_fg_nbuf++], disp, sizeof disp);
  }
  // 4. Flip or duplicate.
  s_fg_vblanks++;
  const bool flip = !(s_fg_have_last && s_fg_last_dx == disp[0] && s_fg_last_dy == disp[1]);
  if (!flip) {
    s_fg_dups.fetch_add(1, std::memory_order_relaxed);
    if (s_fg_pending) return 1;  // the plan paces the output until the next flip
  } else {
    if (s_fg_pending) {
      if (s_fg_k <= s_fg_n) s_fg_flushed.fetch_add(1, std::memory_order_relaxed);
      fg_stop_pending();
    }
    s_fg_flips.fetch_add(1, std::memory_order_relaxed);
    s_fg_flip_vb = s_fg_have_last ? std::min(s_fg_vblanks, 4) : 1;
    s_fg_vblanks = 0;
    s_fg_have_last = 1;
    s_fg_last_dx = disp[0], s_fg_last_dy = disp[1];
    if (s_fg_cur_buf >= 0 && s_fg_buf[s_fg_cur_buf][0] == disp[0] && s_fg_buf[s_fg_cur_buf][1] == disp[1]) {
      fg_rotate();
      s_fg_cur_buf = -1;
    }
  }
  const char* why = nullptr;
  // 5. The newer list must be this picture.
  FgCmdList* newer = s_fg_newer >= 0 ? &s_fg_l[s_fg_newer] : nullptr;
  FgCmdList* older = s_fg_older >= 0 ? &s_fg_l[s_fg_older] : nullptr;
  if (newer && newer->complete && (newer->disp[0] != disp[0] || newer->disp[1] != disp[1]))
    why = "newer list is another buffer";
  if (newer) {
    newer->wide = op == 32;
    newer->present[0] = word(payload, op == 31 ? 15 : 14);
    newer->present[1] = op == 31 ? word(payload, 16) : 0;
  }
  // 6. A late guest trips the breaker only while generation is what makes it late.
  const uint64_t last_gen = s_fg_last_gen_ns.load(std::memory_order_relaxed);
  const bool recent = last_gen != 0 && now - last_gen < uint64_t(kRecent_s * 1e9);
  if (s_fg_late.exchange(0)) {
    const bool cheap = s_fg_reproject && s_fg_cost.ema_s * 1000.0 < 3.0;
    if (cheap || !recent)
      s_fg_ignored_late.fetch_add(1, std::memory_order_relaxed);
    else
      fg_trip("guest late");
  }
  // 7. The hold's reason.
  if (const char* h = s_fg_hold_reason.exchange(nullptr)) set_why(s_fg_hold_why, sizeof s_fg_hold_why, h);
  // 8. Back-pressure since the last look.
  const double ghz = guest_hz();
  if (s_fg_flip_vb < 1) s_fg_flip_vb = 1;
  {
    RtStats st{};
    rt_get_stats(&st);
    const uint64_t dns = st.backpressure_ns - s_fg_bp_ns_seen;
    s_fg_bp_ns_seen = st.backpressure_ns;
    const double waited = double(dns) / 1e9, limit = s_fg_flip_vb * 0.25 / ghz;
    if (waited > limit) {
      if (recent)
        fg_trip("queue backed up");
      else
        s_fg_ignored_bp.fetch_add(1, std::memory_order_relaxed);
    } else if (waited > 0) {
      s_fg_ignored_bp.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // 9. Throttles, set up for the method.
  breaker_setup();
  if (!s_fg_ceil_init) fg_ceiling_init(&s_fg_ceil, 15, 2.0), s_fg_ceil_init = 1;
  if (!s_fg_cost_init) fg_cost_init(&s_fg_cost, 2.0, 16.0), s_fg_cost_init = 1;
  if (recent && behind) {
    s_fg_trip_behind.fetch_add(1, std::memory_order_relaxed);
    fg_ceiling_trip(&s_fg_ceil, int(s_fg_last_n.load()), now_s);
  }
  // 10. The period and what the real frame costs of it.
  const double period = s_fg_flip_vb / ghz;
  const double refresh = s_fg_refresh_hz.load(std::memory_order_relaxed);
  const int slots = fg_slots(period, refresh);
  const double real_cost = s_fg_flip_vb * s_fg_real_ema + s_fg_swap_ema;
  s_fg_fit_s = period * kShare - real_cost - s_fg_swap_ema;
  s_fg_last_slots.store(uint32_t(slots), std::memory_order_relaxed);
  // 11. Finished generation timer queries go to the cost model.
  fg_harvest_gen_costs(s_fg_fit_s);
  // 12. The pair.
  if (!why) why = pair_reason(older, newer);
  // 13. How many.
  int n = 0;
  if (!why) {
    if (s_fg_force) {
      n = std::max(slots, 2) - 1;
    } else {
      const bool held = now < s_fg_hold_until.load(std::memory_order_relaxed);
      const bool open = fg_breaker_open(&s_fg_brk, now_s) != 0;
      if (open && !held && !behind) {
        const double est = fg_cost_estimate(&s_fg_cost, now_s, s_fg_fit_s);
        const int ceiling = fg_ceiling_get(&s_fg_ceil, now_s);
        const double budget = est > 0 ? s_fg_swap_ema + est : 0.0;
        n = fg_plan(period, fg_plan_hz(period, refresh), real_cost, budget, kShare, ceiling);
      }
      if (n == 0) {
        s_fg_skipped_plan.fetch_add(1, std::memory_order_relaxed);
        if (held) {
          s_fg_np_held.fetch_add(1, std::memory_order_relaxed);
          why = "held";
        } else if (open && !behind) {
          s_fg_np_room.fetch_add(1, std::memory_order_relaxed);
          why = "no room";
        } else if (behind) {
          s_fg_np_stale.fetch_add(1, std::memory_order_relaxed);
          why = "render thread behind";
        } else {
          s_fg_np_brk.fetch_add(1, std::memory_order_relaxed);
          why = "breaker open";
        }
      }
    }
  }
  // 14. The camera between the two frames.
  int src = s_fg_newer;
  if (!why && n > 0) {
    FgCamParams prm;
    fg_cam_defaults(&prm);
    int ok;
    // The list fitted is the source of the in-between frames: its vertices
    // get the tags and are moved towards the other list.
    if (!s_fg_reproject) {
      ok = fit_lists(older, newer, &prm) && s_fg_fit.views > 0;
      float best = 0;
      for (int v = 0; v < s_fg_fit.views; v++) best = std::max(best, s_fg_fit.view[v].score);
      if (ok && best > 0) {
        src = s_fg_older;
      } else {
        ok = fit_lists(newer, older, &prm);
        src = s_fg_newer;
      }
    } else {
      prm.min_inlier_share = 0.3f;
      ok = fit_lists(newer, older, &prm);
      src = s_fg_newer;
    }
    if (ok && newer->wide && newer->wide_off > 0) {
      // Fits that touch both screen edges reach into the wide margins.
      for (int v = 0; v < s_fg_fit.views; v++) {
        FgCamView& w = s_fg_fit.view[v];
        if (w.x0 <= 0 && w.x1 >= float(newer->disp[2] - 1)) w.x0 -= float(newer->wide_off), w.x1 += float(newer->wide_off);
      }
    }
    if (ok) {
      const FgCmdList* s = &s_fg_l[src];
      ok = fg_cam_place(&s->prims, &s_fg_fit, s_fg_verts, 1.0 / (n + 1), s_fg_px, s_fg_py, s_fg_margin);
    }
    if (!ok && !s_fg_force) {
      set_why(s_fg_reject_why, sizeof s_fg_reject_why, s_fg_fit.reason);
      s_fg_rejected.fetch_add(1, std::memory_order_relaxed);
      why = s_fg_fit.reason;
      n = 0;
    }
  }
  set_why(s_fg_noplan_why, sizeof s_fg_noplan_why, n > 0 ? "" : why);
  if (n <= 0) {
    // 18. Without a plan the real frame shows now, unless the thread is behind.
    if (behind) return 0;
    show_real(op, payload, bytes, 0);
    if (s_fg_reproject && flip && newer && newer->complete) rp_snapshot(s_fg_newer, newer->disp, s_hr_scale);
    return 1;
  }
  // 15. Show the real frame.
  show_real(op, payload, bytes, 1);
  // 16. Reprojection warps the last real pictures: keep this one.
  if (s_fg_reproject && flip && newer && newer->complete) rp_snapshot(s_fg_newer, newer->disp, s_hr_scale);
  // 17. Arm.
  s_fg_last_n.store(uint32_t(n), std::memory_order_relaxed);
  s_fg_k = 1;
  s_fg_pa = s_fg_older;
  s_fg_pb = s_fg_newer;
  s_fg_n = n;
  s_fg_flip_ns = uint64_t(period * 1e9);
  s_fg_t0 = now;
  s_fg_step_ns = uint64_t(fg_step_s(period, refresh, n) * 1e9);
  if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns) s_fg_due = s_fg_t0;
  s_fg_src_older = src == s_fg_older;
  s_fg_pending = 1;
  // The frame being executed has its marker in the ring already: the tick
  // counts only frames beyond it.
  s_fg_tick_in_exec = 1;
  const uint64_t at = fg_tick(nullptr, now);
  s_fg_tick_in_exec = 0;
  if (at) rt_tick_at(at);
  return 1;
}

// ---- Breaker trip and the held real frame ----------------------------------

void fg_trip(const char* why) {
  breaker_setup();
  if (why && why[0] == 'g')
    s_fg_trip_late.fetch_add(1, std::memory_order_relaxed);
  else
    s_fg_trip_bp.fetch_add(1, std::memory_order_relaxed);
  const double now_s = double(fg_now_ns()) / 1e9;
  fg_breaker_trip(&s_fg_brk, now_s, why);
  if (!s_fg_ceil_init) fg_ceiling_init(&s_fg_ceil, 15, 2.0), s_fg_ceil_init = 1;
  fg_ceiling_trip(&s_fg_ceil, s_fg_pending ? s_fg_n : int(s_fg_last_n.load()), now_s);
}

// ---- The held real frame ---------------------------------------------------

GLuint s_fg_real_fbo = 0, s_fg_real_tex = 0;
int s_fg_real_w = 0, s_fg_real_h = 0;

void fg_blit2(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h) {
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void fg_real_free() {
  if (s_fg_real_fbo) p_glDeleteFramebuffers(1, &s_fg_real_fbo);
  if (s_fg_real_tex) p_glDeleteTextures(1, &s_fg_real_tex);
  s_fg_real_fbo = s_fg_real_tex = 0;
  s_fg_real_w = s_fg_real_h = 0;
  s_fg_real_kept = 0;
}

int fg_capture_real_picture(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  if (!s_fg_real_fbo || w != s_fg_real_w || h != s_fg_real_h) {
    fg_real_free();
    s_fg_real_tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0)) {
      fg_real_free();
      return 0;  // the picture is swapped as usual
    }
    s_fg_real_w = w, s_fg_real_h = h;
  }
  fg_blit2(0, s_fg_real_fbo, 0, 0, 0, 0, w, h);
  s_fg_real_kept = 1;
  return 1;
}

void fg_present_real() {
  s_fg_real_kept = 0;
  if (s_fg_real_fbo && gl_renderer_has_context()) {
    int W = 0, H = 0;
    gl_window_size(&W, &H);
    if (W != s_fg_real_w || H != s_fg_real_h) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      p_glDisable(GL_SCISSOR_TEST);
      p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      p_glClear(GL_COLOR_BUFFER_BIT);
    }
    fg_blit2(s_fg_real_fbo, 0, 0, 0, 0, 0, s_fg_real_w, s_fg_real_h);
    gl_swap_now();
  }
  s_fg_real_presents.fetch_add(1, std::memory_order_relaxed);
  s_fg_due = fg_next_due(s_fg_due, fg_now_ns(), s_fg_step_ns);
}

int gl_fg_swap_keeps_real(int win_w, int win_h) {
  if (!s_fg_capture_real) return 0;
  return fg_capture_real_picture(win_w, win_h);
}
