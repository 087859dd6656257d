// PGXP depth, seams and projected triangles (see gl_pgxp_depth.h).
#include "runtime/gpu/gl/gl_pgxp_depth.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gpu_render_thread.h"

int s_pgxp_depth = 0;
int s_pgxp_cpersp = 0;
int s_pgxp_seam = 0;
float s_pz[3];
int s_pz_valid = 0;

static float s_pgxp_depth_threshold = 0.0f;
static float s_pgxp_depth_near = -1.0f;
static float s_pgxp_depth_tol = -1.0f;
static float s_seam_px = -1.0f;
static int s_depth_used = 0;
static int s_depth_need_clear = 0, s_depth_need_reason = 0;
static float s_depth_last_avg = 0.0f;
static uint64_t s_depth_clear_reason[5];
static uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;

// The triangle log: path read once, open while "<path>.on" exists.
static int s_log_read = 0;
static char s_log_path[401];
static FILE* s_log = nullptr;

void pgxp_depth_env_reset() {
  s_pgxp_depth_near = -1.0f;
  s_pgxp_depth_tol = -1.0f;
  s_seam_px = -1.0f;
  s_log_read = 0;
  if (s_log) fclose(s_log);
  s_log = nullptr;
}

static float depth_near() {
  if (s_pgxp_depth_near < 0) {
    const char* v = getenv("PSX_PGXP_DEPTH_NEAR");
    s_pgxp_depth_near = v && v[0] ? static_cast<float>(atof(v)) : 1024.0f;
    if (s_pgxp_depth_near < 0) s_pgxp_depth_near = 0;
  }
  return s_pgxp_depth_near;
}

static float depth_tol() {
  if (s_pgxp_depth_tol < 0) {
    const char* v = getenv("PSX_PGXP_DEPTH_TOL");
    float t = v && v[0] ? static_cast<float>(atof(v)) : 0.02f;
    t = t < 0 ? 0 : (t > 0.5f ? 0.5f : t);
    s_pgxp_depth_tol = t;
  }
  return s_pgxp_depth_tol;
}

static int render_wanted() { return s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on ? 1 : 0; }

// The entry guard of the settings and counters.
static void prologue(const char* name) { gl_renderer_render_thread_sync(name); }

int gl_renderer_set_pgxp_depth(int on) {
  prologue("set_pgxp_depth");
  s_pgxp_depth = on ? 1 : 0;
  pgxp_depth_request_clear(0);
  s_pz_valid = 0;
  return render_wanted();
}
int gl_renderer_get_pgxp_depth() { return s_pgxp_depth; }

int gl_renderer_set_pgxp_color_perspective(int on) {
  prologue("set_pgxp_color_perspective");
  s_pgxp_cpersp = on ? 1 : 0;
  return render_wanted();
}
int gl_renderer_get_pgxp_color_perspective() { return s_pgxp_cpersp; }

int gl_renderer_set_pgxp_seam(int mode) {
  prologue("set_pgxp_seam");
  s_pgxp_seam = mode < 0 ? 0 : (mode > 2 ? 2 : mode);
  return render_wanted();
}
int gl_renderer_get_pgxp_seam() { return s_pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
  prologue("set_pgxp_depth_threshold");
  s_pgxp_depth_threshold = threshold;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  prologue("pgxp_depth_clear_reasons");
  memcpy(out, s_depth_clear_reason, sizeof s_depth_clear_reason);
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
  prologue("pgxp_render_stats");
  if (depth_tris) *depth_tris = s_depth_tris;
  if (depth_clears) *depth_clears = s_depth_clears;
  if (seam_tris) *seam_tris = s_seam_tris;
}

int gl_renderer_pgxp_render_wanted() { return render_wanted(); }

int pgxp_tri_depth_mode(int blend, int has_depth, const float* z) {
  if (!s_pgxp_depth || blend >= 0 || !has_depth) return 0;
  float lo = z[0] < z[1] ? z[0] : z[1];
  lo = lo < z[2] ? lo : z[2];
  return depth_near() <= lo ? 1 : 0;
}

