// Host audio ring with dynamic rate control (see audio_ring.h).
//
// The filter is computed once for every fractional phase, so a pull is a
// table lookup and taps multiply-adds per channel; nothing is allocated
// after rab_init.
#include "runtime/spu/audio_ring.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Converts 16-bit frames from the push rate to the pull rate while steering how much stays
// buffered. rab_init builds the filter table and the ring, rab_push appends frames, and rab_pull
// corrects the read ratio from the fill level, then filters, fades and converts. Both sides share
// written and read_pos, counted in frames, whose difference is the fill. A push into a full ring
// moves read_pos too, so push and pull must not overlap; this code takes no lock itself.
static constexpr double kPi = 3.14159265358979323846;

void rab_config_defaults(ResamplingAudioBufferConfig* cfg) {
  if (!cfg) return;
  cfg->channels = 2;
  cfg->input_rate = 48000.0;
  cfg->output_rate = 48000.0;
  cfg->taps = 32;
  cfg->phases = 512;
  cfg->target_ms = 180.0;
  cfg->capacity_floor_ms = 280.0;
  cfg->kp = 0.02;
  cfg->ki = 0.0;
  cfg->max_correction = 0.005;
  cfg->error_tc_ms = 75.0;
  cfg->max_slew_pct_per_s = 0.75;
  cfg->dead_band_ms = 1.0;
  cfg->tuning[0] = 12.0;
  cfg->tuning[1] = 235.0;
}

// Pointers already held in rb are overwritten, not freed, so a ring in use must go through
// rab_free before a second rab_init. A failed call leaves nothing allocated.
int rab_init(ResamplingAudioBuffer* rb, const ResamplingAudioBufferConfig* cfg) {
  if (!rb || !cfg) return 1;
  if (cfg->channels != 1 && cfg->channels != 2) return 2;
  if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
  if (cfg->phases < 16) return 4;
  if (!(cfg->input_rate > 0) || !(cfg->output_rate > 0)) return 5;
  memset(rb, 0, sizeof(*rb));
  rb->cfg = *cfg;
  const int taps = cfg->taps, phases = cfg->phases;
  rb->half = taps / 2;
  rb->filter = (float*)malloc(sizeof(float) * (size_t)taps * (size_t)phases);
  if (!rb->filter) return 6;
  const double half = rb->half;
  // The cutoff is relative to the input's Nyquist limit. Going from 48000 to 44100 Hz gives 0.92 *
  // 0.91875 = 0.845, which holds back content that would fold over at the lower rate.
  const double cutoff = 0.92 * std::fmin(1.0, cfg->output_rate / cfg->input_rate);
  for (int i = 0; i < phases; i++) {
    float* row = rb->filter + (size_t)i * taps;
    double sum = 0;
    for (int t = 0; t < taps; t++) {
      // With 32 taps and phase 0, x runs from -15 to 16, so tap 15 lands on the frame at
      // floor(read_pos). The window start in rab_pull depends on this alignment.
      double x = (t + 1 - half) - (double)i / phases;
      double u = x / half;
      double w = (u > -1 && u < 1) ? 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1)) : 0;
      double a = kPi * x * cutoff;
      double h = std::fabs(x * cutoff) < 1e-9 ? cutoff : cutoff * std::sin(a) / a;
      row[t] = (float)(w * h);
      sum += w * h;
    }
    // Unit sum per row keeps the gain equal across phases; without it the level would ripple as
    // the read fraction moves.
    if (sum > 1e-12)
      for (int t = 0; t < taps; t++) row[t] = (float)(row[t] / sum);
  }
  double ms = std::fmax(40.0 + cfg->target_ms, cfg->capacity_floor_ms);
  // With the defaults, 40 + 180 ms is below the 280 ms floor, so the ring holds 13440 + 32 + 2 =
  // 13474 frames.
  rb->capacity = (int64_t)std::floor(ms * cfg->input_rate / 1000.0) + taps + 2;
  rb->ring = (float*)calloc((size_t)rb->capacity * (size_t)cfg->channels, sizeof(float));
  if (!rb->ring) {
    free(rb->filter);
    rb->filter = nullptr;
    return 7;
  }
  // The first filter window then starts exactly at frame 0. Until enough is pushed the raw fill is
  // negative, which rab_fill_ms reports as 0.
  rb->read_pos = rb->half - 1;
  rb->ratio = cfg->input_rate / cfg->output_rate;
  return 0;
}

void rab_free(ResamplingAudioBuffer* rb) {
  if (!rb) return;
  free(rb->filter);
  free(rb->ring);
  rb->filter = nullptr;
  rb->ring = nullptr;
}

void rab_push(ResamplingAudioBuffer* rb, const int16_t* frames, int count) {
  if (!rb || !rb->ring || !frames || count <= 0) return;
  const int ch = rb->cfg.channels;
  for (int i = 0; i < count; i++) {
    uint64_t w = rb->written + (uint64_t)i;
    // A full ring gives up its oldest frame: the read position moves one whole frame and keeps its
    // fraction.
    if ((double)w - rb->read_pos >= (double)(rb->capacity - 1)) {
      rb->read_pos += 1;
      rb->stats.overflow_drops++;
    }
    float* slot = rb->ring + (size_t)(w % (uint64_t)rb->capacity) * ch;
    for (int c = 0; c < ch; c++) slot[c] = frames[i * ch + c] / 32768.0f;
  }
  rb->written += (uint64_t)count;
  rb->stats.pushed += (uint64_t)count;
}

