// The interpreter's decoded path against its general executor on generated
// programs: each seed builds a program of straight-line runs, loops, calls,
// loads and stores of every width, the multiply unit, COP0 and GTE moves,
// traps, counted polls, a timer interrupt and code that rewrites itself, and
// runs it from a fresh boot once on each path (with the seed's choice of
// RAM size, load timing, device wait states, instruction cache and precision
// shadow). Both runs must leave the same registers, memory, COP0, GTE,
// interlock and device state, cycles, instruction and store counts and
// executed marks, and the exception handler's log of every exception taken
// (cause, EPC, BadVaddr and the clock) must match.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_runtime.h"
#include "runtime/gte/pgxp.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"
#include "tests/overlay/guest_asm.h"

namespace {

using namespace guest_asm;

constexpr uint32_t kCode = 0x80010000;
constexpr uint32_t kSubs = 0x80016000;  // the routines programs call
constexpr uint32_t kEnd = 0x80018000;   // the run stops here
constexpr uint32_t kData = 0x80020000;
constexpr uint32_t kLogCount = 0x80000300, kLog = 0x80000400;  // the handler's log: 64 entries of 4 words

// Registers with a fixed role: the bases programs address through (a0 data,
// a1 scratchpad, a2 uncached data, a3 and sp code, gp devices, fp ROM), the
// loop counters (s7, s6 inside) and the poll counter (s5); k0 and k1 belong
// to the handler. The registers of kPool are free for results (at also
// carries set-up values).
constexpr uint32_t a2 = 6, a3 = 7, gp = 28, fp = 30, s5 = 21, s6 = 22, s7 = 23, k1 = 27;
constexpr uint32_t kPool[] = {1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 25};
// Past the words loads and stores reach through a0: a table of pointers
// into the data and the scratchpad, for loads of base registers.
constexpr uint32_t kPointers = 0x400, kPointerCount = 16;


// The exception handler: logs CAUSE, EPC, BadVaddr and root counter 2, then
// returns: to EPC for an interrupt (acknowledging the controller and the
// software bits), past the faulting instruction otherwise (past the branch
// and its slot for a fault in a delay slot).
const std::vector<uint32_t>& handler() {
  static const std::vector<uint32_t> h = {
      LUI(k0, 0x80000000), I(0x23, k1, k0, kLogCount & 0xFFFF), NOP, I(0x0C, k1, k1, 0x3F0),
      R(0x21, k1, k1, k0),
      COP0(0, k0, kCop0Cause), NOP, I(0x2B, k0, k1, kLog & 0xFFFF),
      COP0(0, k0, kCop0Epc), NOP, I(0x2B, k0, k1, (kLog + 4) & 0xFFFF),
      COP0(0, k0, kCop0BadVaddr), NOP, I(0x2B, k0, k1, (kLog + 8) & 0xFFFF),
      LUI(k0, 0x1F800000), I(0x23, k0, k0, 0x1120), NOP, I(0x2B, k0, k1, (kLog + 12) & 0xFFFF),
      LUI(k0, 0x80000000), I(0x23, k1, k0, kLogCount & 0xFFFF), NOP, ADDIU(k1, k1, 16),
      I(0x2B, k1, k0, kLogCount & 0xFFFF),
      COP0(0, k0, kCop0Cause), NOP, I(0x0C, k1, k0, 0x7C), B(0x05, k1, 0, 8), NOP,
      // Interrupt.
      LUI(k1, 0x1F800000), I(0x2B, 0, k1, 0x1070), COP0(4, 0, kCop0Cause), COP0(0, k0, kCop0Epc), NOP,
      R(0x08, 0, k0, 0), RFE,
      // Exception: BD is the sign of CAUSE (in k0).
      // (A fetch from a misaligned address returns to the next word.)
      COP0(0, k1, kCop0Epc), NOP, ADDIU(k1, k1, 4), I(0x01, 1, k0, 2), NOP, ADDIU(k1, k1, 4),
      R(0x02, k1, 0, k1, 2), R(0x00, k1, 0, k1, 2), R(0x08, 0, k1, 0), RFE};
  return h;
}

// A small deterministic generator (xorshift).
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (uint32_t)(s >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  bool chance(uint32_t pct) { return below(100) < pct; }
  uint32_t reg() { return kPool[below(sizeof kPool / sizeof kPool[0])]; }
  // A value with the edges overflow and sign tests care about.
  uint32_t value() {
    static const uint32_t edges[] = {0, 1, 2, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x7FFF, 0x8000, 0xFFFF, 0x10000};
    return chance(40) ? edges[below(10)] : chance(50) ? below(64) : next() * 2654435761u + next();
  }
};

// One generated program: main code at kCode, routines at kSubs, and the
// machine state it starts from.
struct Program {
  std::vector<uint32_t> code, subs, tail;  // tail: the words just before kEnd
  std::vector<uint32_t> top;               // a routine in the last words of RAM
  std::vector<uint32_t> sub_entries;
  uint32_t regs[32];
  uint32_t hi, lo;
  std::vector<uint32_t> data, scratch;  // 256 words each
  uint32_t timer_target;                // 0: no timer interrupt
  bool timed_loads, ram_8mb, precision, mmio_wait;
  int poll_proof;  // extra cycles of a device poll
  int icache;      // the instruction-cache model on (1), off (0) or undecided until the first fetch (-1)
};

class Gen {
 public:
  explicit Gen(uint64_t seed) : g(seed) {}

