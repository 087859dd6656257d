// Headset eye drawing (see gl_openxr.h).
//
// The eye images come from the stereo path through gl_openxr_set_eye_target;
// the native frame is read from the window framebuffer (the present
// thread's target while it owns presentation). An sRGB swapchain with a
// neutral gamma takes a plain blit; anything else is drawn through the
// colour-conversion program, which applies the gamma and, for a linear
// swapchain, decodes sRGB so the runtime's encode gives back the picture.
#include "runtime/gpu/gl/gl_openxr.h"

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/xr/psx_openxr.h"
#include "runtime/xr/vr_pose.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Fills headset swapchain textures from a stereo eye image or from the window's picture, and
// decides whether the desktop mirrors the headset. For an eye, the surfaces are first blended into
// the stored eye image, which is then blitted or drawn through the colour program into a temporary
// framebuffer around the swapchain texture. Programs, buffers and textures are made on first use,
// kept in file-level variables and dropped at context release, after which the next use makes them
// again. The copies save GL state first and put it back last, since they run in the middle of the
// renderer's own work.
struct EyeTarget {
  GLuint fbo, tex;
  int w, h;
};
EyeTarget s_eye[2];

// Copy texture of the native frame and the colour-conversion program.
GLuint s_xr_native_tex[2];
int s_xr_native_w, s_xr_native_h;
GLint s_color_uTex = -1, s_color_uLinear = -1, s_color_uGamma = -1, s_color_uUvRect = -1;
GLuint s_xr_surface_program, s_xr_surface_vao, s_xr_surface_vbo, s_xr_surface_tex[2];
// The value -2 means the environment has not been read yet. xr_mirror_mode stores only 0 to 3, so
// the marker cannot collide with a real mode.
int s_xr_mirror = -2;

// Eye-space depth a surface corner must lie in front of (metres).
constexpr float kNearM = 0.02f;
// Closer than this (squared metres) a facing surface has no direction.
constexpr float kFaceMinDist2 = 0.0004f;

// Gamma is applied before the decode, so the decode sees the finished display value. The
// comparison picks the sRGB segment per channel: 0.04 takes the linear part and gives about
// 0.0031, while 0.5 takes the power curve and gives about 0.214.
const char kColorFs[] = R"(#version 330
in vec2 v_uv;
out vec4 o;
uniform sampler2D u_tex;
uniform int u_linear;
uniform float u_gamma;
void main() {
  vec4 c = texture(u_tex, v_uv);
  if (u_gamma != 1.0) c.rgb = pow(c.rgb, vec3(1.0 / u_gamma));
  if (u_linear != 0) {
    vec3 lo = c.rgb / 12.92;
    vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
    c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
  }
  o = c;
}
)";

// The y axis is negated because the eye images store their rows in the opposite order to the
// swapchain. openxr_copy_eye turns them over again, which brings the surfaces upright together
// with the picture.
const char kSurfaceVs[] = R"(#version 330
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
}
)";

const char kSurfaceFs[] = R"(#version 330
in vec2 v_uv;
out vec4 o;
uniform sampler2D u_tex;
void main() { o = texture(u_tex, v_uv); }
)";

// Builds the colour program once and looks up its uniforms. Slot 1 of s_xr_native_tex holds the
// program name, not a texture, so it has to be deleted as a program. A failed build stores
// nothing, and the next call tries again.
int color_program() {
  if (s_xr_native_tex[1]) return 1;
  const GLuint p = build_program(kGlFullscreenVs, kColorFs);
  if (!p) return 0;
  s_xr_native_tex[1] = p;
  s_color_uTex = p_glGetUniformLocation(p, "u_tex");
  s_color_uLinear = p_glGetUniformLocation(p, "u_linear");
  s_color_uGamma = p_glGetUniformLocation(p, "u_gamma");
  s_color_uUvRect = p_glGetUniformLocation(p, "u_uv_rect");
  return 1;
}

// The scissor and sRGB enables and both framebuffer bindings.
struct SavedTarget {
  GLboolean scissor, srgb;
  GLint read_fb, draw_fb, read_buffer;
};

