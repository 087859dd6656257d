// Geometry transformation engine: register moves, the command entry and the
// arithmetic of every command except the perspective transforms
// (gte_projection.cpp) and NCLIP with its precise signs (gte_nclip.cpp).
//
// The canonical state is the 64 backing words in the CPU context, kept in
// their read form: a 16-bit register's word is already sign- or zero-extended,
// word 15 equals word 14, words 28/29 hold the ORGB of IR1-IR3, word 31 the
// leading count of word 30. Translated code may store into the words directly;
// every structured write canonicalises first and every command reads only each
// register's own bits, so a stray high half never leaks into a result.
//
// A command unpacks the words into a GTEState on the stack, computes, packs
// back and charges its latency. The accumulators are 44 bits wide: after each
// addition the sum is checked against the 44-bit range (MAC flags) and wrapped,
// exactly as the hardware's adder drops the carry.
#include "runtime/gte/gte.h"

#include <cstdio>

#include "runtime/core/core_hooks.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_latency.h"
#include "runtime/gte/gte_internal.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"

// Optional hook, null when unset. gte_execute_impl calls it before an RTPS or RTPT is unpacked, so
// control words it changes take effect for that command; a nonzero return has control words 0 to 7
// put back afterwards.
psx_projection_command_fn g_psx_projection_command = nullptr;

namespace Tolvane::GTE {

// Cleared by every structured register write and before each command runs, so a true value never
// outlives the state it was set for. A direct store into the backing words does not clear it.
bool s_nclip_last_zero_safe = false;

static inline int32_t sext16(uint32_t v) { return int16_t(uint16_t(v)); }
static inline uint32_t lo16(uint32_t v) { return v & 0xFFFFu; }
// The casts through uint16_t keep a negative low half from sign-extending over the high one:
// pair(-1, 2) is 0x0002FFFF.
static inline uint32_t pair(int16_t lo, int16_t hi) {
  return uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16);
}

// Packs three IR values into 5-bit fields, IR1 lowest, in steps of 0x80. For (0x80, 0x1000, -5)
// the parts are 1, 32 cut to 31, and 0, which gives 0x3E1.
uint32_t gte_orgb(int16_t ir1, int16_t ir2, int16_t ir3) {
  auto part = [](int16_t ir) -> uint32_t {
    // Without this return a negative value would stay negative through the shift, and as an
    // unsigned number its high bits would flood the neighbouring fields.
    if (ir <= 0) return 0;
    int v = ir >> 7;
    return uint32_t(v > 31 ? 31 : v);
  };
  return part(ir1) | (part(ir2) << 5) | (part(ir3) << 10);
}

// Counts the leading bits equal to the sign bit: 0xFFFF0000 inverts to 0x0000FFFF and gives 16;
// both 0 and 0xFFFFFFFF give 32.
uint32_t gte_leading_count(uint32_t v) {
  if (v & 0x80000000u) v = ~v;
  // __builtin_clz is undefined for 0, so this case has to leave first.
  if (v == 0) return 32;
  return uint32_t(__builtin_clz(v));
}

// ---- Backing words -------------------------------------------------------

static bool ctrl_is_16bit(uint32_t reg) {
  // Registers 4, 12 and 20 hold the ninth element of a matrix; 26, 27, 29 and 30 are H, DQA, ZSF3
  // and ZSF4.
  return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}

// Works from the IR words and not from the stored word 28, so it is right even after translated
// code has stored into an IR word directly.
static uint32_t data_orgb(const CPUState* ctx) {
  return gte_orgb(int16_t(ctx->gte_data[9]), int16_t(ctx->gte_data[10]),
                  int16_t(ctx->gte_data[11]));
}

// Drops the bits a program cannot write, then sets the summary bit if any error bit it covers is
// left.
static uint32_t flag_from_write(uint32_t value) {
  uint32_t f = value & kFlagWritableMask;
  if (f & kFlagSummaryMask) f |= kFlagSummary;
  return f;
}

}  // namespace Tolvane::GTE

using namespace Tolvane::GTE;

uint32_t gte_lzcr_of(uint32_t lzcs) { return gte_leading_count(lzcs); }

// Can be run repeatedly without further change. Where a derived word disagrees with its source the
// source wins: a raw store into word 15, 28, 29 or 31 is overwritten here, and a raw store into
// word 15 does not push the FIFO.
void gte_cpu_canonicalize_backing(CPUState* ctx) {
  uint32_t* d = ctx->gte_data;
  d[7] = lo16(d[7]);
  for (int i = 16; i <= 19; i++) d[i] = lo16(d[i]);
  d[1] = uint32_t(sext16(d[1]));
  d[3] = uint32_t(sext16(d[3]));
  d[5] = uint32_t(sext16(d[5]));
  for (int i = 8; i <= 11; i++) d[i] = uint32_t(sext16(d[i]));
  d[15] = d[14];
  d[28] = d[29] = data_orgb(ctx);
  d[31] = gte_leading_count(d[30]);
  for (uint32_t r = 0; r < 32; r++) {
    if (ctrl_is_16bit(r)) ctx->gte_ctrl[r] = uint32_t(sext16(ctx->gte_ctrl[r]));
  }
}

// Also invalidates the precision timeline, which the register writes must not do on each move;
// they call gte_cpu_canonicalize_backing instead.
void gte_canonicalize_cpu_state(CPUState* ctx) {
  gte_cpu_canonicalize_backing(ctx);
  gte_precision_timeline_invalidate();
}

