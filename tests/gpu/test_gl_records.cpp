// GL_RT_BACKEND's command records, captured by a test executor on the
// render thread's ring: every opcode's payload size and layout, the mode
// record of native-wide rendering, the drawing-area mirror, the direct
// path of a 24-bit display and of a record that cannot be reserved.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/host/host_osd.h"
#include "tests/gpu/gl_renderer_fixture.h"

namespace {

// One captured record. The payload is copied out because a test looks at it long after the
// executor has returned. bytes keeps the exact length, words the same data rounded up to whole
// 32-bit words.
struct Rec {
  uint16_t op, flags;
  std::vector<uint32_t> words;
  uint32_t bytes;
};

// Guards s_recs, which capture fills on the render thread while the tests empty and read it from
// their own.
std::mutex s_mu;
std::vector<Rec> s_recs;

// The executor handed to rt_start: it stores a record instead of drawing it. The word vector
// starts zeroed, so a length that is no multiple of 4 is padded with zeros: 6 bytes give 2 words,
// the upper half of the second being 0.
void capture(void*, const RtRecordHeader* h, const void* payload) {
  Rec r{h->opcode, h->flags, std::vector<uint32_t>((h->payload_bytes + 3) / 4), h->payload_bytes};
  std::memcpy(r.words.data(), payload, h->payload_bytes);
  std::lock_guard<std::mutex> lock(s_mu);
  s_recs.push_back(std::move(r));
}

// Makes no GL call and returns 1 whatever it is asked.
int no_ctx(void*, int) { return 1; }

// Runs the backend with recording on and capture at the far end of the ring. A queued operation
// therefore never reaches the GL surface; pixels change only when the backend takes its direct
// path, which is what the direct-path tests rely on.
struct GlRecords : GlRendererTest {
  void SetUp() override {
    GlRendererTest::SetUp();
    // A fatal failure inside the base SetUp only returns from that function, so it has to be
    // looked for here before the thread is started.
    if (HasFatalFailure()) return;
    RtConfig c{1u << 20, 2, capture, no_ctx, nullptr, nullptr};
    ASSERT_EQ(rt_start(&c), 1);
    gl_rth_seed_mirrors();
    s_rth_on = 1;
    // Emptied last, so that each test counts from zero records.
    std::lock_guard<std::mutex> lock(s_mu);
    s_recs.clear();
  }
  // The release comes first because a test may end with the context still held, as the 24-bit one
  // does. Recording is switched off before the thread behind it stops.
  void TearDown() override {
    rt_release();
    s_rth_on = 0;
    rt_stop();
    gl_renderer_set_dual_raster(1);
    gl_renderer_release_context();
  }
  // What the thread executed so far (acquiring drains the ring).
  static std::vector<Rec> taken() {
    // The swap leaves s_recs empty, so each call returns only what was recorded since the one
    // before. The release also ends a hold the test already had.
    rt_acquire("test");
    rt_release();
    std::lock_guard<std::mutex> lock(s_mu);
    std::vector<Rec> out;
    out.swap(s_recs);
    return out;
  }
};

// The calls below and the rows of want run in the same order and are compared by index, so a new
// call needs its row at the same position. The arguments mostly differ from each other, so two
// swapped fields show up as wrong words.
TEST_F(GlRecords, EveryOpcodeHasItsPayload) {
  const GpuRenderBackend& b = GL_RT_BACKEND;
  EXPECT_STREQ(b.name, "opengl");
  struct Case {
    uint16_t op;
    uint32_t bytes;
    std::vector<uint32_t> words;  // leading payload words
  };
  b.set_semi_transparency(1, 2);
  b.set_mask_bits(1, 0);
  b.set_texture_window(0xABCDE);
  b.set_color_modulation(10, 20, 30, 1);
  b.set_precise_triangle(1, 1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16, 6 << 16);
  b.set_perspective_triangle(1, 0.5f, 0.25f, 2.0f);
  b.fill_rect(1, 2, 3, 4, 0x8421);
  b.copy_rect(1, 2, 3, 4, 5, 6);
  b.draw_flat_triangle(1, 2, 3, 4, 5, 6, 0x7FFF);
  b.draw_gouraud_triangle(1, 2, 0x112233, 3, 4, 0x445566, 5, 6, 0x778899);
  b.draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  b.draw_shaded_textured_triangle(1, 2, 3, 4, 0x101010, 5, 6, 7, 8, 0x202020, 9, 10, 11, 12, 0x303030, 13, 14, 15,
                                  1);
  b.draw_flat_rect(1, 2, 3, 4, 0x1234);
  b.draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 9);
  b.draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
  b.draw_line(1, 2, 3, 4, 0xFFEEDD);
  b.draw_shaded_line(1, 2, 0x111111, 3, 4, 0x222222);
  b.vram_write(5, 6, 0xBEEF);
  // 3x2 pixels of 16 bits are 12 bytes behind four header words, 28 in all. Two pixels share a
  // word with the first in the low half: 1 and 2 become 1 | 2 << 16.
  const uint16_t px[6] = {1, 2, 3, 4, 5, 6};
  b.vram_transfer_in(7, 8, 3, 2, px);
  b.vram_transfer_in(7, 8, 0, 2, px);  // empty: the header words alone
  b.set_draw_area(1, 2, 300, 200);
  b.set_draw_offset(-3, 4);
  b.wide_configure(400, 40);
  b.wide_set_view(1, 2, 3, 4);
  b.wide_set_target(320);
  b.wide_disable_target();
  b.wide_clear(320, 1, 2, 0x7C00);
  b.wide_clear_margins(320, 1, 2, 0x03E0, 3);
  b.set_depth_triangle(1, 1000.0f, 2000.0f, 3000.0f);
  b.hd_texture_note(1, 2, 3, 4, 5, 6, 7);
  // Recorded as 1, not 5: the payload says only whether dithering is on.
  b.set_dither(5);
  b.wide_feedback_rect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, -1);
  gl_renderer_note_wide_triangle_recovery(1);
  // The parameters land from word 11 on and their count in word 19 of the fixed 20-word payload,
  // so 320, the third, is expected in word 13.
  const uint32_t params[6] = {0, 0, 320, 240, 1, 0};
  EXPECT_EQ(rth_record_present(31, 6, params), 1);
  // The bit pattern of a float, which is how the records carry it.
  auto f = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
  };
  const std::vector<Case> want = {
      {1, 8, {1, 2}},
      {2, 8, {1, 0}},
      {3, 4, {0xABCDE}},
      {4, 16, {10, 20, 30, 1}},
      {5, 28, {1, 1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16, 6 << 16}},
      {6, 16, {1, f(0.5f), f(0.25f), f(2.0f)}},
      {7, 20, {1, 2, 3, 4, 0x8421}},
      {8, 24, {1, 2, 3, 4, 5, 6}},
      {9, 28, {1, 2, 3, 4, 5, 6, 0x7FFF}},
      {10, 36, {1, 2, 0x112233, 3, 4, 0x445566, 5, 6, 0x778899}},
      {11, 60, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {12, 76, {1, 2, 3, 4, 0x101010, 5, 6, 7, 8, 0x202020, 9, 10, 11, 12, 0x303030, 13, 14, 15, 1}},
      {13, 20, {1, 2, 3, 4, 0x1234}},
      {14, 36, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {15, 44, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {16, 20, {1, 2, 3, 4, 0xFFEEDD}},
      {17, 24, {1, 2, 0x111111, 3, 4, 0x222222}},
      {18, 12, {5, 6, 0xBEEF}},
      {19, 28, {7, 8, 3, 2, 1 | 2 << 16, 3 | 4 << 16, 5 | 6 << 16}},
      {19, 16, {7, 8, 0, 2}},
      {20, 16, {1, 2, 300, 200}},
      {21, 8, {uint32_t(-3), 4}},
      {33, 12, {0, 0, 0}},  // native-wide is on from here: the mode record first
      {22, 8, {400, 40}},
      {23, 16, {1, 2, 3, 4}},
      {24, 4, {320}},
      {25, 4, {0}},
      {26, 16, {320, 1, 2, 0x7C00}},
      {27, 20, {320, 1, 2, 0x03E0, 3}},
      {39, 16, {1, f(1000.0f), f(2000.0f), f(3000.0f)}},
      {40, 28, {1, 2, 3, 4, 5, 6, 7}},
      {41, 4, {1}},
      {42, 48, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, uint32_t(-1)}},
      {29, 4, {1}},
      {31, 80, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 320, 240, 1, 0, 0, 0, 6}},
  };
  const std::vector<Rec> got = taken();
  // Fatal, because the loop below indexes got by the rows of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(got[i].op, want[i].op) << i;
    EXPECT_EQ(got[i].bytes, want[i].bytes) << "opcode " << want[i].op;
    // Bounded by both lengths: a payload that came out too short fails the size check above
    // without being read past its end.
    for (size_t k = 0; k < want[i].words.size() && k < got[i].words.size(); k++)
      EXPECT_EQ(got[i].words[k], want[i].words[k]) << "opcode " << want[i].op << " word " << k;
  }
  // The wide mirrors followed: a surface for 320, none current.
  EXPECT_EQ(s_rthm_wide_w, 400);
  EXPECT_EQ(s_rthm_base[0], 320);
  EXPECT_EQ(s_rthm_cur, 0);
}

