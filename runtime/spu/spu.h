// Sound processing unit: the public surface of the SPU model.
//
// The machine core routes halfword accesses of 0x1F801C00..0x1F801FFF to
// spu_read / spu_write and the words of DMA channel 4 to spu_dma_write /
// spu_dma_read. The SPU has no timer of its own: every one of those calls,
// every CD audio push, snapshot and host audio pump first mixes all whole
// samples (768 guest cycles each) up to psx_get_cycle_count() through
// spu_catch_up. Everything here runs on the emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- Clock and sizes --------------------------------------------------------
constexpr uint32_t kSpuCyclesPerSample = 768;     // 33.8688 MHz / 44100 Hz
constexpr uint32_t kSpuSampleRateHz = 44100;
constexpr uint32_t kSpuRamBytes = 0x80000;        // 512 KB of sound RAM
constexpr uint32_t kSpuVoiceCount = 24;           // hardware voices
constexpr uint32_t kSpuPrivateVoiceCount = 24;    // voices only mods can play
constexpr uint32_t kSpuOutRingFrames = 16384;     // mixed output ring
constexpr uint32_t kSpuCdRingFrames = 352800;     // 8 s of 44100 Hz CD input
constexpr uint32_t kSpuChunkFrames = 2048;        // frames mixed per chunk
constexpr uint32_t kSpuEventRingEntries = 1u << 20;
constexpr uint32_t kSpuSampleBankCount = 32;      // bank 0 is sound RAM

// --- Machine core entry points ---------------------------------------------
void spu_init();   // full reset; also used at power-on
// Fills the SPU's register window and SPUCNT reader in the core's device
// table (spu_init does it).
void spu_attach_to_core();
void spu_reset();  // same as spu_init

uint32_t spu_read(uint32_t addr);               // 0x1F801C00-0x1F801FFF, 16-bit value in the low half
void spu_write(uint32_t addr, uint32_t value);  // low 16 bits used
uint16_t spu_ctrl_read();                       // SPUCNT
uint32_t spu_dma_read();                        // one channel-4 word from sound RAM
void spu_dma_write(uint32_t word);              // one channel-4 word into sound RAM
int spu_dma_ready();                            // always 1: the SPU never stalls a DMA

// Mix every whole sample between the last mixed cycle and the guest clock.
void spu_catch_up();

// --- CD audio input (filled by the CD-ROM drive) ----------------------------
// frames: interleaved left/right int16 at 44100 Hz (CD-DA or decoded XA).
void spu_cd_audio_push(const int16_t* frames, int count);
// Empty the CD input ring and zero its counters.
void spu_cd_audio_reset();

// --- Output ring (drained by the host audio pump) ---------------------------
int spu_output_available();
int spu_output_pop(int16_t* dst, int count);   // interleaved stereo frames
void spu_output_drop(int count);
void spu_output_flush();
int64_t spu_output_overflow_drops();

// Output gate: non-zero result withholds the output of that catch-up
// (first cycle, sample count). PCM overlay: may change a mixed chunk in place.
typedef int (*SpuOutputGateFn)(uint64_t first_cycle, uint32_t samples);
typedef void (*SpuPcmOverlayFn)(int16_t* frames, int count);
void spu_set_output_gate(SpuOutputGateFn fn);
void spu_set_pcm_overlay(SpuPcmOverlayFn fn);

// --- Sound RAM access for snapshots, digests and the debug server -----------
uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();
size_t spu_ram_peek(uint32_t pos, void* dst, size_t len);

// --- Services for mods -------------------------------------------------------
struct SpuPrivateVoiceParams {
  uint16_t vol_left;
  uint16_t vol_right;
  uint16_t pitch;
  uint16_t start;     // units of 8 bytes into the bank
  uint16_t adsr1;
  uint16_t adsr2;
  uint16_t reserved;
  uint16_t repeat;    // units of 8 bytes into the bank
};

