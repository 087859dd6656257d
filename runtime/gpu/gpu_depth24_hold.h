// The 24-bit display hold: while the GPU keeps the previous 24-bit image on
// screen (a movie frame still being uploaded), VBlanks do not present.
#pragma once

// Non-zero while the previous 24-bit image is to stay on screen.
int gpu_depth24_present_hold_tick();
// Resets the tracking of the 24-bit upload span (its right edge becomes 0).
void gpu_depth24_upload_span_reset();
// The right edge (exclusive, VRAM words) that transfers into the 24-bit
// display band have reached; 0 when none is tracked.
int gpu_depth24_upload_span();
// Told of every transfer into VRAM (x, y, w, h in words).
void gpu_depth24_note_upload(int x, int y, int w, int h);
