// Perspective transform (RTPS, RTPT) with the hardware's division, and the
// options layered on it: the field-of-view scale of H, the horizontal squeeze
// for a wider display aspect, far-geometry handling (suppress and dome
// stretch), the render-pass camera pose, and the post-effect projection that
// the renderer reads from another thread.
//
// With every option at its default (scale 1/1, aspect 1/1, no pose, no dome)
// the transform is the console's: only integer comparisons are added. The
// division uses the hardware's 257-entry reciprocal table so that rounding
// matches bit for bit, including the results that saturate to 0x1FFFF without
// an overflow flag.
//
// All state here is module state on the emulation thread, except
// s_postfx_projection, which is published under a sequence counter and read
// lock-free by gte_postfx_projection_read.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "runtime/core/core_hooks.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"

namespace Tolvane::GTE {

// Takes vertices from model space to the screen FIFOs, with gte_rtps_internal doing the work for
// both opcodes. It rotates and translates, saturates into IR and SZ, divides the scaled H by SZ3,
// applies the horizontal factor, then writes SXY and hands finer coordinates to the PGXP
// functions. The setters at the end only store module values that the next vertex reads, so the
// pose, ratios and caller address must be set before the transform they are meant for. Replay in
// the sandbox still updates the GTE registers but skips the statistics, the probe, the post-effect
// publication and the PGXP hand-over.
static int s_h_scale_num = 1, s_h_scale_den = 1;
static int s_ws_xnum = 1, s_ws_xden = 1;
static bool s_ws_suppress = false;
static int s_ws_far_threshold = 900;
// The minimum starts at the largest int so that the first sample replaces it; gte_ws_get_sz_stats
// returns to these same values after each read.
static int s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
static bool s_ws_dome_on = false;
static int s_ws_dome_num = 1, s_ws_dome_den = 1;
static constexpr int kDomeSitesMax = 32;
static uint32_t s_ws_dome_call_sites[kDomeSitesMax];
static int s_ws_dome_call_sites_n = 0;
// Return address of the game code behind the current transform. It stays in force until the next
// gte_set_caller_ra, and both the dome site test and the probe read it.
uint32_t s_gte_caller_ra = 0;
static int s_dome_probe_on = 0, s_dome_probe_thr = 4000;
static constexpr int kDomeProbeEntries = 48;
struct DomeProbeEntry {
  uint32_t address;
  int count;
  int max_sz;
};
static DomeProbeEntry s_dome_probe[kDomeProbeEntries];
static GteRenderPose s_render_pose;
static bool s_render_rotate = false;
// Working copy of the pose's view vector. The transform adds it either before the rotation or
// after it, depending on s_render_rotate.
static int32_t s_render_view[3] = {0, 0, 0};
bool s_render_projective = false;
static uint8_t s_gte_div_table[257];
static bool s_gte_div_table_init = false;

// Single-writer hand-over of H, OFX and OFY. The last_* fields are plain because only
// postfx_publish touches them; they let it return early for the many vertices that share one
// projection.
struct PostfxProjection {
  std::atomic<uint32_t> generation{0};  // bit 0 enabled, the rest counts toggles
  std::atomic<uint32_t> sequence{0};    // odd while a publication is written
  std::atomic<uint32_t> pub_generation{0};
  std::atomic<int32_t> pub_h{0}, pub_ofx{0}, pub_ofy{0};
  uint32_t last_generation = 0;  // writer side only
  int32_t last_h = -1, last_ofx = 0, last_ofy = 0;
};
static PostfxProjection s_postfx_projection;

// ---- Division --------------------------------------------------------------

const uint8_t* gte_unr_table() {
  if (!s_gte_div_table_init) {
    for (int i = 0; i < 257; i++) {
      // Entry 0 is (0x400 + 1) / 2 - 0x101 = 0xFF. Entry 256 comes out as 0x100 - 0x101 = -1,
      // which is why negative values are stored as 0.
      int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
      s_gte_div_table[i] = uint8_t(v > 0 ? v : 0);
    }
    s_gte_div_table_init = true;
  }
  return s_gte_div_table;
}

// Returns h / sz3 in 16.16, rounded as the table dictates. sz3 must be 1..0xFFFF: a zero has no
// leading-zero count, and a larger value makes the shift negative. Example: h = 256, sz3 = 512
// gives z = 6, n = 0x4000, d = 0x8000 and u = 0x200; the two refinement steps turn d into 0x10000
// and then 0x20000, and q is 0x8000, or 0.5.
uint32_t gte_unr_divide(uint32_t h, uint32_t sz3) {
  const uint8_t* table = gte_unr_table();
  // Normalise the divisor to 0x8000..0xFFFF; the numerator follows it.
  int z = __builtin_clz(sz3) - 16;
  uint64_t n = uint64_t(h) << z;
  uint32_t d = sz3 << z;
  // The normalised divisor keeps the index within 0..256: 0x8000 gives 0, and 0xFFFF gives 0x803F
  // >> 7 = 256, the last entry.
  uint32_t u = table[(d - 0x7FC0) >> 7] + 0x101;
  d = (0x2000080u - d * u) >> 8;
  d = (0x0000080u + d * u) >> 8;
  uint64_t q = (n * d + 0x8000) >> 16;
  return q > 0x1FFFF ? 0x1FFFF : uint32_t(q);
}

// Applies the field-of-view ratio to H, so 240 at 3/4 becomes 180. A nonzero H stays within
// 1..0xFFFF, while an H of 0 remains 0 instead of being raised to 1. Under the simulation lock the
// raw H is returned, and the message is printed once per process.
uint32_t gte_scaled_h(uint16_t h) {
  if (s_h_scale_num == s_h_scale_den) return h;
  if (h == 0) return 0;
  if (psx_sim_locked()) {
    static bool warned = false;
    if (!warned) {
      warned = true;
      std::fprintf(stderr, "tolvane: fov_scale ignored while netplay is active\n");
    }
    return h;
  }
  int64_t v = int64_t(h) * s_h_scale_num / s_h_scale_den;
  if (v < 1) v = 1;
  if (v > 0xFFFF) v = 0xFFFF;
  return uint32_t(v);
}

// ---- Transform -------------------------------------------------------------

static inline int64_t round_half_away(double v) {
  // Halves move away from zero on both sides: 2.5 gives 3 and -2.5 gives -3. A plain floor(v +
  // 0.5) would turn -2.5 into -2.
  return int64_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

static bool is_dome_site(uint32_t ra) {
  // A MIPS call leaves the address after its delay slot in ra, so the call itself sits 8 bytes
  // lower. The mask drops the segment bits, matching how gte_ws_configure_dome_sites stores its
  // entries.
  const uint32_t site = (ra - 8) & 0x1FFFFFFFu;
  for (int i = 0; i < s_ws_dome_call_sites_n; i++) {
    if (s_ws_dome_call_sites[i] == site) return true;
  }
  return false;
}

// True when SZ3 counts as far; feeds the statistics outside the sandbox.
static bool far_test(uint32_t sz3) {
  // A depth equal to the threshold already counts as far.
  const bool far = int(sz3) >= s_ws_far_threshold;
  if (!s_gte_replay_sandbox) {
    if (int(sz3) < s_ws_sz_min) s_ws_sz_min = int(sz3);
    if (int(sz3) > s_ws_sz_max) s_ws_sz_max = int(sz3);
    s_ws_sz_n++;
    if (far) s_ws_sz_far++;
  }
  return far;
}

// Chooses the ratio for the X term; 1/1 leaves it untouched. With a 3/4 squeeze, suppress on and
// the threshold at 900, a vertex at depth 500 gets 3/4, while one at 1200 gets 1/1, or the dome
// ratio when the dome is on. Calls from a listed dome site skip the squeeze and follow the dome
// rule alone. Native 4:3 presentation disables both.
static void horizontal_factor(uint32_t sz3, int64_t* num, int64_t* den) {
  *num = *den = 1;
  const bool native43 = gpu_ws_present_native_43() != 0;
  // The dome rule: far geometry stretched by the dome ratio, near left alone.
  auto apply_dome = [&]() {
    if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !native43) {
      if (far_test(sz3)) {
        *num = s_ws_dome_num;
        *den = s_ws_dome_den;
      }
    }
  };
  if (s_ws_xnum != s_ws_xden && !native43 && !is_dome_site(s_gte_caller_ra)) {
    if (!s_ws_suppress) {
      *num = s_ws_xnum;
      *den = s_ws_xden;
    } else if (!far_test(sz3)) {
      *num = s_ws_xnum;
      *den = s_ws_xden;
    } else if (s_ws_dome_on) {
      apply_dome();
    }
  } else {
    apply_dome();
  }
}

// Keeps one entry per return address. A count of 0 marks a free slot, so the first pass must look
// for an existing entry before the second claims a free one. Once all 48 slots are taken, new
// addresses are dropped while known ones go on counting.
static void dome_probe_note(uint32_t sz3) {
  DomeProbeEntry* slot = nullptr;
  for (int i = 0; i < kDomeProbeEntries; i++) {
    if (s_dome_probe[i].count != 0 && s_dome_probe[i].address == s_gte_caller_ra) {
      slot = &s_dome_probe[i];
      break;
    }
  }
  if (!slot) {
    for (int i = 0; i < kDomeProbeEntries; i++) {
      if (s_dome_probe[i].count == 0) {
        slot = &s_dome_probe[i];
        break;
      }
    }
  }
  if (!slot) return;
  slot->count++;
  slot->address = s_gte_caller_ra;
  if (int(sz3) > slot->max_sz) slot->max_sz = int(sz3);
}

static void postfx_publish(const GTEState* s) {
  PostfxProjection& p = s_postfx_projection;
  const uint32_t gen = p.generation.load(std::memory_order_acquire);
  if (!(gen & 1)) return;
  // An enabled generation is odd and last_generation starts at 0, so the first vertex after
  // enabling is published. Comparing the generation also forces a new publication after an off/on
  // toggle with unchanged registers.
  if (gen == p.last_generation && int32_t(s->H) == p.last_h && s->OFX == p.last_ofx &&
      s->OFY == p.last_ofy) {
    return;
  }
  p.sequence.fetch_add(1, std::memory_order_acq_rel);
  // H is published as the register holds it, without the field-of-view scale.
  p.pub_h.store(int32_t(s->H), std::memory_order_relaxed);
  p.pub_ofx.store(s->OFX, std::memory_order_relaxed);
  p.pub_ofy.store(s->OFY, std::memory_order_relaxed);
  p.pub_generation.store(gen, std::memory_order_relaxed);
  p.sequence.fetch_add(1, std::memory_order_acq_rel);
  p.last_generation = gen;
  p.last_h = int32_t(s->H);
  p.last_ofx = s->OFX;
  p.last_ofy = s->OFY;
}

static inline int32_t clamp_precise(int64_t v) {
  if (v < -0x10000000) return -0x10000000;
  if (v > 0x0FFFFFFF) return 0x0FFFFFFF;
  return int32_t(v);
}

// Transforms one vertex. The code here only ORs bits into FLAG, so the three passes of RTPT
// accumulate their flags. The pose branches replace sums or screen values before the shared range
// checks, which means those checks also cover what a pose produces.
void gte_rtps_internal(GTEState* s, const int16_t* v, bool last, uint32_t cmd) {
  const int sh = (cmd & (1u << 19)) ? 12 : 0;
  const bool sf = sh != 0;
  const bool lm = (cmd & (1u << 10)) != 0;
  const GteRenderPose& pose = s_render_pose;
  const bool gpu_projective = pose.projective && gpu_render_projective_enabled();
  const bool double_path = gpu_projective && pose.use_double;

  // 1-2: rotate and translate; the first two partial sums are checked and
  // wrapped like any 44-bit accumulation.
  int64_t sum[3];
  for (int i = 0; i < 3; i++) {
    int64_t tr = s->TR[i];
    // Without a camera rotation the view offset can simply join the translation. With one, it must
    // be added after rotating, or the offset itself would be rotated.
    if (!double_path && !s_render_rotate) tr += s_render_view[i];
    const int16_t* row = &s->RT[i * 3];
    int64_t acc = mac_step(s, i + 1, (tr << 12) + int64_t(row[0]) * v[0]);
    acc = mac_step(s, i + 1, acc + int64_t(row[1]) * v[1]);
    // The third partial sum is left unchecked until step 5, because the camera steps may still
    // replace it.
    sum[i] = acc + int64_t(row[2]) * v[2];
  }
  // Both camera steps start from these untouched sums. When rotation and the double path are both
  // active, step 4 thus overwrites the integer result instead of rotating it a second time.
  const int64_t model[3] = {sum[0], sum[1], sum[2]};
  // 3: camera rotation of a render pass.
  if (s_render_rotate) {
    int64_t r[3];
    for (int i = 0; i < 3; i++) {
      const int32_t* row = &pose.rotation[i * 3];
      // Rotation entries use 4096 for 1.0, so the product is shifted back by 12. The view is
      // multiplied by 4096 to match the 12 fractional bits of the sums.
      r[i] = ((int64_t(row[0]) * model[0] + int64_t(row[1]) * model[1] +
               int64_t(row[2]) * model[2]) >> 12) +
             int64_t(s_render_view[i]) * 4096;
    }
    for (int i = 0; i < 3; i++) sum[i] = r[i];
  }
  // 4: double-precision camera transform from the model-space sums.
  if (double_path) {
    for (int i = 0; i < 3; i++) {
      const double* row = &pose.rotation_d[i * 3];
      double r = row[0] * double(model[0]) + row[1] * double(model[1]) +
                 row[2] * double(model[2]) + pose.view_d[i] * 4096.0;
      sum[i] = round_half_away(r);
    }
  }
  // 5: final range check.
  for (int i = 0; i < 3; i++) sum[i] = mac_step(s, i + 1, sum[i]);
  const int64_t X = sum[0], Y = sum[1], Z = sum[2];
  s->MAC[1] = int32_t(X >> sh);
  s->MAC[2] = int32_t(Y >> sh);
  s->MAC[3] = int32_t(Z >> sh);

  // 6: IR1/IR2 saturate with lm; IR3's flag always tests the depth as if
  // lm were clear and sf set (hardware quirk), while its value honours lm.
  s->IR[1] = ir_clamp(s, 1, s->MAC[1], lm);
  s->IR[2] = ir_clamp(s, 2, s->MAC[2], lm);
  const int32_t z = int32_t(Z >> 12);
  {
    const int32_t lo = lm ? 0 : -0x8000;
    int32_t m3 = s->MAC[3];
    s->IR[3] = int16_t(m3 < lo ? lo : (m3 > 0x7FFF ? 0x7FFF : m3));
    // With sf clear and Z = 0x10000, MAC3 is 65536 and IR3 saturates to 0x7FFF, yet z is only 16
    // and no flag is raised.
    if (z < -0x8000 || z > 0x7FFF) s->FLAG |= kFlagIr(3);
  }

  // 7: depth FIFO.
  s->SZ[0] = s->SZ[1];
  s->SZ[1] = s->SZ[2];
  s->SZ[2] = s->SZ[3];
  if (z < 0) { s->SZ[3] = 0; s->FLAG |= kFlagSz3Otz; }
  else if (z > 0xFFFF) { s->SZ[3] = 0xFFFF; s->FLAG |= kFlagSz3Otz; }
  else s->SZ[3] = uint16_t(z);
  const uint32_t sz3 = s->SZ[3];

  // 8: division. Vertices at or in front of the near plane (SZ3 <= H/2)
  // overflow to the maximum.
  const uint32_t hs = gte_scaled_h(s->H);
  uint32_t d;
  // The test also guards the division: with sz3 = 0 it cannot hold, so gte_unr_divide never
  // receives zero. For hs = 200, a depth of 100 overflows and 101 is divided.
  if (hs < 2 * sz3) {
    d = gte_unr_divide(hs, sz3);
  } else {
    d = 0x1FFFF;
    s->FLAG |= kFlagDivide;
  }

  // 9: horizontal factor for the display aspect and far geometry.
  int64_t fnum = 1, fden = 1;
  horizontal_factor(sz3, &fnum, &fden);
  int64_t P = int64_t(d) * s->IR[1];
  // The factor enters before the screen offset is added, so the squeeze is centred on OFX. Equal
  // terms skip the step and leave the product as the console computes it.
  if (fnum != fden) P = P * fnum / fden;

  // 10: probe and post-effect publication.
  if (!s_gte_replay_sandbox) {
    if (s_dome_probe_on && int(sz3) >= s_dome_probe_thr) dome_probe_note(sz3);
    postfx_publish(s);
  }

  // 11: screen position in 16.16; the vertical offset is never squeezed.
  int64_t sx = P + s->OFX;
  int64_t sy = int64_t(d) * s->IR[2] + s->OFY;
  bool pose_projected = false;
  // A projective pose replaces both coordinates, so the horizontal factor has no effect on them.
  // Scales are 16.16: IR1 = 100, x_scale = 256.0 and sz3 = 512 give 50.0. A nonzero h_ref makes
  // the result follow H, so hs = 128 against h_ref = 256 halves that to 25.0. At depth 0 the
  // ordinary result stands.
  if (pose.projective && sz3 != 0) {
    int64_t qx = int64_t(s->IR[1]) * pose.x_scale / int64_t(sz3);
    int64_t qy = int64_t(pose.y_scale) * s->IR[2] / int64_t(sz3);
    if (pose.h_ref != 0) {
      qx = qx * int64_t(hs) / int64_t(pose.h_ref);
      qy = qy * int64_t(hs) / int64_t(pose.h_ref);
    }
    sx = int64_t(s->OFX) + pose.x_offset + qx;
    sy = int64_t(s->OFY) + pose.y_offset + qy;
    pose_projected = true;
  }
  // 12: exact reprojection for projective render passes.
  const double ratio = pose.h_ref ? double(hs) / double(pose.h_ref) : 1.0;
  // Works from the full sums rather than IR and SZ3, so their saturation does not bend the result.
  // Z > 4095 means a depth of at least 1.0, which keeps zero and negative divisors out.
  if (Z > 4095 && sf && !lm && gpu_projective) {
    sx = round_half_away(double(pose.x_scale) * double(X) / double(Z) * ratio) + pose.x_offset +
         s->OFX;
    sy = round_half_away(double(pose.y_scale) * double(Y) / double(Z) * ratio) + pose.y_offset +
         s->OFY;
  }

  // 13: flags and saturation of the screen position.
  if (sx > INT32_MAX || sy > INT32_MAX) s->FLAG |= kFlagMac0Pos;
  if (sx < INT32_MIN || sy < INT32_MIN) s->FLAG |= kFlagMac0Neg;
  int64_t sx2 = sx >> 16, sy2 = sy >> 16;
  if (sx2 < -0x400) { sx2 = -0x400; s->FLAG |= kFlagSx2; }
  else if (sx2 > 0x3FF) { sx2 = 0x3FF; s->FLAG |= kFlagSx2; }
  if (sy2 < -0x400) { sy2 = -0x400; s->FLAG |= kFlagSy2; }
  else if (sy2 > 0x3FF) { sy2 = 0x3FF; s->FLAG |= kFlagSy2; }

  // 14: screen FIFO.
  s->SXY[0] = s->SXY[1];
  s->SXY[1] = s->SXY[2];
  // X goes in the low half and Y in the high half. The uint16_t casts keep the sign bits of a
  // negative X from spilling into Y.
  s->SXY[2] = s->SXYP = uint32_t(uint16_t(int16_t(sx2))) | (uint32_t(uint16_t(int16_t(sy2))) << 16);
  gpu_ws_note_gte_sxy(int(sx2), int(sy2));

  // 15-16: precision hand-over.
  if (!s_gte_replay_sandbox) {
    const int32_t cx = clamp_precise(sx), cy = clamp_precise(sy);
    const uint32_t sxy2 = s->SXY[2];
    if (pose_projected) {
      pgxp_gte_push_sxy(cx, cy, sz3, sxy2);
    } else if (pgxp_preserve_projection() && pgxp_active()) {
      int32_t px = 0, py = 0;
      // Result 2 is pushed as it stands and marked unclamped, result 1 only if pgxp_ppp_accept
      // agrees with the packed word, and in other cases the ordinary clamped coordinates are used.
      int r = pgxp_project_precise(X, Y, Z, sh, s->IR[1], s->IR[2], sz3, hs, s->OFX, s->OFY, fnum,
                                   fden, &px, &py);
      if (r == 2) {
        pgxp_gte_push_sxy(px, py, sz3, sxy2);
        pgxp_gte_mark_unclamped(int32_t(Z >> 12));
      } else if (r == 1 && pgxp_ppp_accept(px, py, sxy2)) {
        pgxp_gte_push_sxy(px, py, sz3, sxy2);
      } else {
        pgxp_gte_push_sxy(cx, cy, sz3, sxy2);
      }
    } else {
      pgxp_gte_push_sxy(cx, cy, sz3, sxy2);
    }
    if (!pose_projected && pgxp_projection_tracking() && sf && !lm) {
      const float zf = float(int32_t(Z >> 12));
      const float factor = float(double(fnum) / double(fden));
      // X and Y are passed multiplied by depth, so dividing by zf gives the screen position. With
      // OFX = 160.0, zf = 512, MAC1 = 100, hs = 256 and factor 1, x is 81920 + 25600 = 107520, and
      // 107520 / 512 = 210.
      pgxp_gte_set_projection(float(s->OFX) / 65536.0f * zf + float(s->MAC[1]) * float(hs) * factor,
                              float(s->OFY) / 65536.0f * zf + float(s->MAC[2]) * float(hs), zf,
                              float(hs) / 2.0f);
    }
    gte_geometry_note_vertex(int32_t(uint32_t(uint64_t(sx))), int32_t(uint32_t(uint64_t(sy))),
                             sxy2);
    if (gpu_projective && pgxp_projection_tracking() && sf && !lm) {
      // Keeps the 12 fractional bits of Z that zf above drops.
      const double zd = double(Z) / 4096.0;
      const double x = (double(pose.x_offset) + s->OFX) / 65536.0 * zd +
                       ratio * (double(pose.x_scale) / 65536.0) * (double(X) / 4096.0);
      const double y = (double(pose.y_offset) + s->OFY) / 65536.0 * zd +
                       ratio * (double(pose.y_scale) / 65536.0) * (double(Y) / 4096.0);
      pgxp_gte_set_projection(float(x), float(y), float(zd), 1.0f);
    }
  }

  // 17: depth cueing of the last vertex.
  if (last) {
    // DQA = -256, d = 0x8000 and DQB = 0x1000000 give dq = 0x800000, so IR0 is 0x800, half of its
    // 0x1000 maximum. MAC0 keeps the low 32 bits even when dq overflows.
    const int64_t dq = int64_t(s->DQA) * d + s->DQB;
    s->MAC[0] = int32_t(uint32_t(uint64_t(dq)));
    if (dq > INT32_MAX) {
      s->FLAG |= kFlagMac0Pos | kFlagIr0;
      s->IR[0] = 0x1000;
    } else if (dq < INT32_MIN) {
      s->FLAG |= kFlagMac0Neg | kFlagIr0;
      s->IR[0] = 0;
    } else {
      int64_t ir0 = dq >> 12;
      if (ir0 < 0) { ir0 = 0; s->FLAG |= kFlagIr0; }
      else if (ir0 > 0x1000) { ir0 = 0x1000; s->FLAG |= kFlagIr0; }
      s->IR[0] = int16_t(ir0);
    }
  }
}

void gte_rtps(GTEState* s, uint32_t cmd) { gte_rtps_internal(s, s->V[0], true, cmd); }

// The order matters: each pass shifts the FIFOs, so SXY[0..2] and SZ[1..3] end up holding V0, V1
// and V2. Only the last pass computes depth cueing, leaving MAC0 and IR0 from V2.
void gte_rtpt(GTEState* s, uint32_t cmd) {
  gte_rtps_internal(s, s->V[0], false, cmd);
  gte_rtps_internal(s, s->V[1], false, cmd);
  gte_rtps_internal(s, s->V[2], true, cmd);
}

}  // namespace Tolvane::GTE

