// Projection capture and replay. Capture is an append into an array reserved
// at creation, so the hook allocates nothing; replay is one lookup in a
// chained hash table (built once per capture end, also reserved at creation)
// and a short scan of the records with the same key. A recurring command is
// recognised only when its caller, inputs and current matrix all match, so a
// pass that draws something new is never bent by another object's motion.
#include "runtime/gpu/projection_capture.h"

#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/gte/gte.h"

#include <cstdlib>
#include <cstring>

namespace {

// Marks both an empty slot head and the end of a chain. It can't collide with a record index,
// because capacity stops at kProjectionMaxCapacity (262144).
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kKeyBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kKeyPrime = 0x100000001B3ull;
constexpr double kReplayMaxAngle = 1.2;  // radians; a faster turn is a cut, not motion
constexpr uint32_t kFnRtps = 0x01, kFnRtpt = 0x30;

}  // namespace

// Two record arrays that swap roles at each capture begin. The key map and used[] serve one array
// at a time: `previous` while capture end pairs, then `current` for replay.
struct ProjectionHistory {
  ProjectionHistory* next;
  uint32_t capacity;
  Projection* current;
  uint32_t current_count;
  Projection* previous;
  uint32_t previous_count;
  // Key map: open addressing over `slots` heads, records chained in order through chain[].
  uint32_t slot_mask;
  // Meaningful only where slot_head of the same slot is not kNone, so clearing the heads is enough
  // to empty the map.
  uint64_t* slot_key;
  uint32_t* slot_head;
  uint32_t* chain;
  uint8_t* used;
  ProjectionStats stats;
  uint8_t capturing, replaying, pairable;
  double phase;
};

