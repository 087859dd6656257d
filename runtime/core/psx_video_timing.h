// Video timing: the NTSC / PAL frame, line and lines-per-frame words that the
// VBlank event, timer 1's HBlank clock and pacing read. The GPU switches the
// standard with psx_video_timing_set_pal.
#pragma once
#include <cstddef>
#include <cstdint>

extern uint32_t g_psx_vblank_cycles;   // cycles per frame: 564480 NTSC, 677376 PAL
extern uint32_t g_psx_hblank_cycles;   // cycles per line: 2146 NTSC, 2157 PAL
extern uint32_t g_psx_lines_per_frame; // 263 NTSC, 314 PAL

// 1 when the standard changed (and the generation was bumped), 0 otherwise.
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal();
uint32_t psx_video_timing_generation();
