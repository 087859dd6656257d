// Sound processing unit: register file, voices, envelopes and the mixer.
//
// Models the console's SPU: 24 ADPCM voices (plus 24 private voices for
// mods, spu_mods.cpp) with Gaussian interpolation, ADSR and volume sweeps,
// the noise generator, CD audio input, capture buffers, the IRQ address
// test and sound-RAM transfers, mixing at 44100 Hz into a 16384-frame
// output ring that the host audio pump drains (audio_out.cpp).
//
// The mixer is lazy. spu_catch_up mixes the whole samples between the last
// mixed cycle (spu_core.clock) and the guest cycle count; every register access,
// transfer, CD push, snapshot and pump calls it first, so a register change
// takes effect exactly at the sample where the guest made it. The clock
// always advances in whole samples of 768 cycles.
//
// Emulation thread only, no locks. The per-sample path allocates nothing:
// chunks of at most 2048 frames reuse static work buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/device_table.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/platform/platform_memory.h"
#include "runtime/spu/spu_internal.h"

// Keeps the sound unit's registers, sound RAM and voices, and turns elapsed guest cycles into
// stereo frames. Register and transfer calls run spu_catch_up first, which hands whole samples to
// mix_chunk; only then do they change state. mix_chunk combines voices, CD input and reverb into
// s_block, passes the block through the shadow, overlay and trace hooks, and appends it to the
// output ring when the gate allows. spu_output_pop takes frames from that ring. Nearly everything
// here shares spu_core and spu_ram, and spu_init puts them back to their starting state.
SpuCore spu_core;
uint8_t spu_ram[kSpuRamBytes];
// Set to 1 when spu_cd_snapshot_read accepts a snapshot. Neither spu_init nor spu_cd_audio_reset
// clears it.
int g_spu_cd_restored = 0;

// The console's 512-entry interpolation table (hardware data).
static const int16_t spu_gauss_table[512] = {
  -1, -1, -1, -1, -1, -1, -1, -1,
  -1, -1, -1, -1, -1, -1, -1, -1,
  0, 0, 0, 0, 0, 0, 0, 1,
  1, 1, 1, 2, 2, 2, 3, 3,
  3, 4, 4, 5, 5, 6, 7, 7,
  8, 9, 9, 10, 11, 12, 13, 14,
  15, 16, 17, 18, 19, 21, 22, 24,
  25, 27, 28, 30, 32, 33, 35, 37,
  39, 41, 44, 46, 48, 51, 53, 56,
  58, 61, 64, 67, 70, 73, 77, 80,
  84, 87, 91, 95, 99, 103, 107, 111,
  116, 120, 125, 130, 135, 140, 145, 150,
  156, 161, 167, 173, 179, 186, 192, 199,
  205, 212, 219, 227, 234, 242, 250, 257,
  266, 274, 283, 291, 300, 309, 319, 328,
  338, 348, 358, 369, 379, 390, 401, 412,
  424, 436, 448, 460, 473, 485, 498, 512,
  525, 539, 553, 567, 582, 597, 612, 627,
  643, 659, 675, 692, 708, 726, 743, 761,
  779, 797, 816, 835, 854, 874, 894, 914,
  935, 956, 977, 999, 1020, 1043, 1066, 1089,
  1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
  1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508,
  1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
  1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031,
  2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
  2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
  2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
  3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427,
  3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
  3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315,
  4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
  4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
  5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
  5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475,
  6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
  7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735,
  7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
  8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
  9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
  9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542,
  10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
  11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045,
  12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
  12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
  13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
  14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104,
  15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
  15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592,
  16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
  17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
  18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
  18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295,
  19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
  19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439,
  20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
  21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
  21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
  21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148,
  22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
  22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662,
  22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
  22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
  22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
};

// ADPCM prediction filters (positive, negative coefficient / 64).
static const int32_t kAdpcmPos[5] = {0, 60, 115, 98, 122};
static const int32_t kAdpcmNeg[5] = {0, 0, -52, -55, -60};

// CD audio input ring.
static int16_t cd_ring[kSpuCdRingFrames][2];
// The write position equals the read position plus the count, modulo the ring size. The separate
// count tells a full ring from an empty one, where both positions are equal.
static uint32_t cd_read_pos, cd_write_pos, cd_frame_count;
static uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;

// Output ring.
static int16_t s_out[kSpuOutRingFrames][2];
// Index of the oldest unread frame. The write slot is derived as head plus count, wrapped with a
// mask, so the ring size must stay a power of two.
static uint32_t s_out_head;
static int32_t s_out_count;
// Counts frames overwritten before they were read. Clearing the ring or resetting the unit leaves
// this total alone.
static int64_t s_out_drops;

// Work buffers for one chunk.
static int16_t s_block[kSpuChunkFrames][2];
static int16_t s_voice_sum[kSpuChunkFrames][2];
static const int16_t s_silence[256][2] = {};

// Both hooks may be null, and spu_init keeps them. A gate result of 0 lets the mixed frames into
// the output ring; another value discards them after mixing.
static SpuOutputGateFn s_output_gate;
static SpuPcmOverlayFn s_pcm_overlay;

// SPU event ring, indexed by the sequence number. Cleared by resetting the
// count: entries past it are never handed out, so the 32 MB ring is not
// rewritten. Only the debug server reads it: it is allocated when the
// server starts, and until then nothing is recorded (a player's process
// carries none of it).
static SpuEvent* s_events;
static uint64_t s_event_seq;
static uint32_t s_event_frame;

static inline int32_t clamp16(int32_t v) {
  return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v);
}

// Neither RAM helper masks its address, so the caller must make sure that a + 1 still lies inside
// sound RAM.
static inline uint16_t ram_rd16(uint32_t a) {
  return (uint16_t)(spu_ram[a] | (spu_ram[a + 1] << 8));
}

static inline void ram_wr16(uint32_t a, uint16_t v) {
  spu_ram[a] = (uint8_t)v;
  spu_ram[a + 1] = (uint8_t)(v >> 8);
}

static inline uint16_t cnt() { return spu_core.regs[kRegSpucnt]; }

// Eight register words of voice v (hardware or private).
static inline const uint16_t* voice_regs(int v) {
  return v < (int)kSpuVoiceCount ? &spu_core.regs[v * 8] : spu_core.private_regs[v - kSpuVoiceCount];
}

static inline uint32_t reg32(uint32_t lo_index) {
  return spu_core.regs[lo_index] | ((uint32_t)spu_core.regs[lo_index + 1] << 16);
}

// --- Envelopes ---------------------------------------------------------------

struct EnvRate {
  // Signed amount added to the level when a step is due.
  int32_t step;
  // Added to the rate counter once per sample; a step is due when the sum reaches 0x8000. So
  // 0x8000 steps on each sample and 0x2000 on every fourth.
  int32_t inc;
};

// Rising rate: shared by the sweep increase, attack and sustain increase.
static EnvRate rate_increase(int r, bool expo, int32_t m) {
  EnvRate e;
  e.step = 7 - (r & 3);
  bool slow = expo && m >= 0x6000;
  if (r < 44) {
    // Fast rates enlarge the step instead of stepping more than once per sample. Rate 0 gives 7 <<
    // 11 = 14336, rate 43 gives 4 << 1 = 8.
    e.step <<= (47 - r) >> 2;
    e.inc = 0x8000;
    if (slow) {
      // An exponential rise runs at a quarter of its speed from 0x6000 up. At rates 40 to 43 the
      // step was doubled just once, so dividing it by 4 would lose a bit; half the step at half
      // the pace gives the same slope. Rate 41: 12 per sample becomes 6 every second sample.
      if (r < 40) {
        e.step >>= 2;
      } else {
        e.step >>= 1;
        e.inc = 0x4000;
      }
    }
  } else if (r < 48) {
    e.inc = slow ? 0x2000 : 0x8000;
  } else {
    // Rate 48 gives 0x4000, a step every second sample. From rate 108 the shift yields 0, which is
    // raised to 1, or one step per 32768 samples; rate 127 keeps 0 and holds the level.
    e.inc = 0x8000 >> ((r >> 2) - 11);
    if (slow) e.inc /= 4;
    if (e.inc == 0 && r != 127) e.inc = 1;
  }
  return e;
}

