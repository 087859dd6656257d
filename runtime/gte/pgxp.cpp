// PGXP precision shadow: the stores, the switches, the generation that
// invalidates every shadow at once, suppression, checkpoints, projective
// scopes, the mod request, per-session arming, statistics, rings and the
// debug readers. The CPU hooks that move shadows around are in
// pgxp_cpu.cpp; the GTE's feeding and the precise-vertex readers in
// pgxp_gte.cpp.
//
// State: register shadows (s_gpr with HI and LO, s_gte, s_gtc and their
// scalar twins) and the scratchpad shadow exist always; the memory shadow
// (0x440000 records, 160,432,128 bytes) and the store ring are allocated on
// the first enable and never freed, so a pointer into them stays valid for
// the process. Emulation thread only, no locks.
//
// Invariants a change must keep:
// - A record is live only while its gen equals s_gen; invalidating
//   everything is one increment. Arrays are walked only when s_gen wraps.
// - g_pgxp_active = s_enabled while s_suppress is 0, else 0.
// - While a checkpoint is open every memory-word change is logged first
//   (ck_note), so the outermost rollback restores the shadow exactly; when
//   it cannot (lossy), the rollback invalidates everything instead.
#include "runtime/gte/pgxp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp_internal.h"

namespace pgxp {

uint32_t s_gen = 1;
int32_t s_enabled = 0, s_cpu_mode = 0, s_preserve_projection = 0;
uint32_t s_ck_depth = 0;
PGXPValue s_gpr[kGprRecords], s_gte[32], s_gtc[32];
PGXPScalar s_gpr_s[kGprRecords], s_gte_s[32], s_gtc_s[32];
PGXPValue* s_ram = nullptr;
PGXPValue s_scratch[kScratchWords];
const PGXPValue kNoShadow{};
PgxpStats s_stats;

int32_t s_suppress = 0;
static int32_t s_deferred_invalidate = 0;
int32_t s_projection_tracking = 0;
static int32_t s_culling = 0;
int32_t s_position_fallback = 1;
float s_tolerance = 0.5f;
static int32_t s_mod_request = 0, s_mod_request_cpu = 0, s_mod_request_cull = 0;

// Checkpoint: one bit per memory shadow word (the three banks, then the
// scratchpad), the undo log and the register arrays as they were.
struct PgxpUndoRecord {
  PGXPValue* word;
  uint64_t bit;
  PGXPValue old;
};
constexpr size_t kCkBitmapBytes = (kRamWords + kScratchWords) / 8;  // 557088
constexpr size_t kCkLogFirst = 0x10000;
static uint32_t s_ck_lossy = 0;
static uint8_t* s_ck_bits = nullptr;
static PgxpUndoRecord* s_ck_log = nullptr;
static size_t s_ck_n = 0, s_ck_cap = 0;
static PGXPValue* s_ck_ram = nullptr;
static PGXPValue s_ck_gpr[kGprRecords], s_ck_gte[32], s_ck_gtc[32];
static PGXPScalar s_ck_gpr_s[kGprRecords], s_ck_gte_s[32], s_ck_gtc_s[32];
static uint32_t s_ck_gen = 0;
static int32_t s_ck_suppress = 0, s_ck_deferred = 0;

// Rings: fixed arrays indexed by a sequence number that counts every record.
constexpr uint32_t kTriRingEntries = 0x10000;
constexpr uint32_t kMissRingEntries = 8192;
static PgxpStoreRecord* s_store_ring = nullptr;
static uint64_t s_store_seq = 0;
static PgxpTriangleRecord s_tri_ring[kTriRingEntries];
static uint64_t s_tri_seq = 0;
static PgxpWordMissRecord s_miss_ring[kMissRingEntries];
static uint64_t s_miss_seq = 0;

void word_miss_note(uint32_t addr, uint32_t packet_word, uint32_t shadow_value, uint16_t flags, int live_flag,
                    uint8_t reason) {
  const uint64_t seq = s_miss_seq++;
  PgxpWordMissRecord& r = s_miss_ring[seq & (kMissRingEntries - 1)];
  r.seq = seq;
  r.addr = addr;
  r.packet_word = packet_word;
  r.shadow_value = shadow_value;
  r.flags = uint8_t(flags);
  r.live = live_flag ? 1 : 0;
  r.reason = reason;
  r.pad = 0;
}

// Steps the generation; a wrap clears every array (and spoils an open checkpoint).
static void bump_generation() {
  if (++s_gen != 0) return;
  if (s_ck_depth) s_ck_lossy = 1;
  if (s_ram) std::memset(s_ram, 0, size_t(kRamWords) * sizeof(PGXPValue));
  std::memset(s_scratch, 0, sizeof s_scratch);
  std::memset(s_gpr, 0, sizeof s_gpr);
  std::memset(s_gte, 0, sizeof s_gte);
  std::memset(s_gtc, 0, sizeof s_gtc);
  std::memset(s_gpr_s, 0, sizeof s_gpr_s);
  std::memset(s_gte_s, 0, sizeof s_gte_s);
  std::memset(s_gtc_s, 0, sizeof s_gtc_s);
  s_gen = 1;
}

static void invalidate_everything() {
  if (s_suppress) {
    s_deferred_invalidate = 1;
    return;
  }
  bump_generation();
}

void ck_log(PGXPValue* w, uint64_t bit) {
  if (s_ck_lossy || !s_ck_bits || s_ram != s_ck_ram) {
    s_ck_lossy = 1;
    return;
  }
  uint8_t& byte = s_ck_bits[bit >> 3];
  const uint8_t mask = uint8_t(1u << (bit & 7));
  if (byte & mask) return;
  if (s_ck_n == s_ck_cap) {
    const size_t cap = s_ck_cap ? s_ck_cap * 2 : kCkLogFirst;
    void* grown = std::realloc(s_ck_log, cap * sizeof(PgxpUndoRecord));
    if (!grown) {
      // The change goes ahead unlogged; the rollback then invalidates.
      s_ck_lossy = 1;
      return;
    }
    s_ck_log = static_cast<PgxpUndoRecord*>(grown);
    s_ck_cap = cap;
  }
  byte |= mask;
  s_ck_log[s_ck_n++] = PgxpUndoRecord{w, bit, *w};
}

void store_ring_note(uint8_t opcode, uint8_t reg, uint32_t addr, uint32_t value, uint16_t src_flags, int src_live,
                     const PGXPValue& dst) {
  if (!s_store_ring) return;
  const uint64_t seq = s_store_seq++;
  PgxpStoreRecord& r = s_store_ring[seq & (kStoreRingEntries - 1)];
  r.seq = seq;
  r.frame = g_pgxp_trace_frame ? uint32_t(*g_pgxp_trace_frame) : 0;
  r.pc = g_pgxp_trace_pc ? *g_pgxp_trace_pc : 0;
  r.addr = addr;
  r.value = value;
  r.opcode = opcode;
  r.reg = reg;
  r.src_live = src_live ? 1 : 0;
  r.pad = 0;
  r.src_flags = src_flags;
  const bool dst_live = live(dst);
  r.dst_flags = dst_live ? dst.flags : 0;
  r.dst_x = dst.x;
  r.dst_y = dst.y;
}

static int env_switch(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return -1;
  return (v[0] && v[0] != '0') ? 1 : 0;
}

}  // namespace pgxp

