// What the renderer's native-wide path asks the engine: backdrop
// classification and full composites. The engine does not classify
// backdrops yet, so each answers "off" (the primitive's tag is the sprite
// tagger's, the split-screen width the split detector's).
#include "runtime/gte/widescreen/widescreen.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
int g_ws_bd_stretch_pct = 0;
int g_ws_tex_edge_pct = 0;

int psx_ws_prim_in_backdrop() { return 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return 0; }
int gpu_ws_background_requires_full_composite() { return 0; }
void gpu_ws_set_nw_textured_edges(int pct) { g_ws_tex_edge_pct = pct; }
