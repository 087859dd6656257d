// Frame generation's renderer-neutral routines: how many in-between frames a
// real frame leaves room for (slots, plan, step, phase, due times), the
// circuit breaker and rate ceiling that throttle generation when the guest or
// the render queue falls behind, the generated-frame cost model, the guest
// pace note, the primitive lists captured per frame, and the camera fit that
// finds the rigid camera motion between two captured frames and places the
// vertices of an in-between frame.
//
// Everything here is plain data and arithmetic on the caller's records: no
// module state, no clock of its own (times are passed in seconds or ns), so
// the renderer drives it from the render thread and tests drive it from a
// scripted clock.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Planning -------------------------------------------------------------

// Refresh periods of the display per real frame of `period_s`, 1 to 64.
int fg_slots(double period_s, double refresh_hz);
// The rate generated frames are planned at: slots per real frame over the period.
double fg_plan_hz(double period_s, double refresh_hz);
// Seconds between generated frames when n frames share one real period.
double fg_step_s(double period_s, double refresh_hz, int n);
// Frames to generate in one real period: as many as fit `share` of the
// period after the real frame's cost, each costing `budget_s`, at most
// slots - 1 and the ceiling; 0 plans none.
int fg_plan(double period_s, double rate_hz, double real_cost_s, double budget_s, double share, int ceiling);
// (elapsed + step) / interval, or 0 when the interval is 0 or the result is
// 0.985 or more (too close to the next real frame to be worth showing).
double fg_clock_phase(uint64_t elapsed_ns, uint64_t step_ns, uint64_t interval_ns);
// The next due time: due + step while now is within half a step after a
// non-zero due, else the spacing restarts at now + step.
uint64_t fg_next_due(uint64_t due_ns, uint64_t now_ns, uint64_t step_ns);

// ---- Circuit breaker ------------------------------------------------------

struct FgBreaker {
  double open_until;  // generation is refused before this time (s)
  double last_open;   // when the last back-off ends (s)
  double backoff;     // current back-off (s), 0 before the first trip
  double base, max, window;
  uint32_t trips;
  char reason[32];  // last trip's reason, "" when none
};
void fg_breaker_init(FgBreaker* b, double base_s, double max_s, double window_s);
int fg_breaker_open(const FgBreaker* b, double now_s);
// Counts the trip; a trip while already closed changes nothing else. A trip
// within `window` of the last reopening doubles the back-off (up to max),
// else it restarts at base. Returns the back-off in force.
double fg_breaker_trip(FgBreaker* b, double now_s, const char* reason);

// ---- Rate ceiling -----------------------------------------------------------

struct FgCeiling {
  int limit, start;
  double recovery_s;
  double last_s;  // last trip or recovery step
};
void fg_ceiling_init(FgCeiling* c, int start, double recovery_s);
// The ceiling now: one frame more per full recovery interval since the last
// trip or step, up to the start value.
int fg_ceiling_get(FgCeiling* c, double now_s);
void fg_ceiling_trip(FgCeiling* c, int n, double now_s);

// ---- Generated-frame cost model -------------------------------------------

struct FgCostModel {
  double ema_s;      // smoothed cost (first member: read as the model's cost)
  double clamp;      // a sample is cut to clamp x budget (keeps one hitch from closing generation for long)
  double window;     // smoothing window in samples
  double last_probe_s;
  uint32_t samples, cold, probes, cold_total;
  uint32_t mode;  // 1 when measured with reprojection
};
void fg_cost_init(FgCostModel* m, double clamp, double window);
void fg_cost_add(FgCostModel* m, double cost_s, double budget_s);
// The expected cost of one generated frame; 0 when nothing is measured yet.
// While the estimate is over budget, once a second it answers 0 (a probe)
// so that one plan measures whether the cost came down.
double fg_cost_estimate(FgCostModel* m, double now_s, double budget_s);
// Discards at least the next n samples (surfaces or programs were just made).
void fg_cost_cold(FgCostModel* m, uint32_t n);

// ---- Guest pace ---------------------------------------------------------

struct FgPace {
  double last_s;    // previous guest frame, < 0 before the first
  double ema_s;     // smoothed interval
  uint32_t late;    // frames that came late
};
void fg_pace_reset(FgPace* p);
// Notes a guest frame at now; late when it came more than `late_s` after the
// previous one (`expect_s` seeds the smoothed interval).
int fg_pace_note(FgPace* p, double now_s, double expect_s, double late_s);

// ---- Hash -----------------------------------------------------------------

// FNV-1a of the words' bytes, least significant first, from basis.
uint32_t fg_hash(uint32_t basis, const uint32_t* words, size_t count);

// ---- Primitive lists --------------------------------------------------------

