// The MDEC macroblock decoder: run-length blocks in, pixels out.
//
// State: the command being received (its word count runs down as parameter
// words arrive), the quantisation and IDCT scale tables, the input of the
// current decode command as halfwords, an incremental scanner that knows
// when the next whole macroblock has arrived, and the output FIFO of decoded
// words. Input comes from register writes or DMA channel 0; output goes to
// register reads or DMA channel 1.
//
// A macroblock is decoded as soon as all of its halfwords are in and the
// output FIFO has room for it; while the FIFO is too full, DMA input is
// refused (mdec_dma_write_ready), which is the back pressure the console's
// small FIFOs give a movie player. Colour macroblocks come out as 16x16
// pixels row by row (the layout DMA channel 1 delivers to RAM), monochrome
// ones as 8x8.
//
// Decoding follows the console: zig-zag run-length blocks with a 6-bit
// quantiser scale, saturation to 11 bits, a two-pass IDCT through the scale
// table (each pass an orthonormal 1-D transform, 16 fraction bits), YCbCr to
// RGB with chroma shared by 2x2 pixels, then 4/8/15/24-bit packing.
//
// Runs on the emulation thread only.
#include "runtime/gpu/mdec.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "runtime/gpu/gpu_internal.h"

namespace {

constexpr uint32_t kSnapshotMagic = 0x3143444Du;  // "MDC1"
constexpr uint32_t kSnapshotVersion = 1;
constexpr uint32_t kInHalfwords = 65536 * 2;        // the largest decode command
constexpr uint32_t kOutWords = 2048;                // output FIFO
constexpr uint32_t kMacroblockMaxWords = 192;       // 16x16 pixels at 24 bits
constexpr uint64_t kTenMsCycles = kPsxCpuClockHz / 100;
constexpr uint16_t kPadding = 0xFE00;

constexpr uint8_t kZigzag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                 3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// The inverse of kZigzag: kZagzig[kZigzag[i]] == i.
constexpr std::array<uint8_t, 64> make_zagzig() {
  std::array<uint8_t, 64> z{};
  for (int i = 0; i < 64; i++) z[kZigzag[i]] = (uint8_t)i;
  return z;
}
constexpr std::array<uint8_t, 64> kZagzig = make_zagzig();

struct MdecRegs {
  uint32_t cmd;        // last command word
  uint32_t remaining;  // parameter words still expected
  uint32_t status_low; // status bits 0-15
  uint32_t enable_in, enable_out;
  uint32_t in_len, in_pos;  // halfwords received / consumed by decoding
  // Scanner: position, blocks complete in the current macroblock, inside a block, coefficient index.
  uint32_t scan_pos, scan_blocks, scan_in_block, scan_k;
  uint32_t out_head, out_count;
  uint32_t cur_block;
};
static_assert(sizeof(MdecRegs) % 4 == 0, "MdecRegs must be a word list");
constexpr uint32_t kRegWords = sizeof(MdecRegs) / 4;

MdecRegs m;
uint8_t s_iq_y[64], s_iq_uv[64];
int16_t s_scale[64];
uint16_t s_in[kInHalfwords];
uint32_t s_out[kOutWords];

uint32_t s_decodes;
uint64_t s_last_decode_cycle;
bool s_decoded_once;
uint64_t s_dma_in_words, s_dma_out_words;

// Diagnostics of the current command (not part of the machine state).
uint32_t s_cmd_expected_halfwords, s_cmd_out_total, s_cmd_out_read, s_cmd_macroblocks, s_cmd_blocks;
uint32_t s_stop_reason;
uint32_t s_last_status;
uint64_t s_underflows;

constexpr uint32_t kEventRing = 4096;
MdecDebugEvent s_events[kEventRing];
uint64_t s_event_seq;

void note_event(uint32_t kind, uint32_t value);

inline int sext10(uint32_t v) { return (int)((v & 0x3FF) ^ 0x200) - 0x200; }
inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

uint32_t cmd_kind() { return m.cmd >> 29; }
uint32_t out_depth() { return (m.cmd >> 27) & 3; }
bool colour_output() { return out_depth() >= 2; }
uint32_t blocks_per_macroblock() { return colour_output() ? 6 : 1; }

void out_push(uint32_t w) {
  if (m.out_count >= kOutWords) return;  // cannot happen: decoding waits for room
  s_cmd_out_total++;
  s_out[(m.out_head + m.out_count) % kOutWords] = w;
  m.out_count++;
}

void idct(int32_t* blk) {
  int32_t tmp[64];
  int32_t* src = blk;
  int32_t* dst = tmp;
  for (int pass = 0; pass < 2; pass++) {
    for (int x = 0; x < 8; x++)
      for (int y = 0; y < 8; y++) {
        int64_t sum = 0;
        for (int z = 0; z < 8; z++) sum += (int64_t)src[y + z * 8] * s_scale[x + z * 8];
        dst[x + y * 8] = (int32_t)((sum + 0x8000) >> 16);
      }
    int32_t* t = src;
    src = dst;
    dst = t;
  }
  // Two passes: the result is back in blk.
}

// Input halfword i; past the received input it reads as an end code, so a
// block can never run beyond the buffer (a restored state is checked, but
// the decoder does not rely on that).
inline uint16_t in_at(uint32_t i) { return i < m.in_len ? s_in[i] : kPadding; }

// Decodes one run-length block starting at m.in_pos (known complete).
void rl_block(int32_t* blk, const uint8_t* qt) {
  memset(blk, 0, 64 * sizeof *blk);
  while (m.in_pos < m.in_len && s_in[m.in_pos] == kPadding) m.in_pos++;
  uint32_t n = in_at(m.in_pos++);
  uint32_t k = 0;
  int q_scale = (int)((n >> 10) & 0x3F);
  int val = sext10(n) * qt[0];
  for (;;) {
    if (q_scale == 0) val = sext10(n) * 2;
    val = clampi(val, -0x400, 0x3FF);
    if (q_scale > 0)
      blk[kZagzig[k]] = val;
    else
      blk[k] = val;
    n = in_at(m.in_pos++);
    k += ((n >> 10) & 0x3F) + 1;
    if (k > 63) break;
    val = (sext10(n) * qt[k] * q_scale + 4) >> 3;
  }
  idct(blk);
}

void emit_mono(const int32_t* y, bool is_signed) {
  uint8_t px[64];
  for (int i = 0; i < 64; i++) {
    int v = (int)((uint32_t)y[i] & 0x1FF);
    v = (v ^ 0x100) - 0x100;  // signed 9-bit
    v = clampi(v, -128, 127);
    px[i] = (uint8_t)(is_signed ? v : v + 128);
  }
  if (out_depth() == 1) {
    for (int i = 0; i < 64; i += 4)
      out_push((uint32_t)px[i] | (uint32_t)px[i + 1] << 8 | (uint32_t)px[i + 2] << 16 | (uint32_t)px[i + 3] << 24);
  } else {
    for (int i = 0; i < 64; i += 8) {
      uint32_t w = 0;
      for (int j = 0; j < 8; j++) w |= (uint32_t)(px[i + j] >> 4) << (4 * j);
      out_push(w);
    }
  }
}

void emit_colour(const int32_t* cr, const int32_t* cb, int32_t yblk[4][64], bool is_signed) {
  // Each chroma sample is shared by 2x2 pixels: its colour offsets once.
  int dr[64], dg[64], db[64];
  for (int i = 0; i < 64; i++) {
    dg[i] = (-88 * cb[i] - 183 * cr[i] + 128) >> 8;
    dr[i] = (359 * cr[i] + 128) >> 8;
    db[i] = (454 * cb[i] + 128) >> 8;
  }
  uint8_t rgb[16 * 16][3];
  for (int b = 0; b < 4; b++) {
    int xx = (b & 1) * 8, yy = (b >> 1) * 8;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++) {
        int ci = ((x + xx) >> 1) + ((y + yy) >> 1) * 8;
        int lum = yblk[b][x + y * 8];
        int c[3] = {clampi(lum + dr[ci], -128, 127), clampi(lum + dg[ci], -128, 127),
                    clampi(lum + db[ci], -128, 127)};
        uint8_t* o = rgb[(x + xx) + (y + yy) * 16];
        for (int i = 0; i < 3; i++) o[i] = (uint8_t)(is_signed ? c[i] : c[i] + 128);
      }
  }
  if (out_depth() == 2) {
    const uint8_t* bytes = &rgb[0][0];
    for (int i = 0; i < 16 * 16 * 3; i += 4)
      out_push((uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8 | (uint32_t)bytes[i + 2] << 16 |
               (uint32_t)bytes[i + 3] << 24);
  } else {
    uint32_t bit15 = ((m.cmd >> 25) & 1) << 15;
    for (int i = 0; i < 256; i += 2) {
      uint32_t p[2];
      for (int j = 0; j < 2; j++) {
        const uint8_t* c = rgb[i + j];
        p[j] = (uint32_t)(c[0] >> 3) | (uint32_t)(c[1] >> 3) << 5 | (uint32_t)(c[2] >> 3) << 10 | bit15;
      }
      out_push(p[0] | p[1] << 16);
    }
  }
}

void decode_macroblock() {
  bool is_signed = (m.cmd >> 26) & 1;
  int32_t blk[64];
  if (!colour_output()) {
    m.cur_block = 4;
    rl_block(blk, s_iq_y);
    emit_mono(blk, is_signed);
  } else {
    int32_t cr[64], cb[64], y[4][64];
    m.cur_block = 4;
    rl_block(cr, s_iq_uv);
    m.cur_block = 5;
    rl_block(cb, s_iq_uv);
    for (int i = 0; i < 4; i++) {
      m.cur_block = (uint32_t)i;
      rl_block(y[i], s_iq_y);
    }
    emit_colour(cr, cb, y, is_signed);
    m.cur_block = 4;
  }
  s_decodes++;
  s_cmd_macroblocks++;
  s_cmd_blocks += blocks_per_macroblock();
  note_event(kMdecEventDecode, s_decodes);
  s_decoded_once = true;
  s_last_decode_cycle = psx_cycle_count;
}

// Advances the scanner over new input and decodes every macroblock that is
// complete and fits in the output FIFO.
void pump() {
  if (cmd_kind() != 1) return;
  for (;;) {
    while (m.scan_blocks < blocks_per_macroblock() && m.scan_pos < m.in_len) {
      uint16_t h = s_in[m.scan_pos++];
      if (!m.scan_in_block) {
        if (h == kPadding) continue;
        m.scan_in_block = 1;
        m.scan_k = 0;
      } else {
        m.scan_k += ((h >> 10) & 0x3Fu) + 1;
        if (m.scan_k > 63) {
          m.scan_in_block = 0;
          m.scan_blocks++;
        }
      }
    }
    if (m.scan_blocks < blocks_per_macroblock()) {
      s_stop_reason = m.remaining ? kMdecStopNeedInput : kMdecStopComplete;
      return;
    }
    if (m.out_count + kMacroblockMaxWords > kOutWords) {
      s_stop_reason = kMdecStopOutputFull;
      return;
    }
    decode_macroblock();
    m.in_pos = m.scan_pos;
    m.scan_blocks = 0;
  }
}

void load_tables() {
  if (cmd_kind() == 2) {
    for (int i = 0; i < 64; i++) s_iq_y[i] = (uint8_t)(s_in[i / 2] >> (8 * (i & 1)));
    if (m.cmd & 1)
      for (int i = 0; i < 64; i++) s_iq_uv[i] = (uint8_t)(s_in[32 + i / 2] >> (8 * (i & 1)));
  } else if (cmd_kind() == 3) {
    // The console uses only the top 13 bits of each scale entry.
    for (int i = 0; i < 64; i++) s_scale[i] = (int16_t)(s_in[i] & 0xFFF8);
  }
}

void start_command(uint32_t w) {
  m.cmd = w;
  m.in_len = m.in_pos = 0;
  m.scan_pos = m.scan_blocks = m.scan_in_block = m.scan_k = 0;
  switch (w >> 29) {
    case 1:
      m.remaining = w & 0xFFFF;
      m.status_low = (m.remaining - 1) & 0xFFFF;
      break;
    case 2:
      m.remaining = (w & 1) ? 32 : 16;
      m.status_low = (m.remaining - 1) & 0xFFFF;
      break;
    case 3:
      m.remaining = 32;
      m.status_low = 31;
      break;
    default:
      m.remaining = 0;
      m.status_low = w & 0xFFFF;
      break;
  }
  s_cmd_expected_halfwords = m.remaining * 2;
  s_cmd_out_total = s_cmd_out_read = s_cmd_macroblocks = s_cmd_blocks = 0;
  s_stop_reason = cmd_kind() == 1 ? kMdecStopNeedInput : kMdecStopIdle;
  note_event(kMdecEventCommand, w);
}

void write_word(uint32_t w) {
  if (m.remaining == 0) {
    start_command(w);
    return;
  }
  if (m.in_len + 2 <= kInHalfwords) {
    s_in[m.in_len++] = (uint16_t)w;
    s_in[m.in_len++] = (uint16_t)(w >> 16);
  }
  m.remaining--;
  m.status_low = (m.status_low - 1) & 0xFFFF;
  if (cmd_kind() == 1) {
    pump();
  } else if (m.remaining == 0) {
    load_tables();
  }
}

uint32_t pop_word() {
  if (m.out_count == 0) {
    s_underflows++;
    note_event(kMdecEventUnderflow, (uint32_t)s_underflows);
    return 0;
  }
  s_cmd_out_read++;
  uint32_t w = s_out[m.out_head];
  m.out_head = (m.out_head + 1) % kOutWords;
  m.out_count--;
  pump();
  return w;
}

bool pending_input() { return cmd_kind() == 1 && m.in_pos < m.in_len && m.scan_blocks >= blocks_per_macroblock(); }

uint32_t status() {
  uint32_t st = m.status_low & 0xFFFF;
  st |= (m.cur_block & 7) << 16;
  st |= ((m.cmd >> 25) & 0xF) << 23;
  if (m.enable_out && m.out_count) st |= 1u << 27;
  if (m.enable_in && mdec_dma_write_ready()) st |= 1u << 28;
  if (m.remaining > 0 || pending_input()) st |= 1u << 29;
  if (m.remaining == 0 && m.in_len > 0 && cmd_kind() != 0) st |= 1u << 30;
  if (m.out_count == 0) st |= 1u << 31;
  return st;
}

void emit_snapshot(GpuRecordWriter* w) {
  w->u32(kSnapshotMagic);
  w->u32(kSnapshotVersion);
  w->u32(kRegWords);
  const uint32_t* regs = (const uint32_t*)&m;
  for (uint32_t i = 0; i < kRegWords; i++) w->u32(regs[i]);
  w->bytes(s_iq_y, 64);
  w->bytes(s_iq_uv, 64);
  w->u16s((const uint16_t*)s_scale, 64);
  w->u16s(s_in, m.in_len);
  for (uint32_t i = 0; i < m.out_count; i++) w->u32(s_out[(m.out_head + i) % kOutWords]);
}

// Reads the register words and checks them; leaves the reader at the tables.
bool parse_snapshot(GpuRecordReader* r, MdecRegs* n) {
  if (r->u32() != kSnapshotMagic || r->u32() != kSnapshotVersion || r->u32() != kRegWords) return false;
  uint32_t* regs = (uint32_t*)n;
  for (uint32_t i = 0; i < kRegWords; i++) regs[i] = r->u32();
  if (!r->ok) return false;
  if (n->in_len > kInHalfwords || n->in_pos > n->in_len || n->scan_pos > n->in_len || n->in_pos > n->scan_pos ||
      n->out_count > kOutWords || n->out_head >= kOutWords || n->scan_blocks > 6 || n->scan_k > 127 ||
      n->remaining > 0xFFFF || n->cur_block > 7)
    return false;
  uint32_t want = 128 + 128 + n->in_len * 2 + n->out_count * 4;
  return r->len - r->pos == want;
}

void note_event(uint32_t kind, uint32_t value) {
  MdecDebugEvent& e = s_events[s_event_seq % kEventRing];
  e.seq = s_event_seq++;
  e.frame = (uint32_t)(psx_cycle_count / kFrameCyclesNtsc);
  e.kind = kind;
  e.value = value;
  e.command = m.cmd;
  e.input_count = m.in_len;
  e.expected_halfwords = s_cmd_expected_halfwords;
  e.output_size = s_cmd_out_total;
  e.output_pos = s_cmd_out_read;
  e.macroblocks = s_cmd_macroblocks;
  e.blocks = s_cmd_blocks;
  e.stop_reason = s_stop_reason;
  e.underruns = (uint32_t)s_underflows;
}

}  // namespace

