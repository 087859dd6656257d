// Shader compilation, program linking, framebuffers and the renderer's
// internal-resolution surfaces. Everything here runs on the thread that
// owns the context.
#include <cstdio>
#include <cstring>

#include <string>

#include "runtime/gpu/gl/gl_coherence.h"
#include "runtime/gpu/gl/gl_internal.h"

#include "runtime/gpu/gl/gl_shaders.inc"

// Builds the renderer's shader programs, vertex arrays and drawing surfaces. gl_programs_build
// compiles the standard set and records the uniform locations of each drawing program in a table;
// gl_tex_program and gl_geo_program then copy one row into the globals, so one of them must run
// before uniforms are set for the program it returns. The variants that blend in the shader are
// built by gl_fetch_ready on first use. Surfaces come from gl_alloc_target, which delivers all
// three objects or none, and hr_draw_fbo may put a smaller framebuffer over the same images. A
// failed build releases what it made and returns 0.
int s_hr_scale = 1;
int s_out_scale = 1;
GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0;
GLuint s_raw_tex = 0, s_raw_fbo = 0;
GLuint s_up_tex = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
GLenum s_last_fbo_status = 0;
float s_shift_hr = 0.5f - 0.015625f, s_shift_hi = 0.5f - 0.015625f;
int s_accurate_blend = 1;
int s_dither_mode = 1;
int s_tex_lod = 0;
int s_tex_aniso = 1;
int s_twin_batching = 0;
int s_stencil_valid = 1;
int s_bcls_on = 0;
int s_fetch_allowed = 1;
int s_fetch_available = 0;
int s_fetch_blend = 0;
// The drawing programs that blend in the shader, built when a flush first
// needs them: geometry, then textured at levels 2, 0 and 1.
static GLuint s_fetch_progs[4] = {0, 0, 0, 0};
static int s_fetch_state = 0;  // 0 not built yet, 1 built, -1 refused

// In these pairs element 0 is the vertex array and element 1 is the program that draws with it, in
// spite of the shared name. The two need different delete calls.
GLuint s_geo_vao[2] = {0, 0}, s_tex_vao[2] = {0, 0}, s_blit_vao[2] = {0, 0};
GLuint s_geo_vbo = 0, s_tex_vbo = 0, s_blit_vbo = 0;
GLuint s_tex_lean_prog[2] = {0, 0};
GLuint s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0, s_empty_vao = 0;

GLint s_geo_uShift = -1, s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1, s_geo_uXcenter = -1,
      s_geo_uZbias = -1;
GLint s_geo_uBcls = -1, s_geo_uBadd = -1, s_geo_uDither = -1, s_geo_uAccurate = -1, s_geo_uFetchMode = -1;
GLint s_uFetchMode = -1;
GLint s_uVram = -1, s_uPalette = -1, s_uHdTexture = -1, s_uSemipass = -1, s_uSemimode = -1, s_uMaskset = -1;
GLint s_tex_uShift = -1, s_tex_uXoff = -1, s_tex_uXhalf = -1, s_tex_uXscale = -1, s_tex_uXcenter = -1,
      s_tex_uZbias = -1, s_tex_uBcls = -1;
GLint s_tex_uDither = -1, s_uAccurate = -1, s_uAniso = -1;
GLint s_uVramSize = -1, s_uPaletteSize = -1, s_uVramOrg = -1, s_uPaletteOrg = -1;
GLint s_uBlitSrc = -1, s_uBlitPass = -1, s_uBlitMaskset = -1, s_uBlitSrcDiv = -1, s_uBlitSrcOff = -1;
GLint s_uBhSrc = -1, s_uBhPass = -1, s_uBhMaskset = -1, s_uBhSrcDiv = -1, s_uBhSrcOff = -1, s_uBhShift = -1,
      s_uBhXoff = -1, s_uBhXhalf = -1;
GLint s_uPackHr = -1, s_uPackScale = -1;
GLint s_uStencilSrc = -1, s_uStencilOff = -1;

// Drawing area in unscaled VRAM pixels, with both corners included: the default covers 1024 x 512.
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
// While a pass is active, hr_begin also clips to this rectangle, which is kept as origin and size
// and not as corners.
int s_pass_active = 0;
int s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;

// The console's pixel formulas, shared with the Vulkan renderer's shaders.
const char kPsxFormulas[] =
#include "psx_formulas.glsl.inc"
    ;