double rab_fill_ms(const ResamplingAudioBuffer* rb) {
  if (!rb) return 0;
  double f = (double)rb->written - rb->read_pos;
  return (f > 0 ? f : 0) * 1000.0 / rb->cfg.input_rate;
}

static double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

int rab_pull(ResamplingAudioBuffer* rb, int16_t* out, int count) {
  if (!rb || !out || count <= 0) return 0;
  const ResamplingAudioBufferConfig& c = rb->cfg;
  const int ch = c.channels;

  // Rate control.
  double fill = rab_fill_ms(rb);
  rb->stats.fill_ms = fill;
  if (!rb->primed && fill >= c.target_ms) rb->primed = 1;
  double block = clampd(count * 1000.0 / c.output_rate, 0.1, 100.0);
  double dt = block / 1000.0;
  double err = (fill > c.target_ms - c.dead_band_ms && fill < c.target_ms + c.dead_band_ms)
                   ? 0.0
                   : (fill - c.target_ms) / c.target_ms;
  rb->filtered += block / (c.error_tc_ms + block) * (err - rb->filtered);
  double w = c.kp * rb->filtered + rb->integral;
  // While the correction is at its limit and the error still pushes outward, the integral is
  // frozen, so it needs no time to unwind later.
  bool winding_out = (w > c.max_correction && rb->filtered > 0) || (w < -c.max_correction && rb->filtered < 0);
  if (!winding_out)
    rb->integral = clampd(rb->integral + rb->filtered * c.ki * dt, -c.max_correction, c.max_correction);
  double wanted = clampd(w, -c.max_correction, c.max_correction);
  double slew = c.max_slew_pct_per_s / 100.0 * dt;
  rb->applied += clampd(wanted - rb->applied, -slew, slew);
  rb->stats.correction = rb->applied;
  // A fill above target gives a positive correction, so reading speeds up and the ring drains.
  rb->ratio = c.input_rate / c.output_rate * (1.0 + rb->applied);

  // Resampling.
  const int half = rb->half, taps = c.taps, phases = c.phases;
  const double gain_step = 1.0 / (c.output_rate * 0.003);
  const uint64_t cap = (uint64_t)rb->capacity;
  for (int n = 0; n < count; n++) {
    int64_t k = (int64_t)std::floor(rb->read_pos);
    // Starting from the last filtered value lets an underrun fade out from it instead of jumping
    // to zero.
    float value[2] = {rb->last[0], rb->last[1]};
    double target;
    if (rb->primed && half + k < (int64_t)rb->written && k - half >= -1) {
      int p = (int)std::floor((rb->read_pos - (double)k) * phases);
      if (p > phases - 1) p = phases - 1;
      const float* coef = rb->filter + (size_t)p * taps;
      // first >= 0 here, and the ring holds more than taps frames, so the
      // window wraps at most once: one division per output frame, not per tap.
      const uint64_t first = (uint64_t)(k - half + 1) % cap;
      const uint64_t run = cap - first < (uint64_t)taps ? cap - first : (uint64_t)taps;
      for (int ci = 0; ci < ch; ci++) {
        const float* src = rb->ring + first * ch + ci;
        float acc = 0;
        int t = 0;
        for (; t < (int)run; t++) acc += src[(size_t)t * ch] * coef[t];
        for (const float* wrap = rb->ring + ci; t < taps; t++) acc += wrap[(size_t)(t - (int)run) * ch] * coef[t];
        value[ci] = acc;
        rb->last[ci] = acc;
      }
      rb->read_pos += rb->ratio;
      target = 1.0;
    } else {
      target = 0.0;
      if (rb->primed && half + k >= (int64_t)rb->written) rb->stats.underruns++;
    }
    if (rb->gain < target)
      rb->gain = std::fmin(target, rb->gain + gain_step);
    else if (rb->gain > target)
      rb->gain = std::fmax(target, rb->gain - gain_step);
    for (int ci = 0; ci < ch; ci++) {
      // Filter overshoot can exceed full scale, so the value is clamped before the cast.
      double s = std::round((double)value[ci] * rb->gain * 32768.0);
      out[n * ch + ci] = (int16_t)clampd(s, -32768.0, 32767.0);
    }
  }
  rb->stats.pulled += (uint64_t)count;
  return count;
}

void rab_resume_after_sink(ResamplingAudioBuffer* rb) {
  if (!rb) return;
  if (rab_fill_ms(rb) < rb->cfg.target_ms) rb->primed = 0;
  rb->integral = 0;
  rb->filtered = 0;
  rb->applied = 0;
  rb->ratio = rb->cfg.input_rate / rb->cfg.output_rate;
}

void rab_get_stats(const ResamplingAudioBuffer* rb, ResamplingAudioBufferStats* out) {
  if (rb && out) *out = rb->stats;
}