// Falling rate. never_rate is the one rate whose increment stays 0 (the
// envelope stops there); -1 when every rate keeps moving.
static EnvRate rate_decrease(int r, bool expo, int32_t m, int never_rate) {
  EnvRate e;
  e.step = (r & 3) - 8;
  // Multiplication is used because the step is negative, and left-shifting a negative value is
  // undefined before C++20.
  if (r < 44) e.step *= 1 << ((47 - r) >> 2);
  // Scaling by the level makes the fall slow down as it gets quieter: -8 at level 0x4000 becomes
  // -4. The right shift rounds downward, so even level 1 yields -1 and the fall still reaches
  // zero.
  if (expo) e.step = (e.step * m) >> 15;
  if (r < 48) {
    e.inc = 0x8000;
  } else {
    e.inc = 0x8000 >> ((r >> 2) - 11);
    if (e.inc == 0 && r != never_rate) e.inc = 1;
  }
  return e;
}

// Advance the rate counter; true when the step is due this sample.
static inline bool env_tick(int32_t* counter, int32_t inc) {
  // The counter stays below 0x8000 and inc is at most 0x8000, so the sum fits in 16 bits and
  // testing one bit catches the overflow. With inc 0x4000 the first sample stores 0x4000 and the
  // second is due.
  if ((*counter + inc) & 0x8000) {
    *counter = 0;
    return true;
  }
  *counter += inc;
  return false;
}

// Advances one volume sweep by one sample. The work is done on the magnitude and the sign is put
// back at the end, so increase and decrease mean louder and quieter in both polarities. A level
// whose sign disagrees with the register counts as 0. Callers use it for registers with bit 15
// set.
void sweep_env_step(SpuSweepEnvelope* env, uint16_t reg) {
  bool expo = reg & 0x4000;
  bool decrease = reg & 0x2000;
  bool negative = reg & 0x1000;
  int r = reg & 0x7F;
  int32_t m = negative ? -(int32_t)env->level : env->level;
  if (m > 0x7FFF) m = 0x7FFF;
  if (m < 0) m = 0;
  EnvRate e = decrease ? rate_decrease(r, expo, m, 127) : rate_increase(r, expo, m);
  if (env_tick(&env->counter, e.inc)) {
    m = m + e.step;
    if (m < 0) m = 0;
    if (m > 0x7FFF) m = 0x7FFF;
    env->level = (int16_t)(negative ? -m : m);
  }
}

// Decay is exponential at a rate from 0 to 60, which is too fast for the increment to reach 0;
// hence the -1.
static void adsr_decay(SpuVoice* v, uint16_t adsr1) {
  int r = ((adsr1 >> 4) & 0xF) * 4;
  EnvRate e = rate_decrease(r, true, v->env_level, -1);
  if (env_tick(&v->env_counter, e.inc)) {
    int32_t l = v->env_level + e.step;
    v->env_level = (int16_t)(l < 0 ? 0 : l);
    // The sustain threshold is (n + 1) * 0x800, so n = 3 gives 0x2000. For n = 15 it is 0x8000,
    // above the highest level, and the first decay step already ends the phase. It is tested only
    // after a step was applied.
    if ((uint16_t)v->env_level < (uint16_t)(((adsr1 & 0xF) + 1) * 0x800)) v->env_phase = 2;
  }
}

// Advances the envelope by one sample: phase 0 is attack, 1 decay, 2 sustain and the rest release.
// Sustain doesn't end by itself, even at level 0; key_off or an end block without repeat moves the
// voice on.
void spu_adsr_step(SpuVoice* v, uint16_t adsr1, uint16_t adsr2) {
  int32_t l = v->env_level;
  switch (v->env_phase) {
    case 0: {
      // The peak is noticed on the call after it was reached, and that same call already runs the
      // first decay sample.
      if (l == 0x7FFF) {
        v->env_phase = 1;
        adsr_decay(v, adsr1);
        break;
      }
      EnvRate e = rate_increase((adsr1 >> 8) & 0x7F, adsr1 & 0x8000, l);
      if (env_tick(&v->env_counter, e.inc)) {
        l += e.step;
        v->env_level = (int16_t)(l > 0x7FFF ? 0x7FFF : l);
      }
      break;
    }
    case 1:
      adsr_decay(v, adsr1);
      break;
    case 2: {
      int r = (adsr2 >> 6) & 0x7F;
      bool expo = adsr2 & 0x8000;
      if (adsr2 & 0x4000) {
        EnvRate e = rate_decrease(r, expo, l, 127);
        if (env_tick(&v->env_counter, e.inc)) {
          l += e.step;
          v->env_level = (int16_t)(l < 0 ? 0 : l);
        }
      } else {
        EnvRate e = rate_increase(r, expo, l);
        if (env_tick(&v->env_counter, e.inc)) {
          l += e.step;
          v->env_level = (int16_t)(l > 0x7FFF ? 0x7FFF : l);
        }
      }
      break;
    }
    default: {
      int r = (adsr2 & 0x1F) * 4;
      EnvRate e = rate_decrease(r, adsr2 & 0x20, l, 124);
      if (env_tick(&v->env_counter, e.inc)) {
        l += e.step;
        v->env_level = (int16_t)(l < 0 ? 0 : l);
      }
      // Tested on each release sample, not just when a step is due, so a voice whose level was
      // forced to 0 by its end block stops at once. Release rate 31 maps to 124, which holds the
      // level and keeps the voice on.
      if (v->env_level == 0) v->state = 0;
      break;
    }
  }
}

// Switching to sweep mode leaves the level alone, so the sweep starts from the volume already in
// force. Restarting the counter gives the new rate a full first period. Fixed 0x3FFF becomes
// 0x7FFE, and 0x4000 becomes -0x8000.
void spu_volume_write(SpuSweepEnvelope* env, uint16_t value) {
  // Fixed mode: the 15-bit volume doubled, so its bit 14 becomes the sign.
  if (!(value & 0x8000)) env->level = (int16_t)(uint16_t)(value << 1);
  env->counter = 0;
}

// In fixed mode the answer comes from the register itself; the stored level counts only when bit
// 15 is set.
int16_t spu_effective_volume(const SpuSweepEnvelope* env, uint16_t reg) {
  return (reg & 0x8000) ? env->level : (int16_t)(uint16_t)(reg << 1);
}

// --- Events and IRQ ------------------------------------------------------------

void spu_event_set_frame(uint32_t frame) { s_event_frame = frame; }

int spu_event_ring_allocate() {
  if (!s_events) {
    s_events = static_cast<SpuEvent*>(calloc(kSpuEventRingEntries, sizeof(SpuEvent)));
    // Written all through play from now on: committed at once, so the
    // resident size does not creep while it fills.
    if (s_events) plat_memory_commit(s_events, size_t(kSpuEventRingEntries) * sizeof(SpuEvent));
  }
  return s_events ? 1 : 0;
}

// Stores an event with the pitch, volume and ADSR words the voice has right now. The kinds used
// here are 1 key on, 2 key off, 3 end, 4 loop and 5 IRQ. A voice number outside the range, such as
// 0xFF for an IRQ, records zeros.
void spu_event_record(int kind, int voice, uint32_t arg) {
  if (!s_events) return;
  SpuEvent* e = &s_events[s_event_seq & (kSpuEventRingEntries - 1)];
  e->seq = s_event_seq;
  e->frame = s_event_frame;
  e->kind = (uint8_t)kind;
  e->voice = (uint8_t)voice;
  e->arg = arg;
  if (voice >= 0 && voice < (int)kSpuAllVoices) {
    const uint16_t* r = voice_regs(voice);
    e->pitch = r[2];
    e->adsr = r[4] | ((uint32_t)r[5] << 16);
    e->vol_left = r[0];
    e->vol_right = r[1];
  } else {
    e->pitch = 0;
    e->adsr = 0;
    e->vol_left = 0;
    e->vol_right = 0;
  }
  s_event_seq++;
}