int depth_before_tri(const float* z) {
  const float avg = (z[0] + z[1] + z[2]) / 3.0f;
  int clear = 0;
  if (s_depth_used && s_pgxp_depth_threshold > 0 && avg - s_depth_last_avg >= s_pgxp_depth_threshold) {
    s_depth_need_clear = 1;
    s_depth_need_reason = 3;
  } else {
    s_depth_last_avg = avg;
  }
  if (s_depth_need_clear) {
    s_depth_need_clear = 0;
    s_depth_last_avg = avg;
    s_depth_clears++;
    s_depth_clear_reason[s_depth_need_reason < 0 || s_depth_need_reason > 4 ? 0 : s_depth_need_reason]++;
    if (FILE* f = pgxp_tri_log()) fputs("C\n", f);
    clear = 1;
  }
  s_depth_tris++;
  s_depth_used = 1;
  return clear;
}

int pgxp_depth_used() { return s_depth_used; }

void pgxp_depth_request_clear(int reason) {
  s_depth_need_clear = 1;
  s_depth_need_reason = reason;
}

void pgxp_depth_apply(int code, int textured) {
  if (code == 2) {
    p_glEnable(GL_DEPTH_TEST);
    p_glDepthMask(GL_TRUE);
    p_glDepthFunc(GL_ALWAYS);
    p_glDisable(GL_STENCIL_TEST);
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  } else if (code == 1) {
    p_glEnable(GL_DEPTH_TEST);
    p_glDepthMask(GL_FALSE);
    p_glDepthFunc(GL_LEQUAL);
    const GLint loc = textured ? s_tex_uZbias : s_geo_uZbias;
    if (loc >= 0) p_glUniform1f(loc, depth_tol());
  }
}

void pgxp_depth_restore(int code, int textured, int n) {
  if (code == 1) {
    const GLint loc = textured ? s_tex_uZbias : s_geo_uZbias;
    if (loc >= 0) p_glUniform1f(loc, 0.0f);
    if (textured && s_uSemipass >= 0) p_glUniform1i(s_uSemipass, 0);
    const GLboolean stencil = p_glIsEnabled(GL_STENCIL_TEST), blending = p_glIsEnabled(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_BLEND);
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glDepthMask(GL_TRUE);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil) p_glEnable(GL_STENCIL_TEST);
    if (blending) p_glEnable(GL_BLEND);
    p_glDepthMask(GL_TRUE);
    p_glDisable(GL_DEPTH_TEST);
  } else if (code == 2) {
    p_glDepthMask(GL_TRUE);
    p_glDisable(GL_DEPTH_TEST);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
}

FILE* pgxp_tri_log() {
  if (!s_log_read) {
    s_log_read = 1;
    s_log_path[0] = 0;
    const char* v = getenv("PSX_PGXP_TRI_LOG");
    if (v && v[0] && strlen(v) <= 400) strcpy(s_log_path, v);
  }
  if (!s_log_path[0]) return nullptr;
  char on[410];
  snprintf(on, sizeof on, "%s.on", s_log_path);
  std::error_code ec;
  if (!std::filesystem::exists(on, ec)) {
    if (s_log) fclose(s_log);
    s_log = nullptr;
    return nullptr;
  }
  if (!s_log) s_log = fopen(s_log_path, "a");
  return s_log;
}

int pgxp_tri_log_on() { return pgxp_tri_log() != nullptr; }

// ---- seams -------------------------------------------------------------------------------

float pgxp_seam_width() {
  if (s_seam_px < 0) {
    const char* v = getenv("PSX_PGXP_SEAM_PX");
    float w = v && v[0] ? static_cast<float>(atof(v)) : 1.0f;
    s_seam_px = w < 0 ? 0 : w;
  }
  const int S = s_out_scale;
  if (s_pgxp_seam == 1 && S > 1) return s_seam_px / static_cast<float>(S);
  if (s_pgxp_seam == 2 && S > 1) return 0.5f;
  return 0.0f;
}

