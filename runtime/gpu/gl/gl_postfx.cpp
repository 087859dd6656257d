// The post-processing pass (see gl_postfx.h).
//
// Intermediate targets are remade only when the output size changes, the
// picture copy is made once per stage and the scaled-down copy is one
// linear blit. Generated pictures reuse the passes marked "generated reuse"
// (in the bloom preset everything but the composite), so the mask and depth
// maps of the last real picture persist between calls.
#include "runtime/gpu/gl/gl_postfx.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_postfx_chain.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gte/gte.h"
#include "runtime/platform/platform_time.h"

namespace {

constexpr int kStages = 4;
constexpr int kLocs = 18;  // u_rcp, u_size, u_org, u_uv_rect, 4 samplers, 8 uniforms, u_time, u_proj

struct PfxStage {
  PfxChain chain;
  int32_t loaded;
  int32_t failed;
  uint64_t started;
  GLuint programs[kPfxMaxPasses];
  GLint locations[kPfxMaxPasses][kLocs];
  GLuint out_tex[kPfxMaxPasses], out_fbo[kPfxMaxPasses];
  GLuint down_tex[kPfxMaxPasses], down_fbo[kPfxMaxPasses];
  int32_t down_w[kPfxMaxPasses], down_h[kPfxMaxPasses];
  int32_t out_w[kPfxMaxPasses], out_h[kPfxMaxPasses];
  GLuint hist_tex[kPfxMaxPasses], hist_fbo[kPfxMaxPasses];
  int32_t hist_w[kPfxMaxPasses], hist_h[kPfxMaxPasses];
  int32_t needs_history[kPfxMaxPasses];
};

struct SurfCapture {
  GLuint rb, tex, fbo;
  int w, h;
};

PfxStage s_pfx[kStages];
char s_pfx_user_path[1024] = "";
char s_pfx_user_status[192] = "";
int s_pfx_user_env = 0;
int s_pfx_env_read = 0;
float s_bloom = 0.0f;
float s_bloom_thr = 0.55f;
int s_post_aa = 0;
uint64_t s_pfx_builds = 0, s_pfx_reused = 0, s_bloom_passes = 0, s_paa_passes = 0;
uint64_t s_bloom_us_n = 0, s_bloom_gus_n = 0;
double s_bloom_us_sum = 0.0, s_bloom_gus_sum = 0.0;

GLuint s_post_copy_tex = 0, s_post_copy_fbo = 0;
int s_post_copy_w = 0, s_post_copy_h = 0;
GLuint s_mask_tex = 0, s_mask_fbo = 0;
int s_mask_w = 0, s_mask_h = 0, s_mask_ok = 0;
GLuint s_depth_tex = 0, s_depth_fbo = 0;
int s_depth_w = 0, s_depth_h = 0, s_depth_ok = 0;
SurfCapture s_smask[2], s_sdepth[2];
int s_mask_src_valid = 0, s_mask_src_tw = 0, s_mask_src_th = 0;
GLuint s_mask_src_fbo = 0, s_mask_src_rb = 0;
int s_mask_src[4] = {0, 0, 0, 0};
int s_mask_ctr_valid = 0, s_mask_ctr_tw = 0, s_mask_ctr_th = 0;
GLuint s_mask_ctr_fbo = 0, s_mask_ctr_rb = 0;
int s_mask_ctr[4] = {0, 0, 0, 0};
float s_mask_ctr_x0 = 0.0f, s_mask_ctr_x1 = 0.0f;
GLuint s_mask_prog = 0, s_mask_map_prog = 0, s_depth_map_prog = 0;
GLint s_mask_uV = -1, s_map_uSrc = -1, s_map_uDst = -1, s_map_uUv = -1, s_map_uTex = -1;
GLint s_dmap_uSrc = -1, s_dmap_uDst = -1, s_dmap_uUv = -1, s_dmap_uTex = -1;
int s_pfx_depth_on = 0;


const char kMaskFs[] = R"(#version 330
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// Nearest source texel per destination pixel, flipped vertically (the
// surface stores VRAM rows top first from GL's y 0).
const char kMapFsHead[] = R"(#version 330
uniform sampler2D u_tex;
uniform vec4 u_src;
uniform vec4 u_dst;
out vec4 o;
ivec2 src_texel() {
  vec2 f = gl_FragCoord.xy;
  float sx = u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y);
  float sy = u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z);
  return ivec2(int(sx), int(sy));
}
)";

const char kMaskMapMain[] = "void main() { o = vec4(texelFetch(u_tex, src_texel(), 0).r); }\n";
const char kDepthMapMain[] = R"(void main() {
  float d = texelFetch(u_tex, src_texel(), 0).r;
  float v = (d >= 0.999999 || abs(d - 0.5) < 0.000001) ? 0.0 : 256.0 / max(1.0 - d, 0.000001) - 256.0;
  o = vec4(v);
}
)";