uint64_t spu_event_total() { return s_event_seq; }

// Copies the newest n events, oldest first. With 10 recorded and n = 4 the result holds sequence
// numbers 6 to 9.
size_t spu_event_get(SpuEvent* out, size_t n) {
  if (!out || !s_events) return 0;
  uint64_t avail = s_event_seq < kSpuEventRingEntries ? s_event_seq : kSpuEventRingEntries;
  if (n > avail) n = (size_t)avail;
  uint64_t first = s_event_seq - n;
  for (size_t i = 0; i < n; i++) out[i] = s_events[(first + i) & (kSpuEventRingEntries - 1)];
  return n;
}

void spu_event_reset() { s_event_seq = 0; }

// Compares in units of 8 bytes, the resolution of the IRQ address register: 16 bytes at 0x1000
// cover units 0x200 and 0x201. Callers test the enable bit and pass an address already inside
// sound RAM. Once irq_flag is set, further hits raise nothing until a SPUCNT write with the enable
// bit clear, or spu_init, lowers it.
void spu_irq_check(uint32_t addr, uint32_t len) {
  if (len == 0) return;
  uint32_t first = addr >> 3;
  uint32_t last = ((addr & kSpuAddrMask) + len - 1) >> 3;
  uint16_t irq_unit = spu_core.regs[kRegIrqAddr];
  for (uint32_t u = first; u <= last; u++) {
    if ((uint16_t)u != irq_unit) continue;
    if (!spu_core.irq_flag) {
      spu_core.irq_flag = 1;
      psx_irq_raise(kIrqSpu, u * 8);
      spu_event_record(5, 0xFF, u * 8);
    }
    return;
  }
}

// --- Voices ----------------------------------------------------------------------

static void key_on(uint32_t mask) {
  for (int v = 0; v < (int)kSpuVoiceCount; v++) {
    if (!(mask & (1u << v))) continue;
    SpuVoice* vc = &spu_core.voices[v];
    const uint16_t* r = voice_regs(v);
    // The bank must be read before the memset, which wipes next_bank as well. A bank chosen for a
    // voice therefore applies to one key-on, and the next falls back to 0, sound RAM.
    int32_t bank = vc->next_bank;
    memset(vc, 0, sizeof(*vc));
    vc->state = 1;
    vc->bank = bank;
    // An index past the block makes the next mixed sample fetch the first block. The cleared
    // block_flags send that fetch to cur_addr rather than to the repeat address.
    vc->sample_index = kSpuBlockSamples;
    vc->env_phase = 0;
    vc->cur_addr = (int32_t)(((uint32_t)r[3] * 8) & kSpuBlockMask);
    vc->repeat_addr = (int32_t)(((uint32_t)r[7] * 8) & kSpuBlockMask);
    spu_core.endx_latch &= ~(1u << v);
    spu_core.key_on_count++;
    spu_event_record(1, v, (uint32_t)vc->cur_addr);
  }
}

static void key_off(uint32_t mask) {
  for (int v = 0; v < (int)kSpuVoiceCount; v++) {
    if (!(mask & (1u << v))) continue;
    SpuVoice* vc = &spu_core.voices[v];
    // A stopped voice is skipped, so it neither records an event nor enters release.
    if (vc->state == 0) continue;
    spu_event_record(2, v, (uint32_t)vc->cur_addr);
    vc->env_phase = 3;
    // Release begins at the current level, with a fresh counter so that time left over from the
    // previous phase doesn't shorten its first step.
    vc->env_counter = 0;
  }
}

void spu_decode_block(SpuVoice* v, const uint8_t* src) {
  int shift = src[0] & 0xF;
  if (shift > 12) shift = 12;
  int filter = src[0] >> 4;
  // The header nibble can go up to 15 while the tables have five entries; higher values predict
  // nothing.
  int32_t pos = filter < 5 ? kAdpcmPos[filter] : 0;
  int32_t neg = filter < 5 ? kAdpcmNeg[filter] : 0;
  // The interpolator looks back three samples, so the tail of the previous block is saved before
  // the loop overwrites it.
  v->history[0] = v->block[25];
  v->history[1] = v->block[26];
  v->history[2] = v->block[27];
  int32_t old = v->adpcm_old, older = v->adpcm_older;
  for (int i = 0; i < (int)kSpuBlockSamples; i++) {
    int nib = (src[2 + (i >> 1)] >> ((i & 1) * 4)) & 0xF;
    // The nibble is placed in the top four bits so that the cast gives it a sign, then scaled
    // down: 9 with shift 4 is -28672 >> 4 = -1792.
    int32_t t = (int32_t)(int16_t)(uint16_t)(nib << 12) >> shift;
    // Adding 32 rounds the division by 64. With filter 1, old = 1000 and older = 0 the prediction
    // is 60032 >> 6 = 938. The clamped result feeds the next prediction, so the limit is part of
    // the decoding and can't be moved to the output.
    int32_t s = clamp16(t + ((older * neg + 32 + old * pos) >> 6));
    v->block[i] = (int16_t)s;
    older = old;
    old = s;
  }
  v->adpcm_old = (int16_t)old;
  v->adpcm_older = (int16_t)older;
}

// A bank block that cannot be read plays as silence and ends the voice.
static const uint8_t kSilentEndBlock[16] = {0, 1};

static void voice_fetch(int vi) {
  // Loads the block that follows the one just played. block_flags still belongs to the finished
  // block, so its end bit decides here whether to continue at the next address or at the repeat
  // address.
  SpuVoice* v = &spu_core.voices[vi];
  bool hw = vi < (int)kSpuVoiceCount;
  uint32_t addr;
  if (v->block_flags & 1) {
    addr = (uint32_t)v->repeat_addr & kSpuAddrMask;
    if (!(v->block_flags & 2)) {
      // An end without the repeat bit silences the voice before the new block is heard. The
      // following spu_adsr_step sees release at level 0 and clears state.
      v->env_phase = 3;
      v->env_level = 0;
      v->env_counter = 0;
      // Stopped hardware voices keep fetching while their pitch runs, so the state test stops them
      // from filling the event ring.
      if (v->state) spu_event_record(3, vi, (uint32_t)v->repeat_addr);
    } else if (v->state) {
      spu_event_record(4, vi, (uint32_t)v->repeat_addr);
    }
  } else {
    addr = (uint32_t)v->cur_addr & kSpuAddrMask;
  }
  uint32_t next = (addr + 16) & kSpuAddrMask;
  const uint8_t* src;
  if (v->bank == 0) {
    // Only fetches from sound RAM can hit the IRQ address; banks are a separate memory.
    if (cnt() & kCntIrqEnable) spu_irq_check(addr, 16);
    src = &spu_ram[addr];   // addr <= 0x7FFFF and a multiple of 16 at key-on
    if (addr > kSpuRamBytes - 16) src = kSilentEndBlock;
  } else {
    const SpuSampleBank* b = &spu_banks[v->bank & 31];
    if (b->data && b->length >= 16 && addr <= b->length - 16)
      src = b->data + addr;
    else
      src = kSilentEndBlock;
  }
  spu_decode_block(v, src);
  uint8_t flags = src[1];
  // A block marked as loop start becomes the repeat address, and for hardware voices the register
  // follows, so the guest reads back the new value. This replaces an address the guest wrote
  // earlier.
  if (flags & 4) {
    v->repeat_addr = (int32_t)addr;
    if (hw) spu_core.regs[vi * 8 + 7] = (uint16_t)(addr >> 3);
  }
  // The end bit is latched when the block is loaded, before its 28 samples are played. key_on
  // clears it.
  if ((flags & 1) && hw) spu_core.endx_latch |= 1u << vi;
  v->sample_index = 0;
  v->cur_addr = (int32_t)next;
  v->block_flags = flags;
}