// The read buffer is state of the bound read framebuffer, so this has to run before a copy binds
// its own source.
SavedTarget save_target() {
  SavedTarget s;
  s.scissor = g_pgl.IsEnabled(GL_SCISSOR_TEST);
  s.srgb = g_pgl.IsEnabled(GL_FRAMEBUFFER_SRGB);
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fb);
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fb);
  p_glGetIntegerv(GL_READ_BUFFER, &s.read_buffer);
  return s;
}

void set_enable(GLenum cap, GLboolean on) {
  if (on)
    p_glEnable(cap);
  else
    p_glDisable(cap);
}

void restore_target(const SavedTarget& s) {
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(s.read_fb));
  // This applies to whichever read framebuffer is bound, so it has to follow the bind above; the
  // other way round, the saved value would land on the copy's source.
  g_pgl.ReadBuffer(GLenum(s.read_buffer));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(s.draw_fb));
  set_enable(GL_SCISSOR_TEST, s.scissor);
  set_enable(GL_FRAMEBUFFER_SRGB, s.srgb);
}

// A framebuffer drawing into the swapchain texture; 0 when incomplete.
GLuint swapchain_fbo(uint32_t texture) {
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  // On success the new framebuffer stays bound for drawing, and the copies rely on that: they blit
  // or draw without binding it again. The caller owns the name and deletes it.
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    return 0;
  }
  return fbo;
}

void drain_errors() {
  // The count is bounded because a lost or missing context can report an error on every call,
  // which would otherwise loop forever.
  for (int i = 0; i < 64 && p_glGetError() != GL_NO_ERROR; ++i) {
  }
}

// Rotation turning a surface's +z towards the eye (columns x, y, z), y kept
// upright; 0 when the eye is too close to give a direction.
int face_eye(const float surf_p[3], const float eye_p[3], double R[9]) {
  // The third axis points from the surface to the eye. An eye straight ahead at +z gives z =
  // (0,0,1), x = (1,0,0) and y = (0,1,0), which is the identity rotation.
  double z[3] = {double(eye_p[0]) - surf_p[0], double(eye_p[1]) - surf_p[1], double(eye_p[2]) - surf_p[2]};
  const double d2 = z[0] * z[0] + z[1] * z[1] + z[2] * z[2];
  // Checked before the division below. The limit is a squared distance, so 0.0004 corresponds to 2
  // cm.
  if (d2 < kFaceMinDist2) return 0;
  const double inv = 1.0 / std::sqrt(d2);
  for (double& v : z) v *= inv;
  // x = up x z; straight above or below, any horizontal x will do.
  double x[3] = {z[2], 0.0, -z[0]};
  double xn = std::sqrt(x[0] * x[0] + x[2] * x[2]);
  if (xn < 1e-9) x[0] = 1.0, x[2] = 0.0, xn = 1.0;
  x[0] /= xn, x[2] /= xn;
  const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  for (int r = 0; r < 3; ++r) R[r * 3 + 0] = x[r], R[r * 3 + 1] = y[r], R[r * 3 + 2] = z[r];
  return 1;
}

