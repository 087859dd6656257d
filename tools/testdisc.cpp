// Test disc images. See testdisc.h for the layout.
//
// The image is built in two passes: first every directory, file and table
// gets its LBA (directories and path tables have fixed places, files follow
// in directory order), then each sector's 2048 user bytes are filled and
// encoded. Names are checked up front, so a bad name or an oversized
// directory fails before anything is written.
#include "tools/testdisc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>

#include "runtime/platform/platform_file.h"

namespace {

// Builds a disc image in memory from a TestdiscLayout, then saves it as bin and cue files, plus an
// iso on request. testdisc_write drives the work: it gets raw data sectors from
// testdisc_build_data_track and a PCM buffer per tone from testdisc_build_audio_track, and writes
// to disk only once they have all succeeded. The sizes of those buffers give testdisc_cue_text its
// track positions. Inside the data track, a sorted tree of borrowed file pointers becomes Dir and
// Entry records with sector addresses, which put_sector finally encodes. Failures come back as
// false with a message in the optional err string.
constexpr uint32_t kPvdLba = 16;
constexpr uint32_t kTerminatorLba = 17;
constexpr uint32_t kPathTableL = 18, kPathTableLCopy = 19, kPathTableM = 20, kPathTableMCopy = 21;
// Bytes ahead of the identifier in a directory record, and so also the offset at which the
// identifier starts.
constexpr size_t kDirRecordFixedBytes = 33;
constexpr size_t kXaSystemUseBytes = 14;
constexpr uint16_t kXaAttrFile = 0x0D55;
// The file value with the top bit set, which marks a directory.
constexpr uint16_t kXaAttrDir = 0x8D55;
constexpr int kMaxTracks = 99;
// 2000-01-01 00:00:00 GMT: a fixed time keeps the images reproducible.
constexpr uint8_t kRecordTime[7] = {100, 1, 1, 0, 0, 0, 0};
constexpr const char* kVolumeTime = "2000010100000000";

// Returns false in every case, so a check can report and leave in one return statement. A null err
// drops the message.
bool fail(std::string* err, const std::string& msg) {
  if (err) *err = msg;
  return false;
}

void put_le16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
void put_be16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }
void put_le32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i)); }
void put_be32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (24 - 8 * i)); }
// ISO-9660 stores many numbers twice, little-endian first and then big-endian: 2048 (0x0800)
// becomes 00 08 08 00. The field therefore takes twice the width of the value.
void put_both16(uint8_t* p, uint16_t v) { put_le16(p, v); put_be16(p + 2, v); }
void put_both32(uint8_t* p, uint32_t v) { put_le32(p, v); put_be32(p + 4, v); }
// Fills the field with spaces and lays the text over it, without a terminating zero. Text longer
// than width is cut silently, so callers check lengths that matter beforehand.
void put_padded(uint8_t* p, size_t width, const std::string& s) {
  memset(p, ' ', width);
  memcpy(p, s.data(), std::min(width, s.size()));
}

// Rounds up: 2048 bytes take 1 sector, 2049 take 2, and 0 bytes take none.
uint32_t sectors_for(size_t bytes) { return (uint32_t)((bytes + kSectorUserBytes - 1) / kSectorUserBytes); }

bool is_dchar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// A file or subdirectory as listed in its parent. The data pointer is borrowed from the layout or
// from the generated SYSTEM.CNF, so both must outlive the Entry; it stays null for directories.
struct Entry {
  std::string name;      // as in the directory, without ";1"
  bool is_dir = false;
  const std::vector<uint8_t>* data = nullptr;
  uint32_t lba = 0;
  uint32_t size = 0;
};

// A directory with its one-sector extent at lba. Only the root, at index 0, gets entries that are
// themselves directories.
struct Dir {
  std::string name;      // empty for the root
  uint32_t lba = 0;
  std::vector<Entry> entries;
};