// Returns 0 on failure, after printing the log and deleting the shader. Sources that do not
// contain "psx_" are passed on unchanged.
GLuint compile_shader(GLenum stage, const char* source) {
  GLuint sh = p_glCreateShader(stage);
  if (!sh) return 0;
  // A program that calls them gets the formulas right after its version
  // line and the extension and define lines that follow it.
  const char* body = std::strstr(source, "psx_") ? std::strchr(source, '\n') : nullptr;
  if (body) {
    ++body;
    while (std::strncmp(body, "#extension", 10) == 0 || std::strncmp(body, "#define", 7) == 0) {
      const char* eol = std::strchr(body, '\n');
      if (!eol) break;
      body = eol + 1;
    }
    const char* parts[3] = {source, kPsxFormulas, body};
    // The first piece is cut off at body, so it needs its length; -1 tells GL that the other two
    // end at their terminating zero. Without the cut the lines before body would be followed by
    // the whole source again.
    const GLint lengths[3] = {GLint(body - source), -1, -1};
    p_glShaderSource(sh, 3, parts, lengths);
  } else {
    p_glShaderSource(sh, 1, &source, nullptr);
  }
  p_glCompileShader(sh);
  GLint ok = 0;
  p_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (ok) return sh;
  char log[1024];
  log[0] = 0;
  GLsizei len = 0;
  p_glGetShaderInfoLog(sh, sizeof log, &len, log);
  log[sizeof log - 1] = 0;
  printf("tolvane: GL shader compile failed: %s\n", log);
  p_glDeleteShader(sh);
  return 0;
}

// Links a vertex and a fragment shader into a program, or returns 0 with nothing left behind. A
// non-zero dual_source is for fragment shaders with a second output that serves as the blend
// factor.
GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
  GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
  if (!v) return 0;
  GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs);
  if (!f) {
    p_glDeleteShader(v);
    return 0;
  }
  GLuint prog = p_glCreateProgram();
  p_glAttachShader(prog, v);
  p_glAttachShader(prog, f);
  // Output locations take effect at link time, so they must be bound before it. Both outputs go to
  // colour buffer 0, as source index 0 and 1, which is the form dual-source blending needs.
  if (dual_source) {
    p_glBindFragDataLocationIndexed(prog, 0, 0, "frag");
    p_glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
  }
  p_glLinkProgram(prog);
  // The shaders are still attached, so GL only marks them here and frees them together with the
  // program.
  p_glDeleteShader(v);
  p_glDeleteShader(f);
  GLint ok = 0;
  p_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (ok) return prog;
  char log[1024];
  log[0] = 0;
  GLsizei len = 0;
  p_glGetProgramInfoLog(prog, sizeof log, &len, log);
  log[sizeof log - 1] = 0;
  printf("tolvane: GL program link failed: %s\n", log);
  p_glDeleteProgram(prog);
  return 0;
}

GLuint build_program(const char* vs, const char* fs) { return build_program_ex(vs, fs, 0); }

// Leaves framebuffer 0 bound. On failure *fbo still names the incomplete object, and the caller
// has to delete it, as gl_alloc_target and gl_aux_surfaces_release do. A depth_stencil_rb of 0
// gives a framebuffer with colour only.
int make_fbo(GLuint* fbo, GLuint colour_tex, GLuint depth_stencil_rb) {
  p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_tex, 0);
  if (depth_stencil_rb)
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil_rb);
  s_last_fbo_status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (s_last_fbo_status == GL_FRAMEBUFFER_COMPLETE) return 1;
  printf("tolvane: GL FBO incomplete (0x%X)\n", static_cast<unsigned>(s_last_fbo_status));
  return 0;
}

// Empties the error queue so that a later check sees only errors of the calls in between. The
// limit keeps a context that goes on reporting errors from hanging the loop.
static void drain_gl_errors() {
  for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; i++) {
  }
}

// A texture with nearest filtering and clamped edges, storage without data.
GLuint gl_make_texture(GLint internal, int w, int h, GLenum format, GLenum type) {
  GLuint tex = 0;
  p_glGenTextures(1, &tex);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

// Works on the texture bound at the time. *tw and *th remember the size of its storage: an equal
// size overwrites the pixels in place, any other allocates new storage and updates them. They must
// therefore stay paired with one texture.
void gl_upload_bgra(int w, int h, const void* pixels, int* tw, int* th) {
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (w == *tw && h == *th) {
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  } else {
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    *tw = w;
    *th = h;
  }
}

int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
  // A new surface can take the names of one deleted before it.
  hr_draw_fbos_release(1);
  if (scale < 1) {
    *tex = *rb = *fbo = 0;
    return 0;
  }
  // The surface covers all of VRAM, so at scale 4 it is 4096 x 2048.
  return gl_alloc_target(1024 * scale, 512 * scale, tex, rb, fbo);
}

