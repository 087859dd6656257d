// Input-to-photon latency ring: per host frame the performance-counter
// stamps of its input moment, the end of the pacing wait and the two sides
// of the present, in a fixed ring of 4096 frames, with the active backend
// and present mode. No lock: marks 2 and 3 may come from the presenting
// thread; the reader drops overwritten slots and zero stamps.
#pragma once
#include <cstdint>

enum : int { kLatencyPaced = 1, kLatencySwapBegin = 2, kLatencySwapEnd = 3 };

constexpr uint32_t kLatencyRingSlots = 4096;

// Opens the record of the next frame; its input stamp is now.
void latency_ring_frame_begin();
// Stamps mark 1, 2 or 3 of the newest frame (other marks are ignored).
void latency_ring_mark(int kind);
// The input of the current frame was sampled again (after the pacing wait).
void latency_ring_restamp_input();
void latency_ring_set_present_mode(int swap_interval);
// Names the presentation backend ("opengl", "software"); 15 characters kept.
void latency_ring_set_backend(const char* name);

// The summary object and the per-frame list as JSON; window <= 0 means 240,
// count <= 0 means 120. Both return the characters written.
int latency_ring_summary_json(char* buf, int size, int window);
int latency_ring_dump_json(char* buf, int size, int count);

// Test access: clears the ring and the backend and mode settings.
void latency_ring_reset_for_test();
