// Render-pass transactions and pairs over the software renderer: the guest
// program's drawing routine re-run inside passes, with a scripted renderer
// standing in for the OpenGL side (it answers availability, copies the pass
// rectangle of VRAM out at the end as the image, and stages stereo eyes).
// The OpenGL renderer's passes are tested in test_gl_render_pass_guest.cpp.
#include "net/netplay/netplay.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/debug/frame_trace.h"
#include "runtime/host/host_mod_requests.h"
#include "runtime/platform/host_time.h"
#include "runtime/gpu/render_pass.h"
#include "tests/gpu/render_pass_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using namespace rp_test;

// Read once per process by the transactions, so set before any pass runs.
const bool s_env = (setenv("PSX_RENDER_PASS_WATCHDOG", "1000", 1), setenv("PSX_RENDER_PASS_VERIFY", "1", 1), true);

// The scripted side and the tests talk through one global of this type: the tests set the answers,
// the callbacks record what happened, and SetUp replaces the whole object so nothing carries over
// from one test to the next.
struct FakeRenderer {
  // Answers to the four availability questions, by index: 0 plain pass, 1 stereo, 2 local view, 3
  // local pair. Zero means available; another value comes back as the status, as with avail[0] = 2
  // giving pass status 2.
  int avail[4] = {0, 0, 0, 0};
  int begin_ok = 1;
  int active = 0;
  // Kept from the begin call because the end callbacks get no rectangle of their own, and
  // capture() needs one.
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<uint16_t> image;  // the last kept pass or eye image
  uint32_t last_phase = 0;
  // One bit per staged eye, bit 0 for eye 0 and bit 1 for eye 1, so 3 means a full pair.
  int mask = 0;
  int published = 0;
  uint64_t leaks = 0;
  int reuse_asked = 0;
};
FakeRenderer g_fake;

// Copies the pass rectangle out of VRAM, which is 1024 pixels of 16 bits to a row, into a tightly
// packed image of w by h. It has to run in the end callback, while VRAM still holds what the pass
// drew; after the restore the picture would be gone and the tests could no longer look at it.
void capture() {
  g_fake.image.assign((size_t)g_fake.w * g_fake.h, 0);
  for (int r = 0; r < g_fake.h; r++)
    std::memcpy(&g_fake.image[(size_t)r * g_fake.w], &vram[(g_fake.y + r) * 1024 + g_fake.x], 2 * (size_t)g_fake.w);
}
// Common begin for all four kinds of pass. A second begin while one is open is refused, so a
// transaction that failed to close its pass would make the next one fail here.
int fk_begin(int x, int y, int w, int h, int reuse) {
  if (!g_fake.begin_ok || g_fake.active) return 0;
  g_fake.active = 1;
  g_fake.x = x, g_fake.y = y, g_fake.w = w, g_fake.h = h;
  // Adds up how often a begin came with the reuse flag set, rather than remembering just the last
  // one.
  g_fake.reuse_asked += reuse;
  return 1;
}
const RenderPassRendererOps kFakeOps = [] {
  RenderPassRendererOps o{};
  o.pass_unavailable = [] { return g_fake.avail[0]; };
  o.stereo_unavailable = [] { return g_fake.avail[1]; };
  o.local_view_unavailable = [] { return g_fake.avail[2]; };
  o.local_pair_unavailable = [] { return g_fake.avail[3]; };
  // This begin has two more parameters than the others; they are dropped so that all kinds share
  // fk_begin.
  o.pass_begin = [](int x, int y, int w, int h, int, uint32_t, int reuse) { return fk_begin(x, y, w, h, reuse); };
  o.stereo_begin = fk_begin;
  o.local_pair_begin = fk_begin;
  o.local_view_begin = [](int x, int y, int w, int h) { return fk_begin(x, y, w, h, 0); };
  // The image is taken before the pass is marked closed. With keep at 0 the image of an earlier
  // kept pass stays, while the phase is recorded either way.
  o.pass_end = [](uint32_t phase, int keep) {
    if (keep) capture();
    g_fake.last_phase = phase;
    g_fake.active = 0;
  };
  // Closes the pass first, so that even an eye number above 1, which is answered with 0, leaves no
  // pass open. A kept eye overwrites the image, so after a pair the image is that of the eye that
  // ended last.
  o.stereo_end = [](int eye, int keep) {
    g_fake.active = 0;
    if (eye > 1) return 0;
    if (keep) {
      capture();
      g_fake.mask |= 1 << eye;
    }
    return 1;
  };
  // Reports whether a local view was really open, and takes no image.
  o.local_view_end = [](int) {
    int was = g_fake.active;
    g_fake.active = 0;
    return was;
  };
  o.pass_leaks = [] { return g_fake.leaks; };
  o.stereo_stage_reset = [] { g_fake.mask = 0; };
  // Publishes when both eyes are staged (mask 3) and then clears the mask, so one pair cannot be
  // published twice. With just the first eye staged the mask is 1 and the answer is 0.
  o.stereo_publish = [](uint64_t, uint64_t, const int32_t[2][3]) {
    if (g_fake.mask != 3) return 0;
    g_fake.published++;
    g_fake.mask = 0;
    return 1;
  };
  return o;
}();

