// The render-pass transaction as the tests and benchmarks of the restore
// open it, whatever blending and availability say: the pass rectangle of
// the surfaces, the CPU VRAM rows and the bookkeeping saved, and with
// `verify` the images and hash the restore compares against. Also a
// snapshot of everything a pass may change, read whole.
#pragma once
#include <vector>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_pass_state.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"

inline int gl_pass_test_begin(int x, int y, int w, int h, int verify) {
  gl_renderer_flush_batches();
  if (s_up_nrects) flush_cpu_upload();
  s_pass_verify = verify ? 1 : 0;
  return pass_transaction_open(x, y, w, h, 0, 0);
}

struct GlPassSnapshot {
  std::vector<uint8_t> hr, stencil;
  std::vector<uint16_t> raw, cpu;
  bool operator==(const GlPassSnapshot& o) const {
    return hr == o.hr && stencil == o.stencil && raw == o.raw && cpu == o.cpu;
  }
};

inline GlPassSnapshot gl_pass_snapshot(const std::vector<uint16_t>& vram) {
  const int S = s_hr_scale;
  GlPassSnapshot s;
  s.hr.resize(size_t(1024) * S * 512 * S * 4);
  s.stencil.resize(size_t(1024) * S * 512 * S);
  s.raw.resize(1024 * 512);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glReadPixels(0, 0, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE, s.hr.data());
  p_glReadPixels(0, 0, 1024 * S, 512 * S, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, s.stencil.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
  p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s.raw.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  s.cpu = vram;
  return s;
}
