// Instruction-cache timing model of the R3000's 4 KB code cache.
//
// Only cycles are modelled: cached code that hits costs nothing extra, a miss
// refills the rest of its 16-byte line, uncached fetches (KSEG1 and above)
// pay 4 cycles each. Instructions are never fetched from the model. The
// memory write paths hand isolated-cache stores here so that the cache-flush
// sequences of system code change the tags. Emulation thread only.
#pragma once
#include <cstdint>

struct CPUState;

constexpr uint32_t kIcacheEntries = 1024;  // one per cached word
constexpr uint32_t kIcacheInvalidBit = 2;  // set in an entry: word not valid

// Tag of each cached word: the full guest address it holds, bit 1 marking it
// not valid. Reset value 1 (never a word address).
extern uint32_t g_psx_icache_tv[kIcacheEntries];
// 1 when the model runs this session, 0 off, -1 not decided yet.
extern int32_t g_psx_icache_active;

// PSX_ICACHE: on unless its first character is "0" (read once).
int psx_icache_enabled();
// Decides activation and invalidates every word; called at start-up.
void psx_icache_reset();
// One instruction fetch at addr (timing only); three names, one routine.
void psx_icache_fetch(CPUState* ctx, uint32_t addr);
void psx_icache_fetch_fn(CPUState* ctx, uint32_t addr);
void psx_icache_fetch_miss(CPUState* ctx, uint32_t addr);
// A store while the cache is isolated, with the cache control register value.
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);

// Tag copies for the lockstep shadow check.
int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();
// Drops the cached PSX_ICACHE reading (tests).
void psx_icache_reload_env();