// Callback that draws nothing and returns 0. It serves as the callback of a nested pass that is
// expected to be refused.
int decline(CPUState*, void*, uint32_t) { return 0; }

// Boots the guest program afresh for each test, with the scripted renderer installed and netplay
// off. The tests then run the program's own routines through the addresses in spans.
class RenderPassGuest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KESTROVA_GUEST_ENABLED
    // Skipping in SetUp also keeps the test body from running, so no test sees an unbooted
    // machine. TearDown still runs.
    GTEST_SKIP() << "guest toolchain not available";
#endif
    g_fake = FakeRenderer{};
    render_pass_set_renderer(&kFakeOps);
    psx_netplay_set_active_for_test(0, 0);
    std::string why;
    // A fatal failure here keeps the test body from running, and the reason text goes into the
    // message.
    ASSERT_TRUE(boot_program(&c, &spans, &why)) << why;
  }
  void TearDown() override {
    psx_netplay_set_active_for_test(0, 0);
    // Takes the ops table away again so that no renderer stays installed between tests.
    render_pass_set_renderer(nullptr);
  }
  // Bundles the CPU with one span of guest code, the user data that draw_span and pair_span get in
  // these tests. The result must outlive the render call, since its address is what is passed on.
  Draw draw_of(uint32_t start, uint32_t end) { return Draw{&c, start, end}; }
  CPUState c{};
  Spans spans{};
};

TEST_F(RenderPassGuest, PlainPassDrawsTheMovedTriangleAndPutsEverythingBack) {
  const uint32_t count = ram32(kCount);
  ASSERT_EQ(count, 1u) << "main drew once";
  // Taken before the pass and compared after it, which is how the tests show that the transaction
  // left no trace.
  const MachineImage before = machine_image(&c);
  Draw d = draw_of(spans.draw_start, spans.draw_end);
  // The fields are struct size, arg, x, y, w and h. For a plain pass arg is the phase in 65536ths
  // of the interval, so 32768 is the halfway point.
  RenderPassRequest r{16, 32768, 0, 0, 320, 240};
  ASSERT_EQ(psx_mod_render_pass(&c, &r, draw_span, &d), 1);
  EXPECT_EQ(g_fake.last_phase, 32768u);
  // The pass image holds the triangle at the position the callback set.
  ASSERT_EQ(g_fake.image.size(), 320u * 240u);
  // Row 64, column 204: four pixels in from the corner at (200, 60) that the callback set. 0x1F <<
  // 5 fills the green field of a 15-bit pixel and leaves red and blue at 0.
  EXPECT_EQ(g_fake.image[(60 + 4) * 320 + 200 + 4], 0x1F << 5) << "green inside the moved triangle";
  EXPECT_NE(g_fake.image[(50 + 4) * 320 + 100 + 4], 0) << "the one main drew stays";
  EXPECT_EQ(machine_image(&c).diff(before), "") << "CPU, RAM, scratchpad, timers, DMA, GPU and VRAM as before";
  // The guest routine counts its draws in RAM, so an unchanged count shows that the pass's own
  // increment was rolled back.
  EXPECT_EQ(ram32(kCount), count);
  RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 1u);
  EXPECT_EQ(s.spans_completed, 1u);
  EXPECT_EQ(s.verify_checks, 1u);
  EXPECT_EQ(s.verify_mismatch, 0u) << "the state hash after the restore matches";
  EXPECT_EQ(s.dropped[2], 2u) << "both root-counter writes were dropped";
  EXPECT_GT(s.last_span_cycles, 0u);
  // The active flag must be down again, or later code would still be treated as running inside a
  // pass.
  EXPECT_EQ(g_psx_render_pass_active, 0u);
}

