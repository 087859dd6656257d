// Disc image reader: layout of cue sheets, single images and CHD images,
// sector reads and the synthesised subchannel Q block.
//
// A cue sheet or single image becomes a list of segments (one open stream
// per image file) and a list of spans that cover LBA 0 .. total_sectors
// without gaps; a span either maps a run of file sectors or reads as zeros
// (PREGAP / POSTGAP silence that no file holds). A CHD becomes a list of CHD
// spans that map LBAs to CHD frame numbers, with one decoded hunk cached.
//
// Image files are outside input. File sizes, cue positions and CHD track
// entries are checked before they shape the layout; a sector that lies past
// the end of a truncated file, or a hunk that does not decode, makes the read
// fail. No read is ever served from outside the buffers sized at open.
#include "runtime/disc/iso_reader.h"

#include "runtime/disc/chd.h"
#include "runtime/checksum/crc32.h"
#include "runtime/disc/cue_sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace PS1 {

// Opens a disc image and answers sector, track, subchannel and ISO-9660 file queries on it. Open
// clears the old state, lets open_files or open_chd build tracks and spans, then looks for a
// volume descriptor; a disc without one still opens. ReadSector and ReadRawSector find the span
// that holds an LBA and fetch the bytes through read_at or read_chd_raw. The file functions sit on
// top of ReadSector. Reads move the file streams and replace the cached hunk, so calls from
// several threads need outside locking.
static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
static constexpr uint32_t kMaxChdTracks = 99;

static void set_why(std::string* why, const std::string& s) {
  if (why) *why = s;
}

// Closes the handle on the early returns of open_chd as well, since the state owns it from the
// moment chd_open returns.
CHDState::~CHDState() { chd_close(chd); }

// The mode byte at 15 is trusted only behind the sync pattern; without the pattern the caller's
// hint decides. raw must hold at least 16 bytes.
uint32_t iso_user_data_offset(const uint8_t* raw, bool mode1_hint) {
  if (std::memcmp(raw, kSync, sizeof(kSync)) == 0) return raw[15] == 1 ? 16 : 24;
  return mode1_hint ? 16 : 24;
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

// Resets everything the two open paths fill, which lets them return early with half-built lists.
void ISOReader::Close() {
  segments.clear();
  spans.clear();
  tracks.clear();
  chd.reset();
  total_sectors = 0;
  bin_path.clear();
  volume_id.clear();
  root_directory = 0;
  is_open = false;
}

// Algorithm: raw or cooked. declared is the sector size the cue sheet gives
// for the file's tracks (0 unknown).
static bool stored_file_is_raw(std::ifstream& in, uint64_t size, int32_t declared, bool* raw) {
  // The return value tells whether a decision was possible, and *raw holds the decision. Declared
  // sizes of 2048 and 2352 are accepted without reading the file; any other nonzero size is
  // refused.
  if (declared == 2048) return *raw = false, true;
  if (declared == 2352) return *raw = true, true;
  if (declared != 0) return false;
  uint8_t head[12];
  // Seeking fails while an earlier read has left the fail bit set, so the state is cleared first.
  in.clear();
  in.seekg(0);
  in.read(reinterpret_cast<char*>(head), sizeof(head));
  std::streamsize got = in.gcount();
  in.clear();
  // A sync pattern at the start means raw sectors. The length test is used only for a file too
  // short to deliver 12 bytes.
  if (got == 12) *raw = std::memcmp(head, kSync, 12) == 0;
  else *raw = size % 2352 == 0;
  return true;
}

// Declared sector size of file `index`: the tracks of that file must agree.
static bool declared_size(const TolvaneV4::CueSheet& sheet, uint64_t index, int32_t* out) {
  int32_t size = 0;
  for (const auto& t : sheet.tracks) {
    // Tracks without a size do not take part: 2352, 0, 2352 gives 2352, while 2352 and 2048
    // together are refused. If no track declares a size, the result is 0.
    if (t.file_index != index || t.sector_size == 0) continue;
    if (size != 0 && size != t.sector_size) return false;
    size = t.sector_size;
  }
  *out = size;
  return true;
}

// A failed seek also gives 0, which the callers treat as an empty file. The stream is left at its
// end, so the next reader has to seek.
static uint64_t stream_size(std::ifstream& in) {
  in.clear();
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  in.clear();
  return end < 0 ? 0 : uint64_t(end);
}

// Makes the same sector size decision as open_files, but only for the first file and without
// touching the reader's state.
bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw) {
  if (!raw) return false;
  fs::path file = fs::path(path);
  int32_t declared = 0;
  if (TolvaneV4::path_has_extension_ci(file, ".cue")) {
    TolvaneV4::CueSheet sheet = TolvaneV4::parse_cue_sheet(file);
    if (!sheet.ok || sheet.files.empty() || sheet.files[0].path.empty()) return false;
    if (!declared_size(sheet, 0, &declared)) return false;
    file = sheet.files[0].path;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  uint64_t size = stream_size(in);
  if (size == 0) return false;
  return stored_file_is_raw(in, size, declared, raw);
}

// Whatever was open is closed first, so a failed call leaves the reader closed, not on the earlier
// image. why may be null and is written only on failure.
bool ISOReader::Open(const std::string& path, std::string* why) {
  Close();
  std::error_code ec;
  fs::path p = fs::path(path);
  fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) {
    set_why(why, "The disc image " + path + " does not exist.");
    return false;
  }
  bool ok;
  if (TolvaneV4::path_has_extension_ci(p, ".chd")) ok = open_chd(path, why);
  else ok = open_files(path, TolvaneV4::path_has_extension_ci(p, ".cue"), why);
  if (!ok) {
    Close();
    return false;
  }
  // For a cue sheet this is its first image file, not the sheet. front() exists because open_files
  // succeeds only after adding at least one segment.
  bin_path = chd ? path : segments.front().path;
  // Must come before the descriptor is parsed, since ReadSector refuses to work on a closed
  // reader.
  is_open = true;
  if (!ParseVolumeDescriptor()) {
    volume_id.clear();
    root_directory = 0;
  }
  return true;
}