// Framebuffers for drawing that reach only the top-left corner of the
// surface that holds the drawing area. A framebuffer is as large as the
// smallest image attached to it, and the software driver walks every 64 x 64
// tile of that size once for each batch of work it runs, whatever was drawn:
// over the full surface at 4x that is 2048 tiles, every time a draw samples
// texels drawn since the last pack. Each of these framebuffers holds the
// surface's colour and depth-stencil images and, at attachment 1, which no
// draw writes (the drawing buffer stays attachment 0), an 8-bit image of the
// corner's size that only sets that size.
namespace {
struct DrawFbo {
  GLuint fbo, rb;        // 0: the entry is free
  GLuint surface[3];     // the surface's framebuffer, colour and depth-stencil
  int w, h;              // surface pixels, multiples of 64 or the surface's
  uint32_t used;
};
constexpr int kDrawFbos = 8;  // two or three areas, for the surface and a frame-generation one
DrawFbo s_draw_fbos[kDrawFbos];
uint32_t s_draw_fbo_clock = 0;
int s_draw_fbo_refused = 0;  // an entry failed once: draw on the surface's own

int tiles(int w, int h) { return ((w + 63) / 64) * ((h + 63) / 64); }
}  // namespace

// With with_gl zero the names are only forgotten and no GL call is made. Clearing the refusal as
// well gives the next surface a fresh try.
void hr_draw_fbos_release(int with_gl) {
  for (DrawFbo& e : s_draw_fbos) {
    if (with_gl && e.fbo) p_glDeleteFramebuffers(1, &e.fbo);
    if (with_gl && e.rb) p_glDeleteRenderbuffers(1, &e.rb);
    e = DrawFbo{};
  }
  s_draw_fbo_refused = 0;
}

// Returns the framebuffer to draw with: s_hr_fbo itself, or a smaller one on the same images. Only
// the right and bottom edges of the drawing area count, because a framebuffer always starts at the
// surface's corner. Building a new entry leaves framebuffer 0 bound, so the caller binds the
// result.
GLuint hr_draw_fbo() {
  const int S = s_hr_scale, W = 1024 * S, H = 512 * S;
  const int x2 = s_area_x2 < 1023 ? s_area_x2 : 1023, y2 = s_area_y2 < 511 ? s_area_y2 : 511;
  if (s_draw_fbo_refused || !s_hr_fbo || x2 < 0 || y2 < 0) return s_hr_fbo;
  // Rounds up to whole tiles of 64 pixels. An area ending at (319, 239) at scale 4 gives 1280 x
  // 960, which is 20 * 15 = 300 tiles against 2048 for the whole surface.
  int w = ((x2 + 1) * S + 63) & ~63, h = ((y2 + 1) * S + 63) & ~63;
  w = w < W ? w : W;
  h = h < H ? h : H;
  // Not worth a framebuffer of its own unless it saves a quarter of the tiles.
  if (tiles(w, h) * 4 > tiles(W, H) * 3) return s_hr_fbo;
  const GLuint surface[3] = {s_hr_fbo, s_hr_tex, s_hr_rb};
  // The matching entry, else a free one, else the least recently used.
  DrawFbo* slot = nullptr;
  for (DrawFbo& e : s_draw_fbos) {
    // The names are compared along with the size, since an entry made for one surface would draw
    // into that surface's images.
    if (e.fbo && e.w == w && e.h == h && !memcmp(e.surface, surface, sizeof surface)) {
      e.used = ++s_draw_fbo_clock;
      return e.fbo;
    }
    if (!slot || (slot->fbo && (!e.fbo || e.used < slot->used))) slot = &e;
  }
  if (slot->fbo) p_glDeleteFramebuffers(1, &slot->fbo);
  if (slot->rb) p_glDeleteRenderbuffers(1, &slot->rb);
  *slot = DrawFbo{};
  drain_gl_errors();
  GLuint rb = 0, fbo = 0;
  p_glGenRenderbuffers(1, &rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_R8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // Stays 0 if the storage or the first framebuffer fails. As 0 is not the complete status, those
  // cases reach the same cleanup as an incomplete attachment.
  GLenum status = 0;
  if (p_glGetError() == GL_NO_ERROR && make_fbo(&fbo, s_hr_tex, s_hr_rb)) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, rb);
    status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  if (status != GL_FRAMEBUFFER_COMPLETE || p_glGetError() != GL_NO_ERROR) {
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    p_glDeleteRenderbuffers(1, &rb);
    drain_gl_errors();
    // Remembered until hr_draw_fbos_release, so that a driver that rejects this combination is not
    // asked again at every draw.
    s_draw_fbo_refused = 1;
    return s_hr_fbo;
  }
  *slot = DrawFbo{fbo, rb, {surface[0], surface[1], surface[2]}, w, h, ++s_draw_fbo_clock};
  return fbo;
}

