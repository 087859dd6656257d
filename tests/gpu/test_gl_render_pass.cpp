// What render passes and stereo pairs ask of the OpenGL renderer, on the EGL
// context: availability on scripted renderer state, the plan's budget and
// memory rules, transaction begins (refusals, exact restores with the check
// on, backup reuse, dump folders), the pass and local-view ends, stereo eye
// passes with publish and readback, and the blending settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_hires.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_pass_state.h"
#include "runtime/gpu/gl/gl_present_settings.h"
#include "runtime/gpu/gl/gl_render_pass.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gl_stereo.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/platform/host_time.h"
#include "tests/gpu/gl_pass_begin.h"
#include "tests/gpu/gl_test_context.h"

namespace {

namespace fs = std::filesystem;

// Everything a pass may change, read whole.
using Snapshot = GlPassSnapshot;
// Tests take this once before a pass and again after it, and compare with ==, so a single changed
// value counts as a failed rollback.
Snapshot snapshot(const std::vector<uint16_t>& vram) { return gl_pass_snapshot(vram); }

// The renderer at a scale with a picture everywhere, blending on with a
// flip-aware source and a history of the pass size: every query answers 0.
struct GlRenderPass : ::testing::Test {
  // The renderer is started on a pointer to this array, so it must outlive the context. TearDown
  // releases the context while the member still exists.
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  // A failed ASSERT only returns from this function. The scale check compares what the renderer
  // reports with what was asked, because history() and the size checks depend on the real scale.
  void start(int scale) {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    ASSERT_EQ(gl_test_renderer_start(vram.data(), scale), scale);
    std::vector<uint16_t> words(1024 * 512);
    // A multiplicative pattern with few repeats, so a word restored from the wrong place shows up.
    // Word 0 is 0 and word 1 is 2654435761 >> 13, cut to 16 bits: 0xF1BB.
    for (size_t i = 0; i < words.size(); i++) words[i] = uint16_t((i * 2654435761u) >> 13);
    GL_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
    // Both flushes run before a test takes its first snapshot. Work still pending from the fill
    // could otherwise land between a before and an after picture.
    gl_renderer_flush_batches();
    flush_cpu_upload();
    gl_renderer_pass_force_refuse(0);
    // The blending state is written straight into the renderer's own variables, so no host display
    // or frame flips are needed to make passes available.
    s_interp_enabled = 1;
    s_interp_suspended = 0;
    s_interp_source = 1;
    s_interp_source_hz = 59.94;
    s_interp_target_hz = 120.0;
    s_interp_valid = 2;
    s_interp_source_path = 0;
    // A zero crop keeps the present_crop refusal out of the way. Tests that want it set their own
    // crop.
    s_present_crop_w = s_present_crop_h = 0;
  }
  void SetUp() override { start(1); }
  void TearDown() override {
    // A failed ASSERT can leave a test in the middle of a pass, so the open transaction is rolled
    // back first, while the context it needs still exists.
    if (s_pass_active) transaction_restore_ex(0);
    // These variables belong to the process, not to the fixture. Whatever a test changes and this
    // list leaves out carries over into the next test.
    s_interp_enabled = 0;
    s_interp_valid = 0;
    s_interp_source = 0;
    s_interp_w = s_interp_h = 0;
    s_hiw = 0;
    g_wide_w = 0;
    // Forgets the verify choice held from the environment, just as the backup test does after
    // setting PSX_RENDER_PASS_VERIFY.
    s_pass_verify = -1;
    s_pb_valid = 0;
    // -1 means that no generation has been written. Tests use this value as an index into s_pgen,
    // so they may do so only after a successful begin.
    s_pgen_write = -1;
    for (PassGenEntry& e : s_pgen) e = PassGenEntry{};
    gl_renderer_stereo_reset();
    gl_renderer_set_hd_texture_mode(0);
    gl_renderer_pass_force_refuse(0);
    // GP1 command 08h sets the display mode. Bit 4 clear returns the display to 15-bit colour
    // after the 24-bit row.
    gpu_write_gp1(0x08000000);
    gl_renderer_release_context();
  }
  // A history the size the pass at scale S captures.
  void history(int w, int h) {
    // Only the recorded size is set, no picture is captured. The size is in scaled pixels: 320x240
    // stays as it is at scale 1 and would be 640x480 at scale 2.
    s_interp_w = w * s_hr_scale;
    s_interp_h = h * s_hr_scale;
  }
  // The batch is flushed at once so that the drawing has happened before the pass is ended. Left
  // queued, it could miss the image or escape the rollback.
  static void fill(int x, int y, int w, int h, uint16_t c) {
    GL_BACKEND.fill_rect(x, y, w, h, c);
    gl_renderer_flush_batches();
  }
};

// ---- availability ----------------------------------------------------------------------------

TEST_F(GlRenderPass, AvailabilityFollowsEveryReason) {
  // The four queries share one signature: 0 means available, any other value is the code of the
  // reason.
  typedef int (*Query)();
  const Query pass = gl_renderer_pass_unavailable, view = gl_renderer_local_view_unavailable,
              pair = gl_renderer_local_pair_unavailable, stereo = gl_renderer_stereo_unavailable;
  EXPECT_EQ(pass(), 0);
  EXPECT_EQ(gl_renderer_pass_ready(), 1);
  EXPECT_EQ(pair(), 0);
  EXPECT_EQ(stereo(), 0);
  EXPECT_EQ(view(), 2);  // a local view needs dual raster
  // Each row switches on one reason, gives the expected answer of every query, and switches it off
  // again. Since all rows share one renderer, clear must undo exactly what set did.
  struct Row {
    const char* what;
    void (*set)();
    void (*clear)();
    int pass, view_dual, pair, stereo;  // view_dual: the local view with dual raster on
  };
  // The queries differ in what they depend on. With blending off a plain pass answers 1 while
  // views and pairs stay at 0; a wide picture stops only stereo; a missing history stops only
  // plain passes, with code 6.
  const Row rows[] = {
      {"raster off", [] { s_raster_ok = 0; }, [] { s_raster_ok = 1; }, 1, 1, 1, 1},
      {"blending off", [] { s_interp_enabled = 0; }, [] { s_interp_enabled = 1; }, 1, 0, 0, 0},
      {"suspended", [] { s_interp_suspended = 1; }, [] { s_interp_suspended = 0; }, 1, 0, 0, 0},
      {"vblank source", [] { s_interp_source = 0; }, [] { s_interp_source = 1; }, 1, 0, 0, 0},
      {"no guest rate", [] { s_interp_source_hz = 0; }, [] { s_interp_source_hz = 59.94; }, 1, 0, 0, 0},
      {"24-bit display", [] { gpu_write_gp1(0x08000010); }, [] { gpu_write_gp1(0x08000000); }, 0, 1, 1, 1},
      {"refuse switch", [] { gl_renderer_pass_force_refuse(1); }, [] { gl_renderer_pass_force_refuse(0); }, 2, 2, 2, 2},
      {"high-resolution window", [] { s_hiw = 1; }, [] { s_hiw = 0; }, 2, 2, 2, 2},
      {"replacement authority", [] { s_hd_native_authority.store(1); }, [] { s_hd_native_authority.store(0); }, 0, 0,
       2, 2},
      {"wide picture", [] { g_wide_w = 1200; }, [] { g_wide_w = 0; }, 0, 0, 0, 2},
      {"no history", [] { s_interp_valid = 0; }, [] { s_interp_valid = 2; }, 6, 0, 0, 0},
  };
  for (const Row& r : rows) {
    r.set();
    // Asked while dual raster is off, since dual raster alone would make the pass and stereo
    // answers 2 and hide the row's own reason.
    EXPECT_EQ(pass(), r.pass) << r.what;
    EXPECT_EQ(pair(), r.pair) << r.what;
    EXPECT_EQ(stereo(), r.stereo) << r.what;
    // The local view is the opposite case: without dual raster it answers 2 whatever the row sets,
    // so the row's effect shows only with it on.
    s_cpu_auth_dual.store(1);
    EXPECT_EQ(view(), r.view_dual) << r.what;
    s_cpu_auth_dual.store(0);
    r.clear();
  }
  // Dual raster refuses passes (netplay has not allowed them) and stereo
  // pairs, not local pairs.
  s_cpu_auth_dual.store(1);
  EXPECT_EQ(pass(), 2);
  EXPECT_EQ(stereo(), 2);
  EXPECT_EQ(pair(), 0);
  s_cpu_auth_dual.store(0);
}

// No fixture here: the budget comes from an environment variable and the limit from a size, so
// neither needs a context.
TEST(GlRenderPassRules, BudgetAndMemoryTables) {
  // Whole percentages from 5 to 100 are taken as they are. Values just outside (4, 101) and
  // trailing characters (50x) fall back to 80 and are not clamped to the nearest bound.
  const struct {
    const char* value;
    int pct;
  } budgets[] = {{"4", 80}, {"101", 80}, {"5", 5}, {"100", 100}, {"50x", 80}, {"", 80}};
  for (const auto& b : budgets) {
    setenv("PSX_RENDER_PASS_BUDGET", b.value, 1);
    EXPECT_EQ(gl_pass_budget_reset(), b.pct) << b.value;
  }
  // The environment outlives the test, so the variable is removed and the budget read again; later
  // plans then work with 80.
  unsetenv("PSX_RENDER_PASS_BUDGET");
  EXPECT_EQ(gl_pass_budget_reset(), 80);
  EXPECT_EQ(gl_pass_memory_limit(640, 480), 16u);
  // At four bytes a pixel one 2560x1920 image takes 19660800 bytes, and three are allowed. Small
  // sizes stop at 16, an empty size also gives 16, and 8192x8192 allows none.
  EXPECT_EQ(gl_pass_memory_limit(2560, 1920), 3u);
  EXPECT_EQ(gl_pass_memory_limit(0, 0), 16u);
  EXPECT_EQ(gl_pass_memory_limit(8192, 8192), 0u);
}

TEST_F(GlRenderPass, ASecondPlanWithoutAPresentIntervalPlansNothing) {
  history(320, 240);
  // Clock ticks per second. The schedule is kept in ticks, so f / 59.94 is one guest frame, about
  // 16.68 ms, and f / 120 one present, about 8.33 ms.
  const double f = double(psx_host_perf_frequency());
  s_interp_schedule = FrameInterpolationSchedule{};
  s_interp_schedule.interval_start = double(psx_host_perf_counter());
  s_interp_schedule.interval_end = s_interp_schedule.interval_start + f / 59.94;
  s_interp_schedule.present_interval = f / 120.0;
  // Presents fall at about 8.33 ms and 16.67 ms, both before the interval ends at 16.68 ms, which
  // is where wanted == 2 comes from.
  s_interp_schedule.next_present_time = s_interp_schedule.interval_start + f / 120.0;
  // One present interval of credit. The first plan uses it up, and that is why the second call
  // below plans nothing.
  s_intervals_since_plan = 1;
  s_idle_ticks_accum = uint64_t(f);  // a second of idle time: budget enough
  int phases[16] = {};
  // Starts at a value the plan would not give, so the checks prove that the call wrote it.
  uint32_t wanted = 99;
  // Two presents fall into the interval; without a measured cost one pass.
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 1u);
  EXPECT_EQ(wanted, 2u);
  // A phase is a fraction of the interval times 65536, so 32768 is the middle. Both ends are
  // excluded, as an in-between frame lies strictly between two guest frames.
  EXPECT_GT(phases[0], 0);
  EXPECT_LT(phases[0], 65536);
  RenderPassPlanDiag d{};
  gl_renderer_pass_plan_diag(&d);
  EXPECT_EQ(d.planned, 1u);
  EXPECT_EQ(d.wanted, 2u);
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, &wanted), 0u);
  EXPECT_EQ(wanted, 0u);
  // No phases array or no capacity: nothing either.
  s_intervals_since_plan = 1;
  // The credit was given back just before, so the zero capacity is what stops this plan. The
  // wanted pointer may be null.
  EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 0, nullptr), 0u);
}

