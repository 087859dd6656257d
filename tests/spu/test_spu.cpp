// Sound unit: ADPCM decoding, envelopes, voices, mixing, reverb, transfers,
// the interrupt, mod services and snapshot sections.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/core/device_table.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/spu/spu.h"
#include "runtime/spu/spu_internal.h"

namespace {

constexpr uint32_t kVoice0 = 0x1F801C00;
constexpr uint32_t kMainL = 0x1F801D80, kMainR = 0x1F801D82;
constexpr uint32_t kKonLo = 0x1F801D88, kKonHi = 0x1F801D8A;
constexpr uint32_t kKoffLo = 0x1F801D8C;
constexpr uint32_t kNon = 0x1F801D94;
constexpr uint32_t kEon = 0x1F801D98;
constexpr uint32_t kEndxLo = 0x1F801D9C, kEndxHi = 0x1F801D9E;
constexpr uint32_t kRevBase = 0x1F801DA2;
constexpr uint32_t kIrqAddr = 0x1F801DA4;
constexpr uint32_t kXferAddr = 0x1F801DA6;
constexpr uint32_t kFifo = 0x1F801DA8;
constexpr uint32_t kCnt = 0x1F801DAA;
constexpr uint32_t kStat = 0x1F801DAE;
constexpr uint32_t kCdVolL = 0x1F801DB0, kCdVolR = 0x1F801DB2;
constexpr uint32_t kCurMainL = 0x1F801DB8;
constexpr uint16_t kEnable = 0x8000, kIrqEn = 0x40, kCdEn = 0x01, kRevEn = 0x80;

uint32_t vreg(int v, int off) { return kVoice0 + 16 * v + off; }

// ADPCM block: header (shift, filter), flags, then 28 nibbles low first.
std::vector<uint8_t> block(int shift, int filter, uint8_t flags, const std::vector<int>& nibbles) {
  std::vector<uint8_t> b(16, 0);
  b[0] = (uint8_t)((filter << 4) | shift);
  b[1] = flags;
  for (size_t i = 0; i < nibbles.size() && i < 28; i++) b[2 + i / 2] |= (uint8_t)((nibbles[i] & 0xF) << ((i & 1) * 4));
  return b;
}

std::vector<uint8_t> fill_block(int shift, int filter, uint8_t flags, int nibble) {
  return block(shift, filter, flags, std::vector<int>(28, nibble));
}

class Spu : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 1000;
    psx_irq_set_state(0, 0);
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
    spu_shadow_set_enabled(false);
    spu_init();
    spu_event_ring_allocate();  // as the debug server starts it
    spu_catch_up();  // anchors the mixer clock
  }
  // Mixes n whole samples.
  void mix(uint64_t n) {
    psx_cycle_count += n * kSpuCyclesPerSample;
    spu_catch_up();
  }
  std::vector<int16_t> pop_all() {
    std::vector<int16_t> out((size_t)spu_output_available() * 2);
    spu_output_pop(out.data(), spu_output_available());
    return out;
  }
  void put_ram(uint32_t addr, const std::vector<uint8_t>& bytes) { memcpy(spu_ram + addr, bytes.data(), bytes.size()); }
  // Voice v plays from byte address addr at full volume with a fast attack
  // that settles in sustain at a constant level.
  void setup_voice(int v, uint32_t addr, uint16_t pitch) {
    spu_write(vreg(v, 0), 0x3FFF);
    spu_write(vreg(v, 2), 0x3FFF);
    spu_write(vreg(v, 4), pitch);
    spu_write(vreg(v, 6), addr / 8);
    spu_write(vreg(v, 8), 0x00FF);   // attack rate 0, decay rate 15, sustain level 15
    spu_write(vreg(v, 10), 0x1FC0);  // sustain rate 127 (holds), release shift 0
  }
  int events_of_kind(int kind) {
    std::vector<SpuEvent> ev(64);
    size_t n = spu_event_get(ev.data(), ev.size());
    int c = 0;
    for (size_t i = 0; i < n; i++) c += ev[i].kind == kind;
    return c;
  }
};

// --- ADPCM decoding --------------------------------------------------------------

struct DecodeCase {
  const char* name;
  int shift, filter;
  std::vector<int> nibbles;
  std::vector<int16_t> expect;  // first samples
};