// Creates a colour texture, a depth-stencil renderbuffer and a framebuffer over both. Either all
// three names are valid and 1 is returned, or all are 0. Depth and stencil are cleared, while the
// colour content is left undefined. The old values of the three names are overwritten and not
// deleted.
int gl_alloc_target(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo) {
  drain_gl_errors();
  *tex = 0;
  *rb = 0;
  *fbo = 0;
  int ok = 0;
  if (w >= 1 && h >= 1) {
    *tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (p_glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb)) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
      // glClear obeys the scissor test and the stencil mask, so both are opened to reach the whole
      // surface. They are not put back afterwards.
      p_glDisable(GL_SCISSOR_TEST);
      p_glStencilMask(255);
      p_glClearStencil(0);
      p_glClearDepth(1.0);
      p_glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      ok = p_glGetError() == GL_NO_ERROR;
    }
  }
  if (ok) return 1;
  if (*fbo) p_glDeleteFramebuffers(1, fbo);
  if (*tex) p_glDeleteTextures(1, tex);
  if (*rb) p_glDeleteRenderbuffers(1, rb);
  *tex = 0;
  *rb = 0;
  *fbo = 0;
  drain_gl_errors();
  return 0;
}

// Sets the scissor rectangle to the drawing area, cut down to the active pass if there is one. For
// an area of 0 to 319 and a pass at x 16 with width 100, the columns 16 to 115 remain; at scale 4
// that is x 64 and width 400.
void hr_begin() {
  int x1 = s_area_x1, y1 = s_area_y1, x2 = s_area_x2, y2 = s_area_y2;
  if (s_pass_active) {
    if (s_pass_x > x1) x1 = s_pass_x;
    if (s_pass_y > y1) y1 = s_pass_y;
    if (s_pass_x + s_pass_w - 1 < x2) x2 = s_pass_x + s_pass_w - 1;
    if (s_pass_y + s_pass_h - 1 < y2) y2 = s_pass_y + s_pass_h - 1;
  }
  const int s = s_hr_scale;
  // Rectangles that do not meet would give a negative size, which glScissor rejects while keeping
  // the old rectangle. Zero makes it clip everything.
  const int w = x2 - x1 + 1 > 0 ? x2 - x1 + 1 : 0;
  const int h = y2 - y1 + 1 > 0 ? y2 - y1 + 1 : 0;
  p_glScissor(x1 * s, y1 * s, s * w, s * h);
}

// Must run after a change of either scale. It may be called before the entry points are loaded or
// the programs exist: the values are then only stored, and init_transform hands s_shift_hr to each
// program later. It leaves no program current.
void gl_update_shifts() {
  // Half a surface pixel in VRAM units, less 1/64: 0.484375 at scale 1 and 0.109375 at scale 4.
  s_shift_hr = 0.5f / static_cast<float>(s_hr_scale) - 0.015625f;
  s_shift_hi = 0.5f / static_cast<float>(s_out_scale) - 0.015625f;
  if (!gl_entry_points_loaded()) return;
  const GLuint progs[10] = {s_geo_vao[1],       s_tex_vao[1],      s_tex_lean_prog[0], s_tex_lean_prog[1],
                            s_blit_vao[1],      s_blit_hi_prog,    s_fetch_progs[0],   s_fetch_progs[1],
                            s_fetch_progs[2],   s_fetch_progs[3]};
  for (GLuint prog : progs) {
    if (!prog) continue;
    p_glUseProgram(prog);
    GLint loc = p_glGetUniformLocation(prog, "u_shift");
    if (loc >= 0) p_glUniform1f(loc, s_shift_hr);
  }
  p_glUseProgram(0);
}

namespace {
// Uniform locations of one textured program. A uniform that the compiler removed from a variant
// has location -1, and GL ignores writes to that.
struct TexLocations {
  GLuint prog;
  GLint vram, palette, hd, semipass, semimode, maskset, shift, xoff, xhalf, xscale, xcenter, zbias, bcls, dither,
      accurate, aniso, vram_size, palette_size, vram_org, palette_org, fetch_mode;
};
struct GeoLocations {
  GLuint prog;
  GLint shift, xoff, xhalf, xscale, xcenter, zbias, bcls, badd, dither, accurate, fetch_mode;
};
}  // namespace
// By blending ([0] GL blending, [1] in the shader) and sampling level: [0]
// plain nearest only, [1] with bilinear, windows, shading
// planes and perspective colours, [2] everything.
static TexLocations s_tex_locs[2][3];
static GeoLocations s_geo_locs[2];

GLuint gl_tex_locations(int level) { return gl_tex_program(level, 0); }

