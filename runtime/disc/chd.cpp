// CHD version 5 reader: header, hunk map, metadata and hunk codecs.
//
// Layout (all numbers big-endian):
//   header   "MComprHD", length 124, version 5, four codec tags, logical
//            bytes (u64), map offset (u64), metadata offset (u64), hunk
//            bytes (u32), unit bytes (u32), raw SHA-1, SHA-1, parent SHA-1.
//   map      uncompressed (no codecs): one u32 per hunk, the hunk's file
//            offset divided by the hunk size, 0 for a hunk of zeros.
//            compressed: a 16-byte head (compressed length u32, offset of
//            the first hunk u48, CRC-16 of the decoded map u16, bit widths
//            of lengths, self references and parent references) followed by
//            a bit stream: a Huffman table of 16 entry kinds (RLE-coded code
//            lengths), one kind per hunk (with run-length kinds), then per
//            hunk its length, CRC-16 or reference. Decoded, every hunk is a
//            12-byte entry: kind, length (u24), offset (u48), CRC-16.
//   metadata entries of tag (u32), flags (u8) and length (u24), next (u64),
//            then the data; CD tracks are text entries "CHT2" or "CHTR".
//
// The CD codecs split a hunk of n frames into the n sector parts and the n
// subcode parts, compress them with two codecs, and may drop the sync and
// ECC parity of Mode 1 sectors whose parity checked out (a bitmap says
// which); the reader puts them back. CD audio is stored big-endian.
//
// Nothing read from the file is trusted: offsets and lengths are checked
// against the file size and the hunk size, the map's hunk count is bounded,
// metadata walks are bounded, and a decoder must deliver exactly the bytes
// a hunk needs. All buffers are allocated at open, so a hunk read allocates
// nothing of its own (liblzma and libFLAC keep their own state per stream).
#include "runtime/disc/chd.h"

#include "runtime/checksum/crc32.h"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kCodecNone = 0;
constexpr uint32_t kCodecZlib = chd_tag('z', 'l', 'i', 'b');
constexpr uint32_t kCodecLzma = chd_tag('l', 'z', 'm', 'a');
constexpr uint32_t kCodecZstd = chd_tag('z', 's', 't', 'd');
constexpr uint32_t kCodecFlac = chd_tag('f', 'l', 'a', 'c');
constexpr uint32_t kCodecCdZlib = chd_tag('c', 'd', 'z', 'l');
constexpr uint32_t kCodecCdLzma = chd_tag('c', 'd', 'l', 'z');
constexpr uint32_t kCodecCdZstd = chd_tag('c', 'd', 'z', 's');
constexpr uint32_t kCodecCdFlac = chd_tag('c', 'd', 'f', 'l');

// Entry kinds of the compressed map.
enum : uint8_t {
  kMapCodec0 = 0,  // 0..3: compressed with codec slot n
  kMapNone = 4,    // stored as is
  kMapSelf = 5,    // copy of an earlier hunk (offset = its number)
  kMapParent = 6,  // from the parent image
  kMapRleSmall = 7,
  kMapRleLarge = 8,
  kMapSelf0 = 9,   // same reference as the previous self entry
  kMapSelf1 = 10,  // previous self reference + 1
  kMapParentSelf = 11,
  kMapParent0 = 12,
  kMapParent1 = 13,
};

constexpr uint32_t kMapHeadBytes = 16;
constexpr uint32_t kMapEntryBytes = 12;
constexpr uint32_t kMaxHunks = 1u << 21;          // 2M hunks: far above any CD or DVD image
constexpr uint32_t kMaxMetadataEntries = 4096;    // bound on the metadata walk
constexpr uint32_t kCompressedSlackBytes = 4096;  // a compressed hunk may exceed its raw size a little