void mdec_init() {
  mdec_attach_to_core();
  memset(s_iq_y, 1, sizeof s_iq_y);
  memset(s_iq_uv, 1, sizeof s_iq_uv);
  memset(s_scale, 0, sizeof s_scale);
  s_decodes = 0;
  s_decoded_once = false;
  mdec_reset();
}

void mdec_reset() {
  memset(&m, 0, sizeof m);
  m.cur_block = 4;
}

uint32_t mdec_read(uint32_t addr) {
  if ((addr & 0xF) == 0x4) return s_last_status = status();
  return pop_word();
}

void mdec_write(uint32_t addr, uint32_t value) {
  if ((addr & 0xF) == 0x4) {
    if (value & 0x80000000u) mdec_reset();
    m.enable_in = (value >> 30) & 1;
    m.enable_out = (value >> 29) & 1;
    return;
  }
  write_word(value);
}

bool mdec_dma_write_ready() {
  return m.remaining > 0 && !pending_input() && m.out_count + kMacroblockMaxWords <= kOutWords;
}

bool mdec_dma_read_ready() { return m.out_count > 0; }

void mdec_dma_write_word(uint32_t word) {
  s_dma_in_words++;
  write_word(word);
}

uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
  if (!words) return 0;
  uint32_t n = 0;
  while (n < count && mdec_dma_write_ready()) mdec_dma_write_word(words[n++]);
  return n;
}