namespace {

ProjectionHistory* s_histories = nullptr;
ProjectionHistory* s_active = nullptr;

uint64_t mix(uint64_t h, uint32_t v) { return (h ^ v) * kKeyPrime; }

// The matrix stays out of the key, so one vertex drawn under several matrices lands in a single
// chain and the callers choose among those records.
uint64_t record_key(const Projection& p) {
  uint64_t h = kKeyBasis;
  h = mix(h, p.caller);
  h = mix(h, p.command);
  h = mix(h, p.v0[0]);
  h = mix(h, p.v0[1]);
  if ((p.command & 0x3F) == kFnRtpt)
    for (uint32_t v : p.v12) h = mix(h, v);
  return h;
}

void take_hook(ProjectionHistory* h) {
  s_active = h;
  g_psx_projection_command = psx_projection_command;
}

// The ownership test keeps one history's end or reset from unhooking another that has taken the
// hook since.
void drop_hook_if_owned(ProjectionHistory* h) {
  if (s_active != h) return;
  s_active = nullptr;
  g_psx_projection_command = nullptr;
}

void map_clear(ProjectionHistory* h) {
  for (uint32_t i = 0; i <= h->slot_mask; i++) h->slot_head[i] = kNone;
}

// Linear probing that ends at the key's slot or at the first empty one. It must meet one of them,
// since a map holds at most `capacity` keys in at least twice as many slots.
uint32_t map_slot(const ProjectionHistory* h, uint64_t key) {
  uint32_t i = (uint32_t)(key ^ (key >> 32)) & h->slot_mask;
  while (h->slot_head[i] != kNone && h->slot_key[i] != key) i = (i + 1) & h->slot_mask;
  return i;
}

// Maps every key of `records` to its records, in order.
void map_build(ProjectionHistory* h, const Projection* records, uint32_t count) {
  map_clear(h);
  // Walks backwards because records are pushed at the head. With records 2 and 5 sharing a key, 5
  // goes in first, then chain[2] = 5 and the head is 2, so lookups see capture order.
  for (uint32_t n = count; n-- > 0;) {
    uint32_t s = map_slot(h, records[n].key);
    h->slot_key[s] = records[n].key;
    h->chain[n] = h->slot_head[s];
    h->slot_head[s] = n;
  }
}

uint32_t map_first(const ProjectionHistory* h, uint64_t key) { return h->slot_head[map_slot(h, key)]; }

// Settles hash collisions: an equal key only nominates a record.
bool same_inputs(const Projection& a, const Projection& b) {
  return a.caller == b.caller && a.command == b.command && std::memcmp(a.v0, b.v0, sizeof a.v0) == 0 &&
         std::memcmp(a.v12, b.v12, sizeof a.v12) == 0;
}

bool same_matrix(const PsxGuestMatrix& a, const PsxGuestMatrix& b) {
  for (int i = 0; i < 9; i++)
    if (a.m[i] != b.m[i]) return false;
  return a.t[0] == b.t[0] && a.t[1] == b.t[1] && a.t[2] == b.t[2];
}

void read_record(const CPUState* ctx, uint32_t command, Projection* p) {
  // The zero fill matters for RTPS, which leaves v12 unset although same_inputs compares it.
  std::memset(p, 0, sizeof *p);
  const uint32_t* d = ctx->gte_data;
  const uint32_t* c = ctx->gte_ctrl;
  p->v0[0] = d[0];
  p->v0[1] = d[1] & 0xFFFFu;
  if ((command & 0x3F) == kFnRtpt) {
    p->v12[0] = d[2];
    p->v12[1] = d[3] & 0xFFFFu;
    p->v12[2] = d[4];
    p->v12[3] = d[5] & 0xFFFFu;
  }
  // Dropping the top three bits makes address mirrors equal: 0x80012340 and 0x00012340 both give
  // 0x00012340.
  p->caller = ctx->r[31] & 0x1FFFFFFFu;
  p->command = command;
  for (int i = 0; i < 4; i++) {
    // Two signed 16-bit elements share a control word, low half first: 0x0800F000 yields -4096 and
    // then 2048.
    p->current.m[2 * i] = (int16_t)(c[i] & 0xFFFFu);
    p->current.m[2 * i + 1] = (int16_t)(c[i] >> 16);
  }
  p->current.m[8] = (int16_t)(c[4] & 0xFFFFu);
  for (int i = 0; i < 3; i++) p->current.t[i] = (int32_t)c[5 + i];
  p->key = record_key(*p);
}

void write_matrix(CPUState* ctx, const PsxGuestMatrix& m) {
  uint32_t* c = ctx->gte_ctrl;
  // Going through uint16_t stops a negative low element from sign-extending over its neighbour in
  // the upper half.
  for (int i = 0; i < 4; i++) c[i] = (uint16_t)m.m[2 * i] | (uint32_t)(uint16_t)m.m[2 * i + 1] << 16;
  c[4] = (uint32_t)(int32_t)m.m[8];
  for (int i = 0; i < 3; i++) c[5 + i] = (uint32_t)m.t[i];
}

// Leaves the history as if no frame had been captured. With pairable at 0, the next capture end
// pairs nothing and only supplies the records for the one after it.
void clear_history(ProjectionHistory* h) {
  drop_hook_if_owned(h);
  h->current_count = 0;
  h->previous_count = 0;
  map_clear(h);
  std::memset(h->used, 0, h->capacity);
  h->stats = ProjectionStats{};
  h->capturing = h->replaying = h->pairable = 0;
}

void free_history(ProjectionHistory* h) {
  std::free(h->current);
  std::free(h->previous);
  std::free(h->slot_key);
  std::free(h->slot_head);
  std::free(h->chain);
  std::free(h->used);
  std::free(h);
}

}  // namespace