// A device read cannot be undone the way RAM can, so the span is cut off at the read itself and
// control never comes back to the callback. That is why neither the completed nor the failed span
// counter moves.
TEST_F(RenderPassGuest, SpuStatusReadAbortsThePassAtTheRead) {
  const MachineImage before = machine_image(&c);
  Draw d = draw_of(spans.spu_start, spans.spu_end);
  RenderPassRequest r{16, 100, 0, 0, 64, 64};
  EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &d), 0);
  RenderPassStats s = stats();
  EXPECT_EQ(s.device_reads, 1u);
  // Address and width of the read that stopped the pass are kept, here a halfword at the SPU
  // status register.
  EXPECT_EQ(s.last_device_read, 0x1F801DAEu);
  EXPECT_EQ(s.last_device_read_width, 2u);
  EXPECT_EQ(s.faults, 1u);
  EXPECT_EQ(s.spans_completed + s.spans_failed, 0u) << "the span never returned";
  EXPECT_STREQ(s.last_refusal.reason, "device_read");
  EXPECT_EQ(s.verify_mismatch, 0u);
  EXPECT_EQ(machine_image(&c).diff(before), "");
  // An abort skips the rest of the callback, so the renderer must be closed on the abort path as
  // well.
  EXPECT_EQ(g_fake.active, 0) << "the renderer's pass was closed";
  EXPECT_EQ(psx_mod_render_pass_status(), 0) << "one fault does not disable";
}

// The span loops without end, so this returns at all just because the cycle limit of 1000, set in
// the environment above, cuts it off.
TEST_F(RenderPassGuest, EndlessSpanStopsAtTheLoweredWatchdog) {
  const MachineImage before = machine_image(&c);
  Draw d = draw_of(spans.loop_start, spans.loop_end);
  RenderPassRequest r{16, 100, 0, 0, 64, 64};
  EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &d), 0);
  RenderPassStats s = stats();
  EXPECT_EQ(s.watchdog, 1u);
  EXPECT_EQ(s.faults, 1u);
  EXPECT_EQ(s.watchdog_fired, 0u) << "cleared once the pass was accounted";
  // A loose bound on purpose: it tells the lowered limit from the default without relying on the
  // exact cycle at which the loop is stopped.
  EXPECT_LT(s.last_span_cycles, 100000u) << "stopped near 1000 cycles, far below the default 8,000,000";
  EXPECT_EQ(machine_image(&c).diff(before), "");
}

// Each abort counts one fault. After eight of them, status 3 refuses plain passes and stereo pairs
// alike, even for a span that would draw without trouble.
TEST_F(RenderPassGuest, EightFaultsDisablePassesUntilTheNextSession) {
  Draw d = draw_of(spans.spu_start, spans.spu_end);
  RenderPassRequest r{16, 100, 0, 0, 64, 64};
  for (int i = 0; i < 8; i++) EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &d), 0);
  EXPECT_EQ(stats().disabled, 1u);
  EXPECT_EQ(psx_mod_render_pass_status(), 3);
  EXPECT_EQ(psx_mod_render_stereo_status(), 3);
  // A good span, to show that the refusal comes from the disabled state and not from what is
  // drawn.
  Draw ok = draw_of(spans.draw_start, spans.draw_end);
  EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &ok), 0);
  EXPECT_EQ(stats().last_refusal.status, 3);
  // The same request that was refused with status 3 succeeds after the reset, so the fault state
  // belongs to the session.
  render_pass_reset_session();
  EXPECT_EQ(psx_mod_render_pass_status(), 0);
  EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &ok), 1);
}

