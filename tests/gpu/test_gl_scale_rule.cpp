// The OpenGL start-up's internal-scale rule and its environment switches,
// as pure functions: texture limit, memory budget, ceiling and the
// high-resolution window.
#include "runtime/gpu/gl/gl_scale_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GlScaleRule, SevenCasesOfLimitBudgetAndWindow) {
  const uint64_t def = kGlDefaultVramBudget;
  struct Case {
    int request, max_dim;
    uint64_t budget;
    int window;
    int hr, out, hiw, reason;
    const char* log;
  } cases[] = {
      // Budget alone stops the full surface at 22x (22² x 4 = 1936 MiB).
      {32, 32768, def, 0, 22, 22, 0, kGlClampBudget,
       "tolvane: GL internal scale 32x clamped to 22x (memory budget ; GPU max texture 32768, budget 2048 MiB)\n"},
      // The window may: 32x fits (1280 MiB), and 32 > 22.
      {32, 32768, def, -1, 1, 32, 1, 0,
       "tolvane: GL internal scale 32x: the full-VRAM surface stops at 22x here (GPU max texture 32768, budget 2048 "
       "MiB); keeping VRAM at 1x and the displayed area at 32x (high-resolution window)\n"},
      // 24x..17x exceed the texture, 23x the budget too; the window takes 24x.
      {24, 16384, def, -1, 1, 24, 1, 0, nullptr},
      {24, 16384, def, 0, 16, 16, 0, kGlClampTextureLimit | kGlClampBudget, nullptr},
      // A request of 1 logs nothing and never opens the window.
      {1, 16384, def, 1, 1, 1, 0, 0, ""},
      // Forced: the window even at the scale the surface reaches.
      {4, 32768, def, 1, 1, 4, 1, 0, nullptr},
      // No limits: the request stands; above 32 it is the ceiling.
      {40, 0, 0, 0, 32, 32, 0, kGlClampCeiling,
       "tolvane: GL internal scale 40x clamped to 32x (ceiling ; GPU max texture 0, budget 0 MiB)\n"},
      // A limit under 1024 leaves the full surface at 1x.
      {4, 1000, def, 0, 1, 1, 0, kGlClampTextureLimit, nullptr},
  };
  for (const Case& c : cases) {
    const GlScaleChoice r = gl_scale_rule(c.request, c.max_dim, c.budget, c.window);
    const std::string what = std::to_string(c.request) + "x limit " + std::to_string(c.max_dim);
    EXPECT_EQ(r.hr_scale, c.hr) << what;
    EXPECT_EQ(r.out_scale, c.out) << what;
    EXPECT_EQ(r.hiw, c.hiw) << what;
    EXPECT_EQ(r.reason, c.reason) << what;
    if (c.log) EXPECT_STREQ(r.log, c.log) << what;
  }
}

TEST(GlScaleRule, EnvironmentSwitches) {
  const uint64_t def = kGlDefaultVramBudget;
  const struct {
    const char* text;
    uint64_t bytes;
  } budgets[] = {{nullptr, def}, {"", def}, {"abc", def}, {"12x", def}, {"0", 0}, {"512", 512ull << 20},
                 {"167772170", def}};
  for (const auto& b : budgets) EXPECT_EQ(gl_vram_budget_from_env(b.text), b.bytes) << (b.text ? b.text : "unset");
  EXPECT_EQ(gl_max_dim_from_env("8192", 16384), 8192);
  EXPECT_EQ(gl_max_dim_from_env("65536", 16384), 16384) << "a larger value changes nothing";
  EXPECT_EQ(gl_max_dim_from_env("900", 0), 900) << "it sets an unknown limit";
  EXPECT_EQ(gl_max_dim_from_env("-5", 16384), 16384);
  EXPECT_EQ(gl_max_dim_from_env("1k", 16384), 16384);
  EXPECT_EQ(gl_hires_window_from_env("1yes"), 1);
  EXPECT_EQ(gl_hires_window_from_env("0"), 0);
  EXPECT_EQ(gl_hires_window_from_env("auto"), -1);
  EXPECT_EQ(gl_hires_window_from_env(nullptr), -1);
}

}  // namespace
