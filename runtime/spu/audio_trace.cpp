// Audio trace: four PCM taps with counters (0 the SPU output block, 1 CD
// audio pushes, 2 what the audio device receives, 3 the voice sum) and a
// ring of audio events for the debug server. Taps 0-2 also keep their last
// kAudioTraceTapFrames stereo frames for the WAV dump.
//
// Emulation thread, except tap 2 on the normal output path, which the audio
// device callback feeds from its own thread; the counters are plain
// integers and a torn read only affects diagnostics.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/platform/platform_memory.h"
#include "runtime/spu/spu.h"

namespace {

struct AudioTraceTap {
  uint64_t total;
  uint64_t nonzero;
  uint64_t audible;
  int32_t peak;
};

}  // namespace

static AudioTraceTap s_taps[4];
// The two rings only the debug server reads, allocated when it starts
// (audio_trace_allocate; until then the counters count and nothing is
// stored): interleaved stereo frames of taps 0-2, indexed by the tap's
// frame total, and the events. Atomic because tap 2 is written from the
// audio device's thread while the server may start on the emulation thread.
typedef int16_t TapPcm[kAudioTraceTapFrames * 2];
static std::atomic<TapPcm*> s_tap_pcm{nullptr};
static std::atomic<AudioTraceEvent*> s_trace_events{nullptr};
// The totals when the rings came: nothing older is held.
static uint64_t s_tap_since[3];
static uint64_t s_events_since;
static int32_t s_tap_rate[4] = {44100, 44100, 44100, 44100};
static uint64_t s_trace_head;
static uint32_t s_noted_frame;
static uint64_t s_pump_calls, s_pump_skips, s_underruns, s_mutes, s_unmutes;
static uint32_t s_queue_high, s_queue_low;
static bool s_queue_low_set;

int audio_trace_allocate() {
  if (!s_tap_pcm.load(std::memory_order_acquire)) {
    TapPcm* pcm = static_cast<TapPcm*>(calloc(3, sizeof(TapPcm)));
    AudioTraceEvent* events = static_cast<AudioTraceEvent*>(calloc(kAudioTraceEventEntries, sizeof(AudioTraceEvent)));
    if (!pcm || !events) {
      free(pcm);
      free(events);
      return 0;
    }
    // Both are written every frame from now on: committed at once.
    plat_memory_commit(pcm, 3 * sizeof(TapPcm));
    plat_memory_commit(events, size_t(kAudioTraceEventEntries) * sizeof(AudioTraceEvent));
    for (int i = 0; i < 3; i++) s_tap_since[i] = s_taps[i].total;
    s_events_since = s_trace_head;
    s_trace_events.store(events, std::memory_order_release);
    s_tap_pcm.store(pcm, std::memory_order_release);
  }
  return 1;
}

void audio_trace_init() {
  memset(s_taps, 0, sizeof(s_taps));
  memset(s_tap_since, 0, sizeof(s_tap_since));
  s_events_since = 0;
  s_trace_head = 0;
  s_noted_frame = 0;
  s_pump_calls = s_pump_skips = s_underruns = s_mutes = s_unmutes = 0;
  s_queue_high = s_queue_low = 0;
  s_queue_low_set = false;
}

void audio_trace_set_tap_rate(int tap, int rate) {
  if (tap >= 0 && tap < 4) s_tap_rate[tap] = rate;
}

int audio_trace_tap_rate(int tap) { return (tap >= 0 && tap < 4) ? s_tap_rate[tap] : 44100; }

void audio_trace_note_frame(uint32_t frame) { s_noted_frame = frame; }

void audio_trace_pcm(int tap, const int16_t* frames, int count) {
  if (!frames || count <= 0 || tap < 0 || tap > 3) return;
  AudioTraceTap* t = &s_taps[tap];
  for (int i = 0; i < count; i++) {
    int32_t l = frames[i * 2], r = frames[i * 2 + 1];
    int32_t m = l < 0 ? -l : l;
    int32_t mr = r < 0 ? -r : r;
    if (mr > m) m = mr;
    if (m > 0) t->nonzero++;
    if (m > 256) t->audible++;
    if (m > t->peak) t->peak = m;
  }
  TapPcm* pcm = tap < 3 ? s_tap_pcm.load(std::memory_order_acquire) : nullptr;
  if (pcm) {
    int16_t* ring = pcm[tap];
    for (int i = 0; i < count; i++) {
      const uint32_t at = uint32_t((t->total + uint64_t(i)) & (kAudioTraceTapFrames - 1)) * 2;
      ring[at] = frames[i * 2];
      ring[at + 1] = frames[i * 2 + 1];
    }
  }
  t->total += (uint64_t)count;
}