  Program build() {
    Program p{};
    for (uint32_t r = 0; r < 32; r++) p.regs[r] = g.value();
    p.regs[0] = 0;
    p.regs[a0] = kData;
    p.regs[a1] = 0x1F800000;
    p.regs[a2] = kData | 0x20000000u;
    p.regs[a3] = kCode;
    p.regs[29] = kCode | 0x20000000u;
    p.regs[gp] = 0x1F801000;
    p.regs[fp] = 0xBFC00000;
    p.regs[k0] = p.regs[k1] = 0;
    p.hi = g.value();
    p.lo = g.value();
    for (int i = 0; i < 256; i++) p.data.push_back(g.value());
    for (uint32_t i = 0; i < kPointerCount; i++) p.data.push_back(pointer());
    for (int i = 0; i < 256; i++) p.scratch.push_back(g.value());
    p.timer_target = g.chance(75) ? 150 + g.below(1500) : 0;
    p.timed_loads = !g.chance(20);
    p.ram_8mb = g.chance(10);
    p.precision = g.chance(12);
    p.mmio_wait = !g.chance(15);
    p.poll_proof = g.chance(15) ? 1 + (int)g.below(60) : 0;
    p.icache = g.chance(10) ? 0 : g.chance(10) ? -1 : 1;
    mirrors = !p.ram_8mb;

    // The routines: straight-line code returning through ra.
    out = &p.subs;
    int nsubs = 1 + g.below(4);
    for (int i = 0; i < nsubs; i++) {
      p.sub_entries.push_back(kSubs + 4 * (uint32_t)p.subs.size());
      int n = 1 + g.below(6);
      for (int j = 0; j < n; j++) plain(true);
      emit(R(0x08, 0, ra, 0));
      slot(true);
    }
    // The routine at the top of RAM (its slot is the window's last word):
    // a load, a NOP, a use, the return.
    {
      std::vector<uint32_t> words;
      out = &words;
      uint32_t w = mem_word(false, false);
      words = {w, NOP, use_of((w >> 16) & 31), R(0x08, 0, ra, 0)};
      slot(true);
      p.top = words;
      top_entry = (p.ram_8mb ? 0x800000u : 0x200000u) - 4 * (uint32_t)words.size();
    }
    subs = &p.sub_entries;
    out = &p.code;
    base = kCode;
    // Interrupts on (or not) from the start.
    if (g.chance(70)) {
      emit(ORI(1, 0, 0x401 | (g.chance(30) ? 0x100 : 0)));
      emit(COP0(4, 1, kCop0Sr));
    }
    int items = 20 + g.below(60);
    for (int i = 0; i < items; i++) item();
    flush_forward();
    // The end: a jump to kEnd, or to a few words before it that run into it.
    // (The run may be in any segment by now.)
    uint32_t n = g.below(4);
    for (uint32_t i = 0; i < n; i++) {
      uint32_t k = g.below(4);
      p.tail.push_back(k == 0 ? NOP : k == 1 ? mem_word(false, false) : k == 2 ? alu_word(false) : mem_word(true, false));
    }
    uint32_t end = kEnd - 4 * n;
    emit(LUI(1, end));
    emit(ORI(1, 1, end));
    emit(R(0x08, 0, 1, 0));
    emit(NOP);
    return p;
  }

 private:
  Rng g;
  std::vector<uint32_t>* out = nullptr;
  const std::vector<uint32_t>* subs = nullptr;
  uint32_t base = kSubs;
  bool mirrors = false;
  uint32_t top_entry = 0;  // physical
  int depth = 0;           // loops around the code being generated
  // Words that are plain ADDIU fillers (index into out), which stores may rewrite.
  std::vector<size_t> fillers;
  // A store over code waiting for the next filler: index of its store word.
  std::vector<std::pair<size_t, int>> forward;  // (store index, size)

