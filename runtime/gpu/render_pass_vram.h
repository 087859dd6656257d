// What a render pass may do to VRAM outside its own rectangle: the policy
// asked before each VRAM write, fill or copy destination during a pass, and
// the journal that saves the pixels a pass overwrites so that they can be put
// back. The renderer owns the journal; its buffers are kept for reuse.
#pragma once
#include <cstdint>

constexpr int32_t kRenderPassJournalEntries = 64;

struct RenderPassJournal {
  int32_t count;  // 0..64
  int32_t x[kRenderPassJournalEntries], y[kRenderPassJournalEntries];
  int32_t w[kRenderPassJournalEntries], h[kRenderPassJournalEntries];
  uint16_t* buffer[kRenderPassJournalEntries];  // rows of w pixels
  uint64_t capacity[kRenderPassJournalEntries];  // pixels
};

enum RenderPassVramVerdict : int { kRenderPassVramAllow = 0, kRenderPassVramJournal = 1, kRenderPassVramRefuse = 2 };

// Clips *x, *y, *w, *h to the VRAM (written back) and says whether the write
// may go ahead as it is (0), after saving the rectangle (1) or not at all (2).
// With 63 entries the rectangle is widened to the whole VRAM first.
int render_pass_vram_policy(const RenderPassJournal* journal, int32_t pass_x, int32_t pass_y, int32_t pass_w,
                            int32_t pass_h, int32_t vram_w, int32_t vram_h, int journal_allowed, int32_t* x,
                            int32_t* y, int32_t* w, int32_t* h);
// Saves the rectangle; its entry index, or -1 (empty, journal full, no memory).
int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int32_t stride, int32_t x, int32_t y,
                            int32_t w, int32_t h);
// Writes every entry back, newest first, and empties the journal (buffers stay).
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int32_t stride);
void render_pass_journal_free(RenderPassJournal* journal);
