// Per-part machine-state digests (see netplay_digest.h).
//
// Device sections are written into one reusable buffer that grows to the
// largest section; when it cannot grow, that digest is 0.
#include "runtime/state/netplay_digest.h"

#include <cstdlib>
#include <cstring>

#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/timers.h"
#include "runtime/disc/cdrom.h"
#include "runtime/checksum/crc32.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/mdec.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"

namespace {

constexpr uint32_t kVramWords = 1024 * 512;

// One buffer serves every section digest here, so a pointer from scratch holds good until the next
// call to it, and each digest must finish reading its bytes before another one starts.
uint8_t* s_buf;
size_t s_cap;

// Grows but does not shrink. If realloc fails, the old block and s_cap stay as they were, so later
// smaller requests still work. A request for 0 bytes before the first allocation returns null,
// which is why callers ask for at least 1.
uint8_t* scratch(size_t n) {
  if (n > s_cap) {
    void* p = std::realloc(s_buf, n);
    if (!p) return nullptr;
    s_buf = static_cast<uint8_t*>(p);
    s_cap = n;
  }
  return s_buf;
}

uint32_t crc_of(const void* data, uint64_t n) { return crc32_compute(data, n); }

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Each word is split into bytes explicitly, so peers with different byte orders get the same
// value.
uint32_t words_crc(const uint32_t* w, size_t count) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; i++) {
    uint8_t b[4];
    put_le32(b, w[i]);
    c = crc32_update(c, b, 4);
  }
  return ~c;
}

}  // namespace

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
  if (!out) return;
  static const CPUState kNone{};
  if (!cpu) cpu = &kNone;
  uint32_t c = 0xFFFFFFFFu;
  uint8_t b[4];
  // The captured register c runs on through all the calls below, making one CRC over 131 words
  // (524 bytes); reordering the calls changes the digest.
  auto feed = [&](const uint32_t* w, size_t n) {
    for (size_t i = 0; i < n; i++) {
      put_le32(b, w[i]);
      c = crc32_update(c, b, 4);
    }
  };
  feed(cpu->r, 32);
  feed(&cpu->pc, 1);
  feed(&cpu->hi, 1);
  feed(&cpu->lo, 1);
  feed(cpu->cop0, 32);
  feed(cpu->gte_data, 32);
  feed(cpu->gte_ctrl, 32);
  out->cpu = ~c;

  uint8_t clk[8];
  put_le32(clk, uint32_t(psx_cycle_count));
  put_le32(clk + 4, uint32_t(psx_cycle_count >> 32));
  out->clk = crc_of(clk, sizeof clk);

  uint16_t counts[3], targets[3];
  uint32_t modes[3], a[3], t[3];
  timers_get_snapshot(counts, modes, targets, a, t);
  // Grouped by kind and not by counter: words 0 to 2 are the counts, 3 to 5 the modes, 6 to 8 the
  // targets. The 16-bit values are widened, so 60 bytes are digested.
  uint32_t tw[15];
  for (int i = 0; i < 3; i++) {
    tw[i] = counts[i];
    tw[3 + i] = modes[i];
    tw[6 + i] = targets[i];
    tw[9 + i] = a[i];
    tw[12 + i] = t[i];
  }
  out->tim = words_crc(tw, 15);

  const uint8_t* ram = memory_get_ram_ptr();
  out->ram = ram ? crc_of(ram, memory_get_ram_bytes()) : 0;

  uint32_t dc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < dirty_ram_get_bitmap_word_count(); i++) {
    put_le32(b, dirty_ram_get_bitmap_word(i));
    dc = crc32_update(dc, b, 4);
  }
  out->dirty = ~dc;

  size_t mod_bytes = psx_mod_memory_snapshot_bytes();
  if (!mod_bytes) {
    out->mod = crc_of(nullptr, 0);
  } else if (uint8_t* m = scratch(mod_bytes)) {
    psx_mod_memory_snapshot_write(m);
    out->mod = crc_of(m, mod_bytes);
  } else {
    out->mod = 0;
  }

  // Reads the six finished parts back from out, so it has to come last.
  const uint32_t parts[6] = {out->cpu, out->clk, out->tim, out->ram, out->dirty, out->mod};
  out->core = words_crc(parts, 6);
}

uint32_t netplay_av_digest() {
  size_t n = gpu_snapshot_bytes();
  // Sized for the larger of the section and VRAM (1,048,576 bytes), because the fallback below
  // reads VRAM into this same buffer.
  uint8_t* p = scratch(n > kVramWords * 2 ? n : kVramWords * 2);
  if (!p) return 0;
  uint32_t c = 0xFFFFFFFFu;
  if (gpu_snapshot_write(p) == 0 && n) return 0;
  c = crc32_update(c, p, n);
  if (const uint16_t* vram = gpu_get_vram()) {
    c = crc32_update(c, vram, uint64_t(kVramWords) * 2);
  } else {
    // The section bytes are already folded into c, so p may be overwritten here.
    gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(p));
    c = crc32_update(c, p, uint64_t(kVramWords) * 2);
  }
  return ~c;
}

uint32_t netplay_cdrom_digest() {
  size_t n = cdrom_snapshot_bytes();
  uint8_t* p = scratch(n ? n : 1);
  if (!p) return 0;
  cdrom_snapshot_write(p);
  return crc_of(p, n);
}

uint32_t netplay_spu_digest() {
  size_t n = spu_snapshot_bytes();
  uint8_t* p = scratch(n ? n : 1);
  if (!p) return 0;
  spu_snapshot_write(p);
  uint32_t c = crc32_update(0xFFFFFFFFu, p, n);
  if (const uint8_t* ram = spu_get_ram_ptr()) c = crc32_update(c, ram, spu_get_ram_bytes());
  return ~c;
}

uint32_t netplay_mdec_digest() {
  size_t n = mdec_snapshot_bytes();
  uint8_t* p = scratch(n ? n : 1);
  if (!p || (mdec_snapshot_write(p) == 0 && n)) return 0;
  return crc_of(p, n);
}

// Both digests use the shared buffer, but each returns a plain value before the next begins.
uint32_t netplay_aux_digest() {
  uint8_t b[8];
  put_le32(b, netplay_spu_digest());
  put_le32(b + 4, netplay_mdec_digest());
  return crc_of(b, sizeof b);
}

uint32_t netplay_spad_digest() { return crc_of(memory_get_scratchpad_ptr(), 1024); }

uint32_t netplay_dma_digest() {
  size_t n = dma_snapshot_bytes();
  uint8_t* p = scratch(n ? n : 1);
  if (!p) return 0;
  dma_snapshot_write(p);
  return crc_of(p, n);
}

void netplay_sio_digest_parts(uint32_t out[5]) {
  // Cleared first, so either early return leaves five zeros.
  std::memset(out, 0, 5 * sizeof(uint32_t));
  size_t n = sio_snapshot_bytes();
  uint8_t* p = scratch(n ? n : 1);
  if (!p) return;
  uint32_t written = sio_snapshot_write(p);
  if (written == 0) return;
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  uint32_t start = 0;
  for (int i = 0; i < 5; i++) {
    // Clamped to what was written. With ends 10, 30, 40 and 20 bytes written, part 0 covers bytes
    // 0 to 9, part 1 covers 10 to 19 and part 2 is empty.
    uint32_t end = ends[i] < written ? ends[i] : written;
    out[i] = end > start ? crc_of(p + start, end - start) : crc_of(nullptr, 0);
    if (end > start) start = end;
  }
}
