// Bookkeeping around projected vertices: the timeline generation that says
// when earlier precise data stops belonging to the machine state, speculative
// spans and the replay sandbox (the GTE computes but leaves no side effect),
// the geometry-correction table (unclamped 16.16 position of the vertex last
// projected to each screen position), the frame-generation source table
// (which guest code and model vertex produced each screen position), and the
// checkpoints render passes use to roll the table and the timeline back.
//
// Both tables are flat arrays indexed by screen position, so a projected
// vertex costs one store. The generation number invalidates the whole
// geometry table at once; it is cleared only when the generation wraps.
// Allocation failure switches a feature off (or makes a checkpoint lossy,
// which later forces a generation advance); nothing is reported.
#include <cstdlib>
#include <cstring>

#include "runtime/core/psx_cpu.h"
#include "runtime/checksum/fnv1a.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/pgxp.h"

namespace Tolvane::GTE {

// Decides when precise vertex data may be recorded, found again or rolled back. Projected vertices
// enter through the two note functions and leave through the lookups, both addressed by the packed
// screen word. A geometry cell counts only while its generation equals the current one, so
// advancing the number empties the table without touching it; 0 is kept for cells never written.
// While a checkpoint is open, a cell's old content is logged before its first change, and the
// outermost rollback puts it back. Speculative spans and checkpoints nest and need paired calls;
// the replay sandbox does not nest.
uint32_t s_geom_generation = 1;
uint32_t s_speculative_depth = 0;
// Remembers an invalidation requested inside a speculative span until the outermost span ends.
static bool s_speculative_timeline_invalidated = false;
uint32_t s_gte_replay_sandbox = 0;
static uint32_t s_gte_replay_saved_caller_ra = 0;
uint32_t s_geom_enabled = 0;

// x and y are the unclamped 16.16 position. ambiguous is set once two different positions fall on
// the same pixel within one generation.
struct GeomCell {
  int32_t x, y;
  uint32_t generation;
  uint32_t ambiguous;
};
static_assert(sizeof(GeomCell) == 16, "geometry cell size");

// Covers -1024 to 1023 on both axes. That is 4,194,304 cells, or 64 MiB of geometry cells.
static constexpr uint32_t kGridSide = 2048;
static constexpr size_t kGridCells = size_t(kGridSide) * kGridSide;

static GeomCell* s_geom_cache = nullptr;
static uint32_t s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

struct JournalEntry {
  GeomCell* cell;
  GeomCell old;
};
static uint32_t s_gck_depth = 0;
// One bit per cell, set once the cell is in the log, so each cell is logged at most once per
// checkpoint.
static uint8_t* s_gck_bits = nullptr;
static JournalEntry* s_gck_log = nullptr;
static size_t s_gck_n = 0, s_gck_cap = 0;
static GeomCell* s_gck_cache = nullptr;
static uint32_t s_gck_generation = 0, s_gck_spec_depth = 0;
static bool s_gck_spec_invalidated = false;
static uint32_t s_gck_lossy = 0;

// primary and secondary are sequence numbers of ring entries, not indices, with 0 for none. They
// hold two distinct model positions seen at this pixel in one frame.
struct FgCell {
  uint32_t primary, secondary, stamp;  // stamp: frame * 2, bit 0 = conflict
};
struct FgEntry {
  uint32_t seq, hash, address;
  int32_t x, y, z, hs;
};
// Must stay a power of two, because sequence numbers are masked to find their slot. An entry lives
// until 131072 later notes have overwritten it.
static constexpr uint32_t kFgRingEntries = 131072;
static FgCell* s_fgsrc = nullptr;
static FgEntry* s_fgsrc_ring = nullptr;
static uint32_t s_fgsrc_seq = 0;

static inline bool in_grid(int32_t sx, int32_t sy) {
  return sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023;
}
// (-1024,-1024) maps to 0 and (0,0) to 1024 * 2048 + 1024 = 2098176. Callers check in_grid first.
static inline size_t cell_index(int32_t sx, int32_t sy) {
  return size_t(sy + 1024) * kGridSide + size_t(sx + 1024);
}

static void clear_nclip_flags() {
  s_nclip_last_precise_valid = false;
  s_nclip_last_zero_safe = false;
  s_nclip_previous_precise_valid = false;
}

// Makes every recorded cell stale and drops the NCLIP signs. On wrap to 0 the table is cleared, as
// old cells could otherwise match a reused number, and counting restarts at 1.
static void advance_generation() {
  clear_nclip_flags();
  if (++s_geom_generation == 0) {
    if (s_geom_cache) std::memset(s_geom_cache, 0, kGridCells * sizeof(GeomCell));
    s_geom_generation = 1;
  }
}

// Saves a cell before it is overwritten, so it must run ahead of the write. If the table differs
// from the one seen at the checkpoint, or memory runs out, it marks the log lossy and rollback
// discards the whole generation instead.
static void journal_cell(GeomCell* cell) {
  if (s_gck_cache != s_geom_cache || !s_gck_bits) {
    s_gck_lossy = 1;
    return;
  }
  const size_t index = size_t(cell - s_geom_cache);
  uint8_t& byte = s_gck_bits[index >> 3];
  const uint8_t bit = uint8_t(1u << (index & 7));
  if (byte & bit) return;
  if (s_gck_n == s_gck_cap) {
    const size_t cap = s_gck_cap ? s_gck_cap * 2 : 0x4000;
    void* grown = std::realloc(s_gck_log, cap * sizeof(JournalEntry));
    // A failed realloc leaves the old log intact, so the entries already saved can still be
    // restored.
    if (!grown) {
      s_gck_lossy = 1;
      return;
    }
    s_gck_log = static_cast<JournalEntry*>(grown);
    s_gck_cap = cap;
  }
  // Marked only once there is room for the entry; a cell marked but not logged would never be
  // restored.
  byte |= bit;
  s_gck_log[s_gck_n++] = JournalEntry{cell, *cell};
}

void gte_geometry_note_vertex(int32_t x, int32_t y, uint32_t sxy2) {
  if (s_gte_replay_sandbox || s_speculative_depth || !s_geom_enabled || !s_geom_cache) return;
  if (!pgxp_position_fallback()) return;
  const int32_t sx = int16_t(sxy2), sy = int16_t(sxy2 >> 16);
  // Leaves out the clamp limits, where many different positions collapse onto one screen value.
  if (sx < -1023 || sx > 1022 || sy < -1023 || sy > 1022) return;
  GeomCell* cell = &s_geom_cache[cell_index(sx, sy)];
  if (s_gck_depth) journal_cell(cell);
  // A second vertex at the same position changes nothing. One at x = 100.75 after 100.25 shares
  // the pixel, so the cell turns ambiguous until the generation moves on.
  if (cell->generation == s_geom_generation) {
    if (cell->x != x || cell->y != y) cell->ambiguous = 1;
  } else {
    *cell = GeomCell{x, y, s_geom_generation, 0};
  }
}

// Succeeds only for a cell of the current generation with a single known position. The outputs are
// written on success only, and count keeps probes out of the statistics.
static int geometry_lookup(uint32_t sxy, int32_t* x_out, int32_t* y_out, bool count) {
  if (s_speculative_depth || !s_geom_enabled || !s_geom_cache) return 0;
  const int32_t sx = int16_t(sxy), sy = int16_t(sxy >> 16);
  if (!in_grid(sx, sy)) return 0;
  if (count) s_geom_lookups++;
  const GeomCell& cell = s_geom_cache[cell_index(sx, sy)];
  if (cell.generation != s_geom_generation) {
    if (count) s_geom_miss_unrec++;
    return 0;
  }
  if (cell.ambiguous) {
    if (count) s_geom_miss_ambig++;
    return 0;
  }
  if (x_out) *x_out = cell.x;
  if (y_out) *y_out = cell.y;
  if (count) s_geom_hits++;
  return 1;
}

bool gte_fg_source_present() { return s_fgsrc != nullptr; }

// A slot reused by a later note carries another sequence number, which shows that the old entry is
// gone.
static inline bool fg_live(uint32_t seq) {
  return seq != 0 && s_fgsrc_ring[seq & (kFgRingEntries - 1)].seq == seq;
}

// Treats two view-space positions as the same point if each axis differs by at most 2. The
// difference is taken in 64 bits so that it cannot overflow.
static inline bool fg_close(const FgEntry& a, const FgEntry& b) {
  auto near = [](int32_t p, int32_t q) {
    const int64_t d = int64_t(p) - q;
    return d >= -2 && d <= 2;
  };
  return near(a.x, b.x) && near(a.y, b.y) && near(a.z, b.z);
}

// Stores the vertex in the ring, then files its sequence number under the pixel. The first note of
// a frame replaces the cell; later ones join a close position, take the second place or mark a
// conflict.
void gte_fgsrc_note(const GTEState* s, uint32_t sxy, uint32_t addr, const int16_t* v) {
  if (!s_fgsrc) return;
  const int32_t sx = int16_t(sxy), sy = int16_t(sxy >> 16);
  if (!in_grid(sx, sy)) return;
  uint32_t seq = s_fgsrc_seq + 1;
  // Skips 0 on wrap, since 0 means no entry.
  if (seq == 0) seq = 1;
  s_fgsrc_seq = seq;

  FgEntry& e = s_fgsrc_ring[seq & (kFgRingEntries - 1)];
  uint32_t h = kFnv1aOffsetBasis;
  h = fnv1a32_word(h, addr);
  for (int k = 0; k < 3; k++) h = fnv1a32_word(h, uint32_t(uint16_t(v[k])));
  if (h == 0) h = 1;
  int32_t model[3];
  for (int i = 0; i < 3; i++) {
    const int16_t* row = &s->RT[i * 3];
    // The rotation has 12 fractional bits, so the translation is scaled to match. With a row of
    // (4096, 0, 0), a translation of 100 and x = 5 the result is (409600 + 20480) >> 12 = 105.
    const int64_t acc = int64_t(s->TR[i]) * 4096 + int64_t(row[0]) * v[0] +
                        int64_t(row[1]) * v[1] + int64_t(row[2]) * v[2];
    model[i] = int32_t(acc >> 12);
  }
  e = FgEntry{seq, h, addr, model[0], model[1], model[2], int32_t(gte_scaled_h(s->H))};

  FgCell& cell = s_fgsrc[cell_index(sx, sy)];
  // The added 1 keeps frame 0 apart from a zeroed cell, and the mask leaves room for the conflict
  // bit.
  const uint32_t frame = uint32_t(s_frame_count + 1) & 0x7FFFFFFFu;
  if ((cell.stamp >> 1) != frame) {
    cell = FgCell{seq, 0, frame * 2};
    return;
  }
  if (fg_live(cell.primary)) {
    const FgEntry& p = s_fgsrc_ring[cell.primary & (kFgRingEntries - 1)];
    if (fg_close(p, e)) {
      // The smaller hash represents a group of close positions, so the choice does not hang on
      // drawing order.
      if (h < p.hash) cell.primary = seq;
      return;
    }
  }
  if (cell.secondary != 0) {
    // An overwritten second entry can no longer be compared, so the pixel is marked as conflicting
    // rather than guessed at.
    if (!fg_live(cell.secondary)) {
      cell.stamp |= 1;
      return;
    }
    const FgEntry& q = s_fgsrc_ring[cell.secondary & (kFgRingEntries - 1)];
    if (!fg_close(q, e)) {
      cell.stamp |= 1;
      return;
    }
    if (!(h < q.hash)) return;
  }
  cell.secondary = seq;
}

}  // namespace Tolvane::GTE

