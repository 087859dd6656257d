// PGXP depth: depth-tested drawing of precise geometry, its clears and seams.
// Not part of this build: no primitive is depth-tested, so the depth code is
// always 0 and the depth buffer is never used or cleared.
#pragma once

// Perspective-correct colour and seam expansion switches (0 off).
extern int s_pgxp_cpersp;
extern int s_pgxp_seam;
// The depth code of the next primitive (0 none, 1 depth-tested, 2 depth
// only), preparing depth for it; has_depth: precise positions and depths.
int pgxp_depth_code(int has_depth);
// GL depth state for a batch of that code, and back after its passes.
void pgxp_depth_apply(int code);
void pgxp_depth_restore(int code);
// 1 when depth was written since the last clear.
int pgxp_depth_used();
// Asks for a depth clear (1 drawing area change, 2 fill).
void pgxp_depth_request_clear(int reason);
// 1 while the per-triangle log is written.
int pgxp_tri_log_on();
