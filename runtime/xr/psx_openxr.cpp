// The stereo bridge of a build without an OpenXR backend (see psx_openxr.h).
//
// The records and the surface store are real: mods and the debug server
// read and reset them the way they would with a headset, and every surface
// is validated before it is kept. What needs a runtime (a session, its
// frames and views) reports "not_compiled" and answers 0.
#include "runtime/xr/psx_openxr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr uint32_t kSurfaceMaxPx = 1024;
constexpr float kSurfaceMaxPositionM = 100.0f;
constexpr float kSurfaceMinSizeM = 0.001f, kSurfaceMaxSizeM = 2.0f;
constexpr double kSurfaceNormTolerance = 0.01;

PSXOpenXRStats s_stats;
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

}  // namespace

int psx_openxr_enable(int on) {
  psx_openxr_shutdown();
  std::memset(&s_stats, 0, sizeof s_stats);
  std::strncpy(s_stats.stage, "not_compiled", sizeof s_stats.stage - 1);
  return on ? 0 : 1;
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
int psx_openxr_compiled_in() { return 0; }