// Points the shared uniform locations at the chosen variant and returns its program without making
// it current. Until the next call the s_u* and s_tex_u* globals fit only this program, and using
// them with another one would set the wrong uniforms. The level is clamped to 0 to 2.
GLuint gl_tex_program(int level, int fetch) {
  fetch = fetch ? 1 : 0;
  s_fetch_blend = fetch;
  const TexLocations& l = s_tex_locs[fetch][level < 0 ? 0 : (level > 2 ? 2 : level)];
  s_uVram = l.vram;
  s_uPalette = l.palette;
  s_uHdTexture = l.hd;
  s_uSemipass = l.semipass;
  s_uSemimode = l.semimode;
  s_uMaskset = l.maskset;
  s_tex_uShift = l.shift;
  s_tex_uXoff = l.xoff;
  s_tex_uXhalf = l.xhalf;
  s_tex_uXscale = l.xscale;
  s_tex_uXcenter = l.xcenter;
  s_tex_uZbias = l.zbias;
  s_tex_uBcls = l.bcls;
  s_tex_uDither = l.dither;
  s_uAccurate = l.accurate;
  s_uAniso = l.aniso;
  s_uVramSize = l.vram_size;
  s_uPaletteSize = l.palette_size;
  s_uVramOrg = l.vram_org;
  s_uPaletteOrg = l.palette_org;
  s_uFetchMode = l.fetch_mode;
  return l.prog;
}

// Does for the geometry program what gl_tex_program does for the textured ones. Both write
// s_fetch_blend, so it reflects the last program chosen.
GLuint gl_geo_program(int fetch) {
  fetch = fetch ? 1 : 0;
  s_fetch_blend = fetch;
  const GeoLocations& l = s_geo_locs[fetch];
  s_geo_uShift = l.shift;
  s_geo_uXoff = l.xoff;
  s_geo_uXhalf = l.xhalf;
  s_geo_uXscale = l.xscale;
  s_geo_uXcenter = l.xcenter;
  s_geo_uZbias = l.zbias;
  s_geo_uBcls = l.bcls;
  s_geo_uBadd = l.badd;
  s_geo_uDither = l.dither;
  s_geo_uAccurate = l.accurate;
  s_geo_uFetchMode = l.fetch_mode;
  return l.prog;
}

// glUniform writes to the current program, so prog has to be in use already. A name the program
// does not have is skipped.
static void set_float(GLuint prog, const char* name, float v) {
  GLint loc = p_glGetUniformLocation(prog, name);
  if (loc >= 0) p_glUniform1f(loc, v);
}

static void set_int(GLuint prog, const char* name, int v) {
  GLint loc = p_glGetUniformLocation(prog, name);
  if (loc >= 0) p_glUniform1i(loc, v);
}

// The canonical transform values every positioned program starts with.
static void init_transform(GLuint prog) {
  // The program stays current on return; drawing_locations relies on that when it sets the sampler
  // units.
  p_glUseProgram(prog);
  set_float(prog, "u_xscale", 1.0f);
  set_float(prog, "u_xcenter", 0.0f);
  set_float(prog, "u_xoff", 0.0f);
  set_float(prog, "u_xhalf", 512.0f);
  set_float(prog, "u_shift", s_shift_hr);
}

// Stride and offset are counted in floats and turned into bytes here. The offset refers to the
// buffer bound to GL_ARRAY_BUFFER, so make_vertex_array has to come first.
static void attrib(GLuint index, int floats, int stride_floats, int offset_floats) {
  p_glEnableVertexAttribArray(index);
  p_glVertexAttribPointer(index, floats, GL_FLOAT, GL_FALSE, stride_floats * 4,
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(offset_floats * 4)));
}

// The integer call passes the values on without converting them to float. An int takes the same
// four bytes, so it can share a vertex and a stride counted in floats.
static void attrib_int(GLuint index, int ints, int stride_floats, int offset_floats) {
  p_glEnableVertexAttribArray(index);
  p_glVertexAttribIPointer(index, ints, GL_INT, stride_floats * 4,
                           reinterpret_cast<const void*>(static_cast<uintptr_t>(offset_floats * 4)));
}

// Leaves the new array and buffer bound, so the attribute calls that follow are recorded in them.
static void make_vertex_array(GLuint* vao, GLuint* vbo) {
  p_glGenVertexArrays(1, vao);
  p_glGenBuffers(1, vbo);
  p_glBindVertexArray(*vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, *vbo);
}

// Copes with a half-built set, because names that are 0 are skipped, and can be called twice,
// because all names are cleared. The shader-blending programs go back to the not-built state.
void gl_programs_release() {
  GLuint progs[8] = {s_geo_vao[1],  s_tex_vao[1],   s_tex_lean_prog[0], s_tex_lean_prog[1],
                     s_blit_vao[1], s_blit_hi_prog, s_pack_prog,        s_stencil_prog};
  for (GLuint p : progs)
    if (p) p_glDeleteProgram(p);
  GLuint vaos[4] = {s_geo_vao[0], s_tex_vao[0], s_blit_vao[0], s_empty_vao};
  for (GLuint v : vaos)
    if (v) p_glDeleteVertexArrays(1, &v);
  GLuint vbos[3] = {s_geo_vbo, s_tex_vbo, s_blit_vbo};
  for (GLuint b : vbos)
    if (b) p_glDeleteBuffers(1, &b);
  s_geo_vao[0] = s_geo_vao[1] = s_tex_vao[0] = s_tex_vao[1] = s_blit_vao[0] = s_blit_vao[1] = 0;
  s_blit_hi_prog = s_pack_prog = s_stencil_prog = s_empty_vao = 0;
  s_tex_lean_prog[0] = s_tex_lean_prog[1] = 0;
  s_geo_vbo = s_tex_vbo = s_blit_vbo = 0;
  for (GLuint& p : s_fetch_progs) {
    if (p) p_glDeleteProgram(p);
    p = 0;
  }
  s_fetch_state = 0;
  s_fetch_available = 0;
  s_fetch_blend = 0;
}