void delete_tex(GLuint* t) {
  if (*t) p_glDeleteTextures(1, t);
  *t = 0;
}
void delete_fbo(GLuint* f) {
  if (*f) p_glDeleteFramebuffers(1, f);
  *f = 0;
}

// Frees one stage's GL objects and zeroes its slots and sizes.
void stage_release_gl(PfxStage& st) {
  const int gl = gl_entry_points_loaded();
  for (int i = 0; i < kPfxMaxPasses; i++) {
    if (gl) {
      if (st.programs[i]) p_glDeleteProgram(st.programs[i]);
      delete_tex(&st.out_tex[i]);
      delete_fbo(&st.out_fbo[i]);
      delete_tex(&st.down_tex[i]);
      delete_fbo(&st.down_fbo[i]);
      delete_tex(&st.hist_tex[i]);
      delete_fbo(&st.hist_fbo[i]);
    }
    st.programs[i] = 0;
    st.out_tex[i] = st.out_fbo[i] = st.down_tex[i] = st.down_fbo[i] = st.hist_tex[i] = st.hist_fbo[i] = 0;
    st.out_w[i] = st.out_h[i] = st.down_w[i] = st.down_h[i] = st.hist_w[i] = st.hist_h[i] = 0;
    for (int k = 0; k < kLocs; k++) st.locations[i][k] = -1;
  }
}

const char* builtin_name(int stage) { return stage == 0 ? "bloom" : stage == 2 ? "fxaa" : "fxaa_hq"; }

}  // namespace

// pfx_tex_alloc: format 1 RGBA16F, -2 R32F, -1 R8, else RGBA8; filter 0
// linear, 1 nearest; clamp to edge.
static GLuint pfx_tex_alloc(GLuint tex, int w, int h, int format, int filter) {
  if (!tex) p_glGenTextures(1, &tex);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  const GLint f = filter ? GL_NEAREST : GL_LINEAR;
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (format == 1)
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  else if (format == -2)
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, w, h, 0, GL_RED, GL_FLOAT, nullptr);
  else if (format == -1)
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  else
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  return tex;
}

// A framebuffer over a colour texture, made once.
static void attach_fbo(GLuint* fbo, GLuint tex) {
  if (!*fbo) p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

static void pfx_rect_px(GLuint tex, int units_w, int units_h, int x, int y, int w, int h, int out[4], int* tw,
                        int* th) {
  GLint pw = 0, ph = 0;
  p_glBindTexture(GL_TEXTURE_2D, tex);
  p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &pw);
  p_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &ph);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  const double sx = double(pw) / double(units_w), sy = double(ph) / double(units_h);
  out[0] = int(std::lround(x * sx));
  out[1] = int(std::lround(y * sy));
  out[2] = int(std::lround((x + w) * sx));
  out[3] = int(std::lround((y + h) * sy));
  *tw = pw;
  *th = ph;
}

GLuint postfx_note_source(GLuint fbo, GLuint tex, int units_w, int units_h, int x, int y, int w, int h) {
  s_mask_src_valid = 0;
  s_mask_ctr_valid = 0;
  if (!(s_bcls_on || s_pfx_depth_on) || !fbo || !tex || units_w <= 0 || units_h <= 0) return fbo;
  // The depth-stencil renderbuffer behind the picture's surface.
  GLuint rb = 0;
  if (fbo == s_hr_fbo) rb = s_hr_rb;
  if (!rb) return fbo;
  pfx_rect_px(tex, units_w, units_h, x, y, w, h, s_mask_src, &s_mask_src_tw, &s_mask_src_th);
  s_mask_src_rb = rb;
  s_mask_src_fbo = fbo;
  s_mask_src_valid = 1;
  return fbo;
}

