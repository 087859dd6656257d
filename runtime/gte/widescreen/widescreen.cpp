// Widescreen engine hooks (do-nothing bodies until the engine lands).
#include "runtime/gte/widescreen/widescreen.h"

void psx_ws_note_gte_project(int) {}
void gpu_ws_note_gte_sxy(int, int) {}
int gpu_ws_present_native_43() { return 0; }
int gpu_ws_precise_nclip_enabled() { return 0; }