int seam_expand(float* x, float* y, float d, float* m) {
  if (!(d > 0)) return 0;
  const double X[3] = {x[0], x[1], x[2]}, Y[3] = {y[0], y[1], y[2]};
  const double A = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
  if (std::fabs(A) < 0.0001) return 0;
  double nx[3], ny[3];
  for (int e = 0; e < 3; e++) {
    const int a = e, b = (e + 1) % 3;
    const double ex = X[b] - X[a], ey = Y[b] - Y[a];
    const double len = std::sqrt(ex * ex + ey * ey);
    if (len < 1e-5) return 0;
    // Outward: to the right of the edge for a counter-clockwise (A > 0)
    // triangle in these axes, to the left otherwise.
    const double sgn = A > 0 ? 1.0 : -1.0;
    nx[e] = sgn * ey / len;
    ny[e] = -sgn * ex / len;
  }
  double px[3], py[3];
  for (int i = 0; i < 3; i++) {
    // Vertex i joins edge i - 1 (ending at it) and edge i (starting at it).
    const int e0 = (i + 2) % 3, e1 = i;
    const double sx = nx[e0] + nx[e1], sy = ny[e0] + ny[e1];
    const double div = 1.0 + nx[e0] * nx[e1] + ny[e0] * ny[e1];
    double dx, dy;
    if (div < 0.25) {
      const double l = std::sqrt(sx * sx + sy * sy);
      if (l > 1e-6) {
        dx = sx / l * 2.0;
        dy = sy / l * 2.0;
      } else {
        dx = dy = 0;
      }
    } else {
      dx = sx / div;
      dy = sy / div;
    }
    px[i] = X[i] + dx * d;
    py[i] = Y[i] + dy * d;
  }
  const double inv = 1.0 / A;
  for (int i = 0; i < 3; i++) {
    // Barycentric weights of (px, py) in the old triangle.
    const double w1 = ((px[i] - X[0]) * (Y[2] - Y[0]) - (py[i] - Y[0]) * (X[2] - X[0])) * inv;
    const double w2 = ((X[1] - X[0]) * (py[i] - Y[0]) - (Y[1] - Y[0]) * (px[i] - X[0])) * inv;
    m[i * 3 + 0] = static_cast<float>(1.0 - w1 - w2);
    m[i * 3 + 1] = static_cast<float>(w1);
    m[i * 3 + 2] = static_cast<float>(w2);
  }
  for (int i = 0; i < 3; i++) {
    x[i] = static_cast<float>(px[i]);
    y[i] = static_cast<float>(py[i]);
  }
  return 1;
}

void pgxp_note_seam() { s_seam_tris++; }

void seam_sz(const float* m, float* w) {
  float big = w[0];
  for (int j = 1; j < 3; j++) big = w[j] > big ? w[j] : big;
  const double cap = big <= 65535.0f ? 65535.0 : 2147483648.0;
  float out[3];
  for (int i = 0; i < 3; i++) {
    double s = 0;
    for (int j = 0; j < 3; j++) s += static_cast<double>(m[i * 3 + j]) / static_cast<double>(w[j]);
    double nw = s > 1e-9 ? 1.0 / s : static_cast<double>(w[i]);
    nw = nw < 1.0 ? 1.0 : (nw > cap ? cap : nw);
    out[i] = static_cast<float>(nw);
  }
  memcpy(w, out, sizeof out);
}

void seam_attr(const float* m, float* attr, int stride, const float* q) {
  float out[3][3];
  for (int i = 0; i < 3; i++) {
    for (int c = 0; c < 3; c++) {
      double plain = 0, num = 0, den = 0;
      for (int j = 0; j < 3; j++) {
        const double a = attr[j * stride + c];
        plain += m[i * 3 + j] * a;
        if (q) {
          num += m[i * 3 + j] * q[j] * a;
          den += m[i * 3 + j] * q[j];
        }
      }
      out[i][c] = static_cast<float>(q && den > 1e-12 ? num / den : plain);
    }
  }
  for (int i = 0; i < 3; i++)
    for (int c = 0; c < 3; c++) attr[i * stride + c] = out[i][c];
}

// ---- projected triangles --------------------------------------------------------------------

