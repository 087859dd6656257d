// Frame generation's planning, throttling, cost, list and camera-fit
// routines (see frame_gen.h). No state lives here: every record is the
// caller's, every time is passed in.
#include "runtime/gpu/frame_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/checksum/fnv1a.h"

// ---- Planning -------------------------------------------------------------

namespace {

constexpr int kFgMaxSlots = 64;
constexpr double kFgPhaseEnd = 0.985;  // later in-between frames land on the next real one

// Rounds a frame count to whole slots between 1 and kFgMaxSlots. The negated test also sends NaN
// to 1, so callers can divide by the result.
int slots_of(double frames) {
  if (!(frames > 0)) return 1;
  // 2 / 59.94 s at 60 Hz is 2.002 periods: round, not truncate.
  const long long n = std::llround(frames);
  return int(std::clamp<long long>(n, 1, kFgMaxSlots));
}

}  // namespace

// How many refresh periods one guest frame covers, the real frame included: 1/30 s at 60 Hz gives
// 2, 1/60 s gives 1. An unknown period or rate counts as one slot, which leaves no room for an
// in-between frame.
int fg_slots(double period_s, double refresh_hz) {
  if (!(period_s > 0) || !(refresh_hz > 0)) return 1;
  return slots_of(period_s * refresh_hz);
}

// The rate that results when every slot is filled. It follows the rounded slot count, not the
// refresh rate: a 1/25 s period at 60 Hz is 2.4 periods, so 2 slots and 50 Hz.
double fg_plan_hz(double period_s, double refresh_hz) {
  if (!(period_s > 0)) return 0.0;
  return fg_slots(period_s, refresh_hz) / period_s;
}

// Time between shown frames when n in-between frames are added to a real one. With a 1/30 s period
// at 60 Hz there are 2 slots: n = 1 gives 1/60 s, while n = 3 no longer fits and gives 1/120 s. At
// n = slots - 1 both formulas agree.
double fg_step_s(double period_s, double refresh_hz, int n) {
  if (!(period_s > 0)) return 0.0;
  if (n < 1) return period_s;
  const int slots = fg_slots(period_s, refresh_hz);
  // Frames sit on refresh periods when they fit, else spread evenly.
  return n < slots ? period_s / slots : period_s / (n + 1);
}

// Number of in-between frames for one guest frame. The slots set the wish, the time left after the
// real frame cuts it, and the ceiling cuts it last. A 33.3 ms period at 120 Hz has 4 slots, so n =
// 3; with share 0.9 and a real cost of 10 ms the room is 20 ms, and a budget_s of 8 ms per frame
// fits 2.
int fg_plan(double period_s, double rate_hz, double real_cost_s, double budget_s, double share, int ceiling) {
  if (!(period_s > 0) || !(rate_hz > 0) || ceiling < 1) return 0;
  const int slots = slots_of(period_s * rate_hz);
  int n = slots - 1;
  if (budget_s > 0) {
    const double room = share * period_s - std::max(real_cost_s, 0.0);
    if (!(room > 0)) return 0;
    const double fit = std::floor(room / budget_s);
    // The minimum is taken in double before the cast because a tiny budget_s can make fit larger
    // than an int holds.
    n = std::min<double>(n, fit) < 0 ? 0 : int(std::min<double>(n, fit));
  } else if (std::max(real_cost_s, 0.0) >= share * period_s) {
    // Without a cost per generated frame nothing can be divided into the room, so the only demand
    // is that the real frame leaves some.
    return 0;
  }
  n = std::min(n, ceiling);
  return n > 0 ? n : 0;
}

// Position between two real frames that will be current one step from now; 0.0 tells the caller to
// generate nothing. With interval 32 and step 16, elapsed 0 gives 0.5 and elapsed 16 gives 1.0,
// which becomes 0.0. Both terms are converted before the addition so the sum cannot wrap.
double fg_clock_phase(uint64_t elapsed_ns, uint64_t step_ns, uint64_t interval_ns) {
  if (interval_ns == 0) return 0.0;
  const double r = (double(elapsed_ns) + double(step_ns)) / double(interval_ns);
  return r >= kFgPhaseEnd ? 0.0 : r;
}

// Stays on the existing time grid while the caller is less than half a step late, and otherwise
// starts a new grid from now. With step 16 and due 100, now 105 gives 116, but now 110 gives 126.
// A due_ns of 0 means no grid yet, and now_ns >= due_ns must be tested before the unsigned
// subtraction.
uint64_t fg_next_due(uint64_t due_ns, uint64_t now_ns, uint64_t step_ns) {
  if (due_ns != 0 && now_ns >= due_ns && now_ns - due_ns < step_ns / 2) return due_ns + step_ns;
  return now_ns + step_ns;
}

