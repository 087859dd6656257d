// Host audio ring (fill, drain, resampling, rate control), the audio pump
// and its device path on SDL's dummy driver, the shadow mixer switch and
// the audio trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/psx_cycles.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_services.h"
#include "runtime/spu/audio_out.h"
#include "runtime/spu/audio_ring.h"
#include "runtime/spu/spu.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Builds interleaved stereo with the right channel the negative of the left. `start` offsets the
// phase, so a second call with `start` equal to the frames already made continues the wave without
// a jump.
std::vector<int16_t> sine(double hz, double rate, int frames, double amp = 12000, int start = 0) {
  std::vector<int16_t> v((size_t)frames * 2);
  for (int i = 0; i < frames; i++) {
    int16_t s = (int16_t)std::lround(amp * std::sin(2 * kPi * hz * (i + start) / rate));
    v[i * 2] = s;
    v[i * 2 + 1] = (int16_t)-s;
  }
  return v;
}

// Counts rising zero crossings on the left channel. N crossings span N - 1 whole periods, hence
// the minus one; fewer than two give no period to measure and return 0. At 1000 Hz and 44100 Hz
// the crossings lie about 44.1 frames apart.
double measured_hz(const std::vector<int16_t>& v, double rate) {
  int first = -1, last = -1, crossings = 0;
  for (size_t i = 1; i < v.size() / 2; i++) {
    if (v[(i - 1) * 2] < 0 && v[i * 2] >= 0) {
      if (first < 0) first = (int)i;
      last = (int)i;
      crossings++;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (last - first);
}

ResamplingAudioBufferConfig config(double in, double out, double target) {
  ResamplingAudioBufferConfig c;
  rab_config_defaults(&c);
  c.input_rate = in;
  c.output_rate = out;
  c.target_ms = target;
  return c;
}

TEST(AudioRing, RefusesBadConfigurations) {
  ResamplingAudioBuffer rb;
  ResamplingAudioBufferConfig c;
  rab_config_defaults(&c);
  struct Case {
    void (*edit)(ResamplingAudioBufferConfig*);
    int code;
  };
  const Case cases[] = {
      {[](ResamplingAudioBufferConfig* x) { x->taps = 31; }, 3},
      {[](ResamplingAudioBufferConfig* x) { x->taps = 2; }, 3},
      {[](ResamplingAudioBufferConfig* x) { x->phases = 8; }, 4},
      {[](ResamplingAudioBufferConfig* x) { x->channels = 3; }, 2},
      {[](ResamplingAudioBufferConfig* x) { x->output_rate = 0; }, 5},
  };
  for (const auto& cs : cases) {
    // Every case edits a fresh copy of the defaults, so one bad field alone decides the error
    // code.
    ResamplingAudioBufferConfig x = c;
    cs.edit(&x);
    EXPECT_EQ(rab_init(&rb, &x), cs.code);
  }
  EXPECT_EQ(rab_init(nullptr, &c), 1);
  ASSERT_EQ(rab_init(&rb, &c), 0);
  EXPECT_EQ(rb.capacity, 13474);  // 280 ms at 48000 Hz plus 34
  rab_free(&rb);
}

// The target of 50 ms is 2205 frames at 44100 Hz. The first 1000 frames (about 23 ms) stay below
// it, and the next 4000 take the ring past it.
TEST(AudioRing, PrimesAtTargetThenPlaysTheSignalAndFadesOutOnUnderrun) {
  ResamplingAudioBuffer rb;
  auto c = config(44100, 44100, 50);
  ASSERT_EQ(rab_init(&rb, &c), 0);
  std::vector<int16_t> out(1024 * 2);
  // Below target: silence, no underruns.
  auto s = sine(1000, 44100, 1000);
  rab_push(&rb, s.data(), 1000);
  rab_pull(&rb, out.data(), 1024);
  for (int16_t x : out) ASSERT_EQ(x, 0);
  EXPECT_EQ(rb.stats.underruns, 0u);

  // Starts at frame 1000, where the first push ended, so the pitch measured later sees one
  // unbroken sine.
  auto more = sine(1000, 44100, 4000, 12000, 1000);
  rab_push(&rb, more.data(), 4000);
  EXPECT_GE(rab_fill_ms(&rb), 50.0);
  std::vector<int16_t> played(4410 * 2);
  // This pull takes 4410 of the 5000 frames pushed. It can only finish without an underrun if the
  // earlier silent pull consumed nothing, since 4000 frames would not be enough.
  rab_pull(&rb, played.data(), 4410);
  EXPECT_EQ(rb.primed, 1);
  // After the 3 ms gain ramp the output is the input, delayed by the filter.
  std::vector<int16_t> tail(played.begin() + 400, played.end());
  // The 400 values skipped are 200 stereo frames, about 4.5 ms, which clears the ramp. The even
  // offset keeps the left channel at even indices, where `measured_hz` looks.
  EXPECT_NEAR(measured_hz(tail, 44100), 1000.0, 5.0);
  int peak = 0;
  for (int16_t x : tail) peak = std::max(peak, std::abs((int)x));
  EXPECT_NEAR(peak, 12000, 200);
  EXPECT_EQ(rb.stats.underruns, 0u);

  // Draining past the end counts underruns and ramps the output to silence.
  rab_pull(&rb, played.data(), 4410);
  EXPECT_GT(rb.stats.underruns, 0u);
  EXPECT_EQ(played[4409 * 2], 0);
  // The count is of frames handed to the caller, so the 1024 silent ones before priming and those
  // after the ring ran dry are included.
  EXPECT_EQ(rb.stats.pulled, 1024u + 4410u * 2);
  rab_free(&rb);
}

// 441 frames at 44100 Hz and 480 at 48000 Hz are both 10 ms, so pushes and pulls balance and the
// fill changes little once the ring is primed.
TEST(AudioRing, ResamplesToTheDeviceRate) {
  ResamplingAudioBuffer rb;
  auto c = config(44100, 48000, 100);
  ASSERT_EQ(rab_init(&rb, &c), 0);
  auto s = sine(1000, 44100, 44100);
  std::vector<int16_t> out(480 * 2), all;
  int pushed = 0;
  // Keep the fill near target: push 10 ms, pull 10 ms of device time.
  while (pushed + 441 <= 44100) {
    rab_push(&rb, s.data() + pushed * 2, 441);
    pushed += 441;
    rab_pull(&rb, out.data(), 480);
    // Silence from before priming is left out, as it would dilute the signal that is measured.
    if (rb.primed) all.insert(all.end(), out.begin(), out.end());
  }
  std::vector<int16_t> steady(all.begin() + 1000, all.end());
  // The tolerance of 1 % leaves room for the rate correction, which may itself shift the pitch by
  // up to 0.5 %.
  EXPECT_NEAR(measured_hz(steady, 48000), 1000.0, 10.0);
  EXPECT_LE(std::fabs(rb.stats.correction), 0.005);
  rab_free(&rb);
}

TEST(AudioRing, RateCorrectionIsBoundedAndSlewLimited) {
  ResamplingAudioBuffer rb;
  auto c = config(44100, 44100, 30);
  ASSERT_EQ(rab_init(&rb, &c), 0);
  std::vector<int16_t> in(8000 * 2, 100), out(441 * 2);
  rab_push(&rb, in.data(), 8000);  // ~180 ms: far above target
  double prev = 0;
  for (int i = 0; i < 100; i++) {
    rab_pull(&rb, out.data(), 441);
    double corr = rb.stats.correction;
    EXPECT_LE(std::fabs(corr), 0.005 + 1e-12);
    // The slew limit is 0.0075 per second, so 0.000075 per pull of 441 frames. Going from 0 to the
    // bound of 0.005 takes at least 67 pulls, which the 100 pulls here allow for.
    EXPECT_LE(std::fabs(corr - prev), 0.0075 * 0.01 + 1e-12);  // per 10 ms of output
    EXPECT_GE(corr, prev - 1e-12);  // too full: speed up
    prev = corr;
    // Refills what the pull took. The correction drains at most about 2 extra frames per pull, so
    // the fill stays far above the 1323 frame target throughout.
    rab_push(&rb, in.data(), 441);
  }
  EXPECT_GT(prev, 0.0);
  rab_free(&rb);

  // Within the dead band there is no error term: the correction stays at 0.
  ASSERT_EQ(rab_init(&rb, &c), 0);
  rab_push(&rb, in.data(), 1323 + 15);  // 30 ms plus the filter's lead
  for (int i = 0; i < 20; i++) {
    rab_pull(&rb, out.data(), 44);
    EXPECT_EQ(rb.stats.correction, 0.0);
    rab_push(&rb, in.data(), 44);
  }
  rab_free(&rb);
}

TEST(AudioRing, FullRingDropsOldestFrames) {
  ResamplingAudioBuffer rb;
  auto c = config(44100, 44100, 100);
  ASSERT_EQ(rab_init(&rb, &c), 0);
  // Sized from the capacity that `rab_init` has just set: 200 extra values are the 100 stereo
  // frames beyond a full ring.
  std::vector<int16_t> in((size_t)rb.capacity * 2 + 200, 1);
  rab_push(&rb, in.data(), (int)rb.capacity + 100);
  // The read position starts at half the taps less one (15): the first
  // drop comes once capacity - 1 frames lie ahead of it.
  EXPECT_EQ(rb.stats.overflow_drops, 100u - 14u);
  // The 86 drops move the read position from 15 to 101, which leaves capacity + 100 - 101 =
  // capacity - 1 frames ahead of it.
  EXPECT_LT((double)rb.written - rb.read_pos, (double)rb.capacity);
  rab_free(&rb);
}

// Fixture that puts the global SPU, trace and pump state into a known condition. The tests feed CD
// audio because its level is easy to predict: a constant input gives a constant output.
class AudioPump : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 5000;
    spu_init();
    audio_trace_allocate();  // as the debug server starts it
    spu_catch_up();
    spu_write(0x1F801DAA, 0x8000 | 0x01);  // SPU and CD audio on
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x7FFF);
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    s_audio_gate = 0;
    g_turbo_audio_sink_frames = 0;
  }
  // Queues the CD frames before moving the clock by the same number of sample periods, so input is
  // waiting for each sample that falls due. Nothing is mixed explicitly here; the pump has to
  // fetch it.
  void produce(int frames, int16_t value) {
    std::vector<int16_t> cd((size_t)frames * 2, value);
    spu_cd_audio_push(cd.data(), frames);
    psx_cycle_count += (uint64_t)frames * kSpuCyclesPerSample;
  }
  // Scans backwards, because events are returned oldest first, and gives the value of the latest
  // pump event (kind 2), or -1 if there is none among those fetched.
  int last_pump_frames() {
    AudioTraceEvent ev[4];
    size_t n = audio_trace_events_get(ev, 4);
    for (size_t i = n; i-- > 0;)
      if (ev[i].kind == 2) return ev[i].value;
    return -1;
  }
};

