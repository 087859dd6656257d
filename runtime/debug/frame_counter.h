// The host's VBlank counter, read by the frame recorder and stamped into
// records of the GTE and the widescreen engine.
#pragma once
#include <cstdint>

// Advanced by one first thing in every guest VBlank.
extern uint64_t s_frame_count;
