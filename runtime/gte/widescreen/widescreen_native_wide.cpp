// Native-wide frame size of the widescreen engine: nothing is widened until
// the engine is built.
#include "runtime/gte/widescreen/widescreen.h"

int ws_nw_extra() { return 0; }
void ws_debug_state(WsDebugState* out) {
  if (out) *out = WsDebugState{};
}
int ws_nw_present_width() { return 0; }
