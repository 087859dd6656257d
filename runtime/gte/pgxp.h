// PGXP precision shadow: the sub-pixel record kept beside every CPU register,
// GTE register and shadowed guest memory word, the CPU hooks that carry it
// through loads, stores, moves and arithmetic, its switches, generation,
// suppression, checkpoints, per-session arming, statistics and rings; and the
// calls the GTE makes into it (projected vertices in, precise vertices out).
//
// Everything is off by default; the shadow never changes a guest-visible
// value. All calls are on the emulation thread; there are no locks.
#pragma once
#include <cstdint>

struct CPUState;

// ---- Records -----------------------------------------------------------

// Flag bits of a PGXPValue.
enum : uint16_t {
  PGXP_X_VALID = 0x01,
  PGXP_Y_VALID = 0x02,
  PGXP_Z_VALID = 0x04,
  PGXP_HAS_PROJECTION = 0x08,
  PGXP_X_LOOSE = 0x10,    // the integer part of x may differ from the low halfword
  PGXP_Y_LOOSE = 0x20,    // the same for y and the high halfword
  PGXP_UNCLAMPED = 0x40,  // projected beyond the plain clamp: never an arithmetic operand
};

// The shadow of one 32-bit register or memory word. Live only while gen
// equals the module's generation; used only while value equals the live value.
struct PGXPValue {
  int32_t x, y;    // 16.16: precise low halfword (screen x), high halfword (screen y)
  uint16_t z;      // depth, with PGXP_Z_VALID
  uint16_t flags;
  uint32_t value;  // the plain value this shadow belongs to
  uint32_t gen;
  float proj[4];   // projection record (PGXP_HAS_PROJECTION); [2] the unclamped depth with PGXP_UNCLAMPED
};
static_assert(sizeof(PGXPValue) == 36, "one shadow record is 36 bytes");

// The scalar shadow of a register (CPU mode only).
struct PGXPScalar {
  double precise;
  uint32_t value;
  uint32_t gen;
};
static_assert(sizeof(PGXPScalar) == 16, "one scalar shadow is 16 bytes");

// ---- CPU hooks (called after the instruction has executed) ---------------

// Non-zero while PGXP is enabled and not suppressed; every hook tests it.
extern int32_t g_pgxp_active;

// value: what the destination now holds (for LWL/LWR the merged value).
void psx_pgxp_load(CPUState* ctx, uint32_t insn, uint32_t addr, uint32_t value);
// value: SB the byte, SH the halfword, SW/SWL/SWR the whole source register.
void psx_pgxp_store(CPUState* ctx, uint32_t insn, uint32_t addr, uint32_t value);
// a, b: the rs value and the rt value or immediate; shifts: the rt value and
// the shift amount (or the rs value); LUI, SLT(U), SLTI(U) and COP0 reads:
// 0, 0; MFHI, MFLO, MTHI, MTLO: the moved value, then 0.
void psx_pgxp_alu(CPUState* ctx, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs, uint32_t rt);
// MFC2, CFC2, MTC2, CTC2 (addr 0), LWC2 and SWC2 (after the GTE access).
void psx_pgxp_cop2(CPUState* ctx, uint32_t insn, uint32_t value, uint32_t addr);
// A store that bypassed the hooks (DMA, host writes) must not leave precision behind.
void pgxp_invalidate_word(uint32_t addr);

// The five hooks in this order, for native overlay code.
struct PgxpHooks {
  void (*load)(CPUState*, uint32_t, uint32_t, uint32_t);
  void (*store)(CPUState*, uint32_t, uint32_t, uint32_t);
  void (*alu)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*muldiv)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*cop2)(CPUState*, uint32_t, uint32_t, uint32_t);
};
extern const PgxpHooks pgxp_hooks_table;

// ---- Switches, generation, suppression, checkpoints ---------------------

void pgxp_set_enabled(int on);
int pgxp_enabled();
int pgxp_active();
void pgxp_invalidate_all();
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection();
void pgxp_set_culling(int on);
int pgxp_culling();
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback();
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking();
void pgxp_set_tolerance(float pixels);
float pgxp_tolerance();
void pgxp_suppress_begin();
void pgxp_suppress_end();
// Nested; only the outermost rollback restores (there is no commit).
void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// Perspective-correct drawing: PGXP and CPU mode on for the scope's length.
struct PgxpProjectiveScope {
  int32_t saved_enabled;
  int32_t saved_cpu_mode;
  int32_t open;
};
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);