static void pfx_surf_mask(int slot, GLuint rb, int width, int height, const int rect[4]) {
  SurfCapture& c = s_smask[slot];
  if (c.rb != rb || c.w != width || c.h != height || !c.fbo) {
    c.tex = pfx_tex_alloc(c.tex, width, height, -1, 1);
    attach_fbo(&c.fbo, c.tex);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    c.rb = rb;
    c.w = width;
    c.h = height;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
  p_glViewport(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
  p_glUseProgram(s_mask_prog);
  p_glBindVertexArray(s_present_vao);
  if (s_mask_uV >= 0) p_glUniform1f(s_mask_uV, 0.0f);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glEnable(GL_STENCIL_TEST);
  p_glStencilMask(0);
  p_glStencilFunc(GL_EQUAL, 2, 2);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  if (s_mask_uV >= 0) p_glUniform1f(s_mask_uV, 1.0f);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glDisable(GL_STENCIL_TEST);
  p_glStencilMask(255);
}

static void pfx_surf_depth(int slot, GLuint src_fbo, GLuint rb, int width, int height) {
  SurfCapture& c = s_sdepth[slot];
  if (c.rb != rb || c.w != width || c.h != height || !c.fbo) {
    if (!c.tex) p_glGenTextures(1, &c.tex);
    p_glBindTexture(GL_TEXTURE_2D, c.tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                   GL_UNSIGNED_INT_24_8, nullptr);
    if (!c.fbo) p_glGenFramebuffers(1, &c.fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, c.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, c.tex, 0);
    c.rb = rb;
    c.w = width;
    c.h = height;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c.fbo);
  p_glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

static void pfx_map(GLuint prog, GLint u_src, GLint u_dst, GLint u_uv, GLint u_tex, GLuint map_fbo, GLuint capture,
                    const int rect[4], int x0, int x1, int height) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, map_fbo);
  p_glViewport(x0, 0, x1 - x0, height);
  p_glUseProgram(prog);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, capture);
  if (u_tex >= 0) p_glUniform1i(u_tex, 0);
  if (u_src >= 0) g_pgl.Uniform4f(u_src, float(rect[0]), float(rect[1]), float(rect[2]), float(rect[3]));
  if (u_dst >= 0) g_pgl.Uniform4f(u_dst, float(x0), float(x1 - x0), float(height), 0.0f);
  if (u_uv >= 0) g_pgl.Uniform4f(u_uv, 0.0f, 1.0f, 1.0f, 0.0f);
  p_glBindVertexArray(s_present_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
}

static int ensure_mask_programs() {
  if (!s_mask_prog) {
    s_mask_prog = build_program(kGlFullscreenVs, kMaskFs);
    if (s_mask_prog) s_mask_uV = p_glGetUniformLocation(s_mask_prog, "u_v");
  }
  if (!s_mask_map_prog) {
    const std::string fs = std::string(kMapFsHead) + kMaskMapMain;
    s_mask_map_prog = build_program(kGlFullscreenVs, fs.c_str());
    if (s_mask_map_prog) {
      s_map_uSrc = p_glGetUniformLocation(s_mask_map_prog, "u_src");
      s_map_uDst = p_glGetUniformLocation(s_mask_map_prog, "u_dst");
      s_map_uUv = p_glGetUniformLocation(s_mask_map_prog, "u_uv_rect");
      s_map_uTex = p_glGetUniformLocation(s_mask_map_prog, "u_tex");
    }
  }
  return s_mask_prog && s_mask_map_prog;
}

static int ensure_depth_program() {
  if (!s_depth_map_prog) {
    const std::string fs = std::string(kMapFsHead) + kDepthMapMain;
    s_depth_map_prog = build_program(kGlFullscreenVs, fs.c_str());
    if (s_depth_map_prog) {
      s_dmap_uSrc = p_glGetUniformLocation(s_depth_map_prog, "u_src");
      s_dmap_uDst = p_glGetUniformLocation(s_depth_map_prog, "u_dst");
      s_dmap_uUv = p_glGetUniformLocation(s_depth_map_prog, "u_uv_rect");
      s_dmap_uTex = p_glGetUniformLocation(s_depth_map_prog, "u_tex");
    }
  }
  return s_depth_map_prog != 0;
}

// Once per call: the mask over the output size, from the noted sources when
// fresh, else the last one. 0 when none is available.
static int make_mask(int fresh, int w, int h, int* tried, int* have) {
  if (*tried) return *have;
  *tried = 1;
  *have = 0;
  if (!ensure_mask_programs()) return 0;
  if (s_mask_w != w || s_mask_h != h || !s_mask_tex) {
    s_mask_tex = pfx_tex_alloc(s_mask_tex, w, h, -1, 1);
    attach_fbo(&s_mask_fbo, s_mask_tex);
    s_mask_w = w;
    s_mask_h = h;
    s_mask_ok = 0;
  }
  if (fresh && s_mask_src_valid) {
    pfx_surf_mask(0, s_mask_src_rb, s_mask_src_tw, s_mask_src_th, s_mask_src);
    if (s_mask_ctr_valid) pfx_surf_mask(1, s_mask_ctr_rb, s_mask_ctr_tw, s_mask_ctr_th, s_mask_ctr);
    pfx_map(s_mask_map_prog, s_map_uSrc, s_map_uDst, s_map_uUv, s_map_uTex, s_mask_fbo, s_smask[0].tex, s_mask_src,
            0, w, h);
    if (s_mask_ctr_valid) {
      const int x0 = int(lrintf(s_mask_ctr_x0 * float(w))), x1 = int(lrintf(s_mask_ctr_x1 * float(w)));
      if (x1 > x0)
        pfx_map(s_mask_map_prog, s_map_uSrc, s_map_uDst, s_map_uUv, s_map_uTex, s_mask_fbo, s_smask[1].tex,
                s_mask_ctr, x0, x1, h);
    }
    s_mask_ok = 1;
  }
  *have = s_mask_ok;
  return *have;
}

static int make_depth(int fresh, int w, int h, int* tried, int* have) {
  if (*tried) return *have;
  *tried = 1;
  *have = 0;
  if (!ensure_depth_program()) return 0;
  if (s_depth_w != w || s_depth_h != h || !s_depth_tex) {
    s_depth_tex = pfx_tex_alloc(s_depth_tex, w, h, -2, 1);
    attach_fbo(&s_depth_fbo, s_depth_tex);
    s_depth_w = w;
    s_depth_h = h;
    s_depth_ok = 0;
  }
  if (fresh && s_mask_src_valid) {
    pfx_surf_depth(0, s_mask_src_fbo, s_mask_src_rb, s_mask_src_tw, s_mask_src_th);
    pfx_map(s_depth_map_prog, s_dmap_uSrc, s_dmap_uDst, s_dmap_uUv, s_dmap_uTex, s_depth_fbo, s_sdepth[0].tex,
            s_mask_src, 0, w, h);
    if (s_mask_ctr_valid) {
      pfx_surf_depth(1, s_mask_ctr_fbo, s_mask_ctr_rb, s_mask_ctr_tw, s_mask_ctr_th);
      const int x0 = int(lrintf(s_mask_ctr_x0 * float(w))), x1 = int(lrintf(s_mask_ctr_x1 * float(w)));
      if (x1 > x0)
        pfx_map(s_depth_map_prog, s_dmap_uSrc, s_dmap_uDst, s_dmap_uUv, s_dmap_uTex, s_depth_fbo,
                s_sdepth[1].tex, s_mask_ctr, x0, x1, h);
    }
    s_depth_ok = 1;
  }
  *have = s_depth_ok;
  return *have;
}

int pfx_stage_load(int stage) {
  if (stage < 0 || stage >= kStages) return 0;
  PfxStage& st = s_pfx[stage];
  char msg[256];
  int ok;
  if (stage == 1) {
    ok = pfx_chain_load_file(s_pfx_user_path, &st.chain, msg, sizeof msg);
    if (!ok) {
      fprintf(stderr, "tolvane: post effect '%s' not loaded: %s\n", s_pfx_user_path, msg);
      snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "not loaded: %.170s", msg);
    }
  } else {
    ok = pfx_chain_parse(pfx_builtin_preset_text(builtin_name(stage)), builtin_name(stage), pfx_builtin_only,
                         nullptr, &st.chain, msg, sizeof msg);
    if (!ok) fprintf(stderr, "tolvane: post effect '%s' not loaded: %s\n", "built-in", msg);
  }
  if (!ok) {
    st.failed = 1;
    return 0;
  }
  st.loaded = 1;
  for (int i = 0; i < st.chain.pass_count; i++) {
    st.needs_history[i] = 0;
    for (int k = 0; k < st.chain.passes[i].input_count; k++)
      if (st.chain.passes[i].inputs[k].source == kPfxSrcHistory) st.needs_history[i] = 1;
  }
  if (stage == 1) {
    printf("tolvane: post shader '%s' (%d passes%s)\n", s_pfx_user_path, st.chain.pass_count,
           st.chain.uses_mask ? ", mask" : "");
    snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "parsed: %d passes", st.chain.pass_count);
  }
  return 1;
}