ProjectionHistory* psx_projection_create(uint32_t capacity) {
  if (capacity < 1 || capacity > kProjectionMaxCapacity) return nullptr;
  ProjectionHistory* h = (ProjectionHistory*)std::calloc(1, sizeof(ProjectionHistory));
  if (!h) return nullptr;
  // A power of two lets slot_mask replace a modulo. Capacity 3 needs at least 6 slots and gets 8,
  // so the mask is 7.
  uint32_t slots = 2;
  while (slots < 2 * capacity) slots <<= 1;
  h->capacity = capacity;
  h->slot_mask = slots - 1;
  h->current = (Projection*)std::calloc(capacity, sizeof(Projection));
  h->previous = (Projection*)std::calloc(capacity, sizeof(Projection));
  h->slot_key = (uint64_t*)std::calloc(slots, sizeof(uint64_t));
  h->slot_head = (uint32_t*)std::calloc(slots, sizeof(uint32_t));
  h->chain = (uint32_t*)std::calloc(capacity, sizeof(uint32_t));
  h->used = (uint8_t*)std::calloc(capacity, 1);
  if (!h->current || !h->previous || !h->slot_key || !h->slot_head || !h->chain || !h->used) {
    free_history(h);
    return nullptr;
  }
  // The zeroed heads from calloc would otherwise name record 0 in every slot.
  map_clear(h);
  h->phase = 1.0;
  h->next = s_histories;
  s_histories = h;
  return h;
}

void psx_projection_destroy(ProjectionHistory* h) {
  if (!h) return;
  // Releases the hook before the memory goes, so that psx_projection_command can't reach a freed
  // history through s_active.
  psx_projection_invalidate(h);
  for (ProjectionHistory** p = &s_histories; *p; p = &(*p)->next)
    if (*p == h) {
      *p = h->next;
      break;
    }
  free_history(h);
}

void psx_projection_invalidate(ProjectionHistory* h) {
  if (h) clear_history(h);
}