// ---- Circuit breaker ------------------------------------------------------

void fg_breaker_init(FgBreaker* b, double base_s, double max_s, double window_s) {
  // The zeroed backoff marks a breaker that has never tripped, so the first trip takes the base
  // time; the far past open_until lets work through from the start.
  std::memset(b, 0, sizeof *b);
  b->open_until = -1e30;
  b->last_open = -1e30;
  b->base = base_s;
  b->max = max_s;
  b->window = window_s;
}

// Open means work may proceed: 1 once the back-off has run out, 0 while it lasts.
int fg_breaker_open(const FgBreaker* b, double now_s) { return now_s >= b->open_until ? 1 : 0; }

// Starts a back-off and returns its length in seconds. The trip count and the reason are updated
// even during a running back-off, but the length and the end time are not, so a burst of failures
// counts once for the doubling.
double fg_breaker_trip(FgBreaker* b, double now_s, const char* reason) {
  b->trips++;
  std::snprintf(b->reason, sizeof b->reason, "%s", reason ? reason : "");
  if (now_s < b->open_until) return b->backoff;  // already closed: one trip per back-off
  // last_open holds the end of the previous back-off, so the window measures how long things ran
  // well after it. With base 1, max 8 and window 10, a trip at 0 blocks until 1, a trip at 5
  // doubles to 2 and blocks until 7, and a trip at 20 comes 13 s later and starts again at 1.
  if (b->backoff > 0 && now_s - b->last_open <= b->window)
    b->backoff = std::min(b->backoff * 2.0, b->max);
  else
    b->backoff = b->base;
  b->open_until = now_s + b->backoff;
  b->last_open = b->open_until;
  return b->backoff;
}

// ---- Rate ceiling -----------------------------------------------------------

void fg_ceiling_init(FgCeiling* c, int start, double recovery_s) {
  c->limit = start;
  c->start = start;
  c->recovery_s = recovery_s;
  c->last_s = -1e30;
}

// Reading the ceiling also performs its recovery: one step up per recovery_s since the last
// change, never beyond start. A recovery_s of 0 or less turns recovery off.
int fg_ceiling_get(FgCeiling* c, double now_s) {
  if (c->limit < c->start && c->recovery_s > 0 && now_s - c->last_s >= c->recovery_s) {
    const double steps = std::floor((now_s - c->last_s) / c->recovery_s);
    const double room = double(c->start - c->limit);
    const int up = int(std::min(steps, room));
    c->limit += up;
    // Advances by whole steps rather than to now_s, so the remainder counts towards the next one.
    // With start 4, limit 1, recovery 10 and last_s 0, a call at 25 raises the limit to 3 and sets
    // last_s to 20.
    c->last_s += up * c->recovery_s;
  }
  return c->limit;
}

// n is the count that proved too much, so the ceiling drops to one below it, though not under 1. A
// trip never raises the limit, but it restarts the recovery clock even when the limit stays as it
// was.
void fg_ceiling_trip(FgCeiling* c, int n, double now_s) {
  if (n <= 0) return;
  const int to = std::max(1, n - 1);
  if (to < c->limit) c->limit = to;
  c->last_s = now_s;
}

// ---- Generated-frame cost model -------------------------------------------

namespace {
constexpr double kFgProbeEvery_s = 1.0;
}

void fg_cost_init(FgCostModel* m, double clamp, double window) {
  std::memset(m, 0, sizeof *m);
  m->clamp = clamp;
  // The window divides in fg_cost_add, so it is kept at 1 or more; at exactly 1 the average is
  // simply the last sample.
  m->window = window > 1 ? window : 1;
  m->last_probe_s = -1e30;
}

// Feeds one measured cost into the running average. Invalid samples return before the cold counter
// is touched, so they do not use up a warm-up slot.
void fg_cost_add(FgCostModel* m, double cost_s, double budget_s) {
  if (!std::isfinite(cost_s) || cost_s < 0) return;
  if (m->cold > 0) {  // warm-up samples pay for first-use allocations and compiles
    m->cold--;
    return;
  }
  // One stall must not swamp the average: with clamp 4 and a budget of 2 ms, a 30 ms sample counts
  // as 8 ms.
  if (budget_s > 0 && m->clamp > 0) cost_s = std::min(cost_s, m->clamp * budget_s);
  // The first sample seeds the average, as starting from zero would understate the cost for many
  // frames. Later ones move it by 1/window of the difference: window 8, average 2 ms and sample 4
  // ms give 2.25 ms.
  m->ema_s = m->samples == 0 ? cost_s : m->ema_s + (cost_s - m->ema_s) / m->window;
  m->samples++;
}