TEST_F(AudioPump, KeepsTheNewestFramesAndSinksWhenAsked) {
  ASSERT_EQ(sdl_audio_device, 0u);
  produce(5000, 1000);
  sdl_audio_pump(false);  // no device: drained and dropped
  EXPECT_EQ(spu_output_available(), 0);
  EXPECT_EQ(last_pump_frames(), 2048);
  produce(5000, 1000);
  sdl_audio_pump(true);
  // The sink counts all 5000 frames; the 2048 frame limit seen in the pump above does not apply to
  // it.
  EXPECT_EQ(g_turbo_audio_sink_frames, 5000u);
  // A re-synchronised guest clock flushes instead of playing.
  produce(100, 1000);
  g_audio_cycle_resync = 1;
  sdl_audio_pump(false);
  EXPECT_EQ(spu_output_available(), 0);
  EXPECT_EQ(g_audio_cycle_resync, 0);
  EXPECT_EQ(g_audio_unmute_resync, 1);
  // The output gate withholds while muted.
  s_audio_gate = 1;
  EXPECT_NE(spu_output_suppressed(0, 1), 0);
  s_audio_gate = 0;
  EXPECT_EQ(spu_output_suppressed(0, 1), 0);
}

TEST_F(AudioPump, DummyDeviceGetsFadedInFrames) {
  // Must be set before the audio startup, because SDL picks its driver when its audio subsystem is
  // initialised.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // A long target keeps the device thread from pulling during the test.
  if (!psx_audio_startup(500.0)) GTEST_SKIP() << "no dummy audio device";
  ASSERT_EQ(s_drc_ready, 1);
  EXPECT_EQ(g_audio_host_rate, 44100);
  uint64_t before = s_drc.written;
  // Mixes what is due and discards it, so that the first frame written after `before` is the first
  // one from `produce`.
  spu_catch_up();
  spu_output_flush();

  ASSERT_EQ(host_volume_get(), 100);
  sdl_audio_fadein_left = 1764;
  // 2000 frames stay under the pump's 2048 limit, so none are dropped, and they outlast the 1764
  // frame fade.
  produce(2000, 20000);
  sdl_audio_pump(false);
  ASSERT_EQ(s_drc.written - before, 2000u);
  uint64_t base = s_drc.written - 2000;
  // Reads the left sample of the i-th frame since `base`, wrapping around the ring and scaling the
  // stored float back to 16-bit units. Indices from 2000 on fall in the second batch.
  auto at = [&](uint64_t i) { return s_drc.ring[((base + i) % (uint64_t)s_drc.capacity) * 2] * 32768.0f; };
  // Each volume step truncates: 20000 becomes 19999, then 19997. 0x7FFE is the main volume
  // register value 0x3FFF doubled.
  int32_t full = (((20000 * 0x7FFF) >> 15) * 0x7FFE) >> 15;  // CD volume, main volume
  EXPECT_NEAR(at(0), 0.0f, 1.0f);                             // fade starts at 0
  EXPECT_NEAR(at(882), full * (882.0f / 1764.0f), 2.0f);
  EXPECT_NEAR(at(1900), full, 1.0f);                          // faded in
  EXPECT_EQ(sdl_audio_fadein_left, 0);
  // The host volume scales what reaches the device: 50 % halves every sample.
  host_volume_set(50);
  produce(1000, 20000);
  sdl_audio_pump(false);
  host_volume_set(100);
  ASSERT_EQ(s_drc.written - before, 3000u);
  EXPECT_NEAR(at(2500), full / 2, 1.0f);

  double fill, target, corr;
  uint64_t under, drops;
  int legacy, rate;
  EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 1);
  EXPECT_EQ(target, 500.0);
  EXPECT_EQ(legacy, 0);
  psx_audio_shutdown();
  EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
}