  // A valid address for a base register: data or scratchpad, any mirror.
  uint32_t pointer() {
    uint32_t off = g.below(0x3F0) & ~3u;
    uint32_t k = g.below(5);
    return k == 0 ? 0x1F800000 + off : k == 1 ? (kData | 0x20000000u) + off : k == 2 ? (kData & 0x1FFFFFFFu) + off
                                                                                     : kData + off;
  }
  // The address in a random segment: KUSEG, KSEG0 or KSEG1.
  uint32_t seg(uint32_t a) {
    uint32_t k = g.below(3);
    // (With 2 MB the RAM repeats through the first 8 MB.)
    uint32_t mirror = mirrors && g.chance(25) ? 0x200000u * (1 + g.below(3)) : 0;
    return ((a & 0x1FFFFFFFu) + mirror) | (k == 0 ? 0 : k == 1 ? 0x80000000u : 0xA0000000u);
  }
  // A load or store through base register b holding a pointer.
  uint32_t via(uint32_t b, bool store) {
    static const uint32_t lops[] = {0x20, 0x24, 0x21, 0x25, 0x23, 0x22, 0x26};
    static const uint32_t sops[] = {0x28, 0x29, 0x2B, 0x2A, 0x2E};
    uint32_t op = store ? sops[g.below(5)] : lops[g.below(7)];
    uint32_t off = g.below(12);
    if (op == 0x23 || op == 0x2B) off &= ~3u;
    if (op == 0x21 || op == 0x25 || op == 0x29) off &= ~1u;
    return I(op, g.reg(), b, off);
  }
  // Sets register p to a pointer, then issues a load of another pointer
  // into it (its delay slot follows).
  void pointer_load(uint32_t p) {
    emit(ADDIU(p, a0, g.below(0x3F0) & ~3u));
    emit(I(0x23, p, a0, kPointers + 4 * g.below(kPointerCount)));
  }

  size_t emit(uint32_t w) {
    out->push_back(w);
    return out->size() - 1;
  }
  uint32_t here() const { return base + 4 * (uint32_t)out->size(); }
  bool in_main() const { return out != nullptr && base == kCode; }

  uint32_t alu_word(bool may_trap) {
    uint32_t d = g.chance(5) ? 0 : g.reg(), s = g.reg(), t = g.reg();
    static const uint32_t rfun[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07, 0x21, 0x23, 0x24,
                                    0x25, 0x26, 0x27, 0x2A, 0x2B, 0x20, 0x22};
    static const uint32_t iop[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x08};
    uint32_t nr = may_trap ? 16 : 14, ni = may_trap ? 8 : 7;
    if (g.chance(50)) return R(rfun[g.below(nr)], d, s, t, g.below(32));
    uint32_t op = iop[g.below(ni)];
    return I(op, d, op == 0x0F ? 0 : s, g.value());
  }

  uint32_t filler() {
    uint32_t r = g.reg();
    return ADDIU(r, g.reg(), g.below(0x10000));
  }

  void emit_filler() {
    size_t at = emit(filler());
    // A store waiting for a word ahead of it now knows its offset.
    if (!forward.empty()) patch_code_store(forward[0].first, at, forward[0].second);
    else fillers.push_back(at);
    forward.clear();
  }

  // The store at index si (with its value set up before it) writes the word
  // at index wi.
  void patch_code_store(size_t si, size_t wi, int size) {
    uint32_t old = (*out)[wi];
    uint32_t neww;
    if (size == 4) {
      neww = alu_word(true);
    } else {
      neww = (old & 0xFFFF0000u) | g.below(0x10000);
      if (size == 1) neww = (old & 0xFFFFFF00u) | (neww & 0xFF);
    }
    // (si - 2, si - 1: LUI and ORI of at.)
    (*out)[si - 2] = LUI(1, neww);
    (*out)[si - 1] = ORI(1, 1, neww);
    uint32_t op = size == 4 ? 0x2B : size == 2 ? 0x29 : 0x28;
    uint32_t b = g.chance(50) ? a3 : 29;
    (*out)[si] = I(op, 1, b, 4 * (uint32_t)wi);
  }

  void flush_forward() {
    if (!forward.empty()) emit_filler();
  }

  // A load or store of a random width at a random base; misaligned now and
  // then (an address error).
  uint32_t mem_word(bool store, bool may_fault) {
    static const uint32_t lops[] = {0x20, 0x24, 0x21, 0x25, 0x23, 0x22, 0x26};
    static const uint32_t sops[] = {0x28, 0x29, 0x2B, 0x2A, 0x2E};
    uint32_t op = store ? sops[g.below(5)] : lops[g.below(7)];
    uint32_t b;
    uint32_t pick = g.below(10);
    if (!store && pick == 9) {
      // Device registers and ROM (read only).
      uint32_t which = g.below(4);
      if (which == 0) return I(0x23, g.reg(), gp, 0x70);             // I_STAT
      if (which == 1) return I(0x23, g.reg(), gp, 0x74);             // I_MASK
      if (which == 2) return I(0x25, g.reg(), gp, 0x120);            // timer 2 count
      uint32_t al = (op == 0x23) ? 3 : (op == 0x21 || op == 0x25) ? 1 : 0;
      return I(op, g.reg(), fp, g.below(0x400) & ~al);
    }
    b = pick < 5 ? a0 : pick < 7 ? a1 : a2;
    uint32_t off = g.below(0x400);
    uint32_t align = (op == 0x23 || op == 0x2B) ? 3 : (op == 0x21 || op == 0x25 || op == 0x29) ? 1 : 0;
    if (!(may_fault && g.chance(4))) off &= ~align;
    uint32_t t = store ? g.reg() : (g.chance(5) ? 0 : g.reg());
    return I(op, t, b, off);
  }