// Indexes -3 to -1 reach into the saved tail of the previous block: -1 is history[2], its last
// sample.
static inline int32_t voice_sample_at(const SpuVoice* v, int j) {
  return j >= 0 ? v->block[j] : v->history[3 + j];
}

static inline int32_t gauss_interp(const SpuVoice* v) {
  int i = v->sample_index;
  // Bits 4 to 11 of the pitch counter choose one of 256 positions between two samples. At position
  // 0 the weights are 4807, 22963, 4871 and -1, which add up to 32640, so the gain stays just
  // under 1 and the sum fits in 32 bits.
  int p = (v->pitch_counter >> 4) & 0xFF;
  int32_t sum = spu_gauss_table[0xFF - p] * voice_sample_at(v, i - 3) +
                spu_gauss_table[0x1FF - p] * voice_sample_at(v, i - 2) +
                spu_gauss_table[0x100 + p] * voice_sample_at(v, i - 1) +
                spu_gauss_table[p] * voice_sample_at(v, i);
  return (int16_t)(sum >> 15);
}

static inline void shadow_tap_voice(SpuShadowVoiceTap* t, const SpuVoice* v, int16_t vl, int16_t vr) {
  // The tap takes four neighbouring samples from the current block alone. At its edges the index
  // is clamped, so the edge sample is repeated instead of reading the history or the next block.
  int i = v->sample_index > 27 ? 27 : v->sample_index;
  for (int k = 0; k < 4; k++) {
    int j = i - 1 + k;
    if (j < 0) j = 0;
    if (j > 27) j = 27;
    t->s[k] = v->block[j];
  }
  t->frac = (float)v->pitch_counter / 4096.0f;
  t->level = (uint16_t)v->env_level;
  t->vol_l = (int16_t)(vl / 2);
  t->vol_r = (int16_t)(vr / 2);
  t->valid = 1;
}

// --- Mixer ---------------------------------------------------------------------

struct MixAcc {
  int32_t sum_l, sum_r;
  int32_t rev_l, rev_r;
};

// One voice for one sample: fetch, sample, envelope, pitch advance, volumes.
// Returns the voice's sample (after the envelope) for the capture buffers.
static inline int32_t mix_one_voice(int vi, bool noise, bool rev_send, MixAcc* acc,
                                    SpuShadowVoiceTap* tap) {
  SpuVoice* v = &spu_core.voices[vi];
  const uint16_t* r = voice_regs(vi);
  // This comes before the state test, so a stopped hardware voice also loads blocks, with their
  // IRQ checks and end bits.
  if (v->sample_index >= (int32_t)kSpuBlockSamples) voice_fetch(vi);
  int32_t sample = 0;
  bool on = v->state != 0;
  if (on) {
    if (noise) {
      // Noise replaces the interpolated sample but keeps the envelope. The pitch counter below
      // still advances, so the voice goes on walking through its blocks.
      sample = ((int32_t)(int16_t)spu_core.noise_lfsr * v->env_level) >> 15;
    } else {
      sample = clamp16((gauss_interp(v) * v->env_level) >> 15);
    }
  }
  int16_t vl = spu_effective_volume(&spu_core.sweep_voice[vi][0], r[0]);
  int16_t vr = spu_effective_volume(&spu_core.sweep_voice[vi][1], r[1]);
  if (on && tap) shadow_tap_voice(tap, v, vl, vr);
  // The envelope moves after its level was used. The first sample after a key-on is therefore
  // mixed at level 0.
  if (on) spu_adsr_step(v, r[4], r[5]);
  // A step of 0x1000 is one source sample per output sample, and 0x800 plays an octave lower. The
  // mask limits the step to just under four source samples.
  v->pitch_counter += r[2] & 0x3FFF;
  // The walk stops at the end of the block. Whole steps not yet taken stay in the counter and are
  // used up after the next block is loaded.
  while ((v->pitch_counter & ~0xFFFu) && v->sample_index < (int32_t)kSpuBlockSamples) {
    v->pitch_counter -= 0x1000;
    v->sample_index++;
  }
  if (sample != 0) {
    int32_t l = (sample * vl) >> 15;
    int32_t rr = (sample * vr) >> 15;
    acc->sum_l += l;
    acc->sum_r += rr;
    if (rev_send) {
      acc->rev_l += l;
      acc->rev_r += rr;
    }
  }
  return sample;
}

static inline void capture_sample(uint32_t offset, int32_t sample) {
  // Four buffers of 0x400 bytes start at sound RAM address 0 and share one position, which wraps
  // after 512 samples. Capture writes test the IRQ address like other RAM accesses.
  uint32_t a = (spu_core.capture_pos + offset) & kSpuAddrMask;
  if (cnt() & kCntIrqEnable) spu_irq_check(a, 2);
  ram_wr16(a, (uint16_t)(int16_t)sample);
}

static inline void noise_step(uint16_t c) {
  spu_core.noise_timer -= ((c >> 8) & 3) + 4;
  if (spu_core.noise_timer < 0) {
    uint16_t l = spu_core.noise_lfsr;
    uint16_t fb = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1;
    // The new low bit is the inverted parity of the four taps. Because of the inversion the
    // register leaves 0, the value spu_init gives it; a plain XOR would stay there.
    spu_core.noise_lfsr = (uint16_t)((l << 1) | (~fb & 1));
    int32_t period = 0x20000 >> ((c >> 10) & 0xF);
    spu_core.noise_timer += period;
    // The shortest period is 0x20000 >> 15 = 4, but the timer can drop by 7 in one sample. From 0
    // it goes to -7, one period brings -3 and the second brings 1.
    if (spu_core.noise_timer < 0) spu_core.noise_timer += period;
  }
}

static bool any_voice_running() {
  for (int v = 0; v < (int)kSpuVoiceCount; v++) {
    const SpuVoice* vc = &spu_core.voices[v];
    // A stopped voice still counts if its pitch is nonzero or a fetch is pending, since it would
    // load blocks that can raise IRQs and set end bits. Only when none of this applies may the
    // chunk skip the voice work.
    if (vc->state || spu_core.regs[v * 8 + 2] != 0 || vc->sample_index == (int32_t)kSpuBlockSamples)
      return true;
  }
  if (spu_core.private_enabled) {
    for (int v = kSpuVoiceCount; v < (int)kSpuAllVoices; v++)
      if (spu_core.voices[v].state) return true;
  }
  return false;
}

static void out_append(const int16_t (*frames)[2], int k) {
  for (int i = 0; i < k; i++) {
    uint32_t slot;
    // A full ring overwrites its oldest frame and moves the head on, so the count stays at its
    // maximum and the newest audio is kept.
    if (s_out_count < (int32_t)kSpuOutRingFrames) {
      slot = (s_out_head + (uint32_t)s_out_count) & (kSpuOutRingFrames - 1);
      s_out_count++;
    } else {
      slot = s_out_head;
      s_out_head = (s_out_head + 1) & (kSpuOutRingFrames - 1);
      s_out_drops++;
    }
    s_out[slot][0] = frames[i][0];
    s_out[slot][1] = frames[i][1];
  }
}

