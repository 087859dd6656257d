// PGXP depth, seams and projected triangles: what the renderer does with
// precise sub-pixel positions, per-vertex depth and 1/w beyond plain
// drawing. An optional depth buffer for opaque precise triangles with its
// own clear policy, seam closing by growing triangles outward by a fraction
// of a pixel, perspective-correct colour, and triangles that arrive in
// homogeneous clip coordinates from the native-wide projective path.
//
// Depth codes of a batch: 0 none, 1 tested, 2 depth only.
#pragma once
#include <cstdint>
#include <cstdio>

// Switches: depth, perspective-correct colour, seam mode (0 off, 1 the
// configured pixel width, 2 half a pixel).
extern int s_pgxp_depth;
extern int s_pgxp_cpersp;
extern int s_pgxp_seam;
// The current triangle's GTE depths and whether they are valid (the
// depth-triangle state slot).
extern float s_pz[3];
extern int s_pz_valid;

// Settings (the entry guard first takes the render thread). The setters
// return whether any PGXP rendering feature is wanted.
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth();
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective();
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam();
void gl_renderer_set_pgxp_depth_threshold(float threshold);
// Depth clears by reason: 0 setting changed, 1 drawing area changed, 2 fill,
// 3 average depth jump, 4 new frame presented.
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
int gl_renderer_pgxp_render_wanted();

// 1 when a triangle of console blend mode `blend` (-1 opaque) is depth
// tested: depth on, opaque, precise positions and depths valid, the nearest
// depth at or beyond PSX_PGXP_DEPTH_NEAR (1024).
int pgxp_tri_depth_mode(int blend, int has_depth, const float* z);
// Before a depth-tested triangle: 1 when the caller must clear the depth
// buffer now (the clear is counted under its reason); counts the triangle.
int depth_before_tri(const float* z);
// GL depth state for a batch of that code (textured: the textured program's
// bias uniform), and after its colour passes the depth-laying draw of n
// vertices and the state back.
void pgxp_depth_apply(int code, int textured);
void pgxp_depth_restore(int code, int textured, int n);
// 1 when depth was written since the last clear.
int pgxp_depth_used();
// Asks for a depth clear before the next depth-tested triangle.
void pgxp_depth_request_clear(int reason);
// The triangle log (PSX_PGXP_TRI_LOG while "<path>.on" exists), or null.
FILE* pgxp_tri_log();
int pgxp_tri_log_on();

// Seams. Expansion width (native px) for the current mode and output scale.
float pgxp_seam_width();
// Grows triangle (x, y) outward by d; m receives the barycentric weights of
// each new vertex in the old triangle (m[i * 3 + j]). 1 when expanded, 0
// untouched (d <= 0 or degenerate).
int seam_expand(float* x, float* y, float d, float* m);
// The w of the expanded vertices from the old ones.
void seam_sz(const float* m, float* w);
// Re-interpolates three components per vertex (attribute block with the
// given stride in floats); with weights q (1/w) perspective-correct.
void seam_attr(const float* m, float* attr, int stride, const float* q);
// Counts one expanded triangle.
void pgxp_note_seam();

// Projected triangles (clip x, clip y, w, u, v, r, g, b per vertex).
int gl_renderer_projective_supported();
void gl_renderer_draw_projected_triangle(const double* v0, const double* v1, const double* v2, uint16_t page,
                                         uint16_t clut_x, uint16_t clut_y, int raw, int blend_mode,
                                         int perspective);
// Clips a polygon of n vertices (8 values each) against w >= 1 and the
// bounds x in [xmin w, xmax w], y in [ymin w, ymax w]; returns the vertex
// count of the result in out (room for 16).
int pgxp_clip_polygon(const double (*in)[8], int n, double xmin, double xmax, double ymin, double ymax,
                      double (*out)[8]);

// Environment values read again at next use (for tests).
void pgxp_depth_env_reset();
