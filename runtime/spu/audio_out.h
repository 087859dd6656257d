// Host side of sound: the audio pump that drains the SPU output ring into
// the audio device once per guest VBlank (and from the middle of long
// frames), the device callback of the resampling ring, the SPU output
// gate, and a small callback-style audio wrapper over SDL audio streams.
//
// Two output paths: the normal one pushes frames into the resampling ring
// (audio_ring.h) that the audio thread pulls from; the legacy one, chosen
// by TOLVANE_AUDIO_LEGACY, queues frames straight into the audio stream.
// The pump never blocks the emulation thread: underruns and overruns are
// counted, not fatal.
#pragma once
#include <cstdint>

#include "runtime/spu/audio_ring.h"

// --- Callback-style wrapper over one SDL audio stream ----------------------
typedef void (*PsxSdlAudioCallback)(void* userdata, uint8_t* stream, int len);
struct PsxSdlAudioSpec {
  int32_t freq;
  uint32_t format;        // SDL audio format value
  uint8_t channels;
  uint16_t samples;       // frames per device period
  uint32_t callback_mode; // set by the host when it passes a callback; not read
  PsxSdlAudioCallback callback;
  void* userdata;
};
constexpr uint32_t kPsxAudioS16LE = 0x8010;

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* spec, PsxSdlAudioSpec* obtained);  // device id or 0
int psx_sdl_audio_resume(uint32_t device, int rate);                                 // 0 or -1
void psx_sdl_audio_set_paused(uint32_t device, int paused);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear();
uint32_t psx_sdl_audio_queued_size();
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);           // 0 or -1
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

// --- Host audio state --------------------------------------------------------
extern uint32_t sdl_audio_device;
extern int sdl_audio_fadein_left;      // frames of fade-in still to apply (1764 = 40 ms)
extern int g_audio_cycle_resync;       // guest clock was re-synchronised: flush
extern int g_audio_unmute_resync;      // re-take the ring's underrun count
extern int s_audio_gate;               // 0 play, 1 mute, 2 sink
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns;
extern int g_audio_host_rate;
// Output volume in percent (0..100), applied to every pumped frame; the
// host's volume keys set it (host_volume_set).
extern int g_audio_out_volume;
extern ResamplingAudioBuffer s_drc;
extern int s_drc_ready;

void sdl_drc_callback(void* userdata, uint8_t* stream, int len);
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
int spu_output_suppressed(uint64_t first_cycle, uint32_t samples);
bool audio_legacy_mode();
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate);

// The start-up sequence: trace, device (44100 Hz, s16le, stereo, 1024
// frames), ring with the given target fill, output gate, mid-frame pump,
// one pump. 1 when a device opened; without one the pump still drains the
// SPU output. psx_audio_shutdown closes and clears the stream.
// The device is asked for device_rate (the SPU's stream is resampled to
// the rate it grants); the legacy push path always opens it at 44100 Hz.
int psx_audio_startup(double buffer_ms, int device_rate = 44100);
void psx_audio_shutdown();
