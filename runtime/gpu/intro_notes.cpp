// Intro ordering-table notes. Only word-aligned addresses inside the 32 KB
// window at 0x800F0000, where the intro keeps its ordering tables, are
// accepted; anything else is a stray value and ignored.
#include "runtime/gpu/intro_notes.h"

namespace {

constexpr uint32_t kWindowBase = 0x800F0000u, kWindowBytes = 0x8000u;

constexpr uint32_t tag_word(const char (&s)[5]) {
  return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 | (uint32_t)(uint8_t)s[2] << 16 |
         (uint32_t)(uint8_t)s[3] << 24;
}
constexpr uint32_t kTagCode = tag_word("CODE"), kTagGlow = tag_word("GLOW"), kTagBox = tag_word("BOX_");

uint32_t s_wood_batch_ot, s_wood_batch_ot_code, s_wood_batch_ot_glow, s_wood_batch_ot_box, s_sibling_ot_hint;

bool accepted(uint32_t addr) { return addr - kWindowBase < kWindowBytes && (addr & 3u) == 0; }

}  // namespace

void psx_intro_note_wood_batch_ot(uint32_t addr) {
  if (accepted(addr)) s_wood_batch_ot = addr;
}

void psx_intro_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag) {
  if (!accepted(addr)) return;
  s_wood_batch_ot = addr;
  if (tag == kTagCode) s_wood_batch_ot_code = addr;
  else if (tag == kTagGlow) s_wood_batch_ot_glow = addr;
  else if (tag == kTagBox) s_wood_batch_ot_box = addr;
}

uint32_t psx_intro_wood_batch_ot() {
  if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
  if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
  if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
  return s_wood_batch_ot;
}

void psx_intro_note_sibling_ot_hint(uint32_t addr) {
  if (accepted(addr)) s_sibling_ot_hint = addr;
}

uint32_t psx_intro_sibling_ot_hint() { return s_sibling_ot_hint; }
