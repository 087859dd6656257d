// Host audio ring: a resampling buffer between the SPU's 44100 Hz output
// and the audio device. The emulation thread pushes frames; the device
// callback pulls them through a polyphase windowed-sinc filter whose ratio
// is corrected continuously (dynamic rate control) so the fill level stays
// at a target, absorbing the drift between the guest's audio clock and the
// device clock. Push and pull run under the audio stream's lock.
#pragma once
#include <cstdint>

struct ResamplingAudioBufferConfig {
  int32_t channels;
  double input_rate;          // Hz
  double output_rate;         // Hz
  int32_t taps;
  int32_t phases;
  double target_ms;           // fill the controller steers to
  double capacity_floor_ms;
  double kp;                  // proportional gain
  double ki;                  // integral gain
  double max_correction;      // largest relative ratio correction
  double error_tc_ms;         // error filter time constant
  double max_slew_pct_per_s;  // largest change of the correction, percent per second
  double dead_band_ms;
  double tuning[2];           // kept for the configuration's layout; not read
};

struct ResamplingAudioBufferStats {
  uint64_t pushed;
  uint64_t pulled;
  uint64_t underruns;
  uint64_t overflow_drops;
  double fill_ms;
  double correction;
};

struct ResamplingAudioBuffer {
  ResamplingAudioBufferConfig cfg;
  int32_t half;
  float* filter;        // phases x taps
  float* ring;          // capacity x channels
  int64_t capacity;     // frames
  uint64_t written;     // frames ever pushed
  double read_pos;      // frames consumed, with the fraction
  double ratio;
  double filtered;
  double applied;
  double integral;
  double gain;          // 0..1
  int32_t primed;
  float last[2];
  ResamplingAudioBufferStats stats;
};

void rab_config_defaults(ResamplingAudioBufferConfig* cfg);
// 0 ok; 1 null argument; 2 channels not 1 or 2; 3 taps below 4 or odd;
// 4 phases below 16; 5 a rate <= 0; 6 filter table allocation failed;
// 7 ring allocation failed.
int rab_init(ResamplingAudioBuffer* rb, const ResamplingAudioBufferConfig* cfg);
void rab_free(ResamplingAudioBuffer* rb);
void rab_push(ResamplingAudioBuffer* rb, const int16_t* frames, int count);
int rab_pull(ResamplingAudioBuffer* rb, int16_t* out, int count);
double rab_fill_ms(const ResamplingAudioBuffer* rb);
void rab_resume_after_sink(ResamplingAudioBuffer* rb);
void rab_get_stats(const ResamplingAudioBuffer* rb, ResamplingAudioBufferStats* out);