uint32_t mdec_dma_read_word() {
  s_dma_out_words++;
  return pop_word();
}

void mdec_debug_dma_in_start(uint32_t) {}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_in_end(uint32_t, uint32_t total_words) { note_event(kMdecEventDmaIn, total_words); }
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

uint32_t mdec_get_decode_count() { return s_decodes; }

void mdec_debug_get_state(MdecDebugState* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  out->command = m.cmd;
  out->expected_halfwords = s_cmd_expected_halfwords;
  out->input_count = m.in_len;
  out->output_size = s_cmd_out_total;
  out->output_pos = s_cmd_out_read;
  out->output_depth = out_depth();
  out->output_signed = (m.cmd >> 26) & 1;
  out->output_bit15 = (m.cmd >> 25) & 1;
  uint32_t st = status();
  out->busy = (st >> 29) & 1;
  out->input_full = (st >> 30) & 1;
  out->enable_dma_in = m.enable_in;
  out->enable_dma_out = m.enable_out;
  out->last_status = s_last_status;
  out->decode_macroblocks = s_cmd_macroblocks;
  out->decode_blocks = s_cmd_blocks;
  out->decode_stop_reason = s_stop_reason;
  out->decode_input_pos = m.in_pos;
  out->decode_input_end = m.in_len;
  out->dma_in_words = s_dma_in_words;
  out->dma_out_words = s_dma_out_words;
  out->dma_read_underflows = s_underflows;
  out->trace_total = s_event_seq;
}

