// PGXP precision shadow: the five CPU hooks that carry sub-pixel records
// through loads, stores, register moves and simple integer arithmetic, and
// the invalidation of a word written behind their back.
//
// The interpreter calls a hook after each instruction it executed, with
// every value the hook needs (the CPU context is not read); native overlay
// code calls them through pgxp_hooks_table. Each returns at once unless PGXP
// is active. A record travels with its plain value: whenever a record meets a
// live value that differs from the one it recorded, only the halves that
// still match survive (reconcile), so writes that bypass the hooks never
// yield stale precision. A record with PGXP_UNCLAMPED is copied by loads,
// stores and moves but never used as an arithmetic operand.
//
// Every memory-word change goes through ck_note first, so an open
// checkpoint can put it back. Emulation thread only; no allocation.
#include <cmath>

#include "runtime/core/core_hooks.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_internal.h"

using namespace pgxp;

namespace {

constexpr uint16_t kXY = PGXP_X_VALID | PGXP_Y_VALID;

inline int32_t s16(uint32_t v) { return int32_t(int16_t(uint16_t(v))); }
inline int64_t sx32(uint32_t v) { return int64_t(int32_t(v)); }

inline bool scalar_live(const PGXPScalar& s) { return s.gen == s_gen; }
inline void scalar_clear(PGXPScalar& s) { s.gen = 0; }
inline void scalar_set(PGXPScalar& s, double precise, uint32_t value) {
  s.precise = precise;
  s.value = value;
  s.gen = s_gen;
}

inline const PGXPValue& gpr(uint32_t r) { return r ? s_gpr[r] : kNoShadow; }

// An operand half is usable when the record is live, not unclamped, has the
// half's valid bit and still records the operand's live halfword.
inline bool usable_low(const PGXPValue& r, uint32_t v) {
  return live(r) && !(r.flags & PGXP_UNCLAMPED) && (r.flags & PGXP_X_VALID) && !((r.value ^ v) & 0xFFFFu);
}
inline bool usable_high(const PGXPValue& r, uint32_t v) {
  return live(r) && !(r.flags & PGXP_UNCLAMPED) && (r.flags & PGXP_Y_VALID) && !((r.value ^ v) >> 16);
}

// A halfword whose low 13 bits, as a signed 13-bit number, lie in -1023..1022.
inline bool screen_range(uint32_t half) {
  const int32_t v = int32_t(half << 19) >> 19;
  return v >= -1023 && v <= 1022;
}

// Whether the precise coordinate p (16.16) agrees with the plain halfword.
inline bool agrees(int32_t p, uint32_t half, bool loose) {
  const int64_t n = s16(half);
  const int64_t d = int64_t(p) - n * 65536;
  if (loose) return d >= -65535 && d <= 131071;
  if (s_preserve_projection && screen_range(half)) return d >= -262143 && d <= 327679;
  return (p >> 16) == n;
}

inline bool has_depth(const PGXPValue& r) { return live(r) && (r.flags & PGXP_Z_VALID) && r.z != 0; }

// The scalar of register r holding live value v: its scalar shadow, else the
// integer read of a vector shadow whose value fits in 16 bits.
bool scalar_of(uint32_t r, uint32_t v, double* out) {
  if (!r) return false;
  const PGXPScalar& s = s_gpr_s[r];
  if (scalar_live(s) && s.value == v) {
    *out = s.precise;
    return true;
  }
  const PGXPValue& p = s_gpr[r];
  const bool fits16 = v <= 0xFFFFu || v >= 0xFFFF8000u;
  if (live(p) && p.value == v && (p.flags & kXY) == kXY && fits16 && p.y == int32_t(v & 0xFFFF0000u)) {
    *out = p.x / 65536.0 + ((v >= 0x8000u && v <= 0xFFFFu) ? 65536.0 : 0.0);
    return true;
  }
  return false;
}

// AND, OR, XOR, NOR and their immediate forms: each half from the first
// operand that still describes it and agrees with the result's low 11 bits.
void bitwise(PGXPValue* d, const PGXPValue& a_rec, uint32_t a, const PGXPValue* b_rec, uint32_t b, uint32_t r) {
  make_invalid(*d, r);
  const PGXPValue* ops[2] = {&a_rec, b_rec};
  uint32_t vals[2] = {a, b};
  if (b_rec && has_depth(*b_rec) && !has_depth(a_rec)) {
    ops[0] = b_rec;
    ops[1] = &a_rec;
    vals[0] = b;
    vals[1] = a;
  }
  int lo_src = -1, hi_src = -1;
  if ((r & 0xFFFFu) == 0) {
    d->x = 0;
    d->flags |= PGXP_X_VALID;
  } else {
    for (int i = 0; i < 2; i++) {
      const PGXPValue* p = ops[i];
      const uint32_t pv = vals[i];
      if (!p || !usable_low(*p, pv) || !agrees(p->x, pv & 0xFFFFu, p->flags & PGXP_X_LOOSE) || ((pv ^ r) & 0x7FFu))
        continue;
      d->x = int32_t(uint32_t(p->x) + ((r - pv) << 16));
      d->flags |= PGXP_X_VALID | (p->flags & PGXP_X_LOOSE);
      lo_src = i;
      break;
    }
  }
  if ((r >> 16) == 0) {
    d->y = 0;
    d->flags |= PGXP_Y_VALID;
  } else {
    for (int i = 0; i < 2; i++) {
      const PGXPValue* p = ops[i];
      const uint32_t pv = vals[i];
      if (!p || !usable_high(*p, pv) || !agrees(p->y, pv >> 16, p->flags & PGXP_Y_LOOSE) ||
          ((pv ^ r) & 0x07FF0000u))
        continue;
      d->y = int32_t(uint32_t(p->y) + (((r >> 16) - (pv >> 16)) << 16));
      d->flags |= PGXP_Y_VALID | (p->flags & PGXP_Y_LOOSE);
      hi_src = i;
      break;
    }
  }
  if (lo_src >= 0 && lo_src == hi_src && (d->flags & kXY) == kXY) {
    const PGXPValue* p = ops[lo_src];
    const PGXPValue* other = ops[1 - lo_src];
    if (has_depth(*p) && (!other || !has_depth(*other))) {
      d->z = p->z;
      d->flags |= PGXP_Z_VALID;
    }
  }
}

// A copy of src reconciled with the result (a dead source gives an invalid one).
inline void move_from(PGXPValue* d, const PGXPValue& src, uint32_t result) {
  if (!live(src)) {
    make_invalid(*d, result);
    return;
  }
  *d = src;
  reconcile(*d, result);
}

// Loose bit of one operand half, when it qualifies.
inline uint16_t loose_low(const PGXPValue& p, uint32_t v) {
  return (usable_low(p, v) && (p.flags & PGXP_X_LOOSE)) ? PGXP_X_LOOSE : 0;
}
inline uint16_t loose_high(const PGXPValue& p, uint32_t v) {
  return (usable_high(p, v) && (p.flags & PGXP_Y_LOOSE)) ? PGXP_Y_LOOSE : 0;
}

// ADD, ADDU, SUB, SUBU with both operands non-zero (CPU mode).
void add_sub(PGXPValue* d, bool sub, bool add_family, const PGXPValue& A, uint32_t a, const PGXPValue& B, uint32_t b,
             uint32_t r) {
  make_invalid(*d, r);
  const int32_t lo = sub ? int32_t(a & 0xFFFFu) - int32_t(b & 0xFFFFu) : int32_t(a & 0xFFFFu) + int32_t(b & 0xFFFFu);
  if (lo < 0 || lo > 0xFFFF || r != (sub ? a - b : a + b)) return;
  const bool al = usable_low(A, a), ah = usable_high(A, a), bl = usable_low(B, b), bh = usable_high(B, b);
  if (!(al || ah || bl || bh)) return;
  const uint32_t xa = al ? uint32_t(A.x) : a << 16, xb = bl ? uint32_t(B.x) : b << 16;
  const uint32_t ya = ah ? uint32_t(A.y) : a & 0xFFFF0000u, yb = bh ? uint32_t(B.y) : b & 0xFFFF0000u;
  d->x = int32_t(sub ? xa - xb : xa + xb);
  d->y = int32_t(sub ? ya - yb : ya + yb);
  d->flags = kXY | loose_low(A, a) | loose_high(A, a) | loose_low(B, b) | loose_high(B, b);
  auto plain_xy = [](const PGXPValue& p, uint32_t v) {
    return live(p) && (p.flags & kXY) == kXY && !(p.flags & PGXP_UNCLAMPED) && p.value == v;
  };
  if (plain_xy(A, a)) {
    if (has_depth(A) && !has_depth(B)) {
      d->z = A.z;
      d->flags |= PGXP_Z_VALID;
    }
  } else if (add_family && plain_xy(B, b) && has_depth(B) && !has_depth(A)) {
    d->z = B.z;
    d->flags |= PGXP_Z_VALID;
  }
}

// ADDI, ADDIU with a non-zero immediate (CPU mode).
void add_imm(PGXPValue* d, const PGXPValue& A, uint32_t a, int32_t k, uint32_t r) {
  make_invalid(*d, r);
  const int32_t lo = int32_t(a & 0xFFFFu) + k;
  if (!live(A) || lo < 0 || lo > 0xFFFF || r != a + uint32_t(k)) return;
  uint32_t base;
  if (usable_low(A, a)) base = uint32_t(A.x);
  else if (usable_high(A, a)) base = a << 16;
  else return;
  const bool hi_same = !((A.value ^ a) >> 16), lo_same = !((A.value ^ a) & 0xFFFFu);
  d->x = int32_t(base + (uint32_t(k) << 16));
  d->y = ((A.flags & PGXP_Y_VALID) && hi_same) ? A.y : int32_t(a & 0xFFFF0000u);
  d->flags = kXY;
  if ((A.flags & (PGXP_X_VALID | PGXP_X_LOOSE)) == (PGXP_X_VALID | PGXP_X_LOOSE) && lo_same) d->flags |= PGXP_X_LOOSE;
  if ((A.flags & (PGXP_Y_VALID | PGXP_Y_LOOSE)) == (PGXP_Y_VALID | PGXP_Y_LOOSE) && hi_same) d->flags |= PGXP_Y_LOOSE;
  if ((A.flags & (kXY | PGXP_Z_VALID)) == (kXY | PGXP_Z_VALID) && A.value == a && A.z) {
    d->z = A.z;
    d->flags |= PGXP_Z_VALID;
  }
}

// Shift by 16 (CPU mode): the precise half moves to the other half.
void shift16(PGXPValue* d, bool left, const PGXPValue& B, uint32_t t, uint32_t r) {
  make_invalid(*d, r);
  if (!live(B)) return;
  if (left) {
    if (usable_low(B, t)) {
      d->y = B.x;
      d->flags |= PGXP_Y_VALID | ((B.flags & PGXP_X_LOOSE) ? PGXP_Y_LOOSE : 0);
    }
    d->x = 0;
    d->flags |= PGXP_X_VALID;
  } else {
    if (usable_high(B, t)) {
      d->x = B.y;
      d->flags |= PGXP_X_VALID | ((B.flags & PGXP_Y_LOOSE) ? PGXP_X_LOOSE : 0);
    }
    d->y = int32_t(r & 0xFFFF0000u);
    d->flags |= PGXP_Y_VALID;
  }
}

// floor(v * 65536) as a 16.16 value.
inline int32_t fixed_floor(double v) { return int32_t(std::floor(v * 65536.0)); }

}  // namespace

