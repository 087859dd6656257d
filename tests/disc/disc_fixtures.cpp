// Test-side disc and CHD writers (see disc_fixtures.h).
#include "tests/disc/disc_fixtures.h"

#include "runtime/checksum/crc32.h"

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace fixtures {

// Builds disc images in memory as 2352-byte raw sectors, then serializes them as raw or 2048-byte
// cooked bytes, or packs them into a CHD file. Sector makers stamp the sync pattern, address and
// mode before the payload, and the ISO builder first assigns every LBA, then fills the user areas,
// then wraps them into sectors. The CHD builder widens each sector to a 2448-byte frame with
// subcode, groups frames into hunks, compresses them, and appends map and metadata, patching their
// offsets into the header last. Output depends only on the arguments and the linked compressors;
// only the temporary folder's name is random.
static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Packs two decimal digits into one byte, tens in the high nibble: 59 gives 5 * 16 + 9 = 0x59.
// Holds for 0 to 99 only.
static uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

static void put_header(Sector& s, uint32_t lba, uint8_t mode) {
  std::memcpy(s.data(), kSync, 12);
  // Disc addresses count from 150 frames (two seconds) before LBA 0, at 75 frames a second and
  // 4500 a minute. LBA 16 gives a = 166, which is 00:02:16 and is stored as bytes 00 02 16.
  uint32_t a = lba + 150;
  s[12] = bcd(a / 4500);
  s[13] = bcd((a / 75) % 60);
  s[14] = bcd(a % 75);
  s[15] = mode;
}

Sector make_mode2_sector(uint32_t lba, uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding,
                         const uint8_t* data, size_t len) {
  Sector s(2352, 0);
  put_header(s, lba, 2);
  uint8_t sh[4] = {file, channel, submode, coding};
  std::memcpy(&s[16], sh, 4);
  // XA stores the 4-byte subheader twice in a row, so user data begins at byte 24 here rather than
  // at 16 as in Mode 1.
  std::memcpy(&s[20], sh, 4);
  // 2328 is all the room after byte 24, enough for a Form 2 payload. Longer input is cut, and
  // whatever the payload does not reach stays zero, as does everything after the header when data
  // is null.
  if (data) std::memcpy(&s[24], data, std::min<size_t>(len, 2328));
  return s;
}

static Sector make_mode1_sector(uint32_t lba, const uint8_t* data, size_t len) {
  Sector s(2352, 0);
  put_header(s, lba, 1);
  if (data) std::memcpy(&s[16], data, std::min<size_t>(len, 2048));
  return s;
}

Sector make_audio_sector(uint32_t lba) {
  Sector s(2352);
  // 588 stereo pairs of 4 bytes fill the 2352-byte sector, low byte first as on a raw disc image.
  // For lba 0 and i = 1 the left sample is 31 (1F 00) and the right is ~7, or 0xFFF8 (F8 FF), so
  // swapped channels or bytes show up in a comparison.
  for (size_t i = 0; i < 588; i++) {
    int16_t l = int16_t((lba * 977 + i * 31) & 0xFFFF);
    int16_t r = int16_t(~(lba * 131 + i * 7) & 0xFFFF);
    s[i * 4 + 0] = uint8_t(l);
    s[i * 4 + 1] = uint8_t(uint16_t(l) >> 8);
    s[i * 4 + 2] = uint8_t(r);
    s[i * 4 + 3] = uint8_t(uint16_t(r) >> 8);
  }
  return s;
}

std::vector<uint8_t> user_data(const Sector& s, bool mode1) {
  // The mode is taken from the caller, not from byte 15, so a wrong flag returns data shifted by
  // the 8 subheader bytes. The sector must hold at least 2048 bytes past this offset.
  size_t off = mode1 ? 16 : 24;
  return std::vector<uint8_t>(s.begin() + long(off), s.begin() + long(off) + 2048);
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  // The output sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on
  // every platform. Each byte is the low 8 bits of one draw.
  std::mt19937 rng(seed);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

static void le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
static void be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}
// ISO-9660 numeric fields hold the value twice, little-endian then big-endian, so this takes 8
// bytes at p.
static void both32(uint8_t* p, uint32_t v) {
  le32(p, v);
  be32(p + 4, v);
}

// One directory record; returns its length.
static size_t put_record(uint8_t* p, uint32_t lba, uint32_t size, bool dir, const std::string& id) {
  size_t idlen = id.size();
  // Records must have even length: 33 fixed bytes plus the name, plus a pad byte when the name
  // length is even. "SYSTEM.CNF;1" has 12 characters, giving 33 + 12 + 1 = 46, while the one-byte
  // self and parent names give 34.
  size_t len = 33 + idlen + ((idlen % 2 == 0) ? 1 : 0);
  std::memset(p, 0, len);
  p[0] = uint8_t(len);
  both32(p + 2, lba);
  both32(p + 10, size);
  p[25] = dir ? 2 : 0;
  p[28] = 1;
  p[32] = uint8_t(idlen);
  std::memcpy(p + 33, id.data(), idlen);
  return len;
}

std::vector<Sector> build_data_track(const std::string& volume, const std::vector<IsoFile>& files,
                                     uint32_t min_sectors, bool mode1) {
  // Subdirectories are numbered in order of first appearance, each once. Nothing is written until
  // all LBAs are known, because directory records must name the position of files placed after
  // them.
  std::vector<std::string> dirs;
  for (const auto& f : files)
    if (!f.dir.empty() && std::find(dirs.begin(), dirs.end(), f.dir) == dirs.end()) dirs.push_back(f.dir);
  const uint32_t root_lba = 18;
  std::map<std::string, uint32_t> dir_lba;
  uint32_t next = root_lba + 1;
  for (const auto& d : dirs) dir_lba[d] = next++;
  std::vector<uint32_t> file_lba;
  for (const auto& f : files) {
    file_lba.push_back(next);
    // Sizes round up to whole sectors, so 3000 bytes take 2. With one subdirectory at 19, a
    // one-sector file lands at 20 and the 3000-byte file at 21 and 22, leaving next at 23.
    next += uint32_t((f.data.size() + 2047) / 2048);
    // An empty file still takes one sector, so the file after it does not share its LBA.
    if (f.data.empty()) next++;
  }
  // At least two zero-filled sectors follow the last file: with next at 23 and min_sectors at 24,
  // the track has 25 sectors.
  uint32_t total = std::max(next + 2, min_sectors);
  std::vector<std::vector<uint8_t>> user(total, std::vector<uint8_t>(2048, 0));

  uint8_t* pvd = user[16].data();
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 8, ' ', 32);
  std::memset(pvd + 40, ' ', 32);
  std::memcpy(pvd + 40, volume.data(), std::min<size_t>(volume.size(), 32));
  both32(pvd + 80, total);
  // The volume descriptor embeds the root's own directory record at byte 156; a reader starts its
  // walk from the LBA in it. The name is a single zero byte, the ISO form for "this directory".
  put_record(pvd + 156, root_lba, 2048, true, std::string(1, '\0'));
  uint8_t* term = user[17].data();
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;

  // Each directory occupies exactly one sector, starting with records for itself (name byte 0) and
  // its parent (name byte 1). An empty name selects the root, which is its own parent and alone
  // lists the subdirectories.
  auto fill_dir = [&](uint32_t lba, uint32_t parent, const std::string& which) {
    uint8_t* p = user[lba].data();
    size_t off = put_record(p, lba, 2048, true, std::string(1, '\0'));
    off += put_record(p + off, parent, 2048, true, std::string(1, '\1'));
    if (which.empty())
      for (const auto& d : dirs) off += put_record(p + off, dir_lba[d], 2048, true, d);
    for (size_t i = 0; i < files.size(); i++)
      if (files[i].dir == which) off += put_record(p + off, file_lba[i], uint32_t(files[i].data.size()), false, files[i].name + ";1");
    if (off > 2048) throw std::runtime_error("fixture directory too large");
  };
  fill_dir(root_lba, root_lba, "");
  for (const auto& d : dirs) fill_dir(dir_lba[d], root_lba, d);
  for (size_t i = 0; i < files.size(); i++)
    for (size_t o = 0; o < files[i].data.size(); o += 2048)
      std::memcpy(user[file_lba[i] + o / 2048].data(), files[i].data.data() + o, std::min<size_t>(2048, files[i].data.size() - o));

  std::vector<Sector> out;
  for (uint32_t lba = 0; lba < total; lba++) {
    if (mode1) out.push_back(make_mode1_sector(lba, user[lba].data(), 2048));
    else out.push_back(make_mode2_sector(lba, 0, 0, lba == total - 1 ? 0x89 : 0x08, 0, user[lba].data(), 2048));
  }
  return out;
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const fs::path& p, const std::string& text) {
  // Binary mode keeps line endings exactly as given, so a test can choose LF or CRLF.
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << text;
}

