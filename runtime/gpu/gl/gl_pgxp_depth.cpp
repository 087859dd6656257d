// PGXP depth is not part of this build (see gl_pgxp_depth.h).
#include "runtime/gpu/gl/gl_pgxp_depth.h"

int s_pgxp_cpersp = 0;
int s_pgxp_seam = 0;

int pgxp_depth_code(int) { return 0; }
void pgxp_depth_apply(int) {}
void pgxp_depth_restore(int) {}
int pgxp_depth_used() { return 0; }
void pgxp_depth_request_clear(int) {}
int pgxp_tri_log_on() { return 0; }
