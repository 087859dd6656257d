// Shadow mixer: a floating-point re-mix of the voices with Catmull-Rom
// interpolation, run beside the canonical mix on every chunk. A verifier
// compares the two by their loudness envelopes; only while it trusts the
// shadow ("live") does the shadow mix replace the canonical output. CD audio
// and any drift put the canonical mix back at once.
//
// The mixer (spu.cpp) fills the tap area with one record per running voice
// and frame while the shadow mixer is on. Emulation thread only; nothing is
// allocated per chunk.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/spu/spu_internal.h"

namespace {

// Rebuilds each chunk as a plain sum of the tapped voices, compares its loudness with the
// canonical block and overwrites that block while the comparison holds. spu_shadow_tap_begin
// clears the tap records, so they must be filled after it and before spu_shadow_process reads
// them. The process call feeds both signals to shadow_verifier_judge, which thins them to envelope
// points and passes each full window to verifier_evaluate. The verdict goes through verifier_good
// or verifier_bad, which move the live flag. All state is static, so there is one verifier for the
// whole SPU.
constexpr int kPoints = 1024;
// One window is 1024 points of 64 frames, 65536 frames or about 1.5 s at 44100 Hz, so trust
// changes at most once per window.
constexpr int kFramesPerPoint = 64;
constexpr int kMaxLag = 28;
// Must be at least 2 * kMaxLag: the lag search reads the shadow from kCorrFirst - 2 * d, which is
// index 0 at d = 28.
constexpr int kCorrFirst = 56;

struct ShadowVerifier {
  float env[4];                 // canonical l, r, shadow l, r
  float canon[2][kPoints];
  float shadow[2][kPoints];
  int points;
  int frames_in_point;
  int bad;
  float gain;
  bool calibrated;
  float cal_ratio[3];
  int cal_count;
  bool live;
  int required;
  int good;
  uint64_t degrades;
  char pending[160];
  float last_corr;
  float last_ratio;
  int last_verdict;             // 1 good, -1 bad, 0 none
};

}  // namespace

static bool s_cfg;
static int s_decision = -1;     // cached: -1 unknown, 0 off, 1 on
static bool s_cd_bypass;
static uint64_t s_cd_consumed;
static SpuShadowInfo s_info;
static ShadowVerifier s_verifier;
static float shadow_l[kSpuChunkFrames], shadow_r[kSpuChunkFrames];
static SpuShadowFrame s_taps[kSpuChunkFrames];
static int s_tap_count;

// Zeroing alone is not enough: a gain of 0 would silence the shadow, and required must start at 1
// so that one good window makes it live.
static void shadow_verifier_init(ShadowVerifier* v) {
  memset(v, 0, sizeof(*v));
  v->gain = 1.0f;
  v->required = 1;
}

static void mean_var(const float* a, int n, double* mean, double* var) {
  double s = 0;
  for (int i = 0; i < n; i++) s += a[i];
  *mean = s / n;
  double q = 0;
  for (int i = 0; i < n; i++) q += (a[i] - *mean) * (a[i] - *mean);
  *var = q / n;
}

// Correlation of two envelopes. ok is false when either is practically constant, where the
// division by the variances would be meaningless.
static double pearson(const float* a, const float* b, int n, bool* ok) {
  double ma, va, mb, vb;
  mean_var(a, n, &ma, &va);
  mean_var(b, n, &mb, &vb);
  *ok = va > 1e-12 && vb > 1e-12;
  if (!*ok) return 0;
  double c = 0;
  for (int i = 0; i < n; i++) c += (a[i] - ma) * (b[i] - mb);
  return (c / n) / std::sqrt(va * vb);
}

static void verifier_good(ShadowVerifier* v) {
  v->last_verdict = 1;
  if (!v->live) {
    if (++v->good >= v->required) {
      v->live = true;
      v->bad = 0;
    }
  } else if (v->bad > 0) {
    // A good window takes back one bad one, so the sequence bad, bad, good, bad, bad counts 1, 2,
    // 1, 2, 3 and degrades at the end.
    v->bad--;
  }
}

