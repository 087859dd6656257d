// Native-wide surfaces: per-draw-buffer surfaces wider than the 4:3 display
// that batches are drawn into a second time. Not part of this build: no wide
// target is ever current, so no batch is redrawn and no gate applies.
#pragma once

// 1 while a native-wide surface is the current drawing target.
int wide_target_current();
// The backdrop gate code of a primitive with n vertex x positions.
int wide_backdrop_gate(const float* xs, int n);
// Brings the wide surface's stencil tracking up to date before a flush.
void wide_stencil_settle();
// Draws the batch just flushed into the current wide target (textured: the
// textured batch with its vertex count n, else the flat batch).
void wide_redraw_batch(int textured, int n, int gate, int depth_code);
