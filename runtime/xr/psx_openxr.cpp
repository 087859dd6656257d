// The stereo bridge (see psx_openxr.h).
//
// The records and the surface store are real: mods and the debug server
// read and reset them the way they would with a headset, and every surface
// is validated before it is kept.
//
// Built against the OpenXR loader (KESTROVA_OPENXR_LOADER), enable asks the
// loader for an instance with OpenGL enabled and for the head-mounted
// system; a failure is kept in the status (the step in last_failure, the
// loader's result in last_failure_result) and enable is refused. Sessions,
// swapchains and the frame loop are not built yet: with a runtime present,
// enable is refused after the system check with stage "no_session". Without
// the loader at build time the stage is "not_compiled". Either way no
// session is ever active and the frame calls answer 0.
#include "runtime/xr/psx_openxr.h"

#ifndef KESTROVA_OPENXR_LOADER
#define KESTROVA_OPENXR_LOADER 0
#endif
#if KESTROVA_OPENXR_LOADER
#include <openxr/openxr.h>
#include <openxr/openxr_reflection.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kSurfaceMaxPx = 1024;
constexpr float kSurfaceMaxPositionM = 100.0f;
constexpr float kSurfaceMinSizeM = 0.001f, kSurfaceMaxSizeM = 2.0f;
constexpr double kSurfaceNormTolerance = 0.01;

PSXOpenXRStats s_stats = {KESTROVA_OPENXR_LOADER};
PSXOpenXRInput s_input = {sizeof(PSXOpenXRInput)};
PSXOpenXRHands s_hands = {sizeof(PSXOpenXRHands), 0, 0, 0, 0, 0, 0xFFFFFFFFu};

PSXOpenXRSurface s_surface[2];
uint8_t* s_surface_pixels[2];
size_t s_surface_capacity[2];
uint32_t s_surface_mask;
double s_quad_distance;

void reset_hands() {
  const uint64_t seq = s_hands.sequence;
  std::memset(&s_hands, 0, sizeof s_hands);
  s_hands.size = sizeof s_hands;
  s_hands.age_ms = 0xFFFFFFFFu;
  s_hands.sequence = seq + 1;
}

void reset_input() {
  const uint64_t seq = s_input.sequence;
  std::memset(&s_input, 0, sizeof s_input);
  s_input.size = sizeof s_input;
  s_input.sequence = seq;
}

void set_text(char* field, size_t size, const char* text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = 0;
}

#if KESTROVA_OPENXR_LOADER
XrInstance s_instance = XR_NULL_HANDLE;

void destroy_instance() {
  if (s_instance != XR_NULL_HANDLE) xrDestroyInstance(s_instance);
  s_instance = XR_NULL_HANDLE;
}

int refuse(const char* step, XrResult r) {
  s_stats.result = r;
  s_stats.last_failure_result = r;
  ++s_stats.failures;
  set_text(s_stats.last_failure, sizeof s_stats.last_failure, step);
  set_text(s_stats.stage, sizeof s_stats.stage, "failed");
  destroy_instance();
  return 0;
}

// Instance with OpenGL enabled and the head-mounted system; 0 refused.
int loader_enable() {
  XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
  set_text(info.applicationInfo.applicationName, sizeof info.applicationInfo.applicationName, "Kestrova");
  set_text(info.applicationInfo.engineName, sizeof info.applicationInfo.engineName, "Kestrova");
  info.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  static const char* const kExtensions[] = {"XR_KHR_opengl_enable"};
  info.enabledExtensionCount = 1;
  info.enabledExtensionNames = kExtensions;
  XrResult r = xrCreateInstance(&info, &s_instance);
  if (XR_FAILED(r)) {
    s_instance = XR_NULL_HANDLE;
    return refuse("create_instance", r);
  }
  XrInstanceProperties props{XR_TYPE_INSTANCE_PROPERTIES};
  if (XR_SUCCEEDED(xrGetInstanceProperties(s_instance, &props)))
    set_text(s_stats.runtime, sizeof s_stats.runtime, props.runtimeName);
  XrSystemGetInfo sys{XR_TYPE_SYSTEM_GET_INFO};
  sys.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  r = xrGetSystem(s_instance, &sys, &system);
  if (XR_FAILED(r)) return refuse("get_system", r);
  // A headset answers, but this build cannot run a session on it yet.
  s_stats.result = r;
  set_text(s_stats.stage, sizeof s_stats.stage, "no_session");
  destroy_instance();
  return 0;
}
#endif

}  // namespace

int psx_openxr_enable(int on) {
  psx_openxr_shutdown();
  std::memset(&s_stats, 0, sizeof s_stats);
#if KESTROVA_OPENXR_LOADER
  s_stats.compiled = 1;
  set_text(s_stats.stage, sizeof s_stats.stage, "off");
  return on ? loader_enable() : 1;
#else
  set_text(s_stats.stage, sizeof s_stats.stage, "not_compiled");
  return on ? 0 : 1;
#endif
}