static void verifier_bad(ShadowVerifier* v, float corr, float ratio) {
  v->last_verdict = -1;
  if (!v->live) {
    v->good = 0;
    return;
  }
  if (++v->bad >= 3) {
    snprintf(v->pending, sizeof(v->pending),
             "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", corr,
             ratio);
    // Each degrade doubles the good windows needed to return: 2, 4, 8, then 16 at most. They must
    // come in a row, since a bad window while not live zeroes good.
    v->required = v->required * 2 > 16 ? 16 : v->required * 2;
    v->live = false;
    v->good = 0;
    v->bad = 0;
    v->degrades++;
  }
}

static void verifier_evaluate(ShadowVerifier* v) {
  double mc = 0, ms = 0;
  for (int c = 0; c < 2; c++)
    for (int i = 0; i < kPoints; i++) {
      mc += v->canon[c][i];
      ms += v->shadow[c][i];
    }
  mc /= 2.0 * kPoints;
  ms /= 2.0 * kPoints;
  // Leaves live, good and bad as they were, so silence neither earns nor costs trust, and keeps
  // the ratio below from dividing by almost zero.
  if (mc < 0.002) return;   // silent window
  float ratio = (float)(ms / mc);
  v->last_ratio = ratio;

  bool flat = true;
  for (int c = 0; c < 2; c++) {
    double m, var;
    mean_var(v->canon[c], kPoints, &m, &var);
    if (var > 1e-10) flat = false;
  }
  bool have_corr = false;
  double corr = 0;
  // A steady canonical level has no shape to correlate, so it counts as a full match and the level
  // ratio alone decides.
  if (flat) {
    corr = 1.0;
    have_corr = true;
  } else {
    const int n = kPoints - kCorrFirst;
    // Tries the canonical envelope 0 to 56 points behind the shadow in steps of two, up to 3584
    // frames or about 81 ms, and keeps the best average. A channel without variation is left out
    // of that average, so a sound in one channel is judged by that channel.
    for (int d = 0; d <= kMaxLag; d++) {
      double sum = 0;
      int used = 0;
      for (int c = 0; c < 2; c++) {
        bool ok;
        double r = pearson(&v->canon[c][kCorrFirst], &v->shadow[c][kCorrFirst - 2 * d], n, &ok);
        if (ok) {
          sum += r;
          used++;
        }
      }
      if (used == 0) continue;
      double avg = sum / used;
      if (!have_corr || avg > corr) corr = avg;
      have_corr = true;
    }
  }
  v->last_corr = have_corr ? (float)corr : 0.0f;

  // Until a gain is fixed, a well-correlated window with a wrong level is treated as a scale
  // difference rather than a failure. At most six such windows are collected; after that the wider
  // 0.55 to 1.6 range decides.
  if (!v->calibrated && have_corr && corr >= 0.7) {
    if (ratio >= 0.85f && ratio <= 1.15f) {
      verifier_good(v);
    } else if (((ratio >= 0.2f && ratio < 0.85f) || (ratio > 1.15f && ratio <= 5.0f)) && v->cal_count < 6) {
      v->cal_ratio[v->cal_count % 3] = ratio;
      v->cal_count++;
      v->last_verdict = 0;
      // The last three ratios must lie within 10% of their mean. Ratios of 0.50, 0.52 and 0.48
      // give a mean of 0.50 and raise a gain of 1 to 2; a mean of 0.2 would ask for 5 and is held
      // at 4.
      if (v->cal_count >= 3) {
        float mean = (v->cal_ratio[0] + v->cal_ratio[1] + v->cal_ratio[2]) / 3.0f;
        bool close = true;
        for (int i = 0; i < 3; i++)
          if (std::fabs(v->cal_ratio[i] - mean) > 0.1f * mean) close = false;
        if (close) {
          float g = v->gain / mean;
          v->gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
          v->calibrated = true;
          v->bad = 0;
        }
      }
    } else if (ratio >= 0.55f && ratio <= 1.6f) {
      verifier_good(v);
    } else {
      verifier_bad(v, (float)corr, ratio);
    }
    return;
  }
  if (ratio < 0.55f || ratio > 1.6f) {
    verifier_bad(v, v->last_corr, ratio);
  } else if (have_corr && corr >= 0.5) {
    verifier_good(v);
  } else if (v->live) {
    verifier_bad(v, v->last_corr, ratio);
  } else {
    // A level that fits with a shape that does not restarts the count towards live, but is
    // recorded as no verdict instead of a bad one.
    v->good = 0;
    v->last_verdict = 0;
  }
}