using namespace Tolvane::GTE;

// ---- Setters and getters ---------------------------------------------------

void gte_set_fov_scale(int num, int den) {
  // A ratio with a zero or negative term resets the scale to 1/1.
  if (num <= 0 || den <= 0) num = den = 1;
  s_h_scale_num = num;
  s_h_scale_den = den;
}

void gte_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) {
    s_ws_xnum = s_ws_xden = 1;
    return;
  }
  // Squeeze = (4/3) / (num/den): a 16:9 display shows 4/3 more width.
  int a = 4 * den, b = 3 * num;
  // For 16:9, a = 36 and b = 48 reduce by 12 to 3/4. For 4:3 both terms are 12, giving 1/1, which
  // horizontal_factor treats as no squeeze.
  int g = std::gcd(a, b);
  s_ws_xnum = a / g;
  s_ws_xden = b / g;
}

int gte_ws_set_suppress(int on) {
  s_ws_suppress = on != 0;
  return s_ws_suppress ? 1 : 0;
}

void gte_ws_set_far_threshold(int sz) { s_ws_far_threshold = sz; }
int gte_ws_get_far_threshold() { return s_ws_far_threshold; }

// Reading starts a new sampling period, even when some or all pointers are null. With no samples
// the minimum is reported as 0 instead of its start value.
void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far) {
  if (min) *min = s_ws_sz_n ? s_ws_sz_min : 0;
  if (max) *max = s_ws_sz_max;
  if (n) *n = s_ws_sz_n;
  if (far) *far = s_ws_sz_far;
  s_ws_sz_min = 0x7FFFFFFF;
  s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int num, int den) {
  s_ws_dome_on = on != 0;
  // 64-bit, so terms near the int limit (a debug request can send any)
  // cannot wrap into a different ratio; a ratio beyond int turns it off.
  const int64_t d = 4 * int64_t(den), n = 3 * int64_t(num);
  // Only ratios wider than 4:3 pass. 16:9 gives n = 48 and d = 36, a stretch of 4/3; 4:3 gives 12
  // and 12 and falls back to 1/1.
  if (d > 0 && d < n && n <= INT32_MAX) {
    s_ws_dome_num = int(n);
    s_ws_dome_den = int(d);
  } else {
    s_ws_dome_num = s_ws_dome_den = 1;
  }
}

