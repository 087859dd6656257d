// The stereo bridge without a backend: enable is refused with stage
// "not_compiled", the records keep their sizes and sequences, and surfaces
// are validated before anything is kept.
#include "runtime/xr/psx_openxr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>

namespace {

// Calls the bridge's C functions with no headset session and checks both their return values and
// the records they fill in. The bridge is reached without a handle, so its state carries over from
// test to test; counters are therefore compared with a value read just before, not with fixed
// numbers. The first test covers builds with and without the loader by branching on
// psx_openxr_compiled_in. This helper builds a surface that passes validation, from which the last
// test derives its bad and borderline ones.
PSXOpenXRSurface good_surface(const uint8_t* pixels) {
  PSXOpenXRSurface d;
  std::memset(&d, 0, sizeof d);
  d.size = sizeof d;
  d.eye = 1;
  d.width = 2, d.height = 2;
  d.position[2] = -1.0f;
  d.orientation[3] = 1.0f;
  d.width_m = 0.5f, d.height_m = 0.5f;
  d.pixels = pixels;
  return d;
}

// With the loader, no runtime answers: the manifest variable names a file
// that does not exist, so a runtime installed here cannot step in.
TEST(OpenXRBridge, EnableWithoutARuntimeIsRefusedWithTheLoadersResult) {
  setenv("XR_RUNTIME_JSON", "/nonexistent/kestrova_no_runtime.json", 1);
  EXPECT_EQ(psx_openxr_enable(1), 0);
  PSXOpenXRStats s;
  psx_openxr_stats(&s);
  EXPECT_EQ(s.enabled, 0u);
  EXPECT_EQ(s.compiled, uint32_t(psx_openxr_compiled_in()));
  if (psx_openxr_compiled_in()) {
    EXPECT_STREQ(s.stage, "failed");
    EXPECT_STREQ(s.last_failure, "create_instance");
    // OpenXR error codes are negative. The exact code is left open, and the rfind from position 0
    // below only tests that its name starts with XR_ERROR_.
    EXPECT_LT(s.last_failure_result, 0);
    EXPECT_EQ(s.result, s.last_failure_result);
    EXPECT_EQ(std::string(psx_openxr_result_name(s.last_failure_result)).rfind("XR_ERROR_", 0), 0u)
        << s.last_failure_result;
  } else {
    EXPECT_STREQ(s.stage, "not_compiled");
  }
  // Turning off succeeds even though enabling was refused, and it also clears the recorded
  // failure. The next call refills s, so the checks after it see the new state.
  EXPECT_EQ(psx_openxr_enable(0), 1);
  EXPECT_EQ(psx_openxr_session_active(&s, 0), 0);
  EXPECT_STREQ(s.stage, psx_openxr_compiled_in() ? "off" : "not_compiled");
  EXPECT_STREQ(s.last_failure, "");
  EXPECT_EQ(psx_openxr_begin(512, 240, 1000.0), 0);
  EXPECT_EQ(psx_openxr_quad(1.0, 1.0, 0.75), 0);
  // A static can be used in the lambda without a capture. It stays 0 because no eye may be copied
  // when no frame is open.
  static int calls;
  EXPECT_EQ(psx_openxr_end(1, [](int, uint32_t, int, int) { return ++calls; }), 0);
  EXPECT_EQ(calls, 0);
  VrViewRecord v;
  EXPECT_EQ(psx_openxr_view(0, &v), 0);
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 0, 1), 0);
}