using namespace Tolvane::GTE;

// The precision shadow is dropped at once, but inside a speculative span the generation waits for
// the end of the outermost one.
void gte_precision_timeline_invalidate() {
  pgxp_invalidate_all();
  if (s_speculative_depth) {
    s_speculative_timeline_invalidated = true;
    return;
  }
  advance_generation();
}

void gte_precision_speculative_begin() {
  if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = false;
  pgxp_suppress_begin();
}

// An end without a begin is ignored, which keeps the suppress calls paired.
void gte_precision_speculative_end() {
  if (s_speculative_depth == 0) return;
  pgxp_suppress_end();
  if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
    advance_generation();
    s_speculative_timeline_invalidated = false;
  }
}

// Returns 0 if a sandbox is already open. Such a caller must not call the end function, which
// would close the outer one.
int gte_replay_side_effects_begin() {
  if (s_gte_replay_sandbox) return 0;
  s_gte_replay_sandbox = 1;
  // Replayed code may change the caller address, so the end function puts this value back.
  s_gte_replay_saved_caller_ra = s_gte_caller_ra;
  pgxp_suppress_begin();
  return 1;
}

uint32_t gte_replay_side_effects_end() {
  const uint32_t previous = s_gte_replay_sandbox;
  if (previous) {
    pgxp_suppress_end();
    s_gte_caller_ra = s_gte_replay_saved_caller_ra;
    s_gte_replay_sandbox = 0;
  }
  return previous;
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

void gte_precision_store_word(CPUState*, uint32_t addr, uint32_t reg) {
  // Registers 12 to 15 are the screen coordinate FIFO, the only ones with a precise position to
  // pass on.
  if (!s_gte_replay_sandbox && reg >= 12 && reg <= 15) pgxp_store_gte_reg(addr, reg);
}

void gte_precision_invalidate_word() {}

int gte_precision_load_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z) {
  if (s_speculative_depth) return 0;
  return pgxp_load_precise_word(addr, word, x, y, z);
}