static void shadow_verifier_judge(ShadowVerifier* v, float cl, float cr, float sl, float sr) {
  const float x[4] = {std::fabs(cl), std::fabs(cr), std::fabs(sl), std::fabs(sr)};
  // One-pole follower with a time constant of about 133 frames (3 ms). env carries over from
  // window to window, while the points start afresh.
  for (int i = 0; i < 4; i++) v->env[i] += 0.0075f * (x[i] - v->env[i]);
  if (++v->frames_in_point < kFramesPerPoint) return;
  v->frames_in_point = 0;
  v->canon[0][v->points] = v->env[0];
  v->canon[1][v->points] = v->env[1];
  v->shadow[0][v->points] = v->env[2];
  v->shadow[1][v->points] = v->env[3];
  if (++v->points < kPoints) return;
  verifier_evaluate(v);
  v->points = 0;
}

// PSX_AUDIO_SHADOW, when set, overrides the host setting: on exactly when its
// first character is 1, O, T, Y (either case).
bool spu_shadow_enabled() {
  if (s_decision < 0) {
    const char* e = getenv("PSX_AUDIO_SHADOW");
    if (e) {
      char c = e[0];
      s_decision = (c == '1' || c == 'O' || c == 'T' || c == 'Y' || c == 'o' || c == 't' || c == 'y') ? 1 : 0;
    } else {
      s_decision = s_cfg ? 1 : 0;
    }
  }
  return s_decision == 1;
}

void spu_shadow_set_enabled(bool on) {
  s_cfg = on;
  // Drops the cached decision, so the next spu_shadow_enabled call looks at the environment and
  // s_cfg again.
  s_decision = -1;
}

void spu_shadow_reset() {
  s_cd_bypass = false;
  s_cd_consumed = 0;
  shadow_verifier_init(&s_verifier);
  memset(&s_info, 0, sizeof(s_info));
  s_info.enabled = spu_shadow_enabled() ? 1 : 0;
  s_info.gain = 1.0f;
  s_tap_count = 0;
}

void spu_shadow_get_info(SpuShadowInfo* out) {
  if (out) *out = s_info;
}

SpuShadowFrame* spu_shadow_tap_buffer() { return s_taps; }
int spu_shadow_tap_count() { return s_tap_count; }

void spu_shadow_tap_begin(int frames) {
  if (frames < 0) frames = 0;
  if (frames > (int)kSpuChunkFrames) frames = (int)kSpuChunkFrames;
  // Zeroes valid in every record, so voices that get no tap for a frame are skipped by the mix.
  memset(s_taps, 0, sizeof(SpuShadowFrame) * (size_t)frames);
  s_tap_count = frames;
}

