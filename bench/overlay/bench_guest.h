// Guest programs for the interpreter benchmarks: a PS-X EXE from the test
// data folder loaded into RAM on a freshly booted core (no BIOS), and the
// address main returns to.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/guest_tty.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "tests/core/core_fixture.h"

// Boots the core and loads the program (read once into exe); false when it
// is missing or malformed.
inline bool bench_load_guest(const char* name, std::vector<uint8_t>* exe, CPUState* ctx) {
  if (exe->empty()) {
    const char* d = getenv("KESTROVA_TEST_DATA");
    std::ifstream f(std::string(d ? d : KESTROVA_TEST_DATA) + "/guest/" + name, std::ios::binary);
    exe->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  const std::vector<uint8_t>& e = *exe;
  if (e.size() < 2048) return false;
  boot_core(ctx);
  psx_guest_tty_reset();
  uint32_t pc, gp, addr, size, sp, spo;
  memcpy(&pc, &e[0x10], 4);
  memcpy(&gp, &e[0x14], 4);
  memcpy(&addr, &e[0x18], 4);
  memcpy(&size, &e[0x1C], 4);
  memcpy(&sp, &e[0x30], 4);
  memcpy(&spo, &e[0x34], 4);
  if (size > e.size() - 2048) return false;
  memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &e[2048], size);
  ctx->pc = pc;
  ctx->r[28] = gp;
  ctx->r[29] = sp + spo ? sp + spo : 0x801FFF00;
  return true;
}

// The address main returns to: after the first JAL (and its delay slot) of
// the start-up code at entry.
inline uint32_t bench_main_return(uint32_t entry) {
  for (uint32_t a = entry; a < entry + 64 * 4; a += 4) {
    uint32_t w;
    memcpy(&w, memory_get_ram_ptr() + (a & 0x1FFFFF), 4);
    if ((w >> 26) == 3) return a + 8;
  }
  return 0;
}

// The first call made from the code at entry: its target and return
// address (0 when there is none in the first 64 words).
struct BenchCall {
  uint32_t target = 0, ret = 0;
};
inline BenchCall bench_first_call(uint32_t entry) {
  BenchCall c;
  uint32_t ret = bench_main_return(entry);
  if (!ret) return c;
  uint32_t w;
  memcpy(&w, memory_get_ram_ptr() + ((ret - 8) & 0x1FFFFF), 4);
  c.target = ((ret - 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
  c.ret = ret;
  return c;
}

// Interprets from the CPU's pc until it reaches stop; false when it does not
// within the dispatcher's rounds.
inline bool bench_run_to(CPUState* ctx, uint32_t stop) {
  for (int round = 0; round < 1000 && ctx->pc != stop; round++) dirty_ram_dispatch(ctx, ctx->pc, stop);
  return ctx->pc == stop;
}

// Loads the program and interprets its main once; guest seconds and
// instructions run, false when it is missing or main did not return.
inline bool bench_run_guest_main(const char* name, std::vector<uint8_t>* exe, CPUState* ctx, double* seconds,
                                 uint64_t* insns) {
  if (!bench_load_guest(name, exe, ctx)) return false;
  uint32_t ret = bench_main_return(ctx->pc);
  if (!ret) return false;
  uint64_t i0 = g_dirty_ram_insns_run;
  auto t0 = std::chrono::steady_clock::now();
  bench_run_to(ctx, ret);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  *insns = g_dirty_ram_insns_run - i0;
  return ctx->pc == ret;
}
