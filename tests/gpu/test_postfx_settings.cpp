// Post-effect settings without a GL context: the environment overrides, the
// clamps, and the player's preset loading as soon as its path is set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "runtime/gpu/gl/gl_postfx.h"

namespace {

// Drives the renderer's setters and reads the results back through its getters and debug calls.
// The settings live in the process, not in an object, so the order of calls matters and the tests
// put back what they change. Environment variables are set before the setter that is to see them.
TEST(PostFxSettings, BloomAndPostAaClampTheirValues) {
  unsetenv("PSX_BLOOM");
  gl_renderer_set_bloom(2.5f);
  EXPECT_EQ(gl_renderer_get_bloom(), 2.0f);
  gl_renderer_set_bloom(-1.0f);
  EXPECT_EQ(gl_renderer_get_bloom(), 0.0f);
  gl_renderer_set_bloom(std::nanf(""));
  EXPECT_EQ(gl_renderer_get_bloom(), 0.0f);
  setenv("PSX_BLOOM", "1.5", 1);
  gl_renderer_set_bloom(0.3f);
  EXPECT_EQ(gl_renderer_get_bloom(), 1.5f) << "PSX_BLOOM replaces the argument";
  unsetenv("PSX_BLOOM");
  BloomDebugInfo info{};
  // The strength is still the 1.5 taken from the environment: removing the variable does not undo
  // an earlier set.
  gl_renderer_bloom_debug(2.5f, 0.7f, &info);
  EXPECT_EQ(info.strength, 1.5f) << "an out-of-range strength leaves it";
  EXPECT_FLOAT_EQ(info.threshold, 0.7f);
  gl_renderer_set_bloom(0.0f);
  // An unknown mode is accepted but reads back as 0, meaning off.
  EXPECT_EQ(gl_renderer_set_post_aa(3), 1);
  EXPECT_EQ(gl_renderer_post_aa(), 0);
  gl_renderer_set_post_aa(2);
  EXPECT_EQ(gl_renderer_post_aa(), 2);
  gl_renderer_set_post_aa(0);
}

TEST(PostFxSettings, TheEnvironmentPresetWinsOverEveryLaterPath) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("pfx_env_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.pfx") << "pfx 1\npass a\nshader builtin:blur\n";
  // Must come before the path is set, since the setter loads at once.
  setenv("PSX_POST_SHADER", (dir / "a.pfx").string().c_str(), 1);
  gl_renderer_set_post_shader("elsewhere.pfx");
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 1) << "loaded when the path is set";
  gl_renderer_set_post_shader("");
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 1) << "later calls change nothing";
  char buf[512];
  ASSERT_GT(gl_renderer_post_shader_debug(buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find((dir / "a.pfx").string()), std::string::npos) << buf;
  char tiny[8];
  // A buffer too small for the report yields 0 and an empty string, not a cut-off text.
  EXPECT_EQ(gl_renderer_post_shader_debug(tiny, sizeof tiny), 0);
  EXPECT_EQ(tiny[0], 0);
  unsetenv("PSX_POST_SHADER");
  fs::remove_all(dir);
}

}  // namespace
