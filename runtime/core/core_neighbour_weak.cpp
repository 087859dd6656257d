// Weak placeholder for the bail-anomaly counter that exception entry counts;
// the real definition (a strong symbol) replaces it wherever it is linked in.
#include "runtime/core/interrupts_neighbours.h"

#define PSX_WEAK __attribute__((weak))

PSX_WEAK uint64_t g_psx_bail_anomaly;