using namespace pgxp;

int32_t g_pgxp_active = 0;

// ---- Switches -----------------------------------------------------------

void pgxp_set_enabled(int on) {
  if (on) {
    if (!s_store_ring)
      s_store_ring = static_cast<PgxpStoreRecord*>(std::calloc(kStoreRingEntries, sizeof(PgxpStoreRecord)));
    if (!s_ram) {
      s_ram = static_cast<PGXPValue*>(std::calloc(kRamWords, sizeof(PGXPValue)));
      if (!s_ram) return;  // PGXP stays disabled (it cannot be enabled without the array)
    } else if (s_enabled) {
      return;
    }
  } else if (!s_enabled) {
    return;
  }
  s_enabled = on ? 1 : 0;
  invalidate_everything();
  g_pgxp_active = s_suppress ? 0 : s_enabled;
}

int pgxp_enabled() { return s_enabled; }
int pgxp_active() { return g_pgxp_active; }
void pgxp_invalidate_all() { invalidate_everything(); }

void pgxp_set_cpu_mode(int on) { s_cpu_mode = on ? 1 : 0; }
int pgxp_cpu_mode() { return s_cpu_mode; }
void pgxp_set_preserve_projection(int on) { s_preserve_projection = on ? 1 : 0; }
int pgxp_preserve_projection() { return s_preserve_projection; }
void pgxp_set_culling(int on) { s_culling = on ? 1 : 0; }
int pgxp_culling() { return s_culling; }
void pgxp_set_position_fallback(int on) { s_position_fallback = on ? 1 : 0; }
int pgxp_position_fallback() { return s_position_fallback; }