// ---- transactions ----------------------------------------------------------------------------

TEST_F(GlRenderPass, BeginRefusalsNameTheirReason) {
  GlPassBeginDiag d{};
  // The whole of VRAM is a valid rectangle; one column further is not.
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 1024, 512, 0), 1);
  // A begin inside an open transaction is refused and leaves the open one alone: the end below
  // still succeeds. Without that end every later begin would report gl_active.
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 16, 16, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "gl_active");
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  // The first rectangle ends at column 1025 of 1024 and the last at row 513 of 512. The others
  // have a negative origin and no width.
  const struct {
    int x, y, w, h;
  } bad[] = {{1, 0, 1024, 512}, {-1, 0, 8, 8}, {0, 0, 0, 8}, {0, 505, 8, 8}};
  for (const auto& r : bad) {
    EXPECT_EQ(gl_renderer_stereo_begin(r.x, r.y, r.w, r.h, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "rect_range") << r.x << "," << r.y << " " << r.w << "x" << r.h;
    EXPECT_EQ(s_pass_active, 0);
  }
  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 64, 1, 1, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "gl_status");
  // The diagnostic also carries the code of the availability query, so a gl_status refusal can be
  // traced to its cause.
  EXPECT_EQ(d.availability, 2);
  gl_renderer_pass_force_refuse(0);
  // A plain pass must hold the last present's area.
  s_present_crop_dx = 8;
  s_present_crop_dy = 0;
  s_present_crop_w = 64;
  s_present_crop_h = 64;
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 64, 1, 1, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "present_crop");
  s_present_crop_w = s_present_crop_h = 0;
  // Adding to a generation needs one written for this rectangle.
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 64, 0, 1, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "generation_state");
  // A new generation must have the history's size.
  history(32, 32);
  EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 64, 1, 1, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason, "capture_size");
  EXPECT_EQ(s_pass_active, 0);
}

