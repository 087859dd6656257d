// Machine-state writer and loader (layout in boot_state_capture_jobs.h).
//
// Writer: one routine (boot_state_save_to) serves a file, a growable memory
// buffer (both compressed: sections of 256 bytes or more go through zlib
// level 1) and the raw capture of rollback, rewind and the self-check (no
// compression, the buffer sized once, devices writing their payload in
// place). Raw captures keep a mirror of VRAM and copy only the rows the GPU
// marked since the previous capture.
//
// Loader: states come from files and netplay peers, so they are outside
// input. The compatibility check and a directory pass over every section
// (lengths, inflation, each device's validator) run before anything
// changes; only then are the sections applied in stream order. Before a
// section is inflated its declared length is held to what its type allows
// and the inflated total to 64 MiB, so a small stream cannot demand a large
// allocation. A device that refuses its payload during the apply pass leaves
// the machine partly applied; callers restore a snapshot taken before.
//
// Module state: the VRAM mirror and its statistics, and the armed boot
// capture. Main (guest) thread only, with the guest stopped.
#include "runtime/state/boot_state_capture_jobs.h"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/checksum/crc32.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/timers.h"
#include "runtime/debug/debug_server.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gte/gte.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/overlay/translated_image.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_time.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/spu.h"
#include "runtime/state/savestate.h"