// ---- Mod request and session arming --------------------------------------

void pgxp_mod_request(int request, int cpu, int cull);
int pgxp_mod_requested(int* cpu, int* cull);
int pgxp_mod_request_take(int* cpu, int* cull);

struct PsxPgxpSessionSettings {
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t cpu_mode;
  float tolerance;
  int32_t position_fallback;
  int32_t tolerance_set;
  int32_t position_fallback_set;
  int32_t preserve_projection;
  int32_t mod_only;  // PGXP only when a mod asks for it
  int32_t netplay;
};
struct PsxPgxpSessionResult {
  int32_t geometry_correction;
  int32_t texture_correction;
  int32_t cpu_mode;
  int32_t culling;
};
// The settings as 0/1, the four environment values (-1 unset), the mod's
// request, CPU and culling requests, mod_only and netplay.
struct PsxPgxpSessionTrace {
  int32_t geometry_correction, perspective_texturing, cpu_mode;
  int32_t env_geometry_correction, env_perspective_texturing, env_cpu_mode, env_culling;
  int32_t mod_request, mod_cpu, mod_cull;
  int32_t mod_only, netplay;
};

// Clears the mod request (session start, before any mod can set it).
void psx_pgxp_session_reset();
// Arms everything for the session (once the renderer exists). The result
// says what is really on: when the memory shadow cannot be allocated the
// corrections that need it are reported off.
PsxPgxpSessionResult* psx_pgxp_session_arm(PsxPgxpSessionResult* result, const PsxPgxpSessionSettings* settings,
                                           PsxPgxpSessionTrace* trace);

// ---- Statistics and rings ----------------------------------------------

// Never reset. The names are the keys the debug server reports.
struct PgxpStats {
  uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, depth_only,
      w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed, tri_native,
      rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
  struct {
    uint64_t lookups, hit, untracked, mismatch, partial, no_z;
  } word;
};
static_assert(sizeof(PgxpStats) == 27 * 8, "27 counters");

struct PgxpStoreRecord {
  uint64_t seq;
  uint32_t frame, pc, addr, value;
  uint8_t opcode, reg, src_live, pad;
  uint16_t src_flags, dst_flags;
  int32_t dst_x, dst_y;
};
static_assert(sizeof(PgxpStoreRecord) == 40, "store ring record is 40 bytes");

// The GPU's triangle detail record: the ring replaces the sequence (bytes
// 0-7) and the pass byte (17, 1 inside a checkpoint); the rest is the GPU's.
struct PgxpTriangleRecord {
  uint64_t seq;
  uint32_t frame;
  uint32_t addr;      // guest address of the command (0xFFFFFFFF: not from memory)
  uint8_t op;         // GP0 command byte
  uint8_t pass;
  uint8_t kind[3];    // per vertex: 2 shadow, 1 geometry correction, 0 plain
  uint8_t pad[3];
  int32_t x[3], y[3];  // 16.16 screen positions with the drawing offset
  uint16_t z[3];
  uint8_t spare[26];
};
static_assert(sizeof(PgxpTriangleRecord) == 80, "triangle record is 80 bytes");

struct PgxpWordMissRecord {
  uint64_t seq;
  uint32_t addr, packet_word, shadow_value;
  uint8_t flags, live, reason, pad;  // reason: 1 untracked, 2 mismatch, 3 partial, 4 no_z
};
static_assert(sizeof(PgxpWordMissRecord) == 24, "word-miss record is 24 bytes");

void pgxp_get_stats(PgxpStats* out);
void pgxp_note_rect_bypass(int all_precise);
void pgxp_note_nclip(int disagreed, int corrected);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const void* record80);
// Each returns the sequence of the next record and the ring with its entry
// count (the store ring: null and 0 before PGXP was first enabled).
uint64_t pgxp_store_ring(const PgxpStoreRecord** ring, uint32_t* entries);
uint64_t pgxp_tri_ring(const PgxpTriangleRecord** ring, uint32_t* entries);
uint64_t pgxp_word_miss_ring(const PgxpWordMissRecord** ring, uint32_t* entries);
// Where the store records take their pc and frame number (0 when a pointer is null).
void pgxp_set_trace_sources(const uint32_t* pc, const uint64_t* frame);

// space 0: memory by guest address, 1: general register 0-33 (32 HI, 33 LO),
// 2: GTE data register 0-31. 1 with the shadow's fields, 0 for an invalid
// index or an address without a shadow word.
int pgxp_debug_shadow(int space, uint32_t index, int* live, uint32_t* value, uint32_t* flags, int32_t* x, int32_t* y,
                      uint32_t* z);

