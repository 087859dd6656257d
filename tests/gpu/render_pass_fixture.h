// The render-pass guest program on a booted machine core, for pass tests
// with either renderer: loads render_pass.exe, runs it in the interpreter
// until it prints DONE, and reads the span bounds it published. Also an
// image of everything a pass must leave as it found it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/dma.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/timers.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/render_pass.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"

namespace rp_test {

// boot_program reads six words from kTable, the span bounds; draw_span and pair_span write kPos.
// All are guest addresses, so they reach host memory only through ram32 and set_ram32.
constexpr uint32_t kTable = 0x80100000u, kPos = 0x80100040u, kCount = 0x80100044u;
constexpr uint32_t kScratchWord = 0x10;

inline uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return (uint32_t)b[off] | (uint32_t)b[off + 1] << 8 | (uint32_t)b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}
// The mask keeps the low 21 bits, the offset into 2 MB of RAM: 0x80100040 becomes 0x100040. The
// copy puts no alignment demand on the address.
inline uint32_t ram32(uint32_t addr) {
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
  return v;
}
inline void set_ram32(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &v, 4); }

// The field order is the order of the guest's table. boot_program fills the struct as six
// consecutive words starting at draw_start, so a reordered, resized or inserted field would
// receive the wrong bound.
struct Spans {
  uint32_t draw_start, draw_end, spu_start, spu_end, loop_start, loop_end;
};

// Boots, loads and runs the program to its DONE line; false with a reason.
inline bool boot_program(CPUState* c, Spans* spans, std::string* why) {
  const char* dir = std::getenv("KESTROVA_TEST_DATA");
  if (!dir) return *why = "no KESTROVA_TEST_DATA", false;
  std::ifstream f(std::string(dir) + "/guest/render_pass.exe", std::ios::binary);
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (exe.size() < 2048) return *why = "missing render_pass.exe", false;
  boot_core(c);
  // The loop below searches the whole console ring for DONE, so text left by an earlier run in
  // this process would end it too soon.
  psx_guest_tty_reset();
  gpu_init();
  render_pass_reset_session();
  uint32_t text = le32(exe, 0x18), size = le32(exe, 0x1C);
  std::memcpy(memory_get_ram_ptr() + (text & 0x1FFFFF), exe.data() + 2048, size);
  // By MIPS convention r28 is the global pointer, r29 the stack pointer and r30 the frame pointer.
  // The stack address is fixed here; run_guest takes it from the header when that gives one.
  c->r[28] = le32(exe, 0x14);
  c->r[29] = c->r[30] = 0x801FFF00u;
  uint32_t pc = le32(exe, 0x10);
  std::vector<uint8_t> tty(kGuestTtyRingBytes);
  for (uint64_t i = 0; i < 4000000; i++) {
    uint32_t next = 0;
    pc = dirty_ram_exec_at(c, pc, &next) ? c->pc : next;
    // Copying and searching the ring is done only once in 4096 steps, so the program may run up to
    // 4095 steps past its DONE line before the loop stops.
    if ((i & 0xFFF) == 0) {
      uint64_t n = psx_guest_tty_snapshot(tty.data(), tty.size(), nullptr);
      if (std::string(tty.begin(), tty.begin() + (long)n).find("DONE") != std::string::npos) break;
    }
  }
  uint32_t* t = &spans->draw_start;
  for (int i = 0; i < 6; i++) t[i] = ram32(kTable + 4 * i);
  // Running out of steps is not an error in itself; this test of the table decides. It covers the
  // draw span only, so a test using the SPU or loop bounds has to check those itself.
  if (!spans->draw_start || spans->draw_end <= spans->draw_start) return *why = "program did not publish", false;
  c->pc = pc;
  return true;
}

