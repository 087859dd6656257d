// Final presentation (see gl_present.h): the present program, region
// drawing, bezel, overlays, the presentation ring, the local pair and
// screenshots. The swap itself and the present thread are
// gl_present_thread.cpp.
//
// Every window drawing binds framebuffer 0 through the redirect, so while
// the present thread runs it lands in the current slot. GL objects are
// created on first use on the presenting thread and freed with the context.
#include "runtime/gpu/gl/gl_present.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_frame_gen.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_interp.h"
#include "runtime/gpu/gl/gl_openxr.h"
#include "runtime/gpu/gl/gl_stereo.h"
#include "runtime/gpu/gl/gl_pass.h"
#include "runtime/gpu/gl/gl_pgxp_depth.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/gl/gl_postfx.h"
#include "runtime/gpu/gl/gl_rt_backend.h"
#include "runtime/gpu/gl/gl_rth_exec.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/gpu_render_thread.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/platform_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/xr/psx_openxr.h"

// Draws finished pictures into the window, lays effects and overlays over them, and ends each
// frame with the swap. A picture reaches framebuffer 0 through present_target_quad; pres_record
// then runs the post effects and the side-by-side pair on those window pixels and logs the result;
// gl_swap_with_osd adds the overlays, serves screenshots and swaps. These steps share file-level
// GL names, sizes and switches that belong to one context, so gl_present_init_context must succeed
// before drawing and gl_present_release_context must run before that context goes away. The two
// kinds of draw program share one vertex shader that needs no vertex buffer.
GlPresentFuncs g_pgl{};

// A zero s_present_prog doubles as the sign that presentation is not ready: the region, bezel,
// overlay and pair draws test it and return without touching GL.
GLuint s_present_prog = 0, s_present_vao = 0;
// Locations start at -1, which the set_ helpers skip, so a uniform the linker dropped costs
// nothing.
GLint s_present_uTex = -1, s_present_uGamma = -1, s_present_uSharp = -1, s_present_uSharpScale = -1,
      s_present_uTexSize = -1, s_present_uUvRect = -1, s_present_uScanline = -1, s_present_uScanStrength = -1,
      s_present_uScanLines = -1, s_present_uScanScale = -1, s_present_uChroma = -1, s_present_uScreen = -1,
      s_present_uScreenLut = -1, s_present_uScreenBasis = -1;
int s_scanline_on = 0;
// The darkening at the edge between two scanlines once the picture is enlarged at least twice: at
// 0.5 the edge keeps half its brightness, while the middle of a line keeps all of it.
float s_scanline_strength = 0.5f;
// The shader raises colours to 1 / gamma; 1.0, zero and negative values leave them unchanged.
float s_present_gamma = 1.0f;
GLuint s_bezel_tex = 0;
int s_stereo_mode = 0;
int s_native_surface_enabled = 0;
// Handed to the OpenXR calls in headset_handoff, which derives the quad's height from this width
// and the picture's aspect.
double s_native_surface_units = 0.0, s_native_surface_width = 0.0, s_native_surface_distance = 0.0;
uint64_t s_swaps_total = 0;
GLuint s_interp_prog = 0;
GLint s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1, s_interp_uBlendMode = -1,
      s_interp_uGamma = -1, s_interp_uUvRect = -1, s_interp_uScanline = -1, s_interp_uScanStrength = -1,
      s_interp_uScanLines = -1, s_interp_uScanScale = -1, s_interp_uScreen = -1, s_interp_uScreenLut = -1,
      s_interp_uScreenBasis = -1;
GLuint s_interp_tex[3] = {0, 0, 0};

// The present program with sharpening, chroma smoothing and scanlines
// compiled out, drawn when none of them is on (the software driver pays per
// fragment for the whole program), and its locations.
static GLuint s_present_plain_prog = 0;
// The plain program declares the same uniforms, but locations belong to a linked program, so its
// own are kept here and must not be mixed with the s_present_ ones.
static GLint s_plain_uTex = -1, s_plain_uGamma = -1, s_plain_uUvRect = -1;

// Borrowed from gl_present_set_window and not destroyed here. Without a context the swap path
// skips overlays, screenshots and the pair.
static SDL_Window* s_win = nullptr;
static void* s_ctx = nullptr;

static GLuint s_osd_tex = 0;
// The size of the storage behind s_osd_tex, kept between uploads because overlay images of
// different sizes take turns in that one texture.
static int s_osd_tw = 0, s_osd_th = 0;
static GLuint s_local_shared_tex = 0;
static int s_local_shared_w = 0, s_local_shared_h = 0;
// Present number n lives in slot n modulo the ring size, and s_pres_seq is both the total so far
// and the number the next present gets.
static GlPresRecord s_pres_ring[kGlPresRingSize];
static uint64_t s_pres_seq = 0;
// The headset hand-off's pending note and the rectangle it remembers.
int s_native_pending = 0;
// Left, bottom, width and height in window pixels, taken after the pair step may have moved the
// picture.
int s_native_rect[4] = {0, 0, 0, 0};
// Set while the picture being presented is a generated one (frame
// generation sets it around its presents).
static int s_present_generated = 0;
// Goes into the file name of each burst frame, so the saved pictures can be matched to their
// presents.
static uint64_t s_fg_present_count = 0;

// ---- the present program ------------------------------------------------------------------------

const char kGlFullscreenVs[] = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Sampling comes first, then chroma smoothing, the colour table, scanlines and gamma. Mode 1 keeps
// texels flat and blends near their borders: at 4x, band is 0.375, so only the outer eighth on
// each side blends. Mode 2 is a bicubic in nine linear taps. Mode 3 averages the footprint of one
// window pixel: shrunk to a quarter, that is 4 texels, so two taps per axis at offsets -1 and +1,
// each averaging two texels by linear filtering. At most 8 taps are used per axis.
static const char kPresentFs[] = R"(#version 330
in vec2 v_uv;
out vec4 o;
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform float u_gamma;
uniform int u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform int u_screen;
uniform sampler3D u_screen_lut;
uniform float u_screen_basis;

// The screen's colour table is indexed by the console's 5-bit levels: a
// surface colour in its basis lands on a texel centre, and a filtered one
// in between blends the neighbouring entries.
vec3 screen_colour(vec3 c) {
  return texture(u_screen_lut, (clamp(c * u_screen_basis, 0.0, 31.0) + 0.5) / 32.0).rgb;
}

vec2 in_rect(vec2 uv) {
  return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw));
}