// The surface's six clip-space vertices (x, y, z, w, u, v) for one eye; 0
// when it is out of the view's reach or any corner is not in front.
int surface_vertices(const PSXOpenXRSurface& s, const PSXOpenXRStats& st, int eye, float out[6 * 6]) {
  const float* fov = st.fov[eye];
  // The fov entries are used as left, right, up and down angles. Left and down are normally
  // negative, and the check below rejects an empty or inverted view, which would otherwise divide
  // by zero or mirror the projection.
  const double tl = std::tan(double(fov[0])), tr = std::tan(double(fov[1]));
  const double tu = std::tan(double(fov[2])), td = std::tan(double(fov[3]));
  if (!(tl < tr) || !(td < tu)) return 0;
  double E[9], R[9];
  if (!matrix(st.pose[eye].orientation, E)) return 0;
  if (s.flags & kOpenXRSurfaceFaceEye) {
    if (!face_eye(s.position, st.pose[eye].position, R)) return 0;
  } else if (!matrix(s.orientation, R)) {
    return 0;
  }
  // Two triangles that share the diagonal from (0,0) to (1,1). The corner values serve both as
  // texture coordinates and, shifted by a half and scaled to metres, as positions around the
  // surface's centre.
  static const float kCorners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 6; ++i) {
    const double u = kCorners[i][0], v = kCorners[i][1];
    const double c[3] = {(u - 0.5) * s.width_m, (v - 0.5) * s.height_m, 0.0};
    double rel[3];
    for (int r = 0; r < 3; ++r)
      rel[r] = R[r * 3] * c[0] + R[r * 3 + 1] * c[1] + R[r * 3 + 2] * c[2] + s.position[r] - st.pose[eye].position[r];
    double e[3];
    // Indexing E by column multiplies by its transpose, which for a rotation is its inverse, so a
    // world offset becomes an eye-space one.
    for (int r = 0; r < 3; ++r) e[r] = E[0 * 3 + r] * rel[0] + E[1 * 3 + r] * rel[1] + E[2 * 3 + r] * rel[2];
    // Eye space looks down -z, so a visible corner has a negative z. One corner behind the limit
    // drops the whole surface, which keeps w at 0.02 or more and avoids clipping a quad that
    // passes through the eye.
    if (e[2] >= -kNearM) return 0;
    float* o = out + i * 6;
    // Off-centre projection, with the divide by w left to the GPU. With tangents -1 and 1, a point
    // at x = 0.5, z = -1 gives 0.5 with w = 1, halfway to the right edge. A point on the right
    // tangent gives x = w, exactly the edge.
    o[0] = float(2.0 * e[0] / (tr - tl) + (tl + tr) * e[2] / (tr - tl));
    o[1] = float(2.0 * e[1] / (tu - td) + (tu + td) * e[2] / (tu - td));
    // The depth test is off while surfaces are drawn, so a constant depth is enough, and 0 lies
    // inside the clip range for any positive w.
    o[2] = 0.0f;
    o[3] = float(-e[2]);
    o[4] = float(u), o[5] = float(v);
  }
  return 1;
}

// Makes the surface program, vertex array, buffer and textures together, with the program name
// marking them as present. It leaves its vertex array and buffer bound, so openxr_surface_draw
// saves those bindings before calling it.
int surface_resources() {
  if (s_xr_surface_program) return 1;
  const GLuint p = build_program(kSurfaceVs, kSurfaceFs);
  if (!p) return 0;
  s_xr_surface_program = p;
  p_glGenVertexArrays(1, &s_xr_surface_vao);
  p_glGenBuffers(1, &s_xr_surface_vbo);
  p_glGenTextures(2, s_xr_surface_tex);
  p_glBindVertexArray(s_xr_surface_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
  p_glEnableVertexAttribArray(0);
  // The stride is six floats, 24 bytes: four for the clip position, then the two texture
  // coordinates starting at byte 16. This has to match the layout surface_vertices writes.
  p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
  p_glEnableVertexAttribArray(1);
  p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
  return 1;
}

}  // namespace

void gl_openxr_set_eye_target(int eye, GLuint fbo, GLuint tex, int width, int height) {
  if (eye < 0 || eye > 1) return;
  // An incomplete description clears the slot, so the later test of fbo alone is enough to know
  // that the texture and size are usable. The names stay owned by the caller.
  s_eye[eye] = fbo && tex && width > 0 && height > 0 ? EyeTarget{fbo, tex, width, height} : EyeTarget{};
}