TEST(ShadowMixer, EnvironmentOverridesTheHostSetting) {
  struct Case {
    const char* env;
    bool host;
    bool on;
  };
  // With the variable set, the host flag is the opposite of the expected result, so only the
  // variable can have decided it. The two null rows show the host flag used as the fallback.
  const Case cases[] = {{"no", true, false}, {"0", true, false}, {"Yes", false, true},
                        {"on", false, true}, {nullptr, true, true}, {nullptr, false, false}};
  for (const auto& c : cases) {
    if (c.env)
      setenv("PSX_AUDIO_SHADOW", c.env, 1);
    else
      unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(c.host);
    EXPECT_EQ(spu_shadow_enabled(), c.on) << (c.env ? c.env : "(unset)") << " host " << c.host;
  }
  // The environment and the switch are shared by the whole process, so both are put back for the
  // tests that follow.
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(false);
}

TEST(ShadowMixer, CdInputKeepsTheCanonicalMix) {
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(true);
  psx_cycle_count = 10000;
  spu_init();
  spu_catch_up();
  spu_write(0x1F801DAA, 0x8001);
  spu_write(0x1F801DB0, 0x7FFF);
  spu_write(0x1F801D80, 0x3FFF);
  std::vector<int16_t> cd(4000, 3000);
  spu_cd_audio_push(cd.data(), 2000);
  testing::internal::CaptureStderr();
  psx_cycle_count += 1000 * kSpuCyclesPerSample;
  spu_catch_up();
  psx_cycle_count += 1000 * kSpuCyclesPerSample;
  spu_catch_up();
  std::string err = testing::internal::GetCapturedStderr();
  // An exact match: CD input is present in both catch-ups, yet the message is printed only once.
  EXPECT_EQ(err, "[spu_shadow] CD/XA input: canonical mix immediately\n");
  SpuShadowInfo info;
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.live, 0);
  EXPECT_STREQ(info.reason, "CD/XA input uses the complete canonical mix");
  std::vector<int16_t> out(4000);
  spu_output_pop(out.data(), 2000);
  // The same two truncating steps as in the mixer: 3000 becomes 2999, then 2998. Only the left
  // sample is checked, as only the left volumes were written.
  EXPECT_EQ(out[0], (((3000 * 0x7FFF) >> 15) * 0x7FFE) >> 15);
  spu_shadow_set_enabled(false);
}