TEST_F(GlRenderPass, BeginAndEndLeaveEverythingAsItWasAndReuseTheBackup) {
  // The variable must be set before s_pass_verify goes back to -1; the other way round an earlier
  // answer could still be in use.
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  s_pass_verify = -1;
  // Must equal the rectangle passed to begin, or the new generation is refused with capture_size.
  history(64, 48);
  const Snapshot before = snapshot(vram);
  // Nothing drawn: bit-identical, verified.
  ASSERT_EQ(gl_renderer_pass_begin(100, 50, 64, 48, 1, 2, 0), 1);
  EXPECT_EQ(s_pgen[s_pgen_write].frames, 2u);
  // Opening a generation already stores one image, the current picture at phase 0. Images from
  // passes come after it.
  EXPECT_EQ(s_pgen[s_pgen_write].tex_count, 1);
  gl_renderer_pass_end(0, 0);
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  EXPECT_TRUE(snapshot(vram) == before);
  // Drawing inside: restored, and the second begin of the rectangle reuses
  // the backup.
  const uint64_t reused = gl_renderer_pass_backups_reused();
  // Together with the reuse counter this shows that the second begin found its backup and
  // allocated nothing new.
  const uint64_t allocs = s_pass_allocs;
  ASSERT_EQ(gl_renderer_pass_begin(100, 50, 64, 48, 0, 2, 1), 1);
  EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
  EXPECT_EQ(s_pass_allocs, allocs);
  fill(100, 50, 32, 16, 0x7C00);
  // Written as a single word besides the fill, so that the rollback is checked for both ways of
  // changing VRAM. The pixel lies inside the filled area.
  GL_BACKEND.vram_write(110, 60, 0x1234);
  gl_renderer_pass_end(0x8000, 1);  // kept: the generation gains an image
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
  EXPECT_TRUE(snapshot(vram) == before);
  EXPECT_EQ(s_pgen[s_pgen_write].tex_count, 2);
  EXPECT_EQ(s_pgen[s_pgen_write].tex_value[1], 0x8000u);
  // Keep 0 adds nothing and still rolls back.
  ASSERT_EQ(gl_renderer_pass_begin(100, 50, 64, 48, 0, 2, 1), 1);
  fill(100, 50, 64, 48, 0x001F);
  gl_renderer_pass_end(0x4000, 0);
  EXPECT_EQ(s_pgen[s_pgen_write].tex_count, 2);
  EXPECT_TRUE(snapshot(vram) == before);
  // A phase below the last goes before it; image 0 stays first.
  ASSERT_EQ(gl_renderer_pass_begin(100, 50, 64, 48, 0, 2, 1), 1);
  gl_renderer_pass_end(0x4000, 1);
  const PassGenEntry& e = s_pgen[s_pgen_write];
  // An ASSERT, because the reads below index up to 2.
  ASSERT_EQ(e.tex_count, 3);
  EXPECT_EQ(e.tex_value[0], 0u);
  EXPECT_EQ(e.tex_value[1], 0x4000u);
  EXPECT_EQ(e.tex_value[2], 0x8000u);
  uint64_t bytes = 0;
  EXPECT_GE(gl_renderer_pass_image_textures(&bytes), 3u);
  // Three images of 64x48 at four bytes a pixel are 36864 bytes. The checks use a lower bound
  // because the renderer may hold further textures.
  EXPECT_GE(bytes, 3u * 64 * 48 * 4);
  unsetenv("PSX_RENDER_PASS_VERIFY");
}

