// Inert host frame diagnostics (see host_diag.h).
#include "runtime/host/host_diag.h"

void host_frame_diagnostics(uint64_t) {}
void host_frame_diagnostics_end() {}
