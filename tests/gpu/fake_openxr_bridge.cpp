// The recording stereo bridge of fake_openxr_bridge.h: every function of
// runtime/xr/psx_openxr.h, so that the real bridge is not linked.
#include "tests/gpu/fake_openxr_bridge.h"

#include <cstring>

// Records calls in one global struct and replies from its fields, so a test sets answer, session
// or stats, runs the code, then reads back counts and last arguments. Counts add up across tests
// in a process until fake_openxr_reset clears them.
FakeOpenXR g_fake_xr;

void fake_openxr_reset() {
  // Zeroes first, as answer and compiled would otherwise be wiped back to 0.
  std::memset(&g_fake_xr, 0, sizeof g_fake_xr);
  g_fake_xr.stats.compiled = 1;
  g_fake_xr.answer = 1;
}

int psx_openxr_enable(int on) {
  g_fake_xr.enable_calls++;
  g_fake_xr.enable_arg = on;
  return g_fake_xr.answer;
}
const char* psx_openxr_result_name(int) { return "unknown"; }
void psx_openxr_shutdown() {}
int psx_openxr_session_active(void* status, int) {
  // Copies a whole PSXOpenXRStats whatever the int argument says, so the buffer must be that
  // large.
  if (status) std::memcpy(status, &g_fake_xr.stats, sizeof g_fake_xr.stats);
  return g_fake_xr.session;
}
void psx_openxr_stats(PSXOpenXRStats* out) {
  if (out) *out = g_fake_xr.stats;
}
// The output struct stays untouched even when the answer is 1; psx_openxr_hands and
// psx_openxr_view do the same.
int psx_openxr_input(PSXOpenXRInput*) {
  g_fake_xr.input_calls++;
  return g_fake_xr.answer;
}
void psx_openxr_input_snapshot(PSXOpenXRInput* out) {
  if (out) std::memset(out, 0, sizeof *out);
}
int psx_openxr_hands(PSXOpenXRHands*) {
  g_fake_xr.hands_calls++;
  return g_fake_xr.answer;
}
// Returns the count after adding this call: 1 for the first after a reset, then 2.
uint64_t psx_openxr_recenter() { return uint64_t(++g_fake_xr.recenter_calls); }
int psx_openxr_surface_valid(const PSXOpenXRSurface* d) { return d != nullptr; }
int psx_openxr_surface(const PSXOpenXRSurface*) {
  g_fake_xr.surface_calls++;
  return g_fake_xr.answer;
}
int psx_openxr_surface_get(int, PSXOpenXRSurface*) { return 0; }
int psx_openxr_view(int, VrViewRecord*) {
  g_fake_xr.view_calls++;
  return g_fake_xr.answer;
}
int psx_openxr_begin(int w, int h, double units) {
  g_fake_xr.begin_calls++;
  g_fake_xr.begin_w = w;
  g_fake_xr.begin_h = h;
  g_fake_xr.begin_units = units;
  return g_fake_xr.answer;
}
int psx_openxr_quad(double a, double b, double c) {
  g_fake_xr.quad_calls++;
  g_fake_xr.quad[0] = a;
  g_fake_xr.quad[1] = b;
  g_fake_xr.quad[2] = c;
  return g_fake_xr.answer;
}
void psx_openxr_pair_metadata(uint64_t pair, uint64_t cycle) {
  g_fake_xr.metadata_calls++;
  g_fake_xr.metadata_pair = pair;
  g_fake_xr.metadata_cycle = cycle;
}
void psx_openxr_native_metadata(uint64_t) {}
int psx_openxr_end(int submit, PsxOpenXRCopyFn copy) {
  g_fake_xr.end_calls++;
  g_fake_xr.end_submit = submit;
  // The callback is kept but not called here; a test can call it through end_copy.
  g_fake_xr.end_copy = copy;
  return g_fake_xr.answer;
}
// One zero argument closes the gate: (1, 1, 0, 1) gives 0.
int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }
int psx_openxr_compiled_in() { return 1; }