// Normalises the value on the way out and leaves the backing words alone, so it gives the right
// result whether or not they are canonical.
uint32_t gte_read_data(CPUState* ctx, uint32_t reg) {
  // Only the low eight bits select a register: 0x100 aliases register 0, while 32 to 255 read as
  // 0.
  reg &= 0xFF;
  if (reg >= 32) return 0;
  const uint32_t* d = ctx->gte_data;
  switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11:
      return uint32_t(sext16(d[reg]));
    case 7: case 16: case 17: case 18: case 19:
      return lo16(d[reg]);
    case 15:
      return d[14];
    case 28: case 29:
      return data_orgb(ctx);
    case 31:
      return gte_leading_count(d[30]);
    default:
      return d[reg];
  }
}

void gte_write_data(CPUState* ctx, uint32_t reg, uint32_t value) {
  reg &= 0xFF;
  if (reg >= 32) return;
  s_nclip_last_zero_safe = false;
  // The cases below refresh only the derived words of the register they write, so raw stores to
  // other registers have to be repaired first.
  gte_cpu_canonicalize_backing(ctx);
  uint32_t* d = ctx->gte_data;
  switch (reg) {
    case 1: case 3: case 5: case 8:
      d[reg] = uint32_t(sext16(value));
      break;
    case 9: case 10: case 11:
      d[reg] = uint32_t(sext16(value));
      d[28] = d[29] = data_orgb(ctx);
      break;
    case 7: case 16: case 17: case 18: case 19:
      d[reg] = lo16(value);
      break;
    case 14:
      d[14] = d[15] = value;
      break;
    // A write to register 15 pushes the screen FIFO: words 12 to 14 holding A, B, C become B, C,
    // D. The moves run oldest first, since the reverse order would overwrite B and C before they
    // were copied.
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = d[15] = value;
      break;
    // Spreads the three 5-bit fields to IR1-IR3 at 0x80 per step, so 31 becomes 0xF80. gte_orgb
    // turns those values back into the same fields, so words 28 and 29 can take the 15 written
    // bits directly.
    case 28:
      d[9] = (value & 0x1F) << 7;
      d[10] = ((value >> 5) & 0x1F) << 7;
      d[11] = ((value >> 10) & 0x1F) << 7;
      d[28] = d[29] = value & 0x7FFF;
      break;
    // Register 29 is read-only: the written value is ignored and the words keep what IR1-IR3
    // imply.
    case 29:
      d[28] = d[29] = data_orgb(ctx);
      break;
    case 30:
      d[30] = value;
      d[31] = gte_leading_count(value);
      break;
    // Read-only as well; the count follows word 30 alone.
    case 31:
      d[31] = gte_leading_count(d[30]);
      break;
    default:
      d[reg] = value;
      break;
  }
  // Only the screen coordinate registers are reported, after the words have been updated, and with
  // the register number as written, so a push through 15 can be told from a plain write to 14. A
  // replay in the sandbox reports nothing.
  if (reg >= 12 && reg <= 15 && !s_gte_replay_sandbox) pgxp_gte_reg_written(reg, value);
}

// H is sign-extended here like the other 16-bit registers, although commands use it unsigned:
// 0x8000 reads back as 0xFFFF8000.
uint32_t gte_read_ctrl(CPUState* ctx, uint32_t reg) {
  reg &= 0xFF;
  if (reg > 31) return 0;
  uint32_t v = ctx->gte_ctrl[reg];
  return ctrl_is_16bit(reg) ? uint32_t(sext16(v)) : v;
}

// FLAG is the one register whose written value is filtered; matrix words holding two elements are
// stored whole.
void gte_write_ctrl(CPUState* ctx, uint32_t reg, uint32_t value) {
  reg &= 0xFF;
  if (reg > 31) return;
  s_nclip_last_zero_safe = false;
  gte_cpu_canonicalize_backing(ctx);
  if (ctrl_is_16bit(reg)) {
    ctx->gte_ctrl[reg] = uint32_t(sext16(value));
  } else if (reg == 31) {
    ctx->gte_ctrl[31] = flag_from_write(value);
  } else {
    ctx->gte_ctrl[reg] = value;
  }
}