void audio_trace_event(int kind, uint32_t value, uint32_t extra) {
  if (AudioTraceEvent* ring = s_trace_events.load(std::memory_order_acquire)) {
    AudioTraceEvent* e = &ring[s_trace_head & (kAudioTraceEventEntries - 1)];
    e->seq = s_trace_head;
    e->tap0_total = s_taps[0].total;
    e->frame = s_noted_frame;
    e->kind = (uint16_t)kind;
    e->zero = 0;
    e->value = (int32_t)value;
    e->extra = extra;
  }
  s_trace_head++;
  switch (kind) {
    case 2:
      s_pump_calls++;
      if (extra > s_queue_high) s_queue_high = extra;
      if (!s_queue_low_set || extra < s_queue_low) {
        s_queue_low = extra;
        s_queue_low_set = true;
      }
      break;
    case 3: s_pump_skips++; break;
    case 4: s_underruns += (int32_t)value > 0 ? value : 1; break;
    case 5: s_mutes++; break;
    case 6: s_unmutes++; break;
    default: break;
  }
}

void audio_trace_get_stats(AudioTraceStats* out) {
  if (!out) return;
  memset(out, 0, sizeof(*out));
  for (int i = 0; i < 4; i++) {
    out->tap_total[i] = s_taps[i].total;
    out->tap_nonzero[i] = s_taps[i].nonzero;
    out->tap_audible[i] = s_taps[i].audible;
    out->tap_peak[i] = s_taps[i].peak;
  }
  out->pump_calls = s_pump_calls;
  out->pump_skips = s_pump_skips;
  out->underruns = s_underruns;
  out->queue_high = s_queue_high;
  out->queue_low = s_queue_low_set ? s_queue_low : 0;
  out->mutes = s_mutes;
  out->unmutes = s_unmutes;
  out->events_total = s_trace_head;
}

uint64_t audio_trace_tap_total(int tap) { return (tap >= 0 && tap < 4) ? s_taps[tap].total : 0; }

uint64_t audio_trace_events_total() { return s_trace_head; }

size_t audio_trace_events_get(AudioTraceEvent* out, size_t count) {
  const AudioTraceEvent* ring = s_trace_events.load(std::memory_order_acquire);
  if (!out || !ring) return 0;
  const uint64_t held = s_trace_head - s_events_since;
  uint64_t avail = held < kAudioTraceEventEntries ? held : kAudioTraceEventEntries;
  if (count > avail) count = (size_t)avail;
  uint64_t first = s_trace_head - count;
  for (size_t i = 0; i < count; i++) out[i] = ring[(first + i) & (kAudioTraceEventEntries - 1)];
  return count;
}

namespace {

void put_le(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

int64_t audio_trace_dump_wav(int tap, std::FILE* out, int64_t start, uint64_t count) {
  TapPcm* pcm = s_tap_pcm.load(std::memory_order_acquire);
  if (!out || tap < 0 || tap > 2 || !pcm) return -1;
  const uint64_t total = s_taps[tap].total;
  uint64_t oldest = total > kAudioTraceTapFrames ? total - kAudioTraceTapFrames : 0;
  if (oldest < s_tap_since[tap]) oldest = s_tap_since[tap];
  uint64_t first = start < 0 ? oldest : uint64_t(start);
  if (first < oldest) first = oldest;
  if (first >= total) return -1;
  uint64_t n = total - first;
  if (count && count < n) n = count;
  const uint32_t rate = uint32_t(s_tap_rate[tap] > 0 ? s_tap_rate[tap] : 44100);
  const uint32_t data_bytes = uint32_t(n * 4);
  uint8_t h[44];
  memcpy(h, "RIFF", 4);
  put_le(h + 4, 36 + data_bytes, 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);  // PCM
  put_le(h + 22, 2, 2);  // stereo
  put_le(h + 24, rate, 4);
  put_le(h + 28, rate * 4, 4);
  put_le(h + 32, 4, 2);
  put_le(h + 34, 16, 2);
  memcpy(h + 36, "data", 4);
  put_le(h + 40, data_bytes, 4);
  if (fwrite(h, 1, sizeof h, out) != sizeof h) return -1;
  const int16_t* ring = pcm[tap];
  uint8_t chunk[4096];
  size_t fill = 0;
  for (uint64_t i = 0; i < n; i++) {
    const uint32_t at = uint32_t((first + i) & (kAudioTraceTapFrames - 1)) * 2;
    put_le(chunk + fill, uint16_t(ring[at]), 2);
    put_le(chunk + fill + 2, uint16_t(ring[at + 1]), 2);
    fill += 4;
    if (fill == sizeof chunk || i + 1 == n) {
      if (fwrite(chunk, 1, fill, out) != fill) return -1;
      fill = 0;
    }
  }
  return int64_t(n);
}