// Replaces the whole list. Entries are addresses of the call instructions, not return addresses;
// those beyond 32 are ignored, and a null list or a count of 0 or less empties it.
void gte_ws_configure_dome_sites(const uint32_t* sites, int n) {
  int count = n < 0 ? 0 : (n > kDomeSitesMax ? kDomeSitesMax : n);
  if (!sites) count = 0;
  s_ws_dome_call_sites_n = count;
  for (int i = 0; i < count; i++) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFFu;
}

void gte_set_caller_ra(uint32_t ra) { s_gte_caller_ra = ra; }

// Switching on clears earlier entries, while switching off keeps them for a later dump. A
// threshold of 0 or less leaves the current one in place.
void gte_dome_probe(int on, int threshold) {
  if (on) {
    s_dome_probe_on = 1;
    std::memset(s_dome_probe, 0, sizeof s_dome_probe);
  } else {
    s_dome_probe_on = 0;
  }
  if (threshold > 0) s_dome_probe_thr = threshold;
}

// Returns the number of entries written, at most n. The addresses are return addresses, 8 above
// the call addresses that gte_ws_configure_dome_sites expects.
int gte_dome_probe_dump(uint32_t* addresses, int* counts, int* max_sz, int n) {
  int out = 0;
  for (int i = 0; i < kDomeProbeEntries && out < n; i++) {
    if (s_dome_probe[i].count == 0) continue;
    if (addresses) addresses[out] = s_dome_probe[i].address;
    if (counts) counts[out] = s_dome_probe[i].count;
    if (max_sz) max_sz[out] = s_dome_probe[i].max_sz;
    out++;
  }
  return out;
}

