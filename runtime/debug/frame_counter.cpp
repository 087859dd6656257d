/*
 * Gives the VBlank counter its storage; it starts at zero.
 */
#include "runtime/debug/frame_counter.h"

uint64_t s_frame_count;