  uint32_t use_of(uint32_t r) { return R(0x21, g.reg(), r, g.reg()); }

  // A delay-slot instruction of a random kind (no transfer).
  void slot(bool in_sub) {
    switch (g.below(in_sub ? 6 : 12)) {
      case 0: case 1: emit(NOP); break;
      case 2: emit(alu_word(false)); break;
      case 3: emit(mem_word(false, false)); break;
      case 4: emit(mem_word(true, false)); break;
      case 5: emit(in_sub ? filler() : alu_word(true)); break;
      case 6: emit(mem_word(g.chance(50), true)); break;
      case 7: emit(COP0(0, g.reg(), g.chance(50) ? kCop0Sr : kCop0Cause)); break;
      case 8: emit_filler(); break;
      case 9: emit(g.chance(50) ? 0x0000000Cu : 0x0000000Du); break;  // SYSCALL, BREAK
      case 10: emit(COP0(4, g.reg(), kCop0Cause)); break;               // its software bits
      case 11: emit(RFE); break;
    }
  }

  // One instruction group without transfers.
  void plain(bool in_sub) {
    uint32_t k = g.below(in_sub ? 8 : 23);
    switch (k) {
      case 0: case 1: emit(alu_word(!in_sub)); break;
      case 2: emit(mem_word(false, !in_sub)); break;
      case 3: emit(mem_word(true, !in_sub)); break;
      case 4: {  // a load, then NOPs or a use
        uint32_t w = mem_word(false, false), r = (w >> 16) & 31;
        emit(w);
        uint32_t n = g.below(3);
        for (uint32_t i = 0; i < n; i++) emit(NOP);
        emit(use_of(r));
        break;
      }
      case 5: {  // back-to-back loads into one register
        uint32_t w = mem_word(false, false), r = (w >> 16) & 31;
        emit(w);
        uint32_t w2 = mem_word(false, false);
        emit((w2 & ~(31u << 16)) | (r << 16));
        if (g.chance(50)) emit(use_of(r));
        break;
      }
      case 6: {  // the multiply unit, read back at some distance
        static const uint32_t f[] = {0x18, 0x19, 0x1A, 0x1B};
        emit(R(f[g.below(4)], 0, g.reg(), g.chance(15) ? 0 : g.reg()));
        uint32_t n = g.below(12);
        for (uint32_t i = 0; i < n; i++) emit(g.chance(50) ? NOP : alu_word(false));
        emit(R(g.chance(50) ? 0x10 : 0x12, g.reg(), 0, 0));
        if (g.chance(30)) emit(R(g.chance(50) ? 0x10 : 0x12, g.reg(), 0, 0));
        if (g.chance(20)) emit(R(g.chance(50) ? 0x11 : 0x13, 0, g.reg(), 0));
        break;
      }
      case 7: emit(filler()); break;
      case 8: emit_filler(); break;
      case 9: {  // COP0 reads
        static const uint32_t regs[] = {kCop0Sr, kCop0Cause, kCop0Epc, kCop0BadVaddr};
        uint32_t r = g.reg();
        emit(COP0(0, r, regs[g.below(4)]));
        if (g.chance(50)) emit(use_of(r));
        break;
      }
      case 10: {  // COP0 writes: SR's interrupt bits, CAUSE's software bits
        if (g.chance(50)) {
          uint32_t v = (g.chance(70) ? 1 : 0) | (g.chance(20) ? 4 : 0) | (g.chance(30) ? 0x100 : 0) |
                       (g.chance(30) ? 0x200 : 0) | (g.chance(80) ? 0x400 : 0);
          emit(ORI(1, 0, v));
          emit(COP0(4, 1, kCop0Sr));
        } else {
          emit(ORI(1, 0, g.below(4) << 8));
          emit(COP0(4, 1, kCop0Cause));
        }
        break;
      }
      case 11: emit(g.chance(40) ? 0x0000000Cu | (g.below(0x100000) << 6) : g.chance(60) ? 0x0000000Du : RFE); break;
      case 12: {  // the interrupt controller
        uint32_t r = g.reg();
        if (g.chance(50)) {
          emit(ORI(r, 0, g.chance(70) ? 0x10 : g.below(0x80)));
          emit(I(0x2B, r, gp, 0x74));  // I_MASK
        } else {
          emit(ORI(r, 0, g.below(0x800)));
          emit(I(0x2B, r, gp, 0x70));  // acknowledge I_STAT bits
        }
        break;
      }
      case 13: case 14: {  // a store over code: a word that ran or one ahead
        if (!in_main()) break;
        int size = g.chance(60) ? 4 : g.chance(50) ? 2 : 1;
        emit(NOP);
        emit(NOP);
        size_t si = emit(NOP);
        // (Each filler takes one store at most, so the word it holds when a
        // narrower store reaches it is the filler.)
        if (!fillers.empty() && (g.chance(50) || !forward.empty())) {
          uint32_t i = g.below((uint32_t)fillers.size());
          patch_code_store(si, fillers[i], size);
          fillers.erase(fillers.begin() + i);
        } else if (forward.empty()) {
          forward.push_back({si, size});
        }
        if (!forward.empty() && g.chance(40)) emit_filler();
        break;
      }
      case 15: case 16: {  // a base register loaded, used in its delay slot and after
        uint32_t p = g.reg();
        pointer_load(p);
        emit(via(p, g.chance(40)));
        emit(via(p, g.chance(40)));
        break;
      }
      case 17: {  // a counted poll of the interrupt status or of a RAM word
        uint32_t v = g.reg();
        uint32_t rounds = !depth && g.chance(3) ? 150000 + g.below(100000) : 1 + g.below(g.chance(50) ? 40 : 3000);
        emit(LUI(s5, rounds));
        emit(ORI(s5, s5, rounds));
        if (g.chance(30)) {
          // Until the handler's count moves.
          uint32_t was = g.reg();
          emit(I(0x23, was, 0, kLogCount & 0xFFFF));
          emit(NOP);
          emit(I(0x23, v, 0, kLogCount & 0xFFFF));
          emit(ADDIU(s5, s5, 0xFFFF));
          emit(B(0x04, s5, 0, 3));
          emit(NOP);
          emit(B(0x04, v, was, -5));
          emit(NOP);
          break;
        }
        emit(g.chance(60) ? I(0x23, v, gp, 0x70) : I(0x23, v, a0, 4 * g.below(256)));
        emit(ADDIU(s5, s5, 0xFFFF));
        emit(I(0x0C, v, v, 0x10));
        emit(B(0x04, s5, 0, 3));
        emit(NOP);
        emit(B(0x04, v, 0, -6));
        emit(NOP);
        break;
      }
      case 20: {  // the GTE: moves, loads, stores and a command (CU2 set first)
        emit(LUI(1, 0x40000000));
        emit(ORI(1, 1, g.chance(50) ? 0x401 : 0));
        emit(COP0(4, 1, kCop0Sr));
        uint32_t n = 1 + g.below(4);
        for (uint32_t i = 0; i < n; i++) {
          uint32_t r = g.reg(), gr = g.below(32);
          switch (g.below(5)) {
            case 0: emit((0x12u << 26) | (4u << 21) | (r << 16) | (gr << 11)); break;  // MTC2
            case 1: emit((0x12u << 26) | (0u << 21) | (r << 16) | (gr << 11)); break;  // MFC2
            case 2: emit(I(0x32, gr, a0, 4 * g.below(256))); break;                   // LWC2
            case 3: emit(I(0x3A, gr, a0, 4 * g.below(256))); break;                   // SWC2
            default: emit(g.chance(50) ? 0x4A000028u : 0x4B400006u); break;           // SQR, NCLIP
          }
          if (g.chance(40)) emit(use_of(r));
        }
        break;
      }
      case 21: {  // stores with the cache isolated (interrupts off meanwhile)
        emit(LUI(1, 0x10000));
        emit(COP0(4, 1, kCop0Sr));
        uint32_t n = 1 + g.below(3);
        for (uint32_t i = 0; i < n; i++) emit(mem_word(true, false));
        emit(ORI(1, 0, g.chance(70) ? 0x401 : 0));
        emit(COP0(4, 1, kCop0Sr));
        break;
      }
      default: emit(alu_word(false)); break;
    }
  }