// Returns the average cost, or 0 when there is none. Only new samples change the average, so an
// over-budget value could hold for good if it stopped generation; about once a second it therefore
// reports 0 as a probe. The call changes the model, so a second call at the same time can give a
// different answer.
double fg_cost_estimate(FgCostModel* m, double now_s, double budget_s) {
  if (m->samples == 0) return 0.0;
  if (budget_s > 0 && m->ema_s > budget_s && now_s - m->last_probe_s >= kFgProbeEvery_s) {
    m->last_probe_s = now_s;
    m->probes++;
    return 0.0;
  }
  return m->ema_s;
}

// Asks for at least n warm-up samples to be ignored. Requests overlap instead of adding up: with 2
// pending, n = 5 leaves 5 and adds 3 to cold_total.
void fg_cost_cold(FgCostModel* m, uint32_t n) {
  if (m->cold < n) {
    m->cold_total += n - m->cold;
    m->cold = n;
  }
}

// ---- Guest pace ---------------------------------------------------------

void fg_pace_reset(FgPace* p) {
  p->last_s = -1.0;
  p->ema_s = 0.0;
  p->late = 0;
}

// Records one guest frame and returns 1 if it came more than late_s after the previous one. A
// negative last_s means no previous frame, so now_s must not be negative. The first call has no
// gap to measure and seeds the average with expect_s.
int fg_pace_note(FgPace* p, double now_s, double expect_s, double late_s) {
  const double prev = p->last_s;
  p->last_s = now_s;
  if (prev < 0) {
    p->ema_s = expect_s;
    return 0;
  }
  const double gap = now_s - prev;
  // A tenth of each new gap enters the average: 20 ms followed by a 50 ms gap gives 23 ms.
  p->ema_s = p->ema_s > 0 ? 0.9 * p->ema_s + 0.1 * gap : gap;
  if (late_s > 0 && gap > late_s) {
    p->late++;
    return 1;
  }
  return 0;
}

// ---- Hash -----------------------------------------------------------------

uint32_t fg_hash(uint32_t basis, const uint32_t* words, size_t count) {
  // The basis is the running state, so passing an earlier result as the next basis hashes split
  // input as if it were one array.
  uint32_t h = basis;
  for (size_t i = 0; i < count; i++) h = fnv1a32_word(h, words[i]);
  return h;
}

// ---- Primitive lists --------------------------------------------------------

int fg_prims_add(FgPrimList* l, const FgPrim* p) {
  if (l->count == l->capacity) {
    const uint32_t cap = l->capacity ? l->capacity * 2 : 1024;
    // Doubling 2^31 wraps to 0 in 32 bits; this refuses the growth instead of shrinking the block.
    if (cap <= l->capacity) return 0;
    // The result goes to a local first, so on failure the list still owns its old block and
    // contents.
    void* n = std::realloc(l->items, size_t(cap) * sizeof(FgPrim));
    if (!n) return 0;
    l->items = static_cast<FgPrim*>(n);
    l->capacity = cap;
  }
  l->items[l->count++] = *p;
  return 1;
}

// Keeps the storage, so refilling the list each frame needs no new allocation until it outgrows
// its capacity.
void fg_prims_reset(FgPrimList* l) { l->count = 0; }

void fg_prims_free(FgPrimList* l) {
  std::free(l->items);
  l->items = nullptr;
  l->count = l->capacity = 0;
}

// ---- Camera fit ---------------------------------------------------------
//
// Each view (one drawing area: a split screen has one per player) is fitted
// on its own: the camera-space positions of vertices that both frames know by
// identity give the rigid motion R, t minimising sum |R a + t - b|^2 (Horn's
// quaternion method: the best rotation is the eigenvector of the largest
// eigenvalue of a symmetric 4x4 matrix). Moving objects disagree with the
// camera, so vertices whose residual is far above the rest are dropped and
// the motion is fitted again.

void fg_cam_defaults(FgCamParams* p) {
  // inlier_tol is relative to depth: a vertex at z = 100 may miss by 0.02 * 101 = 2.02 units.
  // min_pairs and min_inlier_share must both be met for a view to be valid; through_share is
  // applied later, by fg_cam_place.
  p->min_pairs = 6;
  p->min_inlier_share = 0.5f;
  p->inlier_tol = 0.02f;
  p->through_share = 0.1f;
}

