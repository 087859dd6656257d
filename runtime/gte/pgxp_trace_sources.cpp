// Where the precision shadow's store records take their pc and frame number.
// Kept apart from pgxp.cpp so that the debug server can name its sources
// without pulling in the shadow's stores.
#include "runtime/gte/pgxp.h"

namespace pgxp {
const uint32_t* g_pgxp_trace_pc = nullptr;
const uint64_t* g_pgxp_trace_frame = nullptr;
}  // namespace pgxp

void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame) {
  pgxp::g_pgxp_trace_pc = pc;
  pgxp::g_pgxp_trace_frame = frame;
}