uint64_t mdec_debug_get_event_total() { return s_event_seq; }

uint32_t mdec_debug_copy_events(MdecDebugEvent* out, uint32_t max) {
  if (!out) return 0;
  uint64_t avail = s_event_seq < kEventRing ? s_event_seq : kEventRing;
  uint32_t n = (uint32_t)(avail < max ? avail : max);
  for (uint32_t i = 0; i < n; i++) out[i] = s_events[(s_event_seq - n + i) % kEventRing];
  return n;
}

void mdec_debug_clear() { s_event_seq = 0; }

int mdec_recently_active(uint32_t frames) {
  if (!s_decoded_once) return 0;
  uint64_t window = (uint64_t)frames * kTenMsCycles + kTenMsCycles / 2;
  return psx_cycle_count - s_last_decode_cycle <= window;
}

int mdec_debug_json(char* buf, size_t cap) {
  return snprintf(buf, cap,
                  "{\"status\":%u,\"command\":%u,\"remaining\":%u,\"decodes\":%u,\"in_halfwords\":%u,"
                  "\"out_words\":%u,\"dma_in_words\":%llu,\"dma_out_words\":%llu}",
                  status(), m.cmd, m.remaining, s_decodes, m.in_len - m.in_pos, m.out_count,
                  (unsigned long long)s_dma_in_words, (unsigned long long)s_dma_out_words);
}

uint32_t mdec_snapshot_bytes() {
  GpuRecordWriter w{nullptr, 0};
  emit_snapshot(&w);
  return w.pos;
}

uint32_t mdec_snapshot_write(uint8_t* buf) {
  if (!buf) return 0;
  GpuRecordWriter w{buf, 0};
  emit_snapshot(&w);
  return w.pos;
}

int mdec_snapshot_validate(const uint8_t* data, uint32_t len) {
  if (!data) return 0;
  GpuRecordReader r{data, len, 0, true};
  MdecRegs n;
  return parse_snapshot(&r, &n) ? 1 : 0;
}

int mdec_snapshot_read(const uint8_t* data, uint32_t len) {
  if (!data) return 0;
  GpuRecordReader r{data, len, 0, true};
  MdecRegs n;
  if (!parse_snapshot(&r, &n)) return 0;
  m = n;
  memcpy(s_iq_y, data + r.pos, 64);
  memcpy(s_iq_uv, data + r.pos + 64, 64);
  r.pos += 128;
  r.u16s((uint16_t*)s_scale, 64);
  r.u16s(s_in, m.in_len);
  for (uint32_t i = 0; i < m.out_count; i++) s_out[(m.out_head + i) % kOutWords] = r.u32();
  return 1;
}