void psx_pgxp_load(CPUState*, uint32_t insn, uint32_t a, uint32_t v) {
  if (!g_pgxp_active) return;
  const uint32_t rt = (insn >> 16) & 31;
  if (!rt) return;
  scalar_clear(s_gpr_s[rt]);
  const uint32_t op = insn >> 26;
  PGXPValue& d = s_gpr[rt];
  uint64_t bit = 0;
  const bool whole = op == 0x23 || (op == 0x22 && (a & 3) == 3) || (op == 0x26 && (a & 3) == 0);
  if (whole) {
    PGXPValue* m = mem_word(a, &bit);
    if (!m || !live(*m)) {
      make_invalid(d, v);
      return;
    }
    if (m->value != v) {
      ck_note(m, bit);
      reconcile(*m, v);
    }
    d = *m;
    return;
  }
  if (op == 0x21 || op == 0x25) {  // LH, LHU: the high half of the register is exact
    make_invalid(d, v);
    d.y = int32_t(v & 0xFFFF0000u);
    d.flags = PGXP_Y_VALID;
    const PGXPValue* m = mem_word(a, &bit);
    const bool high = a & 2;
    if (m && live(*m) && !(m->flags & PGXP_UNCLAMPED) && (m->flags & (high ? PGXP_Y_VALID : PGXP_X_VALID)) &&
        ((high ? m->value >> 16 : m->value) & 0xFFFFu) == (v & 0xFFFFu)) {
      d.x = high ? m->y : m->x;
      d.flags = kXY | ((m->flags & (high ? PGXP_Y_LOOSE : PGXP_X_LOOSE)) ? PGXP_X_LOOSE : 0);
    }
    return;
  }
  make_invalid(d, v);  // LB, LBU, partial LWL and LWR
}

