// SPU snapshot sections: the SPU section (registers, voices, envelopes,
// reverb, noise, mixer clock) and the SPU-CD section (queued CD input, in
// spu.cpp beside the ring it serialises). Sound RAM travels separately
// through spu_get_ram_ptr.
//
// The section length tells the variant apart: 3312 bytes without private
// voices, 6456 with them, each optionally followed by a 4-byte clock lag.
// Fields are little-endian with no padding.
//
// States come from files and netplay peers, so a reader never trusts them:
// the whole section is parsed into a staging copy and every index, address
// and length is checked before anything is applied. A refused section leaves
// the SPU exactly as it was. Emulation thread only.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/checksum/crc32.h"
#include "runtime/spu/spu_internal.h"

constexpr size_t kRegBytes = kSpuRegCount * 2;          // 512
constexpr size_t kVoiceRecordBytes = 114;
constexpr size_t kVoicesEnd = kRegBytes + kSpuVoiceCount * kVoiceRecordBytes;   // 3248
constexpr size_t kPrivateSlotBytes = 16 + 1 + kVoiceRecordBytes;                 // 131
constexpr size_t kClockLagBytes = 4;

static_assert(kVoicesEnd == 3248, "voice block layout");
static_assert(kSpuSnapshotBaseBytes == 3312, "base section layout");
static_assert(kSpuSnapshotBaseBytes + kSpuPrivateVoiceCount * kPrivateSlotBytes == kSpuSnapshotPrivateBytes,
              "private section layout");

namespace {

struct Writer {
  uint8_t* p;
  void u8(uint8_t v) { *p++ = v; }
  void u16(uint16_t v) {
    u8((uint8_t)v);
    u8((uint8_t)(v >> 8));
  }
  void u32(uint32_t v) {
    u16((uint16_t)v);
    u16((uint16_t)(v >> 16));
  }
};

struct Reader {
  const uint8_t* p;
  uint8_t u8() { return *p++; }
  uint16_t u16() {
    uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
    p += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
    p += 4;
    return v;
  }
};

}  // namespace

static void write_voice(Writer* w, int vi) {
  const SpuVoice* v = &spu_core.voices[vi];
  w->u32((uint32_t)v->state);
  w->u32((uint32_t)v->cur_addr);
  w->u32((uint32_t)v->repeat_addr);
  w->u32((uint32_t)v->bank);
  w->u32((uint32_t)v->next_bank);
  for (int i = 0; i < (int)kSpuBlockSamples; i++) w->u16((uint16_t)v->block[i]);
  for (int i = 0; i < 3; i++) w->u16((uint16_t)v->history[i]);
  w->u32((uint32_t)v->sample_index);
  w->u32(v->pitch_counter);
  w->u16((uint16_t)v->adpcm_old);
  w->u16((uint16_t)v->adpcm_older);
  w->u8(v->block_flags);
  w->u16((uint16_t)v->env_level);
  w->u32((uint32_t)v->env_counter);
  w->u8(v->env_phase);
  for (int s = 0; s < 2; s++) {
    w->u16((uint16_t)spu_core.sweep_voice[vi][s].level);
    w->u32((uint32_t)spu_core.sweep_voice[vi][s].counter);
  }
}

