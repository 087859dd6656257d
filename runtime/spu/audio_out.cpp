// Host audio pump, device callback, output gate and the callback-style
// audio wrapper (see audio_out.h).
//
// The pump runs on the emulation thread; sdl_drc_callback runs on the audio
// thread. Pushes into the ring happen under the stream lock, which the
// audio layer also holds around the device callback, so push and pull
// never overlap. Statistics are read without the lock (diagnostics only).
#include "runtime/spu/audio_out.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/core_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/platform/sdl3_audio.h"
#include "runtime/spu/spu.h"

// Moves finished SPU frames to the host on one of two paths. Normally sdl_audio_pump pushes them
// into the ring s_drc and the device callback pulls them out resampled to the device rate; in
// legacy mode the pump queues them on the stream directly and no callback is used. Both go through
// the small wrapper around a single audio stream. psx_audio_startup opens the stream, prepares the
// ring and installs the pump and output gate, and the flags here let other code steer the next
// pump.
uint32_t sdl_audio_device;
// Frames left in the fade-in, counted down by the pump. It should not exceed kFadeFrames, or the
// gain would start below zero.
int sdl_audio_fadein_left;
// Set to make the next pump discard the SPU's waiting output instead of playing it; the pump
// clears it.
int g_audio_cycle_resync;
// Makes the next pump take the current underrun count as its new baseline, so underruns during the
// gap are not traced as an event.
int g_audio_unmute_resync;
// 0 plays normally, 1 stops pumping and suppresses SPU output, 2 keeps pumping but discards and
// counts the frames.
int s_audio_gate;
uint64_t g_turbo_audio_sink_frames;
uint64_t g_legacy_underruns;
int g_audio_host_rate = 44100;
int g_audio_out_volume = 100;
ResamplingAudioBuffer s_drc;
int s_drc_ready;

static constexpr int kPumpFrames = 2048;
// 40 ms at 44100 Hz.
static constexpr int kFadeFrames = 1764;
static constexpr uint32_t kLegacyQueueLimit = 35280;  // 200 ms of 44100 Hz stereo s16
static int16_t sdl_audio_buf[kPumpFrames * 2];
static uint64_t s_prev_underruns;
static bool s_legacy_queued_before;

// --- Wrapper ---------------------------------------------------------------------

static sdl3::AudioStream* s_stream;
static PsxSdlAudioCallback s_user_cb;
static void* s_user_data;

// Asks the user callback for what the stream needs, in pieces of at most 16 KB.
static void psx_sdl3_audio_feed(void*, sdl3::AudioStream* stream, int additional, int) {
  // One static buffer is enough because the wrapper allows only one open stream.
  static uint8_t piece[16384];
  while (additional > 0 && s_user_cb) {
    // A request for 40000 bytes is served as 16384, 16384 and 7232.
    int n = additional < (int)sizeof(piece) ? additional : (int)sizeof(piece);
    s_user_cb(s_user_data, piece, n);
    if (!sdl3::PutAudioStreamData(stream, piece, n)) break;
    additional -= n;
  }
}

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* spec, PsxSdlAudioSpec* obtained) {
  // Only one stream at a time: a second open fails with 0 and leaves the first one running.
  if (s_stream || !spec) return 0;
  sdl3::AudioSpec as;
  as.format = spec->format;
  as.channels = spec->channels;
  as.freq = spec->freq;
  // Stored before the stream is opened, so the feed finds them from its first call; a failed open
  // clears them again.
  s_user_cb = spec->callback;
  s_user_data = spec->userdata;
  // Without a user callback the stream gets no feed, and data must come through
  // psx_sdl_audio_queue.
  s_stream = sdl3::OpenAudioDeviceStream(&as, spec->samples, spec->callback ? psx_sdl3_audio_feed : nullptr,
                                         nullptr);
  if (!s_stream) {
    s_user_cb = nullptr;
    s_user_data = nullptr;
    return 0;
  }
  if (obtained) {
    // Repeats the requested values; nothing is read back from the device.
    memset(obtained, 0, sizeof(*obtained));
    obtained->freq = spec->freq;
    obtained->format = spec->format;
    obtained->channels = spec->channels;
    obtained->samples = spec->samples;
  }
  return sdl3::GetAudioStreamDevice(s_stream);
}

int psx_sdl_audio_resume(uint32_t, int) { return s_stream && sdl3::ResumeAudioStreamDevice(s_stream) ? 0 : -1; }

void psx_sdl_audio_set_paused(uint32_t, int paused) {
  if (!s_stream) return;
  if (paused)
    sdl3::PauseAudioStreamDevice(s_stream);
  else
    sdl3::ResumeAudioStreamDevice(s_stream);
}

void psx_sdl_audio_close(uint32_t) {
  if (!s_stream) return;
  // Destroyed first, so that the feed is no longer running when its callback and user pointer are
  // cleared.
  sdl3::DestroyAudioStream(s_stream);
  s_stream = nullptr;
  s_user_cb = nullptr;
  s_user_data = nullptr;
}

