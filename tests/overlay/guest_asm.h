// A tiny R3000 assembler for interpreter tests: the instruction forms the
// cases need, with the register names they use, and the words put into
// guest RAM.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "runtime/core/memory.h"

namespace guest_asm {

enum : uint32_t { zero = 0, at_ = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, t3 = 11, k0 = 26, sp = 29, ra = 31 };
inline uint32_t R(uint32_t f, uint32_t d, uint32_t s, uint32_t t, uint32_t sa = 0) {
  return (s << 21) | (t << 16) | (d << 11) | (sa << 6) | f;
}
inline uint32_t I(uint32_t op, uint32_t t, uint32_t s, uint32_t imm) {
  return (op << 26) | (s << 21) | (t << 16) | (imm & 0xFFFF);
}
inline uint32_t Jt(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x03FFFFFF); }
inline uint32_t B(uint32_t op, uint32_t s, uint32_t t, int words) { return I(op, t, s, (uint32_t)words); }
inline uint32_t COP0(uint32_t rs, uint32_t t, uint32_t d) { return (0x10u << 26) | (rs << 21) | (t << 16) | (d << 11); }
inline uint32_t LUI(uint32_t t, uint32_t v) { return I(0x0F, t, 0, v >> 16); }
inline uint32_t ORI(uint32_t t, uint32_t s, uint32_t v) { return I(0x0D, t, s, v & 0xFFFF); }
inline uint32_t ADDIU(uint32_t t, uint32_t s, uint32_t v) { return I(0x09, t, s, v); }
inline uint32_t SW(uint32_t t, uint32_t s, uint32_t off) { return I(0x2B, t, s, off); }
inline uint32_t LW(uint32_t t, uint32_t s, uint32_t off) { return I(0x23, t, s, off); }
constexpr uint32_t NOP = 0;
constexpr uint32_t RFE = (0x10u << 26) | (1u << 25) | 0x10;

// A word into guest RAM (straight into the RAM bytes, no write path).
inline void wr32(uint32_t a, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (a & g_psx_ram_mask), &v, 4); }
// Words one after another into guest RAM from a.
inline void put(uint32_t a, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    wr32(a, w);
    a += 4;
  }
}

}  // namespace guest_asm
