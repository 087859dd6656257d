// Depth reprojection of a recorded frame (see gl_frame_gen_reproject.h).
//
// The depth pass rebuilds, at twice the native resolution, a buffer of
// (1/Z, class, view) from the frame's triangles: scene triangles with their
// camera depth (class 1), backdrops far away (4), tracked pieces that cannot
// be placed (2), HUD pieces that move in place (3) and everything else kept
// as drawn (0). The warp moves a grid of native pixel corners by each view's
// camera at the phase, the frame nearer the phase first and the other
// filling what it left open; the resolve puts kept and HUD classes back from
// the source or the partner picture, and fills the holes of scene that moved
// away from the other frame where that frame keeps the place as drawn.
// Classes and the formulas are the renderer's own contract with the tick
// (gl_frame_gen_replay.cpp).
#include "runtime/gpu/gl/gl_frame_gen_reproject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gl/gl_frame_gen_internal.h"
#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_wide.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu_render_thread.h"

namespace {

// Used in two ways against A, the largest view's area. A view needs at least this share of it to
// place triangles, and overlay_pass counts a triangle as small below it. With a view of 320 x 240,
// A is 76800 and the limit 11520 square pixels.
constexpr float kAreaShare = 0.15f;
constexpr float kHudTol = 24.0f;
// The 1/Z of class 4. It stands for a Z of 1000000, past the 262144 the depth range spans, so the
// shaders clamp it to 0.99999: behind nearer scene, yet in front of the cleared 1.0. It must stay
// above zero, because the corner pass drops texels whose 1/Z is not positive.
constexpr float kFar = 1e-6f;

// Programs and their uniforms.
GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0, s_rp_cprog = 0;
// The moved corners of the grid (RGBA32F, (w + 1) x (h + 1)).
GLuint s_rp_ctex = 0, s_rp_cfbo = 0;
// Size of the corner texture, one more than the native picture each way. warp compares it with the
// size it is asked for and remakes the texture on a difference.
int s_rp_cw = 0, s_rp_ch = 0;
GLint zu_size = -1;
// These locations are spread over two programs, the corner pass and the cell warp, so an upload
// has to happen while the right one is in use. A location of -1 means the linked program has no
// such active uniform, and the uploads are skipped then.
GLint wu_z = -1, wu_zsize = -1, wu_zs = -1, wu_grid = -1, wu_size = -1, wu_ox = -1, wu_view = -1, wu_M = -1,
      wu_dbias = -1, wu_src = -1, wu_srcorg = -1, wu_S = -1, wu_dbg = -1, wu_c = -1, wu_cells = -1, wu_cell0 = -1;
GLint ru_src = -1, ru_z = -1, ru_zsize = -1, ru_org = -1, ru_srcorg = -1, ru_S = -1, ru_prev = -1, ru_has_prev = -1,
      ru_dbg = -1, ru_other = -1, ru_zother = -1, ru_cover = -1, ru_fill = -1;
// s_rp_vao describes the five-float vertices of the depth pass. s_rp_evao has no attributes: the
// corner pass, the warp and the resolve make their vertices from gl_VertexID, but a core profile
// still wants a vertex array bound to draw.
GLuint s_rp_vao = 0, s_rp_vbo = 0, s_rp_evao = 0;
// Depth targets of the source and the partner, with the frame they hold.
struct DepthTarget {
  // tex is the RGBA32F picture of (1/Z, class, view, drawn), rb the depth and stencil buffer used
  // while building it, and fbo joins the two. The struct owns all three names until free_depth.
  GLuint tex, rb, fbo;
  int w, h;
  // Names the frame and width the contents were built for. A matching key lets fg_reproject skip
  // the whole depth pass, so it is set once the drawing is done, and goes back to 0 when the
  // target is freed or remade.
  uint64_t key;
  int box[4];  // native cells holding placed depth: x0, y0, x1, y1 (x1 < x0 when none)
};
// s_z1 holds the source's depth, s_z2 the partner's. They are keyed apart, because the partner's
// is built only when the phase calls for it.
DepthTarget s_z1{}, s_z2{};
// Vertex scratch: x, y (2x native), 1/Z, class, view.
float* s_rp_v = nullptr;
// Capacity and fill are counted in floats, not vertices or bytes. A triangle is 15 floats, so
// s_rp_vn stays a multiple of 15.
size_t s_rp_vcap = 0;
size_t s_rp_vn = 0;
// One byte per primitive of the source list, filled through fg_hud_match when the source's depth
// is rebuilt and read through rp_needle. The indices mean nothing for the partner's primitives.
uint8_t* s_rp_needle = nullptr;
uint32_t s_rp_needle_cap = 0, s_rp_needle_n = 0;
// Scratch for the depth ratios rp_pz_scale sorts; nothing in it outlives the call.
float* s_rp_pzr = nullptr;
uint32_t s_rp_pzr_cap = 0;
// What the fit knew about one source vertex, stored under its key. build_partner_depth fills and
// sorts the array, then looks the partner's vertices up in it by the same key.
struct VertexMark {
  uint32_t id;
  // 0 without a tag, and 1 for scene, which takes in kind 2 vertices of a primitive that is not a
  // car. A 2 that remains here belongs to a piece that moves on its own.
  uint8_t kind;
  int8_t view;
};
VertexMark* s_rp_vm = nullptr;
uint32_t s_rp_vmcap = 0;
// s_rp_dbg 1 paints the warped cells with their grid position, 2 paints the classes of the
// resolve. s_rp_noprev makes class 3 read the source picture where it would read the partner's.
int s_rp_dbg = 0, s_rp_noprev = 0;
// The two last scenes.
int s_rp_ls_li[2] = {-1, -1}, s_rp_ls_S[2], s_rp_ls_w[2], s_rp_ls_h[2];
GLuint s_rp_ls_fbo[2], s_rp_ls_tex[2];
// Index of the snapshot written last. The next one goes to the other index, so starting at 1 sends
// the first picture to 0.
int s_rp_ls_new = 1;
RpStats s_st{};
// Keeps the cost setup in rp_resources to one run until rp_release clears it.
int s_rp_cost_init = 0;

// Depth is Z over 262144, so a Z of 1024 gives about 0.0039, and a 1/Z of 0 gives depth 0. With w
// fixed at 1 the outputs run linearly across the screen, which is correct for the 1/Z of a flat
// triangle. Class and view are the same at all three vertices and so stay constant.
const char* kDepthVs = R"(#version 330 core
layout(location = 0) in vec4 a_p;  // x, y (2x native px), 1/Z, class
layout(location = 1) in float a_view;
uniform vec2 u_size;
out vec3 v_c;
void main() {
  float z = a_p.z > 0.0 ? clamp((1.0 / a_p.z) / 262144.0, 0.0, 0.99999) : 0.0;
  gl_Position = vec4(a_p.x / u_size.x * 2.0 - 1.0, a_p.y / u_size.y * 2.0 - 1.0, z * 2.0 - 1.0, 1.0);
  v_c = vec3(a_p.z, a_p.w, a_view);
}
)";
// The alpha of 1 tells drawn texels from cleared ones. The resolve needs the difference, since a
// cleared texel and a piece kept as drawn both read as class 0.
const char* kDepthFs = R"(#version 330 core
in vec3 v_c;
out vec4 o;
void main() { o = vec4(v_c, 1.0); }
)";

