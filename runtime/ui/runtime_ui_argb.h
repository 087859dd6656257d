// Software renderer of the in-game menu: draws a model and its toast into a
// caller's 32-bit pixel buffer (0xAARRGGBB native words, rows `stride` bytes
// apart) with no graphics library: dimmed backdrop, centred panel, title,
// section or page rows, hint, status line and toast, in a built-in 5x7 font
// scaled by a whole number (height / 224, at least 1). Colours come from the
// theme of the model's platform tag. Runs on the caller's thread with the
// model held still; it counts the status line down by one per drawn frame,
// so it is not a read-only view.
#pragma once
#include <cstdint>

struct VelmorRuntimeUi;

// Does nothing for a null model or buffer, a size that is not positive, or a
// stride below 4 x width. Every pixel it touches ends with alpha 0xFF.
void velmor_runtime_ui_render_argb8888(VelmorRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);