namespace {

// One vertex known to both frames: a is its camera-space position in the first list, b in the
// second. Only pairs with in set take part in rigid_fit.
struct Pair {
  double a[3], b[3];
  uint32_t tag;  // index into the tag array
  uint32_t key;
  bool in;
};

// Jacobi eigen-decomposition of a symmetric 4x4; returns the eigenvector of
// the largest eigenvalue in v.
void sym4_top_eigen(double m[4][4], double v[4]) {
  double e[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // Each rotation zeroes one off-diagonal pair and may disturb others, so sweeps repeat until
  // their sum of squares is negligible. m is overwritten: its diagonal ends as the eigenvalues,
  // and the columns of e as the matching eigenvectors.
  for (int sweep = 0; sweep < 32; sweep++) {
    double off = 0;
    for (int i = 0; i < 4; i++)
      for (int j = i + 1; j < 4; j++) off += m[i][j] * m[i][j];
    if (off < 1e-30) break;
    for (int p = 0; p < 4; p++)
      for (int q = p + 1; q < 4; q++) {
        if (std::fabs(m[p][q]) < 1e-300) continue;
        const double theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
        // Takes the smaller of the two possible rotations, at most 45 degrees, which keeps the
        // iteration stable.
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 4; k++) {
          const double mkp = m[k][p], mkq = m[k][q];
          m[k][p] = c * mkp - s * mkq;
          m[k][q] = s * mkp + c * mkq;
        }
        for (int k = 0; k < 4; k++) {
          const double mpk = m[p][k], mqk = m[q][k];
          m[p][k] = c * mpk - s * mqk;
          m[q][k] = s * mpk + c * mqk;
        }
        for (int k = 0; k < 4; k++) {
          const double ekp = e[k][p], ekq = e[k][q];
          e[k][p] = c * ekp - s * ekq;
          e[k][q] = s * ekp + c * ekq;
        }
      }
  }
  int best = 0;
  for (int i = 1; i < 4; i++)
    if (m[i][i] > m[best][best]) best = i;
  for (int k = 0; k < 4; k++) v[k] = e[k][best];
}

// Rotates p by q, stored as w, x, y, z. q must have unit length, otherwise the matrix also scales.
void quat_rotate(const double q[4], const double p[3], double out[3]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int i = 0; i < 3; i++) out[i] = r[i][0] * p[0] + r[i][1] * p[1] + r[i][2] * p[2];
}