// Parses one voice record into the staging copy; 0 when a field is out of range.
static int read_voice(Reader* r, SpuCore* st, int vi) {
  SpuVoice* v = &st->voices[vi];
  v->state = (int32_t)r->u32();
  v->cur_addr = (int32_t)r->u32();
  v->repeat_addr = (int32_t)r->u32();
  v->bank = (int32_t)r->u32();
  v->next_bank = (int32_t)r->u32();
  for (int i = 0; i < (int)kSpuBlockSamples; i++) v->block[i] = (int16_t)r->u16();
  for (int i = 0; i < 3; i++) v->history[i] = (int16_t)r->u16();
  v->sample_index = (int32_t)r->u32();
  v->pitch_counter = r->u32();
  v->adpcm_old = (int16_t)r->u16();
  v->adpcm_older = (int16_t)r->u16();
  v->block_flags = r->u8();
  v->env_level = (int16_t)r->u16();
  v->env_counter = (int32_t)r->u32();
  v->env_phase = r->u8();
  for (int s = 0; s < 2; s++) {
    st->sweep_voice[vi][s].level = (int16_t)r->u16();
    st->sweep_voice[vi][s].counter = (int32_t)r->u32();
  }
  if (v->state != 0 && v->state != 1) return 0;
  if ((uint32_t)v->cur_addr > kSpuAddrMask || (uint32_t)v->repeat_addr > kSpuAddrMask) return 0;
  if ((uint32_t)v->bank >= kSpuSampleBankCount || (uint32_t)v->next_bank >= kSpuSampleBankCount) return 0;
  if ((uint32_t)v->sample_index > kSpuBlockSamples) return 0;
  if (v->env_level < 0 || v->env_phase > 3) return 0;
  // Rate counters stay below 0x8000 while mixing; larger values would
  // overflow the counter arithmetic.
  if ((uint32_t)v->env_counter >= 0x8000) return 0;
  for (int s = 0; s < 2; s++)
    if ((uint32_t)st->sweep_voice[vi][s].counter >= 0x8000) return 0;
  return 1;
}

size_t spu_snapshot_bytes() {
  return (spu_core.private_enabled ? kSpuSnapshotPrivateBytes : kSpuSnapshotBaseBytes) + kClockLagBytes;
}

bool spu_snapshot_len_ok(size_t len) {
  return len == kSpuSnapshotBaseBytes || len == kSpuSnapshotBaseBytes + kClockLagBytes ||
         len == kSpuSnapshotPrivateBytes || len == kSpuSnapshotPrivateBytes + kClockLagBytes;
}

uint32_t spu_snapshot_write(uint8_t* buf) {
  spu_catch_up();
  uint32_t lag = spu_clock_lag();
  if (!buf) return lag;
  Writer w{buf};
  for (uint32_t i = 0; i < kSpuRegCount; i++) w.u16(spu_core.regs[i]);
  for (int v = 0; v < (int)kSpuVoiceCount; v++) write_voice(&w, v);
  w.u32(spu_core.transfer_addr);
  w.u32(spu_core.key_on_count);
  w.u32(spu_core.endx_latch);
  w.u32(spu_core.kon_latch);
  w.u32(spu_core.koff_latch);
  w.u8(spu_core.irq_flag);
  w.u16(spu_core.noise_lfsr);
  w.u32((uint32_t)spu_core.noise_timer);
  w.u32(spu_core.rev_cur);
  w.u8(spu_core.rev_phase);
  w.u32((uint32_t)spu_core.rev_in_hold_l);
  w.u32((uint32_t)spu_core.rev_in_hold_r);
  w.u32((uint32_t)spu_core.rev_out_l);
  w.u32((uint32_t)spu_core.rev_out_r);
  w.u32(spu_core.capture_pos);
  for (int s = 0; s < 2; s++) {
    w.u16((uint16_t)spu_core.sweep_main[s].level);
    w.u32((uint32_t)spu_core.sweep_main[s].counter);
  }
  if (spu_core.private_enabled) {
    for (int s = 0; s < (int)kSpuPrivateVoiceCount; s++) {
      for (int k = 0; k < 8; k++) w.u16(spu_core.private_regs[s][k]);
      w.u8(spu_core.private_modes[s]);
      write_voice(&w, (int)kSpuVoiceCount + s);
    }
  }
  w.u32(lag);
  return lag;
}

static SpuCore s_staging;