// Works in two passes: each file is opened, measured and classed as raw or cooked, then the tracks
// are laid out, because the layout needs the sector counts. A false return can leave segments,
// spans and tracks partly filled; Open clears them.
bool ISOReader::open_files(const std::string& path, bool is_cue, std::string* why) {
  TolvaneV4::CueSheet sheet;
  if (is_cue) {
    sheet = TolvaneV4::parse_cue_sheet(fs::path(path));
    if (!sheet.ok) return set_why(why, "The cue sheet " + path + " could not be read."), false;
    if (sheet.files.empty()) return set_why(why, "The cue sheet " + path + " names no FILE."), false;
    if (!sheet.error.empty()) return set_why(why, "The cue sheet " + path + " is refused: " + sheet.error + "."), false;
    if (sheet.has_outside_file())
      return set_why(why, "The cue sheet " + path +
                              " names a file outside its own folder (absolute, \"..\" or network path); "
                              "only files next to the sheet are read."),
             false;
    if (sheet.has_non_binary_file())
      return set_why(why, "The cue sheet " + path + " references a non-BINARY track payload."), false;
  } else {
    // A single image is treated as a sheet with one file and no tracks, so the code below serves
    // both cases.
    TolvaneV4::CueFileRef f;
    f.name = path;
    f.path = fs::path(path);
    f.is_binary = true;
    sheet.ok = true;
    sheet.files.push_back(f);
  }

  for (size_t i = 0; i < sheet.files.size(); i++) {
    BinSegment seg;
    seg.path = sheet.files[i].path.string();
    std::error_code dir_ec;
    // On POSIX systems a folder may open as a stream, so it is refused by type before that.
    if (fs::is_directory(sheet.files[i].path, dir_ec))
      return set_why(why, seg.path + " is a folder, not a disc image file."), false;
    seg.stream.open(sheet.files[i].path, std::ios::binary);
    if (!seg.stream) return set_why(why, "Could not open the image file " + seg.path + "."), false;
    uint64_t size = stream_size(seg.stream);
    if (size < 1) return set_why(why, "The image file " + seg.path + " is empty."), false;
    int32_t declared = 0;
    if (!declared_size(sheet, i, &declared))
      return set_why(why, "The tracks of " + seg.path + " declare different sector sizes."), false;
    if (declared == 2336) return set_why(why, "Sectors of 2336 bytes (" + seg.path + ") are not supported."), false;
    if (!stored_file_is_raw(seg.stream, size, declared, &seg.raw))
      return set_why(why, "Could not decide the sector size of " + seg.path + "."), false;
    // A partial sector at the end is dropped: a raw file of 4704100 bytes counts as 2000 sectors.
    uint64_t count = size / (seg.raw ? kSectorRawBytes : kSectorUserBytes);
    if (count > 0xFFFFFFFFull) return set_why(why, "The image file " + seg.path + " is too large."), false;
    seg.sector_count = uint32_t(count);
    segments.push_back(std::move(seg));
  }

  // LBA layout. Positions from the sheet are signed and unchecked there; a
  // negative one counts as 0, one past the end of its file is a truncated
  // dump and refused, since the track would address sectors no file holds.
  auto clamp_pos = [](int32_t v) { return uint32_t(std::max<int32_t>(v, 0)); };
  // The running disc LBA, 64 bits wide so that a sum beyond 32 bits is noticed by the checks
  // below. Spans built from a cut value are discarded with the failed open.
  uint64_t next = 0;
  for (size_t i = 0; i < segments.size(); i++) {
    BinSegment& seg = segments[i];
    seg.first_lba = uint32_t(next);
    const uint32_t n = seg.sector_count;
    // First sector of this file that no span covers yet. It does not move backwards and stays at
    // or below n.
    uint32_t pos = 0;
    std::vector<const TolvaneV4::CueTrack*> recs;
    for (const auto& t : sheet.tracks)
      if (t.file_index == i) recs.push_back(&t);
    for (size_t r = 0; r < recs.size(); r++) {
      const TolvaneV4::CueTrack& t = *recs[r];
      if (clamp_pos(t.index01) >= n && n > 0)
        return set_why(why, "Track " + std::to_string(t.number) + " starts past the end of " + seg.path +
                                " (truncated or short dump)."),
               false;
      uint32_t region = clamp_pos(t.has_index00 ? t.index00 : t.index01);
      // Limited on both sides, so tracks listed out of order cannot map a file sector twice and no
      // span runs past the file.
      uint32_t from = std::min(n, std::max(region, pos));
      // Emits the sectors left over from the preceding track. With track 1 at 0 and track 2 at
      // INDEX 00 = 1000 and INDEX 01 = 1150, the second round adds LBA 0 to 999 and gives track 2
      // a pregap_lba of 1000 and a start_lba of 1150.
      if (pos < from) {
        spans.push_back({uint32_t(next), from - pos, int32_t(i), pos});
        next += from - pos;
      }
      CDTrack ct;
      ct.number = t.number;
      ct.is_audio = t.is_audio;
      ct.pregap_lba = uint32_t(next);
      // A file index of -1 marks silence. It takes up LBAs but no file sectors, so a PREGAP of 150
      // moves the track's start by 150 while its position in the file stays the same.
      if (t.pregap > 0) {
        spans.push_back({uint32_t(next), uint32_t(t.pregap), -1, 0});
        next += uint32_t(t.pregap);
      }
      uint32_t i01 = clamp_pos(t.index01);
      ct.start_lba = uint32_t(next + (from < i01 ? i01 - from : 0));
      tracks.push_back(ct);
      // The silence has to follow the track's own sectors, so these are emitted now, up to where
      // the next track's region begins or the file ends.
      if (t.postgap > 0) {
        uint32_t end = n;
        if (r + 1 < recs.size()) {
          const TolvaneV4::CueTrack& nt = *recs[r + 1];
          end = std::min(n, std::max(from, clamp_pos(nt.has_index00 ? nt.index00 : nt.index01)));
        }
        pos = end;
        if (from < pos) {
          spans.push_back({uint32_t(next), pos - from, int32_t(i), from});
          next += pos - from;
        }
        spans.push_back({uint32_t(next), uint32_t(t.postgap), -1, 0});
        next += uint32_t(t.postgap);
      } else {
        // Nothing is emitted yet; the next round or the tail span below picks up from here.
        pos = from;
      }
      if (next > 0xFFFFFFFFull) return set_why(why, "The cue sheet " + path + " describes too many sectors."), false;
    }
    // Covers the rest of the file after the last track. For a single image without track entries
    // this is the whole file.
    if (pos < n) {
      spans.push_back({uint32_t(next), n - pos, int32_t(i), pos});
      next += n - pos;
    }
    if (next > 0xFFFFFFFFull) return set_why(why, "The cue sheet " + path + " describes too many sectors."), false;
  }
  total_sectors = uint32_t(next);
  // An image that lists no tracks, such as a lone .iso, becomes one data track at LBA 0.
  if (tracks.empty()) tracks.push_back({1, false, 0, 0});
  return true;
}