std::vector<uint8_t> raw_bytes(const std::vector<Sector>& sectors) {
  std::vector<uint8_t> v;
  for (const auto& s : sectors) v.insert(v.end(), s.begin(), s.end());
  return v;
}

std::vector<uint8_t> cooked_bytes(const std::vector<Sector>& sectors, bool mode1) {
  std::vector<uint8_t> v;
  for (const auto& s : sectors) {
    auto u = user_data(s, mode1);
    v.insert(v.end(), u.begin(), u.end());
  }
  return v;
}

// --- CHD writer -------------------------------------------------------------

static std::vector<uint8_t> deflate_raw(const uint8_t* d, size_t n) {
  z_stream zs{};
  // Negative window bits select raw deflate without the zlib header and checksum, the form CHD
  // hunks use.
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the worst case for these settings, so the single Z_FINISH call can
  // complete without a loop.
  std::vector<uint8_t> out(deflateBound(&zs, uLong(n)) + 16);
  zs.next_in = const_cast<Bytef*>(d);
  zs.avail_in = uInt(n);
  zs.next_out = out.data();
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Picks the smallest size of the form 2^k or 3 * 2^(k-1) that holds the input, starting at 4096.
// For 9792 bytes, 4096, 6144 and 8192 are too small and 12288 is taken.
static uint32_t lzma_dict_for(uint32_t bytes) {
  for (int i = 11; i <= 30; i++) {
    if (bytes <= (2u << i)) return 2u << i;
    if (bytes <= (3u << i)) return 3u << i;
  }
  return 1u << 30;
}

static std::vector<uint8_t> lzma_raw(const uint8_t* d, size_t n) {
  lzma_options_lzma opt;
  lzma_lzma_preset(&opt, 6);
  // A raw LZMA stream has no header, so dictionary size, lc, lp and pb are not stored with it. A
  // reader has to derive the same settings from the hunk size; changing them here alone breaks
  // decoding.
  opt.dict_size = lzma_dict_for(uint32_t(n));
  opt.lc = 3, opt.lp = 0, opt.pb = 2;
  lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, f) != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::vector<uint8_t> out(n + n / 2 + 4096);
  s.next_in = d, s.avail_in = n, s.next_out = out.data(), s.avail_out = out.size();
  lzma_ret r;
  do r = lzma_code(&s, LZMA_FINISH);
  while (r == LZMA_OK);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  return out;
}