static void mix_chunk(int k, bool emit) {
  // The control word and voice masks are read once per chunk. This holds because spu_write catches
  // up before it stores, so a guest write can't fall inside a chunk.
  const uint16_t c = cnt();
  const int32_t cd_vol_l = (int16_t)spu_core.regs[kRegCdVolL];
  const int32_t cd_vol_r = (int16_t)spu_core.regs[kRegCdVolR];
  const uint32_t eon = reg32(kRegEonLo);
  const uint32_t non = reg32(kRegNonLo);
  const bool priv = spu_core.private_enabled != 0;
  const bool shadow = spu_shadow_enabled();
  SpuShadowFrame* taps = nullptr;
  if (shadow) {
    spu_shadow_tap_begin(k);
    taps = spu_shadow_tap_buffer();
  }
  int32_t chunk_peak = 0;
  bool voices_tapped = false;

  // With the unit disabled the chunk is silence and its state stands still: voices, sweeps, noise,
  // reverb, capture position and queued CD frames don't move. The silent frames still go through
  // the hooks and into the output ring, so timing is unaffected.
  if (!(c & kCntEnable)) {
    memset(s_block, 0, sizeof(int16_t) * 2 * (size_t)k);
    if (taps)
      for (int i = 0; i < k; i++) taps[i].tail.spu_enabled = 0;
  } else {
    const bool full = any_voice_running();
    voices_tapped = full;
    for (int i = 0; i < k; i++) {
      SpuShadowFrame* tf = taps ? &taps[i] : nullptr;
      // 1. Main volume: the level before this sample's sweep step.
      int32_t main[2];
      for (int s = 0; s < 2; s++) {
        uint16_t reg = spu_core.regs[kRegMainVolL + s];
        SpuSweepEnvelope* env = &spu_core.sweep_main[s];
        main[s] = spu_effective_volume(env, reg);
        if (reg & 0x8000) sweep_env_step(env, reg);
      }
      if (tf) {
        tf->tail.main_l = (int16_t)(main[0] / 2);
        tf->tail.main_r = (int16_t)(main[1] / 2);
        tf->tail.spu_enabled = 1;
      }
      MixAcc acc = {0, 0, 0, 0};
      int32_t cap_v1 = 0, cap_v3 = 0;
      if (full) {
        // 2. Voice volume sweeps.
        int nv = priv ? (int)kSpuAllVoices : (int)kSpuVoiceCount;
        for (int v = 0; v < nv; v++) {
          const uint16_t* r = voice_regs(v);
          if (r[0] & 0x8000) sweep_env_step(&spu_core.sweep_voice[v][0], r[0]);
          if (r[1] & 0x8000) sweep_env_step(&spu_core.sweep_voice[v][1], r[1]);
        }
        // 3. Hardware voices.
        for (int v = 0; v < (int)kSpuVoiceCount; v++) {
          int32_t smp = mix_one_voice(v, (non >> v) & 1, (eon >> v) & 1, &acc,
                                      tf ? &tf->voice[v] : nullptr);
          // Voices 1 and 3 are captured after their envelope but before their left and right
          // volumes.
          if (v == 1) cap_v1 = smp;
          if (v == 3) cap_v3 = smp;
        }
        // 4. Private voices.
        if (priv) {
          for (int v = kSpuVoiceCount; v < (int)kSpuAllVoices; v++) {
            // Unlike hardware voices, a stopped private voice is skipped entirely and loads no
            // blocks.
            if (!spu_core.voices[v].state) continue;
            uint8_t mode = spu_core.private_modes[v - kSpuVoiceCount];
            mix_one_voice(v, mode & 1, mode & 2, &acc, tf ? &tf->voice[v] : nullptr);
          }
        }
      }
      // 5. Voice-sum tap.
      s_voice_sum[i][0] = (int16_t)clamp16(acc.sum_l);
      s_voice_sum[i][1] = (int16_t)clamp16(acc.sum_r);
      int32_t mix_l = acc.sum_l, mix_r = acc.sum_r;
      // 6. CD input: a queued frame is consumed even when CD audio is off.
      int32_t cd_l = 0, cd_r = 0;
      if (cd_frame_count > 0) {
        cd_l = cd_ring[cd_read_pos][0];
        cd_r = cd_ring[cd_read_pos][1];
        cd_read_pos = cd_read_pos + 1 == kSpuCdRingFrames ? 0 : cd_read_pos + 1;
        cd_frame_count--;
        if (c & kCntCdEnable) {
          int32_t l = (cd_l * cd_vol_l) >> 15;
          int32_t r = (cd_r * cd_vol_r) >> 15;
          mix_l += l;
          mix_r += r;
          if (c & kCntCdReverb) {
            acc.rev_l += l;
            acc.rev_r += r;
          }
        }
      } else if ((c & kCntCdEnable) && cd_push_frames != 0) {
        // An empty queue counts as underflow only once something was pushed since the last reset,
        // so a game without CD audio doesn't run the counter up.
        cd_underflow_frames++;
      }
      // 7. Capture buffers.
      capture_sample(0x000, cd_l);
      capture_sample(0x400, cd_r);
      capture_sample(0x800, cap_v1);
      capture_sample(0xC00, cap_v3);
      spu_core.capture_pos = (spu_core.capture_pos + 2) & 0x3FF;
      // 8. Noise generator.
      noise_step(c);
      // 9. Reverb at half rate.
      int32_t rev_l, rev_r;
      // Reverb runs on every second sample. The first of a pair stores its input and repeats the
      // last reverb output; the second averages both inputs, runs reverb_step and emits the
      // midpoint of the old and new outputs. Outputs moving from 100 to 200 are heard as 100, 150,
      // 200.
      if (spu_core.rev_phase == 0) {
        spu_core.rev_in_hold_l = acc.rev_l;
        spu_core.rev_in_hold_r = acc.rev_r;
        spu_core.rev_phase = 1;
        rev_l = spu_core.rev_out_l;
        rev_r = spu_core.rev_out_r;
      } else {
        int32_t in_l = clamp16((acc.rev_l + spu_core.rev_in_hold_l) >> 1);
        int32_t in_r = clamp16((acc.rev_r + spu_core.rev_in_hold_r) >> 1);
        int32_t prev_l = spu_core.rev_out_l, prev_r = spu_core.rev_out_r;
        reverb_step(in_l, in_r, (c & kCntReverbMaster) ? 1 : 0);
        spu_core.rev_phase = 0;
        rev_l = (prev_l + spu_core.rev_out_l) >> 1;
        rev_r = (prev_r + spu_core.rev_out_r) >> 1;
      }
      // 10. Output.
      int32_t out_l = (clamp16(mix_l + rev_l) * main[0]) >> 15;
      int32_t out_r = (clamp16(mix_r + rev_r) * main[1]) >> 15;
      // Only the positive side can overflow: -32768 times a main volume of -32768, shifted by 15,
      // gives 32768. Without the limit the cast would turn it into full negative scale.
      if (out_l > 0x7FFF) out_l = 0x7FFF;
      if (out_r > 0x7FFF) out_r = 0x7FFF;
      s_block[i][0] = (int16_t)out_l;
      s_block[i][1] = (int16_t)out_r;
      // 11. Statistics.
      if (out_l || out_r) spu_core.nonzero_frames++;
      int32_t al = out_l < 0 ? -out_l : out_l;
      int32_t ar = out_r < 0 ? -out_r : out_r;
      if (al > chunk_peak) chunk_peak = al;
      if (ar > chunk_peak) chunk_peak = ar;
    }
  }

  spu_core.render_frames += (uint64_t)k;
  spu_core.last_peak = (uint32_t)chunk_peak;
  if (spu_core.last_peak > spu_core.peak) spu_core.peak = spu_core.last_peak;
  if (voices_tapped) {
    // Tap 3 receives k frames in either case, so its total keeps pace with tap 0. When the voices
    // were skipped, s_voice_sum may hold old data, and zeros are sent in pieces of up to 256
    // frames.
    audio_trace_pcm(3, &s_voice_sum[0][0], k);
  } else {
    for (int done = 0; done < k; done += 256) audio_trace_pcm(3, &s_silence[0][0], k - done < 256 ? k - done : 256);
  }
  spu_shadow_process(&s_block[0][0], k);
  // Shadow processing and the overlay run before tap 0 and the output ring, so whatever they write
  // into the block reaches both.
  if (s_pcm_overlay) s_pcm_overlay(&s_block[0][0], k);
  audio_trace_pcm(0, &s_block[0][0], k);
  if (emit) out_append(s_block, k);
}

