// The software renderer has no dynamic resolution.
#include "runtime/host/host_dynres.h"

void dynres_tick() {}
