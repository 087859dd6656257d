// Instruction-cache timing model. See psx_icache.h.
//
// Tag array layout: entry (address >> 2) & 0x3FF, four entries a line. A
// fetch hits when its entry equals the fetch address exactly, which encodes
// both the tag compare and the per-word valid bit (bit 1 set never equals a
// word address). A miss refills from the fetched word to the end of the line:
// the words before it stay invalid, as on the real part.
#include "runtime/core/psx_icache.h"

#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_runtime.h"

#include <cstdlib>
#include <cstring>

uint32_t g_psx_icache_tv[kIcacheEntries];
int32_t g_psx_icache_active = -1;

namespace {

constexpr uint32_t kUncachedFetch_cycles = 4;
constexpr uint32_t kLineRefillBase_cycles = 7;  // minus the word index within the line

int32_t s_env_on = -1;
int s_shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying
uint32_t s_shadow_entry[kIcacheEntries];
uint32_t s_shadow_live[kIcacheEntries];

struct TagInit {
    TagInit() {
        for (uint32_t& t : g_psx_icache_tv) t = 1;
    }
} s_tag_init;

bool active() {
    if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
    return g_psx_icache_active == 1;
}

// Lockstep replays leave the tags alone unless the shadow copy is in use.
bool replay_blocks() { return g_ls_replay_active && s_shadow_state != 2; }

}  // namespace

int psx_icache_enabled() {
    if (s_env_on < 0) {
        const char* v = std::getenv("PSX_ICACHE");
        s_env_on = (v && v[0] == '0') ? 0 : 1;
    }
    return s_env_on;
}

void psx_icache_reload_env() {
    s_env_on = -1;
    g_psx_icache_active = -1;
}

void psx_icache_reset() {
    g_psx_icache_active = psx_icache_enabled();
    for (uint32_t& t : g_psx_icache_tv) t = 1;
    s_shadow_state = 0;
}

void psx_icache_fetch(CPUState* ctx, uint32_t a) {
    if (replay_blocks() || !active()) return;
    uint32_t idx = (a >> 2) & (kIcacheEntries - 1);
    if (g_psx_icache_tv[idx] == a) return;
    if (ctx) {
        ctx->ld_stall[psx_ld_index(ctx->ld_stall_reg)] = 0;
        ctx->ld_stall_reg = 0;
    }
    uint32_t cost;
    if (a > 0x9FFFFFFFu) {
        cost = kUncachedFetch_cycles;
    } else {
        uint32_t base = a & ~0xFu;
        uint32_t line = idx & ~3u;
        uint32_t w = (a >> 2) & 3;
        for (uint32_t i = 0; i < 4; ++i) g_psx_icache_tv[line + i] = (base + 4 * i) | kIcacheInvalidBit;
        for (uint32_t i = w; i < 4; ++i) g_psx_icache_tv[line + i] &= ~kIcacheInvalidBit;
        cost = kLineRefillBase_cycles - w;
    }
    psx_cyc_batch_flush();
    psx_cpu_charge(cost);
}

void psx_icache_fetch_fn(CPUState* ctx, uint32_t addr) { psx_icache_fetch(ctx, addr); }
void psx_icache_fetch_miss(CPUState* ctx, uint32_t addr) { psx_icache_fetch(ctx, addr); }

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value) {
    if (replay_blocks() || !active()) return;
    // Code cache enabled and one of the lock, invalidate or tag-test modes.
    if (!(cache_ctrl & (1u << 11)) || !(cache_ctrl & 7u)) return;
    uint32_t line = (addr >> 4) & 0xFF;
    uint32_t base = addr & ~0xFu;
    uint32_t v = (cache_ctrl & 4u) ? (value << (8 * (addr & 3))) & 0xFu : 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t tag = base + 4 * i;
        if (!((v >> i) & 1)) tag |= kIcacheInvalidBit;
        g_psx_icache_tv[line * 4 + i] = tag;
    }
}

int psx_icache_shadow_record_begin() {
    if (s_shadow_state != 0) return 0;
    std::memcpy(s_shadow_entry, g_psx_icache_tv, sizeof s_shadow_entry);
    s_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin() {
    if (s_shadow_state != 1) return 0;
    std::memcpy(s_shadow_live, g_psx_icache_tv, sizeof s_shadow_live);
    std::memcpy(g_psx_icache_tv, s_shadow_entry, sizeof s_shadow_entry);
    s_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end() {
    if (s_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof s_shadow_live);
    s_shadow_state = 0;
}

void psx_icache_shadow_abort() {
    if (s_shadow_state == 2) std::memcpy(g_psx_icache_tv, s_shadow_live, sizeof s_shadow_live);
    s_shadow_state = 0;
}