void gte_render_pose_set(const GteRenderPose* pose) {
  if (!pose) return;
  s_render_pose = *pose;
  static const int32_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  // An identity rotation is treated as none, so the view offset takes the simpler route through
  // the translation. A size of 0 also skips the rotation, but the view and projective fields are
  // still taken from the pose.
  s_render_rotate = pose->size != 0 && std::memcmp(pose->rotation, kIdentity, sizeof kIdentity) != 0;
  for (int i = 0; i < 3; i++) s_render_view[i] = pose->view[i];
  s_render_projective = pose->projective != 0;
}

void gte_render_pose_get(GteRenderPose* pose) {
  if (pose) *pose = s_render_pose;
}

void gte_render_view_set(const int32_t v[3]) {
  // Both copies change together, so that gte_render_pose_get reports the view the transform is
  // using.
  for (int i = 0; i < 3; i++) s_render_view[i] = s_render_pose.view[i] = v[i];
}

void gte_render_view_get(int32_t v[3]) {
  for (int i = 0; i < 3; i++) v[i] = s_render_view[i];
}

// Returns the generation from before the call, also when nothing changes. Each real toggle yields
// a new value: 0 becomes 3 when enabled, then 4 when disabled, then 7. A failed exchange reloads
// old, and the loop tests the wanted state again.
uint32_t gte_postfx_projection_enable(int on) {
  PostfxProjection& p = s_postfx_projection;
  const uint32_t want = on ? 1u : 0u;
  uint32_t old = p.generation.load(std::memory_order_acquire);
  for (;;) {
    if ((old & 1u) == want) return old;
    const uint32_t next = ((old + 2) & ~1u) | want;
    if (p.generation.compare_exchange_weak(old, next, std::memory_order_acq_rel)) return old;
  }
}

