// Swaps and the present thread's renderer side (see gl_present.h).
//
// With the present thread on, the renderer never swaps: it draws each
// finished picture into the current slot (framebuffer 0 is redirected
// there), fences it and hands it to the present thread, which blits the slot
// into the window on its own shared context and swaps. Textures and
// renderbuffers are shared between the two contexts, framebuffers are not:
// the renderer keeps s_pts_* and the present side s_ptp_*, keyed by the
// slot's generation. The renderer touches only the current slot's objects;
// ordering on the GPU is by fences, waited on server-side.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/gpu/gl/gl_internal.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/gl/gl_present.h"
#include "runtime/gpu/gl/gl_present_funcs.h"
#include "runtime/gpu/present_thread.h"
#include "runtime/platform/platform_time.h"
#include "runtime/platform/sdl3_layer.h"

// Hands finished pictures to a present thread when one can be started, and swaps on the calling
// thread otherwise. gl_present_thread_begin creates the shared context and starts the thread with
// the three callbacks; from then on a bind of framebuffer 0 through gl_bind_fb_redirect lands on
// the slot that pt_target_fbo supplies. gl_present_swap fences and submits that slot, and
// pt_cb_present waits on the fence, blits, swaps and returns a fence of its own. pt_end takes all
// this down again, also when a slot's framebuffer turns out incomplete, and later swaps go
// straight to the window.
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;
int s_swap_interval = 1;

static constexpr int kSlots = 4;
static std::atomic<int> s_pt_on{0};
static sdl3::GLContext s_pt_ctx = nullptr;
static int s_pt_slots = 3;
static GLenum s_pt_format = GL_RGBA8;
static GLuint s_pts_fbo[kSlots], s_pts_rb[kSlots], s_pts_tex[kSlots];
static int s_pts_w[kSlots], s_pts_h[kSlots];
// Counts the rebuilds of each slot. It is not reset when the thread is started again; the cleared
// s_ptp_fbo entry is what makes the present side attach afresh then.
static std::atomic<int> s_pts_gen[kSlots];
static GLuint s_ptp_fbo[kSlots];
static int s_ptp_gen[kSlots];
// Bumped with each new swap interval, because the interval has to be set on the thread that swaps.
// The present side starts from -1, which differs from the counter, so its first present applies
// the interval.
static std::atomic<int> s_pt_interval_gen{0};
static int s_ptp_interval_gen = -1;
static int s_pt_force_fail = 0;
static int s_pt_fail_logged = 0;

// -1 until the environment variable has been read, then 0 or 1.
static int s_swap_timing = -1;
static uint64_t s_swap_last_tick = 0;
static uint64_t s_swap_gap_ms[64];

void gl_present_thread_force_slot_failure(int on) { s_pt_force_fail = on; }
int gl_renderer_present_thread_active() { return s_pt_on.load(); }

int gl_present_slot_info(int slot, int* w, int* h, int* gen) {
  if (slot < 0 || slot >= kSlots) return 0;
  if (w) *w = s_pts_w[slot];
  if (h) *h = s_pts_h[slot];
  if (gen) *gen = s_pts_gen[slot].load();
  return 1;
}

// If the slot cannot be built, pt_target_fbo has ended the present thread and returns 0, so the
// same bind falls through to the window's own framebuffer.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
  if (framebuffer != 0 || !s_pt_on.load(std::memory_order_relaxed)) {
    p_glBindFramebuffer_raw(target, framebuffer);
    return;
  }
  p_glBindFramebuffer_raw(target, pt_target_fbo());
}

// Clearing the names and the size makes the next pt_target_fbo call build the slot anew. The
// renderer's context must be current, since the framebuffer belongs to it.
static void delete_slot(int i) {
  if (s_pts_fbo[i]) p_glDeleteFramebuffers(1, &s_pts_fbo[i]);
  if (s_pts_rb[i]) p_glDeleteRenderbuffers(1, &s_pts_rb[i]);
  if (s_pts_tex[i]) p_glDeleteTextures(1, &s_pts_tex[i]);
  s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
  s_pts_w[i] = s_pts_h[i] = 0;
}