// The grid warp in two passes. The corner pass moves every native pixel
// corner of the grid once: unprojected with its view's centre and distance,
// carried by the view's camera at the phase, kept in front of the camera and
// projected back; (x, y, clip depth, view + 1), or 0 for a corner that is not
// placeable scene depth. The warp then draws six vertices per cell from the
// four moved corners; a cell whose corners are not all placed in one view, or
// that stretches more than 1.5 px on an edge, goes off screen.
const char* kCornerFs = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
uniform vec2 u_ox;  // the display's origin in the target (a wide picture's margin)
out vec4 o;
void main() {
  vec2 g = floor(gl_FragCoord.xy);
  ivec2 t = ivec2(clamp(g * u_zs, vec2(0.0), u_zsize - 1.0));
  vec4 s = texelFetch(u_z, t, 0);
  int cls = int(s.y + 0.5);
  int v = int(s.z + 0.5);
  vec4 V = u_view[v];
  if (!((cls == 1 || cls == 4) && s.x > 0.0 && V.w > 0.0)) {
    o = vec4(0.0);
    return;
  }
  float Z = 1.0 / s.x;
  vec2 d = g - u_ox;  // the views' centres are display-relative
  vec3 P = vec3((d.x - V.x) * Z / V.z, (d.y - V.y) * Z / V.z, Z);
  vec3 Q = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w, dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,
                dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);
  Q.z = max(Q.z, max(16.0, Z / 4.0));
  float z = clamp(Q.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
  o = vec4(vec2(V.x + V.z * Q.x / Q.z, V.y + V.z * Q.y / Q.z) + u_ox, z, float(v + 1));
}
)";
// The cells go out as one triangle strip, row after row (corner (i, j), then
// (i, j + 1), for i across the row; two repeated vertices join the rows
// with triangles of no area): each triangle's last vertex names its cell,
// and a cell that is dropped is discarded whole by its flat flag.
const char* kWarpVs = R"(#version 330 core
uniform sampler2D u_c;
uniform vec2 u_grid;
uniform ivec2 u_cell0;  // the first cell that can hold placed depth
uniform ivec2 u_cells;  // how many across and down
uniform vec2 u_size;
uniform vec2 u_srcorg;
out vec2 v_uv;
out vec2 v_pos;
flat out float v_keep;
bool placed(vec4 m) { return m.w > 0.0; }
void main() {
  int len = 2 * (u_cells.x + 1);
  int row = gl_VertexID / (len + 2), p = gl_VertexID % (len + 2);
  bool join = p >= len;
  if (p == len) p = len - 1;            // the row's last vertex again
  if (p == len + 1) p = 0, row += 1;    // the next row's first vertex
  ivec2 g = ivec2(u_cell0.x + (p >> 1), u_cell0.y + row + (p & 1));
  vec4 me = texelFetch(u_c, g, 0);
  v_keep = 0.0;
  if (p >= 2 && !join) {
    ivec2 c = ivec2(u_cell0.x + (p >> 1) - 1, u_cell0.y + row);
    vec4 m0 = texelFetch(u_c, c, 0), m1 = texelFetch(u_c, c + ivec2(1, 0), 0);
    vec4 m2 = texelFetch(u_c, c + ivec2(0, 1), 0), m3 = texelFetch(u_c, c + ivec2(1, 1), 0);
    bool keep = placed(m0) && m0.w == m1.w && m0.w == m2.w && m0.w == m3.w &&
                distance(m0.xy, m1.xy) <= 1.5 && distance(m0.xy, m2.xy) <= 1.5 &&
                distance(m1.xy, m3.xy) <= 1.5 && distance(m2.xy, m3.xy) <= 1.5;
    v_keep = keep ? 1.0 : 0.0;
  }
  vec2 gp = vec2(g);
  vec2 xy = placed(me) ? me.xy : gp;
  float z = placed(me) ? me.z : 0.99999;
  gl_Position = vec4(xy.x / u_size.x * 2.0 - 1.0, xy.y / u_size.y * 2.0 - 1.0, z * 2.0 - 1.0, 1.0);
  v_uv = (gp + u_srcorg) / u_size;
  v_pos = gp;
}
)";
// A discarded fragment writes neither depth nor stencil, so the place of a dropped cell stays open
// for the second warp and for the resolve.
const char* kWarpFs = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_dbg;
in vec2 v_uv;
in vec2 v_pos;
flat in float v_keep;
out vec4 o;
void main() {
  if (v_keep < 0.5) discard;
  o = texture(u_src, v_uv);
  if (u_dbg == 1) o = vec4(fract(v_pos / 32.0), 0.0, 1.0);
}
)";

// Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3) in clip space: one triangle that
// covers the viewport without a diagonal seam. The corner pass uses the same shader.
const char* kResolveVs = R"(#version 330 core
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
// The resolve runs once per stencil value the warps left (u_cover): 0 where
// neither warp drew, 1 the first warp, 2 the second.
const char* kResolveFs = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform sampler2D u_other;   // the picture of the frame warped second
uniform sampler2D u_zother;  // and its depth
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_cover;
uniform int u_fill;
uniform int u_dbg;
out vec4 o;
void main() {
  vec2 f = gl_FragCoord.xy - u_org;
  vec2 n = f / u_S;
  ivec2 t = ivec2(clamp(n * 2.0, vec2(0.0), u_zsize - 1.0));
  vec4 zs = texelFetch(u_z, t, 0);
  int cls = int(zs.y + 0.5);
  ivec2 sp = ivec2(f + u_srcorg * u_S);
  if (u_dbg == 2) {
    vec3 c = cls == 1 ? vec3(0.0) : cls == 2 ? vec3(1.0, 1.0, 0.0) : cls == 3 ? vec3(1.0, 0.0, 1.0)
           : cls == 4 ? vec3(1.0, 0.0, 0.0) : vec3(1.0, 0.0, 0.5);
    o = vec4(c, 1.0);
    return;
  }
  if (cls == 3) {
    o = u_has_prev == 1 ? texelFetch(u_prev, sp, 0) : texelFetch(u_src, sp, 0);
  } else if (cls == 0) {
    // Kept as drawn. Where the picture shows nothing (the depth pass left
    // its clear) only the first warp's scene stays: the second frame's
    // copies of pieces the first keeps in place do not.
    if (zs.w > 0.5 || u_cover != 1) o = texelFetch(u_src, sp, 0);
    else discard;
  } else if ((cls == 1 || cls == 4) && u_cover == 0 && u_fill == 1) {
    // Scene that moved away and left a hole neither warp covers: what the
    // other frame shows there when it keeps that place as drawn.
    int co = int(texelFetch(u_zother, t, 0).y + 0.5);
    if (co == 0) o = texelFetch(u_other, sp, 0);
    else discard;
  } else {
    discard;
  }
}
)";

// The debug switches, read each time the resources are made.
void read_env() {
  // An unset, empty or non-numeric value reads as 0, which turns the debug views off.
  const char* d = std::getenv("PSX_RP_DEBUG");
  s_rp_dbg = d && *d ? std::atoi(d) : 0;
  // Any non-empty value that does not begin with the digit 0 switches this on.
  const char* n = std::getenv("PSX_RP_NOPREV");
  s_rp_noprev = n && *n && n[0] != '0' ? 1 : 0;
}

// Needs the GL context current unless the names are already zero. Resetting the whole struct also
// clears size and key, so an emptied target cannot pass for one that holds a frame.
void free_depth(DepthTarget* t) {
  if (t->fbo) p_glDeleteFramebuffers(1, &t->fbo);
  if (t->tex) p_glDeleteTextures(1, &t->tex);
  if (t->rb) p_glDeleteRenderbuffers(1, &t->rb);
  *t = DepthTarget{};
}

