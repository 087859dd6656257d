// The internal-scale rule (see gl_scale_rule.h).
#include "runtime/gpu/gl/gl_scale_rule.h"

#include <cstdio>

// Picks the internal scale and parses the settings that feed it. The request is capped at 32 and
// lowered until the full surface fits the texture limit and budget; a limit or budget of 0 is not
// checked. Unless hires_window is 0, the largest window scale that fits is then tried, and wins
// when forced or larger. Request 16 with limit 8192 and no budget gives 8, but a window of 512 *
// 16 fits, so the result is VRAM at 1x and output at 16x.
GlScaleChoice gl_scale_rule(int request, int max_dim, uint64_t budget, int hires_window) {
  GlScaleChoice c{};
  int reason = 0;
  int s = request > 32 ? 32 : request;
  if (request > 32) reason |= kGlClampCeiling;
  if (request <= 1) s = 1;
  const uint64_t mib = 1ull << 20;
  while (s > 1) {
    const bool tex_ok = max_dim <= 0 || 1024ll * s <= max_dim;
    const bool mem_ok = budget == 0 || uint64_t(s) * uint64_t(s) * 4 * mib <= budget;
    if (tex_ok && mem_ok) break;
    if (!tex_ok) reason |= kGlClampTextureLimit;
    if (!mem_ok) reason |= kGlClampBudget;
    s--;
  }
  c.hr_scale = c.out_scale = s;
  c.reason = reason;
  const unsigned long long budget_mib = (unsigned long long)(budget / mib);
  if (request > 1 && hires_window != 0) {
    for (int w = request > 32 ? 32 : request; w >= 2; w--) {
      const bool tex_ok = max_dim <= 0 || (512ll * w <= max_dim && 320ll * w <= max_dim);
      const bool mem_ok = budget == 0 || uint64_t(w) * uint64_t(w) * 1310720ull <= budget;
      if (!tex_ok || !mem_ok) continue;
      if (hires_window == 1 || w > c.out_scale) {
        snprintf(c.log, sizeof c.log,
                 "tolvane: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                 "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                 request, s, max_dim, budget_mib, w);
        c.hiw = 1;
        c.reason = request > w ? kGlClampTextureLimit : 0;
        c.out_scale = w;
        c.hr_scale = 1;
        return c;
      }
      // Smaller windows cannot beat the plain scale either, so the search ends.
      break;
    }
  }
  if (request != c.out_scale && request > 1)
    snprintf(c.log, sizeof c.log,
             "tolvane: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n", request,
             c.out_scale, reason & kGlClampTextureLimit ? "texture limit " : "",
             reason & kGlClampBudget ? "memory budget " : "", reason & kGlClampCeiling ? "ceiling " : "", max_dim,
             budget_mib);
  return c;
}

// Takes whole MiB: "64" gives 67108864 bytes, "64M" the default, and "0" gives 0, which the rule
// reads as no budget.
uint64_t gl_vram_budget_from_env(const char* value) {
  if (!value || !value[0]) return kGlDefaultVramBudget;
  uint64_t v = 0;
  for (const char* p = value; *p; p++) {
    if (*p < '0' || *p > '9') return kGlDefaultVramBudget;
    if (v > 16777216ull) return kGlDefaultVramBudget;
    v = v * 10 + uint64_t(*p - '0');
  }
  return v << 20;
}

int gl_max_dim_from_env(const char* value, int limit) {
  if (!value || !value[0]) return limit;
  long long v = 0;
  for (const char* p = value; *p; p++) {
    if (*p < '0' || *p > '9' || v > 1000000000ll) return limit;
    v = v * 10 + (*p - '0');
  }
  if (v <= 0) return limit;
  // The setting can lower a known limit but not raise it: with 16384, "8192" gives 8192 and
  // "32768" leaves 16384.
  return limit <= 0 || v < limit ? int(v) : limit;
}

int gl_hires_window_from_env(const char* value) {
  // Only the first character counts; -1 lets the rule use the window where it gives a larger
  // scale.
  if (value && value[0] == '1') return 1;
  if (value && value[0] == '0') return 0;
  return -1;
}