static int stage_wanted(int stage, int real) {
  switch (stage) {
    case 0:
      return s_bloom > 0.0f;
    case 1:
      return s_pfx_user_path[0] != 0;
    case 2:
      return s_post_aa == 1 && real;
    default:
      return s_post_aa == 2 && real;
  }
}

int postfx_any_active() { return s_bloom > 0.0f || s_pfx_user_path[0] || s_post_aa == 1 || s_post_aa == 2; }

static GLuint build_pass_program(PfxStage& st, int stage, int i) {
  const PfxPass& pass = st.chain.passes[i];
  const size_t cap = strlen(pass.shader) + 64 * size_t(pass.input_count + pass.uniform_count) + 512;
  char* fs = static_cast<char*>(malloc(cap));
  if (!fs) return 0;
  int n = snprintf(fs, cap,
                   "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 "
                   "u_org;\nuniform float u_time; uniform vec4 u_proj;\n");
  for (int k = 0; k < pass.input_count && cap - size_t(n) > 96; k++)
    n += snprintf(fs + n, cap - size_t(n), "uniform sampler2D %s;\n", pass.inputs[k].sampler);
  static const char* const kTypes[4] = {"float", "vec2", "vec3", "vec4"};
  for (int k = 0; k < pass.uniform_count && cap - size_t(n) > 96; k++) {
    const PfxUniform& u = pass.uniforms[k];
    char decl[80];
    snprintf(decl, sizeof decl, "%s %s;", kTypes[(u.count < 1 ? 1 : u.count > 4 ? 4 : u.count) - 1], u.name);
    if (strstr(pass.shader, decl)) continue;  // the shader declares it itself
    n += snprintf(fs + n, cap - size_t(n), "uniform %s\n", decl);
  }
  snprintf(fs + n, cap - size_t(n), "%s", pass.shader);
  const GLuint prog = build_program_ex(kGlFullscreenVs, fs, 0);
  free(fs);
  s_pfx_builds++;
  if (!prog) return 0;
  GLint* loc = st.locations[i];
  loc[0] = p_glGetUniformLocation(prog, "u_rcp");
  loc[1] = p_glGetUniformLocation(prog, "u_size");
  loc[2] = p_glGetUniformLocation(prog, "u_org");
  loc[3] = p_glGetUniformLocation(prog, "u_uv_rect");
  for (int k = 0; k < 4; k++) loc[4 + k] = k < pass.input_count ? p_glGetUniformLocation(prog, pass.inputs[k].sampler) : -1;
  for (int k = 0; k < 8; k++)
    loc[8 + k] = k < pass.uniform_count ? p_glGetUniformLocation(prog, pass.uniforms[k].name) : -1;
  loc[16] = p_glGetUniformLocation(prog, "u_time");
  loc[17] = p_glGetUniformLocation(prog, "u_proj");
  (void)stage;
  return prog;
}

