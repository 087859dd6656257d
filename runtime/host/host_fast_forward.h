// Fast forward, load turbo and automatic movie skip: decided once per VBlank
// by the host frame. Until they are built every step answers "nothing runs
// fast": no turbo, no skip, every VBlank presented at normal pacing.
#pragma once

// Flips the locked fast-forward mode (pad and keyboard toggle hotkeys).
void fast_forward_toggle_flip();
// The fast-forward speed; -1 for unlimited.
double manual_fast_forward_multiplier();
// Presentation runs fast this VBlank (read by the GPU's render passes).
int psx_presentation_fast_forward();

// The host frame's steps, in the order it calls them.
int load_turbo_vblank();         // this VBlank's load-turbo flag
int fmv_skip_vblank();           // this VBlank is an automatic movie skip
int fast_forward_hold_vblank();  // manual fast forward is active
void presentation_fast_forward_update(int turbo, int fmv_skip);
// Pacing and skipping of presents: non-zero skips this VBlank's present;
// *paced is set when the step already paced the VBlank.
int fast_forward_present_skip(int active, int* paced);
int load_turbo_present_skip(int turbo, int* paced);
int fmv_skip_present_skip(int fmv_skip);
