// GTE internals shared by the module's source files: the structured working
// copy every command computes on, the per-command functions, and the few
// module variables that more than one file of the module touches.
// Not for use outside runtime/gte/.
#pragma once
#include <cstdint>

struct CPUState;

namespace Tolvane::GTE {

// The register file as named fields. A command unpacks the backing words into
// one of these on the stack, computes, and packs it back.
struct GTEState {
  int16_t V[3][3];    // V0, V1, V2 as (x, y, z)
  uint32_t SXY[3];    // SXY0, SXY1, SXY2
  uint32_t SXYP;      // mirrors SXY2
  uint16_t SZ[4];     // SZ0..SZ3
  uint32_t RGBC;
  uint32_t RGB[3];    // colour FIFO RGB0..RGB2
  uint32_t RES1;
  int16_t RT[9];      // rotation, row-major
  int32_t TR[3];      // TRX, TRY, TRZ
  int16_t LLM[9];     // light matrix
  int32_t BK[3];      // RBK, GBK, BBK
  int16_t LCM[9];     // light colour matrix
  int32_t FC[3];      // RFC, GFC, BFC
  int32_t OFX, OFY;   // 16.16
  uint16_t H;
  int16_t DQA;
  int32_t DQB;
  int16_t ZSF3, ZSF4;
  int16_t IR[4];      // IR0..IR3
  int32_t MAC[4];     // MAC0..MAC3
  uint16_t OTZ;
  uint32_t LZCS, LZCR;
  uint32_t FLAG;
};

// FLAG bits.
constexpr uint32_t kFlagSummary = 1u << 31;
constexpr uint32_t kFlagSummaryMask = 0x7F87E000u;  // bits 30-23 and 18-13
constexpr uint32_t kFlagWritableMask = 0x7FFFF000u; // bits 30-12
constexpr uint32_t kFlagSz3Otz = 1u << 18;
constexpr uint32_t kFlagDivide = 1u << 17;
constexpr uint32_t kFlagMac0Pos = 1u << 16;
constexpr uint32_t kFlagMac0Neg = 1u << 15;
constexpr uint32_t kFlagSx2 = 1u << 14;
constexpr uint32_t kFlagSy2 = 1u << 13;
constexpr uint32_t kFlagIr0 = 1u << 12;
constexpr uint32_t kFlagMacPos(int i) { return 1u << (31 - i); }  // i = 1..3
constexpr uint32_t kFlagMacNeg(int i) { return 1u << (28 - i); }
constexpr uint32_t kFlagIr(int i) { return 1u << (25 - i); }
constexpr uint32_t kFlagColour(int i) { return 1u << (22 - i); }

// One addition of a 44-bit accumulator for row i (1..3): the MAC flag when the
// sum leaves 44 bits, then the wrap the hardware's adder gives by dropping
// the carry.
constexpr int64_t kMac44Max = (int64_t(1) << 43) - 1;
constexpr int64_t kMac44Min = -(int64_t(1) << 43);
inline int64_t mac_step(GTEState* s, int i, int64_t v) {
  if (v > kMac44Max) s->FLAG |= kFlagMacPos(i);
  else if (v < kMac44Min) s->FLAG |= kFlagMacNeg(i);
  return int64_t(uint64_t(v) << 20) >> 20;
}

// IR saturation to -0x8000..0x7FFF, or 0..0x7FFF with lm; flag i (1..3).
inline int16_t ir_clamp(GTEState* s, int i, int32_t v, bool lm) {
  const int32_t lo = lm ? 0 : -0x8000;
  if (v < lo) {
    s->FLAG |= kFlagIr(i);
    return int16_t(lo);
  }
  if (v > 0x7FFF) {
    s->FLAG |= kFlagIr(i);
    return 0x7FFF;
  }
  return int16_t(v);
}

constexpr uint32_t kFnRtps = 0x01;
constexpr uint32_t kFnRtpt = 0x30;

void gte_unpack(const CPUState* ctx, GTEState* s);
void gte_pack(const GTEState* s, CPUState* ctx);
uint32_t gte_orgb(int16_t ir1, int16_t ir2, int16_t ir3);
uint32_t gte_leading_count(uint32_t v);

// Register moves on the working copy (structured equivalents of the entry
// points; they never notify the precision shadow).
void gte_mtc2(GTEState* s, uint32_t reg, uint32_t value);
uint32_t gte_mfc2(const GTEState* s, uint32_t reg);
void gte_ctc2(GTEState* s, uint32_t reg, uint32_t value);
uint32_t gte_cfc2(const GTEState* s, uint32_t reg);

// Commands on the working copy.
void gte_rtps(GTEState* s, uint32_t cmd);
void gte_rtpt(GTEState* s, uint32_t cmd);
void gte_rtps_internal(GTEState* s, const int16_t* v, bool last, uint32_t cmd);
void gte_nclip(GTEState* s, uint32_t cmd);
void gte_op(GTEState* s, uint32_t cmd);
void gte_dpcs(GTEState* s, uint32_t cmd);
void gte_intpl(GTEState* s, uint32_t cmd);
void gte_mvmva(GTEState* s, uint32_t cmd);
void gte_ncds(GTEState* s, uint32_t cmd);
void gte_cdp(GTEState* s, uint32_t cmd);
void gte_ncdt(GTEState* s, uint32_t cmd);
void gte_nccs(GTEState* s, uint32_t cmd);
void gte_cc(GTEState* s, uint32_t cmd);
void gte_ncs(GTEState* s, uint32_t cmd);
void gte_nct(GTEState* s, uint32_t cmd);
void gte_sqr(GTEState* s, uint32_t cmd);
void gte_dpcl(GTEState* s, uint32_t cmd);
void gte_dpct(GTEState* s, uint32_t cmd);
void gte_avsz3(GTEState* s, uint32_t cmd);
void gte_avsz4(GTEState* s, uint32_t cmd);
void gte_gpf(GTEState* s, uint32_t cmd);
void gte_gpl(GTEState* s, uint32_t cmd);
void gte_ncct(GTEState* s, uint32_t cmd);
void gte_ncs_internal(GTEState* s, const int16_t* v, uint32_t cmd);
void gte_nccs_internal(GTEState* s, const int16_t* v, uint32_t cmd);
void gte_ncds_internal(GTEState* s, const int16_t* v, uint32_t cmd);

// Unsigned Newton-Raphson division of the projection: (h << 16) / sz3 as the
// hardware rounds it, at most 0x1FFFF. Requires h < 2 * sz3.
uint32_t gte_unr_divide(uint32_t h, uint32_t sz3);
const uint8_t* gte_unr_table();  // 257 entries
// H after the field-of-view scale.
uint32_t gte_scaled_h(uint16_t h);

// Module state shared across the module's files.
extern bool s_nclip_last_zero_safe;
extern bool s_nclip_last_precise_valid;
extern bool s_nclip_previous_precise_valid;
extern uint32_t s_gte_replay_sandbox;
extern uint32_t s_speculative_depth;
extern uint32_t s_geom_generation;
extern uint32_t s_geom_enabled;
extern uint32_t s_gte_caller_ra;
extern bool s_render_projective;  // the render pose asks for its own projection

// Precision bookkeeping for one projected vertex (X', Y' unclamped 16.16).
void gte_geometry_note_vertex(int32_t x, int32_t y, uint32_t sxy2);
// Frame-generation note: screen word, guest return address, model vector.
bool gte_fg_source_present();
void gte_fgsrc_note(const GTEState* s, uint32_t sxy, uint32_t addr, const int16_t* v);

}  // namespace Tolvane::GTE