TEST_F(Spu, DecodesEveryFilterAndShift) {
  const DecodeCase cases[] = {
      {"raw shift 0", 0, 0, {1, 8, 7}, {4096, -32768, 28672}},
      {"filter 1", 12, 1, {7, 7, 7}, {7, 14, 20}},
      {"filter 2", 12, 2, {7, 7, 7}, {7, 20, 37}},
      {"filter 3 negative rounds down", 12, 3, {15, 15}, {-1, -3}},
      {"filter 4", 12, 4, {7, 7, 7}, {7, 20, 39}},
      {"filter 1 clamps", 0, 1, {7, 7}, {28672, 32767}},
      {"shift 13 acts as 12", 13, 0, {7, 9}, {7, -7}},
      {"shift 15 acts as 12", 15, 0, {7}, {7}},
      {"filter 5 has no prediction", 12, 5, {7, 7, 7}, {7, 7, 7}},
      {"filter 7 has no prediction", 12, 7, {1, 1}, {1, 1}},
      {"shift 4", 4, 0, {3, 12}, {768, -1024}},
  };
  for (const auto& c : cases) {
    SpuVoice v{};
    auto b = block(c.shift, c.filter, 0, c.nibbles);
    spu_decode_block(&v, b.data());
    for (size_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(v.block[i], c.expect[i]) << c.name << " sample " << i;
  }
}

TEST_F(Spu, DecodeCarriesFilterHistoryAndInterpolationHistoryAcrossBlocks) {
  SpuVoice v{};
  auto b1 = fill_block(12, 0, 0, 7);
  b1[15] = 0x21;  // last two samples 1 and 2
  spu_decode_block(&v, b1.data());
  EXPECT_EQ(v.block[26], 1);
  EXPECT_EQ(v.block[27], 2);
  auto b2 = block(12, 1, 0, {0});
  spu_decode_block(&v, b2.data());
  // History holds the last three samples of the previous block, oldest first.
  EXPECT_EQ(v.history[0], 7);
  EXPECT_EQ(v.history[1], 1);
  EXPECT_EQ(v.history[2], 2);
  // The filter continues from the old block: 0 + (32 + 2 * 60) >> 6 = 2.
  EXPECT_EQ(v.block[0], 2);
}

// --- Envelopes ---------------------------------------------------------------------

std::vector<int> adsr_run(uint16_t adsr1, uint16_t adsr2, int phase, int16_t level, int steps, int* final_phase,
                          int* state) {
  SpuVoice v{};
  v.state = 1;
  v.env_phase = (uint8_t)phase;
  v.env_level = level;
  std::vector<int> out;
  for (int i = 0; i < steps; i++) {
    spu_adsr_step(&v, adsr1, adsr2);
    out.push_back(v.env_level);
  }
  *final_phase = v.env_phase;
  *state = v.state;
  return out;
}

TEST_F(Spu, AdsrStepsThroughEachPhase) {
  struct Case {
    const char* name;
    uint16_t adsr1, adsr2;
    int phase;
    int16_t level;
    std::vector<int> levels;
    int end_phase, end_state;
  };
  const Case cases[] = {
      // Attack rate 0: step 7 << 11 every sample, clamped at 0x7FFF; at the
      // top the decay runs in the same sample (rate 15: -8 every 16th sample,
      // sustain level 15 switches on the first step).
      {"linear attack then decay", 0x00FF, 0x1FC0, 0, 0, {14336, 28672, 32767, 32767}, 1, 1},
      {"attack rate 127 never rises", 0x7F0F, 0, 0, 100, {100, 100, 100}, 0, 1},
      // Exponential attack above 0x6000 with rate < 40 takes a quarter step.
      {"exponential attack slows", 0x8000, 0, 0, 0x6000, {0x6000 + 3584, 0x6000 + 7168}, 0, 1},
      // Decay rate 0: step -8 << 11 scaled by the level.
      {"decay rate 0", 0x0000, 0, 1, 0x7FFF, {16383, 8191}, 1, 1},
      {"decay to sustain level", 0x0003, 0, 1, 0x7FFF, {16383, 8191}, 2, 1},
      // Sustain decrease, linear, rate 44: -8 every sample.
      {"sustain decrease", 0, 0x4B00, 2, 1000, {992, 984, 976}, 2, 1},
      // Sustain increase, linear, rate 44: +7 every sample, saturating.
      {"sustain increase", 0, 0x0B00, 2, 0x7FF0, {0x7FF7, 0x7FFE, 0x7FFF}, 2, 1},
      // Release shift 0: -16384 each sample; at 0 the voice turns off.
      {"release ends the voice", 0, 0x0000, 3, 20000, {3616, 0}, 3, 0},
      {"release shift 31 never falls", 0, 0x001F, 3, 5000, {5000, 5000}, 3, 1},
      // Exponential release: the step scales with the level.
      {"exponential release", 0, 0x0020, 3, 0x4000, {0x2000, 0x1000}, 3, 1},
  };
  for (const auto& c : cases) {
    int phase = -1, state = -1;
    auto got = adsr_run(c.adsr1, c.adsr2, c.phase, c.level, (int)c.levels.size(), &phase, &state);
    EXPECT_EQ(got, c.levels) << c.name;
    EXPECT_EQ(phase, c.end_phase) << c.name;
    EXPECT_EQ(state, c.end_state) << c.name;
  }
}

TEST_F(Spu, AdsrRateCounterSpacesSlowSteps) {
  // Attack rate 52 (shift 13, step 7 - 0): increment 0x8000 >> 2, a step every 4th sample.
  auto got = [] {
    int p, s;
    return adsr_run(0x3400, 0, 0, 0, 8, &p, &s);
  }();
  EXPECT_EQ(got, (std::vector<int>{0, 0, 0, 7, 7, 7, 7, 14}));
}

TEST_F(Spu, VolumeRegistersFixedAndSweep) {
  spu_write(vreg(0, 0), 0x4000);
  spu_write(vreg(0, 2), 0x3FFF);
  EXPECT_EQ((int16_t)spu_read(0x1F801E00), -0x8000);
  EXPECT_EQ((int16_t)spu_read(0x1F801E02), 0x7FFE);
  EXPECT_EQ(spu_read(vreg(0, 0)), 0x4000u);  // fixed mode reads the register back

  // Main volume sweep: linear increase rate 44, +7 per sample from 0.
  spu_write(kCnt, kEnable);
  spu_write(kMainL, 0);
  spu_write(kMainL, 0x802C);
  mix(10);
  EXPECT_EQ(spu_read(kMainL), 70u);
  EXPECT_EQ(spu_read(kCurMainL), 70u);
  // Negative-phase decrease: the magnitude falls, the level stays negative.
  SpuSweepEnvelope env{-1000, 0};
  sweep_env_step(&env, 0x8000 | 0x2000 | 0x1000 | 44);
  EXPECT_EQ(env.level, -992);
  // Rate 127 never steps.
  env = {500, 0};
  for (int i = 0; i < 100; i++) sweep_env_step(&env, 0x8000 | 127);
  EXPECT_EQ(env.level, 500);
}

TEST_F(Spu, WordWritesReachBothHalfwords) {
  const PsxIoWindow* w = psx_io_window_at(0x1F801C00);
  ASSERT_NE(w, nullptr);
  put_ram(0x1000, fill_block(12, 0, 7, 1));
  for (int v : {0, 17}) setup_voice(v, 0x1000, 0x1000);
  w->write(0x1F801D88, 0x00020001u, 4);  // key on voices 0 and 17 in one word
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.kon_latch, 0x00020001u);
  w->write(0x1F801C18, 0x1FC000FFu, 4);  // ADSR of voice 1, both halves
  EXPECT_EQ(spu_read(0x1F801C18), 0x00FFu);
  EXPECT_EQ(spu_read(0x1F801C1A), 0x1FC0u);
  EXPECT_EQ(w->read(0x1F801C18, 4), 0x00FFu);  // a word read gives the register at the address
}