// Returns the current slot's framebuffer and rebuilds its images when the window size has changed.
// The texture and renderbuffer bindings are put back afterwards, but a rebuild leaves the new
// framebuffer bound, so a caller that needs another one must bind it itself. A return of 0 means
// there is no slot to draw into.
GLuint pt_target_fbo() {
  const int slot = pt_current();
  if (slot < 0 || slot >= kSlots) return 0;
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  // A window that reports a zero size still gets a 1 x 1 slot: empty images would make the
  // framebuffer incomplete, and that ends the present thread.
  if (W < 1) W = 1;
  if (H < 1) H = 1;
  if (s_pts_fbo[slot] && s_pts_w[slot] == W && s_pts_h[slot] == H) return s_pts_fbo[slot];
  delete_slot(slot);
  GLint prev_tex = 0, prev_rb = 0;
  p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev_tex);
  p_glGetIntegerv(GL_RENDERBUFFER_BINDING, &prev_rb);
  p_glGenTextures(1, &s_pts_tex[slot]);
  p_glBindTexture(GL_TEXTURE_2D, s_pts_tex[slot]);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GLint(s_pt_format), W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glGenRenderbuffers(1, &s_pts_rb[slot]);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
  p_glGenFramebuffers(1, &s_pts_fbo[slot]);
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
  if (s_pt_force_fail)  // a depth format is not colour-renderable: incomplete
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s_pts_rb[slot]);
  else
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
  const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
  p_glBindTexture(GL_TEXTURE_2D, GLuint(prev_tex));
  p_glBindRenderbuffer(GL_RENDERBUFFER, GLuint(prev_rb));
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // Drawing into an incomplete slot would leave the window black for
    // good: give up on the present thread and swap on this thread.
    if (!s_pt_fail_logged) fprintf(stderr, "tolvane: present thread: slot FBO incomplete\n");
    s_pt_fail_logged = 1;
    delete_slot(slot);
    pt_end();
    return 0;
  }
  // The size is recorded only for a complete framebuffer. The new generation tells pt_cb_present
  // that its own framebuffer still refers to the deleted texture.
  s_pts_w[slot] = W;
  s_pts_h[slot] = H;
  s_pts_gen[slot].fetch_add(1);
  return s_pts_fbo[slot];
}

void gl_swap_timing_note(uint64_t now_ns) {
  if (s_swap_timing < 0) {
    const char* v = getenv("PSX_PRESENT_TIMING");
    s_swap_timing = v && v[0] == '1';
  }
  if (!s_swap_timing) return;
  if (s_swap_last_tick) {
    // One bucket per whole millisecond: a gap of 16.7 ms counts in bucket 16, and everything from
    // 63 ms up shares the last one. The first swap has no predecessor and only sets the tick.
    const uint64_t gap = (now_ns - s_swap_last_tick) / 1000000u;
    s_swap_gap_ms[gap < 63 ? gap : 63]++;
  }
  s_swap_last_tick = now_ns;
}

void gl_swap_timing_reset() {
  s_swap_timing = -1;
  s_swap_last_tick = 0;
}

uint64_t gl_swap_gap_bucket(int i) { return i >= 0 && i < 64 ? s_swap_gap_ms[i] : 0; }

static std::atomic<void (*)()> s_window_swap_hook{nullptr};

void gl_window_swap_set_test_hook(void (*hook)()) { s_window_swap_hook.store(hook); }

// Runs on whichever thread does the swapping, the present thread or the renderer's, so the test
// hook is held in an atomic.
void gl_window_swap() {
  if (void (*hook)() = s_window_swap_hook.load(std::memory_order_relaxed)) hook();
  const bool ok = sdl3::GL_SwapWindow(gl_present_window());
  if (g_gpu_host_hooks.telemetry_present) g_gpu_host_hooks.telemetry_present(ok ? 1 : 0);
  gl_swap_timing_note(plat_time_ns());
}

