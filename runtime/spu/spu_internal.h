// State shared by the SPU's source files (spu.cpp, spu_reverb.cpp,
// spu_mods.cpp, spu_snapshot.cpp, spu_shadow.cpp). Nothing outside
// runtime/spu/ includes this header: other subsystems go through spu.h.
//
// Invariants every file must keep:
// - voice addresses stay inside sound RAM (masked with kSpuAddrMask) or, for
//   a voice reading a sample bank, are checked against the bank length
//   before every fetch;
// - sample_index is 0..28 and indexes block[] only below 28;
// - env_level is 0..0x7FFF, env_phase 0..3, state 0..1.
#pragma once
#include <cstdint>

#include "runtime/spu/spu.h"

constexpr uint32_t kSpuAddrMask = 0x7FFFF;
constexpr uint32_t kSpuBlockMask = 0x7FFF0;     // 16-byte ADPCM block boundary
constexpr uint32_t kSpuBlockSamples = 28;
constexpr uint32_t kSpuAllVoices = kSpuVoiceCount + kSpuPrivateVoiceCount;
constexpr uint32_t kSpuRegBase = 0x1F801C00;
constexpr uint32_t kSpuRegCount = 256;          // halfwords 0x1F801C00..0x1F801DFF

// Register word indices (address - 0x1F801C00) / 2.
enum : uint32_t {
  kRegMainVolL = 0xC0, kRegMainVolR = 0xC1,
  kRegRevVolL = 0xC2, kRegRevVolR = 0xC3,
  kRegKonLo = 0xC4, kRegKonHi = 0xC5,
  kRegKoffLo = 0xC6, kRegKoffHi = 0xC7,
  kRegPmonLo = 0xC8, kRegPmonHi = 0xC9,
  kRegNonLo = 0xCA, kRegNonHi = 0xCB,
  kRegEonLo = 0xCC, kRegEonHi = 0xCD,
  kRegEndxLo = 0xCE, kRegEndxHi = 0xCF,
  kRegRevBase = 0xD1,
  kRegIrqAddr = 0xD2,
  kRegTransferAddr = 0xD3,
  kRegTransferFifo = 0xD4,
  kRegSpucnt = 0xD5,
  kRegTransferCtrl = 0xD6,
  kRegSpustat = 0xD7,
  kRegCdVolL = 0xD8, kRegCdVolR = 0xD9,
  kRegExtVolL = 0xDA, kRegExtVolR = 0xDB,
  kRegCurMainL = 0xDC, kRegCurMainR = 0xDD,
  kRegReverbFirst = 0xE0,   // 0x1F801DC0..0x1F801DFE
};

// SPUCNT bits the model uses.
enum : uint16_t {
  kCntEnable = 1u << 15,
  kCntReverbMaster = 1u << 7,
  kCntIrqEnable = 1u << 6,
  kCntCdReverb = 1u << 2,
  kCntCdEnable = 1u << 0,
};

struct SpuSweepEnvelope {
  int16_t level;
  int32_t counter;
};

struct SpuVoice {
  int32_t state;
  int32_t cur_addr;
  int32_t repeat_addr;
  int32_t bank;
  int32_t next_bank;
  int16_t block[kSpuBlockSamples];
  int16_t history[3];     // oldest first: s[-3], s[-2], s[-1]
  int32_t sample_index;
  uint32_t pitch_counter;
  int16_t adpcm_old;
  int16_t adpcm_older;
  uint8_t block_flags;
  int16_t env_level;
  int32_t env_counter;
  uint8_t env_phase;      // 0 attack, 1 decay, 2 sustain, 3 release
};

struct SpuSampleBank {
  uint8_t* data;
  uint32_t length;
};

// Everything the SPU owns, one instance.
struct SpuCore {
  uint16_t regs[kSpuRegCount];
  SpuVoice voices[kSpuAllVoices];
  SpuSweepEnvelope sweep_main[2];
  SpuSweepEnvelope sweep_voice[kSpuAllVoices][2];
  uint32_t kon_latch, koff_latch, endx_latch;
  uint8_t irq_flag;
  uint32_t transfer_addr;
  uint32_t capture_pos;
  uint16_t noise_lfsr;
  int32_t noise_timer;
  uint32_t rev_cur;
  uint8_t rev_phase;
  int32_t rev_in_hold_l, rev_in_hold_r;
  int32_t rev_out_l, rev_out_r;
  uint32_t key_on_count;
  uint64_t render_frames, nonzero_frames;
  uint32_t peak, last_peak;
  // Mixer clock.
  uint64_t clock;
  int32_t clock_valid;
  int32_t catching_up;
  // Mod services.
  // Private voice registers, laid out like a hardware voice's eight words.
  uint16_t private_regs[kSpuPrivateVoiceCount][8];
  uint8_t private_modes[kSpuPrivateVoiceCount];
  int32_t private_enabled;
};

extern SpuCore spu_core;
extern uint8_t spu_ram[kSpuRamBytes];
extern SpuSampleBank spu_banks[kSpuSampleBankCount];

// Shared helpers (implemented in spu.cpp unless noted).
void spu_irq_check(uint32_t addr, uint32_t len);
void sweep_env_step(SpuSweepEnvelope* env, uint16_t reg);
void spu_adsr_step(SpuVoice* v, uint16_t adsr1, uint16_t adsr2);
void spu_decode_block(SpuVoice* v, const uint8_t* src16);
// Volume register write rule: bit 15 clear sets a fixed level, set selects sweep.
void spu_volume_write(SpuSweepEnvelope* env, uint16_t value);
// The level a volume register stands for this sample (sweep level or reg * 2).
int16_t spu_effective_volume(const SpuSweepEnvelope* env, uint16_t reg);
void spu_clock_set_from_lag(uint32_t lag);
uint32_t spu_clock_lag();
void spu_out_clear();

// spu_reverb.cpp
void reverb_step(int32_t in_l, int32_t in_r, int enable);
uint32_t spu_reverb_address(uint16_t reg, int32_t byte_offset);

// spu_mods.cpp
void spu_mods_reset();

// spu_shadow.cpp: the mixer writes one tap per running voice per frame.
struct SpuShadowVoiceTap {
  int16_t s[4];        // s[i-1], s[i], s[i+1], s[i+2], indices clamped to 0..27
  float frac;          // pitch counter / 4096
  uint16_t level;      // envelope level
  int16_t vol_l;       // effective volume halved
  int16_t vol_r;
  uint8_t valid;
};
struct SpuShadowFrameTail {
  int16_t main_l;      // effective main volume halved
  int16_t main_r;
  int32_t spu_enabled; // SPUCNT bit 15
};
struct SpuShadowFrame {
  SpuShadowVoiceTap voice[kSpuAllVoices];
  SpuShadowFrameTail tail;
};
SpuShadowFrame* spu_shadow_tap_buffer();
int spu_shadow_tap_count();
void spu_shadow_tap_begin(int frames);   // clears the chunk's tap area
// CD counters the shadow mixer's bypass test reads.
uint32_t spu_cd_queued_frames();
uint64_t spu_cd_pushed_frames();
