// Render passes in process with the OpenGL renderer on the test context:
// the guest program's drawing routine (a triangle at a position kept in
// RAM; it also writes RAM, the scratchpad and a root counter) re-run as a
// plain pass, as stereo pairs and under faults, with the machine compared
// before and after; and the debug server's render-pass and stereo commands
// after such runs. Verification and the lowered watchdog are on for the
// whole program.
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/frame_trace.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_funcs.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_pass_state.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/platform/host_time.h"
#include "tests/debug/debug_test_server.h"
#include "tests/gpu/gl_test_context.h"
#include "tests/gpu/render_pass_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace rp_test;
using nlohmann::json;

const bool s_env = (setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1), setenv("PSX_RENDER_PASS_VERIFY", "1", 1), true);

constexpr int kW = 320, kH = 240;

// RGBA of a texture, its rows in VRAM order (the renderer's images keep VRAM row y at row y).
std::vector<uint8_t> read_texture(GLuint tex, int w, int h) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glDeleteFramebuffers(1, &fbo);
  return px;
}
// Green at (x, y) of a w-wide RGBA image.
bool green_at(const std::vector<uint8_t>& px, int w, int x, int y) {
  const uint8_t* p = &px[((size_t)y * w + x) * 4];
  return p[0] < 16 && p[1] > 200 && p[2] < 16;
}

class GlRenderPass : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KESTROVA_GUEST_ENABLED
    GTEST_SKIP() << "guest toolchain not available";
#endif
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gl_renderer_register_backend();
    gr_set_backend(kGrBackendOpenGl);
    gr_set_scale(1);
    ASSERT_EQ(gl_renderer_init_on_context(gl_test_lookup), 1);
    gl_renderer_set_dual_raster(0);
    g_gpu_vram_sync_hook = gl_renderer_sync_cpu;  // VRAM reads see what the renderer drew, as in a session
    ASSERT_TRUE(boot_program(&c, &spans, &why)) << why;
    open_blending();
  }
  void TearDown() override {
    g_gpu_vram_sync_hook = nullptr;
    psx_mod_stereo_reset_budget();
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
    gr_set_backend(kGrBackendSoftware);
  }
  // Blending in its "hold" kind with a captured history and one present
  // interval behind it, as the presentation leaves it between frames.
  void open_blending() {
    s_interp_enabled = 1;
    s_interp_suspended = 0;
    s_interp_source = 1;
    s_interp_source_hz = 59.94;
    s_interp_valid = 1;
    s_interp_source_path = 0;
    s_interp_w = kW;
    s_interp_h = kH;
    const double f = (double)psx_host_perf_frequency(), now = (double)psx_host_perf_counter();
    s_interp_schedule.interval_start = now;
    s_interp_schedule.next_present_time = now + f / 240.0;
    s_interp_schedule.present_interval = f / 120.0;
    s_interp_schedule.interval_end = now + f / 59.94;
    s_intervals_since_plan = 1;
    s_idle_ticks_accum = (uint64_t)f;  // a whole second idle: room for every phase
    // No cost estimate from earlier passes: on a loaded machine a pass can
    // take longer than the interval, and the plan would then fit none.
    s_pass_cost = RenderPassCostModel{};
    s_pass_cost_w = s_pass_cost_h = 0;
  }
  // A planned plain pass at phase 0.5 of the guest program's drawing span.
  int plain_pass(int32_t x) {
    uint32_t phases[16];
    if (!psx_mod_render_pass_plan(1, 0, phases, 16)) return -1;
    Draw d{&c, spans.draw_start, spans.draw_end, x};
    RenderPassRequest r{16, 32768, 0, 0, kW, kH};
    return psx_mod_render_pass(&c, &r, draw_span, &d);
  }
  CPUState c{};
  Spans spans{};
};