static std::vector<uint8_t> zstd_bytes(const uint8_t* d, size_t n) {
  std::vector<uint8_t> out(ZSTD_compressBound(n));
  size_t r = ZSTD_compress(out.data(), out.size(), d, n, 3);
  out.resize(r);
  return out;
}

struct FlacSink {
  std::vector<uint8_t> bytes;
};

static FLAC__StreamEncoderWriteStatus flac_sink(const FLAC__StreamEncoder*, const FLAC__byte buf[], size_t n, uint32_t samples,
                                                uint32_t, void* user) {
  // libFLAC reports zero samples when it writes the stream marker and metadata. Dropping those
  // calls leaves just the audio frames, which is what a CHD stores.
  if (samples > 0) static_cast<FlacSink*>(user)->bytes.insert(static_cast<FlacSink*>(user)->bytes.end(), buf, buf + n);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// FLAC frames (no stream header) of big-endian 16-bit stereo samples.
static std::vector<uint8_t> flac_frames_be(const uint8_t* d, size_t n, uint32_t block) {
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, 2);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, 44100);
  FLAC__stream_encoder_set_blocksize(e, block);
  FLAC__stream_encoder_set_compression_level(e, 5);
  FLAC__stream_encoder_set_blocksize(e, block);
  FlacSink sink;
  FLAC__stream_encoder_init_stream(e, flac_sink, nullptr, nullptr, nullptr, &sink);
  std::vector<FLAC__int32> buf(n / 2);
  // Joins two bytes high first and sign-extends them: FF F8 becomes -8. The encoder needs signed
  // values in 32-bit slots.
  for (size_t i = 0; i < n / 2; i++) buf[i] = int16_t(uint16_t(d[2 * i] << 8 | d[2 * i + 1]));
  FLAC__stream_encoder_process_interleaved(e, buf.data(), uint32_t(n / 4));
  // Finishing flushes the last, possibly short, block through the sink, so the bytes are complete
  // only after this call.
  FLAC__stream_encoder_finish(e);
  FLAC__stream_encoder_delete(e);
  return sink.bytes;
}