namespace {

// 32 general registers, then pc, hi and lo, then three banks of 32 (COP0, GTE data, GTE control):
// 32 + 3 + 96 = 131 words. fill_cpu and apply_cpu walk them in this order, so a register added to
// one must be added to the other and counted here.
constexpr uint32_t kCpuWords = 131;
constexpr uint32_t kCpuBytes = kCpuWords * 4;  // 524
constexpr uint32_t kScratchpadBytes = 1024;
constexpr uint32_t kInterruptsBytes = 12;
constexpr uint32_t kInterruptsShortBytes = 8;  // without the VBlank cycle count
// Three timers, stored field by field: counts 3 x 2, modes 3 x 4, targets 3 x 2, then two groups
// of 3 x 4 bytes, which makes 6 + 12 + 6 + 12 + 12 = 48.
constexpr uint32_t kTimersBytes = 48;
constexpr uint32_t kClockBytes = 8;
constexpr uint32_t kVramWidth = 1024;
constexpr uint32_t kVramRows = 512;
constexpr uint32_t kVramRowBytes = kVramWidth * 2;
constexpr uint32_t kVramBytes = kVramRowBytes * kVramRows;  // 1 MiB
constexpr uint32_t kIcacheBytes = kIcacheEntries * 4;
constexpr uint32_t kGameStartedBytes = 4;
// 33 stall bytes, three register numbers and a 4-byte cycle count: 33 + 3 + 4 = 40.
constexpr uint32_t kPipelineBytes = 40;  // interlock bytes, pending register, pending cycles
constexpr uint32_t kCpuTimingBytes = 8 + kPipelineBytes;
constexpr uint32_t kClockScaleBytes = kPsxGcsSnapshotBytes;
constexpr size_t kCompressMinBytes = 256;
// Must stay a power of two, because sink_grow rounds with a bit mask.
constexpr size_t kRawGrowStepBytes = 65536;
constexpr size_t kGrowStartBytes = 262144;
constexpr size_t kSaveBufferStartBytes = 2u << 20;
// Payloads whose length only the device's validator decides are a few KiB;
// this bounds what a forged section may ask to inflate.
constexpr uint64_t kDevicePayloadCeilingBytes = 1u << 20;
constexpr size_t kReasonScratchBytes = 96;
constexpr uint32_t kRamSizeUnit = 1u << 20;
constexpr uint32_t kMaxDirtyWords = (8u << 20) / 4096 / 32;

// ---- checksums of the stream being written (compressed sinks) ----------------------------
// Filled by write_section, in stream order: id and CRC-32 of the payload.
uint32_t s_sum_words[2 * kBootStateMaxSections];
// Also the write index into s_sum_words. write_stream resets it after the header, and raw streams
// leave it at 0 because write_section skips the sums for them.
uint32_t s_sum_count;

// ---- VRAM mirror and the armed capture --------------------------------------------------
uint16_t s_vram_mirror[kVramWidth * kVramRows];
// Nonzero while the mirror holds a complete picture that marked rows can be copied over. While it
// is zero, refresh_vram_mirror takes all 512 rows, whatever the marks say.
int s_vram_mirror_valid;
uint32_t s_last_vram_dirty_rows = kVramRows;
int s_last_vram_incremental;

// An empty path means no capture is armed; the checksum and entry pc below have meaning only while
// it is set.
char s_capture_path[512];
uint32_t s_capture_checksum;
uint32_t s_capture_entry_pc;

// ---- little-endian helpers ----------------------------------------------------------------
inline void put_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void put_le64(uint8_t* p, uint64_t v) {
  put_le32(p, uint32_t(v));
  put_le32(p + 4, uint32_t(v >> 32));
}
// The casts come before the shifts: a byte of 0x80 or more shifted left by 24 as a plain int would
// overflow into the sign.
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Word writer: with no cursor it only counts (size measuring).
struct PstWriter {
  uint8_t* cur;
  uint8_t* end;
  size_t count;
};
// Returns 0 and leaves the cursor and count as they were when fewer than 4 bytes remain, so a run
// of calls can be checked by AND-ing the results.
int pst_w_u32(PstWriter* w, uint32_t v) {
  if (w->cur) {
    if (w->end - w->cur < 4) return 0;
    put_le32(w->cur, v);
    w->cur += 4;
  }
  w->count += 4;
  return 1;
}

// The parts are joined by XOR so that boot_state_check_buffer can strip the ones it knows from a
// stream's cookie and hand the remainder to the mod runtime. A part added here has to be stripped
// there as well.
uint32_t current_layout_cookie() {
  uint32_t c = kBootStateLayoutBase;
  if (psx_ram_8mb_active()) c ^= kBootStateLayoutRam8Mb;
  return c ^ psx_mod_memory_layout_cookie() ^ psx_mod_snapshot_layout_cookie();
}

// ---- sinks ----------------------------------------------------------------------------------
// Makes room for need bytes in a memory sink: raw mode rounds up to 64 KiB,
// otherwise the capacity doubles from 256 KiB.
int sink_grow(StateSink* s, size_t need) {
  // Once write_stream has sized a raw buffer for the whole stream, later calls end here, so the
  // sections are laid down without the block moving.
  if (need <= s->capacity) return 1;
  size_t cap;
  if (s->raw) {
    if (need > SIZE_MAX - (kRawGrowStepBytes - 1)) return 0;
    // Adds one less than the step, then masks the low bits: 65536 stays 65536, while 65537 becomes
    // 131072. The test above keeps the addition from wrapping.
    cap = (need + kRawGrowStepBytes - 1) & ~(kRawGrowStepBytes - 1);
  } else {
    cap = s->capacity ? s->capacity : kGrowStartBytes;
    // Doubling keeps the number of copies small as sections arrive. From an empty sink, a need of
    // 300000 goes 262144, then 524288. The check against SIZE_MAX / 2 ends the loop before the
    // capacity could wrap to a small number.
    while (cap < need) {
      if (cap > SIZE_MAX / 2) return 0;
      cap *= 2;
    }
  }
  // On failure realloc leaves the old block alive and s->data still points to it, so the entry
  // point that owns the sink can free it or hand it back.
  void* p = std::realloc(s->data, cap);
  if (!p) return 0;
  s->data = static_cast<uint8_t*>(p);
  s->capacity = cap;
  return 1;
}

// n more bytes at the end of a memory sink, or null.
uint8_t* sink_reserve(StateSink* s, size_t n) {
  // Comparing against SIZE_MAX - s->size avoids computing a sum that could wrap. The size grows
  // before the bytes are written, so the caller must fill all n of them, and must do so before the
  // next sink call, since growth may move the block.
  if (n > SIZE_MAX - s->size || !sink_grow(s, s->size + n)) return nullptr;
  uint8_t* p = s->data + s->size;
  s->size += n;
  return p;
}

int sink_put(StateSink* s, const void* d, size_t n) {
  // Returning early for nothing to write means a null source with zero length never reaches fwrite
  // or memcpy.
  if (n == 0) return 1;
  // A file takes precedence over the memory buffer, whatever raw says. The size is counted for
  // files as well, although data and capacity play no part there.
  if (s->file) {
    if (std::fwrite(d, 1, n, s->file) != n) return 0;
    s->size += n;
    return 1;
  }
  uint8_t* p = sink_reserve(s, n);
  if (!p) return 0;
  std::memcpy(p, d, n);
  return 1;
}

// Lays out 16 bytes: id at 0, encoding at 4 (0 stored, 1 zlib), length at 8. The length is what
// follows in the stream, so for a compressed section it includes the 4-byte length word.
// build_directory reads the same offsets.
int put_section_header(StateSink* s, uint32_t id, uint32_t encoding, uint64_t length) {
  uint8_t h[kBootStateSectionHeaderBytes];
  put_le32(h, id);
  put_le32(h + 4, encoding);
  put_le64(h + 8, length);
  return sink_put(s, h, sizeof h);
}

// Fills in place: the payload of a stored section at the end of a memory sink.
uint8_t* reserve_section(StateSink* s, uint32_t id, size_t length) {
  if (!put_section_header(s, id, 0, length)) return nullptr;
  uint8_t* p = sink_reserve(s, length);
  // A zero-length payload has no bytes but is not a failure.
  return p ? p : (length == 0 ? s->data + s->size : nullptr);
}

// One section. Outside raw mode a payload of 256 bytes or more is
// compressed, whether or not that makes it smaller, so that its encoding is
// predictable; if compression cannot run it is stored.
int write_section(StateSink* s, uint32_t id, const void* payload, size_t length) {
  // The sum is taken over the payload before compression, which is what checksum_refusal compares
  // after inflating. The section's encoding therefore has no influence on its checksum.
  if (!s->raw && s_sum_count < kBootStateMaxSections) {
    s_sum_words[2 * s_sum_count] = id;
    s_sum_words[2 * s_sum_count + 1] = crc32_compute(payload, length);
    s_sum_count++;
  }
  // The uncompressed length travels in a 32-bit word, so a longer payload can't be described in
  // this encoding and is stored.
  if (!s->raw && length >= kCompressMinBytes && length <= UINT32_MAX) {
    // compressBound is zlib's worst case for this length, so data that doesn't shrink still fits.
    // The 4 extra bytes hold the length word in front of the zlib stream, letting one sink_put
    // write both.
    uLongf bound = compressBound(uLong(length));
    uint8_t* z = static_cast<uint8_t*>(std::malloc(4 + size_t(bound)));
    if (z) {
      uLongf zlen = bound;
      if (compress2(z + 4, &zlen, static_cast<const Bytef*>(payload), uLong(length), 1) == Z_OK) {
        // build_directory sizes its output buffer from this word. A 1024-byte scratchpad that
        // deflates to 300 bytes is written with a header length of 304 and a first word of 1024.
        put_le32(z, uint32_t(length));
        int ok = put_section_header(s, id, 1, uint64_t(zlen) + 4) && sink_put(s, z, size_t(zlen) + 4);
        std::free(z);
        return ok;
      }
      std::free(z);
    }
  }
  return put_section_header(s, id, 0, length) && sink_put(s, payload, length);
}

// A payload that a routine fills (device sections and the dirty bitmap):
// written in place in raw mode to memory, else through a temporary buffer.
typedef int (*FillFn)(uint8_t* out, size_t length);
// Both paths give the loader the same payload; they differ in copies made. The temporary path goes
// through write_section and so picks up compression and a checksum, neither of which raw streams
// have.
int write_filled_section(StateSink* s, uint32_t id, size_t length, FillFn fill) {
  if (s->raw && !s->file) {
    uint8_t* p = reserve_section(s, id, length);
    // When fill fails, the header and reserved space are already part of the sink. The 0 passed up
    // makes the whole save fail, so that partial stream isn't used.
    return p && (length == 0 || fill(p, length));
  }
  // malloc(0) may return null, which would look like running out of memory; asking for one byte
  // keeps an empty section distinct from a failure.
  uint8_t* tmp = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (!tmp) return 0;
  int ok = (length == 0 || fill(tmp, length)) && write_section(s, id, tmp, length);
  std::free(tmp);
  return ok;
}

// ---- fixed sections ---------------------------------------------------------------------
int fill_cpu(uint8_t* out, const CPUState* cpu) {
  // Without a CPU the section is still written, from a value-initialised state, because the loader
  // requires it. write_stream leaves out the separate timing section in that case.
  static const CPUState kNone{};
  if (!cpu) cpu = &kNone;
  PstWriter w{out, out + kCpuBytes, 0};
  int ok = 1;
  for (uint32_t r : cpu->r) ok &= pst_w_u32(&w, r);
  ok &= pst_w_u32(&w, cpu->pc);
  ok &= pst_w_u32(&w, cpu->hi);
  ok &= pst_w_u32(&w, cpu->lo);
  for (uint32_t r : cpu->cop0) ok &= pst_w_u32(&w, r);
  // LZCR is derived from LZCS: the stored word is always the GTE's own
  // count, whatever a direct store left in the backing word.
  for (int i = 0; i < 31; i++) ok &= pst_w_u32(&w, cpu->gte_data[i]);
  ok &= pst_w_u32(&w, gte_lzcr_of(cpu->gte_data[30]));
  for (uint32_t r : cpu->gte_ctrl) ok &= pst_w_u32(&w, r);
  return ok;
}

// Byte offsets are counts at 0, modes at 6, targets at 18, then the two last groups at 24 and 36.
// apply_timers reads by these fixed offsets, so the two have to change together.
void fill_timers(uint8_t* out) {
  uint16_t counts[3], targets[3];
  uint32_t modes[3], a[3], b[3];
  timers_get_snapshot(counts, modes, targets, a, b);
  uint8_t* p = out;
  for (int i = 0; i < 3; i++, p += 2) p[0] = uint8_t(counts[i]), p[1] = uint8_t(counts[i] >> 8);
  for (int i = 0; i < 3; i++, p += 4) put_le32(p, modes[i]);
  for (int i = 0; i < 3; i++, p += 2) p[0] = uint8_t(targets[i]), p[1] = uint8_t(targets[i] >> 8);
  for (int i = 0; i < 3; i++, p += 4) put_le32(p, a[i]);
  for (int i = 0; i < 3; i++, p += 4) put_le32(p, b[i]);
}

// Turns an absolute ready time into a distance, which apply_cpu_timing adds back to the restored
// clock. With now at 990, a stamp of 1000 gives 10 and one of 980 gives 0. Distances beyond 32
// bits are capped instead of losing their upper half.
uint32_t remaining_cycles(uint64_t stamp, uint64_t now) {
  if (stamp <= now) return 0;
  uint64_t d = stamp - now;
  return d > UINT32_MAX ? UINT32_MAX : uint32_t(d);
}

// Needs a CPU, and a psx_cycle_count equal to the one in the clock section, since the distances
// are taken from it. write_stream flushes pending cycles before storing that count and calls this
// later in the same pass.
void fill_cpu_timing(uint8_t* out, const CPUState* cpu) {
  put_le32(out, remaining_cycles(cpu->gte_ready, psx_cycle_count));
  put_le32(out + 4, remaining_cycles(cpu->muldiv_ready, psx_cycle_count));
  // The stall table has 33 entries: 32 go to offsets 8 to 39 and the last one to 40, ahead of the
  // three register bytes.
  std::memcpy(out + 8, cpu->ld_stall, 32);
  out[40] = cpu->ld_stall[32];
  out[41] = cpu->ld_stall_reg;
  out[42] = cpu->ld_last_reg;
  out[43] = cpu->ld_pending_reg;
  put_le32(out + 44, uint32_t(cpu->ld_pending_cycles));
}

// ---- VRAM ---------------------------------------------------------------------------------
void note_vram_capture(uint32_t rows, int incremental) {
  s_last_vram_dirty_rows = rows;
  s_last_vram_incremental = incremental;
}

int write_vram_whole(StateSink* s) {
  uint16_t* tmp = static_cast<uint16_t*>(std::malloc(kVramBytes));
  if (!tmp) return 0;
  gr_vram_transfer_out(0, 0, kVramWidth, kVramRows, tmp);
  int ok = write_section(s, kStateSecVram, tmp, kVramBytes);
  std::free(tmp);
  return ok;
}

// Brings the mirror up to date from the rows marked since the last capture.
void refresh_vram_mirror() {
  // Read before gpu_vram_dirty_clear at the end, which would otherwise lose the number the
  // statistics report.
  uint32_t rows = gpu_vram_dirty_row_count();
  const uint16_t* vram = gpu_get_vram();
  // With no directly readable VRAM the picture is fetched through the renderer in full. The row
  // marks can't shorten that, so it is recorded as a whole capture.
  if (!vram) {
    gr_vram_transfer_out(0, 0, kVramWidth, kVramRows, s_vram_mirror);
    gpu_vram_dirty_clear();
    s_vram_mirror_valid = 1;
    note_vram_capture(kVramRows, 0);
  } else if (!s_vram_mirror_valid || rows >= kVramRows) {
    std::memcpy(s_vram_mirror, vram, kVramBytes);
    s_vram_mirror_valid = 1;
    note_vram_capture(kVramRows, 0);
  } else {
    const uint64_t* mask = gpu_vram_dirty_mask();
    // 512 rows at 64 per word make 8 mask words. With no marked row the scan is skipped and the
    // mirror is used as it stands.
    for (uint32_t w = 0; rows && w < kVramRows / 64; w++) {
      // bits & (bits - 1) drops the lowest set bit, so the loop runs once per marked row. If
      // mask[1] is binary 101, it copies row 64 and then row 66.
      for (uint64_t bits = mask[w]; bits; bits &= bits - 1) {
        uint32_t row = w * 64 + uint32_t(__builtin_ctzll(bits));
        std::memcpy(s_vram_mirror + row * kVramWidth, vram + row * kVramWidth, kVramRowBytes);
      }
    }
    note_vram_capture(rows, 1);
  }
  // The check reads VRAM back through the renderer and compares it with the mirror. On a
  // difference the fresh picture replaces the mirror, so this capture is right even when a mark
  // was missed. Without memory for the second picture the check is skipped.
  if (gpu_vram_dirty_verify_enabled()) {
    uint16_t* fresh = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (fresh) {
      gr_vram_transfer_out(0, 0, kVramWidth, kVramRows, fresh);
      if (std::memcmp(fresh, s_vram_mirror, kVramBytes) != 0) {
        std::fprintf(stderr, "tolvane: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                     s_last_vram_dirty_rows, s_last_vram_incremental);
        std::memcpy(s_vram_mirror, fresh, kVramBytes);
        note_vram_capture(kVramRows, 0);
      }
      std::free(fresh);
    }
  }
  // Comes after the copy: marks cleared earlier would drop rows the mirror hasn't received yet.
  gpu_vram_dirty_clear();
}

int write_vram_section(StateSink* s) {
  // Compressed saves touch neither the mirror nor the marks. Rows drawn before such a save stay
  // marked, and the next raw capture still picks them up.
  if (!s->raw) {
    note_vram_capture(kVramRows, 0);
    return write_vram_whole(s);
  }
  // Without tracking there is no record of what changed, so the mirror can't be brought up to date
  // row by row and is bypassed.
  if (!gpu_vram_dirty_tracking()) {
    note_vram_capture(kVramRows, 0);
    if (s->file) return write_vram_whole(s);
    uint8_t* p = reserve_section(s, kStateSecVram, kVramBytes);
    if (!p) return 0;
    // The transfer writes 16-bit pixels, and sections of odd length before this one can leave the
    // payload at an odd address. In that case the picture goes through an aligned buffer and is
    // copied over bytewise.
    if ((reinterpret_cast<uintptr_t>(p) & 1) == 0) {
      gr_vram_transfer_out(0, 0, kVramWidth, kVramRows, reinterpret_cast<uint16_t*>(p));
      return 1;
    }
    uint16_t* tmp = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!tmp) return 0;
    gr_vram_transfer_out(0, 0, kVramWidth, kVramRows, tmp);
    std::memcpy(p, tmp, kVramBytes);
    std::free(tmp);
    return 1;
  }
  refresh_vram_mirror();
  return write_section(s, kStateSecVram, s_vram_mirror, kVramBytes);
}

// ---- the stream -----------------------------------------------------------------------------
struct StreamPlan {
  uint32_t version;
  // Goes into the header, and the loader reads exactly this many sections. It has to match what
  // write_stream emits for the same plan.
  uint32_t sections;
  uint32_t cookie;
  // Zero means the section is left out, both from the stream and from the count; the same holds
  // for blob_bytes.
  size_t mod_memory_bytes;
  int clock_scaled;
  // Borrowed: boot_state_save_to owns the block and frees it once write_stream has returned.
  const uint8_t* blob;
  size_t blob_bytes;
};

// Adds up header and payload for the sections a raw stream holds, under the same conditions
// write_stream uses. The checksum section is absent because raw streams have none. Should the sum
// fall short, sink_grow still extends the buffer, at the cost of another reallocation.
uint64_t raw_stream_bytes(const StreamPlan& p, const CPUState* cpu) {
  const uint64_t h = kBootStateSectionHeaderBytes;
  uint64_t n = kBootStateHeaderBytes;
  const uint64_t payloads[] = {kCpuBytes,
                               memory_get_ram_bytes(),
                               kScratchpadBytes,
                               kInterruptsBytes,
                               kTimersBytes,
                               kClockBytes,
                               gpu_snapshot_bytes(),
                               kVramBytes,
                               spu_snapshot_bytes(),
                               spu_get_ram_bytes(),
                               cdrom_snapshot_bytes(),
                               dma_snapshot_bytes(),
                               sio_snapshot_bytes(),
                               mdec_snapshot_bytes(),
                               kIcacheBytes,
                               4ull * dirty_ram_get_bitmap_word_count(),
                               kGameStartedBytes,
                               spu_cd_snapshot_bytes()};
  for (uint64_t len : payloads) n += h + len;
  if (p.mod_memory_bytes) n += h + p.mod_memory_bytes;
  if (p.blob_bytes) n += h + p.blob_bytes;
  if (cpu) n += h + kCpuTimingBytes;
  if (p.clock_scaled) n += h + kClockScaleBytes;
  return n;
}

// Nine words in a fixed order, which boot_state_check_buffer reads back by offset: magic at 0 up
// to the cookie at 32. The section count at 28 is picked up later by the load routine.
int write_header(StateSink* s, const StreamPlan& p, uint32_t bios_checksum, uint32_t entry_pc) {
  uint8_t h[kBootStateHeaderBytes];
  PstWriter w{h, h + sizeof h, 0};
  pst_w_u32(&w, kBootStateMagic);
  pst_w_u32(&w, p.version);
  pst_w_u32(&w, bios_checksum);
  pst_w_u32(&w, entry_pc);
  pst_w_u32(&w, g_psx_codegen_hash);
  pst_w_u32(&w, kPsxCodegenAbiTag);
  pst_w_u32(&w, kPsxCodegenVersion);
  pst_w_u32(&w, p.sections);
  pst_w_u32(&w, p.cookie);
  return sink_put(s, h, sizeof h);
}

// The order of sections matters, since the loader applies them as they come. The clock has to
// precede the CPU timing, whose distances are added to the restored cycle count. Any failure
// returns 0 and leaves the sink with a partial stream for the caller to discard.
int write_stream(StateSink* s, CPUState* cpu, const StreamPlan& p, uint32_t bios_checksum, uint32_t entry_pc) {
  if (s->raw && !s->file) {
    uint64_t total = raw_stream_bytes(p, cpu);
    if (total > SIZE_MAX - s->size || !sink_grow(s, s->size + size_t(total))) return 0;
  }
  if (!write_header(s, p, bios_checksum, entry_pc)) return 0;
  // The sums live in module state and would otherwise carry on from the previous stream.
  s_sum_count = 0;

  uint8_t cpu_words[kCpuBytes];
  if (!fill_cpu(cpu_words, cpu) || !write_section(s, kStateSecCpu, cpu_words, kCpuBytes)) return 0;
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t ram_bytes = memory_get_ram_bytes();
  // Refused before write_section, which would read through the null pointer for its checksum or
  // copy.
  if (!ram && ram_bytes) return 0;
  if (!write_section(s, kStateSecRam, ram, ram_bytes)) return 0;
  if (!write_section(s, kStateSecScratchpad, memory_get_scratchpad_ptr(), kScratchpadBytes)) return 0;
  if (p.mod_memory_bytes &&
      !write_filled_section(s, kStateSecModMemory, p.mod_memory_bytes, [](uint8_t* out, size_t) {
        psx_mod_memory_snapshot_write(out);
        return 1;
      }))
    return 0;

  // Scratch space shared by the short sections below. Timers and CPU timing are both 48 bytes and
  // fill it completely. Reuse works because write_section has copied or written the bytes by the
  // time it returns.
  uint8_t small[kTimersBytes];
  put_le32(small, psx_irq_stat());
  put_le32(small + 4, psx_irq_mask());
  put_le32(small + 8, interrupts_get_cycles_since_vblank());
  if (!write_section(s, kStateSecInterrupts, small, kInterruptsBytes)) return 0;
  fill_timers(small);
  if (!write_section(s, kStateSecTimers, small, kTimersBytes)) return 0;
  // Device payloads below are taken at this cycle count.
  psx_cycles_flush_pending();
  put_le64(small, psx_cycle_count);
  if (!write_section(s, kStateSecClock, small, kClockBytes)) return 0;

  if (!write_filled_section(s, kStateSecGpu, gpu_snapshot_bytes(),
                            [](uint8_t* out, size_t) { return gpu_snapshot_write(out) != 0 ? 1 : 0; }))
    return 0;
  if (!write_vram_section(s)) return 0;
  // The writer's return value, the clock lag, can be dropped here because the same number is the
  // last word of the section.
  if (!write_filled_section(s, kStateSecSpu, spu_snapshot_bytes(), [](uint8_t* out, size_t) {
        spu_snapshot_write(out);
        return 1;
      }))
    return 0;
  // Follows the SPU section, whose writer first brings the mixer up to date, so registers, voices
  // and sound RAM belong to the same moment.
  if (!write_section(s, kStateSecSoundRam, spu_get_ram_ptr(), spu_get_ram_bytes())) return 0;
  if (!write_filled_section(s, kStateSecCdrom, cdrom_snapshot_bytes(), [](uint8_t* out, size_t) {
        cdrom_snapshot_write(out);
        return 1;
      }))
    return 0;
  if (!write_filled_section(s, kStateSecDma, dma_snapshot_bytes(), [](uint8_t* out, size_t) {
        dma_snapshot_write(out);
        return 1;
      }))
    return 0;
  if (!write_filled_section(s, kStateSecSio, sio_snapshot_bytes(),
                            [](uint8_t* out, size_t) { return sio_snapshot_write(out) != 0 ? 1 : 0; }))
    return 0;
  if (!write_filled_section(s, kStateSecMdec, mdec_snapshot_bytes(),
                            [](uint8_t* out, size_t) { return mdec_snapshot_write(out) != 0 ? 1 : 0; }))
    return 0;
  if (!write_filled_section(s, kStateSecIcache, kIcacheBytes, [](uint8_t* out, size_t) {
        for (uint32_t i = 0; i < kIcacheEntries; i++) put_le32(out + 4 * i, g_psx_icache_tv[i]);
        return 1;
      }))
    return 0;
  if (!write_filled_section(s, kStateSecDirtyRam, 4ull * dirty_ram_get_bitmap_word_count(),
                            [](uint8_t* out, size_t length) {
                              for (uint32_t i = 0; i < length / 4; i++)
                                put_le32(out + 4 * i, dirty_ram_get_bitmap_word(i));
                              return 1;
                            }))
    return 0;
  // Written as a full word of exactly 0 or 1; content_refusal turns down any other value.
  put_le32(small, fntrace_is_game_started() ? 1 : 0);
  if (!write_section(s, kStateSecGameStarted, small, kGameStartedBytes)) return 0;
  if (!write_filled_section(s, kStateSecCdAudio, spu_cd_snapshot_bytes(), [](uint8_t* out, size_t) {
        spu_cd_snapshot_write(out);
        return 1;
      }))
    return 0;
  // A null CPU drops this section, which the section count in boot_state_save_to allows for by
  // subtracting one.
  if (cpu) {
    fill_cpu_timing(small, cpu);
    if (!write_section(s, kStateSecCpuTiming, small, kCpuTimingBytes)) return 0;
  }
  if (p.clock_scaled) {
    psx_guest_cycle_scale_snapshot(small);
    if (!write_section(s, kStateSecClockScale, small, kClockScaleBytes)) return 0;
  }
  if (p.blob_bytes && !write_section(s, kStateSecModRecords, p.blob, p.blob_bytes)) return 0;
  if (!s->raw) {
    // The checksums of every section above; stored, so no later section is counted.
    uint8_t sums[sizeof s_sum_words];
    // Each sum takes 8 bytes, id then CRC-32, so a stream with 20 sections before this one carries
    // 160 bytes here.
    const uint32_t n = s_sum_count;
    for (uint32_t i = 0; i < 2 * n; i++) put_le32(sums + 4 * i, s_sum_words[i]);
    if (!put_section_header(s, kStateSecChecksums, 0, 8ull * n) || !sink_put(s, sums, 8ull * n)) return 0;
  }
  return 1;
}

}  // namespace