static bool chd_mode_from_text(const char* s, CHDTrackMode* mode) {
  // The position in this table is cast to CHDTrackMode, so its order must match the enumerators.
  static const char* kNames[] = {"MODE1", "MODE1_RAW", "MODE2", "MODE2_FORM1",
                                 "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
  for (uint32_t i = 0; i < 8; i++)
    if (std::strcmp(s, kNames[i]) == 0) return *mode = CHDTrackMode(i), true;
  return false;
}

bool ISOReader::open_chd(const std::string& path, std::string* why) {
  // Built aside and moved into chd only at the end, so the reader does not hold a CHD that failed
  // a check.
  auto state = std::make_unique<CHDState>();
  std::string err;
  state->chd = chd_open(path, &err);
  if (!state->chd) return set_why(why, "Could not open the CHD image " + path + ": " + err + "."), false;
  state->hunk_bytes = chd_hunk_bytes(state->chd);
  // read_chd_raw divides by the frames per hunk and steps through a hunk in whole frames, so zero
  // or a remainder cannot be accepted.
  if (state->hunk_bytes == 0 || state->hunk_bytes % kChdFrameBytes != 0)
    return set_why(why, "The CHD image " + path + " is not a CD image (hunks are not whole CD frames)."), false;
  state->frames_per_hunk = state->hunk_bytes / kChdFrameBytes;
  state->hunk.assign(state->hunk_bytes, 0);

  uint64_t next = 0, frame = 0;
  const uint64_t total_frames_stored = uint64_t(chd_hunk_count(state->chd)) * state->frames_per_hunk;
  for (uint32_t i = 0; i < kMaxChdTracks; i++) {
    std::string text;
    int track = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {0}, subtype[64] = {0}, pgtype[64] = {0}, pgsub[64] = {0};
    int r = chd_get_metadata(state->chd, chd_tag('C', 'H', 'T', '2'), i, &text, 255, &err);
    if (r < 0) return set_why(why, "The CHD image " + path + " has broken metadata: " + err + "."), false;
    // A result of 1 means a CHT2 entry was found. Otherwise a CHTR entry is tried at the same
    // index, which carries no pregap fields.
    if (r == 1) {
      if (std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                      &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) < 8)
        return set_why(why, "The CHD image " + path + " has a track entry that does not parse."), false;
    } else {
      r = chd_get_metadata(state->chd, chd_tag('C', 'H', 'T', 'R'), i, &text, 255, &err);
      if (r < 0) return set_why(why, "The CHD image " + path + " has broken metadata: " + err + "."), false;
      // Neither kind of entry exists at this index, which ends the track table.
      if (r == 0) break;
      if (std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype, &frames) < 4)
        return set_why(why, "The CHD image " + path + " has a track entry that does not parse."), false;
      pregap = 0;
    }
    CHDTrackMode mode;
    const uint64_t track_first = next;
    // Entries must be numbered 1, 2, 3 and so on without gaps. A track needs at least one frame
    // and a known type name.
    if (track != int(i) + 1 || frames < 1 || !chd_mode_from_text(type, &mode))
      return set_why(why, "The CHD image " + path + " has an invalid track entry (" + text.substr(0, 80) + ")."), false;
    uint32_t start;
    if (pregap <= 0) {
      state->spans.push_back({uint32_t(next), uint32_t(frames), frame, mode, true});
      start = uint32_t(next);
    } else if ((pgtype[0] & ~0x20) == 'V') {
      // A PGTYPE beginning with V, in either case since 0x20 is the ASCII case bit, means the
      // pregap is part of FRAMES. With next = 5000, PREGAP 150 and FRAMES 1000 there is one span
      // of 1000, and the track starts at 5150. A pregap longer than the track is cut to its
      // length.
      state->spans.push_back({uint32_t(next), uint32_t(frames), frame, mode, true});
      start = uint32_t(next + std::min(pregap, frames));
    } else {
      // Here the pregap is not stored. The same numbers give 150 zero sectors at 5000 and 1000
      // stored frames at 5150, so the next track begins at 6150.
      state->spans.push_back({uint32_t(next), uint32_t(pregap), 0, mode, false});
      next += uint32_t(pregap);
      state->spans.push_back({uint32_t(next), uint32_t(frames), frame, mode, true});
      start = uint32_t(next);
    }
    tracks.push_back({track, mode == kChdModeAudio, start, uint32_t(track_first)});
    next = state->spans.back().lba + uint64_t(frames);
    // Each track's stored frames begin at a multiple of 4, so 1001 frames from 0 put the next
    // track at frame 1004. LBAs have no such padding, which is why the two counters are kept
    // apart.
    frame = (frame + uint64_t(frames) + 3) & ~uint64_t(3);
    // A track table that claims more frames than the hunks hold is a
    // truncated or forged image; reads there could never succeed.
    if (state->spans.back().chd_frame + uint64_t(frames) > total_frames_stored)
      return set_why(why, "The CHD image " + path + " lists more track frames than it stores (truncated image?)."),
             false;
    if (next > 0xFFFFFFFFull) return set_why(why, "The CHD image " + path + " is too large."), false;
  }
  if (tracks.empty()) return set_why(why, "The CHD image " + path + " holds no CD track."), false;
  state->total_frames = uint32_t(next);
  chd = std::move(state);
  return true;
}

