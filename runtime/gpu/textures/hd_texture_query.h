// One textured draw as texture replacement sees it: the page, the colour
// depth, the texel rectangle actually sampled (after the texture window), the
// palette position and the VRAM the draw reads. Filled by draw acquisition
// and read by the packs' matching.
#pragma once
#include <cstdint>

struct HdTextureDrawQuery {
  uint16_t page_x;  // VRAM words: (page attribute bits 0-3) * 64
  uint16_t page_y;  // 256 when page attribute bit 4 is set, else 0
  uint8_t depth;    // 0 = 4-bit indices, 1 = 8-bit indices, 2 = 15-bit direct
  uint8_t u_min, u_max;
  uint8_t v_min, v_max;
  uint16_t clut_x;
  uint16_t clut_y;
  const uint16_t* vram;  // 1024 x 512 words, row-major
  uint64_t vram_words;   // 524288
};