vec4 sample_sharp(vec2 uv) {
  vec2 scale = max(u_sharp_scale, vec2(1.0));
  vec2 t = uv * u_tex_size;
  vec2 f = fract(t) - 0.5;
  vec2 band = 0.5 - 0.5 / scale;
  vec2 s = (floor(t) + (f - clamp(f, -band, band)) * scale + 0.5) / u_tex_size;
  return texture(u_tex, in_rect(s));
}

vec4 sample_bicubic(vec2 uv) {
  vec2 t = uv * u_tex_size;
  vec2 t1 = floor(t - 0.5) + 0.5;
  vec2 f = t - t1;
  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
  vec2 w3 = f * f * (-0.5 + 0.5 * f);
  vec2 w12 = w1 + w2;
  vec2 c0 = (t1 - 1.0) / u_tex_size;
  vec2 c12 = (t1 + w2 / w12) / u_tex_size;
  vec2 c3 = (t1 + 2.0) / u_tex_size;
  vec4 r = vec4(0.0);
  r += texture(u_tex, vec2(c0.x, c0.y)) * w0.x * w0.y;
  r += texture(u_tex, vec2(c12.x, c0.y)) * w12.x * w0.y;
  r += texture(u_tex, vec2(c3.x, c0.y)) * w3.x * w0.y;
  r += texture(u_tex, vec2(c0.x, c12.y)) * w0.x * w12.y;
  r += texture(u_tex, vec2(c12.x, c12.y)) * w12.x * w12.y;
  r += texture(u_tex, vec2(c3.x, c12.y)) * w3.x * w12.y;
  r += texture(u_tex, vec2(c0.x, c3.y)) * w0.x * w3.y;
  r += texture(u_tex, vec2(c12.x, c3.y)) * w12.x * w3.y;
  r += texture(u_tex, vec2(c3.x, c3.y)) * w3.x * w3.y;
  return r;
}

vec4 sample_area(vec2 uv) {
  vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
  ivec2 n = ivec2(clamp(ceil(fp / 2.0), vec2(1.0), vec2(8.0)));
  vec2 stp = fp / vec2(n);
  vec4 sum = vec4(0.0);
  for (int j = 0; j < 8; j++) {
    if (j >= n.y) break;
    for (int i = 0; i < 8; i++) {
      if (i >= n.x) break;
      vec2 off = (vec2(float(i), float(j)) + 0.5) * stp - fp * 0.5;
      sum += texture(u_tex, in_rect(uv + off / u_tex_size));
    }
  }
  return sum / float(n.x * n.y);
}

vec3 to_ycc(vec3 c) {
  return vec3(dot(c, vec3(0.299, 0.587, 0.114)), dot(c, vec3(-0.168736, -0.331264, 0.5)),
              dot(c, vec3(0.5, -0.418688, -0.081312)));
}

vec3 from_ycc(vec3 y) {
  return vec3(y.x + 1.402 * y.z, y.x - 0.344136 * y.y - 0.714136 * y.z, y.x + 1.772 * y.y);
}

void main() {
  vec4 c;
#ifdef KESTROVA_PRESENT_PLAIN
  c = texture(u_tex, v_uv);
#else
  if (u_sharp == 1) c = sample_sharp(v_uv);
  else if (u_sharp == 2) c = sample_bicubic(v_uv);
  else if (u_sharp == 3) c = sample_area(v_uv);
  else c = texture(u_tex, v_uv);
  if (u_chroma != 0) {
    vec2 size = vec2(textureSize(u_tex, 0));
    vec2 centre = (floor(v_uv * size) + 0.5) / size;
    vec2 chroma = vec2(0.0);
    for (int j = -1; j <= 1; j++)
      for (int i = -1; i <= 1; i++) {
        float w = float((2 - abs(i)) * (2 - abs(j)));
        chroma += to_ycc(texture(u_tex, centre + vec2(float(i), float(j)) / size).rgb).yz * w;
      }
    c.rgb = clamp(from_ycc(vec3(to_ycc(c.rgb).x, chroma / 16.0)), 0.0, 1.0);
  }
  if (u_screen != 0) c.rgb = screen_colour(c.rgb);
  if (u_scanline != 0) {
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate > 0.0)
      c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));
  }
#endif
  if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  o = c;
}
)";

// The interpolation program: the previous and current pictures mixed by
// u_alpha; change-adaptive (u_blend_mode 1) shows the nearer picture whole
// where the two differ strongly. Then scanlines and gamma as presented.
static const char kInterpFs[] = R"(#version 330
in vec2 v_uv;
out vec4 o;
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform int u_screen;
uniform sampler3D u_screen_lut;
uniform float u_screen_basis;

// The screen's colour table is indexed by the console's 5-bit levels: a
// surface colour in its basis lands on a texel centre, and a filtered one
// in between blends the neighbouring entries.
vec3 screen_colour(vec3 c) {
  return texture(u_screen_lut, (clamp(c * u_screen_basis, 0.0, 31.0) + 0.5) / 32.0).rgb;
}
void main() {
  vec4 a = texture(u_prev, v_uv);
  vec4 b = texture(u_curr, v_uv);
  float alpha = u_alpha;
  if (u_blend_mode == 1) {
    vec3 d3 = abs(a.rgb - b.rgb);
    float d = max(d3.r, max(d3.g, d3.b));
    alpha = mix(step(0.5, u_alpha), u_alpha, 1.0 - smoothstep(0.08, 0.20, d));
  }
  vec4 c = mix(a, b, alpha);
  if (u_screen != 0) c.rgb = screen_colour(c.rgb);
  if (u_scanline != 0) {
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate > 0.0)
      c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * fract(v_uv.y * u_scanline_lines)));
  }
  if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  o = c;
}
)";