void psx_pgxp_store(CPUState*, uint32_t insn, uint32_t a, uint32_t v) {
  if (!g_pgxp_active) return;
  uint64_t bit;
  PGXPValue* m = mem_word(a, &bit);
  if (!m) return;
  const uint32_t op = insn >> 26, rt = (insn >> 16) & 31;
  const bool high = a & 2;
  switch (op) {
    case 0x28: {  // SB
      if (!live(*m)) return;
      ck_note(m, bit);
      const uint32_t sh = 8 * (a & 3);
      m->value = (m->value & ~(0xFFu << sh)) | ((v & 0xFFu) << sh);
      m->z = 0;
      m->flags &= high ? 0xFF91 : 0xFFA2;
      return;
    }
    case 0x29: {  // SH
      ck_note(m, bit);
      const uint32_t h = v & 0xFFFFu;
      if (!live(*m)) {
        m->x = 0;
        m->y = 0;
        m->gen = s_gen;
        m->value = high ? h << 16 : h;
        m->flags = 0;
      } else {
        m->value = high ? (m->value & 0xFFFFu) | (h << 16) : (m->value & 0xFFFF0000u) | h;
        m->flags &= high ? 0xFF91 : 0xFFA2;
      }
      m->z = 0;
      const uint16_t valid = high ? PGXP_Y_VALID : PGXP_X_VALID, loose = high ? PGXP_Y_LOOSE : PGXP_X_LOOSE;
      int32_t& half = high ? m->y : m->x;
      bool done = false;
      if (s_cpu_mode && rt && scalar_live(s_gpr_s[rt]) && (s_gpr_s[rt].value & 0xFFFFu) == h) {
        const double D = s_gpr_s[rt].precise;
        const double n = s16(h);
        if (D - n > -1.0 && D - n < 2.0) {
          half = fixed_floor(D);
          m->flags |= valid | (std::floor(D) != n ? loose : 0);
          done = true;
        }
      }
      const PGXPValue& src = gpr(rt);
      if (!done && rt && live(src) && (src.flags & PGXP_X_VALID) && !(src.flags & PGXP_UNCLAMPED) &&
          (src.value & 0xFFFFu) == h) {
        half = src.x;
        m->flags |= valid | ((src.flags & PGXP_X_LOOSE) ? loose : 0);
      }
      store_ring_note(0x29, uint8_t(rt), a, v, rt ? src.flags : 0, rt && live(src), *m);
      return;
    }
    case 0x2B:
    case 0x2A:
    case 0x2E: {  // SW, and SWL/SWR when they store the whole register
      if ((op == 0x2A && (a & 3) != 3) || (op == 0x2E && (a & 3) != 0)) break;
      ck_note(m, bit);
      const uint16_t before_flags = rt ? s_gpr[rt].flags : 0;  // the source as it was
      const bool src_live = rt && live(s_gpr[rt]);
      if (src_live) {
        reconcile(s_gpr[rt], v);
        *m = s_gpr[rt];
      } else {
        make_invalid(*m, v);
      }
      if (s_cpu_mode && rt && scalar_live(s_gpr_s[rt]) && s_gpr_s[rt].value == v && uint32_t(s16(v)) == v) {
        const double G = s_gpr_s[rt].precise;
        const double n = int32_t(v);
        if (G - n > -1.0 && G - n < 2.0) {
          make_invalid(*m, v);
          m->x = fixed_floor(G);
          m->y = int32_t(v & 0xFFFF0000u);
          m->flags = kXY | (std::floor(G) != n ? PGXP_X_LOOSE : 0);
        }
      }
      store_ring_note(0x2B, uint8_t(rt), a, v, before_flags, src_live, *m);
      return;
    }
    default:
      break;
  }
  ck_note(m, bit);  // partial SWL/SWR and anything else: the word loses its shadow
  m->gen = 0;
}