// w and h are depth pixels, twice the native size. On success the key is still 0 and the contents
// are undefined, so the caller has to draw and then set the key. On failure the target is left
// empty and 0 is returned.
int make_depth(DepthTarget* t, int w, int h) {
  free_depth(t);
  t->tex = gl_make_texture(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
  p_glGenRenderbuffers(1, &t->rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, t->rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (!t->tex || !make_fbo(&t->fbo, t->tex, t->rb)) {
    free_depth(t);
    return 0;
  }
  // The size is stored only after everything was made, so a failed attempt keeps 0 x 0 and the
  // next call tries again.
  t->w = w, t->h = h;
  return 1;
}

// Makes room for at least need elements by doubling, starting from first when there is nothing
// yet. From 256, a need of 700 ends at 1024. Elements are moved by realloc, so T has to be a plain
// type, and pointers into the block are stale after a growth.
template <typename T>
bool grow(T** p, size_t* cap, size_t need, size_t first) {
  if (need <= *cap) return true;
  size_t c = *cap ? *cap : first;
  while (c < need) c *= 2;
  // realloc leaves the old block alone when it fails. The result is therefore checked before *p is
  // replaced, and the caller still owns its old buffer and capacity.
  void* n = std::realloc(*p, c * sizeof(T));
  if (!n) return false;
  *p = static_cast<T*>(n);
  *cap = c;
  return true;
}
// The same growth for buffers that keep their capacity in 32 bits. The counter is written back
// only on success.
template <typename T>
bool grow32(T** p, uint32_t* cap, size_t need) {
  size_t c = *cap;
  if (!grow(p, &c, need, 256)) return false;
  *cap = uint32_t(c);
  return true;
}

// Appends one triangle: three corners in depth-pass pixels, each with its own 1/Z, and one class
// and view for all. Order of the calls is drawing order in draw_depth. False means no memory; what
// was pushed before is intact.
bool push_tri(const float* xy, const float* iz, float cls, float view) {
  if (!grow(&s_rp_v, &s_rp_vcap, s_rp_vn + 15, 327680)) return false;
  // Taken after grow, which may have moved the buffer.
  float* v = s_rp_v + s_rp_vn;
  for (int k = 0; k < 3; k++) {
    v[5 * k] = xy[2 * k], v[5 * k + 1] = xy[2 * k + 1], v[5 * k + 2] = iz[k], v[5 * k + 3] = cls, v[5 * k + 4] = view;
  }
  s_rp_vn += 15;
  return true;
}

// Reads the i-th 32-bit word of a record. Copying the bytes avoids asking for an aligned address.
uint32_t word(const uint8_t* p, int i) {
  uint32_t w;
  std::memcpy(&w, p + 4 * i, 4);
  return w;
}

// Each side is clamped on its own; without that, a box inverted both ways would multiply two
// negatives into a positive area.
float view_area(const FgCamView& v) { return std::max(0.0f, v.x1 - v.x0) * std::max(0.0f, v.y1 - v.y0); }

// The first view with this id wins, and -1 means none has it. Callers use the result as an index
// only after checking it.
int view_of_id(const FgCamFit& f, uint32_t id) {
  for (int v = 0; v < f.views && v < kFgMaxViews; v++)
    if (f.view[v].id == id) return v;
  return -1;
}

// push_prim adds xoff to a primitive's coordinates and leaves X and Y alone; rectangle commands
// carry coordinates that still need X and Y taken off.
struct Frame {
  const FgCmdList* l;
  float xoff;  // added to every x (native), before doubling
  float X, Y;  // display origin
};

// The class of one source triangle and its vertices' 1/Z.
float source_class(const FgPrimList& prims, uint32_t pi, const FgCamFit& f, const int* samples, float A, float k,
                   float* iz, int* view) {
  const FgPrim& p = prims.items[pi];
  // The tags lie three to a primitive. t is null when there are none for this index, and the
  // triangle can then be placed only by its recorded depth further down.
  const FgVertexTag* t = s_fg_verts && pi < s_fg_verts_cap ? &s_fg_verts[3 * pi] : nullptr;
  const bool car = t && rp_is_car(&prims, pi);
  bool world[3];
  // -2 means no scene vertex seen yet. It differs from -1, which a tag's view may hold.
  int wv = -2;
  bool same = true;
  for (int j = 0; j < 3; j++) {
    // A vertex counts as scene when it is tagged so, or was found in the partner frame and the
    // camera accounts for its movement. The limit of 1 on cz keeps the later division away from
    // zero.
    world[j] = t && (t[j].kind == 1 || (t[j].kind == 2 && !car)) && p.cz[j] >= 1.0f;
    if (world[j]) {
      if (wv == -2) wv = t[j].view;
      same = same && t[j].view == wv;
    }
  }
  // A view without samples got no centre or distance in fg_reproject, and the corner pass would
  // drop each of its texels. Very small views are refused by their share of A.
  auto usable = [&](int v) {
    return v >= 0 && v < f.views && v < kFgMaxViews && f.view[v].valid && samples[v] > 0 && view_area(f.view[v]) >= kAreaShare * A;
  };
  // All three corners have to be scene in one view, since a triangle carries a single view number
  // and is moved by that view's camera.
  if (world[0] && world[1] && world[2] && same && usable(wv)) {
    for (int j = 0; j < 3; j++) iz[j] = 1.0f / p.cz[j];
    *view = wv;
    return 1;
  }
  // Without any vertex key there is no camera position, but the triangle may have recorded depths.
  // Scaled by k they become camera Z: a depth of 500 with k = 2 gives Z 1000 and a 1/Z of 0.001.
  // The view comes from rect_hash.
  const bool untracked = !p.key[0] && !p.key[1] && !p.key[2];
  if (untracked && p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1) {
    const int v = view_of_id(f, p.rect_hash);
    if (usable(v)) {
      for (int j = 0; j < 3; j++) iz[j] = 1.0f / (p.depth[j] * k);
      *view = v;
      return 1;
    }
  }
  // Tracked, but not placeable as a whole. The view is taken from a scene vertex if there is one,
  // otherwise from the first tag that names a view.
  if (!untracked) {
    int v = -1;
    bool from_world = false;
    for (int j = 0; j < 3 && v < 0; j++)
      if (world[j]) v = t[j].view, from_world = true;
    // When the scene vertex's view is too small, v drops to -1 while from_world stays true, so
    // neither class 4 nor class 2 applies and the triangle ends below as 0 or 3.
    if (from_world && !(v >= 0 && v < f.views && view_area(f.view[v]) >= kAreaShare * A)) v = -1;
    else if (!from_world)
      for (int j = 0; j < 3 && v < 0 && t; j++) v = t[j].view;
    if (v >= 0 || from_world) {
      const float sw = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
      const float sh = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
      // Size tells a backdrop from a loose piece: a triangle spanning 120 x 40 pixels is over 96
      // wide and becomes class 4, one of 90 x 60 becomes class 2. The strict view test is repeated
      // because class 4 is warped too and needs a camera.
      if (v >= 0 && (sw > 96 || sh > 64) && v < f.views && f.view[v].valid && samples[v] > 0) {
        for (int j = 0; j < 3; j++) iz[j] = kFar;
        *view = v;
        return 4;
      }
      if (v >= 0) {
        iz[0] = iz[1] = iz[2] = 0;
        *view = 0;
        return 2;
      }
    }
  }
  iz[0] = iz[1] = iz[2] = 0;
  *view = 0;
  // Whatever reached this point has no usable place in the scene. A match against the partner's
  // HUD makes it class 3, anything else stays as drawn.
  return rp_needle(pi) ? 3 : 0;
}

// Two class-0 triangles over (x0, y0)-(x1, y1), depth-pass pixels (2x native).
bool rp_push_quad(float x0, float y0, float x1, float y1) {
  // The two triangles share the edge from (x1, y0) to (x0, y1), so no pixel between them is
  // missed.
  const float a[6] = {x0, y0, x1, y0, x0, y1};
  const float b[6] = {x1, y0, x1, y1, x0, y1};
  const float z[3] = {0, 0, 0};
  return push_tri(a, z, 0, 0) && push_tri(b, z, 0, 0);
}

// A rectangle command (x, y, width, height first) kept as drawn.
bool push_rect_quad(const Frame& fr, const uint8_t* p) {
  // The words are read as signed, since a rectangle may start left of or above the display. With x
  // = 340, X = 320, no xoff and width 16 it spans 20 to 36 native, pushed as 40 to 72.
  const float x0 = float(int32_t(word(p, 0))) - fr.X + fr.xoff, y0 = float(int32_t(word(p, 1))) - fr.Y;
  const float x1 = x0 + float(int32_t(word(p, 2))), y1 = y0 + float(int32_t(word(p, 3)));
  return rp_push_quad(2 * x0, 2 * y0, 2 * x1, 2 * y1);
}

// Doubling gives depth-pass pixels and keeps half-pixel positions: 10.5 becomes 21.
bool push_prim(const Frame& fr, const FgPrim& p, const float* iz, float cls, int view) {
  float xy[6];
  for (int k = 0; k < 3; k++) xy[2 * k] = 2 * (p.sx[k] + fr.xoff), xy[2 * k + 1] = 2 * p.sy[k];
  return push_tri(xy, iz, cls, float(view));
}

// Rectangles up to 160 x 120, small triangles and untracked pieces are kept as drawn.
bool overlay_pass(const Frame& fr, const FgCamFit& f, float A, bool is_source) {
  // Has to run after the scene triangles were pushed. Its class 0 pieces are drawn without a depth
  // test, so coming last is what puts them over the scene.
  const FgCmdList* l = fr.l;
  for (uint32_t i = 0; i < l->ncmd; i++) {
    const uint8_t* rec = l->bytes + l->offs[i];
    const uint16_t op = uint16_t(word(rec, 0) & 0xFFFF);
    // The low half of the first word is the opcode, and the operands start 8 bytes into the
    // record.
    const uint8_t* p = rec + 8;
    if (op >= 13 && op <= 15) {
      // Both limits must hold. A larger rectangle is passed over here; the source's own were
      // already pushed, at their place in the order, by fg_reproject.
      if (int32_t(word(p, 2)) <= 160 && int32_t(word(p, 3)) <= 120 && !push_rect_quad(fr, p)) return false;
      continue;
    }
    // Only these opcodes are treated as triangles, and cmd_prim is what links a command to its
    // primitive. A negative or too large index is skipped as having none.
    if (!((op >= 9 && op <= 12) || op == 28) || !l->cmd_prim) continue;
    const int32_t pi = l->cmd_prim[i];
    if (pi < 0 || uint32_t(pi) >= l->prims.count) continue;
    const FgPrim& q = l->prims.items[pi];
    const bool untracked = !q.key[0] && !q.key[1] && !q.key[2];
    // Such a piece already has class 3 and must keep it; pushing it again as class 0 would
    // overwrite that. The check is limited to the source because the needle bytes index its
    // primitives.
    if (is_source && untracked && rp_needle(uint32_t(pi))) continue;
    const float bw = q.bx1 - q.bx0, bh = q.by1 - q.by0;
    const float sw = std::max({q.sx[0], q.sx[1], q.sx[2]}) - std::min({q.sx[0], q.sx[1], q.sx[2]});
    const float sh = std::max({q.sy[0], q.sy[1], q.sy[2]}) - std::min({q.sy[0], q.sy[1], q.sy[2]});
    const float z[3] = {0, 0, 0};
    // Small goes by the span of the corners: with A = 76800 a span of 100 x 100 is under the limit
    // of 11520, one of 120 x 100 is not. This takes in tracked triangles too, as long as their
    // bx/by box is not empty.
    const bool small = f.views > 0 && bw > 0 && bh > 0 && sw * sh < kAreaShare * A;
    if ((small || (untracked && sw <= 160 && sh <= 120)) && !push_prim(fr, q, z, 0, 0)) return false;
  }
  return true;
}

// Draws the scratch vertices into a depth target in runs: depth-tested for
// classes 1 and 4, drawn over everything for the others.
void draw_depth(DepthTarget& t) {
  // Only cells under placed depth can be warped: the box of classes 1 and 4.
  float bx0 = 1e9f, by0 = 1e9f, bx1 = -1e9f, by1 = -1e9f;
  // The class is stored once per vertex but equal across a triangle, so the first vertex speaks
  // for all three. Comparing floats exactly is fine, as the values were pushed as small whole
  // numbers.
  for (size_t i = 0; i + 15 <= s_rp_vn; i += 15) {
    const float c = s_rp_v[i + 3];
    if (c != 1.0f && c != 4.0f) continue;
    for (int k = 0; k < 3; k++) {
      bx0 = std::min(bx0, s_rp_v[i + 5 * k]), bx1 = std::max(bx1, s_rp_v[i + 5 * k]);
      by0 = std::min(by0, s_rp_v[i + 5 * k + 1]), by1 = std::max(by1, s_rp_v[i + 5 * k + 1]);
    }
  }
  const int gw = t.w / 2, gh = t.h / 2;
  // Back to native cells, with one cell of margin, clipped to the grid. A left edge at 41 gives
  // 20.5, floored to 20, then 19. With no placed triangle the starting values survive as a right
  // edge far below the left one, and warp then draws nothing.
  t.box[0] = std::max(0, int(std::floor(bx0 / 2)) - 1), t.box[1] = std::max(0, int(std::floor(by0 / 2)) - 1);
  t.box[2] = std::min(gw - 1, int(std::ceil(bx1 / 2)) + 1), t.box[3] = std::min(gh - 1, int(std::ceil(by1 / 2)) + 1);
  p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  p_glViewport(0, 0, t.w, t.h);
  p_glClearColor(0, 0, 0, 0);
  p_glClearDepth(1.0);
  // A clear leaves the depth buffer alone while its mask is off, so the mask is opened first. The
  // zero clear colour matters as well: it is the alpha the resolve reads as not drawn.
  p_glDepthMask(GL_TRUE);
  p_glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  p_glUseProgram(s_rp_zprog);
  if (zu_size >= 0) p_glUniform2f(zu_size, float(t.w), float(t.h));
  p_glBindVertexArray(s_rp_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_rp_vn * sizeof(float)), s_rp_v, GL_STREAM_DRAW);
  p_glEnable(GL_DEPTH_TEST);
  const size_t tris = s_rp_vn / 15;
  size_t at = 0;
  // Neighbouring triangles of the same kind go out in one call, and the order between runs is
  // kept. Classes 1, 1, 4, 0, 0, 1 make three draws of 3, 2 and 1 triangles.
  while (at < tris) {
    const float c = s_rp_v[at * 15 + 3];
    const bool tested = c == 1.0f || c == 4.0f;
    size_t end = at + 1;
    while (end < tris) {
      const float d = s_rp_v[end * 15 + 3];
      if ((d == 1.0f || d == 4.0f) != tested) break;
      end++;
    }
    // Kept pieces write their class but no depth. A scene triangle later in the order is thus
    // still tested against the scene alone and can cover them, as it did in the frame's own order.
    p_glDepthFunc(tested ? GL_LESS : GL_ALWAYS);
    p_glDepthMask(tested ? GL_TRUE : GL_FALSE);
    p_glDrawArrays(GL_TRIANGLES, GLint(at * 3), GLsizei((end - at) * 3));
    at = end;
  }
  // Later clears and draws expect depth writes to be on and the plain less-than test.
  p_glDepthMask(GL_TRUE);
  p_glDepthFunc(GL_LESS);
  p_glDisable(GL_DEPTH_TEST);
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Compares instead of subtracting, because the difference of two unsigned ids would wrap and spoil
// the order.
int rp_vm_cmp(const void* a, const void* b) {
  const uint32_t x = static_cast<const VertexMark*>(a)->id, y = static_cast<const VertexMark*>(b)->id;
  return x < y ? -1 : x > y ? 1 : 0;
}
int rp_float_cmp(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Works only on the first n marks after they were sorted with the same comparison. When several
// marks share an id, which one comes back is not defined.
const VertexMark* vm_find(uint32_t id, uint32_t n) {
  VertexMark key{id, 0, 0};
  return static_cast<const VertexMark*>(std::bsearch(&key, s_rp_vm, n, sizeof(VertexMark), rp_vm_cmp));
}

// The partner frame's depth: only scene triangles its vertices place in a view.
bool build_partner_depth(const Frame& fr, const FgCmdList* src, const FgCamFit& f, float A) {
  uint32_t nvm = 0;
  // Three marks per primitive at most; the extra one keeps the request above zero for an empty
  // list.
  if (!grow32(&s_rp_vm, &s_rp_vmcap, size_t(src->prims.count) * 3 + 1)) return false;
  for (uint32_t i = 0; i < src->prims.count; i++) {
    // As in the source's classes, a vertex found in the partner frame that
    // the camera explains (not a car's) is the scene's.
    const bool car = rp_is_car(&src->prims, i);
    for (int k = 0; k < 3; k++) {
      const uint32_t id = src->prims.items[i].key[k];
      // A key of 0 means the vertex is not tracked, so it could never be looked up.
      if (!id) continue;
      const FgVertexTag* t = s_fg_verts && i < s_fg_verts_cap ? &s_fg_verts[3 * i + k] : nullptr;
      const uint8_t kind = t ? (t->kind == 2 && !car ? 1 : t->kind) : 0;
      s_rp_vm[nvm++] = VertexMark{id, kind, int8_t(t ? t->view : -1)};
    }
  }
  // vm_find searches by halves, so nothing may be looked up before this sort.
  std::qsort(s_rp_vm, nvm, sizeof(VertexMark), rp_vm_cmp);
  // The ratio between recorded depth and camera Z is measured on the partner's own primitives, not
  // taken over from the source.
  const float k2 = rp_pz_scale(fr.l);
  const FgCmdList* l = fr.l;
  // Unlike the source's test this does not ask for samples. A view without them has a zero fourth
  // component in view4, and the corner pass drops its texels.
  auto usable = [&](int v) { return v >= 0 && v < f.views && f.view[v].valid && view_area(f.view[v]) >= kAreaShare * A; };
  for (uint32_t i = 0; i < l->ncmd; i++) {
    const uint8_t* rec = l->bytes + l->offs[i];
    const uint16_t op = uint16_t(word(rec, 0) & 0xFFFF);
    const uint8_t* p = rec + 8;
    if (op >= 13 && op <= 15) {
      // Rectangles of every size are kept here, so no separate overlay pass follows for the
      // partner's depth.
      if (!push_rect_quad(fr, p)) return false;
      continue;
    }
    if (!((op >= 9 && op <= 12) || op == 28) || !l->cmd_prim) continue;
    const int32_t pi = l->cmd_prim[i];
    if (pi < 0 || uint32_t(pi) >= l->prims.count) continue;
    const FgPrim& q = l->prims.items[pi];
    float iz[3] = {0, 0, 0};
    float cls = 0;
    int view = 0;
    const bool untracked = !q.key[0] && !q.key[1] && !q.key[2];
    const int rv = view_of_id(f, q.rect_hash);
    // An untracked triangle whose depths and view are known is scene at once, without the look-up
    // the tracked ones need.
    if (untracked && q.depth[0] >= 1 && q.depth[1] >= 1 && q.depth[2] >= 1 && rv >= 0 && f.view[rv].valid) {
      for (int j = 0; j < 3; j++) iz[j] = 1.0f / (q.depth[j] * k2);
      cls = 1, view = rv;
    } else {
      int vv[3];
      bool ok = true, far = false;
      const float sw = std::max({q.sx[0], q.sx[1], q.sx[2]}) - std::min({q.sx[0], q.sx[1], q.sx[2]});
      const float sh = std::max({q.sy[0], q.sy[1], q.sy[2]}) - std::min({q.sy[0], q.sy[1], q.sy[2]});
      for (int j = 0; j < 3 && ok; j++) {
        // One corner without a key or in front of Z 1 is enough to give up placing the triangle.
        // It becomes class 0, unless an earlier corner already made it 2.
        if (!q.key[j] || q.cz[j] < 1) {
          ok = false;
          break;
        }
        // The partner's vertices have no tags of their own; what is known comes from the same
        // vertex in the source. One the source does not have falls back to the view of the
        // primitive's rect_hash.
        const VertexMark* m = vm_find(q.key[j], nvm);
        if (!m) {
          vv[j] = rv;
        } else if (m->kind == 2) {
          // The same size limits as for the source: a large piece that moves on its own is treated
          // as a backdrop, a smaller one as class 2. As the span and rv belong to the whole
          // triangle, far and class 2 cannot both arise for it.
          if ((sw > 96 || sh > 64) && rv >= 0 && f.view[rv].valid) far = true;
          else cls = 2;
          vv[j] = rv;
        } else {
          vv[j] = m->view;
        }
        if (vv[j] < 0) ok = false;
      }
      if (ok && far) {
        // The order of the tests matters: a backdrop is settled first, then scene with all corners
        // in one usable view. What is left becomes class 0, except that a class 2 stands. Class 3
        // does not come out of this function.
        cls = 4, view = rv;
        iz[0] = iz[1] = iz[2] = kFar;
      } else if (ok && cls != 2 && vv[0] == vv[1] && vv[1] == vv[2] && vv[0] < 4 && usable(vv[0])) {
        cls = 1, view = vv[0];
        for (int j = 0; j < 3; j++) iz[j] = 1.0f / q.cz[j];
      } else if (cls != 2) {
        cls = 0;
      }
    }
    if (!push_prim(fr, q, iz, cls, view)) return false;
  }
  return true;
}

void set_matrices(GLint loc, const FgCamFit& f, double phase, bool older) {
  // Three rows of four floats per view, the fourth being the translation; row 2 of view 1 starts
  // at float 20. A view without a transform keeps zero rows, which send its corners to the view's
  // centre, so its cells have no area.
  float M[48] = {};
  for (int v = 0; v < f.views && v < kFgMaxViews; v++) {
    float m[9], t[3];
    // The partner's picture stands at the other end of the phase and needs its own transform,
    // chosen by older.
    const int ok = older ? fg_view_affine_older(&f, v, phase, m, t) : fg_view_affine(&f, v, phase, m, t);
    if (!ok) continue;
    for (int r = 0; r < 3; r++) {
      M[(3 * v + r) * 4 + 0] = m[3 * r], M[(3 * v + r) * 4 + 1] = m[3 * r + 1], M[(3 * v + r) * 4 + 2] = m[3 * r + 2];
      M[(3 * v + r) * 4 + 3] = t[r];
    }
  }
  if (loc >= 0) p_glUniform4fv(loc, 12, M);
}

// One warp of a picture with its depth: the corner pass, then the cells.
bool warp(GLuint src_tex, const DepthTarget& z, int w, int h, float x_extra, const float* view4, const FgCamFit& f,
          double phase, bool older, GLuint target, int x, int y, int S) {
  s_st.warps++;
  // w cells need w + 1 corners, so a 320 x 240 picture takes 321 x 241 texels. Both warps of a
  // frame share this texture, each overwriting it.
  if (!s_rp_cfbo || s_rp_cw != w + 1 || s_rp_ch != h + 1) {
    if (s_rp_cfbo) p_glDeleteFramebuffers(1, &s_rp_cfbo);
    if (s_rp_ctex) p_glDeleteTextures(1, &s_rp_ctex);
    s_rp_cfbo = 0;
    s_rp_ctex = gl_make_texture(GL_RGBA32F, w + 1, h + 1, GL_RGBA, GL_FLOAT);
    if (!s_rp_ctex || !make_fbo(&s_rp_cfbo, s_rp_ctex, 0)) {
      if (s_rp_ctex) p_glDeleteTextures(1, &s_rp_ctex);
      // With both names at 0 the next call starts over, and the false makes fg_reproject refuse
      // the frame.
      s_rp_ctex = s_rp_cfbo = 0;
      return false;
    }
    s_rp_cw = w + 1, s_rp_ch = h + 1;
  }
  // The caller has set up tests for the target, but the corner pass has to write every texel of
  // its own texture. The tests go off here and come back before the cells are drawn.
  const GLboolean depth_on = p_glIsEnabled(GL_DEPTH_TEST), stencil_on = p_glIsEnabled(GL_STENCIL_TEST),
                  scissor_on = p_glIsEnabled(GL_SCISSOR_TEST);
  p_glDisable(GL_DEPTH_TEST);
  p_glDisable(GL_STENCIL_TEST);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_cfbo);
  p_glViewport(0, 0, w + 1, h + 1);
  p_glUseProgram(s_rp_cprog);
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindTexture(GL_TEXTURE_2D, z.tex);
  if (wu_z >= 0) p_glUniform1i(wu_z, 1);
  if (wu_zsize >= 0) p_glUniform2f(wu_zsize, float(z.w), float(z.h));
  // From a grid corner to its depth texel: corner 100 reads texel 200. The last corner would read
  // one past the edge and is clamped by the shader.
  if (wu_zs >= 0) p_glUniform1f(wu_zs, 2.0f);
  if (wu_view >= 0) p_glUniform4fv(wu_view, 4, view4);
  set_matrices(wu_M, f, phase, older);
  if (wu_dbias >= 0) p_glUniform1f(wu_dbias, 0.0f);
  if (wu_ox >= 0) p_glUniform2f(wu_ox, x_extra, 0.0f);
  p_glBindVertexArray(s_rp_evao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  // The cells into the target.
  p_glBindFramebuffer(GL_FRAMEBUFFER, target);
  // The shader works in native pixels over (w, h); the output scale S enters through this viewport
  // alone.
  p_glViewport(x * S, y * S, w * S, h * S);
  if (depth_on) p_glEnable(GL_DEPTH_TEST);
  if (stencil_on) p_glEnable(GL_STENCIL_TEST);
  if (scissor_on) p_glEnable(GL_SCISSOR_TEST);
  p_glUseProgram(s_rp_wprog);
  p_glActiveTexture(GL_TEXTURE1);
  // Unit 1 changes hands here: the corner pass read the depth from it, the warp reads the moved
  // corners.
  p_glBindTexture(GL_TEXTURE_2D, s_rp_ctex);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, src_tex);
  if (wu_src >= 0) p_glUniform1i(wu_src, 0);
  if (wu_c >= 0) p_glUniform1i(wu_c, 1);
  if (wu_grid >= 0) p_glUniform2f(wu_grid, float(w + 1), float(h + 1));
  if (wu_size >= 0) p_glUniform2f(wu_size, float(w), float(h));
  if (wu_srcorg >= 0) p_glUniform2f(wu_srcorg, 0.0f, 0.0f);
  if (wu_dbg >= 0) p_glUniform1i(wu_dbg, s_rp_dbg);
  // The box is inclusive at both ends, hence the + 1. A box without placed depth gives a negative
  // count, and the draw is skipped.
  const int cw = z.box[2] - z.box[0] + 1, ch = z.box[3] - z.box[1] + 1;
  if (cw > 0 && ch > 0) {
    if (wu_cell0 >= 0) p_glUniform2i(wu_cell0, z.box[0], z.box[1]);
    if (wu_cells >= 0) p_glUniform2i(wu_cells, cw, ch);
    // Each row takes 2 * (cw + 1) strip vertices and 2 to join the next, which the last row does
    // not need. A full 320 x 240 grid is 240 * 644 - 2 = 154558 vertices. The count has to agree
    // with the row length in the vertex shader.
    p_glDrawArrays(GL_TRIANGLE_STRIP, 0, GLsizei(ch * (2 * (cw + 1) + 2) - 2));
  }
  p_glBindVertexArray(0);
  return true;
}

// Finds the kept picture of a list slot, or -1. The framebuffer is tested as well, so an entry
// whose GL objects are gone does not count.
int snapshot_of(int slot) {
  for (int i = 0; i < 2; i++)
    if (s_rp_ls_li[i] == slot && s_rp_ls_fbo[i]) return i;
  return -1;
}

}  // namespace

// ---- resources -------------------------------------------------------------------------------------------

int rp_ready() { return s_rp_wprog != 0; }

// Can be called repeatedly; it returns at once when the programs exist. Needs the GL context
// current. On failure it clears s_fg_reproject, which turns the feature off, and returns 0.
int rp_resources() {
  if (s_rp_wprog) return 1;
  read_env();
  if (!s_rp_cost_init) {
    if (!s_fg_cost_init) fg_cost_init(&s_fg_cost, 2.0, 16.0), s_fg_cost_init = 1;
    s_fg_cost.mode = 1;
    fg_cost_cold(&s_fg_cost, 4);
    s_rp_cost_init = 1;
  }
  // The views and matrices of the corner pass can only be uploaded through this entry point.
  if (!p_glUniform4fv) {
    s_fg_reproject = 0;
    return 0;
  }
  // Each program is built only if the one before succeeded, so checking the last covers all four.
  // rp_free then deletes whichever were made.
  s_rp_zprog = build_program_ex(kDepthVs, kDepthFs, 0);
  s_rp_wprog = s_rp_zprog ? build_program_ex(kWarpVs, kWarpFs, 0) : 0;
  s_rp_rprog = s_rp_wprog ? build_program_ex(kResolveVs, kResolveFs, 0) : 0;
  s_rp_cprog = s_rp_rprog ? build_program_ex(kResolveVs, kCornerFs, 0) : 0;
  if (!s_rp_cprog) {
    rp_free();
    s_fg_reproject = 0;
    return 0;
  }
  zu_size = p_glGetUniformLocation(s_rp_zprog, "u_size");
  const GLuint w = s_rp_wprog, r = s_rp_rprog, c = s_rp_cprog;
  wu_z = p_glGetUniformLocation(c, "u_z"), wu_zsize = p_glGetUniformLocation(c, "u_zsize");
  wu_zs = p_glGetUniformLocation(c, "u_zs"), wu_grid = p_glGetUniformLocation(w, "u_grid");
  wu_size = p_glGetUniformLocation(w, "u_size"), wu_ox = p_glGetUniformLocation(c, "u_ox");
  wu_view = p_glGetUniformLocation(c, "u_view"), wu_M = p_glGetUniformLocation(c, "u_M");
  wu_dbias = p_glGetUniformLocation(c, "u_dbias"), wu_src = p_glGetUniformLocation(w, "u_src");
  wu_c = p_glGetUniformLocation(w, "u_c");
  wu_cells = p_glGetUniformLocation(w, "u_cells");
  wu_cell0 = p_glGetUniformLocation(w, "u_cell0");
  wu_srcorg = p_glGetUniformLocation(w, "u_srcorg"), wu_S = p_glGetUniformLocation(w, "u_S");
  wu_dbg = p_glGetUniformLocation(w, "u_dbg");
  ru_src = p_glGetUniformLocation(r, "u_src"), ru_z = p_glGetUniformLocation(r, "u_z");
  ru_zsize = p_glGetUniformLocation(r, "u_zsize"), ru_org = p_glGetUniformLocation(r, "u_org");
  ru_srcorg = p_glGetUniformLocation(r, "u_srcorg"), ru_S = p_glGetUniformLocation(r, "u_S");
  ru_prev = p_glGetUniformLocation(r, "u_prev"), ru_has_prev = p_glGetUniformLocation(r, "u_has_prev");
  ru_dbg = p_glGetUniformLocation(r, "u_dbg");
  ru_other = p_glGetUniformLocation(r, "u_other"), ru_zother = p_glGetUniformLocation(r, "u_zother");
  ru_cover = p_glGetUniformLocation(r, "u_cover"), ru_fill = p_glGetUniformLocation(r, "u_fill");
  p_glGenVertexArrays(1, &s_rp_vao);
  p_glGenBuffers(1, &s_rp_vbo);
  p_glBindVertexArray(s_rp_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
  p_glEnableVertexAttribArray(0);
  // A vertex is five floats, 20 bytes: the first four are position, 1/Z and class, and the view
  // follows at byte 16. push_tri writes in this layout.
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
  p_glEnableVertexAttribArray(1);
  p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  p_glGenVertexArrays(1, &s_rp_evao);
  return 1;
}

void rp_free() { rp_release(1); }

// with_gl says whether the context still exists. Without it the names are set to zero first, so
// the deletes further down find nothing to do and the rest of the cleanup is shared by both cases.
void rp_release(int with_gl) {
  if (!with_gl) {
    // The context is gone and its names with it.
    s_rp_zprog = s_rp_wprog = s_rp_rprog = s_rp_cprog = 0;
    s_rp_cfbo = s_rp_ctex = 0;
    s_rp_vao = s_rp_evao = s_rp_vbo = 0;
    s_z1 = DepthTarget{};
    s_z2 = DepthTarget{};
    for (int i = 0; i < 2; i++) s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
  }
  if (s_rp_zprog) p_glDeleteProgram(s_rp_zprog);
  if (s_rp_wprog) p_glDeleteProgram(s_rp_wprog);
  if (s_rp_rprog) p_glDeleteProgram(s_rp_rprog);
  if (s_rp_cprog) p_glDeleteProgram(s_rp_cprog);
  s_rp_zprog = s_rp_wprog = s_rp_rprog = s_rp_cprog = 0;
  if (s_rp_cfbo) p_glDeleteFramebuffers(1, &s_rp_cfbo);
  if (s_rp_ctex) p_glDeleteTextures(1, &s_rp_ctex);
  s_rp_cfbo = s_rp_ctex = 0;
  s_rp_cw = s_rp_ch = 0;
  if (s_rp_vao) p_glDeleteVertexArrays(1, &s_rp_vao);
  if (s_rp_evao) p_glDeleteVertexArrays(1, &s_rp_evao);
  if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
  s_rp_vao = s_rp_evao = s_rp_vbo = 0;
  free_depth(&s_z1);
  free_depth(&s_z2);
  for (int i = 0; i < 2; i++) {
    if (s_rp_ls_fbo[i]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[i]);
    if (s_rp_ls_tex[i]) p_glDeleteTextures(1, &s_rp_ls_tex[i]);
    s_rp_ls_fbo[i] = s_rp_ls_tex[i] = 0;
    // With the slot at -1 snapshot_of no longer finds the picture, and the next frame is refused
    // until a new one is kept.
    s_rp_ls_li[i] = -1;
    s_rp_ls_w[i] = s_rp_ls_h[i] = s_rp_ls_S[i] = 0;
  }
  std::free(s_rp_v);
  std::free(s_rp_needle);
  std::free(s_rp_pzr);
  std::free(s_rp_vm);
  s_rp_v = nullptr, s_rp_vcap = s_rp_vn = 0;
  s_rp_needle = nullptr, s_rp_needle_cap = s_rp_needle_n = 0;
  s_rp_pzr = nullptr, s_rp_pzr_cap = 0;
  s_rp_vm = nullptr, s_rp_vmcap = 0;
  s_rp_cost_init = 0;
}

void rp_stats(RpStats* out) { *out = s_st; }

// An estimate from the stored sizes: 16 bytes per texel of RGBA32F plus 4 of depth and stencil,
// and 4 per texel of a kept picture. A native size of 320 x 240 makes each depth target 640 x 480
// x 20 = 6144000 bytes.
uint64_t rp_memory_bytes() {
  uint64_t b = 0;
  for (const DepthTarget* t : {&s_z1, &s_z2}) b += uint64_t(t->w) * uint64_t(t->h) * (16 + 4);
  for (int i = 0; i < 2; i++) b += uint64_t(s_rp_ls_w[i]) * uint64_t(s_rp_ls_h[i]) * 4;
  b += uint64_t(s_rp_cw) * uint64_t(s_rp_ch) * 16;
  b += s_rp_vcap * sizeof(float) + s_rp_needle_cap + s_rp_pzr_cap * sizeof(float) + s_rp_vmcap * sizeof(VertexMark);
  return b;
}

// ---- kept scenes -------------------------------------------------------------------------------------------

void rp_snapshot(int slot, const int d[4], int S) {
  // slot indexes s_fg_l below, so it is checked before use. d is the display rectangle as x, y,
  // width, height in native pixels.
  if (slot < 0 || slot >= kFgLists || S < 1) return;
  // A picture shown through a native-wide surface is kept whole, margins
  // included, from the surface whose base is the display's x.
  GLuint from = s_hr_fbo;
  int sx = d[0] * S, width = d[2];
  const FgCmdList& l = s_fg_l[slot];
  if (l.wide && l.wide_w > 0) {
    // The surface has to match in scale too, its own when it has one and the output scale
    // otherwise. If none matches, the plain display area is kept instead.
    for (int i = 0; i < 4; i++)
      if (s_wide_fbo[i] && s_wide_base[i] == d[0] && (s_wide_as[i] > 0 ? s_wide_as[i] : s_out_scale) == S)
        from = s_wide_fbo[i], sx = 0, width = l.wide_w;
  }
  // Rows are clipped to 0 up to 512. With y = -8 and height 240, rows 0 to 232 remain, and the
  // blit starts at row 0 to fit.
  const int w = width * S, h = (std::min(d[1] + d[3], 512) - std::max(d[1], 0)) * S;
  if (w <= 0 || h <= 0) return;
  // Overwrites the older of the two pictures, so the last two scenes stay available as source and
  // partner.
  const int e = 1 - s_rp_ls_new;
  if (!s_rp_ls_fbo[e] || s_rp_ls_w[e] != w || s_rp_ls_h[e] != h) {
    if (s_rp_ls_fbo[e]) p_glDeleteFramebuffers(1, &s_rp_ls_fbo[e]);
    if (s_rp_ls_tex[e]) p_glDeleteTextures(1, &s_rp_ls_tex[e]);
    s_rp_ls_fbo[e] = 0;
    s_rp_ls_tex[e] = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!s_rp_ls_tex[e] || !make_fbo(&s_rp_ls_fbo[e], s_rp_ls_tex[e], 0)) {
      if (s_rp_ls_tex[e]) p_glDeleteTextures(1, &s_rp_ls_tex[e]);
      s_rp_ls_tex[e] = s_rp_ls_fbo[e] = 0;
      // The old picture is already gone here, so its slot must not be found any more.
      s_rp_ls_li[e] = -1;
      return;
    }
    s_rp_ls_w[e] = w, s_rp_ls_h[e] = h;
    if (!s_fg_cost_init) fg_cost_init(&s_fg_cost, 2.0, 16.0), s_fg_cost_init = 1;
    fg_cost_cold(&s_fg_cost, 3);
  }
  // Draws still waiting in a batch would be missing from the copy.
  gl_renderer_flush_batches();
  fg_blit2(from, s_rp_ls_fbo[e], sx, std::max(d[1], 0) * S, 0, 0, w, h);
  // The labels change only after the copy, so they describe what the picture really holds.
  s_rp_ls_li[e] = slot;
  s_rp_ls_S[e] = S;
  s_rp_ls_new = e;
}

int rp_holds(int slot) { return snapshot_of(slot) >= 0; }

// ---- small routines -----------------------------------------------------------------------------------------

float rp_pz_scale(const FgCmdList* l) {
  // Finds the factor from recorded depth to camera Z as the median of their ratios, over tracked
  // vertices that have both. The median keeps a few odd vertices from shifting it. Without memory,
  // or with fewer than 16 ratios, the factor is 1.
  uint32_t n = 0;
  const size_t need = size_t(l->prims.count) * 3;
  if (!grow32(&s_rp_pzr, &s_rp_pzr_cap, need + 1)) return 1.0f;
  for (uint32_t i = 0; i < l->prims.count; i++) {
    const FgPrim& p = l->prims.items[i];
    for (int k = 0; k < 3; k++)
      if (p.key[k] && p.cz[k] >= 1 && p.depth[k] >= 1) s_rp_pzr[n++] = p.cz[k] / p.depth[k];
  }
  if (n < 16) return 1.0f;
  std::qsort(s_rp_pzr, n, sizeof(float), rp_float_cmp);
  // For an even count this is the upper of the two middle values: index 8 of 16.
  return s_rp_pzr[n / 2];
}

int rp_is_car(const FgPrimList* prims, uint32_t i) {
  // The tags belong to the fitted list, whose primitives these are.
  if (!prims || !s_fg_verts || i >= s_fg_verts_cap || i >= prims->count) return 0;
  // Only a primitive with all three vertices found in the partner frame, each with a view, can be
  // judged; otherwise the answer is 0.
  const FgVertexTag* t = &s_fg_verts[3 * i];
  for (int k = 0; k < 3; k++)
    if (t[k].kind != 2 || t[k].view < 0) return 0;
  const FgPrim& p = prims->items[i];
  for (int k = 0; k < 3; k++) {
    float m[9], tr[3];
    // Phase 0 asks where the camera alone would have carried the vertex. Without a transform
    // nothing can be compared, and the primitive is not called a car.
    if (!fg_view_affine(&s_fg_fit, t[k].view, 0.0, m, tr)) return 0;
    const float x = m[0] * p.cx[k] + m[1] * p.cy[k] + m[2] * p.cz[k] + tr[0];
    const float y = m[3] * p.cx[k] + m[4] * p.cy[k] + m[5] * p.cz[k] + tr[1];
    const float z = m[6] * p.cx[k] + m[7] * p.cy[k] + m[8] * p.cz[k] + tr[2];
    const float dx = x - t[k].px, dy = y - t[k].py, dz = z - t[k].pz;
    // The allowed distance grows with depth: at z = 999 it is 1000 * 0.04 = 40 units. One vertex
    // beyond it is enough.
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > (std::fabs(z) + 1.0f) * 0.04f) return 1;
  }
  return 0;
}