TEST(ShadowMixer, ProvesItselfOnASteadyToneThenReplacesTheMix) {
  unsetenv("PSX_AUDIO_SHADOW");
  spu_shadow_set_enabled(true);
  psx_cycle_count = 10000;
  spu_init();
  spu_catch_up();
  // Looping block of a slow ramp, voice 0 at half pitch.
  uint8_t* b = spu_get_ram_ptr() + 0x1000;
  b[0] = 0x04;  // shift 4, filter 0
  // Loop start, repeat and end flags together make this single 16-byte block jump back to itself
  // for ever.
  b[1] = 0x07;
  // Both nibbles of a byte hold the same step from 0 to 7. With shift 4 a step is worth 256, so
  // the samples climb from 0 to 1792 and then start over.
  for (int i = 2; i < 16; i++) b[i] = (uint8_t)(((i - 2) & 7) | (((i - 2) & 7) << 4));
  spu_write(0x1F801C00, 0x3FFF);
  spu_write(0x1F801C02, 0x3FFF);
  spu_write(0x1F801C04, 0x0800);
  // Start addresses are written in units of 8 bytes, so 0x1000 becomes 0x200.
  spu_write(0x1F801C06, 0x1000 / 8);
  spu_write(0x1F801C08, 0x00FF);
  spu_write(0x1F801C0A, 0x1FC0);
  spu_write(0x1F801D80, 0x3FFF);
  spu_write(0x1F801D82, 0x3FFF);
  spu_write(0x1F801DAA, 0x8000);
  // Key-on for voice 0 comes last, since it starts the voice from the address and envelope already
  // written.
  spu_write(0x1F801D88, 1);
  SpuShadowInfo info;
  // One window is 65536 frames; the first good one makes the shadow live.
  for (int i = 0; i < 2 * 32 + 1; i++) {
    // 65 rounds of 2048 frames make 133120, two full windows and one round to spare. Flushing each
    // round keeps unread output from piling up.
    psx_cycle_count += 2048 * kSpuCyclesPerSample;
    spu_catch_up();
    spu_output_flush();
  }
  spu_shadow_get_info(&info);
  EXPECT_EQ(info.enabled, 1);
  EXPECT_EQ(info.live, 1) << "ratio " << info.last_ratio << " correlation " << info.last_correlation;
  EXPECT_NEAR(info.last_ratio, 1.0, 0.15);
  EXPECT_EQ(info.degrade_count, 0);
  spu_shadow_set_enabled(false);
  // Resets the global SPU, whose voice 0 would otherwise go on looping.
  spu_init();
}