void psx_pgxp_alu(CPUState*, uint32_t insn, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_pgxp_active) return;
  const uint32_t op = insn >> 26, fn = insn & 63;
  const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
  const uint32_t imm = insn & 0xFFFFu;
  uint32_t dst = rt;
  if (op == 0) dst = fn == 0x11 ? kHi : fn == 0x13 ? kLo : rd;
  if (!dst) return;
  const PGXPValue& A = gpr(rs);
  const PGXPValue& B = gpr(rt);
  const bool cpu = s_cpu_mode;

  // The scalar of the destination, from the operands as they were.
  bool have_s = false;
  double sv = 0;
  if (cpu) {
    double x = 0, y = 0;
    if (op == 0x08 || op == 0x09) {
      const int64_t k = s16(imm);
      if (rs && sx32(a) + k == sx32(result) && scalar_of(rs, a, &x)) have_s = true, sv = x + double(k);
    } else if (op == 0) {
      const uint32_t sh = (fn == 0x04 || fn == 0x06 || fn == 0x07) ? (b & 31) : ((insn >> 6) & 31);
      switch (fn) {
        case 0x20: case 0x21: case 0x22: case 0x23: {
          const bool sub = fn >= 0x22;
          const bool hx = scalar_of(rs, a, &x), hy = scalar_of(rt, b, &y);
          if (!hx) x = double(int32_t(a));
          if (!hy) y = double(int32_t(b));
          const int64_t exact = sub ? sx32(a) - sx32(b) : sx32(a) + sx32(b);
          if ((hx || hy) && exact == sx32(result)) have_s = true, sv = sub ? x - y : x + y;
          break;
        }
        case 0x00: case 0x04:  // SLL, SLLV: a is the rt value
          if ((sx32(a) << sh) == sx32(result) && scalar_of(rt, a, &x)) have_s = true, sv = std::ldexp(x, int(sh));
          break;
        case 0x02: case 0x06:  // SRL, SRLV
          if (int32_t(a) >= 0 && scalar_of(rt, a, &x)) have_s = true, sv = std::ldexp(x, -int(sh));
          break;
        case 0x03: case 0x07:  // SRA, SRAV
          if (scalar_of(rt, a, &x)) have_s = true, sv = std::ldexp(x, -int(sh));
          break;
        case 0x10: case 0x12: {  // MFHI, MFLO
          const PGXPScalar& s = s_gpr_s[fn == 0x10 ? kHi : kLo];
          if (scalar_live(s) && s.value == result) have_s = true, sv = s.precise;
          break;
        }
        case 0x11: case 0x13:  // MTHI, MTLO
          if (scalar_of(rs, a, &x)) have_s = true, sv = x;
          break;
        case 0x25:  // OR with one operand register 0
          if (rs == 0 && scalar_of(rt, b, &x)) have_s = true, sv = x;
          else if (rt == 0 && scalar_of(rs, a, &x)) have_s = true, sv = x;
          break;
        default:
          break;
      }
    }
  }

  // Rules that read operands after starting the result build it aside and
  // copy it in (the destination may be an operand); the others write in place.
  PGXPValue& D = s_gpr[dst];
  PGXPValue out;
  bool aside = false;
  const bool add_f = op == 0 && (fn == 0x20 || fn == 0x21);
  const bool sub_f = op == 0 && (fn == 0x22 || fn == 0x23);
  if ((add_f && (rs == 0 || rt == 0)) || (sub_f && rt == 0) || (op == 0 && fn == 0x25 && (rs == 0 || rt == 0)) ||
      ((op == 0x08 || op == 0x09) && imm == 0)) {
    // Moves: a copy of the other operand's record.
    const PGXPValue& src = (op == 0 && rs == 0) ? B : A;
    if (!live(src)) {
      make_invalid(D, result);
    } else {
      if (&D != &src) D = src;
      reconcile(D, result);
    }
  } else if (op == 0x0F) {  // LUI
    make_invalid(D, result);
    D.y = int32_t(result & 0xFFFF0000u);
    D.flags = kXY;
  } else if (op == 0 && fn >= 0x24 && fn <= 0x27) {
    bitwise(&out, A, a, &B, b, result);
    aside = true;
  } else if (op >= 0x0C && op <= 0x0E) {
    bitwise(&out, A, a, nullptr, b, result);
    if (op == 0x0D && !(out.flags & PGXP_X_VALID) && !(a & 0xFFFFu)) {
      out.x = int32_t(imm << 16);
      out.flags |= PGXP_X_VALID;
    }
    aside = true;
  } else if (cpu && (op == 0x08 || op == 0x09)) {
    add_imm(&out, A, a, s16(imm), result);
    aside = true;
  } else if (cpu && (add_f || sub_f)) {
    add_sub(&out, sub_f, add_f, A, a, B, b, result);
    aside = true;
  } else if (cpu && op == 0 && fn <= 0x07 && fn != 0x01 && fn != 0x05 &&
             ((fn <= 0x03 ? (insn >> 6) & 31 : b & 31) == 16)) {
    shift16(&out, fn == 0x00 || fn == 0x04, B, a, result);
    aside = true;
  } else if (cpu && op == 0 && (fn == 0x10 || fn == 0x12)) {  // MFHI, MFLO
    PGXPValue& src = s_gpr[fn == 0x10 ? kHi : kLo];
    if (live(src)) {
      reconcile(src, result);
      D = src;
    } else {
      make_invalid(D, result);
    }
  } else if (cpu && op == 0 && (fn == 0x11 || fn == 0x13)) {  // MTHI, MTLO
    if (rs && live(s_gpr[rs])) {
      reconcile(s_gpr[rs], a);
      D = s_gpr[rs];
    } else {
      make_invalid(D, a);
    }
  } else {
    make_invalid(D, result);
  }
  if (aside) {
    // These rules attach no projection record: the fields before it suffice.
    D.x = out.x;
    D.y = out.y;
    D.z = out.z;
    D.flags = out.flags;
    D.value = out.value;
    D.gen = out.gen;
  }
  if (cpu) {
    if (have_s) scalar_set(s_gpr_s[dst], sv, (op == 0 && (fn == 0x11 || fn == 0x13)) ? a : result);
    else scalar_clear(s_gpr_s[dst]);
  }
}