// Word shadow capture and restore (for tools; nothing in the system calls them).
struct PgxpWordShadowRecord {
  uint32_t address, value, gen, live;
  int32_t x, y;
  uint16_t z, flags;
  float proj[4];
};
int pgxp_capture_word_shadow(uint32_t addr, uint32_t value, PgxpWordShadowRecord* rec);
int pgxp_restore_word_shadow(uint32_t addr, uint32_t value, const PgxpWordShadowRecord* rec);
int pgxp_restore_relocated_word_shadow(uint32_t addr, uint32_t value, const PgxpWordShadowRecord* rec);

// Test hooks: SXY register 12 + i (0-3), the generation, the suppression depth.
void pgxp_test_seed_gte_sxy(int i, uint32_t word, int32_t x, int32_t y, uint32_t z, int live);
void pgxp_test_get_gte_sxy(int i, uint32_t* word, int32_t* x, int32_t* y, uint32_t* z, int* valid);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t gen);
int pgxp_test_suppress_depth();
int pgxp_test_active();

// ---- The GTE's side: feeding and precise vertices ------------------------

// One MVMVA as the precision shadow sees it, in this order.
struct PgxpMvmvaRecord {
  int32_t mx, v, cv, shift;
  int16_t matrix[9];       // the entries actually used, row-major
  int16_t vector[3];
  int64_t translation[3];  // already << 12; zeros for cv = 3
  int32_t mac[3];
  int32_t ir[3];
  uint32_t flag;
};

// A data register 12-15 (SXY FIFO) was written by a register move.
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
// End of every GTE command, with its function number.
void pgxp_gte_op_end(uint32_t function);
void pgxp_gte_mvmva(const PgxpMvmvaRecord* rec);
// A projected vertex: 16.16 screen position, its depth and the SXY word.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t sz, uint32_t sxy);
// 2 precise and unclamped, 1 precise (needs acceptance), 0 none.
int pgxp_project_precise(int64_t x, int64_t y, int64_t z, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t hs, int32_t ofx, int32_t ofy, int64_t factor_num,
                         int64_t factor_den, int32_t* px, int32_t* py);
int pgxp_ppp_accept(int32_t px, int32_t py, uint32_t sxy);
void pgxp_gte_mark_unclamped(int32_t z);
void pgxp_gte_set_projection(float x, float y, float z, float w);
// 1 and the precise 64-bit area of the three SXY words, else 0.
int pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* area);
// 1 and the precise 16.16 position of SXY register i (0-3), else 0.
int pgxp_get_gte_sxy_checked(int i, uint32_t word, int compare, int32_t* x, int32_t* y);
// 1 and the homogeneous projection (x, y, w, spare) of SXY register i, else 0.
int pgxp_get_gte_projection(int i, uint32_t word, float out[4]);
// An SWC2 stored data register `reg` to guest address `addr`.
void pgxp_store_gte_reg(uint32_t addr, uint32_t reg);
// 1 for a full hit with depth, else 0 (x and y are still given for a hit without depth).
int pgxp_load_precise_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint16_t* z);
// 1 and the precise position of SXY register i without comparing its word.
int pgxp_get_gte_sxy(int i, int32_t* x, int32_t* y);

// ---- The GPU's vertex lookup -----------------------------------------------

// For a polygon vertex word fetched from guest address addr (0xFFFFFFFF when
// the GPU has none) and the GPU's x, y of it: 2 from the shadow, 1 from the
// geometry-correction table, 0 plain (x = vx << 16, y = vy << 16), with the
// 16.16 position and the depth (0 when none).
int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int32_t vx, int32_t vy, int32_t* x, int32_t* y,
                            uint16_t* z);
// The same decision, without outputs or statistics.
int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int32_t vx, int32_t vy);
// The unclamped depth of a projected word beyond the saturated SZ, else 0.
float pgxp_get_unclamped_depth(uint32_t addr, uint32_t word);
// 1 and the projection record of that memory word, else 0.
int pgxp_load_projection(uint32_t addr, uint32_t word, float out[4]);
// 1 when a precise SXY was stored under changed flag bits (bits 11-15 of each half).
int pgxp_store_flagged_gte_sxy(uint32_t addr, uint32_t reg, uint32_t regword, uint32_t stored);