TEST_F(GlRenderPass, ALocalViewEndOutsideALocalViewChangesNothing) {
  history(64, 64);
  ASSERT_EQ(gl_renderer_pass_begin(0, 0, 64, 64, 1, 1, 0), 1);
  // The end of a local view must not close a plain pass. It answers 0, and the pass can still be
  // ended by its own call.
  EXPECT_EQ(gl_renderer_local_view_end(1), 0);
  EXPECT_EQ(s_pass_active, 1);
  gl_renderer_pass_end(0, 0);
  EXPECT_EQ(s_pass_active, 0);
  EXPECT_EQ(gl_renderer_local_view_end(1), 0);
  // A committed local view keeps its colour on the surface.
  s_cpu_auth_dual.store(1);
  ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 64, 64), 1);
  // 0x03E0 is full green: VRAM words hold five bits per channel with red lowest.
  fill(0, 0, 64, 64, 0x03E0);
  const uint64_t commits = s_local_commits;
  EXPECT_EQ(gl_renderer_local_view_end(1), 1);
  EXPECT_EQ(s_local_commits, commits + 1);
  s_cpu_auth_dual.store(0);
  std::vector<uint8_t> px(4);
  // Reads the renderer's own surface at (8, 8), inside the rectangle. The commit is proved by the
  // pixel as well as by the counter, and the default binding is put back afterwards.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
  p_glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  EXPECT_EQ(px[0], 0);
  EXPECT_GT(px[1], 200);
}