// --- Key on / off, ENDX, loops ---------------------------------------------------

TEST_F(Spu, KeyOnOffAndEndFlags) {
  put_ram(0x1000, fill_block(12, 0, 1, 1));  // end, no repeat
  for (int v = 16; v < 24; v++) setup_voice(v, 0x1000, 0x1000);
  spu_write(kCnt, kEnable);
  spu_write(kKonHi, 0x00FF);
  SpuVoiceState st;
  for (int v = 0; v < 24; v++) {
    spu_get_voice_state(v, &st);
    EXPECT_EQ(st.state, v >= 16 ? 1 : 0) << v;
  }
  mix(1);
  // Each voice fetched its end block: ENDX bits 16..23, low register empty.
  EXPECT_EQ(spu_read(kEndxHi), 0x00FFu);
  EXPECT_EQ(spu_read(kEndxLo), 0u);
  // 28 samples later the next fetch sees the end flag without repeat: release at 0, off.
  mix(28);
  spu_get_voice_state(16, &st);
  EXPECT_EQ(st.state, 0);
  EXPECT_EQ(events_of_kind(3), 8);

  // Key-off of a voice that is off records nothing.
  uint64_t before = spu_event_total();
  spu_write(kKoffLo, 0x0001);
  EXPECT_EQ(spu_event_total(), before);

  // A looping voice keeps playing; key-off starts its release from the current level.
  put_ram(0x2000, fill_block(12, 0, 4, 1));  // loop start
  put_ram(0x2010, fill_block(12, 0, 3, 1));  // end + repeat
  setup_voice(2, 0x2000, 0x1000);
  spu_write(kKonLo, 0x0004);
  mix(100);
  spu_get_voice_state(2, &st);
  EXPECT_EQ(st.state, 1);
  EXPECT_EQ(st.repeat, 0x2000 / 8);
  EXPECT_GT(events_of_kind(4), 0);
  int16_t level = st.env_level;
  spu_write(kKoffLo, 0x0004);
  spu_get_voice_state(2, &st);
  EXPECT_EQ(st.env_phase, 3);
  EXPECT_EQ(st.env_level, level);
  mix(5);
  spu_get_voice_state(2, &st);
  EXPECT_EQ(st.state, 0);  // release shift 0 reaches 0 within a few samples
  // Key-on clears the voice's ENDX bit.
  EXPECT_NE(spu_read(kEndxLo) & 4, 0u);
  spu_write(kKonLo, 0x0004);
  EXPECT_EQ(spu_read(kEndxLo) & 4, 0u);
}

TEST_F(Spu, RepeatRegisterRedirectsThePlayingVoice) {
  put_ram(0x3000, fill_block(12, 0, 0, 1));
  put_ram(0x3010, fill_block(12, 0, 3, 1));  // end + repeat
  put_ram(0x4000, fill_block(12, 0, 0, 1));
  setup_voice(0, 0x3000, 0x1000);
  spu_write(vreg(0, 0xE), 0x3000 / 8);
  spu_write(kCnt, kEnable);
  spu_write(kKonLo, 1);
  mix(30);  // into the second block
  spu_write(vreg(0, 0xE), 0x4000 / 8);
  mix(28);  // the loop end jumps to the new repeat address
  SpuVoiceState st;
  spu_get_voice_state(0, &st);
  EXPECT_EQ(st.current_addr, 0x4010u);
}


TEST_F(Spu, KeyOnRestartsTheEnvelopeRegisterAtZero) {
  put_ram(0x1000, fill_block(12, 0, 7, 1));
  setup_voice(0, 0x1000, 0x1000);
  spu_write(kCnt, kEnable);
  spu_write(kKonLo, 1);
  mix(40);
  EXPECT_NE(spu_read(vreg(0, 0xC)), 0u);
  // A second key-on of the sounding voice starts a new attack from level 0.
  spu_write(kKonLo, 1);
  EXPECT_EQ(spu_read(vreg(0, 0xC)), 0u);
  mix(1);
  EXPECT_EQ(spu_read(vreg(0, 0xC)), 14336u);  // attack rate 0: +7 << 11
}

// --- Status and transfer registers ------------------------------------------------

TEST_F(Spu, SpustatMirrorsTheTransferModeBits) {
  spu_write(kIrqAddr, 0x4000);  // away from the transfer address
  struct Case {
    uint16_t cnt, stat;
  };
  const Case cases[] = {
      {0x0000, 0x0000},  // stopped
      {0x8010, 0x0010},  // manual write
      {0x8020, 0x00A0},  // DMA write: bit 5 also shows as the request bit 7
      {0x8030, 0x00B0},  // DMA read
      {0xFFBF, 0x00BF},  // low six bits mirrored, bits 15..7 of SPUCNT absent
      {0x8040, 0x0000},  // IRQ enable alone sets no flag
  };
  for (const Case& c : cases) {
    spu_write(kCnt, c.cnt);
    EXPECT_EQ(spu_read(kStat), c.stat) << std::hex << c.cnt;
    EXPECT_EQ(spu_read(kCnt), c.cnt) << std::hex << c.cnt;
  }
}

TEST_F(Spu, TransferAddressRegisterKeepsTheWrittenUnit) {
  // The register holds the 8-byte unit; only the internal address moves.
  spu_write(kXferAddr, 0x0201);
  spu_write(kFifo, 0x1122);
  spu_write(kFifo, 0x3344);
  spu_dma_write(0x77665544u);
  EXPECT_EQ(spu_read(kXferAddr), 0x0201u);
  EXPECT_EQ(spu_ram[0x1008] | (spu_ram[0x1009] << 8), 0x1122);
  EXPECT_EQ(spu_ram[0x100A] | (spu_ram[0x100B] << 8), 0x3344);
  EXPECT_EQ(spu_ram[0x100C] | (spu_ram[0x100F] << 24), 0x77000044);
  // Rewriting the same unit restarts the transfer there.
  spu_write(kXferAddr, 0x0201);
  EXPECT_EQ(spu_dma_read(), 0x33441122u);
}
// --- Mixing ------------------------------------------------------------------------