// Testing lba >= s.lba first keeps the subtraction from wrapping, and comparing the difference
// avoids a sum that could overflow. The pointer stays valid until the reader is closed or opened
// again.
const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
  for (const auto& s : spans)
    if (lba >= s.lba && lba - s.lba < s.count) return &s;
  return nullptr;
}

uint32_t ISOReader::GetSectorCount() const {
  if (!is_open) return 0;
  return chd ? chd->total_frames : total_sectors;
}

// An unknown number gives 0, which is also the start of a track at LBA 0, so the result alone does
// not show that the track exists.
uint32_t ISOReader::TrackStartLBA(int track) const {
  for (const auto& t : tracks)
    if (t.number == track) return t.start_lba;
  return 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const {
  for (const auto& t : tracks)
    if (t.number == track) return t.pregap_lba;
  return 0;
}

bool ISOReader::TrackIsAudio(int track) const {
  for (const auto& t : tracks)
    if (t.number == track) return t.is_audio;
  return false;
}

// Maps the LBA to a frame, then to a hunk: with 8 frames per hunk, frame 19 is entry 3 of hunk 2.
// The mode is reported even for a silent span and before the hunk is decoded.
bool ISOReader::read_chd_raw(uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
  const CHDSpan* span = nullptr;
  for (const auto& s : chd->spans)
    if (lba >= s.lba && lba - s.lba < s.count) {
      span = &s;
      break;
    }
  if (!span) return false;
  if (mode) *mode = span->mode;
  if (!span->has_data) {
    std::memset(out, 0, kSectorRawBytes);
    return true;
  }
  uint64_t frame = span->chd_frame + (lba - span->lba);
  uint64_t hunk = frame / chd->frames_per_hunk;
  // The cache tag is compared as a signed 32-bit number and uses -1 for "none", so the index has
  // to stay below that range.
  if (hunk >= (1ull << 31)) return false;
  size_t offset = size_t(frame % chd->frames_per_hunk) * kChdFrameBytes;
  if (offset + kSectorRawBytes > chd->hunk.size()) return false;
  if (chd->cached_hunk != int32_t(hunk)) {
    if (!chd_read_hunk(chd->chd, uint32_t(hunk), chd->hunk.data(), nullptr)) {
      // The failed decode may have overwritten part of the buffer, so the hunk cached earlier can
      // no longer be relied on.
      chd->cached_hunk = -1;
      return false;
    }
    chd->cached_hunk = int32_t(hunk);
  }
  std::memcpy(out, chd->hunk.data() + offset, kSectorRawBytes);
  // CHD keeps audio samples high byte first. Swapping each pair gives the low-byte-first order
  // that a raw .bin holds.
  if (span->mode == kChdModeAudio)
    for (size_t i = 0; i + 1 < kSectorRawBytes; i += 2) std::swap(out[i], out[i + 1]);
  return true;
}

// Consecutive reads skip the seek, because next_offset remembers where the stream stands. Offsets
// and sizes are not checked here: a read past the end simply comes back short and fails, possibly
// with part of dst written.
static bool read_at(BinSegment& seg, uint64_t off, uint8_t* dst, size_t n) {
  std::ifstream& in = seg.stream;
  in.clear();
  if (seg.next_offset != off) {
    // UINT64_MAX means the position is unknown. It remains set if the seek fails, which forces the
    // next call to seek again.
    seg.next_offset = UINT64_MAX;
    in.seekg(std::streamoff(off));
    if (!in) return in.clear(), false;
  }
  in.read(reinterpret_cast<char*>(dst), std::streamsize(n));
  bool ok = size_t(in.gcount()) == n;
  seg.next_offset = ok ? off + n : UINT64_MAX;
  in.clear();
  return ok;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
  if (!is_open || !buffer) return false;
  uint8_t raw[kSectorRawBytes];
  if (chd) {
    CHDTrackMode mode = kChdModeMode2;
    if (!read_chd_raw(lba, raw, &mode)) return false;
    bool mode1 = mode == kChdModeMode1 || mode == kChdModeMode1Raw;
    std::memcpy(buffer, raw + (mode1 ? 16 : 24), kSectorUserBytes);
    return true;
  }
  const BinSpan* s = SpanForLBA(lba);
  if (!s) return false;
  // PREGAP and POSTGAP silence has no file behind it, so the read succeeds with zeros.
  if (s->file < 0) {
    std::memset(buffer, 0, kSectorUserBytes);
    return true;
  }
  BinSegment& seg = segments[size_t(s->file)];
  uint64_t sector = uint64_t(s->file_sector) + (lba - s->lba);
  // A cooked file holds only user data, one block after another, so it goes straight to the
  // caller's buffer.
  if (!seg.raw) return read_at(seg, sector * kSectorUserBytes, buffer, kSectorUserBytes);
  // The user data of a Mode 1 sector follows its 4-byte header at byte 16;
  // Mode 2 Form 1 data follows the 8-byte subheader at byte 24. The header's
  // mode byte decides, so MODE1/2352 dumps read correctly.
  if (!read_at(seg, sector * kSectorRawBytes, raw, kSectorRawBytes)) return false;
  std::memcpy(buffer, raw + iso_user_data_offset(raw, false), kSectorUserBytes);
  return true;
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
  if (!is_open || !buffer) return false;
  if (chd) return read_chd_raw(lba, buffer, nullptr);
  const BinSpan* s = SpanForLBA(lba);
  if (!s) return false;
  if (s->file < 0) {
    std::memset(buffer, 0, kSectorRawBytes);
    return true;
  }
  BinSegment& seg = segments[size_t(s->file)];
  // A cooked file has no sync, header or checksum bytes to return, and none are made up. The same
  // LBA can still be read with ReadSector.
  if (!seg.raw) return false;
  uint64_t sector = uint64_t(s->file_sector) + (lba - s->lba);
  return read_at(seg, sector * kSectorRawBytes, buffer, kSectorRawBytes);
}

// Holds for 0 to 99, where 42 becomes 0x42; the callers reduce their values below 100 first.
static uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// q must have room for 12 bytes. rel and abs are frame counts with 75 to a second and 4500 to a
// minute: 10000 frames become 2 minutes, 13 seconds and 25 frames, stored as 0x02 0x13 0x25.
void iso_build_subq(uint8_t control, uint32_t track, uint32_t rel, uint32_t abs, uint8_t* q) {
  q[0] = control;
  q[1] = bcd(track % 100);
  q[2] = 0x01;
  q[3] = bcd((rel / 4500) % 100);
  q[4] = bcd((rel / 75) % 60);
  q[5] = bcd(rel % 75);
  q[6] = bcd((abs / 4500) % 100);
  q[7] = bcd((abs / 75) % 60);
  q[8] = bcd(abs % 75);
  q[9] = 0;
  // The checksum covers the ten bytes before it, so it has to be computed last.
  uint16_t crc = uint16_t(~crc16_ccitt(0, q, 10));
  q[10] = uint8_t(crc);
  q[11] = uint8_t(crc >> 8);
}

// Nothing is read from the image: the block follows from the track table alone, so *valid is true
// whenever the call succeeds. LBAs beyond the last sector are not refused.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* buffer, bool* valid) const {
  if (!buffer || !valid || !is_open) return false;
  int number = 1;
  for (const auto& t : tracks) {
    // Stops at the first track that starts later, which relies on the tracks being in ascending
    // order of start.
    if (t.start_lba > lba) break;
    number = t.number;
  }
  const CDTrack* t = nullptr;
  for (const auto& e : tracks)
    if (e.number == number) {
      t = &e;
      break;
    }
  uint32_t rel = lba;
  // Before the chosen track's start the relative time is held at 0, since the unsigned difference
  // would wrap.
  if (t) rel = lba >= t->start_lba ? lba - t->start_lba : 0;
  iso_build_subq(t && t->is_audio ? 0x01 : 0x41, uint32_t(number), rel, lba + kLbaToAbsoluteFrames, buffer);
  *valid = true;
  return true;
}