int spu_snapshot_read(const uint8_t* data, size_t len) {
  if (!data || !spu_snapshot_len_ok(len)) return 0;
  bool with_private = (len & ~(size_t)4) == kSpuSnapshotPrivateBytes;
  bool with_lag = (len & 4) != 0;
  s_staging = spu_core;
  SpuCore* st = &s_staging;
  Reader r{data};
  for (uint32_t i = 0; i < kSpuRegCount; i++) st->regs[i] = r.u16();
  for (int v = 0; v < (int)kSpuVoiceCount; v++)
    if (!read_voice(&r, st, v)) return 0;
  st->transfer_addr = r.u32();
  st->key_on_count = r.u32();
  st->endx_latch = r.u32();
  st->kon_latch = r.u32();
  st->koff_latch = r.u32();
  st->irq_flag = r.u8();
  st->noise_lfsr = r.u16();
  st->noise_timer = (int32_t)r.u32();
  st->rev_cur = r.u32();
  st->rev_phase = r.u8();
  st->rev_in_hold_l = (int32_t)r.u32();
  st->rev_in_hold_r = (int32_t)r.u32();
  st->rev_out_l = (int32_t)r.u32();
  st->rev_out_r = (int32_t)r.u32();
  st->capture_pos = r.u32();
  for (int s = 0; s < 2; s++) {
    st->sweep_main[s].level = (int16_t)r.u16();
    st->sweep_main[s].counter = (int32_t)r.u32();
  }
  if (st->transfer_addr > kSpuAddrMask || st->rev_cur > kSpuAddrMask || st->capture_pos > 0x3FF)
    return 0;
  if (st->irq_flag > 1 || st->rev_phase > 1) return 0;
  // Bounds far outside what mixing produces, but keeping the per-sample
  // arithmetic free of overflow.
  if (st->noise_timer < -0x40000 || st->noise_timer > 0x40000) return 0;
  const int32_t kRevLimit = 1 << 24;
  for (int32_t x : {st->rev_in_hold_l, st->rev_in_hold_r, st->rev_out_l, st->rev_out_r})
    if (x < -kRevLimit || x > kRevLimit) return 0;
  for (int s = 0; s < 2; s++)
    if ((uint32_t)st->sweep_main[s].counter >= 0x8000) return 0;
  if (with_private) {
    st->private_enabled = 1;
    for (int s = 0; s < (int)kSpuPrivateVoiceCount; s++) {
      for (int k = 0; k < 8; k++) st->private_regs[s][k] = r.u16();
      st->private_modes[s] = r.u8();
      if (st->private_modes[s] > 3) return 0;
      if (!read_voice(&r, st, (int)kSpuVoiceCount + s)) return 0;
    }
  } else {
    st->private_enabled = 0;
    memset(&st->voices[kSpuVoiceCount], 0, sizeof(SpuVoice) * kSpuPrivateVoiceCount);
    memset(&st->sweep_voice[kSpuVoiceCount], 0, sizeof(st->sweep_voice[0]) * kSpuPrivateVoiceCount);
    memset(st->private_regs, 0, sizeof(st->private_regs));
    memset(st->private_modes, 0, sizeof(st->private_modes));
  }
  uint32_t lag = with_lag ? r.u32() : 0;

  // Everything checked: apply.
  st->catching_up = 0;
  spu_core = *st;
  spu_out_clear();
  spu_clock_set_from_lag(lag);
  return 1;
}

void spu_snapshot_part_digests(SpuPartDigests* out) {
  if (!out) return;
  out->regs = out->voices = out->rest = 0;
  // Reusable buffer that grows to the section size; digests stay 0 when it cannot.
  static uint8_t* buf;
  static size_t cap;
  size_t need = spu_snapshot_bytes();
  if (need > cap) {
    uint8_t* grown = (uint8_t*)realloc(buf, need);
    if (!grown) return;
    buf = grown;
    cap = need;
  }
  spu_snapshot_write(buf);
  out->regs = crc32_compute(buf, kRegBytes);
  out->voices = crc32_compute(buf + kRegBytes, kVoicesEnd - kRegBytes);
  out->rest = crc32_compute(buf + kVoicesEnd, need - kVoicesEnd);
}