  // A branch or jump over a few plain groups (the target after them).
  void forward_transfer() {
    uint32_t kind = g.below(12);
    uint32_t rs = g.reg(), rt = g.reg();
    uint32_t chased = 0;
    uint32_t jalr_link = g.reg();
    if ((kind == 7 || kind == 8 || kind == 11) && g.chance(20)) {
      // A load into the register the transfer links: the link wins.
      uint32_t w = mem_word(false, false);
      emit((w & ~(31u << 16)) | ((kind == 11 ? jalr_link : ra) << 16));
    } else if (g.chance(25)) {
      // The branch names the register a load just before it set.
      uint32_t w = mem_word(false, false);
      rs = (w >> 16) & 31;
      emit(w);
    } else if (kind < 10 && g.chance(25)) {
      // The branch stands in the delay slot of a base register's load, and
      // its own slot goes through that register.
      chased = g.reg();
      pointer_load(chased);
    }
    size_t hi_at = 0;
    if (kind >= 10) {
      // JR (or JALR linking into a free register) through at.
      hi_at = emit(NOP);
      emit(NOP);
    }
    bool load_slot_used = !chased && g.chance(25);
    size_t at = emit(NOP);
    uint32_t slot_reg = 0;
    if (chased) {
      emit(via(chased, g.chance(40)));
    } else if ((kind == 7 || kind == 8 || kind == 11) && g.chance(40)) {
      // A load through the link register: the slot sees the link.
      emit(I(0x23, g.reg(), kind == 11 ? jalr_link : ra, 4 * g.below(8)));
    } else if (load_slot_used) {
      uint32_t w = mem_word(false, false);
      slot_reg = (w >> 16) & 31;
      emit(w);
    } else {
      slot(false);
    }
    uint32_t skip = g.below(4);
    for (uint32_t i = 0; i < skip; i++) plain(false);
    uint32_t target = here();
    // A JR or JALR to a misaligned address faults on the fetch; the handler
    // goes on at the next word, past a NOP at the target.
    uint32_t misaligned = kind >= 10 && g.chance(5) ? 1 + g.below(3) : 0;
    if (misaligned) emit(NOP);
    if (load_slot_used) emit(use_of(slot_reg));
    int off = (int)((target - (base + 4 * (uint32_t)at) - 4) / 4);
    uint32_t w;
    switch (kind) {
      case 0: case 1: w = B(0x04, rs, g.chance(30) ? rs : rt, off); break;
      case 2: w = B(0x05, rs, rt, off); break;
      case 3: w = B(0x06, rs, 0, off); break;
      case 4: w = B(0x07, rs, 0, off); break;
      case 5: w = I(0x01, 0, rs, (uint32_t)off); break;
      case 6: w = I(0x01, 1, rs, (uint32_t)off); break;
      case 7: w = I(0x01, 16, rs, (uint32_t)off); break;
      case 8: w = I(0x01, 17, rs, (uint32_t)off); break;
      case 9: w = Jt(0x02, target); break;
      default: {
        uint32_t t = seg(target) + misaligned;
        (*out)[hi_at] = LUI(1, t);
        (*out)[hi_at + 1] = ORI(1, 1, t);
        w = kind == 10 ? R(0x08, 0, 1, 0) : R(0x09, jalr_link, 1, 0);
        break;
      }
    }
    (*out)[at] = w;
  }