TEST_F(Spu, CatchUpMixesWholeSamplesOnly) {
  spu_write(kCnt, kEnable);
  psx_cycle_count += 767;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 0);
  psx_cycle_count += 1;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 1);
  EXPECT_EQ(spu_clock_lag(), 0u);
}

TEST_F(Spu, GaussianInterpolationOfSteadySignal) {
  // DC of 4096: the four weights at phase 0 sum to 0x7F80 (4080 out), at
  // phase 0x80 to 0x7F7F (4079 out).
  for (uint32_t b = 0; b < 8; b++) put_ram(0x1000 + 16 * b, fill_block(0, 0, b == 7 ? 3 : (b == 0 ? 4 : 0), 1));
  spu_write(kCnt, kEnable);
  spu_write(kMainL, 0x3FFF);
  spu_write(kMainR, 0x3FFF);
  struct Case {
    uint16_t pitch;
    std::vector<int32_t> interp;  // repeating pattern
  };
  for (const Case& c : {Case{0x1000, {4080}}, Case{0x0800, {4080, 4079}}}) {
    spu_init();
    psx_cycle_count = 1000;
    spu_catch_up();
    for (uint32_t b = 0; b < 8; b++) put_ram(0x1000 + 16 * b, fill_block(0, 0, b == 7 ? 3 : (b == 0 ? 4 : 0), 1));
    spu_write(kCnt, kEnable);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    setup_voice(0, 0x1000, c.pitch);
    spu_write(kKonLo, 1);
    mix(40);  // envelope settles at a constant sustain level
    pop_all();
    int32_t level = (int16_t)spu_read(vreg(0, 0xC));
    mix(20);
    auto out = pop_all();
    ASSERT_EQ(out.size(), 40u);
    // Which phase the pattern starts at depends on the count mixed so far: 60
    // samples at half pitch puts the next one at phase 0.
    for (size_t i = 0; i < 20; i++) {
      int32_t interp = c.interp[i % c.interp.size()];
      int32_t voice = (interp * level) >> 15;
      int32_t sum = (voice * 0x7FFE) >> 15;
      int32_t expect = (sum * 0x7FFE) >> 15;
      EXPECT_EQ(out[i * 2], expect) << "pitch " << c.pitch << " frame " << i;
      EXPECT_EQ(out[i * 2 + 1], expect);
    }
  }
}

TEST_F(Spu, PitchAdvanceAndIgnoredHighBits) {
  put_ram(0x1000, fill_block(12, 0, 4, 1));
  put_ram(0x1010, fill_block(12, 0, 3, 1));
  struct Case {
    uint16_t pitch;
    int frames;
    uint32_t samples;  // samples consumed from key-on
  };
  for (const Case& c : {Case{0x1000, 10, 10}, Case{0xD000, 10, 10}, Case{0x0800, 10, 5}, Case{0x3FFF, 4, 15}}) {
    spu_init();
    psx_cycle_count = 1000;
    spu_catch_up();
    put_ram(0x1000, fill_block(12, 0, 4, 1));
    put_ram(0x1010, fill_block(12, 0, 3, 1));
    spu_write(kCnt, kEnable);
    setup_voice(0, 0x1000, c.pitch);
    spu_write(kKonLo, 1);
    mix(c.frames);
    SpuVoiceState st;
    spu_get_voice_state(0, &st);
    EXPECT_EQ(st.sample_index, c.samples) << std::hex << c.pitch;
  }
}

TEST_F(Spu, ToneFrequencyIsMeasuredInTheOutput) {
  // A 28-sample square wave (14 high, 14 low) at pitch 0x1000 repeats at
  // 44100 / 28 = 1575 Hz; at pitch 0x0800 at half that.
  std::vector<int> n(28);
  for (int i = 0; i < 28; i++) n[i] = i < 14 ? 4 : 12;
  auto b = block(2, 0, 7, n);  // loop start + end + repeat: one block forever
  for (uint16_t pitch : {0x1000, 0x0800}) {
    spu_init();
    psx_cycle_count = 1000;
    spu_catch_up();
    put_ram(0x1000, b);
    spu_write(kCnt, kEnable);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x3FFF);
    setup_voice(0, 0x1000, pitch);
    spu_write(kKonLo, 1);
    mix(100);
    pop_all();
    mix(4410);
    auto out = pop_all();
    int crossings = 0;
    for (size_t i = 1; i < out.size() / 2; i++)
      if ((out[(i - 1) * 2] < 0) != (out[i * 2] < 0)) crossings++;
    double hz = crossings / 2.0 / 0.1;
    double want = 44100.0 / 28.0 * pitch / 4096.0;
    EXPECT_NEAR(hz, want, want * 0.02) << std::hex << pitch;
  }
}

TEST_F(Spu, DisabledSpuIsSilentAndKeepsCdQueued) {
  std::vector<int16_t> cd(200, 1000);
  spu_cd_audio_push(cd.data(), 100);
  spu_write(kCdVolL, 0x7FFF);
  spu_write(kCdVolR, 0x7FFF);
  spu_write(kMainL, 0x3FFF);
  spu_write(kMainR, 0x3FFF);
  spu_write(kCnt, kCdEn);  // CD on, SPU off
  mix(50);
  auto out = pop_all();
  for (int16_t s : out) ASSERT_EQ(s, 0);
  SpuDebugInfo d;
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_frame_count, 100u);

  // Enabled: CD frames mix at their volume and land in the capture buffers.
  spu_write(kCnt, kEnable | kCdEn);
  mix(10);
  out = pop_all();
  int32_t cd_out = (1000 * 0x7FFF) >> 15;
  EXPECT_EQ(out[0], (cd_out * 0x7FFE) >> 15);
  EXPECT_EQ(spu_ram[0] | (spu_ram[1] << 8), 1000);        // CD left capture
  EXPECT_EQ(spu_ram[0x400] | (spu_ram[0x401] << 8), 1000);  // CD right capture
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_frame_count, 90u);
  // An empty ring with CD enabled counts underflows.
  mix(95);
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_underflow_frames, 5u);
}