// Every refusal: its status, its reason and the counter it moves.
TEST_F(RenderPassGuest, RefusalTable) {
  Draw d = draw_of(spans.draw_start, spans.draw_end);
  struct Case {
    const char* name;
    int kind;  // 0 plain, 1 local view, 2 stereo, 3 local pair
    // The second field is read by kind: a phase for a plain pass, a period for a stereo pair. A
    // local view takes 0 there, which a plain pass refuses.
    RenderPassRequest r;
    int netplay, busy;
    const char* reason;
    int status;
  };
  // VRAM is 1024 columns wide, so x = 1 with w = 1024 ends at 1025, one too far. The local view
  // with that rectangle is also outside netplay, yet its reason is "arguments": the arguments are
  // checked before the status, though status 4 is still recorded.
  const Case cases[] = {
      {"w 0", 0, {16, 100, 0, 0, 0, 64}, 0, 0, "arguments", 0},
      {"h 0", 0, {16, 100, 0, 0, 64, 0}, 0, 0, "arguments", 0},
      {"struct_size 15", 0, {15, 100, 0, 0, 64, 64}, 0, 0, "arguments", 0},
      {"arg 0", 0, {16, 0, 0, 0, 64, 64}, 0, 0, "arguments", 0},
      {"arg 65536", 0, {16, 65536, 0, 0, 64, 64}, 0, 0, "arguments", 0},
      {"period 9", 2, {16, 9, 0, 0, 64, 64}, 0, 0, "arguments", 0},
      {"x + w = 1025", 2, {16, 1, 1, 0, 1024, 64}, 0, 0, "arguments", 0},
      {"local view x + w = 1025", 1, {16, 0, 1, 0, 1024, 64}, 0, 0, "arguments", 4},
      {"local view outside netplay", 1, {16, 0, 0, 0, 64, 64}, 0, 0, "status", 4},
      {"local pair inside netplay", 3, {16, 1, 0, 0, 64, 64}, 1, 0, "status", 4},
      {"plain pass in netplay, not allowed", 0, {16, 100, 0, 0, 64, 64}, 1, 0, "status", 4},
      {"busy pass", 0, {16, 100, 0, 0, 64, 64}, 0, 1, "status", 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Set for each case, since the setting would otherwise carry over from the case before.
    psx_netplay_set_active_for_test(k.netplay, 0);
    // The counters keep growing through the table, so each case is compared with the values just
    // before it.
    const RenderPassStats s0 = stats();
    const RenderStereoStats p0 = stereo();
    // Starts at 1 so that a case whose kind matched no call below would fail instead of passing as
    // a refusal.
    int ok = 1;
    if (k.busy) {
      // A pass asked for from inside a running pass.
      struct Inner {
        CPUState* c;
        RenderPassRequest r;
        // Starts at -1, so an inner call that never ran differs from one that was refused with 0.
        int result;
      } in{&c, k.r, -1};
      RenderPassRequest outer{16, 100, 0, 0, 32, 32};
      g_fake.begin_ok = 1;
      psx_mod_render_pass(&c, &outer,
                          [](CPUState*, void* u, uint32_t) {
                            Inner* i = (Inner*)u;
                            // Without this fk_begin could refuse the second pass itself. With the
                            // flag down, a refusal has to come from the transaction's own busy
                            // check.
                            g_fake.active = 0;  // let the scripted renderer take a second begin
                            i->result = psx_mod_render_pass(i->c, &i->r, decline, nullptr);
                            g_fake.active = 1;
                            // Returning 0 discards the outer pass, so it does not count towards
                            // the passes checked at the end of the table.
                            return 0;
                          },
                          &in);
      EXPECT_EQ(in.result, 0);
      // The record still describes the inner request after the outer pass has ended; a callback
      // that returns 0 does not replace it.
      EXPECT_STREQ(stats().last_refusal.reason, k.reason);
      EXPECT_EQ(stats().last_refusal.status, k.status);
      EXPECT_EQ(stats().refused_status, s0.refused_status + 1);
      continue;
    }
    if (k.kind == 0) ok = psx_mod_render_pass(&c, &k.r, draw_span, &d);
    if (k.kind == 1) ok = psx_mod_render_local_view(&c, &k.r, draw_span, &d);
    if (k.kind == 2) ok = psx_mod_render_stereo(&c, &k.r, pair_span, &d);
    if (k.kind == 3) ok = psx_mod_render_local_pair(&c, &k.r, pair_span, &d);
    EXPECT_EQ(ok, 0);
    const RenderPassStats s = stats();
    // Pairs keep their own statistics, so their reason and counters are read from there and the
    // plain pass record is left unchecked.
    if (k.kind >= 2) {
      const RenderStereoStats p = stereo();
      EXPECT_STREQ(p.reason, k.reason);
      EXPECT_EQ(p.refused, p0.refused + 1) << "counted as refused";
      EXPECT_EQ(p.failed, p0.failed) << "not as failed";
      continue;
    }
    EXPECT_STREQ(s.last_refusal.reason, k.reason);
    EXPECT_EQ(s.last_refusal.status, k.status);
    if (!std::strcmp(k.reason, "arguments")) EXPECT_EQ(s.refused_args, s0.refused_args + 1);
    else EXPECT_EQ(s.refused_status, s0.refused_status + 1);
  }
  psx_netplay_set_active_for_test(0, 0);
  EXPECT_EQ(stats().passes, 0u) << "no case drew";
}

// Accepted values run from 1000 to just under the default. 999 is too small, 8000000 lowers
// nothing, and trailing text or a null string also gives the default; the flag is 1 when the limit
// was really reduced.
TEST_F(RenderPassGuest, WatchdogSettingOnlyLowersTheLimit) {
  int lowered = 0;
  EXPECT_EQ(render_pass_watchdog_parse("999", &lowered), 8000000u);
  EXPECT_EQ(lowered, 0);
  EXPECT_EQ(render_pass_watchdog_parse("8000000", &lowered), 8000000u);
  EXPECT_EQ(lowered, 0);
  EXPECT_EQ(render_pass_watchdog_parse("1000", &lowered), 1000u);
  EXPECT_EQ(lowered, 1);
  EXPECT_EQ(render_pass_watchdog_parse("12x", &lowered), 8000000u);
  EXPECT_EQ(render_pass_watchdog_parse(nullptr, &lowered), 8000000u);
}

TEST_F(RenderPassGuest, StereoPairPublishesBothEyesFromOneState) {
  const MachineImage before = machine_image(&c);
  Draw d = draw_of(spans.draw_start, spans.draw_end);
  // For a pair the second field is the period in frames, here 2, and the shedding budget grows
  // with it.
  RenderPassRequest r{16, 2, 0, 0, 320, 240};
  ASSERT_EQ(psx_mod_render_stereo(&c, &r, pair_span, &d), 1);
  RenderStereoStats p = stereo();
  EXPECT_EQ(p.published, 1u);
  EXPECT_EQ(g_fake.published, 1);
  EXPECT_EQ(p.checkpoint_saves, 1u);
  // The state is saved once, before the first eye, and the second eye starts from that same save.
  // Equal cycles and hashes for both eyes follow from this.
  EXPECT_EQ(p.checkpoint_reuses, 1u) << "the second eye ran on the reused baseline";
  EXPECT_EQ(p.eye_cycle[0], p.eye_cycle[1]);
  EXPECT_EQ(p.eye_hash[0], p.eye_hash[1]);
  // Two hashes that were never computed would also be equal, so zero is ruled out.
  EXPECT_NE(p.eye_hash[0], 0u);
  // One frame is 564480 / 33868.8 = 16.67 ms, so two frames are 33.33 ms and 80% of that is 26.67
  // ms.
  EXPECT_NEAR(p.budget_ms, 2 * 564480 / 33868.8 * 0.8, 1e-9) << "80% of two frames";
  EXPECT_EQ(p.budget_source, 0u);
  // The right eye's image: its triangle 8 pixels further right.
  EXPECT_EQ(g_fake.image[(60 + 4) * 320 + 208 + 4], 0x1F << 5);
  // Column 201 lies left of the right eye's triangle, which starts at 208. A leftover of the first
  // eye's triangle at 200 would show up here.
  EXPECT_EQ(g_fake.image[(60 + 4) * 320 + 200 + 1], 0);
  EXPECT_EQ(machine_image(&c).diff(before), "");
  EXPECT_EQ(stats().verify_mismatch, 0u);
}

TEST_F(RenderPassGuest, PairFailuresNameTheirReason) {
  psx_mod_stereo_set_budget_ms(999);  // a loaded machine must not shed the second pair
  // The endless span trips the watchdog in the first eye, which gives the reason "eye_abort" with
  // eye 0.
  Draw d = draw_of(spans.loop_start, spans.loop_end);
  RenderPassRequest r{16, 1, 0, 0, 64, 64};
  EXPECT_EQ(psx_mod_render_stereo(&c, &r, pair_span, &d), 0);
  EXPECT_STREQ(stereo().last_failed_reason, "eye_abort");
  EXPECT_EQ(stereo().last_failed_eye, 0);
  // This callback returns normally but gives 0, so it is a refused eye and gets a different reason
  // from an abort.
  EXPECT_EQ(psx_mod_render_stereo(&c, &r, [](CPUState*, void*, int) { return 0; }, nullptr), 0);
  EXPECT_STREQ(stereo().last_failed_reason, "eye_refused_or_discarded");
  // Both pairs had started, so they count as failed and not as refused.
  EXPECT_EQ(stereo().failed, 2u);
  EXPECT_EQ(g_fake.published, 0);
  psx_mod_stereo_reset_budget();
}

TEST_F(RenderPassGuest, OverBudgetEightPairsAreShedAndTheNinthIsAProbe) {
  Draw d = draw_of(spans.draw_start, spans.draw_end);
  RenderPassRequest r{16, 1, 0, 0, 64, 64};
  // A budget of one nanosecond.
  psx_mod_stereo_set_budget_ms(1e-6);  // every real pair costs more
  // The first pair still renders, and the cost measured for it is what the following pairs are
  // judged by.
  ASSERT_EQ(psx_mod_render_stereo(&c, &r, pair_span, &d), 1);
  // After eight pairs shed in a row the next one renders as a probe, so a cost that has fallen can
  // be noticed. Otherwise shedding would never end, as a shed pair measures nothing.
  for (int i = 0; i < 8; i++) EXPECT_EQ(psx_mod_render_stereo(&c, &r, pair_span, &d), 0) << "pair " << i;
  EXPECT_EQ(stereo().shed, 8u);
  EXPECT_EQ(stereo().shedding, 1u);
  EXPECT_EQ(psx_mod_render_stereo(&c, &r, pair_span, &d), 1) << "the probe pair renders";
  // The first pair and the probe; the eight between them published nothing.
  EXPECT_EQ(stereo().published, 2u);
  EXPECT_EQ(stereo().shed_streak_max, 8u);
  // A local pair (outside netplay) is never shed.
  const uint64_t shed_before_local = stereo().shed;
  // Ten pairs, more than a whole streak of eight, so shedding would show whatever the streak stood
  // at.
  for (int i = 0; i < 10; i++) EXPECT_EQ(psx_mod_render_local_pair(&c, &r, pair_span, &d), 1);
  EXPECT_EQ(stereo().shed, shed_before_local);
  psx_mod_stereo_reset_budget();
}

TEST_F(RenderPassGuest, CapturePairRefusesShortOutputWithoutRunning) {
  Draw d = draw_of(spans.draw_start, spans.draw_end);
  RenderPassRequest r{16, 0, 0, 0, 8, 8};
  // Two images of 8 by 8 pixels with 4 bytes each: 2 * 256 = 512 bytes. The call below offers 511.
  std::vector<uint8_t> out(8 * 8 * 8);
  const uint64_t attempts = stats().attempts;
  EXPECT_EQ(psx_mod_render_capture_rgba_pair(&c, &r, draw_span, &d, &d, out.data(), (uint32_t)out.size() - 1), 0);
  // The size is checked before anything starts, so not even an attempt is counted.
  EXPECT_EQ(stats().attempts, attempts) << "no pass ran";
}

TEST_F(RenderPassGuest, LocalViewRunsInNetplayInsideTheLocalScope) {
  psx_netplay_set_active_for_test(1, 0);
  Draw d = draw_of(spans.draw_start, spans.draw_end);
  // The callback gets one user pointer, so this carries the draw in and the observed scope out.
  struct Seen {
    Draw* d;
    int scope;
  } seen{&d, 0};
  RenderPassRequest r{16, 777, 0, 0, 64, 64};
  EXPECT_EQ(psx_mod_render_local_view(&c, &r,
                                      [](CPUState* cpu, void* u, uint32_t arg) {
                                        Seen* s = (Seen*)u;
                                        // The core's copy, which the mod runtime's dispatchers read.
                                        s->scope = psx_mod_local_view_scope() + 100 * g_psx_mod_local_view_scope +
                                                   (arg == 0 ? 10 : 0);
                                        return draw_span(cpu, s->d, arg);
                                      },
                                      &seen),
            1);
  EXPECT_EQ(seen.scope, 111) << "in the local scope, with the arg forced to 0";
  // Both copies of the scope must drop together, or guest code run after the view would still
  // count as local.
  EXPECT_EQ(psx_mod_local_view_scope(), 0);
  EXPECT_EQ(g_psx_mod_local_view_scope, 0);
  EXPECT_EQ(stats().local_views, 1u);
  EXPECT_EQ(stats().local_view_calls, 1u);
}

TEST_F(RenderPassGuest, PoseAndViewOffsetOnlyInsideAPass) {
  // Outside a pass there is no view to move, so the call is refused.
  EXPECT_EQ(psx_mod_render_view_offset(1, 2, 3), 0);
  EXPECT_EQ(psx_mod_run_guest_span(&c, spans.draw_start, spans.draw_end), 0) << "spans run only inside a pass";
  RenderPassRequest r{16, 100, 0, 0, 64, 64};
  struct Out {
    int good, bad_rotation, bad_double, offset;
  } out{};
  psx_mod_render_pass(&c, &r,
                      [](CPUState*, void* u, uint32_t) {
                        Out* o = (Out*)u;
                        // The record starts with its own size in bytes, followed by a 3 by 3
                        // rotation in words 1 to 9.
                        uint8_t rec[176] = {};
                        int32_t* w = (int32_t*)rec;
                        w[0] = 176;
                        // Words 1, 5 and 9 are the diagonal, and 4096 is 1.0 in the GTE's fixed
                        // point, so this is the identity rotation.
                        w[1] = w[5] = w[9] = 4096;
                        o->good = psx_mod_render_view(rec);
                        // One step above 1.0, which no element of a rotation can exceed.
                        w[2] = 4097;
                        o->bad_rotation = psx_mod_render_view(rec);
                        // Back to a valid rotation, so that the next refusal can come just from
                        // the double.
                        w[2] = 0;
                        w[19] = 1;  // double precision on
                        double nan = std::numeric_limits<double>::quiet_NaN();
                        // The doubles begin at byte 80, right after the switch in word 19 (bytes
                        // 76 to 79). memcpy avoids writing a double through a byte pointer.
                        std::memcpy(rec + 80, &nan, 8);
                        o->bad_double = psx_mod_render_view(rec);
                        o->offset = psx_mod_render_view_offset(5, 6, 7);
                        return 1;
                      },
                      &out);
  EXPECT_EQ(out.good, 1);
  EXPECT_EQ(out.bad_rotation, 0);
  EXPECT_EQ(out.bad_double, 0);
  EXPECT_EQ(out.offset, 1);
}

// With verification on, a callback that leaves the host store depth
// unbalanced fails a stereo eye but not a plain pass; both count a mismatch.
TEST_F(RenderPassGuest, UnbalancedHostNestingFailsAnEyeButNotAPlainPass) {
  // Stands for a callback that enters the host store scope and never leaves it.
  auto unbalance = [](CPUState*, void*, uint32_t) {
    g_host_store_depth++;
    return 1;
  };
  RenderPassRequest r{16, 100, 0, 0, 64, 64};
  // The restore repairs the depth and the image is kept; the mismatch is just counted.
  EXPECT_EQ(psx_mod_render_pass(&c, &r, unbalance, nullptr), 1);
  EXPECT_EQ(stats().verify_mismatch, 1u);
  EXPECT_EQ(g_host_store_depth, 0) << "the restore put it back";
  RenderPassRequest pr{16, 1, 0, 0, 64, 64};
  EXPECT_EQ(psx_mod_render_stereo(&c, &pr,
                                  [](CPUState*, void*, int) {
                                    g_host_store_depth++;
                                    return 1;
                                  },
                                  nullptr),
            0);
  // One more mismatch for the pair, although the callback would unbalance both eyes in the same
  // way.
  EXPECT_EQ(stats().verify_mismatch, 2u);
  EXPECT_EQ(stereo().failed, 1u);
  EXPECT_EQ(g_host_store_depth, 0);
}

TEST_F(RenderPassGuest, RendererRefusalsAndCheckpointsAreCountedNotFaults) {
  // The renderer reports itself available but refuses the begin, so the request gets past the
  // status check and fails one step later.
  g_fake.begin_ok = 0;
  RenderPassRequest r{16, 100, 0, 0, 64, 64};
  Draw d = draw_of(spans.draw_start, spans.draw_end);
  EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &d), 0);
  EXPECT_EQ(stats().refused_gl, 1u);
  EXPECT_STREQ(stats().last_refusal.reason, "gl_begin");
  // Refusals stay out of the fault count, so a renderer that is busy or not ready cannot add up to
  // the eight faults that disable passes.
  EXPECT_EQ(stats().faults, 0u);
  g_fake.begin_ok = 1;
  g_fake.avail[0] = 2;
  EXPECT_EQ(psx_mod_render_pass_status(), 2);
  EXPECT_EQ(psx_mod_render_pass(&c, &r, draw_span, &d), 0);
  EXPECT_EQ(stats().last_refusal.status, 2);
  EXPECT_STREQ(stats().last_refusal.reason, "status");
}