// ---- writer entry points ------------------------------------------------------------------

int boot_state_save_to(StateSink* sink, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  // Tested before guest time is advanced, so a call at a moment the mod runtime can't be captured
  // changes nothing.
  if (!sink || !psx_mod_snapshot_ready()) return 0;
  // Guest time up to date: pending charges folded in, every device stepped
  // to now, the sound unit mixed to now.
  psx_cycles_flush_pending();
  psx_devices_service_to_now();
  spu_catch_up();

  StreamPlan p{};
  p.cookie = current_layout_cookie();
  p.mod_memory_bytes = psx_mod_memory_snapshot_bytes();
  p.clock_scaled = psx_guest_cycle_scale_config() != 1;
  uint8_t* blob = nullptr;
  size_t blob_bytes = 0;
  // Done before the first byte is written, because the size of the records decides the section
  // count and the version in the header. The block handed back belongs to this function.
  if (!psx_mod_snapshot_capture(&blob, &blob_bytes)) return 0;
  p.blob = blob;
  p.blob_bytes = blob ? blob_bytes : 0;
  // 18 sections are in every stream and CPU timing makes 19. A raw capture with a CPU and no
  // options has 19, the same state saved compressed has 20 with its checksums, and a raw one
  // without a CPU has 18.
  p.sections = 19 + (p.mod_memory_bytes ? 1 : 0) + (p.clock_scaled ? 1 : 0) + (p.blob_bytes ? 1 : 0) - (cpu ? 0 : 1) +
               (sink->raw ? 0 : 1);
  // The higher version is used only when mod records are present, because the loader demands that
  // section from streams of that version and refuses it in lower ones.
  p.version = p.blob_bytes ? kBootStateVersionModRecords : kBootStateVersion;
  int ok = write_stream(sink, cpu, p, bios_checksum, entry_pc);
  std::free(blob);
  return ok;
}

