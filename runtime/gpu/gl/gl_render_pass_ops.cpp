// The OpenGL renderer's side of render passes, as the transactions of the
// GPU core call it (render_pass.h): the renderer's entry points, with its
// diagnostics records turned into the GPU core's.
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/render_pass.h"

namespace {

// Fills the GPU core's record from a fresh copy of the renderer's last begin record. The two name
// things differently, so follow the assignments: step becomes resource, capture becomes open_gen,
// gen_consumed becomes promoted, interp_w/h become requested_w/h and the present rectangle becomes
// gen_x to gen_h. The pass rectangle is not passed on.
void begin_diag(RenderPassRendererDiag* out) {
  GlPassBeginDiag d;
  gl_renderer_pass_begin_diag(&d);
  out->reason = d.reason;
  out->resource = d.step;
  out->status = d.availability;
  out->active = d.pass_active;
  out->open_gen = d.capture;
  out->generation = d.gen_index;
  out->valid = d.gen_valid;
  out->promoted = d.gen_consumed;
  out->hr_scale = d.scale;
  out->out_scale = d.out_scale;
  out->source_path = d.interp_path;
  out->wide = d.wide;
  out->requested_w = d.interp_w;
  out->requested_h = d.interp_h;
  out->capture_w = d.cap_w;
  out->capture_h = d.cap_h;
  out->gen_x = d.present_x;
  out->gen_y = d.present_y;
  out->gen_w = d.present_w;
  out->gen_h = d.present_h;
  // These three are not part of GlPassBeginDiag, whose size is pinned at 104 bytes, so they are
  // read straight from the renderer's shared pass state.
  out->fbo_status = s_pass_diag.fbo_status;
  out->gl_error_before = s_pass_diag.before_error;
  out->gl_error = s_pass_diag.after_error;
}

// Signed and unsigned variants of one integer type may alias, so the planner can write its Q16
// phases through the cast pointer; the assert guards the equal width this needs.
uint32_t plan(uint32_t period, uint32_t lead, uint32_t* phases, uint32_t capacity, uint32_t* candidates) {
  static_assert(sizeof(int) == sizeof(uint32_t), "phases are 32-bit");
  return gl_renderer_pass_plan(period, lead, reinterpret_cast<int*>(phases), capacity, candidates);
}

// Every output is written unconditionally, so none may be null. One size serves both eyes because
// a pair is only published when their sizes match.
void stereo_diag(uint64_t* serial, uint64_t* cycle, uint64_t* presents, uint32_t* valid, uint32_t* mask,
                 uint32_t* mode, uint32_t* w, uint32_t* h) {
  GlStereoDiag d;
  gl_renderer_stereo_diag(&d);
  *serial = d.serial;
  *cycle = d.cycle;
  *presents = d.presents;
  *valid = d.valid;
  *mask = d.staged_mask;
  *mode = d.mode;
  *w = d.left_w;
  *h = d.left_h;
}

// Each call fetches the whole list again and hands out one entry. With 3 records, index 2 gives
// the last one, while index 3 returns 0 and leaves the outputs untouched.
int capture_record(uint64_t* serial, uint64_t* cycle, int32_t* w, int32_t* h, int32_t views[2][3], int index) {
  static GlStereoCapture records[100];
  // Checked on its own because a negative index would pass the index >= n test below.
  if (index < 0 || index >= 100) return 0;
  const int n = gl_renderer_stereo_capture_records(records, 100);
  if (index >= n) return 0;
  *serial = records[index].seq;
  *cycle = records[index].stamp;
  *w = records[index].w;
  *h = records[index].h;
  // The views are looked up by the record's serial.
  render_stereo_pair_views(records[index].seq, views);
  return 1;
}

uint64_t leaks() { return (uint64_t)gl_renderer_pass_leaks(); }
// The 2 x 3 array of 32-bit values is exactly the 24 bytes of metadata the renderer expects.
int publish(uint64_t serial, uint64_t cycle, const int32_t views[2][3]) {
  return gl_renderer_stereo_publish(serial, cycle, views);
}
// Callers subtract two readings modulo 2^32: from 0xFFFFFFF0 to 0x100000010 the low words still
// give 32.
void scene_prims(uint32_t* prims, uint32_t* tex_prims) {
  uint64_t all = 0, tex = 0;
  gl_renderer_scene_prim_counts(&all, &tex);
  *prims = (uint32_t)all;  // differences of the low words are exact
  *tex_prims = (uint32_t)tex;
}
uint64_t uploaded_pixels() {
  uint64_t d[6];
  gl_renderer_runtime_diag(d);
  return d[2];
}

}  // namespace

// Constant-initialised: in place before any code runs.
constinit const RenderPassRendererOps g_gl_render_pass_ops = {
    .pass_unavailable = gl_renderer_pass_unavailable,
    .stereo_unavailable = gl_renderer_stereo_unavailable,
    .local_view_unavailable = gl_renderer_local_view_unavailable,
    .local_pair_unavailable = gl_renderer_local_pair_unavailable,
    .pass_begin = gl_renderer_pass_begin,
    .stereo_begin = gl_renderer_stereo_begin,
    .local_pair_begin = gl_renderer_local_pair_begin,
    .local_view_begin = gl_renderer_local_view_begin,
    .pass_end = gl_renderer_pass_end,
    .stereo_end = gl_renderer_stereo_end,
    .local_view_end = gl_renderer_local_view_end,
    .pass_begin_diag = begin_diag,
    .pass_plan_diag = gl_renderer_pass_plan_diag,
    .pass_leaks = leaks,
    .pass_verify_vram = gl_renderer_pass_verify_vram,
    .pass_note_cost = gl_renderer_pass_note_cost,
    .pass_service_presents = gl_renderer_pass_service_presents,
    .pass_plan = plan,
    .pass_set_flip_shown = gl_renderer_pass_set_flip_shown,
    .pass_force_refuse = gl_renderer_pass_force_refuse,
    .pass_dump_arm = gl_renderer_pass_dump_arm,
    .stereo_stage_reset = gl_renderer_stereo_stage_reset,
    .stereo_reset = gl_renderer_stereo_reset,
    .stereo_publish = publish,
    .stereo_stage_readback_pair = gl_renderer_stereo_stage_readback_pair,
    .stereo_set_presentation = gl_renderer_stereo_set_presentation,
    .local_pair_set_presentation = gl_renderer_local_pair_set_presentation,
    .stereo_dump_arm = gl_renderer_stereo_dump_arm,
    .stereo_diag = stereo_diag,
    .stereo_capture_records = capture_record,
    .scene_prim_counts = scene_prims,
    .uploaded_pixels = uploaded_pixels,
};