// Compresses one hunk of 2448-byte frames. The CD codecs separate the 2352-byte sectors from the
// 96-byte subcode and compress each on its own, since the two kinds of data compress differently;
// the result is both streams joined with whatever the reader needs to split them.
static std::vector<uint8_t> compress_cd_hunk(ChdCodec codec, const std::vector<uint8_t>& hunk, uint32_t frames,
                                             uint32_t hunk_bytes, bool drop_ecc = false) {
  // The general codecs compress the whole hunk as one block.
  if (codec == ChdCodec::Zlib) return deflate_raw(hunk.data(), hunk.size());
  if (codec == ChdCodec::Lzma) return lzma_raw(hunk.data(), hunk.size());
  if (codec == ChdCodec::Zstd) return zstd_bytes(hunk.data(), hunk.size());
  if (codec == ChdCodec::Flac) {
    // The block size counts stereo samples and is halved until it is at most 2048. A 4-frame hunk
    // has 9792 / 4 = 2448 and ends at 1224.
    uint32_t block = uint32_t(hunk.size() / 4);
    while (block > 2048) block /= 2;
    // The leading letter tells the reader the byte order of the samples, here big-endian.
    std::vector<uint8_t> out = {'B'};
    auto f = flac_frames_be(hunk.data(), hunk.size(), block);
    out.insert(out.end(), f.begin(), f.end());
    return out;
  }
  // ecc_map has one bit per frame, lowest bit first, rounded up to whole bytes: frame 10 is bit 2
  // of byte 1.
  std::vector<uint8_t> sectors, sub, ecc_map((frames + 7) / 8, 0);
  for (uint32_t f = 0; f < frames; f++) {
    const uint8_t* fr = hunk.data() + size_t(f) * 2448;
    size_t at = sectors.size();
    sectors.insert(sectors.end(), fr, fr + 2352);
    sub.insert(sub.end(), fr + 2352, fr + 2448);
    // Only Mode 1 frames with a sync pattern qualify. CD FLAC is left out because its output
    // carries no map in which to mark the frame.
    if (drop_ecc && codec != ChdCodec::CdFlac && std::memcmp(fr, kSync, 12) == 0 && fr[15] == 1) {
      ecc_map[f / 8] |= uint8_t(1u << (f % 8));
      std::memset(&sectors[at], 0, 12);
      // Bytes 0x81C to 0x92F are the 276 parity bytes at the sector's end. Zeroing them and the
      // sync makes the hunk smaller, and the map bit set above tells the reader to restore both.
      std::memset(&sectors[at + 0x81C], 0, 0x930 - 0x81C);
    }
  }
  std::vector<uint8_t> out;
  if (codec == ChdCodec::CdFlac) {
    // Same halving with a limit of 2352: 8 frames give 18816 / 4 = 4704, then 2352. No length is
    // written between the two streams, so the reader finds the subcode where the FLAC frames end.
    uint32_t block = uint32_t(sectors.size() / 4);
    while (block > 2352) block /= 2;
    out = flac_frames_be(sectors.data(), sectors.size(), block);
    auto z = deflate_raw(sub.data(), sub.size());
    out.insert(out.end(), z.begin(), z.end());
    return out;
  }
  std::vector<uint8_t> base, rest;
  // Subcode goes through deflate for both the zlib and LZMA codecs; only the Zstandard one uses
  // its own compressor for it.
  if (codec == ChdCodec::CdZlib) base = deflate_raw(sectors.data(), sectors.size()), rest = deflate_raw(sub.data(), sub.size());
  if (codec == ChdCodec::CdLzma) base = lzma_raw(sectors.data(), sectors.size()), rest = deflate_raw(sub.data(), sub.size());
  if (codec == ChdCodec::CdZstd) base = zstd_bytes(sectors.data(), sectors.size()), rest = zstd_bytes(sub.data(), sub.size());
  out = ecc_map;
  // The sector stream's length follows the map so the reader can find the subcode stream. It takes
  // 2 bytes below 65536-byte hunks and 3 from there on: 26 frames make 63648 bytes, 27 make 66096.
  size_t len_bytes = hunk_bytes < 65536 ? 2 : 3;
  if (len_bytes == 3) out.push_back(uint8_t(base.size() >> 16));
  out.push_back(uint8_t(base.size() >> 8));
  out.push_back(uint8_t(base.size()));
  out.insert(out.end(), base.begin(), base.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Appends bit fields most significant bit first; put(5, 4) on an empty writer leaves 0x50. Unused
// low bits of the last byte stay zero.
struct BitWriter {
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
      bits++;
    }
  }
};