// Cubic through four samples, evaluated between s[1] and s[2]: t = 0 gives exactly s[1], t = 1
// would give s[2].
static inline float catmull_rom(const int16_t* s, float t) {
  float p0 = s[0], p1 = s[1], p2 = s[2], p3 = s[3];
  return (((1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t +
          (0.5f * p2 - 0.5f * p0)) *
             t +
         p1;
}

void spu_shadow_process(int16_t* block, int frames) {
  if (!spu_shadow_enabled() || frames <= 0 || !block) return;
  ShadowVerifier* v = &s_verifier;

  // CD audio is not part of the shadow mix: while it plays the canonical mix stands.
  uint64_t q = spu_cd_queued_frames();
  uint64_t p = spu_cd_pushed_frames();
  // p - q is the number of CD frames that have left the queue. Comparing it with the last value
  // also catches a chunk that used up the final frames and left the queue empty.
  if (q > 0 || p - q != s_cd_consumed) {
    s_cd_consumed = p - q;
    if (spu_ctrl_read() & kCntCdEnable) {
      if (!s_cd_bypass) {
        // Done once on entry to the bypass. Gain and trust start over, so the shadow needs at
        // least one full good window after the CD input ends.
        shadow_verifier_init(v);
        s_info.live = 0;
        s_info.last_correlation = 0;
        s_info.last_ratio = 0;
        snprintf(s_info.reason, sizeof(s_info.reason), "%s", "CD/XA input uses the complete canonical mix");
        fputs("[spu_shadow] CD/XA input: canonical mix immediately\n", stderr);
      }
      s_cd_bypass = true;
      return;
    }
  }
  s_cd_bypass = false;

  // Frames without taps are neither judged nor replaced and keep the canonical mix.
  int n = s_tap_count < frames ? s_tap_count : frames;
  for (int i = 0; i < n; i++) {
    const SpuShadowFrame* f = &s_taps[i];
    float l = 0, r = 0;
    if (f->tail.spu_enabled) {
      for (int k = 0; k < (int)kSpuAllVoices; k++) {
        const SpuShadowVoiceTap* t = &f->voice[k];
        if (!t->valid) continue;
        float s = catmull_rom(t->s, t->frac) * ((float)t->level / 32768.0f);
        // The tapped volumes are halved, so 16384 stands for full scale here and for the main
        // volume below.
        l += s * ((float)t->vol_l / 16384.0f);
        r += s * ((float)t->vol_r / 16384.0f);
      }
      l *= (float)f->tail.main_l / 16384.0f;
      r *= (float)f->tail.main_r / 16384.0f;
    }
    // The gain is applied before judging, so once calibrated the measured ratio should sit near 1.
    // A gain found during this chunk takes effect from the next one.
    shadow_l[i] = l * v->gain / 32768.0f;
    shadow_r[i] = r * v->gain / 32768.0f;
  }

  bool was_live = v->live;
  // Must run before the block is overwritten, or the verifier would compare the shadow with
  // itself.
  for (int i = 0; i < n; i++)
    shadow_verifier_judge(v, block[i * 2] / 32768.0f, block[i * 2 + 1] / 32768.0f, shadow_l[i], shadow_r[i]);

  s_info.enabled = 1;
  s_info.live = v->live ? 1 : 0;
  s_info.degrade_count = (int64_t)v->degrades;
  s_info.last_correlation = v->last_corr;
  s_info.last_ratio = v->last_ratio;
  s_info.gain = v->gain;
  if (was_live && !v->live && v->pending[0]) {
    memcpy(s_info.reason, v->pending, sizeof(s_info.reason));
    s_info.reason[sizeof(s_info.reason) - 1] = '\0';
    fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", v->pending);
    v->pending[0] = '\0';
  }

  // Uses the state after judging, for the whole chunk: a degrade inside it leaves the chunk
  // canonical, and going live replaces it from its first frame.
  if (v->live) {
    for (int i = 0; i < n; i++) {
      float sl = shadow_l[i] * 32768.0f, sr = shadow_r[i] * 32768.0f;
      // Clamped while still float, because converting an out-of-range value to an integer is
      // undefined.
      int32_t a = (int32_t)(sl < -32768.0f ? -32768.0f : (sl > 32767.0f ? 32767.0f : sl));
      int32_t b = (int32_t)(sr < -32768.0f ? -32768.0f : (sr > 32767.0f ? 32767.0f : sr));
      block[i * 2] = (int16_t)a;
      block[i * 2 + 1] = (int16_t)b;
    }
  }
}