const char* psx_openxr_result_name(int result) {
#if KESTROVA_OPENXR_LOADER
  switch (result) {
#define KESTROVA_XR_RESULT_NAME(name, value) \
  case value:                                \
    return #name;
    XR_LIST_ENUM_XrResult(KESTROVA_XR_RESULT_NAME)
#undef KESTROVA_XR_RESULT_NAME
  }
#endif
  return result ? "unknown" : "";
}

void psx_openxr_shutdown() {
  for (int eye = 0; eye < 2; ++eye) {
    std::free(s_surface_pixels[eye]);
    s_surface_pixels[eye] = nullptr;
    s_surface_capacity[eye] = 0;
    std::memset(&s_surface[eye], 0, sizeof s_surface[eye]);
  }
  s_surface_mask = 0;
  s_stats.enabled = 0;
  s_quad_distance = 0.0;
  // The sequence survives so a reader can tell this reading from the last.
  reset_input();
  reset_hands();
}

int psx_openxr_session_active(void* status, int) {
  if (status) std::memcpy(status, &s_stats, sizeof s_stats);
  return s_stats.compiled && s_stats.enabled && s_stats.initialized && s_stats.running;
}

void psx_openxr_stats(PSXOpenXRStats* out) {
  if (out) std::memcpy(out, &s_stats, sizeof s_stats);
}

int psx_openxr_input(PSXOpenXRInput* record) {
  if (!record || record->size != sizeof(PSXOpenXRInput)) return 0;
  const uint64_t seq = s_input.sequence;
  std::memset(&s_input, 0, sizeof s_input);
  s_input.size = sizeof s_input;
  s_input.sequence = seq + 1;
  reset_hands();
  std::memcpy(record, &s_input, sizeof s_input);
  return 1;
}

void psx_openxr_input_snapshot(PSXOpenXRInput* out) {
  if (out) std::memcpy(out, &s_input, sizeof s_input);
}

int psx_openxr_hands(PSXOpenXRHands* record) {
  if (!record || record->size != sizeof(PSXOpenXRHands)) return 0;
  std::memcpy(record, &s_hands, sizeof s_hands);
  record->age_ms = 0xFFFFFFFFu;
  return 1;
}

uint64_t psx_openxr_recenter() {
  reset_hands();
  return s_hands.sequence;
}

int psx_openxr_surface_valid(const PSXOpenXRSurface* d) {
  if (!d || d->size != sizeof(PSXOpenXRSurface) || d->eye > 1) return 0;
  if (d->width < 1 || d->width > kSurfaceMaxPx || d->height < 1 || d->height > kSurfaceMaxPx) return 0;
  if (d->flags >= 2 || !d->pixels) return 0;
  for (float p : d->position)
    if (!std::isfinite(p) || !(std::fabs(p) <= kSurfaceMaxPositionM)) return 0;
  double n = 0.0;
  for (float q : d->orientation) {
    if (!std::isfinite(q)) return 0;
    n += double(q) * q;
  }
  if (!(std::fabs(n - 1.0) <= kSurfaceNormTolerance)) return 0;
  for (float m : {d->width_m, d->height_m})
    if (!std::isfinite(m) || m < kSurfaceMinSizeM || m > kSurfaceMaxSizeM) return 0;
  return 1;
}

int psx_openxr_surface(const PSXOpenXRSurface* d) {
  if (!psx_openxr_surface_valid(d)) return 0;
  // Floating surfaces belong to stereo frames, not to the flat quad.
  if (!s_stats.frame_open || !s_stats.tracking || s_quad_distance > 0.0) return 0;
  const int eye = int(d->eye);
  const size_t bytes = size_t(d->width) * d->height * 4;
  if (bytes > s_surface_capacity[eye]) {
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(s_surface_pixels[eye], bytes));
    if (!grown) {
      ++s_stats.surface_failures;
      return 0;
    }
    s_surface_pixels[eye] = grown;
    s_surface_capacity[eye] = bytes;
  }
  std::memcpy(s_surface_pixels[eye], d->pixels, bytes);
  s_surface[eye] = *d;
  s_surface[eye].pixels = s_surface_pixels[eye];
  ++s_stats.surface_uploads;
  s_surface_mask |= 1u << eye;
  return 1;
}

int psx_openxr_surface_get(int eye, PSXOpenXRSurface* out) {
  if (!out || eye < 0 || eye > 1 || !(s_surface_mask & (1u << eye))) return 0;
  if (!s_stats.frame_open || s_quad_distance > 0.0) return 0;
  *out = s_surface[eye];
  return 1;
}

int psx_openxr_view(int, VrViewRecord*) { return 0; }
int psx_openxr_begin(int, int, double) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}
int psx_openxr_end(int, PsxOpenXRCopyFn) { return 0; }
int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }
int psx_openxr_compiled_in() { return KESTROVA_OPENXR_LOADER; }