void psx_pgxp_muldiv(CPUState*, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs_v, uint32_t rt_v) {
  if (!g_pgxp_active) return;
  make_invalid(s_gpr[kHi], hi);
  make_invalid(s_gpr[kLo], lo);
  scalar_clear(s_gpr_s[kHi]);
  scalar_clear(s_gpr_s[kLo]);
  if (!s_cpu_mode) return;
  const uint32_t fn = insn & 63, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
  const bool unsig = fn == 0x19 || fn == 0x1B;
  if (unsig && (rs_v >= 0x80000000u || rt_v >= 0x80000000u)) return;
  double x, y;
  const bool hx = scalar_of(rs, rs_v, &x), hy = scalar_of(rt, rt_v, &y);
  if (!hx && !hy) return;
  if (!hx) x = double(int32_t(rs_v));
  if (!hy) y = double(int32_t(rt_v));
  if (fn == 0x18 || fn == 0x19) {
    if (sx32(lo) == sx32(rs_v) * sx32(rt_v)) scalar_set(s_gpr_s[kLo], x * y, lo);
  } else if (fn == 0x1A || fn == 0x1B) {
    if (rt_v == 0 || y == 0.0 || (rs_v == 0x80000000u && rt_v == 0xFFFFFFFFu)) return;
    scalar_set(s_gpr_s[kLo], x / y, lo);
  }
}

