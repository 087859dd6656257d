// Shadow comparison (stand-in until native overlay shards land): never active.
#include "runtime/overlay/overlay_shadow.h"

int psx_overlay_shadow_diff_active() { return 0; }
