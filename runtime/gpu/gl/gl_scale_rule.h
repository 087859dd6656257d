// The internal-scale rule of the OpenGL renderer's start-up: the requested
// scale lowered until the full-VRAM surface (1024·S x 512·S, 8 bytes a
// pixel: S² x 4 MiB) fits the GPU's texture limit and the memory budget,
// or, when that stops short of the request, a high-resolution window that
// keeps VRAM at 1x and draws the displayed area at a larger scale (budgeted
// as 512 x 320 at 8 bytes a pixel, W² x 1,310,720 bytes). Pure functions:
// the start-up reads the environment and the GL limits and applies the
// result.
#pragma once
#include <cstdint>

constexpr uint64_t kGlDefaultVramBudget = 2048ull << 20;

// Scale clamp reasons.
constexpr int kGlClampTextureLimit = 1;
constexpr int kGlClampBudget = 2;
constexpr int kGlClampCeiling = 4;

struct GlScaleChoice {
  int hr_scale;   // scale of the full-VRAM surface
  int out_scale;  // scale of the displayed picture
  int hiw;        // 1 with the high-resolution window
  int reason;     // kGlClamp* bits
  char log[256];  // the line start-up prints ("" for none)
};

// request: the requested scale; max_dim: the GPU's largest usable side (0
// unknown); budget: bytes (0 no limit); hires_window: 1 forced, 0
// forbidden, -1 the rule decides.
GlScaleChoice gl_scale_rule(int request, int max_dim, uint64_t budget, int hires_window);
// PSX_GL_VRAM_BUDGET_MB: decimal digits in MiB, "0" no limit; anything else
// (unset, empty, other characters, too large) the 2048 MiB default.
uint64_t gl_vram_budget_from_env(const char* value);
// PSX_GL_MAX_DIM: a positive integer lowers the limit (or sets an unknown
// one); other values leave it.
int gl_max_dim_from_env(const char* value, int limit);
// PSX_GL_HIRES_WINDOW: "1..." forces, "0..." forbids, else -1.
int gl_hires_window_from_env(const char* value);