TEST_F(GlRenderPass, DumpFoldersMustLieInsideTheDebugOutputFolder) {
  // The process number keeps test programs running at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("gl_rp_dump_" + std::to_string(getpid()));
  fs::create_directories(root / "dumps");
  debug_server_set_output_dir(root.string().c_str());
  EXPECT_EQ(gl_renderer_pass_dump_arm("dumps", 3), 1);
  EXPECT_EQ(s_pdump_left, 3);
  EXPECT_EQ(std::string(s_pdump_dir), (root / "dumps").string());
  // Arming with a count of 0 is refused and also cancels the dump that was armed before.
  EXPECT_EQ(gl_renderer_pass_dump_arm("dumps", 0), 0);
  EXPECT_EQ(s_pdump_left, 0);
  for (const char* bad : {"../x", "dumps/../../x", "/tmp", "missing", ""}) {
    // Armed with a good folder first, so the zero below shows that a refused path cancels the
    // earlier dump and does not leave it running.
    EXPECT_EQ(gl_renderer_pass_dump_arm("dumps", 2), 1);
    EXPECT_EQ(gl_renderer_pass_dump_arm(bad, 2), 0) << bad;
    EXPECT_EQ(s_pdump_left, 0) << bad;
    EXPECT_EQ(gl_renderer_stereo_dump_arm(bad, 2), 0) << bad;
  }
  // A link inside the output folder does not lead out of it.
  fs::create_directory_symlink(fs::temp_directory_path(), root / "out");
  EXPECT_EQ(gl_renderer_stereo_dump_arm("out", 2), 0);
  // A count above the limit is accepted and cut to 100, unlike the debug command, which answers an
  // error for 101.
  EXPECT_EQ(gl_renderer_stereo_dump_arm("dumps", 500), 1);
  EXPECT_EQ(s_stereo_dump_left, 100);
  // Disarms the stereo dump, and the output folder is cleared next, before the directory is
  // deleted. remove_all deletes the link itself and not the folder it points to.
  gl_renderer_stereo_reset();
  debug_server_set_output_dir(nullptr);
  fs::remove_all(root);
}