std::vector<uint8_t> dir_record(const std::string& ident, uint32_t lba, uint32_t size, bool is_dir) {
  size_t len_fi = ident.size();
  // The XA bytes must start at an even offset. The fixed part is 33 bytes, so an even identifier
  // length needs a pad byte: "SYSTEM.CNF;1" gives 33 + 12 + 1 + 14 = 60, while a one-byte
  // identifier gives 33 + 1 + 14 = 48.
  size_t pad = (len_fi % 2 == 0) ? 1 : 0;
  std::vector<uint8_t> r(kDirRecordFixedBytes + len_fi + pad + kXaSystemUseBytes, 0);
  // The record starts with its own length, which has to fit in a byte. Names that pass
  // testdisc_valid_name reach at most 14 characters with ";1", so 62 is the largest value.
  r[0] = (uint8_t)r.size();
  put_both32(&r[2], lba);
  put_both32(&r[10], size);
  memcpy(&r[18], kRecordTime, sizeof kRecordTime);
  r[25] = is_dir ? 0x02 : 0x00;
  put_both16(&r[28], 1);
  r[32] = (uint8_t)len_fi;
  memcpy(&r[33], ident.data(), len_fi);
  uint8_t* su = &r[kDirRecordFixedBytes + len_fi + pad];
  // The first four system-use bytes, the group and user IDs, stay zero. The attributes are
  // big-endian only, unlike the doubled fields above.
  put_be16(su + 4, is_dir ? kXaAttrDir : kXaAttrFile);
  su[6] = 'X';
  su[7] = 'A';
  return r;
}

void path_table(const std::vector<Dir>& dirs, bool big_endian, std::vector<uint8_t>* out) {
  out->clear();
  for (size_t i = 0; i < dirs.size(); i++) {
    // The root has no name and is stored as a single zero byte, giving it an entry of 8 + 1 + 1
    // pad = 10 bytes.
    std::string name = dirs[i].name.empty() ? std::string(1, '\0') : dirs[i].name;
    size_t at = out->size();
    out->resize(at + 8 + name.size() + (name.size() & 1), 0);
    uint8_t* e = out->data() + at;
    e[0] = (uint8_t)name.size();
    if (big_endian) {
      put_be32(e + 2, dirs[i].lba);
      // Parent directory number, counted from 1 in table order. With one level of directories the
      // parent is the root for every entry, the root's own included. Deeper nesting would need a
      // real lookup here.
      put_be16(e + 6, 1);
    } else {
      put_le32(e + 2, dirs[i].lba);
      put_le16(e + 6, 1);
    }
    memcpy(e + 8, name.data(), name.size());
  }
}

// The buffer must already reach past this sector, since nothing here grows it. The encoder
// overwrites all 2352 bytes, and lba sets both the place in the buffer and the address in the
// sector header.
void put_sector(std::vector<uint8_t>* raw, uint32_t lba, const uint8_t* user, uint8_t submode) {
  testdisc_encode_mode2_form1(raw->data() + (size_t)lba * kSectorRawBytes, lba, user, submode);
}

}  // namespace

// The ";1" is the version suffix that the directory records also carry, so the two must stay in
// step.
std::string testdisc_system_cnf(const std::string& boot_name) {
  return "BOOT = cdrom:\\" + boot_name + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
}

// Splits at the first dot. A second dot lands in the extension and fails the character check, so
// "A.B.C" is refused, while "NAME." passes with an empty extension.
bool testdisc_valid_name(const std::string& name, bool is_dir) {
  size_t dot = name.find('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return false;
  if (is_dir && dot != std::string::npos) return false;
  if (ext.size() > 3) return false;
  for (char c : base) if (!is_dchar(c)) return false;
  for (char c : ext) if (!is_dchar(c)) return false;
  return true;
}

// Reads up to three colon-separated numbers over the defaults in v: "440:2000" gives 440 Hz, 2000
// ms and amplitude 8000. The output struct is untouched until every check has passed.
bool testdisc_parse_audio(const std::string& text, TestdiscAudio* out, std::string* err) {
  unsigned long v[3] = {0, 0, 8000};
  size_t start = 0;
  int n = 0;
  while (n < 3) {
    size_t colon = text.find(':', start);
    std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // Nine digits at most keeps std::stoul from throwing and the value within 32 bits. The digit
    // check also refuses signs and spaces, which std::stoul would accept.
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) {
      return fail(err, "bad audio track \"" + text + "\": want <frequency_hz>:<length_ms>[:<amplitude>]");
    }
    v[n++] = std::stoul(part);
    if (colon == std::string::npos) break;
    start = colon + 1;
    // A colon after the third field means that more text follows, even if it is empty.
    if (n == 3) return fail(err, "bad audio track \"" + text + "\": too many fields");
  }
  if (n < 2) return fail(err, "bad audio track \"" + text + "\": want <frequency_hz>:<length_ms>[:<amplitude>]");
  if (v[1] == 0) return fail(err, "bad audio track \"" + text + "\": length must be above 0 ms");
  if (v[1] > 10 * 60 * 1000) return fail(err, "bad audio track \"" + text + "\": longer than 10 minutes");
  if (v[0] >= kTestdiscSampleRateHz / 2) return fail(err, "bad audio track \"" + text + "\": frequency must be below 22050 Hz");
  if (v[2] > 32767) return fail(err, "bad audio track \"" + text + "\": amplitude must be at most 32767");
  out->frequency_hz = (uint32_t)v[0];
  out->length_ms = (uint32_t)v[1];
  out->amplitude = (int32_t)v[2];
  return true;
}