void psx_projection_reset_session() {
  for (ProjectionHistory* h = s_histories; h; h = h->next) clear_history(h);
  s_active = nullptr;
  g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(ProjectionHistory* h) {
  if (!h || g_psx_render_pass_active) return;
  // Swapping pointers turns the last capture into the previous frame without copying; the older
  // array is then overwritten from index 0.
  Projection* t = h->previous;
  h->previous = h->current;
  h->previous_count = h->current_count;
  h->current = t;
  h->current_count = 0;
  h->capturing = 1;
  h->replaying = 0;
  h->stats = ProjectionStats{};
  take_hook(h);
}

// Pairs greedily in capture order: each record takes the closest unused record of the frame before
// that has the same inputs, then must pass the distance and blend tests. The map is finally
// rebuilt over the current records for replay.
void psx_projection_capture_end(ProjectionHistory* h, int32_t frame_distance, double max_distance_per_frame) {
  if (!h) return;
  h->capturing = 0;
  drop_hook_if_owned(h);
  h->stats.captured = h->current_count;
  map_clear(h);
  const bool dropped = h->stats.dropped != 0;
  if (!h->pairable || frame_distance < 1 || frame_distance > 8 || dropped) {
    for (uint32_t i = 0; i < h->current_count; i++) h->current[i].paired = 0;
    h->stats.unmatched += h->current_count;
  } else {
    map_build(h, h->previous, h->previous_count);
    std::memset(h->used, 0, h->previous_count);
    // A limit per axis, not a length: 2 frames at 100.0 each allow 200 units on x, y and z
    // separately.
    const double allowed = frame_distance * max_distance_per_frame;
    for (uint32_t i = 0; i < h->current_count; i++) {
      Projection& c = h->current[i];
      c.paired = 0;
      uint32_t best = kNone;
      double best_score = 0.0;
      for (uint32_t n = map_first(h, c.key); n != kNone; n = h->chain[n]) {
        const Projection& p = h->previous[n];
        if (h->used[n] || !same_inputs(p, c)) continue;
        double score = 0.0;
        for (int k = 0; k < 3; k++) {
          double d = (double)c.current.t[k] - p.current.t[k];
          score += d * d;
        }
        for (int k = 0; k < 9; k++) {
          // Scales rotation differences against translation: an element that differs by 160 weighs
          // as much as a translation component that differs by 10.
          double d = ((double)c.current.m[k] - p.current.m[k]) / 16.0;
          score += d * d;
        }
        // The strict comparison gives ties to the earlier record, so identical draws pair in
        // order.
        if (best == kNone || score < best_score) best = n, best_score = score;
      }
      if (best == kNone) {
        h->stats.unmatched++;
        continue;
      }
      // Claimed before the tests below, so a rejected pair still uses up its earlier record.
      h->used[best] = 1;
      c.previous = h->previous[best].current;
      bool ok = true;
      for (int k = 0; k < 3; k++)
        if ((double)std::llabs((long long)c.current.t[k] - c.previous.t[k]) > allowed) ok = false;
      PsxGuestMatrix mid;
      // A trial blend whose matrix is thrown away; only its return value decides whether the pair
      // may be replayed.
      if (ok) ok = psx_motion_blend_matrix(&c.previous, &c.current, 0.5, kReplayMaxAngle, &mid) == 1;
      if (ok) {
        c.paired = 1;
        h->stats.paired++;
        if (!same_matrix(c.previous, c.current)) h->stats.moving++;
      } else {
        h->stats.rejected++;
      }
    }
  }
  // An incomplete list must not serve as the next frame's partner, so one overflow costs the
  // pairing of two captures.
  h->pairable = !dropped && h->current_count > 0;
  map_build(h, h->current, h->current_count);
}

void psx_projection_replay_begin(ProjectionHistory* h, uint32_t phase) {
  if (!h || !g_psx_render_pass_active) return;
  h->replaying = 1;
  h->capturing = 0;
  // Lets the same capture be replayed again for another phase.
  std::memset(h->used, 0, h->current_count);
  h->stats.replaced = 0;
  // Fixed point to fraction: 32768 becomes 0.5.
  h->phase = (phase > 65536u ? 65536u : phase) / 65536.0;
  take_hook(h);
}

void psx_projection_replay_end(ProjectionHistory* h) {
  if (!h) return;
  h->replaying = 0;
  drop_hook_if_owned(h);
}

void psx_projection_stats(const ProjectionHistory* h, ProjectionStats* out) {
  if (!out) return;
  *out = h ? h->stats : ProjectionStats{};
}

int psx_projection_command(CPUState* ctx, uint32_t command, int) {
  ProjectionHistory* h = s_active;
  if (!h) {
    // The history this hook served has gone away.
    g_psx_projection_command = nullptr;
    return 0;
  }
  const uint32_t fn = command & 0x3F;
  if (fn != kFnRtps && fn != kFnRtpt) return 0;
  if (h->replaying && !g_psx_render_pass_active) {
    h->replaying = 0;
    drop_hook_if_owned(h);
    return 0;
  }
  Projection rec;
  read_record(ctx, command, &rec);
  if (h->capturing && !g_psx_render_pass_active) {
    if (h->current_count >= h->capacity) h->stats.dropped++;
    else h->current[h->current_count++] = rec;
    return 0;
  }
  if (!h->replaying || !g_psx_render_pass_active) return 0;
  for (uint32_t n = map_first(h, rec.key); n != kNone; n = h->chain[n]) {
    Projection& p = h->current[n];
    if (h->used[n] || !same_inputs(p, rec) || !same_matrix(p.current, rec.current)) continue;
    // Claimed even when nothing is replaced, so a repeated identical command moves on to the next
    // record in the chain.
    h->used[n] = 1;
    if (!p.paired || same_matrix(p.previous, p.current)) return 0;
    PsxGuestMatrix m;
    psx_motion_blend_matrix(&p.previous, &p.current, h->phase, kReplayMaxAngle, &m);
    write_matrix(ctx, m);
    h->stats.replaced++;
    return 1;
  }
  return 0;
}
