// Widescreen engine: the hooks the GTE calls.
//
// Until the engine is built these are do-nothing bodies with widescreen off
// (mode 0, no cull margin): nothing is stamped, no scene is forced to native
// 4:3 and the precise NCLIP pass stays off. Emulation thread only.
#pragma once
#include <cstdint>

// After RTPS (n = 1) and RTPT (n = 3): 3D activity of the frame.
void psx_ws_note_gte_project(int n);
// After every projected vertex, with its saturated screen position.
void gpu_ws_note_gte_sxy(int x, int y);
// 1 while the current frame is presented as native 4:3.
int gpu_ws_present_native_43();
// 1 when NCLIP should compute precise signs for widened culling.
int gpu_ws_precise_nclip_enabled();
// Extra native-wide columns of the current frame (0 when not widened).
int ws_nw_extra();
// Present width of the native-wide picture (0 when not widened).
int ws_nw_present_width();