// Switching off keeps the table allocated for later. The generation advances either way, so cells
// from an earlier enabled period cannot match.
void gte_geometry_correction_set(int on) {
  s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
  if (on) {
    if (!s_geom_cache) {
      s_geom_cache = static_cast<GeomCell*>(std::calloc(kGridCells, sizeof(GeomCell)));
    }
    s_geom_enabled = s_geom_cache ? 1 : 0;
  } else {
    s_geom_enabled = 0;
  }
  advance_generation();
  gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled() { return int(s_geom_enabled); }
uint32_t gte_geometry_correction_hits() { return s_geom_hits; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrec,
                                   uint32_t* miss_ambig) {
  if (lookups) *lookups = s_geom_lookups;
  if (hits) *hits = s_geom_hits;
  if (miss_unrec) *miss_unrec = s_geom_miss_unrec;
  if (miss_ambig) *miss_ambig = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x_out, int32_t* y_out) {
  return geometry_lookup(sxy, x_out, y_out, true);
}

int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x_out, int32_t* y_out) {
  return geometry_lookup(sxy, x_out, y_out, false);
}

void gte_fg_source_set(int on) {
  if (on) {
    if (s_fgsrc) return;
    s_fgsrc = static_cast<FgCell*>(std::calloc(kGridCells, sizeof(FgCell)));
    s_fgsrc_ring = static_cast<FgEntry*>(std::calloc(kFgRingEntries, sizeof(FgEntry)));
    if (s_fgsrc && s_fgsrc_ring) return;
  }
  // Reached when switching off or when either allocation failed; both arrays go together, so a
  // non-null s_fgsrc implies a ring.
  std::free(s_fgsrc);
  std::free(s_fgsrc_ring);
  s_fgsrc = nullptr;
  s_fgsrc_ring = nullptr;
}