// Called last from gl_present_init_context; a return of 0 fails the whole initialisation and
// leaves the history textures uncreated.
static int build_interp() {
  s_interp_prog = build_program(kGlFullscreenVs, kInterpFs);
  if (!s_interp_prog) return 0;
  const GLuint p = s_interp_prog;
  s_interp_uPrev = p_glGetUniformLocation(p, "u_prev");
  s_interp_uCurr = p_glGetUniformLocation(p, "u_curr");
  s_interp_uAlpha = p_glGetUniformLocation(p, "u_alpha");
  // In mode 1 a pixel whose largest channel difference is at most 0.08 mixes normally; from 0.20
  // up it shows the previous picture below alpha 0.5 and the current one from there on, with a
  // smooth change between the two rules.
  s_interp_uBlendMode = p_glGetUniformLocation(p, "u_blend_mode");
  s_interp_uGamma = p_glGetUniformLocation(p, "u_gamma");
  s_interp_uUvRect = p_glGetUniformLocation(p, "u_uv_rect");
  s_interp_uScanline = p_glGetUniformLocation(p, "u_scanline");
  s_interp_uScanStrength = p_glGetUniformLocation(p, "u_scanline_strength");
  s_interp_uScanLines = p_glGetUniformLocation(p, "u_scanline_lines");
  s_interp_uScanScale = p_glGetUniformLocation(p, "u_scanline_scale");
  s_interp_uScreen = p_glGetUniformLocation(p, "u_screen");
  s_interp_uScreenLut = p_glGetUniformLocation(p, "u_screen_lut");
  s_interp_uScreenBasis = p_glGetUniformLocation(p, "u_screen_basis");
  // The history textures get their storage when interpolation sizes them.
  p_glGenTextures(3, s_interp_tex);
  // Clamping stops a filtered sample at the border from taking colour from the opposite edge.
  for (GLuint t : s_interp_tex) {
    p_glBindTexture(GL_TEXTURE_2D, t);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  p_glBindTexture(GL_TEXTURE_2D, 0);
  return 1;
}

void gl_present_set_window(SDL_Window* window, void* context) {
  s_win = window;
  s_ctx = context;
}

SDL_Window* gl_present_window() { return s_win; }
void* gl_present_context() { return s_ctx; }

// This is the drawable size in pixels, the unit glViewport and glReadPixels work in; on a scaled
// desktop it can differ from the window's logical size.
void gl_window_size(int* w, int* h) { sdl3::GL_GetDrawableSize(s_win, w, h); }

static int load_present_funcs(GlLookup lookup) {
  // Clearing the table first means no pointer from an earlier context survives a failed or partial
  // load.
  g_pgl = GlPresentFuncs{};
  if (!lookup) return 0;
// Expands once per entry of the list, so Flush is looked up as "glFlush" and stored in the member
// of the same name.
#define KESTROVA_PGL_LOAD(type, name) g_pgl.name = reinterpret_cast<type>(lookup("gl" #name));
  KESTROVA_PRESENT_GL_FUNCS(KESTROVA_PGL_LOAD)
#undef KESTROVA_PGL_LOAD
  // Required for presentation; the sync objects are optional (the present
  // thread needs them and checks).
  return g_pgl.Flush && g_pgl.Uniform4f && g_pgl.IsEnabled && g_pgl.CopyTexSubImage2D && g_pgl.Uniform3f &&
         g_pgl.ReadBuffer;
}

// Needs the context current and the shared p_gl entry points loaded. Returns 1 once all three
// programs are built. A 0 after the redirect is in place leaves it and any finished object
// standing, and gl_present_release_context takes them down.
int gl_present_init_context(GlLookup lookup) {
  if (!load_present_funcs(lookup)) {
    printf("tolvane: GL presentation entry points are missing\n");
    return 0;
  }
  // Binding framebuffer 0 must reach the current present slot while the
  // present thread runs: put the redirect in front of the driver's entry.
  if (p_glBindFramebuffer && p_glBindFramebuffer != gl_bind_fb_redirect) {
    // The driver's entry is saved before it is replaced, and the test above stops a second
    // initialisation from saving the redirect as its own raw entry.
    p_glBindFramebuffer_raw = p_glBindFramebuffer;
    p_glBindFramebuffer = gl_bind_fb_redirect;
  }
  s_present_prog = build_program(kGlFullscreenVs, kPresentFs);
  std::string plain(kPresentFs);
  // GLSL wants #version ahead of everything but comments and blanks, so the define goes in
  // straight after the first line break. It selects the short branch of main, leaving one texture
  // read and gamma.
  plain.insert(plain.find('\n') + 1, "#define KESTROVA_PRESENT_PLAIN 1\n");
  s_present_plain_prog = build_program(kGlFullscreenVs, plain.c_str());
  if (!s_present_prog || !s_present_plain_prog || !build_interp()) return 0;
  s_plain_uTex = p_glGetUniformLocation(s_present_plain_prog, "u_tex");
  s_plain_uGamma = p_glGetUniformLocation(s_present_plain_prog, "u_gamma");
  s_plain_uUvRect = p_glGetUniformLocation(s_present_plain_prog, "u_uv_rect");
  // A core profile refuses to draw without a bound vertex array, even though the vertex shader
  // reads no attributes, so this one stays empty.
  p_glGenVertexArrays(1, &s_present_vao);
  const GLuint p = s_present_prog;
  s_present_uTex = p_glGetUniformLocation(p, "u_tex");
  s_present_uGamma = p_glGetUniformLocation(p, "u_gamma");
  s_present_uSharp = p_glGetUniformLocation(p, "u_sharp");
  s_present_uSharpScale = p_glGetUniformLocation(p, "u_sharp_scale");
  s_present_uTexSize = p_glGetUniformLocation(p, "u_tex_size");
  s_present_uUvRect = p_glGetUniformLocation(p, "u_uv_rect");
  s_present_uScanline = p_glGetUniformLocation(p, "u_scanline");
  s_present_uScanStrength = p_glGetUniformLocation(p, "u_scanline_strength");
  s_present_uScanLines = p_glGetUniformLocation(p, "u_scanline_lines");
  s_present_uScanScale = p_glGetUniformLocation(p, "u_scanline_scale");
  s_present_uChroma = p_glGetUniformLocation(p, "u_chroma");
  s_present_uScreen = p_glGetUniformLocation(p, "u_screen");
  s_present_uScreenLut = p_glGetUniformLocation(p, "u_screen_lut");
  s_present_uScreenBasis = p_glGetUniformLocation(p, "u_screen_basis");
  // The colour table's sampler gets its unit now: left on unit 0 beside the
  // picture's 2D sampler, every draw of the program would fail.
  p_glUseProgram(p);
  if (s_present_uScreenLut >= 0) p_glUniform1i(s_present_uScreenLut, 2);
  p_glUseProgram(s_interp_prog);
  if (s_interp_uScreenLut >= 0) p_glUniform1i(s_interp_uScreenLut, 2);
  p_glUseProgram(0);
  return 1;
}

// Must run while the context is still current, since the deletes go to GL. pt_end comes ahead of
// every delete here. Names are zeroed even when the entry points were never loaded, so a later
// initialisation starts from nothing.
void gl_present_release_context() {
  pt_end();
  gl_openxr_release_context();
  postfx_release();
  gl_interp_release();
  present_screen_release();
  gl_pass_release();
  gl_stereo_release();
  if (gl_entry_points_loaded()) {
    GLuint texs[3] = {s_osd_tex, s_local_shared_tex, s_bezel_tex};
    for (GLuint t : texs)
      if (t) p_glDeleteTextures(1, &t);
    if (s_present_prog) p_glDeleteProgram(s_present_prog);
    if (s_interp_prog) p_glDeleteProgram(s_interp_prog);
    // The three names come from one glGenTextures call, so the first stands for all of them.
    if (s_interp_tex[0]) p_glDeleteTextures(3, s_interp_tex);
    if (s_present_plain_prog) p_glDeleteProgram(s_present_plain_prog);
    if (s_present_vao) p_glDeleteVertexArrays(1, &s_present_vao);
  }
  s_osd_tex = s_local_shared_tex = s_bezel_tex = 0;
  // The sizes must go with the textures: a stale size equal to the next request would make the
  // pair skip allocating storage for its new texture.
  s_osd_tw = s_osd_th = s_local_shared_w = s_local_shared_h = 0;
  s_present_prog = s_present_vao = s_present_plain_prog = s_interp_prog = 0;
  s_interp_tex[0] = s_interp_tex[1] = s_interp_tex[2] = 0;
  // Put back before the saved pointer is cleared on the next line; the other order would leave the
  // entry null.
  if (p_glBindFramebuffer == gl_bind_fb_redirect) p_glBindFramebuffer = p_glBindFramebuffer_raw;
  p_glBindFramebuffer_raw = nullptr;
}

// ---- drawing a region ---------------------------------------------------------------------------

static void set_i(GLint loc, int v) {
  // Like the helpers below, this writes to the program currently in use, so glUseProgram has to
  // come first.
  if (loc >= 0) p_glUniform1i(loc, v);
}
static void set_f(GLint loc, float v) {
  if (loc >= 0) p_glUniform1f(loc, v);
}
static void set_2f(GLint loc, float a, float b) {
  if (loc >= 0) p_glUniform2f(loc, a, b);
}
static void set_4f(GLint loc, float a, float b, float c, float d) {
  if (loc >= 0) g_pgl.Uniform4f(loc, a, b, c, d);
}

// Tells whether the stored picture has over 1.25 times the destination's pixels on either axis. A
// 320-wide region at scale 4 holds 1280 texels: shown 960 wide the ratio is 1.33 and the answer 1,
// shown 1280 wide it is 0. Scales up to 1 and empty rectangles give 0.
int present_area_mode(float scale, int src_w, int src_h, int dst_w, int dst_h) {
  if (!(scale > 1.0f) || src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return 0;
  return scale * float(src_w) / float(dst_w) > 1.25f || scale * float(src_h) / float(dst_h) > 1.25f;
}

// Sets the sampling mode of the present program, which must be in use. Sizes must be positive for
// the mode to take effect; the scale is window pixels per texel, so 640 texels drawn 1280 wide
// give 2.
void present_set_sharp(int mode, int tex_w, int tex_h, int dst_w, int dst_h) {
  if (mode <= 0 || tex_w <= 0 || tex_h <= 0) {
    set_i(s_present_uSharp, 0);
    return;
  }
  set_i(s_present_uSharp, mode);
  set_2f(s_present_uTexSize, float(tex_w), float(tex_h));
  set_2f(s_present_uSharpScale, float(dst_w) / float(tex_w), float(dst_h) / float(tex_h));
}

// Takes locations as parameters so that any program with these uniforms can share it. One dark
// line falls per 1 / lines of the texture's height, which is one per row when lines is the texture
// height. The shader fades the effect in between 1x and 2x: 240 lines on 360 pixels is 1.5x, so
// half the strength applies.
void present_set_scanline(GLint loc_on, GLint loc_strength, GLint loc_lines, GLint loc_scale, float lines,
                          float src_lines, float dst_lines) {
  // Written as negated comparisons so that a NaN also switches the scanlines off.
  if (!s_scanline_on || !(lines > 0.0f) || !(src_lines > 0.0f) || !(dst_lines > 0.0f)) {
    set_i(loc_on, 0);
    return;
  }
  set_i(loc_on, 1);
  set_f(loc_strength, s_scanline_strength);
  set_f(loc_lines, lines);
  set_f(loc_scale, dst_lines / src_lines);
}

// ---- the screen's colour table ---------------------------------------------------------------------

// The table's 3D texture (32 levels a side, red fastest, as the table is
// laid out) and the table serial it holds; made on the presenting thread.
static GLuint s_screen_tex = 0;
// Compared with s_screen_serial to find out whether the table has changed since the last upload.
static uint32_t s_screen_tex_serial = 0;

// Returns at once while the texture matches the current table; otherwise creates it if needed and
// uploads the whole table again. It leaves unit 0 active and nothing bound as a 3D texture on unit
// 2, so present_set_screen binds the texture itself.
static int screen_texture_ready() {
  if (s_screen_tex && s_screen_tex_serial == s_screen_serial) return 1;
  // TexImage3D is not among the entry points initialisation insists on; without it the table stays
  // off and colours pass through unmapped.
  if (!g_pgl.TexImage3D) return 0;
  if (!s_screen_tex) {
    p_glGenTextures(1, &s_screen_tex);
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_3D, s_screen_tex);
    // Linear filtering is what blends neighbouring entries for in-between colours, and a
    // non-mipmap filter is required because just level 0 gets an image.
    p_glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  } else {
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_3D, s_screen_tex);
  }
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  g_pgl.TexImage3D(GL_TEXTURE_3D, 0, GL_RGB8, 32, 32, 32, 0, GL_RGB, GL_UNSIGNED_BYTE, s_screen_rgb);
  // Back to GL's default of 4, which uploads elsewhere may rely on.
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  p_glBindTexture(GL_TEXTURE_3D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  // Recorded after the upload, so the early return above cannot match a table that was not sent.
  s_screen_tex_serial = s_screen_serial;
  return 1;
}

void present_screen_release() {
  if (s_screen_tex && gl_entry_points_loaded()) p_glDeleteTextures(1, &s_screen_tex);
  s_screen_tex = 0;
  s_screen_tex_serial = 0;
}

int present_screen_active() { return s_screen_on; }

// Returns 1 when the table will colour the next draw of the program in use, and 0 when colours
// pass through. The basis turns surface values back into levels: with accurate blending level 10
// is stored as 80 / 255, and times 255 / 8 that is 10 again.
int present_set_screen(GLint loc_on, GLint loc_lut, GLint loc_basis, int on) {
  // The table's sampler keeps its own unit even while unused: two sampler
  // kinds on one unit make every draw of the program fail.
  set_i(loc_lut, 2);
  // The texture check stands last so that nothing is created or uploaded while the table is off.
  if (!on || !s_screen_on || loc_on < 0 || !screen_texture_ready()) {
    set_i(loc_on, 0);
    return 0;
  }
  p_glActiveTexture(GL_TEXTURE2);
  p_glBindTexture(GL_TEXTURE_3D, s_screen_tex);
  p_glActiveTexture(GL_TEXTURE0);
  set_i(loc_on, 1);
  // The surface holds 5-bit levels as k * 8 / 255 with accurate blending,
  // else as k / 31.
  set_f(loc_basis, s_accurate_blend ? 255.0f / 8.0f : 31.0f);
  return 1;
}

// Draws one region of a texture into a window rectangle measured from the bottom left. The region,
// tex_w and tex_h share one unscaled unit; a texture holding more texels says so through scale.
// With top_down set, low rows go to the top of the window, otherwise the picture is flipped.
// Scissor and blending stay as the caller left them.
void present_target_quad(GLuint tex, float tex_w, float tex_h, int sx, int sy, int sw, int sh, int linear, int dx,
                         int dy, int dw, int dh, int top_down, int apply_gamma, float scale, int screen) {
  if (!s_present_prog || !tex || !(tex_w > 0.0f) || !(tex_h > 0.0f)) return;
  const int area = present_area_mode(scale, sw, sh, dw, dh);
  // Area taps rely on linear filtering to average two texels at a time; nearest sampling would
  // skip some.
  if (area) linear = 1;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glViewport(dx, dy, dw, dh);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  // Filters are stored in the texture, so they are set on each draw and may differ from the
  // previous one.
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  // Sharpening and scanlines need the whole program; plain sampling and
  // gamma do not.
  const int scan = top_down && s_scanline_on && tex_h > 0.0f && sh > 0 && dh > 0 && float(dh) / float(sh) > 1.0f;
  const int map = screen && s_screen_on && s_present_uScreen >= 0;
  // Half a stored texel expressed in unscaled units. At scale 4 that is 0.125, so a 320-wide
  // region starting at 0 samples from 0.125 to 319.875.
  const float e = scale > 1.0f ? 0.5f / scale : 0.5f;
  const float u0 = (float(sx) + e) / tex_w, u1 = (float(sx + sw) - e) / tex_w;
  const float vt = (float(sy) + e) / tex_h, vb = (float(sy + sh) - e) / tex_h;
  const float gamma = apply_gamma ? s_present_gamma : 1.0f;
  // Gamma alone does not call for the full program, as the plain one applies it too.
  if (!area && !scan && !map && s_present_plain_prog) {
    p_glUseProgram(s_present_plain_prog);
    set_i(s_plain_uTex, 0);
    set_f(s_plain_uGamma, gamma);
    if (top_down)
      set_4f(s_plain_uUvRect, u0, vt, u1, vb);
    else
      set_4f(s_plain_uUvRect, u0, vb, u1, vt);
  } else {
    p_glUseProgram(s_present_prog);
    set_i(s_present_uTex, 0);
    set_f(s_present_uGamma, gamma);
    // Uniforms keep their values between draws, so every switch is written here, including those
    // that are off; a skipped one would carry over from the last draw.
    set_i(s_present_uChroma, 0);
    present_set_screen(s_present_uScreen, s_present_uScreenLut, s_present_uScreenBasis, map);
    if (area) {
      set_i(s_present_uSharp, 3);
      // The shader counts in stored texels, hence the multiplication by scale. A 320-wide region
      // at scale 4 drawn 640 wide gives 0.5, a footprint of two texels per window pixel.
      set_2f(s_present_uTexSize, scale * tex_w, scale * tex_h);
      set_2f(s_present_uSharpScale, float(dw) / (scale * float(sw)), float(dh) / (scale * float(sh)));
    } else {
      set_i(s_present_uSharp, 0);
    }
    // Zero line counts make present_set_scanline turn the effect off for a picture drawn bottom
    // row first.
    if (top_down)
      present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                           tex_h, float(sh), float(dh));
    else
      present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                           0.0f, 0.0f, 0.0f);
    // Half a texel in from each edge, so linear filtering never reaches
    // past the region.
    if (top_down)
      set_4f(s_present_uUvRect, u0, vt, u1, vb);
    else
      set_4f(s_present_uUvRect, u0, vb, u1, vt);
  }
  p_glBindVertexArray(s_present_vao);
  // Vertex numbers 0, 1 and 2 become clip positions (-1,-1), (3,-1) and (-1,3): one triangle that
  // covers the whole viewport, with no diagonal seam.
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