// Everything a pass must put back.
struct MachineImage {
  std::vector<uint8_t> cpu, ram, scratch, icache, dma, gpu, timers;
  uint32_t i_stat = 0, i_mask = 0, since_vblank = 0;
  uint64_t cycle = 0, stores = 0;
  // The parts that differ from o ("" none).
  std::string diff(const MachineImage& o) const {
    // Names are joined by single spaces in the order below: differing RAM and GPU state gives "ram
    // gpu".
    std::string d;
    auto add = [&](bool differs, const char* name) {
      if (differs) d += d.empty() ? name : std::string(" ") + name;
    };
    add(cpu != o.cpu, "cpu");
    add(ram != o.ram, "ram");
    add(scratch != o.scratch, "scratchpad");
    add(icache != o.icache, "icache");
    add(dma != o.dma, "dma");
    add(gpu != o.gpu, "gpu");
    add(timers != o.timers, "timers");
    add(i_stat != o.i_stat || i_mask != o.i_mask, "irq");
    add(since_vblank != o.since_vblank, "vblank");
    add(cycle != o.cycle, "cycle");
    add(stores != o.stores, "stores");
    return d;
  }
  // Compares the same fields as diff. A new field must go into both and into machine_image, or two
  // unequal images could report an empty diff.
  bool operator==(const MachineImage& o) const {
    return cpu == o.cpu && ram == o.ram && scratch == o.scratch && icache == o.icache && dma == o.dma &&
           gpu == o.gpu && timers == o.timers && i_stat == o.i_stat && i_mask == o.i_mask &&
           since_vblank == o.since_vblank && cycle == o.cycle && stores == o.stores;
  }
};

// The CPU part is the raw bytes of the struct, padding included, so compare images taken from the
// same CPUState object. Everything else comes from the process-wide machine, not from c.
inline MachineImage machine_image(const CPUState* c) {
  MachineImage m;
  const uint8_t* cp = (const uint8_t*)c;
  m.cpu.assign(cp, cp + sizeof(CPUState));
  m.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
  m.scratch.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + kPsxScratchpadBytes);
  const uint8_t* ic = (const uint8_t*)g_psx_icache_tv;
  m.icache.assign(ic, ic + sizeof g_psx_icache_tv);
  m.dma.resize(dma_snapshot_bytes());
  dma_snapshot_write(m.dma.data());
  m.gpu.resize(gpu_snapshot_bytes());
  gpu_snapshot_write(m.gpu.data());
  uint16_t counts[3], targets[3];
  uint32_t modes[3], toggles[3], fractions[3];
  timers_get_snapshot(counts, modes, targets, toggles, fractions);
  // Each value becomes four bytes, low byte first, so 0x1234 is stored as 34 12 00 00. Three
  // timers with five values each give 60 bytes.
  for (int i = 0; i < 3; i++)
    for (uint32_t v : {(uint32_t)counts[i], (uint32_t)targets[i], modes[i], toggles[i], fractions[i]})
      for (int b = 0; b < 4; b++) m.timers.push_back((uint8_t)(v >> (8 * b)));
  m.i_stat = psx_irq_stat();
  m.i_mask = psx_irq_mask();
  m.since_vblank = interrupts_get_cycles_since_vblank();
  m.cycle = psx_get_cycle_count();
  m.stores = g_guest_store_count;
  return m;
}

inline RenderPassStats stats() {
  RenderPassStats s;
  render_pass_get_stats(&s);
  return s;
}
inline RenderStereoStats stereo() {
  RenderStereoStats s;
  render_stereo_get_stats(&s);
  return s;
}

// A mod's drawing callbacks over the program's spans: each moves the
// triangle (a RAM write inside the pass; a pair's right eye 8 pixels
// further) and re-runs the span.
struct Draw {
  CPUState* cpu;
  uint32_t start, end;
  int32_t x = 200;
};
inline int draw_span(CPUState* cpu, void* user, uint32_t) {
  Draw* d = (Draw*)user;
  // The position word holds y in the high half and x in the low half: 60 and 200 give 0x003C00C8.
  // A negative x would overwrite y with its sign bits. The write must precede the run for the span
  // to see it.
  set_ram32(kPos, (uint32_t)(60 << 16) | (uint32_t)d->x);
  return psx_mod_run_guest_span(cpu, d->start, d->end);
}
inline int pair_span(CPUState* cpu, void* user, int eye) {
  Draw* d = (Draw*)user;
  // With x at 200, eye 0 draws at 200 and eye 1 at 208. The position is computed from d->x, which
  // stays unchanged, so the shift does not build up over repeated calls.
  set_ram32(kPos, (uint32_t)(60 << 16) | (uint32_t)(d->x + 8 * eye));
  return psx_mod_run_guest_span(cpu, d->start, d->end);
}

}  // namespace rp_test