std::vector<uint8_t> build_chd(const std::vector<ChdTrack>& tracks, const ChdOptions& opt) {
  return build_chd(tracks, opt, nullptr);
}

std::vector<uint8_t> build_chd(const std::vector<ChdTrack>& tracks, const ChdOptions& opt, ChdLayout* layout) {
  // Frames: each track padded to a multiple of 4 frames.
  std::vector<uint8_t> frames;
  for (const auto& t : tracks) {
    size_t count = 0;
    for (const auto& s : t.sectors) {
      std::vector<uint8_t> fr(2448, 0);
      std::memcpy(fr.data(), s.data(), 2352);
      // Audio is little-endian in the sectors and big-endian in a CHD, so each byte pair is
      // swapped. The swap works on the copy in fr and leaves the caller's track alone.
      if (t.type == "AUDIO")
        for (size_t i = 0; i + 1 < 2352; i += 2) std::swap(fr[i], fr[i + 1]);
      // Subcode is a made-up pattern that changes with the frame's number modulo 8. Identical
      // silent frames therefore differ within a group of eight, and hunks repeat only when their
      // positions in that cycle match too.
      for (int k = 0; k < 96; k++) fr[2352 + k] = uint8_t(k ^ (count & 7));
      frames.insert(frames.end(), fr.begin(), fr.end());
      count++;
    }
    while (count % 4) {
      frames.insert(frames.end(), 2448, 0);
      count++;
    }
  }
  const uint32_t hunk_bytes = opt.frames_per_hunk * 2448;
  size_t total_frames = frames.size() / 2448;
  // The last hunk is filled up with zero frames. 25 sectors are padded to 28 frames, which need 4
  // hunks of 8, so the data grows to 32 frames.
  uint32_t hunks = uint32_t((total_frames + opt.frames_per_hunk - 1) / opt.frames_per_hunk);
  frames.resize(size_t(hunks) * hunk_bytes, 0);

  std::vector<uint8_t> file(124, 0);
  std::memcpy(file.data(), "MComprHD", 8);
  be32(&file[8], 124);
  be32(&file[12], 5);
  uint32_t tag = 0;
  switch (opt.codec) {
    case ChdCodec::None: tag = 0; break;
    case ChdCodec::CdZlib: tag = 0x63647a6c; break;  // cdzl
    case ChdCodec::CdLzma: tag = 0x63646c7a; break;  // cdlz
    case ChdCodec::CdZstd: tag = 0x63647a73; break;  // cdzs
    case ChdCodec::CdFlac: tag = 0x6364666c; break;  // cdfl
    case ChdCodec::Zlib: tag = 0x7a6c6962; break;    // zlib
    case ChdCodec::Lzma: tag = 0x6c7a6d61; break;    // lzma
    case ChdCodec::Zstd: tag = 0x7a737464; break;    // zstd
    case ChdCodec::Flac: tag = 0x666c6163; break;    // flac
  }
  be32(&file[16], tag);
  uint64_t logical = uint64_t(hunks) * hunk_bytes;
  be32(&file[32], uint32_t(logical >> 32));
  be32(&file[36], uint32_t(logical));
  be32(&file[56], hunk_bytes);
  be32(&file[60], 2448);

  if (layout) *layout = ChdLayout{};
  struct Entry { uint8_t kind; uint32_t len; uint64_t off; uint16_t crc; };
  std::vector<Entry> entries;
  uint64_t first_offset = file.size();
  // Uncompressed images put hunks at multiples of the hunk size.
  if (opt.codec == ChdCodec::None) {
    // The uncompressed map stores offsets divided by the hunk size, so hunks must sit on multiples
    // of it. The header takes up slot 0, making the first hunk's map value 1.
    first_offset = hunk_bytes;
    file.resize(hunk_bytes, 0);
  }
  for (uint32_t h = 0; h < hunks; h++) {
    std::vector<uint8_t> hunk(frames.begin() + long(size_t(h) * hunk_bytes), frames.begin() + long(size_t(h + 1) * hunk_bytes));
    // The CRC covers the uncompressed hunk, so a reader can check its decoded result whatever
    // codec was used.
    uint16_t crc = crc16_ccitt(0xFFFF, hunk.data(), hunk.size());
    if (opt.compact_map && opt.codec != ChdCodec::None) {
      uint32_t same = h;
      // The search ends at the earliest identical hunk, so references point to a hunk that has its
      // own data, not to another reference.
      for (uint32_t k = 0; k < h && same == h; k++)
        if (std::equal(hunk.begin(), hunk.end(), frames.begin() + long(size_t(k) * hunk_bytes))) same = k;
      if (same != h) {
        // For kind 5 the offset field holds a hunk number instead of a file position. The layout
        // gets zeros so that its vectors can still be indexed by hunk number.
        entries.push_back({5, 0, same, 0});
        if (layout) layout->hunk_offset.push_back(0), layout->hunk_length.push_back(0);
        continue;
      }
    }
    std::vector<uint8_t> data = opt.codec == ChdCodec::None ? hunk : compress_cd_hunk(opt.codec, hunk, opt.frames_per_hunk, hunk_bytes, opt.drop_mode1_ecc);
    uint8_t kind = opt.codec == ChdCodec::None ? 4 : 0;
    if (data.size() >= hunk_bytes) data = hunk, kind = 4;  // stored when compression does not pay
    if (layout) {
      layout->hunk_offset.push_back(file.size());
      layout->hunk_length.push_back(uint32_t(data.size()));
    }
    entries.push_back({kind, uint32_t(data.size()), file.size(), crc});
    file.insert(file.end(), data.begin(), data.end());
  }
  uint64_t map_offset = file.size();
  if (opt.codec == ChdCodec::None) {
    for (auto& e : entries) {
      uint8_t b[4];
      be32(b, uint32_t(e.off / hunk_bytes));
      file.insert(file.end(), b, b + 4);
    }
  } else {
    // Raw 12-byte entries first: the map CRC covers exactly these.
    std::vector<uint8_t> raw;
    for (auto& e : entries) {
      // Twelve bytes: kind, 24-bit length, 48-bit offset, CRC. References keep kind 5 here, since
      // the short forms exist only in the bit stream and the checksum is taken over the expanded
      // entries.
      uint8_t r[12] = {e.kind, uint8_t(e.len >> 16), uint8_t(e.len >> 8), uint8_t(e.len)};
      for (int i = 0; i < 6; i++) r[4 + i] = uint8_t(e.off >> (40 - 8 * i));
      r[10] = uint8_t(e.crc >> 8), r[11] = uint8_t(e.crc);
      raw.insert(raw.end(), r, r + 12);
    }
    // Code lengths per entry kind and the canonical codes they give
    // (longest codes take the lowest values).
    uint8_t lens[16] = {};
    if (opt.compact_map) {
      const uint8_t l[16] = {1, 0, 0, 0, 4, 2, 0, 3, 5, 6, 6, 0, 0, 0, 0, 0};  // Kraft sum 1
      std::memcpy(lens, l, sizeof(lens));
    } else {
      std::memset(lens, 4, sizeof(lens));
    }
    uint32_t codes[16] = {}, histo[9] = {}, start[9] = {}, cur_start = 0;
    for (uint8_t l : lens) histo[l]++;
    histo[0] = 0;
    // Working from the longest length down, each level starts at half the codes used below it. The
    // compact table yields kind 9 = 000000, 10 = 000001, 8 = 00001, 4 = 0001, 7 = 001, 5 = 01 and
    // 0 = 1. In the flat table each code equals its kind.
    for (int l = 8; l > 0; l--) {
      start[l] = cur_start;
      cur_start = (cur_start + histo[l]) >> 1;
    }
    for (int i = 0; i < 16; i++)
      if (lens[i]) codes[i] = start[lens[i]]++;
    BitWriter bw;
    // Writes the lengths as 4-bit values in which 1 is an escape: 1, length, count - 3 encodes a
    // run of three or more, and a real length of 1 is written as 1, 1. The flat table's sixteen 4s
    // become 1, 4, 13.
    for (int i = 0; i < 16;) {
      int run = 1;
      while (i + run < 16 && lens[i + run] == lens[i]) run++;
      if (run >= 3) {
        bw.put(1, 4), bw.put(lens[i], 4), bw.put(uint32_t(run - 3), 4);
      } else {
        for (int k = 0; k < run; k++) {
          if (lens[i] == 1) bw.put(1, 4);
          bw.put(lens[i], 4);
        }
      }
      i += run;
    }
    auto sym = [&](uint8_t k) {
      if (!lens[k]) throw std::runtime_error("map kind without a code");
      bw.put(codes[k], lens[k]);
    };
    // Entry kinds, references promoted to their short forms, runs coded.
    std::vector<uint8_t> kinds;
    uint64_t last_self = ~0ull;
    for (auto& e : entries) {
      uint8_t k = e.kind;
      if (k == 5) {
        // Kinds 9 and 10 carry no payload, as the reader tracks the last reference itself.
        // References to hunks 10, 11, 11 in a row after an unrelated one become 5, 10, 9.
        if (e.off == last_self) k = 9;  // same reference again
        else if (e.off == last_self + 1) k = 10, last_self++;
        else last_self = e.off;
      }
      kinds.push_back(k);
    }
    for (size_t h = 0; h < kinds.size();) {
      size_t run = 1;
      while (h + run < kinds.size() && kinds[h + run] == kinds[h]) run++;
      sym(kinds[h]);
      size_t rest = run - 1;
      // A run's length is itself coded with the kind table, so only counts
      // whose digits have codes can be written; take the longest that fits.
      while (opt.compact_map && rest >= 3) {
        // Kind 7 plus digit n repeats the previous kind 3 + n times; kind 8 plus digits x and y
        // repeats it 19 + 16x + y times. With 9 repeats left, digit 6 has no code, so digit 5
        // covers 8 and the last one is written out as a plain symbol.
        size_t best = 0, hi = 0, lo = 0;
        bool large = false;
        for (int n = 0; n < 16; n++)
          if (lens[n] && size_t(3 + n) <= rest && size_t(3 + n) > best) best = size_t(3 + n), large = false, lo = size_t(n);
        for (int x = 0; x < 16; x++)
          for (int y = 0; y < 16; y++)
            if (lens[x] && lens[y] && size_t(19 + (x << 4) + y) <= rest && size_t(19 + (x << 4) + y) > best)
              best = size_t(19 + (x << 4) + y), large = true, hi = size_t(x), lo = size_t(y);
        if (best == 0) break;
        if (large) sym(8), sym(uint8_t(hi)), sym(uint8_t(lo));
        else sym(7), sym(uint8_t(lo));
        rest -= best;
      }
      while (rest--) sym(kinds[h]);
      h += run;
    }
    for (size_t h = 0; h < entries.size(); h++) {
      const Entry& e = entries[h];
      if (kinds[h] <= 4) {
        // Offsets are absent from the stream: the reader starts at the map header's first offset
        // and adds up lengths, counting a full hunk for stored ones. Hunks must therefore lie back
        // to back in map order.
        if (kinds[h] != 4) bw.put(e.len, 24);  // stored hunks have no length field
        bw.put(e.crc, 16);
      } else if (kinds[h] == 5) {
        bw.put(uint32_t(e.off), 16);
      }
    }
    uint16_t map_crc = crc16_ccitt(0xFFFF, raw.data(), raw.size());
    uint8_t head[16] = {};
    be32(head, uint32_t(bw.bytes.size()));
    for (int i = 0; i < 6; i++) head[4 + i] = uint8_t(first_offset >> (40 - 8 * i));
    head[10] = uint8_t(map_crc >> 8), head[11] = uint8_t(map_crc);
    // Bit widths of the length, self-reference and parent-reference fields. The first two must
    // match the put calls above; no parent references are written.
    head[12] = 24, head[13] = 16, head[14] = 0;
    file.insert(file.end(), head, head + 16);
    file.insert(file.end(), bw.bytes.begin(), bw.bytes.end());
  }
  uint64_t meta_offset = file.size();
  for (size_t i = 0; i < tracks.size(); i++) {
    const ChdTrack& t = tracks[i];
    int number = int(i) + (opt.first_track_number_two ? 2 : 1);
    char text[256];
    // Counts the track's own sectors without the padding to four, which a reader has to work out
    // again to locate the next track.
    int frames_stored = int(t.sectors.size());
    if (t.use_chtr)
      std::snprintf(text, sizeof(text), "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%d", number, t.type.c_str(), frames_stored);
    else
      std::snprintf(text, sizeof(text), "TRACK:%d TYPE:%s SUBTYPE:NONE FRAMES:%d PREGAP:%d PGTYPE:%s PGSUB:NONE POSTGAP:0",
                    number, t.type.c_str(), frames_stored, t.pregap, t.pgtype.c_str());
    // The stored length includes the terminating zero.
    size_t len = std::strlen(text) + 1;
    uint8_t h[16] = {};
    be32(h, t.use_chtr ? 0x43485452 : 0x43485432);
    be32(h + 4, uint32_t(len));
    // The flags share a word with the 24-bit length and occupy its top byte, so this must come
    // after the length is written or it would be overwritten.
    h[4] = 1;  // flags
    // Each entry holds the absolute offset of the next, computed before this one is appended: 16
    // header bytes plus the text. Zero ends the list.
    uint64_t next = (i + 1 < tracks.size()) ? file.size() + 16 + len : 0;
    be32(h + 8, uint32_t(next >> 32));
    be32(h + 12, uint32_t(next));
    file.insert(file.end(), h, h + 16);
    file.insert(file.end(), text, text + len);
  }
  // Map and metadata positions are known only now, so their header fields are filled in last.
  be32(&file[40], uint32_t(map_offset >> 32));
  be32(&file[44], uint32_t(map_offset));
  be32(&file[48], uint32_t(meta_offset >> 32));
  be32(&file[52], uint32_t(meta_offset));
  if (layout) layout->map_offset = map_offset, layout->meta_offset = meta_offset;
  return file;
}

TempDir::TempDir() {
  static int counter = 0;
  std::random_device rd;
  // The random number separates concurrent test processes, and the counter separates folders made
  // within one process.
  path = fs::temp_directory_path() / ("kestrova_disc_" + std::to_string(rd()) + "_" + std::to_string(counter++));
  fs::create_directories(path);
}

TempDir::~TempDir() {
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace fixtures
