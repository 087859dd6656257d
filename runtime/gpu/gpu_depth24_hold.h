// The 24-bit display hold: while the GPU keeps the previous 24-bit image on
// screen (a movie frame still being uploaded), VBlanks do not present.
#pragma once

// Non-zero while the previous 24-bit image is to stay on screen.
int gpu_depth24_present_hold_tick();