void spu_catch_up() {
  uint64_t now = psx_get_cycle_count();
  // The first call after a reset just adopts the current cycle; mixing from 0 would produce the
  // whole time since the counter started.
  if (!spu_core.clock_valid) {
    spu_core.clock = now;
    spu_core.clock_valid = 1;
    return;
  }
  // If the cycle count went backwards there is nothing to mix, and the unsigned subtraction below
  // would give a huge number, so the clock is moved to now.
  if (now < spu_core.clock) {
    spu_core.clock = now;
    return;
  }
  if (now - spu_core.clock < kSpuCyclesPerSample) return;
  // Code reached from inside the mixer may call back in here; the flag makes such a nested call
  // return without mixing.
  if (spu_core.catching_up) return;
  spu_core.catching_up = 1;
  // Whole samples only. At 2000 cycles past the clock, n is 2, the clock moves by 1536 and the
  // remaining 464 cycles count towards the next call.
  uint64_t n = (now - spu_core.clock) / kSpuCyclesPerSample;
  uint64_t start = spu_core.clock;
  spu_core.clock += n * kSpuCyclesPerSample;
  bool emit = true;
  // The gate is asked once for the whole span, and its answer covers all chunks below. A closed
  // gate discards just the output; voices, IRQs and CD input still advance.
  if (s_output_gate) emit = s_output_gate(start, (uint32_t)(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n)) == 0;
  while (n > 0) {
    int k = n > kSpuChunkFrames ? (int)kSpuChunkFrames : (int)n;
    mix_chunk(k, emit);
    n -= (uint64_t)k;
  }
  spu_core.catching_up = 0;
}

uint32_t spu_clock_lag() {
  uint64_t now = psx_get_cycle_count();
  if (!spu_core.clock_valid || now < spu_core.clock) return 0;
  return (uint32_t)(now - spu_core.clock);
}

// Restores the distance reported by spu_clock_lag. The remainder keeps the position within a
// sample, so a lag of 464 gives now - 464, while whole samples in a larger lag are dropped rather
// than mixed.
void spu_clock_set_from_lag(uint32_t lag) {
  uint64_t now = psx_get_cycle_count();
  uint64_t l = lag % kSpuCyclesPerSample;
  spu_core.clock = now < l ? now : now - l;
  spu_core.clock_valid = 1;
}

// --- CD audio input --------------------------------------------------------

void spu_cd_audio_push(const int16_t* frames, int count) {
  // Time up to this cycle is mixed first, so earlier samples can't consume frames that arrive now.
  spu_catch_up();
  if (!frames || count <= 0) return;
  uint32_t c = (uint32_t)count;
  // A push larger than the ring keeps its last frames. The skipped ones count as overflow and
  // aren't included in cd_push_frames.
  if (c > kSpuCdRingFrames) {
    cd_overflow_frames += c - kSpuCdRingFrames;
    frames += (size_t)(c - kSpuCdRingFrames) * 2;
    c = kSpuCdRingFrames;
  }
  if (cd_frame_count + c > kSpuCdRingFrames) {
    // Room is made by dropping the oldest queued frames, exactly as many as don't fit.
    uint32_t excess = cd_frame_count + c - kSpuCdRingFrames;
    cd_read_pos = (cd_read_pos + excess) % kSpuCdRingFrames;
    cd_frame_count -= excess;
    cd_overflow_frames += excess;
  }
  for (uint32_t i = 0; i < c; i++) {
    cd_ring[cd_write_pos][0] = frames[i * 2];
    cd_ring[cd_write_pos][1] = frames[i * 2 + 1];
    cd_write_pos = cd_write_pos + 1 == kSpuCdRingFrames ? 0 : cd_write_pos + 1;
  }
  cd_frame_count += c;
  cd_push_frames += c;
  audio_trace_pcm(1, frames, (int)c);
  audio_trace_event(7, (uint32_t)psx_get_cycle_count(), cd_frame_count);
}

