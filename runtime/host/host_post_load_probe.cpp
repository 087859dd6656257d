// Save-state loads do not arm the probe yet, so there is nothing to count.
#include "runtime/host/host_post_load_probe.h"

void post_load_probe_on_vblank(int, int) {}