// --- ISO-9660 ---------------------------------------------------------------

static uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint32_t ISOReader::Read733(const uint8_t* p) const { return le32(p); }

// Expects a primary volume descriptor (type 1, "CD001") in sector 16. On an unreadable or
// different sector it returns false without changing the stored label and root.
bool ISOReader::ParseVolumeDescriptor() {
  uint8_t s[kSectorUserBytes];
  if (!ReadSector(16, s)) return false;
  if (s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
  volume_id.clear();
  // Blanks and zero bytes are dropped wherever they occur, not just at the end, so "MY GAME" is
  // kept as "MYGAME".
  for (int i = 40; i < 72; i++)
    if (s[i] != 0x00 && s[i] != 0x20) volume_id.push_back(char(s[i]));
  // The root directory record begins at byte 156. Its LBA at offset 2 goes into the low half and
  // its size at offset 10 into the high half; ListFiles takes them apart again.
  root_directory = uint64_t(le32(s + 158)) | uint64_t(le32(s + 166)) << 32;
  return true;
}

// Fills the entry from a record whose length byte the caller has checked
// (at least 33 bytes, all inside the caller's buffer).
static bool parse_record(const uint8_t* r, ISOFileEntry* out) {
  // ISO-9660 stores both numbers twice, little-endian copy first, and only that copy is used.
  out->lba = le32(r + 2);
  out->size = le32(r + 10);
  out->is_directory = (r[25] & 2) != 0;
  uint8_t idlen = r[32];
  out->name.clear();
  if (idlen == 0) return false;
  // One-byte identifiers 0 and 1 stand for the directory itself and its parent.
  if (idlen == 1 && (r[33] == 0 || r[33] == 1)) {
    out->name = r[33] == 0 ? "." : "..";
    return true;
  }
  // The identifier must fit inside the record it belongs to.
  uint32_t avail = r[0] > 33 ? uint32_t(r[0]) - 33 : 0;
  uint32_t n = std::min<uint32_t>(idlen, avail);
  // The version suffix is cut off, so SYSTEM.CNF;1 becomes SYSTEM.CNF.
  for (uint32_t i = 0; i < n && r[33 + i] != ';'; i++) out->name.push_back(char(r[33 + i]));
  return true;
}

// The caller must supply as many bytes as the record's first byte announces, because only that
// length byte is checked here.
bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry* out) const {
  if (!record || !out || record[0] <= 32) return false;
  return parse_record(record, out);
}