void pgxp_set_projection_tracking(int on) {
  const int32_t v = on ? 1 : 0;
  if (v == s_projection_tracking) return;
  s_projection_tracking = v;
  invalidate_everything();
}
int pgxp_projection_tracking() { return s_projection_tracking; }

void pgxp_set_tolerance(float pixels) { s_tolerance = pixels; }
float pgxp_tolerance() { return s_tolerance; }

void pgxp_suppress_begin() {
  s_suppress++;
  g_pgxp_active = 0;
}

void pgxp_suppress_end() {
  if (s_suppress == 0) return;
  if (--s_suppress != 0) return;
  if (s_deferred_invalidate) {
    s_deferred_invalidate = 0;
    bump_generation();
  }
  g_pgxp_active = s_enabled;
}

// ---- Checkpoints ----------------------------------------------------------

// The six register shadow arrays into the checkpoint (save) or back out of it.
static void copy_register_shadows(bool save) {
  struct Pair {
    void* live;
    void* kept;
    size_t bytes;
  } pairs[] = {{s_gpr, s_ck_gpr, sizeof s_gpr},       {s_gte, s_ck_gte, sizeof s_gte},
               {s_gtc, s_ck_gtc, sizeof s_gtc},       {s_gpr_s, s_ck_gpr_s, sizeof s_gpr_s},
               {s_gte_s, s_ck_gte_s, sizeof s_gte_s}, {s_gtc_s, s_ck_gtc_s, sizeof s_gtc_s}};
  for (const Pair& p : pairs) {
    if (save) std::memcpy(p.kept, p.live, p.bytes);
    else std::memcpy(p.live, p.kept, p.bytes);
  }
}

void pgxp_checkpoint_begin() {
  if (s_ck_depth++ != 0) return;
  if (!s_ck_bits) s_ck_bits = static_cast<uint8_t*>(std::calloc(kCkBitmapBytes, 1));
  s_ck_lossy = s_ck_bits ? 0 : 1;
  s_ck_n = 0;
  s_ck_ram = s_ram;
  copy_register_shadows(true);
  s_ck_gen = s_gen;
  s_ck_suppress = s_suppress;
  s_ck_deferred = s_deferred_invalidate;
}

void pgxp_checkpoint_rollback() {
  if (s_ck_depth == 0) return;
  if (--s_ck_depth != 0) return;
  // Newest first, so a word logged once gets its state from before the checkpoint.
  for (size_t i = s_ck_n; i-- > 0;) {
    const PgxpUndoRecord& u = s_ck_log[i];
    *u.word = u.old;
    if (s_ck_bits) s_ck_bits[u.bit >> 3] &= uint8_t(~(1u << (u.bit & 7)));
  }
  s_ck_n = 0;
  copy_register_shadows(false);
  s_deferred_invalidate = s_ck_deferred;
  s_gen = s_ck_gen;
  s_suppress = s_ck_suppress;
  g_pgxp_active = s_suppress == 0 ? s_enabled : 0;
  if (s_ck_lossy || s_ram != s_ck_ram) {
    // The log cannot reproduce the earlier state.
    s_ck_lossy = 0;
    invalidate_everything();
  }
}

