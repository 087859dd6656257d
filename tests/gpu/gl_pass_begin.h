// The render-pass transaction start as the pass begin makes it, for the
// tests and benchmarks of the restore: the pass rectangle of the surfaces
// saved with the pass routines, the CPU VRAM rows, the bookkeeping, and with
// `verify` the images and hash the restore compares against.
#pragma once
#include <cstring>
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"

inline int gl_pass_test_begin(int x, int y, int w, int h, int verify) {
  const int S = s_hr_scale;
  gl_renderer_flush_batches();
  if (s_up_nrects) flush_cpu_upload();
  if (!pass_make_color_fbo(&s_pb.hr_tex, &s_pb.hr_rb, &s_pb.hr_fbo, &s_pb.hr_w, &s_pb.hr_h, w * S, h * S, GL_RGBA8,
                           GL_RGBA, GL_UNSIGNED_BYTE))
    return 0;
  pass_blit(s_hr_fbo, s_pb.hr_fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (!pass_make_color_fbo(&s_pb.raw_tex, nullptr, &s_pb.raw_fbo, &s_pb.raw_w, &s_pb.raw_h, w, h, GL_R16UI,
                           GL_RED_INTEGER, GL_UNSIGNED_SHORT))
    return 0;
  pass_blit(s_raw_fbo, s_pb.raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
  s_pb.wide_src = 0;
  for (int i = 0; i < 4 && g_wide_w > 0; i++) {
    if (!s_wide_fbo[i] || s_wide_base[i] != x) continue;
    if (!pass_make_color_fbo(&s_pb.wide_tex, &s_pb.wide_rb, &s_pb.wide_fbo, &s_pb.wide_w, &s_pb.wide_h,
                             g_wide_w * S, h * S, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE))
      return 0;
    pass_blit(s_wide_fbo[i], s_pb.wide_fbo, 0, y * S, 0, 0, g_wide_w * S, h * S,
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    s_pb.wide_src = s_wide_fbo[i];
  }
  static std::vector<uint16_t> cpu;
  cpu.resize(size_t(w) * h);
  for (int r = 0; r < h; r++) memcpy(&cpu[size_t(r) * w], s_vram + size_t(y + r) * 1024 + x, size_t(w) * 2);
  s_pb_cpu = cpu.data();
  s_pb_cpu_cap = cpu.size();
  s_pb_cpu_dirty = s_cpu_dirty;
  s_pb_pack_dirty = s_pack_dirty;
  memcpy(s_pb_up_rects, s_up_rects, sizeof s_up_rects);
  s_pb_up_n = s_up_nrects;
  memcpy(s_pb_present_dirty, s_present_dirty, sizeof s_present_dirty);
  s_pb_gpu_dirty = s_gpu_dirty;
  s_pb_stencil_valid = s_stencil_valid;
  s_pb_force_present = s_force_present_remaining;
  s_pb_last_path = s_last_present_path;
  gl_present_last_rect(&s_pb_last_dx, &s_pb_last_dy, &s_pb_last_dw, &s_pb_last_dh);
  s_pb.x = x;
  s_pb.y = y;
  s_pb.w = w;
  s_pb.h = h;
  s_pb.scale = S;
  s_pass_x = x;
  s_pass_y = y;
  s_pass_w = w;
  s_pass_h = h;
  s_pass_verify = verify ? 1 : 0;
  if (verify) {
    pass_verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap);
    s_pv_cpu_hash = pass_cpu_vram_hash(s_vram);
  }
  s_pj_cpu.count = 0;
  s_pass_active = 1;
  return 1;
}