// Loads the whole directory before walking it. An unreadable sector gives an empty list, while a
// record that runs past the buffer ends the walk and keeps the entries found so far.
std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
  std::vector<ISOFileEntry> list;
  if (!is_open || lba == 0 || size == 0) return list;
  // A directory size comes from the disc; a forged one must not drive a
  // huge allocation or a scan of the whole image.
  if (size > kMaxDirectoryBytes) return list;
  // Rounds up, so a directory of 2049 bytes reads 2 sectors.
  uint32_t sectors = (size + kSectorUserBytes - 1) / kSectorUserBytes;
  std::vector<uint8_t> buf(size_t(sectors) * kSectorUserBytes, 0);
  for (uint32_t i = 0; i < sectors; i++)
    if (!ReadSector(lba + i, buf.data() + size_t(i) * kSectorUserBytes)) return {};
  size_t off = 0;
  while (off < size) {
    uint8_t len = buf[off];
    // Records do not cross sector borders, so a zero length means padding up to the next sector:
    // from offset 2000 the walk goes on at 2048. A zero right at the start of a sector ends the
    // directory.
    if (len == 0) {
      if (off % kSectorUserBytes == 0) break;
      off = (off / kSectorUserBytes + 1) * kSectorUserBytes;
      if (off >= size || buf[off] == 0) break;
      continue;
    }
    size_t next = off + len;
    if (next > buf.size()) break;
    if (len > 32) {
      ISOFileEntry e;
      if (parse_record(&buf[off], &e) && e.name != "." && e.name != "..") list.push_back(std::move(e));
    }
    off = next;
  }
  return list;
}

