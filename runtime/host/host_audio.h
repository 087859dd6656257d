// Host audio at VBlank: moves the sound unit's output towards the audio
// device once per guest frame.
#pragma once
#include <cstdint>

extern int g_turbo_audio_sink_active;
extern int g_turbo_audio_sink_enabled;

// The VBlank step. fmv_skip: this VBlank is an automatic movie skip;
// turbo: load or boot turbo runs.
void sdl_audio_update(int fmv_skip, int turbo);
// Stereo frames the sound unit mixed since the stream started.
uint64_t host_audio_frames_total();
// Frames among them that were not silent.
uint64_t host_audio_frames_audible();

void psx_audio_sync_set_enabled(int on);
int psx_audio_sync_enabled();
int psx_audio_sync_target(int latency_ms);
