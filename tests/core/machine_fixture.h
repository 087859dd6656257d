// A small guest machine for the dispatcher, trap, thread and BIOS-service
// tests: 2 MB of RAM and the scratchpad behind the six access slots, tables
// of hand-written functions shaped like generated code, and the built-in
// backend of the empty image so that psx_dispatch reaches the dispatcher.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/core/dispatch.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/overlay/psx_bios_backend.h"

namespace fixture {

inline uint8_t g_scratch[0x400];

inline uint8_t* host_ptr(uint32_t addr, uint32_t width) {
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p < 0x800000u) return memory_get_ram_ptr() + ((p & 0x1FFFFF) & ~(width - 1));
  if (p >= 0x1F800000u && p < 0x1F800400u) return g_scratch + ((p - 0x1F800000u) & ~(width - 1));
  return nullptr;
}
inline uint32_t rd(uint32_t a, uint32_t w) {
  uint8_t* h = host_ptr(a, w);
  uint32_t v = 0;
  if (h) memcpy(&v, h, w);
  return v;
}
inline void wr(uint32_t a, uint32_t v, uint32_t w) {
  if (uint8_t* h = host_ptr(a, w)) memcpy(h, &v, w);
}
inline uint32_t rd32(uint32_t a) { return rd(a, 4); }
inline uint32_t rd16(uint32_t a) { return rd(a, 2); }
inline uint32_t rd8(uint32_t a) { return rd(a, 1); }
inline void wr32(uint32_t a, uint32_t v) { wr(a, v, 4); }
inline void wr16(uint32_t a, uint32_t v) { wr(a, v, 2); }
inline void wr8(uint32_t a, uint32_t v) { wr(a, v, 1); }

// The running test's log of guest functions entered.
inline std::string g_log;

class Machine : public ::testing::Test {
 protected:
  CPUState ctx{};

  void SetUp() override {
    memset(memory_get_ram_ptr(), 0, 0x200000);
    memset(g_scratch, 0, sizeof g_scratch);
    ctx = CPUState{};
    ctx.read32 = rd32;
    ctx.write32 = wr32;
    ctx.read16 = rd16;
    ctx.write16 = wr16;
    ctx.read8 = rd8;
    ctx.write8 = wr8;
    ctx.ld_pending_reg = 32;
    ctx.r[29] = 0x801FFF00u;
    g_log.clear();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_bios_activate(psx_bios_bundled());
  }
  void TearDown() override {
    psx_dispatch_install_bios_table(nullptr, 0);
    psx_dispatch_install_game_tables(nullptr, nullptr, 0, nullptr, 0);
    g_psx_bios_hle_hook = nullptr;
    g_psx_func_override_hook = nullptr;
  }
};

}  // namespace fixture
