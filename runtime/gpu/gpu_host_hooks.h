// What the renderers ask of the layers above them (the host's OSD, menus,
// HUD, pacing, video telemetry, screenshots and mod requests, and the
// rewind browser and the self-check of the save states), reached through
// hooks they own: each is filled from a static initialiser of the host file
// that keeps the state or drives it (host_osd.cpp, host_pause.cpp,
// host_present.cpp, host_pacing.cpp, host_fast_forward.cpp,
// host_mod_requests.cpp), so that runtime/gpu includes no host header and
// links neither the host nor the save states. A null hook means that file is
// not linked, so nothing could have set what it reads: the inline accessors
// below then answer as a run without a window would see it (no OSD, menu,
// rewind strip or HUD to draw, no shot staged, pacing not owned by the swap
// interval, mod presentation requests refused).
#pragma once
#include <cstdint>

// Writes one screenshot: RGB24 rows, top first; 1 on success.
using GpuShotWriter = int (*)(const char* path, const uint8_t* rgb, int width, int height);

// The four overlay images, numbered as the present record carries them.
enum : int { kGpuOverlayText = 0, kGpuOverlayVolume = 1, kGpuOverlayRewind = 2, kGpuOverlayMenu = 3 };

struct GpuHostHooks {
  // Drops the HUD draw callback (the context that drew it is going away).
  void (*clear_hud_draw)();
  // One present of the presenter thread, ok or failed, for the video
  // telemetry.
  void (*telemetry_present)(int ok);
  // Non-zero while the presentation runs fast forward.
  int (*presentation_fast_forward)();

  // The video telemetry's compose record of a present (path, scale, source
  // and window sizes, destination size).
  void (*telemetry_compose)(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                            int32_t h);
  // The screenshot the debug tools staged for the next present: pending,
  // take its path (1 when one was staged), report it done, and the writer.
  int (*shot_pending)();
  int (*shot_take)(char* path, int size);
  void (*shot_done)(int ok);
  GpuShotWriter (*shot_writer)();

  // Overlays drawn over the composed window: one of the four images (owned
  // by its keeper, valid until its next call; 1 when it shows), whether the
  // OSD wants a present although the picture is unchanged, that a present
  // showed it, the target its text is wrapped for, and how far the rewind
  // strip has slid in (0 to 1).
  int (*overlay_image)(int element, const uint32_t** pixels, int* width, int* height);
  int (*osd_needs_present)();
  void (*osd_present_done)();
  void (*osd_fit_target)(int width, int height);
  float (*rewind_slide)();
  // The plugins' HUD and the host's own overlay, drawn last on the window.
  void (*hud_draw)(int width, int height);
  void (*overlay_draw)(int width, int height);

  // Non-zero while the swap interval paces the guest, so that an unchanged
  // picture is still presented every VBlank.
  int (*vsync_owns_cadence)();

  // The mods' presentation requests: presents per second, blend and source
  // of the frame interpolation; 1 when accepted.
  int (*set_frame_interpolation)(uint32_t presents_per_second);
  int (*set_frame_interpolation_blend)(uint32_t blend);
  int (*set_frame_interpolation_source)(uint32_t source);
};

extern GpuHostHooks g_gpu_host_hooks;

inline void gpu_host_telemetry_compose(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                                       int32_t h) {
  if (g_gpu_host_hooks.telemetry_compose) g_gpu_host_hooks.telemetry_compose(a, b, c, d, e, f, g, h);
}
inline int gpu_host_shot_pending() { return g_gpu_host_hooks.shot_pending ? g_gpu_host_hooks.shot_pending() : 0; }
inline int gpu_host_shot_take(char* path, int size) {
  return g_gpu_host_hooks.shot_take ? g_gpu_host_hooks.shot_take(path, size) : 0;
}
inline void gpu_host_shot_done(int ok) {
  if (g_gpu_host_hooks.shot_done) g_gpu_host_hooks.shot_done(ok);
}
inline GpuShotWriter gpu_host_shot_writer() {
  return g_gpu_host_hooks.shot_writer ? g_gpu_host_hooks.shot_writer() : nullptr;
}
inline int gpu_host_overlay_image(int element, const uint32_t** pixels, int* width, int* height) {
  if (g_gpu_host_hooks.overlay_image) return g_gpu_host_hooks.overlay_image(element, pixels, width, height);
  *pixels = nullptr;
  *width = *height = 0;
  return 0;
}
inline int gpu_host_osd_needs_present() {
  return g_gpu_host_hooks.osd_needs_present ? g_gpu_host_hooks.osd_needs_present() : 0;
}
inline void gpu_host_osd_present_done() {
  if (g_gpu_host_hooks.osd_present_done) g_gpu_host_hooks.osd_present_done();
}
inline void gpu_host_osd_fit_target(int width, int height) {
  if (g_gpu_host_hooks.osd_fit_target) g_gpu_host_hooks.osd_fit_target(width, height);
}
inline float gpu_host_rewind_slide() { return g_gpu_host_hooks.rewind_slide ? g_gpu_host_hooks.rewind_slide() : 0.0f; }
inline void gpu_host_hud_draw(int width, int height) {
  if (g_gpu_host_hooks.hud_draw) g_gpu_host_hooks.hud_draw(width, height);
}
inline void gpu_host_overlay_draw(int width, int height) {
  if (g_gpu_host_hooks.overlay_draw) g_gpu_host_hooks.overlay_draw(width, height);
}
inline int gpu_host_vsync_owns_cadence() {
  return g_gpu_host_hooks.vsync_owns_cadence ? g_gpu_host_hooks.vsync_owns_cadence() : 0;
}
inline int gpu_host_set_frame_interpolation(uint32_t presents_per_second) {
  return g_gpu_host_hooks.set_frame_interpolation ? g_gpu_host_hooks.set_frame_interpolation(presents_per_second)
                                                  : 0;
}
inline int gpu_host_set_frame_interpolation_blend(uint32_t blend) {
  return g_gpu_host_hooks.set_frame_interpolation_blend ? g_gpu_host_hooks.set_frame_interpolation_blend(blend) : 0;
}
inline int gpu_host_set_frame_interpolation_source(uint32_t source) {
  return g_gpu_host_hooks.set_frame_interpolation_source ? g_gpu_host_hooks.set_frame_interpolation_source(source)
                                                         : 0;
}