static std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Reaches the root and one level below it, since the name is compared with root entries only. An
// unknown directory and an empty one both give an empty list.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& directory) {
  if (!is_open) return {};
  std::vector<ISOFileEntry> root = ListFilesByLBA(uint32_t(root_directory), uint32_t(root_directory >> 32));
  if (directory.empty()) return root;
  std::string want = upper(directory);
  // ASCII case is ignored. A directory entry that states size 0 is read as one sector, because
  // ListFilesByLBA returns nothing for a size of 0.
  for (const auto& e : root)
    if (e.is_directory && upper(e.name) == want) return ListFilesByLBA(e.lba, e.size ? e.size : kSectorUserBytes);
  return {};
}

// Splits at the first '/', or at the first '\\' if there is no '/': "PSX/MAIN.EXE" looks for
// MAIN.EXE in PSX. A leading separator leaves the directory empty, which means the root. *out is
// written only on a match.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry* out) {
  if (!is_open || !out) return false;
  size_t sep = path.find('/');
  if (sep == std::string::npos) sep = path.find('\\');
  std::string dir, name = path;
  if (sep != std::string::npos) {
    dir = path.substr(0, sep);
    name = path.substr(sep + 1);
  }
  std::string want = upper(name);
  for (const auto& e : ListFiles(dir))
    if (upper(e.name) == want) {
      *out = e;
      return true;
    }
  return false;
}

// Treats the file as one unbroken run of sectors from its LBA. The result is the number of bytes
// copied, which is less than the file size if max_bytes is smaller or a sector cannot be read.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* dest, uint64_t max_bytes) {
  if (!dest) return 0;
  ISOFileEntry e;
  if (!FindFile(path, &e)) return 0;
  uint64_t n = std::min<uint64_t>(max_bytes, e.size);
  uint64_t done = 0;
  uint8_t sector[kSectorUserBytes];
  for (uint32_t i = 0; done < n; i++) {
    if (!is_open || !ReadSector(e.lba + i, sector)) break;
    // Going through the local sector buffer keeps the last copy within n: a file of 5000 bytes is
    // copied as 2048, 2048 and 904.
    uint64_t take = std::min<uint64_t>(kSectorUserBytes, n - done);
    std::memcpy(dest + done, sector, size_t(take));
    done += take;
  }
  return done;
}

// A missing file and an empty one both give 0; FindFile tells them apart.
uint64_t ISOReader::GetFileSize(const std::string& path) {
  ISOFileEntry e;
  return FindFile(path, &e) ? e.size : 0;
}

}  // namespace PS1