// Indices past the last built list, and calls before any was built, read as 0.
int rp_needle(uint32_t i) { return s_rp_needle && i < s_rp_needle_n ? s_rp_needle[i] : 0; }
uint32_t rp_needle_count() { return s_rp_needle ? s_rp_needle_n : 0; }

// ---- the reprojection ---------------------------------------------------------------------------------------

int fg_reproject(const FgCmdList* src, const FgCmdList* partner, double phase, GLuint target, int x, int y, int w,
                 int h, float x_extra, int S) {
  const FgCamFit& f = s_fg_fit;
  // 1. Per-view projection centre and distance from the placeable vertices.
  double sum[4][3] = {};
  int samples[4] = {};
  // The fit tags every vertex it found in the partner frame with kind 2;
  // those the camera explains (not a car's) count as the scene's, as in the
  // depth classes.
  for (uint32_t i = 0; i < src->prims.count && s_fg_verts && i < s_fg_verts_cap; i++) {
    const FgPrim& p = src->prims.items[i];
    const bool car = rp_is_car(&src->prims, i);
    for (int k = 0; k < 3; k++) {
      const FgVertexTag& t = s_fg_verts[3 * i + k];
      const bool world = t.kind == 1 || (t.kind == 2 && !car);
      // The sums have room for four views, so other view numbers are skipped. cz and h must be
      // positive for the projection below to mean anything.
      if (!world || t.view < 0 || t.view > 3 || p.cz[k] < 1 || !(p.h[k] > 0)) continue;
      // Projection puts a vertex at centre + cx * h / cz, so each vertex yields the centre. With
      // sx = 200, cx = 50, h = 300 and cz = 375 the offset is 40 and the centre 160. The average
      // smooths out the rounding of single vertices.
      sum[t.view][0] += p.sx[k] - p.cx[k] * p.h[k] / p.cz[k];
      sum[t.view][1] += p.sy[k] - p.cy[k] * p.h[k] / p.cz[k];
      sum[t.view][2] += p.h[k];
      samples[t.view]++;
    }
  }
  float view4[16];
  for (int v = 0; v < 4; v++) {
    if (samples[v] > 0) {
      view4[4 * v] = float(sum[v][0] / samples[v]), view4[4 * v + 1] = float(sum[v][1] / samples[v]);
      view4[4 * v + 2] = float(sum[v][2] / samples[v]), view4[4 * v + 3] = 1.0f;
    } else {
      // The fourth component marks the view as unusable for the corner pass. The distance of 1
      // merely keeps it from being a zero divisor.
      view4[4 * v] = view4[4 * v + 1] = 0.0f, view4[4 * v + 2] = 1.0f, view4[4 * v + 3] = 0.0f;
    }
  }
  float A = 0;
  for (int v = 0; v < f.views && v < kFgMaxViews; v++) A = std::max(A, view_area(f.view[v]));
  // 2. State the passes change.
  GLint vp[4];
  p_glGetIntegerv(GL_VIEWPORT, vp);
  const GLboolean sc = p_glIsEnabled(GL_SCISSOR_TEST), bl = p_glIsEnabled(GL_BLEND), stn = p_glIsEnabled(GL_STENCIL_TEST);
  p_glDisable(GL_SCISSOR_TEST);
  p_glDisable(GL_BLEND);
  p_glDisable(GL_STENCIL_TEST);
  // Goes back to framebuffer 0 and turns on again what was on before. It does not turn anything
  // off, so a test enabled in between has to be disabled before this runs.
  auto restore = [&]() {
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glViewport(vp[0], vp[1], vp[2], vp[3]);
    if (sc) p_glEnable(GL_SCISSOR_TEST);
    if (bl) p_glEnable(GL_BLEND);
    if (stn) p_glEnable(GL_STENCIL_TEST);
  };
  // The way out for failures: state restored, the fallback counted, 0 returned. The target may
  // already hold the base copy or part of a warp by then.
  auto refuse = [&]() {
    restore();
    s_st.fallback++;
    return 0;
  };
  // 3. The source must be a kept picture at this scale and size.
  const int si = snapshot_of(int(src - s_fg_l));
  // The slot is the list's position in s_fg_l, so src, and partner when given, must point into
  // that array. The picture must also match in size, as the warp samples it over exactly w x h
  // native pixels.
  if (!s_rp_wprog || si < 0 || s_rp_ls_S[si] != S || s_rp_ls_w[si] != w * S || s_rp_ls_h[si] != h * S) return refuse();
  const int pi_snap = partner ? snapshot_of(int(partner - s_fg_l)) : -1;
  bool partner_ok = pi_snap >= 0 && pi_snap != si && s_rp_ls_w[pi_snap] == s_rp_ls_w[si] &&
                    s_rp_ls_h[pi_snap] == s_rp_ls_h[si];
  // 4. The base copy.
  const int base = partner_ok && phase < 0.5 ? pi_snap : si;
  // The picture of the nearer frame goes down whole first. Pixels that neither warp nor resolve
  // writes keep showing it, class 2 pieces that nothing was warped over among them.
  fg_blit2(s_rp_ls_fbo[base], target, 0, 0, x * S, y * S, w * S, h * S);
  // 5. The source's depth (kept across the frames of one real frame).
  const uint64_t t0 = rt_now_ns();
  // Made of slot, flip count and width: slot 2 at flip 3 with width 320 gives (2 + 12) * 1024 +
  // 320 = 14656. Several phases within the same flip thus share one depth pass.
  const uint64_t key = uint64_t(int(src - s_fg_l) + 4 * s_fg_flips.load()) * 1024 + uint64_t(w);
  if (s_z1.key != key || s_z1.w != 2 * w || s_z1.h != 2 * h) {
    if (s_z1.w != 2 * w || s_z1.h != 2 * h) {
      if (!make_depth(&s_z1, 2 * w, 2 * h)) return refuse();
      fg_cost_cold(&s_fg_cost, 3);
    }
    uint32_t cap = s_rp_needle_cap;
    if (!grow32(&s_rp_needle, &cap, size_t(src->prims.count) + 1)) return refuse();
    s_rp_needle_cap = cap;
    // Cleared before matching, so without a partner no triangle becomes class 3.
    std::memset(s_rp_needle, 0, src->prims.count);
    if (partner) fg_hud_match(&src->prims, &partner->prims, kHudTol, s_rp_needle);
    s_rp_needle_n = src->prims.count;
    // Has to be known before the loop, because source_class turns recorded depths into Z with it.
    const float k = rp_pz_scale(src);
    s_st.pz_scale = k;
    s_rp_vn = 0;
    const Frame fr{src, x_extra, float(src->disp[0]), float(src->disp[1])};
    // Commands go in recorded order, which draw_depth preserves, so a kept piece lands over the
    // scene drawn before it.
    for (uint32_t i = 0; i < src->ncmd; i++) {
      const uint8_t* rec = src->bytes + src->offs[i];
      const uint16_t op = uint16_t(word(rec, 0) & 0xFFFF);
      const uint8_t* p = rec + 8;
      if (op >= 13 && op <= 15) {
        if (!push_rect_quad(fr, p)) return refuse();
        continue;
      }
      if (!((op >= 9 && op <= 12) || op == 28) || !src->cmd_prim) continue;
      const int32_t pi = src->cmd_prim[i];
      if (pi < 0 || uint32_t(pi) >= src->prims.count) continue;
      float iz[3];
      int view = 0;
      const float cls = source_class(src->prims, uint32_t(pi), f, samples, A, k, iz, &view);
      if (!push_prim(fr, src->prims.items[pi], iz, cls, view)) return refuse();
    }
    if (src->complete && !overlay_pass(fr, f, A, true)) return refuse();
    if (partner && partner->complete) {
      // The partner's kept pieces are marked in the source's depth as well. Its margin can differ,
      // so its x is shifted by the difference: a wide_off of 40 against 32 adds 8.
      const Frame pf{partner, x_extra + float(partner->wide_off - src->wide_off), float(partner->disp[0]),
                     float(partner->disp[1])};
      if (!overlay_pass(pf, f, A, false)) return refuse();
    }
    draw_depth(s_z1);
    s_st.zn = uint32_t(s_rp_vn / 5);
    // Set last, so a build that was refused halfway is done again on the next call.
    s_z1.key = key;
  }
  // Time on the CPU in milliseconds. GL may still be working on the draws.
  s_st.t_z = double(rt_now_ns() - t0) / 1e6;
  // 6. The partner's depth.
  bool use_partner = partner_ok && phase < 0.999 && partner->complete && partner->wide_off == src->wide_off;
  // From a phase of 0.999 on the source stands practically at its own place, and a partner with a
  // different margin would not line up, so in both cases only the source is warped.
  if (use_partner) {
    // Contains the source's key, because the partner's classes are derived from the source's tags
    // and go stale with it.
    const uint64_t key2 = uint64_t(int(partner - s_fg_l) + 1) + 8 * key;
    if (s_z2.key != key2 || s_z2.w != 2 * w || s_z2.h != 2 * h) {
      s_rp_vn = 0;
      const Frame pf{partner, x_extra, float(partner->disp[0]), float(partner->disp[1])};
      if ((s_z2.w != 2 * w || s_z2.h != 2 * h) && !make_depth(&s_z2, 2 * w, 2 * h)) {
        // A failure here is not fatal: the frame goes on with the source alone.
        use_partner = false;
      } else if (!build_partner_depth(pf, src, f, A)) {
        s_z2.key = 0;
        use_partner = false;
      } else {
        draw_depth(s_z2);
        s_z2.key = key2;
      }
    }
  }
  const uint64_t t1 = rt_now_ns();
  // 8. Warp into the target, ordered with the stencil (9).
  p_glBindFramebuffer(GL_FRAMEBUFFER, target);
  p_glViewport(x * S, y * S, w * S, h * S);
  // A clear ignores the viewport but obeys the scissor, so this confines the clears to the
  // picture's rectangle in the target.
  p_glEnable(GL_SCISSOR_TEST);
  p_glScissor(x * S, y * S, w * S, h * S);
  p_glClearDepth(1.0);
  p_glClearStencil(0);
  p_glStencilMask(0xFF);
  p_glDepthMask(GL_TRUE);
  p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glEnable(GL_DEPTH_TEST);
  p_glDepthFunc(GL_LESS);
  p_glEnable(GL_STENCIL_TEST);
  bool warp_failed = false;
  // The first warp marks what it covers; the second fills only the rest.
  auto warp_one = [&](bool partner_frame, bool first) {
    if (first) {
      // Covered pixels get 1. Replacing happens only where a fragment survives the discard and the
      // depth test, so dropped cells stay 0.
      p_glStencilFunc(GL_ALWAYS, 1, 0xFF);
      p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
      // Where the first left nothing (the low bit clear), marked 2.
      p_glClear(GL_DEPTH_BUFFER_BIT);
      // The test compares low bits only: 0 and 2 pass, 1 does not. The second warp therefore
      // cannot touch the first, but can still draw over its own pixels by depth, which the clear
      // above made its own. The value written is the full 2.
      p_glStencilFunc(GL_EQUAL, 2, 0x01);
      p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
    // Both warps use the view centres and distances measured on the source; picture, depth and the
    // choice of transform differ.
    const bool ok = partner_frame ? warp(s_rp_ls_tex[pi_snap], s_z2, w, h, x_extra, view4, f, phase, true, target, x, y, S)
                                  : warp(s_rp_ls_tex[si], s_z1, w, h, x_extra, view4, f, phase, false, target, x, y, S);
    if (!ok) warp_failed = true;
  };
  auto warp_source = [&](bool first) { warp_one(false, first); };
  auto warp_partner = [&](bool first) { warp_one(true, first); };
  // 0 and 1 after a single warp, with 2 added when both frames are warped.
  int covers = 2;  // stencil values the resolve meets
  if (!use_partner) {
    warp_source(true);
  } else if (phase >= 0.5) {
    warp_source(true);
    warp_partner(false);
    covers = 3;
  } else if (phase > 0.001) {
    warp_partner(true);
    warp_source(false);
    covers = 3;
  } else {
    // At a phase this near 0 the base copy already is the partner's picture in place. Nothing is
    // warped, the stencil is 0 throughout, and one resolve pass is enough.
    covers = 1;
  }
  if (use_partner) s_st.older++;
  if (warp_failed) {
    // refuse only turns tests on again, so those enabled for the warps are switched off first.
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_DEPTH_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    return refuse();
  }
  // 10. Resolve: kept pieces and HUD back from the pictures, and the holes
  // of scene that moved away; per stencil value of the warps.
  p_glDisable(GL_DEPTH_TEST);
  // The frame warped first leads the resolve: its depth and picture are bound as u_z and u_src,
  // and the other frame's as u_zother and u_other.
  const bool partner_base = use_partner && phase < 0.5;
  p_glUseProgram(s_rp_rprog);
  p_glActiveTexture(GL_TEXTURE4);
  p_glBindTexture(GL_TEXTURE_2D, partner_base ? s_z1.tex : s_z2.tex);
  p_glActiveTexture(GL_TEXTURE3);
  p_glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[partner_base || !use_partner ? si : pi_snap]);
  p_glActiveTexture(GL_TEXTURE2);
  // Class 3 is read from the partner's picture. Without a usable partner the source's is bound in
  // its stead, and u_has_prev is 0.
  p_glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[pi_snap >= 0 && partner_ok ? pi_snap : si]);
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindTexture(GL_TEXTURE_2D, partner_base ? s_z2.tex : s_z1.tex);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[partner_base ? pi_snap : si]);
  if (ru_src >= 0) p_glUniform1i(ru_src, 0);
  if (ru_z >= 0) p_glUniform1i(ru_z, 1);
  if (ru_prev >= 0) p_glUniform1i(ru_prev, 2);
  if (ru_zsize >= 0) p_glUniform2f(ru_zsize, float(2 * w), float(2 * h));
  if (ru_org >= 0) p_glUniform2f(ru_org, float(x * S), float(y * S));
  if (ru_srcorg >= 0) p_glUniform2f(ru_srcorg, 0.0f, 0.0f);
  if (ru_S >= 0) p_glUniform1f(ru_S, float(S));
  // When the partner's depth leads, there is no class 3 in it, so the partner picture is not
  // needed for the HUD.
  if (ru_has_prev >= 0) p_glUniform1i(ru_has_prev, partner_ok && !partner_base && !s_rp_noprev ? 1 : 0);
  if (ru_dbg >= 0) p_glUniform1i(ru_dbg, s_rp_dbg);
  if (ru_other >= 0) p_glUniform1i(ru_other, 3);
  if (ru_zother >= 0) p_glUniform1i(ru_zother, 4);
  // Filling a hole needs the other frame's depth, which is up to date only when both frames were
  // warped.
  if (ru_fill >= 0) p_glUniform1i(ru_fill, covers == 3 ? 1 : 0);
  p_glBindVertexArray(s_rp_evao);
  // The passes select by stencil value, so drawing one must not change what the next will test.
  p_glStencilMask(0);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  for (int c = 0; c < covers; c++) {
    // A fragment shader cannot read the stencil it is tested against, so the value is handed over
    // again as u_cover.
    p_glStencilFunc(GL_EQUAL, c, 0xFF);
    if (ru_cover >= 0) p_glUniform1i(ru_cover, c);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  // The mask also limits stencil clears, so it is opened again for whoever clears next.
  p_glStencilMask(0xFF);
  p_glDisable(GL_STENCIL_TEST);
  // 11. Back to rest.
  s_st.t_w = double(rt_now_ns() - t1) / 1e6;
  p_glActiveTexture(GL_TEXTURE4);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE3);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE2);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  // Off before restore, which enables the scissor again only if it was on at entry.
  p_glDisable(GL_SCISSOR_TEST);
  restore();
  s_st.frames++;
  return 1;
}
