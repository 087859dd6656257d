// Fuzz target: the HD movie index reader on arbitrary bytes, in both
// layouts. Whatever it accepts must describe data inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/gpu/gl/gl_fmv_hd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int legacy = 0; legacy < 2; legacy++) {
    FmvHdIndex ix{};
    if (!fmv_hd_parse_index(data, size, legacy, &ix)) continue;
    const size_t cells = size_t(ix.entries) * ix.grid_w * ix.grid_h;
    if (ix.signatures < data || ix.signatures + cells > data + size) abort();
    if (ix.sectors && (ix.sectors < data || ix.sectors + size_t(ix.entries) * 4 > data + size)) abort();
    unsigned sum = 0;
    for (size_t i = 0; i < cells; i++) sum += ix.signatures[i];
    if (sum == 0xFFFFFFFFu) abort();  // keeps the reads
  }
  return 0;
}