// The image follows the 80 fixed bytes as 32-bit pixels, so its first pixel is word 20. A 100x20
// image would make 80 + 8000 = 8080 bytes.
TEST_F(GlRecords, APresentCarriesTheOverlayImages) {
  host_osd_push("overlay", 5000);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_TRUE(host_osd_image(&px, &w, &h));
  const uint32_t params[4] = {0, 40, 0, 0};
  EXPECT_EQ(rth_record_present(32, 4, params), 1);
  const std::vector<Rec> got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].op, 32);
  EXPECT_EQ(got[0].bytes, 80u + 4u * uint32_t(w) * uint32_t(h));
  EXPECT_EQ(got[0].words[1] & 1u, 1u);
  EXPECT_EQ(got[0].words[2], uint32_t(w));
  EXPECT_EQ(got[0].words[6], uint32_t(h));
  EXPECT_EQ(got[0].words[19], 4u);
  EXPECT_EQ(got[0].words[20], px[0]);
  // Only now, as px was handed out by the OSD and has just been read.
  host_osd_reset();
}

// Linked without the host nothing fills the renderer's hooks: a present
// then records no overlay, no OSD present and a rewind strip slid out, even
// while the host's OSD (unreachable) has a message up.
TEST_F(GlRecords, WithoutTheHostsHooksAPresentCarriesNoOverlay) {
  const GpuHostHooks saved = g_gpu_host_hooks;
  g_gpu_host_hooks = GpuHostHooks{};
  host_osd_push("overlay", 5000);
  const uint32_t params[4] = {0, 40, 0, 0};
  EXPECT_EQ(rth_record_present(32, 4, params), 1);
  // The hooks go back before the first assertion on the record, since a fatal one leaves the
  // function and would leave later tests without them.
  g_gpu_host_hooks = saved;
  host_osd_reset();
  const std::vector<Rec> got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, 80u);
  // The words ahead of the parameters; word 12 below is the second parameter, 40.
  for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) EXPECT_EQ(got[0].words[k], 0u) << "word " << k;
  EXPECT_EQ(got[0].words[12], 40u);
  EXPECT_EQ(got[0].words[19], 4u);
}

