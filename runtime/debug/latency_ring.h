// Input-to-photon latency ring: marks of each host frame (frame begin, paced,
// swap begin, swap end) that the debug server reports. Recording is inert
// until the ring lands; the calls are safe at any time.
#pragma once

enum : int { kLatencyPaced = 1, kLatencySwapBegin = 2, kLatencySwapEnd = 3 };

void latency_ring_frame_begin();
void latency_ring_mark(int kind);
// The input of the current frame was sampled again (after the pacing wait).
void latency_ring_restamp_input();
void latency_ring_set_present_mode(int swap_interval);
// Names the presentation backend ("opengl", "software") in the reports.
void latency_ring_set_backend(const char* name);