  void call() {
    uint32_t target = (*subs)[g.below((uint32_t)subs->size())];
    if (g.chance(15)) {
      // The routine at the top of the RAM window, in the last mirror.
      static const uint32_t segs[] = {0, 0x80000000u, 0xA0000000u};
      target = (top_entry + (mirrors ? 0x600000u : 0)) | segs[g.below(3)];
      emit(LUI(1, target));
      emit(ORI(1, 1, target));
      emit(R(0x09, ra, 1, 0));
    } else if (g.chance(50)) {
      emit(Jt(0x03, target));
    } else {
      target = seg(target);
      emit(LUI(1, target));
      emit(ORI(1, 1, target));
      emit(R(0x09, ra, 1, 0));
    }
    slot(false);
    if (g.chance(40)) emit(use_of(g.reg()));
  }

  void loop() {
    uint32_t ctr = depth ? s6 : s7;
    emit(ORI(ctr, 0, 1 + g.below(5)));
    uint32_t head = here();
    int n = 1 + g.below(6);
    depth++;
    for (int i = 0; i < n; i++) item();
    depth--;
    flush_forward();
    emit(ADDIU(ctr, ctr, 0xFFFF));
    size_t at = emit(NOP);
    (*out)[at] = B(0x05, ctr, 0, (int)(head - (base + 4 * (uint32_t)at) - 4) / 4);
    slot(false);
  }