const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be48(const uint8_t* p) { return uint64_t(be32(p)) << 16 | uint64_t(p[4]) << 8 | p[5]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

std::string tag_text(uint32_t tag) {
  char s[5];
  for (int i = 0; i < 4; i++) {
    char c = char((tag >> (24 - 8 * i)) & 0xFF);
    s[i] = (c >= 32 && c < 127) ? c : '?';
  }
  s[4] = 0;
  return s;
}

void set_err(std::string* err, const std::string& msg) {
  if (err) *err = msg;
}

bool codec_known(uint32_t c) {
  switch (c) {
    case kCodecZlib: case kCodecLzma: case kCodecZstd: case kCodecFlac:
    case kCodecCdZlib: case kCodecCdLzma: case kCodecCdZstd: case kCodecCdFlac:
      return true;
    default:
      return false;
  }
}

// MSB-first bit reader; reading past the end yields zeros and marks overflow.
struct BitReader {
  const uint8_t* p;
  size_t bytes;
  size_t pos = 0;  // in bits
  bool overflow = false;
  uint32_t peek(int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      size_t b = pos + size_t(i);
      uint32_t bit = 0;
      if ((b >> 3) < bytes) bit = (p[b >> 3] >> (7 - (b & 7))) & 1;
      v = (v << 1) | bit;
    }
    return v;
  }
  void skip(int n) {
    pos += size_t(n);
    if (pos > bytes * 8) overflow = true;
  }
  uint32_t read(int n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
};

// Huffman decoder of the map's entry kinds: 16 symbols, codes of at most 8 bits.
struct MapHuffman {
  static constexpr int kCodes = 16;
  static constexpr int kMaxBits = 8;
  uint8_t len[kCodes] = {};
  uint16_t lookup[1 << kMaxBits] = {};  // symbol << 4 | length; length 0 = invalid code

  bool import_rle(BitReader& br) {
    const int nbits = 4;  // width of a code length for trees of up to 15-bit codes
    int cur = 0;
    while (cur < kCodes) {
      uint32_t v = br.read(nbits);
      if (v != 1) {
        len[cur++] = uint8_t(v);
        continue;
      }
      v = br.read(nbits);
      if (v == 1) {
        len[cur++] = 1;
        continue;
      }
      int rep = int(br.read(nbits)) + 3;
      if (cur + rep > kCodes) return false;
      while (rep--) len[cur++] = uint8_t(v);
    }
    if (br.overflow) return false;
    // Canonical codes, longest lengths first (they take the lowest values).
    uint32_t histo[kMaxBits + 1] = {};
    for (int i = 0; i < kCodes; i++) {
      if (len[i] > kMaxBits) return false;
      histo[len[i]]++;
    }
    histo[0] = 0;
    uint32_t start[kMaxBits + 1] = {};
    uint32_t cur_start = 0;
    for (int l = kMaxBits; l > 0; l--) {
      uint32_t next = (cur_start + histo[l]) >> 1;
      if (l != 1 && next * 2 != cur_start + histo[l]) return false;  // not a complete prefix code
      start[l] = cur_start;
      cur_start = next;
    }
    std::memset(lookup, 0, sizeof(lookup));
    for (int i = 0; i < kCodes; i++) {
      if (len[i] == 0) continue;
      uint32_t code = start[len[i]]++;
      if (code >= (1u << len[i])) return false;
      int shift = kMaxBits - len[i];
      for (uint32_t k = code << shift; k < ((code + 1) << shift); k++)
        lookup[k] = uint16_t(i << 4 | len[i]);
    }
    return true;
  }

  int decode(BitReader& br) const {
    uint16_t e = lookup[br.peek(kMaxBits)];
    if ((e & 15) == 0) return -1;
    br.skip(e & 15);
    return e >> 4;
  }
};

// ECC parity tables of the CD sector layout (GF(2^8), polynomial 0x11D).
struct EccTables {
  uint8_t f[256];
  uint8_t b[256];
};

constexpr EccTables make_ecc() {
  EccTables t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
    t.f[i] = uint8_t(j);
    t.b[i ^ j] = uint8_t(i);
  }
  return t;
}

constexpr EccTables kEcc = make_ecc();

void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult,
               uint32_t minor_inc, uint8_t* dest) {
  uint32_t size = major_count * minor_count;
  for (uint32_t major = 0; major < major_count; major++) {
    uint32_t index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minor_count; minor++) {
      uint8_t v = src[index];
      index += minor_inc;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = kEcc.f[a];
    }
    a = kEcc.b[kEcc.f[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = uint8_t(a ^ b);
  }
}

}  // namespace

void chd_cd_ecc_generate(uint8_t* sector) {
  ecc_block(sector + 0x00C, 86, 24, 2, 86, sector + 0x81C);   // P parity over header + data
  ecc_block(sector + 0x00C, 52, 43, 86, 88, sector + 0x8C8);  // Q parity, P included
}

// ---------------------------------------------------------------------------

struct MapEntry {
  uint8_t kind;
  uint32_t length;
  uint64_t offset;
  uint16_t crc;
};