TEST_F(Spu, CdPushKeepsOnlyTheNewestFrames) {
  std::vector<int16_t> cd(400000 * 2);
  for (size_t i = 0; i < 400000; i++) cd[i * 2] = (int16_t)(i & 0x7FFF);
  spu_cd_audio_push(cd.data(), 400000);
  SpuDebugInfo d;
  spu_debug_info(&d);
  EXPECT_EQ(d.cd_frame_count, kSpuCdRingFrames);
  EXPECT_EQ(d.cd_overflow_frames, 400000u - kSpuCdRingFrames);
  std::vector<uint8_t> snap(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(snap.data());
  int16_t first = (int16_t)(snap[4] | (snap[5] << 8));
  EXPECT_EQ(first, (int16_t)((400000 - kSpuCdRingFrames) & 0x7FFF));
}

TEST_F(Spu, OutputRingDropsOldestWhenFullAndGateWithholds) {
  spu_write(kCnt, kEnable);
  mix(16385);
  EXPECT_EQ(spu_output_available(), 16384);
  EXPECT_EQ(spu_output_overflow_drops(), 1);
  spu_output_drop(100);
  EXPECT_EQ(spu_output_available(), 16284);
  spu_output_flush();
  spu_set_output_gate([](uint64_t, uint32_t) { return 1; });
  SpuGlobalState g0, g1;
  spu_get_global_state(&g0);
  mix(10);
  spu_get_global_state(&g1);
  EXPECT_EQ(spu_output_available(), 0);
  EXPECT_NE(g0.capture_pos, g1.capture_pos);  // the SPU still advanced
  spu_set_output_gate(nullptr);
}

TEST_F(Spu, NoiseVoiceAndSilenceKeepTheGeneratorRunning) {
  spu_write(kCnt, kEnable | (0xF << 10));  // fastest noise clock
  spu_write(kMainL, 0x3FFF);
  spu_write(kMainR, 0x3FFF);
  SpuGlobalState g;
  mix(1000);
  spu_get_global_state(&g);
  EXPECT_NE(g.noise_lfsr, 0);
  auto out = pop_all();
  for (int16_t s : out) ASSERT_EQ(s, 0);

  put_ram(0x1000, fill_block(12, 0, 7, 0));  // silent looping block
  setup_voice(5, 0x1000, 0x1000);
  spu_write(kNon, 1u << 5);
  spu_write(kKonLo, 1u << 5);
  mix(200);
  out = pop_all();
  int nonzero = 0;
  for (int16_t s : out) nonzero += s != 0;
  EXPECT_GT(nonzero, 100);  // the noise plays although the samples are silent
}

TEST_F(Spu, CaptureBuffersHoldVoiceOneAndThreeAndPmonChangesNothing) {
  put_ram(0x2000, fill_block(0, 0, 7, 1));
  auto run = [&](uint16_t pmon) {
    spu_init();
    psx_cycle_count = 1000;
    spu_catch_up();
    put_ram(0x2000, fill_block(0, 0, 7, 1));
    spu_write(kCnt, kEnable);
    spu_write(kMainL, 0x3FFF);
    spu_write(0x1F801D90, pmon);
    for (int v : {1, 3}) setup_voice(v, 0x2000, v == 1 ? 0x1000 : 0x0800);
    spu_write(kKonLo, 0x000A);
    mix(100);
    return pop_all();
  };
  auto plain = run(0);
  EXPECT_EQ(run(0x000A), plain);
  // Capture position 100 * 2 bytes: the last sample written sits 2 bytes before.
  uint32_t pos = (100 * 2 - 2) & 0x3FF;
  int16_t v1 = (int16_t)(spu_ram[0x800 + pos] | (spu_ram[0x801 + pos] << 8));
  int16_t v3 = (int16_t)(spu_ram[0xC00 + pos] | (spu_ram[0xC01 + pos] << 8));
  int32_t level = (int16_t)spu_read(vreg(1, 0xC));
  EXPECT_EQ(v1, (4080 * level) >> 15);  // steady interpolated 4096 at the envelope level
  EXPECT_NE(v3, 0);
  EXPECT_EQ(spu_ram[pos], 0);  // no CD frames: the CD halves hold 0
  // SPUSTAT bit 11 shows which half of the capture buffers is being written.
  EXPECT_EQ(spu_read(kStat) & 0x800, 0u);
  mix(156);
  EXPECT_NE(spu_read(kStat) & 0x800, 0u);
}

// --- Reverb ------------------------------------------------------------------------

TEST_F(Spu, ReverbAddressesWrapInsideTheWorkArea) {
  spu_write(kRevBase, 0x1000);  // base 0x8000, rev_cur = base
  EXPECT_EQ(spu_core.rev_cur, 0x8000u);
  EXPECT_EQ(spu_reverb_address(0x10, 0), 0x8080u);
  // Past the end of RAM wraps to base, not to 0.
  spu_core.rev_cur = 0x7FFF0;
  EXPECT_EQ(spu_reverb_address(0x4, 0), 0x8010u);
  // A negative offset from base wraps to the end of RAM.
  spu_core.rev_cur = 0x8000;
  EXPECT_EQ(spu_reverb_address(0, -2), 0x7FFFEu);
  // mBASE 0 covers all of RAM.
  spu_write(kRevBase, 0);
  EXPECT_EQ(spu_reverb_address(0, -2), 0x7FFFEu);
  EXPECT_EQ(spu_reverb_address(0xFFFF, 16), 0x8u);
  // The position advances by 2 and wraps to base.
  spu_write(kRevBase, 0xFFFE);
  spu_core.rev_cur = 0x7FFFE;
  reverb_step(0, 0, 0);
  EXPECT_EQ(spu_core.rev_cur, 0x7FFF0u);
}

TEST_F(Spu, ReverbImpulseResponse) {
  // Left same-side reflection at unit 0x10, comb 1 one unit behind it (the
  // impulse comes back 4 steps later), all-pass delays 0 and volumes 0 so the
  // comb sum passes straight through.
  auto reg = [](uint32_t a, uint16_t v) { spu_write(a, v); };
  reg(kRevBase, 0x1000);
  reg(0x1F801DFC, 0x7FFF);  // vLIN
  reg(0x1F801DC4, 0x7FFF);  // vIIR
  reg(0x1F801DC6, 0x7FFF);  // vCOMB1
  reg(0x1F801D84, 0x7FFF);  // vLOUT
  reg(0x1F801DD4, 0x10);    // mLSAME
  reg(0x1F801DD8, 0x0F);    // mLCOMB1
  reg(0x1F801DE4, 0x40);    // mLDIFF
  reg(0x1F801DF4, 0x100);   // mLAPF1
  reg(0x1F801DF8, 0x200);   // mLAPF2
  reg(kCnt, kRevEn);
  std::vector<int32_t> outs;
  reverb_step(0x4000, 0, 1);
  EXPECT_EQ(spu_ram[0x8080] | (spu_ram[0x8081] << 8), 16382);  // 0x4000 * vLIN * vIIR
  outs.push_back(spu_core.rev_out_l);
  for (int i = 0; i < 7; i++) {
    reverb_step(0, 0, 1);
    outs.push_back(spu_core.rev_out_l);
  }
  // comb 16382 * 0x7FFF >> 15 = 16381, output volume: 16380.
  EXPECT_EQ(outs, (std::vector<int32_t>{0, 0, 0, 0, 16380, 0, 0, 0}));

  // Master enable off: the buffer keeps sounding but nothing is written.
  spu_core.rev_cur = 0x8000;
  std::vector<uint8_t> before(spu_ram + 0x8000, spu_ram + kSpuRamBytes);
  reverb_step(0x4000, 0x4000, 0);
  reverb_step(0, 0, 0);
  reverb_step(0, 0, 0);
  reverb_step(0, 0, 0);
  reverb_step(0, 0, 0);
  EXPECT_EQ(spu_core.rev_out_l, 16380);
  EXPECT_EQ(0, memcmp(before.data(), spu_ram + 0x8000, before.size()));
}

TEST_F(Spu, ReverbWithZeroVolumesIsSilent) {
  for (uint32_t a = 0x8000; a < kSpuRamBytes; a++) spu_ram[a] = (uint8_t)(a * 7);
  spu_write(kRevBase, 0x1000);
  spu_write(kCnt, kRevEn);
  for (int i = 0; i < 50; i++) {
    reverb_step(0x1234, -0x1234, 1);
    ASSERT_EQ(spu_core.rev_out_l, 0);
    ASSERT_EQ(spu_core.rev_out_r, 0);
  }
}

TEST_F(Spu, ReverbSendReachesTheOutputAtHalfRate) {
  put_ram(0x1000, fill_block(0, 0, 7, 1));
  setup_voice(0, 0x1000, 0x1000);
  spu_write(kRevBase, 0x1000);
  spu_write(0x1F801DFC, 0x7FFF);
  spu_write(0x1F801DFE, 0x7FFF);
  spu_write(0x1F801DC6, 0x7FFF);
  spu_write(0x1F801D84, 0x7FFF);
  spu_write(0x1F801D86, 0x7FFF);
  spu_write(0x1F801DC4, 0x7FFF);
  spu_write(0x1F801DD4, 0x10);
  spu_write(0x1F801DD8, 0x08);
  spu_write(0x1F801DF4, 0x100);
  spu_write(0x1F801DF8, 0x200);
  spu_write(kEon, 1);
  spu_write(kMainL, 0x3FFF);
  spu_write(kCnt, kEnable | kRevEn);
  spu_write(kKonLo, 1);
  mix(200);
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.rev_cur, 0x8000u + 200u);  // one step every second sample
  EXPECT_NE(spu_core.rev_out_l, 0);
}