void postfx_present(int fresh, int real, int x, int y, int w, int h) {
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  const int x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
  const int cw = (x + w < W ? x + w : W) - x0;
  const int ch = (y + h < H ? y + h : H) - y0;
  if (!gl_entry_points_loaded() || !s_present_vao || cw <= 7 || ch <= 7) {
    s_mask_src_valid = 0;
    return;
  }
  const GLboolean was_blend = g_pgl.IsEnabled(GL_BLEND), was_depth = g_pgl.IsEnabled(GL_DEPTH_TEST);
  const GLboolean was_scissor = g_pgl.IsEnabled(GL_SCISSOR_TEST), was_stencil = g_pgl.IsEnabled(GL_STENCIL_TEST);
  GLint vp[4] = {0, 0, 0, 0};
  p_glGetIntegerv(GL_VIEWPORT, vp);
  p_glDisable(GL_BLEND);
  p_glDisable(GL_DEPTH_TEST);
  p_glDisable(GL_SCISSOR_TEST);
  p_glDisable(GL_STENCIL_TEST);
  int mask_tried = 0, mask_have = 0, depth_tried = 0, depth_have = 0;
  for (int stage = 0; stage < kStages; stage++) {
    if (!stage_wanted(stage, real)) continue;
    PfxStage& st = s_pfx[stage];
    if (st.failed) continue;
    if (!st.loaded && !pfx_stage_load(stage)) continue;
    if (st.chain.uses_mask && !make_mask(fresh, cw, ch, &mask_tried, &mask_have)) continue;
    if (st.chain.uses_depth && !make_depth(fresh, cw, ch, &depth_tried, &depth_have)) continue;
    if (stage == 0) {
      const float strength = s_bloom, thr = s_bloom_thr;
      pfx_chain_set_uniform(&st.chain, "u_strength", 1, &strength);
      pfx_chain_set_uniform(&st.chain, "u_thr", 1, &thr);
    }
    if (!st.started) st.started = plat_time_ns();
    int copied = 0;
    for (int i = 0; i < st.chain.pass_count; i++) {
      const PfxPass& pass = st.chain.passes[i];
      const int last = i == st.chain.pass_count - 1;
      if (!st.programs[i]) {
        st.programs[i] = build_pass_program(st, stage, i);
        if (!st.programs[i]) {
          printf("tolvane: post effect '%s' pass '%s' did not compile; effect off\n", st.chain.name, pass.name);
          if (stage == 1) snprintf(s_pfx_user_status, sizeof s_pfx_user_status, "pass '%s' did not compile", pass.name);
          st.failed = 1;
          break;
        }
      }
      int tw = cw, th = ch;
      if (!last) {
        tw = int(float(cw) * pass.scale);
        th = int(float(ch) * pass.scale);
        if (tw < 1) tw = 1;
        if (th < 1) th = 1;
        if (!real && pass.generated && st.out_fbo[i] && st.out_w[i] == tw && st.out_h[i] == th) {
          s_pfx_reused++;
          continue;
        }
        if (st.out_w[i] != tw || st.out_h[i] != th || !st.out_fbo[i]) {
          st.out_tex[i] = pfx_tex_alloc(st.out_tex[i], tw, th, pass.format, pass.filter);
          attach_fbo(&st.out_fbo[i], st.out_tex[i]);
          st.out_w[i] = tw;
          st.out_h[i] = th;
        }
      }
      // Inputs read the window before this pass draws.
      for (int k = 0; k < pass.input_count; k++) {
        const int32_t src = pass.inputs[k].source;
        if (src == kPfxSrcSource && !copied) {
          if (s_post_copy_w != cw || s_post_copy_h != ch || !s_post_copy_tex) {
            s_post_copy_tex = pfx_tex_alloc(s_post_copy_tex, cw, ch, 0, 0);
            s_post_copy_w = cw;
            s_post_copy_h = ch;
          }
          p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
          p_glBindTexture(GL_TEXTURE_2D, s_post_copy_tex);
          g_pgl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x0, y0, cw, ch);
          copied = 1;
        } else if (src == kPfxSrcSourceDown) {
          if (st.down_w[i] != tw || st.down_h[i] != th || !st.down_fbo[i]) {
            st.down_tex[i] = pfx_tex_alloc(st.down_tex[i], tw, th, 0, 0);
            attach_fbo(&st.down_fbo[i], st.down_tex[i]);
            st.down_w[i] = tw;
            st.down_h[i] = th;
          }
          p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
          p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, st.down_fbo[i]);
          p_glBlitFramebuffer(x0, y0, x0 + cw, y0 + ch, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
      }
      if (st.needs_history[i] && (st.hist_w[i] != tw || st.hist_h[i] != th || !st.hist_fbo[i])) {
        st.hist_tex[i] = pfx_tex_alloc(st.hist_tex[i], tw, th, pass.format, pass.filter);
        attach_fbo(&st.hist_fbo[i], st.hist_tex[i]);
        p_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        p_glClear(GL_COLOR_BUFFER_BIT);
        st.hist_w[i] = tw;
        st.hist_h[i] = th;
      }
      if (last) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        p_glViewport(x0, y0, cw, ch);
      } else {
        p_glBindFramebuffer(GL_FRAMEBUFFER, st.out_fbo[i]);
        p_glViewport(0, 0, tw, th);
      }
      p_glUseProgram(st.programs[i]);
      const GLint* loc = st.locations[i];
      for (int k = 0; k < pass.input_count; k++) {
        const int32_t src = pass.inputs[k].source;
        GLuint t = 0;
        if (src == kPfxSrcHistory)
          t = st.hist_tex[i];
        else if (src == kPfxSrcDepth)
          t = s_depth_tex;
        else if (src == kPfxSrcSourceDown)
          t = st.down_tex[i];
        else if (src == kPfxSrcMask)
          t = s_mask_tex;
        else if (src == kPfxSrcSource)
          t = s_post_copy_tex;
        else if (src >= 0 && src < kPfxMaxPasses)
          t = st.out_tex[src];
        p_glActiveTexture(GL_TEXTURE0 + GLenum(k));
        p_glBindTexture(GL_TEXTURE_2D, t);
        if (loc[4 + k] >= 0) p_glUniform1i(loc[4 + k], k);
      }
      p_glActiveTexture(GL_TEXTURE0);
      if (loc[0] >= 0) p_glUniform2f(loc[0], 1.0f / float(tw), 1.0f / float(th));
      if (loc[1] >= 0) p_glUniform2f(loc[1], float(tw), float(th));
      if (loc[2] >= 0) p_glUniform2i(loc[2], last ? x0 : 0, last ? y0 : 0);
      if (loc[17] >= 0) {
        int32_t pr[3] = {256, 160 << 16, 120 << 16};
        gte_postfx_projection_read(pr);
        const double H_ = pr[0], ofx = pr[1] / 65536.0, ofy = pr[2] / 65536.0;
        const double a = double(cw) / double(ch);
        g_pgl.Uniform4f(loc[17], H_ > 0 ? float(240.0 / H_) : 0.9375f, float((ofx - 160.0) / (240.0 * a) + 0.5),
                        ofy > 0 ? float(1.0 - ofy / 240.0) : 0.5f, float(a));
      }
      if (loc[16] >= 0) p_glUniform1f(loc[16], float(double(plat_time_ns() - st.started) / 1e9));
      for (int k = 0; k < pass.uniform_count; k++) {
        if (loc[8 + k] < 0) continue;
        const PfxUniform& u = pass.uniforms[k];
        float v[4] = {u.values[0], u.values[1], u.values[2], u.values[3]};
        pfx_live_get(u.name, v);
        switch (u.count) {
          case 1:
            p_glUniform1f(loc[8 + k], v[0]);
            break;
          case 2:
            p_glUniform2f(loc[8 + k], v[0], v[1]);
            break;
          case 3:
            g_pgl.Uniform3f(loc[8 + k], v[0], v[1], v[2]);
            break;
          default:
            g_pgl.Uniform4f(loc[8 + k], v[0], v[1], v[2], v[3]);
        }
      }
      if (pass.blend) {
        p_glEnable(GL_BLEND);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
      }
      if (loc[3] >= 0) g_pgl.Uniform4f(loc[3], 0.0f, 1.0f, 1.0f, 0.0f);
      p_glBindVertexArray(s_present_vao);
      p_glDrawArrays(GL_TRIANGLES, 0, 3);
      if (pass.blend) p_glDisable(GL_BLEND);
      if (real && st.needs_history[i]) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, last ? 0 : st.out_fbo[i]);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, st.hist_fbo[i]);
        if (last)
          p_glBlitFramebuffer(x0, y0, x0 + cw, y0 + ch, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        else
          p_glBlitFramebuffer(0, 0, tw, th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      }
    }
    for (int u = 3; u >= 0; u--) {
      p_glActiveTexture(GL_TEXTURE0 + GLenum(u));
      p_glBindTexture(GL_TEXTURE_2D, 0);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    if (stage == 0) s_bloom_passes++;
    if (stage >= 2) s_paa_passes++;
  }
  s_mask_src_valid = 0;
  s_mask_ctr_valid = 0;
  if (was_blend) p_glEnable(GL_BLEND);
  if (was_depth) p_glEnable(GL_DEPTH_TEST);
  if (was_scissor) p_glEnable(GL_SCISSOR_TEST);
  if (was_stencil) p_glEnable(GL_STENCIL_TEST);
  p_glViewport(vp[0], vp[1], vp[2], vp[3]);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
}