// A core profile has no single extension string, so the names are fetched one by one. Comparing
// whole names keeps a longer one with the same beginning from matching.
static int has_extension(const char* name) {
  GLint n = 0;
  p_glGetIntegerv(GL_NUM_EXTENSIONS, &n);
  for (GLint i = 0; i < n; i++) {
    const char* e = reinterpret_cast<const char*>(p_glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (e && strcmp(e, name) == 0) return 1;
  }
  return 0;
}

// A fragment source with lines put after its #version line.
static std::string with_lines(const char* source, const char* lines) {
  std::string s(source);
  // The #version line has to stay first. For a source without a line break find gives npos, and
  // npos + 1 wraps to 0, so the lines go to the front.
  s.insert(s.find('\n') + 1, lines);
  return s;
}

// The geometry program and the textured program at its three sampling
// levels (full, nearest only, with bilinear), or 0 for all when one fails.
static int build_drawing_programs(int fetch, GLuint out[4]) {
  // Both lines must begin with #extension or #define, because compile_shader skips only such lines
  // before it inserts the formulas. GLSL wants #extension ahead of ordinary code.
  const char* head = fetch ? "#extension GL_EXT_shader_framebuffer_fetch : require\n#define KESTROVA_FETCH 1\n" : "";
  out[0] = build_program(kGeoVs, with_lines(kGeoFs, head).c_str());
  // The second output exists for GL blending only; a program that reads the framebuffer computes
  // the blend itself, so !fetch is passed.
  out[1] = build_program_ex(kTexVs, with_lines(kTexFs, head).c_str(), !fetch);
  for (int level = 0; level < 2; level++) {
    // The same program with the sampling paths above `level` compiled out.
    const std::string lines = std::string(head) + (level ? "#define KESTROVA_SAMPLING 1\n" : "#define KESTROVA_SAMPLING 0\n");
    out[2 + level] = build_program_ex(kTexVs, with_lines(kTexFs, lines.c_str()).c_str(), !fetch);
  }
  if (out[0] && out[1] && out[2] && out[3]) return 1;
  for (int i = 0; i < 4; i++) {
    if (out[i]) p_glDeleteProgram(out[i]);
    out[i] = 0;
  }
  return 0;
}

// Looks up the uniforms of one set of drawing programs and gives them their
// starting values.
static void drawing_locations(int set, const GLuint progs[4]) {
  GeoLocations& g = s_geo_locs[set];
  const GLuint gp = progs[0];
  g.prog = gp;
  g.shift = p_glGetUniformLocation(gp, "u_shift");
  g.xoff = p_glGetUniformLocation(gp, "u_xoff");
  g.xhalf = p_glGetUniformLocation(gp, "u_xhalf");
  g.xscale = p_glGetUniformLocation(gp, "u_xscale");
  g.xcenter = p_glGetUniformLocation(gp, "u_xcenter");
  g.zbias = p_glGetUniformLocation(gp, "u_zbias");
  g.bcls = p_glGetUniformLocation(gp, "u_bcls");
  g.badd = p_glGetUniformLocation(gp, "u_badd");
  g.dither = p_glGetUniformLocation(gp, "u_dither");
  g.accurate = p_glGetUniformLocation(gp, "u_accurate");
  g.fetch_mode = p_glGetUniformLocation(gp, "u_fetch_mode");
  init_transform(gp);
  for (int v = 0; v < 3; v++) {
    // The build order differs from the level order: progs holds the full program at 1 and the
    // leaner ones at 2 and 3. Levels 0 and 1 therefore read entries 2 and 3, and level 2 reads
    // entry 1.
    const GLuint t = v < 2 ? progs[2 + v] : progs[1];
    TexLocations& l = s_tex_locs[set][v];
    l.prog = t;
    l.vram = p_glGetUniformLocation(t, "u_vram");
    l.palette = p_glGetUniformLocation(t, "u_palette");
    l.hd = p_glGetUniformLocation(t, "u_hd_texture");
    l.semipass = p_glGetUniformLocation(t, "u_semipass");
    l.semimode = p_glGetUniformLocation(t, "u_semimode");
    l.maskset = p_glGetUniformLocation(t, "u_maskset");
    l.shift = p_glGetUniformLocation(t, "u_shift");
    l.xoff = p_glGetUniformLocation(t, "u_xoff");
    l.xhalf = p_glGetUniformLocation(t, "u_xhalf");
    l.xscale = p_glGetUniformLocation(t, "u_xscale");
    l.xcenter = p_glGetUniformLocation(t, "u_xcenter");
    l.zbias = p_glGetUniformLocation(t, "u_zbias");
    l.bcls = p_glGetUniformLocation(t, "u_bcls");
    l.dither = p_glGetUniformLocation(t, "u_dither");
    l.accurate = p_glGetUniformLocation(t, "u_accurate");
    l.aniso = p_glGetUniformLocation(t, "u_aniso");
    l.vram_size = p_glGetUniformLocation(t, "u_vram_size");
    l.palette_size = p_glGetUniformLocation(t, "u_palette_size");
    l.vram_org = p_glGetUniformLocation(t, "u_vram_org");
    l.palette_org = p_glGetUniformLocation(t, "u_palette_org");
    l.fetch_mode = p_glGetUniformLocation(t, "u_fetch_mode");
    init_transform(t);
    // The texture units are set once here for each program: VRAM on 0, the palette on 1 and the HD
    // texture on 2. Drawing code has to bind its textures accordingly.
    set_int(t, "u_vram", 0);
    set_int(t, "u_palette", 1);
    set_int(t, "u_hd_texture", 2);
  }
  p_glUseProgram(0);
}

// Returns 1 when the shader-blending programs can be used, building them at the first call. A
// failed build is remembered as -1 and not tried again until the programs are released or rebuilt,
// so the caller stays with GL blending.
int gl_fetch_ready() {
  if (!s_fetch_available || s_fetch_state < 0) return 0;
  if (s_fetch_state == 0) {
    GLint current = 0;
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    s_fetch_state = build_drawing_programs(1, s_fetch_progs) ? 1 : -1;
    if (s_fetch_state > 0) drawing_locations(1, s_fetch_progs);
    // Setting the starting values changes the current program, and this can happen in the middle
    // of drawing, so the caller's program is put back.
    p_glUseProgram(static_cast<GLuint>(current));
  }
  return s_fetch_state > 0;
}

// Builds everything that has to exist before drawing and returns 1, or releases it all and returns
// 0. The names of an earlier set are overwritten, so gl_programs_release has to run before a
// rebuild.
int gl_programs_build() {
  // Comes first because init_transform below reads s_shift_hr.
  gl_update_shifts();
  s_fetch_available = s_fetch_allowed && has_extension("GL_EXT_shader_framebuffer_fetch");
  s_fetch_state = 0;
  GLuint drawing[4] = {0, 0, 0, 0};
  // The result can be ignored: on failure all four entries are 0 and the check below catches it.
  build_drawing_programs(0, drawing);
  s_geo_vao[1] = drawing[0];
  s_tex_vao[1] = drawing[1];
  s_tex_lean_prog[0] = drawing[2];
  s_tex_lean_prog[1] = drawing[3];
  s_blit_vao[1] = build_program(kBlitVs, kBlitFs);
  s_blit_hi_prog = build_program(kBlitHiVs, kBlitFs);
  s_pack_prog = build_program(kFullVs, kPackFs);
  s_stencil_prog = build_program(kFullVs, kStencilFs);
  if (!s_geo_vao[1] || !s_tex_vao[1] || !s_tex_lean_prog[0] || !s_tex_lean_prog[1] || !s_blit_vao[1] || !s_blit_hi_prog || !s_pack_prog || !s_stencil_prog) {
    gl_programs_release();
    return 0;
  }

  make_vertex_array(&s_geo_vao[0], &s_geo_vbo);
  attrib(0, 2, kGeoVertexFloats, 0);
  attrib(1, 4, kGeoVertexFloats, 2);
  // Attributes 2 to 5 hold one group of two ints and three groups of three, at offsets 0, 2, 5 and
  // 8 from kGeoPlaneOffset, 11 ints in all. The vertex writer has to keep to this order.
  for (int i = 0; i < 4; i++) attrib_int(2 + i, i == 0 ? 2 : 3, kGeoVertexFloats, kGeoPlaneOffset + (i == 0 ? 0 : 2 + 3 * (i - 1)));
  make_vertex_array(&s_tex_vao[0], &s_tex_vbo);
  // Each entry is the number of floats and the offset of the first one. The entries follow one
  // another without gaps and end after 27 floats.
  static const int kTexAttrib[14][2] = {{2, 0},  {2, 2},  {4, 4},  {2, 8},  {2, 10}, {1, 12}, {1, 13},
                                        {4, 14}, {1, 18}, {1, 19}, {1, 20}, {4, 21}, {1, 25}, {1, 26}};
  for (int i = 0; i < 14; i++) attrib(i, kTexAttrib[i][0], kTexVertexFloats, kTexAttrib[i][1]);
  // Seven ints in two attributes. With these, indices 0 to 15 are all taken, and 16 is the number
  // of attributes GL guarantees, so further data would have to be packed into existing ones.
  attrib_int(14, 4, kTexVertexFloats, kTexPlaneOffset);
  attrib_int(15, 3, kTexVertexFloats, kTexPlaneOffset + 4);
  make_vertex_array(&s_blit_vao[0], &s_blit_vbo);
  attrib(0, 2, 2, 0);
  // Has no attributes. A core profile refuses to draw without a bound vertex array, even if the
  // vertex shader reads no vertex data.
  p_glGenVertexArrays(1, &s_empty_vao);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);

  {
    const GLuint progs[4] = {s_geo_vao[1], s_tex_vao[1], s_tex_lean_prog[0], s_tex_lean_prog[1]};
    drawing_locations(0, progs);
  }
  // Leaves the shared locations on the GL-blending programs, with the full textured one, so they
  // are valid before the first explicit choice.
  gl_geo_program(0);
  gl_tex_locations(2);
  p_glUseProgram(0);

  GLuint b = s_blit_vao[1];
  s_uBlitSrc = p_glGetUniformLocation(b, "u_src");
  s_uBlitPass = p_glGetUniformLocation(b, "u_stp_pass");
  s_uBlitMaskset = p_glGetUniformLocation(b, "u_maskset");
  s_uBlitSrcDiv = p_glGetUniformLocation(b, "u_src_div");
  s_uBlitSrcOff = p_glGetUniformLocation(b, "u_src_off");
  init_transform(b);

  GLuint h = s_blit_hi_prog;
  s_uBhSrc = p_glGetUniformLocation(h, "u_src");
  s_uBhPass = p_glGetUniformLocation(h, "u_stp_pass");
  s_uBhMaskset = p_glGetUniformLocation(h, "u_maskset");
  s_uBhSrcDiv = p_glGetUniformLocation(h, "u_src_div");
  s_uBhSrcOff = p_glGetUniformLocation(h, "u_src_off");
  s_uBhShift = p_glGetUniformLocation(h, "u_shift");
  s_uBhXoff = p_glGetUniformLocation(h, "u_xoff");
  s_uBhXhalf = p_glGetUniformLocation(h, "u_xhalf");
  init_transform(h);

  // These two programs use kFullVs and get no transform values, unlike the positioned programs
  // above.
  s_uPackHr = p_glGetUniformLocation(s_pack_prog, "u_hr");
  s_uPackScale = p_glGetUniformLocation(s_pack_prog, "u_scale");
  s_uStencilSrc = p_glGetUniformLocation(s_stencil_prog, "u_src");
  s_uStencilOff = p_glGetUniformLocation(s_stencil_prog, "u_off");
  p_glUseProgram(0);
  return 1;
}

