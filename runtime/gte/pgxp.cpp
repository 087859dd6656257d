// PGXP precision shadow (do-nothing bodies until the shadow lands): nothing is
// tracked, so every query answers "no precise data". Vertex lookups fall back
// to the geometry-correction table, the shadow's default.
#include "runtime/core/core_hooks.h"
#include "runtime/gte/pgxp.h"

#include "runtime/gte/gte.h"

void pgxp_set_enabled(int) {}
int pgxp_active() { return 0; }
void pgxp_invalidate_all() {}
int pgxp_preserve_projection() { return 0; }
int pgxp_culling() { return 0; }
int pgxp_position_fallback() { return 1; }
int pgxp_projection_tracking() { return 0; }
void pgxp_suppress_begin() {}
void pgxp_suppress_end() {}
void pgxp_checkpoint_begin() {}
void pgxp_checkpoint_rollback() {}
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
void pgxp_note_nclip(int, int) {}
int pgxp_get_gte_sxy_checked(int, uint32_t, int, int32_t*, int32_t*) { return 0; }
int pgxp_get_gte_projection(int, uint32_t, float*) { return 0; }
void pgxp_store_gte_reg(uint32_t, uint32_t) {}
int pgxp_load_precise_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
void pgxp_invalidate_word(uint32_t) {}

// The core asks for the invalidation through its hook.
static const bool s_core_hook_installed = (g_psx_pgxp_invalidate_hook = pgxp_invalidate_word, true);