// ---- Projective scope -------------------------------------------------------

int pgxp_projective_scope_begin(PgxpProjectiveScope* scope) {
  if (!scope || scope->open) return 0;
  scope->saved_enabled = s_enabled;
  scope->saved_cpu_mode = s_cpu_mode;
  if (!s_enabled) {
    pgxp_set_enabled(1);
    if (!s_enabled) return 0;  // the memory shadow could not be allocated
  }
  s_cpu_mode = 1;
  scope->open = 1;
  return 1;
}

void pgxp_projective_scope_end(PgxpProjectiveScope* scope) {
  if (!scope || !scope->open) return;
  s_cpu_mode = scope->saved_cpu_mode;
  if (!scope->saved_enabled && s_enabled) {
    s_enabled = 0;
    invalidate_everything();
    g_pgxp_active = 0;
  }
  scope->open = 0;
}

// ---- Mod request and session ------------------------------------------------

void pgxp_mod_request(int request, int cpu, int cull) {
  s_mod_request = request ? 1 : 0;
  s_mod_request_cpu = (request && cpu) ? 1 : 0;
  s_mod_request_cull = (request && cull) ? 1 : 0;
}

int pgxp_mod_requested(int* cpu, int* cull) {
  if (cpu) *cpu = s_mod_request_cpu;
  if (cull) *cull = s_mod_request_cull;
  return s_mod_request;
}

int pgxp_mod_request_take(int* cpu, int* cull) {
  const int r = pgxp_mod_requested(cpu, cull);
  s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
  return r;
}

void psx_pgxp_session_reset() { pgxp_mod_request(0, 0, 0); }

PsxPgxpSessionResult* psx_pgxp_session_arm(PsxPgxpSessionResult* result, const PsxPgxpSessionSettings* settings,
                                           PsxPgxpSessionTrace* trace) {
  static const PsxPgxpSessionSettings kDefaults{0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0};
  const PsxPgxpSessionSettings& s = settings ? *settings : kDefaults;
  const int e_geom = env_switch("PSX_GEOMETRY_CORRECTION");
  const int e_tex = env_switch("PSX_PERSPECTIVE_TEXTURING");
  const int e_cpu = env_switch("PSX_PGXP_CPU_MODE");
  const int e_cull = env_switch("PSX_PGXP_CULLING");
  int m_cpu = 0, m_cull = 0;
  const int m = pgxp_mod_request_take(&m_cpu, &m_cull);

  const int geom = e_geom >= 0 ? e_geom : s.mod_only ? m : (s.geometry_correction || m);
  const int tex = e_tex >= 0 ? e_tex : s.mod_only ? m : (s.perspective_texturing || m);
  const int cpu = e_cpu >= 0 ? e_cpu : s.mod_only ? m_cpu : (s.cpu_mode || m_cpu);
  const int cull = (s.netplay || !geom) ? 0 : e_cull >= 0 ? e_cull : m_cull;

  pgxp_set_tolerance(s.tolerance_set ? s.tolerance : 0.5f);
  pgxp_set_position_fallback(s.position_fallback_set ? s.position_fallback : 1);
  pgxp_set_preserve_projection(s.preserve_projection);
  pgxp_set_culling(cull);
  gte_geometry_correction_set(geom);
  gpu_texture_correction_set(tex);
  pgxp_set_cpu_mode(cpu);

  PsxPgxpSessionResult out{geom ? 1 : 0, tex ? 1 : 0, cpu ? 1 : 0, cull ? 1 : 0};
  if ((geom || tex) && !s_enabled) {
    // Without the memory shadow nothing that needs it works: say so, and
    // report what is really on.
    std::fprintf(stderr,
                 "tolvane: PGXP memory shadow could not be allocated (%zu bytes); precision geometry is off\n",
                 size_t(kRamWords) * sizeof(PGXPValue));
    out.geometry_correction = gte_geometry_correction_enabled() ? 1 : 0;
    out.texture_correction = gpu_texture_correction_enabled() ? 1 : 0;
    out.cpu_mode = 0;
    out.culling = 0;
  }
  if (trace) {
    *trace = PsxPgxpSessionTrace{s.geometry_correction ? 1 : 0, s.perspective_texturing ? 1 : 0, s.cpu_mode ? 1 : 0,
                                 e_geom, e_tex, e_cpu, e_cull, m, m_cpu, m_cull, s.mod_only ? 1 : 0,
                                 s.netplay ? 1 : 0};
  }
  if (result) *result = out;
  return result;
}