// A pair or capture asked for while a capture runs is refused and leaves the
// statistics alone.
TEST_F(RenderPassGuest, PairsDoNotNestInsideACapture) {
  struct Nest {
    CPUState* c;
    uint64_t attempts_before, attempts_after;
    // Starts at -1 so that a capture whose callback never ran cannot look like a refusal.
    int result;
  } n{&c, 0, 0, -1};
  auto inner = [](CPUState*, void* u, uint32_t) {
    Nest* k = (Nest*)u;
    // Read before and after the nested call, within the running capture, so nothing else can move
    // the counter in between.
    RenderStereoStats s;
    render_stereo_get_stats(&s);
    k->attempts_before = s.attempts;
    RenderPassRequest r{16, 1, 0, 0, 8, 8};
    k->result = psx_mod_render_stereo(k->c, &r, [](CPUState*, void*, int) { return 1; }, nullptr);
    render_stereo_get_stats(&s);
    k->attempts_after = s.attempts;
    return 1;
  };
  RenderPassRequest r{16, 0, 0, 0, 8, 8};
  std::vector<uint8_t> out(8 * 8 * 8);
  // The same record goes in for both images, so if the callback runs twice the second run
  // overwrites the first. The output has exactly the 512 bytes needed.
  psx_mod_render_capture_rgba_pair(&c, &r, inner, &n, &n, out.data(), (uint32_t)out.size());
  EXPECT_EQ(n.result, 0);
  EXPECT_EQ(n.attempts_after, n.attempts_before);
  // The nested refusal must not leave the pair marked as busy.
  EXPECT_EQ(psx_mod_render_stereo_status(), 0) << "free again afterwards";
}