int gte_fg_source_enabled() { return s_fgsrc ? 1 : 0; }

int gte_fg_source_lookup(uint32_t sxy, uint32_t out[12]) {
  if (!s_fgsrc) return 0;
  const int32_t sx = int16_t(sxy), sy = int16_t(sxy >> 16);
  if (!in_grid(sx, sy)) return 0;
  const FgCell& cell = s_fgsrc[cell_index(sx, sy)];
  // A conflict hides the whole pixel, even if its primary entry is still good.
  if (cell.primary == 0 || (cell.stamp & 1)) return 0;
  // Undoes the 1 added by the note: a vertex noted in frame 10 is stamped 11, and in frame 12 its
  // age is 12 - 11 + 1 = 2. Ages up to 4 are accepted.
  const uint32_t age = (uint32_t(s_frame_count) - (cell.stamp >> 1) + 1) & 0x7FFFFFFFu;
  if (age > 4) return 0;
  int n = 0;
  for (uint32_t seq : {cell.primary, cell.secondary}) {
    // Overwritten entries are skipped and the records packed, so a lone secondary lands in the
    // first six words.
    if (!fg_live(seq)) continue;
    const FgEntry& e = s_fgsrc_ring[seq & (kFgRingEntries - 1)];
    uint32_t* o = out + 6 * n;
    o[0] = e.hash;
    o[1] = e.address;
    o[2] = uint32_t(e.x);
    o[3] = uint32_t(e.y);
    o[4] = uint32_t(e.z);
    o[5] = uint32_t(e.hs);
    n++;
  }
  return n;
}

void gte_precision_checkpoint_begin() {
  pgxp_checkpoint_begin();
  // Only the outermost checkpoint records the state; inner ones just count.
  if (s_gck_depth++ != 0) return;
  // Allocated once and kept. It starts clear each time because rollback resets the bits it used.
  if (s_geom_cache && !s_gck_bits) {
    s_gck_bits = static_cast<uint8_t*>(std::calloc(kGridCells / 8, 1));
  }
  s_gck_cache = s_geom_cache;
  s_gck_generation = s_geom_generation;
  s_gck_n = 0;
  s_gck_spec_depth = s_speculative_depth;
  s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

void gte_precision_checkpoint_rollback() {
  // Inner rollbacks only lower the depth; changes are undone when the outermost one ends.
  if (s_gck_depth != 0 && --s_gck_depth == 0) {
    for (size_t i = s_gck_n; i-- > 0;) {
      JournalEntry& j = s_gck_log[i];
      *j.cell = j.old;
      if (s_gck_bits && s_gck_cache) {
        const size_t index = size_t(j.cell - s_gck_cache);
        s_gck_bits[index >> 3] &= uint8_t(~(1u << (index & 7)));
      }
    }
    s_gck_n = 0;
    s_speculative_depth = s_gck_spec_depth;
    s_speculative_timeline_invalidated = s_gck_spec_invalidated;
    // The log is incomplete, so cells written since the checkpoint may remain. A new generation
    // makes them all stale.
    if (s_gck_lossy || s_gck_cache != s_geom_cache) {
      s_gck_lossy = 0;
      advance_generation();
    } else if (s_geom_generation < s_gck_generation) {
      clear_nclip_flags();
      // A number below the saved one means the counter wrapped and the table was cleared, so
      // counting goes on instead of returning to the old number.
      s_geom_generation = s_geom_generation + 1;
    } else {
      // Cells recorded before the checkpoint become valid again, while those written since have
      // their old content back.
      s_geom_generation = s_gck_generation;
    }
  }
  pgxp_checkpoint_rollback();
}
