// [video] fov_scale: accepted values, and the message plus neutral scale for
// everything else.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/gte/gte.h"

namespace {

namespace fs = std::filesystem;

// err holds everything written to stderr during the load, so the accepted cases can demand
// complete silence.
struct Loaded {
  double scale;
  std::string err;
};

// The directory carries the running test's name, so tests don't share a settings file; within one
// test each call removes it before the next starts.
Loaded load_text(const std::string& text) {
  const fs::path dir = fs::path(testing::TempDir()) /
                       (std::string("gte_cfg_") +
                        testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::create_directories(dir);
  const fs::path file = dir / "settings.toml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the loader opens it.
  std::ofstream(file) << text;
  testing::internal::CaptureStderr();
  const double scale = psx_projection_scale_load_config(file);
  Loaded r{scale, testing::internal::GetCapturedStderr()};
  fs::remove_all(dir);
  return r;
}

TEST(ProjectionScaleConfig, AcceptedValues) {
  // 8.0 is the inclusive upper bound. In the last two cases the key is absent, which gives 1.0
  // without a message.
  const struct {
    const char* text;
    double scale;
  } cases[] = {{"[video]\nfov_scale = 1\n", 1.0},
               {"[video]\nfov_scale = 1.25\n", 1.25},
               {"[video]\nfov_scale = 8.0\n", 8.0},
               {"[video]\nfov_scale = 0.5\nother = 'x'\n", 0.5},
               {"[audio]\nvolume = 3\n", 1.0},
               {"[video]\nrenderer = 'opengl'\n", 1.0}};
  for (const auto& c : cases) {
    const Loaded r = load_text(c.text);
    EXPECT_DOUBLE_EQ(r.scale, c.scale) << c.text;
    EXPECT_EQ(r.err, "") << c.text;
  }
}

TEST(ProjectionScaleConfig, RejectedValuesFallBackWithMessage) {
  // nan and inf count as numbers, so they must fail the range check, not the type check. An empty
  // reason matches any message, so the last two cases check only its start and end.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {{"[video]\nfov_scale = 8.0001\n", "must be > 0 and <= 8"},
               {"[video]\nfov_scale = 0\n", "must be > 0 and <= 8"},
               {"[video]\nfov_scale = -1\n", "must be > 0 and <= 8"},
               {"[video]\nfov_scale = nan\n", "must be > 0 and <= 8"},
               {"[video]\nfov_scale = inf\n", "must be > 0 and <= 8"},
               {"[video]\nfov_scale = 'wide'\n", "must be a number"},
               {"video = 3\n", ""},
               {"[video\nfov_scale = 2\n", ""}};
  for (const auto& c : cases) {
    const Loaded r = load_text(c.text);
    EXPECT_DOUBLE_EQ(r.scale, 1.0) << c.text;
    // rfind limited to position 0 matches only a prefix, so nothing may be printed before the
    // message.
    EXPECT_EQ(r.err.rfind("tolvane: [video] fov_scale ignored (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; using 1.0 (faithful)\n"), std::string::npos) << r.err;
  }
}

TEST(ProjectionScaleConfig, MissingFileFallsBack) {
  testing::internal::CaptureStderr();
  EXPECT_DOUBLE_EQ(psx_projection_scale_load_config("/nonexistent/settings.toml"), 1.0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fov_scale ignored"), std::string::npos);
}

}  // namespace
