// The host side of dynamic resolution without a renderer: the floor levels
// of the settings' requests, the classification of frames the controllers
// must not measure, and everything refusing while it is off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/host/host_dynres.h"

namespace {

TEST(HostDynres, FloorLevels) {
  struct Case {
    int m, display, ref, ceiling, want;
  };
  const Case cases[] = {
      {-1, 1080, 240, 8, 5},    // the display's 1080 lines
      {-2, 1440, 240, 8, 6},    // automatic counts as the display
      {720, 1080, 240, 8, 3},   // 720 lines
      {240, 1080, 240, 8, 1},   // at most the reference: native
      {241, 1080, 240, 8, 2},   // just above: rounded up
      {-104, 1080, 240, 8, 4},  // a fixed 4x
      {-104, 1080, 240, 2, 2},  // limited to the ceiling
      {-132, 1080, 240, 40, 32},
      {-100, 1080, 240, 8, 1},  // not a scale value
      {1, 1080, 240, 8, 1},
      {0, 1080, 240, 8, 1},
      {720, 1080, 0, 8, 3},  // no reference: 240
  };
  for (const Case& c : cases)
    EXPECT_EQ(dynres_floor_level(c.m, c.display, c.ref, c.ceiling), c.want) << c.m << " on " << c.display;
}

TEST(HostDynres, FrameClassification) {
  struct Case {
    DynresFrameFacts f;
    double pending;
    const char* reason;
    double hold;
    int transient, short_hold;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0}, 0.0, "boot", 0.0, 1, 0},
      {{1, 0, 0, 0, 0, 0, 0}, 0.0, "", 0.0, 0, 0},
      {{1, 1, 0, 0, 0, 0, 0}, 0.0, "game entry", 5.0, 0, 1},
      {{1, 0, 1, 0, 0, 0, 0}, 0.0, "fast-forward", 1.0, 1, 0},
      {{1, 0, 1, 1, 0, 0, 0}, 0.0, "FMV or no display", 1.0, 1, 0},
      {{1, 0, 0, 0, 1, 0, 0}, 0.0, "overlay compile", 1.0, 1, 0},
      {{1, 0, 0, 0, 1, 1, 0}, 0.0, "resim", 1.0, 1, 0},
      {{1, 0, 0, 0, 0, 0, 1}, 0.0, "window resize", 1.0, 0, 0},
      {{0, 0, 0, 0, 0, 0, 1}, 0.0, "window resize", 1.0, 1, 0},  // the boot frame stays unmeasured
      {{1, 0, 0, 0, 0, 0, 0}, 2.0, "savestate load", 2.0, 0, 1},
      {{1, 1, 0, 0, 0, 0, 0}, 2.0, "savestate load", 5.0, 0, 0},  // the longer hold of the entry stays
      {{1, 0, 1, 0, 0, 0, 0}, 2.0, "savestate load", 2.0, 1, 0},
  };
  for (const Case& c : cases) {
    double pending = c.pending;
    const DynresClass k = dynres_classify(c.f, &pending);
    EXPECT_STREQ(k.reason, c.reason);
    EXPECT_EQ(k.hold, c.hold) << c.reason;
    EXPECT_EQ(k.transient, c.transient) << c.reason;
    EXPECT_EQ(k.short_hold, c.short_hold) << c.reason;
    EXPECT_EQ(pending, 0.0) << "the pending hold is taken";
  }
}

TEST(HostDynres, OffWithoutTheOpenGlRenderer) {
  dynres_setup();
  EXPECT_EQ(dynres_on(), 0);
  EXPECT_EQ(psx_dynres_force(3), -1);
  int on = -1, level = -1, floor = -1, ceiling = -1;
  psx_dynres_summary(&on, &level, &floor, &ceiling);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(floor, 0);
  EXPECT_EQ(ceiling, 0);
  psx_dynres_summary(nullptr, nullptr, nullptr, nullptr);
  dynres_tick();  // does nothing while off
  char buf[4096];
  const int n = psx_dynres_status_json(buf, sizeof buf);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, int(sizeof buf));
  const std::string j(buf);
  EXPECT_EQ(j.rfind("\"enabled\":0,", 0), 0u) << j;
  for (const char* k : {"\"requested\":", "\"ceiling\":", "\"floor\":0", "\"level\":", "\"step_cost_ms\":",
                        "\"down_blocked_s\":", "\"up_blocked\":{}"})
    EXPECT_NE(j.find(k), std::string::npos) << k;
}

}  // namespace