TEST_F(GlRecords, ModeRecordOnlyWithNativeWideAndOnChange) {
  const GpuRenderBackend& b = GL_RT_BACKEND;
  b.set_dither(1);
  std::vector<Rec> got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].op, 41);  // native-wide off: no mode record
  b.wide_configure(400, 40);
  b.set_dither(0);
  got = taken();
  // Three records for two calls: the mode record goes in once, ahead of the first, and is not
  // repeated for the second.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].op, 33);
  EXPECT_EQ(got[1].op, 22);
  EXPECT_EQ(got[2].op, 41);
  // A change of the engine's values (as one would) writes it again.
  s_rthe_vp_w = 7;
  b.set_dither(1);
  got = taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].op, 33);
}

TEST_F(GlRecords, DrawAreaFromTheMirror) {
  const GpuRenderBackend& b = GL_RT_BACKEND;
  b.set_draw_area(10, 20, 300, 200);
  int a[4] = {0, 0, 0, 0};
  // Read without draining the ring. The executor only stores the area, so these values can come
  // only from the recording side.
  b.get_draw_area(&a[0], &a[1], &a[2], &a[3]);
  EXPECT_EQ(a[0], 10);
  EXPECT_EQ(a[1], 20);
  EXPECT_EQ(a[2], 300);
  EXPECT_EQ(a[3], 200);
  EXPECT_EQ(b.scale(), 1);
}