// On success the caller owns *out and releases it with free. On failure both outputs stay null and
// zero, even when part of the stream had been built.
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                           size_t* out_size) {
  if (!out || !out_size) return 0;
  *out = nullptr;
  *out_size = 0;
  StateSink s{nullptr, static_cast<uint8_t*>(std::malloc(kSaveBufferStartBytes)), 0, kSaveBufferStartBytes, 0};
  if (!s.data) return 0;
  // Frees s.data and not the first allocation, which realloc may have replaced while the stream
  // grew.
  if (!boot_state_save_to(&s, cpu, bios_checksum, entry_pc)) {
    std::free(s.data);
    return 0;
  }
  *out = s.data;
  *out_size = s.size;
  return 1;
}

int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_size) {
  if (!out || !out_size) return 0;
  *out = nullptr;
  *out_size = 0;
  StateSink s{nullptr, nullptr, 0, 0, 1};
  // The sink starts without a buffer; write_stream allocates it in one step. If the save fails
  // before that point, s.data is still null and free does nothing.
  if (!boot_state_save_to(&s, cpu, bios_checksum, entry_pc)) {
    std::free(s.data);
    return 0;
  }
  // The pre-computed size is exact; growth rounded the buffer up to 64 KiB.
  if (s.size && s.size < s.capacity) {
    // A failed shrink leaves the larger block valid, so it is kept and the save still counts as a
    // success. The size test above also keeps realloc from being called with 0.
    if (void* p = std::realloc(s.data, s.size)) s.data = static_cast<uint8_t*>(p);
  }
  *out = s.data;
  *out_size = s.size;
  return 1;
}