// --- Transfers and the interrupt ------------------------------------------------

TEST_F(Spu, DmaAndFifoRoundTripThroughSoundRam) {
  spu_write(kXferAddr, 0x100);
  for (uint32_t i = 0; i < 64; i++) spu_dma_write(0xA5000000u | i * 0x01010101u);
  spu_write(kXferAddr, 0x100);
  for (uint32_t i = 0; i < 64; i++) ASSERT_EQ(spu_dma_read(), 0xA5000000u | i * 0x01010101u) << i;
  spu_write(kXferAddr, 0x200);
  spu_write(kFifo, 0xBEEF);
  spu_write(kFifo, 0x1234);
  spu_write(kXferAddr, 0x200);
  EXPECT_EQ(spu_dma_read(), 0x1234BEEFu);
  EXPECT_EQ(spu_dma_ready(), 1);

  // End of RAM: two words fit, the address wraps and the next two land at 0 and 4.
  spu_write(kXferAddr, 0xFFFF);
  for (uint32_t w : {1u, 2u, 3u, 4u}) spu_dma_write(w);
  uint32_t at_end = 0, at0 = 0, at4 = 0;
  memcpy(&at_end, spu_ram + 0x7FFFC, 4);
  memcpy(&at0, spu_ram, 4);
  memcpy(&at4, spu_ram + 4, 4);
  EXPECT_EQ(at_end, 2u);
  EXPECT_EQ(at0, 3u);
  EXPECT_EQ(at4, 4u);

  // At 0x7FFFE a FIFO halfword still fits; a DMA word is dropped and reads as 0.
  spu_write(kXferAddr, 0xFFFF);
  for (int i = 0; i < 3; i++) spu_write(kFifo, 0);
  spu_write(kFifo, 0x7777);
  EXPECT_EQ(spu_ram[0x7FFFE], 0x77);
  spu_write(kXferAddr, 0xFFFF);
  for (int i = 0; i < 3; i++) spu_write(kFifo, 0);
  spu_dma_write(0xFFFFFFFFu);
  EXPECT_EQ(spu_ram[0x7FFFE], 0x77);
  EXPECT_EQ(spu_ram[0], 3);  // wrapped to 2, nothing written at 0
  uint8_t peek[8];
  EXPECT_EQ(spu_ram_peek(0x7FFFC, peek, 8), 4u);
  EXPECT_EQ(spu_ram_peek(0x80000, peek, 8), 0u);
}

