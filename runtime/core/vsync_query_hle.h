// High-level handling of the title's VSync query: the routine that returns
// the number of VBlanks so far when called with a0 = -1, which loading code
// calls in tight loops. The dispatcher offers every call of a translated
// title function here first; a query is then run as a fixed replacement of
// the routine's instruction path with the same cycle, instruction-cache and
// memory effects, and while the CD-ROM drive is loading the guest clock may
// first jump to the next device event so that the loading loop does not spin.
//
// Off until start-up configures the routine's address. Emulation thread only.
#pragma once
#include <cstdint>

struct CPUState;

constexpr uint32_t kVsyncQueryMaxSites = 48;
constexpr uint32_t kVsyncQueryMinHorizon_cycles = 65;
constexpr uint32_t kVsyncQueryMaxHorizon_cycles = 1200000;

// Routine address (0 = off), the VBlank counter variable, the variables that
// hold the GPU status register's and root counter 1's addresses, and the
// cached counter variable.
void psx_vsync_query_hle_configure(uint32_t fn, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t cached_addr);
// 1 when target is the routine and the call was run here (results in the
// context, pc at the return address); 0 runs the translated routine.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target);
// The replacement without the address and mode tests.
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t fn, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t cached_addr);

// Switches; each returns the new value as 0 or 1.
int psx_vsync_query_hle_set_enabled(int on);
int psx_vsync_query_hle_set_horizon_enabled(int on);
int psx_vsync_query_hle_set_extra_horizon_enabled(int on);
int psx_vsync_query_hle_set_horizon_any(int on);
// Caller addresses whose queries may jump the clock; 0, duplicates and sites
// past the 48th are ignored.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t caller);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t caller);

int psx_vsync_query_hle_stats_json(char* buf, int size);
// Hits and cycles of both horizon kinds together (each output optional).
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