void postfx_release() {
  for (PfxStage& st : s_pfx) {
    stage_release_gl(st);
    st.failed = 0;
    st.started = 0;
  }
  if (gl_entry_points_loaded()) {
    GLuint progs[3] = {s_mask_prog, s_mask_map_prog, s_depth_map_prog};
    for (GLuint p : progs)
      if (p) p_glDeleteProgram(p);
    delete_tex(&s_post_copy_tex);
    delete_fbo(&s_post_copy_fbo);
    delete_tex(&s_mask_tex);
    delete_fbo(&s_mask_fbo);
    delete_tex(&s_depth_tex);
    delete_fbo(&s_depth_fbo);
    for (int i = 0; i < 2; i++) {
      delete_tex(&s_smask[i].tex);
      delete_fbo(&s_smask[i].fbo);
      delete_tex(&s_sdepth[i].tex);
      delete_fbo(&s_sdepth[i].fbo);
    }
  }
  s_mask_prog = s_mask_map_prog = s_depth_map_prog = 0;
  s_post_copy_tex = s_post_copy_fbo = s_mask_tex = s_mask_fbo = s_depth_tex = s_depth_fbo = 0;
  s_post_copy_w = s_post_copy_h = s_mask_w = s_mask_h = s_depth_w = s_depth_h = 0;
  s_mask_ok = s_depth_ok = 0;
  for (int i = 0; i < 2; i++) s_smask[i] = s_sdepth[i] = SurfCapture{};
  s_mask_src_valid = s_mask_ctr_valid = 0;
  gte_postfx_projection_enable(0);
}