// Without passes presentation crossfades; with them back it holds again.
TEST_F(RenderPassGuest, FramePassesSwitchTheBlendWhenPassesComeAndGo) {
  // This request carries its own struct size, 20; the one at the end says 19 and is turned away.
  RenderPassFrameRequest f{20, 1, 0, 0, 0, 64, 64};
  Draw d = draw_of(spans.draw_start, spans.draw_end);
  g_fake.avail[0] = 2;
  EXPECT_EQ(psx_mod_render_pass_frame(&c, &f, draw_span, &d), 0u);
  // Blend 1 is the crossfade and 2 the hold. The switch happens within the call, although it plans
  // no pass.
  EXPECT_EQ(g_frame_interpolation_blend, 1);
  g_fake.avail[0] = 0;
  EXPECT_EQ(psx_mod_render_pass_frame(&c, &f, draw_span, &d), 0u) << "the scripted renderer plans nothing";
  EXPECT_EQ(g_frame_interpolation_blend, 2);
  RenderPassFrameRequest bad{19, 1, 0, 0, 0, 64, 64};
  EXPECT_EQ(psx_mod_render_pass_frame(&c, &bad, draw_span, &d), 0u);
}

// A mod's stage timer counts only while a traced eye runs.
TEST_F(RenderPassGuest, StageTimersRunOnlyInsideATracedEye) {
  psx_frame_trace_set_enabled(1);
  psx_frame_trace_reset();
  // No eye is running, so this begin and end must add nothing to the record read below.
  psx_mod_frame_trace_stage_begin(21);
  psx_mod_frame_trace_stage_end(21);
  RenderPassRequest r{16, 1, 0, 0, 64, 64};
  auto timed = [](CPUState*, void*, int) {
    psx_mod_frame_trace_stage_begin(21);
    // Waits on the clock in a loop, since a sleep could last far longer than half a millisecond.
    const uint64_t until = psx_host_perf_counter() + psx_host_perf_frequency() / 2000;  // 0.5 ms
    while (psx_host_perf_counter() < until) {
    }
    psx_mod_frame_trace_stage_end(21);
    psx_mod_frame_trace_stage_end(21);  // closed already: nothing more
    return 1;
  };
  ASSERT_EQ(psx_mod_render_stereo(&c, &r, timed, nullptr), 1);
  FrameTraceRecord rec[4];
  // Both eyes belong to one pair and so share one record.
  ASSERT_EQ(psx_frame_trace_read(rec, 4), 1);
  // Two eyes of 500 us should give about 1000 us. The lower bound allows 100 us less per eye, the
  // upper one leaves plenty of room for a slow machine.
  EXPECT_GE(rec[0].stage_us[21], 2 * 400u) << "both eyes' half milliseconds";
  EXPECT_LT(rec[0].stage_us[21], 2 * 50000u);
  EXPECT_GT(rec[0].stage_us[1], 0u) << "pair_total";
  EXPECT_TRUE(rec[0].flags & kFrameTracePublished);
  // Tracing is a global switch, so it is turned off again for the tests that follow.
  psx_frame_trace_set_enabled(0);
}

