// State of the precision shadow shared by its source files (pgxp.cpp owns
// it; pgxp_cpu.cpp runs the CPU hooks over it). Not for other modules.
#pragma once
#include <cstdint>

#include "runtime/core/memory.h"
#include "runtime/gte/pgxp.h"

namespace pgxp {

constexpr uint32_t kRamWords = 0x440000;       // three banks: 0x200000, 0x200000, 0x40000 words
constexpr uint32_t kScratchWords = 256;        // the 1 KB scratchpad
constexpr uint32_t kGprRecords = 34;           // r0-r31, HI (32), LO (33)
constexpr uint32_t kHi = 32, kLo = 33;
constexpr uint32_t kStoreRingEntries = 0x40000;
constexpr uint64_t kScratchBitBase = kRamWords;  // checkpoint bit of scratchpad word 0

extern uint32_t s_gen;
extern int32_t s_enabled, s_cpu_mode, s_preserve_projection, s_suppress, s_projection_tracking,
    s_position_fallback;
extern float s_tolerance;
extern uint32_t s_ck_depth;
extern PGXPValue s_gpr[kGprRecords], s_gte[32], s_gtc[32];
extern PGXPScalar s_gpr_s[kGprRecords], s_gte_s[32], s_gtc_s[32];
extern PGXPValue* s_ram;
extern PGXPValue s_scratch[kScratchWords];
extern const PGXPValue kNoShadow;
extern PgxpStats s_stats;
extern const uint32_t* g_pgxp_trace_pc;
extern const uint64_t* g_pgxp_trace_frame;

inline bool live(const PGXPValue& r) { return r.gen == s_gen; }

// {x 0, y 0, z 0, flags 0, value v}: live, with no valid part.
inline void make_invalid(PGXPValue& r, uint32_t v) {
  r.x = 0;
  r.y = 0;
  r.z = 0;
  r.flags = 0;
  r.value = v;
  r.gen = s_gen;
}

// A live record meets a different live value: keep only the halves that still match.
inline void reconcile(PGXPValue& r, uint32_t v) {
  if (r.value == v) return;
  r.flags &= uint16_t(~(PGXP_HAS_PROJECTION | PGXP_UNCLAMPED));
  if ((r.flags & PGXP_X_VALID) && ((r.value ^ v) & 0xFFFFu)) r.flags &= 0xFFA2;
  if ((r.flags & PGXP_Y_VALID) && ((r.value ^ v) >> 16)) r.flags &= 0xFFD9;
  r.value = v;
}

// The memory shadow word of a guest address and its checkpoint bit, or null
// when the address is not shadowed. Only the scratchpad has shadows before
// the first enable.
inline PGXPValue* mem_word(uint32_t a, uint64_t* bit) {
  const uint32_t p = a & 0x1FFFFFFFu;
  if (s_ram) {
    uint32_t i;
    if (!(a & 0x1F800000u)) i = (p & g_psx_ram_mask) >> 2;
    else if (p >= 0x00800000u && p <= 0x00FFFFFFu) i = 0x200000u + ((p - 0x00800000u) >> 2);
    else if (p >= 0x1F000000u && p <= 0x1F0FFFFFu) i = 0x400000u + ((p - 0x1F000000u) >> 2);
    else i = ~0u;
    if (i != ~0u) {
      *bit = i;
      return &s_ram[i];
    }
  }
  if ((a & 0x1FFFFC00u) == 0x1F800000u) {
    const uint32_t i = (a >> 2) & 0xFFu;
    *bit = kScratchBitBase + i;
    return &s_scratch[i];
  }
  return nullptr;
}

// Records a memory word's contents before its first change inside a checkpoint.
void ck_log(PGXPValue* w, uint64_t bit);
inline void ck_note(PGXPValue* w, uint64_t bit) {
  if (s_ck_depth) ck_log(w, bit);
}

// Appends a store ring record (nothing before the ring exists).
// src_flags: the source shadow's flags (0 without a source).
void store_ring_note(uint8_t opcode, uint8_t reg, uint32_t addr, uint32_t value, uint16_t src_flags, int src_live,
                     const PGXPValue& dst);

// Appends a word-miss ring record (reason 1 untracked, 2 mismatch, 3 partial, 4 no_z).
void word_miss_note(uint32_t addr, uint32_t packet_word, uint32_t shadow_value, uint16_t flags, int live_flag,
                    uint8_t reason);

}  // namespace pgxp