// A full-window or overlay draw of an upright texture: gamma 1, no
// sharpening, no scanlines.
static void draw_plain_quad(GLuint tex) {
  // The caller chooses framebuffer, viewport and blend state, and the texture's own filters apply.
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  p_glUseProgram(s_present_plain_prog);
  set_i(s_plain_uTex, 0);
  set_f(s_plain_uGamma, 1.0f);
  // This rectangle puts the texture's first row at the top of the viewport.
  set_4f(s_plain_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
  p_glBindVertexArray(s_present_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
}

// Covers the whole window with blending off, so it has to be drawn before the picture it
// surrounds.
void present_bezel(int win_w, int win_h) {
  if (!s_bezel_tex || !s_present_prog || win_w <= 0 || win_h <= 0) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glDisable(GL_BLEND);
  p_glViewport(0, 0, win_w, win_h);
  draw_plain_quad(s_bezel_tex);
}

// Draws an image with its top row first at x, y measured from the window's top left. Blending is
// off, so its pixels replace what is under them.
void gl_draw_osd_image(const uint32_t* pixels, int w, int h, int draw_w, int draw_h, int x, int y, int win_w,
                       int win_h) {
  if (!pixels || w <= 0 || h <= 0 || draw_w <= 0 || draw_h <= 0 || win_w <= 0 || win_h <= 0 || !s_present_prog)
    return;
  // An image reaching past the right or bottom edge is scaled into the space that remains rather
  // than cut; with less than one pixel left nothing is drawn.
  if (draw_w > win_w - x) draw_w = win_w - x;
  if (draw_h > win_h - y) draw_h = win_h - y;
  if (draw_w < 1 || draw_h < 1) return;
  if (!s_osd_tex) {
    p_glGenTextures(1, &s_osd_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_osd_tex);
  gl_upload_bgra(w, h, pixels, &s_osd_tw, &s_osd_th);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glDisable(GL_STENCIL_TEST);
  p_glDisable(GL_DEPTH_TEST);
  p_glDisable(GL_BLEND);
  // GL counts from the bottom: in a 1080-high window an image 100 high at y 16 gets a viewport
  // starting at 964.
  p_glViewport(x, win_h - y - draw_h, draw_w, draw_h);
  draw_plain_quad(s_osd_tex);
}

// Gives a whole-number scale for overlay images and their distance from the edges. Height 1080
// yields unit 2 and margin 16, 2160 yields 4 and 32. Below 480 both keep their minimum, and from
// 4320 up they stay at 8 and 64. Either output may be null.
void gl_overlay_metrics(int win_h, int* unit, int* margin) {
  int u = 1, m = 8;
  if (win_h >= 4320) {
    u = 8;
    m = 64;
  } else if (win_h >= 480) {
    u = win_h / 480;
    m = 8 * u;
  }
  if (unit) *unit = u;
  if (margin) *margin = m;
}

// ---- presentation record and local pair ---------------------------------------------------------

int local_pair_rect(int win_w, int win_h, int* x, int* y, int* w, int* h) {
  // Finds the largest centred 8:3 rectangle, room for two 4:3 pictures side by side. A 1920x1080
  // window gives 1920x720 at y 180; 1920x600 gives 1600x600 at x 160. An empty window returns 0
  // and leaves the outputs alone.
  if (win_w <= 0 || win_h <= 0) return 0;
  if (win_h < win_w * 3 / 8) {
    *h = win_h;
    *w = win_h * 8 / 3;
    *x = (win_w - *w) / 2;
    *y = 0;
  } else {
    *w = win_w;
    *h = win_w * 3 / 8;
    *x = 0;
    *y = (win_h - *h) / 2;
  }
  return 1;
}

// Copies the rectangle just drawn out of the window, clears the window and draws the copy into
// both halves of the pair. On success the arguments are rewritten to the pair's rectangle; on any
// early return they keep the caller's values, so the caller can go on using them either way.
void local_pair_present_shared(int* x, int* y, int* w, int* h) {
  if (s_stereo_mode != 2 || s_pass_active || !s_ctx || !s_win || !s_present_prog) return;
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  // Pixels read from outside the framebuffer are undefined, so a rectangle that leaves the window
  // is not copied.
  if (*w <= 0 || *h <= 0 || *x < 0 || *y < 0 || *x + *w > W || *y + *h > H) return;
  if (!s_local_shared_tex) {
    p_glGenTextures(1, &s_local_shared_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_local_shared_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_local_shared_tex);
  // Storage is made again when the size changes; otherwise the copy below overwrites the old
  // contents.
  if (*w != s_local_shared_w || *h != s_local_shared_h) {
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    s_local_shared_w = *w;
    s_local_shared_h = *h;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Has to happen before the clear, as the window is the only source of the picture.
  g_pgl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, *x, *y, *w, *h);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glDisable(GL_BLEND);
  p_glViewport(0, 0, W, H);
  p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  p_glClear(GL_COLOR_BUFFER_BIT);
  int px = 0, py = 0, pw = 0, ph = 0;
  local_pair_rect(W, H, &px, &py, &pw, &ph);
  // The right half takes pw - half, so an odd width loses no column: 1601 splits into 800 and 801.
  const int half = pw / 2;
  // The copy has its bottom row first, hence top_down 0, and gamma stays off because the pixels
  // were read after the first draw had already applied it.
  present_target_quad(s_local_shared_tex, float(*w), float(*h), 0, 0, *w, *h, 0, px, py, half, ph, 0, 0, 1.0f);
  present_target_quad(s_local_shared_tex, float(*w), float(*h), 0, 0, *w, *h, 0, px + half, py, pw - half, ph, 0, 0,
                      1.0f);
  *x = px;
  *y = py;
  *w = pw;
  *h = ph;
}

// Saturates instead of wrapping, so a coordinate of 40000 is logged as 32767 and not as a negative
// number.
static int16_t clamp16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The environment is read on the first call and the answer kept, so later changes to the variable
// have no effect.
static int present_probe_on() {
  static int probe = -1;
  if (probe < 0) {
    const char* v = getenv("PSX_GL_PRESENT_PROBE");
    probe = v && v[0] == '1';
  }
  return probe;
}

// Called after a picture has been drawn and before the swap. Effects come first and the pair
// second, because the pair copies window pixels and both halves should show the effects. The pair
// may rewrite dx to dh, and the headset note and the log below use the rewritten values.
void pres_record(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh) {
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  gpu_host_telemetry_compose(2, s_out_scale, sw, sh, W, H, dw, dh);
  if (kind == kGlPresVram || kind == kGlPresWide || kind == kGlPresInterp) {
    if (postfx_any_active()) postfx_present(kind == kGlPresInterp ? 0 : 1, 1, dx, dy, dw, dh);
    local_pair_present_shared(&dx, &dy, &dw, &dh);
  } else if (kind == kGlPresCpu || kind == kGlPresBlank) {
    local_pair_present_shared(&dx, &dy, &dw, &dh);
  }
  // A range test, so it depends on the numeric order of the kinds from kGlPresVram to
  // kGlPresBlank.
  if (kind >= kGlPresVram && kind <= kGlPresBlank && s_native_surface_enabled) {
    // Stays set until headset_handoff consumes it; a second present before the swap replaces the
    // rectangle.
    s_native_pending = 1;
    s_native_rect[0] = dx;
    s_native_rect[1] = dy;
    s_native_rect[2] = dw;
    s_native_rect[3] = dh;
  }
  GlPresRecord& r = s_pres_ring[s_pres_seq % kGlPresRingSize];
  // Clears what the overwritten record held, so the probe fields read as zero when the probe is
  // off.
  r = GlPresRecord{};
  r.frame = uint32_t(s_frame_count);
  r.ms = uint32_t(sdl3::GetTicks());
  r.kind = uint8_t(kind);
  r.src[0] = clamp16(sx);
  r.src[1] = clamp16(sy);
  r.src[2] = clamp16(sw);
  r.src[3] = clamp16(sh);
  r.dst[0] = clamp16(dx);
  r.dst[1] = clamp16(dy);
  r.dst[2] = clamp16(dw);
  r.dst[3] = clamp16(dh);
  if (present_probe_on() && gl_entry_points_loaded()) {
    // Read before the probe's own GL calls, so the error belongs to earlier work.
    r.gl_error = uint16_t(p_glGetError());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (dw > 0 && dh > 0) {
      uint8_t px[4] = {0, 0, 0, 0};
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      // Samples the centre pixel of the picture as it stands in the window. Reading back makes the
      // CPU wait for the GPU, which is why this sits behind the probe switch.
      p_glReadPixels(dx + dw / 2, dy + dh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
      memcpy(r.win_rgb, px, 3);
    }
    if (kind == kGlPresVram && sw > 0 && sh > 0 && s_hr_fbo) {
      uint8_t px[4] = {0, 0, 0, 0};
      // The same centre in the enlarged surface: at scale 4 a region at 0 of width 320 is read at
      // x 640.
      const int S = s_hr_scale;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
      p_glReadPixels(S * (sx + sw / 2), S * (sy + sh / 2), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
      memcpy(r.src_rgb, px, 3);
      r.src_rgb_valid = 1;
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  }
  // Advanced last, once the slot is filled.
  s_pres_seq++;
}

uint64_t gl_renderer_pres_total() {
  // Waits for the render thread before the counter is read, since pres_record may be running
  // there.
  gl_renderer_render_thread_sync("pres_total");
  return s_pres_seq;
}

int gl_renderer_pres_get(uint64_t n, GlPresRecord* out) {
  gl_renderer_render_thread_sync("pres_get");
  // Just the newest records are still held: after 250 presents, a ring of 100 would answer for 150
  // to 249. Testing n against the total first keeps the unsigned subtraction from wrapping.
  if (!out || n >= s_pres_seq || s_pres_seq - n > uint64_t(kGlPresRingSize)) return 0;
  *out = s_pres_ring[n % kGlPresRingSize];
  return 1;
}

// An unchanged picture is presented again for the on-screen display and for
// a staged shot, which is taken at a present.
int ov_needs_present() {
  // On the render thread the host's answer came with the present record.
  const int osd = rt_on_render_thread() && s_rth_ov.active ? s_rth_ov.display : gpu_host_osd_needs_present();
  return osd || gpu_host_shot_pending() ? 1 : 0;
}

// At the start of a VRAM or native-wide present: a depth buffer the last
// frame's precise geometry wrote is cleared before the next frame draws.
// The native-wide backdrop gate counters are not kept in this build.
void gl_perf_present_enter() {
  if (pgxp_depth_used()) pgxp_depth_request_clear(4);
}
void gl_perf_present_exit() {}
void gl_perf_mirror_begin() {}

// ---- screenshots --------------------------------------------------------------------------------

namespace {
// Bounds the arrays below. Frames wait in memory uncompressed, and one at 1920x1080 takes about
// 6.2 MB, so long bursts are costly.
constexpr int kBurstMax = 240;
// A count of 0 means single shots. While a burst runs, taken stays below count, which never
// exceeds kBurstMax, so the next capture has a slot.
struct Burst {
  int count = -1;  // PSX_PRESENT_SHOT_BURST; -1 not read yet
  int generated_only = 0;
  int running = 0;
  char path[512] = {};
  int w = 0, h = 0;
  int taken = 0;
  // Each buffer is allocated by read_window_rgb and owned here until burst_finish frees it.
  uint8_t* px[kBurstMax] = {};
  char kind[kBurstMax] = {};
  unsigned long long flip[kBurstMax] = {};
};
Burst s_burst;
}  // namespace

// Makes the next swap read the two environment variables again; a burst already running keeps its
// frames.
void gl_present_shot_settings_reset() { s_burst.count = -1; }

static void shot_settings() {
  if (s_burst.count >= 0) return;
  const char* g = getenv("PSX_PRESENT_SHOT_GENERATED");
  s_burst.generated_only = g && g[0] && g[0] != '0';
  const char* b = getenv("PSX_PRESENT_SHOT_BURST");
  // Text that is no number gives 0, thus single shots; 500 is cut to 240 and negative values
  // become 0.
  long n = b && b[0] ? strtol(b, nullptr, 10) : 0;
  s_burst.count = n < 0 ? 0 : n > kBurstMax ? kBurstMax : int(n);
}

// The composed window as RGB rows, top first (malloc); null without memory.
static uint8_t* read_window_rgb(int W, int H) {
  const size_t row = size_t(W) * 3;
  uint8_t* px = static_cast<uint8_t*>(malloc(row * size_t(H)));
  uint8_t* tmp = static_cast<uint8_t*>(malloc(row));
  if (!px || !tmp) {
    free(px);
    free(tmp);
    return nullptr;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Without this, rows would be padded to multiples of 4 bytes: a width of 1366 needs 4098 bytes
  // but would take 4100, shifting the rows and running past the buffer.
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL delivers the bottom row first, so rows are swapped in pairs around the middle; with an odd
  // height the middle row is already in place.
  for (int y = 0; y < H / 2; y++) {
    uint8_t* a = px + size_t(y) * row;
    uint8_t* b = px + size_t(H - 1 - y) * row;
    memcpy(tmp, a, row);
    memcpy(a, b, row);
    memcpy(b, tmp, row);
  }
  free(tmp);
  return px;
}

// Writes out the collected frames and reports to the host once for the whole burst. Success needs
// the full count and every write to work.
static void burst_finish() {
  int ok = s_burst.taken == s_burst.count;
  GpuShotWriter writer = gpu_host_shot_writer();
  for (int i = 0; i < s_burst.taken; i++) {
    char name[600];
    // A path of "shot" gives names such as shot_00_r_f12.png: index, g for generated or r for
    // real, and the present count.
    snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst.path, i, s_burst.kind[i], s_burst.flip[i]);
    if (!writer || !writer(name, s_burst.px[i], s_burst.w, s_burst.h)) ok = 0;
    // Freed whether or not the write worked, so a failing writer does not keep the memory.
    free(s_burst.px[i]);
    s_burst.px[i] = nullptr;
  }
  s_burst.running = 0;
  s_burst.taken = 0;
  gpu_host_shot_done(ok);
}

static int burst_capture(int W, int H) {
  uint8_t* px = read_window_rgb(W, H);
  if (!px) return 0;
  s_burst.px[s_burst.taken] = px;
  s_burst.kind[s_burst.taken] = s_present_generated ? 'g' : 'r';
  s_burst.flip[s_burst.taken] = s_fg_present_count;
  s_burst.taken++;
  return 1;
}

// Runs after the overlays and before the swap, so they appear in the shot. Once a request has been
// taken, every way out must reach gpu_host_shot_done, directly or through burst_finish.
static void serve_screenshots(int W, int H) {
  shot_settings();
  if (s_burst.count == 0) {
    // Leaves before the request is taken, so it waits for a generated picture. A burst accepts
    // both kinds and marks them in the file names.
    if (s_burst.generated_only && !s_present_generated) return;
    char path[512];
    if (!gpu_host_shot_take(path, sizeof path)) return;
    int ok = 0;
    if (W > 0 && H > 0) {
      uint8_t* px = read_window_rgb(W, H);
      GpuShotWriter writer = gpu_host_shot_writer();
      if (px && writer) ok = writer(path, px, W, H) ? 1 : 0;
      free(px);
    }
    gpu_host_shot_done(ok);
    return;
  }
  // The first frame of a burst takes the request and fixes the path and size; each later swap adds
  // one frame without asking the host again.
  if (!s_burst.running) {
    char path[512];
    if (!gpu_host_shot_take(path, sizeof path)) return;
    if (W <= 0 || H <= 0) {
      gpu_host_shot_done(0);
      return;
    }
    snprintf(s_burst.path, sizeof s_burst.path, "%s", path);
    s_burst.w = W;
    s_burst.h = H;
    s_burst.taken = 0;
    if (!burst_capture(W, H)) {
      gpu_host_shot_done(0);
      return;
    }
    s_burst.running = 1;
    // A burst of one is complete already and must not wait for another swap.
    if (s_burst.taken >= s_burst.count) burst_finish();
    return;
  }
  // A resize or a failed capture ends the burst with what it has.
  if (W != s_burst.w || H != s_burst.h || !burst_capture(W, H) || s_burst.taken >= s_burst.count) burst_finish();
}

// ---- composing at swap time ---------------------------------------------------------------------

static void headset_handoff(int W, int H) {
  if (!s_native_surface_enabled || !s_native_pending || s_pass_active) return;
  // Cleared before the checks below, so a rectangle that fails them is dropped and not tried again
  // at the next swap.
  s_native_pending = 0;
  const int* r = s_native_rect;
  if (r[2] <= 0 || r[3] <= 0 || r[0] < 0 || r[1] < 0 || r[0] + r[2] > W || r[1] + r[3] > H) return;
  if (!psx_openxr_begin(512, 240, s_native_surface_units)) return;
  // The height follows the picture's shape: a width of 2.0 with a 960x720 rectangle gives 1.5.
  if (psx_openxr_quad(s_native_surface_distance, s_native_surface_width,
                      s_native_surface_width * double(r[3]) / double(r[2]))) {
    psx_openxr_native_metadata(s_frame_count);
    psx_openxr_end(1, openxr_copy_native_routine);
  } else {
    // A frame that was begun is ended even when no quad could be placed.
    psx_openxr_end(0, nullptr);
  }
}

// One of the four overlay images (OSD, volume, rewind, menu): on the render
// thread the copy its present record carries (the host's own images belong
// to the emulator thread), else the host's.
static int overlay_image(int i, const uint32_t** px, int* w, int* h) {
  if (rt_on_render_thread() && s_rth_ov.active) {
    *px = s_rth_ov.image[i], *w = s_rth_ov.w[i], *h = s_rth_ov.h[i];
    return *px && *w > 0 && *h > 0;
  }
  return gpu_host_overlay_image(i, px, w, h);
}

// Draw order is stacking order: every image replaces what lies under it, and the HUD and host
// overlay go on top of all four.
static void compose_overlays(int W, int H) {
  int unit = 1, margin = 8;
  gl_overlay_metrics(H, &unit, &margin);
  gpu_host_osd_fit_target(W, H);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  // The menu first and the messages last: a menu's own messages show over it.
  if (overlay_image(kGpuOverlayMenu, &px, &w, &h)) gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
  if (overlay_image(kGpuOverlayRewind, &px, &w, &h)) {
    // Scales the strip by window height over 480 once that yields at least 8 pixels, else keeps
    // its own height. At 1080 a 64-high image becomes 144. The 64-bit product avoids overflow.
    const int rh = int64_t(H) * h >= 3840 ? int(int64_t(H) * h / 480) : h;
    const float slide = rt_on_render_thread() && s_rth_ov.active ? s_rth_ov.slide : gpu_host_rewind_slide();
    // The strip rises from the bottom edge: at slide 0.25 a 144-high strip starts 36 pixels up,
    // and at 0 it starts at the edge and is not drawn.
    const int y = H - int(std::lround(double(rh) * double(slide)));
    gl_draw_osd_image(px, w, h, W, rh, 0, y, W, H);
  }
  if (overlay_image(kGpuOverlayText, &px, &w, &h))
    gl_draw_osd_image(px, w, h, w * unit, h * unit, margin, margin, W, H);
  if (overlay_image(kGpuOverlayVolume, &px, &w, &h)) {
    const int dw = w * unit, dh = h * unit;
    int x = W - margin - dw, y = (H - dh) / 2;
    // In a window too small for the image and its margins the position would fall short of the
    // margin, so it is pulled back to it.
    if (x < margin) x = margin;
    if (y < margin) y = margin;
    gl_draw_osd_image(px, w, h, dw, dh, x, y, W, H);
  }
  gpu_host_hud_draw(W, H);
  gpu_host_overlay_draw(W, H);
}

// The usual end of a frame. The headset hand-off goes ahead of the overlays, and screenshots come
// after them but before the swap, since the back buffer's contents are undefined afterwards.
void gl_swap_with_osd() {
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  headset_handoff(W, H);
  if (s_present_prog && s_ctx && W > 0 && H > 0) compose_overlays(W, H);
  if (!rt_on_render_thread()) gpu_host_osd_present_done();
  if (s_ctx) serve_screenshots(W, H);
  // A nonzero answer ends the call here without a swap.
  if (gl_fg_swap_keeps_real(W, H)) return;
  gl_swap_now();
}

// Does the swap and its timing without composing anything, so overlays must already be in place.
void gl_swap_now() {
  s_swaps_total++;
  const uint64_t p0 = s_dyn_on ? psx_host_perf_counter() : 0;
  if (!rt_on_render_thread()) {
    gl_present_swap();
  } else {
    // The swap's wait is no part of the frame's cost.
    const uint64_t t0 = rt_now_ns();
    gl_present_swap();
    const uint64_t d = rt_now_ns() - t0;
    s_rthf.swap_ns += d;
    // Converts the nanoseconds to seconds.
    gl_fg_note_swap(double(d) / 1e9);
  }
  if (s_dyn_on) {
    // Measured in performance-counter ticks, not the nanoseconds used above, and the same value
    // goes into the ledger.
    s_dyn_last_swap_ticks = psx_host_perf_counter() - p0;
    dyn_ledger_add(kDynLedgerSwap, s_dyn_last_swap_ticks);
  }
}