  void item() {
    uint32_t k = g.below(20);
    if (k < 10) plain(false);
    else if (k < 15) forward_transfer();
    else if (k < 17) call();
    else if (depth < 2) loop();
    else plain(false);
  }
};

struct Outcome {
  uint64_t cycles, insns, muldiv;
  uint32_t regs[32], hi, lo, cop0[16];
  uint8_t ld[37];
  int32_t ld_cycles;
  uint32_t pc;
  std::vector<uint8_t> ram;
  std::vector<uint32_t> scratch;
  std::vector<uint32_t> marks;  // the executed marks of RAM words
  uint32_t gte[64], devices[5];  // GTE registers; I_STAT, I_MASK and the three timer counts
  uint64_t gte_busy;
  uint64_t exceptions, stores;
};

// Runs program p from a fresh boot on one path.
Outcome run_program(CPUState* c, const Program& p, int fast) {
  boot_core(c, p.ram_8mb);
  g_psx_load_delay = p.timed_loads;
  g_psx_mmio_wait = p.mmio_wait;
  g_psx_poll_proof = p.poll_proof;
  pgxp_set_enabled(p.precision);
  pgxp_set_cpu_mode(p.precision);
  psx_icache_reset();
  if (p.icache <= 0) g_psx_icache_active = p.icache;
  dirty_ram_set_fast_path(fast);
  const std::vector<uint32_t>& h = handler();
  for (size_t i = 0; i < h.size(); i++) wr32(0x80000080 + 4 * (uint32_t)i, h[i]);
  for (size_t i = 0; i < p.code.size(); i++) wr32(kCode + 4 * (uint32_t)i, p.code[i]);
  for (size_t i = 0; i < p.subs.size(); i++) wr32(kSubs + 4 * (uint32_t)i, p.subs[i]);
  const uint32_t top = (uint32_t)memory_get_ram_size() - 4 * (uint32_t)p.top.size();
  for (size_t i = 0; i < p.top.size(); i++) wr32(0x80000000u + top + 4 * (uint32_t)i, p.top[i]);
  for (size_t i = 0; i < p.tail.size(); i++) wr32(kEnd - 4 * (uint32_t)(p.tail.size() - i), p.tail[i]);
  for (size_t i = 0; i < p.data.size(); i++) wr32(kData + 4 * (uint32_t)i, p.data[i]);
  for (size_t i = 0; i < p.scratch.size(); i++) psx_write_word(0x1F800000 + 4 * (uint32_t)i, p.scratch[i]);
  memcpy(c->r, p.regs, sizeof c->r);
  c->hi = p.hi;
  c->lo = p.lo;
  if (p.timer_target) {
    // Timer 0: system clock, IRQ and reset at the target, repeating.
    psx_write_word(0x1F801108, p.timer_target);
    psx_write_word(0x1F801104, 0x0058);
    psx_irq_set_mask_raw(1u << kIrqTimer0);
  }
  const uint64_t c0 = psx_cycle_count, i0 = g_dirty_ram_insns_run, e0 = g_dirty_exceptions_entered,
                 s0 = g_guest_store_count;
  c->pc = kCode;
  for (int round = 0; round < 64 && c->pc != kEnd; round++) {
    int r = dirty_ram_dispatch(c, round ? c->pc : kCode, kEnd);
    EXPECT_EQ(r, kDirtyRamHandled) << g_dirty_ram_last_unsupported_reason << ": " << std::hex
                                   << g_dirty_ram_last_unsupported_insn << " at " << g_dirty_ram_last_unsupported_pc;
    if (r != kDirtyRamHandled) break;
  }
  Outcome o{};
  o.cycles = psx_cycle_count - c0;
  o.insns = g_dirty_ram_insns_run - i0;
  o.muldiv = c->muldiv_ready > psx_cycle_count ? c->muldiv_ready - psx_cycle_count : 0;
  memcpy(o.regs, c->r, sizeof o.regs);
  o.hi = c->hi;
  o.lo = c->lo;
  memcpy(o.cop0, c->cop0, sizeof o.cop0);
  memcpy(o.ld, c->ld_stall, 33);
  o.ld[33] = c->ld_stall_reg;
  o.ld[34] = c->ld_last_reg;
  o.ld[35] = c->ld_pending_reg;
  o.ld_cycles = c->ld_pending_cycles;
  o.pc = c->pc;
  g_psx_load_delay = -1;
  g_psx_mmio_wait = -1;
  g_psx_poll_proof = -1;
  pgxp_set_enabled(0);
  pgxp_set_cpu_mode(0);
  o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_size());
  for (uint32_t i = 0; i < 256; i++) o.scratch.push_back(psx_read_word(0x1F800000 + 4 * i));
  memcpy(o.gte, c->gte_data, sizeof c->gte_data);
  memcpy(o.gte + 32, c->gte_ctrl, sizeof c->gte_ctrl);
  o.gte_busy = c->gte_ready > psx_cycle_count ? c->gte_ready - psx_cycle_count : 0;
  const uint32_t device_regs[5] = {0x1F801070, 0x1F801074, 0x1F801100, 0x1F801110, 0x1F801120};
  for (int i = 0; i < 5; i++) o.devices[i] = psx_read_word(device_regs[i]);
  o.marks.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + memory_get_ram_size() / 128);
  o.exceptions = g_dirty_exceptions_entered - e0;
  o.stores = g_guest_store_count - s0;
  return o;
}

