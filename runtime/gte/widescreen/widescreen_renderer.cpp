// Backdrop stretch settings the renderer's native-wide path shares with the
// engine (the classification itself is widescreen_backdrop.cpp's).
#include "runtime/gte/widescreen/widescreen.h"

int g_ws_bd_stretch_on = 1;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
int g_ws_bd_stretch_pct = 0;
int g_ws_tex_edge_pct = 0;