TEST_F(Spu, DmaWriteAfterVoiceSamplesIsHeardOnlyFromItsCycle) {
  put_ram(0x1000, fill_block(0, 0, 7, 1));
  setup_voice(0, 0x1000, 0x1000);
  spu_write(kMainL, 0x3FFF);
  spu_write(kCnt, kEnable);
  spu_write(kKonLo, 1);
  mix(100);
  pop_all();
  psx_cycle_count += 10 * kSpuCyclesPerSample;  // ten samples pending when the write comes
  spu_write(kXferAddr, 0x1000 / 8);
  spu_dma_write(0);  // header 0, flags 0: the block no longer loops
  EXPECT_EQ(spu_output_available(), 10);
}

TEST_F(Spu, IrqAddressRaisesInterruptNineOnce) {
  spu_write(kIrqAddr, 0x1000 / 8);
  spu_write(kCnt, kEnable | kIrqEn);
  spu_write(kXferAddr, 0xFF8 / 8);
  spu_dma_write(0);  // 0xFF8..0xFFB: unit 0x1FF, no hit
  EXPECT_EQ(psx_irq_stat() & (1u << kIrqSpu), 0u);
  spu_dma_write(0);  // 0xFFC..0xFFF: no hit
  spu_dma_write(0);  // 0x1000: hit
  EXPECT_NE(psx_irq_stat() & (1u << kIrqSpu), 0u);
  EXPECT_NE(spu_read(kStat) & 0x40, 0u);
  EXPECT_EQ(events_of_kind(5), 1);
  psx_irq_set_state(0, 0);
  spu_write(kXferAddr, 0x1000 / 8);
  spu_dma_read();  // second hit while the flag stays set: nothing
  EXPECT_EQ(psx_irq_stat() & (1u << kIrqSpu), 0u);
  // Clearing SPUCNT bit 6 acknowledges; a voice fetch over the address hits again.
  spu_write(kCnt, kEnable);
  EXPECT_EQ(spu_read(kStat) & 0x40, 0u);
  spu_write(kXferAddr, 0);
  spu_write(kCnt, kEnable | kIrqEn);
  EXPECT_EQ(psx_irq_stat() & (1u << kIrqSpu), 0u);
  put_ram(0x1000, fill_block(12, 0, 7, 1));
  setup_voice(0, 0x1000, 0x1000);
  spu_write(kKonLo, 1);
  mix(1);
  EXPECT_NE(psx_irq_stat() & (1u << kIrqSpu), 0u);
  std::vector<SpuEvent> ev(8);
  size_t n = spu_event_get(ev.data(), 8);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(ev[n - 1].kind, 5);
  EXPECT_EQ(ev[n - 1].arg, 0x1000u);
  EXPECT_EQ(ev[n - 1].voice, 0xFF);
}

TEST_F(Spu, ReverbAccessInsideWorkAreaRaisesInterrupt) {
  spu_write(kRevBase, 0x1000);
  spu_write(kIrqAddr, 0x8000 / 8);
  spu_write(kXferAddr, 0x100);
  spu_write(kCnt, kEnable | kIrqEn | kRevEn);
  mix(4);
  EXPECT_NE(psx_irq_stat() & (1u << kIrqSpu), 0u);
}

// --- Mod services -----------------------------------------------------------------