TEST_F(GlRenderPass, PlainPassLeavesAGenerationImageAndTheMachineAsBefore) {
  ASSERT_EQ(psx_mod_render_pass_status(), 0);
  const MachineImage before = machine_image(&c);
  ASSERT_EQ(plain_pass(200), 1);
  // The generation written holds the current picture and the pass's image at 0.5.
  ASSERT_GE(s_pgen_write, 0);
  const PassGenEntry& g = s_pgen[s_pgen_write];
  ASSERT_EQ(g.tex_count, 2);
  EXPECT_EQ(g.tex_value[1], 32768u);
  const std::vector<uint8_t> img = read_texture(s_pgen_tex[s_pgen_write][1], g.cap_w, g.cap_h);
  EXPECT_TRUE(green_at(img, g.cap_w, 204, 64)) << "the triangle where the pass moved it";
  const std::vector<uint8_t> cur = read_texture(s_pgen_tex[s_pgen_write][0], g.cap_w, g.cap_h);
  EXPECT_FALSE(green_at(cur, g.cap_w, 204, 64)) << "the current picture does not have it";
  EXPECT_EQ(machine_image(&c).diff(before), "") << "CPU, RAM, scratchpad, timers, DMA, GPU state and VRAM as before";
  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 1u);
  EXPECT_EQ(s.verify_checks, 1u);
  EXPECT_EQ(s.verify_mismatch, 0u) << "the state hash and the renderer's VRAM check agree";
  EXPECT_EQ(s.dropped[2], 2u) << "the root-counter writes never reached the counter";
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

TEST_F(GlRenderPass, SpuStatusReadAbortsAtTheReadAndEndlessSpansStopAtTheWatchdog) {
  const MachineImage before = machine_image(&c);
  Draw spu{&c, spans.spu_start, spans.spu_end}, loop{&c, spans.loop_start, spans.loop_end};
  uint32_t phases[16];
  ASSERT_GT(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
  RenderPassRequest r{16, 32768, 0, 0, kW, kH};
  EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &spu), 0);
  EXPECT_EQ(stats().device_reads, 1u);
  EXPECT_EQ(stats().last_device_read, 0x1F801DAEu);
  EXPECT_EQ(machine_image(&c).diff(before), "");
  open_blending();
  ASSERT_GT(psx_mod_render_pass_plan(1, 0, phases, 16), 0u);
  EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &loop), 0);
  EXPECT_EQ(stats().watchdog, 1u);
  EXPECT_LT(stats().last_span_cycles, 100000u);
  EXPECT_EQ(machine_image(&c).diff(before), "");
  EXPECT_EQ(stats().verify_mismatch, 0u);
  EXPECT_EQ(s_pass_active, 0) << "the renderer's transaction was ended";
}

TEST_F(GlRenderPass, EightFaultsDisablePassesUntilTheNextSession) {
  Draw spu{&c, spans.spu_start, spans.spu_end};
  RenderPassRequest r{16, 32768, 0, 0, kW, kH};
  for (int i = 0; i < 8; i++) {
    open_blending();
    uint32_t phases[16];
    ASSERT_GT(psx_mod_render_pass_plan(1, 0, phases, 16), 0u) << i;
    EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &spu), 0);
  }
  EXPECT_EQ(psx_mod_render_pass_status(), 3);
  EXPECT_EQ(psx_mod_render_stereo_status(), 3);
  render_pass_reset_session();
  EXPECT_EQ(psx_mod_render_pass_status(), 0);
}