// ---- stereo pairs ----------------------------------------------------------------------------

TEST_F(GlRenderPass, TwoEyePassesPublishAndReadBackAsTheEyes) {
  const Snapshot before = snapshot(vram);
  const int x = 64, y = 32, w = 40, h = 24;
  const uint16_t colour[2] = {0x001F, 0x7C00};  // red, blue
  gl_renderer_stereo_stage_reset();
  for (int e = 0; e < 2; e++) {
    ASSERT_EQ(gl_renderer_stereo_begin(x, y, w, h, 1), 1);
    fill(x, y, w, h, colour[e]);
    ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
    // The eye's image is taken before VRAM is rolled back, so the second eye starts from the same
    // picture as the first.
    EXPECT_TRUE(snapshot(vram) == before) << "eye " << e;
  }
  const int32_t views[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(gl_renderer_stereo_publish(7, 1234, views), 1);
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.serial, 7u);
  EXPECT_EQ(d.cycle, 1234u);
  EXPECT_EQ(d.valid, 1u);
  // Publishing takes the staged eyes with it. A readback or another publish needs both eyes staged
  // again.
  EXPECT_EQ(d.staged_mask, 0u);
  EXPECT_EQ(d.left_w, uint32_t(w));
  EXPECT_EQ(d.left_h, uint32_t(h));
  // The six view numbers, 24 bytes, are stored with the pair.
  EXPECT_EQ(memcmp(s_stereo_pair[s_stereo_current].metadata, views, 24), 0);
  // The staged pair is read back; stage the same pair again.
  for (int e = 0; e < 2; e++) {
    ASSERT_EQ(gl_renderer_stereo_begin(x, y, w, h, 1), 1);
    fill(x, y, w, h, colour[e]);
    ASSERT_EQ(gl_renderer_stereo_end(e, 1), 1);
  }
  // The eyes are stacked, left above right: 40 wide, 48 rows, four bytes a pixel, 7680 bytes.
  std::vector<uint8_t> out(size_t(w) * 2 * h * 4, 0);
  EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(w, 0, out.data()), 0);
  // One column wider than VRAM. The buffer is far too small for this size, so the refusal has to
  // come before anything is written.
  EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(1025, h, out.data()), 0);
  ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(w, h, out.data()), 1);
  for (int r = 0; r < 2 * h; r++)
    for (int c = 0; c < w; c++) {
      const uint8_t* p = &out[(size_t(r) * w + c) * 4];
      // Rows 0 to 23 belong to eye 0 (red), rows 24 to 47 to eye 1 (blue). Testing both channels
      // for each pixel also catches swapped or mixed eyes.
      const int eye = r < h ? 0 : 1;
      ASSERT_EQ(p[0] > 200, eye == 0) << r << "," << c;
      ASSERT_EQ(p[2] > 200, eye == 1) << r << "," << c;
    }
  // One eye only: not published, the old pair stays.
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(gl_renderer_stereo_begin(x, y, w, h, 1), 1);
  ASSERT_EQ(gl_renderer_stereo_end(0, 1), 1);
  EXPECT_EQ(gl_renderer_stereo_publish(8, 9, nullptr), 0);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.serial, 7u);
  // Bit 0 stands for eye 0. The refused publish leaves the staged eye in place, and the serial
  // stays 7.
  EXPECT_EQ(d.staged_mask, 1u);
  EXPECT_TRUE(snapshot(vram) == before);
}