bool testdisc_build_data_track(const TestdiscLayout& layout, std::vector<uint8_t>* raw, std::string* err) {
  if (layout.volume_id.empty() || layout.volume_id.size() > 32 ||
      !std::all_of(layout.volume_id.begin(), layout.volume_id.end(), is_dchar)) {
    return fail(err, "bad volume identifier \"" + layout.volume_id + "\": 1-32 of A-Z, 0-9, _");
  }

  // Gather the tree. std::map keeps names sorted, the order ISO-9660 wants
  // for directory records and path tables alike.
  std::vector<uint8_t> cnf;
  std::map<std::string, std::map<std::string, const std::vector<uint8_t>*>> tree;  // dir -> files
  // Creates the root even for a layout without files. The empty name sorts first, which is why
  // dirs[0] is the root throughout.
  tree[""];
  // Splits at the first slash only. In "A/B/C" the rest, "B/C", fails as a file name, which is how
  // deeper nesting is refused. The directory itself comes into being with its first file.
  auto add = [&](const std::string& full, const std::vector<uint8_t>* data) -> bool {
    size_t slash = full.find('/');
    std::string dir = slash == std::string::npos ? "" : full.substr(0, slash);
    std::string file = slash == std::string::npos ? full : full.substr(slash + 1);
    if (!dir.empty() && !testdisc_valid_name(dir, true)) {
      return fail(err, "bad directory name \"" + dir + "\" in \"" + full + "\": up to 8 of A-Z, 0-9, _ (one level only)");
    }
    if (!testdisc_valid_name(file, false)) {
      return fail(err, "bad file name \"" + full + "\": 8.3 form of A-Z, 0-9, _");
    }
    if (!tree[dir].emplace(file, data).second) return fail(err, "file \"" + full + "\" given twice");
    return true;
  };
  for (const TestdiscFile& f : layout.files) {
    if (!add(f.iso_name, &f.data)) return false;
  }
  if (!layout.boot_name.empty()) {
    // Names in the tree have passed validation, so a match here also proves that the boot name is
    // fit for the text of SYSTEM.CNF.
    if (!tree[""].count(layout.boot_name)) {
      return fail(err, "boot executable \"" + layout.boot_name + "\" is not among the root files");
    }
    std::string text = testdisc_system_cnf(layout.boot_name);
    cnf.assign(text.begin(), text.end());
    // Going through add means that a SYSTEM.CNF supplied by the caller is reported as given twice
    // instead of being replaced.
    if (!add("SYSTEM.CNF", &cnf)) return false;
  }
  for (const auto& [dir, files] : tree) {
    if (!dir.empty() && tree[""].count(dir)) return fail(err, "\"" + dir + "\" is both a file and a directory");
  }

  // Pass 1: places.
  std::vector<Dir> dirs;
  // Directories take the first places, one sector each. With two subdirectories the root is at 22,
  // they are at 23 and 24, and the first file starts at 25.
  uint32_t next = kTestdiscRootLba;
  for (const auto& [dir, files] : tree) {
    Dir d;
    d.name = dir;
    d.lba = next++;
    dirs.push_back(d);
  }
  for (Dir& d : dirs) {
    for (const auto& [name, data] : tree[d.name]) {
      Entry e;
      e.name = name;
      e.data = data;
      e.size = (uint32_t)data->size();
      e.lba = next;
      // An empty file advances nothing, so it shares its address with whatever comes next and gets
      // no sector in the second pass.
      next += sectors_for(data->size());
      d.entries.push_back(e);
    }
  }
  for (size_t i = 1; i < dirs.size(); i++) {
    Entry e;
    e.name = dirs[i].name;
    e.is_dir = true;
    e.lba = dirs[i].lba;
    e.size = (uint32_t)kSectorUserBytes;
    dirs[0].entries.push_back(e);
  }
  // Subdirectories were appended after the files, so the root has to be sorted again to mix both
  // by name.
  std::sort(dirs[0].entries.begin(), dirs[0].entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  uint32_t total = next;

  // Directory extents.
  std::vector<std::vector<uint8_t>> extents;
  for (const Dir& d : dirs) {
    std::vector<uint8_t> ext;
    auto put = [&](const std::vector<uint8_t>& r) { ext.insert(ext.end(), r.begin(), r.end()); };
    // Each directory opens with a record for itself, identifier 0, and one for its parent,
    // identifier 1. The parent is always the root, and the root is its own parent.
    put(dir_record(std::string(1, '\0'), d.lba, kSectorUserBytes, true));
    put(dir_record(std::string(1, '\1'), dirs[0].lba, kSectorUserBytes, true));
    for (const Entry& e : d.entries) put(dir_record(e.is_dir ? e.name : e.name + ";1", e.lba, e.size, e.is_dir));
    if (ext.size() > kSectorUserBytes) {
      return fail(err, "directory \"" + (d.name.empty() ? std::string("/") : d.name) +
                           "\" needs more than one sector: too many files");
    }
    ext.resize(kSectorUserBytes, 0);
    extents.push_back(std::move(ext));
  }

  std::vector<uint8_t> ptl, ptm;
  path_table(dirs, false, &ptl);
  path_table(dirs, true, &ptm);
  // Both byte orders produce tables of equal length, so checking one covers the other.
  if (ptl.size() > kSectorUserBytes) return fail(err, "path table needs more than one sector: too many directories");

  // Volume descriptors.
  std::vector<uint8_t> pvd(kSectorUserBytes, 0), term(kSectorUserBytes, 0);
  pvd[0] = 1;
  memcpy(&pvd[1], "CD001", 5);
  pvd[6] = 1;
  put_padded(&pvd[0x08], 32, "PLAYSTATION");
  put_padded(&pvd[0x28], 32, layout.volume_id);
  put_both32(&pvd[0x50], total);
  put_both16(&pvd[0x78], 1);
  put_both16(&pvd[0x7C], 1);
  put_both16(&pvd[0x80], (uint16_t)kSectorUserBytes);
  // The exact table length in bytes. It must be stored before ptl is padded to a full sector
  // below.
  put_both32(&pvd[0x84], (uint32_t)ptl.size());
  put_le32(&pvd[0x8C], kPathTableL);
  put_le32(&pvd[0x90], kPathTableLCopy);
  put_be32(&pvd[0x94], kPathTableM);
  put_be32(&pvd[0x98], kPathTableMCopy);
  std::vector<uint8_t> root = dir_record(std::string(1, '\0'), dirs[0].lba, kSectorUserBytes, true);
  root.resize(34);  // the descriptor's root record carries no system-use bytes
  // The copied record still gives its length with the XA bytes, 48, so the length byte has to be
  // corrected after the cut.
  root[0] = 34;
  memcpy(&pvd[0x9C], root.data(), root.size());
  put_padded(&pvd[0xBE], 128, "");
  put_padded(&pvd[0x13E], 128, "");
  put_padded(&pvd[0x1BE], 128, "");
  put_padded(&pvd[0x23E], 128, "PLAYSTATION");
  put_padded(&pvd[0x2BE], 37, "");
  put_padded(&pvd[0x2E3], 37, "");
  put_padded(&pvd[0x308], 37, "");
  memcpy(&pvd[0x32D], kVolumeTime, 16);
  // Sixteen ASCII zero digits mean that a date is not specified. The time zone byte after each
  // date stays binary zero.
  for (size_t off : {0x33Eu, 0x34Fu, 0x360u}) memset(&pvd[off], '0', 16);
  pvd[0x371] = 1;
  memcpy(&pvd[0x400], "CD-XA001", 8);
  term[0] = 0xFF;
  memcpy(&term[1], "CD001", 5);
  term[6] = 1;

  // Pass 2: sectors.
  raw->assign((size_t)total * kSectorRawBytes, 0);
  std::vector<uint8_t> zero(kSectorUserBytes, 0), buf(kSectorUserBytes);
  const uint8_t kLast = kSubmodeEor | kSubmodeEof | kSubmodeData;
  for (uint32_t lba = 0; lba < kPvdLba; lba++) put_sector(raw, lba, zero.data(), kSubmodeData);
  // The record ends here but not the file, because the terminator in the next sector still belongs
  // to the descriptor set.
  put_sector(raw, kPvdLba, pvd.data(), kSubmodeEor | kSubmodeData);
  put_sector(raw, kTerminatorLba, term.data(), kLast);
  ptl.resize(kSectorUserBytes, 0);
  ptm.resize(kSectorUserBytes, 0);
  put_sector(raw, kPathTableL, ptl.data(), kLast);
  put_sector(raw, kPathTableLCopy, ptl.data(), kLast);
  put_sector(raw, kPathTableM, ptm.data(), kLast);
  put_sector(raw, kPathTableMCopy, ptm.data(), kLast);
  for (size_t i = 0; i < dirs.size(); i++) put_sector(raw, dirs[i].lba, extents[i].data(), kLast);
  for (const Dir& d : dirs) {
    for (const Entry& e : d.entries) {
      if (e.is_dir) continue;
      uint32_t n = sectors_for(e.size);
      for (uint32_t s = 0; s < n; s++) {
        size_t off = (size_t)s * kSectorUserBytes;
        // The last sector is usually short: 5000 bytes take 3 sectors holding 2048, 2048 and 904
        // bytes.
        size_t len = std::min(kSectorUserBytes, e.data->size() - off);
        // Without clearing, the tail of a short sector would keep bytes from the sector before it.
        std::fill(buf.begin(), buf.end(), 0);
        memcpy(buf.data(), e.data->data() + off, len);
        put_sector(raw, e.lba + s, buf.data(), s + 1 == n ? kLast : kSubmodeData);
      }
    }
  }
  return true;
}

bool testdisc_build_audio_track(const TestdiscAudio& audio, std::vector<uint8_t>* pcm, std::string* err) {
  if (audio.length_ms == 0) return fail(err, "audio track length must be above 0 ms");
  if (audio.amplitude < 0 || audio.amplitude > 32767) return fail(err, "audio amplitude must be 0..32767");
  // Both divisions round up. 1 ms is 44.1 frames and becomes 45, which fill one sector of 588;
  // 1000 ms is 44100 frames, exactly 75 sectors.
  uint64_t frames = ((uint64_t)audio.length_ms * kTestdiscSampleRateHz + 999) / 1000;
  uint64_t sectors = (frames + kTestdiscFramesPerSector - 1) / kTestdiscFramesPerSector;
  size_t pregap_bytes = (size_t)kTestdiscAudioPregapFrames * kSectorRawBytes;
  pcm->assign(pregap_bytes + (size_t)sectors * kSectorRawBytes, 0);
  uint8_t* p = pcm->data() + pregap_bytes;
  const double kStep = 2.0 * std::numbers::pi * audio.frequency_hz / kTestdiscSampleRateHz;
  for (uint64_t n = 0; n < sectors * kTestdiscFramesPerSector; n++) {
    // The tone stops at the requested length; the rest of the last sector
    // stays silent.
    int16_t v = n < frames ? (int16_t)std::lround(audio.amplitude * std::sin(kStep * (double)n)) : 0;
    for (int ch = 0; ch < 2; ch++) put_le16(p + n * 4 + ch * 2, (uint16_t)v);
  }
  return true;
}

std::string testdisc_cue_text(const TestdiscLayout& layout, const std::string& base_name, uint32_t data_sectors,
                              const std::vector<uint32_t>& audio_sectors) {
  std::string cue = "FILE \"" + base_name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  // Each track size includes its pregap, so adding it leads to the next INDEX 00. With 25 data
  // sectors and a track of 225, track 2 has INDEX 00 at 00:00:25 and INDEX 01 at 00:02:25, and
  // track 3 begins at 00:03:25.
  uint32_t pos = data_sectors;  // frames into the shared bin file
  char t0[9], t1[9], line[128];
  for (size_t i = 0; i < audio_sectors.size(); i++) {
    int track = (int)i + 2;
    if (layout.separate_audio_files) {
      snprintf(line, sizeof line, "FILE \"%s_%02d.bin\" BINARY\n", base_name.c_str(), track);
      cue += line;
      // Positions count from the start of the named file, so a track with its own file begins at
      // zero.
      pos = 0;
    }
    testdisc_frames_to_text(pos, t0);
    testdisc_frames_to_text(pos + kTestdiscAudioPregapFrames, t1);
    snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 00 %s\n    INDEX 01 %s\n", track, t0, t1);
    cue += line;
    pos += audio_sectors[i];
  }
  return cue;
}

bool testdisc_write(const TestdiscLayout& layout, const std::string& dir, const std::string& base_name,
                    std::string* err) {
  // A slash would lead into another directory, and a quote would end the quoted file name in the
  // cue sheet early.
  if (base_name.empty() || base_name.find_first_of("/\\\"") != std::string::npos) {
    return fail(err, "bad image name \"" + base_name + "\"");
  }
  // The data track counts as one, leaving room for 98 audio tracks.
  if ((int)layout.audio.size() + 1 > kMaxTracks) return fail(err, "a disc holds at most 99 tracks");
  std::vector<uint8_t> data;
  if (!testdisc_build_data_track(layout, &data, err)) return false;
  std::vector<std::vector<uint8_t>> audio(layout.audio.size());
  std::vector<uint32_t> audio_sectors;
  for (size_t i = 0; i < layout.audio.size(); i++) {
    if (!testdisc_build_audio_track(layout.audio[i], &audio[i], err)) return false;
    audio_sectors.push_back((uint32_t)(audio[i].size() / kSectorRawBytes));
  }

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(err, "cannot create " + dir + ": " + ec.message());
  std::string base = (std::filesystem::path(dir) / base_name).string();

  // A copy, because data on its own is still needed for the iso and for the sector count in the
  // cue sheet.
  std::vector<uint8_t> bin = data;
  if (!layout.separate_audio_files) {
    for (const auto& a : audio) bin.insert(bin.end(), a.begin(), a.end());
  } else {
    char suffix[24];
    for (size_t i = 0; i < audio.size(); i++) {
      // Numbering starts at 02, after the data track, and must match the names that
      // testdisc_cue_text writes.
      snprintf(suffix, sizeof suffix, "_%02d.bin", (int)i + 2);
      if (!plat_file_replace(base + suffix, audio[i].data(), audio[i].size(), err)) return false;
    }
  }
  if (!plat_file_replace(base + ".bin", bin.data(), bin.size(), err)) return false;
  if (layout.write_iso) {
    std::vector<uint8_t> iso;
    iso.reserve(data.size() / kSectorRawBytes * kSectorUserBytes);
    for (size_t off = 0; off < data.size(); off += kSectorRawBytes) {
      // Keeps just the 2048 user bytes of each sector, dropping sync, header and subheader in
      // front and the checksum and parity behind.
      const uint8_t* user = data.data() + off + kSectorForm1DataOffset;
      iso.insert(iso.end(), user, user + kSectorUserBytes);
    }
    if (!plat_file_replace(base + ".iso", iso.data(), iso.size(), err)) return false;
  }
  // The cue sheet last: a reader that finds it finds its bin files complete.
  std::string cue = testdisc_cue_text(layout, base_name, (uint32_t)(data.size() / kSectorRawBytes), audio_sectors);
  return plat_file_replace_text(base + ".cue", cue, err);
}
