// Disc identity (see disc_identity.h).
//
// Two passes over the image: the TOC pass mounts it with a disc reader
// (track table, fingerprint, SYSTEM.CNF), then the header probe reads the
// data file directly (or a second reader for CHD) for the ISO header, the
// serial scan window, the expected-ID search and the image CRC. The window
// is bounded to 16 MiB and the CRC streams 1 MiB at a time, so a huge or
// forged image costs bounded memory.
#include "runtime/disc/disc_identity.h"

#include "runtime/checksum/crc32.h"
#include "runtime/disc/disc_path.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/checksum/sha256.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace TolvaneV4 {

// 16 MiB, which is 16777216 bytes of a plain image in file_pass, or 8192 sectors of 2048 bytes in
// chd_pass.
static constexpr uint64_t kScanWindowBytes = 16u << 20;
static constexpr size_t kCrcChunkBytes = 1u << 20;
static constexpr size_t kSystemCnfBytes = 4096;

// Reads seven bytes of s: type 1, the ISO 9660 identifier, then version 1. Checking type and
// version as well keeps other volume descriptors, which carry the same identifier, from matching.
static bool is_pvd(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

// The volume identifier is a space-padded field of 32 bytes at offset 40, so s must hold at least
// 72 bytes. An all-blank label comes back empty.
static std::string trimmed_label(const uint8_t* s) {
  std::string v(reinterpret_cast<const char*>(s + 40), 32);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

static char upc(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Looks only at the first four characters, in either letter case, so "slus-01234" gives NTSC-U. A
// short or unlisted prefix gives an empty string, not an error.
std::string region_from_serial(const std::string& serial) {
  if (serial.size() < 4) return "";
  std::string p;
  for (int i = 0; i < 4; i++) p.push_back(upc(serial[size_t(i)]));
  if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
  if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
  if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
  return "";
}

// Finds the first boot path that yields a serial of four letters and five digits. For example
// "cdrom:\SLUS_012.34;1" gives the name "SLUS_012.34", then "SLUS01234", and returns "SLUS-01234".
// The data may be any bytes; it needs no terminator because each read is checked against len.
std::string scan_boot_serial(const uint8_t* d, size_t len) {
  if (!d || len <= 6) return "";
  static const char kKey[] = "cdrom:";
  for (size_t p = 0; p + 7 <= len; p++) {
    bool match = true;
    for (size_t k = 0; k < 6 && match; k++) {
      char c = char(d[p + k]);
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      match = c == kKey[k];
    }
    if (!match) continue;
    size_t q = p + 6;
    while (q < len && (d[q] == '\\' || d[q] == '/')) q++;
    std::string name;
    // The cap of 33 characters counts folder names too, because they are cut off only after this
    // loop. Stopping at ';' drops a version suffix such as ";1".
    while (q < len && name.size() < 33) {
      char c = char(d[q]);
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      name.push_back(c);
      q++;
    }
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::string an;
    for (char c : name)
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) an.push_back(upc(c));
    // A candidate that fails here or in the letter and digit tests does not end the search: the
    // outer loop goes on from the next byte, so a later boot path can still supply the serial. The
    // length test also keeps the fixed indexes below in range.
    if (an.size() < 9) continue;
    bool ok = true;
    for (int i = 0; i < 4; i++) ok &= an[size_t(i)] >= 'A' && an[size_t(i)] <= 'Z';
    for (int i = 4; i < 9; i++) ok &= an[size_t(i)] >= '0' && an[size_t(i)] <= '9';
    if (ok) return an.substr(0, 4) + "-" + an.substr(4, 5);
  }
  return "";
}

// Hashes a text form of the track table. The digest is compared with stored expectations in
// apply_netplay_disc_expect, so changing any label, separator or field order here changes every
// fingerprint. A reader that reports no tracks is hashed as having one, the same floor
// identify_disc uses for track_count.
std::string disc_toc_fingerprint(PS1::ISOReader& reader) {
  int n = std::max(reader.TrackCount(), 1);
  std::string text = "tolvane-toc-v1\ntracks=" + std::to_string(n) + "\nleadout=" +
                     std::to_string(reader.GetSectorCount()) + "\n";
  for (int i = 1; i <= n; i++)
    text += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
            ",start=" + std::to_string(reader.TrackStartLBA(i)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) +
            "\n";
  uint8_t digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  return psx_sha256_hex(digest);
}

static bool contains(const std::vector<uint8_t>& w, const std::string& s) {
  // std::search reports an empty needle as found at the start, so without this test an empty
  // string would count as present in any non-empty window.
  if (s.empty()) return false;
  return std::search(w.begin(), w.end(), s.begin(), s.end()) != w.end();
}

// The window is compared byte for byte with the upper-cased serial, so lower-case text in the
// image matches only through id->serial, which scan_boot_serial has already upper-cased. Callers
// therefore fill id->serial first.
static void expected_id_search(DiscIdentity* id, const std::vector<uint8_t>& window, const std::string& expected) {
  std::string want;
  for (char c : expected) want.push_back(upc(c));
  std::string alt = want;
  // Builds the spelling used for boot file names: "SLUS-01234" becomes "SLUS_012.34". An expected
  // serial of another shape is searched only as given.
  if (want.size() == 10 && want[4] == '-') alt = want.substr(0, 4) + "_" + want.substr(5, 3) + "." + want.substr(8, 2);
  id->expected_serial_found = contains(window, want) || contains(window, alt) || (!id->serial.empty() && id->serial == want);
}

static std::string cut159(const char* s) { return std::string(s).substr(0, 159); }

// Starts from acceptance and stops at the first rule that fails, so netplay_message names one
// reason only. It reads the TOC fields and cue flags of id, which must be filled in before the
// call. A track count of zero or less, a cleared check_lead_out and an empty fingerprint each
// switch their rule off.
void apply_netplay_disc_expect(DiscIdentity* id, const NetplayDiscExpect& e) {
  id->netplay_ok = true;
  id->netplay_message.clear();
  auto refuse = [id](const std::string& m) {
    id->netplay_ok = false;
    id->netplay_message = m;
  };
  char buf[256];
  if (!id->toc_mounted) return refuse("Disc TOC could not be opened for netplay.");
  if (e.require_full_cue && (id->used_fallback_image || !id->used_cue_sheet))
    return refuse("Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  // The sign is tested before the cast, so a negative expectation is never turned into a huge
  // unsigned count.
  if (e.track_count > 0 && uint32_t(e.track_count) != id->track_count) {
    std::snprintf(buf, sizeof(buf), "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  int(id->track_count), int(e.track_count));
    return refuse(cut159(buf));
  }
  if (e.check_lead_out && id->lead_out_lba != e.lead_out_lba) {
    std::snprintf(buf, sizeof(buf), "Disc lead-out LBA %u != required %u.", id->lead_out_lba, e.lead_out_lba);
    return refuse(cut159(buf));
  }
  if (!e.toc_fingerprint.empty() && e.toc_fingerprint != id->toc_fingerprint)
    return refuse("Disc TOC fingerprint does not match this build's required dump.");
}

// Probes the data file directly, without a disc reader. Every exit applies the netplay
// expectations when there are any, so a verdict is set even if the image has no ISO header.
static void file_pass(DiscIdentity* id, const DiscPathResolution& res, const std::string& expected, uint32_t expected_crc,
                      bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  std::ifstream in(res.data_path, std::ios::binary);
  if (!in) {
    // The path resolver's message is preferred when it has one. Either text replaces an error left
    // by the TOC pass.
    id->error = !res.message.empty() ? res.message : "Could not open the disc image or its CUE-referenced BIN file.";
    if (expect) apply_netplay_disc_expect(id, *expect);
    else if (!id->toc_mounted) id->netplay_ok = false;
    return;
  }
  id->opened = true;
  in.seekg(0, std::ios::end);
  std::streamoff end = in.tellg();
  // A failed tellg returns -1; it becomes size 0, which skips both header probes and ends in the
  // missing-header result.
  uint64_t size = end < 0 ? 0 : uint64_t(end);
  in.clear();
  auto read_at = [&in](uint64_t off, uint8_t* dst, size_t n) {
    // A short read sets the stream's fail bit, and later seeks would then do nothing, so the state
    // is cleared both before and after each read.
    in.clear();
    in.seekg(std::streamoff(off));
    in.read(reinterpret_cast<char*>(dst), std::streamsize(n));
    bool ok = size_t(in.gcount()) == n;
    in.clear();
    return ok;
  };
  uint8_t block[2048];
  bool found = false;
  // Sector 16 of a raw image starts at 16 * 2352 = 37632, and its user data follows 24 bytes of
  // sync and headers, at 37656. The block ends at 39704, hence the size test. The next probe
  // handles 2048-byte sectors: 16 * 2048 = 32768, ending at 34816.
  if (size > 39703) found = read_at(37656, block, 2048) && is_pvd(block);
  if (!found && size > 34815) found = read_at(32768, block, 2048) && is_pvd(block);
  if (!found) {
    id->error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    id->region = region_from_serial(expected);
    if (expect) apply_netplay_disc_expect(id, *expect);
    return;
  }
  id->iso_header_found = true;
  id->volume_label = trimmed_label(block);
  size_t n = size_t(std::min<uint64_t>(size, kScanWindowBytes));
  std::vector<uint8_t> window(n);
  if (!read_at(0, window.data(), n)) {
    id->error = "The ISO header is present, but the image could not be scanned.";
  } else {
    // A serial already read from SYSTEM.CNF wins; the window scan is only a fallback.
    if (id->serial.empty()) id->serial = scan_boot_serial(window.data(), window.size());
    if (id->expected_serial_given) expected_id_search(id, window, expected);
  }
  id->region = region_from_serial(id->serial.empty() ? expected : id->serial);
  if (compute_crc) {
    std::vector<uint8_t> chunk(kCrcChunkBytes);
    // The all-ones seed and the final inversion are applied here, once for the whole file, so the
    // running value can pass from chunk to chunk.
    uint32_t crc = 0xFFFFFFFFu;
    in.clear();
    in.seekg(0);
    while (in) {
      in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
      std::streamsize got = in.gcount();
      // The last chunk is usually short and sets the end-of-file state, yet its bytes still count,
      // so gcount decides here and the loop condition only stops the next round.
      if (got <= 0) break;
      crc = crc32_update(crc, chunk.data(), uint64_t(got));
    }
    id->crc32 = ~crc;
    id->crc_computed = true;
    if (check_crc) id->crc_matches = id->crc32 == expected_crc;
  }
  if (expect) apply_netplay_disc_expect(id, *expect);
}

// Does the work of file_pass through a disc reader, since the bytes of a CHD file are compressed.
// The window here holds only 2048-byte sector data, and the CRC covers the 2352-byte raw sectors,
// not the container file.
static void chd_pass(DiscIdentity* id, const DiscPathResolution& res, const std::string& expected, uint32_t expected_crc,
                     bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  PS1::ISOReader reader;
  if (!reader.Open(res.mount_path.string())) {
    id->error = "Could not open or decode the CHD disc image.";
    if (expect) apply_netplay_disc_expect(id, *expect);
    return;
  }
  id->opened = true;
  uint8_t s[2048];
  if (!reader.ReadSector(16, s) || !is_pvd(s)) {
    id->error = "No ISO9660 CD001 header was found in the CHD data track.";
    id->region = region_from_serial(expected);
    if (expect) apply_netplay_disc_expect(id, *expect);
    return;
  }
  id->iso_header_found = true;
  id->volume_label = trimmed_label(s);
  uint32_t m = std::min<uint32_t>(reader.GetSectorCount(), uint32_t(kScanWindowBytes / 2048));
  std::vector<uint8_t> window(size_t(m) * 2048);
  bool ok = true;
  // One unreadable sector abandons both the serial scan and the expected-ID search, but the region
  // and the CRC are still worked out below.
  for (uint32_t i = 0; i < m && ok; i++) ok = reader.ReadSector(i, window.data() + size_t(i) * 2048);
  if (!ok) {
    id->error = "The CHD header is present, but its data track could not be scanned.";
  } else {
    if (id->serial.empty()) id->serial = scan_boot_serial(window.data(), window.size());
    if (id->expected_serial_given) expected_id_search(id, window, expected);
  }
  id->region = region_from_serial(id->serial.empty() ? expected : id->serial);
  if (compute_crc) {
    uint8_t raw[2352];
    uint32_t crc = 0xFFFFFFFFu;
    bool good = true;
    for (uint32_t i = 0; i < reader.GetSectorCount(); i++) {
      if (!reader.ReadRawSector(i, raw)) {
        good = false;
        break;
      }
      crc = crc32_update(crc, raw, sizeof(raw));
    }
    // A CRC over part of the disc is never stored: crc_computed is set only when every sector was
    // read.
    if (!good) {
      id->error = "The CHD opened, but a raw sector could not be decoded.";
    } else {
      id->crc32 = ~crc;
      id->crc_computed = true;
      if (check_crc) id->crc_matches = id->crc32 == expected_crc;
    }
  }
  // A CHD carries every track of the disc in one file, so it meets the
  // "full dump" rule by construction; the TOC rules still apply to it.
  if (expect) {
    NetplayDiscExpect e = *expect;
    e.require_full_cue = false;
    apply_netplay_disc_expect(id, e);
  }
}

// Order matters: the TOC pass fills the serial, track count, lead-out and fingerprint that the
// header probe and the netplay rules then use. A failed mount does not stop the probe, which may
// still open the image and report on it.
DiscIdentity identify_disc(const std::filesystem::path& disc, const std::string& expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  DiscIdentity id;
  id.expected_serial_given = !expected_serial.empty();
  id.crc_check_requested = check_crc;
  DiscPathResolution res = resolve_disc_path(disc);
  id.used_cue_sheet = res.used_cue_sheet;
  id.used_fallback_image = res.used_fallback_image;
  id.redirected_to_cue = res.redirected_to_cue;
  {
    // The enclosing block destroys this reader before the header probe opens the image again.
    PS1::ISOReader reader;
    if (reader.Open(res.mount_path.string())) {
      id.toc_mounted = true;
      uint8_t s[2048];
      if (reader.ReadSector(16, s) && is_pvd(s)) {
        std::vector<uint8_t> cnf(kSystemCnfBytes);
        uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
        // Only the bytes reported as read are scanned. With six or fewer the serial stays empty,
        // and the window scan gets its turn later.
        id.serial = scan_boot_serial(cnf.data(), size_t(got));
      }
      id.track_count = uint32_t(std::max(reader.TrackCount(), 1));
      id.lead_out_lba = reader.GetSectorCount();
      id.toc_fingerprint = disc_toc_fingerprint(reader);
    } else {
      id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    }
  }
  std::string ext = res.mount_path.extension().string();
  // Folding the case lets "GAME.CHD" take the CHD branch as well. The choice rests on the
  // extension of the resolved mount path, not on the path the caller passed.
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (ext == ".chd") chd_pass(&id, res, expected_serial, expected_crc, check_crc, compute_crc, expect);
  else file_pass(&id, res, expected_serial, expected_crc, check_crc, compute_crc, expect);
  return id;
}

}  // namespace TolvaneV4