// ---- Statistics and rings -----------------------------------------------------

void pgxp_get_stats(PgxpStats* out) {
  if (out) *out = s_stats;
}

void pgxp_note_rect_bypass(int all_precise) {
  if (all_precise) s_stats.rect_bypass++;
  else s_stats.rect_partial++;
}

void pgxp_note_nclip(int disagreed, int corrected) {
  if (disagreed) s_stats.nclip_disagree++;
  if (corrected) s_stats.nclip_corrected++;
}

void pgxp_note_triangle(int precise_vertices) {
  if (precise_vertices >= 3) s_stats.tri_precise++;
  else if (precise_vertices <= 0) s_stats.tri_native++;
  else s_stats.tri_mixed++;
}

void pgxp_note_triangle_detail(const void* record80) {
  if (!record80) return;
  const uint64_t seq = s_tri_seq++;
  PgxpTriangleRecord& r = s_tri_ring[seq & (kTriRingEntries - 1)];
  std::memcpy(&r, record80, sizeof r);
  r.seq = seq;
  r.pass = s_ck_depth ? 1 : 0;
}

uint64_t pgxp_store_ring(const PgxpStoreRecord** ring, uint32_t* entries) {
  if (ring) *ring = s_store_ring;
  if (entries) *entries = s_store_ring ? kStoreRingEntries : 0;
  return s_store_seq;
}

uint64_t pgxp_tri_ring(const PgxpTriangleRecord** ring, uint32_t* entries) {
  if (ring) *ring = s_tri_ring;
  if (entries) *entries = kTriRingEntries;
  return s_tri_seq;
}

uint64_t pgxp_word_miss_ring(const PgxpWordMissRecord** ring, uint32_t* entries) {
  if (ring) *ring = s_miss_ring;
  if (entries) *entries = kMissRingEntries;
  return s_miss_seq;
}

// ---- Debug readers -----------------------------------------------------------

int pgxp_debug_shadow(int space, uint32_t index, int* live_out, uint32_t* value, uint32_t* flags, int32_t* x,
                      int32_t* y, uint32_t* z) {
  const PGXPValue* r = nullptr;
  uint64_t bit;
  if (space == 0) r = mem_word(index, &bit);
  else if (space == 1 && index < kGprRecords) r = index ? &s_gpr[index] : &kNoShadow;
  else if (space == 2 && index < 32) r = &s_gte[index];
  if (!r) return 0;
  if (live_out) *live_out = live(*r) ? 1 : 0;
  if (value) *value = r->value;
  if (flags) *flags = r->flags;
  if (x) *x = r->x;
  if (y) *y = r->y;
  if (z) *z = r->z;
  return 1;
}