TEST_F(GlRenderPass, EyeEndsWithoutKeepOrWithABadEyeRestore) {
  const Snapshot before = snapshot(vram);
  // Keep 0 is a normal end that stages nothing, so it returns 1. An eye outside 0 and 1 returns 0,
  // yet the transaction must still be closed and rolled back.
  const struct {
    int eye, keep, result;
  } cases[] = {{1, 0, 1}, {2, 1, 0}, {-1, 1, 0}};
  for (const auto& c : cases) {
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(gl_renderer_stereo_begin(10, 10, 50, 40, 0), 1);
    // Covers 128x128 from the origin, while the pass holds only 50x40 at (10, 10).
    fill(0, 0, 128, 128, 0x7FFF);
    EXPECT_EQ(gl_renderer_stereo_end(c.eye, c.keep), c.result) << c.eye << " " << c.keep;
    EXPECT_EQ(s_pass_active, 0);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.staged_mask, 0u);
  }
  EXPECT_EQ(gl_renderer_stereo_end(0, 1), 0);  // no pass active
  // The fill outside the rectangle was journaled and undone too.
  EXPECT_TRUE(snapshot(vram) == before);
}

TEST_F(GlRenderPass, PresentationModesAndReset) {
  EXPECT_EQ(gl_renderer_stereo_set_presentation(-1), 0);
  EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
  GlStereoDiag d{};
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.mode, 0u);
  EXPECT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.mode, 1u);
  // Both settings share one mode: 0 for neither, 1 for stereo, 2 for the local pair. The local
  // pair therefore replaces stereo here, and switching it off gives 0, not stereo again.
  EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.mode, 2u);
  EXPECT_EQ(gl_renderer_local_pair_set_presentation(0), 1);
  gl_renderer_stereo_diag(&d);
  EXPECT_EQ(d.mode, 0u);
  // Room for two records of 48 bytes. A null buffer gives 0, and so does a valid one while nothing
  // has been captured.
  uint8_t records[2 * 48];
  EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 2), 0);
  EXPECT_EQ(gl_renderer_stereo_capture_records(records, 2), 0);
}

// ---- blending settings -----------------------------------------------------------------------