// Reuses the caller's buffer from its start. Once the buffer is large enough, further captures of
// the same size reallocate nothing.
int boot_state_capture_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf,
                           size_t* capacity, size_t* out_size) {
  if (!buf || !capacity || !out_size) return 0;
  // The pair must be both empty or both set. A buffer without a capacity, or a capacity without a
  // buffer, would mislead sink_grow about the room it has.
  if ((*buf == nullptr) != (*capacity == 0)) return 0;
  StateSink s{nullptr, *buf, 0, *capacity, 1};
  // Buffer and capacity go back to the caller even when this fails, since growing may already have
  // moved the block and the old pointer would be stale. *out_size changes only on success.
  int ok = boot_state_save_to(&s, cpu, bios_checksum, entry_pc);
  *buf = s.data;
  *capacity = s.capacity;
  if (ok) *out_size = s.size;
  return ok;
}

int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path, int* os_error) {
  // Stays 0 when the save fails before the file is written, which lets the caller tell a refused
  // capture from a disk error.
  if (os_error) *os_error = 0;
  if (!path || !*path || !psx_mod_snapshot_ready()) return 0;
  uint8_t* data = nullptr;
  size_t size = 0;
  if (!boot_state_save_buffer(cpu, bios_checksum, entry_pc, &data, &size)) return 0;
  // Cleared so that a value left by some earlier call isn't reported as the reason this write
  // failed. If the write fails without setting errno, EIO stands in.
  errno = 0;
  int ok = plat_file_replace(path, data, size) ? 1 : 0;
  // The write's own error, before anything else can change it.
  if (!ok && os_error) *os_error = errno ? errno : EIO;
  std::free(data);
  return ok;
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
  // Disarms first, so a null, empty or overlong path also cancels a capture armed earlier.
  s_capture_path[0] = 0;
  if (!path || !*path) return;
  size_t n = std::strlen(path);
  // The terminator needs a place too: 511 characters fit, 512 don't. A cut path would name a
  // different file, so an overlong one is refused as a whole.
  if (n >= sizeof s_capture_path) {
    std::fprintf(stderr, "boot_state: capture path longer than %zu characters; not armed\n",
                 sizeof s_capture_path - 1);
    return;
  }
  std::memcpy(s_capture_path, path, n + 1);
  s_capture_checksum = bios_checksum;
  s_capture_entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState* cpu) {
  if (!s_capture_path[0]) return;
  // A local copy, because clearing the armed path on the way would otherwise erase the name still
  // needed for the save and the message.
  char path[sizeof s_capture_path];
  std::memcpy(path, s_capture_path, sizeof path);
  s_capture_path[0] = 0;  // at most once, whatever happens below
  if (!psx_mod_snapshot_ready()) return;
  if (!boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, path))
    std::fprintf(stderr, "boot_state: boot capture to %s failed\n", path);
}