void psx_sdl_audio_clear() {
  if (s_stream) sdl3::ClearAudioStream(s_stream);
}

uint32_t psx_sdl_audio_queued_size() {
  if (!s_stream) return 0;
  int n = sdl3::GetAudioStreamQueued(s_stream);
  // A failed query counts as an empty queue.
  return n < 0 ? 0 : (uint32_t)n;
}

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
  if (!s_stream) return -1;
  return sdl3::PutAudioStreamData(s_stream, data, (int)bytes) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
  if (s_stream) sdl3::LockAudioStream(s_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
  if (s_stream) sdl3::UnlockAudioStream(s_stream);
}

// --- Pump ------------------------------------------------------------------------

bool audio_legacy_mode() {
  // The environment is read once and later changes have no effect. Unset, empty or starting with 0
  // means off; other text, even "no", means on.
  static int cached = -1;
  if (cached < 0) {
    const char* v = getenv("TOLVANE_AUDIO_LEGACY");
    cached = (v && v[0] && v[0] != '0') ? 1 : 0;
  }
  return cached == 1;
}

void sdl_drc_callback(void*, uint8_t* stream, int len) {
  if (!stream || len <= 0) return;
  // The device may ask for data before the ring is set up; it gets silence then.
  if (!s_drc_ready) {
    memset(stream, 0, (size_t)len);
    return;
  }
  // A stereo 16-bit frame is 4 bytes, so 4096 bytes are 1024 frames.
  int frames = len / 4;
  rab_pull(&s_drc, reinterpret_cast<int16_t*>(stream), frames);
  audio_trace_pcm(2, reinterpret_cast<int16_t*>(stream), frames);
}

static void apply_fade_and_volume(int16_t* buf, int n) {
  int d = sdl_audio_fadein_left;
  if (d > 0) {
    int m = n < d ? n : d;
    for (int i = 0; i < m; i++) {
      // Rises linearly from 0: with 1764 frames left the gain is 0, with 882 left 0.5. The count
      // carries over, so a fade can span several pumps.
      float g = 1.0f - (float)(d - i) / kFadeFrames;
      buf[i * 2] = (int16_t)(buf[i * 2] * g);
      buf[i * 2 + 1] = (int16_t)(buf[i * 2 + 1] * g);
    }
    sdl_audio_fadein_left = d - m;
  }
  int v = g_audio_out_volume;
  // 100 and above leave the samples untouched, since this only attenuates. At 50, a sample of
  // 10000 becomes 5000.
  if (v < 100) {
    if (v < 0) v = 0;
    for (int i = 0; i < n * 2; i++) buf[i] = (int16_t)(buf[i] * v / 100);
  }
}

// With sink set, frames are taken from the SPU and counted but not played.
void sdl_audio_pump(bool sink) {
  const bool legacy = audio_legacy_mode();
  uint32_t queue_value = 0;
  bool allow_queue = true;
  if (!legacy && sdl_audio_device && !sink && s_drc_ready) {
    uint64_t u = s_drc.stats.underruns;
    if (g_audio_unmute_resync) {
      s_prev_underruns = u;
      g_audio_unmute_resync = 0;
    } else if (u > s_prev_underruns) {
      audio_trace_event(4, (uint32_t)(u - s_prev_underruns), 1);
      s_prev_underruns = u;
    }
    queue_value = (uint32_t)rab_fill_ms(&s_drc);
  }
  if (legacy && sdl_audio_device && !sink) {
    uint32_t queued = psx_sdl_audio_queued_size();
    // An empty queue counts as an underrun only after something was queued; before that it is just
    // the start.
    if (queued == 0 && s_legacy_queued_before) {
      g_legacy_underruns++;
      audio_trace_event(4, 0, 0);
    }
    if (queued > kLegacyQueueLimit) {
      audio_trace_event(3, queued, 0);
      // The frames are still taken from the SPU below and then dropped, which keeps latency near
      // the limit and lets the queue drain.
      allow_queue = false;
    }
    queue_value = queued;
  }

  spu_catch_up();
  // Nothing is played in this pump. Legacy mode also empties the stream's queue, while the ring
  // path only asks for a new underrun baseline.
  if (g_audio_cycle_resync) {
    spu_output_flush();
    g_audio_cycle_resync = 0;
    if (legacy && sdl_audio_device)
      psx_sdl_audio_clear();
    else
      g_audio_unmute_resync = 1;
    return;
  }

  int avail = spu_output_available();
  if (avail <= 0) return;
  int n = avail;
  if (n > kPumpFrames) {
    // The buffer holds 2048 frames, so with 3000 waiting 952 are dropped. In sink mode they are
    // counted here and the rest below, so the total stays right.
    spu_output_drop(n - kPumpFrames);
    if (sink) g_turbo_audio_sink_frames += (uint64_t)(n - kPumpFrames);
    n = kPumpFrames;
  }
  audio_trace_event(2, (uint32_t)n, queue_value);
  // The count is taken from the pop itself, and all later steps use that number.
  n = spu_output_pop(sdl_audio_buf, n);

  if (sink) {
    g_turbo_audio_sink_frames += (uint64_t)n;
    audio_trace_event(10, (uint32_t)n, 0);
    return;
  }
  if (!sdl_audio_device || !allow_queue) return;  // no device: the frames are dropped
  // Comes after the early returns, so a fade does not advance on frames that were sunk or dropped
  // above.
  apply_fade_and_volume(sdl_audio_buf, n);
  if (!legacy) {
    if (!s_drc_ready) return;
    // The callback pulls from the same ring on the audio thread, so the push needs the stream
    // lock.
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, sdl_audio_buf, n);
    psx_sdl_audio_unlock(sdl_audio_device);
  } else {
    // Legacy mode has no device callback to trace the output, so it is done here.
    audio_trace_pcm(2, sdl_audio_buf, n);
    if (psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, (uint32_t)n * 4) == 0) s_legacy_queued_before = true;
  }
}