int pfx_mask_wanted_update() {
  const int preset = s_pfx_user_path[0] != 0;
  gte_postfx_projection_enable(s_bloom > 0.0f || preset || s_post_aa == 1 || s_post_aa == 2);
  const PfxStage& u = s_pfx[1];
  const PfxStage& f1 = s_pfx[2];
  const PfxStage& f2 = s_pfx[3];
  const int bcls = s_bloom > 0.0f || (preset && u.loaded && u.chain.uses_mask) ||
                   (s_post_aa == 1 && f1.loaded && f1.chain.uses_mask) ||
                   (s_post_aa == 2 && f2.loaded && f2.chain.uses_mask);
  const PfxStage& b = s_pfx[0];
  s_pfx_depth_on = (s_bloom > 0.0f && b.loaded && b.chain.uses_depth) || (preset && u.loaded && u.chain.uses_depth) ||
                   (s_post_aa == 1 && f1.loaded && f1.chain.uses_depth) ||
                   (s_post_aa == 2 && f2.loaded && f2.chain.uses_depth);
  // Bloom-source marking happens in the drawing passes; PGXP drawing itself
  // is not part of this build, so no render-wanted flag follows it.
  if (bcls != s_bcls_on) s_bcls_on = bcls;
  return s_bcls_on;
}

// ---- settings and reports -----------------------------------------------------------------------