// Draws into whatever framebuffer the caller has bound, and expects the caller to have built the
// colour program and switched off scissor and sRGB encoding, which are not touched here. Other
// state it changes is read first and written back at the end.
int openxr_color_draw(GLuint source, int width, int height, int flip, float gamma, int linear) {
  GLint prog = 0, vao = 0, viewport[4], active = 0, tex = 0, min_f = GL_LINEAR, mag_f = GL_LINEAR;
  GLint mask[4];
  p_glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  p_glGetIntegerv(GL_VIEWPORT, viewport);
  p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  p_glGetIntegerv(GL_COLOR_WRITEMASK, mask);
  // The active unit was saved above. The binding is then read on unit 0, because that is the unit
  // the program samples and the one restored later.
  p_glActiveTexture(GL_TEXTURE0);
  p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
  p_glBindTexture(GL_TEXTURE_2D, source);
  // Filtering belongs to the source texture, not to the context, so its owner's choice has to be
  // put back too. Without the query function, both filters are left linear afterwards.
  if (g_pgl.GetTexParameteriv) {
    g_pgl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_f);
    g_pgl.GetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_f);
  }
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
  GLboolean was[4];
  for (int i = 0; i < 4; ++i) was[i] = g_pgl.IsEnabled(caps[i]), p_glDisable(caps[i]);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glViewport(0, 0, width, height);
  const GLuint p = s_xr_native_tex[1];
  p_glUseProgram(p);
  p_glUniform1i(s_color_uTex, 0);
  p_glUniform1i(s_color_uLinear, linear ? 1 : 0);
  p_glUniform1f(s_color_uGamma, gamma);
  // The two rectangles differ only in the direction of v. The flipped one is used for eye images,
  // matching the reversed source rows of the blit in openxr_copy_eye.
  if (flip)
    g_pgl.Uniform4f(s_color_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
  else
    g_pgl.Uniform4f(s_color_uUvRect, 0.0f, 1.0f, 1.0f, 0.0f);
  p_glBindVertexArray(s_present_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_f);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_f);
  p_glBindTexture(GL_TEXTURE_2D, GLuint(tex));
  p_glActiveTexture(GLenum(active));
  for (int i = 0; i < 4; ++i) set_enable(caps[i], was[i]);
  p_glColorMask(GLboolean(mask[0]), GLboolean(mask[1]), GLboolean(mask[2]), GLboolean(mask[3]));
  p_glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  p_glBindVertexArray(GLuint(vao));
  p_glUseProgram(GLuint(prog));
  return 1;
}

int openxr_copy_eye(int eye, uint32_t texture, int width, int height) {
  if (eye < 0 || eye > 1 || width < 1 || height < 1) return 0;
  // Surfaces go into the eye image before it is copied, so the blit and the colour draw both pick
  // them up. It also runs before save_target, as it restores its own state.
  if (!openxr_surface_draw(eye)) return 0;
  const EyeTarget& src = s_eye[eye];
  if (!src.fbo) return 0;
  const SavedTarget saved = save_target();
  PSXOpenXRStats st;
  psx_openxr_stats(&st);
  int result = 0;
  const GLuint fbo = swapchain_fbo(texture);
  if (fbo) {
    p_glDisable(GL_SCISSOR_TEST);
    // With encoding off, values are stored in the swapchain texture as they are. The eye image
    // already holds display values, so encoding them again would brighten the picture.
    p_glDisable(GL_FRAMEBUFFER_SRGB);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src.fbo);
    g_pgl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    const bool srgb = st.swapchain_format == GL_SRGB8_ALPHA8;
    if (srgb && s_present_gamma == 1.0f) {
      // The source runs from row h to row 0 while the destination runs upwards, which turns the
      // image over; the linear filter scales it when the sizes differ.
      p_glBlitFramebuffer(0, src.h, src.w, 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      result = 1;
    } else if (color_program() && s_present_vao) {
      result = openxr_color_draw(src.tex, width, height, 1, s_present_gamma, srgb ? 0 : 1);
    }
    // Submits the commands before returning, because the swapchain image is consumed outside this
    // context's own command stream.
    g_pgl.Flush();
  }
  restore_target(saved);
  if (fbo) p_glDeleteFramebuffers(1, &fbo);
  return result;
}

int openxr_copy_native(void*, uint32_t texture, int width, int height) {
  if (width < 1 || height < 1) return 0;
  const SavedTarget saved = save_target();
  PSXOpenXRStats st;
  psx_openxr_stats(&st);
  const GLuint fbo = swapchain_fbo(texture);
  if (!fbo) {
    restore_target(saved);
    return 0;
  }
  p_glDisable(GL_SCISSOR_TEST);
  // The window's picture: the present thread's target while it owns
  // presentation (binding 0 is redirected there), else the back buffer.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // A framebuffer object has colour attachments and the default framebuffer has named buffers, so
  // the read buffer has to follow the kind of object that binding 0 stands for.
  g_pgl.ReadBuffer(gl_renderer_present_thread_active() ? GL_COLOR_ATTACHMENT0 : GL_BACK);
  p_glDisable(GL_FRAMEBUFFER_SRGB);
  // Old errors are discarded here so that the check at the end reports only what this copy caused.
  drain_errors();
  const int* r = s_native_rect;
  int ok = 1;
  if (st.swapchain_format == GL_SRGB8_ALPHA8) {
    p_glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  } else if (color_program() && s_present_vao && r[2] > 0 && r[3] > 0) {
    GLint tex = 0;
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    if (!s_xr_native_tex[0]) p_glGenTextures(1, &s_xr_native_tex[0]);
    p_glBindTexture(GL_TEXTURE_2D, s_xr_native_tex[0]);
    // Storage is renewed only when the picture's size changes; otherwise the copy below overwrites
    // the same texels.
    if (s_xr_native_w != r[2] || s_xr_native_h != r[3]) {
      p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r[2], r[3], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      s_xr_native_w = r[2], s_xr_native_h = r[3];
    }
    g_pgl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r[0], r[1], r[2], r[3]);
    p_glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    // The window's rows already run the swapchain's way, so there is no flip. The gamma is passed
    // as 1, and only the sRGB decode is applied for the linear swapchain.
    openxr_color_draw(s_xr_native_tex[0], width, height, 0, 1.0f, 1);
  } else {
    ok = 0;
  }
  g_pgl.Flush();
  if (p_glGetError() != GL_NO_ERROR) ok = 0;
  drain_errors();
  restore_target(saved);
  p_glDeleteFramebuffers(1, &fbo);
  return ok;
}

