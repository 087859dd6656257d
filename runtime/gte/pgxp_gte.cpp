// PGXP precision shadow, the GTE's side: projected vertices into the SXY
// shadow FIFO and precise vertices back out to the GPU. Do-nothing bodies
// until that side lands: nothing is pushed, so every reader answers "no
// precise data" and the GTE behaves exactly as the console's.
//
// Kept apart from pgxp.cpp so that a test which supplies its own GTE-side
// shadow calls still links against the real switches and hooks.
#include "runtime/gte/pgxp.h"

void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_mvmva(const PgxpMvmvaRecord*) {}
void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
int pgxp_project_precise(int64_t, int64_t, int64_t, int, int32_t, int32_t, uint32_t, uint32_t,
                         int32_t, int32_t, int64_t, int64_t, int32_t*, int32_t*) {
  return 0;
}
int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }
void pgxp_gte_mark_unclamped(int32_t) {}
void pgxp_gte_set_projection(float, float, float, float) {}
int pgxp_gte_nclip_precise(const uint32_t*, int64_t*) { return 0; }
int pgxp_get_gte_sxy_checked(int, uint32_t, int, int32_t*, int32_t*) { return 0; }
int pgxp_get_gte_projection(int, uint32_t, float*) { return 0; }
void pgxp_store_gte_reg(uint32_t, uint32_t) {}
int pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