TEST_F(GlRenderPass, StereoPairPublishesBothEyesAndShedsOverBudget) {
  const MachineImage before = machine_image(&c);
  Draw d{&c, spans.draw_start, spans.draw_end};
  RenderPassRequest r{16, 1, 0, 0, kW, kH};
  ASSERT_EQ(psx_mod_render_stereo_status(), 0);
  psx_frame_trace_set_enabled(1);
  psx_frame_trace_reset();
  ASSERT_EQ(psx_mod_render_stereo(&c, &r, pair_span, &d), 1);
  FrameTraceRecord rec[2];
  ASSERT_EQ(psx_frame_trace_read(rec, 2), 1);
  EXPECT_EQ(rec[0].prims_l, 1u) << "one triangle per eye";
  EXPECT_EQ(rec[0].prims_r, 1u);
  EXPECT_GT(rec[0].cycles_l, 0u);
  EXPECT_TRUE(rec[0].flags & kFrameTraceBaselineReused) << "the right eye ran on the reused baseline";
  psx_frame_trace_set_enabled(0);
  RenderStereoStats p = stereo();
  EXPECT_EQ(p.published, 1u);
  EXPECT_EQ(p.checkpoint_saves, 1u);
  EXPECT_EQ(p.checkpoint_reuses, 1u) << "the second eye ran on the reused baseline";
  EXPECT_EQ(p.eye_hash[0], p.eye_hash[1]);
  EXPECT_EQ(machine_image(&c).diff(before), "");
  // Both eyes from the same state, each with its own view of the scene.
  GlStereoDiag diag;
  gl_renderer_stereo_diag(&diag);
  EXPECT_EQ(diag.valid, 1u);
  EXPECT_EQ(diag.serial, p.last_pair);
  std::vector<uint8_t> out((size_t)kW * kH * 8);
  ASSERT_EQ(psx_mod_render_capture_rgba_pair(
                &c, &r, [](CPUState* cpu, void* u, uint32_t) { return psx_mod_run_guest_span(cpu, ((Draw*)u)->start, ((Draw*)u)->end); },
                &d, &d, out.data(), (uint32_t)out.size()),
            1);
  // Over budget (the pair above cost more than it): eight pairs are shed,
  // the ninth is a probe.
  psx_mod_stereo_set_budget_ms(1e-6);
  for (int i = 0; i < 8; i++) EXPECT_EQ(psx_mod_render_stereo(&c, &r, pair_span, &d), 0) << i;
  EXPECT_EQ(stereo().shed, 8u);
  EXPECT_EQ(psx_mod_render_stereo(&c, &r, pair_span, &d), 1) << "the probe renders";
  EXPECT_EQ(stereo().published, 2u);
  // A local pair is never shed.
  const uint64_t shed = stereo().shed;
  for (int i = 0; i < 4; i++) EXPECT_EQ(psx_mod_render_local_pair(&c, &r, pair_span, &d), 1) << i;
  EXPECT_EQ(stereo().shed, shed);
  EXPECT_EQ(machine_image(&c).diff(before), "");
  EXPECT_EQ(stats().verify_mismatch, 0u);
}

// The server answers on this thread between the runs.
class GlRenderPassDebug : public GlRenderPass {
 protected:
  void SetUp() override {
    GlRenderPass::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    dir_ = debug_test_server_open("rpdbg", 23, &port_);
    debug_server_set_cpu(&c);
  }
  void TearDown() override {
    debug_test_server_close(dir_);
    GlRenderPass::TearDown();
  }
  json ask(const std::string& request) { return debug_test_ask(port_, request); }
  std::filesystem::path dir_;
  int port_ = 0;
};