// Returns 1 with H, OFX and OFY, or 0 with out untouched. Zero means that the feature is off, that
// no vertex has been published since it was enabled, or that three attempts all met a writer or a
// toggle, so a caller needs a fallback.
int gte_postfx_projection_read(int32_t out[3]) {
  if (!out) return 0;
  PostfxProjection& p = s_postfx_projection;
  const uint32_t gen = p.generation.load(std::memory_order_acquire);
  if (!(gen & 1)) return 0;
  for (int attempt = 0; attempt < 3; attempt++) {
    const uint32_t seq = p.sequence.load(std::memory_order_acquire);
    if (seq & 1) continue;
    const int32_t h = p.pub_h.load(std::memory_order_relaxed);
    const int32_t ofx = p.pub_ofx.load(std::memory_order_relaxed);
    const int32_t ofy = p.pub_ofy.load(std::memory_order_relaxed);
    const uint32_t copy = p.pub_generation.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // An unchanged even sequence shows that no publication began during the copy; otherwise the
    // three values could come from two different projections.
    if (p.sequence.load(std::memory_order_relaxed) != seq) continue;
    // Rejects values left from an earlier enable period, and those overtaken by a toggle during
    // the read.
    if (copy != gen || p.generation.load(std::memory_order_acquire) != gen) continue;
    out[0] = h;
    out[1] = ofx;
    out[2] = ofy;
    return 1;
  }
  return 0;
}