// Rate activation: flips as the source, the flip mode, the hold blend and
// the rate of the mod's option (no mod runtime here, so no option: rate 0,
// the display's refresh); a bad flip mode stops it there.
TEST_F(RenderPassGuest, RateActivationSetsSourceFlipHoldAndRate) {
  // An arbitrary rate, so that the 0 written by the activation is visible.
  g_frame_interpolation_fps = 77;
  EXPECT_EQ(psx_mod_activate_render_pass_rate("mod", "feature", "rate", 1), 1);
  EXPECT_EQ(g_frame_interpolation_source, 1);
  EXPECT_EQ(g_frame_interpolation_blend, 2);
  EXPECT_EQ(g_frame_interpolation_fps, 0);
  // Cleared so that a hold blend written despite the bad flip mode would be noticed.
  g_frame_interpolation_blend = 0;
  EXPECT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 5), 0);
  EXPECT_EQ(g_frame_interpolation_blend, 0) << "stopped at the flip mode";
}

// Uses no fixture because the parser needs no guest program. "display" gives 0, the display's
// refresh rate, and so does text that is not purely a number, such as "120hz".
TEST(RenderPassRate, OptionValues) {
  EXPECT_EQ(render_pass_rate_from_option("display"), 0u);
  EXPECT_EQ(render_pass_rate_from_option("120"), 120u);
  EXPECT_EQ(render_pass_rate_from_option("120hz"), 0u);
  EXPECT_EQ(render_pass_rate_from_option(""), 0u);
}

}  // namespace