uint32_t boot_state_last_vram_dirty_rows() { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental() { return s_last_vram_incremental; }

// For when the mirror no longer stands for the VRAM contents. The next tracked capture then copies
// all rows, and until it runs the statistics report a whole capture.
void boot_state_vram_mirror_reset() {
  s_vram_mirror_valid = 0;
  note_vram_capture(kVramRows, 0);
}

// ---- compatibility check ------------------------------------------------------------------

namespace {

// Appends to the text already in out, with a comma between entries. Formats may use fewer than
// three values, as printf ignores surplus arguments. Text that doesn't fit is cut but stays
// terminated.
void add_reason(char* out, size_t size, const char* format, uint32_t a, uint32_t b, uint32_t c = 0) {
  if (!out || size == 0) return;
  char scratch[kReasonScratchBytes];
  std::snprintf(scratch, sizeof scratch, format, a, b, c);
  size_t used = std::strlen(out);
  if (used + 1 >= size) return;
  std::snprintf(out + used, size - used, "%s%s", used ? "," : "", scratch);
}

}  // namespace

int boot_state_check_buffer(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_size) {
  if (reason && reason_size) reason[0] = 0;
  // Guards the header reads below; boot_state_load_buffer_impl also relies on it when it reads the
  // version and section count.
  if (!data || length < kBootStateHeaderBytes) {
    add_reason(reason, reason_size, "missing_or_truncated", 0, 0);
    return 0;
  }
  if (length > kBootStateMaxBytes) {
    add_reason(reason, reason_size, "too_large", 0, 0);
    return 0;
  }
  // Most mismatches only clear this flag and the checks go on, so one message can list several of
  // them. A layout mismatch returns at once.
  int ok = 1;
  uint32_t magic = le32(data), version = le32(data + 4), bios = le32(data + 8), entry = le32(data + 12);
  uint32_t hash = le32(data + 16), abi = le32(data + 20), codegen = le32(data + 24), cookie = le32(data + 32);
  if (magic != kBootStateMagic) {
    add_reason(reason, reason_size, "magic=%08X(want %08X)", magic, kBootStateMagic);
    ok = 0;
  }
  const int ram8 = psx_ram_8mb_active();
  // XOR with the known parts cancels them, leaving what the mod runtime contributed when the state
  // was written. The mod runtime decides whether that remainder fits the current one.
  uint32_t rest = cookie ^ kBootStateLayoutBase ^ (ram8 ? kBootStateLayoutRam8Mb : 0) ^ psx_mod_memory_layout_cookie();
  if (!psx_mod_snapshot_layout_cookie_matches(rest)) {
    // The two cookies differ by exactly the 8 MiB bit when RAM size is the sole difference. The
    // state must then have the other size, so a machine running with 8 MiB reports 2 for the
    // state.
    if ((cookie ^ current_layout_cookie()) == kBootStateLayoutRam8Mb)
      add_reason(reason, reason_size, "main_ram=%uMiB(want %uMiB)", ram8 ? 2 : 8, memory_get_ram_bytes() / kRamSizeUnit);
    else
      add_reason(reason, reason_size, "enhancement_memory_layout_or_execution_profile_or_host_provider", 0, 0);
    return 0;
  }
  if (version < kBootStateMinVersion || version > kBootStateVersionModRecords) {
    add_reason(reason, reason_size, "version=%u(want %u..%u)", version, kBootStateMinVersion,
               kBootStateVersionModRecords);
    ok = 0;
  }
  // The build and content identities, in the order their reasons are listed.
  const struct {
    const char* format;
    uint32_t found, want;
  } identities[] = {{"bios=%08X(want %08X)", bios, bios_checksum},
                    {"entry=%08X(want %08X)", entry, entry_pc},
                    {"codegen_hash=%08X(want %08X)", hash, g_psx_codegen_hash},
                    {"abi_tag=%d(want %d)", abi, kPsxCodegenAbiTag},
                    {"codegen_ver=%u(want %u)", codegen, kPsxCodegenVersion}};
  for (const auto& id : identities) {
    if (id.found == id.want) continue;
    add_reason(reason, reason_size, id.format, id.found, id.want);
    ok = 0;
  }
  return ok;
}

// ---- loader ---------------------------------------------------------------------------------

namespace {

struct DirEntry {
  uint32_t type;
  // Points into the caller's stream for a stored section and at owned for an inflated one, so the
  // stream has to outlive the directory.
  const uint8_t* data;
  size_t length;
  uint8_t* owned;  // inflated payload
};

// The directory of one load: one entry per counted section.
struct Directory {
  DirEntry* entries;
  uint32_t count;
};

// Works on a directory whose pass stopped halfway: the entries come from calloc, so those not
// reached have a null owned pointer.
void free_directory(Directory* dir) {
  for (uint32_t i = 0; dir->entries && i < dir->count; i++) std::free(dir->entries[i].owned);
  std::free(dir->entries);
  dir->entries = nullptr;
}

// What a section's type allows of its (inflated) length, asked before a
// compressed payload is inflated and again for every stored one. Null when
// acceptable, else the check that failed.
const char* length_refusal(uint32_t type, uint64_t n) {
  // For sections that apply_section copies or decodes at a fixed size without testing the length
  // again. An exact match here is what keeps those copies within both buffers.
  auto exactly = [n](uint64_t want) { return n == want ? nullptr : "length differs from what the running machine has"; };
  auto at_most = [n](uint64_t limit) { return n <= limit ? nullptr : "length above what its type allows"; };
  switch (type) {
    case kStateSecCpu: return exactly(kCpuBytes);
    case kStateSecRam: return exactly(memory_get_ram_bytes());
    case kStateSecScratchpad: return exactly(kScratchpadBytes);
    case kStateSecInterrupts:
      return n == kInterruptsBytes || n == kInterruptsShortBytes ? nullptr : "length is neither 8 nor 12";
    case kStateSecTimers: return exactly(kTimersBytes);
    case kStateSecClock: return exactly(kClockBytes);
    case kStateSecGpu:
      // The range test comes first, because narrowing a larger length to 32 bits could turn it
      // into one the GPU accepts.
      return n <= 0xFFFFFFFFu && gpu_snapshot_len_ok(uint32_t(n)) ? nullptr : "length differs from what the running machine has";
    case kStateSecVram: return exactly(kVramBytes);
    case kStateSecSpu: return spu_snapshot_len_ok(size_t(n)) ? nullptr : "length the sound unit does not read";
    case kStateSecSoundRam: return exactly(spu_get_ram_bytes());
    case kStateSecDma: return exactly(dma_snapshot_bytes());
    case kStateSecCdrom:
    case kStateSecSio:
    case kStateSecMdec: return at_most(kDevicePayloadCeilingBytes);
    case kStateSecDirtyRam:
      if (n % 4) return "length not a multiple of 4";
      // A shorter bitmap is accepted; apply_section passes the number of words it really found.
      return at_most(4ull * dirty_ram_get_bitmap_word_count());
    case kStateSecIcache: return exactly(kIcacheBytes);
    case kStateSecModMemory: return exactly(psx_mod_memory_snapshot_bytes());
    case kStateSecGameStarted: return exactly(kGameStartedBytes);
    case kStateSecClockScale: return exactly(kClockScaleBytes);
    case kStateSecCpuTiming: return exactly(kCpuTimingBytes);
    case kStateSecCdAudio:
      if (n < 4 || n % 4) return "length not a multiple of 4 of at least 4";
      // One leading word plus at most a full ring of 4-byte frames.
      return at_most(4ull + 4ull * kSpuCdRingFrames);
    case kStateSecChecksums:
      if (n % 8) return "length not a multiple of 8";
      return at_most(8ull * kBootStateMaxSections);
    // Mod records and unknown types end up here. An unknown type isn't refused, only held to the
    // overall limit, and the apply pass skips it.
    default: return at_most(kBootStateMaxBytes);
  }
}

// The rest of the directory check: the device validators and the rules on
// sections that may appear once or only in some versions.
const char* content_refusal(const DirEntry& e, uint32_t version, int* seen_game_started, int* seen_mod_records) {
  const uint8_t* d = e.data;
  // Doesn't lose bits, since build_directory has held the length to 64 MiB before this is called.
  uint32_t n = uint32_t(e.length);
  switch (e.type) {
    case kStateSecCdrom: return cdrom_snapshot_validate(d, n) ? nullptr : "refused by the CD-ROM drive";
    case kStateSecSio: return sio_snapshot_validate(d, n) ? nullptr : "refused by the serial port";
    case kStateSecMdec: return mdec_snapshot_validate(d, n) ? nullptr : "refused by the MDEC";
    case kStateSecModMemory:
      return psx_mod_memory_snapshot_validate(d, n) ? nullptr : "refused by the mod memory windows";
    case kStateSecGameStarted:
      // Only this section and the mod records are refused when repeated. Other types may occur
      // again, and the later one is applied over the earlier.
      if (*seen_game_started) return "appears twice";
      *seen_game_started = 1;
      // Four bytes are known to be there, because length_refusal has already asked for exactly
      // that length.
      return d[0] <= 1 && d[1] == 0 && d[2] == 0 && d[3] == 0 ? nullptr : "value not 0 or 1";
    case kStateSecModRecords:
      if (version < kBootStateVersionModRecords) return "not allowed below version 10";
      if (*seen_mod_records) return "appears twice";
      *seen_mod_records = 1;
      return psx_mod_snapshot_validate(d, n) ? nullptr : "refused by the mod runtime";
    default: return nullptr;
  }
}

void reject_section(uint32_t index, uint32_t type, const char* check) {
  std::fprintf(stderr, "boot_state: reject — section %u (id %u): %s\n", index, type, check);
}

// Directory pass: every section found, inflated and checked; nothing changes.
int build_directory(const uint8_t* data, size_t length, uint32_t version, Directory* dir, uint32_t* present) {
  size_t off = kBootStateHeaderBytes;
  uint64_t inflated_total = 0;
  int seen_game_started = 0, seen_mod_records = 0;
  for (uint32_t i = 0; i < dir->count; i++) {
    DirEntry& e = dir->entries[i];
    // off never exceeds length: it starts at the header size the compatibility check guaranteed
    // and moves only past bytes found to be present. The subtraction therefore can't wrap.
    if (length - off < kBootStateSectionHeaderBytes) {
      std::fprintf(stderr, "boot_state: reject — section %u: fewer than 16 bytes left for its header\n", i);
      return 0;
    }
    e.type = le32(data + off);
    uint32_t encoding = le32(data + off + 4);
    uint64_t payload_len = le64(data + off + 8);
    off += kBootStateSectionHeaderBytes;
    if (payload_len > kBootStateMaxBytes) {
      reject_section(i, e.type, "payload length above 64 MiB");
      return 0;
    }
    // Compared with the bytes left instead of adding off, so that a huge length can't wrap around
    // and pass.
    if (payload_len > length - off) {
      reject_section(i, e.type, "payload runs past the end of the stream");
      return 0;
    }
    const uint8_t* payload = data + off;
    off += size_t(payload_len);
    uint64_t n = payload_len;
    if (encoding == 1) {
      if (version <= 3) {
        reject_section(i, e.type, "compressed section in a version without compression");
        return 0;
      }
      if (payload_len < 4) {
        reject_section(i, e.type, "compressed payload shorter than its length word");
        return 0;
      }
      // From here on n is the inflated length, and the checks that follow use it before any memory
      // is requested. For stored sections it remains the payload length.
      n = le32(payload);
      if (n < 1 || n > kBootStateMaxBytes) {
        reject_section(i, e.type, "uncompressed length outside 1 byte to 64 MiB");
        return 0;
      }
    } else if (encoding != 0) {
      reject_section(i, e.type, "unknown encoding");
      return 0;
    }
    if (const char* why = length_refusal(e.type, n)) {
      reject_section(i, e.type, why);
      return 0;
    }
    // inflated_total is at most the limit at this point, so the subtraction can't go below zero.
    // Stored sections count too: after 60 MiB, a section of 5 MiB is refused whatever its
    // encoding.
    if (n > kBootStateMaxBytes - inflated_total) {
      reject_section(i, e.type, "sections would inflate to more than 64 MiB in all");
      return 0;
    }
    inflated_total += n;
    if (encoding == 1) {
      // Entered in the directory straight away, so that free_directory releases it when a later
      // check refuses the stream.
      e.owned = static_cast<uint8_t*>(std::malloc(size_t(n)));
      if (!e.owned) {
        reject_section(i, e.type, "no memory to inflate it");
        return 0;
      }
      // Goes in as the room available and comes back as the bytes produced. zlib reports success
      // for a stream that ends early, hence the extra comparison with n below.
      uLongf got = uLongf(n);
      if (uncompress(e.owned, &got, payload + 4, uLong(payload_len - 4)) != Z_OK || got != n) {
        reject_section(i, e.type, "inflated size differs from its uncompressed length");
        return 0;
      }
      e.data = e.owned;
    } else {
      e.data = payload;
    }
    e.length = size_t(n);
    if (const char* why = content_refusal(e, version, &seen_game_started, &seen_mod_records)) {
      reject_section(i, e.type, why);
      return 0;
    }
    // Shifting a 32-bit value by 32 or more is undefined, so higher types aren't recorded. The
    // required ones all have to lie below 32.
    if (e.type < 32) *present |= 1u << e.type;
  }
  return 1;
}

// The checksum section, when the stream has one: it must be the last and
// hold the id and CRC-32 of every section before it. Null when they match
// (or there is none), else the check that failed; *at the section.
const char* checksum_refusal(const Directory& dir, uint32_t* at) {
  // Raw captures carry no checksum section; for them the loop ends without a match and the stream
  // is accepted.
  for (uint32_t i = 0; i < dir.count; i++) {
    const DirEntry& sums = dir.entries[i];
    if (sums.type != kStateSecChecksums) continue;
    *at = i;
    if (i + 1 != dir.count) return "checksums not the last section";
    // With i sections in front there must be i pairs of 8 bytes: at index 19 that is 152 bytes.
    // This also keeps the reads in the loop below inside the payload.
    if (sums.length != 8ull * i) return "checksums of another number of sections";
    for (uint32_t k = 0; k < i; k++) {
      const DirEntry& e = dir.entries[k];
      *at = k;
      if (le32(sums.data + 8 * k) != e.type) return "its checksum names another section";
      if (le32(sums.data + 8 * k + 4) != crc32_compute(e.data, e.length)) return "CRC-32 differs from the one written";
    }
    return nullptr;
  }
  return nullptr;
}

// Where the last load spent its time, for its timing line.
struct ApplyTimes {
  // inflate_ns runs from the start of the load, so it also contains the compatibility check, the
  // validators and the checksums.
  uint64_t inflate_ns, ram_ns, vram_ns, spuram_ns, other_ns;
};
ApplyTimes s_times;

double ms(uint64_t ns) { return double(ns) / 1e6; }

// Decodes all 131 words first, then deals them out in fill_cpu's order. The GTE is put into
// canonical form last, when both of its register banks hold the loaded values.
void apply_cpu(const uint8_t* d, CPUState* cpu) {
  uint32_t w[kCpuWords];
  for (uint32_t i = 0; i < kCpuWords; i++) w[i] = le32(d + 4 * i);
  const uint32_t* p = w;
  std::memcpy(cpu->r, p, sizeof cpu->r);
  p += 32;
  cpu->pc = *p++;
  cpu->hi = *p++;
  cpu->lo = *p++;
  std::memcpy(cpu->cop0, p, sizeof cpu->cop0);
  p += 32;
  std::memcpy(cpu->gte_data, p, sizeof cpu->gte_data);
  p += 32;
  std::memcpy(cpu->gte_ctrl, p, sizeof cpu->gte_ctrl);
  gte_canonicalize_cpu_state(cpu);
}

void apply_timers(const uint8_t* d) {
  uint16_t counts[3], targets[3];
  uint32_t modes[3], a[3], b[3];
  for (int i = 0; i < 3; i++) counts[i] = uint16_t(d[2 * i] | d[2 * i + 1] << 8);
  for (int i = 0; i < 3; i++) modes[i] = le32(d + 6 + 4 * i);
  for (int i = 0; i < 3; i++) targets[i] = uint16_t(d[18 + 2 * i] | d[19 + 2 * i] << 8);
  for (int i = 0; i < 3; i++) a[i] = le32(d + 24 + 4 * i);
  for (int i = 0; i < 3; i++) b[i] = le32(d + 36 + 4 * i);
  timers_set_snapshot(counts, modes, targets, a, b);
}

void apply_cpu_timing(const uint8_t* d, CPUState* cpu) {
  // The saved values are distances, so the clock section must have been applied already: 10 cycles
  // left at a restored count of 5000 gives 5010. A result that was ready when saved comes back as
  // ready now.
  cpu->gte_ready = psx_cycle_count + le32(d);
  cpu->muldiv_ready = psx_cycle_count + le32(d + 4);
  std::memcpy(cpu->ld_stall, d + 8, 32);
  cpu->ld_stall[32] = d[40];
  cpu->ld_stall_reg = d[41];
  cpu->ld_last_reg = d[42];
  cpu->ld_pending_reg = d[43];
  cpu->ld_pending_cycles = int32_t(le32(d + 44));
  g_boot_state_cpu_timing_restored = 1;
}

void apply_vram(const uint8_t* d) {
  // The mirror doubles as the aligned staging copy of the section.
  std::memcpy(s_vram_mirror, d, kVramBytes);
  gr_vram_transfer_in(0, 0, kVramWidth, kVramRows, s_vram_mirror);
  // Mirror and VRAM are equal after the upload, so with tracking on the next raw capture needs
  // just the rows drawn from here on. The marks are cleared after the transfer for that reason.
  // Without tracking later drawing goes unnoticed, and the mirror can't be relied on.
  if (gpu_vram_dirty_tracking()) {
    s_vram_mirror_valid = 1;
    gpu_vram_dirty_clear();
  } else {
    s_vram_mirror_valid = 0;
  }
}

// 1 when the section was applied (unknown types are skipped).
int apply_section(const DirEntry& e, CPUState* cpu, ApplyTimes* t) {
  const uint8_t* d = e.data;
  const uint32_t n = uint32_t(e.length);
  const uint64_t start = plat_time_ns();
  uint64_t* bucket = &t->other_ns;
  int ok = 1;
  switch (e.type) {
    case kStateSecCpu: apply_cpu(d, cpu); break;
    case kStateSecRam:
      // The directory pass has made sure that n equals the running machine's RAM size, so the copy
      // covers it exactly.
      std::memcpy(memory_get_ram_ptr(), d, n);
      psx_kernel_bless_note_range(0, n);
      bucket = &t->ram_ns;
      break;
    case kStateSecScratchpad: std::memcpy(memory_get_scratchpad_ptr(), d, n); break;
    case kStateSecInterrupts:
      psx_irq_set_state(le32(d), le32(d + 4));
      // The 8-byte form has no VBlank count, and the count then restarts at 0.
      interrupts_set_cycles_since_vblank(n == kInterruptsBytes ? le32(d + 8) : 0);
      break;
    case kStateSecTimers: apply_timers(d); break;
    case kStateSecClock:
      psx_cycle_count = le64(d);
      // The section stores a 64-bit cycle count and nothing else, so the fraction is set to a
      // defined value and not left over from the previous machine.
      g_psx_gcs_frac = 0;
      break;
    case kStateSecGpu: ok = gpu_snapshot_read(d, n); break;
    case kStateSecVram:
      apply_vram(d);
      bucket = &t->vram_ns;
      break;
    case kStateSecSpu: ok = spu_snapshot_read(d, n); break;
    case kStateSecSoundRam:
      std::memcpy(spu_get_ram_ptr(), d, n);
      bucket = &t->spuram_ns;
      break;
    case kStateSecCdrom: ok = cdrom_snapshot_read(d, n); break;
    case kStateSecDma: ok = dma_snapshot_read(d, n); break;
    case kStateSecSio: ok = sio_snapshot_read(d, n); break;
    case kStateSecDirtyRam: {
      // At most the running word count (the directory pass checked it):
      // 64 words cover 8 MiB of 4 KiB pages.
      uint32_t words[kMaxDirtyWords];
      // Keeps the loop within the array on the stack, even if the running word count were ever
      // larger than 64.
      uint32_t count = n / 4 < kMaxDirtyWords ? n / 4 : kMaxDirtyWords;
      for (uint32_t i = 0; i < count; i++) words[i] = le32(d + 4 * i);
      dirty_ram_set_bitmap_words(words, count);
      break;
    }
    case kStateSecMdec: ok = mdec_snapshot_read(d, n); break;
    case kStateSecIcache:
      for (uint32_t i = 0; i < kIcacheEntries; i++) g_psx_icache_tv[i] = le32(d + 4 * i);
      break;
    case kStateSecModMemory: ok = psx_mod_memory_snapshot_read(d, n); break;
    case kStateSecGameStarted: psx_trace_restore_game_started(d[0]); break;
    case kStateSecClockScale: psx_guest_cycle_scale_restore(d); break;
    case kStateSecCpuTiming: apply_cpu_timing(d, cpu); break;
    case kStateSecCdAudio: ok = spu_cd_snapshot_read(d, n); break;
    default: break;  // mod records after the pass; unknown types skipped
  }
  *bucket += plat_time_ns() - start;
  return ok ? 1 : 0;
}

// Directory pass, required sections, then the apply pass in stream order.
int load_sections(const uint8_t* data, size_t length, uint32_t version, Directory* dir, CPUState* cpu,
                  uint64_t t0) {
  s_times = ApplyTimes{};
  uint32_t present = 0;
  if (!build_directory(data, length, version, dir, &present)) return 0;
  uint32_t at = 0;
  if (const char* why = checksum_refusal(*dir, &at)) {
    reject_section(at, dir->entries[at].type, why);
    return 0;
  }
  s_times.inflate_ns = plat_time_ns() - t0;
  // Bit n stands for type n, so 0xFFFE has bits 1 to 15 set. The conditions below add types that
  // depend on the running mods or on the stream's version.
  uint32_t required = 0xFFFEu;  // types 1 to 15
  if (psx_mod_memory_snapshot_bytes()) required |= 1u << kStateSecModMemory;
  if (psx_mod_snapshot_layout_cookie()) required |= 1u << kStateSecModRecords;
  if (version >= 9) required |= 1u << kStateSecGameStarted;
  if (version >= kBootStateVersionModRecords) required |= 1u << kStateSecModRecords;
  // Leaves the bits that are required but were not seen. The message names the lowest of them, and
  // the machine is still unchanged at this point.
  if (uint32_t missing = required & ~present) {
    std::fprintf(stderr, "boot_state: reject — required section %d missing\n", __builtin_ctz(missing));
    return 0;
  }
  // The flag tells the resync whether this stream carried CPU timing; one
  // left set by an earlier load (a rollback is never resynced) must not
  // keep the previous machine's pipeline clocks.
  g_boot_state_cpu_timing_restored = 0;
  const DirEntry* mod_records = nullptr;
  for (uint32_t i = 0; i < dir->count; i++) {
    const DirEntry& e = dir->entries[i];
    if (e.type == kStateSecModRecords) mod_records = &e;
    if (!apply_section(e, cpu, &s_times)) {
      std::fprintf(stderr, "boot_state: load stopped at section %u (id %u): the device refused its payload\n", i,
                   e.type);
      return 0;
    }
  }
  // Held back until the other sections are in, so the mod runtime reads its records against the
  // complete restored machine. The pointer is still valid because the caller frees the directory
  // afterwards.
  if (mod_records) psx_mod_snapshot_read(mod_records->data, mod_records->length);
  return 1;
}

}  // namespace

// Shared by all load entry points. Up to the apply pass a refusal leaves the machine as it was;
// from there on, a 0 can mean that it has been partly or wholly overwritten.
int boot_state_load_buffer_impl(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                                CPUState* cpu, BootStateResumeCheck resume_ok, int notify) {
  const uint64_t t0 = plat_time_ns();
  if (!psx_mod_snapshot_ready()) return 0;
  char reason[256];
  if (!boot_state_check_buffer(data, length, bios_checksum, entry_pc, reason, sizeof reason)) {
    std::fprintf(stderr, "boot_state: reject — %s\n", reason[0] ? reason : "unknown");
    return 0;
  }
  if (!cpu) {
    std::fprintf(stderr, "boot_state: reject — no CPU context to restore into\n");
    return 0;
  }
  const uint32_t version = le32(data + 4);
  const uint32_t count = le32(data + 28);
  // Limits the directory allocation, and keeps a count of zero from reaching calloc.
  if (count < 1 || count > kBootStateMaxSections) {
    std::fprintf(stderr, "boot_state: reject — section count %u outside 1..%u\n", count, kBootStateMaxSections);
    return 0;
  }
  Directory dir{static_cast<DirEntry*>(std::calloc(count, sizeof(DirEntry))), count};
  if (!dir.entries) return 0;
  int ok = load_sections(data, length, version, &dir, cpu, t0);
  // Inflated payloads can go now because applying is finished, including the mod records that were
  // read last.
  free_directory(&dir);
  if (!ok) return 0;
  overlay_watch_invalidate_after_ram_restore();
  // The pc to judge is known only after the restore, so a refusal here comes with the new state
  // already in place. The caller has to put its own snapshot back.
  if (resume_ok && !resume_ok(cpu->pc)) {
    std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
    return 0;
  }
  // Reached only when all earlier steps succeeded, so listeners never hear of a load that failed.
  if (notify) psx_mod_snapshot_notify_loaded(data, length);
  std::fprintf(stderr,
               "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
               "apply_other=%.1f total=%.1f ms (file=%zu)\n",
               ms(s_times.inflate_ns), ms(s_times.ram_ns), ms(s_times.vram_ns), ms(s_times.spuram_ns),
               ms(s_times.other_ns), ms(plat_time_ns() - t0), length);
  return 1;
}

int boot_state_load_buffer(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu) {
  return boot_state_load_buffer_impl(data, length, bios_checksum, entry_pc, cpu, nullptr, 1);
}

int boot_state_load_buffer_checked(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                                   CPUState* cpu, BootStateResumeCheck resume_ok) {
  return boot_state_load_buffer_impl(data, length, bios_checksum, entry_pc, cpu, resume_ok, 1);
}

// For loads the mod runtime should not be told about. Checks and restoring are the same as in the
// other variants.
int boot_state_load_buffer_quiet(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                                 CPUState* cpu) {
  return boot_state_load_buffer_impl(data, length, bios_checksum, entry_pc, cpu, nullptr, 0);
}

int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                            BootStateResumeCheck resume_ok) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
    return 0;
  }
  // A failed seek or ftell gives -1, which the minimum-size test below catches. The cast to long
  // there matters: compared as unsigned, -1 would look like an enormous file.
  long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (size < long(kBootStateHeaderBytes) || uint64_t(size) > kBootStateMaxBytes) {
    std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
    std::fclose(f);
    return 0;
  }
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(size)));
  // The chain stops at the first failure, so nothing is read into a null buffer. A short read
  // counts as failure, since the rest of the buffer would be uninitialised.
  int read_ok = data && std::fseek(f, 0, SEEK_SET) == 0 && std::fread(data, 1, size_t(size), f) == size_t(size);
  std::fclose(f);
  if (!read_ok) {
    std::fprintf(stderr, "boot_state: reject — cannot read %s\n", path);
    std::free(data);
    return 0;
  }
  int ok = boot_state_load_buffer_impl(data, size_t(size), bios_checksum, entry_pc, cpu, resume_ok, 1);
  std::free(data);
  return ok;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
  return boot_state_load_checked(path, bios_checksum, entry_pc, cpu, nullptr);
}
