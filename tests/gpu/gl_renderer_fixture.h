// A test over the OpenGL renderer: the EGL test context made current, the
// GPU core reset and the renderer started at scale 1 over the test's own
// VRAM. A fixture that does more in SetUp calls this one's first and stops
// when it failed.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/gpu/gpu.h"
#include "tests/gpu/gl_test_context.h"

struct GlRendererTest : ::testing::Test {
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(gl_test_context_make(&why)) << why;
    gpu_init();
    ASSERT_EQ(gl_test_renderer_start(vram.data(), 1), 1);
  }
};
