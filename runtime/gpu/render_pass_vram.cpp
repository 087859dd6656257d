// VRAM policy and journal of render passes. A pass draws into its own
// rectangle freely; anything it writes elsewhere is saved first so the
// transaction can put it back. The journal has 64 entries: the last one
// saves the whole VRAM, so every later write of the pass is covered without
// saving, and a pass never fails merely for writing in many places.
#include "runtime/gpu/render_pass_vram.h"

#include <cstdlib>
#include <cstring>

namespace {

bool inside(int32_t x, int32_t y, int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t ow, int32_t oh) {
  return x >= ox && y >= oy && (int64_t)x + w <= (int64_t)ox + ow && (int64_t)y + h <= (int64_t)oy + oh;
}

}  // namespace

int render_pass_vram_policy(const RenderPassJournal* j, int32_t pass_x, int32_t pass_y, int32_t pass_w,
                            int32_t pass_h, int32_t vram_w, int32_t vram_h, int journal_allowed, int32_t* x,
                            int32_t* y, int32_t* w, int32_t* h) {
  int32_t rx = *x, ry = *y, rw = *w, rh = *h;
  if (rw <= 0 || rh <= 0) return kRenderPassVramAllow;
  if (rx < 0) {
    rw += rx;
    rx = 0;
  }
  if (ry < 0) {
    rh += ry;
    ry = 0;
  }
  if ((int64_t)rx + rw > vram_w) rw = rx < vram_w ? vram_w - rx : 0;
  if ((int64_t)ry + rh > vram_h) rh = ry < vram_h ? vram_h - ry : 0;
  if (rw <= 0 || rh <= 0) return kRenderPassVramAllow;
  *x = rx, *y = ry, *w = rw, *h = rh;
  if (inside(rx, ry, rw, rh, pass_x, pass_y, pass_w, pass_h)) return kRenderPassVramAllow;
  if (!journal_allowed || !j) return kRenderPassVramRefuse;
  for (int32_t i = 0; i < j->count; i++)
    if (inside(rx, ry, rw, rh, j->x[i], j->y[i], j->w[i], j->h[i])) return kRenderPassVramAllow;
  if (j->count >= kRenderPassJournalEntries) return kRenderPassVramRefuse;
  if (j->count == kRenderPassJournalEntries - 1) {
    *x = 0, *y = 0, *w = vram_w, *h = vram_h;
  }
  return kRenderPassVramJournal;
}

int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int32_t stride, int32_t x, int32_t y,
                            int32_t w, int32_t h) {
  if (!j || !vram || w <= 0 || h <= 0 || j->count >= kRenderPassJournalEntries) return -1;
  const int32_t i = j->count;
  const uint64_t pixels = (uint64_t)w * (uint64_t)h;
  if (j->capacity[i] < pixels) {
    uint16_t* grown = (uint16_t*)std::realloc(j->buffer[i], pixels * sizeof(uint16_t));
    if (!grown) return -1;
    j->buffer[i] = grown;
    j->capacity[i] = pixels;
  }
  for (int32_t row = 0; row < h; row++)
    std::memcpy(j->buffer[i] + (size_t)row * w, vram + (size_t)(y + row) * stride + x, (size_t)w * sizeof(uint16_t));
  j->x[i] = x, j->y[i] = y, j->w[i] = w, j->h[i] = h;
  j->count = i + 1;
  return i;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int32_t stride) {
  if (!j || !vram) return;
  for (int32_t i = j->count - 1; i >= 0; i--)
    for (int32_t row = 0; row < j->h[i]; row++)
      std::memcpy(vram + (size_t)(j->y[i] + row) * stride + j->x[i], j->buffer[i] + (size_t)row * j->w[i],
                  (size_t)j->w[i] * sizeof(uint16_t));
  j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
  if (!j) return;
  for (int32_t i = 0; i < kRenderPassJournalEntries; i++) {
    std::free(j->buffer[i]);
    j->buffer[i] = nullptr;
    j->capacity[i] = 0;
  }
  j->count = 0;
}