namespace Tolvane::GTE {

// ---- Working copy ----------------------------------------------------------

static void unpack_matrix(const uint32_t* c, int16_t* m) {
  // Elements lie row by row, two to a word with the low half first, so rows do not start on word
  // boundaries: the second row begins with m[3], the high half of word 1.
  for (int i = 0; i < 4; i++) {
    m[2 * i] = int16_t(c[i]);
    m[2 * i + 1] = int16_t(c[i] >> 16);
  }
  m[8] = int16_t(c[4]);
}

// The ninth element has a word to itself and is stored sign-extended, which keeps that word in its
// read form.
static void pack_matrix(const int16_t* m, uint32_t* c) {
  for (int i = 0; i < 4; i++) c[i] = pair(m[2 * i], m[2 * i + 1]);
  c[4] = uint32_t(int32_t(m[8]));
}

// Each narrowing cast takes only the register's own bits, and SXYP and LZCR come from words 14 and
// 30, not from their copies. The words therefore need no canonicalising before a command.
void gte_unpack(const CPUState* ctx, GTEState* s) {
  const uint32_t* d = ctx->gte_data;
  const uint32_t* c = ctx->gte_ctrl;
  for (int i = 0; i < 3; i++) {
    s->V[i][0] = int16_t(d[2 * i]);
    s->V[i][1] = int16_t(d[2 * i] >> 16);
    s->V[i][2] = int16_t(d[2 * i + 1]);
  }
  s->RGBC = d[6];
  s->OTZ = uint16_t(d[7]);
  for (int i = 0; i < 4; i++) s->IR[i] = int16_t(d[8 + i]);
  for (int i = 0; i < 3; i++) s->SXY[i] = d[12 + i];
  s->SXYP = d[14];
  for (int i = 0; i < 4; i++) s->SZ[i] = uint16_t(d[16 + i]);
  for (int i = 0; i < 3; i++) s->RGB[i] = d[20 + i];
  s->RES1 = d[23];
  for (int i = 0; i < 4; i++) s->MAC[i] = int32_t(d[24 + i]);
  s->LZCS = d[30];
  s->LZCR = gte_leading_count(d[30]);

  unpack_matrix(c + 0, s->RT);
  for (int i = 0; i < 3; i++) s->TR[i] = int32_t(c[5 + i]);
  unpack_matrix(c + 8, s->LLM);
  for (int i = 0; i < 3; i++) s->BK[i] = int32_t(c[13 + i]);
  unpack_matrix(c + 16, s->LCM);
  for (int i = 0; i < 3; i++) s->FC[i] = int32_t(c[21 + i]);
  s->OFX = int32_t(c[24]);
  s->OFY = int32_t(c[25]);
  s->H = uint16_t(c[26]);
  s->DQA = int16_t(c[27]);
  s->DQB = int32_t(c[28]);
  s->ZSF3 = int16_t(c[29]);
  s->ZSF4 = int16_t(c[30]);
  s->FLAG = c[31] & kFlagWritableMask;
}

// Writes every data and control word, not just those a command changed, so anything stored into
// the context between gte_unpack and this call is lost.
void gte_pack(const GTEState* s, CPUState* ctx) {
  uint32_t* d = ctx->gte_data;
  uint32_t* c = ctx->gte_ctrl;
  for (int i = 0; i < 3; i++) {
    d[2 * i] = pair(s->V[i][0], s->V[i][1]);
    d[2 * i + 1] = uint32_t(int32_t(s->V[i][2]));
  }
  d[6] = s->RGBC;
  d[7] = s->OTZ;
  for (int i = 0; i < 4; i++) d[8 + i] = uint32_t(int32_t(s->IR[i]));
  for (int i = 0; i < 3; i++) d[12 + i] = s->SXY[i];
  // Word 14 came from SXY[2], so code that pushes the screen FIFO has to set SXYP to the same
  // value, or words 14 and 15 would part.
  d[15] = s->SXYP;
  for (int i = 0; i < 4; i++) d[16 + i] = s->SZ[i];
  for (int i = 0; i < 3; i++) d[20 + i] = s->RGB[i];
  d[23] = s->RES1;
  for (int i = 0; i < 4; i++) d[24 + i] = uint32_t(s->MAC[i]);
  // Derived from the final IR values, so commands need not keep a colour copy of their own.
  d[28] = d[29] = gte_orgb(s->IR[1], s->IR[2], s->IR[3]);
  d[30] = s->LZCS;
  d[31] = s->LZCR;

  pack_matrix(s->RT, c + 0);
  for (int i = 0; i < 3; i++) c[5 + i] = uint32_t(s->TR[i]);
  pack_matrix(s->LLM, c + 8);
  for (int i = 0; i < 3; i++) c[13 + i] = uint32_t(s->BK[i]);
  pack_matrix(s->LCM, c + 16);
  for (int i = 0; i < 3; i++) c[21 + i] = uint32_t(s->FC[i]);
  c[24] = uint32_t(s->OFX);
  c[25] = uint32_t(s->OFY);
  c[26] = uint32_t(int32_t(int16_t(s->H)));  // read back sign-extended, as the hardware does
  c[27] = uint32_t(int32_t(s->DQA));
  c[28] = uint32_t(s->DQB);
  c[29] = uint32_t(int32_t(s->ZSF3));
  c[30] = uint32_t(int32_t(s->ZSF4));
  c[31] = s->FLAG;
}

// ---- Register moves on the working copy ---------------------------------

void gte_mtc2(GTEState* s, uint32_t reg, uint32_t value) {
  // The same moves as gte_write_data, but on the working copy: nothing is reported to PGXP and the
  // NCLIP flag stays as it is.
  reg &= 0xFF;
  switch (reg) {
    case 0: case 2: case 4: {
      int i = int(reg / 2);
      s->V[i][0] = int16_t(value);
      s->V[i][1] = int16_t(value >> 16);
      break;
    }
    // Integer division maps registers 1, 3 and 5 to vectors 0, 1 and 2.
    case 1: case 3: case 5: s->V[reg / 2][2] = int16_t(value); break;
    case 6: s->RGBC = value; break;
    case 7: s->OTZ = uint16_t(value); break;
    case 8: case 9: case 10: case 11: s->IR[reg - 8] = int16_t(value); break;
    case 12: case 13: s->SXY[reg - 12] = value; break;
    case 14: s->SXY[2] = s->SXYP = value; break;
    case 15:
      s->SXY[0] = s->SXY[1];
      s->SXY[1] = s->SXY[2];
      s->SXY[2] = s->SXYP = value;
      break;
    case 16: case 17: case 18: case 19: s->SZ[reg - 16] = uint16_t(value); break;
    case 20: case 21: case 22: s->RGB[reg - 20] = value; break;
    case 23: s->RES1 = value; break;
    case 24: case 25: case 26: case 27: s->MAC[reg - 24] = int32_t(value); break;
    // Only the IRs are stored; gte_mfc2 and gte_pack rebuild registers 28 and 29 from them.
    case 28:
      s->IR[1] = int16_t((value & 0x1F) << 7);
      s->IR[2] = int16_t(((value >> 5) & 0x1F) << 7);
      s->IR[3] = int16_t(((value >> 10) & 0x1F) << 7);
      break;
    case 30:
      s->LZCS = value;
      s->LZCR = gte_leading_count(value);
      break;
    default: break;  // 29 and 31 are read-only; 32-255 do not exist
  }
}

// Gives the same values as gte_read_data would after a pack, with signed 16-bit fields
// sign-extended and OTZ and SZ zero-extended.
uint32_t gte_mfc2(const GTEState* s, uint32_t reg) {
  reg &= 0xFF;
  switch (reg) {
    case 0: case 2: case 4: return pair(s->V[reg / 2][0], s->V[reg / 2][1]);
    case 1: case 3: case 5: return uint32_t(int32_t(s->V[reg / 2][2]));
    case 6: return s->RGBC;
    case 7: return s->OTZ;
    case 8: case 9: case 10: case 11: return uint32_t(int32_t(s->IR[reg - 8]));
    case 12: case 13: case 14: return s->SXY[reg - 12];
    case 15: return s->SXYP;
    case 16: case 17: case 18: case 19: return s->SZ[reg - 16];
    case 20: case 21: case 22: return s->RGB[reg - 20];
    case 23: return s->RES1;
    case 24: case 25: case 26: case 27: return uint32_t(s->MAC[reg - 24]);
    case 28: case 29: return gte_orgb(s->IR[1], s->IR[2], s->IR[3]);
    case 30: return s->LZCS;
    case 31: return s->LZCR;
    default: return 0;
  }
}

// The matrix that control register reg belongs to (null for the others),
// with the number of its first register.
static int16_t* control_matrix(GTEState* s, uint32_t reg, uint32_t* base) {
  // base is written only when a matrix is found, so callers give it a value beforehand.
  if (reg <= 4) { *base = 0; return s->RT; }
  if (reg >= 8 && reg <= 12) { *base = 8; return s->LLM; }
  if (reg >= 16 && reg <= 20) { *base = 16; return s->LCM; }
  return nullptr;
}
static const int16_t* control_matrix(const GTEState* s, uint32_t reg, uint32_t* base) {
  // The cast selects the overload above, which only picks a pointer and writes nothing through s;
  // the result is const again on return.
  return control_matrix(const_cast<GTEState*>(s), reg, base);
}

void gte_ctc2(GTEState* s, uint32_t reg, uint32_t value) {
  reg &= 0xFF;
  if (reg > 31) return;
  uint32_t base = 0;
  if (int16_t* m = control_matrix(s, reg, &base)) {
    uint32_t k = reg - base;
    // The fifth register of a matrix carries one element, so the high half of the value is
    // dropped.
    if (k == 4) {
      m[8] = int16_t(value);
    } else {
      m[2 * k] = int16_t(value);
      m[2 * k + 1] = int16_t(value >> 16);
    }
    return;
  }
  switch (reg) {
    case 5: case 6: case 7: s->TR[reg - 5] = int32_t(value); break;
    case 13: case 14: case 15: s->BK[reg - 13] = int32_t(value); break;
    case 21: case 22: case 23: s->FC[reg - 21] = int32_t(value); break;
    case 24: s->OFX = int32_t(value); break;
    case 25: s->OFY = int32_t(value); break;
    case 26: s->H = uint16_t(value); break;
    case 27: s->DQA = int16_t(value); break;
    case 28: s->DQB = int32_t(value); break;
    case 29: s->ZSF3 = int16_t(value); break;
    case 30: s->ZSF4 = int16_t(value); break;
    case 31: s->FLAG = flag_from_write(value); break;
    default: break;
  }
}

// Mirrors gte_ctc2, with the 16-bit registers sign-extended.
uint32_t gte_cfc2(const GTEState* s, uint32_t reg) {
  reg &= 0xFF;
  if (reg > 31) return 0;
  uint32_t base = 0;
  if (const int16_t* m = control_matrix(s, reg, &base)) {
    uint32_t k = reg - base;
    return k == 4 ? uint32_t(int32_t(m[8])) : pair(m[2 * k], m[2 * k + 1]);
  }
  switch (reg) {
    case 5: case 6: case 7: return uint32_t(s->TR[reg - 5]);
    case 13: case 14: case 15: return uint32_t(s->BK[reg - 13]);
    case 21: case 22: case 23: return uint32_t(s->FC[reg - 21]);
    case 24: return uint32_t(s->OFX);
    case 25: return uint32_t(s->OFY);
    // The field is unsigned for the arithmetic, so it goes through int16_t to get the
    // sign-extended form that gte_read_ctrl also gives.
    case 26: return uint32_t(int32_t(int16_t(s->H)));
    case 27: return uint32_t(int32_t(s->DQA));
    case 28: return uint32_t(s->DQB);
    case 29: return uint32_t(int32_t(s->ZSF3));
    case 30: return uint32_t(int32_t(s->ZSF4));
    default: return s->FLAG;  // 31
  }
}

// ---- Shared stages ---------------------------------------------------------

static inline int shift_of(uint32_t cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
// Bit 10 of the command word; when set, the lower limit of the IR clamp is 0 instead of -0x8000.
static inline bool lm_of(uint32_t cmd) { return (cmd & (1u << 10)) != 0; }

// IR is clamped from the 32-bit MAC, not from the wider sum: with sh 0 an accumulator of
// 0x100000001 leaves MAC = 1, and the clamp sees 1. Because this overwrites IR[i], callers that
// still need the old IRs must copy them first.
static inline void set_mac_ir(GTEState* s, int i, int64_t acc, int sh, bool lm) {
  s->MAC[i] = int32_t(acc >> sh);
  s->IR[i] = ir_clamp(s, i, s->MAC[i], lm);
}

// Divides by 16 and limits to a byte, flagging a cut: 0xFFF gives 255 without a flag, 0x1000 gives
// 256 and is cut to 255, and -1 stays -1 after the shift and becomes 0.
static inline uint32_t colour_clamp(GTEState* s, int i, int32_t mac) {
  int32_t v = mac >> 4;
  if (v < 0) { s->FLAG |= kFlagColour(i); return 0; }
  if (v > 255) { s->FLAG |= kFlagColour(i); return 255; }
  return uint32_t(v);
}

// Drops the oldest of three colours. The new entry takes its top byte from RGBC, so the code byte
// of the primitive travels with each result.
static void push_rgb_from_mac(GTEState* s) {
  uint32_t r = colour_clamp(s, 1, s->MAC[1]);
  uint32_t g = colour_clamp(s, 2, s->MAC[2]);
  uint32_t b = colour_clamp(s, 3, s->MAC[3]);
  s->RGB[0] = s->RGB[1];
  s->RGB[1] = s->RGB[2];
  s->RGB[2] = r | (g << 8) | (b << 16) | (s->RGBC & 0xFF000000u);
}

// Light matrix times a normal: 16x16-bit products of three terms cannot leave
// 44 bits, so no MAC flag arises here.
static void light_transform(GTEState* s, const int16_t* v, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  for (int i = 1; i <= 3; i++) {
    const int16_t* row = &s->LLM[(i - 1) * 3];
    // The products need 64 bits: three of 0x40000000 add up to more than an int32_t holds.
    int64_t acc = int64_t(row[0]) * v[0] + int64_t(row[1]) * v[1] + int64_t(row[2]) * v[2];
    set_mac_ir(s, i, acc, sh, lm);
  }
}

// Background colour plus light colour matrix times (IR1, IR2, IR3).
static void light_color(GTEState* s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  // Copied because set_mac_ir overwrites IR1 in the first pass while the other two rows still need
  // it.
  const int64_t ir[3] = {s->IR[1], s->IR[2], s->IR[3]};
  for (int i = 1; i <= 3; i++) {
    const int16_t* row = &s->LCM[(i - 1) * 3];
    // The shift by 12 brings BK to the scale of the matrix products. Any 32-bit value shifted this
    // way still fits in 44 bits, so only the additions need checking.
    int64_t acc = int64_t(s->BK[i - 1]) << 12;
    acc = mac_step(s, i, acc + row[0] * ir[0]);
    acc = mac_step(s, i, acc + row[1] * ir[1]);
    acc = mac_step(s, i, acc + row[2] * ir[2]);
    set_mac_ir(s, i, acc, sh, lm);
  }
}

// (R, G, B) of RGBC times (IR1, IR2, IR3), scaled by 16: the start values of
// the colour and depth-cue stages.
static void colour_products(const GTEState* s, int64_t m[3]) {
  for (int i = 0; i < 3; i++) {
    int64_t c = (s->RGBC >> (8 * i)) & 0xFF;
    // An IR of 0x1000 acts as 1.0: a colour byte of 128 gives 128 * 4096 * 16 = 8388608, which
    // shifted by 12 is 2048, and colour_clamp divides that by 16 to get 128 again.
    m[i] = c * s->IR[i + 1] * 16;
  }
}

// Replaces the MAC and IR values that light_color left; pushing the colour is up to the caller.
static void color_multiply(GTEState* s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  int64_t m[3];
  colour_products(s, m);
  for (int i = 1; i <= 3; i++) set_mac_ir(s, i, m[i - 1], sh, lm);
}

// MAC + (FC - MAC) * IR0 on start values m, then the colour push. The first
// step's IR clamp ignores lm (a hardware quirk); the second honours it.
static void depth_cue_from_mac(GTEState* s, const int64_t m[3], uint32_t cmd) {
  // With sf set, IR0 = 0x1000 means all far colour. For a start value of 128 << 16, FC = 0 and IR0
  // = 0x800, the first step leaves IR = -2048; the second gives 8388608 - 4194304, MAC = 1024 and
  // a colour of 64, halfway. Honouring lm in the first step would turn that -2048 into 0 and the
  // colour could never darken.
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  for (int i = 1; i <= 3; i++) {
    int64_t t = mac_step(s, i, (int64_t(s->FC[i - 1]) << 12) - m[i - 1]);
    set_mac_ir(s, i, t, sh, false);
  }
  for (int i = 1; i <= 3; i++) {
    // No mac_step is needed: the start values passed in stay below 2^28 in magnitude and the
    // product is at most 2^30, far inside 44 bits.
    int64_t t = m[i - 1] + int64_t(s->IR[0]) * s->IR[i];
    set_mac_ir(s, i, t, sh, lm);
  }
  push_rgb_from_mac(s);
}

// ---- Commands --------------------------------------------------------------

void gte_op(GTEState* s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  // The diagonal of the rotation matrix serves as a vector here, and the result is its cross
  // product with (IR1, IR2, IR3).
  const int64_t d1 = s->RT[0], d2 = s->RT[4], d3 = s->RT[8];
  // Taken before the first set_mac_ir, since the second and third components still read the old
  // IR1 and IR2.
  const int64_t ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3];
  set_mac_ir(s, 1, d2 * ir3 - d3 * ir2, sh, lm);
  set_mac_ir(s, 2, d3 * ir1 - d1 * ir3, sh, lm);
  set_mac_ir(s, 3, d1 * ir2 - d2 * ir1, sh, lm);
}

// Each component reads only its own IR, so working in place is sound; a square is at most 2^30 and
// fits MAC even unshifted.
void gte_sqr(GTEState* s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  for (int i = 1; i <= 3; i++) set_mac_ir(s, i, int64_t(s->IR[i]) * s->IR[i], sh, lm);
}

void gte_mvmva(GTEState* s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  // The command word selects the translation in bits 13-14, the vector in bits 15-16 and the
  // matrix in bits 17-18.
  const uint32_t cv = (cmd >> 13) & 3;
  const uint32_t vs = (cmd >> 15) & 3;
  const uint32_t mx = (cmd >> 17) & 3;

  int16_t m[9];
  switch (mx) {
    case 0: for (int k = 0; k < 9; k++) m[k] = s->RT[k]; break;
    case 1: for (int k = 0; k < 9; k++) m[k] = s->LLM[k]; break;
    case 2: for (int k = 0; k < 9; k++) m[k] = s->LCM[k]; break;
    default: {
      // The reserved selection reads a garbage matrix built from RGBC's red
      // byte, IR0 and two rotation entries; titles rarely use it, but its
      // results are well defined.
      int16_t r16 = int16_t((s->RGBC & 0xFF) << 4);
      // The red byte shifted by 4 is at most 0xFF0, so its negation fits in 16 bits.
      m[0] = int16_t(-r16); m[1] = r16; m[2] = s->IR[0];
      m[3] = m[4] = m[5] = s->RT[2];
      m[6] = m[7] = m[8] = s->RT[4];
      break;
    }
  }
  int16_t v[3];
  // Selection 3 takes the vector from the IRs. It has to be a copy, because set_mac_ir overwrites
  // IR1 after the first row.
  if (vs == 3) {
    v[0] = s->IR[1]; v[1] = s->IR[2]; v[2] = s->IR[3];
  } else {
    v[0] = s->V[vs][0]; v[1] = s->V[vs][1]; v[2] = s->V[vs][2];
  }
  // Selection 3 matches none of the cases below and leaves zeros, which means no translation.
  int64_t t[3] = {0, 0, 0};
  for (int i = 0; i < 3; i++) {
    if (cv == 0) t[i] = int64_t(s->TR[i]) << 12;
    else if (cv == 1) t[i] = int64_t(s->BK[i]) << 12;
    else if (cv == 2) t[i] = int64_t(s->FC[i]) << 12;
  }
  for (int i = 1; i <= 3; i++) {
    const int16_t* row = &m[(i - 1) * 3];
    int64_t acc;
    if (cv == 2) {
      // Far-colour translation is broken in the hardware: the first product
      // lands on FC and is checked (MAC flags, IR flag as if lm were 0), but
      // the sum is then dropped and only the last two products remain.
      int64_t first = mac_step(s, i, t[i - 1] + int64_t(row[0]) * v[0]);
      // Called for its flag alone; the IR value it returns is dropped.
      ir_clamp(s, i, int32_t(first >> sh), false);
      acc = 0;
    } else {
      acc = mac_step(s, i, t[i - 1] + int64_t(row[0]) * v[0]);
    }
    acc = mac_step(s, i, acc + int64_t(row[1]) * v[1]);
    acc = mac_step(s, i, acc + int64_t(row[2]) * v[2]);
    set_mac_ir(s, i, acc, sh, lm);
  }
  // The record is filled after the last row, so it holds the final MAC and IR values. Its
  // translation is already shifted left by 12, and its flag is taken before gte_execute_impl adds
  // the summary bit.
  if (!s_gte_replay_sandbox) {
    PgxpMvmvaRecord rec;
    rec.mx = int32_t(mx);
    rec.v = int32_t(vs);
    rec.cv = int32_t(cv);
    rec.shift = sh;
    for (int k = 0; k < 9; k++) rec.matrix[k] = m[k];
    for (int k = 0; k < 3; k++) {
      rec.vector[k] = v[k];
      rec.translation[k] = t[k];
      rec.mac[k] = s->MAC[k + 1];
      rec.ir[k] = s->IR[k + 1];
    }
    rec.flag = s->FLAG;
    pgxp_gte_mvmva(&rec);
  }
}

// The stages hand over through s: light_transform leaves the light intensities in the IRs,
// light_color reads them and leaves the colour in MAC, and the push reads MAC. They cannot be
// reordered.
void gte_ncs_internal(GTEState* s, const int16_t* v, uint32_t cmd) {
  light_transform(s, v, cmd);
  light_color(s, cmd);
  push_rgb_from_mac(s);
}

// As gte_ncs_internal, but the lit colour is multiplied by RGBC before the push.
void gte_nccs_internal(GTEState* s, const int16_t* v, uint32_t cmd) {
  light_transform(s, v, cmd);
  light_color(s, cmd);
  color_multiply(s, cmd);
  push_rgb_from_mac(s);
}

void gte_ncds_internal(GTEState* s, const int16_t* v, uint32_t cmd) {
  light_transform(s, v, cmd);
  light_color(s, cmd);
  // The products have to be taken after light_color has set the IRs and before the depth cue
  // overwrites them.
  int64_t m[3];
  colour_products(s, m);
  depth_cue_from_mac(s, m, cmd);
}

void gte_ncs(GTEState* s, uint32_t cmd) { gte_ncs_internal(s, s->V[0], cmd); }
void gte_nccs(GTEState* s, uint32_t cmd) { gte_nccs_internal(s, s->V[0], cmd); }
void gte_ncds(GTEState* s, uint32_t cmd) { gte_ncds_internal(s, s->V[0], cmd); }

// Three pushes replace the whole colour FIFO, so RGB0 to RGB2 end up matching V0 to V2. MAC and IR
// keep the last vertex, while FLAG gathers the bits of all three.
void gte_nct(GTEState* s, uint32_t cmd) {
  for (int i = 0; i < 3; i++) gte_ncs_internal(s, s->V[i], cmd);
}
void gte_ncct(GTEState* s, uint32_t cmd) {
  for (int i = 0; i < 3; i++) gte_nccs_internal(s, s->V[i], cmd);
}
void gte_ncdt(GTEState* s, uint32_t cmd) {
  for (int i = 0; i < 3; i++) gte_ncds_internal(s, s->V[i], cmd);
}

// The last stages of gte_nccs_internal, with the light intensities taken from IR1-IR3 as the
// program left them.
void gte_cc(GTEState* s, uint32_t cmd) {
  light_color(s, cmd);
  color_multiply(s, cmd);
  push_rgb_from_mac(s);
}

// The same relation to gte_ncds_internal: no normal is transformed and the IRs supply the
// intensities.
void gte_cdp(GTEState* s, uint32_t cmd) {
  light_color(s, cmd);
  int64_t m[3];
  colour_products(s, m);
  depth_cue_from_mac(s, m, cmd);
}

void gte_dpcs(GTEState* s, uint32_t cmd) {
  int64_t m[3];
  // A byte shifted by 16 equals what colour_products gives for an IR of 0x1000, so the colour
  // enters the depth cue at full strength.
  for (int i = 0; i < 3; i++) m[i] = int64_t((s->RGBC >> (8 * i)) & 0xFF) << 16;
  depth_cue_from_mac(s, m, cmd);
}

void gte_dpct(GTEState* s, uint32_t cmd) {
  // Each pass reads the bottom of the colour FIFO and pushes onto its top, so
  // the three passes consume RGB0, RGB1, RGB2 as they were at the start.
  for (int pass = 0; pass < 3; pass++) {
    int64_t m[3];
    // Only the three colour bytes come from the FIFO; the top byte of each result is still that of
    // RGBC.
    for (int i = 0; i < 3; i++) m[i] = int64_t((s->RGB[0] >> (8 * i)) & 0xFF) << 16;
    depth_cue_from_mac(s, m, cmd);
  }
}

// Differs from gte_dpcs in scaling the colour by IR1-IR3 before the depth cue.
void gte_dpcl(GTEState* s, uint32_t cmd) {
  int64_t m[3];
  colour_products(s, m);
  depth_cue_from_mac(s, m, cmd);
}

void gte_intpl(GTEState* s, uint32_t cmd) {
  int64_t m[3];
  // Undone by the shift of 12 when sf is set, so the blend runs from the IR vector itself towards
  // FC. RGBC supplies only the code byte.
  for (int i = 0; i < 3; i++) m[i] = int64_t(s->IR[i + 1]) << 12;
  depth_cue_from_mac(s, m, cmd);
}

void gte_gpf(GTEState* s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  // The loop starts at 1, so the factor IR0 stays intact for all three components.
  for (int i = 1; i <= 3; i++) set_mac_ir(s, i, int64_t(s->IR[0]) * s->IR[i], sh, lm);
  push_rgb_from_mac(s);
}

void gte_gpl(GTEState* s, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  for (int i = 1; i <= 3; i++) {
    // MAC << 12 plus the product can leave 44 bits when sf is set, although
    // the shift is undone afterwards: the adder still flags and wraps.
    int64_t base = int64_t(uint64_t(int64_t(s->MAC[i])) << sh);
    // With sf set, MAC = 0x7FFFFFFF gives a base of 2^43 - 4096; a product of 4096 brings it to
    // 2^43, one past the range, and it is flagged and wrapped. With sf clear the base is MAC
    // itself and the sum always fits.
    int64_t acc = mac_step(s, i, base + int64_t(s->IR[0]) * s->IR[i]);
    set_mac_ir(s, i, acc, sh, lm);
  }
  push_rgb_from_mac(s);
}

// MAC0 takes the low 32 bits whatever the size, while OTZ is v / 4096 limited to 16 bits. With
// ZSF3 = 0x555 and three depths of 1000, v is 1365 * 3000 = 4095000 and OTZ is 999.
static void average_z(GTEState* s, int64_t v) {
  s->MAC[0] = int32_t(uint32_t(uint64_t(v)));
  if (v > INT32_MAX) {
    s->FLAG |= kFlagMac0Pos | kFlagSz3Otz;
    s->OTZ = 0xFFFF;
  } else if (v < INT32_MIN) {
    s->FLAG |= kFlagMac0Neg | kFlagSz3Otz;
    s->OTZ = 0;
  } else {
    // A value that fits in 32 bits can still reach 0x7FFFF after the shift, so OTZ needs its own
    // limit.
    int64_t z = v >> 12;
    if (z < 0) { s->FLAG |= kFlagSz3Otz; z = 0; }
    else if (z > 0xFFFF) { s->FLAG |= kFlagSz3Otz; z = 0xFFFF; }
    s->OTZ = uint16_t(z);
  }
}

void gte_avsz3(GTEState* s, uint32_t) {
  // SZ[0], the oldest depth, is left out. The 64-bit sum matters: 32767 * 3 * 65535 is beyond 32
  // bits, and average_z has to see the full value to flag it.
  average_z(s, int64_t(s->ZSF3) * (int64_t(s->SZ[1]) + s->SZ[2] + s->SZ[3]));
}

void gte_avsz4(GTEState* s, uint32_t) {
  average_z(s, int64_t(s->ZSF4) * (int64_t(s->SZ[0]) + s->SZ[1] + s->SZ[2] + s->SZ[3]));
}

// 0 for a function number the hardware does not define.
static bool dispatch(GTEState* s, uint32_t fn, uint32_t cmd) {
  // The two projections get here only in the replay sandbox; otherwise gte_execute_impl calls them
  // directly.
  switch (fn) {
    case 0x01: gte_rtps(s, cmd); break;
    case 0x06: gte_nclip(s, cmd); break;
    case 0x0C: gte_op(s, cmd); break;
    case 0x10: gte_dpcs(s, cmd); break;
    case 0x11: gte_intpl(s, cmd); break;
    case 0x12: gte_mvmva(s, cmd); break;
    case 0x13: gte_ncds(s, cmd); break;
    case 0x14: gte_cdp(s, cmd); break;
    case 0x16: gte_ncdt(s, cmd); break;
    case 0x1B: gte_nccs(s, cmd); break;
    case 0x1C: gte_cc(s, cmd); break;
    case 0x1E: gte_ncs(s, cmd); break;
    case 0x20: gte_nct(s, cmd); break;
    case 0x28: gte_sqr(s, cmd); break;
    case 0x29: gte_dpcl(s, cmd); break;
    case 0x2A: gte_dpct(s, cmd); break;
    case 0x2D: gte_avsz3(s, cmd); break;
    case 0x2E: gte_avsz4(s, cmd); break;
    case 0x30: gte_rtpt(s, cmd); break;
    case 0x3D: gte_gpf(s, cmd); break;
    case 0x3E: gte_gpl(s, cmd); break;
    case 0x3F: gte_ncct(s, cmd); break;
    default: return false;
  }
  return true;
}

}  // namespace Tolvane::GTE