TEST_F(GlRenderPassDebug, StatisticsRefusalAndDumpArming) {
  psx_mod_stereo_set_budget_ms(999);  // a loaded machine must not shed the later pair
  ASSERT_EQ(plain_pass(200), 1);
  Draw spu{&c, spans.spu_start, spans.spu_end};
  RenderPassRequest bad{16, 0, 0, 0, 64, 64};
  EXPECT_EQ(psx_mod_render_pass(&c, &bad, draw_span, &spu), 0);
  Draw d{&c, spans.draw_start, spans.draw_end};
  RenderPassRequest pr{16, 1, 0, 0, kW, kH};
  ASSERT_EQ(psx_mod_render_stereo(&c, &pr, pair_span, &d), 1);

  json s = ask(R"({"id":1,"cmd":"render_pass_stats"})");
  ASSERT_EQ(s["ok"], true) << s;
  for (const char* k : {"plans", "planned", "wanted", "refused", "passes", "aborted", "discarded", "watchdog",
                        "vram_leaks", "nesting_repairs", "device_reads", "last_device_read", "last_device_read_width",
                        "verify_checks", "verify_mismatch", "dropped", "last_pass_ms", "plan", "last_refusal"})
    EXPECT_TRUE(s.contains(k)) << k;
  for (const char* k : {"spu", "cd", "timer", "dma", "gpu", "other"}) EXPECT_TRUE(s["dropped"].contains(k)) << k;
  for (const char* k : {"plans", "frame", "zero_credit_refusals", "idle_ms", "present_ms", "prior_pass_ms",
                        "present_reserve_ms", "spare_ms", "frame_ms", "cost_ms", "budget_ms", "wanted", "planned"})
    EXPECT_TRUE(s["plan"].contains(k)) << k;
  const json& lr = s["last_refusal"];
  for (const char* k : {"reason", "attempt", "plan", "guest_cycle", "status", "alpha_q16", "struct_size", "rect", "gl"})
    EXPECT_TRUE(lr.contains(k)) << k;
  EXPECT_EQ(lr["reason"], "arguments");
  for (const char* k : {"reason", "resource", "status", "active", "open_gen", "generation", "valid", "promoted",
                        "hr_scale", "out_scale", "source_path", "wide", "requested_w", "requested_h", "capture_w",
                        "capture_h", "generation_rect", "fbo_status", "gl_error_before", "gl_error"})
    EXPECT_TRUE(lr["gl"].contains(k)) << k;
  EXPECT_EQ(s["passes"], 3) << "the plain pass and both eyes";
  EXPECT_EQ(s["verify_mismatch"], 0);

  json st = ask(R"({"id":2,"cmd":"stereo_stats"})");
  ASSERT_EQ(st["ok"], true) << st;
  for (const char* k :
       {"attempts", "pairs", "refused", "failed", "shed", "status", "last_pair_id", "last_guest_cycle", "eye_cycles",
        "eye_hashes", "eye_view", "last_eye", "last_failure", "last_failed_attempt", "last_failed_eye",
        "last_failed_reason", "retained_pair_id", "shedding", "shed_streak", "shed_streak_ms", "shed_streak_max",
        "stale_frames", "budget_resets", "budget_ms", "budget_source", "checkpoint_saves", "checkpoint_reuses",
        "checkpoint_ram_bytes", "last_pair_age_ms", "last_pair_ms", "avg_pair_ms", "published", "captures"})
    EXPECT_TRUE(st.contains(k)) << k;
  for (const char* k : {"valid", "pair_id", "guest_cycle", "width", "height", "staged_mask", "mode", "presents"})
    EXPECT_TRUE(st["published"].contains(k)) << k;
  EXPECT_EQ(st["pairs"], 1);
  EXPECT_EQ(st["published"]["valid"], 1);
  EXPECT_EQ(st["eye_hashes"][0].get<std::string>().size(), 16u);

  json rf = ask(R"({"id":3,"cmd":"render_pass_refuse"})");
  EXPECT_EQ(rf["on"], 1) << "refusal is switched on without on";
  EXPECT_EQ(rf["status"], 2);
  EXPECT_EQ(psx_mod_render_pass_status(), 2);
  EXPECT_EQ(ask(R"({"id":4,"cmd":"render_pass_refuse","on":0})")["status"], 0);

  for (const char* req : {R"({"id":5,"cmd":"stereo_dump","count":0,"path":"d"})",
                          R"({"id":6,"cmd":"stereo_dump","count":101,"path":"d"})"})
    EXPECT_EQ(ask(req)["error"], "count must be 1..100") << req;
  EXPECT_EQ(ask(R"({"id":7,"cmd":"stereo_dump","count":2})")["error"], "missing path");
  EXPECT_EQ(ask(R"({"id":8,"cmd":"render_pass_dump"})")["error"], "missing path");
  EXPECT_EQ(ask(R"({"id":9,"cmd":"stereo_dump","count":1,"path":"../x"})")["ok"], false) << "no way out of the folder";
  EXPECT_EQ(ask(R"({"id":10,"cmd":"stereo_dump","count":1,"path":"/tmp"})")["ok"], false);
  json armed = ask(R"({"id":11,"cmd":"stereo_dump","count":3,"path":"pairs"})");
  EXPECT_EQ(armed["count"], 3) << armed;
  // The next pair is dumped into that folder and listed among the captures.
  ASSERT_EQ(psx_mod_render_stereo(&c, &pr, pair_span, &d), 1);
  EXPECT_FALSE(std::filesystem::is_empty(dir_ / "pairs"));
  json cap = ask(R"({"id":12,"cmd":"stereo_stats"})");
  ASSERT_EQ(cap["captures"].size(), 1u) << cap;
  EXPECT_EQ(cap["captures"][0]["pair_id"], cap["last_pair_id"]);
  EXPECT_EQ(cap["captures"][0]["view_offset"].size(), 2u);
  EXPECT_EQ(ask(R"({"id":13,"cmd":"render_pass_dump","count":1,"path":"passes"})")["count"], 1);
}

}  // namespace
