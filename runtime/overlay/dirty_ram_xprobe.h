// Cross-call probe: counts and records guest calls made through the native
// shard loader's probed call path to a list of watched addresses, measures
// per video frame how often control crosses between interpreted and native
// code and how deep the host stack grows, and stops the system when an
// armed threshold is passed.
//
// The watch list and thresholds come from PSX_XPROBE_WATCH,
// PSX_XPROBE_FRAME_TRIP, PSX_XPROBE_STK_KB and PSX_XPROBE_WARMUP at the first
// note, unless the debug server set them first. Main (emulation) thread only;
// the rings live for the process.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

// Records one crossing to target (phase 0 before the call, 1 after it);
// source is the return address passed with the call. Only watched targets
// count. May stop the system (the trip).
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t source, int phase);
// Clears the tripped flag and sets the thresholds (0 = off).
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
// Replaces the watch list with the addresses in text (numbers with base
// detection separated by spaces, tabs, commas or semicolons; parsing stops
// at the first other text or after 32 entries); null leaves it empty. The
// environment's list is then no longer read.
void dirty_ram_xprobe_watch_set(const char* text);
// Watched physical address at index (0 outside the list); list length.
int dirty_ram_xprobe_watch_get(int index, uint32_t* addr);
int dirty_ram_xprobe_watch_count();
// The probe state, watched crossings, frame summaries and recent detail as
// a JSON object; returns the length written.
int dirty_ram_xprobe_json(char* buf, size_t size);

// Thresholds now in force (the debug server's arm reply).
void dirty_ram_xprobe_thresholds(int* frame_trip, int* stk_kb, int* warmup);