int gl_renderer_projective_supported() {
  if (s_pass_active) return s_raster_ok;
  // While the render thread records, the target it will draw into is the
  // mirror's (the thread's own selection is further behind or ahead).
  const int recording = rth_can_record();
  const int wide = recording ? s_rthm_cur : g_wide_cur != 0;
  return s_raster_ok && wide && !s_cpu_auth_dual.load(std::memory_order_relaxed) &&
                 !s_hd_native_authority.load(std::memory_order_relaxed) && !s_depth24_skip_up
             ? 1
             : 0;
}

// One clip plane: a x + b y + c w + d >= 0 with (a, b, c, d) per plane.
static int clip_plane(const double (*in)[8], int n, const double* p, double (*out)[8]) {
  int m = 0;
  for (int i = 0; i < n; i++) {
    const double* a = in[i];
    const double* b = in[(i + 1) % n];
    const double da = p[0] * a[0] + p[1] * a[1] + p[2] * a[2] + p[3];
    const double db = p[0] * b[0] + p[1] * b[1] + p[2] * b[2] + p[3];
    if (da >= 0 && m < 16) memcpy(out[m++], a, sizeof(double) * 8);
    if ((da >= 0) != (db >= 0) && m < 16) {
      const double t = da / (da - db);
      for (int k = 0; k < 8; k++) out[m][k] = a[k] + (b[k] - a[k]) * t;
      m++;
    }
  }
  return m;
}

int pgxp_clip_polygon(const double (*in)[8], int n, double xmin, double xmax, double ymin, double ymax,
                      double (*out)[8]) {
  const double planes[5][4] = {{0, 0, 1, -1},     // w >= 1
                               {1, 0, -xmin, 0},  // x >= xmin w
                               {-1, 0, xmax, 0},  // x <= xmax w
                               {0, 1, -ymin, 0},  // y >= ymin w
                               {0, -1, ymax, 0}};
  double a[16][8], b[16][8];
  int m = n < 16 ? n : 16;
  memcpy(a, in, sizeof(double) * 8 * static_cast<size_t>(m));
  for (const auto& p : planes) {
    m = clip_plane(a, m, p, b);
    memcpy(a, b, sizeof(double) * 8 * static_cast<size_t>(m));
    if (m == 0) break;
  }
  memcpy(out, a, sizeof(double) * 8 * static_cast<size_t>(m));
  return m;
}

void gl_renderer_draw_projected_triangle(const double* v0, const double* v1, const double* v2, uint16_t page,
                                         uint16_t clut_x, uint16_t clut_y, int raw, int blend_mode,
                                         int perspective) {
  if (!s_raster_ok) return;
  const int left = g_wide_cur_base - s_view_shift - g_wide_off;
  const double xmin = static_cast<double>(left < s_area_x1 ? left : s_area_x1) - 1.0;
  const int right = g_wide_cur_base + g_wide_w - s_view_shift - g_wide_off;
  const double xmax = static_cast<double>(right > s_area_x2 + 1 ? right : s_area_x2 + 1) + 1.0;
  const double ymin = s_area_y1 - 1.0, ymax = s_area_y2 + 1.0;
  double in[3][8], poly[16][8];
  memcpy(in[0], v0, sizeof in[0]);
  memcpy(in[1], v1, sizeof in[1]);
  memcpy(in[2], v2, sizeof in[2]);
  const int n = pgxp_clip_polygon(in, 3, xmin, xmax, ymin, ymax, poly);
  for (int i = 1; i + 1 < n; i++) {
    const double* p[3] = {poly[0], poly[i], poly[i + 1]};
    float xs[3], ys[3], us[3], vs[3], q[3], rgb[3][3];
    for (int k = 0; k < 3; k++) {
      const double w = p[k][2];
      xs[k] = static_cast<float>(p[k][0] / w);
      ys[k] = static_cast<float>(p[k][1] / w);
      q[k] = static_cast<float>(1.0 / w);
      us[k] = static_cast<float>(p[k][3]);
      vs[k] = static_cast<float>(p[k][4]);
      for (int c = 0; c < 3; c++) rgb[k][c] = static_cast<float>(p[k][5 + c] / 255.0);
    }
    gl_projected_textured_triangle(xs, ys, us, vs, rgb, q, perspective, page, clut_x, clut_y, raw, blend_mode);
  }
  gl_projected_done();
}