// The normalized form of a word address that may carry a word shadow
// (main RAM masked to the RAM size, the scratchpad, the mod GPU-data window),
// or ~0 when it may not.
static uint32_t word_shadow_address(uint32_t addr) {
  if ((addr & 3) || addr > 0xBFFFFFFFu) return ~0u;
  const uint32_t p = addr & 0x1FFFFFFFu;
  if (!(addr & 0x1F800000u)) return p & g_psx_ram_mask;
  if ((addr & 0x1FFFFC00u) == 0x1F800000u) return p;
  if (psx_mod_gpu_dma_memory_contains(p, 4)) return p;
  return ~0u;
}

int pgxp_capture_word_shadow(uint32_t addr, uint32_t value, PgxpWordShadowRecord* rec) {
  if (!rec) return 0;
  const uint32_t a = word_shadow_address(addr);
  if (a == ~0u) return 0;
  *rec = PgxpWordShadowRecord{};
  rec->address = a;
  rec->value = value;
  rec->gen = s_gen;
  uint64_t bit;
  const PGXPValue* w = s_enabled ? mem_word(addr, &bit) : nullptr;
  if (w && live(*w) && w->value == value) {
    rec->live = 1;
    rec->x = w->x;
    rec->y = w->y;
    rec->z = w->z;
    rec->flags = w->flags;
    std::memcpy(rec->proj, w->proj, sizeof rec->proj);
  }
  return 1;
}

static int restore_word_shadow(uint32_t addr, uint32_t value, const PgxpWordShadowRecord* rec, bool same_address) {
  if (!rec || !s_ck_depth || s_ck_lossy) return 0;
  const uint32_t a = word_shadow_address(addr);
  if (a == ~0u) return 0;
  if (word_shadow_address(rec->address) != rec->address) return 0;
  if (same_address && rec->address != a) return 0;
  if (rec->value != value || rec->live > 1 || rec->gen != s_ck_gen) return 0;
  if (rec->live && !s_enabled) return 0;
  uint64_t bit;
  PGXPValue* w = mem_word(addr, &bit);
  if (!w) return 1;  // no shadow array: nothing to restore for a dead record
  ck_log(w, bit);
  if (!rec->live) {
    *w = PGXPValue{};
    return 1;
  }
  w->x = rec->x;
  w->y = rec->y;
  w->z = rec->z;
  w->flags = rec->flags;
  w->value = rec->value;
  w->gen = s_gen;
  std::memcpy(w->proj, rec->proj, sizeof w->proj);
  return 1;
}

int pgxp_restore_word_shadow(uint32_t addr, uint32_t value, const PgxpWordShadowRecord* rec) {
  return restore_word_shadow(addr, value, rec, true);
}

int pgxp_restore_relocated_word_shadow(uint32_t addr, uint32_t value, const PgxpWordShadowRecord* rec) {
  return restore_word_shadow(addr, value, rec, false);
}

// ---- Test hooks -------------------------------------------------------------

void pgxp_test_seed_gte_sxy(int i, uint32_t word, int32_t x, int32_t y, uint32_t z, int live_flag) {
  if (i < 0 || i > 3) return;
  PGXPValue& r = s_gte[12 + i];
  r.x = x;
  r.y = y;
  r.z = uint16_t(z);
  r.flags = z ? 7 : 3;
  r.value = word;
  r.gen = live_flag ? s_gen : 0;
}

void pgxp_test_get_gte_sxy(int i, uint32_t* word, int32_t* x, int32_t* y, uint32_t* z, int* valid) {
  if (i < 0 || i > 3) return;
  const PGXPValue& r = s_gte[12 + i];
  if (word) *word = r.value;
  if (x) *x = r.x;
  if (y) *y = r.y;
  if (z) *z = r.z;
  if (valid) *valid = (live(r) && (r.flags & (PGXP_X_VALID | PGXP_Y_VALID))) ? 1 : 0;
}

uint32_t pgxp_test_generation() { return s_gen; }
void pgxp_test_set_generation(uint32_t gen) { s_gen = gen; }
int pgxp_test_suppress_depth() { return s_suppress; }
int pgxp_test_active() { return g_pgxp_active; }