void sdl_audio_pump_midframe() {
  if (s_audio_gate == 1) return;
  sdl_audio_pump(s_audio_gate == 2);
}

// The gate given to the SPU: nonzero means no output. Repeated simulation is silenced so that the
// same stretch is not heard twice. Sink mode is not suppressed, because the pump still needs
// frames to count.
int spu_output_suppressed(uint64_t, uint32_t) {
  return psx_sim_rerun() || psx_core_selfcheck_resim_active() || s_audio_gate == 1;
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate) {
  const bool leg = audio_legacy_mode();
  int active = 0;
  double f = 0, t = 0, c = 0;
  uint64_t u = 0, d = 0;
  // Legacy mode, or a ring that is not ready, reports only fill and underruns; target, drops and
  // correction stay 0. Each output pointer may be null.
  if (s_drc_ready && !leg) {
    ResamplingAudioBufferStats st;
    rab_get_stats(&s_drc, &st);
    f = rab_fill_ms(&s_drc);
    t = s_drc.cfg.target_ms;
    u = st.underruns;
    d = st.overflow_drops;
    c = st.correction;
    active = 1;
  } else {
    // 44100 frames of 4 bytes are 176400 bytes per second, so 17640 queued bytes are 100 ms.
    if (sdl_audio_device) f = psx_sdl_audio_queued_size() / 176400.0 * 1000.0;
    u = g_legacy_underruns;
    active = sdl_audio_device ? 1 : 0;
  }
  if (fill_ms) *fill_ms = f;
  if (target_ms) *target_ms = t;
  if (underruns) *underruns = u;
  if (overflow_drops) *overflow_drops = d;
  if (correction) *correction = c;
  if (legacy) *legacy = leg ? 1 : 0;
  if (host_rate) *host_rate = g_audio_host_rate;
  return active;
}

// --- Start-up and shutdown ----------------------------------------------------------

int psx_audio_startup(double buffer_ms, int device_rate) {
  audio_trace_init();
  PsxSdlAudioSpec want{};
  // The legacy path queues the SPU's 44100 Hz frames as they are.
  want.freq = audio_legacy_mode() || device_rate < 8000 || device_rate > 96000 ? 44100 : device_rate;
  want.format = kPsxAudioS16LE;
  want.channels = 2;
  want.samples = 1024;
  // Legacy mode leaves the callback null, which opens the stream for queued data.
  if (!audio_legacy_mode()) {
    want.callback_mode = 1;
    want.callback = sdl_drc_callback;
  }
  PsxSdlAudioSpec got{};
  sdl_audio_device = psx_sdl_audio_open(&want, &got);
  if (sdl_audio_device) {
    ResamplingAudioBufferConfig cfg;
    rab_config_defaults(&cfg);
    cfg.channels = 2;
    cfg.input_rate = 44100.0;
    cfg.output_rate = got.freq;
    cfg.taps = 32;
    cfg.phases = 512;
    cfg.target_ms = buffer_ms;
    // The device callback tests s_drc_ready on the audio thread, so the ring is set up under the
    // stream lock.
    psx_sdl_audio_lock(sdl_audio_device);
    // Set up once: a ring that is already ready is kept as it is.
    if (!s_drc_ready) s_drc_ready = rab_init(&s_drc, &cfg) == 0 ? 1 : 0;
    psx_sdl_audio_unlock(sdl_audio_device);
    g_audio_host_rate = got.freq;
    audio_trace_set_tap_rate(2, got.freq);
    // Playback starts only after the ring is ready.
    psx_sdl_audio_resume(sdl_audio_device, got.freq);
  }
  // Installed even when no device opened, so the SPU's output is still drained and then dropped.
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  sdl_audio_pump_midframe();
  return sdl_audio_device ? 1 : 0;
}

void psx_audio_shutdown() {
  psx_sdl_audio_close(sdl_audio_device);
  psx_sdl_audio_clear();
  // With the handle at 0, later pumps drop their frames; the pump and gate hooks stay installed.
  sdl_audio_device = 0;
}