// The first difference between two outcomes, or an empty string.
std::string first_difference(const Outcome& f, const Outcome& s) {
  auto say = [](const std::string& what, uint64_t a, uint64_t b) {
    char buf[160];
    snprintf(buf, sizeof buf, "%s: fast %llx, general %llx", what.c_str(), (unsigned long long)a,
             (unsigned long long)b);
    return std::string(buf);
  };
  // The first element of two arrays that differs, named with its index.
  auto first_of = [&](const char* name, const auto* a, const auto* b, size_t n) {
    for (size_t i = 0; i < n; i++)
      if (a[i] != b[i]) return say(std::string(name) + " " + std::to_string(i), a[i], b[i]);
    return std::string();
  };
  std::string d;
  if (f.pc != s.pc) return say("pc", f.pc, s.pc);
  if (f.insns != s.insns) return say("instructions", f.insns, s.insns);
  if (!(d = first_of("r", f.regs, s.regs, 32)).empty()) return d;
  if (f.hi != s.hi) return say("hi", f.hi, s.hi);
  if (f.lo != s.lo) return say("lo", f.lo, s.lo);
  if (!(d = first_of("cop0 register", f.cop0, s.cop0, 16)).empty()) return d;
  // The exception log (then its count), then all of RAM.
  const uint32_t log = kLog & 0x1FFFFF, count = kLogCount & 0x1FFFFF;
  if (!(d = first_of("exception log byte", &f.ram[log], &s.ram[log], 64 * 16)).empty()) return d;
  if (!(d = first_of("exception count byte", &f.ram[count], &s.ram[count], 4)).empty()) return d;
  if (!(d = first_of("RAM byte", f.ram.data(), s.ram.data(), f.ram.size())).empty()) return d;
  if (!(d = first_of("scratchpad word", f.scratch.data(), s.scratch.data(), f.scratch.size())).empty()) return d;
  if (!(d = first_of("interlock byte", f.ld, s.ld, 36)).empty()) return d;
  if (f.ld_cycles != s.ld_cycles) return say("pending load cycles", (uint32_t)f.ld_cycles, (uint32_t)s.ld_cycles);
  if (f.cycles != s.cycles) return say("cycles", f.cycles, s.cycles);
  if (f.exceptions != s.exceptions) return say("exceptions", f.exceptions, s.exceptions);
  if (f.stores != s.stores) return say("stores", f.stores, s.stores);
  if (!(d = first_of("executed marks, bitmap word", f.marks.data(), s.marks.data(), f.marks.size())).empty()) return d;
  if (f.muldiv != s.muldiv) return say("multiply unit busy", f.muldiv, s.muldiv);
  if (!(d = first_of("GTE register", f.gte, s.gte, 64)).empty()) return d;
  if (f.gte_busy != s.gte_busy) return say("GTE busy", f.gte_busy, s.gte_busy);
  if (!(d = first_of("device register", f.devices, s.devices, 5)).empty()) return d;
  return "";
}

struct GeneratedPrograms : ::testing::Test {
  CPUState c{};
  void TearDown() override {
    dirty_ram_set_fast_path(1);
    psx_icache_reset();
  }
};

TEST_F(GeneratedPrograms, RunTheSameOnBothPaths) {
  // PSX_INTERP_DIFF_SEEDS=first:count runs other seeds (to look further).
  unsigned long long first = 1, count = 250;
  if (const char* e = getenv("PSX_INTERP_DIFF_SEEDS")) sscanf(e, "%llu:%llu", &first, &count);
  run_program(&c, Gen(first).build(), 0);  // settles the settings read on first use
  int failed = 0;
  uint64_t exceptions = 0, insns = 0, finished = 0, counted = 0;
  for (unsigned long long seed = first; seed < first + count && failed < 5; seed++) {
    Program p = Gen(seed).build();
    Outcome slow = run_program(&c, p, 0);
    const uint64_t counted0 = g_dirty_ram_spin_iterations;
    Outcome fast = run_program(&c, p, 1);
    counted += g_dirty_ram_spin_iterations - counted0;
    std::string d = first_difference(fast, slow);
    if (!d.empty()) {
      ADD_FAILURE() << "seed " << seed << ": " << d;
      failed++;
    }
    uint32_t n;
    memcpy(&n, &slow.ram[kLogCount & 0x1FFFFF], 4);
    exceptions += n / 16;
    insns += slow.insns;
    finished += slow.pc == kEnd;
  }
  // The programs end, reach the handler and run long enough to mean something.
  EXPECT_GT(finished, count * 9 / 10);
  EXPECT_GT(exceptions, count);
  EXPECT_GT(insns, count * 100);
  // The fast runs took the decoded path: only it counts polling rounds.
  EXPECT_GT(counted, 0u);
}

}  // namespace