// One captured triangle. Screen positions are native pixels relative to the
// display rectangle; camera-space values come from the GTE's source table
// (zero when the vertex has no source identity).
struct FgPrim {
  uint32_t cmd;        // command index in its list
  uint32_t hash;       // appearance, seeded by the raw record's hash
  uint32_t rect_hash;  // the drawing area: names the view the triangle belongs to
  float bx0, by0, bx1, by1;
  uint32_t key[3];  // vertex identities, 0 = none
  float sx[3], sy[3];
  float cx[3], cy[3], cz[3];  // camera space X, Y and depth W
  float h[3];                 // projection distance S
  float depth[3];             // ordering depth
};
static_assert(sizeof(FgPrim) == 124, "FgPrim is 31 words");

struct FgPrimList {
  FgPrim* items;
  uint32_t count, capacity;
};
// Appends a copy; the first growth makes room for 1024, later ones double.
// 0 when memory cannot be had (the list is unchanged).
int fg_prims_add(FgPrimList* l, const FgPrim* p);
void fg_prims_reset(FgPrimList* l);
void fg_prims_free(FgPrimList* l);

// ---- Camera fit and placement ---------------------------------------------

constexpr int kFgMaxViews = 4;

struct FgCamParams {
  int min_pairs;          // shared vertices a view needs
  float min_inlier_share; // inliers / pairs a valid view needs
  float inlier_tol;       // residual (camera units, scaled by depth) that still counts as the camera's
  float through_share;    // share of moved vertices behind the camera that rejects placement
};
void fg_cam_defaults(FgCamParams* p);

// Per vertex of the fitted list (three per primitive, 16 bytes each).
struct FgVertexTag {
  uint8_t kind;  // 1 static in a view, 2 partner position known, 0 unusable
  int8_t view;   // -1 none, 0..3
  uint8_t pad[2];
  float px, py, pz;  // partner frame's camera position
};
static_assert(sizeof(FgVertexTag) == 16, "three tags make 48 bytes per primitive");

struct FgCamView {
  uint32_t id;  // rect hash of its primitives
  int valid;
  float x0, y0, x1, y1;
  uint32_t prims, pairs, inliers;
  float score;
  float q[4];  // rotation quaternion w, x, y, z: carries list a's camera to list b's
  float t[3];
};

struct FgCamFit {
  int ok;
  char reason[48];
  int views;
  FgCamView view[kFgMaxViews];
  uint32_t prims, pairs, inliers;
  uint32_t place_camera, place_object, place_neighbour, place_unchanged;
  uint32_t clamped, guessed;
  float q[4], t[3];  // the best view's motion
  float through_share;  // from the parameters, for placement
};

// Fits, per view of list a (up to the 4 drawing areas with most triangles),
// the least-squares rigid motion taking a's camera-space vertices to the
// same identities in b, rejecting outliers. Fills one tag per vertex of a in
// `tags` (3 x a.count entries) when given. Non-zero when some view fits.
int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgCamParams* params, FgCamFit* fit,
               FgVertexTag* tags);
// Writes a's recorded screen positions into xs/ys (3 per primitive); with a
// valid fit and 0 <= fraction < 1 moves the vertices of fitted views by the
// view's motion scaled by fraction, and writes per view how far the moved
// geometry left each edge uncovered (left, top, right, bottom) into margins
// (4 floats per view, zeroed first). Placement counts go into the fit; when
// too many moved vertices pass behind the camera the fit is rejected with
// "camera passes through geometry". Returns the fit's ok flag.
int fg_cam_place(const FgPrimList* a, FgCamFit* fit, const FgVertexTag* tags, double fraction, float* xs, float* ys,
                 float* margins);

// ---- View transforms and HUD motion ---------------------------------------

// The rigid transform (3x3 row-major m, translation t) carrying a source-
// camera position of view `view` to the camera at `phase` (0 = the partner
// frame's moment, 1 = the source frame's): the fitted rotation scaled to
// (1 - phase) of its angle and the translation to (1 - phase). 0 when the
// view index is not below the fit's view count.
int fg_view_affine(const FgCamFit* fit, int view, double phase, float m[9], float t[3]);
// The same for a partner-camera position.
int fg_view_affine_older(const FgCamFit* fit, int view, double phase, float m[9], float t[3]);
// Flags (one byte per primitive of a) the small HUD pieces of a that move in
// place between a and b, such as a gauge needle: untracked primitives (no
// vertex identity) matched in b by both hashes, every vertex within tol px
// and not all unchanged, spans at most 48 px.
void fg_hud_match(const FgPrimList* a, const FgPrimList* b, float tol, uint8_t* flags);
// Moves the untracked primitives of src that match one of other (as above,
// within threshold px) to src + x (other - src) in the position buffers;
// nothing unless both lists exist and 0 < x < 1.
void fg_hud_lerp(const FgPrimList* src, const FgPrimList* other, double x, float* xs, float* ys, float threshold);