TEST(AudioTrace, TapsEventsAndFixedAnswers) {
  audio_trace_init();
  ASSERT_EQ(audio_trace_allocate(), 1);
  // Four stereo frames: one silent, one peaking at 100, one at 300 and one at 32768. Three are
  // non-zero but only two count as audible, so the threshold lies between 100 and 300.
  int16_t frames[] = {0, 0, 100, -50, -300, 10, -32768, 0};
  audio_trace_pcm(0, frames, 4);
  audio_trace_pcm(5, frames, 4);  // ignored
  AudioTraceStats st;
  audio_trace_event(2, 10, 7);
  audio_trace_event(2, 10, 3);
  audio_trace_event(4, 2, 1);
  audio_trace_get_stats(&st);
  EXPECT_EQ(st.tap_total[0], 4u);
  EXPECT_EQ(st.tap_nonzero[0], 3u);
  EXPECT_EQ(st.tap_audible[0], 2u);
  // The magnitude of -32768 does not fit in an `int16_t`, so the peak has to be kept in a wider
  // type.
  EXPECT_EQ(st.tap_peak[0], 32768);
  EXPECT_EQ(st.pump_calls, 2u);
  EXPECT_EQ(st.queue_high, 7u);
  EXPECT_EQ(st.queue_low, 3u);
  // An event of kind 4 adds its first argument, here 2, to the underruns instead of counting as
  // one.
  EXPECT_EQ(st.underruns, 2u);
  AudioTraceEvent ev[8];
  ASSERT_EQ(audio_trace_events_get(ev, 8), 3u);
  EXPECT_EQ(ev[0].kind, 2);
  EXPECT_EQ(ev[2].kind, 4);
  // Events carry the frame total of tap 0 at the time they were recorded, which places them in the
  // audio stream.
  EXPECT_EQ(ev[2].tap0_total, 4u);
  EXPECT_EQ(audio_trace_dump_wav(3, stdout, -1, 0), -1);
  EXPECT_EQ(audio_trace_dump_wav(0, nullptr, -1, 0), -1);
  EXPECT_EQ(audio_trace_tap_rate(7), 44100);
}

}  // namespace
