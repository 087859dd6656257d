// Trace sources of the precision shadow. Kept apart from pgxp.cpp so that a
// test which supplies its own shadow calls still links.
#include "runtime/gte/pgxp.h"

void pgxp_set_trace_sources(const uint32_t*, const uint64_t*) {}