TEST_F(GlRenderPass, BlendingConfigurationsAndTheirLines) {
  // With no requested rate the host's 144 is used. A request of 30 is raised to the guest's 59.94,
  // and 120 is kept on a 60 Hz host. A guest rate of 0.5 or a request of 1200 disables blending.
  const struct {
    double host, requested, guest;
    int kind, enabled;
    double target;
    const char* line;
  } cases[] = {
      {144, 0, 59.94, 0, 1, 144.0,
       "tolvane: GL temporal frame blending enabled: 144.0 presents/s from 59.940 guest frames/s on the render thread "
       "(linear blend; no motion vectors)\n"},
      {144, 30, 59.94, 1, 1, 59.94,
       "tolvane: GL temporal frame blending enabled: 59.9 presents/s from 59.940 guest frames/s on the render thread "
       "(change-adaptive blend; no motion vectors)\n"},
      {60, 120, 59.94, 2, 1, 120.0,
       "tolvane: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s on the render thread "
       "(hold, in-between frames from render passes; no motion vectors)\n"},
      {144, 0, 0.5, 0, 0, 0.0, "tolvane: GL temporal frame blending disabled (host 144.0 Hz)\n"},
      {144, 1200, 59.94, 0, 0, 0.0, "tolvane: GL temporal frame blending disabled (host 144.0 Hz)\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, c.host, c.requested, c.guest, c.kind);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    int enabled = -1;
    double presents = -1;
    // The outputs that are not needed are passed as null.
    gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &presents, nullptr);
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_NEAR(presents, c.target, 1e-9);
    EXPECT_EQ(s_interp_hold, c.kind == 2 ? 1 : 0);
    EXPECT_EQ(s_interp_blend_mode, c.kind == 1 ? 1 : 0);
  }
  // The same configuration twice keeps the history; another starts it again.
  ::testing::internal::CaptureStdout();
  gl_renderer_set_interpolation(1, 144, 0, 59.94, 0);
  s_interp_valid = 2;
  // Only the kind of blend differs from the call before, and that keeps the history. The next call
  // changes the requested rate, which drops it.
  gl_renderer_set_interpolation(1, 144, 0, 59.94, 1);
  EXPECT_EQ(s_interp_valid, 2);
  gl_renderer_set_interpolation(1, 144, 120, 59.94, 1);
  EXPECT_EQ(s_interp_valid, 0);
  (void)::testing::internal::GetCapturedStdout();
  // Suspension: a change starts the history again; cadence follows it.
  s_interp_valid = 2;
  // Already not suspended, so this is no change and the history stays.
  gl_renderer_set_interpolation_suspended(0);
  EXPECT_EQ(s_interp_valid, 2);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
  gl_renderer_set_interpolation_suspended(1);
  EXPECT_EQ(s_interp_valid, 0);
  EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
  gl_renderer_set_interpolation_suspended(0);
  ::testing::internal::CaptureStdout();
  gl_renderer_set_interpolation_source(1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "tolvane: GL temporal blending follows guest frame flips (flip-aware source)\n");
  int source = -1;
  gl_renderer_interpolation_source_diag(&source, nullptr, nullptr, nullptr);
  EXPECT_EQ(source, 1);
  gl_renderer_set_interpolation_source(0);
}

TEST_F(GlRenderPass, AWidePresentForAnOriginWithoutASurfaceIsRefused) {
  glb_wide_configure(368, 24);
  glb_wide_set_target(0);
  // Leaves the wide width set but no target, so the refusal below comes from the missing surface
  // and not from wide mode being off.
  glb_wide_disable_target();
  EXPECT_GT(g_wide_w, 0);
  EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, 240, 0), 0);
  glb_wide_configure(0, 0);
  g_wide_w = 0;
  // With a width of 0 even origin 0, the one targeted above, is refused.
  EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 0);
}

}  // namespace

namespace {

// Without a headset the real bridge takes nothing: the mods' calls reach it
// and only its refusals come back (turning it off is always accepted).
TEST_F(GlRenderPass, TheBridgeWithoutAHeadsetRefusesTheModsCalls) {
  // A refused enable needs no cleanup, yet switching off is still accepted, so a mod can always do
  // it.
  EXPECT_EQ(psx_mod_openxr_enable(1), 0);
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 0);
  EXPECT_EQ(psx_mod_openxr_quad(1.0, 1.0, 0.75), 0);
  VrViewRecord view{};
  EXPECT_EQ(psx_mod_openxr_view(0, &view), 0);
  // End is called although begin was refused; it has to answer 0 and not rely on an open frame.
  EXPECT_EQ(psx_mod_openxr_end(1), 0);
}

}  // namespace