int spu_register_sample_bank(int bank, const void* data, uint32_t length);
uint32_t spu_sample_bank_epoch();
int spu_bind_next_voice_bank(int voice, int bank);
int spu_private_voice_play(int slot, int bank, const SpuPrivateVoiceParams* params, int mode);
void spu_private_voice_stop(uint32_t slot_mask);
int spu_private_voice_volume(int slot, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active();

// --- Snapshot sections -------------------------------------------------------
constexpr size_t kSpuSnapshotBaseBytes = 3312;       // without private voices or clock lag
constexpr size_t kSpuSnapshotPrivateBytes = 6456;    // with private voices, no clock lag
struct SpuPartDigests {
  uint32_t regs;
  uint32_t voices;
  uint32_t rest;
};
size_t spu_snapshot_bytes();
bool spu_snapshot_len_ok(size_t len);
uint32_t spu_snapshot_write(uint8_t* buf);                 // returns the clock lag
int spu_snapshot_read(const uint8_t* data, size_t len);    // 1 applied, 0 refused (SPU untouched)
void spu_snapshot_part_digests(SpuPartDigests* out);
size_t spu_cd_snapshot_bytes();
void spu_cd_snapshot_write(uint8_t* buf);
int spu_cd_snapshot_read(const uint8_t* data, size_t len);
extern int g_spu_cd_restored;   // set by spu_cd_snapshot_read for the rollback loader

// --- Events and debug getters -----------------------------------------------
struct SpuEvent {
  uint64_t seq;
  uint32_t frame;
  uint8_t kind;       // 1 key on, 2 key off, 3 loop end, 4 loop end + repeat, 5 IRQ
  uint8_t voice;      // 0..47, 0xFF for an IRQ
  uint16_t pitch;
  uint32_t arg;
  uint32_t adsr;      // ADSR1 low, ADSR2 high
  uint16_t vol_left;
  uint16_t vol_right;
};
// The event ring exists once the debug server started it (1 when it does);
// before that events are not recorded and the total stays 0.
int spu_event_ring_allocate();
void spu_event_record(int kind, int voice, uint32_t arg);
uint64_t spu_event_total();
size_t spu_event_get(SpuEvent* out, size_t n);
void spu_event_reset();
// Frame number stamped into new SPU events (the host's frame counter).
void spu_event_set_frame(uint32_t frame);

struct SpuDebugInfo {
  uint16_t spucnt;
  uint32_t voices_on;
  int32_t main_vol_left;
  int32_t main_vol_right;
  int16_t cd_vol_left;
  int16_t cd_vol_right;
  uint32_t key_on_count;
  uint64_t render_frames;
  uint64_t nonzero_frames;
  uint64_t peak;         // high 32 bits: peak ever, low 32 bits: last chunk's peak
  uint32_t cd_frame_count;
  uint64_t cd_push_frames;
  uint64_t cd_overflow_frames;
  uint64_t cd_underflow_frames;
};
struct SpuVoiceState {
  int32_t state;
  uint16_t vol_left, vol_right, pitch, start, adsr1, adsr2, repeat;
  uint32_t current_addr;
  uint32_t repeat_addr;
  uint8_t block_flags;
  uint8_t sample_index;
  uint16_t pitch_counter;
  int16_t env_level;
  uint8_t env_phase;
  int16_t eff_left;
  int16_t eff_right;
};
struct SpuGlobalState {
  uint16_t spucnt;
  uint16_t main_vol_left, main_vol_right;
  uint32_t kon_latch, koff_latch;   // 24 bits
  uint32_t pmon, non, eon;
  uint32_t endx;                    // 24 bits
  uint32_t voices_on;
  uint8_t irq_flag;
  uint8_t reverb_enabled;
  uint32_t irq_addr_bytes;
  uint32_t reverb_base_bytes;
  uint32_t rev_cur;
  uint32_t capture_pos;
  uint16_t noise_lfsr;
  uint32_t sweep_left_mask, sweep_right_mask;
  uint8_t main_sweep_bits;          // bit 0 left, bit 1 right
};
void spu_debug_info(SpuDebugInfo* out);
void spu_get_voice_state(int voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
int spu_debug_json(char* buf, size_t cap);

// --- Shadow mixer -------------------------------------------------------------
struct SpuShadowInfo {
  int32_t enabled;
  int32_t live;
  int64_t degrade_count;
  float last_correlation;
  float last_ratio;
  float gain;
  char reason[160];
};
void spu_shadow_set_enabled(bool on);
bool spu_shadow_enabled();
void spu_shadow_reset();
void spu_shadow_process(int16_t* block, int frames);
void spu_shadow_get_info(SpuShadowInfo* out);

// --- Audio trace (debug server, host pump, CD decoder) ----------------------
struct AudioTraceEvent {
  uint64_t seq;
  uint64_t tap0_total;
  uint32_t frame;
  uint16_t kind;
  uint16_t zero;
  int32_t value;
  uint32_t extra;
};
struct AudioTraceStats {
  uint64_t tap_total[4];
  uint64_t tap_nonzero[4];
  uint64_t tap_audible[4];
  int32_t tap_peak[4];
  uint64_t pump_calls;
  uint64_t pump_skips;
  uint64_t underruns;
  uint32_t queue_high;
  uint32_t queue_low;    // 0 while never set
  uint64_t mutes;
  uint64_t unmutes;
  uint64_t events_total;
};
constexpr uint32_t kAudioTraceEventEntries = 524288;
void audio_trace_init();
// The PCM and event rings exist once the debug server started them (1 when
// they do); before that the counters count and nothing is stored.
int audio_trace_allocate();
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(int kind, uint32_t count, uint32_t addr);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total();
size_t audio_trace_events_get(AudioTraceEvent* out, size_t count);
// Stereo frames each of taps 0-2 keeps for the WAV dump.
constexpr uint32_t kAudioTraceTapFrames = 1u << 19;
// Writes frames of tap 0-2 as a 16-bit stereo PCM WAV file at the tap's rate
// to out: from frame `start` of the tap's total (-1: the oldest held, older
// ones are clamped to it), `count` frames (0: up to the newest). Returns the
// frames written, or -1 for a bad tap, nothing held from start, or a failed
// write.
int64_t audio_trace_dump_wav(int tap, std::FILE* out, int64_t start, uint64_t count);