// Skips names that are 0, so it also cleans up after a build that stopped halfway. s_up_tex has no
// framebuffer of its own.
void gl_aux_surfaces_release() {
  patch_release();
  if (s_raw_fbo) p_glDeleteFramebuffers(1, &s_raw_fbo);
  if (s_scratch_fbo) p_glDeleteFramebuffers(1, &s_scratch_fbo);
  GLuint texs[3] = {s_raw_tex, s_up_tex, s_scratch_tex};
  for (GLuint t : texs)
    if (t) p_glDeleteTextures(1, &t);
  s_raw_tex = s_raw_fbo = s_up_tex = s_scratch_tex = s_scratch_fbo = 0;
}

// Creates the helper surfaces or, on failure, none of them. Existing names are overwritten, so
// gl_aux_surfaces_release has to come before a second build.
int gl_aux_surfaces_build(int scale) {
  drain_gl_errors();
  // One unsigned 16-bit integer per VRAM pixel, unscaled. An integer texture needs the matching
  // _INTEGER format even though no data is passed.
  s_raw_tex = gl_make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  s_up_tex = gl_make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
  // The scratch surface grows with the scale only up to 2048 a side: 2048 x 1024 at scale 2, 2048
  // x 2048 at scale 4 and above. Code that uses it must not assume the full scaled size.
  const int sw = 1024 * scale < 2048 ? 1024 * scale : 2048;
  const int sh = 512 * scale < 2048 ? 512 * scale : 2048;
  s_scratch_tex = gl_make_texture(GL_RGBA8, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE);
  if (p_glGetError() == GL_NO_ERROR && make_fbo(&s_raw_fbo, s_raw_tex, 0) &&
      make_fbo(&s_scratch_fbo, s_scratch_tex, 0))
    return 1;
  gl_aux_surfaces_release();
  return 0;
}