struct FlacSource {
  const uint8_t* head;
  size_t head_len;
  const uint8_t* data;
  size_t data_len;
  size_t pos;          // position in head + data
  uint8_t* out;        // interleaved 16-bit stereo output
  uint32_t want;       // sample frames wanted
  uint32_t got;
  bool big_endian;
  bool failed;
};

struct ChdFile {
  std::ifstream file;
  uint64_t file_bytes = 0;
  uint32_t codecs[4] = {};
  uint64_t logical_bytes = 0;
  uint64_t map_offset = 0;
  uint64_t meta_offset = 0;
  uint32_t hunk_bytes = 0;
  uint32_t unit_bytes = 0;
  uint32_t hunk_count = 0;
  bool compressed_map = false;
  std::vector<MapEntry> map;
  std::vector<uint8_t> cbuf;   // compressed bytes of one hunk
  std::vector<uint8_t> work;   // CD codecs: sectors then subcodes of one hunk
  z_stream zs{};
  bool zs_ready = false;
  lzma_stream lz = LZMA_STREAM_INIT;
  bool lz_used = false;
  ZSTD_DCtx* zd = nullptr;
  FLAC__StreamDecoder* flac = nullptr;
  uint8_t flac_head[42] = {};

  ~ChdFile() {
    if (zs_ready) inflateEnd(&zs);
    if (lz_used) lzma_end(&lz);
    if (zd) ZSTD_freeDCtx(zd);
    if (flac) FLAC__stream_decoder_delete(flac);
  }
};

static bool read_at(ChdFile* c, uint64_t off, void* dst, size_t n) {
  if (off > c->file_bytes || n > c->file_bytes - off) return false;
  c->file.clear();
  c->file.seekg(std::streamoff(off));
  if (!c->file) {
    c->file.clear();
    return false;
  }
  c->file.read(static_cast<char*>(dst), std::streamsize(n));
  bool ok = size_t(c->file.gcount()) == n;
  c->file.clear();
  return ok;
}

// --- codecs -------------------------------------------------------------

static bool inflate_exact(ChdFile* c, const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
  if (!c->zs_ready) return false;
  if (inflateReset(&c->zs) != Z_OK) return false;
  c->zs.next_in = const_cast<Bytef*>(src);
  c->zs.avail_in = uInt(n);
  c->zs.next_out = dst;
  c->zs.avail_out = uInt(want);
  int r = inflate(&c->zs, Z_FINISH);
  if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) return false;
  return c->zs.total_out == want;
}

// The LZMA streams carry no properties: they are derived from the size of
// the data the stream compresses (lc 3, lp 0, pb 2, dictionary = the
// smallest 2^k or 3*2^k at or above that size). A decoder dictionary at
// least as large as the encoder's is all that matters.
static uint32_t lzma_dict_for(uint32_t bytes) {
  for (int i = 11; i <= 30; i++) {
    if (bytes <= (2u << i)) return 2u << i;
    if (bytes <= (3u << i)) return 3u << i;
  }
  return 1u << 30;
}

static bool lzma_exact(ChdFile* c, const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 6)) return false;
  opt.dict_size = lzma_dict_for(uint32_t(want));
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_raw_decoder(&c->lz, filters) != LZMA_OK) return false;
  c->lz_used = true;
  c->lz.next_in = src;
  c->lz.avail_in = n;
  c->lz.next_out = dst;
  c->lz.avail_out = want;
  // The streams normally have no end marker: decoding stops when the output is full.
  for (int guard = 0; guard < 64 && c->lz.avail_out > 0; guard++) {
    size_t before = c->lz.avail_out + c->lz.avail_in;
    lzma_ret r = lzma_code(&c->lz, LZMA_RUN);
    if (r == LZMA_STREAM_END) break;
    if (r != LZMA_OK) return false;
    if (c->lz.avail_out + c->lz.avail_in == before) break;  // no progress: input exhausted
  }
  return c->lz.avail_out == 0;
}

static bool zstd_exact(ChdFile* c, const uint8_t* src, size_t n, uint8_t* dst, size_t want) {
  if (!c->zd) return false;
  size_t r = ZSTD_decompressDCtx(c->zd, dst, want, src, n);
  return !ZSTD_isError(r) && r == want;
}

static FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buf[], size_t* bytes,
                                               void* user) {
  FlacSource* s = static_cast<FlacSource*>(user);
  size_t total = s->head_len + s->data_len;
  size_t n = 0;
  while (n < *bytes && s->pos < total) {
    buf[n++] = s->pos < s->head_len ? s->head[s->pos] : s->data[s->pos - s->head_len];
    s->pos++;
  }
  *bytes = n;
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

static FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* off, void* user) {
  *off = static_cast<FlacSource*>(user)->pos;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

static FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* user) {
  FlacSource* s = static_cast<FlacSource*>(user);
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
    s->failed = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (uint32_t i = 0; i < frame->header.blocksize; i++) {
    if (s->got >= s->want) {
      s->failed = true;  // more samples than the hunk holds
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* o = s->out + size_t(s->got) * 4;
    for (int ch = 0; ch < 2; ch++) {
      uint16_t v = uint16_t(int16_t(buffer[ch][i]));
      if (s->big_endian) {
        o[2 * ch] = uint8_t(v >> 8);
        o[2 * ch + 1] = uint8_t(v);
      } else {
        o[2 * ch] = uint8_t(v);
        o[2 * ch + 1] = uint8_t(v >> 8);
      }
    }
    s->got++;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

static void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
  static_cast<FlacSource*>(user)->failed = true;
}

// The streams hold FLAC frames only; a stream header (44100 Hz, 2 channels,
// 16 bits, the given block size) is put in front for the decoder. *used
// receives the bytes of the frames consumed, where a following part starts.
static bool flac_exact(ChdFile* c, const uint8_t* src, size_t n, uint8_t* dst, size_t want, uint32_t block,
                       bool big_endian, size_t* used) {
  if (!c->flac || want % 4) return false;
  uint8_t* h = c->flac_head;
  std::memset(h, 0, sizeof(c->flac_head));
  std::memcpy(h, "fLaC", 4);
  h[4] = 0x80;  // last metadata block, STREAMINFO
  h[7] = 0x22;  // 34 bytes
  h[8] = uint8_t(block >> 8);
  h[9] = uint8_t(block);
  h[10] = uint8_t(block >> 8);
  h[11] = uint8_t(block);
  uint64_t info = uint64_t(44100) << 44 | uint64_t(2 - 1) << 41 | uint64_t(16 - 1) << 36;  // total samples unknown
  for (int i = 0; i < 8; i++) h[18 + i] = uint8_t(info >> (56 - 8 * i));
  FlacSource s{h, sizeof(c->flac_head), src, n, 0, dst, uint32_t(want / 4), 0, big_endian, false};
  if (FLAC__stream_decoder_init_stream(c->flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                       nullptr, flac_error, &s) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  while (!s.failed && s.got < s.want) {
    if (!FLAC__stream_decoder_process_single(c->flac)) break;
    FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(c->flac);
    if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
  }
  FLAC__uint64 pos = 0;
  bool have_pos = FLAC__stream_decoder_get_decode_position(c->flac, &pos);
  FLAC__stream_decoder_finish(c->flac);
  if (s.failed || s.got != s.want || !have_pos || pos < s.head_len || pos - s.head_len > n) return false;
  if (used) *used = size_t(pos - s.head_len);
  return true;
}

static uint32_t flac_block_plain(uint32_t bytes) {
  uint32_t b = bytes / 4;
  while (b > 2048) b /= 2;
  return b;
}

static uint32_t flac_block_cd(uint32_t bytes) {
  uint32_t b = bytes / 4;
  while (b > kChdSectorBytes) b /= 2;
  return b;
}

static bool cd_decompress(ChdFile* c, uint32_t codec, const uint8_t* src, size_t n, uint8_t* dest,
                          std::string* err) {
  uint32_t frames = c->hunk_bytes / kChdFrameBytes;
  if (frames == 0 || frames * kChdFrameBytes != c->hunk_bytes) {
    set_err(err, "CD codec used on hunks that are not whole CD frames");
    return false;
  }
  uint8_t* sectors = c->work.data();
  uint8_t* subcode = sectors + size_t(frames) * kChdSectorBytes;
  size_t sector_bytes = size_t(frames) * kChdSectorBytes;
  size_t subcode_bytes = size_t(frames) * kChdSubcodeBytes;
  const uint8_t* ecc_map = nullptr;

  if (codec == kCodecCdFlac) {
    size_t used = 0;
    if (!flac_exact(c, src, n, sectors, sector_bytes, flac_block_cd(uint32_t(sector_bytes)), true, &used) ||
        !inflate_exact(c, src + used, n - used, subcode, subcode_bytes)) {
      set_err(err, "CD FLAC hunk does not decode");
      return false;
    }
  } else {
    size_t ecc_bytes = (frames + 7) / 8;
    size_t len_bytes = c->hunk_bytes < 65536 ? 2 : 3;
    size_t head = ecc_bytes + len_bytes;
    if (n < head) {
      set_err(err, "CD hunk shorter than its own header");
      return false;
    }
    size_t base_len = size_t(src[ecc_bytes]) << 8 | src[ecc_bytes + 1];
    if (len_bytes > 2) base_len = base_len << 8 | src[ecc_bytes + 2];
    if (base_len > n - head) {
      set_err(err, "CD hunk sector part runs past the hunk");
      return false;
    }
    const uint8_t* base = src + head;
    const uint8_t* sub = base + base_len;
    size_t sub_len = n - head - base_len;
    bool ok;
    if (codec == kCodecCdZlib)
      ok = inflate_exact(c, base, base_len, sectors, sector_bytes) && inflate_exact(c, sub, sub_len, subcode, subcode_bytes);
    else if (codec == kCodecCdLzma)
      ok = lzma_exact(c, base, base_len, sectors, sector_bytes) && inflate_exact(c, sub, sub_len, subcode, subcode_bytes);
    else
      ok = zstd_exact(c, base, base_len, sectors, sector_bytes) && zstd_exact(c, sub, sub_len, subcode, subcode_bytes);
    if (!ok) {
      set_err(err, "CD hunk (" + tag_text(codec) + ") does not decode");
      return false;
    }
    ecc_map = src;
  }
  for (uint32_t f = 0; f < frames; f++) {
    uint8_t* out = dest + size_t(f) * kChdFrameBytes;
    std::memcpy(out, sectors + size_t(f) * kChdSectorBytes, kChdSectorBytes);
    std::memcpy(out + kChdSectorBytes, subcode + size_t(f) * kChdSubcodeBytes, kChdSubcodeBytes);
    if (ecc_map && (ecc_map[f / 8] & (1u << (f % 8)))) {
      std::memcpy(out, kCdSync, sizeof(kCdSync));
      chd_cd_ecc_generate(out);
    }
  }
  return true;
}

static bool decompress(ChdFile* c, uint32_t codec, const uint8_t* src, size_t n, uint8_t* dest, std::string* err) {
  size_t want = c->hunk_bytes;
  switch (codec) {
    case kCodecZlib:
      if (inflate_exact(c, src, n, dest, want)) return true;
      break;
    case kCodecLzma:
      if (lzma_exact(c, src, n, dest, want)) return true;
      break;
    case kCodecZstd:
      if (zstd_exact(c, src, n, dest, want)) return true;
      break;
    case kCodecFlac:
      // First byte says how the samples were laid out: 'L'ittle or 'B'ig endian.
      if (n >= 1 && (src[0] == 'L' || src[0] == 'B') &&
          flac_exact(c, src + 1, n - 1, dest, want, flac_block_plain(uint32_t(want)), src[0] == 'B', nullptr))
        return true;
      break;
    case kCodecCdZlib: case kCodecCdLzma: case kCodecCdZstd: case kCodecCdFlac:
      return cd_decompress(c, codec, src, n, dest, err);
    default:
      break;
  }
  set_err(err, "hunk (" + tag_text(codec) + ") does not decode");
  return false;
}

// --- map ------------------------------------------------------------------

static bool load_raw_map(ChdFile* c, std::string* err) {
  if (uint64_t(c->hunk_count) * 4 > c->file_bytes) {
    set_err(err, "CHD map runs past the end of the file (truncated image?)");
    return false;
  }
  std::vector<uint8_t> raw(size_t(c->hunk_count) * 4);
  if (!read_at(c, c->map_offset, raw.data(), raw.size())) {
    set_err(err, "CHD map runs past the end of the file (truncated image?)");
    return false;
  }
  c->map.resize(c->hunk_count);
  for (uint32_t h = 0; h < c->hunk_count; h++) {
    uint64_t block = be32(&raw[size_t(h) * 4]);
    MapEntry& e = c->map[h];
    e.kind = block ? kMapNone : kMapParent;  // parent kind with no parent = hunk of zeros, see chd_read_hunk
    e.length = c->hunk_bytes;
    e.offset = block * c->hunk_bytes;
    e.crc = 0;
  }
  return true;
}

static bool load_compressed_map(ChdFile* c, std::string* err) {
  uint8_t head[kMapHeadBytes];
  if (!read_at(c, c->map_offset, head, sizeof(head))) {
    set_err(err, "CHD map header runs past the end of the file (truncated image?)");
    return false;
  }
  uint32_t map_bytes = be32(head);
  uint64_t first_offset = be48(head + 4);
  uint16_t map_crc = uint16_t(head[10] << 8 | head[11]);
  int length_bits = head[12], self_bits = head[13], parent_bits = head[14];
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) {
    set_err(err, "CHD map header is malformed");
    return false;
  }
  if (map_bytes > c->file_bytes) {
    set_err(err, "CHD map runs past the end of the file (truncated image?)");
    return false;
  }
  std::vector<uint8_t> bits(map_bytes);
  if (!read_at(c, c->map_offset + kMapHeadBytes, bits.data(), bits.size())) {
    set_err(err, "CHD map runs past the end of the file (truncated image?)");
    return false;
  }
  BitReader br{bits.data(), bits.size()};
  MapHuffman huff;
  if (!huff.import_rle(br)) {
    set_err(err, "CHD map code table is corrupt");
    return false;
  }
  std::vector<uint8_t> kinds(c->hunk_count);
  uint8_t last = 0;
  uint32_t rep = 0;
  for (uint32_t h = 0; h < c->hunk_count; h++) {
    if (rep > 0) {
      kinds[h] = last;
      rep--;
      continue;
    }
    int v = huff.decode(br);
    if (v < 0 || br.overflow) {
      set_err(err, "CHD map is corrupt (bad code)");
      return false;
    }
    if (v == kMapRleSmall) {
      kinds[h] = last;
      int r = huff.decode(br);
      if (r < 0) {
        set_err(err, "CHD map is corrupt (bad run)");
        return false;
      }
      rep = 2 + uint32_t(r);
    } else if (v == kMapRleLarge) {
      kinds[h] = last;
      int hi = huff.decode(br), lo = huff.decode(br);
      if (hi < 0 || lo < 0) {
        set_err(err, "CHD map is corrupt (bad run)");
        return false;
      }
      rep = 2 + 16 + (uint32_t(hi) << 4) + uint32_t(lo);
    } else {
      kinds[h] = last = uint8_t(v);
    }
  }
  // Second pass: lengths, CRCs and references, rebuilt as 12-byte entries
  // so the map CRC can be checked over exactly the stored form.
  std::vector<uint8_t> raw(size_t(c->hunk_count) * kMapEntryBytes);
  c->map.resize(c->hunk_count);
  uint64_t cur = first_offset;
  uint64_t last_self = 0, last_parent = 0;
  const uint64_t units_per_hunk = c->unit_bytes ? c->hunk_bytes / c->unit_bytes : 0;
  for (uint32_t h = 0; h < c->hunk_count; h++) {
    MapEntry e{kinds[h], 0, cur, 0};
    switch (kinds[h]) {
      case 0: case 1: case 2: case 3:
        e.length = br.read(length_bits);
        e.crc = uint16_t(br.read(16));
        cur += e.length;
        break;
      case kMapNone:
        e.length = c->hunk_bytes;
        e.crc = uint16_t(br.read(16));
        cur += e.length;
        break;
      case kMapSelf:
        last_self = e.offset = br.read(self_bits);
        break;
      case kMapParent:
        last_parent = e.offset = br.read(parent_bits);
        break;
      case kMapSelf1:
        last_self++;
        [[fallthrough]];
      case kMapSelf0:
        e.kind = kMapSelf;
        e.offset = last_self;
        break;
      case kMapParentSelf:
        e.kind = kMapParent;
        last_parent = e.offset = uint64_t(h) * units_per_hunk;
        break;
      case kMapParent1:
        last_parent += units_per_hunk;
        [[fallthrough]];
      case kMapParent0:
        e.kind = kMapParent;
        e.offset = last_parent;
        break;
      default:
        set_err(err, "CHD map holds an unknown entry kind");
        return false;
    }
    if (br.overflow) {
      set_err(err, "CHD map is shorter than its hunk count needs (truncated map)");
      return false;
    }
    uint8_t* r = &raw[size_t(h) * kMapEntryBytes];
    r[0] = e.kind;
    r[1] = uint8_t(e.length >> 16), r[2] = uint8_t(e.length >> 8), r[3] = uint8_t(e.length);
    for (int i = 0; i < 6; i++) r[4 + i] = uint8_t(e.offset >> (40 - 8 * i));
    r[10] = uint8_t(e.crc >> 8), r[11] = uint8_t(e.crc);
    c->map[h] = e;
  }
  if (crc16_ccitt(0xFFFF, raw.data(), raw.size()) != map_crc) {
    set_err(err, "CHD map fails its CRC check (corrupt image)");
    return false;
  }
  return true;
}

// --- public ---------------------------------------------------------------

ChdFile* chd_open(const std::string& path, std::string* err) {
  std::unique_ptr<ChdFile> c(new ChdFile);
  c->file.open(path, std::ios::binary);
  if (!c->file) {
    set_err(err, "cannot open " + path);
    return nullptr;
  }
  c->file.seekg(0, std::ios::end);
  c->file_bytes = uint64_t(std::max<std::streamoff>(0, std::streamoff(c->file.tellg())));
  c->file.clear();
  uint8_t h[kChdHeaderBytesV5];
  if (!read_at(c.get(), 0, h, 16) || std::memcmp(h, "MComprHD", 8) != 0) {
    set_err(err, "not a CHD file (no MComprHD signature)");
    return nullptr;
  }
  uint32_t version = be32(h + 12);
  if (version != 5) {
    set_err(err, "CHD version " + std::to_string(version) + " is not supported (only version 5 is read; "
                 "convert the image with a current CHD tool)");
    return nullptr;
  }
  if (be32(h + 8) != kChdHeaderBytesV5 || !read_at(c.get(), 0, h, sizeof(h))) {
    set_err(err, "CHD header is truncated or has the wrong length");
    return nullptr;
  }
  for (int i = 0; i < 4; i++) c->codecs[i] = be32(h + 16 + 4 * i);
  c->logical_bytes = be64(h + 32);
  c->map_offset = be64(h + 40);
  c->meta_offset = be64(h + 48);
  c->hunk_bytes = be32(h + 56);
  c->unit_bytes = be32(h + 60);
  bool has_parent = false;
  for (int i = 0; i < 20; i++) has_parent |= h[104 + i] != 0;
  if (has_parent) {
    set_err(err, "CHD image needs a parent image, which is not supported");
    return nullptr;
  }
  for (int i = 0; i < 4; i++) {
    if (c->codecs[i] != kCodecNone && !codec_known(c->codecs[i])) {
      set_err(err, "CHD codec '" + tag_text(c->codecs[i]) + "' is not supported");
      return nullptr;
    }
  }
  if (c->hunk_bytes == 0 || c->hunk_bytes > kChdMaxHunkBytes) {
    set_err(err, "CHD hunk size " + std::to_string(c->hunk_bytes) + " is out of range");
    return nullptr;
  }
  uint64_t hunks = (c->logical_bytes + c->hunk_bytes - 1) / c->hunk_bytes;
  if (hunks > kMaxHunks) {
    set_err(err, "CHD logical size is out of range");
    return nullptr;
  }
  c->hunk_count = uint32_t(hunks);
  c->compressed_map = c->codecs[0] != kCodecNone;

  bool need_z = false, need_lz = false, need_zstd = false, need_flac = false;
  for (uint32_t codec : c->codecs) {
    need_z |= codec == kCodecZlib || codec == kCodecCdZlib || codec == kCodecCdLzma || codec == kCodecCdFlac;
    need_lz |= codec == kCodecLzma || codec == kCodecCdLzma;
    need_zstd |= codec == kCodecZstd || codec == kCodecCdZstd;
    need_flac |= codec == kCodecFlac || codec == kCodecCdFlac;
  }
  (void)need_lz;  // the LZMA decoder is set up per hunk
  if (need_z) {
    if (inflateInit2(&c->zs, -MAX_WBITS) != Z_OK) {
      set_err(err, "cannot set up the zlib decoder");
      return nullptr;
    }
    c->zs_ready = true;
  }
  if (need_zstd && !(c->zd = ZSTD_createDCtx())) {
    set_err(err, "cannot set up the zstd decoder");
    return nullptr;
  }
  if (need_flac && !(c->flac = FLAC__stream_decoder_new())) {
    set_err(err, "cannot set up the FLAC decoder");
    return nullptr;
  }
  if (!(c->compressed_map ? load_compressed_map(c.get(), err) : load_raw_map(c.get(), err))) return nullptr;
  c->cbuf.resize(size_t(c->hunk_bytes) + kCompressedSlackBytes);
  c->work.resize(c->hunk_bytes);
  return c.release();
}

void chd_close(ChdFile* chd) { delete chd; }

uint32_t chd_hunk_bytes(const ChdFile* c) { return c ? c->hunk_bytes : 0; }
uint32_t chd_unit_bytes(const ChdFile* c) { return c ? c->unit_bytes : 0; }
uint32_t chd_hunk_count(const ChdFile* c) { return c ? c->hunk_count : 0; }
uint64_t chd_logical_bytes(const ChdFile* c) { return c ? c->logical_bytes : 0; }

int chd_get_metadata(ChdFile* c, uint32_t tag, uint32_t index, std::string* out, size_t max_bytes,
                     std::string* err) {
  if (!c) return -1;
  uint64_t off = c->meta_offset;
  uint32_t seen = 0;
  for (uint32_t walked = 0; off != 0; walked++) {
    if (walked >= kMaxMetadataEntries) {
      set_err(err, "CHD metadata list does not end (corrupt image)");
      return -1;
    }
    uint8_t h[16];
    if (!read_at(c, off, h, sizeof(h))) {
      set_err(err, "CHD metadata entry runs past the end of the file (truncated image?)");
      return -1;
    }
    uint32_t t = be32(h);
    uint32_t len = be32(h + 4) & 0xFFFFFF;
    uint64_t next = be64(h + 8);
    if (t == tag && seen++ == index) {
      size_t n = std::min<size_t>(len, max_bytes);
      std::string data(n, '\0');
      if (n && !read_at(c, off + 16, data.data(), n)) {
        set_err(err, "CHD metadata entry runs past the end of the file (truncated image?)");
        return -1;
      }
      if (out) *out = std::move(data);
      return 1;
    }
    off = next;
  }
  return 0;
}

int chd_read_hunk(ChdFile* c, uint32_t hunk, uint8_t* dest, std::string* err) {
  if (!c || !dest || hunk >= c->hunk_count) {
    set_err(err, "hunk number out of range");
    return 0;
  }
  // A copy of an earlier hunk names that hunk; following only strictly
  // earlier hunks means a crafted map cannot make this loop forever.
  uint32_t h = hunk;
  const MapEntry* e = &c->map[h];
  while (e->kind == kMapSelf) {
    if (e->offset >= h) {
      set_err(err, "CHD hunk refers forward to another hunk (corrupt map)");
      return 0;
    }
    h = uint32_t(e->offset);
    e = &c->map[h];
  }
  if (e->kind == kMapParent) {
    if (!c->compressed_map) {  // uncompressed map: block 0 marks a hunk never written
      std::memset(dest, 0, c->hunk_bytes);
      return 1;
    }
    set_err(err, "CHD hunk lives in a parent image, which is not supported");
    return 0;
  }
  if (e->kind == kMapNone) {
    if (!read_at(c, e->offset, dest, c->hunk_bytes)) {
      set_err(err, "CHD hunk " + std::to_string(hunk) + " runs past the end of the file (truncated image?)");
      return 0;
    }
  } else {
    uint32_t codec = c->codecs[e->kind & 3];
    if (codec == kCodecNone) {
      set_err(err, "CHD hunk uses an empty codec slot (corrupt map)");
      return 0;
    }
    if (e->length > c->cbuf.size()) {
      set_err(err, "CHD hunk " + std::to_string(hunk) + " is larger than any hunk can be (corrupt map)");
      return 0;
    }
    if (!read_at(c, e->offset, c->cbuf.data(), e->length)) {
      set_err(err, "CHD hunk " + std::to_string(hunk) + " runs past the end of the file (truncated image?)");
      return 0;
    }
    std::string why;
    if (!decompress(c, codec, c->cbuf.data(), e->length, dest, &why)) {
      set_err(err, "CHD hunk " + std::to_string(hunk) + ": " + why);
      return 0;
    }
  }
  if (c->compressed_map && crc16_ccitt(0xFFFF, dest, c->hunk_bytes) != e->crc) {
    set_err(err, "CHD hunk " + std::to_string(hunk) + " fails its CRC check (corrupt image)");
    return 0;
  }
  return 1;
}