TEST_F(GlRecords, ATwentyFourBitDisplayRunsEverythingDirectlyAndStaysHeld) {
  // Command 0x08 in the top byte sets the display mode, and bit 4 of it selects 24-bit colour.
  gpu_write_gp1(0x08000010u);  // 24-bit colour
  ASSERT_TRUE(gpu_display_is_depth24());
  const GpuRenderBackend& b = GL_RT_BACKEND;
  b.fill_rect(0, 0, 16, 16, 0x001F);
  EXPECT_TRUE(rt_held());
  b.set_dither(1);
  EXPECT_TRUE(rt_held());
  // Nothing reached the ring; the fill is on the surface.
  {
    // s_recs is read in place because taken() would release the context whose hold is being
    // tested.
    std::lock_guard<std::mutex> lock(s_mu);
    EXPECT_TRUE(s_recs.empty());
  }
  std::vector<uint16_t> words(1024 * 512);
  ASSERT_TRUE(gl_renderer_read_surface(words.data()));
  // The pixel at x 5, y 5 of the 1024-wide surface, inside the 16x16 fill.
  EXPECT_EQ(words[5 * 1024 + 5], 0x001F);
  gpu_write_gp1(0x08000000u);
}

// A fixed-size record that cannot be reserved (here: another reservation
// is open) is not lost: the context comes back, the drawing runs directly
// and is counted.
TEST_F(GlRecords, AFailedReservationRunsTheOperationDirectly) {
  const uint64_t failed = s_rth_record_failed;
  // Left open on purpose until rt_cmd_commit below, so the fill finds no room to reserve its own
  // record.
  ASSERT_NE(rt_cmd_begin(1, 0, 4), nullptr);
  GL_RT_BACKEND.fill_rect(32, 16, 8, 8, 0x03E0);
  EXPECT_EQ(s_rth_record_failed, failed + 1);
  EXPECT_TRUE(rt_held());
  RtAcquireEvent ev[64];
  const int n = rt_acquire_events(ev, 64);
  ASSERT_GE(n, 1);
  // The newest event is the last one, and it names the failed record as the cause of the acquire.
  EXPECT_STREQ(ev[n - 1].reason, "record_failed");
  // Closed before taken() so that this record can reach the executor, where it is expected as the
  // only one.
  rt_cmd_commit();
  std::vector<uint16_t> words(1024 * 512);
  ASSERT_TRUE(gl_renderer_read_surface(words.data()));
  // Row 20, column 36: inside the 8x8 fill, which covers x 32 to 39 and y 16 to 23.
  EXPECT_EQ(words[20 * 1024 + 36], 0x03E0);
  rt_release();
  const std::vector<Rec> got = taken();
  ASSERT_EQ(got.size(), 1u) << "only the open reservation reached the ring";
  EXPECT_EQ(got[0].op, 1);
}

// Drives rthf_resume by hand-set state instead of real frames, first without timer queries and
// then with them.
TEST_F(GlRecords, FrameTimingResumeLeavesThePauseOut) {
  s_rthf = RthFrameTiming{};
  rthf_resume();  // nothing open: nothing
  EXPECT_EQ(s_rthf.excluded_ns, 0u);
  s_rthf.open = 1;
  s_rthf.paused = 1;
  // A pause that began 2 ms ago. The clock runs on until the resume, so the excluded time is
  // checked as at least 2000000 ns.
  s_rthf.pause_ns = rt_now_ns() - 2000000;
  s_rthf.saved_swap_ns = 1234;
  rthf_resume();
  EXPECT_EQ(s_rthf.paused, 0);
  EXPECT_GE(s_rthf.excluded_ns, 2000000u);
  EXPECT_EQ(s_rthf.swap_ns, 1234u);
  // With timer queries the next segment starts; a fifth taints the frame.
  p_glGenQueries(32, &s_rthf.queries[0][0]);
  s_rthf.use_queries = 1;
  s_rthf.head = 9;
  s_rthf.segment = 1;
  s_rthf.paused = 1;
  rthf_resume();
  EXPECT_EQ(s_rthf.segment, 2);
  EXPECT_EQ(s_rthf.tainted, 0);
  // Ends the query the resume began; GL allows one active GL_TIME_ELAPSED query at a time, so the
  // next resume could not start another.
  p_glEndQuery(GL_TIME_ELAPSED);
  s_rthf.segment = 4;
  s_rthf.paused = 1;
  rthf_resume();
  EXPECT_EQ(s_rthf.tainted, 1);
  EXPECT_EQ(s_rthf.segment, 4);
  // The tainted resume must leave a query running too: ending one when none is active raises
  // GL_INVALID_OPERATION, which the next check would catch.
  p_glEndQuery(GL_TIME_ELAPSED);
  EXPECT_EQ(p_glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // Before the reset below, which wipes the query names.
  p_glDeleteQueries(32, &s_rthf.queries[0][0]);
  s_rthf = RthFrameTiming{};
}

}  // namespace