void psx_pgxp_cop2(CPUState*, uint32_t insn, uint32_t v, uint32_t a) {
  if (!g_pgxp_active) return;
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
  uint32_t written = 32;  // the GTE data register a load or move replaced
  uint64_t bit;
  if (op == 0x32) {  // LWC2
    PGXPValue* m = mem_word(a, &bit);
    if (m && live(*m)) {
      if (m->value != v) {
        ck_note(m, bit);
        reconcile(*m, v);
      }
      s_gte[rt] = *m;
    } else {
      make_invalid(s_gte[rt], v);
    }
    scalar_clear(s_gte_s[rt]);
    written = rt;
  } else if (op == 0x3A) {  // SWC2
    PGXPValue* m = mem_word(a, &bit);
    if (!m) return;
    ck_note(m, bit);
    const uint16_t before_flags = s_gte[rt].flags;
    const bool src_live = live(s_gte[rt]);
    if (src_live) {
      reconcile(s_gte[rt], v);
      *m = s_gte[rt];
    } else {
      make_invalid(*m, v);
    }
    store_ring_note(0x3A, uint8_t(rt), a, v, before_flags, src_live, *m);
    return;
  } else if (op == 0x12 && !(rs & 0x10)) {
    const bool cpu = s_cpu_mode;
    switch (rs) {
      case 0:    // MFC2
      case 2: {  // CFC2
        if (!rt) return;
        if (rs == 2 && !cpu) {
          make_invalid(s_gpr[rt], v);
          scalar_clear(s_gpr_s[rt]);
          return;
        }
        PGXPValue& src = rs == 0 ? s_gte[rd] : s_gtc[rd];
        const PGXPScalar& ssrc = rs == 0 ? s_gte_s[rd] : s_gtc_s[rd];
        move_from(&s_gpr[rt], src, v);
        if (live(src)) reconcile(src, v);
        if (cpu) {
          if (scalar_live(ssrc) && ssrc.value == v) s_gpr_s[rt] = ssrc;
          else scalar_clear(s_gpr_s[rt]);
        }
        return;
      }
      case 4: {  // MTC2
        if (rt && live(s_gpr[rt])) {
          reconcile(s_gpr[rt], v);
          s_gte[rd] = s_gpr[rt];
        } else {
          make_invalid(s_gte[rd], v);
        }
        scalar_clear(s_gte_s[rd]);
        if (cpu && rd >= 8 && rd <= 11 && rt && scalar_live(s_gpr_s[rt]) && s_gpr_s[rt].value == v &&
            uint32_t(s16(v)) == v)
          s_gte_s[rd] = s_gpr_s[rt];
        written = rd;
        break;
      }
      case 6: {  // CTC2
        if (cpu && rt) {
          if (live(s_gpr[rt])) {
            reconcile(s_gpr[rt], v);
            s_gtc[rd] = s_gpr[rt];
          } else {
            make_invalid(s_gtc[rd], v);
          }
          if (scalar_live(s_gpr_s[rt]) && s_gpr_s[rt].value == v) s_gtc_s[rd] = s_gpr_s[rt];
          else scalar_clear(s_gtc_s[rd]);
        } else {
          make_invalid(s_gtc[rd], v);
          scalar_clear(s_gtc_s[rd]);
        }
        return;
      }
      default:
        return;
    }
  } else {
    return;
  }
  // SXYP reads as SXY2: a write to either leaves both alike.
  if (written == 14) s_gte[15] = s_gte[14];
  else if (written == 15) s_gte[14] = s_gte[15];
}

void pgxp_invalidate_word(uint32_t addr) {
  if (!g_pgxp_active) return;
  uint64_t bit;
  PGXPValue* m = mem_word(addr, &bit);
  if (!m) return;
  ck_note(m, bit);
  m->gen = 0;
}

const PgxpHooks pgxp_hooks_table = {psx_pgxp_load, psx_pgxp_store, psx_pgxp_alu, psx_pgxp_muldiv, psx_pgxp_cop2};

// The core asks for the invalidation through its hook.
static const bool s_core_hook_installed = (g_psx_pgxp_invalidate_hook = pgxp_invalidate_word, true);