void spu_cd_audio_reset() {
  memset(cd_ring, 0, sizeof(cd_ring));
  cd_read_pos = cd_write_pos = cd_frame_count = 0;
  // Zeroing the push count also stops underflow counting until the next push.
  cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

uint32_t spu_cd_queued_frames() { return cd_frame_count; }
uint64_t spu_cd_pushed_frames() { return cd_push_frames; }

size_t spu_cd_snapshot_bytes() { return 4 + 4 * (size_t)cd_frame_count; }

// Writes the frame count and then the frames, oldest first, low byte first, so the data doesn't
// depend on where the ring stood. buf must have room for spu_cd_snapshot_bytes(), taken with no
// push or mixing in between: two queued frames need 12 bytes.
void spu_cd_snapshot_write(uint8_t* buf) {
  if (!buf) return;
  uint32_t n = cd_frame_count;
  buf[0] = (uint8_t)n;
  buf[1] = (uint8_t)(n >> 8);
  buf[2] = (uint8_t)(n >> 16);
  buf[3] = (uint8_t)(n >> 24);
  uint32_t pos = cd_read_pos;
  uint8_t* p = buf + 4;
  for (uint32_t i = 0; i < n; i++) {
    for (int s = 0; s < 2; s++) {
      uint16_t v = (uint16_t)cd_ring[pos][s];
      *p++ = (uint8_t)v;
      *p++ = (uint8_t)(v >> 8);
    }
    pos = pos + 1 == kSpuCdRingFrames ? 0 : pos + 1;
  }
}

int spu_cd_snapshot_read(const uint8_t* data, size_t len) {
  if (!data || len < 4) return 0;
  uint32_t n = data[0] | (data[1] << 8) | (data[2] << 16) | ((uint32_t)data[3] << 24);
  // Count and length are checked before the ring is touched, so rejected data leaves the queue as
  // it was.
  if (n > kSpuCdRingFrames || len != 4 + 4 * (size_t)n) return 0;
  const uint8_t* p = data + 4;
  for (uint32_t i = 0; i < n; i++, p += 4) {
    cd_ring[i][0] = (int16_t)(uint16_t)(p[0] | (p[1] << 8));
    cd_ring[i][1] = (int16_t)(uint16_t)(p[2] | (p[3] << 8));
  }
  cd_read_pos = 0;
  cd_frame_count = n;
  // A full snapshot wraps to 0 here, which keeps the index inside the ring.
  cd_write_pos = n % kSpuCdRingFrames;
  g_spu_cd_restored = 1;
  return 1;
}

// --- Output ring ---------------------------------------------------------------

int spu_output_available() { return s_out_count; }

// Hands over at most count frames and returns how many there were; the rest of dst isn't filled.
// It doesn't mix, so a caller wanting audio up to the present runs spu_catch_up first.
int spu_output_pop(int16_t* dst, int count) {
  if (!dst || count <= 0) return 0;
  int n = count < s_out_count ? count : s_out_count;
  for (int i = 0; i < n; i++) {
    dst[i * 2] = s_out[s_out_head][0];
    dst[i * 2 + 1] = s_out[s_out_head][1];
    s_out_head = (s_out_head + 1) & (kSpuOutRingFrames - 1);
  }
  s_out_count -= n;
  return n;
}

void spu_output_drop(int count) {
  if (count <= 0) return;
  int n = count < s_out_count ? count : s_out_count;
  s_out_head = (s_out_head + (uint32_t)n) & (kSpuOutRingFrames - 1);
  s_out_count -= n;
}

void spu_out_clear() {
  s_out_head = 0;
  s_out_count = 0;
}

void spu_output_flush() { spu_out_clear(); }
int64_t spu_output_overflow_drops() { return s_out_drops; }
void spu_set_output_gate(SpuOutputGateFn fn) { s_output_gate = fn; }
void spu_set_pcm_overlay(SpuPcmOverlayFn fn) { s_pcm_overlay = fn; }

// --- Reset -------------------------------------------------------------------------

void spu_init() {
  spu_attach_to_core();
  spu_mods_reset();   // new bank epoch, banks freed, private voices cleared
  memset(spu_ram, 0, sizeof(spu_ram));
  memset(spu_core.regs, 0, sizeof(spu_core.regs));
  memset(spu_core.voices, 0, sizeof(spu_core.voices));
  spu_event_reset();
  spu_core.transfer_addr = 0;
  spu_core.key_on_count = 0;
  spu_core.render_frames = spu_core.nonzero_frames = 0;
  spu_core.peak = spu_core.last_peak = 0;
  spu_core.endx_latch = spu_core.kon_latch = spu_core.koff_latch = 0;
  spu_core.irq_flag = 0;
  spu_core.noise_lfsr = 0;
  spu_core.noise_timer = 0;
  spu_core.rev_cur = 0;
  spu_core.rev_phase = 0;
  spu_core.rev_in_hold_l = spu_core.rev_in_hold_r = 0;
  spu_core.rev_out_l = spu_core.rev_out_r = 0;
  spu_core.capture_pos = 0;
  memset(spu_core.sweep_main, 0, sizeof(spu_core.sweep_main));
  memset(spu_core.sweep_voice, 0, sizeof(spu_core.sweep_voice));
  spu_cd_audio_reset();
  spu_shadow_reset();
  spu_core.clock = 0;
  // Invalidating the clock makes the next spu_catch_up start from the current cycle instead of
  // mixing everything since cycle 0.
  spu_core.clock_valid = 0;
  spu_core.catching_up = 0;
  spu_out_clear();
}

void spu_reset() { spu_init(); }

// --- Transfers ---------------------------------------------------------------------

static void fifo_write(uint16_t v) {
  // The catch-up has already happened in spu_write, the caller. The address tested is the one
  // about to be written, before it advances.
  if (cnt() & kCntIrqEnable) spu_irq_check(spu_core.transfer_addr, 2);
  if (spu_core.transfer_addr + 1 <= kSpuAddrMask) ram_wr16(spu_core.transfer_addr, v);
  spu_core.transfer_addr = (spu_core.transfer_addr + 2) & kSpuAddrMask;
}

void spu_dma_write(uint32_t word) {
  spu_catch_up();
  uint32_t a = spu_core.transfer_addr;
  // The IRQ test covers the four bytes even if the word is then dropped.
  if (cnt() & kCntIrqEnable) spu_irq_check(a, 4);
  // A word that would pass the end of sound RAM is dropped; the address
  // still advances and wraps to 0.
  if (a + 3 <= kSpuAddrMask) {
    ram_wr16(a, (uint16_t)word);
    ram_wr16(a + 2, (uint16_t)(word >> 16));
  }
  spu_core.transfer_addr = (a + 4) & kSpuAddrMask;
}

uint32_t spu_dma_read() {
  spu_catch_up();
  uint32_t a = spu_core.transfer_addr;
  if (cnt() & kCntIrqEnable) spu_irq_check(a, 4);
  // A read that would run past the end of sound RAM returns 0, and the address advances just the
  // same.
  uint32_t w = 0;
  if (a + 3 <= kSpuAddrMask) w = ram_rd16(a) | ((uint32_t)ram_rd16(a + 2) << 16);
  spu_core.transfer_addr = (a + 4) & kSpuAddrMask;
  return w;
}

int spu_dma_ready() { return 1; }

// Accesses through this pointer bypass the catch-up and the IRQ test, so a write may change audio
// for time not mixed yet.
uint8_t* spu_get_ram() { return spu_ram; }
uint8_t* spu_get_ram_ptr() { return spu_ram; }
uint32_t spu_get_ram_bytes() { return kSpuRamBytes; }

// Copies without catching up or testing the IRQ address. A range running past the end is
// shortened, and the return value is the number of bytes copied.
size_t spu_ram_peek(uint32_t pos, void* dst, size_t len) {
  if (!dst || pos > kSpuAddrMask) return 0;
  size_t n = len < (size_t)(kSpuRamBytes - pos) ? len : (size_t)(kSpuRamBytes - pos);
  memcpy(dst, spu_ram + pos, n);
  return n;
}

// --- Registers -------------------------------------------------------------------------

static uint16_t spustat() {
  uint16_t c = cnt();
  // The low six bits mirror the control word. 0x80 repeats bit 5, 0x40 is the IRQ flag, and 0x800
  // tells which half of the capture buffers is being written: set for a position of 0x2A0, clear
  // for 0x1FE.
  uint16_t s = c & 0x3F;
  if (c & 0x20) s |= 0x80;
  if (spu_core.irq_flag) s |= 0x40;
  if (spu_core.capture_pos & 0x200) s |= 0x800;
  return s;
}

uint32_t spu_read(uint32_t addr) {
  spu_catch_up();
  // Current voice volumes, four bytes per voice with left first: 0x1F801E06 is the right side of
  // voice 1.
  if (addr >= 0x1F801E00 && addr < 0x1F801E60) {
    uint32_t v = (addr - 0x1F801E00) / 4;
    uint32_t side = (addr >> 1) & 1;
    return (uint16_t)spu_effective_volume(&spu_core.sweep_voice[v][side], spu_core.regs[v * 8 + side]);
  }
  if (addr < kSpuRegBase || addr >= kSpuRegBase + kSpuRegCount * 2) return 0;
  uint32_t idx = (addr - kSpuRegBase) / 2;
  uint16_t reg = spu_core.regs[idx];
  if (idx < kSpuVoiceCount * 8) {
    uint32_t v = idx / 8, off = idx % 8;
    // In sweep mode the guest sees the moving level; in fixed mode it gets back the word it wrote.
    if (off <= 1) return (reg & 0x8000) ? (uint16_t)spu_core.sweep_voice[v][off].level : reg;
    if (off == 6) return (uint16_t)spu_core.voices[v].env_level;
    return reg;
  }
  switch (idx) {
    case kRegMainVolL:
    case kRegMainVolR:
      return (reg & 0x8000) ? (uint16_t)spu_core.sweep_main[idx - kRegMainVolL].level : reg;
    case kRegEndxLo: return (uint16_t)spu_core.endx_latch;
    case kRegEndxHi: return (uint16_t)(spu_core.endx_latch >> 16);
    case kRegSpustat: return spustat();
    case kRegCurMainL:
    case kRegCurMainR: {
      uint32_t s = idx - kRegCurMainL;
      return (uint16_t)spu_effective_volume(&spu_core.sweep_main[s], spu_core.regs[kRegMainVolL + s]);
    }
    default: return reg;
  }
}

void spu_write(uint32_t addr, uint32_t value) {
  psx_devices_state_changed();  // the next event may move
  // Must run before the register is stored, or the samples before this moment would be mixed with
  // the new value.
  spu_catch_up();
  if (addr < kSpuRegBase || addr >= kSpuRegBase + kSpuRegCount * 2) return;
  uint16_t v = (uint16_t)value;
  audio_trace_event(1, addr, v);
  uint32_t idx = (addr - kSpuRegBase) / 2;
  spu_core.regs[idx] = v;
  if (idx < kSpuVoiceCount * 8) {
    uint32_t vi = idx / 8, off = idx % 8;
    if (off <= 1) spu_volume_write(&spu_core.sweep_voice[vi][off], v);
    // Takes effect on a playing voice at once, and holds until a block marked as loop start
    // replaces it.
    if (off == 7) spu_core.voices[vi].repeat_addr = (int32_t)(((uint32_t)v * 8) & kSpuBlockMask);
    return;
  }
  switch (idx) {
    case kRegMainVolL:
    case kRegMainVolR:
      spu_volume_write(&spu_core.sweep_main[idx - kRegMainVolL], v);
      break;
    case kRegKonLo:
      spu_core.kon_latch = (spu_core.kon_latch & 0xFFFF0000u) | v;
      // Key on acts on the bits of this write alone; the latch just records them. Writing the same
      // bit again restarts the voice.
      key_on(v);
      break;
    case kRegKonHi:
      spu_core.kon_latch = (spu_core.kon_latch & 0xFFFFu) | ((uint32_t)v << 16);
      // The mask leaves voices 16 to 23, as there are no hardware voices for the top eight bits.
      key_on(((uint32_t)v << 16) & 0xFFFFFF);
      break;
    case kRegKoffLo:
      spu_core.koff_latch = (spu_core.koff_latch & 0xFFFF0000u) | v;
      key_off(v);
      break;
    case kRegKoffHi:
      spu_core.koff_latch = (spu_core.koff_latch & 0xFFFFu) | ((uint32_t)v << 16);
      key_off(((uint32_t)v << 16) & 0xFFFFFF);
      break;
    case kRegRevBase:
      // Setting the base also restarts the reverb position there.
      spu_core.rev_cur = ((uint32_t)v * 8) & kSpuAddrMask;
      break;
    case kRegIrqAddr:
      // The register already holds the new address, so it is compared with the current transfer
      // position without waiting for another access.
      if (cnt() & kCntIrqEnable) spu_irq_check(spu_core.transfer_addr, 2);
      break;
    case kRegTransferAddr:
      spu_core.transfer_addr = ((uint32_t)v * 8) & kSpuAddrMask;
      if (cnt() & kCntIrqEnable) spu_irq_check(spu_core.transfer_addr, 2);
      break;
    case kRegTransferFifo:
      fifo_write(v);
      break;
    case kRegSpucnt:
      // Clearing the enable bit is how the guest acknowledges the IRQ. Leaving it set tests the
      // transfer address right away, but a flag still raised isn't raised again.
      if (!(v & kCntIrqEnable))
        spu_core.irq_flag = 0;
      else
        spu_irq_check(spu_core.transfer_addr, 2);
      break;
    default:
      break;
  }
}

uint16_t spu_ctrl_read() { return cnt(); }

// --- Debug getters ---------------------------------------------------------------

static uint32_t voices_on_mask() {
  uint32_t m = 0;
  for (int v = 0; v < (int)kSpuVoiceCount; v++)
    if (spu_core.voices[v].state) m |= 1u << v;
  return m;
}

// Main volume as the debug view shows it: the sweep level halved in sweep
// mode, else the 15-bit register value sign-extended.
static int32_t debug_main_volume(int s) {
  uint16_t reg = spu_core.regs[kRegMainVolL + s];
  if (reg & 0x8000) return spu_core.sweep_main[s].level / 2;
  // Doubling moves bit 14 into the sign and the shift brings it back down: 0x7FFF becomes -2, then
  // -1.
  return (int32_t)(int16_t)(uint16_t)(reg << 1) >> 1;
}

// Shows the state as of the last mixed sample, since it doesn't catch up.
void spu_debug_info(SpuDebugInfo* out) {
  if (!out) return;
  memset(out, 0, sizeof(*out));
  out->spucnt = cnt();
  out->voices_on = voices_on_mask();
  out->main_vol_left = debug_main_volume(0);
  out->main_vol_right = debug_main_volume(1);
  out->cd_vol_left = (int16_t)spu_core.regs[kRegCdVolL];
  out->cd_vol_right = (int16_t)spu_core.regs[kRegCdVolR];
  out->key_on_count = spu_core.key_on_count;
  out->render_frames = spu_core.render_frames;
  out->nonzero_frames = spu_core.nonzero_frames;
  // The high half is the highest peak since spu_init, the low half the peak of the latest chunk.
  out->peak = ((uint64_t)spu_core.peak << 32) | spu_core.last_peak;
  out->cd_frame_count = cd_frame_count;
  out->cd_push_frames = cd_push_frames;
  out->cd_overflow_frames = cd_overflow_frames;
  out->cd_underflow_frames = cd_underflow_frames;
}

void spu_get_voice_state(int voice, SpuVoiceState* out) {
  if (!out) return;
  memset(out, 0, sizeof(*out));
  // Private voices aren't reported: a number from 24 up leaves the zeroed struct.
  if (voice < 0 || voice >= (int)kSpuVoiceCount) return;
  const SpuVoice* v = &spu_core.voices[voice];
  const uint16_t* r = voice_regs(voice);
  out->state = v->state;
  out->vol_left = r[0];
  out->vol_right = r[1];
  out->pitch = r[2];
  out->start = r[3];
  out->adsr1 = r[4];
  out->adsr2 = r[5];
  out->repeat = r[7];
  out->current_addr = (uint32_t)v->cur_addr;
  out->repeat_addr = (uint32_t)v->repeat_addr;
  out->block_flags = v->block_flags;
  out->sample_index = (uint8_t)v->sample_index;
  out->pitch_counter = (uint16_t)v->pitch_counter;
  out->env_level = v->env_level;
  out->env_phase = v->env_phase;
  out->eff_left = spu_effective_volume(&spu_core.sweep_voice[voice][0], r[0]);
  out->eff_right = spu_effective_volume(&spu_core.sweep_voice[voice][1], r[1]);
}

void spu_get_global_state(SpuGlobalState* out) {
  if (!out) return;
  memset(out, 0, sizeof(*out));
  out->spucnt = cnt();
  out->main_vol_left = spu_core.regs[kRegMainVolL];
  out->main_vol_right = spu_core.regs[kRegMainVolR];
  out->kon_latch = spu_core.kon_latch & 0xFFFFFF;
  out->koff_latch = spu_core.koff_latch & 0xFFFFFF;
  out->pmon = reg32(kRegPmonLo);
  out->non = reg32(kRegNonLo);
  out->eon = reg32(kRegEonLo);
  out->endx = spu_core.endx_latch & 0xFFFFFF;
  out->voices_on = voices_on_mask();
  out->irq_flag = spu_core.irq_flag;
  out->reverb_enabled = (cnt() & kCntReverbMaster) ? 1 : 0;
  out->irq_addr_bytes = (uint32_t)spu_core.regs[kRegIrqAddr] * 8;
  out->reverb_base_bytes = (uint32_t)spu_core.regs[kRegRevBase] * 8;
  out->rev_cur = spu_core.rev_cur;
  out->capture_pos = spu_core.capture_pos;
  out->noise_lfsr = spu_core.noise_lfsr;
  for (int v = 0; v < (int)kSpuVoiceCount; v++) {
    if (spu_core.regs[v * 8] & 0x8000) out->sweep_left_mask |= 1u << v;
    if (spu_core.regs[v * 8 + 1] & 0x8000) out->sweep_right_mask |= 1u << v;
  }
  // Bit 0 stands for the left main volume in sweep mode, bit 1 for the right.
  out->main_sweep_bits = (uint8_t)(((spu_core.regs[kRegMainVolL] >> 15) & 1) |
                                   (((spu_core.regs[kRegMainVolR] >> 15) & 1) << 1));
}

int spu_debug_json(char* buf, size_t cap) {
  SpuDebugInfo d;
  spu_debug_info(&d);
  // The result is the length the full text needs, without the terminator. A value of cap or more
  // means the text was cut off.
  return snprintf(buf, cap,
                  "{\"spucnt\":%u,\"voices_on\":%u,\"key_on_count\":%u,\"render_frames\":%llu,"
                  "\"nonzero_frames\":%llu,\"peak\":%u,\"last_peak\":%u,\"cd_frames\":%u,"
                  "\"cd_pushed\":%llu,\"cd_overflow\":%llu,\"cd_underflow\":%llu,"
                  "\"out_available\":%d,\"out_drops\":%lld}",
                  d.spucnt, d.voices_on, d.key_on_count, (unsigned long long)d.render_frames,
                  (unsigned long long)d.nonzero_frames, spu_core.peak, spu_core.last_peak,
                  d.cd_frame_count, (unsigned long long)d.cd_push_frames,
                  (unsigned long long)d.cd_overflow_frames, (unsigned long long)d.cd_underflow_frames,
                  s_out_count, (long long)s_out_drops);
}