TEST(OpenXRBridge, RecordsOfTheWrongSizeAreRefusedAndSequencesAdvance) {
  PSXOpenXRInput in;
  std::memset(&in, 0, sizeof in);
  // One byte short of the 96 the record must have.
  in.size = 95;
  EXPECT_EQ(psx_openxr_input(&in), 0);
  PSXOpenXRInput before;
  psx_openxr_input_snapshot(&before);
  in.size = sizeof in;
  ASSERT_EQ(psx_openxr_input(&in), 1);
  // The call writes the accepted size and the new sequence back into the caller's record.
  EXPECT_EQ(in.size, 96u);
  EXPECT_EQ(in.sequence, before.sequence + 1);
  PSXOpenXRInput after;
  psx_openxr_input_snapshot(&after);
  EXPECT_EQ(after.sequence, in.sequence);

  PSXOpenXRHands h;
  std::memset(&h, 0, sizeof h);
  // This is the input record's size; the hands record needs 240.
  h.size = 96;
  EXPECT_EQ(psx_openxr_hands(&h), 0);
  const uint64_t seq = psx_openxr_recenter();
  h.size = sizeof h;
  ASSERT_EQ(psx_openxr_hands(&h), 1);
  // Reading the hands reports the recenter count without advancing it, which is why the next
  // recenter gives seq + 1.
  EXPECT_EQ(h.sequence, seq);
  EXPECT_EQ(h.age_ms, 0xFFFFFFFFu);
  EXPECT_EQ(h.size, 240u);
  EXPECT_EQ(psx_openxr_recenter(), seq + 1);
}

TEST(OpenXRBridge, SurfacesAreValidatedAndNotKeptWithoutAFrame) {
  // Sixteen bytes are 2 x 2 pixels of four bytes each, matching good_surface.
  const uint8_t px[16] = {};
  const PSXOpenXRSurface ok = good_surface(px);
  EXPECT_EQ(psx_openxr_surface_valid(&ok), 1);
  struct Case {
    const char* what;
    void (*spoil)(PSXOpenXRSurface&);
  };
  // Each entry breaks one field of a fresh copy, so a refusal can be put down to that field. Only
  // orientation[3] is non-zero, so the squared norm is its square: 1.00995 gives about 1.02 and
  // 0.98995 about 0.98.
  const Case cases[] = {
      {"size 63", [](PSXOpenXRSurface& d) { d.size = 63; }},
      {"eye 2", [](PSXOpenXRSurface& d) { d.eye = 2; }},
      {"width 0", [](PSXOpenXRSurface& d) { d.width = 0; }},
      {"height 1025", [](PSXOpenXRSurface& d) { d.height = 1025; }},
      {"flags 2", [](PSXOpenXRSurface& d) { d.flags = 2; }},
      {"position 100.5 m", [](PSXOpenXRSurface& d) { d.position[0] = 100.5f; }},
      {"position not finite", [](PSXOpenXRSurface& d) { d.position[1] = std::numeric_limits<float>::quiet_NaN(); }},
      {"norm squared 1.02", [](PSXOpenXRSurface& d) { d.orientation[3] = 1.00995f; }},
      {"norm squared 0.98", [](PSXOpenXRSurface& d) { d.orientation[3] = 0.98995f; }},
      {"width 2.5 m", [](PSXOpenXRSurface& d) { d.width_m = 2.5f; }},
      {"height 0.0005 m", [](PSXOpenXRSurface& d) { d.height_m = 0.0005f; }},
      {"no pixels", [](PSXOpenXRSurface& d) { d.pixels = nullptr; }},
  };
  for (const Case& c : cases) {
    PSXOpenXRSurface d = ok;
    c.spoil(d);
    EXPECT_EQ(psx_openxr_surface_valid(&d), 0) << c.what;
  }
  PSXOpenXRSurface edge = ok;
  edge.orientation[3] = 1.004f;  // norm squared 1.008
  // The largest size accepted, as 1025 is refused above. The pixel pointer still leads to 16
  // bytes, so this surface may go to the validity check but not to an upload.
  edge.width = edge.height = 1024;
  edge.flags = 1;
  EXPECT_EQ(psx_openxr_surface_valid(&edge), 1);

  // Valid, but no tracked frame is open without a session.
  PSXOpenXRStats s;
  psx_openxr_stats(&s);
  EXPECT_EQ(psx_openxr_surface(&ok), 0);
  PSXOpenXRSurface out;
  EXPECT_EQ(psx_openxr_surface_get(1, &out), 0);
  EXPECT_EQ(psx_openxr_surface_get(2, &out), 0);
  PSXOpenXRStats after;
  psx_openxr_stats(&after);
  EXPECT_EQ(after.surface_uploads, s.surface_uploads);
}

}  // namespace
