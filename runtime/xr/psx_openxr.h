// The OpenXR stereo bridge: the one place through which the renderers, the
// mod interface and the debug server reach a head-mounted display.
//
// It keeps the status, input and hands records, validates the floating
// surfaces mods hand it (one stored descriptor and one pixel buffer per
// eye) and answers the stereo frame calls of the renderers. Built with the
// OpenXR loader, enable runs a headset session on the GLX context current
// on the calling thread (the renderer's), and each stereo frame waits for,
// begins and ends a headset frame whose images the copy routine handed to
// psx_openxr_end fills. Without the loader the status reports stage
// "not_compiled", enabling is refused, no session is ever active and the
// copy routine is never called.
//
// Everything runs on the thread that owns the renderer's context (the
// debug server's commands run on the emulation thread, which owns it while
// no render thread runs), so the records take no lock.
#pragma once
#include <cstdint>

#include "runtime/xr/vr_pose.h"

// Fills one swapchain image (an OpenGL texture name) of the given size for
// eye 0 or 1; returns 1 when written. The bridge calls it from its frame end.
typedef int (*PsxOpenXRCopyFn)(int eye, uint32_t texture, int width, int height);

// The status record, 864 bytes, copied out whole by psx_openxr_stats. The
// 64-bit fields sit on 4-byte boundaries so the record keeps its size.
#pragma pack(push, 4)
struct PSXOpenXRStats {
  uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
  int32_t result, last_failure_result;
  char last_failure[16];
  uint64_t view_flags;
  char stage[16];
  uint64_t waits, submitted, empty, failures, predicted_time, session_generation, submitted_session_generation;
  float ipd_m, origin_up_dot;
  uint32_t origin_inversion_streak, origin_ambiguous;
  double units_per_meter;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;
  char runtime[128];
  struct {
    float position[3];
    float orientation[4];
  } pose[2];
  float fov[2][4];  // left, right, up, down (radians)
  VrViewRecord view[2];
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  uint32_t submitted_layer;
  uint64_t quad_submitted;
  double quad_distance_m, quad_width_m, quad_height_m;
  uint32_t submitted_source;
  uint64_t native_submitted, submitted_native_frame, losses;
  uint32_t submitted_surfaces;
  uint64_t surface_uploads, surface_failures;
};
#pragma pack(pop)
static_assert(sizeof(PSXOpenXRStats) == 864, "status record is 864 bytes");

// Controller input as the headset's runtime last reported it, 96 bytes.
struct PSXOpenXRInput {
  uint32_t size;  // 96
  uint32_t focused;
  uint32_t active[2];
  uint32_t synthetic;
  float stick[2][2];
  uint64_t sequence;
  float trigger[2], squeeze[2];
  uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
};
static_assert(sizeof(PSXOpenXRInput) == 96, "input record is 96 bytes");

struct PSXOpenXRHandPose {
  uint32_t active, flags;
  float position[3];
  float orientation[4];
};

// Hand poses (2 hands x 2 poses) relative to the tracking origin, 240 bytes.
struct PSXOpenXRHands {
  uint32_t size;  // 240
  uint32_t focused, synthetic, origin_valid;
  uint64_t sequence, predicted_time;
  uint32_t age_ms;  // 0xFFFFFFFF: never updated
  double origin_position[3];
  double origin_orientation[4];  // x, y, z, w
  PSXOpenXRHandPose pose[2][2];
};
static_assert(sizeof(PSXOpenXRHands) == 240, "hands record is 240 bytes");

// A floating picture drawn into one eye, 64 bytes.
struct PSXOpenXRSurface {
  uint32_t size;  // 64
  uint32_t eye;   // 0 left, 1 right
  uint32_t width, height;  // pixels, 1..1024
  uint32_t flags;          // bit 0: turn to face the eye
  float position[3];       // metres, each |v| <= 100
  float orientation[4];    // x, y, z, w; unit within 0.01
  float width_m, height_m;  // 0.001..2
  const uint8_t* pixels;    // RGBA, width * height * 4 bytes
};
static_assert(sizeof(PSXOpenXRSurface) == 64, "surface descriptor is 64 bytes");

constexpr uint32_t kOpenXRSurfaceFaceEye = 1u;

// Shuts the bridge down and zeroes the status; 1 for off, 0 (refused) for on.
int psx_openxr_enable(int on);
// Frees the surface buffers, clears enable and the quad, resets input and hands.
void psx_openxr_shutdown();
// True only while an enabled, running session with views exists; copies the
// status into status when given.
int psx_openxr_session_active(void* status, int value);
void psx_openxr_stats(PSXOpenXRStats* out);
// Takes a fresh input reading (size must be 96); 1 when copied out.
int psx_openxr_input(PSXOpenXRInput* record);
void psx_openxr_input_snapshot(PSXOpenXRInput* out);
// Copies the hands record (size must be 240); 1 when copied out.
int psx_openxr_hands(PSXOpenXRHands* record);
// Resets the hands record around the current pose; returns its new sequence.
uint64_t psx_openxr_recenter();
int psx_openxr_surface_valid(const PSXOpenXRSurface* d);
// Stores a surface for its eye while a tracked frame is open; 1 when stored.
int psx_openxr_surface(const PSXOpenXRSurface* d);
// The stored surface of eye 0 or 1 while a frame is open; 1 when copied.
int psx_openxr_surface_get(int eye, PSXOpenXRSurface* out);
// The current view record of an eye; 1 when a session supplies one.
int psx_openxr_view(int eye, VrViewRecord* out);
// Opens a stereo frame (width, height of the picture, surface units).
int psx_openxr_begin(int width, int height, double units);
// Places the quad layer; nonzero when placed.
int psx_openxr_quad(double distance, double width, double height);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);
// Closes the headset frame, filling each eye's image through copy when submit is set.
int psx_openxr_end(int submit, PsxOpenXRCopyFn copy);
// 1 when all four conditions hold: the gate of interpolated presentation.
int psx_openxr_interp_gate(int a, int b, int c, int d);
// The name of an OpenXR result ("XR_ERROR_RUNTIME_UNAVAILABLE"); "" for 0,
// "unknown" when the build has no loader or the value no name.
const char* psx_openxr_result_name(int result);
// 1 when the bridge has an OpenXR backend built in.
int psx_openxr_compiled_in();