void gl_present_swap() {
  if (!s_pt_on.load()) {
    gl_window_swap();
    return;
  }
  // Also makes sure a slot of the right size exists when nothing was bound to framebuffer 0 for
  // this picture. The call can end the thread, hence the second look at s_pt_on.
  if (!pt_target_fbo() || !s_pt_on.load()) {  // the slot failed: the thread ended
    gl_window_swap();
    return;
  }
  GLsync fence = g_pgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // The fence must reach the GPU before another context waits on it; one left in this context's
  // unflushed commands might never signal.
  g_pgl.Flush();
  void* back = nullptr;
  pt_submit(fence, &back, nullptr);
  if (back) {
    // Holds back what this context draws next until the returned fence has signalled. The wait is
    // queued on the GPU and does not block this thread.
    g_pgl.WaitSync(static_cast<GLsync>(back), 0, GL_TIMEOUT_IGNORED);
    g_pgl.DeleteSync(static_cast<GLsync>(back));
  }
  // The submitted slot may no longer be drawn into, yet it can still be bound. Binding 0 in its
  // place goes through the redirect to the slot that is current now.
  GLint draw = 0, read = 0;
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  for (int i = 0; i < kSlots; i++) {
    if (!s_pts_fbo[i]) continue;
    if (GLuint(draw) == s_pts_fbo[i]) p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (GLuint(read) == s_pts_fbo[i]) p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
}

// ---- present thread callbacks -------------------------------------------------------------------

int pt_cb_ctx(void*, int bind) {
  if (bind) {
    if (!sdl3::GL_MakeCurrent(gl_present_window(), s_pt_ctx)) return 0;
    s_ptp_interval_gen = -1;
    return 1;
  }
  // These framebuffers belong to the present context, so they have to be deleted while it is still
  // current here. Releasing the context afterwards lets pt_end destroy it from the renderer's
  // thread.
  for (int i = 0; i < kSlots; i++) {
    if (s_ptp_fbo[i]) p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  p_glFinish();
  sdl3::GL_MakeCurrent(gl_present_window(), nullptr);
  return 1;
}

void* pt_cb_present(void*, int slot, void* fence) {
  const int gen = s_pt_interval_gen.load();
  if (gen != s_ptp_interval_gen) {
    s_ptp_interval_gen = gen;
    // A negative interval asks for adaptive sync, which a driver may refuse; ordinary sync to
    // every refresh is then used.
    if (!sdl3::GL_SetSwapInterval(s_swap_interval) && s_swap_interval < 0) sdl3::GL_SetSwapInterval(1);
  }
  if (fence) {
    g_pgl.WaitSync(static_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
    g_pgl.DeleteSync(static_cast<GLsync>(fence));
  }
  const int slot_gen = s_pts_gen[slot].load();
  // The framebuffer object is kept and only given the new texture. The generation decides this and
  // not the texture name, because GL can hand out a deleted name again.
  if (!s_ptp_fbo[slot] || s_ptp_gen[slot] != slot_gen) {
    if (!s_ptp_fbo[slot]) p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_ptp_fbo[slot]);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    s_ptp_gen[slot] = slot_gen;
  }
  int W = 0, H = 0;
  gl_window_size(&W, &H);
  const int sw = s_pts_w[slot], sh = s_pts_h[slot];
  p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
  p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
  // The scissor test would also clip the blit.
  p_glDisable(GL_SCISSOR_TEST);
  if (sw == W && sh == H) {
    p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    // A slot of the old size after a resize: stretched onto the window.
    p_glViewport(0, 0, W, H);
    p_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
    p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  // Placed before the swap, so it covers the reading of the slot's texture and whoever waits on it
  // need not wait for the swap as well.
  GLsync done = g_pgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  gl_window_swap();
  return done;
}

void pt_cb_dispose(void*, void* fence) {
  if (fence) g_pgl.DeleteSync(static_cast<GLsync>(fence));
}

// The order matters: the thread is stopped first because its callbacks use the slots and s_pt_ctx,
// which are deleted next. Clearing s_pt_on before the last bind sends framebuffer 0 back to the
// window. A second call does nothing.
void pt_end() {
  if (!s_pt_on.load()) return;
  g_pgl.Flush();
  pt_stop();
  s_pt_on.store(0);
  for (int i = 0; i < kSlots; i++) delete_slot(i);
  sdl3::GL_DestroyContext(s_pt_ctx);
  s_pt_ctx = nullptr;
  sdl3::GL_MakeCurrent(gl_present_window(), gl_present_context());
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
}

// Returns 1 when the thread runs, also if it already did. Each failure returns 0 with s_pt_on
// still clear, so the renderer goes on swapping by itself.
int gl_present_thread_begin(int slots) {
  if (s_pt_on.load()) return 1;
  SDL_Window* win = gl_present_window();
  if (!win || !gl_present_context() || !p_glBindFramebuffer_raw) return 0;
  if (!g_pgl.FenceSync || !g_pgl.WaitSync || !g_pgl.DeleteSync) {
    printf("tolvane: present thread: no sync objects; swaps stay on the render thread\n");
    return 0;
  }
  s_pt_slots = slots < 2 ? 2 : slots > 4 ? 4 : slots;
  // The slot images need alpha only when the window's back buffer has it.
  while (p_glGetError() != GL_NO_ERROR) {
  }
  GLint alpha = 8;
  p_glBindFramebuffer_raw(GL_FRAMEBUFFER, 0);
  g_pgl.GetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE,
                                            &alpha);
  // The error queue was emptied before the query, so an error here comes from the query itself;
  // the slots then keep their alpha channel.
  if (p_glGetError() != GL_NO_ERROR) alpha = 8;
  s_pt_format = alpha < 1 ? GL_RGB8 : GL_RGBA8;
  s_pt_ctx = sdl3::GL_CreateContext(win, true);
  if (!s_pt_ctx) {
    printf("tolvane: present thread: shared context failed (%s); swaps stay on the render thread\n",
           sdl3::GetError());
    sdl3::GL_MakeCurrent(win, gl_present_context());
    return 0;
  }
  // SDL makes the new context current: give the window back to the renderer.
  sdl3::GL_MakeCurrent(win, nullptr);
  sdl3::GL_MakeCurrent(win, gl_present_context());
  for (int i = 0; i < kSlots; i++) {
    s_pts_fbo[i] = s_pts_rb[i] = s_pts_tex[i] = 0;
    s_pts_w[i] = s_pts_h[i] = 0;
    s_ptp_fbo[i] = 0;
    s_ptp_gen[i] = 0;
  }
  s_pt_fail_logged = 0;
  PtConfig cfg{s_pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
  if (!pt_start(&cfg)) {
    printf("tolvane: present thread: start failed; swaps stay on the render thread\n");
    sdl3::GL_DestroyContext(s_pt_ctx);
    s_pt_ctx = nullptr;
    sdl3::GL_MakeCurrent(win, gl_present_context());
    return 0;
  }
  // Set only once the thread has started: from here on binds of framebuffer 0 are redirected and
  // swaps become submits.
  s_pt_on.store(1);
  printf("tolvane: present thread on (%d slots)\n", s_pt_slots);
  return 1;
}

void gl_renderer_set_swap_interval(int interval) {
  gl_renderer_render_thread_sync("set_swap_interval");
  s_swap_interval = interval;
  s_pt_interval_gen.fetch_add(1);
  // With the present thread on, raising the generation is enough, since pt_cb_present applies the
  // interval before its next swap.
  if (!gl_present_context() || s_pt_on.load()) return;
  if (!sdl3::GL_SetSwapInterval(interval) && interval < 0) {
    sdl3::GL_SetSwapInterval(1);
    s_swap_interval = 1;
  }
}

// Writes members without enclosing braces. snprintf returns the length it wanted, so a result of
// size or more means the text was cut; the loop stops there, before size - n could turn negative.
int gl_renderer_swap_timing_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  int n = snprintf(buf, size_t(size), "\"measured\":%d,\"gap_ms\":[", s_swap_timing == 1 ? 1 : 0);
  for (int i = 0; i < 64 && n < size; i++)
    n += snprintf(buf + n, size_t(size - n), "%s%llu", i ? "," : "", (unsigned long long)s_swap_gap_ms[i]);
  if (n < size) n += snprintf(buf + n, size_t(size - n), "]");
  return n;
}

int gl_renderer_present_thread_json(char* buf, int size) {
  PtStats st{};
  pt_get_stats(&st);
  const double avg = st.presents ? double(st.swap_ns_total) / double(st.presents) / 1e6 : 0.0;
  // A size of zero or less becomes 0, for which snprintf writes nothing and only returns the
  // length.
  return snprintf(buf, size_t(size > 0 ? size : 0),
                  "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,\"waits\":%llu,"
                  "\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                  s_pt_on.load(), s_pt_on.load() ? s_pt_slots : st.slots, (unsigned long long)st.submits,
                  (unsigned long long)st.presents, (unsigned long long)st.waits, double(st.wait_ns) / 1e6, avg,
                  double(st.swap_ns_max) / 1e6, st.queued_high);
}