int openxr_copy_native_routine(int, uint32_t texture, int width, int height) {
  return openxr_copy_native(nullptr, texture, width, height);
}

int openxr_surface_draw(int eye) {
  PSXOpenXRSurface surf[2];
  int have[2] = {psx_openxr_surface_get(0, &surf[0]), psx_openxr_surface_get(1, &surf[1])};
  // Nothing to draw counts as success. openxr_copy_eye gives up on a 0, so a frame without
  // surfaces must not return one.
  if (!have[0] && !have[1]) return 1;
  if (eye < 0 || eye > 1 || !s_eye[eye].fbo) return 1;
  PSXOpenXRStats st;
  psx_openxr_stats(&st);

  GLint prog, vao, abuf, active, tex0, dfb, viewport[4], mask[4], bsrc_rgb, bdst_rgb, bsrc_a, bdst_a, beq_rgb, beq_a;
  GLint unpack[5];
  p_glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  p_glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &abuf);
  p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  p_glActiveTexture(GL_TEXTURE0);
  p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &dfb);
  p_glGetIntegerv(GL_VIEWPORT, viewport);
  p_glGetIntegerv(GL_COLOR_WRITEMASK, mask);
  p_glGetIntegerv(GL_BLEND_SRC_RGB, &bsrc_rgb);
  p_glGetIntegerv(GL_BLEND_DST_RGB, &bdst_rgb);
  p_glGetIntegerv(GL_BLEND_SRC_ALPHA, &bsrc_a);
  p_glGetIntegerv(GL_BLEND_DST_ALPHA, &bdst_a);
  p_glGetIntegerv(GL_BLEND_EQUATION_RGB, &beq_rgb);
  p_glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &beq_a);
  const GLenum caps[6] = {GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB, GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
  GLboolean was[6];
  // Each enable is read before it is switched off. This includes scissor and sRGB encoding, either
  // of which would change the drawn result.
  for (int i = 0; i < 6; ++i) was[i] = g_pgl.IsEnabled(caps[i]), p_glDisable(caps[i]);
  const GLenum unpack_names[5] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                  GL_UNPACK_SKIP_PIXELS, GL_PIXEL_UNPACK_BUFFER_BINDING};
  for (int i = 0; i < 5; ++i) p_glGetIntegerv(unpack_names[i], &unpack[i]);

  int result = 1;
  if (!surface_resources()) {
    result = 0;
  } else {
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_eye[eye].fbo);
    p_glViewport(0, 0, s_eye[eye].w, s_eye[eye].h);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glEnable(GL_BLEND);
    // Alpha has its own factors so that the image stays opaque: source alpha 0.5 over 1 gives 0.5
    // + 0.5 = 1, while using the colour factors for alpha would give 0.75.
    p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    p_glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // With an unpack buffer bound, GL would read the pixels argument below as an offset into that
    // buffer instead of as a memory address.
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    p_glUseProgram(s_xr_surface_program);
    p_glUniform1i(p_glGetUniformLocation(s_xr_surface_program, "u_tex"), 0);
    p_glBindVertexArray(s_xr_surface_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
    // Surface 1 is blended over surface 0, as there is no depth test. The blending changes the
    // stored eye image itself, so a second call on the same image would apply translucent surfaces
    // twice.
    for (int i = 0; i < 2; ++i) {
      float verts[6 * 6];
      if (!have[i] || !surface_vertices(surf[i], st, eye, verts)) continue;
      p_glBindTexture(GL_TEXTURE_2D, s_xr_surface_tex[i]);
      p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(surf[i].width), GLsizei(surf[i].height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, surf[i].pixels);
      p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      p_glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STREAM_DRAW);
      p_glDrawArrays(GL_TRIANGLES, 0, 6);
    }
  }

  p_glPixelStorei(GL_UNPACK_ALIGNMENT, unpack[0]);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack[1]);
  p_glPixelStorei(GL_UNPACK_SKIP_ROWS, unpack[2]);
  p_glPixelStorei(GL_UNPACK_SKIP_PIXELS, unpack[3]);
  p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack[4]));
  p_glBlendFuncSeparate(GLenum(bsrc_rgb), GLenum(bdst_rgb), GLenum(bsrc_a), GLenum(bdst_a));
  p_glBlendEquationSeparate(GLenum(beq_rgb), GLenum(beq_a));
  for (int i = 0; i < 6; ++i) set_enable(caps[i], was[i]);
  p_glColorMask(GLboolean(mask[0]), GLboolean(mask[1]), GLboolean(mask[2]), GLboolean(mask[3]));
  p_glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(dfb));
  // The texture goes back on unit 0, which is still active here, before the caller's active unit
  // is selected again.
  p_glBindTexture(GL_TEXTURE_2D, GLuint(tex0));
  p_glActiveTexture(GLenum(active));
  p_glBindBuffer(GL_ARRAY_BUFFER, GLuint(abuf));
  p_glBindVertexArray(GLuint(vao));
  p_glUseProgram(GLuint(prog));
  return result;
}

