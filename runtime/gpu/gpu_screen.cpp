// The screen kind of the display read: which television the software display
// read imitates through the colour table. The table is built lazily, at the
// first display-pixel read after the kind changed, so a change costs nothing
// until a picture is read. PSX_SCREEN, when it names a known kind, wins over
// the kind the host look sets. Emulation thread only.
#include "runtime/gpu/color_lut.h"
#include "runtime/gpu/gpu.h"

#include <cstdlib>

namespace {

int32_t s_set_kind = 0;
int32_t s_env_kind = -1;  // -1: PSX_SCREEN not read yet or names no kind
bool s_env_read = false;
bool s_dirty = true;
ColorLut* s_lut = nullptr;  // null: plain conversion

int32_t effective_kind() {
  if (!s_env_read) {
    s_env_read = true;
    int32_t k = 0;
    if (screen_kind_from_name(std::getenv("PSX_SCREEN"), &k)) s_env_kind = k;
  }
  return s_env_kind >= 0 ? s_env_kind : s_set_kind;
}

void rebuild() {
  s_dirty = false;
  color_lut_destroy(s_lut);
  s_lut = nullptr;
  int32_t kind = effective_kind();
  if (kind == 0) return;
  ColorLutConfig cfg{kind, -1.0, kSrgb};
  s_lut = color_lut_create(&cfg);
  // A pass-through table only repeats the plain conversion.
  if (s_lut && color_lut_is_passthrough(s_lut)) {
    color_lut_destroy(s_lut);
    s_lut = nullptr;
  }
}

}  // namespace

void gpu_set_screen_kind(int kind) {
  int32_t k = kind < 0 || kind >= kScreenKindCount ? 0 : kind;
  if (k == s_set_kind) return;
  s_set_kind = k;
  s_dirty = true;
}

int gpu_screen_kind() { return effective_kind(); }

const ColorLut* gpu_display_lut() {
  if (s_dirty) rebuild();
  return s_lut;
}