TEST_F(Spu, SampleBanksAndPrivateVoices) {
  auto b = fill_block(12, 0, 3, 0);
  std::vector<uint8_t> two(b);
  two.insert(two.end(), b.begin(), b.end());
  EXPECT_EQ(spu_register_sample_bank(5, two.data(), 32), 1);
  EXPECT_EQ(spu_register_sample_bank(5, two.data(), 32), 1);
  std::vector<uint8_t> three(48, 0);
  EXPECT_EQ(spu_register_sample_bank(5, three.data(), 48), 0);
  EXPECT_EQ(spu_register_sample_bank(0, two.data(), 32), 0);
  EXPECT_EQ(spu_register_sample_bank(6, two.data(), 24), 0);
  EXPECT_EQ(spu_bind_next_voice_bank(3, 0), 1);
  EXPECT_EQ(spu_bind_next_voice_bank(3, 7), 0);  // not registered

  // A binding serves exactly one key-on.
  EXPECT_EQ(spu_bind_next_voice_bank(3, 5), 1);
  setup_voice(3, 0, 0x1000);
  spu_write(kKonLo, 1u << 3);
  EXPECT_EQ(spu_core.voices[3].bank, 5);
  spu_write(kKonLo, 1u << 3);
  EXPECT_EQ(spu_core.voices[3].bank, 0);

  // Private voice in noise mode plays the noise generator at its envelope level.
  SpuPrivateVoiceParams p{0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
  EXPECT_EQ(spu_private_voice_play(24, 5, &p, 1), 0);
  EXPECT_EQ(spu_private_voice_play(0, 5, &p, 4), 0);
  EXPECT_EQ(spu_private_voice_play(0, 5, &p, 1), 1);
  EXPECT_EQ(spu_private_voice_active(), 1u);
  spu_write(kCnt, kEnable | (0xF << 10));
  spu_write(kMainL, 0x3FFF);
  mix(100);
  auto out = pop_all();
  int nonzero = 0;
  for (size_t i = 0; i < out.size(); i += 2) nonzero += out[i] != 0;
  EXPECT_GT(nonzero, 50);
  // Its registers stay invisible to the guest.
  EXPECT_EQ(spu_read(kEndxLo), 0u);

  spu_private_voice_stop(1);
  uint64_t before = spu_event_total();
  mix(10);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  spu_private_voice_stop(1);  // already off: nothing recorded
  EXPECT_EQ(spu_event_total(), before);

  uint32_t epoch = spu_sample_bank_epoch();
  spu_init();
  EXPECT_NE(spu_sample_bank_epoch(), epoch);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(spu_bind_next_voice_bank(3, 5), 0);  // banks are gone
}

// --- Snapshots -----------------------------------------------------------------------

class SpuSnapshot : public Spu {
 protected:
  void play_something() {
    put_ram(0x1000, fill_block(2, 1, 4, 3));
    put_ram(0x1010, fill_block(3, 2, 3, 11));
    setup_voice(0, 0x1000, 0x0C37);
    setup_voice(7, 0x1000, 0x1800);
    spu_write(kNon, 1u << 7);
    spu_write(kMainL, 0x3FFF);
    spu_write(kMainR, 0x8025);
    spu_write(kCnt, kEnable);
    spu_write(kKonLo, 0x81);
    mix(333);
    psx_cycle_count += 100;  // not on a sample boundary
  }
  std::vector<uint8_t> save() {
    std::vector<uint8_t> s(spu_snapshot_bytes());
    spu_snapshot_write(s.data());
    return s;
  }
};

TEST_F(SpuSnapshot, RoundTripReplaysTheSameOutput) {
  play_something();
  uint64_t at = psx_cycle_count;
  auto snap = save();
  ASSERT_EQ(snap.size(), 3316u);
  SpuPartDigests d0;
  spu_snapshot_part_digests(&d0);
  pop_all();
  mix(500);
  auto first = pop_all();

  psx_cycle_count = at;
  ASSERT_EQ(spu_snapshot_read(snap.data(), snap.size()), 1);
  EXPECT_EQ(save(), snap);
  SpuPartDigests d1;
  spu_snapshot_part_digests(&d1);
  EXPECT_EQ(d0.regs, d1.regs);
  EXPECT_EQ(d0.voices, d1.voices);
  EXPECT_EQ(d0.rest, d1.rest);
  mix(500);
  EXPECT_EQ(pop_all(), first);

  // Without the clock lag the section still loads (lag 0).
  ASSERT_EQ(spu_snapshot_read(snap.data(), 3312), 1);
  EXPECT_EQ(spu_clock_lag(), 0u);
}

TEST_F(SpuSnapshot, DamagedSectionIsRefusedAndChangesNothing) {
  play_something();
  auto good = save();
  mix(50);
  auto now = save();
  struct Damage {
    const char* name;
    size_t offset;
    uint8_t value;
  };
  const Damage cases[] = {
      {"bank above 31", 512 + 12, 40},
      {"next bank above 31", 512 + 114 + 16, 32},
      {"sample index past the block", 512 + 82, 29},
      {"address outside sound RAM", 512 + 4 + 2, 0x08},
      {"envelope phase", 512 + 101, 4},
      {"transfer address", 3248 + 2, 0x08},
      {"envelope counter", 512 + 97 + 2, 0x01},
      {"reverb output", 3288 + 3, 0x40},
  };
  for (const auto& c : cases) {
    auto bad = good;
    bad[c.offset] = c.value;
    EXPECT_EQ(spu_snapshot_read(bad.data(), bad.size()), 0) << c.name;
    EXPECT_EQ(save(), now) << c.name;
  }
  EXPECT_EQ(spu_snapshot_read(good.data(), 3300), 0);
  EXPECT_EQ(spu_snapshot_read(nullptr, 3316), 0);
  EXPECT_TRUE(spu_snapshot_len_ok(6460));
  EXPECT_FALSE(spu_snapshot_len_ok(6464));
}

TEST_F(SpuSnapshot, PrivateVoicesGrowTheSectionAndAShortStateClearsThem) {
  play_something();
  auto plain = save();
  auto b = fill_block(12, 0, 7, 1);
  ASSERT_EQ(spu_register_sample_bank(2, b.data(), 16), 1);
  SpuPrivateVoiceParams p{0x3FFF, 0x3FFF, 0x1000, 0, 0x00FF, 0x1FC0, 0, 0};
  ASSERT_EQ(spu_private_voice_play(3, 2, &p, 2), 1);
  mix(10);
  auto with = save();
  ASSERT_EQ(with.size(), 6460u);
  auto bad = with;
  bad[3312 + 3 * 131 + 16] = 4;  // private mode above 3
  EXPECT_EQ(spu_snapshot_read(bad.data(), bad.size()), 0);
  EXPECT_EQ(spu_private_voice_active(), 1u << 3);
  ASSERT_EQ(spu_snapshot_read(plain.data(), plain.size()), 1);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(spu_snapshot_bytes(), 3316u);
  ASSERT_EQ(spu_snapshot_read(with.data(), with.size()), 1);
  EXPECT_EQ(spu_private_voice_active(), 1u << 3);
}

TEST_F(SpuSnapshot, CdSectionRoundTripAndRefusal) {
  std::vector<int16_t> cd = {1, 2, 3, 4, 5, 6};
  spu_cd_audio_push(cd.data(), 3);
  std::vector<uint8_t> s(spu_cd_snapshot_bytes());
  ASSERT_EQ(s.size(), 16u);
  spu_cd_snapshot_write(s.data());
  spu_cd_audio_reset();
  g_spu_cd_restored = 0;
  std::vector<uint8_t> shortbuf(s.begin(), s.end() - 1);
  EXPECT_EQ(spu_cd_snapshot_read(shortbuf.data(), shortbuf.size()), 0);
  EXPECT_EQ(g_spu_cd_restored, 0);
  ASSERT_EQ(spu_cd_snapshot_read(s.data(), s.size()), 1);
  EXPECT_EQ(g_spu_cd_restored, 1);
  std::vector<uint8_t> again(spu_cd_snapshot_bytes());
  spu_cd_snapshot_write(again.data());
  EXPECT_EQ(again, s);
  uint8_t empty[4] = {0, 0, 0, 0};
  ASSERT_EQ(spu_cd_snapshot_read(empty, 4), 1);
  EXPECT_EQ(spu_cd_snapshot_bytes(), 4u);
}

}  // namespace