// Least-squares rigid motion over the pairs marked in; 0 when fewer than 3.
int rigid_fit(const std::vector<Pair>& pairs, double q[4], double t[3]) {
  double ca[3] = {}, cb[3] = {};
  int n = 0;
  for (const Pair& p : pairs)
    if (p.in) {
      for (int k = 0; k < 3; k++) ca[k] += p.a[k], cb[k] += p.b[k];
      n++;
    }
  if (n < 3) return 0;
  // Subtracting the centroids removes the translation, so the rotation can be solved alone from s,
  // the sum of products of the centred positions.
  for (int k = 0; k < 3; k++) ca[k] /= n, cb[k] /= n;
  double s[3][3] = {};
  for (const Pair& p : pairs)
    if (p.in)
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) s[i][j] += (p.a[i] - ca[i]) * (p.b[j] - cb[j]);
  double m[4][4] = {
      {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
      {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
      {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
      {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
  sym4_top_eigen(m, q);
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(len > 0)) return 0;
  for (int k = 0; k < 4; k++) q[k] /= len;
  // q and -q are the same rotation; a non-negative w makes quat_pow scale the short way round.
  if (q[0] < 0)
    for (int k = 0; k < 4; k++) q[k] = -q[k];
  double rc[3];
  quat_rotate(q, ca, rc);
  // The best translation carries the rotated centroid of a onto the centroid of b.
  for (int k = 0; k < 3; k++) t[k] = cb[k] - rc[k];
  return 1;
}

double residual(const Pair& p, const double q[4], const double t[3]) {
  double r[3];
  quat_rotate(q, p.a, r);
  const double dx = r[0] + t[0] - p.b[0], dy = r[1] + t[1] - p.b[1], dz = r[2] + t[2] - p.b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void reject(FgCamFit* fit, const char* why) {
  fit->ok = 0;
  std::snprintf(fit->reason, sizeof fit->reason, "%s", why);
}

}  // namespace

// Fits the motion from list a to list b for each view and copies the best one to the top of fit.
// tags may be null, otherwise it needs 3 entries per primitive of a; they are reset even when the
// fit is refused.
int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgCamParams* params, FgCamFit* fit,
               FgVertexTag* tags) {
  std::memset(fit, 0, sizeof *fit);
  fit->q[0] = 1;
  const uint32_t na = a ? a->count : 0;
  if (tags)
    for (uint32_t i = 0; i < 3 * na; i++) {
      tags[i] = FgVertexTag{};
      tags[i].view = -1;
    }
  if (!a || !b || a->count == 0 || b->count == 0) {
    reject(fit, "no primitives");
    return 0;
  }
  fit->prims = na;
  fit->through_share = params->through_share;

  // Views: the drawing areas with the most triangles.
  std::vector<std::pair<uint32_t, uint32_t>> areas;  // (rect hash, count)
  for (uint32_t i = 0; i < na; i++) {
    const uint32_t id = a->items[i].rect_hash;
    auto it = std::find_if(areas.begin(), areas.end(), [id](const auto& e) { return e.first == id; });
    if (it == areas.end())
      areas.push_back({id, 1});
    else
      it->second++;
  }
  // A stable sort keeps equally large areas in drawing order. Areas beyond kFgMaxViews get no
  // view, and their vertices keep the tag view -1.
  std::stable_sort(areas.begin(), areas.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  fit->views = int(std::min<size_t>(areas.size(), kFgMaxViews));
  for (int v = 0; v < fit->views; v++) {
    FgCamView& w = fit->view[v];
    w.id = areas[v].first;
    w.prims = areas[v].second;
    w.q[0] = 1;
    w.x0 = w.y0 = 1e30f;
    w.x1 = w.y1 = -1e30f;
  }
  auto view_of = [fit](uint32_t id) {
    for (int v = 0; v < fit->views; v++)
      if (fit->view[v].id == id) return v;
    return -1;
  };

  // The other frame's camera positions by vertex identity.
  std::vector<std::pair<uint32_t, uint32_t>> bkeys;  // (key, prim * 3 + vertex)
  bkeys.reserve(size_t(b->count) * 3);
  // A key of 0 means no identity, and depths under 1 are left out because such points lie too near
  // or behind the camera to project.
  for (uint32_t i = 0; i < b->count; i++)
    for (int k = 0; k < 3; k++)
      if (b->items[i].key[k] && b->items[i].cz[k] >= 1.0f) bkeys.push_back({b->items[i].key[k], i * 3 + k});
  std::sort(bkeys.begin(), bkeys.end());

  std::vector<Pair> pairs[kFgMaxViews];
  for (int v = 0; v < fit->views; v++) pairs[v].reserve(size_t(fit->view[v].prims) * 3);
  for (uint32_t i = 0; i < na; i++) {
    const FgPrim& p = a->items[i];
    const int v = view_of(p.rect_hash);
    if (v < 0) continue;
    FgCamView& w = fit->view[v];
    w.x0 = std::min(w.x0, p.bx0), w.y0 = std::min(w.y0, p.by0);
    w.x1 = std::max(w.x1, p.bx1), w.y1 = std::max(w.y1, p.by1);
    for (int k = 0; k < 3; k++) {
      FgVertexTag* tag = tags ? &tags[i * 3 + k] : nullptr;
      // Tag kinds: 0 cannot be tracked, 1 has an identity but no partner, 2 has a partner whose
      // position is stored in px, py, pz.
      if (tag) tag->view = int8_t(v), tag->kind = p.key[k] && p.cz[k] >= 1.0f ? 1 : 0;
      if (!p.key[k] || p.cz[k] < 1.0f) continue;
      // Index 0 sorts before any other entry of the same key, so a repeated key resolves to its
      // first vertex in b.
      auto it = std::lower_bound(bkeys.begin(), bkeys.end(), std::make_pair(p.key[k], 0u));
      if (it == bkeys.end() || it->first != p.key[k]) continue;
      const FgPrim& q = b->items[it->second / 3];
      const int qk = int(it->second % 3);
      if (tag) tag->kind = 2, tag->px = q.cx[qk], tag->py = q.cy[qk], tag->pz = q.cz[qk];
      Pair pr{{p.cx[k], p.cy[k], p.cz[k]}, {q.cx[qk], q.cy[qk], q.cz[qk]}, i * 3 + k, p.key[k], true};
      pairs[v].push_back(pr);
    }
  }

  int best = -1;
  std::vector<double> res, sorted;
  for (int v = 0; v < fit->views; v++) {
    FgCamView& w = fit->view[v];
    std::vector<Pair>& ps = pairs[v];
    // One pair per identity: the same vertex recurs in every triangle that uses it.
    std::sort(ps.begin(), ps.end(), [](const Pair& x, const Pair& y) { return x.key < y.key; });
    ps.erase(std::unique(ps.begin(), ps.end(), [](const Pair& x, const Pair& y) { return x.key == y.key; }),
             ps.end());
    w.pairs = uint32_t(ps.size());
    fit->pairs += w.pairs;
    if (int(ps.size()) < params->min_pairs) continue;
    double q[4] = {1, 0, 0, 0}, t[3] = {0, 0, 0};
    res.resize(ps.size());
    // Residuals are taken for all pairs, also those dropped before, so a vertex can return once
    // the motion improves. The loop ends early when no pair changes sides.
    for (int round = 0; round < 3; round++) {
      if (!rigid_fit(ps, q, t)) break;
      for (size_t i = 0; i < ps.size(); i++) res[i] = residual(ps[i], q, t);
      sorted.assign(res.begin(), res.end());
      std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
      const double med = sorted[sorted.size() / 2];
      bool changed = false;
      for (size_t i = 0; i < ps.size(); i++) {
        // Three times the median adapts to the noise, while the depth term stops a nearly perfect
        // fit from dropping good vertices. With a median of 0.5 at depth 100 the limit is max(1.5,
        // 2.02) = 2.02.
        const double tol = std::max(3.0 * med, double(params->inlier_tol) * (std::fabs(ps[i].b[2]) + 1.0));
        const bool in = res[i] <= tol;
        changed |= in != ps[i].in;
        ps[i].in = in;
      }
      if (!changed) break;
    }
    // The verdict counts only vertices the motion explains to within the
    // tolerance: a trimmed fit of mostly moving geometry explains little.
    uint32_t inl = 0;
    if (rigid_fit(ps, q, t))
      for (Pair& p : ps) {
        p.in = residual(p, q, t) <= double(params->inlier_tol) * (std::fabs(p.b[2]) + 1.0);
        inl += p.in;
      }
    w.inliers = inl;
    fit->inliers += inl;
    if (inl < uint32_t(params->min_pairs) || inl < params->min_inlier_share * float(ps.size())) continue;
    // The inlier set has just changed, so the published motion is fitted again from those vertices
    // alone.
    if (!rigid_fit(ps, q, t)) continue;
    w.valid = 1;
    w.score = float(inl) / float(ps.size());
    for (int k = 0; k < 4; k++) w.q[k] = float(q[k]);
    for (int k = 0; k < 3; k++) w.t[k] = float(t[k]);
    // The view with the most inliers wins, not the one with the best score; on a tie the earlier
    // view stays.
    if (best < 0 || inl > fit->view[best].inliers) best = v;
  }
  for (int v = 0; v < fit->views; v++)
    if (fit->view[v].x0 > fit->view[v].x1) fit->view[v].x0 = fit->view[v].y0 = fit->view[v].x1 = fit->view[v].y1 = 0;
  if (best < 0) {
    reject(fit, fit->pairs == 0 ? "no shared vertices" : "too few inliers");
    return 0;
  }
  std::memcpy(fit->q, fit->view[best].q, sizeof fit->q);
  std::memcpy(fit->t, fit->view[best].t, sizeof fit->t);
  fit->ok = 1;
  fit->reason[0] = 0;
  return 1;
}

// ---- Placement ------------------------------------------------------------

namespace {

// The rotation q scaled to a fraction of its angle (slerp from identity).
void quat_pow(const float q[4], double f, double out[4]) {
  const double w = std::clamp<double>(q[0], -1.0, 1.0);
  const double half = std::acos(w);
  const double s = std::sin(half);
  if (s < 1e-9) {
    out[0] = 1, out[1] = out[2] = out[3] = 0;
    return;
  }
  const double nh = half * f, k = std::sin(nh) / s;
  out[0] = std::cos(nh), out[1] = q[1] * k, out[2] = q[2] * k, out[3] = q[3] * k;
}

}  // namespace

// Writes the screen positions of a's vertices moved by fraction of the fitted motion. fit and tags
// must come from fg_cam_fit on the same list, and xs and ys need 3 entries per primitive. The
// source positions are copied first, so the output is complete even when no motion applies.
int fg_cam_place(const FgPrimList* a, FgCamFit* fit, const FgVertexTag* tags, double fraction, float* xs, float* ys,
                 float* margins) {
  if (margins) std::memset(margins, 0, sizeof(float) * 4 * kFgMaxViews);
  fit->place_camera = fit->place_object = fit->place_neighbour = fit->place_unchanged = 0;
  fit->clamped = fit->guessed = 0;
  if (!a) return fit->ok;
  for (uint32_t i = 0; i < a->count; i++)
    for (int k = 0; k < 3; k++) xs[i * 3 + k] = a->items[i].sx[k], ys[i * 3 + k] = a->items[i].sy[k];
  if (!fit->ok || !(fraction >= 0 && fraction < 1)) return fit->ok;

  double rq[kFgMaxViews][4];
  for (int v = 0; v < fit->views; v++) quat_pow(fit->view[v].q, fraction, rq[v]);
  double sdx[kFgMaxViews] = {}, sdy[kFgMaxViews] = {};
  uint32_t sn[kFgMaxViews] = {};
  uint32_t tried = 0, through = 0;
  auto view_of = [fit](uint32_t id) {
    for (int v = 0; v < fit->views; v++)
      if (fit->view[v].id == id) return v;
    return -1;
  };
  for (uint32_t i = 0; i < a->count; i++) {
    const FgPrim& p = a->items[i];
    const int v = view_of(p.rect_hash);
    bool moved[3] = {};
    float dx[3] = {}, dy[3] = {};
    for (int k = 0; k < 3; k++) {
      if (v < 0 || !fit->view[v].valid || !p.key[k] || p.cz[k] < 1.0f) continue;
      const FgCamView& w = fit->view[v];
      const double pa[3] = {p.cx[k], p.cy[k], p.cz[k]};
      double np[3];
      const FgVertexTag* tag = tags ? &tags[i * 3 + k] : nullptr;
      bool object = false;
      if (tag && tag->kind == 2) {
        // A vertex the camera does not explain moves on its own path.
        double full[4] = {w.q[0], w.q[1], w.q[2], w.q[3]}, cr[3];
        quat_rotate(full, pa, cr);
        const double ex = cr[0] + w.t[0] - tag->px, ey = cr[1] + w.t[1] - tag->py, ez = cr[2] + w.t[2] - tag->pz;
        // At depth 99 a vertex may miss its partner by 4 units before it counts as an object and
        // moves straight towards that partner.
        object = std::sqrt(ex * ex + ey * ey + ez * ez) > 0.04 * (std::fabs(tag->pz) + 1.0);
      }
      if (object) {
        np[0] = pa[0] + fraction * (tag->px - pa[0]);
        np[1] = pa[1] + fraction * (tag->py - pa[1]);
        np[2] = pa[2] + fraction * (tag->pz - pa[2]);
      } else {
        quat_rotate(rq[v], pa, np);
        for (int c = 0; c < 3; c++) np[c] += fraction * w.t[c];
        tried++;
      }
      // Too close to project. The corner stays unmoved here and can still follow its neighbours
      // below; only camera-driven ones count towards refusing the frame.
      if (np[2] < 1.0) {
        fit->clamped++;
        if (!object) through++;
        continue;
      }
      // Adds the difference of two projections, so any fixed screen offset cancels. With h = 300,
      // depth 100 and x going from 10 to 12, the shift is 300 * (0.12 - 0.10) = 6.
      dx[k] = float(p.h[k] * (np[0] / np[2] - pa[0] / pa[2]));
      dy[k] = float(p.h[k] * (np[1] / np[2] - pa[1] / pa[2]));
      xs[i * 3 + k] += dx[k];
      ys[i * 3 + k] += dy[k];
      moved[k] = true;
      if (object) {
        fit->place_object++;
      } else {
        fit->place_camera++;
        sdx[v] += dx[k], sdy[v] += dy[k], sn[v]++;
      }
    }
    const int nm = moved[0] + moved[1] + moved[2];
    float mdx = 0, mdy = 0;
    for (int k = 0; k < 3; k++)
      if (moved[k]) mdx += dx[k], mdy += dy[k];
    for (int k = 0; k < 3; k++) {
      if (moved[k]) continue;
      // Two corners that moved by 4 and 6 carry the third by 5, which keeps the triangle from
      // being stretched.
      if (nm > 0) {  // an untracked corner follows its triangle's tracked ones
        xs[i * 3 + k] += mdx / nm;
        ys[i * 3 + k] += mdy / nm;
        fit->place_neighbour++;
        fit->guessed++;
      } else {
        fit->place_unchanged++;
      }
    }
  }
  if (margins)
    for (int v = 0; v < fit->views; v++) {
      if (!sn[v]) continue;
      // The mean shift of the camera-driven vertices estimates the uncovered border: a shift of 3,
      // -2 gives margins 3, 0, 0, 2.
      const float mx = float(sdx[v] / sn[v]), my = float(sdy[v] / sn[v]);
      float* m = margins + 4 * v;
      m[0] = mx > 0 ? mx : 0;   // moved right: the left edge shows nothing
      m[1] = my > 0 ? my : 0;
      m[2] = mx < 0 ? -mx : 0;
      m[3] = my < 0 ? -my : 0;
    }
  // Vertices passing behind the camera would be drawn torn: show no
  // in-between frame rather than a wrong one.
  if (tried > 0 && float(through) > fit->through_share * float(tried)) reject(fit, "camera passes through geometry");
  return fit->ok;
}

// ---- View transforms and HUD motion ---------------------------------------

namespace {

void quat_matrix(const double q[4], float m[9]) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                       2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
  for (int i = 0; i < 9; i++) m[i] = float(r[i]);
}

bool untracked(const FgPrim& p) { return !p.key[0] && !p.key[1] && !p.key[2]; }

// The primitive of b that a's untracked primitive p moved to: same hashes,
// every vertex within tol, not all unchanged; looked for among the next 8
// untracked primitives from the cursor, which only moves forward (HUD
// pieces are drawn in the same order every frame).
int hud_partner(const FgPrim& p, const FgPrimList* b, uint32_t* cursor, float tol) {
  // Only untracked primitives use up the search window, so a long run of tracked geometry between
  // HUD pieces does not end it.
  uint32_t seen = 0;
  for (uint32_t j = *cursor; j < b->count && seen < 8; j++) {
    const FgPrim& q = b->items[j];
    if (!untracked(q)) continue;
    seen++;
    if (q.hash != p.hash || q.rect_hash != p.rect_hash) continue;
    bool near = true, moved = false;
    for (int k = 0; k < 3; k++) {
      const float dx = q.sx[k] - p.sx[k], dy = q.sy[k] - p.sy[k];
      near &= std::fabs(dx) <= tol && std::fabs(dy) <= tol;
      moved |= dx != 0 || dy != 0;
    }
    if (near && moved) {
      *cursor = j + 1;
      return int(j);
    }
  }
  return -1;
}

}  // namespace

// The motion from source to partner scaled to 1 - phase: phase 0 gives all of it, phase 0.25 three
// quarters. A view whose fit failed still holds the identity and zero translation, so it yields no
// motion. On a bad view index m and t stay unwritten.
int fg_view_affine(const FgCamFit* fit, int view, double phase, float m[9], float t[3]) {
  if (!fit || view < 0 || view >= fit->views) return 0;
  const FgCamView& v = fit->view[view];
  const double s = 1.0 - phase;
  double q[4];
  quat_pow(v.q, s, q);
  quat_matrix(q, m);
  for (int k = 0; k < 3; k++) t[k] = float(v.t[k] * s);
  return 1;
}

int fg_view_affine_older(const FgCamFit* fit, int view, double phase, float m[9], float t[3]) {
  if (!fit || view < 0 || view >= fit->views) return 0;
  const FgCamView& v = fit->view[view];
  // The inverse motion (partner to source) scaled to phase of its way.
  const float qi[4] = {v.q[0], -v.q[1], -v.q[2], -v.q[3]};
  const double qd[4] = {qi[0], qi[1], qi[2], qi[3]};
  double ti[3];
  const double tv[3] = {v.t[0], v.t[1], v.t[2]};
  // Inverting b = R a + t gives a = R' b - R' t with R' the inverse rotation; ti is R' t, which is
  // why the translation is negated below.
  quat_rotate(qd, tv, ti);
  double q[4];
  quat_pow(qi, phase, q);
  quat_matrix(q, m);
  for (int k = 0; k < 3; k++) t[k] = float(-ti[k] * phase);
  return 1;
}

// Flags the small untracked primitives of a that moved in b; flags needs one byte per primitive.
void fg_hud_match(const FgPrimList* a, const FgPrimList* b, float tol, uint8_t* flags) {
  if (!a || !flags) return;
  std::memset(flags, 0, a->count);
  if (!b) return;
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < a->count; i++) {
    const FgPrim& p = a->items[i];
    if (!untracked(p)) continue;
    if (hud_partner(p, b, &cursor, tol) < 0) continue;
    const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
    const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
    // The size test follows the match so that larger pieces still advance the cursor and keep both
    // lists in step.
    if (w <= 48 && h <= 48) flags[i] = 1;
  }
}

// Overwrites the positions of matched HUD primitives only, so xs and ys must already be filled. A
// corner going from 100 to 110 lands on 102.5 at x = 0.25. Stationary or unmatched pieces keep
// what the arrays held.
void fg_hud_lerp(const FgPrimList* src, const FgPrimList* other, double x, float* xs, float* ys, float threshold) {
  if (!src || !other || !(x > 0 && x < 1)) return;
  uint32_t cursor = 0;
  for (uint32_t i = 0; i < src->count; i++) {
    const FgPrim& p = src->items[i];
    if (!untracked(p)) continue;
    const int j = hud_partner(p, other, &cursor, threshold);
    if (j < 0) continue;
    const FgPrim& q = other->items[j];
    for (int k = 0; k < 3; k++) {
      xs[i * 3 + k] = float(p.sx[k] + x * (q.sx[k] - p.sx[k]));
      ys[i * 3 + k] = float(p.sy[k] + x * (q.sy[k] - p.sy[k]));
    }
  }
}
