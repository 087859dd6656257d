// Disc identity: what a picked disc image is.
//
// identify_disc opens the image chosen by disc path resolution, finds the
// ISO-9660 header, the boot serial named by SYSTEM.CNF and its region, the
// table of contents and its fingerprint (SHA-256 of the "tolvane-toc-v1"
// text), optionally searches for an expected serial and computes the
// whole-image CRC-32, and judges the netplay disc expectation. A bad image
// never raises: every finding is a flag or a text in the record. Main thread;
// no state between calls.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace PS1 {
class ISOReader;
}

namespace TolvaneV4 {

struct DiscIdentity {
  bool opened = false;
  bool iso_header_found = false;
  std::string volume_label;
  std::string serial;  // "ABCD-12345" or empty
  std::string region;  // "NTSC-U", "PAL", "NTSC-J" or empty
  bool expected_serial_given = false;
  bool expected_serial_found = false;
  bool crc_computed = false;
  uint32_t crc32 = 0;
  bool crc_check_requested = false;
  bool crc_matches = false;
  bool used_cue_sheet = false;
  bool used_fallback_image = false;
  bool redirected_to_cue = false;
  bool toc_mounted = false;
  uint32_t track_count = 0;
  uint32_t lead_out_lba = 0;
  std::string toc_fingerprint;
  bool netplay_ok = true;
  std::string netplay_message;
  std::string error;
};

struct NetplayDiscExpect {
  bool require_full_cue = false;
  int32_t track_count = 0;
  bool check_lead_out = false;
  uint32_t lead_out_lba = 0;
  std::string toc_fingerprint;
};

DiscIdentity identify_disc(const std::filesystem::path& disc, const std::string& expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc,
                           const NetplayDiscExpect* expect);
void apply_netplay_disc_expect(DiscIdentity* id, const NetplayDiscExpect& expect);
std::string disc_toc_fingerprint(PS1::ISOReader& reader);
std::string scan_boot_serial(const uint8_t* data, size_t len);
std::string region_from_serial(const std::string& serial);

}  // namespace TolvaneV4
