// Idle-loop skipping: the interrupt check notes the pc of every control
// transfer of generated code here; when one loop head keeps coming back with
// the registers changing in a fixed way (nothing, or one register counting
// down by one, optionally with one store counting a memory word down), the
// cycles of many iterations are charged at once and the loop's counter is
// advanced, so the guest reaches the next device event as if it had spun.
//
// Off unless PSX_IDLE_SKIP begins with "1"; never active during netplay or
// the determinism self-check. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

constexpr uint32_t kIdleMaxSkip_cycles = 1200000;
constexpr uint32_t kIdleMaxIteration_cycles = 32768;
constexpr uint32_t kIdleMaxSites = 16;
constexpr uint32_t kIdleMaxEdges = 8;
constexpr uint32_t kIdleStreakCap = 1000000;

typedef void (*psx_idle_host_write_fn)(uint32_t guest_addr, uint32_t value);

// Cached switches (-1 = not read yet).
extern int32_t g_idle_skip_enabled;
extern int32_t g_idle_skip_ext;
// Set by other code to keep notes from being taken.
extern uint32_t g_idle_note_suppress;
// Statistics of performed skips.
extern uint32_t g_idle_skip_last_pc;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_quantum;

// One control transfer of guest code at pc; may charge skipped cycles.
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
// 0 during netplay or the self-check, else PSX_IDLE_SKIP (first character "1").
int psx_idle_skip_is_enabled();
// The same switch under the name the interrupt check uses.
int psx_idle_skip_enabled();

// Start-up wiring: the writer that stores a counted-down value as a guest
// word store, the host's store-tracking word (1 = record stores now) with the
// words where the store path leaves the last store's address and value (null
// selects private defaults), the store-counter loop sites, audited-only mode.
void psx_idle_skip_set_host_writer(psx_idle_host_write_fn writer);
void psx_idle_skip_set_store_tracker(uint32_t* track, const uint32_t* last_addr, const uint32_t* last_val);
void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int n);
void psx_idle_skip_set_audited_only(int on);

// Forgets the tracked loop; the last-cycle mark takes the current clock.
// Called after a state load.
void psx_idle_skip_reset_tracker();
// Drops the cached environment switches (tests).
void psx_idle_skip_reload_env();
