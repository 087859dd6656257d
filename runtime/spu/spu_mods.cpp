// SPU services for mods: sample banks held outside sound RAM, binding a bank
// to a hardware voice's next key-on, and 24 private voices the guest cannot
// see. Private voices are SpuVoice 24..47 and are mixed by the same code as
// hardware voices (spu.cpp); they never touch ENDX or any guest register.
//
// Banks are owned copies that live until the next spu_init, which advances
// the epoch so a mod can tell that it must register them again. Every
// refusal returns 0 and changes nothing. Emulation thread only.
#include <cstdlib>
#include <cstring>

#include "runtime/spu/spu_internal.h"

SpuSampleBank spu_banks[kSpuSampleBankCount];
static uint32_t sample_bank_epoch;

void spu_mods_reset() {
  sample_bank_epoch++;
  if (sample_bank_epoch == 0) sample_bank_epoch = 1;
  for (uint32_t b = 1; b < kSpuSampleBankCount; b++) {
    free(spu_banks[b].data);
    spu_banks[b].data = nullptr;
    spu_banks[b].length = 0;
  }
  memset(spu_core.private_regs, 0, sizeof(spu_core.private_regs));
  memset(spu_core.private_modes, 0, sizeof(spu_core.private_modes));
  spu_core.private_enabled = 0;
}

uint32_t spu_sample_bank_epoch() { return sample_bank_epoch; }

int spu_register_sample_bank(int bank, const void* data, uint32_t length) {
  if (bank < 1 || bank >= (int)kSpuSampleBankCount || !data) return 0;
  if (length == 0 || length > kSpuRamBytes || (length % 16) != 0) return 0;
  SpuSampleBank* b = &spu_banks[bank];
  if (b->data) return (b->length == length && memcmp(b->data, data, length) == 0) ? 1 : 0;
  uint8_t* copy = (uint8_t*)malloc(length);
  if (!copy) return 0;
  memcpy(copy, data, length);
  b->data = copy;
  b->length = length;
  return 1;
}

int spu_bind_next_voice_bank(int voice, int bank) {
  if (voice < 0 || voice >= (int)kSpuVoiceCount) return 0;
  if (bank < 0 || bank >= (int)kSpuSampleBankCount) return 0;
  if (bank != 0 && !spu_banks[bank].data) return 0;
  spu_core.voices[voice].next_bank = bank;
  return 1;
}

int spu_private_voice_play(int slot, int bank, const SpuPrivateVoiceParams* params, int mode) {
  if (slot < 0 || slot >= (int)kSpuPrivateVoiceCount) return 0;
  if (bank < 1 || bank >= (int)kSpuSampleBankCount || !spu_banks[bank].data) return 0;
  if (!params || mode < 0 || mode > 3) return 0;
  spu_catch_up();
  spu_core.private_enabled = 1;
  uint16_t* r = spu_core.private_regs[slot];
  r[0] = params->vol_left;
  r[1] = params->vol_right;
  r[2] = params->pitch;
  r[3] = params->start;
  r[4] = params->adsr1;
  r[5] = params->adsr2;
  r[6] = params->reserved;
  r[7] = params->repeat;
  spu_core.private_modes[slot] = (uint8_t)mode;
  int vi = (int)kSpuVoiceCount + slot;
  SpuVoice* v = &spu_core.voices[vi];
  memset(v, 0, sizeof(*v));
  v->bank = bank;
  v->state = 1;
  v->sample_index = kSpuBlockSamples;
  v->env_phase = 0;
  v->cur_addr = (int32_t)(((uint32_t)r[3] * 8) & kSpuBlockMask);
  v->repeat_addr = (int32_t)(((uint32_t)r[7] * 8) & kSpuBlockMask);
  for (int s = 0; s < 2; s++) spu_volume_write(&spu_core.sweep_voice[vi][s], r[s]);
  spu_core.key_on_count++;
  spu_event_record(1, vi, (uint32_t)v->cur_addr);
  return 1;
}

void spu_private_voice_stop(uint32_t slot_mask) {
  spu_catch_up();
  for (int s = 0; s < (int)kSpuPrivateVoiceCount; s++) {
    if (!(slot_mask & (1u << s))) continue;
    int vi = (int)kSpuVoiceCount + s;
    SpuVoice* v = &spu_core.voices[vi];
    if (!v->state) continue;
    spu_event_record(2, vi, (uint32_t)v->cur_addr);
    v->env_phase = 3;
    v->env_counter = 0;
  }
}

int spu_private_voice_volume(int slot, uint16_t left, uint16_t right) {
  if (slot < 0 || slot >= (int)kSpuPrivateVoiceCount) return 0;
  spu_catch_up();
  int vi = (int)kSpuVoiceCount + slot;
  spu_core.private_regs[slot][0] = left;
  spu_core.private_regs[slot][1] = right;
  spu_volume_write(&spu_core.sweep_voice[vi][0], left);
  spu_volume_write(&spu_core.sweep_voice[vi][1], right);
  return 1;
}

uint32_t spu_private_voice_active() {
  uint32_t m = 0;
  for (int s = 0; s < (int)kSpuPrivateVoiceCount; s++)
    if (spu_core.voices[kSpuVoiceCount + s].state) m |= 1u << s;
  return m;
}