int gl_renderer_set_post_shader(const char* path) {
  gl_renderer_render_thread_sync("post_shader");
  if (!s_pfx_env_read) {
    s_pfx_env_read = 1;
    const char* env = getenv("PSX_POST_SHADER");
    if (env) {
      snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", env);
      s_pfx_user_env = 1;
    }
  }
  if (!s_pfx_user_env) {
    PfxStage& st = s_pfx[1];
    stage_release_gl(st);
    pfx_chain_free(&st.chain);
    st.loaded = st.failed = 0;
    st.started = 0;
    snprintf(s_pfx_user_path, sizeof s_pfx_user_path, "%s", path ? path : "");
    s_pfx_user_status[0] = 0;
  }
  if (s_pfx_user_path[0] && !s_pfx[1].loaded && !s_pfx[1].failed) pfx_stage_load(1);
  return pfx_mask_wanted_update();
}

int gl_renderer_post_shader_loaded() {
  gl_renderer_render_thread_sync("post_shader");
  return s_pfx[1].loaded && !s_pfx[1].failed;
}

// Appends text escaped as the inside of a JSON string.
static int json_escape(char* out, int size, const char* text) {
  char esc[6 * sizeof s_pfx_user_path + 8];
  json_escape_string(esc, sizeof esc, text);
  return snprintf(out, size_t(size), "%s", esc);
}

int gl_renderer_post_shader_debug(char* buf, int size) {
  gl_renderer_render_thread_sync("post_shader_debug");
  if (!buf || size <= 0) return 0;
  PfxLiveUniform live[kPfxMaxLive];
  const int nlive = pfx_live_snapshot(live, kPfxMaxLive);
  int n = snprintf(buf, size_t(size), "\"path\":\"");
  if (n < size) n += json_escape(buf + n, size - n, s_pfx_user_path);
  if (n < size) n += snprintf(buf + n, size_t(size - n), "\",\"status\":\"");
  if (n < size) n += json_escape(buf + n, size - n, s_pfx_user_status);
  if (n < size) n += snprintf(buf + n, size_t(size - n), "\",\"uniforms\":{");
  for (int i = 0; i < nlive && n < size; i++) {
    n += snprintf(buf + n, size_t(size - n), "%s\"", i ? "," : "");
    if (n < size) n += json_escape(buf + n, size - n, live[i].name);
    if (n < size)
      n += snprintf(buf + n, size_t(size - n), "\":[%.9g,%.9g,%.9g,%.9g]", live[i].values[0], live[i].values[1],
                    live[i].values[2], live[i].values[3]);
  }
  if (n < size) n += snprintf(buf + n, size_t(size - n), "}");
  if (n >= size) {
    buf[0] = 0;
    return 0;
  }
  return n;
}

static float clamp_bloom(float v) {
  if (!(v > 0.0f)) return 0.0f;  // negative or not a number
  return v > 2.0f ? 2.0f : v;
}

int gl_renderer_set_bloom(float strength) {
  gl_renderer_render_thread_sync("set_bloom");
  const char* env = getenv("PSX_BLOOM");
  if (env && env[0]) strength = strtof(env, nullptr);
  s_bloom = clamp_bloom(strength);
  return pfx_mask_wanted_update();
}

float gl_renderer_get_bloom() { return s_bloom; }

void gl_renderer_bloom_debug(float strength, float threshold, BloomDebugInfo* out) {
  gl_renderer_render_thread_sync("bloom_debug");
  if (strength >= 0.0f && strength <= 2.0f) {
    s_bloom = strength;
    pfx_mask_wanted_update();
  }
  if (threshold > 0.0f) s_bloom_thr = threshold;
  if (out) {
    out->strength = s_bloom;
    out->threshold = s_bloom_thr;
    out->passes = s_bloom_passes;
    out->timed = s_bloom_us_n;
    out->us_mean = s_bloom_us_n ? s_bloom_us_sum / double(s_bloom_us_n) : 0.0;
    out->gen_timed = s_bloom_gus_n;
    out->gen_us_mean = s_bloom_gus_n ? s_bloom_gus_sum / double(s_bloom_gus_n) : 0.0;
    out->reused = s_pfx_reused;
  }
  s_bloom_us_n = s_bloom_gus_n = 0;
  s_bloom_us_sum = s_bloom_gus_sum = 0.0;
}

int gl_renderer_set_post_aa(int mode) {
  gl_renderer_render_thread_sync("post_aa");
  s_post_aa = mode < 0 || mode > 2 ? 0 : mode;
  pfx_mask_wanted_update();
  return 1;
}

int gl_renderer_post_aa() {
  gl_renderer_render_thread_sync("post_aa");
  return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes() {
  gl_renderer_render_thread_sync("post_aa_stats");
  return s_paa_passes;
}

double gl_renderer_post_aa_gpu_us() { return 0.0; }

uint64_t postfx_builds() { return s_pfx_builds; }