// Counts each command that enters gte_execute_impl, through either entry point; register moves are
// not counted.
uint64_t g_gte_exec_count = 0;

void gte_execute_impl(CPUState* ctx, uint32_t command, int charge_latency) {
  ++g_gte_exec_count;
  const uint32_t fn = command & 0x3F;
  const bool projection = fn == kFnRtps || fn == kFnRtpt;
  // The return address of the routine issuing a projection names its call
  // site for the dome table.
  if (projection) gte_set_caller_ra(ctx->r[31]);

  // Words 0 to 7 are the rotation matrix and the translation vector.
  uint32_t saved_ctrl[8];
  int hook_replaced = 0;
  if (g_psx_projection_command && projection) {
    for (int i = 0; i < 8; i++) saved_ctrl[i] = ctx->gte_ctrl[i];
    // Has to run before gte_unpack, or the matrix it stores would not reach the working copy.
    hook_replaced = g_psx_projection_command(ctx, command, charge_latency);
  }

  GTEState s;
  gte_unpack(ctx, &s);
  s_nclip_last_zero_safe = false;
  // Every command starts from a clear FLAG: afterwards it holds only that
  // command's bits.
  s.FLAG = 0;

  // A projection is noted with its vertex count, 1 or 3. In the sandbox it goes through dispatch
  // instead, which runs the same function without the note.
  if (!s_gte_replay_sandbox && projection) {
    psx_ws_note_gte_project(fn == kFnRtps ? 1 : 3);
    if (fn == kFnRtps) gte_rtps(&s, command);
    else gte_rtpt(&s, command);
  } else if (!dispatch(&s, fn, command)) {
    // The console's behaviour for these numbers is undocumented; running on
    // with invented results would corrupt geometry silently, so stop with a
    // report that names the command.
    char msg[96];
    std::snprintf(msg, sizeof msg, "GTE undefined command function 0x%02X (command word 0x%08X)",
                  unsigned(fn), unsigned(command));
    psx_core_fatal_halt(msg);
  }
  // Done once at the end, because the stages above set only their individual error bits.
  if (s.FLAG & kFlagSummaryMask) s.FLAG |= kFlagSummary;

  pgxp_gte_op_end(fn);

  if (projection && !s_gte_replay_sandbox && gte_fg_source_present()) {
    // Strips the segment bits, so 0x80012345 and 0xA0012345 both name call site 0x00012345.
    const uint32_t ra = ctx->r[31] & 0x1FFFFFFFu;
    if (fn == kFnRtps) {
      // RTPS pushes a single point, which is the newest FIFO entry; RTPT fills all three entries
      // in the order of its vectors.
      gte_fgsrc_note(&s, s.SXY[2], ra, s.V[0]);
    } else {
      for (int i = 0; i < 3; i++) gte_fgsrc_note(&s, s.SXY[i], ra, s.V[i]);
    }
  }

  gte_pack(&s, ctx);
  // Must follow gte_pack, which has just written the hook's matrix back from the working copy.
  // FLAG in word 31 lies outside the restored range, so the command's result keeps its flags.
  if (hook_replaced) {
    for (int i = 0; i < 8; i++) ctx->gte_ctrl[i] = saved_ctrl[i];
  }
  if (charge_latency) psx_gte_set(ctx, psx_gte_cmd_latency(command));
}

void gte_execute(CPUState* ctx, uint32_t command) { gte_execute_impl(ctx, command, 1); }

// Computes the same results as gte_execute but charges no latency to the CPU context.
void psx_hle_gte_execute(CPUState* ctx, uint32_t command) { gte_execute_impl(ctx, command, 0); }