int xr_mirror_mode() {
  // Read once and cached until xr_mirror_reset. An unset, empty or unknown value means mode 1, so
  // only an exact "0" turns the mirror off.
  if (s_xr_mirror == -2) {
    const char* v = std::getenv("PSX_VR_DESKTOP_MIRROR");
    if (!v || !*v)
      s_xr_mirror = 1;
    else if (!std::strcmp(v, "0"))
      s_xr_mirror = 0;
    else if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2"))
      s_xr_mirror = 2;
    else if (!std::strcmp(v, "right") || !std::strcmp(v, "r") || !std::strcmp(v, "3"))
      s_xr_mirror = 3;
    else
      s_xr_mirror = 1;
  }
  return s_xr_mirror;
}

int xr_mirror_active() {
  // The setting is checked first, so a disabled mirror does not ask the bridge for its state.
  if (xr_mirror_mode() == 0) return 0;
  PSXOpenXRStats st;
  psx_openxr_stats(&st);
  return st.view_flags != 0;
}

void xr_mirror_reset() { s_xr_mirror = -2; }

void gl_openxr_release_context() {
  // GL calls are possible only once the entry points are loaded. The names are cleared below in
  // either case, because they mean nothing in the next context.
  if (gl_entry_points_loaded()) {
    if (s_xr_native_tex[0]) p_glDeleteTextures(1, &s_xr_native_tex[0]);
    if (s_xr_native_tex[1]) p_glDeleteProgram(s_xr_native_tex[1]);
    if (s_xr_surface_program) p_glDeleteProgram(s_xr_surface_program);
    if (s_xr_surface_vao) p_glDeleteVertexArrays(1, &s_xr_surface_vao);
    if (s_xr_surface_vbo) p_glDeleteBuffers(1, &s_xr_surface_vbo);
    if (s_xr_surface_tex[0]) p_glDeleteTextures(2, s_xr_surface_tex);
  }
  s_xr_native_tex[0] = s_xr_native_tex[1] = 0;
  // The size has to be cleared with the texture name; otherwise a new texture for a picture of the
  // same size would skip its storage allocation in openxr_copy_native.
  s_xr_native_w = s_xr_native_h = 0;
  s_xr_surface_program = s_xr_surface_vao = s_xr_surface_vbo = 0;
  s_xr_surface_tex[0] = s_xr_surface_tex[1] = 0;
  s_eye[0] = s_eye[1] = EyeTarget{};
}
